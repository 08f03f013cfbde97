#pragma once

#include "engine/blend/BlendTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norv {
class SamplerContext;
class ThreadPool;
} // namespace norv

namespace norv::QMRenderer {

class BlendMask;
class Projection;
class StreamImage;

// The scratch of one column strip of a level kernel: one heap block in four equal rows. It is
// allocated once per blend and carried from band to band, so the kernels never allocate while
// they run.
struct ScratchBlock
{
    std::unique_ptr<float[]> block;
    int bytes = 0;
    float* rows[4] = {nullptr, nullptr, nullptr, nullptr};

    // Four rows of `cells` cells of `floatsPerCell` floats each, zeroed.
    void allocate(int cells, int floatsPerCell);
    void clear();
    void release();
};

// The cells of the strip scratch: a reduce cell holds four colour sums and a weight (padded to
// eight floats), a detail reduce cell two floats.
inline constexpr int reduceCellFloats = 8;
inline constexpr int detailCellFloats = 2;

// The column strips of a level w columns wide on a pool of `threads` threads: at most twice as
// many strips as threads, each at least 32 columns wide unless there is a single one; every
// strip is `length` columns but the last, which takes the rest.
struct ColumnStrips
{
    int count = 1;
    int length = 1;
};
ColumnStrips columnChunks(int width, int threads);

// What the streaming passes remember about one level of one pyramid between bands: its images,
// rectangles, the four rows just above the current band, the strips' scratch and the pole rows.
// Images are not owned (they belong to the lists the pyramid was built from).
struct PyramidLevel
{
    int level = 0;
    float crossfadeSharpness = 0.0f;
    StreamImage* output = nullptr;
    const BlendMask* seamMask = nullptr;
    IntRect footprint; // the build rectangle at this level, clipped to the output level
    IntRect rect;      // as footprint, but reaching down to the bottom of the output level
    StreamImage* coarseImage = nullptr;
    int coarseWidth = 0;
    int coarseHeight = 0;
    StreamImage* image = nullptr;
    int width = 0;
    int height = 0;
    StreamImage* coarseDetail = nullptr;
    StreamImage* detail = nullptr;
    float detailWeight = 0.5f;
    float levelWidth = 0.0f;
    float levelHeight = 0.0f;
    int bandFirstRow = 0;
    std::uint8_t* imageRowCache[4] = {nullptr, nullptr, nullptr, nullptr};
    int coarseFirstRow = 0;
    std::uint8_t* coarseRowCache[4] = {nullptr, nullptr, nullptr, nullptr}; // the next level's
    std::uint8_t* detailRowCache[4] = {nullptr, nullptr, nullptr, nullptr};
    std::uint8_t* coarseDetailRowCache[4] = {nullptr, nullptr, nullptr, nullptr}; // the next level's
    int rowsDone = 0;
    int stripCount = 0;
    std::vector<ScratchBlock> reduceScratch;
    std::vector<ScratchBlock> stripScratch;
    std::vector<ScratchBlock> detailReduceScratch; // empty without a detail map
    int mode = 0;
    bool wrap360 = false;
    bool bandRelativeRows = false; // image, detail and coarseImage hold only the band's rows
    bool poleTop = false;
    bool poleBottom = false;
    float poleRowsTop = 0.0f;
    float poleRowsBottom = 0.0f;

    // The storage behind imageRowCache and detailRowCache (four rows each).
    std::vector<std::uint8_t> imageCacheRows;
    std::vector<std::uint8_t> detailCacheRows;
};

// The level records of one pyramid, finest first, with the images it renders, their
// projection and the rows of the current band.
class LevelPyramid
{
public:
    LevelPyramid();
    ~LevelPyramid();
    LevelPyramid(const LevelPyramid&) = delete;
    LevelPyramid& operator=(const LevelPyramid&) = delete;

    // Copies the contexts into samplers, maps them onto a width x height canvas of `frame` (a
    // rectilinear view for kind 1: yaw, pitch, roll and field of view in the four extent
    // values) and stores every sampler's footprint ((-1, -1, -1, -1) when it meets nothing).
    // unionRect, when given, receives the footprints' bounding box clipped to the canvas, or
    // (-1, -1, -1, -1).
    void mapSources(const std::vector<SamplerContext>& contexts, int width, int height, IntRect* unionRect,
                    const ProjectedExtent& frame, const BlendSettings& settings, std::function<bool()> cancel,
                    ThreadPool* pool = nullptr);

    int levelCount = 0;
    std::vector<PyramidLevel> levels;
    int bandFirst = 0;
    int bandEnd = 0;
    std::vector<SamplerContext> samplers;
    std::unique_ptr<Projection> projection;
};

// Maps the contexts onto a width x height canvas (projection prepared, footprints stored):
// with viewFrame a rectilinear view whose yaw, pitch, roll and horizontal field of view are the
// four extent values, else the panorama canvas of `frame`. Returns the footprints' bounding
// box, or an empty rectangle.
IntRect mapSamplerContexts(std::vector<SamplerContext>& contexts, Projection& projection, int width,
                           int height, const ProjectedExtent& frame, bool viewFrame);

// Fills an empty pyramid's levels over the lists (level k of images, details and outputs as wide
// as output level k; details may be shorter or empty). rect is in pixels of output level 0.
// The strips follow the thread count of `pool` (null: poolMain).
void buildLevelPyramid(LevelPyramid& pyramid, const StreamImageList& images, const StreamImageList& details,
                       const StreamImageList& outputs, IntRect rect, int levelCount, int mode, bool wrap360,
                       const BlendSettings& settings, const BlendMask* seamMask, bool polesAllowed,
                       bool smoothPoles, const ProjectedExtent* frame, double imageFieldOfView,
                       ThreadPool* pool = nullptr);

// The pole rows of a 360-degree cylindrical or spherical output reaching a pole, per level k of
// a pyramid whose level sizes are given (rows of level k + 1 next to the pole that are mixed with
// their row mean; 0 at level 0, at the coarsest level and where the band is under a hundredth of
// a row): a few degrees (an eighth of the image field of view, at most 6) at the second-coarsest
// level, narrowing towards the finer levels.
void planPoleRows(const ProjectedExtent& frame, bool wrap360, double imageFieldOfView,
                  const std::vector<int>& widths, const std::vector<int>& heights,
                  std::vector<float>& rowsTop, std::vector<float>& rowsBottom);

// After the band [first, end) of level k: the caches hold rows end - 4 .. end - 1 (rows outside
// the image as empty pixels) and the band starts at end. A band must start where the previous
// one ended.
void slideBandCache(int first, int end, LevelPyramid& pyramid, int k);

// Zeroes every strip's scratch of a level on the pool.
void clearStripScratch(PyramidLevel& level, ThreadPool* pool = nullptr);

// Frees the caches and scratch of level k, or of every level (on the pool).
void releaseLevelBuffers(LevelPyramid& pyramid, int k);
void releaseLevelBuffers(LevelPyramid& pyramid, ThreadPool* pool = nullptr);

// Ends the pyramids of every blend group: owned stream sources deleted, samplers, projection
// and level buffers released; the list is emptied.
void releaseGroupPyramids(std::vector<std::vector<std::unique_ptr<LevelPyramid>>>& groups,
                          ThreadPool* pool = nullptr);

// The empty pixel of a level of this pixel type (16-bit: every bit set; half and float: white,
// transparent), bytesPerPixel bytes; zeros for the detail maps.
void emptyLevelPixel(int pixelType, std::uint8_t* pixel);

} // namespace norv::QMRenderer
