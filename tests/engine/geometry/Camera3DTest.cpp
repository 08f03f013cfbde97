/*
 * Checks the camera's angles, rays and frames against an independent pinhole model and against
 * hand-worked values. Most tests build a camera with makeCamera, ask it for a ray or a
 * FrameGeometry, run the frame through a Mapper and compare the outcome with the reference
 * quaternion maths. Out-of-range angles, NaN, a zero w and a camera of size zero are covered too,
 * as is the step from a ray to an image pixel.
 */
#include "engine/geometry/Camera3D.h"

#include "ReferenceProjections.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace norv;
using norv::QMRenderer::Mapper;

Camera3D makeCamera(double yaw, double pitch, double roll, double fov, int w, int h)
{
    // The limits go in before set(), because set() clamps the field of view to them: with 1 and
    // 160, a request for 0.2 ends as 1 and one for 170 as 160.
    Camera3D c;
    c.fovMin = 1;
    c.fovMax = 160;
    c.width = w;
    c.height = h;
    c.set(yaw, pitch, roll, fov);
    return c;
}

// A view camera is turned by pitch first, then yaw, then roll, all in world axes.
reference::Quat viewOrientation(const Camera3D& c)
{
    // The right-hand factor of a quaternion product turns the vector first, so pitch stands
    // innermost and roll outermost. Swapping factors would give another orientation as soon as two
    // angles are non-zero.
    return reference::mul(reference::mul(reference::axisAngle({0, 0, 1}, c.roll * degToRad),
                                         reference::axisAngle({0, 1, 0}, c.yaw * degToRad)),
                          reference::axisAngle({1, 0, 0}, c.pitch * degToRad));
}

TEST(Camera3D, SetWrapsClampsAndRejectsNonNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        double in[4];
        double yaw, pitch, roll, fov;
    };
    // Yaw is brought into 0..360 with both ends allowed: -30 becomes 330 and 725 becomes 5, but
    // 360 is not folded to 0. Pitch is clamped to 90, while a roll of 400 passes through
    // untouched. NaN has a fixed result per angle: yaw 0, pitch -90, field of view at its minimum.
    const Case cases[] = {
        {"negative yaw wraps", {-30, 0, 0, 90}, 330, 0, 0, 90},
        {"yaw 360 stays", {360, 0, 0, 90}, 360, 0, 0, 90},
        {"yaw above a turn", {725, 0, 0, 90}, 5, 0, 0, 90},
        {"pitch clamps", {0, 95, 0, 90}, 0, 90, 0, 90},
        {"pitch NaN looks up", {0, nan, 0, 90}, 0, -90, 0, 90},
        {"fov below the minimum", {0, 0, 0, 0.2}, 0, 0, 0, 1},
        {"fov NaN", {0, 0, 0, nan}, 0, 0, 0, 1},
        {"fov above the maximum", {0, 0, 0, 170}, 0, 0, 0, 160},
        {"roll kept", {10, -20, 400, 60}, 10, -20, 400, 60},
        {"yaw NaN", {nan, 0, 0, 60}, 0, 0, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera3D cam = makeCamera(0, 0, 0, 90, 100, 100);
        // set() returns the field of view as it was asked for, not as stored: for 170 it returns
        // 170 while cam.fov holds 160.
        const double requested = cam.set(c.in[0], c.in[1], c.in[2], c.in[3]);
        EXPECT_DOUBLE_EQ(cam.yaw, c.yaw);
        EXPECT_DOUBLE_EQ(cam.pitch, c.pitch);
        EXPECT_DOUBLE_EQ(cam.roll, c.roll);
        EXPECT_DOUBLE_EQ(cam.fov, c.fov);
        // NaN is not equal to itself, so the comparison below would fail for that case even with
        // the right return value.
        if (!std::isnan(c.in[3])) {
            EXPECT_EQ(requested, c.in[3]);
        }
    }
    Camera3D huge = makeCamera(0, 0, 0, 90, 100, 100);
    // Taking 360 off 1e300 leaves the same double, so wrapping by repeated subtraction would loop
    // forever.
    huge.set(1e300, 0, 0, 90); // must end
    EXPECT_GE(huge.yaw, 0);
    EXPECT_LE(huge.yaw, 360);
}

