#include "engine/view/HotspotsMouseHandler.h"

#include "tests/engine/view/HandlerFixture.h"

#include <QImage>
#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace testing;

struct HotspotBench : HandlerBench
{
    HotspotBench() : HandlerBench(0, 1, 1000, 500, 0)
    {
        document.projectState.stage = 10;
        document.editState->mode = EditModeHotspots;
    }
    HotspotList& list() { return *document.panorama->hotspots; }
};

TEST(HotspotsMouseHandler, FreeFormHotspotsAreDrawnPointByPoint)
{
    HotspotBench b;
    HotspotsMouseHandler h(b.context);
    h.pendingKind = 5;
    h.pendingText = u"Tor";
    send(h, press(100, 100));
    ASSERT_EQ(b.list().items.size(), 1u);
    Hotspot* hs = b.list().items[0].get();
    EXPECT_EQ(b.list().current, hs);
    EXPECT_EQ(h.editing, hs);
    EXPECT_EQ(h.pendingKind, -1);
    EXPECT_TRUE(h.pendingText.empty());
    ASSERT_EQ(hs->outline.size(), 1u); // the creating press is the first point
    EXPECT_DOUBLE_EQ(hs->outline[0].x, 0.1);
    EXPECT_DOUBLE_EQ(hs->outline[0].y, 0.2);
    send(h, release(100, 100));
    send(h, hover(200, 100));
    EXPECT_EQ(b.host.lastCursor(), CursorCross);
    EXPECT_EQ(b.host.lastStatus(), u"Bearbeitung des Freiform-Hotspots kann mit einem Doppelklick beendet werden.");
    EXPECT_DOUBLE_EQ(h.rubberX, 0.2);
    const DirtyRect d = send(h, press(200, 100));
    EXPECT_TRUE(d.wanted());
    run(h, {release(200, 100), press(200, 300), release(200, 300)});
    EXPECT_EQ(hs->outline.size(), 3u);
    send(h, {Ev::DoubleClick, 200, 300});
    EXPECT_EQ(h.editing, nullptr);
    EXPECT_EQ(b.list().items.size(), 1u);
    // A double click after a single point deletes the hotspot.
    h.pendingKind = 5;
    run(h, {press(500, 100), release(500, 100), {Ev::DoubleClick, 500, 100}});
    EXPECT_EQ(b.list().items.size(), 1u);
    // Losing the focus ends drawing the same way, and cancels a pending hotspot.
    h.pendingKind = 5;
    send(h, press(600, 100));
    EXPECT_EQ(b.list().items.size(), 2u);
    send(h, {Ev::FocusOut});
    EXPECT_EQ(b.list().items.size(), 1u);
    h.pendingKind = 6;
    send(h, {Ev::FocusOut});
    EXPECT_EQ(h.pendingKind, -1);
    EXPECT_FALSE(b.window.waitCursor.empty());
}

TEST(HotspotsMouseHandler, RubberBandLinesFollowThePointerAndLeaveNoTrace)
{
    HotspotBench b;
    HotspotsMouseHandler h(b.context);
    QImage canvas(1000, 500, QImage::Format_RGB32);
    canvas.fill(0);
    const QImage blank = canvas.copy();
    h.rubberCanvas = &canvas;
    auto lit = [&](int x, int y) { return (canvas.pixel(x, y) & 0xFFFFFF) != 0; };

    h.pendingKind = 5;
    run(h, {press(100, 100), release(100, 100), hover(300, 100)});
    EXPECT_TRUE(lit(200, 100)); // from the pointer to the polygon's last point
    send(h, hover(300, 300));
    EXPECT_FALSE(lit(200, 100)); // the previous line is taken away
    EXPECT_TRUE(lit(200, 200));
    send(h, {Ev::FocusOut});
    EXPECT_EQ(canvas, blank); // the last loose line goes with the editing

    // Dragging with the button held adds points and draws each new edge.
    h.pendingKind = 5;
    run(h, {press(100, 100), drag(100, 300)});
    ASSERT_EQ(b.list().items.back()->outline.size(), 2u);
    EXPECT_TRUE(lit(100, 200));
    EXPECT_FALSE(lit(150, 200));
}

TEST(HotspotsMouseHandler, AFailedPictureIsHandedBackToThePanel)
{
    HotspotBench b;
    HotspotsMouseHandler h(b.context);
    std::u16string failed;
    h.rememberFailed = [&](const std::u16string& t) { failed = t; };
    h.probe = [](const std::u16string&) { return HotspotPictureInfo{}; }; // unreadable
    h.pendingKind = 6;
    h.pendingText = u"/nowhere/logo.png";
    send(h, press(100, 100));
    EXPECT_TRUE(b.list().items.empty());
    EXPECT_EQ(failed, u"/nowhere/logo.png");
    EXPECT_EQ(h.pendingKind, -1);
}

// An embedded 200 x 100 picture at the canvas middle; the view's pick reports (a, b).
struct PictureBench : HotspotBench
{
    Hotspot* hs;
    double a = 100, b = 50;
    PictureBench()
    {
        auto p = std::make_unique<Hotspot>();
        p->shape = HotspotShape::Picture;
        p->placement = 1;
        p->pictureWidth = 200;
        p->pictureHeight = 100;
        p->x = 0.5, p->y = 0.5;
        p->size = 0.1f;
        hs = p.get();
        list().append(std::move(p));
        document.panorama->settings->spherical = true; // projection 4
        document.panorama->extent = {0, 360, -90, 90};
    }
    void wire(HotspotsMouseHandler& h)
    {
        h.pick = [this](const Hotspot&, const HotspotPlacement&, int, int, double& pa, double& pb) {
            pa = a, pb = b;
            return true;
        };
    }
};

TEST(HotspotsMouseHandler, ScalingAnEmbeddedPictureStopsAt140Degrees)
{
    PictureBench b;
    HotspotsMouseHandler h(b.context);
    b.wire(h);
    b.a = 199, b.b = 50; // its right edge
    send(h, press(600, 250));
    EXPECT_EQ(b.list().current, b.hs);
    EXPECT_EQ(h.zone, 2);
    send(h, drag(700, 250)); // twice as far from its point
    EXPECT_FLOAT_EQ(b.hs->size, 0.2f);
    send(h, drag(999, 250));
    EXPECT_FLOAT_EQ(b.hs->size, float(140.0 / 360.0));
    send(h, release(999, 250));
    EXPECT_FALSE(h.dragging);
}

TEST(HotspotsMouseHandler, MovesAndTurnsAnEmbeddedPicture)
{
    PictureBench b;
    HotspotsMouseHandler h(b.context);
    b.wire(h);
    send(h, hover(500, 250));
    EXPECT_EQ(b.view.currentHotspot, b.hs);
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    run(h, {press(500, 250), drag(600, 300), release(600, 300)});
    EXPECT_DOUBLE_EQ(b.hs->x, 0.6);
    EXPECT_DOUBLE_EQ(b.hs->y, 0.6);
    b.a = 1, b.b = 1; // a corner: turn
    send(h, hover(600, 300));
    EXPECT_EQ(b.host.lastCursor(), CursorRotate);
    run(h, {press(700, 300), drag(600, 400)}); // right of its point, then below it
    EXPECT_FLOAT_EQ(b.hs->rotation, 270.0f); // a quarter turn, measured in canvas fractions
    send(h, release(600, 400));
    const DirtyRect d = send(h, {Ev::Leave});
    EXPECT_EQ(b.view.currentHotspot, nullptr);
    EXPECT_TRUE(d.wanted());
}

} // namespace
} // namespace norv
