/*
 * Checks the orientation matrices, angle normalisation, direction conversion and clipping helpers
 * against fixed numbers and against an independent quaternion reference. Matrices are read row by
 * row, element row * 4 + column, with the translation in elements 3, 7 and 11. Several helpers
 * write results back through their arguments, so the tests pass in local variables and examine
 * them after the call. Each test builds its own inputs, and none depends on another having run.
 */
#include "engine/geometry/OrientationMatrices.h"

#include "ReferenceProjections.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;

// The tolerance is absolute and applies to each element on its own. A mismatch does not stop the
// loop, so one run reports every wrong element by its index.
void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, double tolerance)
{
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(RotationMatrices, MatchThePublishedExamples)
{
    // A positive yaw turns +z towards +x: the first row gives x' = 0.95534 x + 0.29552 z, which is
    // cos 0.3 and sin 0.3. The expected values carry five decimals, hence the tolerance of half a
    // unit in the last one.
    const Matrix4 yawOnly = rotationMatrixYawPitchRoll(Vec4(), 0.3, 0.0, 0.0);
    expectMatrixNear(yawOnly, {0.95534, 0, 0.29552, 0, 0, 1, 0, 0, -0.29552, 0, 0.95534, 0, 0, 0, 0, 1},
                     5e-6);

    const Matrix4 view = viewRotationMatrix(Vec4(), 0.3, 0.0, 0.0);
    // The view rotation is the transpose of the placing rotation, which for a pure rotation is its
    // inverse. The indices are therefore swapped between the two sides.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(view[r * 4 + c], yawOnly[c * 4 + r]);

    const Vec4 position(1, 2, 3, 0);
    const Matrix4 placed = rotationMatrixYawPitchRoll(position, 0, 0, 0);
    const Matrix4 viewed = viewRotationMatrix(position, 0, 0, 0);
    EXPECT_EQ(placed[3], 1);
    EXPECT_EQ(placed[7], 2);
    EXPECT_EQ(placed[11], 3);
    EXPECT_EQ(viewed[3], -1);
    EXPECT_EQ(viewed[7], -2);
    EXPECT_EQ(viewed[11], -3);

    const double yaw = 30 * degToRad, pitch = 20 * degToRad;
    // Both matrices are built at the origin, so the whole product, translation column included,
    // can be compared with the identity.
    expectMatrixNear(cameraRotationMatrix(Vec4(), yaw, pitch, 0) * viewRotationMatrix(Vec4(), yaw, pitch, 0),
                     identityMatrix4(), 1e-15);
}

TEST(RotationMatrices, InversesAndAgreeWithQuaternionRotation)
{
    const double angles[][3] = {{0.3, -0.2, 0.1}, {2.5, 1.2, -3.0}, {-1.0, 0.7, 5.9}};
    const Vec4 position(0.5, -2.0, 4.0, 0.0);
    for (const auto& a : angles) {
        const Matrix4 m = rotationMatrixYawPitchRoll(position, a[0], a[1], a[2]);
        // The inverse takes the same position and angles as the forward matrix, not negated ones.
        expectMatrixNear(m * inverseRotationMatrixYawPitchRoll(position, a[0], a[1], a[2]), identityMatrix4(),
                         1e-14);
        // Without translation the rotation is the camera orientation of the reference.
        const Matrix4 r = rotationMatrixYawPitchRoll(Vec4(), a[0], a[1], a[2]);
        const reference::Quat q = reference::cameraOrientation(a[0], a[1], a[2]);
        const reference::V3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const reference::V3& e : axes) {
            const reference::V3 expected = reference::rotate(q, e);
            const Vec4 got = transform(r, Vec4(e.x, e.y, e.z, 0));
            EXPECT_NEAR(got.x, expected.x, 1e-14);
            EXPECT_NEAR(got.y, expected.y, 1e-14);
            EXPECT_NEAR(got.z, expected.z, 1e-14);
        }
        // The camera matrix turns view coordinates back into the world.
        const Matrix4 roundTrip = cameraRotationMatrix(position, a[0], a[1], a[2]);
        // The view matrix is built at the origin while the camera matrix carries the position. The
        // product keeps that translation, so only its upper 3x3 block is compared with the
        // identity.
        const Matrix4 back = viewRotationMatrix(Vec4(), a[0], a[1], a[2]);
        const Matrix4 product = roundTrip * back;
        for (int rr = 0; rr < 3; ++rr)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(product[rr * 4 + c], rr == c ? 1.0 : 0.0, 1e-14);
    }
}

