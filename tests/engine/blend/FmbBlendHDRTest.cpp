#include "BlendTestSupport.h"

#include "engine/blend/BandWindow.h"
#include "engine/blend/BlendMask.h"
#include "engine/blend/FinalBlend.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <map>
#include <mutex>

#include <unistd.h>

using namespace blendtest;

namespace {

// Pre-warped layers: one output-sized image per exposure list of each group, empty outside the
// list's footprint. With halfAndDouble the renderer also writes the x0.5 and x2 exposures of
// single-image fusion into the destination's layers (half pixels only).
class LayerSet : public LayerRenderer
{
public:
    struct Layer
    {
        std::unique_ptr<StreamImage> image;
        IntRect footprint;
    };
    std::vector<std::vector<Layer>> groups;
    bool halfAndDouble = false;
    std::vector<std::vector<float>> weights; // per group and list: an exposure weight to write
    int renders = 0;
    int renderedRows = 0;
    std::function<void(int)> finished; // told as the blender is done with a group

    void groupFinished(int group) override
    {
        if (finished) finished(group);
    }
    IntRect footprint(int group, int list) override
    {
        if (group >= int(groups.size()) || list >= int(groups[group].size())) return {};
        return groups[group][list].footprint;
    }
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override
    {
        ++renders;
        renderedRows += rect.y1 - rect.y0;
        StreamImage& src = *groups[group][list].image;
        const int bpp = src.bytesPerPixel();
        for (int y = rect.y0; y < rect.y1; ++y) {
            RowPin in(src, y, true, currentWorkerIndex());
            std::uint8_t* out = destination.lockRow(y, 0);
            std::memcpy(out + std::size_t(rect.x0) * bpp, in.data() + std::size_t(rect.x0) * bpp,
                        std::size_t(rect.x1 - rect.x0) * bpp);
            destination.unlockRow(y);
            if (group < int(weights.size()) && list < int(weights[group].size())) {
                auto* w = reinterpret_cast<float*>(destination.lockWeightRow(y, 0));
                EXPECT_NE(w, nullptr);
                if (w) std::fill(w + rect.x0, w + rect.x1, weights[group][list]);
                destination.unlockWeightRow(y);
            }
            if (halfAndDouble) {
                const auto* p = reinterpret_cast<const PixelRgbaHalf*>(in.data());
                for (int layer = 0; layer < 2; ++layer) {
                    auto* o = reinterpret_cast<PixelRgbaHalf*>(destination.lockLayerRow(y, layer));
                    const float f = layer == 0 ? 0.5f : 2.0f;
                    for (int x = rect.x0; x < rect.x1; ++x) {
                        o[x] = p[x];
                        for (int c = 0; c < 3; ++c) floatToHalf(&(&o[x].b)[c], halfToFloat((&p[x].b)[c]) * f);
                    }
                    destination.unlockLayerRow(y, layer);
                }
            }
        }
        return true;
    }
};

// A smooth texture with some detail, linear values around 0.1 .. 0.9.
float truth(int x, int y, int c)
{
    return 0.5f + 0.3f * std::sin(0.05f * x + 0.7f * c) * std::cos(0.04f * y) + 0.05f * std::sin(0.9f * x + 0.3f * y);
}

// A layer of the output size holding truth x gain inside rect and nothing outside.
std::unique_ptr<StreamImage> makeLayer(int type, int w, int h, IntRect rect, float gain)
{
    auto image = std::make_unique<StreamImage>(w, h, type, true, StreamImage::FillEmptyBlack);
    for (int y = rect.y0; y < rect.y1; ++y) {
        RowPin pin(*image, y, false, currentWorkerIndex());
        for (int x = rect.x0; x < rect.x1; ++x) {
            const float v[3] = {truth(x, y, 0) * gain, truth(x, y, 1) * gain, truth(x, y, 2) * gain};
            if (type == PixelType::Rgba16Signed) {
                reinterpret_cast<PixelRgba16Signed*>(pin.data())[x] = {std::int16_t(v[0] * 32767 / 2), std::int16_t(v[1] * 32767 / 2),
                                                                       std::int16_t(v[2] * 32767 / 2), 0};
            } else if (type == PixelType::RgbaHalf) {
                rgbaFloatToHalf({v[0], v[1], v[2], 1.0f}, reinterpret_cast<PixelRgbaHalf*>(pin.data())[x]);
            } else {
                reinterpret_cast<PixelRgbaFloat*>(pin.data())[x] = {v[0], v[1], v[2], 1.0f};
            }
        }
    }
    return image;
}

// Blue channel and opacity of any working pixel as floats (finished 16-bit results hold 0..65534).
std::pair<float, float> blueOf(StreamImage& image, int x, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    switch (image.pixelType()) {
    case PixelType::Rgba16Signed: {
        const auto* p = reinterpret_cast<const std::uint16_t*>(pin.data()) + 4 * x;
        return {float(p[0]) / 32767.0f, p[3] >= 0xFF00 ? 0.0f : 1.0f - p[3] / 65280.0f};
    }
    case PixelType::RgbaHalf: {
        const auto& p = reinterpret_cast<const PixelRgbaHalf*>(pin.data())[x];
        return {halfToFloat(p.b), halfToFloat(p.a)};
    }
    default: {
        const auto& p = reinterpret_cast<const PixelRgbaFloat*>(pin.data())[x];
        return {p.b, p.a};
    }
    }
}

struct Scene
{
    int w = 160, h = 96;
    int type = PixelType::RgbaHalf;
    BlendSettings settings;
    ProgressRange status;
    LayerSet layers;
    std::vector<BlendGroup> groups;

