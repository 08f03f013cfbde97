/*
 * Turns mouse input into edits of the panorama in three views. The press, move and release
 * handlers let an overlay take the event first, then branch on the display mode: 1 is the 3D view,
 * 2 the flat view and 0 the layout overview. A press stores the anchor and what was hit, moves
 * apply the drag that servedMode and dragKind select, and the release clears the anchor and
 * refreshes the overview if viewChanged was set. In the 3D view a timer turns the camera for as
 * long as a joystick drag lasts. Geometry and picking go through views, selection and posted
 * events through windowOps.
 */
#include "engine/view/Mouse3DHandler.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewEvents.h"

#include <QLocale>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace norv {

namespace {


constexpr double degreesPerRadian = 180.0 / pi;

// Qt hands back the wanted number if it is still free and another free one if not, so code must
// compare with eventType() and not with the literal number.
QEvent::Type reservedType(int wanted)
{
    const int got = QEvent::registerEventType(wanted);
    return QEvent::Type(got);
}

// Wraps a difference of normalised panorama coordinates once into [-0.5, 0.5].
double wrapHalf(double d)
{
    // A difference of 0.9 becomes -0.1, the short way round the seam. With one correction at most,
    // d has to lie within [-1.5, 1.5] for the result to be in range.
    if (d > 0.5) return d - 1;
    if (d < -0.5) return d + 1;
    return d;
}

// The direction of longitude phi and latitude lambda: (sin phi cos l, sin l, cos phi cos l).
void directionOf(double phi, double lambda, double d[3])
{
    d[0] = std::sin(phi) * std::cos(lambda);
    d[1] = std::sin(lambda);
    d[2] = std::cos(phi) * std::cos(lambda);
}

// Prefers the working image over the loaded one. A null entry, or one with neither image, gives an
// empty ImageSize, so callers that divide by a size need their own guard, as dragFlatGraphic()
// has.
ImageSize entrySize(const ImageEntry* e)
{
    if (!e) return {};
    const PanoImage* im = e->workingImage ? e->workingImage.get() : e->loadedImage.get();
    return im ? ImageSize{im->width(), im->height()} : ImageSize{};
}

} // namespace

QEvent::Type KeypointEditorEvent::eventType()
{
    // The static makes the registration happen once. Registering on each call would give out a new
    // number every time, and events already posted would no longer match.
    static const QEvent::Type type = reservedType(1750);
    return type;
}

QEvent::Type OpenImgAlignEvent::eventType()
{
    static const QEvent::Type type = reservedType(1751);
    return type;
}

RenderTimer::RenderTimer(Mouse3DHandler* handler) : handler(handler), timer(new QTimer)
{
    timer->setInterval(20);
    // The lambda captures this and the connection has no context object, so it lasts as long as
    // the timer does. The destructor therefore deletes the timer together with this object.
    QObject::connect(timer, &QTimer::timeout, [this] { eTimerUpdate(); });
}

RenderTimer::~RenderTimer()
{
    timer->stop();
    delete timer;
}

void RenderTimer::eTimerUpdate() { handler->timerTick(); }

// Without an access object views points at noViews, so the rest of the class uses views without a
// null check. windowOps has no such fallback and is tested before use.
Mouse3DHandler::Mouse3DHandler(const MouseHandlerContext& context, MultiRowViewAccess* access)
    : BaseMouseHandler(context), views(access ? access : &noViews)
{
    if (windowOps) {
        windowOps->clearImageSelection();
        windowOps->setCurrentImage(-1);
    }
    timer = std::make_unique<RenderTimer>(this);
}

Mouse3DHandler::~Mouse3DHandler() = default;

int Mouse3DHandler::setMode(int mode)
{
    // A mode outside this list is served as 0, which scrolls in the 2D view and turns the camera
    // in the 3D view. The selection is dropped on every call, even if the mode stays the same.
    const bool served = mode == 3 || mode == 4 || mode == 5 || mode == 7 || mode == 8 || mode == 12 || mode == 13;
    servedMode = served ? mode : 0;
    if (windowOps) {
        windowOps->clearImageSelection();
        windowOps->setCurrentImage(-1);
    }
    return 0;
}

// Without a document the answer is 2, so a result of 0 implies that document exists. The overview
// methods rely on this when they read document->projectState unchecked.
int Mouse3DHandler::displayMode() const { return document ? document->projectState.displayMode : 2; }
bool Mouse3DHandler::multiRow() const { return panorama && panorama->projectKind == 2; }

// Sets changed but does not reset it, so a caller can collect several changes in one flag before
// it marks the viewport dirty.
void Mouse3DHandler::setCurrent(int index, bool& changed)
{
    if (index == currentItem()) return;
    if (windowOps) windowOps->setCurrentImage(index);
    changed = true;
}

// The turning is done by the timer and not by the move events, so the camera keeps turning while
// the pointer rests away from the press point. The hover marks are cleared first because hover
// picking stops during the drag.
void Mouse3DHandler::startJoystick()
{
    if (view) view->hoveredImage = -1;
    views->hoveredGraphic = -1;
    if (!timer->timer->isActive()) timer->timer->start();
    setCursor(CursorMove);
}

void Mouse3DHandler::stopJoystick()
{
    if (timer->timer->isActive()) timer->timer->stop();
}

