#include "engine/photometric/ResponseCurves.h"
#include "engine/registration/ExposureEqualisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace norv::QMRegistration {
namespace {

// Grey samples of a scene seen by images with known exposures (and, when given, a known shared
// vignetting) around a ring of pairs, linear values.
std::vector<ExposureSample> ringSamples(const std::vector<double>& exposure, const double vignetting[3], int perPair)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> radiance(0.02, 0.3), radius(0.0, 1.0);
    auto gain = [&](double r) {
        const double r2 = r * r;
        return 1.0 + vignetting[2] * r2 + vignetting[1] * r2 * r2 + vignetting[0] * r2 * r2 * r2;
    };
    std::vector<ExposureSample> out;
    const int n = int(exposure.size());
    for (int a = 0; a < n; ++a) {
        const int b = (a + 1) % n;
        for (int i = 0; i < perPair; ++i) {
            ExposureSample s;
            s.imageA = a;
            s.imageB = b;
            s.radiusA = radius(rng);
            s.radiusB = radius(rng);
            const double scene = radiance(rng);
            const double va = scene * exposure[std::size_t(a)] * gain(s.radiusA);
            const double vb = scene * exposure[std::size_t(b)] * gain(s.radiusB);
            for (int c = 0; c < 3; ++c) {
                s.colourA[c] = float(va);
                s.colourB[c] = float(vb);
            }
            s.linearA = s.linearB = true;
            out.push_back(s);
        }
    }
    return out;
}

TEST(Exposure, RecoversKnownGains)
{
    const std::vector<double> truth = {1.0, 2.0, 0.5, 1.5, 0.8};
    const double none[3] = {0, 0, 0};
    const std::vector<ExposureSample> samples = ringSamples(truth, none, 200);
    std::vector<ImagePhotometry> records(truth.size());
    records[0].isReference = true;
    const double responseBefore = records[3].responseWeights[1];
    equalizeExposure(samples.data(), int(samples.size()), records.data(), int(records.size()), false, false, true);
    for (std::size_t j = 0; j < truth.size(); ++j)
        EXPECT_NEAR(records[j].exposureFactor, truth[j], 0.005 * truth[j]) << j;
    // Linear sources never fit the response.
    EXPECT_EQ(records[3].responseWeights[1], responseBefore);
    EXPECT_FALSE(records[3].hasVignetting);
}

TEST(Exposure, RecoversGainsWithASharedVignetting)
{
    const std::vector<double> truth = {1.0, 1.6, 0.7, 1.2};
    const double vignetting[3] = {0.0, 0.0, -0.3};
    const std::vector<ExposureSample> samples = ringSamples(truth, vignetting, 400);
    std::vector<ImagePhotometry> records(truth.size());
    records[0].isReference = true;
    equalizeExposure(samples.data(), int(samples.size()), records.data(), int(records.size()), true, false, true);
    for (std::size_t j = 0; j < truth.size(); ++j)
        EXPECT_NEAR(records[j].exposureFactor, truth[j], 0.01 * truth[j]) << j;
    EXPECT_TRUE(records[1].hasVignetting);
    // The gain the fitted vignetting gives at the rim, against the true one (0.7).
    const float* k = records[2].vignetting;
    EXPECT_NEAR(1.0 + k[2] + k[1] + k[0], 0.7, 0.02);
}

