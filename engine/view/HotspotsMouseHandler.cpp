/*
 * Turns mouse input on the 2D panorama view into changes of the panorama's hotspot list. A press
 * creates the pending hotspot, adds a point to the polygon being drawn, or selects what lies under
 * the pointer and starts a drag. The press also freezes the zone and the starting size and angle,
 * from which mouseMove turns, scales or moves until the release. Positions are kept as fractions
 * of the canvas. Changed hotspots are reported through the dirty rectangle, while the rubber band
 * is drawn at once on its own canvas.
 */
#include "engine/view/HotspotsMouseHandler.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PreviewRenderer.h"
#include "engine/view/ViewState.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

bool isPictureKind(HotspotShape s) { return s == HotspotShape::Picture || s == HotspotShape::Animation; }

// Brings a horizontal distance, as a fraction of the width, to the shorter way round the panorama:
// from 0.05 to 0.95 is 0.9, which becomes -0.1. Both -0.5 and 0.5 stay as they are.
double wrapHalf(double d)
{
    while (d > 0.5) d -= 1;
    while (d < -0.5) d += 1;
    return d;
}

} // namespace

HotspotList* HotspotsMouseHandler::list() const { return panorama ? panorama->hotspots.get() : nullptr; }

void HotspotsMouseHandler::canvas(int& w, int& h) const
{
    // Kept at 1 or more because the callers divide by both values.
    int size[2];
    panorama->canvasSize(size);
    w = std::max(size[0], 1);
    h = std::max(size[1], 1);
}

// The hotspot's canvas area, widened by 1, on the screen, widened by 4.
void HotspotsMouseHandler::addRect(const Hotspot* h, DirtyRect& dirty) const
{
    // Null is accepted, so callers can pass the old and the new selection without testing either.
    if (!h || !view) return;
    int w, hh;
    canvas(w, hh);
    int r[4];
    if (h->hasOutline()) {
        double b[4];
        hotspotAngularBounds(*h, b);
        r[0] = int(b[0] * w), r[1] = int(b[1] * hh), r[2] = int(b[2] * w) + 1, r[3] = int(b[3] * hh) + 1;
    } else {
        hotspotCanvasRect(w, hh, *h, r, 1.0);
    }
    const int l = view->imageToScreenX(r[0] - 1), t = view->imageToScreenY(r[1] - 1);
    const int rr = view->imageToScreenX(r[2] + 1), bb = view->imageToScreenY(r[3] + 1);
    dirty.unite(l - 4, t - 4, rr + 4, bb + 4);
}

Hotspot* HotspotsMouseHandler::hitAt(int x, int y, double& a, double& b) const
{
    HotspotList* l = list();
    if (!l) return nullptr;
    int w, h;
    canvas(w, h);
    return l->hitTest(panorama->extent, ProjectionKind(panorama->projectionCode()), x, y, w, h, 1.0, pick, &a, &b);
}

int HotspotsMouseHandler::cursorFor(const Hotspot& h, int z, double a, double b) const
{
    if (!(h.isEmbeddedPicture() && h.hasPicture())) return CursorMove;
    if (z != 2) return zoneCursor(z, 0);
    if (panorama->projectionCode() != 512)
        return projectedEdgeCursor ? projectedEdgeCursor(h, a, b) : CursorArrowPlain;
    // Finds the edge nearest to the picture point (a, b), then adds the rotation. ex and ey are 0
    // on an edge and 1 in the middle. In a 200 x 100 picture the point (190, 50) gives ex 0.1 and
    // ey 1, so the right side with 90; a rotation of -30 counts as 330, and the sum 420 becomes
    // 60.
    const double w = h.pictureWidth, hh = h.pictureHeight;
    const double ex = std::fabs((std::fabs(a - w / 2) - w / 2) / (w / 2));
    const double ey = std::fabs((std::fabs(b - hh / 2) - hh / 2) / (hh / 2));
    double side = ex >= ey ? (b > hh / 2 ? 0 : 180) : (a > w / 2 ? 90 : 270);
    double angle = h.rotation < 0 ? h.rotation + 360 : h.rotation;
    angle += side;
    if (angle > 360) angle -= 360;
    return sectorCursor(angle);
}

void HotspotsMouseHandler::clearPending()
{
    pendingKind = -1;
    pendingText.clear();
    pendingData = -1;
    pendingFlag = 0;
    pendingAnchor[0] = pendingAnchor[1] = -1;
}

// Ends free-form drawing; a polygon of fewer than two points is no hotspot and goes.
void HotspotsMouseHandler::endEditing()
{
    if (!editing) return;
    Hotspot* h = editing;
    // Cleared before the removal below, so that editing is not left pointing at a hotspot the list
    // has dropped.
    editing = nullptr;
    if (h->outline.size() < 2 && list()) list()->remove(h);
    rubberX = rubberY = noAnchor;
}

