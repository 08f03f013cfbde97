#include "SeamTestSupport.h"

#include "engine/blend/DiskBlending.h"
#include "engine/blend/DiskLevelKernels.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace seamtest;

namespace {

class LayerBlender : public DiskBlending
{
public:
    LayerBlender(const BlendSettings* s, ProgressRange* status) : DiskBlending(s, status) {}
};

constexpr int W = 160, H = 64;

int ramp(int x, int y) { return 4000 + 90 * x + 17 * ((x * 3 + y * 5) % 7); }

// Layers of one ramp, each covering a band of columns; content agrees wherever they overlap.
LayerCopies rampLayers(const std::vector<std::pair<int, int>>& bands, int type = PixelType::Rgba16Signed)
{
    LayerCopies layers;
    for (auto [x0, x1] : bands) {
        LayerCopies::Layer layer;
        if (type == PixelType::Rgba16Signed) {
            layer.image = signed16Image(W, H, ramp, [x0 = x0, x1 = x1](int x, int) { return x >= x0 && x < x1; });
            layer.footprint = {x0, 0, x1, H};
        } else {
            layer = halfLayer(W, H, x0, x1, [](int x, int y, float* rgb) { rgb[0] = rgb[1] = rgb[2] = ramp(x, y) / 32767.0f; });
        }
        layers.layers.push_back(std::move(layer));
    }
    return layers;
}

std::vector<BlendGroup> groupsOf(int n)
{
    std::vector<BlendGroup> g;
    for (int i = 0; i < n; ++i) g.push_back(BlendGroup{{{i}}});
    return g;
}

ProjectedExtent flat() { return ProjectedExtent{512, PanoExtent{0, 100, -20, 20}}; }

TEST(DiskBlendingPlan, SeamLevelByPixelCountAndWrapGrowth)
{
    BlendSettings s;
    ProgressRange status;
    LayerBlender b(&s, &status);
    const std::pair<std::pair<int, int>, int> cases[] = {
        {{10240, 10240}, 1}, {{10241, 10240}, 2}, {{20480, 20480}, 2}, {{20481, 20480}, 3}, {{80000, 40000}, 3}};
    for (const auto& [size, level] : cases) {
        b.prepare(flat(), size.first, size.second);
        EXPECT_EQ(b.seamLevel, level) << size.first << "x" << size.second;
    }
    b.prepare(ProjectedExtent{2, PanoExtent{0, 360, -30, 30}}, 1000, 200);
    ASSERT_TRUE(b.wrap360);
    const int margin = (1 << b.levelCount) - 2;
    IntRect r{margin - 1, 50, 400, 120};
    b.growByPyramidMargin(r);
    EXPECT_EQ(r, (IntRect{0, std::max(0, 50 - margin), 1000, std::min(200, 120 + margin)}));
    r = {300, 50, 400, 120};
    b.growByPyramidMargin(r);
    EXPECT_EQ(r.x0, 300 - margin);
}

TEST(DiskBlendingRun, LayersOfOneSceneBlendBackToTheScene)
{
    for (bool useSeams : {false, true})
        for (int groups : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "seams " << useSeams << ", groups " << groups);
            BlendSettings s;
            s.useSeams = useSeams;
            ProgressRange status;
            LayerBlender b(&s, &status);
            b.prepare(flat(), W, H);
            LayerCopies layers = rampLayers({{0, 70}, {50, 120}, {100, W}});
            if (groups == 1) layers.layers.resize(1);
            StreamImage* result = reinterpret_cast<StreamImage*>(&status); // must be replaced
            ASSERT_TRUE(b.run(result, groupsOf(groups), layers));
            ASSERT_NE(result, nullptr);
            std::unique_ptr<StreamImage> owned(result);
            const auto px = readAll<PixelRgba16Signed>(*result);
            const int covered = groups == 1 ? 70 : groups == 2 ? 120 : W;
            int worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const PixelRgba16Signed& p = px[std::size_t(y * W + x)];
                    if (x < covered) {
                        worst = std::max(worst, std::abs(int(std::uint16_t(p.g)) - 2 * ramp(x, y)));
                        EXPECT_EQ(p.a, 0);
                    } else {
                        EXPECT_EQ(p.g, 0); // gap: the background (black, opaque)
                    }
                }
            // One group round-trips exactly; with layers the band-pass of a layer cut at its
            // coverage border differs a little near the seam, wherever the racing path search put it.
            EXPECT_LE(worst, groups == 1 ? 0 : 400); // about 1 % of the values at most
            EXPECT_EQ(b.resultLevels.size(), 0);
        }
}

