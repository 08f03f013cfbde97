#include "engine/view/StripToolHandlers.h"

#include "engine/host/AppSettings.h"
#include "tests/engine/view/FakeOverlaps.h"
#include "tests/engine/view/HandlerFixture.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace testing;
using singlerow::PanoramaSingleRow;

// Thumbnail centres of the ImgSelect strip.
std::vector<ViewRect> thumbs(HandlerBench& b)
{
    int size[2];
    std::vector<ViewRect> rects;
    thumbnailStripLayout(size, &rects, *b.document.panorama, b.view);
    return rects;
}
int cx(const ViewRect& r) { return (r.left + r.right) / 2; }
int cy(const ViewRect& r) { return (r.top + r.bottom) / 2; }

std::vector<int> selectedOf(HandlerBench& b)
{
    std::vector<int> s;
    for (size_t i = 0; i < b.document.panorama->images.size(); ++i)
        if (b.document.panorama->images[i]->selected) s.push_back(int(i));
    return s;
}

TEST(ImgSelectMouseHandler, ClicksSelectToggleAndExtend)
{
    struct Case
    {
        const char* what;
        std::vector<int> before;
        int current;
        int click;
        Qt::KeyboardModifiers keys;
        std::vector<int> after;
        int currentAfter;
    } cases[] = {
        {"plain click", {0, 2}, 0, 1, Qt::NoModifier, {1}, 1},
        {"ctrl on the only selected", {1}, 1, 1, Qt::ControlModifier, {}, -1},
        {"ctrl adds", {0}, 0, 2, Qt::ControlModifier, {0, 2}, 2},
        {"shift without a selected current", {}, 0, 2, Qt::ShiftModifier, {2}, 0},
        {"shift range", {0}, 0, 2, Qt::ShiftModifier, {0, 1, 2}, 0},
        {"shift and ctrl act as shift", {3}, 3, 1, Qt::ShiftModifier | Qt::ControlModifier, {1, 2, 3}, 3},
        {"click beside every thumbnail", {0, 1}, 0, -1, Qt::NoModifier, {}, -1},
    };
    for (const Case& c : cases) {
        HandlerBench b(0, 4);
        b.document.projectState.stage = 1;
        ASSERT_TRUE(b.document.editState->enterMode(EditModeImgSelect, c.current));
        for (int i : c.before) b.document.panorama->images[size_t(i)]->selected = true;
        ImgSelectMouseHandler h(b.context);
        const auto rects = thumbs(b);
        const int x = c.click >= 0 ? cx(rects[size_t(c.click)]) : rects.back().right + 50;
        const int y = c.click >= 0 ? cy(rects[size_t(c.click)]) : 2;
        const DirtyRect d = run(h, {press(x, y, c.keys), release(x, y, c.keys)});
        EXPECT_EQ(selectedOf(b), c.after) << c.what;
        EXPECT_EQ(b.document.editState->currentItem, c.currentAfter) << c.what;
        if (c.before != c.after) {
            EXPECT_GT(b.host.actionUpdates, 0) << c.what;
        }
        (void)d;
    }
}

TEST(ImgSelectMouseHandler, DraggingTheSelectionReordersOnlyBeyondTheThreshold)
{
    HandlerBench b(0, 4);
    b.document.projectState.stage = 1;
    ASSERT_TRUE(b.document.editState->enterMode(EditModeImgSelect, 0));
    std::vector<ImageEntry*> order = b.document.panorama->images;
    ImgSelectMouseHandler h(b.context);
    const auto rects = thumbs(b);
    const int w = rects[0].right - rects[0].left;
    const int x0 = cx(rects[0]), y0 = cy(rects[0]);
    // Less than width / 16 + 1 pixels: no reorder.
    run(h, {press(x0, y0), drag(x0 + w / 16, y0), release(x0 + w / 16, y0)});
    EXPECT_EQ(b.document.panorama->images, order);
    EXPECT_EQ(b.view.insertIndex, -1);
    // The drag starts over the pressed image (which it selects), then goes into the right half
    // of image 2: image 0 goes after it.
    run(h, {press(x0, y0), drag(x0 + w / 8, y0)});
    EXPECT_EQ(b.view.insertIndex, 1);
    const DirtyRect d = send(h, drag(rects[2].right - 2, y0));
    EXPECT_EQ(b.view.insertIndex, 3);
    EXPECT_EQ(selectedOf(b), (std::vector<int>{0}));
    EXPECT_TRUE(d.wanted());
    const DirtyRect done = send(h, release(rects[2].right - 2, y0));
    EXPECT_EQ(done.right, 640);
    EXPECT_EQ(b.document.panorama->images,
              (std::vector<ImageEntry*>{order[1], order[2], order[0], order[3]}));
    EXPECT_EQ(b.window.managerRefreshes, 1);
    EXPECT_EQ(b.view.insertIndex, -1);
    EXPECT_EQ(b.host.lastCursor(), CursorArrowPlain);
    EXPECT_EQ(b.host.lastStatus(), u"Mehrere Bilder durch linke Maustaste + Umschalt- oder Strg-Taste markieren");
}

