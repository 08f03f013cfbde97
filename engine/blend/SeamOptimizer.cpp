/*
 * Labels each pixel of two RGBA images by which of them covers it, then turns the labels into a
 * mask of 255 for the first image and 0 for the second. findOverlap writes the labels and the
 * overlap's box. beginRun replaces them in place with a seam drawn from distance maps and, when
 * routing is possible, traces its contours; finishRun sends those through the cost image and
 * restores the pixels that only the first image covers. Since the mask is overwritten early, the
 * original codes are copied before that. PendingRun carries everything between the halves, so the
 * caller's mask must outlive both.
 */
#include "engine/blend/SeamOptimizer.h"

#include "engine/blend/SeamContours.h"
#include "engine/blend/SeamCost.h"
#include "engine/blend/SegmentRouter.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace norv::QMRenderer {

namespace {

// Tests the fourth 16-bit channel, at byte 6 of the 8-byte pixel. The scale runs downwards: 0
// counts as present, 0xFF00 and above as absent.
bool present16(const std::uint8_t* row, int x)
{
    std::uint16_t a;
    std::memcpy(&a, row + std::size_t(x) * 8 + 6, 2);
    return a < 0xFF00;
}
bool presentHalf(const std::uint8_t* row, int x)
{
    std::uint16_t a;
    std::memcpy(&a, row + std::size_t(x) * 8 + 6, 2);
    // Rejects a set sign bit, zero, and an exponent of all ones (infinity or NaN). 0x3C00, which
    // is 1.0, passes, and so does the smallest subnormal, 0x0001.
    return (a & 0x8000) == 0 && a != 0 && (a & 0x7C00) != 0x7C00;
}
bool presentFloat(const std::uint8_t* row, int x)
{
    float a;
    std::memcpy(&a, row + std::size_t(x) * 16 + 12, 4);
    // A NaN alpha compares false and so counts as absent.
    return a > 0.0f;
}

void atomicMin(std::atomic<int>& v, int x)
{
    int cur = v.load(std::memory_order_relaxed);
    // A failed exchange reloads `cur`, so the loop also ends once another thread has stored a
    // value at least as small. Relaxed order is enough because the bounds are read only after the
    // parallel loop.
    while (x < cur && !v.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
    }
}
void atomicMax(std::atomic<int>& v, int x)
{
    int cur = v.load(std::memory_order_relaxed);
    while (x > cur && !v.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
    }
}

// Drops the loop's own fraction and passes -1.0 instead, so a partial loop is not taken for the
// progress of the whole. An empty callback must give an empty result, since calling an empty
// std::function throws.
ProgressFn keepAlive(const std::function<void(double)>& progress)
{
    if (!progress) return {};
    return [progress](double) { progress(-1.0); };
}

float* floatRow(RowPin& pin) { return pin.as<float>(); }

} // namespace

// What beginRun leaves for finishRun. The mask is borrowed from the caller; the work, the maps and
// the snapshot are owned here.
struct SeamOptimizer::PendingRun
{
    StreamImage* mask = nullptr;
    OverlapRect rect{0, 0, 0, 0};
    // Stays true when there is no overlap; finishRun then leaves the mask alone.
    bool empty = true;
    int mode = 0;
    std::unique_ptr<SeamWork> work;
    // The two distance maps, which also go to the router, and the codes as they were before the
    // seam overwrote them.
    std::unique_ptr<StreamImage> d1, d2, snapshot;
    std::chrono::steady_clock::time_point started;
};

SeamOptimizer::SeamOptimizer(int width, int height, bool optimise, std::function<void(double)> progress)
    : width(width), height(height), optimise(optimise), progress(std::move(progress))
{
}

SeamOptimizer::~SeamOptimizer() = default;

