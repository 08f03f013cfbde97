/*
 * Sets up, advances and frees the working state of a multi-level blend. buildLevelPyramid walks
 * from the finest level to the coarsest, halving the work rectangles and giving each level its row
 * caches and strip scratch, then lets each level see the cache of the next coarser one. mapSources
 * separately projects a private copy of the sampler contexts to find where the sources land.
 * slideBandCache then moves a level's caches down band by band. Because the coarse row pointers
 * are borrowed, freeing a level's cache must also null the pointers held by its finer neighbour.
 */
#include "engine/blend/LevelPyramid.h"

#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/Projection.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace norv::QMRenderer {

// All four rows share one block, so the row pointers are valid only until the next allocate or
// release. For example, 60 cells of 5 floats make rows of 300 floats and a block of 4800 bytes. A
// negative cell count gives empty rows.
void ScratchBlock::allocate(int cells, int floatsPerCell)
{
    const std::size_t rowFloats = std::size_t(std::max(cells, 0)) * std::size_t(std::max(floatsPerCell, 1));
    block = std::make_unique<float[]>(rowFloats * 4); // value-initialised: zero
    bytes = int(rowFloats * 4 * sizeof(float));
    for (int j = 0; j < 4; ++j) rows[j] = block.get() + rowFloats * std::size_t(j);
}

void ScratchBlock::clear()
{
    // An all-zero bit pattern is 0.0f, so clearing bytes restores the state allocate left; before
    // allocate there is nothing to clear.
    if (block) std::memset(block.get(), 0, std::size_t(bytes));
}

void ScratchBlock::release()
{
    block.reset();
    bytes = 0;
    for (float*& r : rows) r = nullptr;
}

// Starts with two strips per thread and halves the count until a strip reaches 32 columns. Width
// 100 on 4 threads goes from 8 strips of 13 to 4 of 25 and ends at 2 of 50. The length is rounded
// up so the strips together span the whole width, and the inputs are raised to 1 so neither
// division can fail.
ColumnStrips columnChunks(int width, int threads)
{
    const int w = std::max(1, width);
    int n = 2 * std::max(1, threads);
    int len = (w + n - 1) / n;
    while (len < 32 && n > 1) {
        n /= 2;
        len = (w + n - 1) / n;
    }
    return {n, len};
}

void emptyLevelPixel(int pixelType, std::uint8_t* pixel)
{
    switch (pixelType) {
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        // This sets alpha to 0xFFFF, above the 0xFF00 limit in Signed16Pixels::valid, so the pixel
        // reads as empty; an all-zero pixel would count as fully opaque.
        std::memset(pixel, 0xFF, 8);
        break;
    case PixelType::RgbaHalf: {
        // White with zero alpha: HalfPixels::valid rejects it by the alpha alone, whatever the
        // colour.
        const std::uint16_t v[4] = {0x3C00, 0x3C00, 0x3C00, 0};
        std::memcpy(pixel, v, sizeof v);
        break;
    }
    case PixelType::RgbaFloat: {
        const float v[4] = {1.0f, 1.0f, 1.0f, 0.0f};
        std::memcpy(pixel, v, sizeof v);
        break;
    }
    default:
        std::memset(pixel, 0, std::size_t(bytesPerPixel(pixelType)));
        break;
    }
}

namespace {

// Points four cache rows into `storage`, sized for four rows of `width` pixels of `bpp` bytes.
void layOutCache(std::vector<std::uint8_t>& storage, std::uint8_t* (&rows)[4], int width, int bpp)
{
    const std::size_t rowBytes = std::size_t(std::max(width, 0)) * std::size_t(bpp);
    // The zero fill suits detail rows as it stands; image rows are overwritten with empty pixels
    // by the caller, since zero is not the empty value of every pixel type.
    storage.assign(rowBytes * 4, 0);
    for (int j = 0; j < 4; ++j) rows[j] = storage.data() + rowBytes * std::size_t(j);
}

void fillEmpty(std::uint8_t* row, int width, int pixelType, int bpp)
{
    std::uint8_t empty[16];
    emptyLevelPixel(pixelType, empty);
    for (int x = 0; x < width; ++x)
        std::memcpy(row + std::size_t(x) * std::size_t(bpp), empty, std::size_t(bpp));
}

// Row y of a level image into a cache slot: rows outside the image become empty.
void loadCacheRow(StreamImage* image, int row, int width, std::uint8_t* slot, bool detail)
{
    const int type = image->pixelType(), bpp = image->bytesPerPixel();
    const std::size_t bytes = std::size_t(width) * std::size_t(bpp);
    if (row < 0 || row >= image->height()) {
        // Outside the image, a detail row means no detail, which is zero, while an image row must
        // hold pixels that the validity tests reject.
        if (detail)
            std::memset(slot, 0, bytes);
        else
            fillEmpty(slot, width, type, bpp);
        return;
    }
    RowPin pin(*image, row, true, currentWorkerIndex());
    // The smaller of the two sizes is copied, so an image narrower than the slot is not read past
    // its row end; the rest of the slot keeps its old contents.
    std::memcpy(slot, pin.data(), std::min(bytes, std::size_t(image->width()) * std::size_t(bpp)));
}

} // namespace

