#include "../render/ListRenderTestSupport.h"

#include "engine/blend/DiskBlending.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/ListLayerRenderer.h"
#include "engine/geometry/Projection.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/photometric/ColourCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace norv::test {
namespace {

using namespace QMRenderer;

class ListLayerRendererTest : public ListRenderTest
{
protected:
    BlendSettings settings()
    {
        BlendSettings s;
        s.workPixelType = PixelType::RgbaHalf;
        s.fillGaps = 0;
        s.minLevelSize = 8;
        return s;
    }
    ProjectedExtent extent()
    {
        ProjectedExtent e;
        e.kind = 4;
        e.extent = view.extent;
        return e;
    }
    std::unique_ptr<StreamImage> level(int type)
    {
        return std::make_unique<StreamImage>(canvasSize.width, canvasSize.height, type, true,
                                             StreamImage::FillEmptyBlack);
    }
    // Renders list 0 of group 0 into a fresh level, in bands of `rows` rows over its footprint.
    std::vector<std::uint8_t> renderInBands(const std::vector<BlendGroup>& groups, int rows, int type,
                                            const BlendSettings& s, IntRect* footprint = nullptr)
    {
        // Exposure weights need a weight plane.
        std::unique_ptr<StreamImage> weight;
        if (s.hdrMode != 0)
            weight = std::make_unique<StreamImage>(canvasSize.width, canvasSize.height, PixelType::GrayFloat);
        std::vector<SamplerContext> list = contexts(false);
        ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
        const IntRect f = renderer.footprint(0, 0);
        if (footprint) *footprint = f;
        auto image = level(type);
        RenderInStreamImage destination(image.get(), weight.get());
        for (int y = f.y0; y < f.y1; y += rows)
            EXPECT_TRUE(renderer.render(0, 0, destination, {f.x0, y, f.x1, std::min(f.y1, y + rows)}));
        return pixelsOf(*image);
    }
};

// The band renderer maps each list onto the canvas as the list render does: its footprint is
// the union of the images' footprints, and bands of any height give the bits of one render.
TEST_F(ListLayerRendererTest, BandsOfAnyHeightGiveTheBitsOfOneRender)
{
    std::vector<ImageOrderRecord> order;
    {
        std::vector<SamplerContext> list = contexts(true);
        StreamImage canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
        RenderInStreamImage destination(&canvas);
        renderImageList(list, destination, canvasSize, nullptr, &order, view);
    }
    IntRect expected{canvasSize.width, canvasSize.height, 0, 0};
    for (const ImageOrderRecord& r : order)
        expected = {std::min(expected.x0, r.x0), std::min(expected.y0, r.y0), std::max(expected.x1, r.x1),
                    std::max(expected.y1, r.y1)};

    const std::vector<BlendGroup> groups{{{{0, 1, 2}}}};
    for (int type : {PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbaFloat}) {
        BlendSettings s = settings();
        IntRect f;
        const std::vector<std::uint8_t> whole = renderInBands(groups, canvasSize.height, type, s, &f);
        EXPECT_EQ(f, expected);
        std::size_t present = 0;
        const std::size_t bpp = whole.size() / (std::size_t(canvasSize.width) * canvasSize.height);
        for (std::size_t i = 0; i < whole.size(); i += bpp)
            present += std::any_of(whole.begin() + long(i), whole.begin() + long(i + bpp), [](auto b) { return b; });
        EXPECT_GT(present, std::size_t(canvasSize.width * canvasSize.height / 20)) << type;
        for (int rows : {1, 7, 64}) {
            for (auto& e : entries) e->streamCopies = 0;
            EXPECT_EQ(renderInBands(groups, rows, type, s), whole) << type << " " << rows;
            // Each source is opened once, when the bands first reach it, and kept until passed.
            for (auto& e : entries) EXPECT_EQ(e->streamCopies.load(), 1) << type << " " << rows;
        }
        s.inMemorySources = true;
        EXPECT_EQ(renderInBands(groups, 7, type, s), whole) << type << " in memory";
    }
}

// Each exposure list is mapped onto the canvas: on the panorama canvas the lists' footprints
// lie inside the whole group's; on a view (kind 1) looking at an image that image covers it,
// and looking away no image meets it.
TEST_F(ListLayerRendererTest, MappedListsGiveFootprints)
{
    std::vector<SamplerContext> list = contexts(false);
    ListLayerRenderer whole(list, {BlendGroup{{{0, 1, 2}}}}, extent(), canvasSize.width, canvasSize.height,
                            settings());
    const IntRect all = whole.footprint(0, 0);
    EXPECT_LT(all.x0, all.x1);
    std::vector<SamplerContext> each = contexts(false);
    const std::vector<BlendGroup> single{BlendGroup{{{0}, {1}, {2}}}};
    ListLayerRenderer apart(each, single, extent(), canvasSize.width, canvasSize.height, settings());
    for (int l = 0; l < 3; ++l) {
        const IntRect f = apart.footprint(0, l);
        EXPECT_LT(f.x0, f.x1) << l;
        EXPECT_GE(f.x0, all.x0) << l;
        EXPECT_LE(f.y1, all.y1) << l;
    }

    // Image 1 looks at yaw 95, pitch 10 with 65 degrees across: a 40-degree view there is
    // inside it.
    std::vector<SamplerContext> seen = contexts(false);
    ListLayerRenderer view(seen, single, ProjectedExtent{1, {95.0, 10.0, 0.0, 40.0}}, 200, 150, settings());
    EXPECT_EQ(view.footprint(0, 1), (IntRect{0, 0, 200, 150}));
    std::vector<SamplerContext> unseen = contexts(false);
    ListLayerRenderer away(unseen, single, ProjectedExtent{1, {275.0, -10.0, 0.0, 40.0}}, 200, 150, settings());
    for (int l = 0; l < 3; ++l) EXPECT_TRUE(away.footprint(0, l).empty()) << l;
}

// The out-of-core blender's source pass opens the stream sources of the first records, as many
// as 45 % of the memory budget holds by the first image's size (at least one); a record naming
// no image is passed over. The layer renderer hands its prefetch the sources a band is about to
// need, first needed first, and renders the bits it renders when it opens them itself.
TEST_F(ListLayerRendererTest, SourcePassOpensWhatTheBudgetHolds)
{
    const std::int64_t imageBytes = std::int64_t(96) * 72 * 4;
    const std::vector<SourceTile> records{{2, {}}, {7, {}}, {0, {}}, {1, {}}};
    const std::pair<std::int64_t, std::vector<int>> cases[] = {
        {imageBytes * 100, {1, 1, 1}}, {imageBytes * 7, {1, 0, 1}}, {imageBytes * 2, {0, 0, 1}}};
    for (const auto& [budget, copies] : cases) {
        std::vector<SamplerContext> list = contexts(true);
        for (auto& e : entries) e->streamCopies = 0;
        StreamImage::setMemoryBudget(budget);
        sourcePass(records, list, 0, nullptr);
        StreamImage::updateMemoryBudget();
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i]->streamCopies.load(), copies[i]) << budget << " " << i;
    }

    const std::vector<BlendGroup> groups{{{{0, 1, 2}}}};
    const BlendSettings s = settings();
    const std::vector<std::uint8_t> expected = renderInBands(groups, 64, PixelType::RgbaHalf, s);
    std::vector<SamplerContext> list = contexts(true);
    ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
    std::vector<int> handed;
    renderer.prefetch = [&](const std::vector<SourceTile>& tiles, std::vector<SamplerContext>& images,
                            int flag) {
        for (std::size_t i = 1; i < tiles.size(); ++i)
            EXPECT_LE(tiles[i - 1].footprint.y0, tiles[i].footprint.y0);
        for (const SourceTile& t : tiles) handed.push_back(t.image);
        sourcePass(tiles, images, flag, nullptr);
    };
    for (auto& e : entries) e->streamCopies = 0;
    const IntRect f = renderer.footprint(0, 0);
    auto image = level(PixelType::RgbaHalf);
    RenderInStreamImage destination(image.get());
    for (int y = f.y0; y < f.y1; y += 64)
        EXPECT_TRUE(renderer.render(0, 0, destination, {f.x0, y, f.x1, std::min(f.y1, y + 64)}));
    EXPECT_EQ(pixelsOf(*image), expected);
    std::sort(handed.begin(), handed.end());
    EXPECT_EQ(handed, (std::vector<int>{0, 1, 2})); // each once, before the band that first needs it
    for (auto& e : entries) EXPECT_EQ(e->streamCopies.load(), 1);

    // The layer blender renders through its own source pass and gives the caller's prefetch back.
    class Blender : public DiskBlending
    {
    public:
        Blender(const BlendSettings* s, ProgressRange* p) : DiskBlending(s, p) {}
    };
    int callersCalls = 0;
    std::vector<SamplerContext> streamed = contexts(true);
    const std::vector<BlendGroup> layers{{{{0}}}, {{{1}}}, {{{2}}}};
    ListLayerRenderer layerRenderer(streamed, layers, extent(), canvasSize.width, canvasSize.height, s);
    layerRenderer.prefetch = [&](const std::vector<SourceTile>&, std::vector<SamplerContext>&, int) {
        ++callersCalls;
    };
    ProgressRange status;
    Blender blender(&s, &status);
    blender.prepare(extent(), canvasSize.width, canvasSize.height);
    StreamImage* result = nullptr;
    EXPECT_TRUE(blender.run(result, layers, layerRenderer));
    delete result;
    EXPECT_EQ(callersCalls, 0);
    std::vector<SamplerContext> none;
    layerRenderer.prefetch({}, none, 0);
    EXPECT_EQ(callersCalls, 1);
}

