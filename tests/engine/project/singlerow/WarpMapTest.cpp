#include "engine/project/singlerow/WarpMap.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/registration/LensDistortionFit.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace norv::singlerow {
namespace {

constexpr double pi = std::numbers::pi;

// The focal length in mm that gives `focalPixels` on a w x h image with a 36 x 24 film.
double focalMm(double focalPixels, int w, int h)
{
    return focalPixels * std::hypot(36.0, 24.0) / std::hypot(double(w), double(h));
}

// The backward maps of OpenCV's rotation warpers (scale = focal length, identity rotation, the
// principal point in the image centre) are the inverse cylindrical and equirectangular
// projections; a regular map without tilt or barrel must give the same source positions.
TEST(WarpMap, RegularMapIsTheInverseOfOpenCvsCylinderAndSphere)
{
    const int w = 640, h = 480;
    const double f = 500.0;
    for (const bool spherical : {false, true}) {
        SCOPED_TRACE(spherical ? "spherical" : "cylindrical");
        WarpMap map;
        map.buildRegular(w, h, 36, 24, focalMm(f, w, h), 0.5, 0, spherical);
        ASSERT_NEAR(map.focalPixels(), f, 1e-9);
        ASSERT_FALSE(map.tiltOn());
        ASSERT_FALSE(map.barrelOn());

        cv::Mat K = (cv::Mat_<float>(3, 3) << float(f), 0, float(w / 2.0), 0, float(f), float(h / 2.0), 0, 0, 1);
        cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
        cv::Mat xmap, ymap;
        cv::Rect roi;
        if (spherical) {
            cv::detail::SphericalWarper warper{float(f)};
            roi = warper.buildMaps(cv::Size(w, h), K, R, xmap, ymap);
        } else {
            cv::detail::CylindricalWarper warper{float(f)};
            roi = warper.buildMaps(cv::Size(w, h), K, R, xmap, ymap);
        }
        // OpenCV's sphere measures v from the pole; ours from the horizon row.
        const double vOffset = spherical ? f * pi / 2 : 0.0;
        int compared = 0;
        for (int row = 0; row < ymap.rows; row += 7)
            for (int col = 0; col < xmap.cols; col += 5) {
                const double cvX = xmap.at<float>(row, col), cvY = ymap.at<float>(row, col);
                if (cvX < 0 || cvY < 0 || cvX >= w || cvY >= h) continue;
                const double u = roi.x + col, v = roi.y + row - vOffset;
                double xs, ys;
                ASSERT_TRUE(map.toSource(u + w / 2.0 - map.firstColumn(), v + h / 2.0, xs, ys));
                // OpenCV works in single precision.
                EXPECT_NEAR(xs, cvX, 2e-3 * std::max(1.0, std::fabs(cvX - w / 2.0)) + 2e-3) << u << "," << v;
                EXPECT_NEAR(ys, cvY, 2e-3 * std::max(1.0, std::fabs(cvY - h / 2.0)) + 2e-3) << u << "," << v;
                ++compared;
            }
        EXPECT_GT(compared, 5000);
    }
}

// The row form (tables for level maps) gives what the point form gives.
TEST(WarpMap, RowsMapLikePoints)
{
    struct Case
    {
        bool wide, spherical;
        double horizon, barrel, focal;
    } cases[] = {{false, false, 0.5, 0, 30}, {false, true, 0.5, 0, 30}, {false, false, 0.3, 0, 30},
                 {false, false, 0.5, 60, 30}, {true, true, 0.4, 0, 20}, {false, false, 0.5, 0, 3}};
    for (const Case& c : cases) {
        WarpMap map(c.wide, 300, 200, 36, 24, c.focal, c.horizon, c.barrel, nullptr, c.spherical, 0, 0, false, nullptr);
        const int n = map.warpedWidth() + 5;
        std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
        for (int y : {-400, 0, 77, 199, 900}) {
            map.toSourceRow(y, n, xs.data(), ys.data());
            for (int x = 0; x < n; ++x) {
                double px, py;
                map.toSource(x, y, px, py);
                EXPECT_NEAR(xs[std::size_t(x)], px, 1e-9 * std::max(1.0, std::fabs(px)));
                EXPECT_NEAR(ys[std::size_t(x)], py, 1e-9 * std::max(1.0, std::fabs(py)));
            }
        }
    }
}

TEST(WarpMap, ColumnRangeCoversTheWarpedImage)
{
    const int w = 640, h = 480;
    WarpMap map;
    map.buildRegular(w, h, 36, 24, focalMm(500, w, h), 0.5, 0, false);
    // The warped width is where the source column stays inside: W/2 + f tan(d / f) in [0, W).
    const double halfAngle = std::atan(w / 2.0 / 500.0);
    EXPECT_NEAR(map.warpedWidth(), 2 * 500 * halfAngle, 2.0);
    double xs, ys;
    ASSERT_TRUE(map.toSource(map.warpedWidth() / 2.0, h / 2.0, xs, ys));
    EXPECT_NEAR(xs, w / 2.0, 2.0);
    EXPECT_NEAR(ys, h / 2.0, 1e-9);
}

// A short focal length puts columns a quarter turn or more from the axis, where tan() passes
// through infinity: those positions have no source and nothing non-finite comes out.
TEST(WarpMap, PositionsBeyondAQuarterTurnHaveNoSource)
{
    const int w = 2000, h = 400;
    for (const bool wide : {false, true})
        for (const double focal : {2.0, 0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(testing::Message() << "wide " << wide << " focal " << focal);
            WarpMap map(wide, w, h, 36, 24, focal, 0.5, 0, nullptr, false, 0, 0, false, nullptr);
            EXPECT_TRUE(std::isfinite(map.focalPixels()));
            EXPECT_GT(map.focalPixels(), 0);
            EXPECT_GT(map.warpedWidth(), 0);
            EXPECT_LE(map.warpedWidth(), w);
            for (double x = -3 * w; x <= 3 * w; x += 7.5)
                for (double y : {-1000.0, 0.0, 200.0, 5000.0}) {
                    double xs = 0, ys = 0;
                    const bool found = map.toSource(x, y, xs, ys);
                    EXPECT_TRUE(std::isfinite(xs) && std::isfinite(ys));
                    if (!found) {
                        EXPECT_EQ(xs, -1.0);
                        EXPECT_EQ(ys, -1.0);
                    }
                }
        }
    WarpMap map;
    map.buildRegular(w, h, 36, 24, 2.0, 0.5, 0, false);
    double xs, ys;
    EXPECT_FALSE(map.toSource(map.focalPixels() * pi / 2 + w / 2.0 - map.firstColumn(), 10, xs, ys));
}

TEST(WarpMap, TiltFollowsTheHorizonAndUsesTheAcosTable)
{
    for (double x = 0.0; x <= 1.0; x += 0.01234)
        EXPECT_NEAR(tableAcos(x), std::acos(x), 2e-3) << x; // near 1 one step is ~ sqrt(2/262144)
    EXPECT_NEAR(tableAcos(0.5), std::acos(0.5), 1e-5);
    EXPECT_EQ(tableAcos(-3), std::acos(0.0));
    EXPECT_EQ(tableAcos(7), 0.0);

    WarpMap level, tilted;
    level.buildRegular(400, 300, 36, 24, 30, 0.5, 0, false);
    tilted.buildRegular(400, 300, 36, 24, 30, 0.3, 0, false);
    EXPECT_FALSE(level.tiltOn());
    EXPECT_TRUE(tilted.tiltOn());
    const double f = tilted.focalPixels();
    EXPECT_NEAR(std::tan(tilted.tiltAngle()), (std::min(0.7 * 300, 299.0) - 150) / f, 1e-12);
    // On the optical axis the warped horizon row comes from the source row at the horizon's
    // height: H / 2 - tan(u) f = 0.3 H.
    double xs, ys;
    ASSERT_TRUE(tilted.toSource(200 - tilted.firstColumn(), 0.3 * 300, xs, ys));
    EXPECT_NEAR(xs, 200, 1e-9);
    EXPECT_NEAR(ys, 90, 1e-9);
}

TEST(WarpMap, BarrelAmountZeroIsOffAndACorrectionNeedsAStrength)
{
    WarpMap plain, bent;
    plain.buildRegular(400, 300, 36, 24, 30, 0.5, 0, false);
    bent.buildRegular(400, 300, 36, 24, 30, 0.5, 75, false);
    EXPECT_FALSE(plain.barrelOn());
    EXPECT_TRUE(bent.barrelOn());
    double px, py, bx, by;
    ASSERT_TRUE(plain.toSource(10, 10, px, py));
    ASSERT_TRUE(bent.toSource(10, 10, bx, by));
    EXPECT_GT(std::hypot(px - bx, py - by), 1.0);

    WarpMap map;
    map.setUpCorrection(400, 300, 0, 0.5, false);
    EXPECT_FALSE(map.correctionOn());
    std::uint8_t pixel[4] = {10, 20, 30, 0};
    map.correct8(pixel, 0, 0);
    EXPECT_EQ(pixel[0], 10);
}

// The contrast tables: a levels stretch (40..215 to 0..255, 40..65495 to 0..65535), then the
// 5/3 gamma.
TEST(WarpMap, ContrastTablesFollowLevelsThenGamma)
{
    WarpMap eight, sixteen;
    eight.setUpCorrection(100, 100, 50, 0.5, false);
    sixteen.setUpCorrection(100, 100, 50, 0.5, true);
    const auto gamma = [](double e, double max) { return std::trunc(std::pow(e / max, 5.0 / 3.0) * max + 0.5); };
    EXPECT_EQ(eight.table8(39), 0);
    EXPECT_EQ(eight.table8(215), 255); // levels give 255
    EXPECT_EQ(eight.table8(100), gamma((95869 * 60) / 65536, 255));
    EXPECT_EQ(sixteen.table16(65495), gamma(65534, 65535));
    EXPECT_EQ(sixteen.table16(65535), 65535);
    EXPECT_EQ(sixteen.table16(1000), gamma((4101LL * 960) / 4096, 65535));
}

TEST(WarpMap, FalloffBrightensOrDarkensTowardsTheCornersAndSkipsEmptyPixels)
{
    WarpMap brighter, darker;
    brighter.setUpCorrection(200, 100, 60, 0.0, false);
    darker.setUpCorrection(200, 100, -60, 0.0, false);
    std::uint8_t centre[4] = {80, 100, 120, 0}, corner[4] = {80, 100, 120, 0}, dark[4] = {80, 100, 120, 0};
    brighter.correct8(centre, 100, 50);
    brighter.correct8(corner, 0, 0);
    darker.correct8(dark, 0, 0);
    EXPECT_EQ(centre[2], 120); // rho 0: no change
    EXPECT_EQ(centre[0], 80);
    EXPECT_GT(corner[2], 120);
    EXPECT_LT(dark[2], 120);
    EXPECT_EQ(corner[3], 0);

    std::uint8_t empty[4] = {1, 2, 3, 255};
    brighter.correct8(empty, 0, 0);
    EXPECT_EQ(empty[0], 1);
    std::uint16_t empty16[4] = {1, 2, 3, 65280};
    brighter.correct16(empty16, 0, 0);
    EXPECT_EQ(empty16[2], 3);
    std::uint16_t deep[4] = {20000, 30000, 40000, 0};
    darker.correct16(deep, 0, 0);
    EXPECT_LT(deep[2], 40000);
}

// With a lens model every source position is the ideal one carried through the model: undoing
// the model at the found position (its closed image-to-ideal form) gives back where the map
// without it points. The barrel term gives way to the model.
TEST(WarpMap, LensModelCarriesEveryPositionIntoTheDistortedSource)
{
    const int w = 600, h = 400;
    const double zero[2] = {0, 0};
    const auto model = QMRegistration::makeLensDistortion(0.0, 0.015, 0.0, 0.0, zero, zero, 1, false, w, h);
    for (const double horizon : {0.5, 0.35}) {
        WarpMap ideal, lens;
        ideal.buildRegular(w, h, 36, 24, 30, horizon, 0, false);
        lens.buildRegular(w, h, 36, 24, 30, horizon, 60, false, model.get());
        EXPECT_TRUE(lens.hasLensModel());
        EXPECT_FALSE(lens.barrelOn());
        EXPECT_EQ(lens.warpedWidth(), ideal.warpedWidth());
        const int size[2] = {w, h};
        double moved = 0;
        for (int y = 10; y < h; y += 37)
            for (int x = 5; x < lens.warpedWidth(); x += 41) {
                double ix, iy, lx, ly;
                ASSERT_TRUE(ideal.toSource(x, y, ix, iy));
                // Beyond the model's reach there is no source; that only happens outside the image.
                if (!lens.toSource(x, y, lx, ly)) {
                    EXPECT_TRUE(ix < 0 || iy < 0 || ix >= w || iy >= h) << x << "," << y;
                    continue;
                }
                moved = std::max(moved, std::hypot(lx - ix, ly - iy));
                double ux = lx, uy = ly;
                model->undistortPixel(ux, uy, lens.focalPixels(), size);
                EXPECT_NEAR(ux, ix, 0.05) << x << "," << y;
                EXPECT_NEAR(uy, iy, 0.05) << x << "," << y;
            }
        EXPECT_GT(moved, 3.0); // the model does move the corners
        // The row form takes the lens into account as well.
        std::vector<double> xs(std::size_t(lens.warpedWidth())), ys(xs.size());
        lens.toSourceRow(50, lens.warpedWidth(), xs.data(), ys.data());
        double px, py;
        lens.toSource(17, 50, px, py);
        EXPECT_NEAR(xs[17], px, 1e-9 * std::fabs(px));
        EXPECT_NEAR(ys[17], py, 1e-9 * std::fabs(py));
    }
}

// The colour path undoes the image's vignetting: a grey scene darkened towards the corners by the
// model's gain (in linear light, through the response curve) comes back flat. The correction's
// own exposure and white balance are left to the render's colour tables, so without vignetting
// the correction is off.
TEST(WarpMap, ColourCorrectionUndoesTheVignettingOfItsImage)
{
    const int w = 300, h = 200;
    ColourCorrection c;
    c.vignettingEnabled = true;
    c.vignetting[0] = 0.0f, c.vignetting[1] = 0.05f, c.vignetting[2] = -0.35f;
    c.exposure = 1.7f; // not applied by the warp
    c.rebuildTables();
    WarpMap eight, sixteen;
    eight.setUpCorrection(w, h, 40, 0.5, false, &c);
    sixteen.setUpCorrection(w, h, 40, 0.5, true, &c);
    ASSERT_TRUE(eight.correctionOn());
    ASSERT_TRUE(eight.hasColourCorrection());
    const double halfDiagonal = std::hypot(w, h) / 2;
    // Darkens linear value `lin` at (x, y) as the lens did and encodes it through the response.
    const auto vignetted = [&](double lin, double x, double y) {
        const double r = std::hypot(x - w / 2.0, y - h / 2.0) / halfDiagonal, q = r * r;
        const double gain = 1 + c.vignetting[2] * q + c.vignetting[1] * q * q + c.vignetting[0] * q * q * q;
        return ColourCorrection::lookupOpenBelow(c.responseCurve, float(lin * gain));
    };
    for (const double lin : {0.08, 0.2, 0.45}) {
        const double flat = ColourCorrection::lookupOpenBelow(c.responseCurve, float(lin));
        for (const auto& [x, y] : {std::pair{150.0, 100.0}, {60.0, 40.0}, {0.0, 0.0}, {300.0, 200.0}, {20.0, 180.0}}) {
            const double v = vignetted(lin, x, y);
            std::uint8_t p8[4];
            p8[0] = p8[1] = p8[2] = std::uint8_t(std::lround(v * 255));
            p8[3] = 0;
            eight.correct8(p8, x, y);
            EXPECT_NEAR(p8[1], flat * 255, 2.5) << lin << " at " << x << "," << y;
            EXPECT_EQ(p8[3], 0);
            std::uint16_t p16[4];
            p16[0] = p16[1] = p16[2] = std::uint16_t(std::lround(v * 65535));
            p16[3] = 0;
            sixteen.correct16(p16, x, y);
            EXPECT_NEAR(p16[2], flat * 65535, 0.004 * 65535) << lin << " at " << x << "," << y;
        }
    }
    std::uint8_t empty[4] = {9, 9, 9, 255};
    eight.correct8(empty, 0, 0);
    EXPECT_EQ(empty[0], 9);

    ColourCorrection neutral;
    neutral.exposure = 0.5f; // exposure and white balance are the render's: nothing for the warp
    neutral.whiteBalanceEnabled = true;
    neutral.cameraWhiteBalance[0] = 1.3f;
    neutral.userWhiteBalance[2] = 0.8f;
    neutral.rebuildTables();
    WarpMap off;
    off.setUpCorrection(w, h, 40, 0.5, false, &neutral);
    EXPECT_FALSE(off.correctionOn());
}

} // namespace
} // namespace norv::singlerow
