/*
 * Exercises the settings record and the sampling of its tone curves into lookup tables. Settings
 * fields are written directly, and analyse() then derives the flags that tell which groups of
 * adjustments have work to do; the curve resets bring their own flag up to date, and copyTo()
 * refreshes the fusion weight factor. The buildCurveLut tests need no settings record: they feed
 * points straight in, with mode 1 for the cubic curve and mode 2 for straight lines, and check
 * values, ends and bounds.
 */
#include "engine/image/PostProcessingSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace norv;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(PostProcessingSettings, FreshRecordIsNeutral)
{
    PostProcessingSettings s;
    EXPECT_FALSE(s.analyse());
    EXPECT_FALSE(s.colourGroupActive || s.toneGroupActive || s.balanceActive || s.masterCurveActive ||
                 s.colourCurvesActive);
    // Derived from sigma as 1 / (2 * sigma * sigma): 1 / (2 * 0.18 * 0.18) = 1 / 0.0648 =
    // 15.432098.
    EXPECT_FLOAT_EQ(s.lightsWeightFactor, 15.432098f);
    EXPECT_FLOAT_EQ(s.shadowsWeightFactor, 15.432098f);
    EXPECT_EQ(s.sigma, 0.18f);
    EXPECT_EQ(s.saturation, 1.0f);
    EXPECT_EQ(s.whiteScale, 1.0f);
    EXPECT_TRUE(s.toneMapEnabled);
    ASSERT_EQ(s.curveRgb.size(), 2u);
    EXPECT_TRUE(isIdentityCurve(s.curveBlue));
}