void Mouse3DHandler::timerTick()
{
    Camera3D* camera = views->camera();
    if (displayMode() != 1 || !multiRow() || !camera) return;
    // The offset runs from the pointer back to the press point: pressed at 100 and now at 130
    // gives dx = -30. move3D() updates lastX and lastY, while pressX and pressY stay fixed for the
    // whole drag.
    const int dx = pressX - lastX, dy = pressY - lastY;
    const qint64 dt = clock.step();
    if (dx != 0 || dy != 0) {
        double pan = camera->yaw, tilt = camera->pitch;
        joystickTurn(pan, tilt, dx, dy, dt);
        camera->set(pan, tilt, camera->roll, camera->fov);
        viewChanged = true;
    }
    // A repaint is requested on each tick that gets this far, also when the offset is zero and the
    // camera has not turned.
    if (windowOps) windowOps->repaintViewport();
}

// Stores the longitude in [0, 2 pi) and the latitude negated, as the tilt shown in the status
// line; -pi/2 is kept as 3 pi/2. Since a stored longitude cannot be negative, -1 can mark a press
// that hit no direction. In that case pressLatitude keeps its old value and must not be read.
void Mouse3DHandler::storePressDirection(bool flat, int x, int y)
{
    double lon = 0, lat = 0;
    if (views->directionAt(flat, x, y, lon, lat)) {
        if (lon < 0) lon += 2 * pi;
        pressLongitude = lon;
        pressLatitude = -lat;
    } else {
        pressLongitude = -1;
    }
}

// Serves both hovering and pressing. Two indices are in play: placed goes into view->hoveredImage,
// while index, its position in panorama->images, becomes the current item. Mixing them up would
// mark the wrong image.
void Mouse3DHandler::pickImages(bool flat, int x, int y, bool pressing, bool& changed)
{
    double u = 0, v = 0, uu = 0, uv = 0;
    const int placed = views->pickImage(flat, x, y, u, v, uu, uv);
    const int index = placed >= 0 ? views->imageListIndex(placed) : -1;
    const ImageEntry* entry =
        index >= 0 && index < int(panorama->images.size()) ? panorama->images[size_t(index)] : nullptr;
    int cursor = CursorArrowPlain;
    if (entry) {
        // Mode 4 just selects, so it leaves dragKind alone. In the other case a hit near a corner
        // starts a roll (dragKind 0) and a hit elsewhere a move (dragKind 1), and the cursor
        // announces the same choice while hovering.
        if (servedMode == 4) {
            cursor = CursorPointingHand;
        } else {
            const ImageSize size = entrySize(entry);
            const bool roll = imageCornerTest(u, v, size.width, size.height);
            if (pressing) dragKind = roll ? 0 : 1;
            cursor = roll ? CursorRotate : CursorMove;
        }
    }
    if (!pressing) {
        if (view && view->hoveredImage != placed) {
            view->hoveredImage = placed;
            changed = true;
        }
        setCursor(cursor);
        return;
    }
    // A press beside the images passes index -1, which deselects the current item and keeps the
    // drag code in the move handlers from running.
    setCurrent(index, changed);
    storePressDirection(flat, x, y);
    hitX = uu;
    hitY = uv;
    // The values at the press are kept so that a drag can be computed from them each time. Adding
    // to the live values on every move would pile up rounding errors.
    if (entry) {
        pressYaw = entry->params.yaw;
        pressPitch = entry->params.pitch;
        pressRoll = entry->params.roll;
        pressFov = entry->params.hfov;
    }
    // Exactly the pressed image ends up selected, and with index -1 none is. This has to happen
    // before the image manager is told to copy the selection.
    for (size_t i = 0; i < panorama->images.size(); ++i) panorama->images[i]->selected = int(i) == index;
    setCursor(cursor);
    if (windowOps) windowOps->syncImageManagerSelection();
    hostCallbacks->selectImage(index, 0, 0);
}

// The counterpart of pickImages() for graphics. The caller must have checked panorama->graphics,
// which is dereferenced at once.
void Mouse3DHandler::pickGraphics(bool flat, int x, int y, bool pressing, bool& changed)
{
    GraphicOverlayList& list = *panorama->graphics;
    double hx = 0, hy = 0;
    int g = views->pickGraphic(flat, x, y, hx, hy);
    if (g >= int(list.items.size())) g = -1;
    const GraphicOverlay* overlay = g >= 0 ? &list.items[size_t(g)] : nullptr;
    if (!pressing) {
        if (views->hoveredGraphic != g) {
            views->hoveredGraphic = g;
            changed = true;
        }
        if (!overlay) {
            setCursor(CursorArrowPlain);
            return;
        }
        const ImageSize size = entrySize(overlay->entry.get());
        const int zone = graphicHitTest(hx, hy, size.width, size.height);
        if (zone == 2) {
            double lon = 0, lat = 0;
            // Over an edge in the flat view where the position has no direction, the cursor stays
            // as it was.
            if (flat && !views->directionAt(true, x, y, lon, lat)) return;
            setCursor(views->graphicEdgeCursor(flat, g, hx, hy));
        } else {
            setCursor(zoneCursor(zone, 0));
        }
        return;
    }
    setCurrent(g, changed);
    hitX = hx;
    hitY = hy;
    storePressDirection(flat, x, y);
    if (overlay) {
        // pressRoll and pressFov have two meanings. For a graphic placed as an image they hold its
        // roll in degrees and its hfov; for a flat one they hold its angle in radians and its
        // normalised size. dragFlatGraphic() tests flag and entry in the same way, and the two
        // tests must stay alike.
        if (overlay->flag && overlay->entry) {
            const ImageParams& p = overlay->entry->params;
            pressYaw = p.yaw, pressPitch = p.pitch, pressRoll = p.roll, pressFov = p.hfov;
        } else {
            pressRoll = overlay->angle;
            pressFov = overlay->size;
        }
    }
    for (size_t i = 0; i < list.items.size(); ++i)
        if (list.items[i].entry) list.items[i].entry->selected = int(i) == g;
    if (windowOps) windowOps->syncImageManagerSelection();
    if (!overlay) {
        setCursor(CursorArrowPlain);
    } else {
        const ImageSize size = entrySize(overlay->entry.get());
        const int zone = graphicHitTest(hx, hy, size.width, size.height);
        // Zone 0 rotates, zone 1 moves and any other zone resizes. A press that misses leaves
        // dragKind unchanged, which does no harm because the current item is then -1 and move
        // events skip the drag.
        dragKind = zone == 0 ? 0 : zone == 1 ? 1 : 2;
        if (zone != 2)
            setCursor(zoneCursor(zone, 0));
        else if (!flat || pressLongitude != -1)
            setCursor(views->graphicEdgeCursor(flat, g, hx, hy));
    }
    hostCallbacks->selectImage(g, 0, 0);
}

