/*
 * Cuts a rectangle of canvas pixels into jobs and runs them on a thread pool, where each job maps
 * rows of pixels back to source coordinates and hands them to the row sink. One of the prepare
 * methods has to run first, because rendering reads the mappers and footprints they fill. From
 * there makeJobs lays out bands and tiles, runJobs starts the loop, and runJob renders one tile
 * and reports to finishBand. The workers share one counter per band, which decides when the sink
 * may release rows. Coordinates live in buffers that a thread reuses from piece to piece.
 */
#include "engine/geometry/Projection.h"

#include "engine/geometry/ImageFootprint.h"
#include "engine/geometry/ImageParams.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cmath>

namespace norv::QMRenderer {
namespace {

// Progress of split renders and the widest piece are shared by every projection of the process.
std::atomic<int> progressOffset{0};
std::atomic<int> progressScale{1};
std::atomic<int> widestPiece{0};

std::mutex& serialRenderMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Lock-free maximum. A failed exchange reloads current, so the loop ends as soon as another thread
// has stored a value at least as large.
void raiseTo(std::atomic<int>& value, int candidate)
{
    int current = value.load();
    while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
    }
}

// Rectangles that do not meet give a result with its ends crossed, so callers test empty() before
// using it.
IntRect intersect(const IntRect& a, const IntRect& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Fills the span between the exactly mapped positions a and b of an 8-pixel grid. Both without a
// source pixel: the pixels between have none either (z = -100). Both with one: linear in between,
// unless the ends lie more than seamGap apart: then they sit on both sides of the image's seam, a
// line between them would run across the whole image, and every pixel between is mapped exactly.
// One of each: the middle is mapped exactly and both halves are filled the same way, so the edge
// of the image's coverage is found to the pixel.
template <class Get, class MapExact>
void interpolateSpan(const Get& get, const MapExact& mapExact, int a, int b, double seamGap)
{
    if (b - a < 2) return;
    // The ends are copied, not referenced, since get returns a reference into the buffer that is
    // being filled.
    const SourceCoord ca = get(a), cb = get(b);
    const bool sourceA = ca.z >= 0.0, sourceB = cb.z >= 0.0;
    if (!sourceA && !sourceB) {
        for (int i = a + 1; i < b; ++i) get(i) = SourceCoord{-1.0, -1.0, -100.0};
        return;
    }
    if (sourceA && sourceB) {
        if (std::fabs(cb.x - ca.x) <= seamGap) {
            const double n = b - a;
            for (int k = 1; k < b - a; ++k)
                get(a + k) = SourceCoord{ca.x + (cb.x - ca.x) * k / n, ca.y + (cb.y - ca.y) * k / n,
                                         ca.z + (cb.z - ca.z) * k / n};
        } else {
            for (int i = a + 1; i < b; ++i) mapExact(i);
        }
        return;
    }
    // With a source at 0, none at 8 and coverage ending after 5, the exact mappings are 4, 6, 5
    // and 7; the span 0..4 is then linear. Each half is shorter than the whole, so the recursion
    // ends at neighbouring pixels.
    const int m = a + (b - a) / 2;
    mapExact(m);
    interpolateSpan(get, mapExact, a, m, seamGap);
    interpolateSpan(get, mapExact, m, b, seamGap);
}

} // namespace

// A worker touches only the slot of its own index, so no lock is needed. Threads without an index,
// or with one beyond the slot count fixed at the first call, use a buffer of their own. A later
// call on the same thread may move the block, so an earlier pointer must not be kept across it.
SourceCoord* perThreadCoordBuffer(int width, int step)
{
    // One slot per worker index; the count is fixed once the pools have started.
    static std::vector<std::vector<SourceCoord>> slots(std::max(workerIndexCount.load(), 1));
    thread_local std::vector<SourceCoord> unnumberedThread;
    const int index = currentWorkerIndex();
    std::vector<SourceCoord>& buffer =
        index >= 0 && index < static_cast<int>(slots.size()) ? slots[index] : unnumberedThread;
    // The factor is the number of rows: width 64 with step 8 needs 64 * 9 = 576 records. The cast
    // comes first so that the product is formed in size_t.
    const std::size_t needed = static_cast<std::size_t>(std::max(width, 1)) * (std::max(step, 0) + 1);
    if (buffer.size() < needed) {
        std::vector<SourceCoord>().swap(buffer); // free the old block before taking the larger one
        buffer.resize(needed);
    }
    return buffer.data();
}

int Projection::maxRenderedPieceWidth()
{
    return widestPiece.load();
}

Projection::Projection(bool tileRender) : tileRender_(tileRender) {}

Projection::~Projection() = default;

// Mappers are replaced only when the image count changes; otherwise the old ones stay, and the
// prepare methods assign a fresh Mapper before filling it. The pool, the cancel test and the grid
// tolerance survive a reset.
void Projection::reset(int imageCount, int width, int height)
{
    const bool countChanged = imageCount != imageCount_;
    imageCount_ = imageCount;
    width_ = width;
    height_ = height;
    jobTotal_ = 0;
    candidates_.clear();
    if (countChanged) {
        candidates_.reserve(std::max(imageCount, 0));
        mappers_.assign(std::max(imageCount, 0), Mapper());
    }
    jobs_.clear();
    progress_ = nullptr;
    hasRange_ = false;
    footprints_.clear();
    footprints_.resize(std::max(imageCount, 0));
}

void Projection::prepareMappers(const RenderList& list, int width, int height,
                                const FrameGeometry& outlineFrame, const FrameGeometry& canvasFrame,
                                const Matrix4& placement, bool wrap)
{
    // Has to come first: it sets imageCount_, which bounds the loop, and sizes the mappers and
    // footprints indexed there.
    reset(list.imageCount(), width, height);
    const IntRect canvas{0, 0, width, height};
    std::vector<Vec4> outline;
    for (int j = 0; j < imageCount_; ++j) {
        const ImageParams& params = list.imageParams(j);
        const ImageSize size = list.imageSize(j);
        // Two directions are set up per image: this frame carries the outline forward to find the
        // canvas area the image covers, while the mapper goes backward from canvas pixels to the
        // image.
        const FrameGeometry source =
            params.placedSourceFrame(size, placement, params.focalLengthPixels(size));
        Mapper& mapper = mappers_[j];
        mapper = Mapper();
        mapper.setBackwardFrames(canvasFrame, params.targetFrame(size, true));
        mapper.wrapFlag = wrap;
        if (params.overlapMesh) mapper.setOverlapMesh(params.overlapMesh, size);

        buildImageOutline(32, outline, size.width, size.height, params.distortion.get(), &params);
        ImageFootprint footprint(source, outlineFrame, false);
        footprint.compute(outline, canvas, footprints_[j]);
    }
}

void Projection::prepareSingleMapper(std::vector<Vec4>& outline, const FrameGeometry& forwardSource,
                                     const FrameGeometry& imageFrame, int width, int height,
                                     const FrameGeometry& outlineFrame, const FrameGeometry& canvasFrame,
                                     bool wholeCanvas, bool wrap)
{
    reset(1, width, height);
    Mapper& mapper = mappers_[0];
    mapper = Mapper();
    mapper.setBackwardFrames(canvasFrame, imageFrame);
    mapper.wrapFlag = wrap;
    ImageFootprint footprint(forwardSource, outlineFrame, wholeCanvas);
    footprint.compute(outline, {0, 0, width, height}, footprints_[0]);
}

IntRect Projection::clipToFootprints(const IntRect& rect) const
{
    // Starts inside out, so the first rectangle sets all four sides. Without any footprint it
    // stays that way and the intersection below is empty. The box may also span gaps between
    // images; tiles in such a gap simply get no job.
    IntRect box{100000000, 100000000, -100000000, -100000000};
    for (const std::vector<IntRect>& list : footprints_)
        for (const IntRect& r : list) {
            box.x0 = std::min(box.x0, r.x0);
            box.y0 = std::min(box.y0, r.y0);
            box.x1 = std::max(box.x1, r.x1);
            box.y1 = std::max(box.y1, r.y1);
        }
    const IntRect met = intersect(box, rect);
    return met.empty() ? IntRect{-1, -1, -1, -1} : met;
}

// Must run before makeBandJobs, which counts into the array made here. It also clears the
// cancelled flag and the release progress of the previous render.
void Projection::startBands(int bandCount, int top)
{
    bandCount_ = bandCount;
    bandsTop_ = top;
    bandPending_ = std::make_unique<std::atomic<int>[]>(std::max(bandCount, 1));
    for (int i = 0; i < bandCount; ++i) bandPending_[i] = 0;
    lastCompleteBand_ = -1;
    maxBandTop_ = -1;
    jobsCancelled_ = false;
}

void Projection::candidatesForBand(int top, int bottom, int preferredImage, bool sortCandidates, bool reverse,
                                   bool& cancelled)
{
    candidates_.clear();
    for (int k = 0; k < imageCount_; ++k) {
        const int image = reverse ? imageCount_ - 1 - k : k;
        if (reverse && cancelTest_ && cancelTest_(image)) {
            cancelled = true;
            return;
        }
        // Bounds are half open: a footprint over rows 0..64 does not meet the band 64..128. The
        // break keeps an image with several rectangles from being listed twice.
        for (const IntRect& r : footprints_[image])
            if (r.y0 < bottom && r.y1 > top) {
                candidates_.push_back(image);
                break;
            }
    }
    // Moving the preferred image to the end makes its pieces the last in each tile. An image that
    // does not meet the band is not added, and sorting afterwards undoes the move.
    const auto preferred = std::find(candidates_.begin(), candidates_.end(), preferredImage);
    if (preferred != candidates_.end()) {
        candidates_.erase(preferred);
        candidates_.push_back(preferredImage);
    }
    if (sortCandidates) std::sort(candidates_.begin(), candidates_.end());
}

// Needs the candidates of this same band, since their order becomes the order of the pieces in
// each tile.
void Projection::makeBandJobs(const IntRect& band, int bandIndex)
{
    std::atomic<int>& pending = bandPending_[bandIndex];
    ++pending; // held while splitting, so the band cannot count as finished half-made
    for (int x = band.x0; x < band.x1; x += tileSize) {
        if (cancelTest_ && cancelTest_(bandIndex)) {
            jobsCancelled_ = true;
            break;
        }
        const IntRect tile{x, band.y0, std::min(x + tileSize, band.x1), band.y1};
        int job = -1;
        for (int image : candidates_)
            for (const IntRect& r : footprints_[image]) {
                const IntRect piece = intersect(tile, r);
                if (piece.empty()) continue;
                // The job is created with its first non-empty piece, so no job is ever empty and
                // runJob can read front(). The band counter rises once per job, not per piece.
                if (job < 0) {
                    job = static_cast<int>(jobs_.size());
                    jobs_.emplace_back();
                    ++pending;
                }
                jobs_[job].push_back({piece.x0, piece.y0, piece.x1, piece.y1, image, bandIndex, band.y0});
            }
    }
    --pending;
}

bool Projection::makeJobs(const IntRect& rect, int preferredImage, bool sortCandidates, bool reverse)
{
    // Rounds up, so 130 rows make (130 + 63) / 64 = 3 bands, the last one just 2 rows high.
    const int bands = (rect.y1 - rect.y0 + tileSize - 1) / tileSize;
    const int columns = (rect.x1 - rect.x0 + tileSize - 1) / tileSize;
    jobTotal_ = bands * columns;
    jobs_.clear();
    jobs_.reserve(jobTotal_);
    startBands(bands, rect.y0);
    bool cancelled = false;
    for (int i = 0; i < bands && !cancelled; ++i) {
        const int top = rect.y0 + i * tileSize, bottom = std::min(top + tileSize, rect.y1);
        candidatesForBand(top, bottom, preferredImage, sortCandidates, reverse, cancelled);
        if (!cancelled) makeBandJobs({rect.x0, top, rect.x1, bottom}, i);
    }
    // Reports only a stop by the per-image test. A stop inside makeBandJobs shows in
    // jobsCancelled_ instead, which is why callers look at that flag too.
    return !cancelled;
}

void Projection::releaseRender()
{
    jobs_.clear();
    jobs_.shrink_to_fit();
    progress_ = nullptr;
    hasRange_ = false;
}

bool Projection::render(const IntRect& rectIn, RenderRowSink& sink, int preferredImage, bool sortCandidates,
                        IntRect* outArea, ProgressFn progress, const ProgressShare* range)
{
    // A guard rather than a call at the end, so that the jobs and the progress callback are
    // dropped on every return and when a job throws.
    struct Release
    {
        Projection& p;
        ~Release() { p.releaseRender(); }
    } release{*this};
    sink_ = &sink;
    progress_ = std::move(progress);
    hasRange_ = range != nullptr;
    if (range) range_ = *range;

    IntRect rect = rectIn;
    if (outArea) {
        const IntRect box = clipToFootprints(rect);
        rect = box.x0 < 0 && box.x1 < 0 ? IntRect{} : intersect(rect, box);
        *outArea = box;
    }
    // Nothing to draw counts as success; outArea has already been written by then.
    if (rect.empty()) return true;

    makeJobs(rect, preferredImage, sortCandidates, false);
    runJobs(false);
    return !jobsCancelled_;
}

bool Projection::renderSerialized(const IntRect& rect, RenderRowSink& sink, ProgressFn progress)
{
    // Taken before the guard below is declared, so the guard is destroyed first and its cleanup
    // still runs under the lock.
    std::lock_guard lock(serialRenderMutex());
    struct Release
    {
        Projection& p;
        bool uninstall = false;
        ~Release()
        {
            // Only a callback installed by this call is removed, and before the jobs it counts are
            // released.
            if (uninstall) p.pool_->setProgressLocked(nullptr, 0);
            p.releaseRender();
        }
    } release{*this};
    sink_ = &sink;
    progress_ = nullptr;
    hasRange_ = false;
    const bool progressThread = ThreadPool::isProgressThread();
    if (progressThread) pool_->waitAll();
    if (rect.empty()) return true;

    if (!makeJobs(rect, -1, false, true) || jobsCancelled_) return false;
    // Other threads get no progress calls from this method: the callback is used only here, and
    // progress_ stays empty.
    if (progressThread && progress) {
        pool_->setProgressLocked(std::move(progress), static_cast<int>(jobs_.size()));
        release.uninstall = true;
    }
    runJobs(release.uninstall);
    if (jobsCancelled_) return false;
    // Reached only when all jobs ran, after the last release made by finishBand.
    if (sink.releasesRows()) sink.releaseRows(rect.y0);
    return true;
}

void Projection::runJobs(bool poolReportsProgress)
{
    if (jobs_.empty()) return;
    const int count = static_cast<int>(jobs_.size());
    {
        // Bands without any job are finished from the start; without this an empty first band
        // would hold back every release until the end.
        std::lock_guard lock(bandMutex_);
        int last = lastCompleteBand_;
        while (last + 1 < bandCount_ && bandPending_[last + 1] == 0) ++last;
        lastCompleteBand_ = last;
    }

    int offset = 0, scale = count;
    if (hasRange_ && range_.total > 0.0) {
        // Stretches the scale so that this render fills only its share. With 50 jobs, a share from
        // 25 to 75 of 100 and jobsRunBefore_ at 0, d = 0.5, scale = 100 and offset = 25, so the
        // reported fraction runs from 0.25 to 0.75.
        const double d = (range_.end - range_.start) / range_.total;
        if (d > 0.0) {
            scale = static_cast<int>(count / d + 0.5);
            offset = static_cast<int>(range_.start * scale / range_.total + jobsRunBefore_);
        }
    }
    progressOffset = offset;
    progressScale = scale;
    ProgressFn report;
    if (progress_ && !poolReportsProgress)
        report = [this, count](double fraction) {
            const int s = progressScale.load();
            progress_(s < 1 ? 0.0 : (static_cast<int>(count * fraction) + progressOffset.load()) / double(s));
        };
    auto body = [this](int i) { runJob(i); };
    ThreadPool::parallelFor(*pool_, 0, count, body, LoopSchedule::Indices, std::move(report));
    jobsRunBefore_ += count;
}

void Projection::runJob(int i)
{
    // A job skipped here never reaches finishBand, so its band keeps a count above zero and
    // neither it nor a later band is released.
    if (cancelTest_ && cancelTest_(i)) {
        jobsCancelled_ = true;
        return;
    }
    const std::vector<TileJob>& job = jobs_[i];
    renderJob(job);
    finishBand(job.front().band, job.front().bandTop);
}

void Projection::finishBand(int band, int bandTop)
{
    // Only the thread that finishes the band's last job goes on; the atomic decrement picks
    // exactly one.
    if (--bandPending_[band] != 0) return;
    std::lock_guard lock(bandMutex_);
    if (band != lastCompleteBand_ + 1) {
        raiseTo(maxBandTop_, bandTop);
        return;
    }
    raiseTo(maxBandTop_, bandTop);
    // Takes along bands that finished early. With tops 0, 64 and 128, bands 1 and 2 ending first
    // only raise maxBandTop_ to 128; when band 0 ends, last moves to 2 and rows are released with
    // 128.
    int last = band;
    while (last + 1 < bandCount_ && bandPending_[last + 1] == 0) {
        ++last;
        raiseTo(maxBandTop_, bandsTop_ + last * tileSize);
    }
    lastCompleteBand_ = last;
    // Bands finished beyond a gap raise maxBandTop_ but are not released: the band still running
    // in the gap samples rows above them, and freeing its sources would make it copy them again.
    if (sink_->releasesRows()) sink_->releaseRows(std::min(maxBandTop_.load(), bandsTop_ + last * tileSize));
}

void Projection::renderJob(const std::vector<TileJob>& job)
{
    if (tileRender_) {
        renderTiles(job);
        return;
    }
    for (const TileJob& piece : job) {
        // Pieces may overlap on the canvas, so they are rendered one after the other here, and one
        // buffer serves them all: the sink has to be done with the coordinates when renderRow
        // returns.
        const int w = piece.x1 - piece.x0;
        raiseTo(widestPiece, w);
        // The grid's rows run on to the end of their last span (twice the width is room enough).
        SourceCoord* coords = perThreadCoordBuffer(w, gridTolerance_ > 0.0 ? 1 : 0);
        const Mapper& mapper = mappers_[piece.image];
        for (int y = piece.y0; y < piece.y1; ++y) {
            if (gridTolerance_ > 0.0)
                mapper.mapRowBackwardOnGrid(coords, piece.x0, piece.x1, y, gridTolerance_);
            else
                mapper.mapRowBackward(coords, piece.x0, piece.x1, 1, y);
            sink_->renderRow(piece.image, y, piece.x0, piece.x1, coords);
        }
    }
}

void Projection::renderTiles(const std::vector<TileJob>& pieces)
{
    for (const TileJob& piece : pieces) renderTile(piece);
}

void Projection::mapRow(const TileJob& piece, int y, SourceCoord* coords, double seamGap)
{
    const int x0 = piece.x0, x1 = piece.x1, w = x1 - x0, s = mappingStep;
    const Mapper& mapper = mappers_[piece.image];
    // Too narrow for a full grid step, so every pixel is mapped exactly.
    if (w < s) {
        mapper.mapRowBackward(coords, x0, x1, 1, y);
    } else {
        mapper.mapRowBackward(coords, x0, x1, s, y);
        auto get = [coords, x0](int x) -> SourceCoord& { return coords[x - x0]; };
        auto exact = [&](int x) {
            SourceCoord& c = coords[x - x0];
            c = SourceCoord{double(x), double(y), 0.0};
            mapper.mapBackward(c);
        };
        // The last column has to be exact because it ends the final span. A width of 20 has grid
        // offsets 0, 8 and 16, so 19 is mapped here and the last span is 16..19; with a width of
        // 17 offset 16 is already the last column.
        if ((w - 1) % s != 0) exact(x1 - 1);
        for (int a = x0; a < x1 - 1; a += s) interpolateSpan(get, exact, a, std::min(a + s, x1 - 1), seamGap);
    }
    sink_->renderRow(piece.image, y, x0, x1, coords);
}

void Projection::renderTile(const TileJob& piece)
{
    renderTileOnGrid(piece, piece.x1 - piece.x0, noSeam);
}

void Projection::renderTileOnGrid(const TileJob& piece, int stride, double seamGap)
{
    const int x0 = piece.x0, y0 = piece.y0, y1 = piece.y1, w = piece.x1 - piece.x0, s = mappingStep;
    if (w <= 0 || y1 <= y0 || !sink_) return;
    raiseTo(widestPiece, w);
    // A stride below the piece's width would let neighbouring rows of the ring overwrite each
    // other.
    stride = std::max(stride, w);
    SourceCoord* buffer = perThreadCoordBuffer(stride, s);
    // Fewer than 8 rows leave no full step between exact rows, so each row goes through mapRow,
    // and all can share the start of the buffer.
    if (y1 - y0 < s) {
        for (int y = y0; y < y1; ++y) mapRow(piece, y, buffer, seamGap);
        return;
    }
    // A ring of s + 1 rows: the rows between two exactly mapped rows are filled per column.
    auto slot = [&](int y) { return buffer + static_cast<std::ptrdiff_t>((y - y0) % (s + 1)) * stride; };
    const Mapper& mapper = mappers_[piece.image];
    // Works down the columns between two finished rows. Those rows hold interpolated pixels
    // themselves, so inside a grid cell the result is linear in both directions.
    auto fillBetween = [&](int ra, int rb) {
        for (int c = 0; c < w; ++c) {
            auto get = [&](int y) -> SourceCoord& { return slot(y)[c]; };
            auto exact = [&](int y) {
                SourceCoord& coord = slot(y)[c];
                coord = SourceCoord{double(x0 + c), double(y), 0.0};
                mapper.mapBackward(coord);
            };
            interpolateSpan(get, exact, ra, rb, seamGap);
        }
        for (int y = ra + 1; y < rb; ++y) sink_->renderRow(piece.image, y, x0, piece.x1, slot(y));
    };
    int last = y0;
    mapRow(piece, y0, slot(y0), seamGap);
    // Row r takes the slot of row r - 9, which has already been sent, while r - 8 to r occupy nine
    // different slots. The sink receives rows out of order: 0, 8, 1 to 7, 16, 9 to 15.
    for (int r = y0 + s; r < y1; r += s) {
        mapRow(piece, r, slot(r), seamGap);
        fillBetween(r - s, r);
        last = r;
    }
    // The bottom row is rarely on the grid: 64 rows have exact rows up to 56, so 63 is mapped as
    // well and 57 to 62 are filled between them.
    if (last != y1 - 1) {
        mapRow(piece, y1 - 1, slot(y1 - 1), seamGap);
        fillBetween(last, y1 - 1);
    }
}

} // namespace norv::QMRenderer