    Scene(int type, int w = 160, int h = 96) : w(w), h(h), type(type)
    {
        settings.workPixelType = type;
        settings.fillGaps = 0;
        settings.minLevelSize = 8;
    }
    void addGroup(IntRect rect, float gain)
    {
        std::vector<LayerSet::Layer> lists;
        lists.push_back({makeLayer(type, w, h, rect, gain), rect});
        layers.groups.push_back(std::move(lists));
        groups.push_back({{{int(groups.size())}}});
    }
    std::unique_ptr<StreamImage> blend(const std::function<void(FmbBlendHDR&)>& setup = {},
                                       bool* bandOuter = nullptr)
    {
        FmbBlendHDR blender(&settings, &status);
        ProjectedExtent flat;
        flat.kind = 1;
        flat.extent = {0, 0, 0, 90};
        blender.prepare(flat, w, h);
        if (setup) setup(blender);
        StreamImage* result = nullptr;
        const bool ok = blender.run(result, groups, layers);
        EXPECT_EQ(ok, result != nullptr);
        if (bandOuter) *bandOuter = blender.bandOuter;
        return std::unique_ptr<StreamImage>(result);
    }
};

std::vector<std::uint64_t> wordsOf(StreamImage& image)
{
    std::vector<std::uint64_t> out;
    const int n = image.bytesPerPixel() / 8;
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, true, currentWorkerIndex());
        const auto* p = reinterpret_cast<const std::uint64_t*>(pin.data());
        out.insert(out.end(), p, p + std::size_t(image.width()) * n);
    }
    return out;
}

TEST(FmbBlendHDRTest, OneImageComesBackThroughThePyramid)
{
    for (int type : {PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbaFloat}) {
        Scene s(type);
        const IntRect rect{10, 5, 150, 90};
        s.addGroup(rect, 1.0f);
        auto result = s.blend();
        ASSERT_TRUE(result) << type;
        StreamImage& input = *s.layers.groups[0][0].image;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const auto [b, a] = blueOf(*result, x, y);
                const auto [ib, ia] = blueOf(input, x, y);
                const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
                ASSERT_EQ(a > 0, inside) << type << " at " << x << "," << y;
                if (!inside) continue;
                if (type == PixelType::Rgba16Signed)
                    ASSERT_EQ(b, 2 * ib) << x << "," << y; // exact, finished to 0..65534
                else
                    ASSERT_NEAR(b, ib, type == PixelType::RgbaHalf ? 2e-3 : 1e-5) << x << "," << y;
            }
    }
}

// Bands, worker counts and the path through memory or through swap files give the same bits.
TEST(FmbBlendHDRTest, SameBitsForAnyBandsWorkersAndBudget)
{
    // Plain blending; exposure fusion with a bracket of two exposures (detail maps, reduced
    // detail, the merge); fusion of single images (three pyramids from one render).
    for (int hdr : {0, 1, 3}) {
        auto scene = [hdr] {
            Scene s(PixelType::RgbaHalf);
            s.settings.hdrMode = hdr;
            s.layers.halfAndDouble = hdr == 3;
            s.addGroup({0, 0, 100, 96}, 1.0f);
            s.addGroup({60, 10, 160, 80}, 1.3f);
            if (hdr == 1) {
                s.layers.groups[1].push_back(
                    {makeLayer(PixelType::RgbaHalf, s.w, s.h, {50, 20, 150, 90}, 0.6f), {50, 20, 150, 90}});
                s.groups[1] = {{{1}, {2}}};
            }
            return s;
        };
        Scene first = scene();
        first.settings.banded = false;
        auto reference = first.blend();
        ASSERT_TRUE(reference);
        const auto want = wordsOf(*reference);

        for (int band : {1, 7, 64}) {
            Scene s = scene();
            s.settings.bandRowsNarrow = band;
            auto got = s.blend();
            ASSERT_TRUE(got);
            EXPECT_EQ(wordsOf(*got), want) << "hdr " << hdr << " band " << band;
        }
        for (int workers : {1, 2, 7}) {
            if (hdr != 0 && workers != 7) continue; // the passes are the same; keep the test short
            ThreadPool pool;
            pool.start(workers, 0);
            Scene s = scene();
            auto got = s.blend([&](FmbBlendHDR& b) { b.pool = &pool; });
            pool.stop();
            ASSERT_TRUE(got);
            EXPECT_EQ(wordsOf(*got), want) << "hdr " << hdr << " " << workers << " workers";
        }
        for (int order : {0, 2}) {
            // Blocks of 4 KiB under a 64 KiB budget: every level swaps out and back. The groups
            // go through the pyramid group by group or band by band.
            StreamImage::setLayoutBlockBytes(4096);
            StreamImage::setMemoryBudget(65536);
            Scene s = scene();
            bool bandOuter = false;
            auto got = s.blend([&](FmbBlendHDR& b) { b.groupOrder = order; }, &bandOuter);
            StreamImage::setLayoutBlockBytes(0);
            StreamImage::updateMemoryBudget();
            ASSERT_TRUE(got);
            EXPECT_EQ(wordsOf(*got), want) << "hdr " << hdr << " out of core, order " << order;
            if (order == 2) {
                EXPECT_TRUE(bandOuter);
            }
        }
        {
            Scene s = scene();
            auto got = s.blend([&](FmbBlendHDR& b) { b.groupOrder = 2; });
            ASSERT_TRUE(got);
            EXPECT_EQ(wordsOf(*got), want) << "hdr " << hdr << " band by band in memory";
        }
    }
}

