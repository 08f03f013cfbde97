/*
 * Converts between screen and image pixels for one document canvas, changes its zoom level and
 * keeps the host's scroll bars in step with it. Scroll positions live in the host in screen pixels
 * of the present level, so a zoom change reads them first, then stores the level, sends the new
 * extents and finally the new positions. Fitting picks a level from the canvas size or, for
 * unrendered multi-row projects, from the angular extent of the images. Two free functions lay out
 * the thumbnail strip and bound a Details tile, and both serve the methods here as well as outside
 * callers.
 */
#include "engine/view/ViewState.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/EditSnapshot.h"
#include "engine/view/EditState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv {

ImagesExtentFunction imagesExtentForFit = nullptr;

namespace {

constexpr int axisHorizontal = 1, axisVertical = 0;
constexpr int opSetValue = 0, opGetValue = 1, opSetExtent = 2;

// Integer division drops the remainder, so a round trip can lose pixels: at level 2, image x 10
// goes to screen 3 and comes back as 9.
int toImage(int s, int level)
{
    if (level < 0) return s / (1 - level);
    if (level > 0) return s * (level + 1);
    return s;
}

int toScreen(int x, int level)
{
    if (level < 0) return x * (1 - level);
    if (level > 0) return x / (level + 1);
    return x;
}

// Picked for double arguments and keeps the fraction: 5 at level 1 gives 2.5 here but 2 in the
// integer overload.
double toScreen(double x, int level)
{
    if (level < 0) return x * (1 - level);
    if (level > 0) return x / (level + 1);
    return x;
}

// The 2D layout of a multi-row document is cylindrical from this latitude on.
constexpr double cylinderTopDeg = -70.0;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

} // namespace

int ViewState::scrollX() const { return hostCallbacks->scrollBar(window, axisHorizontal, opGetValue, 0); }
int ViewState::scrollY() const { return hostCallbacks->scrollBar(window, axisVertical, opGetValue, 0); }
int ViewState::viewportWidth() const { return std::max(viewportSize[0], 1); }
int ViewState::viewportHeight() const { return std::max(viewportSize[1], 1); }
int ViewState::scaleLength(int length) const { return toScreen(length, zoomLevel); }

// The scroll offset is in screen pixels, so it is added before scaling here and subtracted after
// scaling on the way back. At level 1 with scroll 100, screen x 50 is image x 300, and 300 / 2 -
// 100 is 50 again.
int ViewState::screenToImageX(int x) const { return toImage(x + scrollX(), zoomLevel); }
int ViewState::screenToImageY(int y) const { return toImage(y + scrollY(), zoomLevel); }
int ViewState::imageToScreenX(int x) const { return toScreen(x, zoomLevel) - scrollX(); }
int ViewState::imageToScreenY(int y) const { return toScreen(y, zoomLevel) - scrollY(); }

void ViewState::imageToScreenPoint(double point[2]) const
{
    point[0] = toScreen(point[0], zoomLevel) - scrollX();
    point[1] = toScreen(point[1], zoomLevel) - scrollY();
}

void ViewState::imageToScreenRect(int rect[4]) const
{
    rect[0] = imageToScreenX(rect[0]);
    rect[1] = imageToScreenY(rect[1]);
    rect[2] = imageToScreenX(rect[2]);
    rect[3] = imageToScreenY(rect[3]);
}

double ViewState::scaleToScreen(double length) const { return toScreen(length, zoomLevel); }

namespace {

// Stores the new level keeping the image point at the viewport centre where it was; the vertical
// centre is taken over `height` screen pixels.
void zoomAboutCentre(ViewState& view, int level, int height)
{
    // The centre must be turned into image pixels while zoomLevel still holds the old level. Going
    // from level 0 to 1 with width 800 and scroll 1000, the centre is image x 1400, and the new
    // position is 1400 / 2 - 400 = 300.
    const int w = view.viewportWidth();
    const int cx = view.scrollX() + w / 2, cy = view.scrollY() + height / 2;
    const int ix = toImage(cx, view.zoomLevel), iy = toImage(cy, view.zoomLevel);
    view.zoomLevel = level;
    const int sx = toScreen(ix, level) - w / 2, sy = toScreen(iy, level) - height / 2;
    // Reads the level just stored, so the host knows the new canvas size before it gets the
    // positions.
    view.updateScrollRanges();
    hostCallbacks->scrollBar(view.window, axisHorizontal, opSetValue, sx);
    hostCallbacks->scrollBar(view.window, axisVertical, opSetValue, sy);
}

} // namespace

bool ViewState::zoomIn()
{
    // Lower levels magnify, so zooming in counts down and stops at minZoom.
    if (zoomLevel <= minZoom) return false;
    zoomAboutCentre(*this, zoomLevel - 1, viewportHeight());
    return true;
}

bool ViewState::zoomOut()
{
    if (zoomLevel >= maxZoom) return false;
    zoomAboutCentre(*this, zoomLevel + 1, viewportHeight());
    return true;
}

bool ViewState::setZoom(int level)
{
    // The present level is accepted too: it applies the extents and positions again and returns
    // true.
    if (level < minZoom || level > maxZoom) return false;
    zoomAboutCentre(*this, level, viewportHeight());
    return true;
}

