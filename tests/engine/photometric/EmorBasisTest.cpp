#include "engine/photometric/EmorBasis.h"
#include "engine/photometric/InverseEmorBasis.h"
#include "engine/photometric/ResponseCurves.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace norv;

// The image value of a response f0 + c·h at the linear value x, in double precision.
double responseAt(const std::array<double, 5>& c, double x)
{
    const double p = std::clamp(x, 0.0, 1.0) * 1023.0;
    const int j = std::min(int(p), 1022);
    auto at = [&](int s) {
        double v = emorBasis[0][s];
        for (int k = 1; k <= 5; ++k) v += c[std::size_t(k - 1)] * emorBasis[k][s];
        return v;
    };
    return at(j) + (at(j + 1) - at(j)) * (p - j);
}

TEST(EmorBasis, IsTheMeanResponseAndAnOrthonormalBasis)
{
    // The mean response rises from black to white at every sample.
    EXPECT_EQ(emorBasis[0][0], 0.0);
    EXPECT_EQ(emorBasis[0][1023], 1.0);
    for (int j = 1; j < 1024; ++j) EXPECT_GT(emorBasis[0][j], emorBasis[0][j - 1]) << j;
    // The first samples as published, and the basis pinned at both ends.
    EXPECT_NEAR(emorBasis[0][1], 0.008834, 5e-7);
    EXPECT_NEAR(emorBasis[1][1], -0.001452, 5e-7);
    EXPECT_NEAR(emorBasis[5][1], -0.064697, 5e-7);
    for (int k = 1; k < 6; ++k) {
        EXPECT_EQ(emorBasis[k][0], 0.0) << k;
        EXPECT_LT(std::fabs(emorBasis[k][1023]), 1e-15) << k;
    }
    // The basis is orthonormal as published (to the table's seven digits): a mistyped digit
    // beyond the first few shows here.
    for (int a = 1; a < 6; ++a)
        for (int b = a; b < 6; ++b) {
            double dot = 0.0;
            for (int j = 0; j < 1024; ++j) dot += emorBasis[a][j] * emorBasis[b][j];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-7) << "h" << a << " h" << b;
        }
    // Every curve is smooth past its first samples: no sample jumps off its neighbours by more
    // than the row's own noise (h4 and h5, the higher bends, are the noisier).
    const double bend[6] = {1e-4, 1e-5, 1e-4, 2e-4, 4e-4, 4e-4};
    for (int k = 0; k < 6; ++k)
        for (int j = 16; j < 1022; ++j)
            ASSERT_LT(std::fabs(emorBasis[k][j + 1] - 2 * emorBasis[k][j] + emorBasis[k][j - 1]), bend[k])
                << "row " << k << " sample " << j;
    // The numbers as carried over, so that none changes unnoticed.
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the bit patterns
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 1024; ++j) {
            std::uint64_t bits;
            std::memcpy(&bits, &emorBasis[k][j], 8);
            for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
        }
    EXPECT_EQ(hash, 2490735551883118054ull);
}

// The database's mean curve inverted is near the mean of its inverse curves but not that curve:
// the reason a script's response cannot be taken over as the program's weights unchanged.
TEST(EmorBasis, TheMeanResponseInvertedIsNearTheMeanInverseResponseButNotIt)
{
    double worst = 0.0;
    for (int i = 0; i < 1024; ++i) {
        const double y = i / 1023.0;
        double lo = 0.0, hi = 1.0;
        for (int n = 0; n < 60; ++n) (responseAt({}, 0.5 * (lo + hi)) < y ? lo : hi) = 0.5 * (lo + hi);
        worst = std::max(worst, std::fabs(0.5 * (lo + hi) - inverseEmorBasis[0][i]));
    }
    EXPECT_GT(worst, 0.01);
    EXPECT_LT(worst, 0.1);
}

// A camera's response given in the forward basis becomes weights whose curves render it: the
// program's response follows the script's above the darkest levels (where the inverse basis
// cannot follow its steep start), a grey doubled and halved in linear light lands where the
// script's own curve puts it, and the weights fitted back give the same response again.
TEST(EmorBasis, AResponseBecomesTheProgramsWeightsAndBack)
{
    struct Case
    {
        const char* name;
        std::array<double, 5> coefficients;
    };
    const Case cases[] = {
        {"the mean response", {0, 0, 0, 0, 0}},
        {"a brighter camera", {-1.5, 0.3, -0.2, 0.1, 0.05}},
        {"a flatter camera", {2.0, -0.5, 0.4, 0.0, -0.1}},
    };
    auto lookup = [](const float* t, double y) {
        if (y >= 1.0) return double(t[1023]);
        const double p = y * 1023.0;
        const int i = int(p);
        return t[i] + (t[i + 1] - t[i]) * (p - i);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double residual = -1.0;
        const std::array<double, 5> w = inverseWeightsOfResponse(c.coefficients, &residual);
        invalidateCurveCaches();
        float lin[curveSamples], resp[curveSamples];
        buildLinearizationCurve(lin, w.data());
        buildResponseCurve(lin, resp, w.data());
        double worst = 0.0, worstAbove = 0.0;
        for (int j = 0; j < 1024; ++j) {
            const double off = std::fabs(resp[j] - responseAt(c.coefficients, j / 1023.0)) * 255.0;
            worst = std::max(worst, off);
            if (j >= 64) worstAbove = std::max(worstAbove, off);
        }
        EXPECT_NEAR(residual * 255.0, worst, 0.01);
        EXPECT_LT(worstAbove, 4.5);
        EXPECT_LT(worst, 10.0);

        // Grey 110 doubled and halved in linear light, by the program's curves and the script's.
        const double linear = lookup(lin, 110.0 / 255.0);
        double lo = 0.0, hi = 1.0;
        for (int n = 0; n < 60; ++n) (responseAt(c.coefficients, 0.5 * (lo + hi)) < 110.0 / 255.0 ? lo : hi) = 0.5 * (lo + hi);
        EXPECT_NEAR(lookup(resp, 2.0 * linear) * 255.0, responseAt(c.coefficients, 2.0 * lo) * 255.0, 3.0);
        EXPECT_NEAR(lookup(resp, 0.5 * linear) * 255.0, responseAt(c.coefficients, 0.5 * lo) * 255.0, 4.5);

        double back = -1.0;
        const std::array<double, 5> again = responseOfInverseWeights(w, &back);
        double worstBack = 0.0;
        for (int j = 0; j < 1024; ++j)
            worstBack = std::max(worstBack, std::fabs(responseAt(again, j / 1023.0) - resp[j]) * 255.0);
        EXPECT_NEAR(back * 255.0, worstBack, 0.01);
        EXPECT_LT(worstBack, 2.5);
    }
}

} // namespace