TEST(FmbBlendHDRTest, SeamsAreSmoothAndFarPixelsKeepTheirLayer)
{
    for (int type : {PixelType::Rgba16Signed, PixelType::RgbaHalf}) {
        Scene s(type, 256, 64);
        s.addGroup({0, 0, 150, 64}, 1.0f);
        s.addGroup({100, 0, 256, 64}, 1.25f); // an exposure step of 25 %
        auto result = s.blend();
        ASSERT_TRUE(result);
        StreamImage& left = *s.layers.groups[0][0].image;
        StreamImage& right = *s.layers.groups[1][0].image;
        const float scale = type == PixelType::Rgba16Signed ? 2.0f : 1.0f;
        // Far from the overlap each layer comes through.
        for (int y : {5, 32, 60}) {
            EXPECT_NEAR(blueOf(*result, 3, y).first, scale * blueOf(left, 3, y).first, 0.01f * scale);
            EXPECT_NEAR(blueOf(*result, 252, y).first, scale * blueOf(right, 252, y).first, 0.01f * scale);
        }
        // Across the overlap the gain between the layers (1 to 1.25, a step of 0.25 with a hard
        // cut) is spread out: it moves by less than a fifth of the step from column to column.
        for (int y : {8, 40}) {
            float worst = 0;
            for (int x = 90; x < 160; ++x) {
                const float g0 = blueOf(*result, x, y).first / truth(x, y, 0);
                const float g1 = blueOf(*result, x + 1, y).first / truth(x + 1, y, 0);
                worst = std::max(worst, std::fabs(g1 - g0));
            }
            EXPECT_LT(worst, 0.25f / 5) << type << " row " << y;
        }
    }
}

TEST(FmbBlendHDRTest, SeamMaskPicksTheGroup)
{
    Scene s(PixelType::RgbaHalf, 128, 32);
    s.addGroup({0, 0, 128, 32}, 1.0f);
    s.addGroup({0, 0, 128, 32}, 2.0f);
    // Working size halved once: keep group 0 on the left half, show group 1 on the right.
    auto* mask = new StreamImage(64, 16, PixelType::Gray8);
    for (int y = 0; y < 16; ++y) {
        RowPin pin(*mask, y, false, currentWorkerIndex());
        for (int x = 0; x < 64; ++x) pin.data()[x] = x < 32 ? 255 : 0;
    }
    std::vector<BlendMask> masks;
    masks.emplace_back(mask, 1, false);
    s.settings.useSeams = true;
    std::vector<std::uint64_t> first;
    // Group by group and band by band: either way the mask's group comes second. The masked
    // level rows are blended a column strip at a time, so the workers (one strip or several) and
    // the band height must not change a bit.
    struct Run
    {
        int order, workers, bandRows;
    };
    for (const Run run : {Run{1, 0, 5}, Run{2, 0, 5}, Run{1, 1, 5}, Run{1, 3, 64}, Run{2, 3, 1}}) {
        s.settings.bandRowsNarrow = s.settings.bandRowsWide = run.bandRows;
        ThreadPool pool;
        if (run.workers) pool.start(run.workers, 0);
        FmbBlendHDR blender(&s.settings, &s.status, &masks);
        if (run.workers) blender.pool = &pool;
        ProjectedExtent flat;
        flat.kind = 1;
        blender.prepare(flat, 128, 32);
        blender.groupOrder = run.order;
        StreamImage* raw = nullptr;
        const bool blended = blender.run(raw, s.groups, s.layers);
        if (run.workers) pool.stop();
        ASSERT_TRUE(blended);
        std::unique_ptr<StreamImage> result(raw);
        const std::string what = "order " + std::to_string(run.order) + ", " + std::to_string(run.workers) +
                                 " workers, bands of " + std::to_string(run.bandRows);
        EXPECT_NEAR(blueOf(*result, 4, 16).first, truth(4, 16, 0), 0.01f) << what;
        EXPECT_NEAR(blueOf(*result, 124, 16).first, 2 * truth(124, 16, 0), 0.02f) << what;
        EXPECT_TRUE(masks[0].levels.empty()); // the mask pyramid is released after the run
        if (first.empty())
            first = wordsOf(*result);
        else
            EXPECT_EQ(wordsOf(*result), first) << what;
    }
}

// A spherical 360-degree output reaching both poles: the rows at the poles lose their
// variation along the row (one point of the sphere), the rows between keep their values.
TEST(FmbBlendHDRTest, PoleRowsTakeTheirRowMean)
{
    auto blendPoles = [](bool fillPoles) {
        const int w = 256, h = 128;
        BlendSettings settings;
        settings.workPixelType = PixelType::RgbaHalf;
        settings.fillGaps = 0;
        settings.minLevelSize = 8;
        settings.fillPoles = fillPoles;
        ProgressRange status;
        LayerSet layers;
        auto image = std::make_unique<StreamImage>(w, h, PixelType::RgbaHalf);
        for (int y = 0; y < h; ++y) {
            RowPin pin(*image, y, false, currentWorkerIndex());
            for (int x = 0; x < w; ++x) {
                const float v = 0.5f + 0.3f * std::sin(6.2831853f * 3.0f * x / w);
                rgbaFloatToHalf({v, v, v, 1.0f}, reinterpret_cast<PixelRgbaHalf*>(pin.data())[x]);
            }
        }
        std::vector<LayerSet::Layer> lists;
        lists.push_back({std::move(image), {0, 0, w, h}});
        layers.groups.push_back(std::move(lists));
        FmbBlendHDR blender(&settings, &status);
        ProjectedExtent sphere; // spherical, 0..360 by -90..90
        blender.prepare(sphere, w, h);
        StreamImage* raw = nullptr;
        EXPECT_TRUE(blender.run(raw, {{{{0}}}}, layers));
        return std::unique_ptr<StreamImage>(raw);
    };
    auto smooth = blendPoles(true), plain = blendPoles(false);
    ASSERT_TRUE(smooth && plain);
    auto spread = [](StreamImage& image, int y) {
        float lo = 1e9f, hi = -1e9f;
        for (int x = 0; x < image.width(); ++x) {
            const float b = blueOf(image, x, y).first;
            lo = std::min(lo, b), hi = std::max(hi, b);
        }
        return hi - lo;
    };
    EXPECT_LT(spread(*smooth, 0), 0.5f * spread(*plain, 0));
    EXPECT_LT(spread(*smooth, 127), 0.5f * spread(*plain, 127));
    for (int x = 0; x < 256; x += 7)
        EXPECT_NEAR(blueOf(*smooth, x, 64).first, blueOf(*plain, x, 64).first, 0.01f) << x;
}