void SeamOptimizer::findOverlap(StreamImage& first, StreamImage& second, StreamImage& mask, OverlapRect& rect)
{
    // The test is chosen once from the first image's type and applied to both, so the second must
    // have the same pixel layout.
    bool (*present)(const std::uint8_t*, int) = nullptr;
    switch (canonicalPixelType(first.pixelType())) {
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        present = present16;
        break;
    case PixelType::RgbaHalf:
        present = presentHalf;
        break;
    case PixelType::RgbaFloat:
        present = presentFloat;
        break;
    default:
        throw std::invalid_argument("seam overlap: unsupported pixel type");
    }
    // The bounds start inverted so that an absent overlap shows. On a 100 x 80 canvas without one
    // the result is {99, 79, 2, 2}, which beginRun recognises by x1 < x0.
    std::atomic<int> minX{width}, minY{height}, maxX{0}, maxY{0};
    auto row = [&](int y) {
        const int worker = currentWorkerIndex();
        RowPin a(first, y, true, worker), b(second, y, true, worker), m(mask, y, false, worker);
        std::uint8_t* out = m.data();
        // Each row gathers its own extent first, so the shared atomics are touched at most once
        // per row.
        int rowMin = width, rowMax = -1;
        for (int x = 0; x < width; ++x) {
            const bool p1 = present(a.data(), x), p2 = present(b.data(), x);
            if (p1 && p2) {
                out[x] = SeamCode::both;
                rowMin = std::min(rowMin, x);
                rowMax = x;
            } else {
                out[x] = std::uint8_t((p2 ? 128 : 0) + (p1 ? 64 : 0));
            }
        }
        if (rowMax >= 0) {
            atomicMin(minX, rowMin), atomicMax(maxX, rowMax);
            atomicMin(minY, y), atomicMax(maxY, y);
        }
    };
    ThreadPool::parallelFor(poolMain, 0, height, row, LoopSchedule::Strides, keepAlive(progress));
    int x0 = minX, y0 = minY, x1 = maxX, y1 = maxY;
    // Grows the box by a pixel and makes its end exclusive: overlap columns 10 to 20 on a canvas
    // 100 wide give x0 = 9 and x1 = 22.
    if (x0 > 0) --x0;
    if (y0 > 0) --y0;
    if (x1 < width - 2) ++x1;
    if (y1 < height - 2) ++y1;
    rect = {x0, y0, x1 + 1, y1 + 1};
}

// Two passes: the first brings distances from above and the left, the second from below and the
// right. Zeros are the seeds and are never changed. One row of 1 1 0 1 1 has M = 5, becomes 5 5 0
// 1 2 after the first pass and 2 1 0 1 2 after the second.
void cityBlockDistance(StreamImage& d, const OverlapRect& rect, bool wrap)
{
    const int x0 = rect.x0, x1 = rect.x1, y0 = rect.y0, y1 = rect.y1;
    const float M = float(std::max(y1 - y0, x1 - x0));
    // Across the join, column 0 depends on the last column, whose value is known only once the row
    // has been swept; a second sweep carries it over.
    const int sweeps = wrap ? 2 : 1;
    const int worker = currentWorkerIndex();
    auto step = [](float v) { return v > 0.0f ? v + 1.0f : 1.0f; };
    for (int y = y0; y < y1; ++y) {
        RowPin cur(d, y, false, worker);
        std::unique_ptr<RowPin> above;
        if (y > y0) above = std::make_unique<RowPin>(d, y - 1, true, worker);
        float* r = floatRow(cur);
        const float* up = above ? above->as<float>() : nullptr;
        for (int s = 0; s < sweeps; ++s)
            for (int x = x0; x < x1; ++x) {
                if (!(r[x] > 0.0f)) continue;
                float left = x > x0 ? step(r[x - 1]) : M;
                if (wrap && x == 0) left = r[x1 - 1] + 1.0f;
                const float u = up ? step(up[x]) : M;
                // Assigns without comparing to the old value: that is the initial positive flag
                // or, on the second sweep, an estimate made from an unswept last column. The
                // backward pass does compare, because by then the pixel holds a real distance.
                r[x] = std::min(u, left);
            }
    }
    for (int y = y1 - 1; y >= y0; --y) {
        RowPin cur(d, y, false, worker);
        std::unique_ptr<RowPin> below;
        if (y < y1 - 1) below = std::make_unique<RowPin>(d, y + 1, true, worker);
        float* r = floatRow(cur);
        const float* down = below ? below->as<float>() : nullptr;
        for (int s = 0; s < sweeps; ++s)
            for (int x = x1 - 1; x >= x0; --x) {
                if (!(r[x] > 0.0f)) continue;
                float right = x < x1 - 1 ? step(r[x + 1]) : M;
                if (wrap && x == x1 - 1) right = r[0] + 1.0f;
                const float dn = down ? step(down[x]) : M;
                r[x] = std::min(r[x], std::min(dn, right));
            }
    }
}