// ---- Slots ----

int Mouse3DHandler::mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button)
{
    // An overlay that takes the press ends the handling here, so neither the anchor nor the
    // selection changes.
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (!panorama) return 0;
    // Projects that are not multi-row are handled as the 2D view, whatever display mode the
    // document holds.
    const int mode = multiRow() ? displayMode() : 2;
    if (mode == 1) press3D(x, y, dirty, button);
    else if (mode == 2) press2D(x, y, dirty, button);
    else if (mode == 0) pressOverview(x, y, dirty, modifiers, button);
    return 0;
}

int Mouse3DHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    if (!panorama) return 0;
    const int mode = multiRow() ? displayMode() : 2;
    if (mode == 1) move3D(x, y, dirty, modifiers);
    else if (mode == 2) move2D(x, y, dirty, modifiers);
    else if (mode == 0) moveOverview(x, y, dirty, modifiers);
    return 0;
}

int Mouse3DHandler::mouseRelease(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (!panorama) return 0;
    const int mode = multiRow() ? displayMode() : 2;
    if (mode == 0) {
        releaseOverview(x, y, dirty, button);
        return 0;
    }
    if (mode != 1 && mode != 2) return 0;
    // The button is not looked at in these two views, so releasing either one ends the drag and
    // stops the timer.
    stopJoystick();
    pressX = pressY = noAnchor;
    if (mode == 2) {
        if (view) view->lastMouseX = view->lastMouseY = noAnchor;
        cropEdge = -1;
    }
    setCursor(CursorArrow);
    // The drags and the joystick ticks just set viewChanged, so the overview is refreshed once at
    // the release instead of on every step.
    if (viewChanged) hostCallbacks->refreshOverview();
    viewChanged = false;
    return 0;
}

int Mouse3DHandler::mouseDoubleClick(int x, int y, DirtyRect&)
{
    if (overlayTakesDoubleClick(x, y) || !multiRow() || displayMode() != 0) return 0;
    if (!document || document->projectState.stage < 5 || !windowOps) return 0;
    int first = -1, second = -1;
    // Links are tested before images, so a link drawn across a thumbnail wins. A second index of
    // -1 tells the receiver that a single image was clicked and not a pair.
    if (views->linkAt(x, y, first, second) >= 0) {
        windowOps->postEvent(new KeypointEditorEvent(first, second));
    } else if (const int image = views->imageAt(x, y); image >= 0) {
        windowOps->postEvent(new KeypointEditorEvent(image, -1));
    }
    return 0;
}

int Mouse3DHandler::focusOut(DirtyRect&)
{
    // After the focus is lost the release may not arrive, so the timer is stopped here. Clearing
    // dragSource keeps a later release in the overview from reordering images.
    stopJoystick();
    if (multiRow() && displayMode() == 0) dragSource = -1;
    return 0;
}

int Mouse3DHandler::wheel(int x, int y, DirtyRect& dirty, int modifiers, int delta)
{
    const int mode = multiRow() ? displayMode() : 2;
    if (mode == 2) return BaseMouseHandler::wheel(x, y, dirty, modifiers, delta);
    if (mode == 1) {
        if (Camera3D* camera = views->camera()) {
            // A delta of 120 gives a factor of 1.048, so a field of view of 50 becomes about 47.7
            // when zooming in and 52.4 when zooming out. Dividing one way and multiplying the
            // other makes equal steps in both directions cancel out.
            const double factor = 1 + 0.0004 * std::abs(delta);
            double fov = camera->fov;
            if (delta < 0) fov *= factor;
            else if (delta > 0) fov /= factor;
            camera->set(camera->yaw, camera->pitch, camera->roll, fov);
            fullViewportRect(dirty);
        }
        return 0;
    }
    if (mode == 0) {
        logPrintf("shift state %d ", modifiers);
        if (modifiers & ModCtrl) {
            // Integer division turns the small deltas of fine-grained wheels into 0, so these are
            // raised to one step in their own direction: 240 gives 2 steps, 40 gives 1 and -40
            // gives -1.
            int steps = delta / 120;
            if (steps == 0) steps = delta > 0 ? 1 : -1;
            views->stepViewSlider(steps);
        } else {
            setScrollValue(false, scrollValue(false) - delta / 10);
        }
        fullViewportRect(dirty);
    }
    return 0;
}

int Mouse3DHandler::leave(DirtyRect& dirty)
{
    const int mode = multiRow() ? displayMode() : 2;
    if (mode != 1 && mode != 2) return 0;
    // The viewport is marked dirty only if a hover mark was actually showing, so leaving without
    // one causes no repaint.
    if (view && view->hoveredImage != -1) {
        view->hoveredImage = -1;
        fullViewportRect(dirty);
    }
    if (panorama && panorama->graphics && views->hoveredGraphic != -1) {
        views->hoveredGraphic = -1;
        fullViewportRect(dirty);
    }
    return 0;
}

