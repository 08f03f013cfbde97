/*
 * Turns mouse events into edits of the panorama's graphics over a cycle of press, moves and
 * release. The press picks a graphic, asks for it to become the current one and stores the hit
 * pixel, the starting angle and size, and the zone: 0 turns, 1 moves, 2 resizes. Each left-drag
 * move works from these stored values and the cursor, and the left release clears the anchors.
 * Flat graphics are computed here in fractions of the canvas, while those with flag and entry set
 * rely on views for their geometry. Overlays are offered each event first.
 */
#include "engine/view/GraphicsMouseHandler.h"

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

ImageSize graphicSize(const GraphicOverlay& o)
{
    if (!o.entry) return {};
    // The working image wins over the loaded one. Without either the size is a default one, so
    // code that divides by it tests for positive sides first.
    const PanoImage* im = o.entry->workingImage ? o.entry->workingImage.get() : o.entry->loadedImage.get();
    return im ? ImageSize{im->width(), im->height()} : ImageSize{};
}

} // namespace

// A null access is replaced by the member noViews, so views can be used without null checks.
GraphicsMouseHandler::GraphicsMouseHandler(const MouseHandlerContext& context, MultiRowViewAccess* access)
    : BaseMouseHandler(context), views(access ? access : &noViews)
{
}

void GraphicsMouseHandler::canvas(int size[2]) const
{
    panorama->canvasSize(size);
    // The extents serve as divisors for canvas fractions, hence the minimum of 1.
    size[0] = std::max(size[0], 1);
    size[1] = std::max(size[1], 1);
}

// Takes two neighbouring pixels along the nearest side, maps both to the canvas and turns the
// angle of the line between them into a cursor. On the top side of an unturned graphic the second
// pixel lies to the right, the angle is 0 and the cursor is the vertical one.
int GraphicsMouseHandler::edgeCursor(const GraphicOverlay& o, int index, double a, double b)
{
    const ImageSize s = graphicSize(o);
    if (!o.entry || s.width <= 0 || s.height <= 0) return CursorSizeHorizontal;
    if (o.flag) return views->graphicEdgeCursor(true, index, a, b);
    const double w = s.width, h = s.height;
    // Relative distance to the nearer left or right side: 0 on the side, 1 at the centre. Dividing
    // by the half extent makes ex and ey comparable for images that are not square.
    const double ex = std::fabs((std::fabs(a - w / 2) - w / 2) / (w / 2));
    const double ey = std::fabs((std::fabs(b - h / 2) - h / 2) / (h / 2));
    double px = int(a + 0.5), py = int(b + 0.5), qx = px, qy = py;
    if (ex >= ey) {
        qx += b > h / 2 ? -1 : 1; // bottom: x - 1, top: x + 1
    } else {
        qy += a > w / 2 ? 1 : -1; // right: y + 1, left: y - 1
    }
    int c[2];
    canvas(c);
    const double W = c[0], H = c[1];
    // size is the shown width as a fraction of the canvas width, and the height follows from the
    // aspect ratio. The centre is stored apart, as fractions of W and H.
    const double shownW = o.size * W, shownH = h / w * o.size * W;
    auto toCanvas = [&](double x, double y, double& X, double& Y) {
        const double xp = x * shownW / w - shownW / 2, yp = y * shownH / h - shownH / 2;
        X = xp * std::cos(o.angle) - yp * std::sin(o.angle) + o.x * W;
        Y = xp * std::sin(o.angle) + yp * std::cos(o.angle) + o.y * H;
    };
    double PX, PY, QX, QY;
    toCanvas(px, py, PX, PY);
    toCanvas(qx, qy, QX, QY);
    if (QX == PX && QY == PY) return CursorSizeVertical;
    double angle = std::atan2(QY - PY, QX - PX) * 180.0 / pi;
    // atan2 returns -180 to 180, but sectorCursor expects 0 to 360 and would put any negative
    // angle into its first sector.
    if (angle < 0) angle += 360;
    return sectorCursor(angle);
}

int GraphicsMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (!panorama) return 0;
    pressX = x, pressY = y;
    if (view) view->lastMouseX = x, view->lastMouseY = y;
    if (button == ButtonRight) {
        views->hoveredGraphic = -1;
        setCursor(CursorPointingHand);
        return 0;
    }
    if (button != ButtonLeft || !panorama->graphics) return 0;
    GraphicOverlayList& list = *panorama->graphics;
    double hx = 0, hy = 0;
    int g = views->pickGraphic(true, x, y, hx, hy);
    // An index past the end counts as a miss, because g indexes the list below.
    if (g >= int(list.items.size())) g = -1;
    if (g != currentItem()) {
        if (windowOps) windowOps->setCurrentImage(g);
        fullViewportRect(dirty);
    }
    double lon = 0, lat = 0;
    if (panorama->projectKind == 1 || !views->directionAt(true, x, y, lon, lat)) {
        // -1 marks a press without a direction; moving or resizing a placed graphic then has no
        // effect, while turning it still works.
        pressLongitude = -1;
    } else {
        pressLongitude = lon;
        pressLatitude = lat;
    }
    hitX = hx, hitY = hy;
    if (g >= 0) {
        const GraphicOverlay& o = list.items[size_t(g)];
        if (o.flag && o.entry) {
            // roll is in degrees and the flat angle in radians, so the unit of pressAngle depends
            // on the kind of graphic hit.
            pressAngle = o.entry->params.roll;
            pressSize = o.entry->params.hfov;
        } else {
            pressAngle = o.angle;
            pressSize = o.size;
        }
    }
    for (size_t i = 0; i < list.items.size(); ++i)
        if (list.items[i].entry) list.items[i].entry->selected = int(i) == g;
    if (windowOps) windowOps->syncImageManagerSelection();
    if (g < 0) {
        setCursor(CursorArrowPlain);
    } else {
        const GraphicOverlay& o = list.items[size_t(g)];
        const ImageSize s = graphicSize(o);
        zone = graphicHitTest(hx, hy, s.width, s.height);
        if (zone != 2) setCursor(zoneCursor(zone, 0));
        else if (pressLongitude != -1 || panorama->projectKind == 1) setCursor(edgeCursor(o, g, hx, hy));
    }
    hostCallbacks->selectImage(g, 0, 0);
    return 0;
}

int GraphicsMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    if (!panorama || !panorama->graphics) return 0;
    GraphicOverlayList& list = *panorama->graphics;
    if (modifiers & ModRightHeld) {
        if (view && view->lastMouseX != noAnchor) {
            // The anchor follows the cursor, so each event scrolls only by the distance since the
            // previous one.
            setScrollValue(true, scrollValue(true) + view->lastMouseX - x);
            setScrollValue(false, scrollValue(false) + view->lastMouseY - y);
            view->lastMouseX = x, view->lastMouseY = y;
        }
        setCursor(CursorPointingHand);
        fullViewportRect(dirty);
        return 0;
    }
    const int g = currentItem();
    if (modifiers & ModLeftHeld) {
        // noAnchor means that no press has been recorded since the last left release.
        if (g < 0 || g >= int(list.items.size()) || pressX == noAnchor) return 0;
        GraphicOverlay copy = list.items[size_t(g)];
        int c[2];
        canvas(c);
        const double W = c[0], H = c[1];
        // The cursor (e, hh) and the press point (l, v) as canvas fractions, the unit of a flat
        // graphic's x and y.
        const double e = view->screenToImageX(x) / W, hh = view->screenToImageY(y) / H;
        const double l = view->screenToImageX(pressX) / W, v = view->screenToImageY(pressY) / H;
        const ImageSize s = graphicSize(copy);
        const double iw = s.width > 0 ? s.width : 1, ih = s.height > 0 ? s.height : 1;
        const bool asImage = copy.flag && copy.entry;
        double lon = 0, lat = 0;
        const bool maps = panorama->projectKind != 1 && views->directionAt(true, x, y, lon, lat);
        const bool pressMapped = pressLongitude != -1;
        if (zone == 1 && !asImage) {
            if (e >= 1) return 0;
            // Keeps the grabbed pixel under the cursor by subtracting its turned offset from the
            // centre. Both offsets are divided by iw because size refers to the width; W / H then
            // converts to a fraction of the height. With a 100 x 50 image, size 0.2, angle 0 and a
            // hit at (75, 25), ox is 0.25 and the centre lies 0.05 left of the cursor.
            const double ox = (hitX - iw / 2) / iw, oy = (hitY - ih / 2) / iw;
            const double ca = std::cos(copy.angle), sa = std::sin(copy.angle);
            copy.x = std::clamp(e - copy.size * (ox * ca - oy * sa), 0.0, 1.0);
            copy.y = std::clamp(hh - W / H * copy.size * (oy * ca + ox * sa), 0.0, 1.0);
        } else if (zone == 1) {
            if (maps && pressMapped) views->moveImageTo(true, true, g, hitX, hitY, x, y);
        } else if (zone == 2 && asImage) {
            if (maps && pressMapped) views->resizeGraphicImage(true, g, pressSize, pressX, pressY, x, y);
        } else if (zone == 2) {
            const double d0 = std::hypot(l - copy.x, v - copy.y), d1 = std::hypot(e - copy.x, hh - copy.y);
            // Scaling starts from pressSize, so successive moves do not compound: 0.2 with the
            // distance grown from 0.1 to 0.15 gives 0.3. The cap keeps the longer side within the
            // canvas width; an image twice as tall as wide stops at 0.5.
            if (d0 > 0) copy.size = std::min(pressSize * d1 / d0, 1.0 / std::max(ih / iw, 1.0));
        } else if (!asImage) {
            double a = pressAngle + flatGraphicAngle(e - copy.x, hh - copy.y) - flatGraphicAngle(l - copy.x, v - copy.y);
            a = std::fmod(a, 2 * pi);
            // fmod keeps the sign of its operand: -0.5 needs the full turn added to become about
            // 5.78.
            if (a < 0) a += 2 * pi;
            copy.angle = a;
        } else {
            double cx = 0, cy = 0;
            if (views->imageCentreOnScreen(true, true, g, cx, cy)) {
                const double s2 = view->scaleLength(c[0]);
                // Takes the short way round the seam: on a canvas shown 1000 pixels wide, an
                // offset of 900 becomes -100.
                auto wrap = [s2](double d) { return s2 > 0 ? d - s2 * std::round(d / s2) : d; };
                ImageParams& p = copy.entry->params;
                p.roll = pressAngle + rollBetweenDegrees(wrap(pressX - cx), pressY - cy, wrap(x - cx), y - cy);
                normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
            }
        }
        list.items[size_t(g)] = copy;
        dragging = true;
        hostCallbacks->updateToolWindow();
        fullViewportRect(dirty);
        return 0;
    }
    double hx = 0, hy = 0;
    int under = views->pickGraphic(true, x, y, hx, hy);
    if (under >= int(list.items.size())) under = -1;
    // Repaints only when the hovered graphic changes, not on every mouse movement.
    if (under != views->hoveredGraphic) {
        views->hoveredGraphic = under;
        fullViewportRect(dirty);
    }
    if (under < 0) {
        setCursor(CursorArrowPlain);
        return 0;
    }
    const GraphicOverlay& o = list.items[size_t(under)];
    const ImageSize s = graphicSize(o);
    const int z = graphicHitTest(hx, hy, s.width, s.height);
    // Uses the same zones as the press, so the cursor announces what a drag from here would do.
    setCursor(z == 2 ? edgeCursor(o, under, hx, hy) : zoneCursor(z, 0));
    return 0;
}

int GraphicsMouseHandler::mouseRelease(int, int, DirtyRect&, int, int button)
{
    if (overlayTakesRelease()) return 0;
    // A right release leaves its scroll anchor in place; the next press overwrites it.
    if (button != ButtonLeft) return 0;
    if (view) {
        view->updateScrollRanges();
        view->lastMouseX = view->lastMouseY = noAnchor;
    }
    hostCallbacks->updateDocumentTitle();
    pressX = pressY = noAnchor;
    pressLongitude = pressLatitude = -1;
    dragging = false;
    return 0;
}

} // namespace norv
