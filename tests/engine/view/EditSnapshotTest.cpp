/*
 * Checks that an EditSnapshot taken when a tool starts can undo what the tool changed, and nothing
 * beyond that. Each test binds the snapshot to a project and a current index, captures one kind,
 * edits the project directly and calls restore. Results are compared through savedForm or, for
 * overlaps, through the log that FakeOverlaps keeps. The kind numbers are edit modes, and each one
 * decides which values are recorded. Overlap access has to be set before capture for the kinds
 * that work on overlaps.
 */
#include "engine/view/EditSnapshot.h"

#include "tests/engine/view/EditFixture.h"
#include "tests/engine/view/FakeOverlaps.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using testing::RowProject;
using testing::savedForm;
using testing::FakeOverlaps;

// Alters placement, camera, colour and settings at once, so that a restore of one group shows
// which others it leaves alone. Every image needs a working image and a colour correction, as both
// are dereferenced. Some changes are offsets, which lets the test take them back by the opposite
// step.
void scramble(RowProject& p)
{
    for (ImageEntry* e : p.images) {
        e->workingImage->placement.overlap += 7;
        e->workingImage->placement.verticalShift -= 3;
        e->params.yaw += 11;
        e->params.roll = -4;
        e->params.vz = 0.25;
        e->params.colourCorrection->brightness = 1.7f;
        e->params.colourCorrection->userWhiteBalance[2] = 0.6f;
    }
    p.settings->overallBrightness = 40;
    p.settings->correctionPercent = 20;
    p.settings->autoGain = 2;
    p.settings->exposureMatching = !p.settings->exposureMatching;
    p.settings->whiteBalance[1] = 1.3;
}

// Covers Align (3), Exposure (4) and Horizon (7). After restore, each branch puts back by hand
// only what that kind must not touch; the final comparison then fails if the snapshot missed one
// of its own values.
TEST(EditSnapshot, RestoringEachImageKindGivesTheSavedProjectBack)
{
    for (int kind : {3, 4, 7}) {
        RowProject p;
        p.addRow(3, 40, 30, 10);
        // Values that differ from image to image would expose a restore that mixes up the records.
        p.images[1]->params.yaw = 30;
        p.images[2]->params.colourCorrection->brightness = 0.8f;
        const std::string before = savedForm(p);
        int current = 0;
        EditSnapshot snap;
        snap.bind(&p, &current);
        snap.capture(kind);
        EXPECT_EQ(snap.kind, kind);
        scramble(p);
        snap.restore();
        // Each kind puts back exactly its own values: the others stay as the tool left them.
        if (kind == 3) {
            // scramble flipped exposureMatching, so a second flip gives the first value again; the
            // other settings are assigned their values from before the scramble.
            p.settings->overallBrightness = 0, p.settings->correctionPercent = 100, p.settings->autoGain = 1;
            p.settings->exposureMatching = !p.settings->exposureMatching, p.settings->whiteBalance[1] = 1;
            // Align wrote the placement back: 10 became 17 in scramble and is 10 again.
            EXPECT_EQ(p.images[1]->workingImage->placement.overlap, 10);
            for (ImageEntry* e : p.images) {
                e->params.colourCorrection->brightness = e == p.images[2] ? 0.8f : 1.0f;
                e->params.colourCorrection->userWhiteBalance[2] = 1.0f;
            }
        } else if (kind == 4) {
            // Exposure leaves the camera alone, so the scrambled roll is still there.
            EXPECT_EQ(p.images[0]->params.roll, -4);
            for (ImageEntry* e : p.images) {
                // Offsets are reversed, so image 1 goes from yaw 41 back to 30, while roll and vz
                // were overwritten and are set to 0.
                e->workingImage->placement.overlap -= 7, e->workingImage->placement.verticalShift += 3;
                e->params.yaw -= 11, e->params.roll = 0, e->params.vz = 0;
            }
        } else {
            // 10 + 7 = 17 is still in place, whereas yaw, roll and vz must already have come back,
            // since this branch does not reset them.
            EXPECT_EQ(p.images[1]->workingImage->placement.overlap, 17); // Horizon keeps placement
            p.settings->overallBrightness = 0, p.settings->correctionPercent = 100, p.settings->autoGain = 1;
            p.settings->exposureMatching = !p.settings->exposureMatching, p.settings->whiteBalance[1] = 1;
            for (ImageEntry* e : p.images) {
                e->workingImage->placement.overlap -= 7, e->workingImage->placement.verticalShift += 3;
                e->params.colourCorrection->brightness = e == p.images[2] ? 0.8f : 1.0f;
                e->params.colourCorrection->userWhiteBalance[2] = 1.0f;
            }
        }
        EXPECT_EQ(savedForm(p), before) << "kind " << kind;
    }
}

// The second image has a null colourCorrection at capture, so there is no earlier value to write
// back. Restore takes the first image from 2.0 to 1.0 and must leave the second at 3.0.
TEST(EditSnapshot, ExposureResetSkipsAnImageWithoutCorrection)
{
    RowProject p;
    p.add(20, 10);
    p.add(20, 10, false);
    int current = 0;
    EditSnapshot snap;
    snap.bind(&p, &current);
    snap.capture(4);
    p.images[0]->params.colourCorrection->brightness = 2.0f;
    // The image gains a correction while the tool runs: Reset leaves it as it is.
    p.images[1]->params.colourCorrection = std::make_unique<ColourCorrection>();
    p.images[1]->params.colourCorrection->brightness = 3.0f;
    snap.restore();
    EXPECT_EQ(p.images[0]->params.colourCorrection->brightness, 1.0f);
    EXPECT_EQ(p.images[1]->params.colourCorrection->brightness, 3.0f);
}

