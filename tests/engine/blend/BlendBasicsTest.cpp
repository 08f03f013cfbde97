#include "BlendTestSupport.h"

#include "engine/blend/BandPartFile.h"
#include "engine/blend/BlendMask.h"
#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/LevelPixels.h"
#include "engine/image/PixelTypes.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace blendtest;

namespace {

// ---- Level planning and band rows ----

TEST(PyramidPlan, LevelsFollowSizeWrapAndCoverage)
{
    struct Case
    {
        int width, height;
        bool wrap;
        double angular, fov;
        int levels, used;
    };
    const Case cases[] = {
        {20, 20, false, -1, -1, 2, 2},     // one halving, then 10 < 20
        {19, 20, false, -1, -1, 1, 1},     // too narrow to halve
        {0, 0, false, -1, -1, 1, 1},       // an empty output still has its one level
        {8000, 8000, true, 360, 90, 10, 9}, // a quarter of the width: 2^9 <= 1000 < 2^10
        {8000, 8000, true, 360, 200, 10, 10},
    };
    for (const Case& c : cases) {
        int levels = 0, used = 0;
        planPyramidLevels(levels, used, c.width, c.height, c.wrap, 20, c.angular, c.fov);
        EXPECT_EQ(levels, c.levels) << c.width << "x" << c.height;
        EXPECT_EQ(used, c.used) << c.width << "x" << c.height;
    }
    // Odd 360-degree widths halve downwards, others upwards.
    StreamImageList wrapped, flat;
    wrapped.allocateLevels(2, 1025, 40, PixelType::Gray8, 0, 0, true, 0);
    flat.allocateLevels(2, 1025, 40, PixelType::Gray8, 0, 0, false, 0);
    EXPECT_EQ(wrapped[1]->width(), 512);
    EXPECT_EQ(flat[1]->width(), 513);
}

TEST(PyramidPlan, BandRowsShrinkWithWidthAndExposures)
{
    BlendSettings s;
    EXPECT_EQ(s.bandRowsForSize(136000, 100000, 1), 1088);
    EXPECT_EQ(s.bandRowsForSize(136000, 100000, 3), 544);
    EXPECT_EQ(s.bandRowsForSize(8000, 100000, 1), 2048);
    EXPECT_EQ(s.bandRowsForSize(300000, 100000, 1), 128);
    EXPECT_EQ(s.bandRowsForSize(300000, 100000, 6), 24);  // 128 * 3 / 8 / 2
    EXPECT_EQ(s.bandRowsForSize(300000, 100000, 9), 16);  // 128 / 4 / 2
    EXPECT_EQ(s.bandRowsForSize(8000, 10, 1), 16);        // never more than height + 6
    s.bandRowsNarrow = 1;
    EXPECT_EQ(s.bandRowsForSize(8000, 100, 3), 1); // a band never becomes empty
}

TEST(PyramidPlan, FalloffAndMargins)
{
    const auto t = buildLevelFalloffTable(10);
    EXPECT_EQ(t[0], 96.0f);
    for (int k = 1; k < 18; ++k) EXPECT_LE(t[std::size_t(k)], t[std::size_t(k - 1)]);
    EXPECT_EQ(t[17], 0.84f);
    EXPECT_EQ(growRectForLevels({10, 10, 20, 20}, 3, 5, 100, 100, false), (IntRect{6, 6, 24, 24}));
    EXPECT_EQ(growRectForLevels({2, 10, 20, 20}, 3, 5, 100, 100, true), (IntRect{0, 6, 100, 24}));
}

TEST(PyramidPlan, PoleRowsNarrowTowardsTheFinerLevels)
{
    constexpr int N = 5;
    std::vector<int> widths, heights;
    for (int k = 0; k < N; ++k) widths.push_back(512 >> k), heights.push_back(256 >> k);
    ProjectedExtent frame; // spherical, full turn, -90 .. 90
    std::vector<float> top, bottom;
    planPoleRows(frame, true, -1.0, widths, heights, top, bottom);
    ASSERT_EQ(top.size(), std::size_t(N));
    double a = 6.0;
    for (int k = N - 2; k >= 0; --k, a *= 0.7092198581560284) {
        const double t = widths[std::size_t(k + 1)] / 360.0 * a;
        const float want = k >= 1 ? float(std::min(double(heights[std::size_t(k + 1)] - 1), t)) : 0.0f;
        EXPECT_FLOAT_EQ(top[std::size_t(k)], want) << k;
        EXPECT_FLOAT_EQ(bottom[std::size_t(k)], want) << k;
        EXPECT_GT(t, 0.01);
    }
    EXPECT_EQ(top[std::size_t(N - 1)], 0.0f);
    // Poles only where the output reaches them, and never without a full turn.
    ProjectedExtent half = frame;
    half.extent.tiltMin = -60.0;
    planPoleRows(half, true, -1.0, widths, heights, top, bottom);
    EXPECT_EQ(top[1], 0.0f);
    EXPECT_GT(bottom[1], 0.0f);
    planPoleRows(frame, false, -1.0, widths, heights, top, bottom);
    EXPECT_EQ(bottom[1], 0.0f);
    // A narrow image field of view shrinks the band until it is under a hundredth of a row.
    planPoleRows(frame, true, 0.02, widths, heights, top, bottom);
    for (float r : top) EXPECT_EQ(r, 0.0f);
}

TEST(PyramidPlan, AngularWidthOfAViewIsItsFieldOfView)
{
    ProjectedExtent view{1, {10.0, 20.0, 0.0, 75.0}}; // yaw, pitch, roll, field of view
    EXPECT_EQ(view.angularWidth(), 75.0);
    ProjectedExtent cylinder{2, {-30.0, 90.0, -40.0, 40.0}};
    EXPECT_EQ(cylinder.angularWidth(), 120.0);
}

TEST(StreamImageListTest, ReusesSameSizesAndReportsSwapErrors)
{
    StreamImageList list;
    list.allocateLevels(3, 64, 40, PixelType::RgbaHalf, 0, 0, false, 2);
    StreamImage* first = list[0];
    list.allocateLevels(3, 64, 40, PixelType::Rgba16Signed, 0, 0, false, 2); // type not compared
    EXPECT_EQ(list[0], first);
    list.allocateLevels(3, 64, 41, PixelType::RgbaHalf, 0, 0, false, 2);
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list[2]->height(), 11);
    // Band images: rows (r + 7) / 2 per level.
    list.allocateLevels(3, 64, 400, PixelType::RgbaHalf, 0, 16, false, 2);
    EXPECT_EQ(list[1]->height(), 11);
    EXPECT_EQ(list[2]->height(), 9);

