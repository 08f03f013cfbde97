#pragma once

#include "engine/view/PRenderHost.h"

class ScrollCanvasWidget;

// The engine's view of a dialog canvas (scroll bars, viewport, pointer, cursor) over a
// ScrollCanvasWidget, for the editing dialogs' renderers. GUI thread only.
class ScrollCanvasHost : public norv::CanvasHost
{
public:
    explicit ScrollCanvasHost(ScrollCanvasWidget* widget) : canvas(widget) {}

    int scrollValue(Axis axis) const override;
    void setScrollValue(Axis axis, int value) override;
    int scrollMaximum(Axis axis) const override;
    void setScrollRange(Axis axis, int minimum, int maximum, int pageStep) override;
    void repaintScrollBar(Axis axis) override;
    int viewportWidth() const override;
    int viewportHeight() const override;
    void pointerPosition(int& x, int& y) const override;
    void warpPointer(int x, int y) override;
    void setCursorShape(int shape) override;

private:
    ScrollCanvasWidget* canvas;
};
