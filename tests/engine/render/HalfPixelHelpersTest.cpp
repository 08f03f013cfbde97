/*
 * Checks the half-float pixel blends, the weight fade and the float-to-half conversion against
 * hand-worked values. Each test runs once with cpuHasF16c at 0 and once at 1, and the second run
 * is skipped where the processor lacks F16C. The fixture sets that shared flag before the test
 * body and puts it back afterwards, so the choice does not leak into other tests.
 */
#include "engine/render/HalfPixelHelpers.h"

#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

std::uint16_t h(float x)
{
    std::uint16_t out;
    floatToHalf(&out, x);
    return out;
}
float f(std::uint16_t x)
{
    return halfToFloat(x);
}
PixelRgbaHalf px(float b, float g, float r, float a)
{
    return {h(b), h(g), h(r), h(a)};
}
constexpr std::uint16_t nanHalf = 0x7E00, infHalf = 0x7C00, negZero = 0x8000;

// Both half conversion paths, where the processor has the faster one.
class HalfHelpers : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // Saved before the skip, because TearDown also runs after a skipped SetUp and would
        // otherwise write 0 into the flag.
        saved = cpuHasF16c;
        if (GetParam() && !saved) GTEST_SKIP() << "no F16C";
        cpuHasF16c = GetParam() ? 1 : 0;
    }
    void TearDown() override { cpuHasF16c = saved; }
    std::uint8_t saved = 0;
};

TEST_P(HalfHelpers, CrossfadeFollowsTheWeightDifference)
{
    struct Case
    {
        const char* name;
        PixelRgbaHalf source, destination, expected;
    };
    const PixelRgbaHalf d = px(0.2f, 0.4f, 0.6f, 0.5f);
    // With both weights usable, the source share is 0.5 plus source weight minus destination
    // weight, held to 0 to 1. Weights 0.75 and 0.5 give 0.75: colour 1 over 0 becomes 0.75, and
    // the weight becomes 0.75 * 0.75 + 0.25 * 0.5 = 0.6875.
    const Case cases[] = {
        {"source weight 0", px(1, 1, 1, 0), d, d},
        {"source weight negative", px(1, 1, 1, -1), d, d},
        {"source weight infinite", {h(1), h(1), h(1), infHalf}, d, d},
        {"source weight NaN", {h(1), h(1), h(1), nanHalf}, d, d},
        {"destination weight 0", px(1, 2, 3, 0.25f), px(9, 9, 9, 0), px(1, 2, 3, 0.25f)},
        {"destination weight -0", px(1, 2, 3, 0.25f), {h(9), h(9), h(9), negZero}, px(1, 2, 3, 0.25f)},
        {"destination weight NaN", px(1, 2, 3, 0.25f), {h(9), h(9), h(9), nanHalf}, px(1, 2, 3, 0.25f)},
        {"d = 0.5 copies", px(1, 2, 3, 1.0f), d, px(1, 2, 3, 1.0f)},
        {"d = -0.5 keeps", px(1, 2, 3, 0.25f), px(0.2f, 0.4f, 0.6f, 0.75f), px(0.2f, 0.4f, 0.6f, 0.75f)},
        {"equal weights mean", px(1, 2, 3, 0.5f), px(3, 4, 5, 0.5f), px(2, 3, 4, 0.5f)},
        {"d = 0.25", px(1, 1, 1, 0.75f), px(0, 0, 0, 0.5f), px(0.75f, 0.75f, 0.75f, 0.6875f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelRgbaHalf out = c.destination;
        blendHalfCrossfade(c.source, out);
        EXPECT_EQ(out.b, c.expected.b);
        EXPECT_EQ(out.g, c.expected.g);
        EXPECT_EQ(out.r, c.expected.r);
        EXPECT_EQ(out.a, c.expected.a);
    }
}

TEST_P(HalfHelpers, AverageKeepsTheDestinationWeight)
{
    // A destination of weight 0 holds no colour yet, so the source replaces it, weight included.
    PixelRgbaHalf out = px(9, 9, 9, 0);
    blendHalfAverage(px(1, 2, 3, 0.25f), out);
    EXPECT_EQ(out.a, h(0.25f));
    EXPECT_EQ(out.r, h(3));
    out = px(1, 2, 4, 0.75f);
    blendHalfAverage(px(3, 4, 6, 0), out); // the source weight is not looked at
    EXPECT_EQ(out.b, h(2));
    EXPECT_EQ(out.g, h(3));
    EXPECT_EQ(out.r, h(5));
    EXPECT_EQ(out.a, h(0.75f));
}

TEST_P(HalfHelpers, FadeScalesNonNegativeWeights)
{
    struct Case
    {
        float fade, weight, expected;
    };
    const Case cases[] = {
        {0.25f, 1.0f, 0.75f}, {0.25f, 0.0f, 0.0f}, {0.25f, -0.5f, -0.5f}, {1.0f, 0.8f, 0.0f}};
    for (const Case& c : cases) {
        PixelRgbaHalf p = px(1, 2, 3, c.weight);
        fadeHalfWeight(c.fade, p);
        EXPECT_EQ(f(p.a), c.expected);
        EXPECT_EQ(p.b, h(1));
    }
    PixelRgbaHalf n = {0, 0, 0, nanHalf};
    fadeHalfWeight(0.5f, n);
    // Compared as bits, since a NaN float is unequal even to itself.
    EXPECT_EQ(n.a, nanHalf);
}

TEST_P(HalfHelpers, ConversionsTruncateTowardZero)
{
    // 1 + 2^-11 lies between the halves 1 and 1 + 2^-10: truncated, never rounded up.
    const float between = 1.0f + 1.0f / 2048.0f + 1.0f / 4096.0f;
    const float rgb[3] = {between, -between, 70000.0f};
    std::uint16_t out[4] = {0, 0, 0, 0x1234};
    rgbFloatToHalf(rgb, out);
    EXPECT_EQ(out[0], 0x3C00);
    EXPECT_EQ(out[1], 0xBC00);
    // 70000 is beyond the half range and truncates to the largest finite half, 65504, not to
    // infinity.
    EXPECT_EQ(out[2], 0x7BFF);
    // The fourth half must keep its marker: three floats in, three halves out.
    EXPECT_EQ(out[3], 0x1234);
    PixelRgbaHalf d = px(0, 0, 0, 0.5f);
    blendHalfAverage(px(between * 2, 0, 0, 1), d);
    EXPECT_EQ(d.b, 0x3C00);
}

INSTANTIATE_TEST_SUITE_P(Paths, HalfHelpers, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "F16c" : "Tables"; });

} // namespace