bool fullDisk(int, std::uint64_t, const void*, std::size_t)
{
    errno = ENOSPC;
    return false;
}

TEST(FmbBlendHDRTest, FailedSwapWritesFailTheBlend)
{
    Scene s(PixelType::RgbaHalf);
    s.addGroup({0, 0, 160, 96}, 1.0f);
    StreamImage::setLayoutBlockBytes(4096);
    StreamImage::setMemoryBudget(32768);
    StreamImage::setSwapWriter(fullDisk);
    auto result = s.blend();
    StreamImage::setSwapWriter(nullptr);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
    EXPECT_FALSE(result);
    EXPECT_TRUE(s.status.error);
}

// What the owner draws after the run (its inserted graphics) goes over the finished result, and
// only over a result: a cancelled or failed run draws nothing.
TEST(FmbBlendHDRTest, OverlaysAreDrawnOverAFinishedResultOnly)
{
    for (bool cancel : {false, true}) {
        Scene s(PixelType::Rgba16Signed, 96, 64);
        s.addGroup({0, 0, 96, 64}, 1.0f);
        if (cancel) s.status.cancel = [] { return true; };
        int calls = 0;
        auto result = s.blend([&](FmbBlendHDR& blender) {
            blender.drawOverlays = [&](StreamImage& image, const ProjectedExtent& frame, bool wrap360) {
                ++calls;
                EXPECT_EQ(frame.kind, blender.frame.kind);
                EXPECT_FALSE(wrap360);
                RowPin pin(image, 3, false, currentWorkerIndex());
                reinterpret_cast<PixelRgba16Signed*>(pin.data())[5].b = 1234;
            };
        });
        EXPECT_EQ(calls, cancel ? 0 : 1);
        ASSERT_EQ(bool(result), !cancel);
        if (result) {
            EXPECT_EQ(blueOf(*result, 5, 3).first, 1234 / 32767.0f);
            EXPECT_NE(blueOf(*result, 6, 3).first, 1234 / 32767.0f);
        }
    }
}

TEST(FmbBlendHDRTest, CancelAtEveryCheckLeavesNothing)
{
    auto scene = [] {
        Scene s(PixelType::Rgba16Signed, 96, 64);
        s.settings.bandRowsNarrow = 16;
        s.addGroup({0, 0, 60, 64}, 1.0f);
        s.addGroup({40, 0, 96, 64}, 1.1f);
        return s;
    };
    int checks = 0;
    {
        Scene s = scene();
        s.status.cancel = [&] { return ++checks < 0; };
        ASSERT_TRUE(s.blend());
    }
    ASSERT_GT(checks, 10);
    const int images = StreamImage::registeredImageCount();
    for (int n = 0; n < checks; n += std::max(1, checks / 25)) {
        Scene s = scene();
        int calls = 0;
        s.status.cancel = [&] { return calls++ >= n; };
        EXPECT_FALSE(s.blend()) << "cancel at check " << n;
        EXPECT_LE(StreamImage::registeredImageCount(), images + 2) << n; // only the scene's layers
    }
}

// A group holds images that do not overlap each other, the first groups many and the last few:
// each group's share of the blend's fraction is its share of the images, so that the fraction
// keeps pace with the work (equal shares gave a group of three images what one of two got).
TEST(FmbBlendHDRTest, EachGroupTakesTheFractionOfTheImagesItRenders)
{
    Scene s(PixelType::RgbaHalf, 96, 64);
    s.addGroup({0, 0, 60, 64}, 1.0f);
    s.addGroup({40, 0, 96, 64}, 1.1f);
    s.groups[0].lists[0] = {0, 1, 2};
    s.groups[1].lists[0] = {3, 4};
    double last = 0.0;
    std::vector<double> atEnd;
    s.status.progress = [&](double f) {
        if (f < 0.0) return;
        EXPECT_GE(f, last) << "the fraction went back";
        last = f;
    };
    s.layers.finished = [&](int) { atEnd.push_back(last); };
    bool bandOuter = true;
    ASSERT_TRUE(s.blend({}, &bandOuter));
    ASSERT_FALSE(bandOuter) << "the groups were not blended one after the other";
    ASSERT_EQ(atEnd.size(), 2u);
    EXPECT_NEAR(atEnd[0], 0.95 * 3 / 5, 1e-9);
    EXPECT_NEAR(atEnd[1], 0.95, 1e-9);
    EXPECT_NEAR(last, 1.0, 1e-9);
}