TEST(PostProcessingSettings, AnalyseTellsWhichGroupsAreActive)
{
    struct Case
    {
        const char* name;
        std::function<void(PostProcessingSettings&)> change;
        bool colour, tone, balance, master, curves, any;
    };
    // The six flags follow the order of the fields above, with the return value of analyse() last.
    // Clarity belongs to no group, so the return value alone reports it; code that looks just at
    // the group flags would miss it.
    const Case cases[] = {
        {"vibrance", [](auto& s) { s.vibrance = 1.5f; }, true, false, false, false, false, true},
        {"tint", [](auto& s) { s.tint = -3.0f; }, true, false, false, false, false, true},
        {"clarity alone", [](auto& s) { s.clarity = 0.2f; }, false, false, false, false, false, true},
        {"contrast", [](auto& s) { s.contrast = 0.1f; }, false, true, false, false, false, true},
        {"lights", [](auto& s) { s.lights = 10.0f; }, false, true, false, false, false, true},
        {"balance", [](auto& s) { s.midtonesG = 4.0f; }, false, false, true, false, false, true},
        {"master curve", [](auto& s) { s.curveRgb = {{0, 0}, {0.5f, 0.6f}, {1, 1}}; }, false, false, false, true, false, true},
        {"red curve", [](auto& s) { s.curveRed = {{0, 0.1f}, {1, 1}}; }, false, false, false, false, true, true},
        {"one-point curve is the identity", [](auto& s) { s.curveBlue = {{0.3f, 0.3f}}; }, false, false, false, false, false, false},
        {"extra adjustment is read by nothing", [](auto& s) { s.extraAdjustment = 5.0f; }, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostProcessingSettings s;
        c.change(s);
        EXPECT_EQ(s.analyse(), c.any);
        EXPECT_EQ(s.colourGroupActive, c.colour);
        EXPECT_EQ(s.toneGroupActive, c.tone);
        EXPECT_EQ(s.balanceActive, c.balance);
        EXPECT_EQ(s.masterCurveActive, c.master);
        EXPECT_EQ(s.colourCurvesActive, c.curves);
    }
}

TEST(PostProcessingSettings, ResettingAChannelCurveKeepsTheOthersActive)
{
    PostProcessingSettings s;
    s.curveRed = {{0, 0.1f}, {1, 1}};
    s.analyse();
    // The reset recalculates the shared flag itself, without another analyse(). The flag covers
    // the separate colour curves together, so it must stay set while the red curve still bends.
    s.resetGreenCurve();
    EXPECT_TRUE(s.colourCurvesActive);
    s.resetRedCurve();
    EXPECT_FALSE(s.colourCurvesActive);
    EXPECT_TRUE(isIdentityCurve(s.curveRed));

    s.curveRgb = {{0, 0.2f}, {1, 1}};
    s.analyse();
    s.resetMasterCurve();
    EXPECT_FALSE(s.masterCurveActive);
}

TEST(PostProcessingSettings, CopyKeepsTheDestinationsConstructionValues)
{
    PostProcessingSettings a, b;
    a.exposure = 1.5f;
    a.fusionLights = 0.32f;
    a.curveGreen = {{0, 0}, {0.4f, 0.6f}, {1, 1}};
    a.toneMapEnabled = false;
    a.constructionValues[1] = 7.0f;
    a.whiteScale = 2.0f;
    // Adjustment values and curves are copied, but toneMapEnabled and constructionValues stay as b
    // has them.
    a.copyTo(b);
    EXPECT_EQ(b.exposure, 1.5f);
    EXPECT_EQ(b.whiteScale, 2.0f);
    ASSERT_EQ(b.curveGreen.size(), 3u);
    EXPECT_EQ(b.curveGreen[1].y, 0.6f);
    EXPECT_TRUE(b.toneMapEnabled);
    EXPECT_EQ(b.constructionValues[1], 1.0f);
    // The width is sigma plus fusionLights, 0.18 + 0.32 = 0.5, so the factor becomes 2. The copy
    // has to work this out, since the test assigned the field of a directly.
    EXPECT_FLOAT_EQ(b.lightsWeightFactor, 1.0f / (2.0f * 0.5f * 0.5f));
    a.copyTo(a); // copying onto itself changes nothing
    EXPECT_FALSE(a.toneMapEnabled);
}

TEST(PostProcessingSettings, SanitiseMakesValuesFromFilesSafe)
{
    PostProcessingSettings s;
    // Non-finite numbers fall back to the neutral value of their field (exposure 0, vibrance 1),
    // whereas finite ones outside the range move to the nearest limit.
    s.exposure = nan;
    s.compression = 40.0f; // 2^compression would overflow
    s.midtones = 125.0f;   // would divide by zero in the midtones curve
    s.vibrance = inf;
    s.sigma = 0.0f;        // would make the fusion weights infinite
    s.shadowsB = -1e9f;
    s.extraAdjustment = -inf;
    s.blackpoint = -3.0f;
    s.whitepoint = -40.0f; // within what the HDR panel stores
    // The point with NaN is dropped, and the other three are clamped to 0..1 and sorted by x: -0.2
    // becomes 0, 0.9 stays, and the point 1.7, 2.0 becomes 1, 1.
    s.curveRgb = {{0.9f, 0.1f}, {nan, 0.5f}, {1.7f, 2.0f}, {-0.2f, 0.0f}};
    // Dropping the one point leaves nothing, so the curve turns into the two-point identity.
    s.curveRed = {{0.5f, nan}};
    s.sanitise();
    EXPECT_EQ(s.exposure, 0.0f);
    EXPECT_EQ(s.compression, 1.0f);
    EXPECT_EQ(s.midtones, 100.0f);
    EXPECT_EQ(s.vibrance, 1.0f);
    EXPECT_EQ(s.sigma, 0.01f);
    EXPECT_TRUE(std::isfinite(s.lightsWeightFactor));
    EXPECT_EQ(s.shadowsB, -100.0f);
    EXPECT_EQ(s.extraAdjustment, 0.0f);
    EXPECT_EQ(s.blackpoint, -1.0f);
    EXPECT_EQ(s.whitepoint, -40.0f);
    ASSERT_EQ(s.curveRgb.size(), 3u);
    EXPECT_EQ(s.curveRgb[0].x, 0.0f);
    EXPECT_EQ(s.curveRgb[1].x, 0.9f);
    EXPECT_EQ(s.curveRgb[2].x, 1.0f);
    EXPECT_EQ(s.curveRgb[2].y, 1.0f);
    EXPECT_TRUE(isIdentityCurve(s.curveRed));
    EXPECT_EQ(s.curveRed.size(), 2u);
}

// ---- buildCurveLut ----

TEST(BuildCurveLut, StraightIdentityGivesTheExactRamp)
{
    // Filling with -1 first makes an entry the function skipped fail the comparison. The exact
    // check works because k / 256 has no rounding error in float.
    std::vector<float> out(257, -1.0f);
    buildCurveLut(2, {{0, 0}, {1, 1}}, out.data(), 257);
    for (int k = 0; k < 257; ++k) EXPECT_EQ(out[k], float(k) / 256.0f) << k;
}

TEST(BuildCurveLut, CubicIdentityFollowsTheDiagonal)
{
    for (int count : {64, 256, 257}) {
        SCOPED_TRACE(count);
        std::vector<float> out(count);
        buildCurveLut(1, {{0, 0}, {1, 1}}, out.data(), count);
        for (int k = 0; k < count; ++k) EXPECT_NEAR(out[k], float(k) / float(count - 1), 0.5 / (count - 1)) << k;
    }
}

TEST(BuildCurveLut, FlatBeforeTheFirstAndAfterTheLastPoint)
{
    std::vector<float> out(257);
    buildCurveLut(1, {{0.25f, 0.2f}, {0.75f, 0.9f}}, out.data(), 257);
    // The fills scale by count: rnd(257 * 0.25) = 64 and rnd(257 * 0.75) = 193.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], 0.2f) << k;
    for (int k = 193; k < 257; ++k) EXPECT_EQ(out[k], 0.9f) << k;
    for (int k = 64; k < 193; ++k) {
        EXPECT_GE(out[k], 0.2f) << k;
        EXPECT_LE(out[k], 0.9f) << k;
    }
}

// Catmull-Rom in double precision, sampled much more finely, as the independent reference: for
// each table position the value of the last sample that rounds to it.
std::vector<double> referenceCurve(const ToneCurve& p, int count)
{
    std::vector<double> ref(count, std::nan(""));
    const int n = int(p.size());
    for (int i = 0; i < n; ++i) {
        // Past either end the end point stands in for the missing neighbour. On the last pass b, c
        // and d are all the last point; with that point at x = 1 the samples clamp to 1 and land
        // in the final entry.
        const CurvePoint a = p[std::max(i - 1, 0)], b = p[i], c = i + 1 < n ? p[i + 1] : p[i],
                         d = i + 2 < n ? p[i + 2] : c;
        auto cr = [](double a, double b, double c, double d, double t) {
            // At t = 0 this gives b and at t = 1 it gives c, so the curve runs through its points;
            // a and d only shape the slopes.
            return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t * t + (3 * b - a - 3 * c + d) * t * t * t);
        };
        for (int s = 0; s < 200000; ++s) {
            const double t = s / 200000.0;
            const double x = std::clamp(cr(a.x, b.x, c.x, d.x, t), 0.0, 1.0);
            const double y = std::clamp(cr(a.y, b.y, c.y, d.y, t), 0.0, 1.0);
            // Adding 0.5 rounds to the nearest entry, and the clamp on x keeps the index within
            // 0..count - 1. Later samples overwrite earlier ones.
            ref[int(x * (count - 1) + 0.5)] = y;
        }
    }
    return ref;
}