    list[1]->ioError = true;
    EXPECT_TRUE(list.clear());
    EXPECT_TRUE(list.empty());

    auto kept = std::make_unique<StreamImage>(8, 8, PixelType::Gray8);
    list.push(kept.get());
    list.keepFirst = true;
    EXPECT_FALSE(list.clear());
    EXPECT_EQ(kept->width(), 8); // still alive
}

TEST(ProgressRangeTest, MapsFractionsAndResets)
{
    std::vector<double> seen;
    ProgressRange range;
    range.progress = [&](double v) { seen.push_back(v); };
    range.offset = 0.5;
    range.scale = 0.25;
    range.report(0.5);
    range.report(-3.0);
    range.error = true;
    range.reset();
    range.report(0.5);
    EXPECT_EQ(seen, (std::vector<double>{0.625, -1.0}));
    EXPECT_TRUE(range.error);
    EXPECT_EQ(range.scale, 1.0);

    // The render's form: both callbacks at construction, the progress one replaced later.
    bool stop = false;
    ProgressRange job([&](double v) { seen.push_back(v); }, [&] { return stop; });
    job.offset = 0.5;
    job.scale = 0.5;
    job.setCallback([&](double v) { seen.push_back(10.0 + v); });
    job.report(0.5);
    stop = true;
    EXPECT_EQ(seen.back(), 10.5);
    EXPECT_TRUE(job.cancelled());
    EXPECT_FALSE(job.error);
}

// ---- Blend plan ----

OverlapTest pairs(std::vector<std::pair<int, int>> overlapping)
{
    return [overlapping](int a, int b) {
        for (auto [x, y] : overlapping)
            if ((x == a && y == b) || (x == b && y == a)) return true;
        return false;
    };
}

