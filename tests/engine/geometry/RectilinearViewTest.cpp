#include "engine/geometry/RectilinearView.h"

#include "engine/geometry/ProjectionWrap360.h"
#include "engine/image/PixelTypes.h"
#include "tests/engine/geometry/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using norv::test::Panorama;

struct Point
{
    double x, y;
};

Point toPanorama(const ProjectionWrap360& v, double x, double y, double yaw, double pitch, double fov, int w,
                 int h)
{
    double p[2] = {x, y};
    rectilinearViewToPanorama(v, p, yaw, pitch, fov, w, h);
    return {p[0], p[1]};
}

// The distance of a from b on a circle of the given length.
double circularDifference(double a, double b, double length)
{
    double d = std::fmod(a - b, length);
    if (d > length / 2) d -= length;
    if (d < -length / 2) d += length;
    return d;
}

TEST(RectilinearViewToPanorama, CentrePixelLooksAtTheYawOnTheHorizon)
{
    struct Case
    {
        const char* name;
        ProjectionKind kind;
        double pan, tiltMin, tiltMax;
        int w, h;
        double yaw;
    };
    const Case cases[] = {
        {"sphere", ProjectionKind::Spherical, 360, -90, 90, 200, 100, 0.3},
        {"sphere, odd size", ProjectionKind::Spherical, 360, -90, 90, 201, 101, 5.9},
        {"upper part of a sphere", ProjectionKind::Spherical, 360, -60, 20, 300, 200, 2.0},
        {"cylinder", ProjectionKind::Cylindrical, 360, -50, 60, 200, 100, 1.1},
        {"partial cylinder", ProjectionKind::Cylindrical, 120, -30, 30, 160, 90, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(1440, 600, c.pan, c.tiltMin, c.tiltMax, c.kind);
        const ProjectionWrap360& v = *p.view;
        const Point q = toPanorama(v, c.w / 2.0, c.h / 2.0, c.yaw, 0.0, 70 * degToRad, c.w, c.h);
        EXPECT_NEAR(q.x, v.pixelsPerRadian * c.yaw, 1e-9);
        EXPECT_NEAR(q.y, v.horizonRow, 1e-9);
    }
}

// The closed form is the general mapping of the view camera: X = f * longitude, Y = horizon +
// f * latitude (or f * tan(latitude) on a cylinder), also for rays that pass over a pole. On a
// sphere it also agrees with the renderer's own mapper, half a pixel apart (pixel x covers
// longitude (x + 0.5) / f).
TEST(RectilinearViewToPanorama, AgreesWithTheViewRayAndTheRenderer)
{
    struct View
    {
        double yaw, pitch, fov; // degrees, pitch positive downwards
        int w, h;
    };
    const View views[] = {{0, 0, 60, 200, 100},
                          {35, 20, 90, 160, 120},
                          {300, -35, 50, 120, 90},
                          {180, 10, 120, 200, 150},
                          {359, -5, 20, 80, 60},
                          // The lower rows of these look past the pole.
                          {30, 70, 100, 200, 150},
                          {200, -75, 90, 160, 160}};
    for (ProjectionKind kind : {ProjectionKind::Spherical, ProjectionKind::Cylindrical})
        for (const View& view : views) {
            SCOPED_TRACE(testing::Message() << int(kind) << " yaw " << view.yaw << " pitch " << view.pitch);
            Panorama p(720, 360, 360, -90, 90, kind);
            ProjectionWrap360& v = *p.view;
            v.setOutputSize(view.w, view.h);
            v.setView(view.yaw, view.pitch, 0, view.fov);
            v.prepareView(view.w, view.h, false, false);
            const double f = v.pixelsPerRadian;
            for (int y = 0; y < view.h; y += 7)
                for (int x = 0; x < view.w; x += 9) {
                    const Point q = toPanorama(v, x, y, view.yaw * degToRad, view.pitch * degToRad,
                                               view.fov * degToRad, view.w, view.h);
                    ASSERT_GE(q.x, 0.0);
                    ASSERT_LT(q.x, 720.0);
                    const double pt[2] = {double(x), double(y)};
                    double lon, lat;
                    EXPECT_EQ(viewPixelAngles(pt, lon, lat, v), lat);
                    ASSERT_NEAR(circularDifference(q.x, f * lon, 720), 0.0, 1e-6) << x << "," << y;
                    const double expectedY =
                        v.horizonRow + f * (kind == ProjectionKind::Spherical ? lat : std::tan(lat));
                    ASSERT_NEAR(q.y, expectedY, 1e-6) << x << "," << y;
                    if (kind == ProjectionKind::Spherical) {
                        SourceCoord c{double(x), double(y), 0.0};
                        ASSERT_TRUE(v.mappers()[0].mapBackward(c));
                        ASSERT_NEAR(circularDifference(c.x, q.x - 0.5, 720), 0.0, 1e-6) << x << "," << y;
                        ASSERT_NEAR(c.y, q.y - 0.5, 1e-6) << x << "," << y;
                    }
                }
        }

    // At yaw 0 the left half of the view lies just below the right edge of a full circle.
    Panorama p(720, 360, 360, -90, 90);
    const Point left = toPanorama(*p.view, 50, 50, 0.0, 0.0, 60 * degToRad, 200, 100);
    EXPECT_GT(left.x, 600.0);
    EXPECT_LT(left.x, 720.0);
}

TEST(ViewPixelAngles, ViewWithoutARayGivesNotANumber)
{
    Panorama p(720, 360, 360, -90, 90);
    ProjectionWrap360& v = *p.view;
    v.camera.fov = nan; // written directly, bypassing the setter's checks
    const double pt[2] = {10, 10};
    double lon = 0, lat = 0;
    EXPECT_TRUE(std::isnan(viewPixelAngles(pt, lon, lat, v)));
    EXPECT_TRUE(std::isnan(lon));
}

struct ViewAngles
{
    double yaw, pitch, fov; // radians
};

ViewAngles constrained(const ProjectionWrap360& v, ViewAngles a)
{
    constrainRectilinearView(a.yaw, a.pitch, a.fov, v);
    return a;
}

TEST(ConstrainRectilinearView, LeavesACompleteSphereAndOtherViewsAlone)
{
    Panorama sphere(720, 360, 360, -90, 90);
    sphere.view->setOutputSize(200, 150);
    for (const ViewAngles a :
         {ViewAngles{0.3, 1.2, 1.5}, ViewAngles{6.0, -1.5, 0.4}, ViewAngles{3, 0, 2.7}}) {
        const ViewAngles b = constrained(*sphere.view, a);
        EXPECT_EQ(b.yaw, a.yaw);
        EXPECT_EQ(b.pitch, a.pitch);
        EXPECT_EQ(b.fov, a.fov);
    }

    // Nothing for an unconstrained view or another view kind, even on a narrow panorama.
    Panorama strip(400, 100, 120, -15, 15);
    strip.view->setOutputSize(200, 150);
    for (int kind : {1, 8}) {
        strip.view->constrainView = kind != 1;
        strip.view->setOutputKind(kind);
        const ViewAngles b = constrained(*strip.view, {-1.0, 1.0, 2.5});
        EXPECT_EQ(b.yaw, -1.0);
        EXPECT_EQ(b.pitch, 1.0);
        EXPECT_EQ(b.fov, 2.5);
    }
}

// A full-circle cap of 70 degrees around a pole, 720 x 140 pixels.
TEST(ConstrainRectilinearView, ViewTooLargeForAPolarCapLooksAtThePoleNarrower)
{
    struct Case
    {
        const char* name;
        double tiltMin, tiltMax;
        double pole;
    };
    const Case cases[] = {{"cap around the upper pole", -90, -20, -halfPi},
                          {"cap around the lower pole", 20, 90, halfPi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(720, 140, 360, c.tiltMin, c.tiltMax);
        p.view->setOutputSize(200, 200);
        const ViewAngles b = constrained(*p.view, {1.0, 0.3, 130 * degToRad});
        EXPECT_EQ(b.pitch, c.pole);
        EXPECT_LT(b.fov, 130 * degToRad);
        // The corners now lie exactly on the cap's edge: the half diagonal spans the cap.
        EXPECT_NEAR(std::atan(std::tan(b.fov / 2) * std::sqrt(2.0)), 70 * degToRad, 1e-9);
        EXPECT_EQ(b.yaw, 1.0);
    }
}

TEST(ConstrainRectilinearView, ViewInsideAPolarCapIsPitchedUntilItsCornerTouchesTheEdge)
{
    constexpr int W = 200, H = 200;
    struct Case
    {
        const char* name;
        double tiltMin, tiltMax, pitch;
        bool moves;
    };
    const Case cases[] = {
        {"upper cap, corner inside", -90, -20, -45, false},
        {"upper cap, corner outside", -90, -20, -35, true},
        {"upper cap, centre outside", -90, -20, 10, true},
        {"lower cap, corner outside", 20, 90, 35, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(720, 140, 360, c.tiltMin, c.tiltMax);
        ProjectionWrap360& v = *p.view;
        v.setOutputSize(W, H);
        const ViewAngles b = constrained(v, {2.0, c.pitch * degToRad, 40 * degToRad});
        EXPECT_EQ(b.fov, 40 * degToRad);
        EXPECT_EQ(b.yaw, 2.0);
        if (!c.moves) {
            EXPECT_EQ(b.pitch, c.pitch * degToRad);
            continue;
        }
        // The corner on the cap's open side lies on the edge, the view turned towards the pole.
        v.setView(b.yaw * radToDeg, b.pitch * radToDeg, 0, b.fov * radToDeg);
        const bool upper = c.tiltMax < 0;
        const double corner[2] = {0.0, upper ? H - 1.0 : 0.0};
        double lon, lat;
        viewPixelAngles(corner, lon, lat, v);
        EXPECT_NEAR(lat, (upper ? c.tiltMax : c.tiltMin) * degToRad, 0.1 * degToRad);
        if (upper)
            EXPECT_LT(b.pitch, c.pitch * degToRad);
        else
            EXPECT_GT(b.pitch, c.pitch * degToRad);
    }
}

// 360 x 60 degrees, 720 x 120 pixels: a view reaching past the top or bottom row is pitched back
// onto it; one taller than the panorama is centred.
TEST(ConstrainRectilinearView, KeepsTheViewBetweenTheFirstAndLastRow)
{
    constexpr int W = 200, H = 160;
    Panorama p(720, 120, 360, -30, 30);
    ProjectionWrap360& v = *p.view;
    v.setOutputSize(W, H);
    const double fov = 40 * degToRad;

    const ViewAngles up = constrained(v, {1.0, -20 * degToRad, fov});
    EXPECT_NEAR(toPanorama(v, W / 2, 0, up.yaw, up.pitch, up.fov, W, H).y, 0.0, 1e-6);
    EXPECT_GT(up.pitch, -20 * degToRad);

    const ViewAngles down = constrained(v, {1.0, 25 * degToRad, fov});
    EXPECT_NEAR(toPanorama(v, W / 2, H, down.yaw, down.pitch, down.fov, W, H).y, 120.0, 1e-6);
    EXPECT_LT(down.pitch, 25 * degToRad);

    const ViewAngles inside = constrained(v, {1.0, 3 * degToRad, fov});
    EXPECT_EQ(inside.pitch, 3 * degToRad);

    const ViewAngles tall = constrained(v, {1.0, 15 * degToRad, 100 * degToRad});
    EXPECT_NEAR(tall.pitch, 0.0, 1e-12);
    for (const ViewAngles& a : {up, down, inside, tall}) {
        EXPECT_EQ(a.yaw, 1.0); // the full circle is never limited sideways
    }
}

// A panorama 120 degrees wide (400 pixels) and 90 high.
TEST(ConstrainRectilinearView, KeepsTheViewBetweenTheLeftAndRightEdgeOfAPartialPanorama)
{
    constexpr int W = 200, H = 100;
    Panorama p(400, 300, 120, -45, 45);
    ProjectionWrap360& v = *p.view;
    v.setOutputSize(W, H);
    const double fov = 40 * degToRad;

    // At yaw 0 the view would start left of the panorama: its yaw becomes the half-width angle of
    // its left edge (one pixel beyond the first column).
    const ViewAngles left = constrained(v, {0.0, 0.0, fov});
    EXPECT_DOUBLE_EQ(left.yaw, std::atan(std::tan(fov / 2) * (W / 2 + 1.0) / (W / 2)));
    EXPECT_NEAR(toPanorama(v, -1, H / 2, left.yaw, left.pitch, left.fov, W, H).x, 0.0, 1e-9);
    EXPECT_EQ(left.pitch, 0.0);
    EXPECT_EQ(left.fov, fov);

    const ViewAngles right = constrained(v, {2.5, 0.0, fov});
    EXPECT_NEAR(toPanorama(v, W - 1, H / 2, right.yaw, right.pitch, right.fov, W, H).x, 399.0, 1e-9);

    const ViewAngles middle = constrained(v, {1.0, 0.0, fov});
    EXPECT_EQ(middle.yaw, 1.0);

    // Wider than the panorama: the field of view shrinks to at most the pan range.
    const ViewAngles wide = constrained(v, {1.0, 0.0, 150 * degToRad});
    EXPECT_LE(wide.fov, 120 * degToRad);
}

TEST(ConstrainRectilinearView, ValuesThatAreNotNumbersComeOutFinite)
{
    for (double pan : {360.0, 120.0}) {
        Panorama p(720, 120, pan, -30, 30);
        p.view->setOutputSize(200, 160);
        const ViewAngles b = constrained(*p.view, {nan, nan, nan});
        EXPECT_TRUE(std::isfinite(b.yaw) && std::isfinite(b.pitch) && std::isfinite(b.fov)) << pan;
    }
}

} // namespace
