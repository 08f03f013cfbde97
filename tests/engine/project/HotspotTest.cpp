/*
 * Exercises hotspots from their geometry up to whole lists: outlines, bounds, moving, resizing,
 * rotating, hit testing, animation timing, creation and change of shape. Small builders fill
 * Hotspot objects by hand, so the geometry and list tests need neither picture files nor a host.
 * Positions and box sizes are fractions of the canvas while pointer positions and picture sizes
 * are pixels, and round canvas sizes such as 100 x 100 keep the conversion readable. The creation
 * tests swap the global hostCallbacks for a fake and pass in a probe that answers for picture
 * files, so that messages and file choices can be compared.
 */
#include "engine/project/Hotspot.h"
#include "engine/host/HostCallbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace norv {
namespace {

// The box is given in fractions of the canvas. buildOutline() works from shape and box, so it has
// to come after the assignments.
Hotspot shapeHotspot(HotspotShape shape, double x, double y, double w, double h)
{
    Hotspot s;
    s.shape = s.creationShape = shape;
    s.x = x;
    s.y = y;
    s.width = w;
    s.height = h;
    s.buildOutline();
    return s;
}

// A picture's extent is its size in pixels, so width and height keep their defaults and no outline
// is built. Placement 1 gives the embedded kind used below, 0 the floating kind.
Hotspot pictureHotspot(double x, double y, int w, int h, int placement = 0)
{
    Hotspot p;
    p.shape = p.creationShape = HotspotShape::Picture;
    p.x = x;
    p.y = y;
    p.pictureWidth = w;
    p.pictureHeight = h;
    p.placement = placement;
    p.size = 0.1f;
    return p;
}

// A running-arrow animation: 72 x 34 frames, 32 of them, 1.0667 s per loop.
Hotspot animation(int stripWidth, int stripHeight)
{
    Hotspot a;
    a.shape = a.creationShape = HotspotShape::Animation;
    // The lookup wants the full resource path. An unknown name such as "rings.png" yields nullptr,
    // which the next lines would dereference.
    const AnimationLayout* layout = findAnimationLayout(":/anims/BMPS/animations/1x/runningArrowLeft.png");
    a.frameWidth = layout->frameWidth;
    a.frameHeight = layout->frameHeight;
    a.firstFrame = layout->firstFrame;
    a.frameCount = layout->frameCount;
    a.loopCount = layout->loopCount;
    a.loopDuration = layout->loopDuration;
    a.startDelay = layout->startDelay;
    // Cutting comes after the layout is copied, because it divides the strip by the frame size and
    // may lower frameCount. EXPECT is used since the fatal ASSERT macros need a function that
    // returns void.
    EXPECT_TRUE(a.cutFrames(stripWidth, stripHeight));
    return a;
}

TEST(HotspotShapeTest, OutlinesAreTheTableMappedIntoTheBox)
{
    const Hotspot right = shapeHotspot(HotspotShape::ArrowRight, 0.2, 0.3, 0.1, 0.2);
    ASSERT_EQ(right.outline.size(), 7u);
    // Table points are scaled by the box and shifted to its corner: x = 0.2 + 1 * 0.1 = 0.3 and y
    // = 0.3 + 0.5 * 0.2 = 0.4.
    EXPECT_DOUBLE_EQ(right.outline[3].x, 0.3); // the tip (1, 0.5)
    EXPECT_DOUBLE_EQ(right.outline[3].y, 0.4);
    const Hotspot ellipse = shapeHotspot(HotspotShape::Ellipse, 0.0, 0.0, 1.0, 0.5);
    ASSERT_EQ(ellipse.outline.size(), 64u);
    // Point 16 of 64 is a quarter of the way round and touches the bottom of the box, since y
    // grows downwards.
    EXPECT_DOUBLE_EQ(ellipse.outline[16].y, 0.5);
    // buildOutline() leaves a polygon without points; they have to be supplied separately, as the
    // next test does.
    EXPECT_TRUE(shapeHotspot(HotspotShape::Polygon, 0, 0, 1, 1).outline.empty());

    EXPECT_EQ(findAnimationLayout(":/anims/BMPS/animations/2x/rings_2x.png")->frameWidth, 128);
    EXPECT_EQ(findAnimationLayout("rings.png"), nullptr);
}

TEST(HotspotGeometryTest, BoundsOfOutlinesAndPictures)
{
    Hotspot line;
    line.shape = HotspotShape::Polygon;
    // The points share x = 0.4, so their true width is 0. The bounds come back as left, top,
    // right, bottom, with the right edge pushed out by 0.0001 so that the box keeps some width.
    line.outline = {{0.4, 0.1}, {0.4, 0.6}, {0.4, 0.3}};
    double b[4];
    ASSERT_TRUE(hotspotAngularBounds(line, b));
    EXPECT_DOUBLE_EQ(b[0], 0.4);
    EXPECT_NEAR(b[2] - b[0], 0.0001, 1e-12);
    EXPECT_DOUBLE_EQ(b[1], 0.1);
    EXPECT_DOUBLE_EQ(b[3], 0.6);

    // A default hotspot has no extent, and the false return tells the caller not to rely on b.
    EXPECT_FALSE(hotspotAngularBounds(Hotspot{}, b));
}

TEST(HotspotGeometryTest, MoveKeepsEmbeddedPicturesOnTheCanvas)
{
    Hotspot embedded = pictureHotspot(0.9, 0.1, 10, 10, 1);
    // 50 of 100 pixels is 0.5, so x would become 1.4 and y -0.4; both are clamped to 0..1.
    hotspotMove(50, -50, 100, 100, embedded);
    EXPECT_EQ(embedded.x, 1.0);
    EXPECT_EQ(embedded.y, 0.0);

    Hotspot floating = pictureHotspot(0.9, 0.1, 10, 10, 0);
    // The same move without clamping: a floating picture may lie outside the canvas.
    hotspotMove(50, -50, 100, 100, floating);
    EXPECT_DOUBLE_EQ(floating.x, 1.4);
    EXPECT_DOUBLE_EQ(floating.y, -0.4);

    Hotspot arrow = shapeHotspot(HotspotShape::ArrowUp, 0.1, 0.1, 0.2, 0.2);
    hotspotMove(10, 20, 100, 100, arrow);
    EXPECT_DOUBLE_EQ(arrow.x, 0.2);
    EXPECT_DOUBLE_EQ(arrow.y, 0.3);
    // The outline has to travel with the box. The tip sits at half the width, 0.2 + 0.5 * 0.2 =
    // 0.3, where an outline left behind would still give 0.2.
    EXPECT_DOUBLE_EQ(arrow.outline[3].x, 0.3);

    hotspotMove(10, 10, 0, 0, arrow); // no canvas: nothing to move on
    EXPECT_DOUBLE_EQ(arrow.x, 0.2);
}

TEST(HotspotGeometryTest, ResizeMovesTheDraggedEdges)
{
    // The handle decides which edges follow the pointer. px and py are the pointer in canvas
    // pixels, x to h the expected box in fractions.
    struct Case
    {
        int handle, px, py;
        double x, y, w, h;
    };
    // Box 0.2..0.6 on a 100 x 100 canvas; minimum size 2 pixels.
    const Case cases[] = {
        {2, 80, 70, 0.2, 0.2, 0.6, 0.5},   // right and bottom
        {0, 10, 30, 0.1, 0.3, 0.5, 0.3},   // left and top
        {4, 90, 50, 0.58, 0.2, 0.02, 0.4}, // left edge past the right one: minimum width
        {6, 10, 50, 0.2, 0.2, 0.02, 0.4},  // right edge left of the box: minimum width
        {7, 50, 90, 0.2, 0.2, 0.4, 0.7},
    };
    // The minimum of 2 pixels is 2 / 100 = 0.02. With handle 4 the right edge stays at 0.6, so x =
    // 0.6 - 0.02 = 0.58; with handle 6 the left edge stays at 0.2. The box is built anew for each
    // case, so no result carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        Hotspot e = shapeHotspot(HotspotShape::Ellipse, 0.2, 0.2, 0.4, 0.4);
        hotspotResize(c.px, c.py, 100, 100, e, c.handle);
        EXPECT_NEAR(e.x, c.x, 1e-9);
        EXPECT_NEAR(e.y, c.y, 1e-9);
        EXPECT_NEAR(e.width, c.w, 1e-9);
        EXPECT_NEAR(e.height, c.h, 1e-9);
        double b[4];
        ASSERT_TRUE(hotspotAngularBounds(e, b)); // the outline follows the box
        EXPECT_NEAR(b[0], c.x, 1e-9);
        EXPECT_NEAR(b[2], c.x + c.w, 1e-9);
        EXPECT_NEAR(b[3], c.y + c.h, 1e-9);
    }