class LayerBlender : public DiskBlending
{
public:
    LayerBlender(const BlendSettings* s, ProgressRange* status) : DiskBlending(s, status) {}
};

// Through the blender: one image comes back exactly (16-bit), and three overlapping images
// blended one group each cover exactly the pixels their renders cover. The layer-by-layer
// blender gives the same opaque pixels and covers at least those pixels (it fills its gaps and
// makes every pixel it keeps opaque).
TEST_F(ListLayerRendererTest, BlendsWarpedSourceImages)
{
    BlendSettings s = settings();
    s.workPixelType = PixelType::Rgba16Signed;
    s.fillPoles = false; // the pole rows of the full sphere would take their means
    for (bool layerByLayer : {false, true}) {
        SCOPED_TRACE(layerByLayer ? "layer by layer" : "multi-band");
        auto blend = [&](const std::vector<BlendGroup>& groups) {
            std::vector<SamplerContext> list = contexts(false);
            ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
            ProgressRange status;
            StreamImage* result = nullptr;
            auto go = [&](auto& blender) {
                blender.prepare(extent(), canvasSize.width, canvasSize.height);
                EXPECT_TRUE(blender.run(result, groups, renderer));
            };
            if (layerByLayer) {
                LayerBlender blender(&s, &status);
                go(blender);
            } else {
                FmbBlendHDR blender(&s, &status);
                go(blender);
            }
            return std::unique_ptr<StreamImage>(result);
        };
        auto single = blend({{{{1}}}});
        ASSERT_TRUE(single);
        const std::vector<std::uint8_t> layer =
            renderInBands({{{{1}}}}, canvasSize.height, PixelType::Rgba16Signed, s);
        const std::vector<std::uint8_t> out = pixelsOf(*single);
        const auto* in16 = reinterpret_cast<const std::int16_t*>(layer.data());
        const auto* out16 = reinterpret_cast<const std::uint16_t*>(out.data());
        int covered = 0;
        for (std::size_t i = 0; i < layer.size() / 2; i += 4) {
            const bool present = std::uint16_t(in16[i + 3]) != 0xFFFF;
            if (!layerByLayer || present) {
                ASSERT_EQ(out16[i + 3] != 0xFFFF, present) << i / 4;
            }
            // Partly transparent pixels (edges, the sources' own alpha) are blended by their opacity.
            if (in16[i + 3] != 0) continue;
            ++covered;
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out16[i + c], 2 * in16[i + c]) << i / 4;
        }
        EXPECT_GT(covered, 1000);

        auto three = blend({{{{0}}}, {{{1}}}, {{{2}}}});
        ASSERT_TRUE(three);
        const std::vector<std::uint8_t> all =
            renderInBands({{{{0, 1, 2}}}}, canvasSize.height, PixelType::Rgba16Signed, s);
        const std::vector<std::uint8_t> blended = pixelsOf(*three);
        const auto* a16 = reinterpret_cast<const std::uint16_t*>(all.data());
        const auto* b16 = reinterpret_cast<const std::uint16_t*>(blended.data());
        for (std::size_t i = 0; i < all.size() / 2; i += 4) {
            if (!layerByLayer || a16[i + 3] != 0xFFFF) {
                ASSERT_EQ(a16[i + 3] != 0xFFFF, b16[i + 3] != 0xFFFF) << i / 4;
            }
        }
        if (layerByLayer) {
            // Out of core the layers are rendered and reduced in bands: the same pixels.
            StreamImage::setLayoutBlockBytes(4096);
            StreamImage::setMemoryBudget(65536);
            auto banded = blend({{{{0}}}, {{{1}}}, {{{2}}}});
            StreamImage::setLayoutBlockBytes(0);
            StreamImage::updateMemoryBudget();
            ASSERT_TRUE(banded);
            EXPECT_EQ(pixelsOf(*banded), blended);
        }
    }
}

