#include "engine/blend/BandWindow.h"

#include <algorithm>
#include <cstdint>

namespace norv::QMRenderer {

std::pair<int, int> bandRows(int band, int bands, int height)
{
    if (bands < 1 || band < 1 || band > bands || height < 1) return {0, 0};
    const auto at = [&](int k) { return int(std::int64_t(height) * k / bands); };
    return {at(band - 1), at(band)};
}

int pyramidReach(int levels)
{
    // Three chains of 2^k rows (reduce, band-pass expansion, collapse expansion) summed over the
    // levels stay under 3 * 2^levels; one more for the rounding of odd level sizes and the
    // detail maps' own reduce, and a few rows for the kernels' own taps.
    const int n = std::clamp(levels, 1, 24);
    return (4 << n) + 8;
}

void BandWindowRenderer::beginBlend(int level, int levelWidth, int levelHeight, int blendKind)
{
    const int reach = pyramidReach(blender.levelCount);
    top0 = std::max(0, firstRow - reach);
    end0 = std::min(height, endRow + reach);
    // The lists may be rendered on a coarser level: the window widened to whole rows of it.
    const std::int64_t h = std::max(height, 1);
    top = int(std::int64_t(top0) * levelHeight / h);
    end = int((std::int64_t(end0) * levelHeight + h - 1) / h);
    inner.beginBlend(level, levelWidth, levelHeight, blendKind);
}

IntRect BandWindowRenderer::clipped(IntRect r) const
{
    r.y0 = std::max(r.y0, top);
    r.y1 = std::min(r.y1, end);
    if (r.y1 < r.y0) r.y1 = r.y0;
    return r;
}

IntRect BandWindowRenderer::footprint(int group, int list)
{
    const IntRect r = clipped(inner.footprint(group, list));
    return r.empty() ? IntRect{} : r;
}

bool BandWindowRenderer::render(int group, int list, RenderInStreamImage& destination, const IntRect& rect)
{
    const IntRect r = clipped(rect);
    if (r.empty()) return true;
    if (prefetch) inner.prefetch = prefetch;
    return inner.render(group, list, destination, r);
}

} // namespace norv::QMRenderer