    Hotspot picture = pictureHotspot(0.5, 0.5, 10, 10);
    picture.width = 0.1;
    // Handle 2 would drag the right and bottom edges of a shape. A picture is measured by its
    // pixels, so the call leaves width alone.
    hotspotResize(90, 90, 100, 100, picture, 2);
    EXPECT_EQ(picture.width, 0.1);
}

TEST(HotspotGeometryTest, RotateFollowsThePointerAndIgnoresDirectionlessSweeps)
{
    // The drag runs from (x0, y0) to (x1, y1), and base is the angle to which the sweep is added.
    struct Case
    {
        double x0, y0, x1, y1, base, aspect;
        float expected;
    };
    // Hotspot at (0.5, 0.5), rotation 33 before each case.
    const Case cases[] = {
        {0.5, 0.6, 0.6, 0.5, 0.0, 1.0, 90.0f},   // from below to the right: a quarter turn
        {0.6, 0.5, 0.5, 0.6, 10.0, 1.0, 280.0f}, // back again from a base angle, wrapped
        {0.5, 0.5, 0.6, 0.5, 0.0, 1.0, 33.0f},   // starts on the hotspot: no angle
        {0.6, 0.5, 0.5, 0.5, 0.0, 1.0, 33.0f},   // ends on the hotspot
        {0.5, 0.6, 0.6, 0.5, 0.0, 0.0, 33.0f},   // no aspect
    };
    for (const Case& c : cases) {
        Hotspot h = pictureHotspot(0.5, 0.5, 10, 10, 1);
        // The 33 reveals whether the call wrote a result. A usable sweep replaces it with base
        // plus sweep, wrapped into the full circle (10 - 90 = -80 becomes 280); a sweep without
        // direction leaves it standing.
        h.rotation = 33.0f;
        hotspotRotate(c.x0, c.y0, c.x1, c.y1, c.base, h, c.aspect);
        EXPECT_NEAR(h.rotation, c.expected, 1e-4) << c.x0 << ' ' << c.y0 << ' ' << c.x1 << ' ' << c.y1;
    }
}