// Band by band, the collapse runs behind the blend: its share of the fraction moves with the rows
// it collapses, as the groups' share moves with the bands. It was told at the end, where
// nothing of it was left to do: the fraction stood a tenth short through the last of the work (a
// grid of 25 views at --memory 400M: 0.05 of the run in two seconds) and the estimate with it.
TEST(FmbBlendHDRTest, BandByBandTheCollapseBehindTheBlendMovesTheFractionAsItGoes)
{
    Scene s(PixelType::RgbaHalf, 48, 640);
    s.settings.bandRowsNarrow = 40;
    s.addGroup({0, 0, 30, 400}, 1.0f);
    s.addGroup({16, 150, 48, 640}, 1.3f);
    std::vector<double> seen;
    s.status.progress = [&](double f) {
        if (f >= 0.0) seen.push_back(f);
    };
    bool bandOuter = false;
    ASSERT_TRUE(s.blend([](FmbBlendHDR& b) { b.groupOrder = 2; }, &bandOuter));
    ASSERT_TRUE(bandOuter);
    ASSERT_GT(seen.size(), 10u);
    EXPECT_NEAR(seen.back(), 1.0, 1e-9);
    double step = 0.0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]) << "the fraction went back at " << i;
        step = std::max(step, seen[i] - seen[i - 1]);
    }
    // A band both groups reach weighs about twice one only one reaches; the last rows' step is
    // a band's, not the collapse's whole share told at the end.
    EXPECT_LT(step, 0.12) << "the fraction jumped";
    EXPECT_LT(seen.back() - seen[seen.size() - 2], 0.04) << "the fraction jumped at the end";
}

// A task of a banded render: the blend asked for some rows only (its lists cut to the window
// the blender plans for them) gives those rows the bits of the whole blend, in every kind of
// pyramid, through seam masks, rendered on level 0 or a coarser one, group by group or band by
// band, and renders fewer rows than the whole canvas wherever the canvas is deeper than the window.
TEST(FmbBlendHDRTest, ABlendOfSomeRowsGivesThemTheBitsOfTheWholeBlend)
{
    struct Case
    {
        int hdr, type, startLevel, groupOrder;
    } cases[] = {{0, PixelType::RgbaHalf, 0, 0}, {0, PixelType::RgbaHalf, 0, 2}, {0, PixelType::Rgba16Signed, 0, 0},
                 {0, PixelType::RgbaHalf, 1, 0}, {1, PixelType::RgbaHalf, 0, 2}, {3, PixelType::RgbaHalf, 0, 0}};
    for (const Case& c : cases) {
        auto scene = [&c] {
            Scene s(c.type, 48, 640);
            s.settings.hdrMode = c.hdr;
            s.settings.startLevel = c.startLevel;
            s.settings.bandRowsNarrow = 40;
            s.settings.useSeams = true;
            s.layers.halfAndDouble = c.hdr == 3;
            s.addGroup({0, 0, 30, 400}, 1.0f);
            s.addGroup({16, 150, 48, 640}, 1.3f);
            s.addGroup({4, 380, 40, 520}, 0.8f);
            if (c.hdr == 1) {
                s.layers.groups[1].push_back(
                    {makeLayer(c.type, s.w, s.h, {10, 200, 48, 600}, 0.6f), {10, 200, 48, 600}});
                s.groups[1] = {{{1}, {2}}};
            }
            return s;
        };
        // Seams at half the output's size that wander across the rows.
        auto seams = [] {
            std::vector<BlendMask> masks;
            for (int g = 1; g <= 2; ++g) {
                auto* mask = new StreamImage(24, 320, PixelType::Gray8);
                for (int y = 0; y < 320; ++y) {
                    RowPin pin(*mask, y, false, currentWorkerIndex());
                    const float edge = 12.0f + 8.0f * std::sin(0.05f * float(y * g));
                    for (int x = 0; x < 24; ++x) pin.data()[x] = float(x) < edge ? 255 : 0;
                }
                masks.emplace_back(mask, 1, false);
            }
            return masks;
        };
        // The blend of the rows [first, end) (all rows by default), and the rows it rendered.
        auto blend = [&](int first, int end, int& rendered) {
            Scene s = scene();
            std::vector<BlendMask> masks = seams();
            FmbBlendHDR blender(&s.settings, &s.status, &masks);
            ProjectedExtent flat;
            flat.kind = 1;
            flat.extent = {0, 0, 0, 90};
            blender.prepare(flat, s.w, s.h);
            blender.groupOrder = c.groupOrder;
            blender.resultRowsFirst = first;
            blender.resultRowsEnd = end;
            BandWindowRenderer window(s.layers, blender, s.h);
            StreamImage* result = nullptr;
            EXPECT_TRUE(blender.run(result, s.groups, window));
            rendered = s.layers.renderedRows;
            return std::unique_ptr<StreamImage>(result);
        };
        int wholeRows = 0;
        auto whole = blend(0, 1 << 30, wholeRows);
        ASSERT_TRUE(whole);
        const auto want = wordsOf(*whole);
        const std::size_t rowWords = want.size() / 640;
        // Bands of a few rows, narrower than their margin and more of them than the coarsest
        // level has rows, and a few wide ones.
        for (const auto& [band, bands] : std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}, {7, 80}, {80, 80}, {33, 80}}) {
            SCOPED_TRACE(testing::Message() << "hdr " << c.hdr << " type " << c.type << " start level " << c.startLevel
                                            << " order " << c.groupOrder << " band " << band << " of " << bands);
            const auto [firstRow, endRow] = bandRows(band, bands, 640);
            int rendered = 0;
            const auto got = blend(firstRow, endRow, rendered);
            ASSERT_TRUE(got);
            const auto words = wordsOf(*got);
            ASSERT_EQ(words.size(), want.size());
            for (int y = firstRow; y < endRow; ++y)
                ASSERT_TRUE(std::equal(words.begin() + std::ptrdiff_t(rowWords * y),
                                       words.begin() + std::ptrdiff_t(rowWords * (y + 1)),
                                       want.begin() + std::ptrdiff_t(rowWords * y)))
                    << "row " << y;
            if (bands == 80 && c.hdr == 0) {
                EXPECT_LT(rendered, wholeRows / 2);
            }
        }
    }
}

