#include "engine/photometric/ResponseCurves.h"
#include "engine/photometric/InverseEmorBasis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using namespace norv;

using Curve = std::array<float, 1024>;

constexpr double defaultWeights[5] = {3.55, -0.6, 0.17, -0.03, 0.0};

Curve linearizationOf(const double weights[5])
{
    invalidateCurveCaches();
    Curve c;
    buildLinearizationCurve(c.data(), weights);
    return c;
}

Curve responseOf(const Curve& linearization, const double weights[5])
{
    Curve r;
    buildResponseCurve(linearization.data(), r.data(), weights);
    return r;
}

// The model evaluated here from the published basis, in double precision, without the
// monotone pass.
double modelAt(int j, const double weights[5])
{
    double v = inverseEmorBasis[0][j];
    for (int k = 1; k <= 5; ++k) v += weights[k - 1] * inverseEmorBasis[k][j];
    return v;
}

TEST(InverseEmorBasis, MatchesThePublishedSamplesAndChecksum)
{
    // The first samples as published (six digits), the ends of every row, and a checksum of all
    // 6144 values so that no sample can change unnoticed.
    const double g0[4] = {0.0, 0.001477, 0.002738, 0.003858};
    const double h1[4] = {0.0, -0.000371, -0.000681, -0.000954};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(inverseEmorBasis[0][j], g0[j], 5e-7) << j;
        EXPECT_NEAR(inverseEmorBasis[1][j], h1[j], 5e-7) << j;
    }
    EXPECT_EQ(inverseEmorBasis[0][1023], 1.0);
    EXPECT_NEAR(inverseEmorBasis[0][510], 0.2483, 5e-5);
    for (int k = 1; k < 6; ++k) {
        EXPECT_EQ(inverseEmorBasis[k][0], 0.0) << k;
        EXPECT_EQ(inverseEmorBasis[k][1023], 0.0) << k;
    }
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the bit patterns
    double sums[6] = {};
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 1024; ++j) {
            std::uint64_t bits;
            std::memcpy(&bits, &inverseEmorBasis[k][j], 8);
            for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
            sums[k] += inverseEmorBasis[k][j];
        }
    EXPECT_EQ(hash, 8526912546746537220ull);
    const double expectedSums[6] = {322.2496491549999, -29.685925041699978, -4.843133043029979,
                                    -8.86379743795002, -2.5314757842199866, -3.248581764379999};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(sums[k], expectedSums[k], 1e-9) << k;
}