TEST(HotspotGeometryTest, CanvasRectangleOfPicturesAndShapes)
{
    Hotspot p = pictureHotspot(0.5, 0.5, 40, 20);
    int r[4];
    // The position is pixel (100, 50), and without an anchor the 40 x 20 picture is centred on it:
    // 100 - 20 - 1 = 79 and 50 - 10 - 1 = 39, up to 120 and 60. Left and top lie one pixel further
    // out than right and bottom.
    hotspotCanvasRect(200, 100, p, r, 1.0);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{79, 39, 120, 60}));
    // The last argument divides the picture size. At 2.0 the picture covers 20 x 10 canvas pixels,
    // so left is 100 - 10 - 1 = 89 and top 50 - 5 - 1 = 44.
    hotspotCanvasRect(200, 100, p, r, 2.0);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{89, 44, 110, 55}));
    // The anchor is the picture point that sits on the position. (0, 20) is the lower left corner,
    // so the rectangle runs right from 100 and up from 50.
    p.anchorX = 0;
    p.anchorY = 20;
    hotspotCanvasRect(200, 100, p, r, 1.0);
    EXPECT_EQ((std::vector<int>{r[0], r[1], r[2], r[3]}), (std::vector<int>{99, 29, 140, 50}));

    const Hotspot arrow = shapeHotspot(HotspotShape::ArrowDown, 0.4, 0.4, 0.2, 0.2);
    hotspotCanvasRect(200, 100, arrow, r, 1.0);
    // Shapes get an inverted rectangle, left beyond right and top beyond bottom, so no point can
    // lie inside it.
    EXPECT_GT(r[0], r[2]);
    EXPECT_GT(r[1], r[3]);
}

