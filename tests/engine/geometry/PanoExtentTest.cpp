/*
 * Checks the conversions between a panorama's pan and tilt ranges in degrees, its size in pixels
 * and the height h of its horizon as a fraction from the lower edge. One group of tests derives a
 * pan range from a tilt range, the next derives tilts from a horizon and a known pan range, and
 * the last goes back from tilts to horizon and pan range. Both directions on PanoExtent change the
 * object in place, so the tests for unusable input compare it with an untouched copy.
 */
#include "engine/geometry/GeometryTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norv {
namespace {

constexpr int cylindrical = 2;
constexpr int spherical = 4;
// Degrees per radian: multiplying turns radians into degrees, dividing turns degrees into radians
// for std::tan.
constexpr double k = 57.29577951308232;

TEST(PanoExtent, DefaultsToTheFullSphere)
{
    const PanoExtent e;
    EXPECT_EQ(e.panMin, 0.0);
    EXPECT_EQ(e.panMax, 360.0);
    EXPECT_EQ(e.tiltMin, -90.0);
    EXPECT_EQ(e.tiltMax, 90.0);
}

TEST(PanRangeFromTilt, SphericalKeepsPixelsSquareAndCylindricalMatchesItsGeometry)
{
    // On a sphere both axes have the same degrees per pixel, so the pan range is tilt * width /
    // height: 180 * 2000 / 1000 = 360 and 90 * 3000 / 1000 = 270. The horizon plays no part.
    EXPECT_DOUBLE_EQ(panRangeFromTilt(180.0, 0.5, 2000.0, 1000.0, spherical), 360.0);
    EXPECT_DOUBLE_EQ(panRangeFromTilt(90.0, 0.2, 3000.0, 1000.0, spherical), 270.0);
    EXPECT_EQ(panRangeFromTilt(50.0, 0.5, 2000.0, 1000.0, 1), 180.0);

    // On a cylinder of focal length f (pixels per radian) an image of height H whose horizon
    // lies hH above its lower edge spans the tilts -atan(hH/f) .. atan((1-h)H/f) and the pan
    // range W/f radians.
    const struct
    {
        double h, f;
    } cylinders[] = {{0.5, 1000.0}, {0.3, 800.0}, {0.0, 1200.0}, {1.0, 1200.0}, {0.5, 300.0}, {0.8, 250.0}};
    const double w = 4000.0, height = 1500.0;
    for (const auto& c : cylinders) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " f " << c.f);
        // For h 0.5 and f 1000 the image reaches 750 pixels to either side of the horizon, so the
        // tilt is 2 * atan(0.75), about 73.7 degrees, and the pan range to be recovered is 4000 /
        // 1000 radians, about 229.2 degrees.
        const double tilt = k * (std::atan((1.0 - c.h) * height / c.f) + std::atan(c.h * height / c.f));
        // The tolerance is relative to the result. With f 300 the expected range is about 764
        // degrees, so the function must not cut its result to a full turn.
        EXPECT_NEAR(panRangeFromTilt(tilt, c.h, w, height, cylindrical), w * k / c.f, 1e-9 * w * k / c.f);
    }
}

TEST(PanRangeFromTilt, InputsThatDescribeNoImageGiveZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        double tilt, h, w, height;
        // On a cylinder each side of the horizon stays below 90 degrees. The whole range is
        // therefore below 180, and below 90 when the horizon lies on an edge, which rules out the
        // last two cases.
        int projection;
    } cases[] = {
        {"zero height", 90, 0.5, 100, 0, spherical},
        {"zero width", 90, 0.5, 0, 100, cylindrical},
        {"zero tilt range", 0, 0.5, 100, 100, cylindrical},
        {"negative tilt range", -10, 0.5, 100, 100, spherical},
        {"NaN tilt range", nan, 0.5, 100, 100, spherical},
        {"a half turn on a cylinder", 180, 0.5, 100, 100, cylindrical},
        {"horizon on the edge beyond 90 degrees", 120, 0.0, 100, 100, cylindrical},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panRangeFromTilt(c.tilt, c.h, c.w, c.height, c.projection), 0.0) << c.name;
}

TEST(SetTiltFromHorizon, SphericalClampsToThePolesAndCylindricalInvertsHorizonPosition)
{
    PanoExtent e{0.0, 360.0, 0.0, 0.0};
    // The tilt range is 360 * 1000 / 2000 = 180 degrees, and h 0.5 puts half of it on each side of
    // the horizon.
    ASSERT_TRUE(e.setTiltFromHorizon(0.5, 2000.0, 1000.0, spherical));
    EXPECT_DOUBLE_EQ(e.tiltMin, -90.0);
    EXPECT_DOUBLE_EQ(e.tiltMax, 90.0);
    ASSERT_TRUE(e.setTiltFromHorizon(0.5, 2000.0, 2000.0, spherical)); // would reach ±180
    EXPECT_EQ(e.tiltMin, -90.0);
    EXPECT_EQ(e.tiltMax, 90.0);

    for (double h : {0.3, 0.5, 0.9}) {
        SCOPED_TRACE(h);
        PanoExtent c{10.0, 210.0, 0.0, 0.0};
        ASSERT_TRUE(c.setTiltFromHorizon(h, 4000.0, 1500.0, cylindrical));
        EXPECT_LT(c.tiltMin, 0.0);
        EXPECT_GT(c.tiltMax, 0.0);
        double back = -1.0;
        // With panMin at 0 and panMax still 210 the stored pan range is 210, so the 200 expected
        // below can only come from the tilts just computed.
        c.panMin = 0.0;
        EXPECT_NEAR(c.horizonPosition(back, 4000.0, 1500.0, cylindrical), 200.0, 1e-9);
        EXPECT_NEAR(back, h, 1e-12);
    }
}

