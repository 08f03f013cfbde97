#include "../render/ListRenderTestSupport.h"

#include "engine/blend/BlendPreviewStep.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/ListLayerRenderer.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

namespace norv::test {
namespace {

using namespace QMRenderer;

std::atomic<int> masksApplied{0};

class BlendPreviewStepTest : public ListRenderTest
{
protected:
    static constexpr int W = 256, H = 128;

    void SetUp() override
    {
        ListRenderTest::SetUp();
        SamplerSourceHooks hooks = samplerSourceHooks();
        hooks.applyMask = [](ImageEntry*, tbaseImageData*, bool maskMode) {
            if (maskMode) ++masksApplied;
        };
        setSamplerSourceHooks(hooks);
        masksApplied = 0;
    }

    PreviewProject project()
    {
        PreviewProject p;
        p.renderList = [this] { return list; };
        p.hdrMode = [] { return 0; };
        p.viewBackground = [] { return 0x102030; };
        return p;
    }
    ProjectedExtent extent() const
    {
        ProjectedExtent e;
        e.kind = 4;
        e.extent = view.extent;
        return e;
    }
    PreviewRequest request(int kind, int blendKind = 8) const
    {
        PreviewRequest r;
        r.empty = false, r.kind = kind, r.width = W, r.height = H, r.extent = extent(), r.blendKind = blendKind;
        return r;
    }
    // What the multi-band blender makes of the fixture's images, driven directly.
    std::vector<std::uint8_t> blendedView(const BlendSettings& stepSettings, const std::vector<BlendGroup>& groups,
                                          int level)
    {
        BlendSettings s = stepSettings;
        s.startLevel = level;
        std::vector<SamplerContext> contexts;
        for (auto& e : entries) contexts.emplace_back(e->handle(), 1, false, true, 0, nullptr);
        ListLayerRenderer renderer(contexts, groups, extent(), W, H, s);
        ProgressRange status;
        FmbBlendHDR blender(&s, &status);
        blender.prepare(extent(), W, H);
        blender.allocateLevels(groups);
        EXPECT_TRUE(blender.blendBands(groups, renderer));
        blender.releaseGroups();
        EXPECT_TRUE(blender.collapseUnlessCancelled(false));
        tbaseImageData out(W, H, PixelType::Rgba8);
        EXPECT_TRUE(blender.toDisplayImage(out));
        return pixelsOf(out);
    }

    std::vector<ImageEntry*> list;
};

// The job over the production step shows the blend of the document's images, coarse first and
// then refined level by level on the render worker until level 0 is the blender's full result.
TEST_F(BlendPreviewStepTest, PreviewRefinesToTheBlendOfTheImages)
{
    for (auto& e : entries) list.push_back(e->handle());
    ProjectPreview preview(project(), nullptr, nullptr);
    ASSERT_EQ(preview.job.request(0, W, H, extent(), 8, nullptr), previewUpdated);
    EXPECT_EQ(preview.job.shownLevel.load(), 3);

    const std::uint16_t background[4] = {0x3000, 0x2000, 0x1000, 0xFF00};
    EXPECT_TRUE(std::equal(background, background + 4, preview.step.blendSettings().background));
    ASSERT_FALSE(preview.step.groups().empty());
    const BlendSettings settings = preview.step.blendSettings();
    const std::vector<BlendGroup> groups = preview.step.groups();

    auto shown = [&] {
        std::vector<std::uint8_t> pixels;
        PreviewRequest r;
        EXPECT_TRUE(preview.job.copyShown(r, [&](const tbaseImageData& image) { pixels = pixelsOf(image); }));
        return pixels;
    };
    const std::vector<std::uint8_t> coarse = shown();
    EXPECT_EQ(coarse, blendedView(settings, groups, 3));
    for (int i = 0; i < 3; ++i) {
        preview.job.startNext(false);
        poolRender.waitAll();
    }
    EXPECT_EQ(preview.job.shownLevel.load(), 0);
    const std::vector<std::uint8_t> fine = shown();
    EXPECT_EQ(fine, blendedView(settings, groups, 0));
    EXPECT_NE(fine, coarse);
    // The images are there: most pixels of the canvas they reach are not the background.
    int present = 0;
    for (std::size_t i = 0; i < fine.size(); i += 4) present += fine[i + 3] == 0;
    EXPECT_GT(present, W * H / 8);

    // The flat view's alpha update stops the job and reaches every image.
    masksApplied = 0;
    preview.applyImageAlpha();
    EXPECT_EQ(masksApplied.load(), 3);
}

// Kind 5 after a level-0 result converts the kept output again without blending; kind 3
// blends the document as it is now; an aborted step or a display image of another pixel type
// leaves the image alone.
TEST_F(BlendPreviewStepTest, KindsAbortAndMismatch)
{
    for (auto& e : entries) list.push_back(e->handle());
    BlendPreviewStep step(project());
    std::atomic<int> abort{0};
    tbaseImageData image(W, H, PixelType::Rgba8);
    ASSERT_EQ(step.render(request(0), 0, 0, image, abort), previewUpdated);
    const std::vector<std::uint8_t> blended = pixelsOf(image);

    list.clear(); // the document lost its images
    ASSERT_EQ(step.render(request(5), 5, 0, image, abort), previewUpdated);
    EXPECT_EQ(pixelsOf(image), blended);
    ASSERT_EQ(step.render(request(3), 3, 0, image, abort), previewUpdated);
    const std::vector<std::uint8_t> empty = pixelsOf(image);
    EXPECT_NE(empty, blended);
    for (std::size_t i = 4; i < empty.size(); i += 4)
        ASSERT_TRUE(std::equal(&empty[i], &empty[i + 4], &empty[0])) << "background everywhere";

    for (auto& e : entries) list.push_back(e->handle());
    abort = 1;
    EXPECT_EQ(step.render(request(3), 3, 0, image, abort), previewNotRendered);
    EXPECT_EQ(pixelsOf(image), empty);
    abort = 0;
    tbaseImageData wide(W, H, PixelType::Rgba16);
    EXPECT_EQ(step.render(request(3), 3, 0, wide, abort), previewMismatch);
}

// The images' alpha gets their blend weights when the contexts are built, unless the flat view
// already applied them; an unchanged document keeps its contexts.
TEST_F(BlendPreviewStepTest, BlendWeightsAreAppliedOnlyWhenStale)
{
    for (auto& e : entries) list.push_back(e->handle());
    BlendPreviewStep step(project());
    std::atomic<int> abort{0};
    tbaseImageData image(W, H, PixelType::Rgba8);
    struct Case
    {
        int kind;
        bool applyFirst;
        int applied;
    };
    const Case cases[] = {
        {0, false, 3}, // first build
        {3, false, 0}, // nothing changed: contexts kept
        {1, false, 0}, // new contexts, alpha still current
        {3, true, 3},  // the flat view applied them itself
        {1, false, 0},
    };
    for (const Case& c : cases) {
        masksApplied = 0;
        if (c.applyFirst) step.applyImageAlpha();
        ASSERT_EQ(step.render(request(c.kind), c.kind, 2, image, abort), previewUpdated);
        EXPECT_EQ(masksApplied.load(), c.applied) << c.kind << c.applyFirst;
    }
    step.requestRebuild();
    list.pop_back(); // a shorter list makes the alpha stale again
    masksApplied = 0;
    ASSERT_EQ(step.render(request(3), 3, 2, image, abort), previewUpdated);
    EXPECT_EQ(masksApplied.load(), 2);
}

} // namespace
} // namespace norv::test
