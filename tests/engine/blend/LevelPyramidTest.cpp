#include "BlendTestSupport.h"

#include "engine/blend/LevelPyramid.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace blendtest;

namespace {

struct Lists
{
    StreamImageList images, details, outputs;
};

// Levels of a w x h pyramid of 16-bit images and outputs, with `detailLevels` detail maps.
void makeLists(Lists& l, int levels, int w, int h, bool wrap360, int detailLevels)
{
    l.images.allocateLevels(levels, w, h, PixelType::Rgba16Signed, 0, -1, wrap360,
                            StreamImage::FillEmptyBlack);
    l.outputs.allocateLevels(levels, w, h, PixelType::Rgba16Signed, 0, -1, wrap360,
                             StreamImage::FillEmptyBlack);
    if (detailLevels > 0)
        l.details.allocateLevels(detailLevels, w, h, PixelType::GrayFloat, 0, -1, wrap360, 0);
}

BlendSettings bandedSettings(bool banded)
{
    BlendSettings s;
    s.banded = banded;
    return s;
}

TEST(LevelPyramidTest, StripRule)
{
    struct Case
    {
        int width, threads, count, length;
    } cases[] = {
        {40, 8, 1, 40},                        // 16, 8, 4 and 2 strips would be narrower than 32 columns
        {1000, 8, 16, 63},                     // the last strip takes the remaining 55
        {64, 1, 2, 32},        {63, 1, 2, 32}, // the last strip may be narrower: 31
        {62, 1, 1, 62},        {0, 8, 1, 1},   // an empty rectangle still has one strip
        {100000, 4, 8, 12500},
    };
    for (const Case& c : cases) {
        const ColumnStrips s = columnChunks(c.width, c.threads);
        EXPECT_EQ(s.count, c.count) << c.width << " columns, " << c.threads << " threads";
        EXPECT_EQ(s.length, c.length) << c.width << " columns, " << c.threads << " threads";
        EXPECT_TRUE(s.count == 1 || s.length >= 32);
        EXPECT_GE(s.count * s.length, std::max(c.width, 1));
        EXPECT_LT((s.count - 1) * s.length, std::max(c.width, 1));
    }
}

TEST(LevelPyramidTest, BuildClipsTheRectangleAndLinksTheLevels)
{
    Lists l;
    makeLists(l, 4, 100, 60, false, 2);
    LevelPyramid pyramid;
    // Reaching past the output on the right and at the bottom, as a grown group rectangle does.
    buildLevelPyramid(pyramid, l.images, l.details, l.outputs, {10, 6, 500, 500}, 4, 3, false,
                      bandedSettings(true), nullptr, false, true, nullptr, -1.0);
    ASSERT_EQ(pyramid.levelCount, 4);
    ASSERT_EQ(pyramid.levels.size(), 4u);
    EXPECT_EQ(pyramid.bandFirst, 6);
    EXPECT_EQ(pyramid.bandEnd, 60);
    const IntRect footprints[] = {{10, 6, 100, 60}, {5, 3, 50, 30}, {2, 1, 25, 15}, {1, 0, 13, 8}};
    const auto falloff = buildLevelFalloffTable(4);
    for (int k = 0; k < 4; ++k) {
        const PyramidLevel& v = pyramid.levels[std::size_t(k)];
        SCOPED_TRACE(k);
        EXPECT_EQ(v.footprint, footprints[k]);
        EXPECT_EQ(v.rect, footprints[k]); // the output's bottom is inside the rectangle here
        EXPECT_EQ(v.width, l.outputs[k]->width());
        EXPECT_EQ(v.height, l.outputs[k]->height());
        EXPECT_EQ(v.image, l.images[k]);
        EXPECT_EQ(v.output, l.outputs[k]);
        EXPECT_EQ(v.crossfadeSharpness, falloff[std::size_t(k)]);
        EXPECT_EQ(v.levelWidth, float(100.0 / (1 << k)));
        EXPECT_EQ(v.mode, 3);
        EXPECT_EQ(v.rowsDone, footprints[k].y0 - 2);
        EXPECT_EQ(v.bandFirstRow, footprints[k].y0);
        EXPECT_TRUE(v.bandRelativeRows);
        // Detail maps for the first two levels only.
        EXPECT_EQ(v.detail != nullptr, k < 2);
        EXPECT_EQ(v.detailRowCache[0] != nullptr, k < 2);
        EXPECT_EQ(v.detailReduceScratch.size(), k < 2 ? std::size_t(v.stripCount) : 0u);
        EXPECT_EQ(v.coarseDetail != nullptr, k < 1);
        // Banded: four cache rows of empty pixels (every bit set).
        ASSERT_NE(v.imageRowCache[3], nullptr);
        for (int j = 0; j < 4; ++j)
            for (int b = 0; b < v.width * 8; ++b) ASSERT_EQ(v.imageRowCache[j][b], 0xFF);
        if (k < 3) {
            EXPECT_EQ(v.coarseImage, l.images[k + 1]);
            EXPECT_EQ(v.coarseWidth, l.outputs[k + 1]->width());
            EXPECT_EQ(v.coarseHeight, l.outputs[k + 1]->height());
            EXPECT_EQ(v.coarseRowCache[2], pyramid.levels[std::size_t(k + 1)].imageRowCache[2]);
            EXPECT_EQ(v.coarseFirstRow, footprints[k].y0 / 2);
        }
        // Strip scratch of the strip length for every strip, zeroed.
        const ColumnStrips strips = columnChunks(footprints[k].x1 - footprints[k].x0, poolMain.threadCount());
        ASSERT_EQ(v.stripCount, strips.count);
        ASSERT_EQ(v.reduceScratch.size(), std::size_t(strips.count));
        EXPECT_EQ(v.reduceScratch[0].bytes, (strips.length + 10) * 8 * 4 * 4);
        EXPECT_EQ(v.stripScratch.back().bytes, ((strips.length + 1) / 2 + 8) * 8 * 4 * 4);
        EXPECT_EQ(v.stripScratch[0].rows[1] - v.stripScratch[0].rows[0], v.stripScratch[0].bytes / 16);
        for (int i = 0; i < v.reduceScratch[0].bytes / 4; ++i)
            ASSERT_EQ(v.reduceScratch[0].block[std::size_t(i)], 0.0f);
    }
    const PyramidLevel& last = pyramid.levels.back();
    EXPECT_EQ(last.coarseImage, nullptr);
    EXPECT_EQ(last.coarseWidth, 0);
    EXPECT_EQ(last.coarseHeight, 0);
    EXPECT_EQ(last.coarseRowCache[0], nullptr);

    // Without bands there are no image caches, and a rectangle ending above the bottom keeps
    // reaching it in rect.
    LevelPyramid whole;
    buildLevelPyramid(whole, l.images, l.details, l.outputs, {0, 0, 40, 30}, 4, 1, false,
                      bandedSettings(false), nullptr, false, true, nullptr, -1.0);
    EXPECT_EQ(whole.levels[0].imageRowCache[0], nullptr);
    EXPECT_EQ(whole.levels[0].bandFirstRow, 0);
    EXPECT_EQ(whole.levels[1].footprint, (IntRect{0, 0, 20, 15}));
    EXPECT_EQ(whole.levels[1].rect, (IntRect{0, 0, 20, 30}));
    EXPECT_EQ(whole.levels[0].detailRowCache[0] != nullptr, true);
}

// Band images: row r of a band is stored at r - (the band's first row). Each band is written as
// the blender writes it, then the cache slides; the cache must hold the global rows end - 4 ..
// end - 1, empty above row 0.
TEST(LevelPyramidTest, SlideBandCacheKeepsTheFourRowsAboveTheBand)
{
    constexpr int W = 24, H = 32;
    Lists l;
    makeLists(l, 2, W, H, false, 1);
    LevelPyramid pyramid;
    buildLevelPyramid(pyramid, l.images, l.details, l.outputs, {0, 0, W, H}, 2, 3, false,
                      bandedSettings(true), nullptr, false, true, nullptr, -1.0);
    PyramidLevel& v = pyramid.levels[0];
    auto pixelOf = [](int globalRow, int x) {
        return PixelRgba16Signed{std::int16_t(globalRow * 100 + x), std::int16_t(globalRow), 7, 0};
    };
    auto writeBand = [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            RowPin pin(*l.images[0], y - first, false, currentWorkerIndex());
            auto* row = reinterpret_cast<PixelRgba16Signed*>(pin.data());
            for (int x = 0; x < W; ++x) row[x] = pixelOf(y, x);
            RowPin d(*l.details[0], y - first, false, currentWorkerIndex());
            for (int x = 0; x < W; ++x) reinterpret_cast<float*>(d.data())[x] = float(y) + 0.5f;
        }
    };
    auto expectCache = [&](int end) {
        for (int j = 0; j < 4; ++j) {
            const int y = end - 4 + j;
            const auto* row = reinterpret_cast<const PixelRgba16Signed*>(v.imageRowCache[j]);
            const auto* detail = reinterpret_cast<const float*>(v.detailRowCache[j]);
            for (int x = 0; x < W; ++x) {
                if (y < 0) {
                    ASSERT_EQ(std::uint16_t(row[x].a), 0xFFFF) << "row " << y;
                    ASSERT_EQ(detail[x], 0.0f);
                } else {
                    const PixelRgba16Signed want = pixelOf(y, x);
                    ASSERT_EQ(std::memcmp(&row[x], &want, 8), 0) << "band end " << end << ", row " << y;
                    ASSERT_EQ(detail[x], float(y) + 0.5f);
                }
            }
        }
    };
    // Bands of 1, 2, 1, 6 (reloads all four) and 4 rows.
    int first = 0;
    for (int rows : {1, 2, 1, 6, 4}) {
        const int end = first + rows;
        writeBand(first, end);
        slideBandCache(first, end, pyramid, 0);
        EXPECT_EQ(v.bandFirstRow, end);
        expectCache(end);
        first = end;
    }
    // The finer level follows a coarse level's band.
    slideBandCache(pyramid.levels[1].bandFirstRow, 3, pyramid, 1);
    EXPECT_EQ(pyramid.levels[0].coarseFirstRow, 3);