// ---- 3D view ----

void Mouse3DHandler::press3D(int x, int y, DirtyRect& dirty, int button)
{
    // Anchor and last position start out equal, so a joystick drag begins with zero offset and the
    // camera stands still until the pointer moves.
    pressX = lastX = x;
    pressY = lastY = y;
    bool changed = false;
    const int mode = servedMode;
    if (button == ButtonLeft) {
        if (mode == 3 || mode == 4) pickImages(false, x, y, true, changed);
        else if (mode == 8 && panorama->graphics) pickGraphics(false, x, y, true, changed);
    }
    // Modes 3, 4 and 8 use the left button for picking, so there only the right button starts the
    // joystick, and the selection survives that. In the other modes either button turns the camera
    // and the selection is cleared.
    const bool picking = mode == 3 || mode == 4 || mode == 8;
    if (!picking && windowOps) windowOps->clearImageSelection();
    if (button == ButtonRight || (button == ButtonLeft && !picking)) startJoystick();
    clock.mark();
    if (changed) fullViewportRect(dirty);
}

void Mouse3DHandler::move3D(int x, int y, DirtyRect& dirty, int modifiers)
{
    double lon = 0, lat = 0;
    if (views->directionAt(false, x, y, lon, lat)) {
        if (lon < 0) lon += 2 * pi;
        const QLocale locale;
        showStatus(QStringLiteral("pan: %1, tilt: %2")
                       .arg(locale.toString(lon * degreesPerRadian, 'f', 2), locale.toString(-lat * degreesPerRadian, 'f', 2))
                       .toStdU16String());
    }
    const int mode = servedMode;
    const int current = currentItem();
    // The current item is one index shared by images and graphics, and the mode decides which list
    // it refers to. It is therefore checked against the size of each list separately.
    const bool hasImage = current >= 0 && current < int(panorama->images.size());
    const bool hasGraphic = panorama->graphics && current >= 0 && current < int(panorama->graphics->items.size());
    // Just records the pointer and shows the direction of the drag; timerTick() reads the offset
    // and turns the camera.
    auto joystick = [&] {
        lastX = x;
        lastY = y;
        setCursor(directionCursor(x - pressX, y - pressY));
    };
    // The right button is tested first, so with both buttons held the camera turns and the item
    // being dragged stays put.
    if (modifiers & ModRightHeld) {
        joystick();
        return;
    }
    if (modifiers & ModLeftHeld) {
        if (mode == 3) {
            if (!hasImage) return;
            ImageEntry& e = *panorama->images[size_t(current)];
            if (dragKind == 1) {
                setCursor(CursorMove);
                views->moveImageTo(false, false, current, hitX, hitY, x, y);
                normalizeOrientationDegrees(e.params.yaw, e.params.pitch, e.params.roll);
            } else {
                setCursor(CursorRotate);
                rollAboutCentre(false, false, current, x, y, e.params);
            }
            hostCallbacks->updateToolWindow();
            viewChanged = true;
            views->invalidate();
            fullViewportRect(dirty);
        } else if (mode == 4) {
            setCursor(current < 0 ? CursorArrowPlain : CursorPointingHand);
        } else if (mode == 8) {
            if (!hasGraphic) return;
            dragFlatGraphic(false, x, y);
            viewChanged = true;
            fullViewportRect(dirty);
        } else {
            joystick();
        }
        return;
    }
    if (!hoverPick(false, x, y, dirty)) {
        if (view) view->hoveredImage = -1;
        views->hoveredGraphic = -1;
        setCursor(CursorArrow);
    }
}

// The result says whether the current mode picks on hover at all, not whether something was hit.
// On false the caller has to clear the hover marks and set the cursor itself.
bool Mouse3DHandler::hoverPick(bool flat, int x, int y, DirtyRect& dirty)
{
    bool changed = false;
    if (servedMode == 3 || servedMode == 4)
        pickImages(flat, x, y, false, changed);
    else if (servedMode == 8 && panorama->graphics)
        pickGraphics(flat, x, y, false, changed);
    else
        return false;
    if (changed) fullViewportRect(dirty);
    return true;
}

bool Mouse3DHandler::insideFullExtent(int x, int y)
{
    // The limits start as the full sphere and hold unless fullExtent() changes them. They are in
    // degrees with tilt as negated latitude, so a latitude of -0.5 rad is compared as a tilt of
    // about 28.6.
    double lon = 0, lat = 0, panMax = 360, tiltMin = -90, tiltMax = 90;
    views->fullExtent(panMax, tiltMin, tiltMax);
    if (!views->directionAt(true, x, y, lon, lat)) return false;
    const double lonDeg = lon * degreesPerRadian, tiltDeg = -lat * degreesPerRadian;
    return lonDeg >= 0 && lonDeg <= panMax && tiltDeg >= tiltMin && tiltDeg <= tiltMax;
}

// The roll drag: the pressed roll turned by the angle between the anchor and the pointer as seen
// from the image's centre on the canvas; in the 2D view horizontal offsets wrap by the document
// width.
void Mouse3DHandler::rollAboutCentre(bool flat, bool graphic, int index, int x, int y, ImageParams& p)
{
    double cx = 0, cy = 0;
    // Without a centre on the canvas there is no angle to measure, so the roll stays as it is.
    if (!views->imageCentreOnScreen(flat, graphic, index, cx, cy)) return;
    double ax = pressX - cx, bx = x - cx;
    if (flat) {
        const int s = hostCallbacks->scrollBar(window, 1, 3, 0);
        // Takes the shorter way round the document: with s = 1000 an offset of 900 becomes -100.
        // Without this, a drag across the seam would measure its angle from the far copy of the
        // image centre. A width of 0 leaves the offset unchanged.
        auto wrap = [s](double d) { return s > 0 ? d - s * std::round(d / s) : d; };
        ax = wrap(ax), bx = wrap(bx);
    }
    // Added to the roll at the press and not to the present one: with 10 degrees at the press and
    // 15 turned since, the result is 25 however many move events came in between.
    p.roll = rollBetweenDegrees(ax, pressY - cy, bx, y - cy) + pressRoll;
    normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
}

