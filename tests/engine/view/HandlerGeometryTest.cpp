#include "engine/view/CropCircleEdit.h"
#include "engine/view/HandlerGeometry.h"
#include "engine/view/Joystick.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(HandlerGeometry, DirectionCursorFollowsTheOffsetSector)
{
    struct Case
    {
        int dx, dy, cursor;
    } cases[] = {{10, 2, CursorRight},    {10, 5, CursorRightDown}, {1, -10, CursorUp},   {0, 0, CursorMove},
                 {-10, 2, CursorLeft},    {-10, -5, CursorLeftUp},  {10, -5, CursorRightUp},
                 {-10, 5, CursorLeftDown}, {0, 7, CursorDown},      {8, 2, CursorRightDown}}; // 8 > 4*2 fails: strict
    for (const Case& c : cases) EXPECT_EQ(directionCursor(c.dx, c.dy), c.cursor) << c.dx << "," << c.dy;
}

TEST(HandlerGeometry, CornerAndHitZones)
{
    // 1000 x 800: corner threshold 80 pixels.
    EXPECT_TRUE(imageCornerTest(5, 0, 1000, 800));
    EXPECT_TRUE(imageCornerTest(995.7, 799, 1000, 800));
    EXPECT_FALSE(imageCornerTest(500, 400, 1000, 800));
    EXPECT_FALSE(imageCornerTest(80, 0, 1000, 800)); // exactly at the threshold moves
    // 1000 x 500: corner 50, edge 25 pixels.
    EXPECT_EQ(graphicHitTest(20, 250, 1000, 500), 2);
    EXPECT_EQ(graphicHitTest(500, 250, 1000, 500), 1);
    EXPECT_EQ(graphicHitTest(10, 10, 1000, 500), 0);
    EXPECT_EQ(graphicHitTest(500, 24, 1000, 500), 2);
    EXPECT_EQ(graphicHitTest(500, 25, 1000, 500), 1);
    EXPECT_EQ(zoneCursor(0, 7), CursorRotate);
    EXPECT_EQ(zoneCursor(1, 7), CursorMove);
    EXPECT_EQ(zoneCursor(2, 7), 7);
}

TEST(HandlerGeometry, SectorsAndTolerances)
{
    const struct
    {
        double a;
        int c;
    } sectors[] = {{0, 5}, {22.4, 5}, {22.5, 7}, {90, 4}, {135, 6}, {180, 5}, {225, 7}, {270, 4}, {315, 6}, {337.5, 5}};
    for (auto s : sectors) EXPECT_EQ(sectorCursor(s.a), s.c) << s.a;
    EXPECT_EQ(gripTolerance(1.0, 0), 3);
    EXPECT_EQ(gripTolerance(2.0, 0), 6);
    EXPECT_EQ(gripTolerance(1.0, -2), 1);
    EXPECT_EQ(gripTolerance(1.0, 3), 12);
    EXPECT_EQ(imagePixelOnScreen(-2), 3);
    EXPECT_EQ(imagePixelOnScreen(1), 0);
}

TEST(HandlerGeometry, OverlapLimitsOfTwoImages)
{
    const OverlapLimits l = overlapLimits(4000, 3000, 4000, 3000, 10, 85, 10);
    EXPECT_EQ(l.minOverlap, 17);
    EXPECT_EQ(l.maxOverlap, 3400);
    EXPECT_EQ(l.minShift, -300);
    EXPECT_EQ(l.maxShift, 300);
    // Narrow images: the maximum never falls below the minimum.
    const OverlapLimits n = overlapLimits(10, 10, 12, 40, 10, 5, 10);
    EXPECT_EQ(n.minOverlap, 2);
    EXPECT_EQ(n.maxOverlap, 2);
    EXPECT_EQ(n.minShift, -29); // c = 10 + 1 - 40
    EXPECT_EQ(n.maxShift, -1);
}

TEST(Joystick, OneSecondAtAHundredPixelsTurnsTenDegrees)
{
    qint64 now = 1000;
    JoystickClock clock([&] { return now; });
    clock.mark();
    double pan = 350, tilt = 0;
    for (int tick = 0; tick < 50; ++tick) {
        now += 20;
        joystickTurn(pan, tilt, -100, 100, clock.step()); // right of and above the press
    }
    EXPECT_NEAR(pan, 360, 1e-9);
    EXPECT_NEAR(tilt, 10, 1e-9);
}

TEST(Joystick, StepsAreMonotonicAndCapped)
{
    // A wall clock wrapping or jumping back gave an unsigned step of about 4e9 ms; the clock is
    // monotonic and a long block turns the view by at most one capped step.
    qint64 now = 5000;
    JoystickClock clock([&] { return now; });
    clock.mark();
    now = 4000;
    EXPECT_EQ(clock.step(), 0);
    now = 4000 + 60000;
    EXPECT_EQ(clock.step(), maxJoystickStepMs);
    now += 20;
    EXPECT_EQ(clock.step(), 20);
    JoystickClock real;
    real.mark();
    const qint64 dt = real.step();
    EXPECT_GE(dt, 0);
    EXPECT_LE(dt, maxJoystickStepMs);
}

TEST(CropCircle, RimDragStopsAtTwoImagePixels)
{
    double r = -7;
    // 400 x 300 image at zoom 1: one screen pixel outwards grows the radius by 2 / 300.
    ASSERT_TRUE(rimDragRadius(0.5, 101, 100, 1.0, 400, 300, r));
    EXPECT_NEAR(r, 0.5 + 2.0 / 300, 1e-12);
    // Dragged through the centre's neighbourhood: the radius would go below 0, which means "no
    // circle"; it stops at two image pixels.
    ASSERT_TRUE(rimDragRadius(0.02, 1, 6, 1.0, 400, 300, r));
    EXPECT_DOUBLE_EQ(r, 4.0 / 300);
    EXPECT_GT(r, 0);
    r = 0.7;
    EXPECT_FALSE(rimDragRadius(0.5, 0, 10, 1.0, 400, 300, r));
    EXPECT_FALSE(rimDragRadius(0.5, 5, 0, 1.0, 400, 300, r));
    EXPECT_FALSE(rimDragRadius(0.5, 5, 3, 1.0, 0, 300, r));
    EXPECT_EQ(r, 0.7);
}

} // namespace
} // namespace norv