TEST(SetTiltFromHorizon, LeavesTheExtentAloneOutsideItsDomain)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        PanoExtent extent;
        double h, w, height;
        int projection;
    } cases[] = {
        {"no pan range", {50, 50, -10, 10}, 0.5, 100, 100, spherical},
        {"reversed pan range", {50, 10, -10, 10}, 0.5, 100, 100, cylindrical},
        {"zero width", {0, 360, -10, 10}, 0.5, 0, 100, spherical},
        {"zero height", {0, 360, -10, 10}, 0.5, 100, 0, cylindrical},
        {"NaN horizon", {0, 360, -10, 10}, nan, 100, 100, cylindrical},
        {"other projection", {0, 360, -10, 10}, 0.5, 100, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy, so that both tilts can be compared exactly with the values
        // before the refused call.
        PanoExtent e = c.extent;
        EXPECT_FALSE(e.setTiltFromHorizon(c.h, c.w, c.height, c.projection));
        EXPECT_EQ(e.tiltMin, c.extent.tiltMin);
        EXPECT_EQ(e.tiltMax, c.extent.tiltMax);
    }
}

TEST(HorizonPosition, FollowsTheTiltRangeForEachProjection)
{
    PanoExtent s{0.0, 100.0, -90.0, 90.0};
    double h = -1.0;
    // The tilt range of 180 gives 180 * 3000 / 1500 = 360, which also replaces the old panMax of
    // 100.
    EXPECT_DOUBLE_EQ(s.horizonPosition(h, 3000.0, 1500.0, spherical), 360.0);
    EXPECT_DOUBLE_EQ(h, 0.5);
    EXPECT_DOUBLE_EQ(s.panMax, 360.0);
    EXPECT_EQ(s.panMin, 0.0);

    // A cylindrical tilt of 90 counts as 89.999 for the horizon; the pan range uses the range
    // as it was.
    PanoExtent c{0.0, 100.0, -30.0, 90.0};
    // The tangent of 89.999 degrees is about 57296 and that of -30 about -0.577, so h is about
    // 0.00001: nearly the whole image lies above the horizon.
    const double expectedH = 1.0 / (1.0 - std::tan(89.999 / k) / std::tan(-30.0 / k));
    const double range = c.horizonPosition(h, 3000.0, 1500.0, cylindrical);
    EXPECT_DOUBLE_EQ(h, expectedH);
    EXPECT_EQ(c.tiltMax, 89.999);
    // 120 is 90 - (-30), taken before the upper tilt was lowered to 89.999.
    EXPECT_DOUBLE_EQ(range, panRangeFromTilt(120.0, expectedH, 3000.0, 1500.0, cylindrical));

    // A lower edge on the horizon: h = 0 without dividing by tan(0).
    PanoExtent edge{0.0, 100.0, 0.0, 40.0};
    edge.horizonPosition(h, 3000.0, 1500.0, cylindrical);
    EXPECT_EQ(h, 0.0);
    // With the horizon on the lower edge all 1500 rows span 40 degrees, so f is 1500 / tan(40),
    // about 1788, and the pan range about 96.2 degrees.
    EXPECT_NEAR(edge.panMax, 3000.0 * k / (1500.0 / std::tan(40.0 / k)), 1e-9);

    // Other projections keep the caller's h and give a pan range of 180.
    PanoExtent other{0.0, 100.0, -20.0, 20.0};
    h = 0.25;
    EXPECT_EQ(other.horizonPosition(h, 3000.0, 1500.0, 512), 180.0);
    EXPECT_EQ(h, 0.25);
    EXPECT_EQ(other.tiltMin, -20.0);
}

TEST(HorizonPosition, LeavesTheExtentAloneOutsideItsDomain)
{
    const struct
    {
        const char* name;
        PanoExtent extent;
        double w, height;
    } cases[] = {
        {"no tilt range", {0, 120, 10, 10}, 100, 100},
        {"reversed tilt range", {0, 120, 10, -10}, 100, 100},
        {"zero width", {0, 120, -10, 10}, 0, 100},
        {"zero height", {0, 120, -10, 10}, 100, 0},
    };
    for (const auto& c : cases)
        for (int projection : {spherical, cylindrical}) {
            SCOPED_TRACE(testing::Message() << c.name << ", projection " << projection);
            PanoExtent e = c.extent;
            // h is both input and output here. A starting value that none of the cases would
            // produce shows that a refused call leaves it alone and returns the pan range already
            // stored, 120.
            double h = 0.75;
            EXPECT_EQ(e.horizonPosition(h, c.w, c.height, projection), 120.0);
            EXPECT_EQ(h, 0.75);
            EXPECT_EQ(e.panMax, 120.0);
            EXPECT_EQ(e.tiltMin, c.extent.tiltMin);
        }
}

} // namespace
} // namespace norv