// The drags of the current graphic, shared by the 3D and the 2D view: flat graphics by their
// normalised position, angle and size; graphics placed as images through their image.
void Mouse3DHandler::dragFlatGraphic(bool flat, int x, int y)
{
    // The callers have already checked that the graphics list exists and that the current index
    // lies inside it.
    const int g = currentItem();
    // The flat branch edits this copy and stores it at the end, so returning early for a position
    // without panorama coordinates leaves the graphic in the list untouched.
    GraphicOverlay copy = panorama->graphics->items[size_t(g)];
    const bool asImage = copy.flag && copy.entry;
    if (asImage) {
        ImageParams& p = copy.entry->params;
        if (dragKind == 1) {
            setCursor(CursorMove);
            views->moveImageTo(flat, true, g, hitX, hitY, x, y);
            if (!flat) normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
        } else if (dragKind == 0) {
            setCursor(CursorRotate);
            rollAboutCentre(flat, true, g, x, y, p);
        } else {
            setCursor(CursorMove);
            views->resizeGraphicImage(flat, g, pressFov, pressX, pressY, x, y);
        }
    } else {
        double U = 0, V = 0, U0 = 0, V0 = 0;
        if (!views->panoramaCoordsAt(flat, x, y, U, V)) return;
        views->panoramaCoordsAt(flat, pressX, pressY, U0, V0);
        const ImageSize size = entrySize(copy.entry.get());
        // An entry without an image has no usable size, so 1 stands in and the divisions below
        // stay defined.
        const double w = size.width > 0 ? size.width : 1, h = size.height > 0 ? size.height : 1;
        const bool spherical = panorama->settings && panorama->settings->spherical;
        // Converts a length measured in panorama widths into panorama heights. A spherical
        // panorama is twice as wide as high, hence 2; otherwise the factor is pi / tan(70
        // degrees), about 1.14.
        const double k = spherical ? 2.0 : pi / std::tan(70.0 / degreesPerRadian);
        if (dragKind == 1) {
            setCursor(CursorMove);
            // Finds the centre that keeps the pressed point under the pointer. Both offsets are
            // divided by the width, which keeps the aspect ratio. With w = 400, hitX = 300, hitY
            // at mid-height, angle 0 and size 0.2, pp is 0.25 and u is U - 0.05. For U = 0.02 that
            // is -0.03, which wraps to 0.97; v cannot wrap and is clamped.
            const double pp = (hitX - w / 2) / w, q = (hitY - h / 2) / w;
            const double th = copy.angle, s = copy.size;
            double u = U - s * (pp * std::cos(th) - q * std::sin(th));
            if (u < 0) u += 1;
            if (u > 1) u -= 1;
            const double v = std::clamp(V - s * k * (pp * std::sin(th) + q * std::cos(th)), 0.0, 1.0);
            copy.x = u;
            copy.y = v;
        } else if (dragKind == 0) {
            setCursor(CursorRotate);
            auto du = [&](double uu) { return flat ? uu - copy.x : wrapHalf(uu - copy.x); };
            // The bearing of the pointer from the centre, less the bearing of the press point, is
            // added to the angle at the press. All of it is in radians, unlike the roll of a
            // placed image.
            double a = flatGraphicAngle(du(U), V - copy.y) - flatGraphicAngle(du(U0), V0 - copy.y) + pressRoll;
            a = std::fmod(a, 2 * pi);
            // std::fmod keeps the sign of its first argument, so -0.5 is still negative here and
            // becomes about 5.78. The stored angle thus stays in one turn.
            if (a < 0) a += 2 * pi;
            copy.angle = a;
        } else {
            setCursor(CursorMove);
            const double d0 = std::hypot(wrapHalf(U0 - copy.x), V0 - copy.y);
            const double d1 = std::hypot(wrapHalf(U - copy.x), V - copy.y);
            // Scales the size at the press by the ratio of the distances to the centre: 0.2
            // pressed at distance 0.1 and dragged to 0.15 gives 0.3. The cap holds the longer side
            // to half the panorama width, so an image twice as high as wide stops at 0.25. A zero
            // distance keeps the size.
            if (d0 != 0 && d1 != 0) copy.size = std::min(pressFov * d1 / d0, 0.5 / std::max(h / w, 1.0));
        }
    }
    panorama->graphics->items[size_t(g)] = copy;
    hostCallbacks->updateToolWindow();
}

// ---- 2D view ----

int Mouse3DHandler::cropEdgeUnder(int x, int y)
{
    int e[4][4] = {};
    bool ok[4];
    for (int k = 0; k < 4; ++k) ok[k] = views->cropEdge(k, e[k][0], e[k][1], e[k][2], e[k][3]);
    // Top (2) first, then bottom (3), left (0), right (1).
    for (int k : {2, 3}) {
        if (!ok[k]) continue;
        // The edge can be grabbed within 3 pixels, also past its ends, and its end points may come
        // in either order. For an edge from x = 100 to 500 at y = 50, the pointer at (98, 52) hits
        // and at (96, 52) misses.
        const int lo = std::min(e[k][0], e[k][2]) - 3, hi = std::max(e[k][0], e[k][2]) + 3;
        if (x >= lo && x <= hi && std::abs(y - e[k][1]) <= 3) return k;
    }
    for (int k : {0, 1}) {
        // The left and right edges take their vertical span from the y positions of the top and
        // bottom ones, so they cannot be tested without both. Near a corner the horizontal edges
        // win, having been tested first.
        if (!ok[k] || !ok[2] || !ok[3]) continue;
        const int lo = std::min(e[2][1], e[3][1]) - 3, hi = std::max(e[2][1], e[3][1]) + 3;
        if (y >= lo && y <= hi && std::abs(x - e[k][0]) <= 3) return k;
    }
    return -1;
}

