#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/PostProcessingSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace norv {
class ColourContext;
}

namespace norv::QMRenderer {

class StreamImage;

// The status record a long blend, render or preview job reports through: an error flag the
// blenders OR their swap errors into, a progress callback mapped by offset and scale, and a
// cancel callback. A negative fraction is a tick without a position (the progress window only
// pumps events).
struct ProgressRange
{
    ProgressRange() = default;
    ProgressRange(std::function<void(double)> progress, std::function<bool()> cancel)
        : progress(std::move(progress)), cancel(std::move(cancel))
    {
    }

    bool error = false;
    std::function<void(double)> progress;
    double offset = 0.0;
    double scale = 1.0;
    std::function<bool()> cancel;

    // Reports fraction f of this range (offset + scale * f), or a bare tick for f < 0.
    void report(double f) const
    {
        if (!progress) return;
        progress(f < 0.0 ? -1.0 : offset + scale * f);
    }
    bool cancelled() const { return cancel && cancel(); }
    // Replaces the progress callback and restores the whole range; error and cancel stay.
    void setCallback(std::function<void(double)> callback)
    {
        progress = std::move(callback);
        offset = 0.0;
        scale = 1.0;
    }
    // Drops the progress callback and restores the whole range; error and cancel stay.
    void reset() { setCallback(nullptr); }
};

// The projection kind (1 rectilinear, 2 cylindrical, 4 spherical, 512 flat) and angular extent
// of a blend's output.
struct ProjectedExtent
{
    int kind = 4;
    PanoExtent extent{0.0, 360.0, -90.0, 90.0};

    // The horizontal angle the output spans: a view's (kind 1) field of view, kept in the
    // fourth extent value, else pan max - pan min.
    double angularWidth() const { return kind == 1 ? extent.tiltMax : extent.panMax - extent.panMin; }
};

// The parameters every blender reads.
struct BlendSettings
{
    int hdrMode = 0; // 0 off, 1 exposure fusion, 2 HDR, 3/4 fusion of single images, 6 as 2
    PostProcessingSettings postProcessing;
    bool useSeams = false;
    bool useOverlapGrouping = true;
    int workPixelType = 8192;
    int startLevel = 0;
    bool projectionFlag = false;
    int fillGaps = 1; // 1 background colour, 2 interpolate, other values leave gaps empty
    std::uint16_t background[4] = {0, 0, 0, 0}; // blue, green, red, transparency (8-bit << 8)
    const ColourContext* colourContext = nullptr;
    int minLevelSize = 20;
    bool inMemorySources = false;
    bool banded = true;
    int bandRowsWide = 128;
    int bandRowsNarrow = 2048;
    bool smoothPoles = true;
    bool fillPoles = true;

    // Rows per band for an output of width x height with n exposures per bracket group: fewer
    // rows for wider outputs and for more exposures, never more than height + 6.
    int bandRowsForSize(int width, int height, int exposuresPerGroup) const;
};

// The one band-rows rule, shared by the blender and the hole filler.
int bandRowsForSize(int width, int height, int exposuresPerGroup, int wide, int narrow);

// An owning list of level images, finest first. With keepFirst set, entry 0 belongs to
// somebody else and is only forgotten on clear.
class StreamImageList
{
public:
    StreamImageList() = default;
    StreamImageList(const StreamImageList&) = delete;
    StreamImageList& operator=(const StreamImageList&) = delete;
    StreamImageList(StreamImageList&& other) noexcept;
    StreamImageList& operator=(StreamImageList&& other) noexcept;
    ~StreamImageList();

    // Deletes the images (but a kept first one) and empties the list; true when any of them had
    // a swap error, so the owner can fail the pass that used them.
    bool clear();
    // Lays out levels firstLevel .. levels - 1 of a width x height pyramid (band images of
    // bandRows rows when bandRows > 0); keeps the images when the sizes already match.
    void allocateLevels(int levels, int width, int height, int pixelType, int firstLevel, int bandRows,
                        bool wrap360, int fillMode);
    // Hands image i to the caller; the list keeps a null entry.
    StreamImage* take(int i);

