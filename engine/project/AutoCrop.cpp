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
    for (int y = 0; y < h; ++y)
        std::memset(map.rowPointer(y), 0xFF, static_cast<std::size_t>(w) * 4);
    RenderInImgData destination(&map);
    RenderView view;
    view.kind = ProjectionKind::Spherical;
    view.extent = range;
    renderImageListInMemory(samplers, destination, {w, h}, nullptr, view, {}, colourContext,
                            QMRenderer::BlendMode::Overwrite, QMRenderer::WeightMode::None, 0, 0);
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

    const double panStep = p / w;
    const double tiltStep = t / h;
    extent = PanoExtent{range.panMin + rect.left * panStep, range.panMax - (w - 1 - rect.right) * panStep,
                        range.tiltMin + rect.top * tiltStep, range.tiltMax - (h - 1 - rect.bottom) * tiltStep};
    return true;
}

} // namespace norv
