// The seam search of the single-row panorama run. The overlaps' own seams (found when each
// overlap was blended) decide nearly every pixel that two neighbours share; what they leave open
// (an overlap that was never blended, or images that reach past their neighbours) is cut where a
// seam between the two pyramids at the seam level runs (steered away from whatever differs
// between them when the anti-ghost option is on).

#include "engine/project/singlerow/DiskBlendingSR.h"

#include "engine/blend/SeamOptimizer.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace norv::singlerow {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

void DiskBlendingSR::decideOpenSeams()
{
    using namespace QMRenderer;
    StreamImage& level0 = *maskLevels[0];
    std::vector<char> open(std::size_t(height), 0);
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            RowPin pin(level0, y, true, currentWorkerIndex());
            const std::uint8_t* m = pin.data();
            open[std::size_t(y)] = std::find(m, m + width, openSeam) != m + width;
        },
        LoopSchedule::Chunks);
    if (std::find(open.begin(), open.end(), 1) == open.end()) return;

    const int s = std::clamp(seamLevel, 0, maskLevels.size() - 1);
    // A pyramid too shallow for a seam level searches at level 0, beside the mask it decides.
    std::unique_ptr<StreamImage> own;
    if (s == 0) own = std::make_unique<StreamImage>(width, height, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
    StreamImage& labels = own ? *own : *maskLevels[s];
    const int sw = labels.width(), sh = labels.height();
    const bool adaptive = settings && settings->useSeams;
    SeamOptimizer optimiser(sw, sh, adaptive, nullptr);
    OverlapRect S{0, 0, 0, 0};
    optimiser.findOverlap(*resultLevels[s], *layerLevels[s], labels, S);
    const bool found = S.x1 >= S.x0 && S.y1 >= S.y0;
    if (found) {
        const int E = 1 << std::min(levelCount - s, 30);
        S.x0 = std::max(0, S.x0 - E), S.y0 = std::max(0, S.y0 - E);
        S.x1 = std::min(sw, S.x1 + E), S.y1 = std::min(sh, S.y1 + E);
        if (wrap360 && (S.x0 == 0 || S.x1 == sw)) S.x0 = 0, S.x1 = sw;
        StreamImage* images[4] = {nullptr, nullptr, nullptr, nullptr};
        if (adaptive) ghostInputs(s, resultLevels[0]->pixelType(), images);
        optimiser.run(labels, S, wrap360 ? 1 : 0, images[0], images[1], images[2], images[3], nullptr, 0, 0);
        // The copies of A's levels are needed no more; the run's end frees them.
        for (int i = 0; i < compareLevels.size(); ++i) compareLevels[i]->discard();
    }
    // Each open pixel takes the seam level's label there, read bilinearly (the pixel centres of
    // a level lie 2^s level-0 pixels apart); without a seam the present side keeps it.
    const double scale = 1.0 / double(1 << s);
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            if (!open[std::size_t(y)]) return;
            const int worker = currentWorkerIndex();
            RowPin pin(level0, y, false, worker);
            std::uint8_t* m = pin.data();
            if (!found) {
                std::replace(m, m + width, openSeam, std::uint8_t(255));
                return;
            }
            const double ly = std::clamp((y + 0.5) * scale - 0.5, 0.0, double(sh - 1));
            const int y0 = int(ly), y1 = std::min(y0 + 1, sh - 1);
            const double fy = ly - y0;
            RowPin r0(labels, y0, true, worker), r1(labels, y1, true, worker);
            const std::uint8_t* a = r0.data();
            const std::uint8_t* b = r1.data();
            for (int x = 0; x < width; ++x) {
                if (m[x] != openSeam) continue;
                const double lx = std::clamp((x + 0.5) * scale - 0.5, 0.0, double(sw - 1));
                const int x0 = int(lx), x1 = std::min(x0 + 1, sw - 1);
                const double fx = lx - x0;
                const double v = (a[x0] * (1 - fx) + a[x1] * fx) * (1 - fy) + (b[x0] * (1 - fx) + b[x1] * fx) * fy;
                m[x] = std::uint8_t(std::lround(v));
            }
        },
        LoopSchedule::Chunks);
}

} // namespace norv::singlerow
