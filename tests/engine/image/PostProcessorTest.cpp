/*
 * Drives the post-processor from settings to finished pixels. The usual path is to build a
 * Document, edit its settings and call update(), which turns them into lookup tables; apply() then
 * changes one float pixel, the single-pixel conversions also encode it, and convertRow() does the
 * same for a range of a row. Tables and flags are read directly where a property is easier to see
 * there than in pixels. Half and float pixels carry opacity, which may exceed 1 to ask for part of
 * the unprocessed colour back, while integer results carry transparency.
 */
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/PostProcessorTables.h"
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace norv;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A document's processor: its own settings, HdrMode and converter.
struct Document
{
    explicit Document(int mode = 0, int space = 0) : hdrMode(mode)
    {
        // The working space has to be set before update(), as the effect of the curves depends on
        // it.
        converter->setWorkingSpace(space);
        processor->update();
    }
    void update() { processor->update(); }
    PixelRgbaFloat apply(PixelRgbaFloat p) const
    {
        processor->apply(p);
        return p;
    }

    // settings and hdrMode stand before the processor because it is built with their addresses,
    // and being declared last it is also destroyed first. A Document must stay where it was
    // created: after a move the processor would still point at the members of the old object.
    PostProcessingSettings settings;
    int hdrMode;
    std::unique_ptr<PixelConverter> converter = std::make_unique<PixelConverter>();
    std::unique_ptr<PostProcessor> processor =
        std::make_unique<PostProcessor>(&settings, &hdrMode, converter.get());
};

std::uint16_t half(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

TEST(PostProcessorTables, HoldTheirDefiningValues)
{
    EXPECT_EQ(midtonesWeightTable[0], 0.0f);
    EXPECT_EQ(shadowsWeightTable[0], 1.0f);
    EXPECT_EQ(lightsWeightTable[256], 1.0f);
    EXPECT_NEAR(*std::max_element(midtonesWeightTable.begin(), midtonesWeightTable.end()), 1.0f, 2e-3);
    for (int k = 0; k <= 256; ++k) {
        // Every level is shadow or light, never both.
        EXPECT_TRUE(shadowsWeightTable[k] == 0.0f || lightsWeightTable[k] == 0.0f) << k;
    }
    // These values agree with a cubic B-spline stretched to -1..1 and scaled by 1.5: 4 / 6 * 1.5 =
    // 1 in the middle and 1 / 6 * 1.5 = 0.25 halfway out.
    EXPECT_EQ(bSplineBump(0.0f), 1.0f);
    EXPECT_EQ(bSplineBump(-1.0f), 0.0f);
    EXPECT_EQ(bSplineBump(1.0f), 0.0f);
    EXPECT_NEAR(bSplineBump(0.5f), 1.5f / 6.0f, 1e-6);
    EXPECT_FLOAT_EQ(redCorrectionTable[0], 0.18f);
    EXPECT_EQ(redCorrectionTable[255], 0.0f);
    EXPECT_EQ(redCorrectionTable[256], 0.0f);
}

TEST(PostProcessor, ToneMapsOnlyInHdrModesTwoAndSix)
{
    for (int mode = 0; mode <= 7; ++mode) {
        SCOPED_TRACE(mode);
        Document d(mode);
        const bool expected = mode == 2 || mode == 6;
        EXPECT_EQ(d.processor->toneMap, expected);
        EXPECT_EQ(d.processor->adjustActive, expected);
        // Comparing two truth values demands both directions: exactly 1 without tone mapping, and
        // something else with it.
        EXPECT_EQ(d.processor->whiteNorm == 1.0f, !expected);
    }
}

TEST(PostProcessor, NeutralSettingsLeavePixelsAloneUntilAnAdjustmentClamps)
{
    Document d;
    const PixelRgbaFloat bright{2.0f, 0.5f, -0.1f, 1.0f};
    PixelRgbaFloat out = d.apply(bright);
    EXPECT_EQ(std::memcmp(&out, &bright, sizeof out), 0);

    PixelRgba8 p8;
    neutralPostProcessor.floatToRgba8(bright, p8);
    EXPECT_EQ(p8.b, 255); // the converter clamps, the processor did not

    d.settings.clarity = 0.1f; // active, though in neither group
    d.update();
    out = d.apply(bright);
    EXPECT_EQ(out.b, 1.0f);
    EXPECT_EQ(out.g, 0.5f);
    EXPECT_EQ(out.r, 0.0f);
}

TEST(PostProcessor, ToneMapTableFollowsTheFilmicCurve)
{
    // With compression 0 the final sigmoid is the identity, so every entry is the published
    // rational fit F(x) = (x(x + 0.0245786) - 0.000090537) / (x(0.983729x + 0.432951) + 0.238081)
    // of the exposed value, normalised by F of the white level, evaluated here in double.
    Document d(2);
    auto fit = [](double x) { return (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.432951) + 0.238081); };
    // fit(1.8) is about 0.781, so the 0.0625 floor is not in play and norm is about 1.28. An input
    // of 1 is exposed to 1.8 and therefore comes out as 1.
    const double exposure = 1.8, norm = 1.0 / std::max(fit(1.8), 0.0625);
    // The table is indexed by the bits of a half. 0x7C00 is infinity, so the loop stays within
    // zero and the positive finite values, in steps of 7.
    for (int h = 0; h < 0x7C00; h += 7) {
        const double x = halfToFloat(std::uint16_t(h));
        const double expected = std::clamp(fit(exposure * x) * norm, 0.0, 1.0);
        EXPECT_NEAR(halfToFloat(d.processor->toneMapTable[h]), expected, 1e-3 * expected + 1e-6) << h;
    }
}

