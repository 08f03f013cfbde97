#include "engine/blend/BlendMask.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace norv::QMRenderer {

BlendMask::BlendMask(StreamImage* mask, int reductionCount, bool wrap360)
    : mask(mask), reductionCount(reductionCount), wrap360(wrap360)
{
}

BlendMask::BlendMask(BlendMask&& other) noexcept
    : mask(std::exchange(other.mask, nullptr)), region(other.region), reductionCount(other.reductionCount),
      wrap360(other.wrap360), levels(std::move(other.levels))
{
}

BlendMask& BlendMask::operator=(BlendMask&& other) noexcept
{
    if (this != &other) {
        delete mask;
        levels.clear();
        mask = std::exchange(other.mask, nullptr);
        region = other.region;
        reductionCount = other.reductionCount;
        wrap360 = other.wrap360;
        levels = std::move(other.levels);
    }
    return *this;
}

BlendMask::~BlendMask()
{
    delete mask;
    levels.clear();
}

int BlendMask::buildPyramid(int blendLevels)
{
    if (!mask) return -1;
    const int count = std::max(1, blendLevels - reductionCount + 1);
    levels.allocateLevels(count, mask->width(), mask->height(), PixelType::Gray8, 0, 0, wrap360, 0);
    levels[0]->copyPixelsFrom(mask);
    for (int i = 0; i + 1 < count; ++i)
        levels[i]->pyramidReduceGray(*levels[i + 1], {0, 0, levels[i]->width(), levels[i]->height()}, wrap360);
    return count - 1;
}

float BlendMask::sample(float u, float v, int level) const
{
    const int count = levels.size();
    assert(count > 0 && "BlendMask::sample before buildPyramid");
    if (count == 0) return 1.0f;
    int i = level - reductionCount - 1;
    if (i > count - 1)
        i = count - 1;
    else if (i < 0)
        i = 0;
    StreamImage& image = *levels[i];
    const float x = u * float(image.width()), y = v * float(image.height());
    return float(double(sampleGray8Bilinear(image, x, y, wrap360)) * 0.00392156862745098);
}

std::uint8_t sampleGray8Bilinear(StreamImage& image, float x, float y, bool wrap360)
{
    const int w = image.width(), h = image.height();
    const int cx = int(x), cy = int(y);
    const int r0 = std::clamp(cy, 0, h - 1), r1 = std::clamp(cy + 1, 0, h - 1);
    auto column = [&](int c) {
        if (!wrap360) return std::clamp(c, 0, w - 1);
        c %= w;
        return c < 0 ? c + w : c;
    };
    const int c0 = column(cx), c1 = column(cx + 1);
    const int worker = currentWorkerIndex();
    float p00, p01, p10, p11;
    {
        const std::uint8_t* row = image.lockRow(r0, true, worker);
        p00 = row[c0];
        p01 = row[c1];
        image.unlockRow(r0, worker);
    }
    {
        const std::uint8_t* row = image.lockRow(r1, true, worker);
        p10 = row[c0];
        p11 = row[c1];
        image.unlockRow(r1, worker);
    }
    const float fx = x - float(c0), fy = y - float(r0);
    const float top = fx * p01 + (1.0f - fx) * p00;
    const float bottom = fx * p11 + (1.0f - fx) * p10;
    const float s = top * (1.0f - fy) + bottom * fy;
    if (s > 255.0f) return 255;
    return std::uint8_t(int(std::max(s, 0.0f)));
}

} // namespace norv::QMRenderer