LevelPyramid::LevelPyramid() = default;

LevelPyramid::~LevelPyramid() = default;

void LevelPyramid::mapSources(const std::vector<SamplerContext>& contexts, int width, int height,
                              IntRect* unionRect, const ProjectedExtent& frame, const BlendSettings& settings,
                              std::function<bool()> cancel, ThreadPool* pool)
{
    samplers.assign(contexts.begin(), contexts.end());
    // The copies may carry the footprint of an earlier mapping, so both fields are reset before
    // the projection runs.
    for (SamplerContext& c : samplers) {
        c.highestRow = -100;
        std::fill(std::begin(c.footprint), std::end(c.footprint), -1);
    }
    projection = std::make_unique<Projection>(settings.projectionFlag);
    if (pool) projection->setPool(*pool);
    if (cancel) projection->setCancelTest([cancel = std::move(cancel)](int) { return cancel(); });
    const IntRect all = mapSamplerContexts(samplers, *projection, width, height, frame, frame.kind == 1);
    if (unionRect) {
        // The union may reach past the level, so it is clipped. If nothing remains, the caller
        // gets the -1 box, not the zero rectangle that mapSamplerContexts returns for no coverage.
        const IntRect clipped{std::max(all.x0, 0), std::max(all.y0, 0), std::min(all.x1, width),
                              std::min(all.y1, height)};
        *unionRect = clipped.empty() ? IntRect{-1, -1, -1, -1} : clipped;
    }
}

IntRect mapSamplerContexts(std::vector<SamplerContext>& contexts, Projection& projection, int width,
                           int height, const ProjectedExtent& frame, bool viewFrame)
{
    SamplerRenderList list(contexts);
    if (viewFrame) {
        // A view: yaw, pitch, roll and horizontal field of view in the extent's four values.
        prepareViewMappers(projection, list, width, height, frame.extent);
    } else {
        const auto kind = ProjectionKind(frame.kind);
        const FrameGeometry outline = makePanoramaFrame(width, height, frame.extent, kind);
        const FrameGeometry canvas = makePanoramaInverseFrame(width, height, frame.extent, kind);
        // Angular sources wrap, so both halves around their centre can be sampled.
        projection.prepareMappers(list, width, height, outline, canvas, identityMatrix4(), true);
    }
    // Every context needs its box: the row releases free a stream source once the bands have
    // passed its last footprint row.
    IntRect all{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // A source can land in several separate rectangles; its box is the smallest one around them,
    // and the return value is the smallest around all boxes. Boxes 10..50 and 40..90 in x give
    // 10..90.
    for (int i = 0; i < int(contexts.size()); ++i) {
        IntRect box{-1, -1, -1, -1};
        bool first = true;
        for (const IntRect& r : projection.footprints()[std::size_t(i)]) {
            if (r.empty()) continue;
            box = first ? r
                        : IntRect{std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1),
                                  std::max(box.y1, r.y1)};
            first = false;
        }
        list.setFootprintBox(i, box);
        // A source with no footprint still has its -1 box stored above, but must not join the
        // union, or it would drag the left and top edges to -1.
        if (first) continue;
        all = {std::min(all.x0, box.x0), std::min(all.y0, box.y0), std::max(all.x1, box.x1),
               std::max(all.y1, box.y1)};
    }
    // If no source contributed, the INT_MAX and INT_MIN seeds are still in place and fail this
    // test.
    return all.x0 < all.x1 && all.y0 < all.y1 ? all : IntRect{0, 0, 0, 0};
}

