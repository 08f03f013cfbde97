/*
 * Turns mouse presses, moves and releases in an image editor into dragging a control point,
 * placing a pending point or, in mode 1, drawing a rectangular area. A press chooses the action
 * and records its start, moves update it and report through notify, and the release finishes it
 * and resets the drag state. Points and areas are kept in image pixels, the mouse in viewport
 * pixels, and screenToImage and pointScreenPos convert between them using zoom and the scroll
 * position. Zooming and scrolling to the selection use the same relation.
 */
#include "engine/view/EditorPointer.h"

#include <cmath>
#include <cstdlib>

namespace norv {

namespace {

constexpr int shapeCross = 2, shapeBlank = 10, shapeHand = 13;

// For values of zero or more: 2.4 gives 2 and 2.5 gives 3.
int roundHalfUp(double v) { return int(std::trunc(v + 0.5)); }

// A rectangle of -1 values stands for nothing to repaint.
void nothing(DirtyRect& dirty) { dirty = {-1, -1, -1, -1}; }

} // namespace

void EditorPointer::wholeViewport(DirtyRect& dirty) const { dirty = {0, 0, v.viewportWidth(), v.viewportHeight()}; }

// zoom is image pixels per screen pixel, so a larger value shows the image smaller. With x 100,
// scroll 50 and zoom 2 the result is 300.
void EditorPointer::screenToImage(int x, int y, double out[2]) const
{
    out[0] = (x + v.scrollValue(true)) * zoom;
    out[1] = (y + v.scrollValue(false)) * zoom;
}

// The inverse of screenToImage: 300 at scroll 50 and zoom 2 gives 100. A point without a position
// gives -1, -1.
void EditorPointer::pointScreenPos(int point, double out[2]) const
{
    double p[2];
    if (!v.pointImagePos(point, p)) {
        out[0] = out[1] = -1;
        return;
    }
    out[0] = (p[0] - zoom * v.scrollValue(true)) / zoom;
    out[1] = (p[1] - zoom * v.scrollValue(false)) / zoom;
}

void EditorPointer::warpCursorToPoint(int point, int out[2])
{
    double s[2];
    pointScreenPos(point, s);
    out[0] = roundHalfUp(s[0]);
    out[1] = roundHalfUp(s[1]);
    v.warpPointer(out[0], out[1]);
}

int EditorPointer::hitPoint(int x, int y) const
{
    if (!v.hasPair() || !v.hasImage() || v.imageIndex() < 0) return -1;
    const int contentWidth = v.viewportWidth() + v.scrollMaximum(true);
    // The first pass takes selected points and the second the others, each from the highest index
    // down, so among overlapping points a selected one wins, then the later one.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = v.pointCount() - 1; i >= 0; --i) {
            if (v.pointSelected(i) != (pass == 0)) continue;
            double s[2];
            double p[2];
            // Skipped here because pointScreenPos would report -1, -1, which a click near the
            // corner could hit.
            if (!v.pointImagePos(i, p)) continue;
            pointScreenPos(i, s);
            const int px = roundHalfUp(s[0]), py = roundHalfUp(s[1]);
            // The marker catches clicks up to 4 pixels away, so 96 to 104 for a centre of 100; the
            // label box below adds a margin of 1.
            if (px - 4 <= x && x <= px + 4 && py - 4 <= y && y <= py + 4) return i;
            int box[4];
            v.labelBox(px, py, contentWidth, box);
            if (box[0] - 1 <= x && x <= box[2] + 1 && box[1] - 1 <= y && y <= box[3] + 1) return i;
        }
    return -1;
}