TEST(PostProcessor, ToneMapTableKeepsSpecialValuesAndOrder)
{
    // Black and white points over the whole range the HDR panel stores, negative ends included.
    const struct
    {
        float blackpoint, whitepoint;
    } points[] = {{0.3f, 0.0f}, {-1.0f, -100.0f}, {1.0f, 100.0f}, {-1.0f, 100.0f}, {1.0f, -100.0f}};
    for (const auto& point : points) {
        SCOPED_TRACE(::testing::Message() << point.blackpoint << " " << point.whitepoint);
        Document d(6);
        d.settings.compression = 0.7f;
        d.settings.exposure = 1.5f;
        d.settings.blackpoint = point.blackpoint;
        d.settings.whitepoint = point.whitepoint;
        d.update();
        EXPECT_EQ(d.settings.blackpoint, point.blackpoint);
        EXPECT_EQ(d.settings.whitepoint, point.whitepoint);
        const std::uint16_t* t = d.processor->toneMapTable;
        // These three bit patterns are plus infinity, minus infinity and NaN, and each maps to
        // itself. A finite negative such as -3 becomes black instead.
        EXPECT_EQ(t[0x7C00], 0x7C00);
        EXPECT_EQ(t[0xFC00], 0xFC00);
        EXPECT_EQ(t[0x7E00], 0x7E00);
        // A black point below zero lifts black.
        if (point.blackpoint >= 0) EXPECT_EQ(t[0x0000], 0x0000);
        else EXPECT_GT(halfToFloat(t[0x0000]), 0.0f);
        EXPECT_EQ(t[half(-3.0f)], 0x0000);
        // Non-decreasing over the positive finite halves, never above 1.
        for (int h = 1; h < 0x7C00; ++h) {
            // Neighbouring bit patterns are neighbouring values for positive halves, so comparing
            // each entry with the one before proves the order over the whole range.
            ASSERT_LE(halfToFloat(t[h - 1]), halfToFloat(t[h])) << h;
            ASSERT_LE(halfToFloat(t[h]), 1.0f) << h;
        }
    }
}