TEST(FmbBlendHDRTest, ExposureFusionWithAndWithoutBrackets)
{
    // Single images fused with their half and double exposures: three layers although the
    // project has one exposure per group.
    Scene single(PixelType::RgbaHalf, 64, 48);
    single.settings.hdrMode = 3;
    single.layers.halfAndDouble = true;
    single.addGroup({0, 0, 64, 48}, 1.0f);
    auto fused = single.blend();
    ASSERT_TRUE(fused);
    for (int x : {5, 30, 60}) {
        const float b = blueOf(*fused, x, 20).first, t = truth(x, 20, 0);
        EXPECT_GT(b, 0.5f * t - 0.02f);
        EXPECT_LT(b, 2.0f * t + 0.02f);
    }

    // The fusion band-pass of single images (hdrMode 4): finite, of the picture's brightness.
    Scene fusionBandPass(PixelType::RgbaHalf, 64, 48);
    fusionBandPass.settings.hdrMode = 4;
    fusionBandPass.addGroup({0, 0, 64, 48}, 1.0f);
    auto bandPassed = fusionBandPass.blend();
    ASSERT_TRUE(bandPassed);
    for (int x : {5, 30, 60}) {
        const float b = blueOf(*bandPassed, x, 20).first;
        EXPECT_TRUE(std::isfinite(b));
        EXPECT_NEAR(b, truth(x, 20, 0), 0.35f);
    }

    // A bracket of two exposures in one group although the project says one per group: the
    // plan decides how many layers there are.
    Scene bracket(PixelType::RgbaHalf, 64, 48);
    bracket.settings.hdrMode = 1;
    bracket.addGroup({0, 0, 64, 48}, 1.0f);
    bracket.layers.groups[0].push_back({makeLayer(PixelType::RgbaHalf, 64, 48, {0, 0, 64, 48}, 1.5f), {0, 0, 64, 48}});
    bracket.groups = {{{{0}, {1}}}};
    auto merged = bracket.blend();
    ASSERT_TRUE(merged);
    for (int x : {5, 30, 60}) {
        const float b = blueOf(*merged, x, 20).first, t = truth(x, 20, 0);
        EXPECT_GT(b, t - 0.02f);
        EXPECT_LT(b, 1.5f * t + 0.02f);
    }
    // Exposure weights written by the renderer decide the merge.
    for (int favoured : {0, 1}) {
        bracket.layers.weights = {{favoured == 0 ? 1000.0f : 0.0f, favoured == 1 ? 1000.0f : 0.0f}};
        auto weighted = bracket.blend();
        ASSERT_TRUE(weighted);
        for (int x : {5, 30, 60})
            EXPECT_NEAR(blueOf(*weighted, x, 20).first, (favoured ? 1.5f : 1.0f) * truth(x, 20, 0), 0.01f) << x;
    }
}

TEST(FmbBlendHDRTest, ExposureFactorsEqualiseImagesOrBrackets)
{
    // Single images: each to exposure 1; 0 and NaN stay at 1.
    EXPECT_EQ(equalisedExposureFactors({2.0, 0.5, 0.0, NAN}, {}), (std::vector<float>{0.5f, 2.0f, 1.0f, 1.0f}));
    // Brackets share the inverse geometric mean: (0.5, 2) -> 1, (1, 4) -> 1 / 2.
    EXPECT_EQ(equalisedExposureFactors({0.5, 2.0, 1.0, 4.0}, {{0, 1}, {2, 3}}),
              (std::vector<float>{1.0f, 1.0f, 0.5f, 0.5f}));
    // Brackets of one exposure are no brackets; indices outside the list are skipped.
    EXPECT_EQ(equalisedExposureFactors({4.0}, {{0}, {7}}), (std::vector<float>{0.25f}));
}

