// Every slot of the selectors of the 16-bit destinations and of the 8-bit destinations from half
// and float samples against a scalar reference of the pixel road, written step by step: the
// FillEmpty gate, background, opaque and fade, conversion (through the pixel conversions and
// corrections, which have tests of their own), weights, 15-bit halving and the blend table.
// Probes cover visible, opaque and empty samples, empty and occupied destinations, every blend
// mode and fades of 0, 0.5 and 1, under a correction with vignetting.
#include "RowKernelReferenceHarness.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/geometry/PixelColour.h"
#include "engine/image/Compositing.h"
#include "engine/image/PixelConverter.h"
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

// ---- source side ----
bool isEmpty(const PixelRgbaHalf& s)
{
    // The negated comparison makes a NaN alpha empty along with zero and negative ones. An
    // infinite alpha counts as empty too, which the float overload does not do, so the two formats
    // need separate overloads.
    return !(halfToFloat(s.a) > 0.0f) || std::isinf(halfToFloat(s.a));
}
// Half alpha is opacity, so fading scales it down: 1.0 at fade 0.5 becomes 0.5, and fade 1 gives
// 0, which isEmpty then reports.
void applyFade(PixelRgbaHalf& s, float f)
{
    s.a = half((1.0f - f) * halfToFloat(s.a));
}

// ---- conversion ----
void plain(const PixelRgba8& s, PixelRgba16& d)
{
    // Multiplying by 257 repeats the byte, so 255 becomes exactly 65535. Alpha is widened the same
    // way and the empty test still agrees: 254 becomes 65278, below the 16-bit limit of 65280, and
    // 255 becomes 65535, above it.
    d = {std::uint16_t(s.b * 257), std::uint16_t(s.g * 257), std::uint16_t(s.r * 257),
         std::uint16_t(s.a * 257)};
}
void plain(const PixelRgba16& s, PixelRgba16& d)
{
    d = s;
}
void plain(const PixelRgbaHalf& s, PixelRgba16& d)
{
    cv().halfToRgba16(s, d);
}
void plain(const PixelRgbaFloat& s, PixelRgba16& d)
{
    cv().floatToRgba16(s, d);
}
void plain(const PixelRgbaHalf& s, PixelRgba8& d)
{
    cv().halfToRgba8(s, d);
}
void plain(const PixelRgbaFloat& s, PixelRgba8& d)
{
    cv().floatToRgba8(s, d);
}

