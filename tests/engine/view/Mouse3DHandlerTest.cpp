/*
 * Drives a Mouse3DHandler with made-up mouse events and checks the camera, cursors, selection,
 * image parameters and posted events that result. FakeViews answers the handler's questions from
 * plain fields and records its commands, so a test sets the fields, sends events and reads the
 * records. MultiBench joins these views to a document and a handler whose clock reads a plain
 * number: time passes when a test adds to it and calls timerTick by hand. The order of events
 * matters, because a drag is measured from the press or drag before it. GraphicBench adds one flat
 * graphic to the same set-up.
 */
#include "engine/view/Mouse3DHandler.h"

#include "engine/geometry/Camera3D.h"
#include "tests/engine/view/HandlerFixture.h"
#include "engine/view/ViewEvents.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <cmath>

namespace norv {
namespace {

using namespace testing;

// The views as the handler sees them: one image or graphic under every point of a box, a crop
// frame, and an overview of thumbnails 100 pixels apart.
struct FakeViews : MultiRowViewAccess
{
    Camera3D cam;
    bool hasCamera = true;
    // Index -1 means that nothing lies under the mouse; the pick gives the same answer at every
    // point, so the press position does not influence it.
    int pickIndex = -1;
    double pickU = 0, pickV = 0;
    int graphic = -1;
    double graphicX = 0, graphicY = 0;
    int cropLeft = 100, cropRight = 500, cropTop = 50, cropBottom = 300;
    std::vector<std::pair<int, int>> cropDrags;
    // linkUnder stays at -1 until a test puts a link under the mouse; linkA and linkB are then the
    // two images it joins.
    int linkUnder = -1, linkA = -1, linkB = -1;
    std::vector<int> unassigned;
    std::vector<int> placed;
    int sliderSteps = 0;