// A preview blend on a coarser level: the images are rendered on level 2 (a start level past the
// pyramid is lowered), the finer levels are upsampled, and the result has the output's size and
// stays close to the full blend. Blend kind 1 is the kernels' fill-empty render itself; kinds 2
// and 4 cover the same pixels.
TEST_F(ListLayerRendererTest, StartLevelsAndBlendKinds)
{
    BlendSettings s = settings();
    s.fillPoles = false;
    auto blend = [&](const std::vector<BlendGroup>& groups, int kind, int startLevel, bool banded) {
        s.startLevel = startLevel;
        s.banded = banded;
        std::vector<SamplerContext> list = contexts(false);
        ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
        ProgressRange status;
        FmbBlendHDR blender(&s, &status);
        blender.blendKind = kind;
        blender.prepare(extent(), canvasSize.width, canvasSize.height);
        StreamImage* result = nullptr;
        EXPECT_TRUE(blender.run(result, groups, renderer));
        return std::unique_ptr<StreamImage>(result);
    };
    const std::vector<BlendGroup> three{{{{0}}}, {{{1}}}, {{{2}}}};
    auto full = blend(three, 8, 0, true);
    ASSERT_TRUE(full);
    const std::vector<std::uint8_t> reference = pixelsOf(*full);
    for (const auto& [startLevel, banded] : {std::pair{2, false}, std::pair{2, true}, std::pair{40, true}}) {
        auto coarse = blend(three, 8, startLevel, banded);
        ASSERT_TRUE(coarse);
        ASSERT_EQ(coarse->width(), canvasSize.width);
        ASSERT_EQ(coarse->height(), canvasSize.height);
        const std::vector<std::uint8_t> out = pixelsOf(*coarse);
        const auto* a = reinterpret_cast<const PixelRgbaHalf*>(reference.data());
        const auto* b = reinterpret_cast<const PixelRgbaHalf*>(out.data());
        double difference = 0.0;
        int both = 0, onlyFull = 0;
        for (std::size_t i = 0; i < reference.size() / 8; ++i) {
            const bool pa = halfToFloat(a[i].a) > 0.0f, pb = halfToFloat(b[i].a) > 0.0f;
            if (pa && !pb) ++onlyFull;
            if (!pa || !pb) continue;
            ++both;
            difference += std::fabs(halfToFloat(a[i].g) - halfToFloat(b[i].g));
        }
        EXPECT_GT(both, 10000) << startLevel;
        EXPECT_LT(onlyFull, both / 20) << startLevel;
        // Level 40 is lowered to level 4 (32 x 16 pixels): blurrier still.
        EXPECT_LT(difference / both, startLevel == 2 ? 0.05 : 0.15) << startLevel << " " << banded;
        EXPECT_NE(out, reference);
    }

    const std::vector<BlendGroup> one{{{{0, 1, 2}}}};
    s.workPixelType = PixelType::Rgba16Signed;
    auto filled = blend(one, 1, 0, true);
    ASSERT_TRUE(filled);
    const std::vector<std::uint8_t> rendered = renderInBands(one, canvasSize.height, PixelType::Rgba16Signed, s);
    const std::vector<std::uint8_t> out = pixelsOf(*filled);
    const auto* in16 = reinterpret_cast<const std::int16_t*>(rendered.data());
    const auto* out16 = reinterpret_cast<const std::uint16_t*>(out.data());
    for (std::size_t i = 0; i < rendered.size() / 2; i += 4) {
        // A covered pixel comes out opaque (its blended transparency is no coverage); the
        // others keep theirs.
        const bool covered = std::uint16_t(in16[i + 3]) < 0xFF00;
        ASSERT_EQ(out16[i + 3], covered ? 0 : std::uint16_t(in16[i + 3])) << i / 4;
        if (std::uint16_t(in16[i + 3]) == 0xFFFF) continue;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(out16[i + c], 2 * in16[i + c]) << i / 4;
    }
    for (int kind : {2, 4}) {
        auto other = blend(one, kind, 0, true);
        ASSERT_TRUE(other);
        const std::vector<std::uint8_t> o = pixelsOf(*other);
        const auto* o16 = reinterpret_cast<const std::uint16_t*>(o.data());
        for (std::size_t i = 0; i < rendered.size() / 2; i += 4)
            ASSERT_EQ(o16[i + 3] == 0xFFFF, std::uint16_t(in16[i + 3]) == 0xFFFF) << kind << " " << i / 4;
    }
}