TEST(PostProcessor, OpacityCarriesTheMixBackAmount)
{
    Document d;
    d.settings.saturation = 0.0f; // greys everything: processed and unprocessed colours differ
    d.update();
    const PixelRgbaFloat colour{0.1f, 0.2f, 0.8f, 1.0f};
    const PixelRgbaFloat grey = d.apply(colour);
    ASSERT_NEAR(grey.b, grey.r, 1e-6);

    struct Case
    {
        const char* name;
        float opacity;
        float mix; // share of the unprocessed colour in the result
        float resultOpacity;
    };
    // The part of an opacity above 1 is the mix amount: 1.5 mixes back half of the unprocessed
    // colour and returns 0.5. The mix stops at 1, but the result is still opacity - 1, so 3.5
    // returns 2.5. At 1 or below the opacity passes through unchanged.
    const Case cases[] = {
        {"opaque", 1.0f, 0.0f, 1.0f},   {"half covered", 0.5f, 0.0f, 0.5f}, {"negative", -0.5f, 0.0f, -0.5f},
        {"mix half", 1.5f, 0.5f, 0.5f}, {"mix all", 2.0f, 1.0f, 1.0f},      {"mix beyond", 3.5f, 1.0f, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelRgbaFloat in = colour;
        in.a = c.opacity;
        const PixelRgbaFloat out = d.apply(in);
        EXPECT_NEAR(out.b, grey.b + (colour.b - grey.b) * c.mix, 1e-6);
        EXPECT_NEAR(out.r, grey.r + (colour.r - grey.r) * c.mix, 1e-6);
        EXPECT_EQ(out.a, c.resultOpacity);
    }
    // Opacity 0 or NaN: untouched, even a colour the adjustments would clamp.
    for (float a : {0.0f, nan}) {
        const PixelRgbaFloat in{5.0f, -1.0f, 0.3f, a};
        const PixelRgbaFloat out = d.apply(in);
        // The bytes are compared because NaN never equals itself.
        EXPECT_EQ(std::memcmp(&out, &in, sizeof in), 0);
    }
}

TEST(PostProcessor, HalfAndFloatOpacityBecomeTransparency)
{
    struct Case
    {
        float opacity;
        int fromHalf8, fromFloat8, fromHalf16, fromFloat16;
    };
    // From halves the 8-bit rule truncates where the others round; a non-finite half opacity is
    // empty, while a float of infinity counts as opaque.
    const Case cases[] = {{0.5f, 127, 127, 32640, 32640}, {1e-6f, 253, 254, 65279, 65279}, {1.0f, 0, 0, 0, 0},
                          {0.0f, 255, 255, 65535, 65535}, {-2.0f, 255, 255, 65535, 65535}, {inf, 255, 0, 65535, 0},
                          {nan, 255, 255, 65535, 65535}};
    // For 1e-6 the scaled transparency is (1 - 0.000001) * 254 = 253.9997: cut off it gives 253,
    // rounded it gives 254.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        const PixelRgbaHalf h{0x3800, 0x3800, 0x3800, half(c.opacity)};
        const PixelRgbaFloat f{0.5f, 0.5f, 0.5f, c.opacity};
        PixelRgba8 p8;
        PixelRgba16 p16;
        neutralPostProcessor.halfToRgba8(h, p8);
        EXPECT_EQ(p8.a, c.fromHalf8);
        neutralPostProcessor.floatToRgba8(f, p8);
        EXPECT_EQ(p8.a, c.fromFloat8);
        neutralPostProcessor.halfToRgba16(h, p16);
        EXPECT_EQ(p16.a, c.fromHalf16);
        neutralPostProcessor.floatToRgba16(f, p16);
        EXPECT_EQ(p16.a, c.fromFloat16);
    }
}

TEST(PostProcessor, HuePreservingCurvesKeepGreyGreyAndHueInPlace)
{
    Document d;
    d.settings.contrast = 0.6f;
    d.settings.midtones = -40.0f;
    d.settings.shadows = 50.0f;
    d.settings.curveRgb = {{0, 0}, {0.4f, 0.6f}, {1, 1}};
    d.update();
    for (int i = 0; i <= 64; ++i) {
        const float v = float(i) / 64.0f;
        const PixelRgbaFloat out = d.apply({v, v, v, 1.0f});
        EXPECT_EQ(out.b, out.g) << v;
        EXPECT_EQ(out.g, out.r) << v;
    }
    // The middle channel keeps its relative position between the other two.
    const PixelRgbaFloat in{0.1f, 0.3f, 0.6f, 1.0f};
    const PixelRgbaFloat out = d.apply(in);
    // Green lies (0.3 - 0.1) / (0.6 - 0.1) = 0.4 of the way from blue to red, and must lie there
    // after the curves too, which is what keeps the hue.
    EXPECT_NEAR((out.g - out.b) / (out.r - out.b), (in.g - in.b) / (in.r - in.b), 1e-5);
    // Two equal channels leave no distinct smallest one, and must still come out equal.
    const PixelRgbaFloat twins = d.apply({0.2f, 0.7f, 0.2f, 1.0f});
    EXPECT_EQ(twins.b, twins.r);
}

