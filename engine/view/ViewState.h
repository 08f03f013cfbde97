#pragma once

#include <climits>
#include <vector>

class MDIChildWin;

namespace norv {

class EditState;
class PanoDocument;
class PanoramaBase;
struct Hotspot;
struct ImageEntry;
struct ProjectState;
struct SnapshotTile;

namespace singlerow {
class SingleRowImage;
}

// A rectangle of screen or image pixels: left, top, right, bottom (right and bottom exclusive).
struct ViewRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The zoom and scroll state of one document window's canvas. Level 0 shows one image pixel per
// screen pixel, level n < 0 magnifies (1 - n):1, n > 0 reduces 1:(n + 1). Scroll positions are
// never cached: every conversion reads them through HostCallbacks::scrollBar. Created by the
// document window; GUI thread only.
class ViewState
{
public:
    static constexpr int minZoom = -6;
    static constexpr int maxZoom = 15;

    // Screen (viewport) pixels to image pixels and back, truncating.
    int screenToImageX(int x) const;
    int screenToImageY(int y) const;
    int imageToScreenX(int x) const;
    int imageToScreenY(int y) const;
    // In place, in doubles.
    void imageToScreenPoint(double point[2]) const;
    // In place, by the integer rules.
    void imageToScreenRect(int rect[4]) const;
    // A length in image pixels on the screen (no scroll offset).
    double scaleToScreen(double length) const;

    // Zoom steps keeping the viewport centre; false when refused (at the limit or out of range).
    bool zoomIn();
    bool zoomOut();
    bool setZoom(int level);
    // The level that shows the whole document (never magnifying); false without a panorama, when
    // nothing changes, or for a viewport of no size.
    bool zoomToFit();
    // The level that fits the document's height into height pixels.
    bool zoomToFitHeight(int height);
    // Sets both scroll extents from the document size at the present level.
    void updateScrollRanges();
    // Screen rectangle to repaint after a Details tile of the overlap between imageA and imageB
    // moved from `before` to `after` (tile records in overlap pixels).
    void detailTileDirtyRect(const singlerow::SingleRowImage& imageA, const singlerow::SingleRowImage& imageB,
                             int overlapWidth, int out[4], const SnapshotTile& before,
                             const SnapshotTile& after) const;

    // Viewport size of the window's canvas (viewportSize), at least 1.
    int viewportWidth() const;
    int viewportHeight() const;
    int scrollX() const;
    int scrollY() const;
    // Applies the level to an image length (x (1 - n) or / (n + 1)), truncating.
    int scaleLength(int length) const;

    PanoDocument* document = nullptr;
    PanoramaBase* panorama = nullptr;
    bool showGrid = false;
    int hoveredImage = -1;
    Hotspot* currentHotspot = nullptr;
    int zoomLevel = 0;
    MDIChildWin* window = nullptr;
    int lastMouseX = INT_MAX;
    int lastMouseY = INT_MAX;
    int insertIndex = -1;

    // The document's edit state and project state, which the view reads for the mode, the
    // current item, the stage and the display mode; set with the document.
    EditState* editState = nullptr;
    ProjectState* projectState = nullptr;
    // The canvas viewport in screen pixels; the document window keeps it current on resize.
    int viewportSize[2] = {0, 0};
};

// The angular extent (degrees: pan min, pan max, tilt min, tilt max) of a multi-row panorama's
// images, for the extent fit of ViewState::zoomToFit; false when it has none. The multi-row
// panorama installs it; without one the fit uses the canvas size.
using ImagesExtentFunction = bool (*)(const PanoramaBase& panorama, double extent[4]);
extern ImagesExtentFunction imagesExtentForFit;

// The ImgSelect strip: the input images side by side at the view's zoom, 4 pixels from the top
// and 16 apart. size receives the strip size in screen pixels; rects (when not null) one screen
// rectangle per image.
void thumbnailStripLayout(int size[2], std::vector<ViewRect>* rects, const PanoramaBase& panorama,
                          const ViewState& view);

// Rectangle of a Details tile in strip pixels: shifted by the overlap origin and widened to hold
// both ends of its displacement; (0, 0, 0, 0) for an overlap of width 0.
ViewRect detailTileExtent(const SnapshotTile& tile, int x0, int y0, int overlapWidth);

} // namespace norv