TEST(HotspotListTest, HitTestFindsTheTopmostPicture)
{
    // The order of appending is the stacking order, with the last item on top. Items 1 and 2 span
    // x 79..120 and 89..130 and so overlap, while the arrow's box fills the canvas and item 3 is
    // an embedded picture.
    HotspotList list;
    list.append(std::make_unique<Hotspot>(shapeHotspot(HotspotShape::ArrowUp, 0.0, 0.0, 1.0, 1.0)));
    list.append(std::make_unique<Hotspot>(pictureHotspot(0.5, 0.5, 40, 20)));
    list.append(std::make_unique<Hotspot>(pictureHotspot(0.55, 0.5, 40, 20)));
    list.append(std::make_unique<Hotspot>(pictureHotspot(0.1, 0.1, 40, 20, 1)));
    const PanoExtent extent{-180.0, 180.0, -90.0, 90.0};
    const auto hit = [&](int x, int y, const HotspotList::EmbeddedPick& pick) {
        return list.hitTest(extent, ProjectionKind::Spherical, x, y, 200, 100, 1.0, pick, nullptr, nullptr);
    };
    EXPECT_EQ(hit(100, 50, nullptr), list.items[2].get()); // both pictures: the later one
    // x = 85 lies left of item 2, which begins at 89.
    EXPECT_EQ(hit(85, 50, nullptr), list.items[1].get());
    EXPECT_EQ(hit(5, 95, nullptr), nullptr); // only the arrow's box: shapes never match

    double a = 0.0, b = 0.0;
    // For an embedded picture this callback decides the hit. It receives the placement in degrees
    // and may write two values for the caller; here it passes yaw and pitch through so that they
    // can be checked.
    const HotspotList::EmbeddedPick pick = [](const Hotspot&, const HotspotPlacement& pl, int x, int,
                                              double& pa, double& pb) {
        pa = pl.yaw;
        pb = pl.pitch;
        return x < 30;
    };
    EXPECT_EQ(list.hitTest(extent, ProjectionKind::Spherical, 20, 10, 200, 100, 1.0, pick, &a, &b),
              list.items[3].get());
    // Position 0.1 maps to -180 + 0.1 * 360 = -144 in yaw. Pitch counts down from the top edge: 90
    // - 0.1 * 180 = 72.
    EXPECT_DOUBLE_EQ(a, -144.0);
    EXPECT_DOUBLE_EQ(b, 72.0);
}

TEST(HotspotListTest, RemoveCloneAndCurrent)
{
    HotspotList list;
    list.append(std::make_unique<Hotspot>(shapeHotspot(HotspotShape::Ellipse, 0.1, 0.1, 0.2, 0.2)));
    list.append(std::make_unique<Hotspot>(pictureHotspot(0.5, 0.5, 8, 8)));
    list.items[0]->tooltip = "Gipfel";
    list.current = list.items[0].get();

    std::unique_ptr<HotspotList> copy = list.clone();
    // current points at an item of the source list, so a clone must not take it over: the pointer
    // would dangle once that list is cleared.
    EXPECT_EQ(copy->current, nullptr);
    EXPECT_EQ(copy->lastTick, -1.0);

    Hotspot outside;
    EXPECT_FALSE(list.remove(&outside));
    // The list owns its items, so removing the current one must also reset current, which would
    // otherwise point at a destroyed hotspot.
    EXPECT_TRUE(list.remove(list.current));
    EXPECT_EQ(list.current, nullptr);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0]->pictureWidth, 8);
    list.clear();

    // The copies outlive the originals and own their outlines.
    ASSERT_EQ(copy->items.size(), 2u);
    EXPECT_EQ(copy->items[0]->tooltip, "Gipfel");
    EXPECT_EQ(copy->items[0]->outline.size(), 64u);
    hotspotMove(10, 0, 100, 100, *copy->items[0]);
    EXPECT_NEAR(copy->items[0]->x, 0.2, 1e-9);
}