void buildLevelPyramid(LevelPyramid& pyramid, const StreamImageList& images, const StreamImageList& details,
                       const StreamImageList& outputs, IntRect rect, int levelCount, int mode, bool wrap360,
                       const BlendSettings& settings, const BlendMask* seamMask, bool polesAllowed,
                       bool smoothPoles, const ProjectedExtent* frame, double imageFieldOfView,
                       ThreadPool* pool)
{
    const bool angular = frame && (frame->kind == 2 || frame->kind == 4) && wrap360;
    // The margin of 0.01 degrees lets an extent that stops just short of the pole through rounding
    // still count as reaching it.
    const bool top = angular && frame->extent.tiltMin <= -89.99;
    const bool bottom = angular && frame->extent.tiltMax >= 89.99;
    // The shortest of the request and the two lists decides, so images[k] and outputs[k] exist for
    // each level built. Details may be fewer; levels beyond them get null.
    const int count = std::max(0, std::min({levelCount, images.size(), outputs.size()}));
    pyramid.levelCount = count;
    pyramid.bandFirst = rect.y0;
    pyramid.bandEnd = count > 0 ? outputs[0]->height() : 0;
    pyramid.levels.clear();
    pyramid.levels.reserve(std::size_t(count));
    const auto falloff = buildLevelFalloffTable(count);
    const bool banded = settings.banded;
    ThreadPool& p = pool ? *pool : poolMain;
    const int threads = p.threadCount();

    // Two rectangles are carried down the levels: a stays on the requested area and becomes the
    // footprint, while b runs on to the bottom of the output and becomes the level's rect.
    IntRect a = rect, b = rect;
    if (count > 0) b.y1 = outputs[0]->height();
    for (int k = 0; k < count; ++k) {
        pyramid.levels.emplace_back();
        PyramidLevel& l = pyramid.levels.back();
        const int W = outputs[k]->width(), H = outputs[k]->height();
        l.level = k;
        // Levels deeper than 17 reuse entry 17.
        l.crossfadeSharpness = falloff[std::size_t(std::min(k, 17))];
        l.output = outputs[k];
        l.image = images[k];
        l.detail = k < details.size() ? details[k] : nullptr;
        l.seamMask = seamMask;
        l.width = W;
        l.height = H;
        // The detail factor is the first of the block's construction values (0.5).
        l.detailWeight = settings.postProcessing.constructionValues[0];
        // The exact halved size is kept as a fraction: an output 1001 wide gives 500.5 at level 1,
        // although the level image has whole columns.
        l.levelWidth = float(std::ldexp(double(outputs[0]->width()), -k));
        l.levelHeight = float(std::ldexp(double(outputs[0]->height()), -k));
        if (k + 1 < count) {
            l.coarseImage = images[k + 1];
            l.coarseWidth = outputs[k + 1]->width();
            l.coarseHeight = outputs[k + 1]->height();
            l.coarseDetail = k + 1 < details.size() ? details[k + 1] : nullptr;
        }
        // Halving rounds the far edges up, so they are cut to the real level size before they are
        // stored.
        a.x1 = std::min(a.x1, W), a.y1 = std::min(a.y1, H);
        b.x1 = std::min(b.x1, W), b.y1 = std::min(b.y1, H);
        l.footprint = a;
        l.rect = b;
        l.mode = mode;
        l.wrap360 = wrap360;
        l.bandRelativeRows = banded;
        l.poleTop = top && smoothPoles;
        l.poleBottom = bottom && smoothPoles;

        if (banded && l.image) {
            const int bpp = l.image->bytesPerPixel();
            layOutCache(l.imageCacheRows, l.imageRowCache, l.image->width(), bpp);
            for (std::uint8_t* row : l.imageRowCache)
                fillEmpty(row, l.image->width(), l.image->pixelType(), bpp);
        }
        if (l.detail)
            layOutCache(l.detailCacheRows, l.detailRowCache, l.image ? l.image->width() : W,
                        l.detail->bytesPerPixel());
        // With banding, cached rows are counted from the start of the band, so the origins follow
        // b; otherwise rows are absolute and the origin is 0.
        l.bandFirstRow = banded ? b.y0 : 0;
        l.coarseFirstRow = banded ? b.y0 / 2 : 0;
        l.rowsDone = b.y0 - 2;

        // Every strip is sized by the common strip length (the first one too): the kernels need
        // no more, and a whole-width first strip would cost a row of the level per pyramid.
        const ColumnStrips strips = columnChunks(a.x1 - a.x0, threads);
        l.stripCount = strips.count;
        l.reduceScratch.resize(std::size_t(strips.count));
        l.stripScratch.resize(std::size_t(strips.count));
        // Reduce scratch is sized for the strip's fine columns plus 10 cells, strip scratch for
        // half as many plus 8: a strip of 50 columns gets 60 and 33 cells.
        for (int s = 0; s < strips.count; ++s) {
            l.reduceScratch[std::size_t(s)].allocate(strips.length + 10, reduceCellFloats);
            l.stripScratch[std::size_t(s)].allocate((strips.length + 1) / 2 + 8, reduceCellFloats);
        }
        if (l.detail) {
            l.detailReduceScratch.resize(std::size_t(strips.count));
            for (ScratchBlock& s : l.detailReduceScratch) s.allocate(strips.length + 10, detailCellFloats);
        }
        clearStripScratch(l, pool);

        // Near edges round down and far edges round up, so the coarse rectangle covers the whole
        // fine one: 3..10 becomes 1..5, which spans fine columns 2..9.
        a = {a.x0 / 2, a.y0 / 2, (a.x1 + 1) / 2, (a.y1 + 1) / 2};
        b = {b.x0 / 2, b.y0 / 2, (b.x1 + 1) / 2, (b.y1 + 1) / 2};
    }

    const bool withDetail = count > 0 && pyramid.levels[0].detail;
    // This needs a second pass because a coarser level's cache does not exist while the finer
    // level is being built. Only pointers are copied, so rows loaded later into the coarse cache
    // are seen by the finer level at once.
    for (int k = 1; k < count; ++k) {
        PyramidLevel& fine = pyramid.levels[std::size_t(k - 1)];
        const PyramidLevel& coarse = pyramid.levels[std::size_t(k)];
        std::copy(std::begin(coarse.imageRowCache), std::end(coarse.imageRowCache), fine.coarseRowCache);
        if (withDetail)
            std::copy(std::begin(coarse.detailRowCache), std::end(coarse.detailRowCache),
                      fine.coarseDetailRowCache);
    }

    if (settings.fillPoles && polesAllowed && frame) {
        std::vector<int> widths, heights;
        for (int k = 0; k < count; ++k)
            widths.push_back(outputs[k]->width()), heights.push_back(outputs[k]->height());
        std::vector<float> rowsTop, rowsBottom;
        planPoleRows(*frame, wrap360, imageFieldOfView, widths, heights, rowsTop, rowsBottom);
        for (int k = 0; k < count; ++k) {
            pyramid.levels[std::size_t(k)].poleRowsTop = rowsTop[std::size_t(k)];
            pyramid.levels[std::size_t(k)].poleRowsBottom = rowsBottom[std::size_t(k)];
        }
    }
}

