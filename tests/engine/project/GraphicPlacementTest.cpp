#include "engine/geometry/Camera3D.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

std::shared_ptr<ImageEntry> pictureEntry(int width, int height)
{
    auto entry = std::make_shared<ImageEntry>();
    entry->loadedImage = std::make_unique<PanoImage>(width, height, PixelType::Rgba8);
    return entry;
}

GraphicOverlayList::Overlay planar(double x, double y, double size, double angle = 0.0)
{
    GraphicOverlayList::Overlay g;
    g.entry = pictureEntry(300, 200);
    g.x = x;
    g.y = y;
    g.size = size;
    g.angle = angle;
    return g;
}

TEST(GraphicPlacement, SchemeSwitchReturnsToTheStart)
{
    GraphicOverlayList list;
    for (double y : {0.15, 0.3, 0.5, 0.8, 0.05})
        list.items.push_back(planar(0.25, y, 0.1));
    bool spherical = true;
    setSphericalScheme(list, spherical, false);
    EXPECT_FALSE(spherical);
    EXPECT_NEAR(list.items[2].y, 0.5, 1e-12);
    EXPECT_LT(list.items[0].y, 0.15); // the cylinder stretches towards the poles
    EXPECT_EQ(list.items[4].y, 0.0);   // 81 degrees up lies beyond the cylinder's 70
    setSphericalScheme(list, spherical, true);
    const double expected[] = {0.15, 0.3, 0.5, 0.8, 0.5 - 70.0 / 180.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(list.items[i].y, expected[i], 1e-12);
    EXPECT_EQ(list.items[0].x, 0.25);
}

TEST(GraphicPlacement, OutputPlacementFollowsTheOutputsRows)
{
    GraphicOverlayList list;
    list.items.push_back(planar(0.3, 0.4, 0.2, 0.5));
    bool spherical = true;
    computeOutputPlacement(list, spherical, 0, 360, -90, 90, 4);
    EXPECT_NEAR(list.items[0].x2, 0.3, 1e-12);
    EXPECT_NEAR(list.items[0].y2, 0.4, 1e-12);
    EXPECT_NEAR(list.items[0].size2, 0.2, 1e-12);
    EXPECT_EQ(list.items[0].angle2, 0.5);

    // A cylindrical output cropped to -30..50 degrees (tilt positive downward): a graphic 10
    // degrees above the horizon lands on the row of tan(-10 degrees), not on a row linear in
    // degrees.
    list.items[0].y = 0.5 - std::tan(10 * degToRad) / (2 * std::tan(70 * degToRad));
    spherical = false;
    computeOutputPlacement(list, spherical, 100, 280, -30, 50, 2);
    const double t = [](double deg) { return std::tan(deg * degToRad); }(-10);
    EXPECT_NEAR(list.items[0].y2,
                (t - std::tan(-30 * degToRad)) / (std::tan(50 * degToRad) - std::tan(-30 * degToRad)), 1e-12);
    EXPECT_NEAR(list.items[0].x2, (0.3 * 360 - 100) / 180, 1e-12);
    EXPECT_NEAR(list.items[0].size2, 0.4, 1e-12);

    // The full cylinder is the scheme itself.
    computeOutputPlacement(list, spherical, 0, 360, -70, 70, 2);
    EXPECT_NEAR(list.items[0].y2, list.items[0].y, 1e-12);
}

TEST(GraphicPlacement, SingleRowPlacementHandlesVerticalEdges)
{
    GraphicOverlayList list;
    list.items.push_back(planar(0.5, 0.5, 0.1, 0.2));
    OutputQuad level{200, 100, 100, 50, 300, 50, 100, 150, 300, 150};
    computeOutputPlacementSingleRow(list, level, 400, 200);
    EXPECT_NEAR(list.items[0].x2, 0.5, 1e-12);
    EXPECT_NEAR(list.items[0].y2, 0.5, 1e-12);
    EXPECT_NEAR(list.items[0].size2, 0.2, 1e-12);
    EXPECT_NEAR(list.items[0].angle2, 0.2, 1e-12);

    // Output edges standing upright (a quarter turn) once divided by zero.
    OutputQuad upright{100, 200, 250, 50, 250, 250, 150, 50, 150, 250};
    computeOutputPlacementSingleRow(list, upright, 400, 200);
    EXPECT_TRUE(std::isfinite(list.items[0].x2));
    EXPECT_NEAR(list.items[0].angle2, 0.2 - halfPi + twoPi, 1e-12);
    EXPECT_NEAR(list.items[0].x2, (50 * 0 + 50 * 1) / 100.0, 1e-12);
    EXPECT_NEAR(list.items[0].y2, (50 * 0 - (-50) * 1) / 200.0, 1e-12);
}

TEST(GraphicPlacement, SpatialSwitchRoundTrips)
{
    struct Case
    {
        bool spherical;
        PanoExtent extent;
    } cases[] = {{true, {0, 360, -90, 90}}, {false, {0, 360, -70, 70}}, {true, {20, 200, -40, 30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spherical);
        GraphicOverlayList list;
        list.items.push_back(planar(0.4, 0.35, 0.1, 0.3));
        ASSERT_TRUE(setSpatial(list, 0, true, c.spherical, c.extent));
        EXPECT_TRUE(list.items[0].flag);
        EXPECT_FALSE(setSpatial(list, 0, true, c.spherical, c.extent));
        ASSERT_TRUE(setSpatial(list, 0, false, c.spherical, c.extent));
        EXPECT_NEAR(list.items[0].x, 0.4, 1e-12);
        EXPECT_NEAR(list.items[0].y, 0.35, 1e-12);
        EXPECT_NEAR(list.items[0].size, 0.1, 1e-12);
        EXPECT_NEAR(list.items[0].angle, 0.3, 1e-12);
    }
    GraphicOverlayList list;
    list.items.push_back(planar(0.5, 0.5, 0.5));
    ASSERT_TRUE(setSpatial(list, 0, true, true, {0, 360, -90, 90}));
    EXPECT_EQ(list.items[0].entry->params.hfov, 165.0);
    EXPECT_FALSE(setSpatial(list, 1, false, true, {0, 360, -90, 90}));
    EXPECT_FALSE(setSpatial(list, 0, false, true, {10, 10, -90, 90}));
}

TEST(GraphicPlacement, CornersTurnWithTheGraphic)
{
    const GraphicOverlayList::Overlay g = planar(0.5, 0.5, 0.3, halfPi);
    double corners[8];
    planarGraphicCorners(g, corners, 1000, 500);
    // 300 x 200 pixels around (500, 250), turned a quarter: the top-left corner goes top-right.
    EXPECT_NEAR(corners[0], 600, 1e-9);
    EXPECT_NEAR(corners[1], 100, 1e-9);
    EXPECT_NEAR(corners[4], 400, 1e-9);
    EXPECT_NEAR(corners[5], 400, 1e-9);
}

TEST(GraphicPlacement, ResizeKeepsBothFieldsOfViewWithinLimits)
{
    struct Case
    {
        int width, height;
        double startHfov, scale, expected;
    } cases[] = {
        {300, 200, 40, 2.0, 80},
        {300, 200, 100, 1.7, 165}, // 170 would pass the limit
        {200, 300, 100, 1.7, 2 * std::atan(std::tan(82.5 * degToRad) * 2.0 / 3.0) * radToDeg},
        {300, 200, 1, 0.01, 2 * std::atan(std::tan(0.05 * degToRad) * 1.5) * radToDeg}, // vertical 0.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        auto entry = pictureEntry(c.width, c.height);
        entry->params.yaw = 0;
        entry->params.pitch = 0;
        // Start 0.05 to the right of the centre, end scale times as far.
        resizeSpatialGraphic2D(0.05 * c.scale * twoPi, 0, 0.05 * twoPi, 0, entry.get(), c.startHfov, true);
        EXPECT_NEAR(entry->params.hfov, c.expected, 1e-9);
    }
}

} // namespace
} // namespace norv

