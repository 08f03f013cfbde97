#include "engine/project/AutoCrop.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv {

namespace {

constexpr std::uint32_t emptyPixel = 0xFFFFFFFFu;

// A map pixel is empty when its transparency byte (the fourth) is 255.
bool isEmpty(const std::uint8_t* row, int x)
{
    return row[4 * x + 3] == 255;
}

void setEmpty(std::uint8_t* row, int x)
{
    std::memcpy(row + 4 * x, &emptyPixel, 4);
}

} // namespace

bool autoCropMapSize(double panRange, double tiltRange, int& width, int& height)
{
    // 256 pixels per 360 degrees, at least 100 on the shorter side.
    double wd = std::max(panRange * 0.7111111111111111, 1.0);
    double hd = std::max(tiltRange * wd / panRange, 1.0);
    if (wd < 100.0) {
        hd *= 100.0 / wd;
        wd = 100.0;
    }
    if (hd < 100.0) {
        wd *= 100.0 / hd;
        hd = 100.0;
    }
    width = static_cast<int>(wd);
    height = static_cast<int>(hd);
    return width >= 4 && height >= 4;
}

double borderLineCoverage(const PanoImage& map, const CropRect& rect, int side, int& length, int& covered)
{
    length = 0;
    covered = 0;
    if (side < 0 || side > 3)
        return 0.0;
    if (side <= 1) {
        const int x = side == 0 ? rect.left : rect.right;
        for (int y = rect.top; y <= rect.bottom; ++y, ++length)
            covered += isEmpty(map.rowPointer(y), x) ? 0 : 1;
    } else {
        const std::uint8_t* row = map.rowPointer(side == 2 ? rect.top : rect.bottom);
        for (int x = rect.left; x <= rect.right; ++x, ++length)
            covered += isEmpty(row, x) ? 0 : 1;
    }
    return length > 0 ? static_cast<double>(length - covered) / length : 0.0;
}

void erodeCoverageMap(PanoImage& map, bool full360)
{
    const int w = map.width();
    const int h = map.height();
    std::vector<std::uint8_t> empty(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            empty[static_cast<std::size_t>(y) * w + x] = isEmpty(map.rowPointer(y), x) ? 1 : 0;
    auto emptyAt = [&](int x, int y) {
        if (y < 0 || y >= h)
            return false; // rows beyond the map do not take part
        if (x < 0 || x >= w) {
            if (!full360)
                return true;
            x = (x + w) % w;
        }
        return empty[static_cast<std::size_t>(y) * w + x] != 0;
    };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = map.rowPointer(y);
        for (int x = 0; x < w; ++x) {
            if (empty[static_cast<std::size_t>(y) * w + x])
                continue;
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy)
                for (int dx = -1; dx <= 1 && !touches; ++dx)
                    touches = emptyAt(x + dx, y + dy);
            if (touches)
                setEmpty(row, x);
        }
    }
}

void renderCoverageMap(std::vector<SamplerContext>& samplers, const PanoExtent& extent, PanoImage& map,
                       ColourContext* colourContext)
{
    const int w = map.width(), h = map.height();
    for (int y = 0; y < h; ++y)
        std::memset(map.rowPointer(y), 0xFF, static_cast<std::size_t>(w) * 4);
    RenderInImgData destination(&map);
    RenderView view;
    view.kind = ProjectionKind::Spherical;
    view.extent = extent;
    renderImageListInMemory(samplers, destination, {w, h}, nullptr, view, {}, colourContext,
                            QMRenderer::BlendMode::Overwrite, QMRenderer::WeightMode::None, 0, 0);
}

bool largestCoveredRectangle(const PanoImage& map, const CropRect& bound, bool full360, bool topRowOpen,
                             bool bottomRowOpen, CropRect& result)
{
    const int h = map.height();
    // A row at the map's edge holds its samples half a pixel inside the union's bound, so what
    // lies between them and the bound is known only where that edge is a pole, which every
    // image round it reaches.
    auto rowUsable = [&](int y) { return (y > 0 || topRowOpen) && (y < h - 1 || bottomRowOpen); };
    long long best = 0, bestOffset = 0;
    // Of rectangles of equal area the one nearest the bound's centre wins (offsets in half pixels).
    auto offer = [&](long long area, const CropRect& r) {
        const long long dx = (r.left + r.right) - (bound.left + bound.right);
        const long long dy = (r.top + r.bottom) - (bound.top + bound.bottom);
        const long long offset = dx * dx + dy * dy;
        if (area > best || (area == best && area > 0 && offset < bestOffset)) {
            best = area;
            bestOffset = offset;
            result = r;
        }
    };
    if (full360) {
        // Around a full turn the crop keeps the whole width: the longest run of covered rows.
        int runStart = bound.top;
        for (int y = bound.top; y <= bound.bottom + 1; ++y) {
            bool whole = y <= bound.bottom && rowUsable(y);
            for (int x = bound.left; whole && x <= bound.right; ++x)
                whole = !isEmpty(map.rowPointer(y), x);
            if (whole)
                continue;
            offer(static_cast<long long>(y - runStart) * (bound.right - bound.left + 1),
                  {bound.left, runStart, bound.right, y - 1});
            runStart = y + 1;
        }
        return best > 0;
    }
    // Row by row, each column's run of covered pixels ending in the row; the largest rectangle
    // under those heights comes from a stack of rising heights.
    const int width = bound.right - bound.left + 1;
    std::vector<int> heights(static_cast<std::size_t>(width), 0);
    std::vector<int> stack;
    stack.reserve(static_cast<std::size_t>(width) + 1);
    for (int y = bound.top; y <= bound.bottom; ++y) {
        const std::uint8_t* row = map.rowPointer(y);
        const bool usable = rowUsable(y);
        for (int i = 0; i < width; ++i)
            heights[static_cast<std::size_t>(i)] =
                usable && !isEmpty(row, bound.left + i) ? heights[static_cast<std::size_t>(i)] + 1 : 0;
        stack.clear();
        for (int i = 0; i <= width; ++i) {
            const int height = i < width ? heights[static_cast<std::size_t>(i)] : 0;
            while (!stack.empty() && heights[static_cast<std::size_t>(stack.back())] >= height) {
                const int tall = heights[static_cast<std::size_t>(stack.back())];
                stack.pop_back();
                const int from = stack.empty() ? 0 : stack.back() + 1;
                offer(static_cast<long long>(tall) * (i - from), {bound.left + from, y - tall + 1, bound.left + i - 1, y});
            }
            stack.push_back(i);
        }
    }
    return best > 0;
}

