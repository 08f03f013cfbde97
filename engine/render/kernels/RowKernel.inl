// The row-kernel template: the one body of every row kernel. Included only by the kernel sources
// (one per destination format), which instantiate it for the canonical keys of their families;
// nothing else pays for it. Built with -ffp-contract=off: the arithmetic order is fixed.
//
// A call renders one source image into one segment of one destination row:
//   F1 read the context once; F2 resolve the image's parameters, correction and geometry;
//   F3/F4 lock the destination row and, by weight class, the weight and layer rows;
//   F5 per pixel: 1 FillEmpty guard, 2 coordinate test (background), 3 sample, 4 sample test
//      (background), 5 opaque, fade, conversion (with the weights), 6 blend;
//   F6 release the rows; F7 raise the sampler's highest row and leave the call's count.
// What differs between families lives in SourceTraits, DestinationTraits and the conversion
// functions below; the frame and the order of the steps are the same for all.
#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/PixelColour.h"
#include "engine/image/Compositing.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageProperties.h"
#include "engine/render/FloatCorrection.h"
#include "engine/render/HalfPixelHelpers.h"
#include "engine/render/PixelCorrection.h"
#include "engine/render/RowKernelFamilies.h"
#include "engine/render/RowSource.h"
#include "engine/render/RowWeights.h"
#include "lib/2D/HalfFloat.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