    // Rows outside the image are never read: with absolute rows, a band above row 0 is empty.
    v.bandRelativeRows = false;
    v.bandFirstRow = -8;
    slideBandCache(-8, -4, pyramid, 0);
    expectCache(-4);
}

TEST(LevelPyramidTest, PoleRowsNarrowTowardsTheFinerLevels)
{
    constexpr int W = 512, H = 256, N = 5;
    Lists l;
    makeLists(l, N, W, H, true, 0);
    ProjectedExtent frame; // spherical, full turn, -90 .. 90
    BlendSettings s;
    for (bool smooth : {true, false}) {
        LevelPyramid pyramid;
        buildLevelPyramid(pyramid, l.images, l.details, l.outputs, {0, 0, W, H}, N, 1, true, s, nullptr, true,
                          smooth, &frame, -1.0);
        double a = 6.0;
        for (int k = N - 2; k >= 0; --k, a *= 0.7092198581560284) {
            const PyramidLevel& v = pyramid.levels[std::size_t(k)];
            const float want =
                k >= 1 ? float(std::min(double(v.coarseHeight - 1), v.coarseWidth / 360.0 * a)) : 0.0f;
            EXPECT_FLOAT_EQ(v.poleRowsTop, want) << k;
            EXPECT_FLOAT_EQ(v.poleRowsBottom, want) << k;
            EXPECT_GT(v.coarseWidth / 360.0 * a, 0.01);
        }
        EXPECT_EQ(pyramid.levels[std::size_t(N - 1)].poleRowsTop, 0.0f);
        EXPECT_EQ(pyramid.levels[1].poleTop, smooth);
        EXPECT_EQ(pyramid.levels[1].poleBottom, smooth);
    }
    // Poles only where the output reaches them, and never without a frame or full turn.
    ProjectedExtent half = frame;
    half.extent.tiltMin = -60.0;
    LevelPyramid upper;
    buildLevelPyramid(upper, l.images, l.details, l.outputs, {0, 0, W, H}, N, 1, true, s, nullptr, true, true,
                      &half, -1.0);
    EXPECT_EQ(upper.levels[1].poleRowsTop, 0.0f);
    EXPECT_GT(upper.levels[1].poleRowsBottom, 0.0f);
    EXPECT_FALSE(upper.levels[1].poleTop);
    LevelPyramid notWrapped;
    buildLevelPyramid(notWrapped, l.images, l.details, l.outputs, {0, 0, W, H}, N, 1, false, s, nullptr, true,
                      true, &frame, -1.0);
    EXPECT_EQ(notWrapped.levels[1].poleRowsBottom, 0.0f);
    // A narrow image field of view shrinks the band until it is under a hundredth of a row.
    LevelPyramid narrow;
    buildLevelPyramid(narrow, l.images, l.details, l.outputs, {0, 0, W, H}, N, 1, true, s, nullptr, true,
                      true, &frame, 0.02);
    for (const PyramidLevel& v : narrow.levels) EXPECT_EQ(v.poleRowsTop, 0.0f);
}