void Mouse3DHandler::press2D(int x, int y, DirtyRect& dirty, int button)
{
    pressX = lastX = x;
    pressY = lastY = y;
    if (view) view->lastMouseX = x, view->lastMouseY = y;
    const int mode = servedMode;
    bool changed = false;
    // The first three branches need the left button, so a right press falls through to the last
    // one in every mode and prepares scrolling without touching a picked item or crop edge.
    if (button == ButtonLeft && (mode == 3 || mode == 4)) {
        pickImages(true, x, y, true, changed);
    } else if (button == ButtonLeft && mode == 8 && panorama->graphics) {
        pickGraphics(true, x, y, true, changed);
    } else if (button == ButtonLeft && mode == 5) {
        cropEdge = cropEdgeUnder(x, y);
        if (cropEdge >= 0) setCursor(cropEdge >= 2 ? CursorSizeVertical : CursorSizeHorizontal);
    } else {
        if (mode == 0 || mode == 12 || mode == 13) {
            if (windowOps) windowOps->clearImageSelection();
        } else if (mode == 7) {
            setCursor(insideFullExtent(x, y) ? CursorPointingHand : CursorArrowPlain);
            if (button == ButtonLeft) {
                // The stored direction is the start of the rotation drag. If the press hit none,
                // pressLongitude is -1 and move2D() refuses to rotate.
                storePressDirection(true, x, y);
                if (pressLongitude != -1) changed = true;
                if (multiRow() && views->horizontalOnly) setCursor(CursorSizeHorizontal);
            }
        }
        if (button == ButtonRight) {
            if (view) view->hoveredImage = -1;
            views->hoveredGraphic = -1;
            setCursor(CursorPointingHand);
        } else if (button == ButtonLeft && (mode == 0 || mode == 12 || mode == 13)) {
            if (view) view->hoveredImage = -1;
            views->hoveredGraphic = -1;
            setCursor(CursorPointingHand);
        }
    }
    if (changed) fullViewportRect(dirty);
}

void Mouse3DHandler::move2D(int x, int y, DirtyRect& dirty, int modifiers)
{
    showStatus(u"");
    const int mode = servedMode;
    const bool left = modifiers & ModLeftHeld;
    const int current = currentItem();
    if ((modifiers & ModRightHeld) || (left && (mode == 0 || mode == 12 || mode == 13))) {
        // The content follows the pointer: from 200 to 190 with the bar at 50 sets it to 60. lastX
        // and lastY advance with each move, so every event scrolls by its own step.
        setScrollValue(true, lastX + scrollValue(true) - x);
        setScrollValue(false, lastY + scrollValue(false) - y);
        lastX = x;
        lastY = y;
        setCursor(CursorPointingHand);
        fullViewportRect(dirty);
        return;
    }
    if (mode == 5)
        showStatus(translatedText("Sie können an den Kanten die Größe des auszuschneidenden Bereichs ändern."));
    if (left) {
        if (mode == 3) {
            if (current < 0 || current >= int(panorama->images.size())) return;
            double lon = 0, lat = 0;
            // The direction itself is not used; the call stops the drag while the pointer is at a
            // position that has none.
            if (!views->directionAt(true, x, y, lon, lat)) return;
            ImageEntry& e = *panorama->images[size_t(current)];
            if (dragKind == 1) {
                views->moveImageTo(true, false, current, hitX, hitY, x, y);
            } else {
                rollAboutCentre(true, false, current, x, y, e.params);
            }
            views->invalidate();
            hostCallbacks->updateToolWindow();
            viewChanged = true;
            fullViewportRect(dirty);
        } else if (mode == 4) {
            setCursor(current < 0 ? CursorArrowPlain : CursorPointingHand);
        } else if (mode == 5) {
            if (cropEdge < 0) {
                setCursor(CursorArrow);
                return;
            }
            // Edges 0 and 1 are vertical and follow x, while 2 and 3 are horizontal and follow y.
            views->dragCropEdge(cropEdge, cropEdge < 2 ? x : y);
            if (hostCallbacks->isToolWindowVisible()) hostCallbacks->updateToolWindow();
            setCursor(cropEdge < 2 ? CursorSizeHorizontal : CursorSizeVertical);
            fullViewportRect(dirty);
        } else if (mode == 7) {
            if (pressLongitude < 0) {
                setCursor(CursorArrowPlain);
                return;
            }
            double lon = 0, lat = 0;
            if (!views->directionAt(true, x, y, lon, lat)) return;
            if (lon < 0) lon += 2 * pi;
            logPrintf("x/y %d %d angle %.2f %.2f ", x, y, lon * degreesPerRadian, -lat * degreesPerRadian);
            double c[3], p[3];
            directionOf(lon, lat, c);
            // pressLatitude is stored negated, so it is negated back here to match the sign of
            // lat.
            directionOf(pressLongitude, -pressLatitude, p);
            // Dropping the vertical components leaves ay as the one axis component that can differ
            // from zero, so the images turn about the vertical axis alone.
            if (views->horizontalOnly) c[1] = p[1] = 0;
            // The cross product c x p is the axis of the turn that carries the present direction
            // onto the previous one; the angle follows from the dot product.
            const double ax = c[1] * p[2] - c[2] * p[1], ay = c[2] * p[0] - c[0] * p[2], az = c[0] * p[1] - c[1] * p[0];
            const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            const double lp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            const double dot = c[0] * p[0] + c[1] * p[1] + c[2] * p[2];
            // Rounding can push the quotient slightly above 1, where std::acos would return NaN.
            // The length tests avoid dividing by zero, which can occur when a direction straight
            // up or down has lost its vertical part.
            if (lc > 0 && lp > 0) views->rotateImages(ax, ay, az, std::acos(std::min(1.0, dot / (lc * lp))));
            // Each event rotates by its own step, so the start direction has to move along.
            // Keeping the original one would apply the earlier part of the drag again.
            pressLongitude = lon;
            pressLatitude = -lat;
            views->invalidate();
            viewChanged = true;
            fullViewportRect(dirty);
            setCursor(multiRow() && views->horizontalOnly ? CursorSizeHorizontal : CursorMove);
        } else if (mode == 8) {
            if (!panorama->graphics || current < 0 || current >= int(panorama->graphics->items.size())) return;
            double lon = 0, lat = 0;
            if (!views->directionAt(true, x, y, lon, lat)) return;
            dragFlatGraphic(true, x, y);
            viewChanged = true;
            fullViewportRect(dirty);
        }
        return;
    }
    if (hoverPick(true, x, y, dirty)) return;
    if (mode == 7) {
        if (view) view->hoveredImage = -1;
        views->hoveredGraphic = -1;
        setCursor(insideFullExtent(x, y) ? CursorPointingHand : CursorArrowPlain);
    } else if (mode == 5) {
        const int k = cropEdgeUnder(x, y);
        setCursor(k < 0 ? CursorArrow : k >= 2 ? CursorSizeVertical : CursorSizeHorizontal);
        // Without a button held no edge is being dragged, so a left button that goes down
        // unnoticed cannot continue an old edge drag.
        cropEdge = -1;
    } else {
        setCursor(CursorArrow);
    }
}