void HotspotsMouseHandler::rubberLine(double x0, double y0, double x1, double y1) const
{
    if (rubberCanvas && panorama && view) drawHotspotRubberBand(*rubberCanvas, *panorama, *view, x0, y0, x1, y1);
}

int HotspotsMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    HotspotList* l = list();
    if (!l || !view) return 0;
    const int X = view->screenToImageX(x), Y = view->screenToImageY(y);
    // Stored before the button test; a drag measures its first step from this point.
    view->lastMouseX = X, view->lastMouseY = Y;
    if (button != ButtonLeft) return 0;
    int w, h;
    canvas(w, h);
    if (pendingKind >= 0) {
        if (windowOps) windowOps->setWaitCursor(false);
        const HotspotShape shape = HotspotShape(pendingKind);
        std::unique_ptr<Hotspot> made;
        // A polygon starts with the clicked point alone and gets no initial size; later presses
        // add to its outline.
        if (shape == HotspotShape::Polygon) {
            made = std::make_unique<Hotspot>();
            made->shape = shape;
            made->fillColour = fillColour;
            made->borderColour = borderColour;
            made->effect = effect;
        } else {
            // The starting size is 128 canvas pixels as a fraction, at most the whole canvas: 128
            // / 4096 = 0.03125, while a canvas 100 wide gives 1.
            made = HotspotList::create(double(X) / w, double(Y) / h, std::min(128.0 / w, 1.0),
                                       std::min(128.0 / h, 1.0), shape, fillColour, borderColour, effect, pendingText,
                                       pendingAnchor, probe);
        }
        if (made) {
            // Taken before the move, which leaves made empty; the list owns the hotspot from then
            // on.
            Hotspot* hs = made.get();
            l->append(std::move(made));
            l->current = hs;
            hs->x = double(X) / w;
            hs->y = double(Y) / h;
            if (shape == HotspotShape::Polygon) {
                editing = hs;
                hs->outline.push_back({double(X) / w, double(Y) / h});
            }
            if (isPictureKind(shape) && windowOps) windowOps->repaintViewport();
            if (isPictureKind(shape) && rememberRecent) rememberRecent(*hs);
            addRect(hs, dirty);
        } else if (isPictureKind(shape) && !pendingText.empty() && rememberFailed) {
            rememberFailed(pendingText);
        }
        // Runs whether or not a hotspot came out, so one choice in the panel costs one press. It
        // must follow the uses of pendingText above.
        clearPending();
        hostCallbacks->updateToolWindow();
        return 0;
    }
    if (editing && l->current == editing) {
        editing->outline.push_back({double(X) / w, double(Y) / h});
        // No loose line is left to erase after this, so the next move draws its line without
        // taking one away first.
        rubberX = rubberY = noAnchor;
        addRect(editing, dirty);
        return 0;
    }
    double a = 0, b = 0;
    Hotspot* hit = hitAt(X, Y, a, b);
    if (hit != l->current) {
        addRect(l->current, dirty);
        addRect(hit, dirty);
        // A press on empty canvas gives null here and so drops the selection.
        l->current = hit;
        hostCallbacks->updateToolWindow();
    }
    if (hit && hit != editing) {
        dragging = true;
        if (hit->isEmbeddedPicture() && hit->hasPicture()) {
            zone = graphicHitTest(a, b, hit->pictureWidth, hit->pictureHeight);
            // Frozen for the whole drag: turning and scaling are worked out from the state at the
            // press, so rounding does not add up from move to move.
            hitX = a, hitY = b;
            pressX = double(X) / w;
            pressY = double(Y) / h;
            pressSize = hit->size;
            pressAngle = hit->rotation;
        } else {
            zone = 1;
        }
    }
    return 0;
}

int HotspotsMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    HotspotList* l = list();
    if (!l || !view) return 0;
    int w, h;
    canvas(w, h);
    const int X = view->screenToImageX(x), Y = view->screenToImageY(y);
    const double fx = double(X) / w, fy = double(Y) / h;
    if (editing && l->current == editing) {
        showStatus(translatedText("Bearbeitung des Freiform-Hotspots kann mit einem Doppelklick beendet werden."));
        setCursor(CursorCross);
        // With the button held the polygon is drawn freehand, one point for each move. The loose
        // end is then the last point itself, which leaves the next move a line of no length to
        // erase.
        if (modifiers & ModLeftHeld) {
            if (!editing->outline.empty()) {
                const HotspotPoint last = editing->outline.back();
                editing->outline.push_back({fx, fy});
                addRect(editing, dirty);
                rubberLine(last.x, last.y, fx, fy);
                rubberX = fx, rubberY = fy;
            }
        } else {
            // Take the previous loose line away (XOR) and draw the one to the pointer.
            if (!editing->outline.empty()) {
                const HotspotPoint last = editing->outline.back();
                if (rubberX != noAnchor) rubberLine(rubberX, rubberY, last.x, last.y);
                rubberLine(fx, fy, last.x, last.y);
            }
            rubberX = fx, rubberY = fy;
        }
        return 0;
    }
    showStatus(u"");
    double a = 0, b = 0;
    // A drag keeps its hotspot without a new hit test, so a fast pointer cannot lose it. The press
    // point stands in for a and b, which keeps the cursor of the grabbed edge.
    Hotspot* under = dragging ? l->current : hitAt(X, Y, a, b);
    if (dragging) a = hitX, b = hitY;
    if (under != view->currentHotspot) {
        addRect(view->currentHotspot, dirty);
        addRect(under, dirty);
        view->currentHotspot = under;
    }
    if (!under) {
        setCursor(CursorArrowPlain);
    } else {
        const int z = dragging ? zone
                      : under->isEmbeddedPicture() && under->hasPicture()
                          ? graphicHitTest(a, b, under->pictureWidth, under->pictureHeight)
                          : 1;
        setCursor(cursorFor(*under, z, a, b));
    }
    if (!(modifiers & ModLeftHeld) || !dragging || !l->current) {
        view->lastMouseX = X, view->lastMouseY = Y;
        return 0;
    }
    Hotspot& hs = *l->current;
    // Marks the old place; the same call after the change marks the new one. Without both, traces
    // of the hotspot would stay on screen.
    addRect(&hs, dirty);
    const bool embedded = hs.isEmbeddedPicture() && hs.hasPicture();
    if (embedded && zone == 0) {
        hotspotRotate(pressX, pressY, fx, fy, pressAngle, hs, double(h) / w);
    } else if (embedded && zone == 2 && pressX != noAnchor) {
        // Scales by the ratio of the pointer's distances from the centre: a size of 0.2 pressed at
        // 0.1 and dragged to 0.15 becomes 0.3. A press exactly on the centre leaves the size
        // alone, as the ratio has no value there.
        const double d0x = wrapHalf(pressX - hs.x), d1x = wrapHalf(fx - hs.x);
        const double d0 = std::hypot(std::fabs(d0x) > 0.00001 ? d0x : 0.0, pressY - hs.y);
        const double d1 = std::hypot(std::fabs(d1x) > 0.00001 ? d1x : 0.0, fy - hs.y);
        if (d0 > 0) {
            double size = pressSize * d1 / d0;
            const double panRange = panorama->extent.panMax - panorama->extent.panMin;
            // Outside projection code 512 the picture may span at most 140 of the pan range: with
            // a range of 360 the size stops at about 0.389.
            if (panorama->projectionCode() != 512 && size * panRange > 140) size = 140 / panRange;
            hs.size = float(std::min(size, 1.0));
        }
    } else {
        // Moving works in steps from the last pointer position, which is why that position is
        // stored at the end of each drag move.
        hotspotMove(X - view->lastMouseX, Y - view->lastMouseY, w, h, hs);
    }
    addRect(&hs, dirty);
    view->lastMouseX = X, view->lastMouseY = Y;
    return 0;
}

int HotspotsMouseHandler::mouseRelease(int, int, DirtyRect&, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button != ButtonLeft || !view) return 0;
    HotspotList* l = list();
    // Releasing the button does not end a polygon; a double click or the loss of focus does.
    if (!(editing && l && l->current == editing)) {
        dragging = false;
        view->lastMouseX = view->lastMouseY = noAnchor;
    }
    pressX = pressY = noAnchor;
    return 0;
}

int HotspotsMouseHandler::mouseDoubleClick(int x, int y, DirtyRect& dirty)
{
    if (overlayTakesDoubleClick(x, y)) return 0;
    HotspotList* l = list();
    if (!editing || !l || l->current != editing) return 0;
    // Marked first, because endEditing may remove the hotspot.
    addRect(editing, dirty);
    endEditing();
    hostCallbacks->updateToolWindow();
    return 0;
}

int HotspotsMouseHandler::focusOut(DirtyRect&)
{
    if (pendingKind >= 0) {
        if (windowOps) windowOps->setWaitCursor(false);
        clearPending();
    }
    HotspotList* l = list();
    if (editing && l && l->current == editing) {
        // Drawing the loose line a second time erases it. This has to come before endEditing,
        // which forgets the loose end and may remove the outline.
        if (rubberX != noAnchor && !editing->outline.empty())
            rubberLine(rubberX, rubberY, editing->outline.back().x, editing->outline.back().y);
        endEditing();
        hostCallbacks->updateToolWindow();
    }
    return 0;
}

int HotspotsMouseHandler::leave(DirtyRect& dirty)
{
    if (view && view->currentHotspot) {
        // Ends the hover mark; the selection in the list stays.
        view->currentHotspot = nullptr;
        fullViewportRect(dirty);
    }
    return 0;
}

} // namespace norv
