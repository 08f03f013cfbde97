/*
 * Drives the graphics mouse handler with scripted presses, drags and releases on a single overlay
 * and checks its position, size, angle and the cursors. Two inputs are set separately: the stub
 * view access says which point of the graphic was hit, which selects moving, resizing or turning,
 * while the event coordinates say how far the mouse went. A test must therefore set hx and hy
 * before each press and keep them consistent with the press position.
 */
#include "engine/view/GraphicsMouseHandler.h"

#include "tests/engine/view/HandlerFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

using namespace testing;

struct PickOne : MultiRowViewAccess
{
    int graphic = 0;
    double hx = 0, hy = 0;
    int pickGraphic(bool, int, int, double& x, double& y) override
    {
        // The screen position is ignored: the hit point, in the graphic's own pixels, is whatever
        // the test stored last, and graphic = -1 stands for a miss.
        x = hx, y = hy;
        return graphic;
    }
    bool directionAt(bool, int, int, double& lon, double& lat) override
    {
        lon = 1, lat = 0;
        return true;
    }
};

// A 1000 x 500 canvas with one flat graphic of 100 x 200 pixels at its middle, 0.1 wide.
struct GraphicsBench : HandlerBench
{
    PickOne views;
    // One 1000 x 500 image makes a pixel 0.001 of the width and 0.002 of the height, the fractions
    // in which the graphic's position is kept.
    GraphicsBench() : HandlerBench(0, 1, 1000, 500, 0)
    {
        auto entry = std::make_shared<ImageEntry>();
        entry->workingImage = std::make_unique<PanoImage>(100, 200, PixelType::Rgba8);
        document.panorama->graphics->add(entry, u"logo.png", 0.5, 0.5, 0.1);
        document.projectState.stage = 10;
        document.editState->mode = EditModeGraphics;
        document.editState->currentItem = -1;
    }
    GraphicOverlay& g() { return document.panorama->graphics->items[0]; }
};

TEST(GraphicsMouseHandler, DraggingKeepsThePressedPointUnderTheMouse)
{
    GraphicsBench b;
    GraphicsMouseHandler h(b.context, &b.views);
    b.views.hx = 75, b.views.hy = 100; // a quarter of the width right of the centre: inside
    const DirtyRect d = send(h, press(525, 250));
    EXPECT_TRUE(d.wanted()); // a new current graphic
    EXPECT_EQ(b.document.editState->currentItem, 0);
    EXPECT_EQ(h.zone, 1);
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    EXPECT_TRUE(b.g().entry->selected);
    // 100 of 1000 pixels across and 50 of 500 down are both 0.1, so each coordinate goes from 0.5
    // to 0.6.
    send(h, drag(625, 300));
    EXPECT_NEAR(b.g().x, 0.6, 1e-12);
    EXPECT_NEAR(b.g().y, 0.6, 1e-12);
    send(h, drag(1020, 300)); // beyond the canvas: nothing changes
    EXPECT_NEAR(b.g().x, 0.6, 1e-12);
    send(h, drag(10, 300)); // the centre would leave 0..1
    // The pressed point lies 25 pixels right of the centre, so a mouse at 10 puts the centre at
    // -15; it is held at exactly 0, hence the exact comparison.
    EXPECT_EQ(b.g().x, 0.0);
    send(h, release(10, 300));
    EXPECT_FALSE(h.dragging);
    // Three drags and a release make one title update, not one per move.
    EXPECT_EQ(b.host.titleUpdates, 1);
}

TEST(GraphicsMouseHandler, ScalingStopsAtTheCanvasAndTurningFollowsTheMouse)
{
    GraphicsBench b;
    GraphicsMouseHandler h(b.context, &b.views);
    // Three pixels from the top and far from both corners. The press at y = 150 matches it: 100
    // pixels above the centre at 250, half the graphic's height.
    b.views.hx = 50, b.views.hy = 3; // top edge: resize
    send(h, press(500, 150));
    EXPECT_EQ(h.zone, 2);
    send(h, drag(500, 50)); // twice as far from the centre
    EXPECT_NEAR(b.g().size, 0.2, 1e-12);
    send(h, drag(500, -5000));
    EXPECT_EQ(b.g().size, 0.5); // 1 / max(200 / 100, 1)
    send(h, release(500, -5000));
    b.views.hx = 2, b.views.hy = 2; // a corner: turn
    send(h, press(600, 350));
    EXPECT_EQ(h.zone, 0);
    EXPECT_EQ(b.host.lastCursor(), CursorRotate);
    // From (0.1, 0.2) to (-0.1, 0.2) off the centre, in fractions of the canvas: 2 atan(1/2).
    send(h, drag(400, 350));
    // Each position is atan(0.1 / 0.2) off the vertical, one on either side. Measured in pixels,
    // (100, 100) to (-100, 100) would be a quarter turn instead, so the expected value pins down
    // the use of canvas fractions.
    EXPECT_NEAR(b.g().angle, 2 * std::atan(0.5), 1e-12);
}

TEST(GraphicsMouseHandler, RightButtonClearsTheHoverAndScrolls)
{
    GraphicsBench b;
    GraphicsMouseHandler h(b.context, &b.views);
    b.views.hx = 50, b.views.hy = 100;
    send(h, hover(500, 250));
    EXPECT_EQ(b.views.hoveredGraphic, 0);
    send(h, press(500, 250, Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(b.views.hoveredGraphic, -1);
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    // Scrolling is the press position minus the current one: 500 - 470 = 30 and 250 - 240 = 10.
    const DirtyRect d = send(h, drag(470, 240, Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(b.host.scroll[0], 30);
    EXPECT_EQ(b.host.scroll[1], 10);
    EXPECT_TRUE(d.wanted());
    b.views.graphic = -1;
    send(h, hover(5, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorArrowPlain);
}

TEST(GraphicsMouseHandler, EdgeCursorRunsAcrossTheNearestSideAsDrawn)
{
    GraphicsBench b;
    GraphicsMouseHandler h(b.context, &b.views);
    struct Case
    {
        double angle, a, b;
        int cursor;
    } cases[] = {{0, 50, 199, CursorSizeVertical},   {0, 99, 100, CursorSizeHorizontal},
                 {0, 50, 1, CursorSizeVertical},     {0, 1, 100, CursorSizeHorizontal},
                 {3.14159265358979 / 4, 50, 199, CursorSizeBottomLeft}};
    // On the 100 x 200 picture, (50, 199) is one pixel from the bottom and (99, 100) one from the
    // right side. The last case repeats the first point with the graphic turned by 45 degrees,
    // which makes the cursor diagonal.
    for (const Case& c : cases) {
        b.g().angle = c.angle;
        EXPECT_EQ(h.edgeCursor(b.g(), 0, c.a, c.b), c.cursor) << c.angle << " " << c.a << "," << c.b;
    }
    // An overlay that was given no picture must still get a cursor.
    GraphicOverlay empty;
    EXPECT_EQ(h.edgeCursor(empty, 0, 1, 1), CursorSizeHorizontal);
}

} // namespace
} // namespace norv