TEST(AxisAngleMatrix, RotatesByMinusTheAngleAboutTheNormalisedAxis)
{
    // The axis is about 0.088 long. Matching the result for the unit axis shows that the function
    // normalises its argument itself.
    const Vec4 shortAxis(0.02, 0.05, 0.07, 0);
    Vec4 unitAxis = shortAxis;
    unitAxis.normalize3();
    expectMatrixNear(axisAngleMatrix(shortAxis, 0.8), axisAngleMatrix(unitAxis, 0.8), 1e-15);

    // Against the reference: a right-hand rotation by -angle.
    const reference::Quat q = reference::axisAngle({unitAxis.x, unitAxis.y, unitAxis.z}, -0.8);
    const reference::V3 v = reference::rotate(q, {0.3, -1.0, 2.0});
    const Vec4 got = transform(axisAngleMatrix(shortAxis, 0.8), Vec4(0.3, -1.0, 2.0, 0));
    EXPECT_NEAR(got.x, v.x, 1e-14);
    EXPECT_NEAR(got.y, v.y, 1e-14);
    EXPECT_NEAR(got.z, v.z, 1e-14);

    // An axis this close to zero length has no usable direction, and the result is exactly the
    // identity instead of a division by a tiny length.
    EXPECT_EQ(axisAngleMatrix(Vec4(1e-8, 0, 0, 0), 1.0), identityMatrix4());
}

TEST(PerspectiveMatrix, HasThePublishedEntries)
{
    const Matrix4 m = perspectiveMatrix(60 * degToRad, 0.75);
    // Element 0 is 1 / tan(30°), half the field of view, and element 5 is that value divided by
    // 0.75.
    EXPECT_NEAR(m[0], 1.7320508, 1e-7);
    EXPECT_NEAR(m[5], 2.3094011, 1e-7);
    // Elements 10 and 11 map depth 1 to -1 and depth 1e7 to 1 after the division by w. The last
    // row, 0 0 1 0, makes w equal to z.
    EXPECT_NEAR(m[10], 1.0000002000000199, 1e-15);
    EXPECT_NEAR(m[11], -2.00000020000002, 1e-14);
    EXPECT_EQ(m[14], 1.0);
    EXPECT_EQ(m[15], 0.0);
}