TEST(HorizonMouseHandler, PressesSetTheHorizonFraction)
{
    HandlerBench b; // 100 x 30 strip
    HorizonMouseHandler h(b.context);
    PanoramaSettings& s = *b.document.panorama->settings;
    s.horizon = 0.5;
    const DirtyRect d = send(h, press(10, 45));
    send(h, release(10, 45));
    EXPECT_EQ(s.horizon, 1.0); // below the canvas
    EXPECT_TRUE(d.wanted());
    EXPECT_EQ(d.top, 15 - 3);
    EXPECT_EQ(d.bottom, 30 + 2 + h.labelHeight);
    EXPECT_EQ(b.host.toolWindowUpdates, 1);
    run(h, {press(10, 3), drag(10, 6), release(10, 6)});
    EXPECT_DOUBLE_EQ(s.horizon, 0.2);
    h.useHorizon = false;
    run(h, {press(10, 15), release(10, 15)});
    EXPECT_DOUBLE_EQ(s.horizon, 0.2);
    send(h, hover(1, 1));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
}

struct OptionsGuard
{
    AppSettings saved = appSettings;
    OptionsGuard()
    {
        appSettings.minOverlap = 10;
        appSettings.maxOverlap = 85;
        appSettings.maxVertOffset = 10;
    }
    ~OptionsGuard() { appSettings = saved; }
};

TEST(AlignMouseHandler, DragsTheOverlapWithinItsLimits)
{
    OptionsGuard options;
    HandlerBench b; // images at strip x 0, 30, 60; overlaps of 10 at x 30..40 and 60..70
    b.document.projectState.stage = 5;
    ASSERT_TRUE(b.document.editState->enterMode(EditModeAlign, 0));
    AlignMouseHandler h(b.context);
    PanoImage& right = b.image(1);
    send(h, hover(35, 10));
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    send(h, hover(65, 10));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    send(h, hover(50, 10));
    EXPECT_EQ(b.host.lastCursor(), CursorArrow);
    // Leftwards by 5: 5 more columns shared; 2 up: the right image 2 rows higher.
    run(h, {press(35, 10), drag(30, 8)});
    EXPECT_EQ(right.placement.overlap, 15);
    EXPECT_EQ(right.placement.verticalShift, -2);
    EXPECT_EQ(b.window.repaints, 1);
    // Far right: at least min(40 x 10 %, 16) + 1 = 5 columns; far down: at most 3 rows.
    run(h, {drag(200, 100), release(200, 100)});
    EXPECT_EQ(right.placement.overlap, 5);
    EXPECT_EQ(right.placement.verticalShift, 3);
    EXPECT_FALSE(h.dragging);
    EXPECT_EQ(b.view.lastMouseX, noAnchor);
    EXPECT_EQ(b.host.titleUpdates, 1);
    // A press on the other pair's overlap switches to it through the tool window.
    b.image(1).placement.overlap = 10;
    int size[2];
    b.document.panorama->canvasSize(size);
    send(h, press(b.image(2).placement.stripX + 2, 10));
    ASSERT_EQ(b.host.selected.size(), 1u);
    EXPECT_EQ(b.host.selected[0].index, 1);
    EXPECT_EQ(b.host.selected[0].follow, 1);
}

struct DetailsBench : HandlerBench
{
    FakeOverlaps overlaps;
    DetailsBench()
    {
        overlaps.items.resize(2);
        // Two tiles of the 10 x 30 overlap at strip x 30.
        overlaps.items[0].tiles = {{0, 0, 9, 14, 0, 0}, {0, 15, 9, 29, 0, 0}};
        overlaps.items[0].width = 10;
        document.editState->snapshot.setOverlapAccess(&overlaps);
        document.projectState.stage = 8;
        document.editState->mode = EditModeDetails;
        document.editState->currentItem = 0;
    }
};