TEST(HotspotAnimationTest, StripsAreCutIntoTheFramesThatFit)
{
    struct Case
    {
        // frames is the count left after cutting. firstColumnWidth shows whether a strip narrower
        // than one frame is cut at its own edge.
        int stripWidth, stripHeight, frames, firstColumnWidth;
    };
    const Case cases[] = {
        {72 * 32, 34, 32, 72},    // one row of all frames
        {72 * 8, 34 * 4, 32, 72}, // a grid
        {72 * 8, 34 * 2, 16, 72}, // too few: the count drops
        {50, 34, 1, 50},          // narrower than a frame: one column
        {72 * 4, 20, 4, 72},      // lower than a frame: one row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stripWidth);
        const Hotspot a = animation(c.stripWidth, c.stripHeight);
        EXPECT_EQ(a.frameCount, c.frames);
        ASSERT_EQ(int(a.frames.size()), c.frames);
        EXPECT_EQ(a.frames[0].x1 - a.frames[0].x0, c.firstColumnWidth);
        // The layout starts at frame 14, and a lowered count has to wrap that start: with 4 frames
        // it is 14 % 4 = 2.
        EXPECT_EQ(a.shownFrame, 14 % c.frames);
        // The loop time stays fixed, so fewer frames are shown for longer: 16 frames last about
        // 0.067 s each, 32 about 0.033 s.
        EXPECT_DOUBLE_EQ(a.frameDuration, 1.0667 / c.frames);
    }
}

TEST(HotspotAnimationTest, LayoutsWithoutFramesOrTimeStayStill)
{
    struct Case
    {
        int frameWidth, frameHeight, frameCount;
        double loopDuration;
    };
    // NaN compares false with every number, so a plain test for loopDuration <= 0 would let it
    // through. It has to be refused like zero and negative times.
    const Case cases[] = {{0, 34, 32, 1.0},  {72, 0, 32, 1.0},   {72, 34, 0, 1.0},
                          {72, 34, 32, 0.0}, {72, 34, 32, -1.0}, {72, 34, 32, NAN}};
    for (const Case& c : cases) {
        Hotspot a;
        a.shape = HotspotShape::Animation;
        // A size that the cut would overwrite, to show that a refused cut leaves the picture's own
        // size in place.
        a.pictureWidth = a.pictureHeight = 64;
        a.frameWidth = c.frameWidth;
        a.frameHeight = c.frameHeight;
        a.frameCount = c.frameCount;
        a.loopDuration = c.loopDuration;
        EXPECT_FALSE(a.cutFrames(72 * 32, 34));
        EXPECT_TRUE(a.frames.empty());
        EXPECT_EQ(a.pictureWidth, 64);

        HotspotList list;
        list.append(std::make_unique<Hotspot>(a));
        EXPECT_FALSE(list.advanceAnimations(nullptr, 0.0));
        EXPECT_FALSE(list.advanceAnimations(nullptr, 5000.0));
        EXPECT_EQ(list.items[0]->currentFrame, 0);
    }
}

TEST(HotspotAnimationTest, FramesAdvanceWithTimeAndFiniteLoopsRestAtTheStart)
{
    HotspotList list;
    Hotspot a = animation(72 * 32, 34);
    a.loopCount = 2;
    list.append(std::make_unique<Hotspot>(a));
    // The list holds a copy of a, so progress has to be read from the item and not from a.
    Hotspot& h = *list.items[0];
    const double frameMs = 1066.7 / 32;

    EXPECT_FALSE(list.advanceAnimations(nullptr, 1000.0)); // only records the time
    EXPECT_FALSE(list.advanceAnimations(nullptr, 1001.0)); // spends the (zero) start delay
    // 3.5 frame times land in the middle of frame 3, clear of rounding at a frame boundary. The
    // shown frame adds the layout's start: 14 + 3 = 17.
    EXPECT_TRUE(list.advanceAnimations(nullptr, 1001.0 + 3.5 * frameMs));
    EXPECT_EQ(h.currentFrame, 3);
    EXPECT_EQ(h.shownFrame, 17);

    double now = 1001.0 + 3.5 * frameMs;
    // 200 steps of one frame time are 6.25 loops of 32 frames, well past the two allowed, so the
    // animation has to stop by itself.
    for (int step = 0; step < 200; ++step) {
        now += frameMs;
        list.advanceAnimations(nullptr, now);
    }
    EXPECT_EQ(h.loopsPlayed, 2);
    EXPECT_EQ(h.currentFrame, 0);
    EXPECT_EQ(h.shownFrame, 14);
    EXPECT_FALSE(list.advanceAnimations(nullptr, now + 10 * frameMs));
    EXPECT_EQ(h.currentFrame, 0);
}

