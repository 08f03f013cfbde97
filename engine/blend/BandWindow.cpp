/*
 * Splits a canvas into bands of rows and wraps a layer renderer so that it draws just the rows a
 * band's blend needs. beginBlend() fetches the window, which footprint() and render() then cut
 * their rectangles to.
 */
#include "engine/blend/BandWindow.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace norv::QMRenderer {

std::pair<int, int> bandRows(int band, int bands, int height)
{
    if (bands < 1 || band < 1 || band > bands || height < 1) return {0, 0};
    // Ten rows in 3 bands give [0, 3), [3, 6) and [6, 10). The product is taken in 64 bits, as
    // height times band can exceed an int.
    const auto at = [&](int k) { return int(std::int64_t(height) * k / bands); };
    return {at(band - 1), at(band)};
}

void BandWindowRenderer::beginBlend(int level, int levelWidth, int levelHeight, int blendKind)
{
    // The lists are rendered on the blender's start level, in whose rows the window is.
    std::tie(top, end) = blender.rowWindows().rendered;
    // The top rounds down and the end up, so the level-0 window covers every row touched in part.
    const std::int64_t h = std::max(levelHeight, 1);
    top0 = int(std::int64_t(top) * height / h);
    end0 = std::min(height, int((std::int64_t(end) * height + h - 1) / h));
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
