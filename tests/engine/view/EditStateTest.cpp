/*
 * Drives EditState through mode changes, list edits and selection on a fake panorama with a fake
 * host. The fixture adds the images, sets the stage and binds the state; tests then call the tools
 * and read back the mode, the current item, the image order and the panorama's flags. Stage, image
 * count and project kind together decide whether a call is accepted, and the tests set these
 * directly instead of running the pipeline. Image order is compared as a string of one-letter
 * names.
 */
#include "engine/view/EditState.h"

#include "ViewTestSupport.h"
#include "engine/project/Hotspot.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

using viewtest::FakeHost;
using viewtest::FakePanorama;

// A single-row project of named images; records which pipeline steps the tools started.
struct EditFixture
{
    FakeHost host;
    FakePanorama panorama;
    EditState edit;

    // Adds one 40 x 30 image per character, named by it, so the default gives five images A to E.
    // The stage is set before bind.
    explicit EditFixture(const char16_t* names = u"ABCDE", int stage = 1)
    {
        for (const char16_t* n = names; *n; ++n) panorama.addImage(40, 30, *n);
        panorama.state->stage = stage;
        edit.bind(&panorama, panorama.state);
    }

    // Joins the names in list order; while a crop is active this shows only the image left in the
    // list.
    std::u16string order() const
    {
        std::u16string out;
        for (const ImageEntry* e : panorama.images) out += e->metadata.text;
        return out;
    }

    // Replaces the whole selection: images whose name does not occur in the argument are
    // deselected.
    void select(const char16_t* names)
    {
        for (ImageEntry* e : panorama.images) e->selected = std::u16string(names).find(e->metadata.text) != std::u16string::npos;
    }
};

