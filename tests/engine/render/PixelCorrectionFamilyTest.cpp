/*
 * Predicts what a pixel should become under a colour correction and compares that with what the
 * correction functions produce, for pairs of 8-bit, 16-bit, half-float and float pixels. For each
 * probe pixel and radius, checkPair derives the vignetting gain, the expected alpha and the
 * expected colour, runs the function through runOne or runTriple, and hands both results to
 * expectPixel. The expected values come from the tables and factors in the ColourCorrection, while
 * the functions get the PixelCorrection built from it, so the tables must be rebuilt before that
 * conversion. Two further tests pin single results and the 16-bit alpha crossfade to fixed
 * numbers.
 */
#include "engine/image/PixelConverter.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/render/PixelCorrection.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// The whole per-pixel correction family against a double-precision reference written from the
// photometric model (source stage, factors, destination stage, alpha), plus worked cases.
namespace {

using namespace norv;
using namespace norv::QMRenderer;

std::uint16_t halfOf(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

// Splits the formats into two groups with different rules. Integer pixels store transparency, and
// their colour passes the linearization curve and the output levels. The others store opacity, and
// their colour is taken as already linear.
template <class P> constexpr bool isInt = std::is_same_v<P, PixelRgba8> || std::is_same_v<P, PixelRgba16>;
template <class P> constexpr bool isHalfPx = std::is_same_v<P, PixelRgbaHalf>;

// For y = 0.5 the position is 511.5, so the result lies midway between entries 511 and 512. At y =
// 1 the position is 1023 and the second read would be entry 1024, past the last one used, which is
// why callers take entry 1023 themselves.
double tableAt(const float* t, double y) // interpolated; callers handle y >= 1 and y < 0
{
    const double p = y * 1023.0;
    const int i = int(p);
    return double(t[i]) + (double(t[i + 1]) - double(t[i])) * (p - i);
}

// The two integer formats reach the curve differently. An 8-bit 128 reads entry 512 directly,
// while the matching 16-bit value 32896 (128 * 257) lands at 513.5 and is interpolated. Swapping
// one rule for the other would shift the expected colours.
template <class Src> void referenceLinear(const ColourCorrection& cc, const Src& s, double lin[3])
{
    if constexpr (std::is_same_v<Src, PixelRgba8>) {
        const int v[3] = {s.b, s.g, s.r};
        for (int i = 0; i < 3; ++i) lin[i] = cc.linearizationCurve[4 * v[i]];
    } else if constexpr (std::is_same_v<Src, PixelRgba16>) {
        const int v[3] = {s.b, s.g, s.r};
        for (int i = 0; i < 3; ++i) {
            const double y = v[i] / 65535.0;
            lin[i] = y >= 1.0 ? cc.linearizationCurve[1023] : tableAt(cc.linearizationCurve, y);
        }
    } else if constexpr (std::is_same_v<Src, PixelRgbaFloat>) {
        lin[0] = s.b, lin[1] = s.g, lin[2] = s.r;
    } else {
        lin[0] = halfToFloat(s.b), lin[1] = halfToFloat(s.g), lin[2] = halfToFloat(s.r);
    }
}

// The source's alpha as the destination holds it, from the format rules.
template <class Src, class Dst> double referenceAlpha(const Src& s)
{
    double opacity;
    if constexpr (std::is_same_v<Src, PixelRgba8>) {
        if constexpr (std::is_same_v<Dst, PixelRgba8>) return s.a;
        // 257 maps the 8-bit range exactly onto the 16-bit one: 255 * 257 = 65535, so an empty
        // pixel stays empty.
        if constexpr (std::is_same_v<Dst, PixelRgba16>) return s.a * 257.0;
        opacity = s.a == 255 ? 0.0 : (255 - s.a) / 255.0;
    } else if constexpr (std::is_same_v<Src, PixelRgba16>) {
        // Dropping the low byte keeps the limit of visibility: 65279 gives 254, still visible, and
        // 65280 gives 255, empty.
        if constexpr (std::is_same_v<Dst, PixelRgba8>) return s.a >> 8;
        if constexpr (std::is_same_v<Dst, PixelRgba16>) return s.a;
        // In 16 bits transparency is full from 65280 (255 * 256) upwards, not only at 65535.
        // Without the test, larger values would give a negative opacity.
        opacity = s.a >= 65280 ? 0.0 : (65280 - s.a) / 65280.0;
    } else {
        opacity = std::is_same_v<Src, PixelRgbaFloat> ? double(s.a) : double(halfToFloat(s.a));
    }
    if constexpr (isInt<Dst>) {
        // Opacity scales by 254 and 65279, so a visible pixel never becomes empty; the 8-bit rule
        // of half opacities truncates.
        const double full = std::is_same_v<Dst, PixelRgba8> ? 254.0 : 65279.0;
        const double empty = std::is_same_v<Dst, PixelRgba8> ? 255.0 : 65535.0;
        // Written as a negated comparison so that NaN counts as empty too; opacity <= 0.0 would
        // let it through to the formula below.
        if (!(opacity > 0.0)) return empty;
        if (opacity >= 1.0) return 0.0;
        const bool truncates = std::is_same_v<Src, PixelRgbaHalf> && std::is_same_v<Dst, PixelRgba8>;
        // An opacity of 0.001 gives 0.999 * 254 = 253.7. That rounds to 254 from a float source
        // but truncates to 253 from a half source.
        return std::floor((1.0 - opacity) * full + (truncates ? 0.0 : 0.5));
    } else {
        return opacity;
    }
}

// Index 0 to 2 is blue, green, red, the order of the colour arrays here, and 3 is alpha. Half
// channels are stored as bit patterns, so they must be decoded before they can be compared as
// numbers.
template <class P> double channelOf(const P& p, int i)
{
    const auto v = i == 0 ? p.b : i == 1 ? p.g : i == 2 ? p.r : p.a;
    if constexpr (isHalfPx<P>)
        return halfToFloat(v);
    else
        return double(v);
}

// Works in the order linearize, multiply by the factors, then convert for the destination. The
// factor k already holds exposure and vignetting; white balance touches only blue and red. Where
// the PixelConverter supplies the last step, the expected value is its own output, so those pairs
// check the factors and the routing rather than the converter's curves.
template <class Src, class Dst>
void referenceColour(const ColourCorrection& cc, const PixelConverter& conv, const Src& src, double k,
                     bool triple, double out[3])
{
    double lin[3];
    referenceLinear(cc, src, lin);
    double x[3] = {lin[0] * k * cc.inverseGainBlue, lin[1] * k, lin[2] * k * cc.inverseGainRed};
    if constexpr (isInt<Src>) {
        for (double& v : x) {
            // From 1.0 upwards the triple variant takes the last output level, while the single
            // variants keep the value itself. A result of 1.2 thus stays 1.2 on its way to a float
            // destination, and only the clamp for integer destinations cuts it to 1.0.
            if (v >= 1.0)
                v = triple ? cc.outputLevels[1023] : v;
            else
                v = v > 0.0 ? tableAt(cc.outputLevels, v) : cc.outputLevels[0];
        }
        if constexpr (isInt<Dst>) {
            const double scale = std::is_same_v<Dst, PixelRgba8> ? 255.0 : 65535.0;
            for (int i = 0; i < 3; ++i) out[i] = std::floor(std::clamp(x[i], 0.0, 1.0) * scale + 0.5);
        } else {
            const float f[3] = {float(x[0]), float(x[1]), float(x[2])};
            float d[3];
            conv.linearizeFloat(f, d);
            for (int i = 0; i < 3; ++i) out[i] = d[i];
        }
    } else {
        // Linear sources skip the output levels. Half and float destinations receive the scaled
        // samples unclamped, so values above 1.0 survive.
        const float f[3] = {float(x[0]), float(x[1]), float(x[2])};
        if constexpr (std::is_same_v<Dst, PixelRgba8>) {
            std::uint8_t d[3];
            conv.floatRgbToRgb8(f, d);
            for (int i = 0; i < 3; ++i) out[i] = d[i];
        } else if constexpr (std::is_same_v<Dst, PixelRgba16>) {
            std::uint16_t d[3];
            conv.floatRgbToRgb16(f, d);
            for (int i = 0; i < 3; ++i) out[i] = d[i];
        } else {
            for (int i = 0; i < 3; ++i) out[i] = x[i];
        }
    }
}

// Integer channels may be off by one step. For the others the margin is relative, and the added
// 1e-6 keeps it above zero when the expected value is 0.
template <class P> double tolerance(double expected)
{
    if constexpr (isInt<P>)
        return 1.0;
    else if constexpr (isHalfPx<P>)
        return std::fabs(expected) * 2e-3 + 1e-6; // 2^-10, truncated
    else
        return std::fabs(expected) * 1e-4 + 1e-6;
}

template <class P> P fromFloats(float b, float g, float r, float a)
{
    if constexpr (std::is_same_v<P, PixelRgbaFloat>)
        return {b, g, r, a};
    else
        return {halfOf(b), halfOf(g), halfOf(r), halfOf(a)};
}

// The alphas sit on both sides of the visibility limit: 254 and 255 in 8 bits, 65279 and 65280 in
// 16. The float set adds a colour of 1.5 and an opacity of 2.0 to reach the out-of-range branches.
// Several 16-bit values are the 8-bit ones times 257, such as 2570 for 10.
template <class Src> std::vector<Src> probePixels()
{
    if constexpr (std::is_same_v<Src, PixelRgba8>)
        return {
            {0, 0, 0, 0}, {10, 128, 250, 0}, {255, 255, 255, 254}, {77, 3, 200, 255}, {170, 171, 90, 100}};
    else if constexpr (std::is_same_v<Src, PixelRgba16>)
        return {{0, 0, 0, 0},
                {2570, 32896, 64250, 0},
                {65535, 65535, 65535, 65279},
                {300, 9, 51400, 65280},
                {43690, 43777, 23130, 1000}};
    else
        return {fromFloats<Src>(0.0f, 0.0f, 0.0f, 0.0f), fromFloats<Src>(0.1f, 0.5f, 0.9f, 1.0f),
                fromFloats<Src>(1.5f, 0.02f, 0.7f, 0.5f), fromFloats<Src>(0.3f, 0.3f, 0.3f, 0.001f),
                fromFloats<Src>(0.8f, 0.6f, 0.25f, 2.0f)};
}

// True when exactly one side is an integer format. Those pairs need the PixelConverter and go to
// the functions that accept one; pairs within a group go to the functions without it.
template <class Src, class Dst> constexpr bool converted = isInt<Src> != isInt<Dst>;

template <CorrectionVariant V, class Src, class Dst>
void runOne(const PixelCorrection& c, const PixelConverter& conv, const Src& s, Dst& d, float radius)
{
    if constexpr (converted<Src, Dst>)
        correctPixelConverted<V>(c, conv, s, d, radius);
    else
        correctPixel<V>(c, s, d, radius);
}

template <class Src, class Dst>
void runTriple(const PixelCorrection& c, const PixelConverter& conv, const Src& s, Dst (&e)[3], float radius)
{
    if constexpr (converted<Src, Dst>)
        correctPixelTripleConverted(c, conv, s, e[0], e[1], e[2], radius);
    else
        correctPixelTriple(c, s, e[0], e[1], e[2], radius);
}

template <class Dst>
void expectPixel(const Dst& got, const double colour[3], double alpha, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(channelOf(got, i), colour[i], tolerance<Dst>(colour[i])) << what << " channel " << i;
    // Integer alpha must match exactly, since a slip of one step could turn a barely visible pixel
    // into an empty one.
    EXPECT_NEAR(channelOf(got, 3), alpha, isInt<Dst> ? 0.0 : tolerance<Dst>(alpha)) << what << " alpha";
}

// The flags are tested at run time, so a variant whose flag is false is still compiled for the
// pair and merely not run.
template <class Src, class Dst>
void checkPair(const ColourCorrection& cc, const char* name, bool plain, bool normalized, bool triple)
{
    const PixelConverter& conv = defaultPixelConverter;
    const PixelCorrection c = pixelCorrectionOf(cc);
    for (const Src& s : probePixels<Src>())
        for (float radius : {0.0f, 0.4f, 1.5f}) {
            const std::string at = std::string(name) + " radius " + std::to_string(radius);
            double gain = 1.0;
            if (cc.vignettingEnabled)
                gain = radius >= 1.0f ? cc.vignettingGain[1023] : tableAt(cc.vignettingGain, radius);
            const double alpha = referenceAlpha<Src, Dst>(s);
            double colour[3];
            if (plain) {
                // The plain variant divides through the processor's reciprocal estimate.
                const double k = cc.vignettingEnabled
                                     ? cc.renderExposure * double(reciprocalEstimate(float(gain)))
                                     : cc.renderExposure;
                Dst d{};
                runOne<CorrectionVariant::Plain>(c, conv, s, d, radius);
                referenceColour<Src, Dst>(cc, conv, s, k, false, colour);
                expectPixel(d, colour, alpha, at + " plain");
            }
            if (normalized) {
                Dst d{};
                runOne<CorrectionVariant::Normalized>(c, conv, s, d, radius);
                // Normalized and triple results start from inverseExposure and divide by the exact
                // gain, whereas the plain variant starts from renderExposure.
                referenceColour<Src, Dst>(cc, conv, s, cc.inverseExposure / gain, false, colour);
                expectPixel(d, colour, alpha, at + " normalised");
            }
            if (triple) {
                Dst e[3]{};
                runTriple(c, conv, s, e, radius);
                // The order of the outputs is part of the contract: unchanged, half, then double
                // exposure. All three share one expected alpha.
                const double factor[3] = {1.0, 0.5, 2.0};
                for (int layer = 0; layer < 3; ++layer) {
                    referenceColour<Src, Dst>(cc, conv, s, cc.inverseExposure * factor[layer] / gain, true,
                                              colour);
                    expectPixel(e[layer], colour, alpha, at + " triple " + std::to_string(layer));
                }
            }
        }
}

TEST(PixelCorrectionFamily, EveryMemberMatchesTheModel)
{
    ColourCorrection reset;
    ColourCorrection busy;
    busy.vignettingEnabled = true;
    busy.vignetting[0] = -0.2f;
    busy.vignetting[1] = 0.1f;
    busy.vignetting[2] = -0.3f;
    busy.whiteBalanceEnabled = true;
    busy.cameraWhiteBalance[0] = 1.3f;
    busy.cameraWhiteBalance[2] = 0.8f;
    busy.blackPoint = 8;
    busy.whitePoint = 245;
    busy.exposure = 1.4f;
    busy.correctionStrength = 0.8f;
    busy.renderExposure = 0.7f;
    // Must follow the last field assignment, because checkPair reads the derived tables, both
    // directly and through pixelCorrectionOf.
    busy.rebuildTables();
    for (const ColourCorrection* cc : {&reset, &busy}) {
        SCOPED_TRACE(cc == &reset ? "reset" : "vignetting, white balance, levels");
        // Source > destination, and which variants exist (plain, normalised, triple).
        checkPair<PixelRgba8, PixelRgba8>(*cc, "U8>U8", true, false, true);
        checkPair<PixelRgba8, PixelRgba16>(*cc, "U8>U16", true, true, true);
        checkPair<PixelRgba8, PixelRgbaFloat>(*cc, "U8>F32", true, true, true);
        checkPair<PixelRgba8, PixelRgbaHalf>(*cc, "U8>Half", true, true, true);
        checkPair<PixelRgba16, PixelRgba8>(*cc, "U16>U8", true, true, true);
        checkPair<PixelRgba16, PixelRgba16>(*cc, "U16>U16", true, true, true);
        checkPair<PixelRgba16, PixelRgbaFloat>(*cc, "U16>F32", true, true, true);
        checkPair<PixelRgba16, PixelRgbaHalf>(*cc, "U16>Half", true, true, true);
        checkPair<PixelRgbaFloat, PixelRgba8>(*cc, "F32>U8", true, true, true);
        checkPair<PixelRgbaFloat, PixelRgba16>(*cc, "F32>U16", true, true, true);
        checkPair<PixelRgbaFloat, PixelRgbaHalf>(*cc, "F32>Half", true, true, true);
        checkPair<PixelRgbaHalf, PixelRgba8>(*cc, "Half>U8", true, true, true);
        checkPair<PixelRgbaHalf, PixelRgba16>(*cc, "Half>U16", true, true, true);
        checkPair<PixelRgbaHalf, PixelRgbaFloat>(*cc, "Half>F32", true, false, true);
        checkPair<PixelRgbaHalf, PixelRgbaHalf>(*cc, "Half>Half", true, true, true);
    }
}

TEST(PixelCorrectionFamily, WorkedCases)
{
    ColourCorrection cc;
    const PixelCorrection c = pixelCorrectionOf(cc);
    // A reset correction: level v reads sample 4v, so the low levels come back unchanged and the
    // top ones one lower (255 reads sample 1020), unlike the level tables.
    int firstChanged = -1;
    for (int v = 0; v < 256; ++v) {
        PixelRgba8 d;
        correctU8ToU8(c, PixelRgba8{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 9}, d, 0.0f);
        EXPECT_TRUE(d.b == v || d.b == v - 1) << v;
        if (d.b != v && firstChanged < 0) firstChanged = v;
        EXPECT_EQ(d.a, 9);
    }
    // If the curves cancel, level v becomes v * 1020 / 1023: 170 gives 169.501 and rounds back,
    // while 171 gives 170.499 and drops to 170. The check also fails if no level changes, as
    // firstChanged is then still -1.
    EXPECT_GT(firstChanged, 150);
    PixelRgba8 top;
    correctU8ToU8(c, PixelRgba8{255, 255, 255, 0}, top, 0.0f);
    EXPECT_EQ(top.b, 254);

    // Opacity into 8-bit transparency scales by 254: a visible pixel never becomes empty.
    struct AlphaCase
    {
        float opacity;
        std::uint8_t transparency;
    };
    // For 0.5 the sum is 0.5 * 254 + 0.5 = 127.5, floored to 127. For 1e-6 it is just under 254.5,
    // giving 254. NaN and negative opacities count as empty.
    const AlphaCase alphas[] = {{0.5f, 127}, {0.0f, 255},  {std::numeric_limits<float>::quiet_NaN(), 255},
                                {1.0f, 0},   {1e-6f, 254}, {-2.0f, 255}};
    for (const AlphaCase& a : alphas) {
        PixelRgba8 d;
        correctF32ToU8(c, defaultPixelConverter, PixelRgbaFloat{0.2f, 0.2f, 0.2f, a.opacity}, d, 0.0f);
        EXPECT_EQ(d.a, a.transparency) << a.opacity;
    }

    // Three exposures of a linear sample stand 1 : 0.5 : 2, with the same alpha.
    PixelRgbaHalf e[3];
    correctTripleF32ToHalf(c, PixelRgbaFloat{0.25f, 0.125f, 0.0625f, 0.75f}, e[0], e[1], e[2], 0.0f);
    // Exact equality holds because scaling by a power of two changes only the exponent of a half
    // float, as long as the value stays in the normal range.
    EXPECT_EQ(halfToFloat(e[1].g), halfToFloat(e[0].g) * 0.5f);
    EXPECT_EQ(halfToFloat(e[2].g), halfToFloat(e[0].g) * 2.0f);
    EXPECT_EQ(e[0].a, e[1].a);
    EXPECT_EQ(e[0].a, e[2].a);

    // A radius beyond the corner takes the last vignetting sample.
    ColourCorrection v;
    v.vignettingEnabled = true;
    v.vignetting[2] = -0.5f;
    v.rebuildTables();
    const PixelCorrection cv = pixelCorrectionOf(v);
    EXPECT_EQ(vignettingGain(cv, 1.5f), v.vignettingGain[1023]);
    const PixelRgbaHalf grey{halfOf(0.2f), halfOf(0.2f), halfOf(0.2f), halfOf(1.0f)};
    PixelRgbaHalf at1, at15;
    correctNormalizedHalfToHalf(cv, grey, at1, 1.0f);
    correctNormalizedHalfToHalf(cv, grey, at15, 1.5f);
    // Comparing the bytes covers all four channels: radius 1.0 already reads the last sample, so
    // going further out must change nothing.
    EXPECT_EQ(std::memcmp(&at1, &at15, sizeof at1), 0);
    EXPECT_NEAR(halfToFloat(at1.g), 0.2f / 0.7f, 1e-3); // divided by the corner gain 1 - 0.5 + 0.1 + 0.1
}

TEST(AlphaCrossfade16, MixesByTheTransparencyDifference)
{
    struct Case
    {
        const char* name;
        PixelRgba16 source, destination, expected;
    };
    // In the mixing case the weights 132 and 123 add up to 255, and the 127 rounds to nearest:
    // blue becomes 13200, green 12300 and red 31611. In the last two cases the high bytes differ
    // by 20, which is enough for one side to win outright.
    const Case cases[] = {
        {"empty source leaves the destination", {1, 2, 3, 65280}, {7, 8, 9, 100}, {7, 8, 9, 100}},
        {"empty destination takes the source", {1, 2, 3, 500}, {7, 8, 9, 65535}, {1, 2, 3, 500}},
        // Equal high bytes: the destination weighs 132 of 255.
        {"equal transparency mixes",
         {0, 25500, 65535, 0x1000},
         {25500, 0, 0, 0x1000},
         {std::uint16_t((25500 * 132 + 127) / 255), std::uint16_t((25500 * 123 + 127) / 255),
          std::uint16_t((65535 * 123 + 127) / 255), 0x1000}},
        {"a much more transparent source leaves it",
         {1, 2, 3, 30 << 8},
         {7, 8, 9, 10 << 8},
         {7, 8, 9, 10 << 8}},
        {"a much less transparent source replaces it",
         {1, 2, 3, 10 << 8},
         {7, 8, 9, 30 << 8},
         {1, 2, 3, 10 << 8}},
    };
    for (const Case& c : cases) {
        // The crossfade writes its result over the destination, so it works on a copy of the
        // constant case.
        PixelRgba16 d = c.destination;
        alphaCrossfade16(c.source, d);
        EXPECT_EQ(std::memcmp(&d, &c.expected, sizeof d), 0)
            << c.name << ": " << d.b << " " << d.g << " " << d.r << " " << d.a;
    }
}

} // namespace
