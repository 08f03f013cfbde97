/*
 * Keeps a seam mask with its reduced copies and turns them into blend weights from 0 to 1.
 * buildPyramid() must run before sampling: it fills `levels` from `mask`, in full or for the
 * wanted rows alone. sample() and sampleRow() then choose a mask level for the blend level, scale
 * the fractions to that level's size and mix four neighbouring pixels. Both go through the same
 * two helpers, which is what keeps their weights equal.
 */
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
    // Without this test, assigning a mask to itself would delete the image and then keep the
    // dangling pointer.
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

int BlendMask::buildPyramid(int blendLevels, const std::vector<std::pair<int, int>>* rows)
{
    if (!mask) return -1;
    const int count = pyramidLevels(blendLevels);
    levels.allocateLevels(count, mask->width(), mask->height(), PixelType::Gray8, 0, 0, wrap360, 0);
    // A list of rows whose length is not the number of mask levels is ignored, and the whole
    // pyramid is built.
    if (!rows || int(rows->size()) != count) {
        levels[0]->copyPixelsFrom(mask);
        for (int i = 0; i + 1 < count; ++i)
            levels[i]->pyramidReduceGray(*levels[i + 1], {0, 0, levels[i]->width(), levels[i]->height()}, wrap360);
        return count - 1;
    }
    // Only the rows wanted: the mask's other rows are never read back from its swap file.
    const auto [first, end] = (*rows)[0];
    const int worker = currentWorkerIndex();
    const std::size_t bytes = std::size_t(mask->width());
    for (int y = std::max(first, 0); y < std::min(end, mask->height()); ++y) {
        const RowPin in(*mask, y, true, worker);
        RowPin out(*levels[0], y, false, worker);
        std::copy_n(in.data(), bytes, out.data());
    }
    for (int i = 0; i + 1 < count; ++i) {
        // The rectangle is in rows of the finer level, twice those of the coarser one: rows 10 to
        // 20 of level i + 1 are made from 20 to 40 of level i. Levels are made in order, since
        // each reads the one before.
        const auto [c0, c1] = (*rows)[std::size_t(i + 1)];
        if (c0 < c1) levels[i]->pyramidReduceGray(*levels[i + 1], {0, 2 * c0, levels[i]->width(), 2 * c1}, wrap360);
    }
    return count - 1;
}

namespace {

// The mask level a blend level reads.
int maskLevelFor(int count, int level, int reductionCount)
{
    // With reductionCount 2 and a blend of 8 levels there are 7 mask levels: blend levels 0 to 3
    // read mask level 0, level 4 reads 1, and level 8 reads 5. The clamp keeps fine levels on the
    // largest mask.
    return std::clamp(level - reductionCount - 1, 0, std::max(count - 1, 0));
}

StreamImage* levelFor(const StreamImageList& levels, int level, int reductionCount)
{
    // The list must not be empty, as the index is then still 0; callers test for that first.
    return levels[maskLevelFor(levels.size(), level, reductionCount)];
}

// Rows r0, r1 and the fraction of y between them, for a bilinear sample at y.
struct SampleRows
{
    int r0, r1;
    float fy;
};
SampleRows sampleRows(int height, float y)
{
    const int cy = int(y);
    // At the bottom edge both rows are the last one: for y = 99.5 in 100 rows, r0 and r1 are 99,
    // so the fraction has no effect on the result.
    const int r0 = std::clamp(cy, 0, height - 1), r1 = std::clamp(cy + 1, 0, height - 1);
    return {r0, r1, y - float(r0)};
}

// The bilinear sample at x between two pinned rows.
std::uint8_t sampleBetween(const std::uint8_t* top, const std::uint8_t* bottom, int width, float x, float fy,
                           bool wrap360)
{
    const int cx = int(x);
    auto column = [&](int c) {
        // At x = 639.25 in 640 columns, a 360-degree mask mixes column 639 with a quarter of
        // column 0, which closes the seam at the edge; otherwise column 639 is used twice. The
        // remainder of a negative column is negative, hence the added width.
        if (!wrap360) return std::clamp(c, 0, width - 1);
        c %= width;
        return c < 0 ? c + width : c;
    };
    const int c0 = column(cx), c1 = column(cx + 1);
    const float p00 = top[c0], p01 = top[c1], p10 = bottom[c0], p11 = bottom[c1];
    const float fx = x - float(c0);
    const float upper = fx * p01 + (1.0f - fx) * p00;
    const float lower = fx * p11 + (1.0f - fx) * p10;
    const float s = upper * (1.0f - fy) + lower * fy;
    if (s > 255.0f) return 255;
    // The fraction is cut off, not rounded: 127.9 gives 127.
    return std::uint8_t(int(std::max(s, 0.0f)));
}

} // namespace

int BlendMask::maskLevelOf(int level, int blendLevels) const
{
    // Worked out from the level count rather than from `levels`, so it can be asked before
    // buildPyramid(), for instance to plan the rows passed to it.
    return maskLevelFor(pyramidLevels(blendLevels), level, reductionCount);
}

float BlendMask::sample(float u, float v, int level) const
{
    assert(levels.size() > 0 && "BlendMask::sample before buildPyramid");
    if (levels.size() == 0) return 1.0f;
    StreamImage& image = *levelFor(levels, level, reductionCount);
    const float x = u * float(image.width()), y = v * float(image.height());
    return float(double(sampleGray8Bilinear(image, x, y, wrap360)) * 0.00392156862745098);
}

void BlendMask::sampleRow(int x0, int n, float levelWidth, float v, int level, float* out) const
{
    assert(levels.size() > 0 && "BlendMask::sampleRow before buildPyramid");
    if (levels.size() == 0) {
        std::fill(out, out + n, 1.0f);
        return;
    }
    StreamImage& image = *levelFor(levels, level, reductionCount);
    const int w = image.width();
    const SampleRows rows = sampleRows(image.height(), v * float(image.height()));
    const int worker = currentWorkerIndex();
    const RowPin top(image, rows.r0, true, worker), bottom(image, rows.r1, true, worker);
    for (int i = 0; i < n; ++i) {
        // The division comes before the multiplication, in the order sample() has them, so
        // rounding is the same. Pixel 100 of a level 400 wide falls on column 50 of a mask 200
        // wide.
        const float x = float(x0 + i) / levelWidth * float(w);
        out[i] = float(double(sampleBetween(top.data(), bottom.data(), w, x, rows.fy, wrap360)) * 0.00392156862745098);
    }
}

std::uint8_t sampleGray8Bilinear(StreamImage& image, float x, float y, bool wrap360)
{
    const SampleRows rows = sampleRows(image.height(), y);
    const int worker = currentWorkerIndex();
    // Both rows stay pinned until the sample is taken; sampleRow() avoids repeating this for each
    // pixel.
    const RowPin top(image, rows.r0, true, worker), bottom(image, rows.r1, true, worker);
    return sampleBetween(top.data(), bottom.data(), image.width(), x, rows.fy, wrap360);
}

} // namespace norv::QMRenderer