// A calibration's fall-off of light, from samples as an overlap gives them: no radius near the
// centre, each ratio a few per cent off (texture, registration) and one in twenty a mismatch. The
// gain comes out within half a per cent from the centre to the corners; too few samples fit none.
TEST(Exposure, LightVignettingOfNoisySamplesHoldsToTheCorners)
{
    const std::vector<double> truth = {1.0, 1.4, 0.8, 1.1, 0.9, 1.25};
    const double vignetting[3] = {-0.02, 0.08, -0.4};
    std::vector<ExposureSample> samples = ringSamples(truth, vignetting, 3000);
    std::mt19937 rng(11);
    std::normal_distribution<double> spread(0.0, 0.04);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<ExposureSample> overlaps;
    for (ExposureSample s : samples) {
        if (s.radiusA < 0.15 || s.radiusB < 0.15) continue;
        const double off = unit(rng) < 0.05 ? 0.5 + unit(rng) : std::exp(spread(rng));
        for (int c = 0; c < 3; ++c) s.colourA[c] = float(s.colourA[c] * off);
        overlaps.push_back(s);
    }
    float k[3] = {0, 0, 0};
    ASSERT_TRUE(fitLightVignetting(overlaps.data(), int(overlaps.size()), int(truth.size()), k));
    double worst = 0.0;
    for (int i = 0; i <= 20; ++i) {
        const double q = i / 20.0;
        const double fitted = 1.0 + k[2] * q + k[1] * q * q + k[0] * q * q * q;
        const double real = 1.0 + vignetting[2] * q + vignetting[1] * q * q + vignetting[0] * q * q * q;
        worst = std::max(worst, std::abs(fitted / real - 1.0));
    }
    EXPECT_LT(worst, 0.005) << k[0] << " " << k[1] << " " << k[2];

    float untouched[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(fitLightVignetting(overlaps.data(), 40, int(truth.size()), untouched));
    EXPECT_EQ(untouched[2], 0.5f);
}

// Encoded (non-linear) colours: the response passes run as well and the gains still come out.
TEST(Exposure, RecoversGainsThroughTheResponse)
{
    const std::vector<double> truth = {1.0, 1.8, 0.6};
    const double none[3] = {0, 0, 0};
    std::vector<ExposureSample> samples = ringSamples(truth, none, 300);
    const double weights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    float linear[curveSamples], response[curveSamples];
    buildLinearizationCurve(linear, weights);
    buildResponseCurve(linear, response, weights);
    auto encode = [&](float v) {
        const float position = std::min(v, 1.0f) * 1023.0f;
        const int i = std::min(int(position), 1022);
        return response[i] + (response[i + 1] - response[i]) * (position - float(i));
    };
    for (ExposureSample& x : samples) {
        for (int c = 0; c < 3; ++c) {
            x.colourA[c] = encode(x.colourA[c]);
            x.colourB[c] = encode(x.colourB[c]);
        }
        x.linearA = x.linearB = false;
    }
    std::vector<ImagePhotometry> records(truth.size());
    records[0].isReference = true;
    equalizeExposure(samples.data(), int(samples.size()), records.data(), int(records.size()), false, false, false);
    for (std::size_t j = 0; j < truth.size(); ++j)
        EXPECT_NEAR(records[j].exposureFactor, truth[j], 0.02 * truth[j]) << j;
}

// A rig's views: exposures within a third of a stop, each with its own white balance that keeps
// the linear luminance, coloured scenes, encoded through the default response to 8 bits. The
// exposures must come out of the luminance in linear light, with the given response kept.
TEST(Exposure, SmallExposureSpreadWithWhiteBalanceKeepsTheResponse)
{
    const std::vector<double> truth = {1.0, 1.22, 0.84, 1.1, 0.9, 0.8};
    const double weights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    float linear[curveSamples], response[curveSamples];
    buildLinearizationCurve(linear, weights);
    buildResponseCurve(linear, response, weights);
    auto encode = [&](double v) {
        const double position = std::clamp(v, 0.0, 1.0) * 1023.0;
        const int i = std::min(int(position), 1022);
        const double e = response[i] + (response[i + 1] - response[i]) * (position - i);
        return float(std::lround(e * 255.0) / 255.0);
    };
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0), wb(-0.05, 0.05);
    const int n = int(truth.size());
    std::vector<std::array<double, 3>> balance(std::size_t(n), std::array<double, 3>{});
    for (auto& b : balance) {
        b[0] = 1.0 + wb(rng); // blue
        b[2] = 1.0 + wb(rng); // red
        b[1] = (1.0 - 0.2989 * b[2] - 0.114 * b[0]) / 0.587;
    }
    std::vector<ExposureSample> samples;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int i = 0; i < 150; ++i) {
                ExposureSample s;
                s.imageA = a;
                s.imageB = b;
                const double grey = 0.02 + 0.3 * unit(rng);
                const double colour[3] = {grey * (0.3 + 0.7 * unit(rng)), grey * (0.6 + 0.8 * unit(rng)),
                                          grey * (0.3 + 0.7 * unit(rng))};
                for (int c = 0; c < 3; ++c) {
                    s.colourA[c] = encode(colour[c] * truth[std::size_t(a)] * balance[std::size_t(a)][std::size_t(c)]);
                    s.colourB[c] = encode(colour[c] * truth[std::size_t(b)] * balance[std::size_t(b)][std::size_t(c)]);
                }
                s.linearA = s.linearB = false;
                samples.push_back(s);
            }
    std::vector<ImagePhotometry> records(truth.size());
    records[0].isReference = true;
    for (ImagePhotometry& r : records)
        std::copy(weights, weights + 5, r.responseWeights);
    equalizeExposure(samples.data(), int(samples.size()), records.data(), n, false, false, false);
    for (std::size_t j = 0; j < truth.size(); ++j)
        EXPECT_NEAR(records[j].exposureFactor, truth[j], 0.01 * truth[j]) << j;
    EXPECT_EQ(records[1].responseWeights[0], weights[0]);
}