namespace norv::QMRenderer::rowkernel {

// ---------------------------------------------------------------------------------------------
// Sources: how a sample is taken and tested, made opaque and faded.

// Stands in for the sampling function of a context that has none (no image to sample): every
// sample stays the empty pixel the kernel starts from.
inline void sampleNothing(SamplerContext*, double, double, void*) {}

template <KernelFormat S> struct SourceTraits;

template <> struct SourceTraits<KernelFormat::U8>
{
    using Pixel = PixelRgba8;
    static constexpr Pixel emptyPixel{255, 255, 255, 255};
    static ContextSampleFn sampler(const SamplerContext& s)
    {
        return s.sampleU8 ? s.sampleU8 : &sampleNothing;
    }
    static bool empty(const Pixel& p) { return p.a == 255; }
    static void makeOpaque(Pixel& p) { p.a = 0; }
    // t += trunc((255 - t) f + 0.5) in single precision; false when the sample faded out. With f
    // in [0, 1] the sum never passes 255.
    static bool fade(Pixel& p, float f)
    {
        p.a = std::uint8_t(p.a + int(float(255 - p.a) * f + 0.5f));
        return p.a != 255;
    }
    static bool saturated(const Pixel& p) { return p.b == 255 && p.g == 255 && p.r == 255; }
};

template <> struct SourceTraits<KernelFormat::U16>
{
    using Pixel = PixelRgba16;
    static constexpr Pixel emptyPixel{65535, 65535, 65535, 65535};
    static ContextSampleFn sampler(const SamplerContext& s)
    {
        return s.sampleU16 ? s.sampleU16 : &sampleNothing;
    }
    static bool empty(const Pixel& p) { return p.a > 65279; }
    static void makeOpaque(Pixel& p) { p.a = 0; }
    static bool fade(Pixel& p, float f)
    {
        p.a = std::uint16_t(p.a + int(float(65535 - p.a) * f + 0.5f));
        return p.a <= 65279;
    }
    static bool saturated(const Pixel& p) { return p.b >= 65280 && p.g >= 65280 && p.r >= 65280; }
};

// The row call of an 8-bit source's sampler, or null: other formats, and a context whose sampler
// is not the one its row call stands for (a caller may have put its own into sampleU8).
template <KernelFormat S> ContextSampleRowFn rowSamplerOf(const SamplerContext& s)
{
    if constexpr (S == KernelFormat::U8)
        return s.sampleU8 && s.sampleU8 == s.sampleRowU8For ? s.sampleRowU8 : nullptr;
    else
        return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Destinations: emptiness, background, the faded-out pixel and the six blend modes.

template <KernelFormat D> struct DestinationTraits;

template <> struct DestinationTraits<KernelFormat::U8>
{
    using Pixel = PixelRgba8;
    static constexpr Pixel fadedOut{255, 255, 255, 255};
    static bool empty(const Pixel& p) { return p.a == 255; }
    static Pixel background(const RowKernelContext& c) { return c.background8; }

    static void blend(std::int32_t mode, const Pixel& w, Pixel& d)
    {
        switch (mode) {
        case BlendMode::FillEmpty:
        case BlendMode::Overwrite:
            d = w;
            break;
        case BlendMode::Average:
            if (d.a == 255) {
                d = w;
            } else {
                // Each channel halved before the sum, so two odd values lose one level.
                d.b = std::uint8_t((d.b >> 1) + (w.b >> 1));
                d.g = std::uint8_t((d.g >> 1) + (w.g >> 1));
                d.r = std::uint8_t((d.r >> 1) + (w.r >> 1));
            }
            break;
        case BlendMode::Over:
            blendOverRgba8(w, d);
            break;
        case BlendMode::AlphaCrossfade:
            alphaCrossfade8(w, d);
            break;
        case BlendMode::OverRaiseTransparency: {
            blendOverRgba8(w, d);
            const float raised = float(w.a) + 1.001f;
            const float after = float(d.a);
            const int t = int(raised > after ? raised : after);
            d.a = std::uint8_t(t > 255 ? 255 : t);
            break;
        }
        default:
            break; // other values write no pixel
        }
    }

    // The linear reference-space colour of a working pixel, for the exposure-fusion weight.
    static void linearColour(const PixelConverter& converter, const Pixel& w, float out[3])
    {
        PixelRgbaFloat f;
        converter.rgba8ToFloat(w, f);
        out[0] = f.b;
        out[1] = f.g;
        out[2] = f.r;
    }
    // A reference-space float pixel back into the working space.
    static void encode(const PixelConverter& converter, const PixelRgbaFloat& f, Pixel& w)
    {
        converter.floatToRgba8(f, w);
    }
};

// 16-bit destinations (also the 15-bit layout, whose kernels halve the colour before the blend).
template <> struct DestinationTraits<KernelFormat::U16>
{
    using Pixel = PixelRgba16;
    static constexpr Pixel fadedOut{65535, 65535, 65535, 65535};
    static bool empty(const Pixel& p) { return p.a > 65279; }
    static Pixel background(const RowKernelContext& c) { return c.background16; }

    static void blend(std::int32_t mode, const Pixel& w, Pixel& d)
    {
        switch (mode) {
        case BlendMode::FillEmpty:
        case BlendMode::Overwrite:
            d = w;
            break;
        case BlendMode::Average:
            if (d.a > 65279) {
                d = w;
            } else {
                // Summed before halving, unlike the 8-bit average.
                d.b = std::uint16_t((unsigned(d.b) + w.b) >> 1);
                d.g = std::uint16_t((unsigned(d.g) + w.g) >> 1);
                d.r = std::uint16_t((unsigned(d.r) + w.r) >> 1);
            }
            break;
        case BlendMode::Over:
            blendOverRgba16(w, d);
            break;
        case BlendMode::AlphaCrossfade:
            alphaCrossfade16(w, d);
            break;
        case BlendMode::OverRaiseTransparency: {
            blendOverRgba16(w, d);
            // One step on the 16-bit scale, not 257.
            const float raised = float(w.a) + 1.001f;
            const float after = float(d.a);
            const int t = int(raised > after ? raised : after);
            d.a = std::uint16_t(t > 65535 ? 65535 : t);
            break;
        }
        default:
            break;
        }
    }

    // From the full-range pixel, before any halving.
    static void linearColour(const PixelConverter& converter, const Pixel& w, float out[3])
    {
        const std::uint16_t v[3] = {w.b, w.g, w.r};
        converter.rgb16ToFloat(v, out);
    }
    static void encode(const PixelConverter& converter, const PixelRgbaFloat& f, Pixel& w)
    {
        converter.floatToRgba16(f, w);
    }
};

// The pixel a destination gets for a sample the fade emptied (written only by FillEmpty and
// Overwrite; see the kernel's step 5).
template <KernelKey K> constexpr typename DestinationTraits<K.dst>::Pixel fadedOutPixel()
{
    auto p = DestinationTraits<K.dst>::fadedOut;
    if constexpr (K.to15Bit) {
        p.b = decltype(p.b)(p.b >> 1);
        p.g = decltype(p.g)(p.g >> 1);
        p.r = decltype(p.r)(p.r >> 1);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// What a call resolves once (F2).

// The correction of 8-bit samples by source byte, filled as bytes first occur in a call. Without
// vignetting the correction treats each channel on its own up to the working space's matrix, so
// a channel's value before the matrix is a function of its byte alone (entry v: that channel of
// the grey pixel (v, v, v)), and the opacity a function of the transparency byte.
struct ByteCorrectionCache
{
    bool ready = false; // usable, and the marks cleared for this call
    bool usable = false;
    std::uint8_t colourFilled[256];
    std::uint8_t alphaFilled[256];
    float colour[256][3]; // B, G, R before the matrix
    float alpha[256];
};

struct CallSetup
{
    PixelCorrection correction;
    mutable ByteCorrectionCache byteCache; // one call's, on its one thread
    const tbaseImageProperties* geometry = nullptr;
    const PixelConverter* converter = nullptr;
    float fade = 0.0f;
    bool fadeOn = false;
    bool perceptual = false; // weight class 2 from linear sources: hat weights through the curve
};

template <KernelKey K>
inline void resolveSetup(const SamplerContext& s, const RowKernelContext& ctx, CallSetup& setup)
{
    constexpr bool needsCorrection = K.corr || K.weight == WeightClass::W2;
    if constexpr (needsCorrection || K.fadeActive()) {
        const ImageParams* p = rowImageParams(s);
        if constexpr (K.fadeActive()) {
            // Not a number counts as off. Above 1 the sums would overrun the transparency, so
            // the fade is limited once here rather than tested per pixel.
            const float f = p ? float(p->fade) : 0.0f;
            setup.fadeOn = f > 0.0f;
            setup.fade = f > 1.0f ? 1.0f : f;
        }
        if constexpr (needsCorrection) {
            if (p && p->colourCorrection)
                setup.correction = pixelCorrectionOf(*p->colourCorrection);
            else
                setup.correction.tables = identityPhotometricTables();
            setup.geometry = rowImageGeometry(s);
        }
    }
    setup.converter = ctx.converter ? ctx.converter : &defaultPixelConverter;
    if constexpr (K.weight == WeightClass::W2) setup.perceptual = ctx.fusion.fusionPerceptual;
}

// The coordinate's radius, computed and stored on first use while vignetting is on; otherwise
// whatever the coordinate holds.
inline double radiusFromPosition(const SourceCoord& c, const CallSetup& setup)
{
    const tbaseImageProperties* g = setup.geometry;
    const double dx = c.x - (g ? g->centreX() : 0.0);
    const double dy = c.y - (g ? g->centreY() : 0.0);
    return std::sqrt(dx * dx + dy * dy) * (g ? g->invHalfDiagonal() : 0.0);
}

inline float radiusOf(SourceCoord& c, const CallSetup& setup)
{
    if (setup.correction.vignetting && !(c.z >= 0.0)) c.z = radiusFromPosition(c, setup);
    return float(c.z);
}

// The radius radiusOf gives while vignetting is on, without storing it: a run is corrected ahead
// for coordinates the kernel may never convert.
inline float radiusAhead(const SourceCoord& c, const CallSetup& setup)
{
    return float(c.z >= 0.0 ? c.z : radiusFromPosition(c, setup));
}

// ---------------------------------------------------------------------------------------------
// Conversions into working pixels of the destination's format. The helpers take only the parts
// of the key they depend on, so kernels that differ in other options share one instance of each.

// Without correction: the sample's own values in the destination's format. 8-bit to 16-bit
// widens every channel by 257, 16-bit to 8-bit keeps the high bytes; float and half samples go
// through the render's converter.
inline void plainPixel(const PixelConverter&, const PixelRgba8& s, PixelRgba8& d)
{
    d = s;
}
inline void plainPixel(const PixelConverter&, const PixelRgba16& s, PixelRgba8& d)
{
    d = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8), std::uint8_t(s.a >> 8)};
}
inline void plainPixel(const PixelConverter& cv, const PixelRgbaFloat& s, PixelRgba8& d)
{
    cv.floatToRgba8(s, d);
}
inline void plainPixel(const PixelConverter& cv, const PixelRgbaHalf& s, PixelRgba8& d)
{
    cv.halfToRgba8(s, d);
}
inline void plainPixel(const PixelConverter&, const PixelRgba8& s, PixelRgba16& d)
{
    d = {std::uint16_t(s.b * 257), std::uint16_t(s.g * 257), std::uint16_t(s.r * 257),
         std::uint16_t(s.a * 257)};
}
inline void plainPixel(const PixelConverter&, const PixelRgba16& s, PixelRgba16& d)
{
    d = s;
}
inline void plainPixel(const PixelConverter& cv, const PixelRgbaFloat& s, PixelRgba16& d)
{
    cv.floatToRgba16(s, d);
}
inline void plainPixel(const PixelConverter& cv, const PixelRgbaHalf& s, PixelRgba16& d)
{
    cv.halfToRgba16(s, d);
}

// With correction, through the named members of the one per-pixel correction (PixelCorrection.h):
// at the image's own exposure (Own, weight class 1, so every image of a bracketed series keeps
// its brightness) or normalised to the reference exposure (Norm). 8-bit samples into 8-bit
// pixels normalise through byte tables instead (convertSingle).
using Own = std::true_type;
using Norm = std::false_type;
using CC = PixelCorrection;
using CV = PixelConverter;
// clang-format off
inline void correctPixel(Own, const CC& c, const PixelRgba8& s, PixelRgba8& d, float r, const CV&) { correctU8ToU8(c, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgba16& s, PixelRgba8& d, float r, const CV&) { correctU16ToU8(c, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgba16& s, PixelRgba8& d, float r, const CV&) { correctNormalizedU16ToU8(c, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgbaFloat& s, PixelRgba8& d, float r, const CV& v) { correctF32ToU8(c, v, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgbaFloat& s, PixelRgba8& d, float r, const CV& v) { correctNormalizedF32ToU8(c, v, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgbaHalf& s, PixelRgba8& d, float r, const CV& v) { correctHalfToU8(c, v, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgbaHalf& s, PixelRgba8& d, float r, const CV& v) { correctNormalizedHalfToU8(c, v, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgba8& s, PixelRgba16& d, float r, const CV&) { correctU8ToU16(c, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgba8& s, PixelRgba16& d, float r, const CV&) { correctNormalizedU8ToU16(c, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgba16& s, PixelRgba16& d, float r, const CV&) { correctU16ToU16(c, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgba16& s, PixelRgba16& d, float r, const CV&) { correctNormalizedU16ToU16(c, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgbaFloat& s, PixelRgba16& d, float r, const CV& v) { correctF32ToU16(c, v, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgbaFloat& s, PixelRgba16& d, float r, const CV& v) { correctNormalizedF32ToU16(c, v, s, d, r); }
inline void correctPixel(Own, const CC& c, const PixelRgbaHalf& s, PixelRgba16& d, float r, const CV& v) { correctHalfToU16(c, v, s, d, r); }
inline void correctPixel(Norm, const CC& c, const PixelRgbaHalf& s, PixelRgba16& d, float r, const CV& v) { correctNormalizedHalfToU16(c, v, s, d, r); }

// Three exposures of one pixel.
template <class D> using Three = D (&)[3];
inline void correctTriplePixel(const CC& c, const PixelRgba8& s, Three<PixelRgba8> e, float r, const CV&) { correctTripleU8ToU8(c, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgba16& s, Three<PixelRgba8> e, float r, const CV&) { correctTripleU16ToU8(c, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgbaFloat& s, Three<PixelRgba8> e, float r, const CV& v) { correctTripleF32ToU8(c, v, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgbaHalf& s, Three<PixelRgba8> e, float r, const CV& v) { correctTripleHalfToU8(c, v, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgba8& s, Three<PixelRgba16> e, float r, const CV&) { correctTripleU8ToU16(c, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgba16& s, Three<PixelRgba16> e, float r, const CV&) { correctTripleU16ToU16(c, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgbaFloat& s, Three<PixelRgba16> e, float r, const CV& v) { correctTripleF32ToU16(c, v, s, e[0], e[1], e[2], r); }
inline void correctTriplePixel(const CC& c, const PixelRgbaHalf& s, Three<PixelRgba16> e, float r, const CV& v) { correctTripleHalfToU16(c, v, s, e[0], e[1], e[2], r); }
// clang-format on

// Weight classes 0, 1 and 4..6: one working pixel. Integer destinations; the linear ones have
// their own cells (RowKernelLinear.inl).
template <KernelFormat Dst, KernelFormat Src, bool Corr, bool AtOwnExposure>
    requires(Dst == KernelFormat::U8 || Dst == KernelFormat::U16)
inline void convertSingle(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          typename DestinationTraits<Dst>::Pixel& w)
{
    const PixelCorrection& cc = setup.correction;
    if constexpr (!Corr) {
        plainPixel(*setup.converter, sp, w);
    } else if constexpr (Dst == KernelFormat::U8 && Src == KernelFormat::U8 && !AtOwnExposure) {
        // The byte tables the correction keeps for this one pair.
        if (cc.vignetting) {
            const float level = radiusOf(c, setup) * 256.0f;
            const int l = level >= 255.0f ? 255 : level > 0.0f ? int(level) : 0;
            const int row = l * 256;
            w = {cc.tables.radiusLut8[0][row + sp.b], cc.tables.radiusLut8[1][row + sp.g],
                 cc.tables.radiusLut8[2][row + sp.r], sp.a};
        } else {
            w = {cc.tables.lut8[0][sp.b], cc.tables.lut8[1][sp.g], cc.tables.lut8[2][sp.r], sp.a};
        }
    } else {
        correctPixel(std::bool_constant<AtOwnExposure>{}, cc, sp, w, radiusOf(c, setup), *setup.converter);
    }
}

// Weight class 3: three exposures (x1, x0.5, x2 with correction; copies without).
template <KernelFormat Dst, KernelFormat Src, bool Corr>
    requires(Dst == KernelFormat::U8 || Dst == KernelFormat::U16)
inline void convertTriple(const typename SourceTraits<Src>::Pixel& sp, SourceCoord& c, const CallSetup& setup,
                          typename DestinationTraits<Dst>::Pixel (&e)[3])
{
    if constexpr (Corr) {
        correctTriplePixel(setup.correction, sp, e, radiusOf(c, setup), *setup.converter);
    } else {
        plainPixel(*setup.converter, sp, e[0]);
        e[1] = e[2] = e[0];
    }
}

#include "engine/render/kernels/RowKernelLinear.inl"

// Weight class 2: the sample's HDR weight, and the sample normalised to the reference exposure
// through the image's exposure, vignetting and white balance, re-encoded in the working space.
// Always through the correction, whatever the render asked for. Integer samples are linearised
// through the image's response and the working space's matrix and weigh less when clipped in an
// image brighter than the reference; float and half samples are linear already, and their weight
// may be measured on the perceptually compressed values (the colour never is).
template <KernelFormat Dst, KernelFormat S, bool Opaque>
[[gnu::noinline]] float convertHdr(const typename SourceTraits<S>::Pixel& sp, SourceCoord& c,
                                   const CallSetup& setup, typename DestinationTraits<Dst>::Pixel& w)
{
    using Src = SourceTraits<S>;
    const PixelCorrection& cc = setup.correction;
    float lin[4];
    float weight, opacity;
    if constexpr (S == KernelFormat::U8) {
        weight = hdrMeanWeight(hdrChannelWeight8(sp.b), hdrChannelWeight8(sp.g), hdrChannelWeight8(sp.r));
        linearizeRgba8Response(cc, sp, lin);
        opacity = Opaque ? 1.0f : float(double(255 - sp.a) * (1.0 / 255.0));
    } else if constexpr (S == KernelFormat::U16) {
        weight = hdrMeanWeight(hdrChannelWeight16(sp.b), hdrChannelWeight16(sp.g), hdrChannelWeight16(sp.r));
        linearizeRgba16Response(cc, sp, lin);
        opacity = Opaque ? 1.0f : float(double(65280 - sp.a) * (1.0 / 65280.0));
    } else {
        // Linear sources need no response and are in the reference space already.
        weight = hdrLinearInput(sp, setup.perceptual, lin, opacity);
    }
    if constexpr (S == KernelFormat::U8 || S == KernelFormat::U16) {
        // Clipped white in an image brighter than the reference says little about the scene (an
        // exposure that is not a number counts as brighter).
        if (Src::saturated(sp) && !(cc.exposureFactor <= 1.0f)) weight = float(double(weight) * 0.1);

        const ColourSpaceConversion& toReference = setup.converter->toReference;
        if (!toReference.isIdentity) {
            const float(*m)[4] = toReference.matrix;
            const float r = lin[2], g = lin[1], b = lin[0];
            lin[2] = m[0][0] * r + m[0][1] * g + m[0][2] * b;
            lin[1] = m[1][0] * r + m[1][1] * g + m[1][2] * b;
            lin[0] = m[2][0] * r + m[2][1] * g + m[2][2] * b;
        }
    }
    // The factors of the normalised correction, so that a linear sample's colour is what that
    // correction would give.
    float k = cc.inverseExposure;
    if (cc.vignetting) k = k * (1.0f / vignettingGain(cc, radiusOf(c, setup)));
    PixelRgbaFloat f{lin[0] * k * cc.inverseGainBlue, lin[1] * k, lin[2] * k * cc.inverseGainRed, opacity};
    DestinationTraits<Dst>::encode(*setup.converter, f, w);
    return weight;
}

template <KernelFormat Dst>
[[gnu::noinline]] float fusionWeightOf(const CallSetup& setup, const RowKernelContext& ctx,
                                       const typename DestinationTraits<Dst>::Pixel& w)
{
    float lin[3];
    DestinationTraits<Dst>::linearColour(*setup.converter, w, lin);
    return exposureFusionWeight(lin[0], lin[1], lin[2], ctx.fusion);
}

// ---------------------------------------------------------------------------------------------
// The rows of one call, locked in the order of the weight class and released in the reverse
// grouping (weight rows before pixel rows) on every path, exceptions included.

template <KernelFormat Dst, WeightClass Weight> class LockedRows
{
public:
    using Pixel = typename DestinationTraits<Dst>::Pixel;
    static constexpr bool weighted = Weight != WeightClass::W0;
    static constexpr bool layered = Weight == WeightClass::W3;

    LockedRows(RenderDestination* d, std::int32_t y) : destination_(d), y_(y)
    {
        pixels[0] = reinterpret_cast<Pixel*>(d->lockRow(y, 0));
        if constexpr (layered) {
            pixels[1] = reinterpret_cast<Pixel*>(d->lockLayerRow(y, 1));
            pixels[2] = reinterpret_cast<Pixel*>(d->lockLayerRow(y, 2));
        }
        if constexpr (weighted) weights[0] = reinterpret_cast<float*>(d->lockWeightRow(y, 0));
        if constexpr (layered) {
            weights[1] = reinterpret_cast<float*>(d->lockLayerWeightRow(y, 1));
            weights[2] = reinterpret_cast<float*>(d->lockLayerWeightRow(y, 2));
        }
    }
    ~LockedRows() { release(); }
    LockedRows(const LockedRows&) = delete;
    LockedRows& operator=(const LockedRows&) = delete;

    // Only rows that were handed out are given back: a destination without a weight plane or
    // layers must never see an unlock for them.
    void release()
    {
        if (!destination_) return;
        RenderDestination* d = std::exchange(destination_, nullptr);
        if constexpr (weighted)
            if (weights[0]) d->unlockWeightRow(y_);
        if constexpr (layered) {
            if (weights[1]) d->unlockLayerWeightRow(y_, 1);
            if (weights[2]) d->unlockLayerWeightRow(y_, 2);
        }
        if (pixels[0]) d->unlockRow(y_);
        if constexpr (layered) {
            if (pixels[1]) d->unlockLayerRow(y_, 1);
            if (pixels[2]) d->unlockLayerRow(y_, 2);
        }
    }

    Pixel* pixels[3] = {nullptr, nullptr, nullptr};
    float* weights[3] = {nullptr, nullptr, nullptr};

private:
    RenderDestination* destination_;
    std::int32_t y_;
};

// Counts a call that samples a stream source while it runs, so that a row release never frees
// the image under it. Entered before any row is locked and left after the rows are released.
// Every worker passes here for each row segment: the count takes no lock unless a release is
// deciding about this source at the same moment (see StreamCallCount).
class StreamCallGuard
{
public:
    StreamCallGuard(StreamCallCount* counters, std::int32_t image) : count_(counters ? counters + image : nullptr)
    {
        if (!count_) return;
        count_->calls.fetch_add(1);
        if (!count_->releasing.load()) return;
        // A release is looking at this source: step back and count again once it has decided, so
        // that it neither frees the image under this call nor sees half of one.
        count_->calls.fetch_sub(1);
        std::lock_guard lock(highestRowLock);
        count_->calls.fetch_add(1);
    }
    ~StreamCallGuard() { finish(nullptr, 0); }
    StreamCallGuard(const StreamCallGuard&) = delete;
    StreamCallGuard& operator=(const StreamCallGuard&) = delete;

    // F7: when a row was sampled, raises the highest row (never lowers it), then leaves the
    // count: a release that sees the call gone sees its row too.
    void finish(SamplerContext* sampled, std::int32_t row)
    {
        if (sampled) {
            int highest = sampled->highestRow.load();
            while (row > highest && !sampled->highestRow.compare_exchange_weak(highest, row)) {
            }
        }
        if (count_) std::exchange(count_, nullptr)->calls.fetch_sub(1);
    }

private:
    StreamCallCount* count_;
};

// ---------------------------------------------------------------------------------------------
// The kernel.

template <KernelKey K>
void rowKernel(std::int32_t imageIndex, std::int32_t row, std::int32_t xStart, std::int32_t xEnd,
               SourceCoord* coords, RowKernelContext* ctx)
{
    using Src = SourceTraits<K.src>;
    using Dst = DestinationTraits<K.dst>;
    using DstPixel = typename Dst::Pixel;
    constexpr int planes = K.weight == WeightClass::W3 ? 3 : 1;

    // F1
    SamplerContext& s = (*ctx->samplers)[imageIndex];
    const std::int32_t blendMode = ctx->blendMode;
    const std::int32_t xOffset = ctx->xOffset;
    const ContextSampleFn sample = Src::sampler(s);
    [[maybe_unused]] const DstPixel background = Dst::background(*ctx);

    // F2. The call counts as in flight before the setup reads the stream image's geometry, so a
    // release on another worker cannot free the image between the two.
    StreamCallGuard inFlight(s.streamSource ? ctx->streamCallsInFlight : nullptr, imageIndex);
    CallSetup setup;
    resolveSetup<K>(s, *ctx, setup);

    // F3, F4
    LockedRows<K.dst, K.weight> rows(ctx->destination, row + ctx->rowOffset);
    DstPixel* const out0 = rows.pixels[0];
    bool sampled = false;

    // Step 3 takes its samples from runs sampled ahead in one call each (the same pixels the
    // per-pixel calls give). In FillEmpty a run covers only destination pixels that are empty when
    // it starts: this call writes no pixel ahead of the one it is at, so they stay empty, and a
    // filled pixel is never sampled.
    static_assert(sizeof(SourceCoord) == 3 * sizeof(double), "row calls read x, y at a stride of 3");
    constexpr std::int32_t runLength = K.src == KernelFormat::U8 ? 64 : 1;
    typename Src::Pixel run[runLength];
    const ContextSampleRowFn sampleRun = rowSamplerOf<K.src>(s);
    std::int32_t runStart = xStart, runEnd = xStart;

    // With vignetting on, no byte table can stand in for the correction of an 8-bit sample into
    // a linear pixel (the factor depends on the radius): a whole run is corrected at once, four
    // pixels to a vector, to the same bits the per-pixel correction gives. Only the opacity is
    // left for step 5, which may change it (opaque, fade).
    constexpr bool correctsRuns = K.src == KernelFormat::U8 && K.corr &&
                                  (K.dst == KernelFormat::Float || K.dst == KernelFormat::Half) &&
                                  (K.weight == WeightClass::W0 || K.weight == WeightClass::W1);
    [[maybe_unused]] PixelRgbaFloat corrected[correctsRuns ? runLength : 1];
    [[maybe_unused]] const bool runsCorrected = correctsRuns && sampleRun && setup.correction.vignetting;

    // F5
    for (std::int32_t x = xStart; x < xEnd; ++x) {
        const std::int32_t dx = x + xOffset;
        // 1. In FillEmpty only empty pixels are rendered (the destination row decides alone).
        if (blendMode == BlendMode::FillEmpty && !Dst::empty(out0[dx])) continue;

        // 2. No source pixel: the background, or nothing. Not a number counts as none.
        SourceCoord& c = coords[x];
        if (!(c.x > -1.0)) {
            if constexpr (K.bg)
                for (int k = 0; k < planes; ++k)
                    if (rows.pixels[k]) rows.pixels[k][dx] = background;
            continue;
        }

        // 3. A stream source that cannot be opened writes nothing: start from the empty pixel.
        typename Src::Pixel sp = Src::emptyPixel;
        if (sampleRun) {
            if (x >= runEnd) {
                runStart = x;
                runEnd = xEnd - x < runLength ? xEnd : x + runLength;
                if (blendMode == BlendMode::FillEmpty)
                    for (std::int32_t e = x + 1; e < runEnd; ++e)
                        if (!Dst::empty(out0[e + xOffset])) {
                            runEnd = e;
                            break;
                        }
                sampleRun(&s, &c.x, 3, runEnd - runStart, run);
                if constexpr (correctsRuns)
                    if (runsCorrected) {
                        float radius[runLength];
                        for (std::int32_t e = runStart; e < runEnd; ++e)
                            radius[e - runStart] = radiusAhead(coords[e], setup);
                        constexpr auto variant = K.weight == WeightClass::W1 ? CorrectionVariant::Plain
                                                                             : CorrectionVariant::Normalized;
                        correctRunU8ToF32<variant>(setup.correction, *setup.converter, run, radius,
                                                   runEnd - runStart, corrected);
                    }
            }
            sp = run[x - runStart];
        } else {
            sample(&s, c.x, c.y, &sp);
        }
        sampled = true;

        // 4.
        if (Src::empty(sp)) {
            if constexpr (K.bg)
                for (int k = 0; k < planes; ++k)
                    if (rows.pixels[k]) rows.pixels[k][dx] = background;
            continue;
        }

        // 5. Opaque, fade, then conversion with the weights.
        if constexpr (K.opaque) Src::makeOpaque(sp);
        if constexpr (K.fadeActive()) {
            if (setup.fadeOn && !Src::fade(sp, setup.fade)) {
                // A sample the fade empties gets no weight and no background. It replaces the
                // pixel only where the blend replaces it anyway (FillEmpty, Overwrite); every
                // other mode leaves the destination as it is, so an invisible sample can neither
                // pull a pixel's colour towards white (Average) nor erase it (raised
                // transparency). Over and AlphaCrossfade ignore empty samples by themselves.
                if (blendMode == BlendMode::FillEmpty || blendMode == BlendMode::Overwrite)
                    for (int k = 0; k < planes; ++k)
                        if (rows.pixels[k]) rows.pixels[k][dx] = fadedOutPixel<K>();
                continue;
            }
        }

        DstPixel w[planes];
        if constexpr (K.weight == WeightClass::W2) {
            const float weight = convertHdr<K.dst, K.src, K.opaque>(sp, c, setup, w[0]);
            if (rows.weights[0]) rows.weights[0][x] = weight;
        } else if constexpr (K.weight == WeightClass::W3) {
            convertTriple<K.dst, K.src, K.corr>(sp, c, setup, w);
            for (int k = 0; k < 3; ++k)
                if (rows.weights[k]) rows.weights[k][x] = fusionWeightOf<K.dst>(setup, *ctx, w[k]);
        } else {
            bool converted = false;
            if constexpr (correctsRuns)
                if (runsCorrected) {
                    radiusOf(c, setup); // stored as the per-pixel road stores it
                    PixelRgbaFloat f = corrected[x - runStart];
                    f.a = opacityOfByte(sp.a);
                    if constexpr (K.dst == KernelFormat::Float)
                        w[0] = f;
                    else
                        rgbaFloatToHalfX4(f, w[0]);
                    converted = true;
                }
            if (!converted) convertSingle<K.dst, K.src, K.corr, K.weight == WeightClass::W1>(sp, c, setup, w[0]);
            if constexpr (K.weight == WeightClass::W1)
                if (rows.weights[0]) rows.weights[0][x] = fusionWeightOf<K.dst>(setup, *ctx, w[0]);
        }

        // The 15-bit layout: colour halved after the weights were measured on the full range.
        if constexpr (K.to15Bit)
            for (int k = 0; k < planes; ++k) {
                w[k].b = std::uint16_t(w[k].b >> 1);
                w[k].g = std::uint16_t(w[k].g >> 1);
                w[k].r = std::uint16_t(w[k].r >> 1);
            }

        // 6. Three exposures blend into their own rows by the same mode, OverRaiseTransparency
        // included.
        for (int k = 0; k < planes; ++k)
            if (rows.pixels[k]) Dst::blend(blendMode, w[k], rows.pixels[k][dx]);
    }

    // F6, F7
    rows.release();
    inFlight.finish(sampled && s.streamSource ? &s : nullptr, row);
}

// The instance array of one family, in familyKeys order.
template <KernelFormat Dst, KernelFormat Src, std::size_t... I>
constexpr RowKernelFamily<Dst, Src> instantiateFamily(std::index_sequence<I...>)
{
    constexpr auto keys = familyKeys<Dst, Src>();
    return {{&rowKernel<keys[I]>...}};
}

template <KernelFormat Dst, KernelFormat Src> constexpr RowKernelFamily<Dst, Src> instantiateFamily()
{
    return instantiateFamily<Dst, Src>(std::make_index_sequence<familySize(Dst, Src)>());
}

} // namespace norv::QMRenderer::rowkernel