TEST(BlendPlanTest, GroupsOfNonOverlappingImages)
{
    const std::vector<BlendPlanImage> three(3);
    const OverlapTest middle = pairs({{0, 1}, {1, 2}});
    struct Case
    {
        bool overlapGrouping, single, firstFit;
        std::vector<BlendGroup> groups;
    };
    const Case cases[] = {
        {true, false, true, {{{{0, 2}}}, {{{1}}}}},  // first fit
        {true, false, false, {{{{0, 2}}}, {{{1}}}}}, // seeded by image 1, then reversed
        {true, true, false, {{{{0, 1, 2}}}}},        // kinds 1 and 4
        {false, false, false, {{{{2}}}, {{{1}}}, {{{0}}}}},
    };
    for (const Case& c : cases) {
        std::vector<BlendGroup> groups;
        buildBlendGroups(groups, three, middle, c.overlapGrouping, c.single, c.firstFit, 0);
        EXPECT_EQ(groups, c.groups);
    }
    std::vector<BlendGroup> groups;
    buildBlendGroups(groups, {}, middle, true, false, false, 0);
    EXPECT_TRUE(groups.empty());
    buildBlendGroups(groups, three, pairs({}), true, false, false, 0);
    EXPECT_EQ(groups, (std::vector<BlendGroup>{{{{0, 1, 2}}}}));
}