TEST(DiskBlendingRun, TinyPyramidClampsTheSeamLevel)
{
    BlendSettings s;
    ProgressRange status;
    LayerBlender b(&s, &status);
    b.prepare(flat(), 24, 12); // one level: the seam is cut at level 0
    b.width = 24, b.height = 12;
    LayerCopies layers;
    for (auto [x0, x1] : {std::pair{0, 14}, std::pair{10, 24}}) {
        LayerCopies::Layer l;
        l.image = signed16Image(24, 12, [](int, int) { return 1000; }, [x0 = x0, x1 = x1](int x, int) { return x >= x0 && x < x1; });
        l.footprint = {x0, 0, x1, 12};
        layers.layers.push_back(std::move(l));
    }
    StreamImage* result = nullptr;
    // The owner's overlays go over the finished result.
    int overlays = 0;
    b.drawOverlays = [&](StreamImage& image, const ProjectedExtent&, bool) {
        ++overlays;
        RowPin pin(image, 0, false, currentWorkerIndex());
        reinterpret_cast<PixelRgba16Signed*>(pin.data())[0].g = 77;
    };
    ASSERT_TRUE(b.run(result, groupsOf(2), layers));
    std::unique_ptr<StreamImage> owned(result);
    EXPECT_EQ(b.levelCount, 1);
    EXPECT_EQ(overlays, 1);
    const auto pixels = readAll<PixelRgba16Signed>(*result);
    EXPECT_EQ(pixels[0].g, 77);
    for (std::size_t i = 1; i < pixels.size(); ++i) EXPECT_EQ(pixels[i].g, 2000);
}

TEST(DiskBlendingRun, NothingToBlendCancelAndLostSwapWrites)
{
    BlendSettings s;
    ProgressRange status;
    LayerBlender b(&s, &status);
    b.prepare(flat(), W, H);
    LayerCopies layers = rampLayers({{0, 70}, {50, 120}});
    int overlays = 0; // only a finished result gets them
    b.drawOverlays = [&](StreamImage&, const ProjectedExtent&, bool) { ++overlays; };
    StreamImage* result = reinterpret_cast<StreamImage*>(&status);
    EXPECT_FALSE(b.run(result, {}, layers));
    EXPECT_EQ(result, nullptr); // never left uninitialised

    int checks = 0;
    status.cancel = [&] { return ++checks == 1; }; // the first check, in the first layer
    EXPECT_FALSE(b.run(result, groupsOf(2), layers));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(b.resultLevels.size() + b.layerLevels.size() + b.maskLevels.size(), 0);
    EXPECT_FALSE(status.error);
    status.cancel = nullptr;

    StreamImage::setLayoutBlockBytes(4096);
    StreamImage::setMemoryBudget(16384);
    StreamImage::setSwapWriter([](int, std::uint64_t, const void*, std::size_t) {
        errno = ENOSPC;
        return false;
    });
    const bool ok = b.run(result, groupsOf(2), layers);
    StreamImage::setSwapWriter(nullptr);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(status.error);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(overlays, 0);
}

