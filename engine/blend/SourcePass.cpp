/*
 * Picks the leading records that fit the memory budget, checks their image positions on the
 * calling thread, then opens the streamed ones through the thread pool.
 */
#include "engine/blend/SourcePass.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>
#include <cstdint>

namespace norv::QMRenderer {

void sourcePass(const std::vector<SourceTile>& tiles, std::vector<SamplerContext>& images, int,
                ColourContext* colourContext)
{
    // The early return also guards front() below, which needs a non-empty list.
    if (images.empty() || tiles.empty()) return;
    const tbaseImageData* first = images.front().image;
    // Widened to 64 bits before multiplying. At 4 bytes a pixel, 1000 x 1000 gives 4,000,000; a
    // budget of 1,000,000,000 then allows 450,000,000 / 4,000,000 = 112 records.
    const std::int64_t bytes =
        first ? std::int64_t(first->bytesPerPixel()) * first->height() * first->width() : 0;
    // Without a first image nothing bounds the pass: every record is opened.
    std::int64_t n = bytes > 0 ? std::max<std::int64_t>(1, StreamImage::maxMemoryAllowed() * 45 / 100 / bytes)
                               : std::int64_t(tiles.size());
    n = std::min<std::int64_t>(n, std::int64_t(tiles.size()));
    std::vector<int> open;
    for (std::int64_t i = 0; i < n; ++i) {
        const int p = tiles[std::size_t(i)].image;
        if (p < 0 || std::size_t(p) >= images.size()) {
            logPrintfAlways("source pass: record %lld names image %d of %zu", static_cast<long long>(i), p,
                            images.size());
            // A skipped record still uses up one of the n places; no later record moves up to
            // replace it.
            continue;
        }
        open.push_back(p);
    }
    ThreadPool::parallelFor(
        poolMain, 0, int(open.size()),
        [&](int i) {
            SamplerContext& c = images[std::size_t(open[std::size_t(i)])];
            if (c.streamSource) c.openStreamImage(colourContext ? colourContext : c.colourContext, c.kind);
        },
        LoopSchedule::Indices);
}

} // namespace norv::QMRenderer
