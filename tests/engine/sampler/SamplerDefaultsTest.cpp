/*
 * Checks the constant tables of the sampler against values worked out independently in the test.
 * The empty pixels are compared bit by bit, the Lanczos weights with a double-precision evaluation
 * of the window plus a few written-out rows, and the square-root table with a decoding of all
 * 65536 half patterns.
 */
#include "engine/sampler/SamplerDefaults.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace norv {
namespace {

TEST(SamplerDefaults, EmptyPixelsAreWhiteAndFullyTransparent)
{
    for (int i = 0; i < 16; ++i) {
        std::uint32_t u8;
        std::uint64_t u16, half;
        // Copying into integers compares whole pixels as raw bits. Alpha differs between formats:
        // its bits are all set in the two integer formats, while half and float hold 0 there.
        std::memcpy(&u8, &emptyPixelsU8[i], 4);
        std::memcpy(&u16, &emptyPixelsU16[i], 8);
        std::memcpy(&half, &emptyPixelsHalf[i], 8);
        EXPECT_EQ(u8, 0xFFFFFFFFu);
        EXPECT_EQ(u16, 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(half, 0x00003C003C003C00ull);
        const PixelRgbaFloat& f = emptyPixelsFloat[i];
        EXPECT_TRUE(f.b == 1.0f && f.g == 1.0f && f.r == 1.0f && f.a == 0.0f);
    }
}

// The Lanczos window in double precision, normalised per row: the tables must agree with it to
// single-precision rounding.
TEST(SamplerDefaults, LanczosTablesHoldTheNormalisedWindowedSinc)
{
    struct Table
    {
        int order;
        const float* weights;
    };
    const Table tables[] = {{2, lanczos2Weights.data()},
                            {3, lanczos3Weights.data()},
                            {4, lanczos4Weights.data()},
                            {8, lanczos8Weights.data()}};
    for (const Table& t : tables) {
        SCOPED_TRACE(t.order);
        const int n = 2 * t.order;
        for (int i = 0; i < lanczosRows; ++i) {
            const float* row = t.weights + i * n;
            double exact[16];
            double exactSum = 0;
            float sum = 0;
            for (int k = 0; k < n; ++k) {
                // Tap order - 1 is the pixel at or before the position, and row i stands for the
                // fraction i / 1024. For order 2, row 512, tap 0 the distance is |0 - 1 - 0.5| =
                // 1.5.
                const double d = std::fabs(k - (t.order - 1) - i / 1024.0);
                const double pd = M_PI * d;
                // The formula is 0 / 0 at distance zero, where the limit is 1. For order 2, row
                // 512 it gives about -0.0637 and 0.5732 for the first two taps; divided by the
                // row's sum of 1.0190 these are -0.0625 and 0.5625, as in half2.
                exact[k] = d < 1e-9 ? 1.0 : t.order * std::sin(pd) * std::sin(pd / t.order) / (pd * pd);
                exactSum += exact[k];
                sum += row[k];
            }
            for (int k = 0; k < n; ++k)
                ASSERT_NEAR(row[k], exact[k] / exactSum, 1e-6) << "row " << i << " tap " << k;
            ASSERT_NEAR(sum, 1.0f, 2e-6f) << "row " << i;
            // Row i mirrors row 1024 - i up to rounding.
            for (int k = 0; k < n && i > 0; ++k)
                ASSERT_NEAR(row[k], t.weights[(lanczosRows - i) * n + (n - 1 - k)], 5e-7) << "row " << i;
        }
        // Row 0: 1 on the pixel itself, the rest zero to rounding of sin(pi n).
        EXPECT_EQ(t.weights[t.order - 1], 1.0f);
        for (int k = 0; k < n; ++k)
            if (k != t.order - 1) {
                EXPECT_LT(std::fabs(t.weights[k]), 3e-8f);
            }
    }
    const float half2[4] = {-0.0625f, 0.5625f, 0.5625f, -0.0625f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(lanczos2Weights[512 * 4 + k], half2[k], 1e-7);
    const float half3[6] = {0.024457f, -0.135870f, 0.611413f, 0.611413f, -0.135870f, 0.024457f};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(lanczos3Weights[512 * 6 + k], half3[k], 1e-6);
    // Row 256, the fraction 0.25, is not symmetric, so it would reveal weights stored in reverse
    // order.
    const float quarter2[4] = {-0.0839f, 0.8686f, 0.2330f, -0.0177f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(lanczos2Weights[256 * 4 + k], quarter2[k], 1e-4);
    // The first 8 of 16 taps suffice, because row 512 is its own mirror image.
    const float half8[8] = {-0.0028f, 0.0107f, -0.0223f, 0.0392f, -0.0649f, 0.1078f, -0.2001f, 0.6323f};
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(lanczos8Weights[512 * 16 + k], half8[k], 1e-4);
}

TEST(SamplerDefaults, HalfSqrtTableRootsPositiveHalvesAndPassesNegativeOnes)
{
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const std::uint32_t exponent = (h >> 10) & 31, mantissa = h & 0x3FF;
        // The magnitude without the sign. For 0xC400 the exponent is 17 and the mantissa 0, so
        // 1024 * 2^-8 = 4; the sign bit is set, so the entry is -4 rather than a root.
        double value =
            exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, int(exponent) - 25);
        const bool negative = h & 0x8000;
        const float entry = halfSqrtTable[h];
        if (exponent == 31 && mantissa != 0) {
            EXPECT_TRUE(std::isnan(entry)) << h;
            continue;
        }
        // The formula above would give 65536 for this pattern, which stands for infinity.
        if (exponent == 31) value = INFINITY;
        if (negative) {
            // Compared as bits because -0.0f == 0.0f: pattern 0x8000 must keep its sign.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(entry), std::bit_cast<std::uint32_t>(float(-value))) << h;
        } else {
            // The double root rounded once to float is the correctly rounded float root.
            EXPECT_EQ(entry, float(std::sqrt(value))) << h;
        }
    }
    EXPECT_EQ(halfSqrtTable[0xC400], -4.0f);
}

} // namespace
} // namespace norv