TEST(ResponseCurves, LinearizationFollowsTheModelWithinTheStepBounds)
{
    struct Case
    {
        const char* name;
        double weights[5];
        double lastSampleMin, lastSampleMax;
    };
    const Case cases[] = {
        {"zero weights: the mean curve", {0, 0, 0, 0, 0}, 1.0, 1.0},
        // The default model's last steps are too steep, so the monotone pass lowers its end.
        {"reset weights", {3.55, -0.6, 0.17, -0.03, 0.0}, 0.975, 0.99},
        {"single-row weights", {3.55, -0.6, 0.17, 0.1, -0.03}, 0.95, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Curve lin = linearizationOf(c.weights);
        EXPECT_EQ(lin[0], 0.0f);
        EXPECT_GE(lin[1023], c.lastSampleMin);
        EXPECT_LE(lin[1023], c.lastSampleMax);
        int untouched = 0;
        for (int j = 1; j < 1024; ++j) {
            const float step = lin[j] - lin[j - 1];
            EXPECT_GE(step, 9.765625e-05f * 0.999f) << j;
            EXPECT_LE(step, 0.009765625f * 1.001f) << j;
            if (std::fabs(lin[j] - modelAt(j, c.weights)) < 2e-6) ++untouched;
        }
        // The monotone pass changes only the ends; the bulk is the model itself.
        EXPECT_GT(untouched, 900);
    }
}

TEST(ResponseCurves, ResponseInvertsTheLinearization)
{
    const Curve lin = linearizationOf(defaultWeights);
    const Curve resp = responseOf(lin, defaultWeights);
    auto lookup = [](const Curve& t, double y) {
        if (y >= 1.0) return double(t[1023]);
        const double p = y * 1023.0;
        const int i = int(p);
        return t[i] + (t[i + 1] - t[i]) * (p - i);
    };
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(int(std::lround(255.0 * lookup(resp, lookup(lin, v / 255.0)))), v) << v;
    // Arguments at or above sample 1022 of the linearisation gave 1 (from sample 994 on for
    // these weights); the monotone pass then leaves only sample 1023 at 1, each one below it
    // lower by a minimum step.
    EXPECT_EQ(resp[1023], 1.0f);
    for (int i = 994; i < 1023; ++i) EXPECT_NEAR(resp[i], 1.0 - (1023 - i) * 9.765625e-05, 1e-6) << i;
    EXPECT_LT(resp[993], resp[994] - 9.765625e-05f * 0.999f);
}

TEST(ResponseCurves, AFirstSampleAboveZeroGivesOneEverywhereBeforeTheMonotonePass)
{
    // The search never moves back, so a curve starting above 0 runs past every segment.
    Curve lin;
    for (int j = 0; j < 1024; ++j) lin[j] = 0.01f + 0.98f * j / 1023.0f;
    const double key[5] = {7, 7, 7, 7, 7};
    invalidateCurveCaches();
    const Curve resp = responseOf(lin, key);
    EXPECT_EQ(resp[1023], 1.0f);
    EXPECT_NEAR(resp[0], 1.0 - 1023 * 9.765625e-05, 1e-4); // 1023 single-precision steps
}

TEST(ResponseCurves, MonotonePassBoundsEveryStep)
{
    struct Case
    {
        const char* name;
        float a, b, c; // samples 0..339, 340..679, 680..1023 as a constant each
        bool keepsAboveOne;
    };
    const Case cases[] = {
        {"flat", 0.5f, 0.5f, 0.5f, false},
        {"falling", 0.9f, 0.5f, 0.1f, false},
        {"jump", 0.0f, 0.0f, 0.9f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Curve curve;
        for (int j = 0; j < 1024; ++j) curve[j] = j < 340 ? c.a : j < 680 ? c.b : c.c;
        makeCurveMonotone(curve.data());
        for (int j = 1; j < 1024; ++j) {
            const float step = curve[j] - curve[j - 1];
            if (curve[j] < 1.0f && curve[j - 1] > 0.0f) {
                EXPECT_GE(step, 9.765625e-05f * 0.999f) << j;
            }
            EXPECT_LE(step, 0.009765625f * 1.001f) << j;
        }
    }
    // A value above 1 within the step bounds keeps its value.
    Curve rising;
    for (int j = 0; j < 1024; ++j) rising[j] = 0.05f + j * 0.001f;
    const float last = rising[1023];
    makeCurveMonotone(rising.data());
    EXPECT_EQ(rising[1023], last);
    EXPECT_GT(rising[1023], 1.0f);
}

TEST(ResponseCurves, CacheReturnsTheStoredCurveUntilInvalidated)
{
    Curve first = linearizationOf(defaultWeights);
    linearizationCurveCache().curve[5] = 42.0; // marks the cached copy
    Curve again;
    buildLinearizationCurve(again.data(), defaultWeights);
    EXPECT_EQ(again[5], 42.0f);
    linearizationCurveCache().key[0] = -100.0;
    buildLinearizationCurve(again.data(), defaultWeights);
    EXPECT_EQ(again, first);
}

TEST(ResponseCurves, WorkerThreadsKeepTheirOwnCaches)
{
    // Two threads alternating between weights, as the exposure minimiser does on the pools:
    // every build must give the curve a lone thread gives for those weights.
    const double other[5] = {1.0, 0.5, -0.2, 0.1, 0.05};
    const Curve expectedA = linearizationOf(defaultWeights);
    const Curve expectedB = linearizationOf(other);
    bool ok[2] = {true, true};
    auto run = [&](int id) {
        for (int round = 0; round < 200; ++round) {
            const bool useA = (round + id) % 2 == 0;
            Curve c;
            buildLinearizationCurve(c.data(), useA ? defaultWeights : other);
            if (c != (useA ? expectedA : expectedB)) ok[id] = false;
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

TEST(ResponseCurves, DoublePrecisionInversionMatchesTheSinglePrecisionOne)
{
    ResponseCurvesD d;
    invalidateCurveCaches();
    for (int j = 0; j < 1024; ++j) d.linearization[j] = modelAt(j, defaultWeights);
    makeCurveMonotoneD(d.linearization);
    buildResponseCurveD(d, defaultWeights);
    const Curve lin = linearizationOf(defaultWeights);
    invalidateCurveCaches();
    const Curve resp = responseOf(lin, defaultWeights);
    for (int i = 0; i < 1024; ++i) EXPECT_NEAR(d.response[i], resp[i], 2e-5) << i;
    EXPECT_EQ(lookupCurveD(d.response, 1.5), d.response[1023]);
    EXPECT_EQ(lookupCurveD(d.response, -0.5), d.response[0]);
}

} // namespace
