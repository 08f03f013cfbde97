// Every slot of the selectors of the float and half-float destinations against a scalar
// reference of the pixel road, written step by step: the FillEmpty gate, the empty test of each
// source format, background, opaque and fade in the source's own format, the conversion (through
// the pixel conversions and corrections, which have tests of their own), the weights of every
// weight mode and the blend table of each destination format. Probes cover visible, opaque and
// empty samples, empty, covered and negative-opacity destinations, every blend mode and fades of
// 0, 0.5 and 1, under a correction with vignetting.
#include "RowKernelReferenceHarness.h"

#include "engine/image/Compositing.h"
#include "engine/image/PixelConverter.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/render/FloatCorrection.h"
#include "engine/render/HalfPixelHelpers.h"
#include "engine/render/PixelCorrection.h"
#include "engine/render/RowWeights.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::KernelRig;
using F = KernelFormat;
using W = WeightClass;

float wide(std::uint16_t h)
{
    return halfToFloat(h);
}

// ---- source side, each format by its own rules ----
bool isEmpty(const PixelRgbaHalf& s)
{
    // The same validity test decides whether a half sample is empty and whether a half destination
    // is covered, so source and destination agree on which opacities count as nothing.
    return !validHalfWeight(s.a);
}
void applyFade(PixelRgbaHalf& s, float f)
{
    fadeHalfWeight(f, s);
}

// ---- conversion into the destination format ----
float opacity16(std::uint16_t t)
{
    // The 16-bit field stores transparency, so it is turned round: 0 gives opacity 1, 3000 gives
    // 62280 / 65280, about 0.954, and 65280 gives 0. The subtraction is done in int, so a value
    // above 65280 gives a small negative opacity and does not wrap.
    return float(float(65280 - t) * (1.0 / 65280.0));
}

void plain(const PixelRgba8& s, PixelRgbaFloat& d)
{
    cv().rgba8ToFloat(s, d);
}
void plain(const PixelRgba16& s, PixelRgbaFloat& d)
{
    // The three-channel conversion works on a plain array, filled blue first because the
    // destination pixel is initialised in the order blue, green, red, opacity. Opacity is not part
    // of that call and is worked out separately below.
    const std::uint16_t rgb[3] = {s.b, s.g, s.r};
    float out[3];
    cv().rgb16ToFloat(rgb, out);
    d = {out[0], out[1], out[2], opacity16(s.a)};
}
void plain(const PixelRgbaFloat& s, PixelRgbaFloat& d)
{
    d = s;
}
void plain(const PixelRgbaHalf& s, PixelRgbaFloat& d)
{
    rgbaHalfToFloat(s, d);
}
void plain(const PixelRgba8& s, PixelRgbaHalf& d)
{
    cv().rgba8ToHalf(s, d);
}
void plain(const PixelRgba16& s, PixelRgbaHalf& d)
{
    const std::uint16_t rgb[3] = {s.b, s.g, s.r};
    std::uint16_t out[3];
    cv().rgb16ToHalf(rgb, out);
    // Opacity is computed in float first and narrowed once, so the half result carries a single
    // rounding from float.
    d = {out[0], out[1], out[2], half(opacity16(s.a))};
}
void plain(const PixelRgbaFloat& s, PixelRgbaHalf& d)
{
    rgbaFloatToHalf(s, d);
}
void plain(const PixelRgbaHalf& s, PixelRgbaHalf& d)
{
    d = s;
}