void planPoleRows(const ProjectedExtent& frame, bool wrap360, double imageFieldOfView,
                  const std::vector<int>& widths, const std::vector<int>& heights,
                  std::vector<float>& rowsTop, std::vector<float>& rowsBottom)
{
    const int count = int(std::min(widths.size(), heights.size()));
    // There is at least one entry even without levels, and the early return below leaves all
    // entries zero, meaning no pole rows.
    rowsTop.assign(std::size_t(std::max(count, 1)), 0.0f);
    rowsBottom.assign(rowsTop.size(), 0.0f);
    if (!wrap360 || (frame.kind != 2 && frame.kind != 4)) return;
    const bool top = frame.extent.tiltMin <= -89.99, bottom = frame.extent.tiltMax >= 89.99;
    // A few degrees at the second-coarsest level, narrowing by a constant factor towards the
    // finer levels; level 0 never has any.
    double deg = std::min(imageFieldOfView > 0.0 ? imageFieldOfView * 0.125 : 6.0, 6.0);
    const double angularWidth = frame.angularWidth();
    // The row count for level k is measured on level k + 1. With 360 degrees across, a 64-column
    // coarsest level and 6 degrees, the first step gives about 1.07 rows; the next, at 128 columns
    // and 4.26 degrees, about 1.51. The angle shrinks, yet the rows grow because the width
    // doubles.
    for (int k = count - 2; k >= 0; --k, deg *= 0.7092198581560284) {
        const auto c = std::size_t(k + 1);
        const double t = widths[c] / angularWidth * deg;
        // Written as a negation so NaN stops the loop too; the finer levels then keep zero.
        if (!(t >= 0.01)) break;
        const float r = float(std::min<double>(heights[c] - 1, t));
        rowsTop[std::size_t(k)] = top && k >= 1 ? r : 0.0f;
        rowsBottom[std::size_t(k)] = bottom && k >= 1 ? r : 0.0f;
    }
}