// The overloads let the template code below call one name for each source and destination pair.
// `own` is passed as true for the W1 weight class only and picks which of the two correction
// functions runs.
void corrected(bool own, const PixelCorrection& c, const PixelRgba8& s, PixelRgba16& d, float r)
{
    own ? correctU8ToU16(c, s, d, r) : correctNormalizedU8ToU16(c, s, d, r);
}
void corrected(bool own, const PixelCorrection& c, const PixelRgba16& s, PixelRgba16& d, float r)
{
    own ? correctU16ToU16(c, s, d, r) : correctNormalizedU16ToU16(c, s, d, r);
}
void corrected(bool own, const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgba16& d, float r)
{
    own ? correctHalfToU16(c, cv(), s, d, r) : correctNormalizedHalfToU16(c, cv(), s, d, r);
}
void corrected(bool own, const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgba16& d, float r)
{
    own ? correctF32ToU16(c, cv(), s, d, r) : correctNormalizedF32ToU16(c, cv(), s, d, r);
}
void corrected(bool own, const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgba8& d, float r)
{
    own ? correctHalfToU8(c, cv(), s, d, r) : correctNormalizedHalfToU8(c, cv(), s, d, r);
}
void corrected(bool own, const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgba8& d, float r)
{
    own ? correctF32ToU8(c, cv(), s, d, r) : correctNormalizedF32ToU8(c, cv(), s, d, r);
}
// One call fills all three planes. Taking the array by reference keeps its length in the type, so
// a buffer of another size does not compile.
void triple(const PixelCorrection& c, const PixelRgba8& s, PixelRgba16 (&e)[3], float r)
{
    correctTripleU8ToU16(c, s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgba16& s, PixelRgba16 (&e)[3], float r)
{
    correctTripleU16ToU16(c, s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgba16 (&e)[3], float r)
{
    correctTripleHalfToU16(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgba16 (&e)[3], float r)
{
    correctTripleF32ToU16(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaHalf& s, PixelRgba8 (&e)[3], float r)
{
    correctTripleHalfToU8(c, cv(), s, e[0], e[1], e[2], r);
}
void triple(const PixelCorrection& c, const PixelRgbaFloat& s, PixelRgba8 (&e)[3], float r)
{
    correctTripleF32ToU8(c, cv(), s, e[0], e[1], e[2], r);
}

// Colours come out in blue, green, red order, the order in which exposureFusionWeight receives
// them in reference(). Alpha takes no part.
void linear(const PixelRgba8& p, float out[3])
{
    PixelRgbaFloat f;
    cv().rgba8ToFloat(p, f);
    out[0] = f.b, out[1] = f.g, out[2] = f.r;
}
void linear(const PixelRgba16& p, float out[3])
{
    const std::uint16_t v[3] = {p.b, p.g, p.r};
    cv().rgb16ToFloat(v, out);
}
// Both overloads share a name so that hdr() can write its float result into either destination
// format.
void encode(const PixelRgbaFloat& f, PixelRgba8& d)
{
    cv().floatToRgba8(f, d);
}
void encode(const PixelRgbaFloat& f, PixelRgba16& d)
{
    cv().floatToRgba16(f, d);
}

// The HDR weight and normalised colour (the converter is the identity: no matrix).
template <class S, class D>
float hdr(const PixelCorrection& c, const S& s, bool opaque, float radius, bool perceptual, D& d)
{
    // Blue, green, red order again; the fourth element is never read here, as opacity is kept
    // apart.
    float lin[4] = {};
    float weight, opacity;
    if constexpr (std::is_same_v<S, PixelRgba8>) {
        // The weight comes from the stored sample values, before exposure, gains or vignetting
        // touch them.
        weight = hdrMeanWeight(hdrChannelWeight8(s.b), hdrChannelWeight8(s.g), hdrChannelWeight8(s.r));
        linearizeRgba8Response(c, s, lin);
        // Integer alpha is transparency, so it is turned round into opacity: the probe with alpha
        // 100 gives 155 / 255, about 0.61.
        opacity = opaque ? 1.0f : float((255 - s.a) * 0.00392156862745098);
        // A sample clipped in all three channels keeps a tenth of its weight unless the exposure
        // factor is at most 1. Written as a negation, the test also cuts the weight when the
        // factor is NaN.
        if (s.b == 255 && s.g == 255 && s.r == 255 && !(c.exposureFactor <= 1.0f))
            weight = float(weight * 0.1);
    } else if constexpr (std::is_same_v<S, PixelRgba16>) {
        weight = hdrMeanWeight(hdrChannelWeight16(s.b), hdrChannelWeight16(s.g), hdrChannelWeight16(s.r));
        linearizeRgba16Response(c, s, lin);
        // The scale ends at 65280, where a sample counts as empty, not at 65535: alpha 65200
        // leaves 80 / 65280, about 0.0012. Larger alphas would go negative, but reference()
        // returns on empty samples first.
        opacity = opaque ? 1.0f : float((65280 - s.a) * (1.0 / 65280.0));
        // Clipping is a range here, so the probe {65535, 65400, 65300} counts as clipped although
        // only one channel is at the maximum.
        if (s.b >= 65280 && s.g >= 65280 && s.r >= 65280 && !(c.exposureFactor <= 1.0f))
            weight = float(weight * 0.1);
    } else {
        // Half samples are widened and then share the float path. Their values go in without a
        // response curve and their alpha is already opacity.
        PixelRgbaFloat f;
        if constexpr (std::is_same_v<S, PixelRgbaHalf>)
            rgbaHalfToFloat(s, f);
        else
            f = s;
        lin[0] = f.b, lin[1] = f.g, lin[2] = f.r;
        opacity = f.a;
        // The fusion's perceptual flag matters only for these sources; the two integer branches do
        // not read it.
        weight = hdrMeanWeight(hdrChannelWeightLinear(f.b, perceptual), hdrChannelWeightLinear(f.g, perceptual),
                               hdrChannelWeightLinear(f.r, perceptual));
    }
    // The harness compares pixels byte by byte, so the order of these float multiplications
    // counts. Dividing by the vignetting gain directly, or folding the channel gains into k, could
    // round differently and fail the comparison.
    float k = c.inverseExposure;
    if (c.vignetting) k = k * (1.0f / vignettingGain(c, radius));
    encode(PixelRgbaFloat{lin[0] * k * c.inverseGainBlue, lin[1] * k, lin[2] * k * c.inverseGainRed, opacity},
           d);
    return weight;
}

// ---- destination side, written from the blend tables ----
void blend(int mode, const PixelRgba16& s, PixelRgba16& p)
{
    // Modes -1 and 6 fall to the default and leave the pixel alone, though reference() has already
    // worked out the weight by then.
    switch (mode) {
    case 0:
    case 1:
        p = s;
        break;
    case 2:
        // An empty destination takes the sample whole; an occupied one takes the mean of the
        // colours and keeps its own alpha. The sums are made in int, so two values of 65535 do not
        // overflow.
        if (p.a > 65279)
            p = s;
        else
            p = {std::uint16_t((p.b + s.b) >> 1), std::uint16_t((p.g + s.g) >> 1),
                 std::uint16_t((p.r + s.r) >> 1), p.a};
        break;
    case 3:
        blendOverRgba16(s, p);
        break;
    case 4:
        alphaCrossfade16(s, p);
        break;
    case 5: {
        blendOverRgba16(s, p);
        // This runs after the blend, so p.a is the blended alpha. The sum is truncated, so a
        // sample alpha of 5000 gives at least 5001; the clamp keeps 65535 plus one from wrapping
        // to 0.
        const float t = std::max(float(s.a) + 1.001f, float(p.a));
        p.a = std::uint16_t(std::min(65535, int(t)));
        break;
    }
    default:
        break;
    }
}
void blend(int mode, const PixelRgba8& s, PixelRgba8& p)
{
    switch (mode) {
    case 0:
    case 1:
        p = s;
        break;
    case 2:
        // Unlike the 16-bit mean, each side is halved before the addition and loses its own low
        // bit: 1 and 7 give 0 + 3 = 3, not 4.
        if (p.a == 255)
            p = s;
        else
            p = {std::uint8_t((p.b >> 1) + (s.b >> 1)), std::uint8_t((p.g >> 1) + (s.g >> 1)),
                 std::uint8_t((p.r >> 1) + (s.r >> 1)), p.a};
        break;
    case 3:
        blendOverRgba8(s, p);
        break;
    case 4:
        alphaCrossfade8(s, p);
        break;
    case 5: {
        blendOverRgba8(s, p);
        const float t = std::max(float(s.a) + 1.001f, float(p.a));
        p.a = std::uint8_t(std::min(255, int(t)));
        break;
    }
    default:
        break;
    }
}
// The limit matches the one in blend mode 2: 65280 and above is empty, not just 65535.
bool destinationEmpty(const PixelRgba16& p)
{
    return p.a > 65279;
}
bool destinationEmpty(const PixelRgba8& p)
{
    return p.a == 255;
}
// Alpha keeps its full 16-bit range; only the colours drop to 15 bits, 65535 becoming 32767.
void halve(PixelRgba16& p)
{
    p.b = std::uint16_t(p.b >> 1), p.g = std::uint16_t(p.g >> 1), p.r = std::uint16_t(p.r >> 1);
}
// Does nothing, but must exist: reference() tests to15Bit at run time, so the call is compiled for
// 8-bit destinations as well.
void halve(PixelRgba8&) {}

struct Setting
{
    int mode;
    double fade;
};

template <class D> using Expected = ReferencePixels<D>;

// The road for one sample at column 0 of a 1 x 1 source (radius 1: the corner of a 1 x 1 image
// seen from its centre at (0.5, 0.5)).
template <class D, class S>
Expected<D> reference(const KernelKey& k, const Setting& st, S s, const D& before, const D& background,
                      const PixelCorrection& c, const FusionParameters& fusion)
{
    // Starts as an untouched destination. The weight -7 is the marker the harness stores before
    // each render, so every early return also demands that the kernel wrote no weight.
    Expected<D> e{{before, before, before}, {-7.0f, -7.0f, -7.0f}};
    const int planes = k.weight == W::W3 ? 3 : 1;
    // The gate comes before the sample is looked at, so an occupied destination does not even
    // receive the background.
    if (st.mode == BlendMode::FillEmpty && !destinationEmpty(before)) return e;
    if (isEmpty(s)) {
        // The background replaces the pixel in every blend mode that gets this far, without
        // blending or halving, and no weight is written.
        if (k.bg)
            for (int i = 0; i < planes; ++i) e.pixels[i] = background;
        return e;
    }
    // Values above 1 are clamped, and zero or negative ones fail the test below and leave the
    // sample as it is.
    const float fade = st.fade > 1.0 ? 1.0f : float(st.fade);
    // Opaque wins: with both options set the sample is made opaque and the fade is ignored.
    if (k.opaque)
        makeOpaque(s);
    else if (k.fade && fade > 0.0f) {
        applyFade(s, fade);
        // Rounding can empty a sample before the fade reaches 1: 8-bit alpha 254 at fade 0.5
        // becomes 254 + int(0.5 + 0.5) = 255.
        if (isEmpty(s)) {
            D faded;
            // A sample emptied by the fade is not treated like one that arrived empty: all-ones
            // pixels are stored instead of the background, and only in the two modes tested below.
            // With to15Bit the colours become 32767 and alpha stays 65535.
            std::memset(&faded, 0xFF, sizeof(D));
            if (k.to15Bit) halve(faded);
            if (st.mode == BlendMode::FillEmpty || st.mode == BlendMode::Overwrite)
                for (int i = 0; i < planes; ++i) e.pixels[i] = faded;
            return e;
        }
    }
    const float radius = 1.0f;
    D w[3];
    if (k.weight == W::W2) {
        // W2 does its own exposure and gain work in hdr(), so k.corr is not consulted.
        e.weights[0] = hdr(c, s, k.opaque, radius, fusion.fusionPerceptual, w[0]);
    } else if (k.weight == W::W3) {
        if (k.corr) {
            triple(c, s, w, radius);
        } else {
            // Without correction the three planes hold the same pixel, and so the same weight.
            plain(s, w[0]);
            w[1] = w[2] = w[0];
        }
        for (int i = 0; i < 3; ++i) {
            float lin[3];
            // The weight is taken from the pixel after rounding to the destination format, not
            // from the source sample.
            linear(w[i], lin);
            e.weights[i] = exposureFusionWeight(lin[0], lin[1], lin[2], fusion);
        }
    } else {
        if (k.corr)
            corrected(k.weight == W::W1, c, s, w[0], radius);
        else
            plain(s, w[0]);
        // The classes left over, other than W1, write no weight, so the marker must survive.
        if (k.weight == W::W1) {
            float lin[3];
            linear(w[0], lin);
            e.weights[0] = exposureFusionWeight(lin[0], lin[1], lin[2], fusion);
        }
    }
    for (int i = 0; i < planes; ++i) {
        // Halving has to follow the weights, which are measured on the full range, and precede the
        // blend, which mixes with 15-bit colours already in the destination.
        if (k.to15Bit) halve(w[i]);
        blend(st.mode, w[i], e.pixels[i]);
    }
    return e;
}

template <class D> std::string describe(const D& p)
{
    return "(" + std::to_string(p.b) + ", " + std::to_string(p.g) + ", " + std::to_string(p.r) + ", " +
           std::to_string(p.a) + ")";
}

// Runs every slot of one selector over the probes.
template <class D, class S>
int checkSelector(const RowSelectorInfo& selector, const std::vector<S>& samples,
                  const std::vector<D>& befores, const D& background)
{
    // Both pixel types come from the selector, so S and D must match its formats; the switch in
    // the test below pairs them.
    KernelRig rig(pixelTypeOfFormat(selector.src), 1, 1, true, true, pixelTypeOfFormat(selector.dst));
    const PixelCorrection correction = referenceCorrection(rig);
    if constexpr (std::is_same_v<D, PixelRgba16>)
        rig.context.background16 = background;
    else
        rig.context.background8 = background;
    return sweepSelector(
        rig, selector, {0, 1, 2, 3, 4}, samples, befores,
        [&](const KernelKey& key, int mode, double fade, const S& s, const D& before) {
            // The fusion settings are read through the captured rig at each call, so they follow
            // the perceptual flag that the sweep switches.
            return reference(key, {mode, fade}, s, before, background, correction, rig.context.fusion);
        },
        [](const D& p) { return describe(p); });
}

// The specialisations differ only in return type, so callers must name the pixel type.
template <class D> std::vector<D> befores();
template <> std::vector<PixelRgba16> befores()
{
    // In turn: partly transparent, empty, and fully opaque. The empty one is what lets the fill
    // modes write.
    return {{30000, 20000, 10000, 5000}, {65535, 65535, 65535, 65535}, {100, 40000, 65000, 0}};
}
template <> std::vector<PixelRgba8> befores()
{
    return {{120, 80, 40, 20}, {255, 255, 255, 255}, {1, 150, 250, 0}};
}

TEST(RowKernelReference, EverySelectorSlotFollowsTheScalarRoad)
{
    // Each list holds an opaque sample, a partly transparent one, one that is almost empty, and an
    // empty one. The second integer sample is also clipped, to reach the reduced weight in hdr().
    const std::vector<PixelRgba8> u8{{10, 128, 250, 0}, {255, 255, 255, 100}, {7, 6, 5, 254}, {1, 2, 3, 255}};
    const std::vector<PixelRgba16> u16{
        {1000, 40000, 65535, 0}, {65535, 65400, 65300, 3000}, {7, 8, 9, 65200}, {1, 2, 3, 65280}};
    // The values 2.0 and -0.3 lie outside the range of an integer destination, so clamping is
    // exercised too.
    const std::vector<PixelRgbaFloat> f{{0.1f, 0.5f, 2.0f, 1.0f},
                                        {0.9f, 0.01f, -0.3f, 0.4f},
                                        {0.2f, 1.0f, 0.7f, 0.001f},
                                        {0.5f, 0.5f, 0.5f, 0.0f}};
    std::vector<PixelRgbaHalf> h;
    for (const PixelRgbaFloat& p : f) h.push_back({half(p.b), half(p.g), half(p.r), half(p.a)});
    const PixelRgba16 background16{40000, 50000, 60000, 0};
    const PixelRgba8 background8{50, 60, 70, 0};

    int selectors = 0, checked = 0;
    for (const RowSelectorInfo& s : rowKernelSelectors) {
        // Skipping does not hide a gap, because the totals at the end still count every selector.
        if (!rowKernelFamilyBuilt(s.dst, s.src)) continue;
        if (s.dst == F::U16) {
            ++selectors;
            switch (s.src) {
            case F::U8:
                checked += checkSelector(s, u8, befores<PixelRgba16>(), background16);
                break;
            case F::U16:
                checked += checkSelector(s, u16, befores<PixelRgba16>(), background16);
                break;
            case F::Half:
                checked += checkSelector(s, h, befores<PixelRgba16>(), background16);
                break;
            case F::Float:
                checked += checkSelector(s, f, befores<PixelRgba16>(), background16);
                break;
            }
        } else if (s.dst == F::U8 && (s.src == F::Half || s.src == F::Float)) {
            ++selectors;
            if (s.src == F::Half)
                checked += checkSelector(s, h, befores<PixelRgba8>(), background8);
            else
                checked += checkSelector(s, f, befores<PixelRgba8>(), background8);
        }
    }
    // Four sources, each with and without correction and 15-bit output, make 16; half and float to
    // 8 bits, with and without correction, make 4.
    EXPECT_EQ(selectors, 16 + 4);
    // Per selector: 8 option rows by 5 weight modes, 2 fusion weightings, 4 samples, 3
    // destinations, 8 blend modes and 3 fades; 460800 renders in all. A sweep that stopped early
    // or met a null kernel falls short.
    EXPECT_EQ(checked, (16 + 4) * 40 * 2 * 4 * 3 * 8 * 3);
}

} // namespace