TEST(PostProcessor, VibranceOfExactlyOneIsSkipped)
{
    // Saturation makes the colour group active; an unskipped vibrance of 1 would scale chroma by
    // the chroma level itself.
    Document d;
    d.settings.saturation = 1.2f;
    d.update();
    const PixelRgbaFloat in{0.1f, 0.2f, 0.6f, 1.0f};
    const PixelRgbaFloat out = d.apply(in);
    // Luminance weights in blue, green, red order, which add up to 1, so grey has no chroma to
    // scale. Here e is about 0.3035, and saturation 1.2 moves blue from 0.1 to about 0.0593 and
    // red from 0.6 to about 0.6593.
    const float e = 0.05369f * in.b + 0.67408f * in.g + 0.27223f * in.r;
    EXPECT_NEAR(out.b, std::clamp((in.b - e) * 1.2f + e, 0.0f, 1.0f), 1e-6);
    EXPECT_NEAR(out.r, std::clamp((in.r - e) * 1.2f + e, 0.0f, 1.0f), 1e-6);
}

TEST(PostProcessor, ColourControlsPushTheExpectedChannels)
{
    struct Case
    {
        const char* name;
        std::function<void(PostProcessingSettings&)> change;
        PixelRgbaFloat in;
        int raised;  // channel index (B 0, G 1, R 2) that must rise against the others
    };
    // The inputs are grey, so a difference between the output channels comes from the adjustment
    // alone. Their level suits the control: 0.02 for shadows, 0.9 for lights, and 0 for the curve
    // that lifts black to 0.1.
    const Case cases[] = {
        {"warmer", [](auto& s) { s.temperature = 40.0f; }, {0.3f, 0.3f, 0.3f, 1}, 2},
        {"cooler", [](auto& s) { s.temperature = -40.0f; }, {0.3f, 0.3f, 0.3f, 1}, 0},
        {"magenta tint", [](auto& s) { s.tint = 50.0f; }, {0.3f, 0.3f, 0.3f, 1}, 0},
        {"red shadows", [](auto& s) { s.shadowsR = 80.0f; }, {0.02f, 0.02f, 0.02f, 1}, 2},
        {"blue lights", [](auto& s) { s.lightsB = 80.0f; }, {0.9f, 0.9f, 0.9f, 1}, 0},
        {"green midtones", [](auto& s) { s.midtonesG = 80.0f; }, {0.2f, 0.2f, 0.2f, 1}, 1},
        {"red curve", [](auto& s) { s.curveRed = {{0, 0.1f}, {1, 1}}; }, {0.0f, 0.0f, 0.0f, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        c.change(d.settings);
        d.update();
        const PixelRgbaFloat out = d.apply(c.in);
        const float ch[3] = {out.b, out.g, out.r};
        for (int k = 0; k < 3; ++k)
            if (k != c.raised) {
                // The raised channel must beat both others; for the magenta tint this means that
                // blue also ends above red.
                EXPECT_GT(ch[c.raised], ch[k]) << "channel " << k;
            }
    }
}

TEST(PostProcessor, CurvesActOnEncodedWorkingSpaceValues)
{
    // In an sRGB document a curve point (0.5, 0.25) maps encoded 0.5 to encoded 0.25, that is
    // linear 0.2140 to linear 0.0509 (the published sRGB curve). The curve is sampled into 64
    // entries, each holding the curve's value at the upper end of its entry, so the result may
    // lie up to one entry (1/63 of input) above.
    auto srgbToLinear = [](double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); };
    Document d(0, 0);
    d.settings.curveRgb = {{0, 0}, {0.5f, 0.25f}, {1, 1}};
    d.update();
    const float in = float(srgbToLinear(0.5));
    const PixelRgbaFloat out = d.apply({in, in, in, 1.0f});
    // The lower bound is the exact curve value with a small tolerance, and the upper one allows
    // for a whole entry: encoded 0.25 + 0.0159 = 0.2659.
    EXPECT_GE(out.g, srgbToLinear(0.25) - 1e-4);
    EXPECT_LE(out.g, srgbToLinear(0.25 + 1.0 / 63.0));
    // Black and white stay (nearly) where they are.
    EXPECT_LT(d.apply({0, 0, 0, 1}).r, 0.002f);
    EXPECT_NEAR(d.apply({1, 1, 1, 1}).r, 1.0f, 1e-6);
    // A linear document sees the same curve directly on its values.
    Document linear(0, referenceColourSpace);
    linear.settings.curveRgb = d.settings.curveRgb;
    linear.update();
    EXPECT_GE(linear.apply({0.5f, 0.5f, 0.5f, 1}).b, 0.25f - 1e-4);
    EXPECT_LE(linear.apply({0.5f, 0.5f, 0.5f, 1}).b, 0.25f + 1.0f / 63.0f + 1.0f / 256.0f);
}

TEST(PostProcessor, HostileSettingsGiveFiniteTables)
{
    Document d(2);
    d.settings.midtones = 125.0f;
    d.settings.compression = 300.0f;
    d.settings.vibrance = 1e30f;
    d.settings.exposure = nan;
    d.settings.whitepoint = -inf;
    d.settings.lightsG = inf;
    d.settings.curveRgb = {{1.5f, 0.3f}, {nan, 0.0f}, {-1.0f, 2.0f}};
    d.settings.curveBlue = {{0.7f, 0.2f}};
    // The settings go in without a call to sanitise(), so update() itself has to cope with them.
    d.update();
    const PostProcessor& p = *d.processor;
    auto allFinite = [](const float* t, int n) { return std::all_of(t, t + n, [](float v) { return std::isfinite(v); }); };
    EXPECT_TRUE(allFinite(p.toneTable, 257));
    EXPECT_TRUE(allFinite(p.vibranceTable, 65));
    EXPECT_TRUE(allFinite(p.curveMasterTable, 257));
    EXPECT_TRUE(allFinite(p.curveBlueTable, 257));
    EXPECT_TRUE(allFinite(p.balanceGreenTable, 257));
    EXPECT_TRUE(std::isfinite(p.whiteNorm));
    // Full-scale pixels reach the last entry of every table without leaving it.
    for (const PixelRgbaFloat& px : {PixelRgbaFloat{1, 1, 1, 1}, PixelRgbaFloat{inf, 1e30f, 0, 1}, PixelRgbaFloat{nan, nan, nan, 1}}) {
        const PixelRgbaFloat out = d.apply(px);
        EXPECT_TRUE(std::isfinite(out.b) && std::isfinite(out.g) && std::isfinite(out.r));
    }
}

TEST(PostProcessor, ResetKeepsToneMappingAndOptionallyTheBasicAdjustments)
{
    for (bool keepTone : {false, true}) {
        SCOPED_TRACE(keepTone);
        Document d(2);
        d.settings.exposure = 1.0f;
        d.settings.fusionLights = 0.4f;
        d.settings.contrast = 0.3f;
        d.settings.temperature = 20.0f;
        d.settings.midtonesR = 10.0f;
        d.settings.curveGreen = {{0, 0.2f}, {1, 1}};
        d.update();
        // Exposure and fusion values survive either way, contrast and temperature only with
        // keepTone, and the balance and curves are cleared in both cases. The flags are checked
        // without another update(), so the reset has to leave them current.
        resetPostProcessingSettings(*d.processor, keepTone);
        EXPECT_EQ(d.settings.exposure, 1.0f);
        EXPECT_EQ(d.settings.fusionLights, 0.4f);
        EXPECT_EQ(d.settings.contrast, keepTone ? 0.3f : 0.0f);
        EXPECT_EQ(d.settings.temperature, keepTone ? 20.0f : 0.0f);
        EXPECT_EQ(d.settings.midtonesR, 0.0f);
        EXPECT_FALSE(d.settings.balanceActive || d.settings.colourCurvesActive || d.settings.masterCurveActive);
        EXPECT_TRUE(isIdentityCurve(d.settings.curveGreen));
    }
}

TEST(PostProcessorRow, ConvertsLinearRowsWithTheirAlphaRules)
{
    Document d(2);
    std::vector<PixelRgbaHalf> halves;
    std::vector<PixelRgbaFloat> floats;
    for (int i = 0; i < 64; ++i) {
        // Colours run past 1 so that tone mapping has something to compress, and the opacity
        // cycles through 0, 1/3, 2/3 and 1.
        const PixelRgbaFloat f{float(i) / 20.0f, float(63 - i) / 40.0f, 0.3f, float(i % 4) / 3.0f};
        floats.push_back(f);
        PixelRgbaHalf h;
        rgbaFloatToHalf(f, h);
        halves.push_back(h);
    }
    std::vector<PixelRgba16> u16(64), s16(64);
    std::vector<PixelRgba8> u8(64);
    for (int srcType : {0x100000, 0x400000}) {
        SCOPED_TRACE(srcType);
        const void* src = srcType == 0x100000 ? static_cast<const void*>(halves.data()) : floats.data();
        d.processor->convertRow(src, srcType, u16.data(), 4096, 0, 64, false);
        d.processor->convertRow(src, srcType, s16.data(), 8192, 0, 64, false);
        d.processor->convertRow(src, srcType, u8.data(), 4, 0, 64, false);
        for (int i = 0; i < 64; ++i) {
            // Type 8192 stores colour at half the scale of 4096, so 65535 becomes 32767, but
            // transparency keeps the full 16 bits.
            EXPECT_EQ(s16[i].b, u16[i].b >> 1);
            EXPECT_EQ(s16[i].r, u16[i].r >> 1);
            EXPECT_EQ(s16[i].a, u16[i].a);
            PixelRgba8 one;
            if (srcType == 0x100000)
                d.processor->halfToRgba8(halves[i], one);
            else
                d.processor->floatToRgba8(floats[i], one);
            // The row must match the single-pixel conversion byte for byte, so the two paths
            // cannot drift apart.
            EXPECT_EQ(std::memcmp(&one, &u8[i], 4), 0) << i;
        }
    }
    // Other pairs convert nothing; makeOpaque still applies, only inside [from, to).
    std::vector<PixelRgbaFloat> out(4, PixelRgbaFloat{7, 7, 7, 7});
    // Float to float is such a pair: the 7 in blue survives, and opacity becomes 1 at indexes 1
    // and 2.
    d.processor->convertRow(floats.data(), 0x400000, out.data(), 0x400000, 1, 3, true);
    EXPECT_EQ(out[0].a, 7.0f);
    EXPECT_EQ(out[1].b, 7.0f);
    EXPECT_EQ(out[1].a, 1.0f);
    EXPECT_EQ(out[2].a, 1.0f);
    EXPECT_EQ(out[3].a, 7.0f);
    std::vector<PixelRgba8> opaque(4, PixelRgba8{1, 2, 3, 200});
    d.processor->convertRow(halves.data(), 0x100000, opaque.data(), 4, 0, 4, true);
    // Opaque is 0 here, because integer records store transparency.
    for (const PixelRgba8& p : opaque) EXPECT_EQ(p.a, 0);
    d.processor->convertRow(halves.data(), 0x100000, opaque.data(), 4, 3, 3, false);
}

TEST(PostProcessorRow, BothHalfPathsGiveTheSameCodes)
{
    if (!platform::cpuFeatures().f16c)
        GTEST_SKIP() << "processor has no F16C";
    Document d(2);
    d.settings.contrast = 0.2f;
    d.settings.vibrance = 1.3f;
    d.update();
    std::vector<PixelRgbaFloat> src;
    // Blue reaches about 8.2 and green 2.99, so the tone curve sees values above 1 too, and since
    // 7 and 4096 share no factor, red takes each of its 4096 levels once.
    for (int i = 0; i < 4096; ++i)
        src.push_back({float(i) / 500.0f, float(i % 300) / 100.0f, float((i * 7) % 4096) / 4096.0f, 1.0f});
    std::vector<PixelRgba16> table(src.size()), f16c(src.size());
    // The flag is shared state outside this test, so the saved value goes back before the final
    // check, and later tests run with the real setting.
    const std::uint8_t saved = cpuHasF16c;
    cpuHasF16c = 0;
    d.processor->convertRow(src.data(), 0x400000, table.data(), 4096, 0, 4096, false);
    // Forcing 1 is allowed only because the test has already skipped on processors without F16C,
    // where the instructions would fault.
    cpuHasF16c = 1;
    d.processor->convertRow(src.data(), 0x400000, f16c.data(), 4096, 0, 4096, false);
    cpuHasF16c = saved;
    EXPECT_EQ(std::memcmp(table.data(), f16c.data(), table.size() * sizeof(PixelRgba16)), 0);
}

} // namespace