void slideBandCache(int first, int end, LevelPyramid& pyramid, int k)
{
    PyramidLevel& l = pyramid.levels[std::size_t(k)];
    // The number of new rows, at most the four slots. Going from 10 to 12 shifts slots 2 and 3
    // into 0 and 1, then loads row 11 into slot 3 and row 10 into slot 2. A step of four or more
    // reloads every slot.
    const int c = std::clamp(end - first, 0, 4);
    auto slide = [&](std::uint8_t*(&cache)[4], StreamImage* image, bool detail) {
        // Levels built without banding have no image cache, so there is nothing to slide.
        if (!cache[0] || !image) return;
        const std::size_t bytes = std::size_t(l.width) * std::size_t(image->bytesPerPixel());
        for (int j = 0; j + c < 4; ++j) std::memcpy(cache[j], cache[j + c], bytes);
        for (int i = 0; i < c; ++i) {
            const int y = end - 1 - i;
            const int s = l.bandRelativeRows ? y - l.bandFirstRow : y;
            loadCacheRow(image, s, l.width, cache[3 - i], detail);
        }
    };
    slide(l.imageRowCache, l.image, false);
    if (l.detail) slide(l.detailRowCache, l.detail, true);
    // The origin moves only after both slides, because they still compute their row numbers from
    // the old one. The finer level reads this same cache, so its coarse origin has to move along.
    l.bandFirstRow = end;
    if (k > 0) pyramid.levels[std::size_t(k - 1)].coarseFirstRow = end;
}

void clearStripScratch(PyramidLevel& level, ThreadPool* pool)
{
    ThreadPool::parallelFor(
        pool ? *pool : poolMain, 0, level.stripCount,
        [&](int s) {
            // Each strip touches only its own blocks, so the workers need no lock. The size tests
            // matter for levels without detail, whose detail scratch list is empty.
            const auto i = std::size_t(s);
            if (i < level.reduceScratch.size()) level.reduceScratch[i].clear();
            if (i < level.stripScratch.size()) level.stripScratch[i].clear();
            if (i < level.detailReduceScratch.size()) level.detailReduceScratch[i].clear();
        },
        LoopSchedule::Chunks);
}

namespace {

// Frees what a level owns; the finer level's views of its caches are the caller's to null.
void freeLevelBuffers(PyramidLevel& l)
{
    for (auto* cache : {&l.imageRowCache, &l.detailRowCache})
        std::fill(std::begin(*cache), std::end(*cache), nullptr);
    // Swapping with an empty vector gives the memory back at once, whereas clear() would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(l.imageCacheRows);
    std::vector<std::uint8_t>().swap(l.detailCacheRows);
    for (auto* scratch : {&l.reduceScratch, &l.stripScratch, &l.detailReduceScratch})
        std::vector<ScratchBlock>().swap(*scratch);
}

void forgetCoarseCaches(PyramidLevel& l)
{
    std::fill(std::begin(l.coarseRowCache), std::end(l.coarseRowCache), nullptr);
    std::fill(std::begin(l.coarseDetailRowCache), std::end(l.coarseDetailRowCache), nullptr);
}

} // namespace

void releaseLevelBuffers(LevelPyramid& pyramid, int k)
{
    freeLevelBuffers(pyramid.levels[std::size_t(k)]);
    // The finer level borrowed pointers into the cache just freed and would otherwise read
    // released memory.
    if (k > 0) forgetCoarseCaches(pyramid.levels[std::size_t(k - 1)]);
}

void releaseLevelBuffers(LevelPyramid& pyramid, ThreadPool* pool)
{
    ThreadPool::parallelFor(
        pool ? *pool : poolMain, 0, int(pyramid.levels.size()),
        [&](int k) { freeLevelBuffers(pyramid.levels[std::size_t(k)]); }, LoopSchedule::Chunks);
    for (PyramidLevel& l : pyramid.levels) forgetCoarseCaches(l);
}

void releaseGroupPyramids(std::vector<std::vector<std::unique_ptr<LevelPyramid>>>& groups, ThreadPool* pool)
{
    for (auto& group : groups) {
        for (std::unique_ptr<LevelPyramid>& pyramid : group) {
            if (!pyramid) continue;
            // The owned stream images are reached through the sampler contexts, so they must be
            // released before the list is cleared.
            SamplerRenderList(pyramid->samplers).releaseOwnedStreamImages();
            pyramid->samplers.clear();
            pyramid->projection.reset();
            releaseLevelBuffers(*pyramid, pool);
            pyramid->levels.clear();
        }
        group.clear();
    }
    groups.clear();
}

} // namespace norv::QMRenderer