bool ViewState::zoomToFit()
{
    if (!panorama) return false;
    // A viewport of no size has nothing to fit into.
    if (viewportSize[0] < 1 || viewportSize[1] < 1) return false;
    int size[2] = {0, 0};
    panorama->canvasSize(size);
    double width = size[0], height = size[1];

    const int stage = projectState ? projectState->stage : 0;
    double extent[4] = {0.0, 360.0, -90.0, 90.0};
    // Before the render a multi-row canvas is the whole sphere; every tool's view fits the images
    // on it, not the sphere (which would leave them small in a corner).
    const bool extentFit = panorama->projectKind == 2 && stage < 12 && imagesExtentForFit &&
                           imagesExtentForFit(*panorama, extent);
    // The multi-row 2D view is cylindrical by its own setting, not the single-row one.
    const bool cylindrical = panorama->settings && panorama->projectionCode() == 2;
    // Pixels in 360 degrees of pan: 2 pi times the focal length in pixels, about 6283 for a focal
    // length of 1000. The 10 remains only when there is no first image entry.
    double fullCircle = 10.0;
    if (extentFit) {
        if (!panorama->images.empty() && panorama->images[0]) {
            const ImageEntry* first = panorama->images[0];
            const PanoImage* image = first->image(1);
            const ImageSize imageSize{image ? image->width() : 0, image ? image->height() : 0};
            fullCircle = 2.0 * std::numbers::pi * first->params.focalLengthPixels(imageSize);
        }
        const double W = std::trunc(fullCircle);
        // The added 1/90 of a circle is 4 degrees of margin, 2 on each side, matching the 2
        // degrees used in the tangents below. A pan span of 90 degrees with W = 3600 gives 940
        // pixels.
        width = ((extent[1] - extent[0]) / 360.0 + 1.0 / 90.0) * W;
        if (cylindrical)
            height = (std::tan(radians(extent[3] + 2.0)) - std::tan(radians(extent[2] - 2.0))) * fullCircle /
                     (2.0 * std::numbers::pi);
        else
            height = ((extent[3] - extent[2]) / 360.0 + 1.0 / 90.0) * W;
    }

    const int vw = viewportWidth(), vh = viewportHeight();
    int level = 0;
    // Level n divides by n + 1, so the truncated quotient is enough: 2500 pixels in a viewport of
    // 800 give level 3, which shows 625. Beyond maxZoom the canvas may still be larger than the
    // viewport.
    if (int(width) > vw || int(height) > vh) level = std::min(std::max(int(width) / vw, int(height) / vh), maxZoom);
    // An extent fit goes on even at an unchanged level, because it also centres the images.
    if (level == zoomLevel && !extentFit) return false;

    // Without an extent fit the image point at the viewport's top left stays there. This has to
    // run before zoomLevel changes.
    int sx = toScreen(toImage(scrollX(), zoomLevel), level);
    int sy = toScreen(toImage(scrollY(), zoomLevel), level);
    zoomLevel = level;
    updateScrollRanges();
    if (extentFit) {
        const double W = std::trunc(fullCircle);
        const int a = int(extent[0] / 360.0 * W), b = int(extent[1] / 360.0 * W);
        const int xc = a - (a - b) / 2;
        int yTop, yBottom;
        if (cylindrical) {
            const double k = fullCircle / (2.0 * std::numbers::pi);
            // Row 0 lies at cylinderTopDeg and rows grow with the tangent of the latitude, k
            // pixels per unit. With k = 1000, latitude 0 falls on row 2746. The inner max keeps
            // the clamp's upper bound from dropping below 0 on an empty canvas.
            auto y = [&](double lat) {
                const int v = int(std::tan(radians(lat)) * k - 0.5 - std::tan(radians(cylinderTopDeg)) * k);
                return std::clamp(v, 0, std::max(size[1] - 1, 0));
            };
            yTop = y(extent[2]);
            yBottom = y(extent[3]);
        } else {
            // Tilt -90 is row 0, at the same pixels per degree as pan: with W = 3600, tilts -30 to
            // 30 cover rows 600 to 1200.
            yTop = int((extent[2] + 90.0) / 360.0 * W);
            yBottom = int((extent[3] + 90.0) / 360.0 * W);
        }
        const int yc = yTop + (yBottom - yTop) / 2;
        sx = toScreen(xc, level) - vw / 2;
        sy = toScreen(yc, level) - vh / 2;
    }
    hostCallbacks->scrollBar(window, axisHorizontal, opSetValue, sx);
    hostCallbacks->scrollBar(window, axisVertical, opSetValue, sy);
    return true;
}

bool ViewState::zoomToFitHeight(int height)
{
    if (!panorama || height < 1) return false;
    int size[2] = {0, 0};
    panorama->canvasSize(size);
    // Never magnifies. A height of 2000 in 600 gives level 3, so 500 pixels show.
    const int level = height >= size[1] ? 0 : std::min(size[1] / height, maxZoom);
    if (level == zoomLevel) return false;
    zoomAboutCentre(*this, level, height);
    return true;
}