TEST(DiskBlendingRun, HalfResultsGetTheGapColour)
{
    BlendSettings s;
    s.workPixelType = PixelType::RgbaHalf;
    s.background[0] = 0, s.background[1] = 65280, s.background[2] = 0, s.background[3] = 0;
    ProgressRange status;
    LayerBlender b(&s, &status);
    b.prepare(flat(), W, H);
    LayerCopies layers = rampLayers({{0, 70}, {50, 120}}, PixelType::RgbaHalf);
    StreamImage* result = nullptr;
    ASSERT_TRUE(b.run(result, groupsOf(2), layers));
    std::unique_ptr<StreamImage> owned(result);
    const auto px = readAll<PixelRgbaHalf>(*result);
    for (int y = 0; y < H; ++y) {
        EXPECT_NEAR(halfToFloat(px[std::size_t(y * W + 20)].g), ramp(20, y) / 32767.0f, 2e-3f);
        EXPECT_EQ(halfToFloat(px[std::size_t(y * W + 150)].g), 1.0f); // the green gap colour
        EXPECT_EQ(halfToFloat(px[std::size_t(y * W + 150)].a), 1.0f);
    }
}

// The row blend of a prepared layer pyramid: each level within the level-0 rectangle halved per
// level, the mask choosing result (255) or layer (0), an empty result pixel taking the layer;
// everything outside stays, the layer levels are dropped and the masks kept.
TEST(DiskBlendingPasses, BlendLayerByRowsBlendsEachLevelInsideItsRectangle)
{
    BlendSettings s;
    ProgressRange status;
    LayerBlender b(&s, &status);
    const IntRect rect{4, 2, 30, 20};
    std::vector<IntRect> rects;
    int w = 40, h = 24;
    for (int k = 0; k < 3; ++k, w = (w + 1) / 2, h = (h + 1) / 2) {
        b.resultLevels.push(signed16Image(w, h, [](int, int) { return 1000; },
                                          [k](int x, int y) { return !(k == 0 && x == 5 && y == 2); })
                                .release());
        b.layerLevels.push(signed16Image(w, h, [](int, int) { return 3000; }, [](int, int) { return true; }).release());
        std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mask[std::size_t(y * w + x)] = x < w / 2 ? 255 : 0;
        b.maskLevels.push(grayImage(w, h, mask).release());
        const IntRect previous = rects.empty() ? rect : rects.back();
        rects.push_back(k == 0 ? rect
                               : IntRect{previous.x0 / 2, previous.y0 / 2, (previous.x1 + 1) / 2,
                                         (previous.y1 + 1) / 2});
    }
    b.blendLayerByRows(rect);
    for (int k = 0; k < 3; ++k) {
        StreamImage& level = *b.resultLevels[k];
        const auto px = readAll<PixelRgba16Signed>(level);
        const IntRect& r = rects[std::size_t(k)];
        for (int y = 0; y < level.height(); ++y)
            for (int x = 0; x < level.width(); ++x) {
                const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                const bool takesLayer = inside && (x >= level.width() / 2 || (k == 0 && x == 5 && y == 2));
                const PixelRgba16Signed& p = px[std::size_t(y * level.width() + x)];
                ASSERT_EQ(p.g, takesLayer ? 3000 : (k == 0 && x == 5 && y == 2) ? 0 : 1000)
                    << "level " << k << " at " << x << "," << y;
                ASSERT_EQ(p.a < 0xFF00, inside || !(k == 0 && x == 5 && y == 2));
            }
        EXPECT_EQ(readAll<PixelRgba16Signed>(*b.layerLevels[k])[0].g, 0) << "layer level " << k << " dropped";
        EXPECT_EQ(readAll<std::uint8_t>(*b.maskLevels[k])[0], 255) << "mask level " << k << " kept";
    }
}

