#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/RenderList.h"
#include "engine/geometry/RenderRowSink.h"
#include "engine/geometry/Vec4.h"
#include "engine/parallel/ThreadPool.h"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace norv::QMRenderer {

// One piece of a tile: the tile clipped to one footprint rectangle of one image.
struct TileJob
{
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int image = 0;
    int band = 0;
    int bandTop = 0;
};

// A render that is one share of a longer operation: its progress runs from start to end of total.
// (Named apart from the blenders' ProgressRange, which carries callbacks and an error flag.)
struct ProgressShare
{
    double start = 0.0;
    double end = 0.0;
    double total = 0.0;
};

// Renders a rectangle of a destination canvas from a list of source images. It holds one Mapper
// and the footprint rectangles per image, cuts the rectangle into 64-row bands of 64 x 64 tiles,
// makes one job per tile with one piece per image footprint meeting it, and runs the jobs on
// poolMain. A piece is rendered row by row: the canvas pixels of a row are mapped to source
// positions (exactly, or on an 8-pixel grid with interpolation in between) and the row sink
// turns them into destination pixels. The pieces of one tile run in candidate order on one
// thread, so the result never depends on the number of workers.
//
// Set up and rendered from one thread at a time; the jobs read mappers, footprints and sink
// without locks. bandMutex orders the band bookkeeping whose release callback reaches the sink.
class Projection
{
public:
    // tileRender: pieces go through renderTile (8-pixel grid with bisection at the edges of an
    // image's coverage); otherwise every pixel is mapped exactly.
    explicit Projection(bool tileRender);
    virtual ~Projection();

    Projection(const Projection&) = delete;
    Projection& operator=(const Projection&) = delete;

    // Size and image count for a new set-up; clears jobs, candidates, progress and footprints.
    void reset(int imageCount, int width, int height);

    // One mapper per image of the list: backward from the canvas frame (derived in panorama
    // mode) to the image's target frame with its lens model; footprints from the image outline
    // mapped into the outline frame. placement turns image rays into the canvas' world.
    void prepareMappers(const RenderList& list, int width, int height, const FrameGeometry& outlineFrame,
                        const FrameGeometry& canvasFrame, const Matrix4& placement, bool wrap);
    // The same for exactly one image whose frames are given; wholeCanvas makes its footprint the
    // whole canvas. The outline (image pixels) is consumed.
    void prepareSingleMapper(std::vector<Vec4>& outline, const FrameGeometry& forwardSource,
                             const FrameGeometry& imageFrame, int width, int height,
                             const FrameGeometry& outlineFrame, const FrameGeometry& canvasFrame,
                             bool wholeCanvas, bool wrap);

    // Renders rect through sink on poolMain. preferredImage (or -1) is rendered last in every
    // tile it meets; sortCandidates orders the images of each band by index instead. With
    // outArea the rectangle is first reduced to the footprints' bounding box, which outArea
    // receives ((-1, -1, -1, -1) when nothing meets rect). Exceptions of the jobs (allocation)
    // pass to the caller after the running jobs ended.
    // Returns false when the cancel test stopped it.
    bool render(const IntRect& rect, RenderRowSink& sink, int preferredImage, bool sortCandidates,
                IntRect* outArea, ProgressFn progress = {}, const ProgressShare* range = nullptr);
    // A render under the process-wide render lock, for callers that render many areas in turn:
    // the images of a band are taken last first and the cancel test is asked per image; on the
    // progress thread the pool reports the progress. Unless cancelled, the sink's rows are
    // released once more from rect's top row at the end. Returns false when cancelled.
    bool renderSerialized(const IntRect& rect, RenderRowSink& sink, ProgressFn progress = {});

    // Whether pieces go through renderTile (a view renderer switches per render).
    void setTileRender(bool on) { tileRender_ = on; }
    bool tileRender() const { return tileRender_; }

    // Rows of the plain (not tiled) render mapped on the 8-pixel grid within this many source
    // pixels (Mapper::mapRowBackwardOnGrid); 0, the default, maps every pixel exactly.
    void setGridMapping(double tolerance) { gridTolerance_ = tolerance; }

