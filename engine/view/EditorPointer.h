#pragma once

#include "engine/view/HandlerGeometry.h"

namespace norv {

// What the control-point editor's mouse rules need of one editor view: its points (of the
// current pair, in this view's image), their label boxes, the image, the canvas (scrolling,
// viewport, pointer, cursor) and the dialog's callback. The editor renderer implements it.
class EditorPointerView
{
public:
    virtual ~EditorPointerView() = default;
    // False without pairs, an image, an image index or a valid pair index.
    virtual bool hasPair() const = 0;
    virtual bool hasImage() const = 0;
    virtual int imageWidth() const = 0;
    virtual int imageHeight() const = 0;
    virtual int pointCount() const = 0;
    virtual bool pointSelected(int point) const = 0;
    // The point's position in this view's image; false when the point is not here.
    virtual bool pointImagePos(int point, double out[2]) const = 0;
    // The label rectangle (left, top, right, bottom) of a marker at viewport (x, y).
    virtual void labelBox(int x, int y, int contentWidth, int out[4]) const = 0;
    virtual int scrollValue(bool horizontal) const = 0;
    virtual void setScrollValue(bool horizontal, int value) = 0;
    virtual int scrollMaximum(bool horizontal) const = 0;
    virtual int viewportWidth() const = 0;
    virtual int viewportHeight() const = 0;
    // The outer size of the view's scroll area.
    virtual int areaWidth() const = 0;
    virtual int areaHeight() const = 0;
    virtual void pointerPosition(int& x, int& y) const = 0;
    virtual void warpPointer(int x, int y) = 0;
    // Qt cursor shapes: 2 cross, 10 blank, 13 pointing hand.
    virtual void setCursorShape(int shape) = 0;
    // Fits the scroll bars to the image at the present zoom.
    virtual void updateScrollBars() = 0;
    virtual void repaint() = 0;
    // The dialog's callback: 0 grabbed (point, 1, view code), 1 moved (point, image index,
    // x, y, side), 3 pending point placed, 4 clear the selection, 6 area chosen, 8 area changed
    // (image index, side, area); side is 1 for the left view, 0 for the right one.
    virtual void notify(int code, const double* values, int count) = 0;
    virtual int imageIndex() const = 0;
    virtual bool rightSide() const = 0;
};

// The mouse side of one control-point editor view: grabbing and dragging a point with the
// pointer hidden and kept inside the view, placing a pending point, drawing an area, and zooming
// about the pointer. It changes no control point itself: every edit goes to the dialog through
// notify. GUI thread only.
class EditorPointer
{
public:
    explicit EditorPointer(EditorPointerView& view) : v(view) {}

    int mousePress(int x, int y, DirtyRect& dirty, int button);
    int mouseMove(int x, int y, DirtyRect& dirty, int state);
    int mouseRelease();
    // The point under viewport (x, y): selected points first, higher indices first; -1 none.
    int hitPoint(int x, int y) const;
    void screenToImage(int x, int y, double out[2]) const;
    // The viewport position of a point, (-1, -1) when it is not in this view.
    void pointScreenPos(int point, double out[2]) const;
    void warpCursorToPoint(int point, int out[2]);
    void setZoom(double z);
    void ensureSelectionVisible();

    double zoom = 1.0; // image pixels per screen pixel
    bool mouseOver = false;
    int dragIndex = -1;
    double dragPointPos[2] = {-10000.0, -10000.0};
    double lastMouse[2] = {-10000.0, -10000.0};
    bool dragStarted = false;
    int mode = 0; // 0 points, 1 area selection
    double pendingPoint[2] = {-1.0, -1.0};
    int area[4] = {-1, -1, -1, -1};

private:
    void wholeViewport(DirtyRect& dirty) const;
    EditorPointerView& v;
};

} // namespace norv
