#include "engine/io/webtiles/BandedPyramid.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/imageops/AreaAverageKernel.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/webtiles/JpegRegionWriter.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace norv::webtiles {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

namespace {

// The rows of a level that exist at the moment: rows [base, base + capacity) of the level live
// in `pixels`, of which [base, ready) are complete.
struct Window
{
    std::unique_ptr<tbaseImageData> pixels;
    int base = 0;
    int ready = 0;
};

// Where one strip of the average puts its finished rows: the next level's window. Every strip
// finishes the same rows (row ends depend on the source row only), so the first strip's count
// tells which rows are complete once all strips are done.
struct StripRows
{
    Window* window = nullptr;
    int finished = 0; // rows finished so far, the row after the last one

    template <class F> void withDestinationRow(int y, F&& f)
    {
        assert(y >= window->base && y - window->base < window->pixels->height());
        f(window->pixels->rowPointer(y - window->base));
        finished = y + 1;
    }
};

using Sums = areaaverage::StripSums<areaaverage::U8, areaaverage::U8, StripRows>;

// The average of one level into the next, cut into column strips that take the source rows in
// order; the sums of a pixel do not depend on the cut (nor on where a band of rows ends), so
// these are the pixels of the whole-image average.
struct Reduction
{
    areaaverage::Job job;
    std::vector<StripRows> rows;
    std::vector<std::unique_ptr<Sums>> strips;

    Reduction(const TileLevel& from, const TileLevel& to, Window& target, int stripCount)
    {
        job.sourceWidth = from.width;
        job.sourceHeight = from.height;
        job.destinationWidth = to.width;
        job.destinationHeight = to.height;
        job.converter = &defaultPixelConverter;
        const int stripWidth = std::max(128, (to.width + stripCount - 1) / stripCount);
        job.stripWidth = stripWidth;
        job.strips = (to.width + stripWidth - 1) / stripWidth;
        job.bandRows = to.height;
        rows.assign(std::size_t(job.strips), StripRows{&target, 0});
        for (int s = 0; s < job.strips; ++s)
            strips.push_back(std::make_unique<Sums>(job, rows[std::size_t(s)], s * stripWidth,
                                                    std::min(to.width, (s + 1) * stripWidth), 0));
    }
};

struct Level
{
    TileLevel plan;
    int number = 0;     // 1 for the largest
    int nextBand = 0;   // first row of the next band to cut
    Window window;      // levels after the first
    std::unique_ptr<Reduction> toNext;
};

// The rows of level `to` the average has finished after each row of level `from`: the row ends
// of StripSums, worked out by the same arithmetic.
std::vector<int> finishedRows(const TileLevel& from, const TileLevel& to)
{
    std::vector<int> finished(std::size_t(from.height));
    const bool whole = from.width % to.width == 0 && from.height % to.height == 0;
    const int fy = from.height / to.height;
    const double sy = double(from.height) / to.height;
    double remaining = sy;
    int k = 0;
    for (int i = 0; i < from.height; ++i) {
        if (whole) {
            k = (i + 1) / fy;
        } else {
            if (remaining <= 1.0 || i == from.height - 1) {
                ++k;
                remaining += sy;
            }
            remaining -= 1.0;
        }
        finished[std::size_t(i)] = std::min(k, to.height);
    }
    return finished;
}

// The window level `to` needs: the band it cuts next and whatever rows beyond it the band of
// `from` that completes it adds. With halving levels the bands of two levels meet within a row
// or two, so this is little more than one band.
int windowRows(const TileLevel& from, const TileLevel& to)
{
    const std::vector<int> finished = finishedRows(from, to);
    const int tile = to.tileSize;
    int rows = std::min(to.height, tile), before = 0;
    for (int end = from.tileSize; before < to.height; end += from.tileSize) {
        const int after = finished[std::size_t(std::min(end, from.height) - 1)];
        rows = std::max(rows, after - before / tile * tile);
        before = after;
        if (end >= from.height) break;
    }
    return std::max(1, rows);
}

class Pyramid
{
public:
    Pyramid(const FirstLevelRows& first, const TileLevelList& plans, int thumbnailLevel, StreamImage* thumbnail,
            const TileOutput& output)
        : first(first), thumbnailLevel(thumbnailLevel), thumbnail(thumbnail), output(output)
    {
        const int threads = std::max(1, poolMain.threadCount());
        levels.resize(plans.size());
        for (std::size_t i = 0; i < plans.size(); ++i) {
            levels[i].plan = plans[i];
            levels[i].number = int(i) + 1;
        }
        for (std::size_t i = 1; i < levels.size(); ++i) {
            const TileLevel& above = levels[i - 1].plan;
            const TileLevel& p = levels[i].plan;
            levels[i].window.pixels =
                std::make_unique<tbaseImageData>(p.width, windowRows(above, p), PixelType::Rgba8);
            levels[i - 1].toNext = std::make_unique<Reduction>(above, p, levels[i].window, 2 * threads);
        }
        // Level 1's band is a copy of its own, so no block of the panorama stays pinned while the
        // band's tiles are written.
        const TileLevel& p0 = levels[0].plan;
        levels[0].window.pixels = std::make_unique<tbaseImageData>(p0.width, std::min(p0.height, p0.tileSize),
                                                                   PixelType::Rgba8);
        if (p0.height > p0.tileSize)
            nextFirst.pixels = std::make_unique<tbaseImageData>(p0.width, p0.tileSize, PixelType::Rgba8);
    }