// Measures how deep each pixel lies inside each image's coverage and gives it to the image where
// it lies deeper, so the cut falls where the two depths meet.
void SeamOptimizer::distanceSeam(StreamImage& mask, const OverlapRect& rect, StreamImage& d1, StreamImage& d2)
{
    const int worker = currentWorkerIndex();
    for (int y = rect.y0; y < rect.y1; ++y) {
        RowPin m(mask, y, true, worker), a(d1, y, false, worker), b(d2, y, false, worker);
        const std::uint8_t* code = m.data();
        float* ra = floatRow(a);
        float* rb = floatRow(b);
        for (int x = rect.x0; x < rect.x1; ++x) {
            ra[x] = (code[x] & 64) ? 1.0f : 0.0f;
            rb[x] = (code[x] & 128) ? 1.0f : 0.0f;
        }
    }
    StreamImage* maps[2] = {&d1, &d2};
    const bool wrap = wrapActiveValue;
    // Each index works on its own map, so the two distance transforms can run at once.
    ThreadPool::parallelFor(
        poolMain, 0, 2, [&](int i) { cityBlockDistance(*maps[i], rect, wrap); }, LoopSchedule::Strides,
        keepAlive(progress), 2);
    for (int y = rect.y0; y < rect.y1; ++y) {
        RowPin m(mask, y, false, worker), a(d1, y, true, worker), b(d2, y, true, worker);
        std::uint8_t* code = m.data();
        const float* ra = floatRow(a);
        const float* rb = floatRow(b);
        for (int x = rect.x0; x < rect.x1; ++x) {
            // A tie goes to the first image: depths of 3 2 1 against 1 2 3 give it the first two
            // pixels. With `optimise` a win counts only where both images are present, so pixels
            // covered by the first alone become 0 here and finishRun sets them back to 255.
            const bool firstWins = ra[x] >= rb[x];
            if (optimise)
                code[x] = firstWins && (code[x] & 0xC0) == 0xC0 ? 255 : 0;
            else
                code[x] = firstWins ? 255 : 0;
        }
    }
}

void dilateSeamMask(StreamImage& mask, const OverlapRect& rect)
{
    const int width = mask.width(), height = mask.height();
    const int worker = currentWorkerIndex();
    for (int y = rect.y0; y < rect.y1; ++y) {
        RowPin cur(mask, y, false, worker);
        std::unique_ptr<RowPin> above;
        if (y >= 1) above = std::make_unique<RowPin>(mask, y - 1, false, worker);
        std::uint8_t* r = cur.data();
        std::uint8_t* u = above ? above->data() : nullptr;
        for (int x = rect.x0; x < rect.x1; ++x) {
            // The neighbours written below have already been visited in this pass, so it does not
            // spread its own output any further.
            if (r[x] < 192) continue;
            r[x] = 255;
            if (x > 0) r[x - 1] = 255;
            if (u) {
                if (x > 0) u[x - 1] = 255;
                u[x] = 255;
                if (x < width - 1) u[x + 1] = 255;
            }
        }
    }
    // The forward pass can set pixels in the row above the rectangle; running on past y0 lets this
    // pass grow those as well.
    for (int y = rect.y1 - 1; y >= 0; --y) {
        RowPin cur(mask, y, false, worker);
        std::unique_ptr<RowPin> below;
        if (y + 1 < height) below = std::make_unique<RowPin>(mask, y + 1, false, worker);
        std::uint8_t* r = cur.data();
        std::uint8_t* dn = below ? below->data() : nullptr;
        for (int x = rect.x1 - 1; x >= rect.x0; --x) {
            if (r[x] < 192) continue;
            r[x] = 255;
            if (x < width - 1) r[x + 1] = 255;
            if (dn) {
                if (x < width - 1) dn[x + 1] = 255;
                dn[x] = 255;
                if (x > 0) dn[x - 1] = 255;
            }
        }
    }
}