TEST(BlendPlanTest, SeriesStayTogetherSplitByPosition)
{
    // Two brackets of two exposures, (0, 1) and (2, 3); image 0 overlaps the second bracket.
    std::vector<BlendPlanImage> images{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    std::vector<BlendGroup> groups;
    buildBlendGroups(groups, images, pairs({{0, 2}, {0, 3}}), true, false, true, 1);
    EXPECT_EQ(groups, (std::vector<BlendGroup>{{{{0}, {1}}}, {{{2}, {3}}}}));
    // Without overlap grouping a bracket still travels whole.
    buildBlendGroups(groups, images, pairs({}), false, false, true, 2);
    EXPECT_EQ(groups, (std::vector<BlendGroup>{{{{0}, {1}}}, {{{2}, {3}}}}));
    // Other HDR modes ignore the series.
    buildBlendGroups(groups, images, pairs({}), false, false, true, 0);
    EXPECT_EQ(groups.size(), 4u);

    images[3].seriesPosition = 256;
    EXPECT_THROW(buildBlendGroups(groups, images, pairs({}), true, false, true, 1), std::invalid_argument);
}

TEST(BlendPlanTest, EnsureCachesUntilInvalidated)
{
    BlendPlan plan;
    plan.images.resize(3);
    plan.overlaps = pairs({{0, 1}, {1, 2}});
    plan.ensure(16);
    const auto first = plan.groups;
    plan.ensure(1);
    EXPECT_EQ(plan.groups, first);
    plan.invalidate();
    plan.ensure(1);
    EXPECT_EQ(plan.groups.size(), 1u);
    EXPECT_EQ(blendPlanMargin(0.0, 100.0, false, true), 0.0);
}

// ---- Blend masks ----

TEST(BlendMaskTest, SamplesLevelsAndWraps)
{
    auto* image = new StreamImage(16, 8, PixelType::Gray8);
    for (int y = 0; y < 8; ++y) {
        RowPin pin(*image, y, false, currentWorkerIndex());
        for (int x = 0; x < 16; ++x) pin.data()[x] = x < 15 ? 255 : 0;
    }
    BlendMask mask(image, 1, true);
    EXPECT_EQ(mask.buildPyramid(4), 3);
    EXPECT_EQ(mask.levels.size(), 4);
    EXPECT_EQ(mask.levels[3]->width(), 2);
    // Levels at or below the reduction read the working-size mask.
    EXPECT_FLOAT_EQ(mask.sample(0.25f, 0.5f, 0), 1.0f);
    EXPECT_FLOAT_EQ(mask.sample(0.25f, 0.5f, 2), 1.0f);
    // The last column blends with column 0 across the wrap.
    EXPECT_EQ(sampleGray8Bilinear(*mask.levels[0], 15.5f, 2.0f, true), 127);
    EXPECT_EQ(sampleGray8Bilinear(*mask.levels[0], 15.5f, 2.0f, false), 0);
    BlendMask moved = std::move(mask);
    EXPECT_EQ(mask.mask, nullptr);
    EXPECT_EQ(moved.levels.size(), 4);
}

// ---- Pixel merges ----

TEST(LevelPixelsTest, CrossfadeAndMaskTable)
{
    using P16 = PixelRgba16Signed;
    struct Case
    {
        P16 p, o;
        float sharpness, mask; // mask < 0: crossfade
        P16 expected;
    };
    const Case cases[] = {
        {{100, 200, 300, 0}, {300, 400, 500, 0}, 96.0f, -1, {200, 300, 400, 0}}, // equal: average
        // opacity 0.8 against 0.79 at level 0: the output keeps its colour
        {{100, 100, 100, 13709}, {300, 300, 300, 13056}, 96.0f, -1, {300, 300, 300, 13056}},
        {{100, 100, 100, 0}, {0, 0, 0, 0xFF00}, 96.0f, -1, {100, 100, 100, 0}}, // empty output takes p
        {{100, 100, 100, 0xFF00}, {5, 5, 5, 9}, 96.0f, -1, {5, 5, 5, 9}},         // empty p changes nothing
        {{30000, 0, 0, 0}, {30000, 0, 0, 0}, 0.84f, 1.0f, {30000, 0, 0, 0}},
        {{-30000, 77, 0, 0}, {30000, 5, 0, 50}, 0.84f, 0.0f, {-30000, 77, 0, 0}}, // signed, min T
    };
    for (const Case& c : cases) {
        P16 o = c.o;
        if (c.mask < 0)
            crossfadeByOpacity<Signed16Pixels>(c.p, o, c.sharpness);
        else
            blendByMask<Signed16Pixels>(c.p, o, c.mask);
        EXPECT_EQ(o.b, c.expected.b);
        EXPECT_EQ(o.g, c.expected.g);
        EXPECT_EQ(o.r, c.expected.r);
        EXPECT_EQ(o.a, c.expected.a);
    }
    PixelRgbaFloat o{3.0f, 3.0f, 3.0f, 1.0f};
    blendByMask<FloatPixels>({0.0f, 0.0f, 0.0f, 0.5f}, o, 0.5f);
    EXPECT_FLOAT_EQ(o.b, 2.0f); // (2 * 3 + 0) / 3
    EXPECT_FLOAT_EQ(o.a, 0.5f);
}

// Where the mask hands a pixel to the later group but that group's coarse level barely reaches it
// (0.2 % opaque at the edge of its coverage), the covered output keeps its colour: the output's
// weight never falls below the share the image leaves uncovered. A fully opaque image pixel
// still takes over.
TEST(LevelPixelsTest, NearlyTransparentPixelNeverReplacesACoveredOne)
{
    for (const auto& [opacity, expected] : {std::pair{0.002f, 1000.0f}, std::pair{1.0f, 0.0f}}) {
        SCOPED_TRACE(opacity);
        PixelRgba16Signed o16{1000, 1000, 1000, 0};
        const PixelRgba16Signed p16{0, 0, 0, std::uint16_t(std::lround((1.0f - opacity) * 65280.0f))};
        blendByMask<Signed16Pixels>(p16, o16, 0.0f);
        EXPECT_NEAR(o16.g, expected, 3.0f);

        PixelRgbaFloat of{1.0f, 1.0f, 1.0f, 1.0f};
        blendByMask<FloatPixels>({0.0f, 0.0f, 0.0f, opacity}, of, 0.0f);
        EXPECT_NEAR(of.g * 1000.0f, expected, 3.0f);
        EXPECT_GT(of.a, 0.99f);

        PixelRgbaHalf oh, ph;
        for (std::uint16_t* c : {&oh.b, &oh.g, &oh.r, &oh.a}) floatToHalf(c, 1.0f);
        for (std::uint16_t* c : {&ph.b, &ph.g, &ph.r}) floatToHalf(c, 0.0f);
        floatToHalf(&ph.a, opacity);
        blendByMask<HalfPixels>(ph, oh, 0.0f);
        EXPECT_NEAR(halfToFloat(oh.g) * 1000.0f, expected, 3.0f);
        EXPECT_GT(halfToFloat(oh.a), 0.99f);
    }
}

TEST(LevelPixelsTest, BandDomainAndFusionQuality)
{
    for (float v : {0.0f, 1e-4f, 0.18f, 1.0f, 7.5f, 60000.0f})
        EXPECT_NEAR(fromBandDomain(toBandDomain(v)), v, 1e-5f * std::max(1.0f, v));
    EXPECT_EQ(toBandDomain(-1.0f), 0.0f);
    EXPECT_EQ(toBandDomain(NAN), 0.0f);

    auto T = [](double x) { return x > 0 ? std::sqrt(std::sqrt(0.25 + 2 * x) - 0.5) : 0.0; };
    for (auto [b, g, r] : {std::array<double, 3>{0.1, 0.5, 0.9}, {0.3, 0.3, 0.3}, {2.0, 0.0, 0.05}}) {
        const double tb = T(b), tg = T(g), tr = T(r);
        const double l = 0.2126 * tr + 0.7152 * tg + 0.0722 * tb;
        const double sat = std::sqrt((tg - l) * (tg - l) + (tr - l) * (tr - l) + (tb - l) * (tb - l)) * 0.5;
        const double expo = std::exp(-(l - 0.5) * (l - 0.5) / (2 * 0.2 * 0.2));
        EXPECT_NEAR(fusionQuality(float(b), float(g), float(r)), sat + expo, 1e-5);
    }
    // The fusion band-pass: a pixel equal to its expansion gives 0; W = 0 leaves it alone.
    PixelRgbaHalf p;
    rgbaFloatToHalf({0.25f, 0.5f, 0.75f, 1.0f}, p);
    const float same[5] = {0.25f * 64, 0.5f * 64, 0.75f * 64, 64, 64};
    PixelRgbaHalf q = p;
    fusionSubtractHalf(q, same);
    EXPECT_TRUE(q.b == 0 && q.g == 0 && q.r == 0 && q.a == p.a);
    const float none[5] = {1, 1, 1, 1, 0};
    q = p;
    fusionSubtractHalf(q, none);
    EXPECT_EQ(std::memcmp(&q, &p, 8), 0);
    // Black against a grey expansion: minus the band value of the expansion's mix, which lies
    // between the grey's band value and that of its square root.
    q = {0, 0, 0, 0x3C00};
    const float grey[5] = {0.25f, 0.25f, 0.25f, 1, 1};
    fusionSubtractHalf(q, grey);
    EXPECT_LT(halfToFloat(q.b), -toBandDomain(0.25f) * 0.5f);
    EXPECT_GT(halfToFloat(q.b), -toBandDomain(0.5f) - 1e-3f);

    // A zero width is clamped: weights stay finite.
    setFusionSigma(0.0f);
    EXPECT_TRUE(std::isfinite(fusionQuality(0.2f, 0.2f, 0.2f)));
    fusionParameters().sigma = 0.0f; // even when written directly
    EXPECT_TRUE(std::isfinite(fusionQuality(0.2f, 0.2f, 0.2f)));
    setFusionSigma(0.2f);
}

// ---- Band parts ----

// Rows wide enough that a chunk holds two of them: a band of eleven rows is six chunks, the last
// one short. Each row is its own noise, so no chunk could stand for another.
TEST(BandPartFile, RowsComeBackChunkByChunkAndThePartEndsWithItsLastChunk)
{
    using namespace norv::QMRenderer;
    BandPartHeader header;
    header.planDigest = 42;
    header.band = 2;
    header.bands = 3;
    header.width = 350000;
    header.height = 30;
    header.pixelType = norv::PixelType::Rgba8;
    header.bytesPerPixel = 4;
    header.firstRow = 10;
    header.endRow = 21;
    header.outputScale = 1.0;
    const std::size_t rowBytes = bandPartRowBytes(header);
    ASSERT_EQ(bandPartChunkRows(header), 2);
    std::vector<std::vector<unsigned char>> rows(11, std::vector<unsigned char>(rowBytes));
    std::uint32_t seed = 1;
    for (auto& row : rows)
        for (std::size_t i = 0; i < rowBytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Mostly runs of one value, as sky is, with noise between.
            row[i] = (seed >> 28) < 3 ? static_cast<unsigned char>(seed >> 20) : static_cast<unsigned char>(i / 4096);
        }

    ScratchFolder home;
    const std::string path = home.file("part");
    const auto write = [&](int count) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        BandPartWriter writer(fd, header);
        bool ok = true;
        for (int y = 0; y < count; ++y) ok = writer.addRow(rows[std::size_t(y)].data()) && ok;
        ok = writer.finish() && ok;
        ::close(fd);
        return ok;
    };
    EXPECT_FALSE(write(10)) << "a part without all its rows is not whole";
    ASSERT_TRUE(write(11));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LT(std::uint64_t(st.st_size), 11 * rowBytes / 2) << "the rows are packed";

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    BandPartHeader expected = header, read;
    expected.pixelType = 0;
    ASSERT_EQ(readBandPartHeader(fd, std::uint64_t(st.st_size), expected, read), BandPartCheck::Fits);
    BandPartReader reader(fd, std::uint64_t(st.st_size), read);
    std::vector<int> chunks;
    for (int y = 0; y < 11;) {
        ASSERT_EQ(reader.readChunk(), BandPartCheck::Fits) << "row " << y;
        chunks.push_back(reader.rowCount());
        for (int i = 0; i < reader.rowCount(); ++i, ++y)
            EXPECT_EQ(std::memcmp(reader.row(i), rows[std::size_t(y)].data(), rowBytes), 0) << "row " << y;
    }
    EXPECT_EQ(chunks, (std::vector<int>{2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(reader.readChunk(), BandPartCheck::Fits) << "nothing after the last chunk";
    ::close(fd);
}

} // namespace