    bool run()
    {
        runFirstLevel();
        return !failed.load() && (!thumbnail || !thumbnail->ioError.load());
    }

private:
    // Level 1 band by band, the next band made while this one's tiles and averages are: making
    // the rows (a render, a colour transform) and encoding the tiles each leave cores idle at
    // their ends and while their work runs short, and each takes up the other's idle cores.
    // Making runs on a thread of its own whose loops join poolMain as soon as the band's pass
    // leaves it free; until then they run on that thread alone.
    void runFirstLevel()
    {
        Level& level = levels[0];
        const int tile = level.plan.tileSize, height = level.plan.height;
        if (!takeFirstLevelBand(level.window, 0, std::min(tile, height))) {
            failed.store(true);
            return;
        }
        while (level.nextBand < height) {
            const int y0 = level.nextBand;
            const int y1 = std::min(y0 + tile, height);
            bool madeNext = false, makeHere = false;
            std::exception_ptr makingFailure;
            {
                std::jthread making;
                // A run bounded in its threads makes the next band after this one's pass.
                if (y1 < height && platform::threadCap() > 0)
                    makeHere = true;
                else if (y1 < height) try {
                    making = std::jthread([&] {
                        std::optional<EngineThreadRegistration> registration;
                        try {
                            registration.emplace();
                        } catch (const std::system_error&) {
                            // Every spare worker index is taken: the band is made after this
                            // one's pass, on the calling thread, as without the overlap.
                            makeHere = true;
                            return;
                        }
                        try {
                            madeNext = takeFirstLevelBand(nextFirst, y1, std::min(y1 + tile, height));
                        } catch (...) {
                            makingFailure = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                    makeHere = true; // no thread to be had: the calling thread makes the band after
                }
                pass(0, y0, y1);
                level.nextBand = y1;
                if (level.toNext) {
                    levels[1].window.ready = level.toNext->rows.front().finished;
                    drain(1);
                }
            }
            if (makingFailure) std::rethrow_exception(makingFailure);
            if (makeHere) madeNext = takeFirstLevelBand(nextFirst, y1, std::min(y1 + tile, height));
            if (y1 < height && !madeNext) {
                failed.store(true);
                return;
            }
            std::swap(level.window, nextFirst);
        }
    }

    // Cuts every band of level i > 0 whose rows are all there, each feeding the levels below.
    void drain(std::size_t i)
    {
        Level& level = levels[i];
        const int tile = level.plan.tileSize;
        while (level.nextBand < level.plan.height) {
            const int y0 = level.nextBand;
            const int y1 = std::min(y0 + tile, level.plan.height);
            if (level.window.ready < y1) return;
            pass(i, y0, y1);
            level.nextBand = y1;
            dropBand(level.window, y1);
            if (level.toNext) {
                Level& below = levels[i + 1];
                below.window.ready = level.toNext->rows.front().finished;
                drain(i + 1);
            }
        }
    }

    // The band's tiles and its share of the next level, all on the pool: the strips of the
    // average first (each takes every row of the band), then one task per tile.
    void pass(std::size_t i, int y0, int y1)
    {
        Level& level = levels[i];
        const int tile = level.plan.tileSize;
        const int width = level.plan.width;
        const int across = int((std::int64_t(width) + tile - 1) / tile);
        const int bandRow = y0 / tile;
        Reduction* reduction = level.toNext.get();
        const int strips = reduction ? int(reduction->strips.size()) : 0;
        auto body = [&](int index) {
            if (index < strips) {
                Sums& sums = *reduction->strips[std::size_t(index)];
                for (int y = y0; y < y1; ++y) {
                    assert(sums.nextRow() == y);
                    sums.take(level.window.pixels->rowPointer(y - level.window.base));
                    sums.advance();
                }
                return;
            }
            const int column = index - strips;
            const int x0 = column * tile;
            const int tw = std::min(width - x0, tile), th = y1 - y0;
            const std::string path = output.folder + wideToUtf8(output.names->tileFileName(
                                                         level.number, u"", bandRow + 1, column + 1));
            const int written = writeJpegRegion<U8Mem>(path, tw, th, output.quality, *level.window.pixels, x0,
                                                       y0 - level.window.base);
            if (!written) {
                output.tileFailed(path);
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            output.progress->tileWritten();
        };
        ThreadPool::parallelFor(poolMain, 0, strips + across, body, LoopSchedule::Indices,
                                [&](double) { output.progress->report(); });
        if (int(i) == thumbnailLevel && thumbnail) keepForThumbnail(level, y0, y1);
    }

    bool takeFirstLevelBand(Window& window, int y0, int y1)
    {
        window.base = y0;
        if (!first(y0, y1, *window.pixels)) return false;
        window.ready = y1;
        return true;
    }

    void keepForThumbnail(const Level& level, int y0, int y1)
    {
        const std::size_t bytes = std::size_t(level.plan.width) * 4;
        for (int y = y0; y < y1; ++y) {
            RowPin row(*thumbnail, y, false, currentWorkerIndex());
            std::memcpy(row.data(), level.window.pixels->rowPointer(y - level.window.base), bytes);
        }
    }

    // The band ending at row `end` is done: the rows after it move to the window's top.
    static void dropBand(Window& window, int end)
    {
        const std::size_t bytes = std::size_t(window.pixels->width()) * 4;
        for (int y = end; y < window.ready; ++y)
            std::memcpy(window.pixels->rowPointer(y - end), window.pixels->rowPointer(y - window.base), bytes);
        window.base = end;
    }

    const FirstLevelRows& first;
    std::vector<Level> levels;
    Window nextFirst; // level 1's next band, made while the current one is cut
    int thumbnailLevel;
    StreamImage* thumbnail;
    const TileOutput& output;
    std::atomic<bool> failed{false};
};

} // namespace

bool writeFlatPyramidInBands(const FirstLevelRows& first, const TileLevelList& levels, int thumbnailLevel,
                             std::unique_ptr<StreamImage>& thumbnail, const TileOutput& output)
{
    if (levels.empty() || levels.front().tileSize < 1 || !first) return false;
    if (thumbnailLevel > 0 && std::size_t(thumbnailLevel) < levels.size()) {
        const TileLevel& t = levels[std::size_t(thumbnailLevel)];
        thumbnail = std::make_unique<StreamImage>(t.width, t.height, PixelType::Rgba8, false);
    }
    Pyramid pyramid(first, levels, thumbnailLevel, thumbnail.get(), output);
    return pyramid.run();
}

bool writeFlatPyramidInBands(StreamImage& first, const TileLevelList& levels, int thumbnailLevel,
                             std::unique_ptr<StreamImage>& thumbnail, const TileOutput& output)
{
    if (levels.empty() || first.pixelType() != PixelType::Rgba8 || first.width() != levels.front().width ||
        first.height() != levels.front().height)
        return false;
    // The rows of one block of the panorama at a time, in parallel: one block is resident at a
    // time, so under a budget of less than two blocks the one before it makes room for it and
    // the panorama costs a single block.
    const FirstLevelRows copy = [&first](int y0, int y1, tbaseImageData& band) {
        const std::size_t bytes = std::size_t(first.width()) * 4;
        const int perBlock = std::max(1, first.rowsPerBlock);
        for (int from = y0; from < y1;) {
            const int to = std::min(y1, (from / perBlock + 1) * perBlock);
            ThreadPool::parallelFor(
                poolMain, from, to,
                [&](int y) {
                    RowPin row(first, y, true, currentWorkerIndex());
                    std::memcpy(band.rowPointer(y - y0), row.data(), bytes);
                },
                LoopSchedule::Chunks);
            from = to;
        }
        return true;
    };
    // A failed swap transfer of the panorama fails the export once every tile was tried.
    const bool written = writeFlatPyramidInBands(copy, levels, thumbnailLevel, thumbnail, output);
    return written && !first.ioError.load();
}

} // namespace norv::webtiles