TEST(Exposure, StartFactorsFromExposureValues)
{
    std::vector<ImagePhotometry> r(4);
    r[0].exposureValue = 10.0;
    r[1].exposureValue = 11.0;
    r[3].exposureValue = 1e300; // no camera records this: unknown
    initialExposureFactors(r.data(), 4);
    EXPECT_FLOAT_EQ(r[0].exposureFactor, float(std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(r[1].exposureFactor, float(1.0 / std::sqrt(2.0)));
    EXPECT_EQ(r[2].exposureFactor, 1.0f);
    EXPECT_EQ(r[3].exposureFactor, 1.0f);
    // Far apart but finite values start inside the bounds, never at 0 or infinity.
    std::vector<ImagePhotometry> wide(2);
    wide[0].exposureValue = -40.0;
    wide[1].exposureValue = 40.0;
    initialExposureFactors(wide.data(), 2);
    EXPECT_EQ(wide[0].exposureFactor, 32.0f);
    EXPECT_EQ(wide[1].exposureFactor, 0.03125f);
}

TEST(Exposure, ResidualEdgeCases)
{
    std::vector<ImagePhotometry> records(2);
    ExposureSample s[4];
    for (ExposureSample& x : s) {
        x.imageA = 0;
        x.imageB = 1;
        x.linearA = x.linearB = true;
        for (int c = 0; c < 3; ++c)
            x.colourA[c] = x.colourB[c] = 0.4f;
    }
    s[1].colourB[0] = s[1].colourB[1] = s[1].colourB[2] = 0.995f; // outside the valid band: weight 0
    s[2].imageB = 7;                                                // no such image
    for (int c = 0; c < 3; ++c)
        s[3].colourA[c] = std::nanf("");
    MinimizeExposureTask task(2, records.data(), s, 4, false, false, false, true);
    EXPECT_EQ(task.parameterCount, 2);
    std::vector<double> r(4, -1.0);
    task.evaluate(task.parameters.data(), r.data(), -1, -1, nullptr);
    EXPECT_NEAR(r[0], 0.0, 1e-6);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_EQ(r[2], 0.0);
    EXPECT_EQ(r[3], 0.0); // a NaN colour reads no table entry and adds nothing
    // Without samples nothing moves.
    std::vector<ImagePhotometry> alone(2);
    equalizeExposure(nullptr, 0, alone.data(), 2, false, false, false);
    EXPECT_EQ(alone[1].exposureFactor, 1.0f);
}

// Views on a grid that wraps round both ways (each overlapping its right and lower neighbour),
// encoded through the default response as a camera's JPEGs are, a spread of two stops so every
// pass runs. Four times the views (and overlaps) make the fit compute its sample residuals about
// four times as often, not the sixteen of a fit whose work followed the pairs of views.
TEST(Exposure, FitWorkGrowsWithTheOverlaps)
{
    const double weights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    float linear[curveSamples], response[curveSamples];
    buildLinearizationCurve(linear, weights);
    buildResponseCurve(linear, response, weights);
    const auto encode = [&](double v) {
        const float position = std::min(float(v), 1.0f) * 1023.0f;
        const int i = std::min(int(position), 1022);
        return response[i] + (response[i + 1] - response[i]) * (position - float(i));
    };
    const auto fit = [&](int side) {
        const int n = side * side;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> radiance(0.02, 0.3), radius(0.0, 1.0), stops(-1.0, 1.0);
        std::vector<double> truth(static_cast<std::size_t>(n), 1.0);
        for (int j = 1; j < n; ++j) truth[std::size_t(j)] = std::exp2(stops(rng));
        std::vector<ExposureSample> samples;
        for (int a = 0; a < n; ++a)
            for (const int b : {side * (a / side) + (a + 1) % side, (a + side) % n})
                for (int k = 0; k < 20; ++k) {
                    ExposureSample s;
                    s.imageA = std::min(a, b);
                    s.imageB = std::max(a, b);
                    s.radiusA = radius(rng);
                    s.radiusB = radius(rng);
                    const double scene = radiance(rng);
                    for (int c = 0; c < 3; ++c) {
                        s.colourA[c] = encode(scene * truth[std::size_t(s.imageA)]);
                        s.colourB[c] = encode(scene * truth[std::size_t(s.imageB)]);
                    }
                    samples.push_back(s);
                }
        std::vector<ImagePhotometry> records(static_cast<std::size_t>(n));
        records[0].isReference = true;
        ExposureFitWork work;
        equalizeExposure(samples.data(), int(samples.size()), records.data(), n, true, false, false, nullptr, {},
                         &work);
        EXPECT_EQ(work.passes, 5);
        double worst = 0.0;
        for (int j = 0; j < n; ++j)
            worst = std::max(worst, std::fabs(records[std::size_t(j)].exposureFactor / truth[std::size_t(j)] - 1.0));
        EXPECT_LT(worst, 0.05) << n << " views";
        return std::pair{n, work};
    };
    const auto [n, small] = fit(6);
    const auto [m, large] = fit(12);
    const double nLogN = m * std::log(m) / (n * std::log(n));
    std::printf("%d views: %lld sample residuals in %lld iterations; %d views: %lld in %lld (n log n grows %.2fx)\n", n,
                small.residuals, small.iterations, m, large.residuals, large.iterations, nLogN);
    EXPECT_LT(double(large.residuals) / double(small.residuals), nLogN);
}

} // namespace
} // namespace norv::QMRegistration
