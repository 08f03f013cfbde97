/*
 * Checks the parameters of a single image: the matrices and focal lengths derived from them,
 * copying and resetting, the stored colour correction record, and the outline and rays of the
 * image border. Expected values are either worked out by hand or come from an independent
 * quaternion camera in the reference helpers, so an error in the matrix code does not cancel
 * itself. The parameters own their distortion and colour correction, and several tests compare
 * pointers to see whether an object was kept, copied or dropped.
 */
#include "engine/geometry/ImageParams.h"

#include "ReferenceProjections.h"
#include "engine/geometry/OrientationMatrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace norv;
using QMRegistration::ImageDistortion;

// Elements run row by row, with a translation in elements 3, 7 and 11. The looser tolerance of
// 5e-6 used by some callers matches literals rounded to five decimals.
void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, double tolerance)
{
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(ImageParams, Planar2DMatrixAndItsInverse)
{
    ImageParams p;
    p.projection = ProjectionKind::Planar2D;
    p.yaw = 0.1;
    p.pitch = 0.2;
    p.roll = 30;
    p.hfov = 2;
    const ImageSize size{400, 300};
    const Matrix4 m = p.rotationMatrix(size, 123.0, true);
    // For a flat image hfov is a scale and yaw and pitch are offsets in image sizes: 2 cos 30 =
    // 1.73205, 2 sin 30 = 1, 0.1 * 400 = 40 and 0.2 * 300 = 60. The focal length argument of 123
    // leaves no trace.
    expectMatrixNear(m, {1.73205, 1, 0, 40, -1, 1.73205, 0, 60, 0, 0, 1, 0, 0, 0, 0, 1}, 5e-6);
    expectMatrixNear(m * p.inverseRotationMatrix(size), identityMatrix4(), 1e-14);
}

TEST(ImageParams, OrientationMatricesWithAndWithoutViewpointCorrection)
{
    ImageParams p;
    p.yaw = 30;
    const ImageSize size{1000, 800};
    const Matrix4 yawOnly = p.rotationMatrix(size, 0.0, false);
    // The third column is where the viewing axis z goes: (sin 30, 0, cos 30), so a positive yaw
    // turns the view towards +x.
    expectMatrixNear(yawOnly, {0.86603, 0, 0.5, 0, 0, 1, 0, 0, -0.5, 0, 0.86603, 0, 0, 0, 0, 1}, 5e-6);

    p.pitch = -12;
    p.roll = 7;
    // Without viewpoint values the last argument makes no difference, bit for bit.
    EXPECT_EQ(p.rotationMatrix(size, 500.0, true), p.rotationMatrix(size, 500.0, false));
    // The translation by the focal length acts before the rotation, so the inverse rotation on the
    // left leaves exactly that translation. It puts a pixel offset (u, v, 0) at depth 500.
    expectMatrixNear(p.inverseRotationMatrix(size) * p.rotationMatrix(size, 500.0, true),
                     translationMatrix4(0, 0, 500.0), 1e-12);

    // With a viewpoint correction the inverse still undoes the full matrix without translation.
    p.vyaw = 4;
    p.vpitch = -3;
    p.vx = 0.12;
    p.vy = -0.07;
    p.vz = 0.3;
    expectMatrixNear(p.inverseRotationMatrix(size) * p.rotationMatrix(size, 0.0, true), identityMatrix4(),
                     1e-14);
    expectMatrixNear(viewpointMatrix(0.1, 0.2, 0.3, 0.04, 0.05, 0.1, 0.2, -0.3) *
                         inverseViewpointMatrix(0.1, 0.2, 0.3, 0.04, 0.05, 0.1, 0.2, -0.3),
                     identityMatrix4(), 1e-14);
}

TEST(ImageParams, FocalLengthByLensAndProjection)
{
    // Lens modes 3 and 4 spread pixels evenly over the angle: 1800 pixels over pi radians give
    // 572.96 per radian. Mode 1 uses the tangent: 500 / tan 45 = 500.
    EXPECT_NEAR(focalLengthPixels(1800, 180, 3), 572.9577951308232, 1e-9);
    EXPECT_NEAR(focalLengthPixels(1800, 180, 4), 572.9577951308232, 1e-9);
    EXPECT_NEAR(focalLengthPixels(1000, 90, 1), 500.0, 1e-9);

    ImageParams p;
    p.hfov = 90;
    EXPECT_NEAR(p.focalLengthPixels({1000, 700}), 500.0, 1e-9);
    p.distortion = std::make_unique<ImageDistortion>();
    p.distortion->lensMode = 3;
    p.hfov = 180;
    EXPECT_NEAR(p.focalLengthPixels({1800, 1200}), 572.9577951308232, 1e-9);
    // With the lens gone, the spherical projection alone must select the even spacing; the tangent
    // formula has no usable value at 180 degrees.
    p.distortion.reset();
    p.projection = ProjectionKind::Spherical;
    EXPECT_NEAR(p.focalLengthPixels({1800, 900}), 572.9577951308232, 1e-9);
}

TEST(ImageParams, ResetAssignAndSelfAssignKeepOwnership)
{
    ImageParams a;
    a.distortion = std::make_unique<ImageDistortion>();
    a.distortion->a = 0.02;
    a.distortion->buildRadiusTable(600, 400);
    a.colourCorrection->exposure = 2.0f;
    a.yaw = 12;
    a.vz = 0.5;
    a.reserved0 = 7;

    const ImageDistortion* ownDistortion = a.distortion.get();
    const ColourCorrection* ownCorrection = a.colourCorrection.get();
    ImageParams& alias = a;
    // Assigning to itself must neither replace the owned objects nor clear them before they are
    // read; the 0.02 below would be lost otherwise.
    a.assign(alias);
    EXPECT_EQ(a.distortion.get(), ownDistortion);
    EXPECT_EQ(a.colourCorrection.get(), ownCorrection);
    EXPECT_EQ(a.distortion->a, 0.02);

    ImageParams b;
    b.assign(a);
    ASSERT_NE(b.distortion, nullptr);
    // A copy owns separate objects with equal contents, including the radius table, of which one
    // entry is sampled.
    EXPECT_NE(b.distortion.get(), a.distortion.get());
    EXPECT_NE(b.colourCorrection.get(), a.colourCorrection.get());
    EXPECT_EQ(b.distortion->a, 0.02);
    EXPECT_EQ(b.distortion->radiusTable[700], a.distortion->radiusTable[700]);
    EXPECT_EQ(b.colourCorrection->exposure, 2.0f);
    EXPECT_EQ(b.yaw, 12);
    EXPECT_EQ(b.vz, 0.5);
    EXPECT_EQ(b.reserved0, 7);

    // Assigning from parameters without a distortion drops ours.
    b.assign(ImageParams());
    EXPECT_EQ(b.distortion, nullptr);

    a.reset();
    // Reset restores the defaults inside the existing objects, so pointers held elsewhere stay
    // valid.
    EXPECT_EQ(a.distortion.get(), ownDistortion);
    EXPECT_EQ(a.colourCorrection.get(), ownCorrection);
    EXPECT_EQ(a.distortion->a, 0.0);
    EXPECT_EQ(a.colourCorrection->exposure, 1.0f);
    EXPECT_EQ(a.yaw, 0.0);
    EXPECT_EQ(a.hfov, 45.0);
    EXPECT_EQ(a.circleRadius, -1.0);
    EXPECT_EQ(a.projection, ProjectionKind::Rectilinear);
}

TEST(ImageParams, ColourCorrectionRecordRoundTripsAndReadsOlderVersions)
{
    ImageParams p;
    ColourCorrection& c = *p.colourCorrection;
    c.vignettingEnabled = true;
    c.exposure = 1.5f;
    c.vignetting[1] = -0.25f;
    c.responseWeights[4] = 0.125;
    c.brightness = 0.75f;
    c.correctionStrength = 0.5f;
    c.blackPoint = 3;
    c.whitePoint = 250;
    c.cameraWhiteBalance[2] = 1.25f;
    c.userWhiteBalance[0] = 0.5f;
    c.referenceWhiteBalance[1] = 2.0f;

    std::stringstream file;
    ASSERT_TRUE(p.writeColourCorrection(file));
    // A 4-byte integer comes first and tells whether a correction follows; the record itself takes
    // 177 bytes.
    EXPECT_EQ(file.str().size(), 4u + 177u);

    ImageParams q;
    ASSERT_TRUE(q.readColourCorrection(file, 42));
    const ColourCorrection& r = *q.colourCorrection;
    EXPECT_TRUE(r.vignettingEnabled);
    EXPECT_EQ(r.exposure, 1.5f);
    EXPECT_EQ(r.vignetting[1], -0.25f);
    EXPECT_EQ(r.responseWeights[4], 0.125);
    EXPECT_EQ(r.brightness, 0.75f);
    EXPECT_EQ(r.correctionStrength, 0.5f);
    EXPECT_EQ(r.blackPoint, 3);
    EXPECT_EQ(r.whitePoint, 250);
    EXPECT_EQ(r.cameraWhiteBalance[2], 1.25f);
    EXPECT_EQ(r.userWhiteBalance[0], 0.5f);
    EXPECT_EQ(r.referenceWhiteBalance[1], 2.0f);
    // Nothing above sets the scale directly. It follows from the levels as 255 / (250 - 3).
    EXPECT_FLOAT_EQ(r.levelScale, 255.0f / 247.0f);

    // Version 39 files hold no user or reference white balance, and before version 42 the
    // estimated exposure lived in the brightness.
    std::stringstream older;
    // Cutting the stream after 129 bytes of the record drops its last 48 bytes, which an older
    // file does not have.
    older.write(file.str().data(), 4 + 129);
    older.seekg(0);
    ImageParams o;
    ASSERT_TRUE(o.readColourCorrection(older, 39));
    EXPECT_EQ(o.colourCorrection->userWhiteBalance[0], 1.0f);
    EXPECT_EQ(o.colourCorrection->exposure, 1.0f);
    EXPECT_EQ(o.colourCorrection->correctionStrength, 1.0f);
    // The old exposure of 1.5 at strength 0.5 is folded into the brightness as 0.75 * 1.25 =
    // 0.9375. Exposure and strength then return to 1, or the correction would count twice.
    EXPECT_FLOAT_EQ(o.colourCorrection->brightness, 0.75f * (0.5f * 1.5f + 0.5f));

    // A record without a correction gives a default one; a truncated one fails.
    std::stringstream none;
    const std::int32_t zero = 0;
    none.write(reinterpret_cast<const char*>(&zero), 4);
    ImageParams n;
    // A changed exposure shows that reading the empty record replaces the old values rather than
    // leaving them.
    n.colourCorrection->exposure = 3.0f;
    ASSERT_TRUE(n.readColourCorrection(none, 42));
    EXPECT_EQ(n.colourCorrection->exposure, 1.0f);
    std::stringstream truncated(file.str().substr(0, 40));
    EXPECT_FALSE(n.readColourCorrection(truncated, 42));
}

TEST(Vec4, Normalize3LeavesTinyVectorsAlone)
{
    // Dividing by a length near zero would blow up noise, so such a vector is returned unchanged.
    // In both cases w takes no part in the length.
    Vec4 tiny(1e-8, 0, 0, 5);
    tiny.normalize3();
    EXPECT_EQ(tiny.x, 1e-8);
    Vec4 v(3, 0, 4, 7);
    v.normalize3();
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_DOUBLE_EQ(v.z, 0.8);
    EXPECT_EQ(v.w, 7);
}

TEST(BuildImageOutline, WalksTheBorderClockwise)
{
    std::vector<Vec4> outline;
    buildImageOutline(32, outline, 600, 400, nullptr, nullptr);
    // Each side contributes 32 points and leaves its end corner to the next side, so corners sit
    // at multiples of 32 and the start is not repeated. The last point is one step of 400 / 32 =
    // 12.5 short of it.
    ASSERT_EQ(outline.size(), 128u);
    EXPECT_EQ(outline[0].x, 0);
    EXPECT_EQ(outline[0].y, 0);
    EXPECT_EQ(outline[32].x, 600);
    EXPECT_EQ(outline[32].y, 0);
    EXPECT_EQ(outline[64].x, 600);
    EXPECT_EQ(outline[64].y, 400);
    EXPECT_EQ(outline[96].x, 0);
    EXPECT_EQ(outline[96].y, 400);
    EXPECT_EQ(outline[127].x, 0);
    EXPECT_DOUBLE_EQ(outline[127].y, 400.0 / 32);
}

TEST(BuildImageOutline, PullsPointsOntoTheFisheyeCircle)
{
    ImageParams p;
    p.distortion = std::make_unique<ImageDistortion>();
    p.distortion->lensMode = 4;
    p.distortion->validRadius = -1; // valid everywhere
    p.circleRadius = 0.9;           // 0.9 half short sides = 180 px
    p.circleCentreX = 0.5;
    p.circleCentreY = 0.5;
    std::vector<Vec4> outline;
    buildImageOutline(8, outline, 600, 400, p.distortion.get(), &p);
    for (const Vec4& v : outline) EXPECT_LE(std::hypot(v.x - 300, v.y - 200), 180 + 1e-9);
    // The corner is 360.6 pixels from the centre and gets pulled in along its radius to 180.
    EXPECT_NEAR(std::hypot(outline[0].x - 300, outline[0].y - 200), 180, 1e-9);

    // A regular lens clips at the model's valid radius instead.
    p.distortion->lensMode = 1;
    // The radius counts in half short sides, so 1.2 * 200 = 240 pixels. The circle radius of 0.9
    // no longer has an effect.
    p.distortion->validRadius = 1.2;
    buildImageOutline(8, outline, 600, 400, p.distortion.get(), &p);
    EXPECT_NEAR(std::hypot(outline[0].x - 300, outline[0].y - 200), 240, 1e-9);
    // With 8 steps per side, index 4 is the middle of the top edge, 200 pixels from the centre,
    // and keeps its place.
    EXPECT_EQ(outline[4].y, 0); // (300, 0) lies inside 240 px
}

TEST(ImageParams, RaysOfPixelsFollowTheCameraOrientation)
{
    ImageParams p;
    p.yaw = 40;
    p.pitch = 15;
    p.roll = -20;
    p.hfov = 70;
    const ImageSize size{900, 600};
    const double f = p.focalLengthPixels(size);
    const reference::Quat camera =
        reference::cameraOrientation(p.yaw * degToRad, p.pitch * degToRad, p.roll * degToRad);

    Vec4 corners[4];
    p.cornerRays(size, 450, 300, corners);
    // Corner order is clockwise from the top left, with y growing downwards.
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].w, 1.0);
        const reference::V3 expected =
            reference::gnomonicRay(camera, signs[i][0] * 450, signs[i][1] * 300, f);
        EXPECT_LT(reference::angleBetween({corners[i].x, corners[i].y, corners[i].z}, expected), 1e-12);
    }
    // The centre ray goes through pixel (450, 300), while the optical axis meets the frame at
    // (449.5, 299.5). This is why the expected ray has an offset of half a pixel each way.
    const Vec4 centre = p.centreRay(size);
    EXPECT_NEAR(std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z), 1.0, 1e-15);
    EXPECT_LT(
        reference::angleBetween({centre.x, centre.y, centre.z}, reference::gnomonicRay(camera, 0.5, 0.5, f)),
        1e-12);
}

} // namespace