    // The pool the jobs run on: poolMain unless a test or benchmark chooses its own.
    void setPool(ThreadPool& pool) { pool_ = &pool; }

    // A cancel test, asked with a job, band or image index; true stops the render.
    void setCancelTest(std::function<bool(int)> test) { cancelTest_ = std::move(test); }

    // One piece on the 8-pixel grid, and a list of pieces one after the other.
    virtual void renderTile(const TileJob& piece);
    virtual void renderTiles(const std::vector<TileJob>& pieces);

    int width() const { return width_; }
    int height() const { return height_; }
    int imageCount() const { return imageCount_; }
    const std::vector<Mapper>& mappers() const { return mappers_; }
    std::vector<Mapper>& mappers() { return mappers_; }
    const std::vector<std::vector<IntRect>>& footprints() const { return footprints_; }
    std::vector<std::vector<IntRect>>& footprints() { return footprints_; }
    // The bounding box of every footprint rectangle met with rect, (-1, -1, -1, -1) when empty.
    IntRect clipToFootprints(const IntRect& rect) const;

    static constexpr int tileSize = 64;
    static constexpr int mappingStep = 8;

    // The widest piece rendered by any projection so far (a diagnostic of the blender).
    static int maxRenderedPieceWidth();

    // No span is too wide to interpolate: the image has no seam inside its coverage.
    static constexpr double noSeam = std::numeric_limits<double>::infinity();

protected:
    // Maps row y of a piece (exactly when narrower than the step, else on the grid with the last
    // column exact) into coords and sends it to the sink. A span whose mapped ends lie more than
    // seamGap source pixels apart crosses the sampled image's seam and is mapped pixel by pixel.
    void mapRow(const TileJob& piece, int y, SourceCoord* coords, double seamGap = noSeam);
    // One piece on the 8-pixel grid, its rows in a per-worker ring of step + 1 rows of `stride`
    // coordinates (at least the piece's width); seamGap as for mapRow, also down the columns.
    void renderTileOnGrid(const TileJob& piece, int stride, double seamGap);
    RenderRowSink* sink() const { return sink_; }

private:
    void candidatesForBand(int top, int bottom, int preferredImage, bool sortCandidates, bool reverse,
                           bool& cancelled);
    void makeBandJobs(const IntRect& band, int bandIndex);
    // Cuts rect into bands of tiles and makes their jobs; false when the per-image cancel test
    // (asked only when the images are taken in reverse) stopped it.
    bool makeJobs(const IntRect& rect, int preferredImage, bool sortCandidates, bool reverse);
    void startBands(int bandCount, int top);
    void runJobs(bool poolReportsProgress);
    void releaseRender();
    void runJob(int i);
    void renderJob(const std::vector<TileJob>& job);
    void finishBand(int band, int bandTop);

    int width_ = -1;
    int height_ = -1;
    std::mutex bandMutex_;
    int jobTotal_ = 0;
    int jobsRunBefore_ = 0;
    bool tileRender_;
    double gridTolerance_ = 0.0;
    int imageCount_ = 0;
    std::vector<int> candidates_;
    std::vector<Mapper> mappers_;
    std::vector<std::vector<IntRect>> footprints_;
    std::vector<std::vector<TileJob>> jobs_;
    std::unique_ptr<std::atomic<int>[]> bandPending_;
    int bandCount_ = 0;
    int bandsTop_ = 0;
    std::atomic<int> lastCompleteBand_{-1};
    std::atomic<int> maxBandTop_{-1};
    RenderRowSink* sink_ = nullptr;
    ProgressFn progress_;
    bool hasRange_ = false;
    ProgressShare range_;
    std::function<bool(int)> cancelTest_;
    std::atomic<bool> jobsCancelled_{false};
    ThreadPool* pool_ = &poolMain;
};

// The calling worker's coordinate buffer, grown to width * (step + 1) records when smaller (its
// content is not kept). Owned by the worker's slot; valid until its next call on this thread.
SourceCoord* perThreadCoordBuffer(int width, int step);

} // namespace norv::QMRenderer