// The snapshot needs its own image entries, not just its own list: the test writes yaw 99 through
// the project's entry, and a shared pointer would carry that into the saved copy. Restore must
// also remove the second graphic added after the capture.
TEST(EditSnapshot, GraphicsResetReplacesTheListAndANewCaptureDropsTheOldCopy)
{
    RowProject p;
    p.add(20, 10);
    p.graphics = std::make_unique<GraphicOverlayList>();
    p.graphics->add(std::make_shared<ImageEntry>(), u"logo.png", 0.25, 0.5, 0.1);
    const std::string before = savedForm(p);
    int current = 0;
    EditSnapshot snap;
    snap.bind(&p, &current);
    snap.capture(8);
    ASSERT_TRUE(snap.graphics);
    EXPECT_NE(snap.graphics->items[0].entry, p.graphics->items[0].entry); // an own copy
    p.graphics->items[0].x = 0.9;
    p.graphics->items[0].entry->params.yaw = 99;
    p.graphics->add(std::make_shared<ImageEntry>(), u"two.png", 0.5, 0.5, 0.1);
    snap.restore();
    EXPECT_EQ(savedForm(p), before);
    // Capturing a kind that holds no graphics must release the copy from the previous capture.
    snap.capture(7);
    EXPECT_FALSE(snap.graphics);
    snap.clear();
    EXPECT_EQ(snap.kind, 7); // clear keeps the kind
    EXPECT_TRUE(snap.records.empty());
}

TEST(EditSnapshot, DetailsResetReappliesChangedOverlapsAndRepaintsTheEditedOne)
{
    RowProject p;
    FakeOverlaps o;
    o.items.resize(3);
    for (auto& item : o.items) item.tiles = {{0, 0, 8, 8, 1, 2}, {8, 0, 16, 8, 0, 0}};
    int current = 1;
    EditSnapshot snap;
    snap.bind(&p, &current);
    // Set before capture, because without access this kind records nothing.
    snap.setOverlapAccess(&o);
    snap.capture(10);
    ASSERT_EQ(snap.records.size(), 3u);

    // Nothing changed: only the overlap in tile editing (the current one) is painted again.
    o.items[1].editing = true;
    snap.restore();
    EXPECT_EQ(o.log, (std::vector<std::string>{"repaint 1"}));

    // The same capture serves a second restore, so restoring must not use up the records.
    o.log.clear();
    o.items[0].tiles[1].dx = 5;      // changed, not current: applied again
    o.items[1].tiles.pop_back();     // changed, current and in tile editing: repainted
    o.items[2].tiles[0].bottom = 9;      // changed, not current
    snap.restore();
    EXPECT_EQ(o.log, (std::vector<std::string>{"apply 0", "repaint 1", "apply 2"}));
    // The removed tile of overlap 1 is back as well, which shows that whole tile lists are
    // restored and not just the fields of tiles still present.
    for (auto& item : o.items) EXPECT_EQ(item.tiles.size(), 2u);
    EXPECT_EQ(o.items[0].tiles[1].dx, 0);
}

// Separates two ways back: changed bands are handled overlap by overlap, while a switched
// adaptiveBlending flag calls for a single reblend of everything.
TEST(EditSnapshot, BlendResetWritesEveryChangedBandBackAndBlendsItAgain)
{
    RowProject p;
    FakeOverlaps o;
    o.items.resize(3);
    // The right edges are 30, 31 and 32, so a band written to the wrong overlap would be noticed.
    for (int i = 0; i < 3; ++i) o.items[size_t(i)].x0 = 10, o.items[size_t(i)].x1 = 30 + i;
    o.items[1].keeps = true; // the selected overlap
    int current = 1;
    p.settings->adaptiveBlending = false;
    EditSnapshot snap;
    snap.bind(&p, &current);
    snap.setOverlapAccess(&o);
    snap.capture(11);

    // Bands of the selected and of another overlap changed, no anti-ghost involved: both are
    // written back; the other overlap keeps no images and is blended from its caches.
    o.items[1].x1 = 20;
    o.items[2].x0 = 5;
    snap.restore();
    // Overlap 0 was not changed and so does not appear in the log.
    EXPECT_EQ(o.log, (std::vector<std::string>{"restore 1", "reblend 2"}));
    EXPECT_EQ(o.items[1].x1, 31);
    EXPECT_EQ(o.items[2].x0, 10);

    // Only the flag switched: one reblend of everything, bands back, nothing more.
    o.log.clear();
    p.settings->adaptiveBlending = true;
    o.items[0].x1 = 12;
    snap.restore();
    // Overlap 0 also changed, from 30 to 12, yet it gets no entry of its own because reblendAll
    // covers it.
    EXPECT_EQ(o.log, (std::vector<std::string>{"reblendAll"}));
    EXPECT_FALSE(p.settings->adaptiveBlending);
    EXPECT_EQ(o.items[0].x1, 30);
}

// Capture and restore must be harmless for these kinds. The yaw edit is taken back by hand, so
// equal text afterwards means that restore altered nothing else, and records stays empty each
// time.
TEST(EditSnapshot, KindsWithoutRecordsChangeNothing)
{
    RowProject p;
    p.add(20, 10);
    const std::string before = savedForm(p);
    int current = 0;
    EditSnapshot snap;
    snap.bind(&p, &current);
    for (int kind : {0, 12, 10, 11}) { // no overlap access: Details and Blend save nothing
        snap.capture(kind);
        p.images[0]->params.yaw = 5;
        snap.restore();
        p.images[0]->params.yaw = 0;
        EXPECT_EQ(savedForm(p), before);
        EXPECT_TRUE(snap.records.empty());
    }
}

} // namespace
} // namespace norv
