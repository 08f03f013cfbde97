#pragma once

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/ViewState.h"

#include <vector>

namespace norv {

class OverlapSnapshotAccess;
class PanoImage;
namespace singlerow {
class PanoramaSingleRow;
}

// What the tools of the strip view share: the single-row panorama, image and overlap rectangles
// in strip pixels, the current pair and switching to another item. The anchor is the view's
// lastMouseX/lastMouseY, in image pixels for these tools.
class StripToolHandler : public BaseMouseHandler
{
public:
    using BaseMouseHandler::BaseMouseHandler;

protected:
    singlerow::PanoramaSingleRow* singleRow() const;
    int imageCount() const;
    PanoImage* stripImage(int index) const;
    // Inclusive rectangles in strip pixels; false for an index without both images.
    bool imageRect(int index, int r[4]) const;
    bool overlapRect(int pair, int r[4]) const;
    static bool inside(const int r[4], int x, int y) { return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3]; }
    // 0 <= current and current + 1 < image count (withOverlaps: and an overlap object exists).
    bool validPair(bool withOverlaps) const;
    OverlapSnapshotAccess* overlaps() const;
    // The first pair other than the current one whose overlap rectangle holds (X, Y); -1 none.
    int otherPairAt(int x, int y) const;
    // Makes another item current through the tool window.
    void switchTo(int index) const;
    int imageX(int x) const;
    int imageY(int y) const;
    void setAnchor(int x, int y) const;
    void resetAnchor() const;
    int tolerance() const;
};

// Mode 1: selects images in the thumbnail strip (Shift ranges, Ctrl toggles) and reorders the
// selection by dragging it before another thumbnail.
class ImgSelectMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    int pressX = noAnchor, pressY = noAnchor;

private:
    void markerRect(int position, const std::vector<ViewRect>& rects, DirtyRect& dirty) const;
};

// Mode 2: places the horizon line of the strip.
class HorizonMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    // The project's choice to straighten on a marked horizon (else the middle is used); while it
    // is off the tool changes nothing.
    bool useHorizon = true;
    // Height of the renderer's label font in screen pixels (the horizon label is repainted).
    int labelHeight = 11;

private:
    void placeHorizon(int y, DirtyRect& dirty, bool moving);
};

// Mode 3: drags the overlap of the current pair, within the program's overlap limits.
class AlignMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    bool dragging = false;
};

// Mode 10: selects detail tiles of the current overlap and shifts them against each other.
class DetailsMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    bool dragging = false;
    bool moved = false;
    int pressedTile = -1;

private:
    int tileAt(int x, int y) const;
};

// Mode 11: drags the edges of the current overlap's blend band and blends it again on release.
class BlendMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    bool draggingStart = false;
    bool draggingEnd = false;
    bool changed = false;

private:
    bool band(int pair, int& start, int& end, int& y0, int& y1) const;
    int otherBandAt(int x, int y) const;
};

// Mode 4: picks the image whose brightness the tool window edits (any project kind).
class BrightMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
};

// Modes 5 and 9: shapes the crop frame by its edges, turns it by its corners, or (full circle)
// drags the panorama's roll offset instead of the side edges.
class CropMouseHandler : public StripToolHandler
{
public:
    using StripToolHandler::StripToolHandler;
    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    // 0 none, 1 top, 2 right, 3 bottom, 4 left or roll line, 5 top-left, 6 bottom-left,
    // 7 top-right, 8 bottom-right.
    int grip = 0;

    struct Near
    {
        bool top = false, bottom = false, left = false, right = false, roll = false;
    };
    Near nearEdges(int x, int y) const;

private:
    bool wrapMode() const;
    void showHint() const;
};

} // namespace norv
