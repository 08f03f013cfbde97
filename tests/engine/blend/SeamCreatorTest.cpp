#include "SeamTestSupport.h"

#include "engine/blend/SeamCreator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace seamtest;

namespace {

TEST(SeamCreatorPlan, WorkingSizeAndCostLevels)
{
    EXPECT_EQ(SeamCreator::reductionCountFor(5120LL * 5120), 1);
    EXPECT_EQ(SeamCreator::reductionCountFor(5121LL * 5120), 2);
    EXPECT_EQ(SeamCreator::reductionCountFor(10240LL * 10240), 2);
    EXPECT_EQ(SeamCreator::reductionCountFor(10241LL * 10240), 3);
    EXPECT_EQ(SeamCreator::reductionCountFor(50000LL * 50000), 3);
    ProgressRange status;
    for (bool wrap : {true, false}) {
        SeamCreator sc(&status, nullptr, true);
        ProjectedExtent extent;
        extent.kind = 2;
        extent.extent = wrap ? PanoExtent{0, 360, -60, 60} : PanoExtent{0, 200, -60, 60};
        sc.prepare(extent, 8001, 3000);
        EXPECT_EQ(sc.workWidth, wrap ? 4000 : 4001);
        EXPECT_EQ(sc.workHeight, 1500);
    }
    struct Case
    {
        int width, height, levelCount, workW, workH, count;
    };
    const Case cases[] = {
        {8000, 4000, 9, 4000, 2000, 5}, // bands of widths 4000 .. 500 count
        {400, 400, 5, 200, 200, 3},     // small outputs still count reductionCount + 2 levels
        {76, 76, 2, 38, 38, 1},         // a side of 38 working pixels: no band counts
        {78, 78, 2, 39, 39, 2},
    };
    for (const Case& c : cases) {
        SeamCreator sc(&status, nullptr, true);
        sc.width = c.width, sc.height = c.height, sc.levelCount = c.levelCount, sc.reductionCount = 1;
        StreamImage level0(c.workW, c.workH, PixelType::RgbaHalf, false);
        EXPECT_EQ(sc.costLevelCount(level0), c.count) << c.width << "x" << c.height;
    }
}

// Three strips of one grey ramp, overlapping by half their width.
struct StripScene
{
    static constexpr int w = 120, h = 48;
    LayerCopies layers;
    std::vector<BlendGroup> groups;
    ProgressRange status;
    explicit StripScene(int count = 3)
    {
        for (int i = 0; i < count; ++i) {
            const int x0 = i * 30;
            layers.layers.push_back(halfLayer(w, h, x0, std::min(w, x0 + 60), [](int x, int y, float* rgb) {
                rgb[0] = rgb[1] = rgb[2] = 0.2f + 0.004f * float(x) + 0.05f * float((x * 7 + y * 3) % 5);
            }));
            groups.push_back(BlendGroup{{{i}}});
        }
    }
    std::unique_ptr<SeamCreator> creator(bool useSeams = true)
    {
        auto sc = std::make_unique<SeamCreator>(&status, nullptr, useSeams);
        sc->prepare(ProjectedExtent{512, PanoExtent{0, 90, -20, 20}}, 2 * w, 2 * h);
        return sc;
    }
};

TEST(SeamCreatorRun, OneMaskPerLaterGroupAndProgressClamped)
{
    StripScene scene;
    double highest = -1;
    scene.status.progress = [&](double f) { highest = std::max(highest, f); };
    {
        auto sc = scene.creator();
        std::vector<BlendMask> masks;
        std::vector<BlendGroup> one(scene.groups.begin(), scene.groups.begin() + 1);
        EXPECT_TRUE(sc->createSeams(one, scene.layers, masks));
        EXPECT_TRUE(masks.empty());
    }
    for (bool useSeams : {true, false}) {
        auto sc = scene.creator(useSeams);
        std::vector<BlendMask> masks;
        ASSERT_TRUE(sc->createSeams(scene.groups, scene.layers, masks));
        ASSERT_EQ(masks.size(), 2u);
        EXPECT_NEAR(sc->phaseEnd, 1.0, 1e-9);
        EXPECT_LE(highest, 1.0);
        for (const BlendMask& m : masks) {
            EXPECT_EQ(m.reductionCount, 1);
            ASSERT_TRUE(m.mask);
            EXPECT_EQ(m.mask->width(), StripScene::w);
        }
        // Mask 0 (group 1, columns 30..90): the composite (group 0, 0..60) keeps its own part
        // inside the box, group 1 its own.
        const auto px = readAll<std::uint8_t>(*masks[0].mask);
        for (int y = 1; y < StripScene::h - 1; ++y) {
            EXPECT_EQ(px[std::size_t(y * StripScene::w + 30)], 255) << y;
            EXPECT_EQ(px[std::size_t(y * StripScene::w + 65)], 0) << y;
        }
    }
}

// The two groups rendered before the first seam take about as long as one seam (half of one each,
// and from a template each render decodes its view): the progress they report is about a seam's,
// not a twentieth of the run, so a remaining-time estimate made during them is not far too long.
TEST(SeamCreatorRun, TheRendersBeforeTheFirstSeamWeighAboutOneSeam)
{
    struct Recorder : LayerCopies
    {
        double* reported = nullptr;
        std::vector<double> atRender; // the progress when each group's render began
        bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override
        {
            if (atRender.size() == std::size_t(group)) atRender.push_back(*reported);
            return LayerCopies::render(group, list, destination, rect);
        }
    };
    StripScene scene(4);
    Recorder layers;
    layers.layers = std::move(scene.layers.layers);
    double reported = 0.0;
    layers.reported = &reported;
    scene.status.progress = [&](double f) {
        if (f >= 0) reported = std::max(reported, f);
    };
    auto sc = scene.creator();
    std::vector<BlendMask> masks;
    ASSERT_TRUE(sc->createSeams(scene.groups, layers, masks));
    // Groups 2 and 3 render while the seams of groups 1 and 2 are cut.
    ASSERT_EQ(layers.atRender.size(), 4u);
    const double beforeFirstSeam = layers.atRender[2], seam = layers.atRender[3] - layers.atRender[2];
    EXPECT_GT(seam, 0.0);
    EXPECT_GT(beforeFirstSeam, 0.7 * seam);
    EXPECT_LT(beforeFirstSeam, 1.4 * seam);
    EXPECT_NEAR(reported, 1.0, 1e-9);
}

// Four groups in a row, each reaching 20 pixels into the one before: every mask keeps the
// composite where only it is present and shows its own group where only that is, the later
// groups included, whose renders run while the seam before them is cut.
TEST(SeamCreatorRun, EveryLaterGroupIsCutAgainstItsOwnPixels)
{
    constexpr int w = 160, h = 40, step = 40, span = 60;
    LayerCopies layers;
    std::vector<BlendGroup> groups;
    for (int i = 0; i < 4; ++i) {
        layers.layers.push_back(
            halfLayer(w, h, i * step, std::min(w, i * step + span), [i](int x, int y, float* rgb) {
                rgb[0] = rgb[1] = rgb[2] = 0.15f + 0.2f * float(i) + 0.03f * float((x * 5 + y * 3) % 7);
            }));
        groups.push_back(BlendGroup{{{i}}});
    }
    for (bool useSeams : {true, false}) {
        SCOPED_TRACE(useSeams);
        ProgressRange status;
        SeamCreator sc(&status, nullptr, useSeams);
        sc.prepare(ProjectedExtent{512, PanoExtent{0, 120, -15, 15}}, 2 * w, 2 * h);
        ASSERT_EQ(sc.workWidth, w);
        std::vector<BlendMask> masks;
        ASSERT_TRUE(sc.createSeams(groups, layers, masks));
        ASSERT_EQ(masks.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            const auto px = readAll<std::uint8_t>(*masks[std::size_t(k)].mask);
            const OverlapRect& r = masks[std::size_t(k)].region;
            const int groupStart = (k + 1) * step, compositeEnd = k * step + span;
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    const std::uint8_t v = px[std::size_t(y * w + x)];
                    if (x < groupStart) {
                        EXPECT_EQ(v, 255) << "mask " << k << " at " << x << "," << y;
                    } else if (x >= compositeEnd + 2 && x < groupStart + span) {
                        EXPECT_EQ(v, 0) << "mask " << k << " at " << x << "," << y;
                    }
                }
        }
    }
}