TEST(LevelPyramidTest, AngularWidthOfAViewIsItsFieldOfView)
{
    ProjectedExtent view{1, {10.0, 20.0, 0.0, 75.0}}; // yaw, pitch, roll, field of view
    EXPECT_EQ(view.angularWidth(), 75.0);
    ProjectedExtent cylinder{2, {-30.0, 90.0, -40.0, 40.0}};
    EXPECT_EQ(cylinder.angularWidth(), 120.0);
}

TEST(LevelPyramidTest, ReleaseFreesEveryBufferAndTheFinerLevelsViews)
{
    Lists l;
    makeLists(l, 3, 64, 40, false, 3);
    auto pyramid = std::make_unique<LevelPyramid>();
    buildLevelPyramid(*pyramid, l.images, l.details, l.outputs, {0, 0, 64, 40}, 3, 3, false,
                      bandedSettings(true), nullptr, false, true, nullptr, -1.0);
    releaseLevelBuffers(*pyramid, 1);
    const PyramidLevel& one = pyramid->levels[1];
    EXPECT_EQ(one.imageRowCache[0], nullptr);
    EXPECT_EQ(one.detailRowCache[3], nullptr);
    EXPECT_TRUE(one.reduceScratch.empty() && one.stripScratch.empty() && one.detailReduceScratch.empty());
    EXPECT_EQ(pyramid->levels[0].coarseRowCache[0], nullptr);
    EXPECT_EQ(pyramid->levels[0].coarseDetailRowCache[0], nullptr);
    EXPECT_NE(pyramid->levels[0].imageRowCache[0], nullptr);
    EXPECT_NE(pyramid->levels[2].imageRowCache[0], nullptr);

    releaseLevelBuffers(*pyramid);
    for (const PyramidLevel& v : pyramid->levels) {
        EXPECT_EQ(v.imageRowCache[0], nullptr);
        EXPECT_EQ(v.coarseRowCache[0], nullptr);
        EXPECT_TRUE(v.stripScratch.empty());
    }

    std::vector<std::vector<std::unique_ptr<LevelPyramid>>> groups(2);
    groups[0].push_back(std::move(pyramid));
    groups[1].push_back(std::make_unique<LevelPyramid>());
    buildLevelPyramid(*groups[1][0], l.images, l.details, l.outputs, {0, 0, 64, 40}, 3, 3, false,
                      bandedSettings(true), nullptr, false, true, nullptr, -1.0);
    releaseGroupPyramids(groups);
    EXPECT_TRUE(groups.empty());
    // The images belong to their lists and outlive the pyramids.
    EXPECT_EQ(l.images[2]->width(), 16);
}

} // namespace