TEST(HotspotAnimationTest, HoverOnlyAnimationsWaitForTheMouse)
{
    HotspotList list;
    Hotspot a = animation(72 * 32, 34);
    a.hoverOnly = true;
    list.append(std::make_unique<Hotspot>(a));
    const Hotspot* h = list.items[0].get();
    list.advanceAnimations(nullptr, 0.0);
    EXPECT_FALSE(list.advanceAnimations(nullptr, 500.0));
    EXPECT_EQ(h->currentFrame, 0);
    // Time spent waiting does not count. From 500 to 600 ms is 100 ms, and 100 / 33.334 = 2.9999
    // gives frame 2; counting from 0 would give frame 17.
    EXPECT_TRUE(list.advanceAnimations(h, 600.0));
    EXPECT_EQ(h->currentFrame, 2);
    // Left mid-loop, it plays on to the end of the loop and rests there.
    EXPECT_TRUE(list.advanceAnimations(nullptr, 1600.0));
    // 100 + 1000 ms is more than the loop of 1066.7 ms, so the end of the loop falls inside this
    // one step.
    EXPECT_EQ(h->currentFrame, 0);
    EXPECT_FALSE(list.advanceAnimations(nullptr, 2600.0));
}

} // namespace
} // namespace norv

namespace norv {
namespace {

// Records the critical messages and answers the file choice; puts the installed host back.
class HotspotCreateTest : public ::testing::Test
{
protected:
    // The fake starts as a copy of the installed table, so callbacks not replaced here stay as
    // they were. TearDown has to put the old pointer back, because fake dies with the fixture.
    void SetUp() override
    {
        saved = hostCallbacks;
        fake = *hostCallbacks;
        fake.showCritical = [](const char16_t* text, const char16_t* title) {
            messages.push_back(std::u16string(title) + u": " + text);
            return hostButtonOk;
        };
        // An empty chosen plays the cancelled dialog and returns 0; otherwise the path is filled
        // in and 1 returned.
        fake.pickHotspotBitmap = [](std::u16string* path) {
            *path = chosen;
            return chosen.empty() ? 0 : 1;
        };
        hostCallbacks = &fake;
        messages.clear();
        chosen.clear();
    }
    void TearDown() override { hostCallbacks = saved; }

    static std::unique_ptr<Hotspot> make(HotspotShape shape, const std::u16string& path)
    {
        const int anchor[2] = {3, 4};
        // The probe takes the place of reading the picture, so the paths need not exist.
        return HotspotList::create(0.25, 0.5, 0.1, 0.2, shape, 0xffa040, 0xffff00, 3, path, anchor, probe);
    }

    // Pictures named by their size: "w x h.png"; "missing.png" cannot be read.
    static HotspotPictureInfo probe(const std::u16string& path)
    {
        if (path == u"missing.png") return {};
        // One row of 23 frames of 64 x 64, a strip 1472 pixels wide.
        if (path == u":/anims/BMPS/animations/1x/circles.png") return {true, 64 * 23, 64, {}};
        int w = 0, h = 0;
        // Narrowing unit by unit is enough for the ASCII names used here. From "20 x 30.png"
        // sscanf reads 20 and 30 and stops at the dot; a name without numbers leaves 0 x 0.
        const std::string narrow(path.begin(), path.end());
        std::sscanf(narrow.c_str(), "%d x %d", &w, &h);
        return {true, w, h, {}};
    }