// Two shots that show the same pixels where they overlap leave nothing for the cost to tell
// apart: the seam is then cut the same whether the overlap is plain or has a dark diagonal
// (a cost read after the luminances overwrote the differences would steer it along the dark).
TEST(SeamCreatorRun, WhereTheShotsAgreeTheSeamIgnoresWhatTheyShow)
{
    constexpr int w = 120, h = 48;
    auto maskFor = [](bool dark) {
        LayerCopies layers;
        std::vector<BlendGroup> groups;
        for (int i = 0; i < 2; ++i) {
            layers.layers.push_back(halfLayer(w, h, i * 40, i * 40 + 80, [dark](int x, int y, float* rgb) {
                const bool band = dark && std::abs(x - 50 - y / 3) < 4;
                rgb[0] = rgb[1] = rgb[2] = band ? 0.02f : 0.8f + 0.02f * float((x * 7 + y * 3) % 5);
            }));
            groups.push_back(BlendGroup{{{i}}});
        }
        ProgressRange status;
        SeamCreator sc(&status, nullptr, true);
        sc.prepare(ProjectedExtent{512, PanoExtent{0, 90, -20, 20}}, 2 * w, 2 * h);
        std::vector<BlendMask> masks;
        EXPECT_TRUE(sc.createSeams(groups, layers, masks));
        EXPECT_EQ(masks.size(), 1u);
        return masks.empty() ? std::vector<std::uint8_t>{} : readAll<std::uint8_t>(*masks[0].mask);
    };
    const auto plain = maskFor(false), dark = maskFor(true);
    ASSERT_EQ(plain.size(), std::size_t(w * h));
    EXPECT_EQ(plain, dark);
}