// The soft mask expansion of the single-row blend: the weighted mean of the coarse samples
// with dithered rounding inside the fine rectangle, 255 outside it and where no coarse sample
// reaches.
TEST(DiskLevelKernels, DitheredMaskExpansion)
{
    const IntRect rect{2, 1, 18, 11};
    auto expand = [&](int cw, int ch, auto value, IntRect r) {
        std::vector<std::uint8_t> coarse(std::size_t(cw * ch));
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) coarse[std::size_t(y * cw + x)] = std::uint8_t(value(x, y));
        auto c = grayImage(cw, ch, coarse);
        auto fine = grayImage(20, 12, 7);
        expandMaskLevelDithered(*fine, *c, r);
        return readAll<std::uint8_t>(*fine);
    };
    const struct
    {
        int value, low, high;
    } uniform[] = {{0, 0, 1}, {128, 127, 129}, {255, 253, 254}}; // 255 enters as 254
    for (const auto& u : uniform) {
        const auto f = expand(10, 6, [&](int, int) { return u.value; }, rect);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const int v = f[std::size_t(y * 20 + x)];
                const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
                if (!inside)
                    ASSERT_EQ(v, 255) << x << "," << y;
                else
                    ASSERT_TRUE(v >= u.low && v <= u.high) << u.value << " at " << x << "," << y << ": " << v;
            }
    }
    // A step between coarse columns 4 and 5 becomes a ramp over the fine columns between them.
    const auto step = expand(10, 6, [](int x, int) { return x < 5 ? 0 : 254; }, rect);
    for (int y = rect.y0; y < rect.y1; ++y) {
        const std::uint8_t* row = &step[std::size_t(y * 20)];
        EXPECT_LE(row[6], 1);
        EXPECT_GE(row[12], 253);
        EXPECT_NEAR(row[9], 127, 2); // odd: half of each neighbour
        EXPECT_NEAR(row[10], 222, 2); // even: 1 x 0 + 6 x 254 + 1 x 254 over 8
        for (int x = rect.x0; x + 1 < rect.x1; ++x) EXPECT_GE(row[x + 1] + 1, row[x]) << x << "," << y;
    }
    // A coarse mask too small for the rectangle: fine pixels without a coarse sample stay 255.
    const auto small = expand(4, 3, [](int, int) { return 40; }, IntRect{0, 0, 20, 12});
    EXPECT_NEAR(small[8], 40, 1); // column 8 still reads coarse column 3
    EXPECT_EQ(small[9], 255);
    EXPECT_EQ(small[10], 255);
    EXPECT_EQ(small[std::size_t(7 * 20)], 255); // row 7 reads coarse rows 3 and 4
}

// The 5 x 5 binomial reduce of a mask, pixel by pixel as written down: 255 enters as 254, taps
// outside the level count nothing (columns wrap round with wrap360), no tap at all gives 255.
std::vector<std::uint8_t> referenceMaskReduce(const std::vector<std::uint8_t>& fine, int fw, int fh, int cw, int ch,
                                              const IntRect& r, bool wrap)
{
    static constexpr int b[5] = {1, 4, 6, 4, 1};
    std::vector<std::uint8_t> coarse(std::size_t(cw * ch), 255);
    for (int Y = r.y0 + (r.y0 & 1); Y < std::min(r.y1, fh) && Y / 2 < ch; Y += 2)
        for (int X = r.x0 + (r.x0 & 1); X < std::min(r.x1, fw) && X / 2 < cw; X += 2) {
            int sum = 0, count = 0;
            for (int k = 0; k < 5; ++k)
                for (int j = 0; j < 5; ++j) {
                    const int y = Y + k - 2;
                    int x = X + j - 2;
                    if (wrap) x = x < 0 ? x + fw : x >= fw ? x - fw : x;
                    if (y < 0 || y >= fh || x < 0 || x >= fw) continue;
                    const int v = fine[std::size_t(y * fw + x)];
                    sum += b[k] * b[j] * (v == 255 ? 254 : v);
                    count += b[k] * b[j];
                }
            coarse[std::size_t(Y / 2 * cw + X / 2)] = count ? std::uint8_t((sum + count / 2) / count) : 255;
        }
    return coarse;
}