TEST(Camera3D, ToScreenDividesByW)
{
    const Camera3D cam = makeCamera(0, 0, 0, 90, 800, 600);
    // x and y are 0 after the division, which is the middle of the screen: 800 / 2 and 600 / 2.
    // Depth becomes 5 / 5 = 1.
    Vec4 p(0, 0, 5, 5);
    cam.toScreen(p);
    EXPECT_EQ(p.x, 400);
    EXPECT_EQ(p.y, 300);
    EXPECT_EQ(p.z, 1);
    EXPECT_EQ(p.w, 1);
    // With w = 0 there is nothing to divide by, and the whole point is set to -1 as a marker.
    Vec4 q(3, 4, 5, 0);
    cam.toScreen(q);
    EXPECT_EQ(q.x, -1);
    EXPECT_EQ(q.y, -1);
    EXPECT_EQ(q.z, -1);
    EXPECT_EQ(q.w, -1);
}

TEST(Camera3D, ViewFramesMatchThePinholeCamera)
{
    const Camera3D cam = makeCamera(35, -20, 8, 75, 900, 600);
    const reference::Quat q = viewOrientation(cam);
    // t is the tangent of half the horizontal field of view, hence 360 and not 180 in the
    // conversion: 75 degrees gives tan(37.5 degrees), about 0.767. r scales it to the screen's
    // height.
    const double t = std::tan(cam.fov * pi / 360), r = 600.0 / 900.0;

    // Backward: screen pixel (x, y) looks along right * ndcX * t + down * ndcY * t * r + ahead, with
    // ndc = 2x / width - 1.
    for (double y : {0.0, 150.0, 300.0, 599.0})
        for (double x : {0.0, 225.0, 450.0, 899.0}) {
            const reference::V3 expected =
                reference::gnomonicRay(q, (2 * x / 900 - 1) * t, (2 * y / 600 - 1) * t * r, 1.0);
            const Vec4 ray = cam.screenToRay(x, y);
            EXPECT_NEAR(std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z), 1.0, 1e-15);
            EXPECT_EQ(ray.w, 0);
            EXPECT_LT(reference::angleBetween({ray.x, ray.y, ray.z}, expected), 1e-12) << x << "," << y;
        }

    // Forward: a world point lands at ndc * (size - 1) / 2 + (size - 1) / 2.
    FrameGeometry screen;
    cam.makeFrame(screen, 900, 600, false);
    Mapper m;
    m.setForwardTarget(screen);
    for (double lon : {0.4, 0.6, 0.8})
        for (double lat : {-0.5, -0.3, 0.0}) {
            const reference::V3 d = reference::directionOf(lon, lat);
            double u, v;
            ASSERT_TRUE(reference::gnomonicProject(q, d, 1.0, u, v));
            // The length of 1000 must not matter: only the direction decides where the point
            // lands.
            Vec4 p(d.x * 1000, d.y * 1000, d.z * 1000, 0);
            EXPECT_TRUE(m.mapForward(p));
            // The centre is 449.5 here, the middle of pixel centres 0..899, while the backward
            // rays above take x = 450 as the centre. The two directions are therefore not exact
            // inverses of each other.
            EXPECT_NEAR(p.x, (u / t + 1) * 449.5, 1e-9);
            EXPECT_NEAR(p.y, (v / (t * r) + 1) * 299.5, 1e-9);
        }
}