// On the full sphere the pole rows of the coarse levels take their row means as the sweeps reach
// them: any band height, and any start level, gives the bits of one band.
TEST_F(ListLayerRendererTest, PoleRowsAreTheSameForAnyBand)
{
    const std::vector<BlendGroup> groups{{{{0}}}, {{{1, 2}}}};
    for (int startLevel : {0, 1}) {
        std::vector<std::uint8_t> reference;
        for (int band : {0, 5, 64}) {
            BlendSettings s = settings();
            s.startLevel = startLevel;
            s.banded = band != 0;
            s.bandRowsNarrow = band;
            std::vector<SamplerContext> list = contexts(false);
            ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
            ProgressRange status;
            FmbBlendHDR blender(&s, &status);
            blender.prepare(extent(), canvasSize.width, canvasSize.height, 65.0);
            StreamImage* result = nullptr;
            ASSERT_TRUE(blender.run(result, groups, renderer));
            std::unique_ptr<StreamImage> owned(result);
            if (band == 0)
                reference = pixelsOf(*owned);
            else
                EXPECT_EQ(pixelsOf(*owned), reference) << startLevel << " " << band;
        }
    }
}

// The preview's step by step use gives what a run gives, and keeps the levels for the next.
TEST_F(ListLayerRendererTest, StepsOneByOneGiveTheRunsResult)
{
    BlendSettings s = settings();
    const std::vector<BlendGroup> groups{{{{0}}}, {{{1, 2}}}};
    std::vector<SamplerContext> list = contexts(false);
    ProgressRange status;
    StreamImage display(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    StreamImage expected(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    {
        ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
        FmbBlendHDR blender(&s, &status);
        blender.prepare(extent(), canvasSize.width, canvasSize.height);
        StreamImage* result = nullptr;
        ASSERT_TRUE(blender.run(result, groups, renderer));
        std::unique_ptr<StreamImage> owned(result);
        ASSERT_TRUE(FmbBlendHDR::toDisplayImage(*owned, expected, s));
    }
    ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
    FmbBlendHDR blender(&s, &status);
    blender.prepare(extent(), canvasSize.width, canvasSize.height);
    for (int pass = 0; pass < 2; ++pass) {
        blender.allocateLevels(groups);
        ASSERT_TRUE(blender.blendBands(groups, renderer));
        blender.releaseGroups();
        ASSERT_TRUE(blender.collapseUnlessCancelled(true));
        ASSERT_NE(blender.outputImage(), nullptr);
        ASSERT_TRUE(blender.toDisplayImage(display));
        EXPECT_EQ(pixelsOf(display), pixelsOf(expected)) << pass;
    }
    // The view goes through the project's post-processing: without saturation it is grey.
    PostProcessingSettings look;
    look.saturation = 0.0f;
    const int hdrMode = 0;
    PostProcessor processor(&look, &hdrMode, nullptr);
    processor.update();
    blender.postProcessor = &processor;
    StreamImage grey(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    ASSERT_TRUE(blender.toDisplayImage(grey));
    const std::vector<std::uint8_t> plain = pixelsOf(display), greyed = pixelsOf(grey);
    int coloured = 0, colouredAfter = 0;
    for (std::size_t i = 0; i < plain.size(); i += 4) {
        if (plain[i + 3] != 0) continue; // only present pixels; the background stays
        auto spread = [](const std::uint8_t* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); };
        coloured += spread(&plain[i]) > 8;
        colouredAfter += spread(&greyed[i]) > 8;
    }
    EXPECT_GT(coloured, 1000);
    EXPECT_EQ(colouredAfter, 0);

    status.cancel = [] { return true; };
    EXPECT_FALSE(blender.collapseUnlessCancelled(true));
    blender.releaseLevels();
    EXPECT_EQ(blender.outputImage(), nullptr);
    EXPECT_FALSE(status.error);
}

// Rendered on a coarser level, the collapse gives the pixels their look on that level and the
// view takes them as they are; clarity strengthens the band-pass detail as it is added back.
TEST_F(ListLayerRendererTest, CollapsePostProcessesTheStartLevelAndAppliesClarity)
{
    const std::vector<BlendGroup> groups{{{{0}}}, {{{1, 2}}}};
    PostProcessingSettings look;
    look.saturation = 0.0f;
    look.contrast = 0.5f; // applied twice, it would show
    const int hdrMode = 0;
    PostProcessor processor(&look, &hdrMode, nullptr);
    processor.update();
    // Level 0 of the collapsed output as floats (B, G, R, A), and the 8-bit view.
    auto blend = [&](BlendSettings s, int kind, bool withProcessor, std::vector<std::uint8_t>* view = nullptr) {
        std::vector<SamplerContext> list = contexts(false);
        ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, s);
        ProgressRange status;
        FmbBlendHDR blender(&s, &status);
        blender.blendKind = kind;
        if (withProcessor) blender.postProcessor = &processor;
        blender.prepare(extent(), canvasSize.width, canvasSize.height);
        blender.allocateLevels(groups);
        EXPECT_TRUE(blender.blendBands(groups, renderer));
        blender.releaseGroups();
        EXPECT_TRUE(blender.collapseUnlessCancelled(false));
        const std::vector<std::uint8_t> bytes = pixelsOf(*blender.outputImage());
        std::vector<float> out(bytes.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint16_t h;
            std::memcpy(&h, &bytes[i * 2], 2);
            out[i] = halfToFloat(h);
        }
        if (view) {
            StreamImage image(canvasSize.width, canvasSize.height, PixelType::Rgba8);
            EXPECT_TRUE(blender.toDisplayImage(image));
            *view = pixelsOf(image);
            StreamImage unprocessed(canvasSize.width, canvasSize.height, PixelType::Rgba8);
            EXPECT_TRUE(FmbBlendHDR::toDisplayImage(*blender.outputImage(), unprocessed, s));
            if (withProcessor && s.startLevel > 0) {
                EXPECT_EQ(*view, pixelsOf(unprocessed)) << "processed once";
            } else if (withProcessor) {
                EXPECT_NE(*view, pixelsOf(unprocessed));
            }
        }
        return out;
    };
    auto coloured = [](const std::vector<float>& p) {
        int n = 0;
        for (std::size_t i = 0; i < p.size(); i += 4)
            n += p[i + 3] > 0.0f && std::max({p[i], p[i + 1], p[i + 2]}) - std::min({p[i], p[i + 1], p[i + 2]}) > 0.01f;
        return n;
    };
    BlendSettings s = settings();
    for (const auto& [kind, startLevel] : {std::pair{8, 2}, std::pair{1, 2}, std::pair{8, 0}}) {
        s.startLevel = startLevel;
        std::vector<std::uint8_t> view;
        const std::vector<float> out = blend(s, kind, true, &view);
        if (startLevel == 0) {
            EXPECT_GT(coloured(out), 1000) << "the view, not the collapse, post-processes level 0";
            continue;
        }
        EXPECT_EQ(coloured(out), 0) << kind;
    }

    // Local contrast: the mean step between horizontal neighbours that are both present.
    auto contrast = [](const std::vector<float>& p) {
        double sum = 0.0;
        int n = 0;
        for (std::size_t i = 4; i < p.size(); i += 4) {
            if (!(p[i + 3] > 0.0f) || !(p[i - 1] > 0.0f) || (i / 4) % canvasSize.width == 0) continue;
            sum += std::fabs(p[i + 1] - p[i - 3]);
            ++n;
        }
        return sum / std::max(n, 1);
    };
    s.startLevel = 0;
    const double plain = contrast(blend(s, 8, false));
    s.postProcessing.clarity = 0.5f;
    const double clear = contrast(blend(s, 8, false));
    s.postProcessing.clarity = -0.5f;
    const double soft = contrast(blend(s, 8, false));
    EXPECT_GT(clear, plain * 1.05);
    EXPECT_LT(soft, plain * 0.95);
}

// Exposure fusion brings every image to one exposure (brackets share theirs), and the kernels
// render with that exposure.
TEST_F(ListLayerRendererTest, ExposureEqualisationReachesTheKernels)
{
    const float exposures[3] = {2.0f, 0.5f, 8.0f};
    for (int i = 0; i < 3; ++i) {
        entries[std::size_t(i)]->params.colourCorrection = std::make_unique<ColourCorrection>();
        entries[std::size_t(i)]->params.colourCorrection->exposure = exposures[i];
        entries[std::size_t(i)]->params.colourCorrection->rebuildTables();
    }
    auto renderExposures = [&] {
        std::vector<float> r;
        for (auto& e : entries) r.push_back(e->params.colourCorrection->renderExposure);
        return r;
    };
    std::vector<SamplerContext> list = contexts(false);
    const std::vector<float> v{entries[0]->params.colourCorrection->combinedExposure,
                               entries[1]->params.colourCorrection->combinedExposure,
                               entries[2]->params.colourCorrection->combinedExposure};
    ASSERT_NE(v[0], v[1]);

    EXPECT_TRUE(equaliseExposures(list, {}, 0).empty());
    EXPECT_EQ(renderExposures(), (std::vector<float>{1, 1, 1}));
    equaliseExposures(list, {}, 1);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(renderExposures()[std::size_t(i)], 1.0f / v[std::size_t(i)]);
    equaliseExposures(list, {{0, 1}, {2}}, 3);
    const float g = std::pow(2.0f, (std::log2(v[0]) + std::log2(v[1])) / 2.0f);
    EXPECT_FLOAT_EQ(renderExposures()[0], 1.0f / g);
    EXPECT_FLOAT_EQ(renderExposures()[1], 1.0f / g);
    EXPECT_FLOAT_EQ(renderExposures()[2], 1.0f / v[2]);

    // An image without a correction ends the walk.
    entries[1]->params.colourCorrection.reset();
    entries[2]->params.colourCorrection->renderExposure = 1.0f;
    EXPECT_EQ(equaliseExposures(list, {}, 1).size(), 1u);
    EXPECT_FLOAT_EQ(entries[2]->params.colourCorrection->renderExposure, 1.0f);

    // With exposure weights the render of image 0 at half its render exposure is darker (the
    // levels curve follows the exposure, so not exactly half) and covers the same pixels.
    BlendSettings s = settings();
    s.workPixelType = PixelType::RgbaFloat;
    s.hdrMode = 1;
    entries[0]->params.colourCorrection->renderExposure = 1.0f;
    const std::vector<std::uint8_t> full = renderInBands({{{{0}}}}, 64, PixelType::RgbaFloat, s);
    entries[0]->params.colourCorrection->renderExposure = 0.5f;
    const std::vector<std::uint8_t> half = renderInBands({{{{0}}}}, 64, PixelType::RgbaFloat, s);
    const auto* f = reinterpret_cast<const float*>(full.data());
    const auto* h = reinterpret_cast<const float*>(half.data());
    int checked = 0;
    double sumFull = 0.0, sumHalf = 0.0;
    for (std::size_t i = 0; i < full.size() / 4; i += 4) {
        ASSERT_EQ(h[i + 3], f[i + 3]) << i / 4;
        if (!(f[i + 3] > 0.0f)) continue;
        for (int c = 0; c < 3; ++c) {
            ASSERT_LE(h[i + c], f[i + c]) << i / 4;
            sumFull += f[i + c];
            sumHalf += h[i + c];
        }
        ++checked;
    }
    EXPECT_LT(sumHalf, 0.75 * sumFull);
    EXPECT_GT(checked, 1000);
}

// A render of thousands of views drops each view's vignetting radius tables once its group is
// finished: a list mapped again fills them with the bytes the exposure stage's rebuild gave, so
// the kernels render the same bits, while a finished group holds none and a group not yet
// mapped none either. Without the flag the tables stay.
TEST_F(ListLayerRendererTest, DroppedRadiusTablesComeBackWithTheSameBits)
{
    const float exposures[3] = {1.4f, 0.6f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<ColourCorrection>();
        c->exposure = exposures[i];
        c->vignettingEnabled = true;
        c->vignetting[0] = -0.1f, c->vignetting[1] = -0.2f, c->vignetting[2] = -0.35f - 0.1f * float(i);
        // White balance between shots: the three tables differ.
        c->whiteBalanceEnabled = true;
        c->userWhiteBalance[0] = 1.2f, c->userWhiteBalance[2] = 0.85f;
        c->rebuildTables();
        entries[std::size_t(i)]->params.colourCorrection = std::move(c);
    }
    auto tablesOf = [&](int i) {
        const ColourCorrection& c = *entries[std::size_t(i)]->params.colourCorrection;
        std::vector<std::uint8_t> t;
        for (const auto* table : {&c.radiusTableBlue, &c.radiusTableGreen, &c.radiusTableRed})
            if (*table) t.insert(t.end(), table->get(), table->get() + 257 * 256);
        return t;
    };
    std::vector<std::vector<std::uint8_t>> rebuilt;
    for (int i = 0; i < 3; ++i) rebuilt.push_back(tablesOf(i));
    ASSERT_EQ(rebuilt[0].size(), std::size_t(3 * 257 * 256));
    ASSERT_NE(rebuilt[0], rebuilt[1]);

    const std::vector<BlendGroup> groups{{{{0}}}, {{{1, 2}}}};
    // Each group rendered whole, then finished.
    auto renderGroups = [&](bool drops, const std::function<void(int)>& afterRender = {}) {
        std::vector<SamplerContext> list = contexts(false);
        ListLayerRenderer renderer(list, groups, extent(), canvasSize.width, canvasSize.height, settings());
        renderer.dropsCorrectionTables = drops;
        std::vector<std::vector<std::uint8_t>> out;
        for (int g = 0; g < 2; ++g) {
            auto image = level(PixelType::RgbaHalf);
            RenderInStreamImage destination(image.get());
            const IntRect f = renderer.footprint(g, 0);
            EXPECT_TRUE(renderer.render(g, 0, destination, f)) << g;
            if (afterRender) afterRender(g);
            renderer.groupFinished(g);
            out.push_back(pixelsOf(*image));
        }
        return out;
    };
    const auto kept = renderGroups(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tablesOf(i), rebuilt[std::size_t(i)]) << i;

    for (auto& e : entries) e->params.colourCorrection->dropRadiusTables();
    const auto dropped = renderGroups(true, [&](int g) {
        // The group being rendered holds its views' tables as rebuilt; the others hold none.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tablesOf(i), (g == 0) == (i == 0) ? rebuilt[std::size_t(i)] : std::vector<std::uint8_t>{})
                << g << " " << i;
    });
    EXPECT_EQ(dropped, kept);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tablesOf(i).empty()) << i;

    // The tables matter: without vignetting the same groups render other bits.
    for (auto& e : entries) {
        e->params.colourCorrection->vignettingEnabled = false;
        e->params.colourCorrection->rebuildTables();
    }
    EXPECT_NE(renderGroups(false), kept);
}

TEST(ListLayerRendererModes, BlendKindsPickTheKernelModes)
{
    struct Case
    {
        int kind, hdr, blend, weight;
    };
    const Case cases[] = {
        {8, 1, BlendMode::FillEmpty, 1},      {16, 2, BlendMode::FillEmpty, 2}, {2, 1, BlendMode::Average, 1},
        {4, 1, BlendMode::AlphaCrossfade, 0}, {4, 2, BlendMode::AlphaCrossfade, 2},
        {1, 3, BlendMode::FillEmpty, 0},      {1, 0, BlendMode::FillEmpty, 0},
    };
    for (const Case& c : cases) {
        int blend = -1, weight = -1;
        blendKindModes(c.kind, c.hdr, blend, weight);
        EXPECT_EQ(blend, c.blend) << c.kind << "/" << c.hdr;
        EXPECT_EQ(weight, c.weight) << c.kind << "/" << c.hdr;
    }
}

} // namespace
} // namespace norv::test