TEST(SeamCreatorRun, CancelKeepsTheMasksMadeBefore)
{
    StripScene scene(4);
    int calls = 0;
    scene.status.cancel = [&] { return ++calls == 3; }; // before optimising group 2
    auto sc = scene.creator();
    std::vector<BlendMask> masks;
    EXPECT_FALSE(sc->createSeams(scene.groups, scene.layers, masks));
    EXPECT_EQ(masks.size(), 1u);
    EXPECT_FALSE(scene.status.error);
}

bool fullDisk(int, std::uint64_t, const void*, std::size_t)
{
    errno = ENOSPC;
    return false;
}

TEST(SeamCreatorRun, LostSwapWritesFailTheRun)
{
    StripScene scene;
    auto sc = scene.creator();
    std::vector<BlendMask> masks;
    StreamImage::setLayoutBlockBytes(4096);
    // A ceiling, which the run's own budget updates keep.
    StreamImage::setMemoryLimit(16384);
    StreamImage::setSwapWriter(fullDisk);
    const bool ok = sc->createSeams(scene.groups, scene.layers, masks);
    StreamImage::setSwapWriter(nullptr);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::setMemoryLimit(0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(scene.status.error);
}

} // namespace

namespace {

// The adaptive final render end to end: seams at the working size, then the multi-band blend
// at the output size through them. A bright object in the second shot, in the middle of the
// overlap, comes out whole (or not at all), never cut in half.
TEST(SeamCreatorRun, AdaptiveRenderShowsTheMovedObjectWhole)
{
    constexpr int w = 96, h = 40; // working size; the output is twice as large
    auto scene = [](double x, double y) { return 0.3f + 0.1f * float(std::sin(x * 0.21) * std::cos(y * 0.17)); };
    auto object = [](double x, double y) { return x >= 86 && x < 106 && y >= 30 && y < 50; };
    auto shots = [&](int scale) {
        LayerCopies layers;
        for (int g = 0; g < 2; ++g) {
            const int x0 = g == 0 ? 0 : 72 / scale, x1 = g == 0 ? 120 / scale : 2 * w / scale;
            layers.layers.push_back(halfLayer(2 * w / scale, 2 * h / scale, x0, x1, [&, g, scale](int x, int y, float* rgb) {
                const double ox = double(x) * scale, oy = double(y) * scale;
                rgb[0] = rgb[1] = rgb[2] = g == 1 && object(ox, oy) ? 0.95f : scene(ox, oy);
            }));
        }
        return layers;
    };
    std::vector<BlendGroup> groups{BlendGroup{{{0}}}, BlendGroup{{{1}}}};
    const ProjectedExtent extent{512, PanoExtent{0, 60, -20, 20}};
    for (bool useSeams : {false, true}) {
        SCOPED_TRACE(useSeams ? "anti-ghost seams" : "distance seams");
        ProgressRange status;
        std::vector<BlendMask> masks;
        {
            SeamCreator sc(&status, nullptr, useSeams);
            sc.prepare(extent, 2 * w, 2 * h);
            LayerCopies small = shots(2);
            ASSERT_TRUE(sc.createSeams(groups, small, masks));
        }
        BlendSettings settings;
        settings.workPixelType = PixelType::RgbaHalf;
        settings.useSeams = true;
        FmbBlendHDR blender(&settings, &status, &masks);
        blender.prepare(extent, 2 * w, 2 * h);
        LayerCopies full = shots(1);
        StreamImage* raw = nullptr;
        ASSERT_TRUE(blender.run(raw, groups, full));
        std::unique_ptr<StreamImage> result(raw);
        const auto px = readAll<PixelRgbaHalf>(*result);
        int bright = 0, dark = 0;
        for (int y = 34; y < 46; ++y)
            for (int x = 90; x < 102; ++x) (halfToFloat(px[std::size_t(y * 2 * w + x)].g) > 0.62f ? bright : dark)++;
        if (useSeams)
            EXPECT_TRUE(bright == 0 || dark == 0) << bright << " bright, " << dark << " dark";
        else
            EXPECT_TRUE(bright > 0 && dark > 0) << bright << " bright, " << dark << " dark"; // cut in half
    }
}


// Three shots of two rows of two, ranking alike: the top left, the top right and the bottom
// right. A walker stands in the top right shot where only the top row sees the place, near that
// shot's own part (the first seam's moment takes it), and in the bottom right shot where all three
// see the place, nearer the bottom right's own part; the top row showed that place empty, and
// agreed on it. The second seam shows it as they did: the walker once. By its own moment the
// second seam took the bottom right's copy as well.
TEST(SeamCreatorRun, APlaceTheShotsBeforeAgreedOnKeepsTheirView)
{
    constexpr int w = 120, h = 80; // working size
    struct Box
    {
        int x0, y0, x1, y1;
        bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    const Box shotBoxes[3] = {{0, 0, 80, 50}, {40, 0, 120, 50}, {40, 30, 120, 80}};
    const Box walker[3] = {{0, 0, 0, 0}, {66, 10, 78, 22}, {66, 36, 78, 46}};
    auto scene = [](int x, int y) { return 0.3f + 0.1f * float(std::sin(x * 0.42) * std::cos(y * 0.34)); };
    LayerCopies layers;
    for (int g = 0; g < 3; ++g) {
        const Box& b = shotBoxes[g];
        std::vector<PixelRgbaHalf> px(std::size_t(w) * h, PixelRgbaHalf{0, 0, 0, 0});
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) {
                PixelRgbaHalf& p = px[std::size_t(y) * w + std::size_t(x)];
                const float v = walker[g].holds(x, y) ? 0.95f : scene(x, y);
                floatToHalf(&p.b, v), floatToHalf(&p.g, v), floatToHalf(&p.r, v);
                p.a = 0x3C00;
            }
        LayerCopies::Layer layer;
        layer.image = std::make_unique<StreamImage>(w, h, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        writeAll(*layer.image, px);
        layer.footprint = {b.x0, b.y0, b.x1, b.y1};
        layers.layers.push_back(std::move(layer));
    }
    std::vector<BlendGroup> groups{BlendGroup{{{0}}}, BlendGroup{{{1}}}, BlendGroup{{{2}}}};
    ProgressRange status;
    std::vector<BlendMask> masks;
    SeamCreator sc(&status, nullptr, true);
    sc.prepare(ProjectedExtent{512, PanoExtent{0, 60, -20, 20}}, 2 * w, 2 * h);
    ASSERT_EQ(sc.workWidth, w);
    ASSERT_TRUE(sc.createSeams(groups, layers, masks));
    ASSERT_EQ(masks.size(), 2u);
    // Whether seam k took its group's shot at the middle of that shot's copy.
    auto shown = [&](int k) {
        const Box& b = walker[k];
        RowPin row(*masks[std::size_t(k - 1)].mask, (b.y0 + b.y1) / 2, true, currentWorkerIndex());
        return row.data()[(b.x0 + b.x1) / 2] < 128;
    };
    EXPECT_TRUE(shown(1)) << "the first seam's moment is the top right shot";
    EXPECT_FALSE(shown(2)) << "the walker twice";
}

// A user's exclusion empties an image's pixels before its seam is cut (the program writes its
// mask into the image's alpha): the seam never gives the excluded place to that image. Two
// shots overlapping over columns 40..80, the first excluded over a box at the overlap's middle,
// the second over a box beside it; the cheap way through the overlap runs through both boxes
// (the shots agree there and differ everywhere else), so only the exclusions keep it out.
TEST(SeamCreatorRun, AnExclusionIsNeverCrossedByItsImage)
{
    constexpr int w = 120, h = 48;
    const IntRect firstOut{52, 8, 62, 30}, secondOut{64, 14, 76, 40};
    auto layer = [&](int x0, int x1, const IntRect& out, float tone) {
        std::vector<PixelRgbaHalf> px(std::size_t(w) * h, PixelRgbaHalf{0, 0, 0, 0});
        for (int y = 0; y < h; ++y)
            for (int x = x0; x < x1; ++x) {
                if (x >= out.x0 && x < out.x1 && y >= out.y0 && y < out.y1) continue;
                PixelRgbaHalf& p = px[std::size_t(y * w + x)];
                // The shots agree in a band down the overlap's middle, and disagree beside it.
                const float v = x >= 50 && x < 78 ? 0.4f + 0.02f * float((x + y) % 3) : tone + 0.03f * float((x * 7 + y) % 5);
                floatToHalf(&p.b, v), floatToHalf(&p.g, v), floatToHalf(&p.r, v);
                p.a = 0x3C00;
            }
        LayerCopies::Layer l;
        l.image = std::make_unique<StreamImage>(w, h, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        writeAll(*l.image, px);
        l.footprint = {x0, 0, x1, h};
        return l;
    };
    LayerCopies layers;
    layers.layers.push_back(layer(0, 80, firstOut, 0.2f));
    layers.layers.push_back(layer(40, w, secondOut, 0.7f));
    const std::vector<BlendGroup> groups{BlendGroup{{{0}}}, BlendGroup{{{1}}}};
    ProgressRange status;
    SeamCreator sc(&status, nullptr, true);
    sc.prepare(ProjectedExtent{512, PanoExtent{0, 90, -20, 20}}, 2 * w, 2 * h);
    std::vector<BlendMask> masks;
    ASSERT_TRUE(sc.createSeams(groups, layers, masks));
    ASSERT_EQ(masks.size(), 1u);
    const auto px = readAll<std::uint8_t>(*masks[0].mask);
    // 255 keeps the first shot (the composite), 0 shows the second. The mask grows the first
    // shot's part by one pixel all round, a rim the blend overlaps the two in, which the blend
    // takes from the second where the first has no pixel: one pixel inside the first shot's box
    // the second must be shown.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = px[std::size_t(y * w + x)];
            if (x > firstOut.x0 && x + 1 < firstOut.x1 && y > firstOut.y0 && y + 1 < firstOut.y1) {
                EXPECT_EQ(v, 0) << "the first shot's exclusion crossed at " << x << "," << y;
            }
            if (x >= secondOut.x0 && x < secondOut.x1 && y >= secondOut.y0 && y < secondOut.y1) {
                EXPECT_EQ(v, 255) << "the second shot's exclusion crossed at " << x << "," << y;
            }
        }
}

// The group pyramids are made and merged only where a group's footprint reaches, and the same
// pyramids serve one group after another: six shots of a two-row rig, taken in an order where
// each pyramid next holds a shot of the other row or far across, give the masks a renderer gives
// that reports the whole canvas as every footprint (the render then only copies empty pixels
// besides the shot's own; the shots' boxes, which rank them, stay theirs), with and without a full turn. Shots of one row overlap their
// neighbours; the rows overlap each other by a third.
TEST(SeamCreatorRun, FootprintsCutTheSameSeamsAsTheWholeCanvas)
{
    // Tall enough (760 output rows) that the cost reads three bands, not the finest alone.
    constexpr int w = 400, h = 380, span = 160, step = 120, rowSpan = 230, rowStep = 150;
    struct WholeCanvas : LayerCopies
    {
        IntRect footprint(int, int) override { return {0, 0, w, h}; }
    };
    const auto shot = [&](int row, int column) {
        const int x0 = column * step, y0 = row * rowStep;
        std::vector<PixelRgbaHalf> px(std::size_t(w) * h, PixelRgbaHalf{0, 0, 0, 0});
        for (int y = y0; y < y0 + rowSpan; ++y)
            for (int x = x0; x < std::min(w, x0 + span); ++x) {
                PixelRgbaHalf& p = px[std::size_t(y) * w + std::size_t(x)];
                const float v = 0.1f + 0.12f * float(row * 3 + column) + 0.04f * float((x * 5 + y * 3 + row) % 7);
                floatToHalf(&p.b, v), floatToHalf(&p.g, 0.9f * v), floatToHalf(&p.r, 0.8f * v);
                p.a = 0x3C00;
            }
        LayerCopies::Layer layer;
        layer.image = std::make_unique<StreamImage>(w, h, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        writeAll(*layer.image, px);
        layer.footprint = {x0, y0, std::min(w, x0 + span), y0 + rowSpan};
        return layer;
    };
    const std::pair<int, int> order[] = {{0, 0}, {1, 2}, {0, 1}, {1, 0}, {0, 2}, {1, 1}};
    for (bool fullTurn : {false, true}) {
        SCOPED_TRACE(fullTurn);
        std::vector<std::vector<std::uint8_t>> masksOf[2];
        std::vector<OverlapRect> regionsOf[2];
        for (int whole = 0; whole < 2; ++whole) {
            LayerCopies tight;
            WholeCanvas all;
            LayerCopies& layers = whole ? static_cast<LayerCopies&>(all) : tight;
            std::vector<BlendGroup> groups;
            for (const auto& [row, column] : order) {
                layers.layers.push_back(shot(row, column));
                groups.push_back(BlendGroup{{{int(groups.size())}}});
            }
            ProgressRange status;
            SeamCreator sc(&status, nullptr, true);
            ProjectedExtent extent{512, PanoExtent{0, 90, -20, 20}};
            if (fullTurn) extent.kind = 2, extent.extent = PanoExtent{0, 360, -60, 60};
            sc.prepare(extent, 2 * w, 2 * h);
            ASSERT_EQ(sc.wrap360, fullTurn);
            std::vector<BlendMask> masks;
            ASSERT_TRUE(sc.createSeams(groups, layers, masks));
            ASSERT_EQ(masks.size(), 5u);
            for (const BlendMask& m : masks) {
                masksOf[whole].push_back(readAll<std::uint8_t>(*m.mask));
                regionsOf[whole].push_back(m.region);
            }
        }
        for (std::size_t k = 0; k < masksOf[0].size(); ++k) {
            EXPECT_EQ(masksOf[0][k], masksOf[1][k]) << "mask " << k;
            const OverlapRect &a = regionsOf[0][k], &b = regionsOf[1][k];
            EXPECT_TRUE(a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1) << "mask " << k;
        }
        // The seams are real ones: a mask with an overlap keeps some of the composite and shows
        // some of its shot.
        int cut = 0;
        for (std::size_t k = 0; k < masksOf[0].size(); ++k) {
            const auto& m = masksOf[0][k];
            if (regionsOf[0][k].x1 <= regionsOf[0][k].x0) continue;
            EXPECT_NE(std::count(m.begin(), m.end(), std::uint8_t(0)), 0) << "mask " << k;
            EXPECT_NE(std::count(m.begin(), m.end(), std::uint8_t(255)), 0) << "mask " << k;
            ++cut;
        }
        EXPECT_GE(cut, 3);
    }
}

} // namespace