// ---- Layout overview ----

void Mouse3DHandler::pressOverview(int x, int y, DirtyRect& dirty, int modifiers, int button)
{
    if (button != ButtonLeft) return;
    if (view) view->lastMouseX = x, view->lastMouseY = y;
    pressX = x;
    pressY = y;
    auto& images = panorama->images;
    const int count = int(images.size());
    // From stage 5 on a press picks the image to be dragged and leaves the selected flags alone;
    // the multiple selection below belongs to the earlier stages.
    if (document->projectState.stage >= 5) {
        const int d = views->imageAt(x, y);
        if (d != currentItem() && windowOps) windowOps->setCurrentImage(d);
        return;
    }
    DirtyRect u;
    const int sx = scrollValue(true), sy = scrollValue(false);
    auto join = [&](int i, int margin) {
        const ViewRect r = views->thumbnailRect(i);
        // Thumbnail rectangles are in document coordinates, so the scroll position is subtracted
        // to get the viewport area to repaint.
        u.unite(r.left - sx - margin, r.top - sy - margin, r.right - sx + margin, r.bottom - sy + margin);
    };
    const bool shift = modifiers & ModShift, ctrl = modifiers & ModCtrl;
    bool changed = false;
    const int d = views->imageAt(x, y);
    const int previous = currentItem();
    if (d >= 0 && d < count && !shift) {
        join(d, 4);
        const bool wasSelected = images[size_t(d)]->selected;
        if (ctrl) {
            images[size_t(d)]->selected = !wasSelected;
            // A Ctrl-click that deselects the image also gives up the current item, so that it
            // does not point at an unselected image.
            if (windowOps) windowOps->setCurrentImage(images[size_t(d)]->selected ? d : -1);
        } else {
            images[size_t(d)]->selected = true;
            if (windowOps) windowOps->setCurrentImage(d);
        }
        if (d != previous && previous >= 0 && previous < count) join(previous, 0);
        // Pressing an image that is already selected keeps the others selected, which lets the
        // whole group be dragged. Pressing an unselected one without Ctrl makes it the sole
        // selection.
        if (!ctrl && !wasSelected)
            for (int i = 0; i < count; ++i)
                if (i != d && images[size_t(i)]->selected) {
                    images[size_t(i)]->selected = false;
                    join(i, 0);
                }
        changed = true;
    } else if (d < 0) {
        if (windowOps) windowOps->setCurrentImage(-1);
        if (!shift && !ctrl) {
            for (int i = 0; i < count; ++i) {
                if (images[size_t(i)]->selected) join(i, 0);
                images[size_t(i)]->selected = false;
            }
            changed = count > 0;
        }
    } else if (d < count) {
        // A Shift-click selects the range from the current image to the clicked one and deselects
        // the rest. The current item stays put: with 2 current and selected, a click on 5 selects
        // 2 to 5, and a following click on 1 selects 1 to 2. If the starting image is not
        // selected, just the clicked one is.
        int h = std::max(currentItem(), 0);
        if (h >= count || !images[size_t(h)]->selected) h = d;
        const int lo = std::min(d, h), hi = std::max(d, h);
        for (int i = 0; i < count; ++i) {
            const bool want = i >= lo && i <= hi;
            if (images[size_t(i)]->selected != want) {
                images[size_t(i)]->selected = want;
                join(i, 0);
                changed = true;
            }
        }
    }
    bool any = false;
    for (ImageEntry* e : images) any = any || e->selected;
    if (!any && windowOps && currentItem() != -1) windowOps->setCurrentImage(-1);
    // Read after all changes above, so it is the image a drag starts from, or -1 when nothing is
    // current.
    dragSource = currentItem();
    if (u.wanted()) dirty.unite(u.left - 2, u.top, u.right + 2, u.bottom);
    if (changed) {
        hostCallbacks->updateActions();
        if (windowOps) windowOps->syncImageManagerSelection();
    }
}