// Each row gives mode, stage, image count, project kind and the expected answer. Pairs on either
// side of a limit fix the gate, such as Align at stage 4 and 5. Kind 1 is a flat document, which
// has no Details but does allow Blend. A refused call must leave the mode at 0.
TEST(EditState, ModesAreGatedByStageAndImageCount)
{
    struct Case
    {
        const char* name;
        int mode, stage, images, kind;
        bool entered;
    } cases[] = {
        {"ImgSelect needs stage 1", 1, 1, 3, 0, true},
        {"ImgSelect refused at stage 2", 1, 2, 3, 0, false},
        {"Align from stage 5", 3, 5, 2, 0, true},
        {"Align refused before", 3, 4, 2, 0, false},
        {"Exposure from stage 9", 4, 9, 2, 0, true},
        {"Render refused before 10", 5, 9, 2, 0, false},
        {"Hotspots without images", 6, 10, 0, 0, true},
        {"Horizon at any stage", 7, 0, 1, 0, true},
        {"Horizon refused without images", 7, 12, 0, 0, false},
        {"Graphics from 10", 8, 10, 1, 0, true},
        {"Details on a flat document", 10, 8, 3, 1, false},
        {"Details with one image", 10, 8, 1, 0, false},
        {"Details", 10, 8, 2, 0, true},
        {"Blend on a flat document", 11, 8, 2, 1, true},
        {"Hdr from 9", 12, 9, 1, 0, true},
        {"PostProcessing from 10", 13, 10, 0, 0, true},
        {"not a mode", 14, 12, 3, 0, false},
        {"negative", -1, 12, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps one case's mode from influencing the next.
        EditFixture f(u"");
        for (int i = 0; i < c.images; ++i) f.panorama.addImage(40, 30);
        f.panorama.projectKind = c.kind;
        f.panorama.state->stage = c.stage;
        EXPECT_EQ(f.edit.enterMode(c.mode, 0), c.entered);
        EXPECT_EQ(f.edit.mode, c.entered ? c.mode : 0);
    }
}

// The upper limit depends on the tool. ImgSelect counts images, so index 5 of three images becomes
// 2; Align counts overlaps, and four images have three, so 7 also becomes 2. Negative indices
// become 0.
TEST(EditState, IndicesAreClampedToImagesOrOverlaps)
{
    EditFixture f(u"ABC", 1);
    ASSERT_TRUE(f.edit.enterMode(EditModeImgSelect, 5));
    EXPECT_EQ(f.edit.currentItem, 2);

    EditFixture g(u"ABCD", 5);
    ASSERT_TRUE(g.edit.enterMode(EditModeAlign, 7));
    EXPECT_EQ(g.edit.currentItem, 2); // the last overlap
    ASSERT_TRUE(g.edit.enterMode(EditModeAlign, -3));
    EXPECT_EQ(g.edit.currentItem, 0);
    // The snapshot is taken for the mode being entered, and leaving to no mode resets its kind to
    // 0.
    EXPECT_EQ(g.edit.snapshot.kind, EditModeAlign);
    ASSERT_TRUE(g.edit.enterMode(EditModeNone, 0));
    EXPECT_EQ(g.edit.snapshot.kind, 0);
    ASSERT_TRUE(g.edit.enterMode(EditModeHorizon, 3));
    // Horizon works on the project as a whole, so the index 3 passed in is dropped.
    EXPECT_EQ(g.edit.currentItem, -1);
}

// Starts from a finished result with a queued rotation. Entering Horizon must discard both,
// because they belong to output that no longer fits, and must clear optionsChanged.
TEST(EditState, OutputChangingModesMarkTheOutputStale)
{
    EditFixture f(u"AB", 12);
    f.panorama.hotspots = std::make_unique<HotspotList>();
    f.panorama.resultOperations.addRotation(90);
    f.panorama.state->resultRendered = true;
    f.panorama.state->optionsChanged = true;
    ASSERT_TRUE(f.edit.enterMode(EditModeHorizon, 0));
    EXPECT_TRUE(f.panorama.state->outputChanged);
    EXPECT_FALSE(f.panorama.state->resultRendered);
    EXPECT_FALSE(f.panorama.state->optionsChanged);
    EXPECT_TRUE(f.panorama.resultOperations.empty());
    // A lower bound, so extra refreshes do not fail the test.
    EXPECT_GE(FakeHost::state().overviewRefreshes, 1);
}

// During the crop the image list holds just the chosen image, while parkedImages keeps all three
// in order. Entering again and leaving must neither lose an image nor leave an extra reference
// behind.
TEST(EditState, ImageCropParksTheListAndLeavingRestoresIt)
{
    EditFixture f(u"ABC", 1);
    f.panorama.images[1]->workingImage = std::make_unique<PanoImage>(15, 300, 4);
    ASSERT_TRUE(f.edit.enterMode(EditModeImageCrop, 1));
    EXPECT_EQ(f.order(), u"B");
    EXPECT_EQ(f.panorama.parkedImages.size(), 3u);
    const auto& q = f.panorama.cropQuad;
    // Corners run top left, top right, bottom right, bottom left. The width of 15 keeps its full
    // range 0 to 14, while the height of 300 is cut to 10 and 300 - 10 = 290.
    EXPECT_EQ(q[0], (singlerow::QuadPoint{0, 10}));
    EXPECT_EQ(q[1], (singlerow::QuadPoint{14, 10}));
    EXPECT_EQ(q[2], (singlerow::QuadPoint{14, 290}));
    EXPECT_EQ(q[3], (singlerow::QuadPoint{0, 290}));

    // Entering it again for another image must not lose the parked images.
    ASSERT_TRUE(f.edit.enterMode(EditModeImageCrop, 2));
    EXPECT_EQ(f.order(), u"C");
    ASSERT_TRUE(f.edit.enterMode(EditModeNone, 0));
    EXPECT_EQ(f.order(), u"ABC");
    EXPECT_TRUE(f.panorama.parkedImages.empty());
    // One reference is left for each entry, so the one held for parking has been given back.
    for (const ImageEntry* e : f.panorama.images) EXPECT_EQ(e->refCount.load(), 1);

    // Index 3 of three images is refused here, unlike in ImgSelect, where it would be clamped.
    EXPECT_FALSE(f.edit.enterMode(EditModeImageCrop, 3));
    f.panorama.state->stage = 2;
    EXPECT_FALSE(f.edit.enterMode(EditModeImageCrop, 0));
}

// The position refers to the list before the move. For BC and 4, the unselected images before
// index 4 are A and D, then come B and C, then E: ADBCE. Position 5 is the end of the list. Moving
// C left puts it before B; with A and C selected, A is already first and stays there. An empty
// selection changes nothing.
TEST(EditState, MovingTheSelectionGathersItBeforeThePosition)
{
    struct Case
    {
        const char16_t* selected;
        int position; // -1: move left
        const char16_t* expected;
    } cases[] = {
        {u"B", 3, u"ACBDE"},
        {u"BC", 4, u"ADBCE"},
        {u"C", -1, u"ACBDE"},
        {u"AC", -1, u"ACBDE"},
        {u"AE", 5, u"BCDAE"},
        {u"", 2, u"ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.expected).size() + 10 * c.position);
        EditFixture f;
        f.select(c.selected);
        if (c.position < 0)
            f.edit.moveSelectedLeft();
        else
            f.edit.moveSelected(c.position);
        EXPECT_EQ(f.order(), c.expected);
    }
}

// The steps build on each other, so the order after each one is the input of the next.
TEST(EditState, ReverseSwapAndRemove)
{
    EditFixture f;
    f.select(u"ACE");
    ASSERT_TRUE(f.edit.reverseOrder(true));
    // Only the selected places 0, 2 and 4 trade images; B and D keep theirs.
    EXPECT_EQ(f.order(), u"EBCDA");
    ASSERT_TRUE(f.edit.reverseOrder(false));
    EXPECT_EQ(f.order(), u"ADCBE");
    EXPECT_TRUE(f.panorama.state->modified);

    f.select(u"D");
    EXPECT_FALSE(f.edit.reverseOrder(true)); // one selected image

    // The current item follows its image: the one at index 3 moves to 1, and so does currentItem.
    // The swap also brings the order back to ABCDE, which the removal below relies on.
    f.edit.currentItem = 3;
    ASSERT_TRUE(f.edit.swapImages(1, 3));
    EXPECT_EQ(f.edit.currentItem, 1);
    // Five images end at index 4, so 5 is refused.
    EXPECT_FALSE(f.edit.swapImages(1, 5));

    f.select(u"AC");
    ASSERT_TRUE(f.edit.removeSelectedImages());
    EXPECT_EQ(f.order(), u"BDE");
    EXPECT_EQ(f.edit.currentItem, -1);

    // Past stage 1 the list is fixed, so both edits are refused and the order stays.
    f.panorama.state->stage = 2;
    f.select(u"B");
    EXPECT_FALSE(f.edit.removeSelectedImages());
    EXPECT_FALSE(f.edit.reverseOrder(false));
    EXPECT_EQ(f.order(), u"BDE");
}

TEST(EditState, SelectionOperations)
{
    EditFixture f(u"ABC");
    f.edit.selectOnlyImage(1);
    EXPECT_EQ(f.edit.selectedImageCount(), 1);
    EXPECT_TRUE(f.panorama.images[1]->selected);
    // A negative index selects no image, which clears the selection.
    f.edit.selectOnlyImage(-1);
    EXPECT_EQ(f.edit.selectedImageCount(), 0);
    f.select(u"AB");
    f.edit.currentItem = 2;
    EXPECT_TRUE(f.edit.deselectAll());
    EXPECT_EQ(f.edit.selectedImageCount(), 0);
    EXPECT_EQ(f.edit.currentItem, -1);

    EXPECT_FALSE(f.edit.setCurrentItem(1)); // no mode
    ASSERT_TRUE(f.edit.enterMode(EditModeImgSelect, 0));
    EXPECT_FALSE(f.edit.setCurrentItem(1)); // ImgSelect has no item to follow
    // With kind 2, ImgSelect does follow a current item, and setting it also makes that image the
    // only selected one.
    f.panorama.projectKind = 2;
    EXPECT_TRUE(f.edit.setCurrentItem(2));
    EXPECT_EQ(f.edit.selectedImageCount(), 1);
    EXPECT_TRUE(f.panorama.images[2]->selected);
}

// For kind 2, the projection found on entering Render is put back on leaving, so a change made
// there does not outlast the tool.
TEST(EditState, MultiRowProjectionChangeInRenderIsUndoneOnLeaving)
{
    EditFixture f(u"AB", 10);
    f.panorama.projectKind = 2;
    f.panorama.settings->spherical = true;
    ASSERT_TRUE(f.edit.enterMode(EditModeRender, 0));
    f.panorama.settings->spherical = false;
    ASSERT_TRUE(f.edit.enterMode(EditModeNone, 0));
    EXPECT_TRUE(f.panorama.settings->spherical);
}

} // namespace
} // namespace norv
