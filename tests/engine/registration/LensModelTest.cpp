#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/ImageDistortion.h"
#include "engine/registration/LensDistortionFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv::QMRegistration {
namespace {

// A frame with what applyToPoint reads, for an image of w x h.
FrameGeometry frameOf(double w, double h, double focal)
{
    FrameGeometry f;
    f.width = w;
    f.height = h;
    f.focal = focal;
    f.centreX = (w - 1) / 2;
    f.centreY = (h - 1) / 2;
    f.halfDiagonal = std::sqrt(w * w + h * h) / 2;
    f.halfShortSide = std::min(w, h) / 2;
    return f;
}

struct RoundTripCase
{
    int lensMode;
    double a, b, c, d;
    double shift[2];
    int width, height;
};

// Image -> ideal through the closed form, then ideal -> image through the table, must come back to
// the pixel: the two directions describe one lens.
TEST(LensModel, ImageToIdealAndBackReturnsThePixel)
{
    const RoundTripCase cases[] = {
        {1, -0.005, 0.01, -0.01, 0.005, {0.0, 0.0}, 600, 400},
        {2, 0.01, -0.02, 0.03, -0.04, {0.01, -0.02}, 600, 400}, // landscape shift
        {1, 0.01, 0.0, -0.02, 0.0, {0.015, 0.01}, 400, 600},    // portrait shift
        {3, 0.0, 0.02, -0.05, 0.01, {0.0, 0.0}, 600, 400},      // full-frame fisheye
        {4, 0.0, 0.0, 0.0, 0.0, {0.0, 0.0}, 500, 500},          // circular fisheye, square
    };
    for (const RoundTripCase& t : cases) {
        SCOPED_TRACE(t.lensMode);
        ImageDistortion d;
        d.a = t.a;
        d.b = t.b;
        d.c = t.c;
        d.d = t.d;
        double* shift = t.width > t.height ? d.shiftLandscape : d.shiftPortrait;
        shift[0] = t.shift[0];
        shift[1] = t.shift[1];
        d.lensMode = t.lensMode;
        d.prepare(t.width, t.height);
        const double focal = t.lensMode >= 3 ? t.width / 2.0 : t.width * 0.9;
        const FrameGeometry frame = frameOf(t.width, t.height, focal);
        const double k[4] = {d.a, d.b, d.c, d.d};
        const double shifts[4] = {d.shiftPortrait[0], d.shiftPortrait[1], d.shiftLandscape[0], d.shiftLandscape[1]};
        for (double fx : {-0.45, -0.2, 0.0, 0.1, 0.3, 0.44})
            for (double fy : {-0.4, 0.0, 0.25, 0.45}) {
                double x = fx * t.width, y = fy * t.height;
                ImageDistortion::undistortRadial(x, y, k, shifts, t.width / 2.0, t.height / 2.0, 1.0, focal,
                                                 t.lensMode, false);
                Vec4 p(x, y, 0.0, 1.0);
                d.applyToPoint(p, std::sqrt(x * x + y * y), frame);
                ASSERT_GE(p.z, 0.0);
                // The table's 0.1-unit steps bound the error to a few hundredths of a pixel here.
                EXPECT_NEAR(p.x, fx * t.width, 0.05) << fx << " " << fy;
                EXPECT_NEAR(p.y, fy * t.height, 0.05) << fx << " " << fy;
            }
    }
}

TEST(LensModel, FisheyeCentreStaysFiniteAndIdentityTableIsExact)
{
    ImageDistortion d;
    d.lensMode = 3;
    d.prepare(600, 400);
    // r = 0 once divided 0 by 0 in the fisheye step.
    Vec4 p(0.0, 0.0, 0.0, 1.0);
    d.applyToPoint(p, 0.0, frameOf(600, 400, 300));
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
    double x = 0.0, y = 0.0;
    ImageDistortion::fisheyeToRectilinear(x, y, 300.0);
    EXPECT_EQ(x, 0.0);
    // Zero coefficients: every entry lies within one step above its index, the last is unreached.
    for (int i = 1; i < 2048; ++i) {
        ASSERT_GE(d.radiusTable[i], i);
        ASSERT_LT(d.radiusTable[i], i + 0.1 + 1e-9);
    }
    EXPECT_EQ(d.radiusTable[2048], -100000.0);
    EXPECT_EQ(d.validRadius, -1.0);
    // Beyond the cap the fisheye step keeps the factor of the cap.
    x = 1000.0;
    y = 0.0;
    ImageDistortion::fisheyeToRectilinear(x, y, 300.0);
    EXPECT_NEAR(x, std::tan(1.5692255304681018) * 300.0 / (1.5692255304681018 * 300.0) * 1000.0, 1e-6);
}

TEST(LensModel, PortraitImageIgnoresTheLandscapeShift)
{
    double x = 10.0, y = 20.0;
    const double k[4] = {0, 0, 0, 0};
    const double shifts[4] = {0.0, 0.0, 0.3, 0.3};
    ImageDistortion::undistortRadial(x, y, k, shifts, 200, 300, 1.0, 500.0, 1, false);
    EXPECT_DOUBLE_EQ(x, 10.0);
    EXPECT_DOUBLE_EQ(y, 20.0);
    ImageDistortion::undistortRadial(x, y, k, shifts, 200, 200, 1.0, 500.0, 1, false); // square: portrait
    EXPECT_DOUBLE_EQ(x, 10.0);
}

TEST(LensModel, OldModelInverseFitReturnsTheRadius)
{
    for (int mode : {1, 2}) {
        ImageDistortion d;
        d.oldModel = true;
        d.a = 0.01;
        d.b = -0.02;
        d.c = 0.03;
        d.d = -0.05;
        d.lensMode = mode;
        d.prepare(600, 400);
        EXPECT_FALSE(d.radiusTable);
        ASSERT_NE(d.inverse[3], 0.0);
        const FrameGeometry frame = frameOf(600, 400, 500);
        for (double fx : {0.05, 0.2, 0.35}) {
            double x = fx * 600, y = fx * 300;
            ImageDistortion::undistortOld(x, y, d.a, d.b, d.c, d.d, frame.centreX, frame.centreY);
            Vec4 p(x, y, 0.0, 1.0);
            d.applyToPoint(p, std::sqrt(x * x + y * y), frame);
            EXPECT_NEAR(p.x, fx * 600, 0.05);
            EXPECT_NEAR(p.y, fx * 300, 0.05);
        }
        const ImageDistortion copy(d);
        EXPECT_FALSE(copy.radiusTable);
        EXPECT_EQ(copy.inverse[0], d.inverse[0]);
    }
    // Zero coefficients: the identity inverse; reset of an old model refits for 1 x 1.
    ImageDistortion zero;
    zero.oldModel = true;
    zero.prepare(600, 400);
    for (double q : zero.inverse)
        EXPECT_EQ(q, 0.0);
    EXPECT_EQ(zero.inverseNorm, 1.0);
}

TEST(LensModel, OldModelWhoseNormIsNotPositiveKeepsTheIdentityInverse)
{
    ImageDistortion d;
    d.oldModel = true;
    d.d = -3.0; // P(e) = 1 - 3 e + ... < 0 at e = 0.55
    d.prepare(600, 400);
    for (double q : d.inverse)
        EXPECT_EQ(q, 0.0);
    EXPECT_EQ(d.inverseNorm, 1.0);
}

TEST(LensModel, OldModelTaskBoundsAndResiduals)
{
    const double k[4] = {0, 0, 0, 0};
    MinimizeDistortionOldTask one(k, 0.5, 0.5, 1), two(k, 0.5, 0.5, 2);
    double lo[4], hi[4], f[4];
    one.getBounds(lo, hi, f);
    EXPECT_DOUBLE_EQ(lo[0], -0.15);
    EXPECT_DOUBLE_EQ(hi[1], 0.24);
    EXPECT_DOUBLE_EQ(hi[3], 0.3);
    EXPECT_EQ(f[2], -1.0);
    two.getBounds(lo, hi, f);
    EXPECT_DOUBLE_EQ(lo[2], -15.0);
    // 1 x 1: the samples span 1/133 .. 150/133 of sqrt(0.5).
    EXPECT_NEAR(one.sampleRadii[0], 0.0053, 1e-4);
    EXPECT_NEAR(one.sampleRadii[149], 0.797, 1e-3);
    double r[150];
    const double x[4] = {0, 0, 0, 0};
    one.evaluate(x, r, -1, -1, nullptr);
    for (double v : r)
        EXPECT_NEAR(v, 0.0, 1e-15);
}

} // namespace
} // namespace norv::QMRegistration
