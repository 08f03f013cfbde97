/*
 * Feeds synthetic mouse and wheel events to the scroll handler and checks what reaches the fake
 * host: zoom calls, scroll position, cursor and status text. Each test builds its own bench and
 * binds the handler to the bench's context, so bench changes made between events show in the next
 * one. Order matters within a test, because the wheel remainder and the drag anchor carry over
 * from event to event.
 */
#include "engine/view/ScrollMouseHandler.h"

#include "tests/engine/view/HandlerFixture.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace testing;

TEST(ScrollMouseHandler, WheelStepsGatherToWholeNotches)
{
    HandlerBench b;
    ScrollMouseHandler h(b.context);
    run(h, {wheelBy(30), wheelBy(30), wheelBy(30)});
    EXPECT_EQ(b.host.zoomIns, 0);
    // The fourth step brings the sum from 90 to 120, one whole notch.
    const DirtyRect d = send(h, wheelBy(30));
    EXPECT_EQ(b.host.zoomIns, 1);
    EXPECT_FALSE(d.wanted()); // the zoom repaints by itself
    run(h, {wheelBy(120), wheelBy(-60), wheelBy(-60)});
    EXPECT_EQ(b.host.zoomIns, 2); // in once, then out once
    EXPECT_EQ(b.host.zoomOuts, 1);
    send(h, wheelBy(-60));
    EXPECT_EQ(b.host.zoomOuts, 1);
    send(h, wheelBy(0)); // no angle: not forwarded
    // The zero step leaves the half notch from the line before in place.
    EXPECT_EQ(h.wheelAccumulator, -60);
}

TEST(ScrollMouseHandler, LeftDragScrollsSoThatTheAnchorStaysUnderTheMouse)
{
    HandlerBench b;
    ScrollMouseHandler h(b.context);
    run(h, {press(100, 100), drag(60, 80)});
    // Scroll moves by anchor minus pointer: 100 - 60 = 40 and 100 - 80 = 20.
    EXPECT_EQ(b.host.scroll[0], 40);
    EXPECT_EQ(b.host.scroll[1], 20);
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    send(h, release(60, 80));
    EXPECT_EQ(b.view.lastMouseX, noAnchor);
    // A move without the button after the release scrolls nothing.
    send(h, hover(0, 0));
    EXPECT_EQ(b.host.scroll[0], 40);
}

TEST(ScrollMouseHandler, ClickOnTheHelpToggleOnlyFlipsThePanel)
{
    HandlerBench b;
    b.overlay.left = 600, b.overlay.top = 0, b.overlay.right = 620, b.overlay.bottom = 20;
    ScrollMouseHandler h(b.context);
    // A nonzero start value exposes a reset to 0 as well as an unwanted drag.
    b.host.scroll[0] = 7;
    const DirtyRect d = send(h, press(610, 10));
    EXPECT_FALSE(b.overlay.collapsed);
    EXPECT_EQ(d.left, 600);
    EXPECT_EQ(d.right, 820);
    EXPECT_EQ(b.view.lastMouseX, noAnchor); // no scroll drag started
    send(h, drag(500, 200));
    EXPECT_EQ(b.host.scroll[0], 7);
    send(h, release(500, 200));
    EXPECT_FALSE(b.overlay.clicking);
    EXPECT_EQ(b.host.scroll[0], 7);
    // Hovering the toggle: what's-this over the collapsed button, the hand over the panel.
    b.overlay.collapsed = true;
    send(h, hover(605, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorWhatsThis);
    b.overlay.collapsed = false;
    send(h, hover(605, 5));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand);
    EXPECT_TRUE(b.host.statuses.empty());
}

TEST(ScrollMouseHandler, StatusShowsPanAndTiltUnderTheMouse)
{
    HandlerBench b; // three 40 x 30 images, 10 columns shared: a 100 x 30 strip
    PanoramaBase& p = *b.document.panorama;
    // 43.27 is the diagonal of the 36 x 24 sensor and 50 that of a 40 x 30 image; their ratio
    // turns the focal length into pixels.
    p.settings->focalLength = 20;
    p.settings->sensorWidth = 36;
    p.settings->sensorHeight = 24;
    p.settings->horizon = 0.5;
    // Column 50 of 100 covers half of the 100 degree span and reads 50, not 60: panMin is not
    // added.
    p.extent.panMin = 10;
    p.extent.panMax = 110;
    ScrollMouseHandler h(b.context);
    send(h, hover(150, 10));
    EXPECT_EQ(b.host.lastStatus(), u"pan: -, tilt: -");
    send(h, hover(-1, 10));
    EXPECT_EQ(b.host.lastStatus(), u"pan: -, tilt: -");
    // g = 20 / 43.27 x 50 = 23.11 pixels; 5 pixels below the horizon.
    send(h, hover(50, 20));
    EXPECT_EQ(b.host.lastStatus(), u"pan: 50.00°, tilt: 12.21°");
    // Flat projection takes atan(5 / 23.11) = 12.21 degrees; spherical takes 5 / 23.11 directly as
    // radians, 12.39 degrees.
    p.settings->spherical = true;
    send(h, hover(50, 20));
    EXPECT_EQ(b.host.lastStatus(), u"pan: 50.00°, tilt: 12.39°");
    p.settings->fullCircle = true; // g = 100 / 100 rad
    // Row 10 lies 5 pixels above the horizon at row 15, and at one degree a pixel that gives -5.
    send(h, hover(50, 10));
    EXPECT_EQ(b.host.lastStatus(), u"pan: 50.00°, tilt: -5.00°");
    send(h, {Ev::DoubleClick, 50, 10});
    EXPECT_EQ(b.host.scroll[0], 0);
}

TEST(ScrollMouseHandler, FlatDocumentsShowNoAngles)
{
    HandlerBench b;
    b.document.panorama->projectKind = 1;
    ScrollMouseHandler h(b.context);
    send(h, hover(50, 20));
    // The text is empty here, unlike the dashes shown beside a strip.
    EXPECT_EQ(b.host.lastStatus(), u"");
}

} // namespace
} // namespace norv