    int size() const { return int(images.size()); }
    bool empty() const { return images.empty(); }
    StreamImage* operator[](int i) const { return images[std::size_t(i)]; }
    void push(StreamImage* image) { images.push_back(image); }

    bool keepFirst = false;

private:
    std::vector<StreamImage*> images;
};

// Level count of a pyramid over width x height: halvings while both sides are at least
// minSide (at most 30 levels, level 0 counted). levelsUsed drops the levels whose kernels would
// reach beyond half an image when the first image covers under half the angular width.
void planPyramidLevels(int& levels, int& levelsUsed, int width, int height, bool wrap360, int minSide,
                       double angularWidth, double imageFieldOfView);

// The pole rows of a 360-degree cylindrical or spherical output reaching a pole, per level k of
// a pyramid whose level sizes are given (rows of level k + 1 next to the pole that are mixed with
// their row mean; 0 at level 0, at the coarsest level and where the band is under a hundredth of
// a row): a few degrees (an eighth of the image field of view, at most 6) at the second-coarsest
// level, narrowing towards the finer levels.
void planPoleRows(const ProjectedExtent& frame, bool wrap360, double imageFieldOfView,
                  const std::vector<int>& widths, const std::vector<int>& heights,
                  std::vector<float>& rowsTop, std::vector<float>& rowsBottom);

// The crossfade sharpness per level: 96 at level 0, falling geometrically to 0.84. Returned by
// value so concurrent blends never share it.
std::array<float, 18> buildLevelFalloffTable(int levels);

// Grows a rectangle by the reach of the coarser levels (2^(levelCount - level)), clamped to the
// image; a rectangle touching a side of a 360-degree level becomes full width.
IntRect growRectForLevels(IntRect rect, int level, int levelCount, int imageWidth, int imageHeight,
                          bool wrap360);

// The rectangle of the next coarser level that can hold a present pixel when r holds all of
// this level's: a coarse pixel is present when any of its 5 x 5 taps is (full width on a
// 360-degree level, whose taps wrap round).
IntRect coarserRect(const IntRect& r, int coarseWidth, int coarseHeight, bool wrap360);

// Level sizes: halving of a side (360-degree widths round down, others up).
inline int halveWidth(int w, bool wrap360)
{
    return wrap360 ? w / 2 : (w + 1) / 2;
}

// The base of every blender: given the output geometry it plans a pyramid, then renders, blends
// and collapses it into one result image. Calling order: prepare, estimateMemory, run.
class Blender
{
public:
    Blender(const BlendSettings* settings, ProgressRange* status) : settings(settings), status(status) {}
    virtual ~Blender() = default;
    Blender(const Blender&) = delete;
    Blender& operator=(const Blender&) = delete;

    // The common steps of every prepare: stores the geometry, sets wrap360 and returns the
    // levels used by the plan.
    int prepareGeometry(const ProjectedExtent& extent, int width, int height, double imageFieldOfView);
    virtual std::int64_t estimateMemory(int /*exposuresPerGroup*/) const { return 0; }
    // Draws into the finished result after a successful run, over the blend, so no seam or band
    // runs through what it draws (the project's inserted graphics). Given the result, its frame
    // and whether it wraps round a full turn. Not called when the run fails or is cancelled.
    void finishWithOverlays(StreamImage& result) const
    {
        if (drawOverlays) drawOverlays(result, frame, wrap360);
    }
    std::function<void(StreamImage& result, const ProjectedExtent& frame, bool wrap360)> drawOverlays;

    const BlendSettings* settings;
    ProgressRange* status;
    ProjectedExtent frame;
    int width = 0;
    int height = 0;
    bool wrap360 = false;
};

} // namespace norv::QMRenderer
