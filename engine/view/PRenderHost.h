#pragma once

class QImage;
class QRect;

namespace norv {

// What a dialog canvas calls on its render host: paint the exposed part of the back buffer, and
// fit the scroll bars to the content after a resize or a new picture. Owners destroy their
// concrete host directly (no virtual destructor). GUI thread only.
class PRenderHost
{
public:
    // target: the canvas's back buffer (32-bit); exposed: inclusive rectangle as QRect keeps it.
    virtual void render(QImage* target, QRect* exposed) = 0;
    virtual void updateScrollBars() = 0;

protected:
    ~PRenderHost() = default;
};

// The dialog canvas as a renderer sees it: the scroll bars, the viewport, the pointer and the
// cursor. ui/ implements it over the canvas widget, so the renderers stay free of Widgets and
// are tested with a fake. GUI thread only.
class CanvasHost
{
public:
    enum Axis
    {
        Horizontal = 0,
        Vertical = 1,
    };

    virtual ~CanvasHost() = default;
    virtual int scrollValue(Axis axis) const = 0;
    virtual void setScrollValue(Axis axis, int value) = 0;
    virtual int scrollMaximum(Axis axis) const = 0;
    // Range minimum .. maximum (a maximum below the minimum leaves no travel) and page step.
    virtual void setScrollRange(Axis axis, int minimum, int maximum, int pageStep) = 0;
    virtual void repaintScrollBar(Axis axis) = 0;
    virtual int viewportWidth() const = 0;
    virtual int viewportHeight() const = 0;
    // The pointer in viewport coordinates.
    virtual void pointerPosition(int& x, int& y) const = 0;
    virtual void warpPointer(int x, int y) = 0;
    // A Qt::CursorShape value (0 arrow, 5 to 8 resize, 9 size-all, 10 blank).
    virtual void setCursorShape(int shape) = 0;
};

} // namespace norv