TEST(DetailsMouseHandler, SelectsAndShiftsTiles)
{
    DetailsBench b;
    DetailsMouseHandler h(b.context);
    auto& o = b.overlaps.items[0];
    // A press in the overlap but in no tile keeps the selection (there is none).
    o.selection = {1};
    run(h, {press(31, 40), release(31, 40)});
    EXPECT_EQ(o.selection, (std::vector<int>{1}));
    // Ctrl adds; a plain click on one tile of the selection without moving keeps only it.
    run(h, {press(32, 5, Qt::ControlModifier), release(32, 5, Qt::ControlModifier)});
    EXPECT_EQ(o.selection, (std::vector<int>{0, 1}));
    const DirtyRect d = run(h, {press(32, 20), release(32, 20)});
    EXPECT_EQ(o.selection, (std::vector<int>{1}));
    EXPECT_EQ(d.left, -1);
    EXPECT_EQ(d.right, 10001);
    // Dragging shifts every selected tile by anchor minus pointer and paints it again.
    o.selection = {0, 1};
    b.overlaps.log.clear();
    run(h, {press(32, 5, Qt::ControlModifier), drag(30, 8, Qt::ControlModifier)});
    EXPECT_EQ(o.tiles[0].dx, 2);
    EXPECT_EQ(o.tiles[0].dy, -3);
    EXPECT_EQ(o.tiles[1].dx, 2);
    EXPECT_EQ(b.overlaps.log, (std::vector<std::string>{"paint 0.0", "paint 0.1"}));
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    send(h, release(30, 8));
    EXPECT_EQ(o.selection, (std::vector<int>{0, 1})); // moved: the selection stays
    EXPECT_EQ(b.host.overviewRefreshes, 3);           // every release of a press in the overlap
    // Outside every overlap: the arrow; over the other overlap: the hand.
    send(h, hover(5, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorArrow);
    send(h, hover(65, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
}

TEST(BlendMouseHandler, EdgesStopAtEachOtherAndAtTheOverlapWidth)
{
    DetailsBench b;
    b.document.editState->mode = EditModeBlend;
    auto& o = b.overlaps.items[0];
    o.x0 = 2, o.x1 = 8, o.width = 10;
    o.keeps = true;
    BlendMouseHandler h(b.context);
    send(h, hover(32, 10));
    EXPECT_EQ(b.host.lastCursor(), CursorSizeHorizontal);
    // The start edge dragged past the end stops one pixel before it.
    run(h, {press(32, 10), drag(50, 10)});
    EXPECT_EQ(o.x0, 7);
    EXPECT_EQ(o.x1, 8);
    const DirtyRect d = send(h, release(50, 10));
    EXPECT_EQ(b.overlaps.log, (std::vector<std::string>{"restore 0"}));
    EXPECT_EQ(b.window.waitCursor, (std::vector<bool>{true, false}));
    EXPECT_EQ(d.left, 29);
    EXPECT_EQ(d.right, 41);
    // The end edge dragged beyond the overlap stops at its width.
    run(h, {press(38, 10), drag(90, 10), release(90, 10)});
    EXPECT_EQ(o.x1, 10);
    EXPECT_EQ(b.overlaps.log.size(), 2u);
    // A press away from the edges, on another band, switches pairs.
    b.overlaps.items[1].x0 = 0, b.overlaps.items[1].x1 = 10;
    run(h, {press(65, 10), release(65, 10)});
    ASSERT_EQ(b.host.selected.size(), 1u);
    EXPECT_EQ(b.host.selected[0].index, 1);
    EXPECT_EQ(b.overlaps.log.size(), 2u); // nothing changed: no blend
}

TEST(BrightMouseHandler, PicksTheImageUnderThePress)
{
    HandlerBench b;
    b.document.editState->mode = EditModeExposure;
    b.document.editState->currentItem = 0;
    BrightMouseHandler h(b.context);
    run(h, {press(5, 5), release(5, 5)});
    EXPECT_TRUE(b.host.selected.empty());
    run(h, {press(75, 5), release(75, 5)});
    ASSERT_EQ(b.host.selected.size(), 1u);
    EXPECT_EQ(b.host.selected[0].index, 2);
    send(h, hover(75, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    send(h, hover(75, 50));
    EXPECT_EQ(b.host.lastCursor(), CursorArrow);
    b.document.editState->currentItem = 7; // no valid current image
    send(h, hover(75, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorArrow);
}

struct CropBench : HandlerBench
{
    PanoramaSingleRow& row;
    CropBench() : HandlerBench(0, 3, 100, 80, 20), row(static_cast<PanoramaSingleRow&>(*document.panorama))
    {
        row.cropQuad[0] = {20, 10};
        row.cropQuad[1] = {200, 10};
        row.cropQuad[2] = {200, 60};
        row.cropQuad[3] = {20, 60};
        document.editState->mode = EditModeRender;
    }
};

TEST(CropMouseHandler, GripsByPriorityAndTheirCursors)
{
    struct Case
    {
        int x, y, grip, cursor;
    } cases[] = {{20, 10, 5, CursorRotate},  {200, 11, 7, CursorRotate},         {21, 60, 6, CursorRotate},
                 {199, 59, 8, CursorRotate}, {100, 12, 1, CursorSizeVertical},  {100, 58, 3, CursorSizeVertical},
                 {22, 30, 4, CursorSizeHorizontal}, {197, 30, 2, CursorSizeHorizontal}, {100, 30, 0, -1}};
    for (const Case& c : cases) {
        CropBench b;
        CropMouseHandler h(b.context);
        send(h, press(c.x, c.y));
        EXPECT_EQ(h.grip, c.grip) << c.x << "," << c.y;
        EXPECT_EQ(b.host.lastCursor(), c.cursor) << c.x << "," << c.y;
    }
}

TEST(CropMouseHandler, TopEdgeDraggedBelowTheBottomBecomesTheBottom)
{
    CropBench b;
    CropMouseHandler h(b.context);
    run(h, {press(100, 10), drag(100, 40)});
    EXPECT_EQ(b.row.cropQuad[0].y, 40);
    EXPECT_EQ(h.grip, 1);
    const DirtyRect d = send(h, drag(100, 75));
    EXPECT_EQ(h.grip, 3);
    EXPECT_EQ(d.right, 640);
    EXPECT_LT(b.row.cropQuad[0].y, b.row.cropQuad[3].y); // never a negative height
    EXPECT_EQ(b.row.cropQuad[0].y, 60);
    EXPECT_EQ(b.row.cropQuad[3].y, 75);
    send(h, release(100, 75));
    EXPECT_EQ(h.grip, 0);
    EXPECT_GE(b.host.toolWindowUpdates, 2);
}

TEST(CropMouseHandler, SidesOfAnImportedPanoramaSetItsPanRangeAndHorizon)
{
    CropBench b; // a 180 x 50 frame
    b.row.imported = true;
    b.document.panorama->settings->spherical = true;
    b.document.panorama->extent = {0, 100, -30, 60};
    CropMouseHandler h(b.context);
    run(h, {press(198, 30), drag(218, 30)}); // the right side 20 further: a 200 x 50 frame
    EXPECT_EQ(h.grip, 2);
    EXPECT_NEAR(b.document.panorama->settings->horizon, 30.0 / 90.0, 1e-12);
    EXPECT_NEAR(b.document.panorama->extent.panMax, 90.0 * 200 / 50, 1e-9);
    EXPECT_EQ(b.document.panorama->extent.panMin, 0);
    EXPECT_EQ(b.document.panorama->extent.tiltMin, -30);
    // The top edge changes neither.
    run(h, {release(218, 30), press(100, 10), drag(100, 5)});
    EXPECT_NEAR(b.document.panorama->extent.panMax, 360, 1e-9);
}

TEST(CropMouseHandler, FullCircleDragsTheRollOffsetInsteadOfTheSides)
{
    CropBench b;
    b.document.panorama->settings->fullCircle = true;
    b.row.rollOffset = 50;
    CropMouseHandler h(b.context);
    send(h, hover(1, 1));
    EXPECT_EQ(b.host.lastStatus(),
              u"Sie können an den Kanten die Größe des auszuschneidenden Bereichs ändern bzw. die Mitte verschieben.");
    send(h, hover(20, 10)); // corners do not turn the frame here
    EXPECT_EQ(b.host.lastCursor(), CursorSizeVertical);
    // A press on the roll line keeps the offset and drags it.
    run(h, {press(70, 30), drag(120, 30)});
    EXPECT_EQ(h.grip, 4);
    EXPECT_EQ(b.row.rollOffset, 100);
    send(h, drag(400, 30));
    EXPECT_EQ(b.row.rollOffset, 180); // the top edge's length
    send(h, drag(0, 30));
    EXPECT_EQ(b.row.rollOffset, 0);
    send(h, release(0, 30));
    // A press on the left edge itself starts again from 0.
    b.row.rollOffset = 50;
    const DirtyRect d = send(h, press(21, 30));
    EXPECT_EQ(b.row.rollOffset, 0);
    EXPECT_EQ(d.right, 640);
    EXPECT_EQ(b.row.cropQuad[0].x, 20); // the side itself never moves
}

} // namespace
} // namespace norv