TEST(Camera3D, KeystoneFrameKeepsVerticalsVertical)
{
    // The correction undoes the whole pitch at -40 (giving +40), only half of it at 55 (-27.5) and
    // none at 70.
    EXPECT_NEAR(makeCamera(0, 55, 0, 90, 800, 600).keystoneAngle(), -27.5 * degToRad, 1e-15);
    EXPECT_NEAR(makeCamera(0, -40, 0, 90, 800, 600).keystoneAngle(), 40 * degToRad, 1e-15);
    EXPECT_EQ(makeCamera(0, 70, 0, 90, 800, 600).keystoneAngle(), 0.0);

    // At a pitch of 70 the correction is zero, so the keystone frame must have the plain view's
    // matrix although its kind still differs.
    const Camera3D steep = makeCamera(20, 70, 0, 90, 800, 600);
    FrameGeometry keystone, plain;
    steep.makeKeystoneFrame(keystone, 800, 600);
    makeUnrotatedViewFrame(plain, 800, 600, steep);
    EXPECT_EQ(keystone.kind, ProjectionKind::RectilinearKeystone);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(keystone.matrix[i], plain.matrix[i], 1e-15);

    // Up to 50 degrees of pitch the rays of one screen column lie in one vertical plane of the
    // world; a plain tilted view makes them converge.
    const Camera3D tilted = makeCamera(15, 30, 0, 90, 800, 600);
    FrameGeometry keystoneRays, plainRays;
    tilted.makeKeystoneRayFrame(keystoneRays, 800, 600);
    tilted.makeRayFrame(plainRays, 800, 600);
    // Follows column x = 100 down the screen in steps of 50 rows and returns how far the rays'
    // compass headings spread, in radians. Zero means that the column lies in one vertical plane.
    auto columnSpread = [](const FrameGeometry& frame) {
        Mapper m;
        m.setBackwardFrames(frame, FrameGeometry());
        double lo = 1e9, hi = -1e9;
        for (double y = 0; y < 600; y += 50) {
            Vec4 ray(100, y, 0, 0);
            m.mapBackward(ray);
            const double heading = std::atan2(ray.x, ray.z);
            lo = std::min(lo, heading);
            hi = std::max(hi, heading);
        }
        return hi - lo;
    };
    EXPECT_LT(columnSpread(keystoneRays), 1e-12);
    EXPECT_GT(columnSpread(plainRays), 0.05);
}

TEST(Camera3D, ACameraWithoutASizeSeesNothing)
{
    const Camera3D empty = makeCamera(10, 20, 0, 60, 0, 0);
    // A zero ray is expected; a division by the zero width would give NaN or infinity and fail
    // these checks.
    const Vec4 ray = empty.screenToRay(0, 0);
    EXPECT_EQ(ray.x, 0);
    EXPECT_EQ(ray.y, 0);
    EXPECT_EQ(ray.z, 0);
    FrameGeometry frame;
    empty.makeFrame(frame, 0, 0, false);
    Mapper m;
    m.setForwardTarget(frame);
    Vec4 p(0, 0, 10, 0);
    m.mapForward(p); // must not crash
}

TEST(RayToImagePixel, FindsThePixelOfARayOnlyInsideTheImage)
{
    ImageParams p;
    p.yaw = 90;
    p.hfov = 60;
    const ImageSize size{600, 400};
    double x, y;
    // Yaw 90 faces along +x, so this ray runs through the image centre: (600 - 1) / 2 and (400 -
    // 1) / 2.
    EXPECT_TRUE(rayToImagePixel(p, size, Vec4(1, 0, 0, 0), x, y));
    EXPECT_NEAR(x, 299.5, 1e-9);
    EXPECT_NEAR(y, 199.5, 1e-9);
    EXPECT_FALSE(rayToImagePixel(p, size, Vec4(-1, 0, 0, 0), x, y));
    // In front, but beyond the right edge: the position is still reported.
    EXPECT_FALSE(rayToImagePixel(p, size, Vec4(1, 0, -0.8, 0), x, y));
    // The ray is about 38.7 degrees off the axis, past the 30 degree half width, and lands near x
    // = 715.
    EXPECT_GT(x, 600);
}

} // namespace