void SeamOptimizer::route(const OverlapRect& rect, SeamWork& work, StreamImage* costImage,
                          StreamImage* images[4], StreamImage& d1, StreamImage& d2, int mode)
{
    std::unique_ptr<StreamImage> built;
    if (!costImage) {
        built = buildDetailCostImage(work, *work.codes, *images[0], *images[1], *images[2], *images[3]);
        costImage = built.get();
    }
    // The cost builder is the last to need these codes here; finishRun reads its own snapshot.
    work.codes.reset();
    {
        StreamImage visit(costImage->width(), costImage->height(), PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
        std::vector<SeamSegment> routed;
        routed.reserve(work.segments.size());
        SeamSearchReset reset;
        for (std::size_t i = 0; i < work.segments.size();) {
            // Collects the consecutive segments of one contour, so a contour's segments must be
            // adjacent in the list. Contours 0, 0, 1 give the groups [0, 2) and [2, 3).
            std::size_t j = i + 1;
            while (j < work.segments.size() && work.segments[j].contour == work.segments[i].contour) ++j;
            std::vector<SeamSegment> group(work.segments.begin() + std::ptrdiff_t(i), work.segments.begin() + std::ptrdiff_t(j));
            SegmentRouter router(group, work.contours, *costImage, visit, d1, d2, progress, mode, &reset);
            router.routeGroup(rect, mode == 0);
            // Groups are appended in the order they were taken, so the rebuilt list keeps the
            // contours in sequence.
            for (SeamSegment& s : group) routed.push_back(std::move(s));
            i = j;
        }
        work.segments = std::move(routed);
    }
    built.reset();
    work.spliceSegments();
    work.fillContours();
}

void SeamOptimizer::run(StreamImage& mask, const OverlapRect& given, int wrap, StreamImage* firstImage,
                        StreamImage* secondImage, StreamImage* firstCoarse, StreamImage* secondCoarse,
                        StreamImage* costImage, int /*reserved*/, int mode)
{
    // Without a cost image or the four images to build one, the distance seam is the seam.
    const bool routable =
        optimise && (costImage || (firstImage && secondImage && firstCoarse && secondCoarse));
    // finishRun routes whenever this call prepared contours, so both halves must agree on whether
    // a cost source exists.
    beginRun(mask, given, wrap, routable, mode);
    finishRun(firstImage, secondImage, firstCoarse, secondCoarse, costImage);
}

void SeamOptimizer::beginRun(StreamImage& mask, const OverlapRect& given, int wrap, bool routable, int mode)
{
    // Starting a run discards any earlier one that was not finished.
    pending = std::make_unique<PendingRun>();
    PendingRun& run = *pending;
    run.mask = &mask;
    run.mode = mode;
    const int worker = currentWorkerIndex();
    // An inverted rectangle means no overlap: the whole mask, codes included, is cleared to 0 and
    // nothing is left for finishRun to do.
    if (given.x1 < given.x0 || given.y1 < given.y0) {
        for (int y = 0; y < height; ++y) {
            RowPin pin(mask, y, false, worker);
            std::memset(pin.data(), 0, std::size_t(width));
        }
        return;
    }
    run.empty = false;
    // Callers clamp their grown rectangles; one that still reaches outside is clamped here.
    const OverlapRect rect{std::max(given.x0, 0), std::max(given.y0, 0), std::min(given.x1, width),
                           std::min(given.y1, height)};
    run.rect = rect;
    // The left and right edges are neighbours only if the rectangle spans the full canvas. This is
    // settled before the work object and the distance maps, which both depend on it.
    wrapActiveValue = (rect.x1 - rect.x0 == width) ? wrap != 0 : false;
    routable = routable && optimise;
    if (optimise && !routable) logPrintf("seam optimiser: no cost image and no images, distance seam kept");
    // Must be created before distanceSeam overwrites the mask, because its `codes` are read below
    // as the original ones.
    if (routable) run.work = std::make_unique<SeamWork>(mask, wrapActiveValue, progress);
    // Four bytes a pixel, used as storage for one float each.
    run.d1 =
        std::make_unique<StreamImage>(width, height, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    run.d2 =
        std::make_unique<StreamImage>(width, height, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    if (optimise)
        run.snapshot = std::make_unique<StreamImage>(width, height, PixelType::Gray8, true,
                                                     StreamImage::FillOpaqueBlack);
    if (optimise && !run.work) {
        // Still the first image's own pixels are kept (below), from a copy of the codes.
        for (int y = rect.y0; y < rect.y1; ++y) {
            RowPin from(mask, y, true, worker), to(*run.snapshot, y, false, worker);
            std::memcpy(to.data(), from.data(), std::size_t(width));
        }
    }

    distanceSeam(mask, rect, *run.d1, *run.d2);
    dilateSeamMask(mask, rect);

    if (run.work) {
        for (int y = rect.y0; y < rect.y1; ++y) {
            if (y % 30 == 0 && progress) progress(-1.0);
            // The mask already holds the seam, so the codes come from the work object. They are
            // copied because route releases them before finishRun needs them.
            RowPin from(*run.work->codes, y, true, worker), to(*run.snapshot, y, false, worker);
            std::memcpy(to.data(), from.data(), std::size_t(width));
        }
        // The logged time runs from here to the end of routing, so it includes whatever the caller
        // does between the two halves.
        run.started = std::chrono::steady_clock::now();
        std::unique_ptr<StreamImage> padded = padMask(mask);
        // The padded copy is offset by one pixel, so the rectangle shifts with it: columns 9 to 22
        // become 10 to 23.
        run.work->traceContours(*padded, {rect.x0 + 1, rect.y0 + 1, rect.x1 + 1, rect.y1 + 1});
    }
}

void SeamOptimizer::finishRun(StreamImage* firstImage, StreamImage* secondImage, StreamImage* firstCoarse,
                              StreamImage* secondCoarse, StreamImage* costImage)
{
    if (!pending) return;
    // Taking the run out first leaves `pending` empty even if routing throws, and a second call
    // returns at once.
    std::unique_ptr<PendingRun> taken = std::move(pending);
    PendingRun& run = *taken;
    // Without `optimise` the mask from beginRun is already final, and no snapshot was made to
    // restore from.
    if (run.empty || !optimise) return;
    StreamImage& mask = *run.mask;
    const OverlapRect& rect = run.rect;
    const int worker = currentWorkerIndex();
    if (run.work) {
        StreamImage* images[4] = {firstImage, secondImage, firstCoarse, secondCoarse};
        route(rect, *run.work, costImage, images, *run.d1, *run.d2, run.mode);
        run.work.reset();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - run.started);
        logPrintf("optimizer run %.0f ms", double(ns.count() / 1000000));
    }
    // Runs after routing, so the first image keeps the pixels it alone covers wherever the seam
    // went. It is also needed when nothing was routed, since distanceSeam set those pixels to 0.
    for (int y = rect.y0; y < rect.y1; ++y) {
        if (y % 30 == 0 && progress) progress(-1.0);
        RowPin snap(*run.snapshot, y, true, worker), m(mask, y, false, worker);
        for (int x = rect.x0; x < rect.x1; ++x)
            if (snap.data()[x] == SeamCode::firstOnly) m.data()[x] = 255;
    }
}

} // namespace norv::QMRenderer