TEST(DiskLevelKernels, MaskReduceIsTheBinomialMeanOfEachLevelShape)
{
    const struct
    {
        int fw, fh;
        bool wrap;
        IntRect rect;
    } cases[] = {
        {157, 61, false, {0, 0, 157, 61}},   // odd sizes, whole level
        {158, 60, true, {0, 0, 158, 60}},    // whole turn: columns wrap
        {157, 61, true, {0, 0, 157, 61}},    // odd whole turn (coarse width rounds down)
        {160, 64, false, {33, 9, 120, 47}},  // a part: the rest of the coarse level stays empty
        {3, 3, false, {0, 0, 3, 3}},         // narrower than the taps
        {4, 5, true, {0, 0, 4, 5}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> pixels(std::size_t(c.fw * c.fh));
        for (int y = 0; y < c.fh; ++y)
            for (int x = 0; x < c.fw; ++x) // seams, soft edges and untouched (255) pixels
                pixels[std::size_t(y * c.fw + x)] = std::uint8_t((x * 7 + y * 13) % 9 == 0 ? 255 : (x * 37 + y * 11) % 256);
        const int cw = c.wrap ? c.fw / 2 : (c.fw + 1) / 2, ch = (c.fh + 1) / 2;
        auto fine = grayImage(c.fw, c.fh, pixels);
        auto coarse = grayImage(cw, ch, 3);
        reduceMaskLevel(*fine, *coarse, c.rect, c.wrap);
        EXPECT_EQ(readAll<std::uint8_t>(*coarse), referenceMaskReduce(pixels, c.fw, c.fh, cw, ch, c.rect, c.wrap))
            << c.fw << " x " << c.fh << (c.wrap ? " wrapped" : "");
    }
}

TEST(DiskBlendingPlan, EstimateCoversWhatARunAllocates)
{
    for (int type : {PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbaFloat})
        for (bool seams : {false, true}) {
            BlendSettings s;
            s.workPixelType = type;
            s.useSeams = seams;
            ProgressRange status;
            LayerBlender b(&s, &status);
            b.prepare(flat(), 3000, 1000);
            std::int64_t levels = 0;
            int w = 3000, h = 1000;
            for (int k = 0; k < b.levelCount; ++k) {
                const std::int64_t px = std::int64_t(w) * h;
                levels += px * (2 * bytesPerPixel(type) + 1) + (seams && k >= b.seamLevel ? px * bytesPerPixel(type) : 0);
                w = (w + 1) / 2, h = (h + 1) / 2;
            }
            const std::int64_t estimate = b.estimateMemory(1) - (std::int64_t(256) << 20);
            EXPECT_GT(estimate, levels) << type;
            EXPECT_LT(estimate, levels * 3 / 2) << type;
        }
}

} // namespace

namespace {

TEST(DiskBlendingPlan, PoleRowsOfAFullSphereTakeTheirMean)
{
    BlendSettings s;
    ProgressRange status;
    LayerBlender b(&s, &status);
    b.prepare(ProjectedExtent{4, PanoExtent{0, 360, -90, 90}}, 360, 64);
    auto level = signed16Image(360, 64, [](int x, int y) { return 1000 + 10 * x + y; }, [](int, int) { return true; });
    double radius = 7.0;
    b.smoothPoleRows(*level, radius);
    EXPECT_NEAR(radius, 7.0 * 2 / 3, 1e-12);
    const auto px = readAll<PixelRgba16Signed>(*level);
    for (int x = 0; x < 360; ++x) {
        EXPECT_EQ(px[std::size_t(x)].g, 1000 + 1795);                  // row 0: its mean (plus 0.5, truncated)
        EXPECT_EQ(px[std::size_t(63 * 360 + x)].g, 1000 + 1795 + 63);  // the last row likewise
        EXPECT_EQ(px[std::size_t(32 * 360 + x)].g, 1000 + 10 * x + 32); // rows between keep their values
    }
    // Row 1 moves part of the way: weight sqrt(1 / 3.5) for the pixel.
    const float x1 = std::sqrt(1.0f / 3.5f);
    EXPECT_EQ(px[std::size_t(360 + 0)].g, std::uint16_t(float(1001) * x1 + 2796.0f * (1 - x1) + 0.5f));
    // Other kinds and partial pans are left alone.
    b.prepare(ProjectedExtent{2, PanoExtent{0, 360, -90, 90}}, 360, 64);
    auto untouched = signed16Image(360, 64, [](int x, int) { return 10 * x; }, [](int, int) { return true; });
    radius = 7.0;
    b.smoothPoleRows(*untouched, radius);
    EXPECT_EQ(readAll<PixelRgba16Signed>(*untouched)[5].g, 50);
}

} // namespace