void Mouse3DHandler::moveOverview(int x, int y, DirtyRect& dirty, int modifiers)
{
    const bool left = modifiers & ModLeftHeld;
    if (document->projectState.stage >= 5) {
        // With no button held no drag is under way, so the item picked by the last press is
        // dropped.
        if (!left && currentItem() != -1 && windowOps) windowOps->setCurrentImage(-1);
        int a = -1, b = -1;
        const int link = views->linkAt(x, y, a, b);
        // A link takes precedence, and images are looked up only when no link is under the
        // pointer, so at most one of the two is marked.
        const int image = link < 0 ? views->imageAt(x, y) : -1;
        if (views->setHovered(link, image)) fullViewportRect(dirty);
        bool hinted = false;
        const int c = currentItem();
        if (c >= 0 && views->hasUnassigned()) {
            if (image < 0) {
                setCursor(CursorForbidden);
            } else if (views->isUnassigned(c)) {
                showStatus(translatedText("Fügen Sie ein nicht zugeordnetes Bild mittels Drag&Drop hinzu"));
                hinted = true;
                // The open hand appears only over an assigned image, which is the same condition
                // releaseOverview() sets for accepting the drop.
                setCursor(views->isUnassigned(image) ? CursorForbidden : CursorOpenHand);
            } else {
                setCursor(CursorForbidden);
            }
        } else {
            setCursor(image < 0 && link < 0 ? CursorArrowPlain : CursorPointingHand);
        }
        if (!hinted)
            showStatus(translatedText(
                "Doppelklick auf ein Bild oder eine Bildverknüpfung zum Öffnen des Kontrollpunkt-Editors"));
        return;
    }
    hintText = translatedText("Mehrere Bilder durch linke Maustaste + Umschalt- oder Strg-Taste markieren");
    if (hintText.size() > 1024) hintText.resize(1024);
    showStatus(hintText);
    setCursor(CursorArrowPlain);
    bool anySelected = false;
    for (ImageEntry* e : panorama->images) anySelected = anySelected || e->selected;
    // The pointer must be more than 8 pixels from the press in x or y before the drag cursors
    // appear, so a slightly shaky click does not look like a drag.
    if (left && anySelected && pressX != noAnchor && (std::abs(x - pressX) > 8 || std::abs(y - pressY) > 8)) {
        const int under = views->imageAt(x, y);
        setCursor(under < 0 ? CursorForbidden : under == dragSource ? CursorClosedHand : CursorOpenHand);
    }
}

void Mouse3DHandler::releaseOverview(int x, int y, DirtyRect& dirty, int button)
{
    if (button != ButtonLeft) return;
    pressX = pressY = noAnchor;
    if (view) view->lastMouseX = view->lastMouseY = noAnchor;
    if (multiRow() && views->camera()) {
        hostCallbacks->updateActions();
        if (view) view->updateScrollRanges();
    }
    const int count = int(panorama->images.size());
    if (document->projectState.stage >= 5) {
        int a = -1, b = -1;
        const int i = views->linkAt(x, y, a, b) < 0 ? views->imageAt(x, y) : -1;
        const int c = currentItem();
        // The dragged image c must be unassigned and the image i under the pointer must be
        // assigned. Despite its name, target is the dragged image: it takes over the orientation
        // and lens values of the one it is dropped on.
        if (i >= 0 && c >= 0 && c < count && i < count && !views->isUnassigned(i) && views->isUnassigned(c)) {
            ImageEntry& target = *panorama->images[size_t(c)];
            const ImageEntry& source = *panorama->images[size_t(i)];
            ImageParams& p = target.params;
            const ImageParams& q = source.params;
            p.yaw = q.yaw, p.pitch = q.pitch, p.roll = q.roll, p.hfov = q.hfov;
            p.vyaw = q.vyaw, p.vpitch = q.vpitch, p.fade = q.fade, p.vx = q.vx, p.vy = q.vy, p.vz = q.vz;
            p.reserved1 = q.reserved1, p.reserved2 = q.reserved2;
            // Each entry owns its distortion, so the object is copied and not shared; a source
            // without one clears the target's.
            p.distortion = q.distortion ? std::make_unique<QMRegistration::ImageDistortion>(*q.distortion) : nullptr;
            if (!views->isPlaced(c)) {
                views->placeImage(c);
                int size[2];
                panorama->canvasSize(size);
                fullViewportRect(dirty);
                if (windowOps) windowOps->postEvent(new OpenImgAlignEvent(c));
            }
        }
        if (windowOps && currentItem() != -1) windowOps->setCurrentImage(-1);
    } else {
        const int i = views->imageAt(x, y);
        if (i >= 0 && dragSource >= 0 && dragSource < count && i != dragSource) {
            // Moving forward passes the index after the image under the pointer, moving backward
            // the index of that image: dragging 1 onto 4 passes 5, and dragging 4 onto 1 passes 1.
            document->editState->moveSelected(dragSource < i ? i + 1 : i);
            fullViewportRect(dirty);
            if (windowOps) windowOps->refreshImageManager();
        }
    }
    // Cleared last, because the reordering above still needs it; afterwards a release without a
    // new press moves nothing.
    dragSource = -1;
    setCursor(CursorArrow);
}

} // namespace norv