int EditorPointer::mousePress(int x, int y, DirtyRect& dirty, int button)
{
    if (button != ButtonLeft) return 0;
    const int d = hitPoint(x, y);
    double m[2];
    screenToImage(x, y, m);
    if (mode == 1) {
        v.notify(4, nullptr, 0);
        if (v.hasImage()) {
            // Both corners start at the same place; moves then shift only the second.
            area[0] = area[2] = roundHalfUp(m[0]);
            area[1] = area[3] = roundHalfUp(m[1]);
        }
    } else if (d >= 0 && dragIndex < 0) {
        // Clearing the pending point keeps mouseRelease from reporting it when the drag ends.
        pendingPoint[0] = pendingPoint[1] = -1;
        v.setCursorShape(shapeBlank);
        int at[2];
        warpCursorToPoint(d, at);
        // The unrounded position is kept, so movement is measured from the point itself and not
        // from the rounded cursor position.
        pointScreenPos(d, lastMouse);
        v.pointImagePos(d, dragPointPos);
        dragIndex = d;
        const double values[3] = {double(d), 1, v.rightSide() ? 1.0 : 2.0};
        v.notify(0, values, 3);
    } else {
        v.notify(4, nullptr, 0);
        if (v.hasImage()) {
            const bool inside = m[0] >= 0 && m[0] < v.imageWidth() && m[1] >= 0 && m[1] < v.imageHeight();
            pendingPoint[0] = inside ? m[0] : -1;
            pendingPoint[1] = inside ? m[1] : -1;
        }
    }
    wholeViewport(dirty);
    return 0;
}

int EditorPointer::mouseMove(int x, int y, DirtyRect& dirty, int state)
{
    mouseOver = true;
    if (!v.hasImage()) return 0;
    const bool left = state & ModLeftHeld;
    double m[2];
    screenToImage(x, y, m);
    if (mode == 1) {
        nothing(dirty);
        if (left) {
            area[2] = roundHalfUp(m[0]);
            area[3] = roundHalfUp(m[1]);
            // No start corner was recorded, so the area begins at the present position.
            if (area[0] == -1 || area[1] == -1) area[0] = area[2], area[1] = area[3];
            const double values[6] = {double(v.imageIndex()), v.rightSide() ? 0.0 : 1.0, double(area[0]),
                                      double(area[1]),        double(area[2]),          double(area[3])};
            v.notify(8, values, 6);
            wholeViewport(dirty);
        }
        v.setCursorShape(shapeCross);
        return 0;
    }
    if (left && dragIndex >= 0) {
        nothing(dirty);
        if (!dragStarted) {
            // The first move only marks the drag as started. lastMouse is not updated, so its
            // distance is included in the next move.
            if (x != lastMouse[0] || y != lastMouse[1]) dragStarted = true;
            return 0;
        }
        v.setCursorShape(shapeBlank);
        // Shift or Ctrl slows the drag to a quarter: 8 screen pixels at zoom 2 move the point 16
        // image pixels, or 4 when slowed.
        const double k = (state & (ModShift | ModCtrl)) ? 0.25 : 1.0;
        double nx = dragPointPos[0] + (x - lastMouse[0]) * zoom * k;
        double ny = dragPointPos[1] + (y - lastMouse[1]) * zoom * k;
        if (nx < 0) nx = 0;
        if (nx >= v.imageWidth()) nx = v.imageWidth() - 1;
        if (ny < 0) ny = 0;
        if (ny >= v.imageHeight()) ny = v.imageHeight() - 1;
        const double values[5] = {double(dragIndex), double(v.imageIndex()), nx, ny, v.rightSide() ? 0.0 : 1.0};
        v.notify(1, values, 5);
        lastMouse[0] = x, lastMouse[1] = y;
        // Read back after the notification, so the next step continues from where the point
        // actually is.
        v.pointImagePos(dragIndex, dragPointPos);
        int u = 0, w = 0;
        v.pointerPosition(u, w);
        const int vw = v.viewportWidth(), vh = v.viewportHeight();
        // Within 20 pixels of an edge the hidden cursor jumps to 40 pixels inside, so a drag can
        // go on without end: in a width of 800, 785 becomes 760. lastMouse takes the new position,
        // or the jump would count as movement.
        if (u < 20 || w < 20 || u > vw - 20 || w > vh - 20) {
            const int nu = u < 20 ? 40 : u > vw - 20 ? vw - 40 : u;
            const int nw = w < 20 ? 40 : w > vh - 20 ? vh - 40 : w;
            v.warpPointer(nu, nw);
            lastMouse[0] = nu, lastMouse[1] = nw;
        }
        return 0;
    }
    if (left) {
        v.setCursorShape(shapeHand);
        v.notify(4, nullptr, 0);
        const bool inside = m[0] >= 0 && m[0] < v.imageWidth() && m[1] >= 0 && m[1] < v.imageHeight();
        // With no point being dragged, the pending point follows the mouse and becomes -1 outside
        // the image.
        pendingPoint[0] = inside ? m[0] : -1;
        pendingPoint[1] = inside ? m[1] : -1;
        wholeViewport(dirty);
        return 0;
    }
    v.setCursorShape(hitPoint(x, y) < 0 ? shapeCross : shapeHand);
    wholeViewport(dirty);
    return 0;
}