namespace norv {
namespace {

Vec4 unit(const GraphicHitPoint& h)
{
    Vec4 v(h.x, h.y, h.z, 0.0);
    v.normalize3();
    return v;
}

TEST(GraphicPlacement, PicturePointsSeenFromTheCamera)
{
    Camera3D camera;
    camera.set(0, 0, 0, 90);
    camera.width = 640;
    camera.height = 480;
    GraphicOverlayList::Overlay g = planar(0.25, 0.5, 0.1);
    GraphicHitPoint hit;
    // The picture's centre pixel lies at yaw 90 on the horizon: straight to the right.
    planarGraphicPointToView(hit, camera, g, 149.5, 99.5, true);
    Vec4 v = unit(hit);
    EXPECT_NEAR(v.x, 1.0, 1e-6);
    EXPECT_NEAR(v.y, 0.0, 1e-6);
    EXPECT_EQ(hit.w, 0.0);
    // Lower in the scheme is below the horizon (y points down).
    g.y = 0.6;
    planarGraphicPointToView(hit, camera, g, 149.5, 99.5, true);
    v = unit(hit);
    EXPECT_NEAR(v.y, std::sin(0.1 * pi), 1e-6);
    EXPECT_NEAR(v.x, std::cos(0.1 * pi), 1e-6);
    // The same in the cylindrical scheme, at the tangent's latitude.
    g.y = 0.5 + std::tan(20 * degToRad) / (2 * std::tan(70 * degToRad));
    planarGraphicPointToView(hit, camera, g, 149.5, 99.5, false);
    v = unit(hit);
    EXPECT_NEAR(v.y, std::sin(20 * degToRad), 1e-6);

    std::vector<Vec4> outline;
    planarGraphicOutline(camera, g, outline, true);
    ASSERT_EQ(outline.size(), 32u);

    // A spatial graphic the camera looks at appears straight ahead.
    auto entry = pictureEntry(300, 200);
    entry->params.yaw = 30;
    entry->params.pitch = 10;
    entry->params.hfov = 20;
    camera.set(30, 10, 0, 90);
    spatialGraphicPointToView(hit, camera, *entry, 149.5, 99.5);
    v = unit(hit);
    EXPECT_NEAR(v.x, 0.0, 1e-6);
    EXPECT_NEAR(v.y, 0.0, 1e-6);
    EXPECT_NEAR(v.z, 1.0, 1e-6);
    EXPECT_EQ(hit.w, 1.0);
}

TEST(GraphicPlacement, PickFindsTheNearestOrSelectedGraphic)
{
    Camera3D camera;
    camera.set(90, 0, 0, 90);
    camera.width = 640;
    camera.height = 480;
    GraphicOverlayList list;
    list.items.push_back(planar(0.26, 0.5, 0.1)); // centre 3.6 degrees right of the view axis
    list.items.push_back(planar(0.99, 0.5, 0.1)); // far away
    list.items.push_back(planar(0.25, 0.5, 0.1)); // on the view axis
    double x, y, x2, y2;
    EXPECT_EQ(pick3D(list, camera, 320, 240, x, y, x2, y2, 640, 480, true, 2.0), 2);
    EXPECT_NEAR(x, 150, 1.0);
    EXPECT_EQ(x2, x);
    list.items[0].entry->selected = true;
    EXPECT_EQ(pick3D(list, camera, 320, 240, x, y, x2, y2, 640, 480, true, 2.0), 0);
    camera.set(200, 0, 0, 90);
    EXPECT_EQ(pick3D(list, camera, 320, 240, x, y, x2, y2, 640, 480, true, 2.0), -1);

    // A graphic at x = 0.99 is hit from u = 0.01: the difference wraps round the seam.
    camera.set(3.6, 0, 0, 90);
    EXPECT_EQ(pick3D(list, camera, 320, 240, x, y, x2, y2, 640, 480, true, 2.0), 1);
}

TEST(GraphicPlacement, EdgeCursorResizesAcrossTheBorder)
{
    Camera3D camera;
    camera.set(90, 0, 0, 90);
    camera.width = 640;
    camera.height = 480;
    const GraphicOverlayList::Overlay g = planar(0.25, 0.5, 0.1);
    EXPECT_EQ(graphicEdgeCursor(camera, 150, 0, g, true), 5);   // top border
    EXPECT_EQ(graphicEdgeCursor(camera, 150, 199, g, true), 5); // bottom border
    EXPECT_EQ(graphicEdgeCursor(camera, 0, 100, g, true), 4);   // left border
    EXPECT_EQ(graphicEdgeCursor(camera, 299, 100, g, true), 4); // right border
    GraphicOverlayList::Overlay turned = planar(0.25, 0.5, 0.1, pi / 4);
    const int diagonal = graphicEdgeCursor(camera, 150, 0, turned, true);
    EXPECT_TRUE(diagonal == 6 || diagonal == 7);
    GraphicOverlayList::Overlay none;
    EXPECT_EQ(graphicEdgeCursor(camera, 0, 0, none, true), 4);
}

} // namespace
} // namespace norv

namespace norv {
namespace {

TEST(GraphicPlacement, DragInTheViewScalesByTheAnglesFromTheAxis)
{
    Camera3D camera;
    camera.set(0, 0, 0, 90);
    camera.width = 640;
    camera.height = 480;
    auto entry = pictureEntry(300, 200);
    entry->params.hfov = 20;
    // The graphic looks along the view axis; a drag from 5 to 10 degrees off it doubles its size.
    const double x5 = 320 + 320 * std::tan(5 * degToRad), x10 = 320 + 320 * std::tan(10 * degToRad);
    resizeSpatialGraphic3D(camera, x10, 240, x5, 240, entry.get(), 20);
    EXPECT_NEAR(entry->params.hfov, 40, 0.2);
    // A drag that starts on the axis has no scale to take from it.
    resizeSpatialGraphic3D(camera, x10, 240, 320, 240, entry.get(), 30);
    EXPECT_NEAR(entry->params.hfov, 40, 0.2);
    resizeSpatialGraphic3D(camera, x10, 240, x5, 240, nullptr, 20);
}

} // namespace
} // namespace norv