    Camera3D* camera() override { return hasCamera ? &cam : nullptr; }
    int pickImage(bool, int, int, double& u, double& v, double& uu, double& uv) override
    {
        u = uu = pickU;
        v = uv = pickV;
        return pickIndex;
    }
    int pickGraphic(bool, int, int, double& hx, double& hy) override
    {
        hx = graphicX, hy = graphicY;
        return graphic;
    }
    // Screen x / 1000 is U, y / 500 is V.
    bool panoramaCoordsAt(bool, int x, int y, double& u, double& v) override
    {
        u = x / 1000.0, v = y / 500.0;
        return true;
    }
    // Longitude runs from 0 to 2 pi over 1000 pixels and latitude from +pi/2 down to -pi/2 over
    // 500. For example (500, 200) gives pi and 0.1 pi, which is 18 degrees up. Outside that canvas
    // the result is false, though both values are still written.
    bool directionAt(bool, int x, int y, double& lon, double& lat) override
    {
        lon = x / 1000.0 * 2 * pi;
        lat = -(y / 500.0 - 0.5) * pi;
        return x >= 0 && x < 1000 && y >= 0 && y < 500;
    }
    // Edges 0 to 3 are left, right, top and bottom. The two vertical ones share one x and the two
    // horizontal ones share one y, so each edge comes back as a segment with its end points in
    // ascending order.
    bool cropEdge(int k, int& x0, int& y0, int& x1, int& y1) override
    {
        switch (k) {
        case 0: x0 = x1 = cropLeft, y0 = cropTop, y1 = cropBottom; break;
        case 1: x0 = x1 = cropRight, y0 = cropTop, y1 = cropBottom; break;
        case 2: y0 = y1 = cropTop, x0 = cropLeft, x1 = cropRight; break;
        default: y0 = y1 = cropBottom, x0 = cropLeft, x1 = cropRight; break;
        }
        return true;
    }
    void dragCropEdge(int k, int value) override { cropDrags.push_back({k, value}); }
    // Each image owns a full 100-pixel column, including the 10-pixel gap right of its thumbnail:
    // x 250 gives image 2. Below y 100 or from x 400 on there is no image.
    int imageAt(int x, int y) override { return y < 100 && x >= 0 && x < 400 ? x / 100 : -1; }
    int linkAt(int, int, int& a, int& b) override
    {
        a = linkA, b = linkB;
        return linkUnder;
    }
    ViewRect thumbnailRect(int i) override { return {i * 100, 0, i * 100 + 90, 90}; }
    bool isUnassigned(int i) override { return std::find(unassigned.begin(), unassigned.end(), i) != unassigned.end(); }
    bool hasUnassigned() override { return !unassigned.empty(); }
    // Only notes the index; the image also stays in the unassigned list, so a test sees both
    // answers independently.
    void placeImage(int i) override { placed.push_back(i); }
    bool isPlaced(int i) override { return std::find(placed.begin(), placed.end(), i) != placed.end(); }
    // Sums signed steps, so steps in opposite directions cancel and a test reads the net movement.
    void stepViewSlider(int steps) override { sliderSteps += steps; }
    struct Turn
    {
        double x, y, z, angle;
    };
    std::vector<Turn> turns;
    // The turns are recorded and not applied, which lets a test read the axis and angle of each
    // drag separately.
    void rotateImages(double x, double y, double z, double angle) override { turns.push_back({x, y, z, angle}); }
    double centre[2] = {500, 400};
    bool imageCentreOnScreen(bool, bool, int, double& cx, double& cy) override
    {
        cx = centre[0], cy = centre[1];
        return true;
    }
};

// The handler is declared last and so destroyed first, while the views it points to and the number
// its clock reads still exist.
struct MultiBench : HandlerBench
{
    FakeViews views;
    qint64 now = 0;
    std::unique_ptr<Mouse3DHandler> handler;
    // The display mode chooses the view under the mouse: 0 is the overview, 1 the 3D view, 2 the
    // flat 2D view. Mode 0 leaves the handler without a mode of its own, so that the general
    // navigation is tested.
    explicit MultiBench(int displayMode = 1, int mode = 3, int count = 4) : HandlerBench(0, count, 1000, 800, 100)
    {
        document.panorama->projectKind = 2;
        document.projectState.displayMode = displayMode;
        document.projectState.stage = 5;
        views.cam.set(180, 0, 0, 90);
        views.cam.fovMin = 2;
        views.cam.fovMax = 165;
        handler = std::make_unique<Mouse3DHandler>(context, &views);
        // The clock is replaced before any event is sent, so no elapsed time comes from the real
        // clock.
        handler->clock = JoystickClock([this] { return now; });
        handler->setMode(mode);
    }
    Mouse3DHandler& h() { return *handler; }
};

TEST(Mouse3DHandler, ServesOnlyItsModes)
{
    MultiBench b;
    // The bench starts in mode 3, so the first round also shows that an unserved mode replaces a
    // served one with 0.
    for (int mode : {6, 9, 14, 0, 1, 2, 10, 11}) {
        b.h().setMode(mode);
        EXPECT_EQ(b.h().servedMode, 0) << mode;
    }
    for (int mode : {3, 4, 5, 7, 8, 12, 13}) {
        b.h().setMode(mode);
        EXPECT_EQ(b.h().servedMode, mode);
    }
    // The constructor sets the mode once and the two loops 8 + 7 times, which makes 16 calls, each
    // expected to clear the selection.
    EXPECT_GE(b.window.selectionClears, 16);
    EXPECT_EQ(b.window.currentImages.back(), -1);
}

TEST(Mouse3DHandler, JoystickTurnsByTheHeldOffsetAndElapsedTime)
{
    MultiBench b(1, 0);
    // A right press without a move: the timer runs, the camera stays, the view is repainted.
    send(b.h(), press(300, 200, Qt::NoModifier, Qt::RightButton));
    EXPECT_TRUE(b.h().timer->timer->isActive());
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    // Time passes but the mouse is still at the press point, so the held offset is zero and the
    // tick repaints without turning.
    b.now += 20;
    b.h().timerTick();
    EXPECT_EQ(b.views.cam.yaw, 180);
    EXPECT_EQ(b.window.repaints, 1);
    // 100 pixels right of the press for one second: 10 degrees to the right.
    send(b.h(), drag(400, 200, Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(b.host.lastCursor(), CursorRight);
    // Fifty ticks of 20 ms make one second. At 100 pixels and 10 degrees a second, each tick adds
    // 0.2 degrees.
    for (int i = 0; i < 50; ++i) {
        b.now += 20;
        b.h().timerTick();
    }
    EXPECT_NEAR(b.views.cam.yaw, 190, 1e-9);
    EXPECT_TRUE(b.h().viewChanged);
    // A tick after a long block turns by the capped step only.
    b.now += 100000;
    // Uncapped, 100 seconds at 10 degrees a second would turn by 1000 degrees. The expected 2.5
    // degrees correspond to 250 ms.
    b.h().timerTick();
    EXPECT_NEAR(b.views.cam.yaw, 192.5, 1e-9);
    // The release stops the timer, refreshes the overview once and clears the change mark, but
    // asks for no repaint of its own.
    const DirtyRect d = send(b.h(), release(400, 200, Qt::NoModifier, Qt::RightButton));
    EXPECT_FALSE(b.h().timer->timer->isActive());
    EXPECT_EQ(b.host.overviewRefreshes, 1);
    EXPECT_FALSE(b.h().viewChanged);
    EXPECT_EQ(b.host.lastCursor(), CursorArrow);
    EXPECT_FALSE(d.wanted());
}

TEST(Mouse3DHandler, JoystickTiltStopsAtTheZenithAndPanWraps)
{
    MultiBench b(1, 0);
    // Both limits are within one second of turning: yaw 2 - 10 = -8 wraps to 352, while pitch 85 +
    // 10 = 95 is held at 90.
    b.views.cam.set(2, 85, 0, 90);
    run(b.h(), {press(300, 200), drag(200, 100)}); // left of and above the press
    EXPECT_EQ(b.host.lastCursor(), CursorLeftUp);
    for (int i = 0; i < 50; ++i) {
        b.now += 20;
        b.h().timerTick();
    }
    EXPECT_NEAR(b.views.cam.yaw, 352, 1e-9);
    EXPECT_EQ(b.views.cam.pitch, 90);
    // Only the 3D view turns.
    b.document.projectState.displayMode = 2;
    b.now += 20;
    // The button is still held here, so the unchanged yaw comes from the display mode and not from
    // a finished drag.
    b.h().timerTick();
    EXPECT_NEAR(b.views.cam.yaw, 352, 1e-9);
}

TEST(Mouse3DHandler, WheelZoomsTheCameraWithinItsLimits)
{
    MultiBench b(1, 0);
    DirtyRect d = send(b.h(), wheelBy(120));
    EXPECT_NEAR(b.views.cam.fov, 90 / 1.048, 1e-9);
    EXPECT_TRUE(d.wanted());
    b.views.cam.set(180, 0, 0, 90);
    // Two notches in one event add up and do not compound: the factor is 1 + 2 x 0.048 = 1.096,
    // not 1.048 squared.
    send(b.h(), wheelBy(-240));
    EXPECT_NEAR(b.views.cam.fov, 90 * 1.096, 1e-9);
    // The limit is reached long before the loop ends, so the remaining events check that the angle
    // stays exactly on it; the next loop does the same at the narrow end.
    for (int i = 0; i < 40; ++i) send(b.h(), wheelBy(-1200));
    EXPECT_EQ(b.views.cam.fov, 165);
    for (int i = 0; i < 40; ++i) send(b.h(), wheelBy(1200));
    EXPECT_EQ(b.views.cam.fov, 2);
}

TEST(Mouse3DHandler, AlignPressPicksAndChoosesRollOrMove)
{
    // Picks near two opposite corners of the image start a roll (kind 0), a pick in its middle
    // starts a move (kind 1).
    struct Case
    {
        double u, v;
        int dragKind, cursor;
    } cases[] = {{5, 0, 0, CursorRotate}, {500, 400, 1, CursorMove}, {995, 795, 0, CursorRotate}};
    for (const Case& c : cases) {
        MultiBench b(1, 3);
        b.views.pickIndex = 2;
        b.views.pickU = c.u, b.views.pickV = c.v;
        b.document.panorama->images[2]->params.roll = 12;
        const DirtyRect d = send(b.h(), press(10, 10));
        EXPECT_EQ(b.h().dragKind, c.dragKind);
        EXPECT_EQ(b.host.lastCursor(), c.cursor);
        EXPECT_EQ(b.document.editState->currentItem, 2);
        EXPECT_TRUE(d.wanted());
        // The roll at the press is kept, because a roll drag adds its angle to this value.
        EXPECT_EQ(b.h().pressRoll, 12);
        EXPECT_FALSE(b.h().timer->timer->isActive()); // picking modes do not start the joystick
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b.document.panorama->images[size_t(i)]->selected, i == 2);
        ASSERT_FALSE(b.host.selected.empty());
        EXPECT_EQ(b.host.selected.back().index, 2);
    }
    // With pickIndex left at -1 the press hits nothing, and no image becomes current.
    MultiBench none(1, 3);
    send(none.h(), press(10, 10));
    EXPECT_EQ(none.host.lastCursor(), CursorArrowPlain);
    EXPECT_EQ(none.document.editState->currentItem, -1);
}

TEST(Mouse3DHandler, HoverAndLeaveTrackTheHoveredImage)
{
    MultiBench b(1, 4);
    b.views.pickIndex = 1;
    DirtyRect d = send(b.h(), hover(50, 50));
    EXPECT_EQ(b.view.hoveredImage, 1);
    EXPECT_TRUE(d.wanted());
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    // Moving within the same image changes nothing on screen, so no repaint is requested; the
    // second Leave below is the same case with no image hovered.
    d = send(b.h(), hover(51, 50));
    EXPECT_FALSE(d.wanted());
    d = send(b.h(), {Ev::Leave});
    EXPECT_EQ(b.view.hoveredImage, -1);
    EXPECT_TRUE(d.wanted());
    d = send(b.h(), {Ev::Leave});
    EXPECT_FALSE(d.wanted());
}

struct GraphicBench : MultiBench
{
    // The size, position and angle are fixed here because the drag checks count from them: centre
    // (0.5, 0.5), size 0.1, angle 0.
    explicit GraphicBench(int displayMode = 1, int w = 100, int h = 200) : MultiBench(displayMode, 8)
    {
        auto entry = std::make_shared<ImageEntry>();
        entry->workingImage = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        document.panorama->graphics->add(entry, u"logo.png", 0.5, 0.5, 0.1);
        document.panorama->graphics->items[0].angle = 0;
        views.graphic = 0;
    }
    GraphicOverlay& g() { return document.panorama->graphics->items[0]; }
};

TEST(Mouse3DHandler, FlatGraphicDragsWrapClampAndCap)
{
    {
        GraphicBench b;
        b.views.graphicX = 50, b.views.graphicY = 100; // its centre: a move
        send(b.h(), press(500, 250));
        EXPECT_EQ(b.h().dragKind, 1);
        // x 1200 is U 1.2, which wraps to 0.2 because the panorama closes on itself sideways. V
        // does not wrap: y -100 gives -0.2, which is held at 0.
        send(b.h(), drag(1200, 250)); // past the right border
        EXPECT_NEAR(b.g().x, 0.2, 1e-9);
        send(b.h(), drag(500, -100)); // above the top
        EXPECT_EQ(b.g().y, 0.0);
        EXPECT_GE(b.host.toolWindowUpdates, 2);
        send(b.h(), release(500, -100));
        EXPECT_EQ(b.host.overviewRefreshes, 1);
    }
    {
        GraphicBench b; // 100 x 200: H/W = 2, the size never exceeds 0.25
        b.views.graphicX = 50, b.views.graphicY = 2; // within 5 % of the top edge: resize
        send(b.h(), press(520, 250));
        EXPECT_EQ(b.h().dragKind, 2);
        // The mouse was 0.02 from the centre at the press and is now 0.04 away, so the size
        // doubles from 0.1 to 0.2. At x 900 it is 0.4 away, and the cap takes over.
        send(b.h(), drag(540, 250));
        EXPECT_NEAR(b.g().size, 0.2, 1e-9);
        send(b.h(), drag(900, 250));
        EXPECT_EQ(b.g().size, 0.25);
    }
    {
        GraphicBench b;
        b.views.graphicX = 1, b.views.graphicY = 1; // a corner: roll
        send(b.h(), press(600, 300));
        EXPECT_EQ(b.h().dragKind, 0);
        EXPECT_EQ(b.host.lastCursor(), CursorRotate);
        // From (0.1, 0.1) off the centre to (-0.1, 0.2): pi + atan(0.5) - 3 pi / 4.
        send(b.h(), drag(400, 350));
        EXPECT_NEAR(b.g().angle, pi / 4 + std::atan(0.5), 1e-9);
        send(b.h(), drag(500, 350)); // straight below the centre: that term is 0
        // 0 - 3 pi / 4 is negative, so a full turn is added and the result is 5 pi / 4.
        EXPECT_NEAR(b.g().angle, 2 * pi - 3 * pi / 4, 1e-9);
    }
}

TEST(Mouse3DHandler, CropEdgesTakeThePressWithinThreePixels)
{
    // The frame is x 100 to 500 and y 50 to 300. Y 47 is three pixels from the top edge and still
    // takes it, 46 is four away and does not; a press well inside the frame takes none.
    struct Case
    {
        int x, y, edge;
    } cases[] = {{300, 47, 2}, {300, 46, -1}, {300, 303, 3}, {97, 200, 0}, {503, 200, 1}, {96, 200, -1}, {300, 200, -1}};
    for (const Case& c : cases) {
        MultiBench b(2, 5);
        const DirtyRect d = send(b.h(), press(c.x, c.y));
        EXPECT_EQ(b.h().cropEdge, c.edge) << c.x << "," << c.y;
        EXPECT_FALSE(d.wanted());
        if (c.edge >= 0) {
            send(b.h(), drag(c.x + 5, c.y + 5));
            ASSERT_EQ(b.views.cropDrags.size(), 1u);
            // The edge goes to the mouse position itself, without keeping the distance at the
            // press: grabbed at x 97, the left edge is sent to 102, not 105.
            EXPECT_EQ(b.views.cropDrags[0].second, c.edge < 2 ? c.x + 5 : c.y + 5);
            EXPECT_EQ(b.host.lastCursor(), c.edge < 2 ? CursorSizeHorizontal : CursorSizeVertical);
            send(b.h(), release(c.x + 5, c.y + 5));
            EXPECT_EQ(b.h().cropEdge, -1);
        }
    }
}

TEST(Mouse3DHandler, TwoDimensionalViewScrollsWithTheRightButton)
{
    MultiBench b(2, 0);
    b.host.scroll[0] = 100, b.host.scroll[1] = 50;
    run(b.h(), {press(300, 200, Qt::NoModifier, Qt::RightButton), drag(280, 190, Qt::NoModifier, Qt::RightButton)});
    // The picture follows the mouse: 20 pixels left and 10 up raise the scroll values by 20 and
    // 10.
    EXPECT_EQ(b.host.scroll[0], 120);
    EXPECT_EQ(b.host.scroll[1], 60);
    EXPECT_EQ(b.host.lastStatus(), u"");
    send(b.h(), wheelBy(120)); // the 2D view steps the zoom
    EXPECT_EQ(b.host.zoomIns, 1);
}

TEST(Mouse3DHandler, HorizonDragTurnsEveryImageStepByStep)
{
    MultiBench b(2, 7);
    // Points of the canvas map to directions: x / 1000 of a turn, y / 500 from +90 to -90.
    send(b.h(), hover(500, 250));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    send(b.h(), hover(500, 600)); // off the canvas
    EXPECT_EQ(b.host.lastCursor(), CursorArrowPlain);
    const DirtyRect d = send(b.h(), press(500, 250));
    EXPECT_TRUE(d.wanted());
    EXPECT_NEAR(b.h().pressLongitude, pi, 1e-12);
    send(b.h(), drag(500, 200)); // straight up by 18 degrees: a turn about the horizontal axis
    ASSERT_EQ(b.views.turns.size(), 1u);
    EXPECT_NEAR(b.views.turns[0].angle, 18 * pi / 180, 1e-9);
    // The axis is not of unit length: its size is the sine of the angle between the two
    // directions. The sign is left open by fabs.
    EXPECT_NEAR(std::fabs(b.views.turns[0].x), std::sin(18 * pi / 180), 1e-9);
    EXPECT_NEAR(b.views.turns[0].y, 0, 1e-12);
    // Each drag is measured from the previous one and not from the press, otherwise this event
    // would turn by 18 degrees again.
    send(b.h(), drag(500, 200)); // no further movement: no further turn
    EXPECT_NEAR(b.views.turns[1].angle, 0, 1e-6);
    EXPECT_TRUE(b.h().viewChanged);
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    // Restricted to horizontal moves, the vertical parts are dropped.
    b.views.horizontalOnly = true;
    // The x is unchanged, so once the vertical part is dropped there is nothing left to turn; the
    // call is still made, with angle 0.
    send(b.h(), drag(500, 100));
    EXPECT_NEAR(b.views.turns[2].angle, 0, 1e-6);
    EXPECT_EQ(b.host.lastCursor(), CursorSizeHorizontal);
    send(b.h(), release(500, 100));
    EXPECT_EQ(b.host.overviewRefreshes, 1);
    // A press off the canvas leaves nothing to drag.
    send(b.h(), press(500, 700));
    // Longitudes on the canvas are 0 or more, so -1 can mark a press that hit no direction. The
    // drag that follows is on the canvas, yet adds no turn.
    EXPECT_EQ(b.h().pressLongitude, -1);
    send(b.h(), drag(500, 200));
    EXPECT_EQ(b.views.turns.size(), 3u);
    EXPECT_EQ(b.host.lastCursor(), CursorArrowPlain);
}

TEST(Mouse3DHandler, RollDragTurnsTheImageAboutItsCentre)
{
    MultiBench b(1, 3);
    b.views.pickIndex = 1;
    b.views.pickU = 2, b.views.pickV = 2; // a corner: roll
    b.document.panorama->images[1]->params.roll = 10;
    send(b.h(), press(600, 400)); // right of the centre (500, 400)
    EXPECT_EQ(b.h().dragKind, 0);
    // Screen y grows downwards, so going from right of the centre to below it is +90 degrees,
    // added to the roll of 10 held at the press.
    send(b.h(), drag(500, 500)); // below it: a quarter turn
    EXPECT_NEAR(b.document.panorama->images[1]->params.roll, 100, 1e-9);
    EXPECT_EQ(b.host.toolWindowUpdates, 1);
    EXPECT_TRUE(b.h().viewChanged);
}

TEST(Mouse3DHandler, OverviewSelectsAndReordersBeforeAlignment)
{
    MultiBench b(0, 0);
    // Reordering by drag belongs to the time before alignment; the bench's stage 5 would make the
    // same drop mean something else.
    b.document.projectState.stage = 1;
    auto& images = b.document.panorama->images;
    // A copy of the pointers, because the drop below rearranges the vector that images refers to.
    const std::vector<ImageEntry*> order = images;
    // Ctrl on the only selected image deselects it and leaves no current image.
    images[1]->selected = true;
    b.document.editState->currentItem = 1;
    run(b.h(), {press(150, 50, Qt::ControlModifier), release(150, 50, Qt::ControlModifier)});
    EXPECT_FALSE(images[1]->selected);
    EXPECT_EQ(b.document.editState->currentItem, -1);
    // 8 pixels keep the arrow, 9 start the drag cursors.
    send(b.h(), press(50, 50));
    EXPECT_EQ(b.h().dragSource, 0);
    send(b.h(), drag(58, 50));
    EXPECT_EQ(b.host.lastCursor(), CursorArrowPlain);
    send(b.h(), drag(59, 50));
    EXPECT_EQ(b.host.lastCursor(), CursorClosedHand);
    send(b.h(), drag(250, 50));
    EXPECT_EQ(b.host.lastCursor(), CursorOpenHand);
    send(b.h(), drag(250, 150));
    EXPECT_EQ(b.host.lastCursor(), CursorForbidden);
    const DirtyRect d = send(b.h(), release(250, 50));
    EXPECT_TRUE(d.wanted());
    // Image 0 is taken out and put back at the index of the image it was dropped on, so images 1
    // and 2 move one place forward.
    EXPECT_EQ(images, (std::vector<ImageEntry*>{order[1], order[2], order[0], order[3]}));
    EXPECT_EQ(b.h().dragSource, -1);
    EXPECT_EQ(b.window.managerRefreshes, 1);
}

TEST(Mouse3DHandler, OverviewDropAddsAnUnassignedImageOnceAligned)
{
    MultiBench b(0, 0);
    b.views.unassigned = {3};
    auto& images = b.document.panorama->images;
    // Two values that differ from those of image 3, so that the copy made by the drop can be
    // recognised.
    images[1]->params.yaw = 42;
    images[1]->params.vz = 0.5;
    // Dropping an assigned image onto another does nothing but clear the current item.
    run(b.h(), {press(50, 50), release(150, 50)});
    EXPECT_EQ(images[0]->params.yaw, 0);
    EXPECT_EQ(b.document.editState->currentItem, -1);
    // The unassigned image dropped onto image 1 takes its orientation and opens its alignment.
    send(b.h(), press(350, 50));
    EXPECT_EQ(b.document.editState->currentItem, 3);
    send(b.h(), drag(150, 50));
    EXPECT_EQ(b.host.lastStatus(), u"Fügen Sie ein nicht zugeordnetes Bild mittels Drag&Drop hinzu");
    EXPECT_EQ(b.host.lastCursor(), CursorOpenHand);
    const DirtyRect d = send(b.h(), release(150, 50));
    EXPECT_EQ(images[3]->params.yaw, 42);
    EXPECT_EQ(images[3]->params.vz, 0.5);
    EXPECT_EQ(b.views.placed, (std::vector<int>{3}));
    EXPECT_TRUE(d.wanted());
    ASSERT_EQ(b.window.posted.size(), 1u);
    auto* event = dynamic_cast<OpenImgAlignEvent*>(b.window.posted[0].get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->type(), QEvent::Type(1751));
    EXPECT_EQ(event->image, 3);
    // The event carries its own image index, so clearing the current item does not lose the image
    // to open.
    EXPECT_EQ(b.document.editState->currentItem, -1);
}

TEST(Mouse3DHandler, OverviewDoubleClicksOpenTheEditor)
{
    MultiBench b(0, 0);
    send(b.h(), {Ev::DoubleClick, 50, 300}); // empty space
    EXPECT_TRUE(b.window.posted.empty());
    send(b.h(), {Ev::DoubleClick, 250, 50});
    // At y 300 there is no thumbnail, so the same double click that did nothing before now finds
    // the link.
    b.views.linkUnder = 0, b.views.linkA = 1, b.views.linkB = 2;
    send(b.h(), {Ev::DoubleClick, 50, 300});
    ASSERT_EQ(b.window.posted.size(), 2u);
    auto* image = dynamic_cast<KeypointEditorEvent*>(b.window.posted[0].get());
    auto* link = dynamic_cast<KeypointEditorEvent*>(b.window.posted[1].get());
    ASSERT_TRUE(image && link);
    EXPECT_EQ(image->type(), QEvent::Type(1750));
    EXPECT_EQ(image->first, 2);
    // A single image leaves the second index at -1; a link fills both.
    EXPECT_EQ(image->second, -1);
    EXPECT_EQ(link->first, 1);
    EXPECT_EQ(link->second, 2);
    // Wheel: Ctrl steps the thumbnail slider by pages (at least one), else scrolls.
    send(b.h(), wheelBy(60, Qt::ControlModifier));
    send(b.h(), wheelBy(-240, Qt::ControlModifier));
    EXPECT_EQ(b.views.sliderSteps, -1);
    b.host.scroll[1] = 100;
    send(b.h(), wheelBy(-120));
    // Without Ctrl, one notch down scrolls by a tenth of its delta: 100 + 12.
    EXPECT_EQ(b.host.scroll[1], 112);
}

} // namespace
} // namespace norv