TEST(FmbBlendHDRTest, EstimateDiskCheckDisplayAndTinyOutputs)
{
    BlendSettings settings;
    settings.workPixelType = PixelType::RgbaHalf;
    ProgressRange status;
    FmbBlendHDR blender(&settings, &status);
    ProjectedExtent flat;
    flat.kind = 1;
    blender.prepare(flat, 100, 40);
    ASSERT_EQ(blender.levelCount, 3); // 100 x 40, 50 x 20, 25 x 10
    // Output pyramid and one exposure layer: 8 bytes x 5250 pixels each.
    EXPECT_EQ(blender.estimateMemory(1), 2 * 8 * 5250);
    EXPECT_EQ(blender.estimateMemory(3), 4 * 8 * 5250);
    settings.hdrMode = 1; // plus a float detail map per exposure
    EXPECT_EQ(blender.estimateMemory(3), 4 * 8 * 5250 + 3 * 4 * 5250);

    EXPECT_TRUE(blendFitsOnDisk("/", 0));
    EXPECT_FALSE(blendFitsOnDisk("/", std::int64_t(1) << 62));
    EXPECT_FALSE(blendFitsOnDisk("/no/such/folder/anywhere", 0));

    // One level (smaller than the minimum side): blended without band-pass levels.
    Scene tiny(PixelType::RgbaHalf, 12, 10);
    tiny.settings.minLevelSize = 20;
    tiny.settings.fillGaps = 1;
    tiny.settings.background[0] = 0xFF00;
    tiny.settings.background[1] = 0xFF00;
    tiny.addGroup({0, 0, 6, 10}, 1.0f);
    auto result = tiny.blend();
    ASSERT_TRUE(result);
    EXPECT_NEAR(blueOf(*result, 2, 2).first, truth(2, 2, 0), 2e-3);
    EXPECT_EQ(blueOf(*result, 10, 2).first, 1.0f); // the background
    StreamImage display(12, 10, PixelType::Rgba8);
    ASSERT_TRUE(FmbBlendHDR::toDisplayImage(*result, display, tiny.settings));
    RowPin pin(display, 2, true, currentWorkerIndex());
    EXPECT_EQ(pin.data()[4 * 10], 255); // white background
    EXPECT_EQ(pin.data()[4 * 10 + 2], 0);
    StreamImage wrongSize(11, 10, PixelType::Rgba8);
    EXPECT_FALSE(FmbBlendHDR::toDisplayImage(*result, wrongSize, tiny.settings));
}

// The final render blends only when the swap folder's disk has room for the estimate.
TEST(FmbBlendHDRTest, FinalRenderChecksTheDiskFirst)
{
    Scene s(PixelType::RgbaHalf);
    s.addGroup({10, 5, 150, 90}, 1.0f);
    ProjectedExtent flat;
    flat.kind = 1;
    flat.extent = {0, 0, 0, 90};
    std::vector<std::string> texts;
    auto text = [&](const std::string& t) { texts.push_back(t); };
    {
        FmbBlendHDR blender(&s.settings, &s.status);
        StreamImage* result = nullptr;
        EXPECT_EQ(runFinalBlend(blender, flat, s.w, s.h, -1.0, 1, "/no/such/folder/anywhere", s.groups, s.layers,
                                result, false, text),
                  FinalBlendOutcome::NoDiskSpace);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(s.layers.renders, 0);
        EXPECT_TRUE(texts.empty());
        EXPECT_GT(blender.estimateMemory(1), 0);
    }
    EXPECT_NE(accumulatedLog().find("max_render_line "), std::string::npos);
    FmbBlendHDR blender(&s.settings, &s.status);
    StreamImage* result = nullptr;
    EXPECT_EQ(runFinalBlend(blender, flat, s.w, s.h, -1.0, 1, blendSwapFolder(), s.groups, s.layers, result, true,
                            text),
              FinalBlendOutcome::Blended);
    std::unique_ptr<StreamImage> owned(result);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->width(), s.w);
    EXPECT_EQ(texts, std::vector<std::string>{"Überblenden/Rendern (2/2)..."});

    // A disk that fills up while the blend runs is a full disk, not a lack of memory.
    {
        FmbBlendHDR filling(&s.settings, &s.status);
        StreamImage::setLayoutBlockBytes(4096);
        StreamImage::setMemoryLimit(32768); // kept by the blend's own recomputation of the budget
        StreamImage::setSwapWriter(fullDisk);
        const FinalBlendOutcome outcome =
            runFinalBlend(filling, flat, s.w, s.h, -1.0, 1, blendSwapFolder(), s.groups, s.layers, result);
        StreamImage::setSwapWriter(nullptr);
        StreamImage::setLayoutBlockBytes(0);
        StreamImage::setMemoryLimit(0);
        StreamImage::updateMemoryBudget();
        EXPECT_EQ(outcome, FinalBlendOutcome::NoDiskSpace);
        EXPECT_EQ(result, nullptr);
        s.status.error = false;
    }

    s.status.cancel = [] { return true; };
    EXPECT_EQ(runFinalBlend(blender, flat, s.w, s.h, -1.0, 1, blendSwapFolder(), s.groups, s.layers, result),
              FinalBlendOutcome::Failed);
    EXPECT_EQ(result, nullptr);
}

// The end of every swap file the blend wrote, by descriptor: the disk its swap took.
std::map<int, std::uint64_t> swapEnds;
std::mutex swapEndsMutex;

bool measuredWrite(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    if (::pwrite(fd, data, size, off_t(offset)) != ssize_t(size)) return false;
    std::lock_guard lock(swapEndsMutex);
    std::uint64_t& end = swapEnds[fd];
    end = std::max(end, offset + size);
    return true;
}