    HostCallbacks* saved = nullptr;
    HostCallbacks fake{};
    // Static because the lambdas in SetUp capture nothing and reach these without an object. The
    // contents outlast a single test, so SetUp empties them.
    static inline std::vector<std::u16string> messages;
    static inline std::u16string chosen;
};

TEST_F(HotspotCreateTest, PicturesAreCheckedBeforeTheyBecomeHotspots)
{
    // message is the full text with the title in front; it is empty where nothing may be shown,
    // even if no hotspot is made.
    struct Case
    {
        HotspotShape shape;
        std::u16string path;
        bool made;
        int pictureWidth;
        std::u16string message;
    };
    const Case cases[] = {
        {HotspotShape::ArrowLeft, u"", false, 0, u""}, // shapes come from project files only
        {HotspotShape::Polygon, u"", false, 0, u""},
        {HotspotShape::Picture, u"1024 x 1024.png", true, 1024, u""},
        {HotspotShape::Picture, u"1025 x 10.png", false, 0,
         u"Fehler: Hotspot-Bitmaps dürfen nur eine maximale Breite oder Höhe von 1024 Pixel aufweisen!"},
        {HotspotShape::Picture, u"missing.png", false, 0,
         u"Fehler: Fehler beim Laden als Bild von missing.png !"},
        {HotspotShape::Picture, u"", false, 0, u""}, // the file choice was cancelled
        {HotspotShape(9), u"", true, lensFlareIconSide, u""},
        {HotspotShape(15), u"", true, 0, u""},
    };
    // The limit is inclusive: 1024 x 1024 passes, while 1025 x 10 is refused for its width alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.shape));
        messages.clear();
        const std::unique_ptr<Hotspot> h = make(c.shape, c.path);
        EXPECT_EQ(h != nullptr, c.made);
        if (h) {
            EXPECT_EQ(h->pictureWidth, c.pictureWidth);
            EXPECT_EQ(h->creationShape, c.shape);
            EXPECT_EQ(h->fillColour, 0xffa040);
            EXPECT_EQ(h->effect, 3);
            EXPECT_EQ(h->anchorX, 3);
            EXPECT_EQ(h->size, 0.1f);
        }
        // The count is asserted first, so messages[0] exists when it is read, and cases without a
        // text must stay silent.
        ASSERT_EQ(messages.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(messages[0], c.message);
        }
    }

    // With an empty path create() asks the host for a file. The chosen name ends up in
    // picturePath, and the size is probed from it.
    chosen = u"20 x 30.png";
    const std::unique_ptr<Hotspot> picked = make(HotspotShape::Picture, u"");
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->picturePath, chosen);
    EXPECT_EQ(picked->pictureHeight, 30);
}

TEST_F(HotspotCreateTest, BuiltInAnimationsAreCutOnCreation)
{
    const std::unique_ptr<Hotspot> a =
        make(HotspotShape::Animation, u":/anims/BMPS/animations/1x/circles.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frameCount, 23);
    EXPECT_EQ(a->frames.size(), 23u);
    // The hotspot takes the width of one frame, not of the strip. At 1472 pixels the strip would
    // break the 1024 limit for pictures, which does not stop an animation.
    EXPECT_EQ(a->pictureWidth, 64);
    EXPECT_DOUBLE_EQ(a->frameDuration, 0.92 / 23);
}

TEST_F(HotspotCreateTest, ChangeShapeKeepsTextsPlaceAndCurrent)
{
    HotspotList list;
    list.append(make(HotspotShape(8), u""));
    // Kept to compare identity. After a successful change it may no longer point at a live
    // hotspot, so the later checks read items[0] again.
    Hotspot* old = list.items[0].get();
    old->tooltip = "Hütte";
    old->action = 1;
    old->transparency[1] = 40;
    old->rotation = 12.0f;
    list.current = old;

    // A failed change returns -1 and must leave the old hotspot in the list.
    EXPECT_EQ(list.changeShape(old, HotspotShape::Picture, u"missing.png", nullptr, probe), -1);
    EXPECT_EQ(list.items[0].get(), old);
    Hotspot outside;
    EXPECT_EQ(list.changeShape(&outside, HotspotShape(9), u"", nullptr, probe), -1);

    EXPECT_EQ(list.changeShape(old, HotspotShape::Picture, u"16 x 8.png", nullptr, probe), 0);
    const Hotspot& now = *list.items[0];
    EXPECT_EQ(list.current, &now);
    EXPECT_EQ(now.shape, HotspotShape::Picture);
    EXPECT_EQ(now.tooltip, "Hütte");
    EXPECT_EQ(now.action, 1);
    EXPECT_EQ(now.transparency[1], 40);
    EXPECT_EQ(now.rotation, 12.0f);
    EXPECT_EQ(now.x, 0.25);
    // No anchor was passed, so the old value 3 gives way to -1, while position, rotation, action
    // and texts carry over.
    EXPECT_EQ(now.anchorX, -1);
    EXPECT_EQ(now.pictureWidth, 16);
}

} // namespace
} // namespace norv