TEST(BuildCurveLut, CubicSegmentsMatchADoublePrecisionReference)
{
    const ToneCurve curves[] = {
        {{0, 0}, {0.3f, 0.5f}, {0.7f, 0.6f}, {1, 1}},
        {{0, 0.1f}, {0.2f, 0.05f}, {0.5f, 0.8f}, {0.9f, 0.85f}, {1, 0.7f}},
    };
    for (const ToneCurve& curve : curves) {
        for (int count : {64, 257}) {
            SCOPED_TRACE(count);
            std::vector<float> out(count);
            buildCurveLut(1, curve, out.data(), count);
            const std::vector<double> ref = referenceCurve(curve, count);
            for (int k = 0; k < count; ++k) {
                if (!std::isnan(ref[k])) {
                    EXPECT_NEAR(out[k], ref[k], 2e-3) << k;
                }
            }
        }
    }
}

TEST(BuildCurveLut, HostilePointsStayInsideTheTableAndFillEveryEntry)
{
    struct Case
    {
        const char* name;
        int mode;
        ToneCurve points;
        int count;
    };
    // Equal x values make a segment without width, where a slope would divide by zero, and a table
    // of one entry makes count - 1 zero.
    const Case cases[] = {
        {"x above one", 1, {{0, 0}, {1.8f, 0.5f}}, 257},
        {"first x above one", 1, {{3.0f, 0.4f}, {5.0f, 1.0f}}, 64},
        {"unsorted", 1, {{1, 1}, {0.2f, 0.9f}, {0, 0}, {0.6f, 0.1f}}, 257},
        {"NaN and infinity", 1, {{nan, 0.3f}, {0.5f, inf}, {0, 0}, {1, 1}}, 257},
        {"negative", 2, {{-4.0f, -1.0f}, {0.5f, 0.5f}}, 257},
        {"no points", 1, {}, 64},
        {"one point", 2, {{0.4f, 0.3f}}, 64},
        {"equal x", 2, {{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}}, 257},
        {"closer than one entry", 2, {{0, 0}, {0.5f, 0.3f}, {0.501f, 0.7f}, {1, 1}}, 257},
        {"one entry", 1, {{0, 0}, {1, 1}}, 1},
        {"wide table", 1, {{0, 0}, {0.5f, 0.9f}, {1, 1}}, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr float canary = -12345.0f;
        // Eight guard entries on either side catch writes outside the table, and an entry left
        // unfilled still holds the guard value, which fails the range check below.
        std::vector<float> buffer(c.count + 16, canary);
        float* out = buffer.data() + 8;
        buildCurveLut(c.mode, c.points, out, c.count);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(buffer[k], canary);
            EXPECT_EQ(buffer[8 + c.count + k], canary);
        }
        for (int k = 0; k < c.count; ++k) {
            // Written as one condition that must hold, so that NaN, for which both comparisons are
            // false, fails too.
            ASSERT_TRUE(out[k] >= 0.0f && out[k] <= 1.0f) << k << " holds " << out[k];
        }
    }
    std::vector<float> out(64, 0.5f);
    buildCurveLut(1, {}, out.data(), 64);
    EXPECT_EQ(out[63], 1.0f); // no points: the identity
    buildCurveLut(2, {{0.4f, 0.3f}}, out.data(), 64);
    EXPECT_EQ(out[0], 0.3f);
    EXPECT_EQ(out[63], 0.3f);
    buildCurveLut(1, {{0, 0}, {1, 1}}, out.data(), 0); // nothing to fill
}

} // namespace