// The correction of weight modes 0 and 4 to 6 (normalised by the inverse exposure), and that of
// weight mode 1 (the display exposure).
void corrected(bool fusion, const PixelCorrection& c, const PixelRgba8& s, PixelRgbaFloat& d, float r)
{
    fusion ? correctU8ToF32(c, cv(), s, d, r) : correctNormalizedU8ToF32(c, cv(), s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgba16& s, PixelRgbaFloat& d, float r)
{
    fusion ? correctU16ToF32(c, cv(), s, d, r) : correctNormalizedU16ToF32(c, cv(), s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgbaFloat& d, float r)
{
    fusion ? correctF32ToF32(c, s, d, r) : correctNormalizedF32ToF32(c, s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgbaFloat& d, float r)
{
    // In the branch without fusion this pair uses photometricHalfToFloat, where the other seven
    // pairs call a correctNormalized function.
    fusion ? correctHalfToF32(c, s, d, r) : photometricHalfToFloat(c, s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgba8& s, PixelRgbaHalf& d, float r)
{
    fusion ? correctU8ToHalf(c, cv(), s, d, r) : correctNormalizedU8ToHalf(c, cv(), s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgba16& s, PixelRgbaHalf& d, float r)
{
    fusion ? correctU16ToHalf(c, cv(), s, d, r) : correctNormalizedU16ToHalf(c, cv(), s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgbaHalf& d, float r)
{
    fusion ? correctF32ToHalf(c, s, d, r) : correctNormalizedF32ToHalf(c, s, d, r);
}
void corrected(bool fusion, const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgbaHalf& d, float r)
{
    fusion ? correctHalfToHalf(c, s, d, r) : correctNormalizedHalfToHalf(c, s, d, r);
}

// The three exposures of weight mode 3 (times 1, 0.5 and 2 of the inverse exposure).
void triple(const PixelCorrection& c, const PixelRgba8& s, PixelRgbaFloat (&e)[3], float r)
{
    correctTripleU8ToF32(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgba16& s, PixelRgbaFloat (&e)[3], float r)
{
    correctTripleU16ToF32(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgbaFloat (&e)[3], float r)
{
    correctTripleF32ToF32(c, s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgbaFloat (&e)[3], float r)
{
    correctTripleHalfToF32(c, s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgba8& s, PixelRgbaHalf (&e)[3], float r)
{
    correctTripleU8ToHalf(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgba16& s, PixelRgbaHalf (&e)[3], float r)
{
    correctTripleU16ToHalf(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgbaHalf (&e)[3], float r)
{
    correctTripleF32ToHalf(c, s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgbaHalf (&e)[3], float r)
{
    correctTripleHalfToHalf(c, s, e[0], e[1], e[2], r);
}

// The identity overload lets templates read a pixel as float without asking which of the two
// formats they hold.
PixelRgbaFloat asFloat(const PixelRgbaFloat& p)
{
    return p;
}
PixelRgbaFloat asFloat(const PixelRgbaHalf& p)
{
    PixelRgbaFloat f;
    rgbaHalfToFloat(p, f);
    return f;
}

// The HDR weight of the raw sample and its colour: linear light (integer sources through the
// response), times the inverse exposure, divided by the vignetting gain, white balance applied.
template <class S> float hdr(const PixelCorrection& c, const S& s, bool perceptual, PixelRgbaFloat& out)
{
    float lin[4] = {};
    float weight, opacity;
    if constexpr (std::is_same_v<S, PixelRgba8>) {
        // The weight is taken from the stored codes before any linearisation or exposure, so it
        // judges how well the sample was recorded and not how bright the output is.
        weight = hdrMeanWeight(hdrChannelWeight8(s.b), hdrChannelWeight8(s.g), hdrChannelWeight8(s.r));
        linearizeRgba8Response(c, s, lin);
        opacity = float((255 - s.a) * 0.00392156862745098);
        // A fully white sample keeps only a tenth of its weight when the exposure factor is above
        // 1. The comparison is negated, so a NaN factor reduces the weight as well. The probe
        // {255, 255, 255, 100} is there to meet this rule.
        if (s.b == 255 && s.g == 255 && s.r == 255 && !(c.exposureFactor <= 1.0f)) weight = float(weight * 0.1);
    } else if constexpr (std::is_same_v<S, PixelRgba16>) {
        weight = hdrMeanWeight(hdrChannelWeight16(s.b), hdrChannelWeight16(s.g), hdrChannelWeight16(s.r));
        linearizeRgba16Response(c, s, lin);
        opacity = opacity16(s.a);
        // For 16 bits white starts at 65280 in each channel and not at 65535, so the probe {65535,
        // 65400, 65300, 3000} counts as white here.
        if (s.b >= 65280 && s.g >= 65280 && s.r >= 65280 && !(c.exposureFactor <= 1.0f)) weight = float(weight * 0.1);
    } else {
        // Float and half sources share this branch: their values are already linear, so they skip
        // the response, and they have no reduction for white.
        const PixelRgbaFloat f = asFloat(s);
        lin[0] = f.b, lin[1] = f.g, lin[2] = f.r;
        opacity = f.a;
        weight = hdrMeanWeight(hdrChannelWeightLinear(f.b, perceptual), hdrChannelWeightLinear(f.g, perceptual),
                               hdrChannelWeightLinear(f.r, perceptual));
    }
    float k = c.inverseExposure;
    // The gain is taken at radius 1, the same corner position that the corrections receive as r.
    // Without vignetting k stays the bare inverse exposure.
    if (c.vignetting) k = k * (1.0f / vignettingGain(c, 1.0f));
    // Green is the reference of the white balance and gets no gain of its own; blue and red are
    // each scaled by their inverse gain.
    out = {lin[0] * k * c.inverseGainBlue, lin[1] * k, lin[2] * k * c.inverseGainRed, opacity};
    return weight;
}

void narrowTo(const PixelRgbaFloat& f, PixelRgbaFloat& d)
{
    d = f;
}
void narrowTo(const PixelRgbaFloat& f, PixelRgbaHalf& d)
{
    rgbaFloatToHalf(f, d);
}

// ---- destination side, written from the blend tables ----
bool destinationCovered(const PixelRgbaFloat& p)
{
    // A zero or negative opacity, such as the -3 among the probes, means not covered. The negated
    // comparison makes a NaN opacity count as covered.
    return !(p.a <= 0.0f);
}
bool destinationCovered(const PixelRgbaHalf& p)
{
    return validHalfWeight(p.a);
}

void emptyPixel(PixelRgbaFloat& p)
{
    p = {1.0f, 1.0f, 1.0f, 0.0f};
}
void emptyPixel(PixelRgbaHalf& p)
{
    // 0x3C00 is 1.0 as a half float, so this is the same white pixel with zero opacity as in the
    // float overload.
    p = {0x3C00, 0x3C00, 0x3C00, 0x0000};
}

void blend(int mode, const PixelRgbaFloat& s, PixelRgbaFloat& p)
{
    const float a = s.a;
    // Shared by modes 3 and 5. An opacity that is zero, negative or NaN leaves the pixel alone,
    // and 1 or more copies the sample. Between them the colours mix and the opacity only ever
    // rises: blue 0.9 at opacity 0.4 over blue 0.3 at 0.6 gives 0.6 * 0.4 + 0.3 = 0.54, and the
    // opacity stays 0.6.
    const auto over = [&] {
        if (!(a > 0.0f)) return;
        if (a >= 1.0f) {
            p = s;
            return;
        }
        p.b = (s.b - p.b) * a + p.b;
        p.g = (s.g - p.g) * a + p.g;
        p.r = (s.r - p.r) * a + p.r;
        if (a > p.a) p.a = a;
    };
    switch (mode) {
    // Overwrite and FillEmpty both end as a plain copy, because reference() has already returned
    // for a covered destination under FillEmpty.
    case 0:
    case 1:
        p = s;
        break;
    case 2:
        // The average takes no account of the sample's opacity: even the probe with opacity 0.001
        // counts for half of the colour. A covered pixel keeps its own opacity; an uncovered one
        // has no colour worth averaging and is replaced.
        if (p.a <= 0.0f)
            p = s;
        else
            p = {(s.b + p.b) * 0.5f, (s.g + p.g) * 0.5f, (s.r + p.r) * 0.5f, p.a};
        break;
    case 3:
        over();
        break;
    case 4: {
        if (!(a > 0.0f)) break;
        if (!(p.a > 0.0f)) {
            p = s;
            break;
        }
        // The difference of the opacities chooses between copy, mix and keep. With a = 0.4 over
        // p.a = 0.6, d is -0.2, so v = 0.3 and w = 0.7; blue 0.9 over 0.3 becomes 0.27 + 0.21 =
        // 0.48 and the opacity 0.42 + 0.12 = 0.54. At 0.5 and above the sample wins outright, at
        // -0.5 and below the pixel stays.
        const float d = a - p.a;
        if (d >= 0.5f) {
            p = s;
        } else if (!(d <= -0.5f)) {
            const float v = d + 0.5f, w = 1.0f - v;
            p = {s.b * v + p.b * w, s.g * v + p.g * w, s.r * v + p.r * w, p.a * w + a * v};
        }
        break;
    }
    case 5: {
        over();
        // The raise follows the over step even when that step changed nothing. A sample of opacity
        // 0.4 leaves at least 1.401, so results above 1 are expected in this mode.
        const float raised = a + 1.001f;
        p.a = raised > p.a ? raised : p.a;
        break;
    }
    default:
        break;
    }
}
void blend(int mode, const PixelRgbaHalf& s, PixelRgbaHalf& p)
{
    switch (mode) {
    case 0:
    case 1:
        p = s;
        break;
    case 2:
        blendHalfAverage(s, p);
        break;
    case 3:
        blendOverRgbaHalf(s, p);
        break;
    case 4:
        blendHalfCrossfade(s, p);
        break;
    case 5: {
        blendOverRgbaHalf(s, p);
        // The destination opacity is read after the over step, so the comparison sees what that
        // step left. Both sides are compared in float, and only the larger one is rounded back to
        // half.
        const float destination = wide(p.a), raised = wide(s.a) + 1.001f;
        p.a = half(raised > destination ? raised : destination);
        break;
    }
    default:
        break;
    }
}

// The two versions differ only in their return type, which overloading cannot tell apart, so they
// are specialisations chosen by an explicit D.
template <class D> D background(const RowKernelContext& context);
template <> PixelRgbaFloat background(const RowKernelContext& context)
{
    return context.backgroundFloat;
}
template <> PixelRgbaHalf background(const RowKernelContext& context)
{
    return context.backgroundHalf;
}

// The road for one sample at column 0 of a 1 x 1 source (radius 1: the corner of a 1 x 1 image
// seen from its centre at (0.5, 0.5)).
template <class D, class S>
ReferencePixels<D> reference(const KernelKey& k, int mode, double fadeAmount, S s, const D& before,
                   const RowKernelContext& context, const PixelCorrection& c)
{
    const int planes = k.weight == W::W3 ? 3 : 1;
    // All three planes start as the old pixel, and outside weight mode 3 only the first is worked
    // on. The other two are returned as they were, so the result also states which planes must
    // stay untouched.
    D p[3] = {before, before, before};
    // A weight keeps this starting value on every early return and in the modes that compute none;
    // modes 1 and 2 replace only the first entry.
    float weights[3] = {-7.0f, -7.0f, -7.0f};
    const auto result = [&] {
        return ReferencePixels<D>{{p[0], p[1], p[2]}, {weights[0], weights[1], weights[2]}};
    };
    // This gate stands before the empty test, so under FillEmpty a covered pixel is not even
    // replaced by the background.
    if (mode == BlendMode::FillEmpty && destinationCovered(before)) return result();
    // Emptiness is judged on the raw sample, before the opaque option acts; otherwise that option
    // would turn a missing sample into a visible one. The background is written directly, without
    // the blend, so it lands in every mode that passes the gate.
    if (isEmpty(s)) {
        if (k.bg)
            for (int i = 0; i < planes; ++i) p[i] = background<D>(context);
        return result();
    }
    const float fade = float(fadeAmount);
    if (k.opaque) makeOpaque(s);
    // Opaque switches the fade off altogether, and a fade of 0 skips the call so that the sample
    // keeps its exact bits.
    if (!k.opaque && k.fade && fade > 0.0f) applyFade(s, fade);
    if (!k.opaque && k.fade && fade > 0.0f && isEmpty(s)) {
        // A sample the fade empties replaces the pixel only where the blend replaces it anyway:
        // it must neither pull a pixel towards white (Average) nor raise its transparency.
        if (mode == BlendMode::FillEmpty || mode == BlendMode::Overwrite)
            for (int i = 0; i < planes; ++i) emptyPixel(p[i]);
        return result();
    }
    D o[3];
    // Weight mode 2 always takes the corrected colour from hdr(), whether or not the key asks for
    // correction.
    if (k.weight == W::W2) {
        PixelRgbaFloat f;
        weights[0] = hdr(c, s, context.fusion.fusionPerceptual, f);
        if (k.opaque) f.a = 1.0f;
        narrowTo(f, o[0]);
    } else if (k.weight == W::W3) {
        if (k.corr) {
            triple(c, s, o, 1.0f);
        } else {
            plain(s, o[0]);
            // Without correction there are no separate exposures, so the three planes hold one
            // pixel and end with equal weights.
            o[1] = o[2] = o[0];
        }
    } else if (k.corr) {
        corrected(k.weight == W::W1, c, s, o[0], 1.0f);
    } else {
        plain(s, o[0]);
    }
    if (k.weight == W::W1 || k.weight == W::W3)
        for (int i = 0; i < planes; ++i) {
            // These weights are measured on the converted pixel in the destination format, so
            // rounding to half is part of them. They are taken before the blend and do not depend
            // on the old pixel; a mode that leaves the pixel alone still gets its weight.
            const PixelRgbaFloat f = asFloat(o[i]);
            weights[i] = exposureFusionWeight(f.b, f.g, f.r, context.fusion);
        }
    for (int i = 0; i < planes; ++i) blend(mode, o[i], p[i]);
    return result();
}

std::string describe(const PixelRgbaFloat& p)
{
    return "(" + std::to_string(p.b) + ", " + std::to_string(p.g) + ", " + std::to_string(p.r) + ", " +
           std::to_string(p.a) + ")";
}
std::string describe(const PixelRgbaHalf& p)
{
    return describe(PixelRgbaFloat{wide(p.b), wide(p.g), wide(p.r), wide(p.a)});
}

template <class D> std::vector<D> befores();
template <> std::vector<PixelRgbaFloat> befores()
{
    // The four destinations are partly covered, empty, fully covered and negative in opacity. The
    // last one separates a test for zero or less from a test for exactly zero.
    return {{0.3f, 0.2f, 0.1f, 0.6f}, {1.0f, 1.0f, 1.0f, 0.0f}, {0.01f, 0.5f, 0.9f, 1.0f}, {0.4f, 0.4f, 0.4f, -3.0f}};
}
template <> std::vector<PixelRgbaHalf> befores()
{
    std::vector<PixelRgbaHalf> out;
    for (const PixelRgbaFloat& f : befores<PixelRgbaFloat>()) out.push_back({half(f.b), half(f.g), half(f.r), half(f.a)});
    return out;
}

// Runs every slot of one selector over the probes; returns the number of checked renders.
template <class D, class S> int checkSelector(const RowSelectorInfo& selector, const std::vector<S>& samples)
{
    KernelRig rig(pixelTypeOfFormat(selector.src), 1, 1, true, true, pixelTypeOfFormat(selector.dst));
    // The lambda below holds this correction and the rig by reference, so both have to live until
    // the sweep returns.
    const PixelCorrection correction = referenceCorrection(rig);
    // The channels all differ, so a swapped channel shows, and the values are exact in half as
    // well, so both backgrounds are equal without rounding.
    rig.context.backgroundFloat = {0.25f, 0.5f, 0.75f, 1.0f};
    rig.context.backgroundHalf = {half(0.25f), half(0.5f), half(0.75f), half(1.0f)};
    // Mode 6 lies beyond the blend table: a visible sample must leave the pixel as it was.
    return sweepSelector(
        rig, selector, {0, 1, 2, 3, 4, 5, 6}, samples, befores<D>(),
        [&](const KernelKey& key, int mode, double fade, const S& s, const D& before) {
            return reference<D>(key, mode, fade, s, before, rig.context, correction);
        },
        [](const D& p) { return describe(p); });
}

TEST(RowKernelLinearReference, EverySelectorSlotFollowsTheScalarRoad)
{
    // The fourth value is transparency: opaque, partly transparent, barely visible and empty. The
    // 16-bit list follows the same plan, with 65279 as the last visible value and 65280 as the
    // first empty one.
    const std::vector<PixelRgba8> u8{{10, 128, 250, 0}, {255, 255, 255, 100}, {7, 6, 5, 254}, {1, 2, 3, 255}};
    const std::vector<PixelRgba16> u16{
        {1000, 40000, 65535, 0}, {65535, 65400, 65300, 3000}, {7, 8, 9, 65279}, {1, 2, 3, 65280}};
    // Here the fourth value is opacity, so the order runs from 1 down to 0. The red of 2.0 takes
    // the road above the range that integer sources can reach.
    const std::vector<PixelRgbaFloat> f{{0.1f, 0.5f, 2.0f, 1.0f},
                                        {0.9f, 0.01f, 0.3f, 0.4f},
                                        {0.2f, 1.0f, 0.7f, 0.001f},
                                        {0.5f, 0.5f, 0.5f, 0.0f}};
    std::vector<PixelRgbaHalf> h;
    for (const PixelRgbaFloat& p : f) h.push_back({half(p.b), half(p.g), half(p.r), half(p.a)});

    int selectors = 0, checked = 0;
    for (const RowSelectorInfo& s : rowKernelSelectors) {
        if (s.dst != F::Float && s.dst != F::Half) continue;
        if (!rowKernelFamilyBuilt(s.dst, s.src)) continue;
        ++selectors;
        // The argument is passed only for its type, which becomes D; its value is never read.
        const auto run = [&](auto destination) {
            using D = decltype(destination);
            switch (s.src) {
            case F::U8:
                checked += checkSelector<D>(s, u8);
                break;
            case F::U16:
                checked += checkSelector<D>(s, u16);
                break;
            case F::Half:
                checked += checkSelector<D>(s, h);
                break;
            case F::Float:
                checked += checkSelector<D>(s, f);
                break;
            }
        };
        if (s.dst == F::Float)
            run(PixelRgbaFloat{});
        else
            run(PixelRgbaHalf{});
    }
    // The loop skips selectors silently, so without this count a table with no matching entry
    // would pass unnoticed.
    EXPECT_EQ(selectors, 16);
    // Per selector 8 option rows x 7 weight modes, 2 x 4 x 4 x 8 x 3 renders each.
    EXPECT_EQ(checked, 16 * 56 * 2 * 4 * 4 * 8 * 3);
}

} // namespace