TEST(NormalizeOrientation, BringsTriplesIntoRange)
{
    struct Case
    {
        double in[3];
        double out[3];
    };
    // A pitch past the vertical is folded back, and yaw and roll turn by 180 to keep the same
    // orientation: 100 becomes 180 - 100 = 80, yaw 10 becomes 190 and roll 20 becomes 200. A pitch
    // of 270 is just -90 after a full turn, so yaw and roll stay put.
    const Case cases[] = {
        {{10, 100, 20}, {190, 80, 200}}, {{-10, -95, 0}, {170, -85, 180}}, {{370, 45, -30}, {10, 45, 330}},
        {{0, 270, 0}, {0, -90, 0}},      {{720, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        double yaw = c.in[0], pitch = c.in[1], roll = c.in[2];
        const double returnedRoll = normalizeOrientationDegrees(yaw, pitch, roll);
        EXPECT_NEAR(yaw, c.out[0], 1e-12) << c.in[0] << "," << c.in[1] << "," << c.in[2];
        EXPECT_NEAR(pitch, c.out[1], 1e-12);
        EXPECT_NEAR(roll, c.out[2], 1e-12);
        EXPECT_EQ(returnedRoll, roll);

        double ry = c.in[0] * degToRad, rp = c.in[1] * degToRad, rr = c.in[2] * degToRad;
        normalizeOrientationRadians(ry, rp, rr);
        EXPECT_NEAR(ry, c.out[0] * degToRad, 1e-12);
        EXPECT_NEAR(rp, c.out[1] * degToRad, 1e-12);
        EXPECT_NEAR(rr, c.out[2] * degToRad, 1e-12);
    }
}

TEST(NormalizeOrientation, EndsForHugeAndNonFiniteValues)
{
    // At 1e300 subtracting 360 changes nothing in a double, so stepping by full turns would never
    // end. The upper yaw check admits 360 itself.
    double yaw = 1e300, pitch = 1e300, roll = -1e300;
    normalizeOrientationDegrees(yaw, pitch, roll);
    EXPECT_GE(yaw, 0);
    EXPECT_LE(yaw, 360);
    EXPECT_GE(pitch, -90);
    EXPECT_LE(pitch, 90);

    double a = INFINITY, b = 0.0, c = NAN;
    normalizeOrientationRadians(a, b, c); // must not hang
    EXPECT_TRUE(std::isinf(a));
}

TEST(DirectionToLonLat, HandlesAxesAndPoles)
{
    struct Case
    {
        Vec4 d;
        double lon, lat;
    };
    // Longitude runs from +z towards +x, and latitude is positive towards +y. At the poles
    // longitude is undefined and halfPi is expected; straight back along -z gives -pi, not +pi.
    // The last direction has length sqrt(3), so inputs need not be unit vectors.
    const Case cases[] = {
        {{0, 1, 0, 0}, halfPi, halfPi},
        {{0, -1, 0, 0}, halfPi, -halfPi},
        {{-1, 0, 0, 0}, -halfPi, 0},
        {{0, 0, 1, 0}, 0, 0},
        {{0, 0, -1, 0}, -pi, 0},
        {{1, 0, 0, 0}, halfPi, 0},
        {{1, -1, 1, 0}, pi / 4, -std::atan(1 / std::sqrt(2.0))},
    };
    for (const Case& c : cases) {
        double lon, lat;
        directionToLonLat(c.d, lon, lat);
        EXPECT_NEAR(lon, c.lon, 1e-15) << c.d.x << "," << c.d.y << "," << c.d.z;
        EXPECT_NEAR(lat, c.lat, 1e-15);
    }
}

TEST(FitSphericalExtentToAspect, GivesSquarePixelsForSphericalOnly)
{
    double panMin = 0, panMax = 360, tiltMin = -90, tiltMax = 90;
    // 360 degrees over 4000 pixels is 0.09 degrees per pixel, so 1000 rows cover 90 degrees. The
    // lower tilt stays fixed and the upper one moves to -90 + 90 = 0.
    fitSphericalExtentToAspect(4000, 1000, panMin, panMax, tiltMin, tiltMax, ProjectionKind::Spherical);
    EXPECT_EQ(tiltMin, -90);
    EXPECT_EQ(tiltMax, 0);

    // The previous call overwrote tiltMax, so it is reset before checking that the next two calls
    // leave it alone. An empty image has no aspect ratio to fit.
    tiltMax = 90;
    fitSphericalExtentToAspect(4000, 1000, panMin, panMax, tiltMin, tiltMax, ProjectionKind::Cylindrical);
    EXPECT_EQ(tiltMax, 90);
    fitSphericalExtentToAspect(0, 0, panMin, panMax, tiltMin, tiltMax, ProjectionKind::Spherical);
    EXPECT_EQ(tiltMax, 90);
}

TEST(ClipLineToImage, ClipsToThePixelRectangle)
{
    struct Case
    {
        const char* name;
        Point2 a, b;
        bool visible;
        Point2 ca, cb;
    };
    // With a width of 20 the last column is 19, so the horizontal line from -10 to 50 ends up
    // between 0 and 19. A segment of zero length is reported as not visible even when it lies
    // inside the image.
    const Case cases[] = {
        {"horizontal crossing the left edge", {-10, 5}, {50, 5}, true, {0, 5}, {19, 5}},
        {"inside stays", {2, 2}, {10, 8}, true, {2, 2}, {10, 8}},
        {"both left", {-5, 1}, {-1, 9}, false, {}, {}},
        {"both below", {1, 10}, {15, 12}, false, {}, {}},
        {"vertical through the image", {5, -5}, {5, 20}, true, {5, 0}, {5, 9}},
        {"diagonal corner to corner", {-10, -5}, {30, 15}, true, {0, 0}, {19, 9.5}},
        {"a single point", {3, 3}, {3, 3}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipper moves the end points in place, so it works on copies. They are checked only
        // when the line is visible.
        Point2 a = c.a, b = c.b;
        EXPECT_EQ(clipLineToImage(a, b, 20, 10), c.visible);
        if (c.visible) {
            EXPECT_NEAR(a.x, c.ca.x, 1e-9);
            EXPECT_NEAR(a.y, c.ca.y, 1e-9);
            EXPECT_NEAR(b.x, c.cb.x, 1e-9);
            EXPECT_NEAR(b.y, c.cb.y, 1e-9);
        }
    }
}

TEST(ClipSegmentToDepthRange, MovesEndsOntoTheRange)
{
    // The range starts at depth 1, halfway between 0.5 and 1.5, so the near end moves to x = 5
    // while the other end keeps its depth.
    Vec4 a(0, 0, 0.5, 1), b(10, 0, 1.5, 1);
    ASSERT_TRUE(clipSegmentToDepthRange(a, b));
    EXPECT_DOUBLE_EQ(a.x, 5);
    EXPECT_DOUBLE_EQ(a.z, 1);
    EXPECT_DOUBLE_EQ(a.w, 1);
    EXPECT_DOUBLE_EQ(b.z, 1.5);

    // The far limit is 1e7. It lies a third of the way from 5e6 to 2e7, so y becomes about 3.33.
    Vec4 c(0, 0, 5e6, 1), d(0, 10, 2e7, 1);
    ASSERT_TRUE(clipSegmentToDepthRange(c, d));
    EXPECT_DOUBLE_EQ(d.z, 1e7);
    EXPECT_NEAR(d.y, 10.0 * (1e7 - 5e6) / (2e7 - 5e6), 1e-9);

    // Both ends are nearer than 1, so nothing is left to draw.
    Vec4 e(0, 0, 0.2, 1), f(1, 1, 0.9, 1);
    EXPECT_FALSE(clipSegmentToDepthRange(e, f));
}

} // namespace