// Under a budget far below its levels, a banded blend sends only its output levels to swap: the
// exposure layers stay in their windows. The disk it is checked for is that, not the layers as
// well (which refused a 4-gigapixel render that fitted the disk); an unbanded blend can swap
// every level and is checked for all of them.
TEST(FmbBlendHDRTest, TheDiskCheckCountsWhatTheBlendCanSwap)
{
    Scene s(PixelType::RgbaHalf, 320, 192);
    s.addGroup({10, 5, 200, 180}, 1.0f);
    s.addGroup({150, 0, 170, 192}, 0.8f);
    ProjectedExtent flat;
    flat.kind = 1;
    flat.extent = {0, 0, 0, 90};
    for (const bool banded : {true, false}) {
        SCOPED_TRACE(banded ? "banded" : "unbanded");
        s.settings.banded = banded;
        FmbBlendHDR blender(&s.settings, &s.status);
        blender.prepare(flat, s.w, s.h);
        const std::int64_t all = blender.estimateMemory(1), disk = blender.estimateDisk(1);
        if (banded)
            EXPECT_LT(disk, all);
        else
            EXPECT_EQ(disk, all);
        swapEnds.clear();
        StreamImage::setLayoutBlockBytes(4096);
        StreamImage::setMemoryLimit(32768);
        StreamImage::setSwapWriter(measuredWrite);
        StreamImage* result = nullptr;
        const FinalBlendOutcome outcome =
            runFinalBlend(blender, flat, s.w, s.h, -1.0, 1, blendSwapFolder(), s.groups, s.layers, result);
        std::unique_ptr<StreamImage> owned(result);
        StreamImage::setSwapWriter(nullptr);
        StreamImage::setLayoutBlockBytes(0);
        StreamImage::setMemoryLimit(0);
        StreamImage::updateMemoryBudget();
        ASSERT_EQ(outcome, FinalBlendOutcome::Blended);
        std::uint64_t swapped = 0;
        for (const auto& [fd, end] : swapEnds) swapped += end;
        EXPECT_GT(swapped, 0u);
        EXPECT_LE(std::int64_t(swapped), disk);
        std::printf("%s: swap %llu bytes, disk estimate %lld, all levels %lld\n", banded ? "banded" : "unbanded",
                    static_cast<unsigned long long>(swapped), static_cast<long long>(disk), static_cast<long long>(all));
    }
}

} // namespace

// Out of core, band by band, the collapse follows the blend: the output pyramid is never whole
// on the disk, only the result level and a window of the coarser levels (a whole pyramid of
// half pixels is 8 x 4/3 bytes a pixel, the result level 8), with the bits of a blend in memory.
// A caller that wants the result in 8-bit rows gets each row converted as the collapse finishes
// it, and the half row dropped: then the disk holds the 8-bit result (4 bytes a pixel) and the
// windows, never the half result whole, and the rows are those of the blend in memory converted
// after it. So too where the pyramid is rendered on level 1 and level 0 is only its expansion
// (that half level went whole to the disk, 8 bytes a pixel). The disk check asks for no less
// than the run holds.
TEST(FmbBlendHDRTest, OutOfCoreBlendHoldsLittleMoreThanTheResultOnDisk)
{
    const auto toEightBit = [](const void* half, void* row, int n) {
        defaultPixelConverter.convertRow(half, PixelType::RgbaHalf, row, PixelType::Rgba8, 0, n, false);
    };
    for (const int startLevel : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "rendered on level " << startLevel);
        auto scene = [startLevel] {
            Scene s(PixelType::RgbaHalf, 128, 1024);
            s.settings.minLevelSize = 16;
            s.settings.startLevel = startLevel;
            s.addGroup({0, 0, 80, 1024}, 1.0f);
            s.addGroup({50, 0, 128, 600}, 1.2f);
            s.addGroup({40, 450, 128, 1024}, 0.8f);
            return s;
        };
        Scene first = scene();
        auto reference = first.blend();
        ASSERT_TRUE(reference);
        const auto wantHalf = bytesOf(*reference);
        std::vector<std::uint8_t> wantEightBit(std::size_t(first.w) * first.h * 4);
        for (int y = 0; y < first.h; ++y)
            toEightBit(&wantHalf[std::size_t(y) * first.w * 8], &wantEightBit[std::size_t(y) * first.w * 4], first.w);
        reference.reset();

        for (const bool eightBit : {false, true}) {
            SCOPED_TRACE(eightBit ? "8-bit result" : "half result");
            Scene s = scene();
            StreamImage::setLayoutBlockBytes(4096);
            StreamImage::setMemoryLimit(65536);
            // The pre-warped layers are the renderer's own: what they hold on the disk is not the blend's.
            for (auto& group : s.layers.groups)
                for (auto& layer : group) ASSERT_TRUE(layer.image->flushToSwap());
            const std::int64_t before = StreamImage::swapDiskBytes();
            StreamImage::resetPeakSwapDiskBytes();
            bool bandOuter = false;
            std::int64_t estimate = 0;
            auto got = s.blend(
                [&](FmbBlendHDR& b) {
                    b.groupOrder = 2;
                    if (eightBit) b.resultConversion = {PixelType::Rgba8, toEightBit};
                    estimate = b.estimateDisk(1, &s.groups);
                },
                &bandOuter);
            const std::int64_t peak = StreamImage::peakSwapDiskBytes() - before;
            StreamImage::setLayoutBlockBytes(0);
            StreamImage::setMemoryLimit(0);
            StreamImage::updateMemoryBudget();
            ASSERT_TRUE(got);
            EXPECT_TRUE(bandOuter);
            EXPECT_EQ(got->pixelType(), eightBit ? PixelType::Rgba8 : PixelType::RgbaHalf);
            EXPECT_EQ(bytesOf(*got), eightBit ? wantEightBit : wantHalf);
            const double perPixel = double(peak) / (double(s.w) * s.h);
            std::printf("level %d: swap disk at most %lld bytes, %.2f a pixel; disk check %.2f a pixel\n", startLevel,
                        static_cast<long long>(peak), perPixel, double(estimate) / (double(s.w) * s.h));
            EXPECT_GE(estimate, peak);
            if (eightBit) {
                EXPECT_GT(perPixel, 2.0); // the result went to the disk: the case is out of core
                EXPECT_LT(perPixel, 5.5);
                EXPECT_LT(estimate, 8 * s.w * s.h);
            } else {
                EXPECT_GT(perPixel, 4.0);
                if (startLevel == 0) {
                    EXPECT_LT(perPixel, 9.0);
                }
            }
            got.reset();
            EXPECT_EQ(StreamImage::swapDiskBytes(), before);
        }
    }
}
