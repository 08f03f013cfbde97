/*
 * Stands in for a real canvas in tests, holding scroll, pointer and cursor state in public fields
 * that a test can preset and later inspect. Scroll state is kept per axis, with the Axis value as
 * the array index.
 */
#pragma once

#include "engine/view/PRenderHost.h"

#include <algorithm>
#include <vector>

namespace norv {

// A canvas that records what renderers ask of it; scroll values are clamped to the range as a
// scroll bar does.
class FakeCanvasHost : public CanvasHost
{
public:
    FakeCanvasHost(int width, int height) : width(width), height(height) {}

    int scrollValue(Axis a) const override { return value[a]; }
    // std::clamp is undefined when its upper bound lies below the lower, so an inverted range such
    // as 0 to -5 collapses to its minimum, 0.
    void setScrollValue(Axis a, int v) override { value[a] = std::clamp(v, minimum[a], std::max(minimum[a], maximum[a])); }
    int scrollMaximum(Axis a) const override { return maximum[a]; }
    void setScrollRange(Axis a, int lo, int hi, int page) override
    {
        minimum[a] = lo;
        maximum[a] = hi;
        pageStep[a] = page;
        // Setting the held value again pulls it into the new range: 500 becomes 300 under 0 to
        // 300.
        setScrollValue(a, value[a]);
    }
    void repaintScrollBar(Axis) override {}
    int viewportWidth() const override { return width; }
    int viewportHeight() const override { return height; }
    void pointerPosition(int& x, int& y) const override
    {
        x = pointer[0];
        y = pointer[1];
    }
    void warpPointer(int x, int y) override
    {
        pointer[0] = x;
        pointer[1] = y;
    }
    void setCursorShape(int shape) override { cursors.push_back(shape); }

    int width, height;
    int value[2] = {0, 0};
    int minimum[2] = {0, 0};
    // Wide enough that a test can scroll before any range is set.
    int maximum[2] = {1 << 20, 1 << 20};
    int pageStep[2] = {0, 0};
    int pointer[2] = {-1, -1};
    std::vector<int> cursors;
};

} // namespace norv
