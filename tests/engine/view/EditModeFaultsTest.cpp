#include "engine/project/Hotspot.h"
#include "engine/view/HotspotGuard.h"
#include "engine/view/PanoDocument.h"
#include "tests/engine/view/HandlerFixture.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace testing;

void addHotspot(PanoramaBase& p)
{
    auto h = std::make_unique<Hotspot>();
    h->width = 0.1;
    p.hotspots->append(std::move(h));
}

TEST(EditModeFaults, ToolsThatDropHotspotsAskFirstAndStayOutOnNo)
{
    struct Case
    {
        int mode, stage;
    } cases[] = {{EditModeFocal, 1},     {EditModeAlign, 5},   {EditModeExposure, 9}, {EditModeRender, 10},
                 {EditModeHorizon, 1},   {EditModeGraphics, 10}, {EditModeDetails, 8}, {EditModeBlend, 8},
                 {EditModeHdr, 9}};
    for (const Case& c : cases) {
        HandlerBench b;
        PanoramaBase& p = *b.document.panorama;
        b.document.projectState.stage = c.stage;
        addHotspot(p);
        b.host.answer = hostButtonNo;
        EXPECT_FALSE(b.document.editState->enterMode(c.mode, 0)) << c.mode;
        EXPECT_EQ(b.document.editState->mode, EditModeNone) << c.mode;
        EXPECT_EQ(p.hotspots->items.size(), 1u) << c.mode;
        EXPECT_EQ(b.document.projectState.stage, c.stage) << c.mode; // nothing invalidated
        ASSERT_EQ(b.host.questions.size(), 1u) << c.mode;
        b.host.answer = hostButtonYes;
        EXPECT_TRUE(b.document.editState->enterMode(c.mode, 0)) << c.mode;
        EXPECT_EQ(b.document.editState->mode, c.mode);
        EXPECT_TRUE(p.hotspots->items.empty()) << c.mode; // cleared as designed after Yes
    }
}

TEST(EditModeFaults, NoQuestionWithoutHotspotsOrWhenTheToolKeepsThemOrIsRefused)
{
    HandlerBench b;
    b.document.projectState.stage = 10;
    EXPECT_TRUE(b.document.editState->enterMode(EditModeRender, 0)); // no hotspots
    addHotspot(*b.document.panorama);
    EXPECT_TRUE(b.document.editState->enterMode(EditModeHotspots, 0));
    EXPECT_TRUE(b.document.editState->enterMode(EditModePostProcessing, 0));
    b.document.projectState.stage = 4;
    EXPECT_FALSE(b.document.editState->enterMode(EditModeAlign, 0)); // refused by its stage gate
    EXPECT_TRUE(b.host.questions.empty());
    EXPECT_EQ(b.document.panorama->hotspots->items.size(), 1u);
    EXPECT_FALSE(modeClearsHotspots(EditModeDetails, 8, 3, 1)); // flat documents have no Details
    EXPECT_TRUE(modeClearsHotspots(EditModeDetails, 8, 3, 0));
}

// A Yes to the question that already named the hotspots' loss stands for the tool entered next on
// those same hotspots only: it asks nothing then, and asks again for other hotspots or the tool
// after it.
TEST(EditModeFaults, AnAgreedHotspotLossIsNotAskedForOnceMore)
{
    HandlerBench b;
    PanoramaBase& p = *b.document.panorama;
    b.document.projectState.stage = 10;
    b.host.answer = hostButtonNo;
    addHotspot(p);
    agreeToHotspotLoss(p);
    EXPECT_TRUE(b.document.editState->enterMode(EditModeGraphics, -1));
    EXPECT_TRUE(b.host.questions.empty());
    EXPECT_TRUE(p.hotspots->items.empty());

    addHotspot(p);
    EXPECT_TRUE(b.document.editState->enterMode(EditModeHotspots, 0));
    EXPECT_FALSE(b.document.editState->enterMode(EditModeGraphics, -1)); // no agreement left
    EXPECT_EQ(b.host.questions.size(), 1u);

    agreeToHotspotLoss(p);
    addHotspot(p); // not the hotspots agreed to
    EXPECT_FALSE(b.document.editState->enterMode(EditModeRender, 0));
    EXPECT_EQ(b.host.questions.size(), 2u);
    EXPECT_EQ(p.hotspots->items.size(), 2u);
}

TEST(EditModeFaults, ClosingADocumentInImageCropReleasesEveryParkedImage)
{
    std::vector<ImageEntry*> held;
    {
        HandlerBench b(0, 3);
        b.document.projectState.stage = 1;
        held = b.document.panorama->images;
        for (ImageEntry* e : held) ++e->refCount; // the test's own reference
        ASSERT_TRUE(b.document.editState->enterMode(EditModeImageCrop, 1));
        ASSERT_EQ(b.document.panorama->images.size(), 1u);
        // Saving leaves the crop first: the whole list is back, in its order.
        b.document.leaveImageCrop();
        EXPECT_EQ(b.document.panorama->images, held);
        ASSERT_TRUE(b.document.editState->enterMode(EditModeImageCrop, 2));
    }
    for (ImageEntry* e : held) {
        EXPECT_EQ(e->refCount, 1); // only the test's: the document released both of its lists
        releaseImageEntry(e);
    }
}

} // namespace
} // namespace norv