int EditorPointer::mouseRelease()
{
    if (dragStarted && dragIndex >= 0) {
        int at[2];
        // Slowing, clamping and edge jumps part the hidden cursor from the point, so it is put
        // back there before it is shown again.
        warpCursorToPoint(dragIndex, at);
        v.setCursorShape(shapeHand);
    }
    dragIndex = -1;
    dragStarted = false;
    lastMouse[0] = lastMouse[1] = dragPointPos[0] = dragPointPos[1] = -10000;
    if (mode == 1) {
        // An area needs at least 16 image pixels both ways, in any direction of drawing: 100 to
        // 115 is discarded, 100 to 116 is kept.
        if (std::abs(area[2] - area[0]) < 16 || std::abs(area[3] - area[1]) < 16) {
            area[0] = area[1] = area[2] = area[3] = -1;
            v.repaint();
        } else {
            v.notify(6, nullptr, 0);
        }
    } else if (pendingPoint[0] >= 0) {
        v.notify(3, nullptr, 0);
    }
    return 0;
}

void EditorPointer::setZoom(double z)
{
    // The scroll fractions and the image position under the pointer must be taken before zoom
    // changes, as screenToImage uses it.
    const int sx = v.scrollValue(true), sy = v.scrollValue(false);
    const int rx = v.scrollMaximum(true), ry = v.scrollMaximum(false);
    const double fx = rx > 0 ? double(sx) / rx : 0, fy = ry > 0 ? double(sy) / ry : 0;
    int mx = 0, my = 0;
    v.pointerPosition(mx, my);
    double m[2];
    screenToImage(mx, my, m);
    const double old = zoom;
    zoom = z;
    if (z == old) return;
    v.updateScrollBars();
    const int nx = v.scrollMaximum(true), ny = v.scrollMaximum(false);
    if (mouseOver) {
        // Keeps the image position under the pointer: with 300 under screen x 100, a zoom of 1
        // needs scroll 200.
        v.setScrollValue(true, int(std::trunc(m[0] / z - mx)));
        v.setScrollValue(false, int(std::trunc(m[1] / z - my)));
        return;
    }
    // Without the mouse the relative scroll position is kept, so 50 of 200 becomes 100 of 400. An
    // axis that could not scroll before is centred.
    v.setScrollValue(true, rx == 0 && nx > 0 ? int(std::trunc((nx + 1) * 0.5)) : int(std::trunc(nx * fx + 0.5)));
    v.setScrollValue(false, ry == 0 && ny > 0 ? int(std::trunc((ny + 1) * 0.5)) : int(std::trunc(ny * fy + 0.5)));
}

// Centres the pending point or, failing that, the first selected point that has a position, even
// if it is already in view.
void EditorPointer::ensureSelectionVisible()
{
    if (!v.hasPair() || !v.hasImage() || v.imageIndex() < 0) return;
    double target[2];
    if (pendingPoint[0] >= 0 && pendingPoint[1] >= 0) {
        target[0] = int(pendingPoint[0]), target[1] = int(pendingPoint[1]);
    } else {
        int found = -1;
        for (int i = 0; i < v.pointCount() && found < 0; ++i)
            if (v.pointSelected(i) && v.pointImagePos(i, target)) found = i;
        if (found < 0) return;
        target[0] = int(target[0]), target[1] = int(target[1]);
    }
    const int w = v.areaWidth(), h = v.areaHeight();
    // An axis on which the whole image fits is not scrolled. Otherwise target 1000 at zoom 2 in a
    // view 600 wide gives 500 - 300 = 200.
    if (v.imageWidth() > w * zoom) v.setScrollValue(true, int(std::trunc(target[0] / zoom - w / 2)));
    if (v.imageHeight() > h * zoom) v.setScrollValue(false, int(std::trunc(target[1] / zoom - h / 2)));
}

} // namespace norv