void ViewState::updateScrollRanges()
{
    if (!panorama) return;
    int size[2] = {0, 0};
    const int mode = editState ? editState->mode : EditModeNone;
    if (panorama->projectKind == 2) {
        panorama->canvasSize(size);
        const bool flatView = projectState && projectState->displayMode == 2;
        const bool hasResult = projectState && projectState->stage >= 12;
        // In the other multi-row views the extents stay the unscaled canvas size, whatever the
        // zoom level.
        if (flatView || hasResult) {
            size[0] = scaleLength(size[0]);
            size[1] = scaleLength(size[1]);
        }
    } else if (mode == EditModeImgSelect) {
        // The strip's size is already in screen pixels, so it must not be scaled again.
        thumbnailStripLayout(size, nullptr, *panorama, *this);
    } else {
        panorama->canvasSize(size);
        size[0] = scaleLength(size[0]);
        size[1] = scaleLength(size[1]);
    }
    hostCallbacks->scrollBar(window, axisHorizontal, opSetExtent, size[0]);
    hostCallbacks->scrollBar(window, axisVertical, opSetExtent, size[1]);
}

ViewRect detailTileExtent(const SnapshotTile& tile, int x0, int y0, int overlapWidth)
{
    // Also keeps the division by overlapWidth below from dividing by zero.
    if (overlapWidth == 0) return {};
    ViewRect r{tile.left + x0, tile.top + y0, tile.right + x0, tile.bottom + y0};
    // The tile centre's position across the overlap, as a fraction. For a tile from 40 to 60 in an
    // overlap of 200, t is 0.25; with dx = 8 and x0 = 0 the ends fall at x 56 and 47.
    const float t = float(tile.left + (tile.right - tile.left) / 2) / float(overlapWidth);
    const int cx = r.left + (r.right - r.left) / 2, cy = r.top + (r.bottom - r.top) / 2;
    // The displacement line runs (1 - t) of the shift one way and t of it the other.
    const int p1x = int(cx + ((1 - t) * tile.dx + 0.5)), p1y = int(cy + ((1 - t) * tile.dy + 0.5));
    const int p2x = int(cx - (t * tile.dx + 0.5)), p2y = int(cy - (t * tile.dy + 0.5));
    for (const auto& [px, py] : {std::pair{p1x, p1y}, std::pair{p2x, p2y}}) {
        r.left = std::min(r.left, px);
        r.top = std::min(r.top, py);
        r.right = std::max(r.right, px);
        r.bottom = std::max(r.bottom, py);
    }
    return r;
}

void ViewState::detailTileDirtyRect(const singlerow::SingleRowImage& imageA, const singlerow::SingleRowImage& imageB,
                                    int overlapWidth, int out[4], const SnapshotTile& before,
                                    const SnapshotTile& after) const
{
    // Tile records count from the overlap's corner: imageB's left edge and the lower of the two
    // top edges.
    const int x0 = imageB.placement.stripX;
    const int y0 = std::max(imageA.placement.stripY, imageB.placement.stripY);
    ViewRect r[2] = {detailTileExtent(before, x0, y0, overlapWidth), detailTileExtent(after, x0, y0, overlapWidth)};
    for (ViewRect& q : r) {
        q.left = imageToScreenX(q.left);
        q.right = imageToScreenX(q.right);
        q.top = imageToScreenY(q.top);
        q.bottom = imageToScreenY(q.bottom);
    }
    // The union covers both states, so the old drawing is erased as well as the new one painted.
    out[0] = std::min(r[0].left, r[1].left);
    out[1] = std::min(r[0].top, r[1].top);
    out[2] = std::max(r[0].right, r[1].right);
    out[3] = std::max(r[0].bottom, r[1].bottom);
}

void thumbnailStripLayout(int size[2], std::vector<ViewRect>* rects, const PanoramaBase& panorama,
                          const ViewState& view)
{
    if (rects) rects->clear();
    // Scroll positions matter only to the rectangles; the size doesn't depend on them.
    const int sx = rects ? view.scrollX() : 0, sy = rects ? view.scrollY() : 0;
    double x = 4.0;
    int nextX = 4, tallest = 0;
    bool any = false;
    for (const ImageEntry* entry : panorama.images) {
        // A missing entry or image still gets a rectangle of zero size, so rects keeps the same
        // indices as panorama.images.
        const PanoImage* image = entry ? entry->image(1) : nullptr;
        const double w = view.scaleToScreen(image ? image->width() : 0);
        const double h = view.scaleToScreen(image ? image->height() : 0);
        if (rects) rects->push_back({int(x) - sx, 4 - sy, int(x + w) - sx, int(h + 4) - sy});
        tallest = std::max(tallest, int(h + 4));
        nextX = int(x + w) + 16;
        x = nextX;
        any = true;
    }
    // Turns the last gap of 16 into a right margin of 4. Widths 100 and 200 at level 0 span 4 to
    // 104 and 120 to 320, nextX ends at 336 and the strip is 324 wide.
    size[0] = any ? std::max(0, nextX - 12) : 0;
    size[1] = any ? tallest + 4 : 4;
}

} // namespace norv