bool computeAutoCropExtent(const std::vector<ImageEntry*>& images, PanoExtent& extent, ColourContext* colourContext)
{
    std::vector<SamplerContext> samplers;
    makeSamplerContexts(images, samplers, 12, colourContext);
    SamplerRenderList list(samplers);
    PanoExtent range{0.0, 360.0, -90.0, 90.0};
    computeRenderExtent(list, range);
    const double p = range.panMax - range.panMin;
    const double t = range.tiltMax - range.tiltMin;
    if (!(p >= 0.1) || !(t > 0.0))
        return false;

    int w = 0, h = 0;
    if (!autoCropMapSize(p, t, w, h))
        return false;
    const bool full360 = std::abs(p - 360.0) < 0.0001;

    PanoImage map(w, h, PixelType::Rgba8);
    renderCoverageMap(samplers, range, map, colourContext);
    erodeCoverageMap(map, full360);

    const double total = static_cast<double>(w) * h;
    double empty = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            empty += isEmpty(map.rowPointer(y), x) ? 1.0 : 0.0;
    const double covered0 = total - empty;
    double covered = covered0;
    double area = total;
    CropRect rect{0, 0, w - 1, h - 1};
    std::vector<CropLineRecord> records;

    // The border line with the largest empty fraction (left and right never around a full
    // turn); ties keep the earlier side in the order left, right, top, bottom.
    int side = 0, lengths[4], coveredPixels[4];
    auto pickSide = [&]() {
        double fractions[4] = {0.0, 0.0, 0.0, 0.0};
        for (int s = 0; s < 4; ++s) {
            lengths[s] = coveredPixels[s] = 0;
            if (s >= 2 || !full360)
                fractions[s] = borderLineCoverage(map, rect, s, lengths[s], coveredPixels[s]);
        }
        side = 0;
        for (int s = 1; s < 4; ++s)
            if (fractions[s] > fractions[side])
                side = s;
        return fractions[side];
    };
    // Trims the picked side by one line unless the rectangle would keep fewer than three.
    auto trimSide = [&]() {
        int& edge = side == 0 ? rect.left : side == 1 ? rect.right : side == 2 ? rect.top : rect.bottom;
        const int opposite = side == 0 ? rect.right : side == 1 ? rect.left : side == 2 ? rect.bottom : rect.top;
        const int step = side == 0 || side == 2 ? 1 : -1;
        if (step * (opposite - edge) <= 2)
            return false;
        edge += step;
        covered -= coveredPixels[side];
        area -= lengths[side];
        return true;
    };

    while (area > 0.3 * total) {
        if (covered <= 0.75 * covered0)
            break;
        if (pickSide() == 0.0)
            break;
        records.push_back({lengths[side] / total, coveredPixels[side] / total,
                           (lengths[side] - coveredPixels[side]) / total});

        // Stop once the latest lines, a tenth of the map together, are nearly all covered.
        double lengthSum = 0.0, emptySum = 0.0;
        bool settled = false;
        for (auto r = records.rbegin(); r != records.rend(); ++r) {
            lengthSum += r->length;
            emptySum += r->empty;
            if (lengthSum >= 0.1) {
                settled = emptySum < 0.01;
                break;
            }
        }
        if (settled || !trimSide())
            break;
    }

    // The trimming bounds the crop; a finished panorama has no empty corner, so the crop ends on
    // the largest rectangle inside that bound whose every pixel is covered.
    CropRect whole;
    if (largestCoveredRectangle(map, rect, full360, range.tiltMin <= -90.0 + 1e-9, range.tiltMax >= 90.0 - 1e-9,
                                whole))
        rect = whole;

    const double panStep = p / w;
    const double tiltStep = t / h;
    extent = PanoExtent{range.panMin + rect.left * panStep, range.panMax - (w - 1 - rect.right) * panStep,
                        range.tiltMin + rect.top * tiltStep, range.tiltMax - (h - 1 - rect.bottom) * tiltStep};
    return true;
}

} // namespace norv
