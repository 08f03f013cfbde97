#pragma once

// Per-pixel arithmetic of the multi-band blender, one template per family over the three
// working pixel types (16-bit signed, half and float RGBA). Single precision in a fixed order;
// the sources that use these build without contraction.

#include "engine/image/PixelTypes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace norv::QMRenderer {

class BlendMask;

// The column a level pass reads for tap column j of a level `width` wide: clamped to the edge,
// or carried round a 360-degree level; -1 when it still lies outside (a level narrower than the
// reach).
inline int levelTapColumn(int j, int width, bool wrap)
{
    if (j < 0)
        j = wrap ? j + width : 0;
    else if (j >= width)
        j = wrap ? j - width : width - 1;
    return j >= 0 && j < width ? j : -1;
}

// Colour of half and float band-pass levels is held in a compressed domain, so the differences
// of bright and dark regions weigh alike; 16-bit levels hold plain differences.
inline float toBandDomain(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    return std::sqrt(std::sqrt(2.0f * v + 0.25f) - 0.5f);
}
inline float fromBandDomain(float t)
{
    return (t * t) * (1.0f + t * t) * 0.5f;
}

inline float narrowHalf(float v, std::uint16_t& h)
{
    floatToHalf(&h, v);
    return v;
}

// ---- Pixel traits: validity, value lanes (B, G, R, opacity) ----

struct Signed16Pixels
{
    using Pixel = PixelRgba16Signed;
    static constexpr int code = PixelType::Rgba16Signed;
    static constexpr bool bandDomain = false;
    static bool valid(const Pixel& p) { return p.a < 0xFF00; }
    static float opacity(const Pixel& p) { return 1.0f - float(p.a) * 1.53186284e-05f; }
    static void lanes(const Pixel& p, float* l)
    {
        l[0] = float(p.b), l[1] = float(p.g), l[2] = float(p.r), l[3] = float(65280 - p.a) * 1.53186284e-05f;
    }
    static float channel(const Pixel& p, int c) { return float((&p.b)[c]); }
};

struct HalfPixels
{
    using Pixel = PixelRgbaHalf;
    static constexpr int code = PixelType::RgbaHalf;
    static constexpr bool bandDomain = true;
    static bool valid(const Pixel& p) { return (p.a & 0x8000) == 0 && p.a != 0 && (p.a & 0x7C00) != 0x7C00; }
    static float opacity(const Pixel& p) { return halfToFloat(p.a); }
    // One four-lane decode (b, g, r, a lie in one run): the same values as channel by channel.
    static void lanes(const Pixel& p, float* l) { halfToFloatX4(&p.b, l); }
    static float channel(const Pixel& p, int c) { return halfToFloat((&p.b)[c]); }
};

struct FloatPixels
{
    using Pixel = PixelRgbaFloat;
    static constexpr int code = PixelType::RgbaFloat;
    static constexpr bool bandDomain = true;
    static bool valid(const Pixel& p) { return !(p.a <= 0.0f); }
    static float opacity(const Pixel& p) { return p.a; }
    static void lanes(const Pixel& p, float* l) { l[0] = p.b, l[1] = p.g, l[2] = p.r, l[3] = p.a; }
    static float channel(const Pixel& p, int c) { return (&p.b)[c]; }
};

// ---- Merging one band-pass pixel p into the output pixel o ----

// Without seams: the more opaque pixel wins, with a transition that widens at coarser levels
// (sharpness 96 at level 0, near 1 at the coarsest).
template <class Px>
void crossfadeByOpacity(const typename Px::Pixel& p, typename Px::Pixel& o, float sharpness)
{
    if (!Px::valid(p)) return;
    if (!Px::valid(o)) {
        o = p;
        return;
    }
    const float a = Px::opacity(o), b = Px::opacity(p);
    const float d = b > a ? b : a;
    float e = (a - b) / std::max(d, 0.25f) * sharpness + 0.5f;
    e = e > 1.0f ? 1.0f : (e < 0.0f ? 0.0f : e);
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        for (int c = 0; c < 3; ++c) {
            std::int16_t& oc = (&o.b)[c];
            const float v = float(oc) * e + float((&p.b)[c]) * (1.0f - e);
            oc = std::int16_t(std::clamp(v, -32767.0f, 32767.0f));
        }
        o.a = std::min(o.a, p.a);
    } else if constexpr (Px::code == PixelType::RgbaFloat) {
        o.b = e * o.b + (1.0f - e) * p.b;
        o.g = e * o.g + (1.0f - e) * p.g;
        o.r = e * o.r + (1.0f - e) * p.r;
        if (a < b) o.a = p.a;
    } else {
        float lp[4], lo[4];
        Px::lanes(p, lp);
        Px::lanes(o, lo);
        for (int c = 0; c < 3; ++c) lo[c] = (1.0f - e) * lp[c] + e * lo[c];
        floatToHalfX3(lo, &o.b);
        if (a < b) o.a = p.a;
    }
}

// The mask blend of a covered pixel p into a covered o on their four lanes (B, G, R, opacity):
// o's lanes become the result. One formula for the pixel-by-pixel and the row-at-a-time callers.
inline void blendLanesByMask(const float lp[4], float lo[4], float m)
{
    const float po = lp[3], oo = lo[3];
    const float wp = po * (1.0f - m), wo = oo * std::max(m, (1.0f - m) * (1.0f - po)), s = 1.0f / (wp + wo);
    for (int c = 0; c < 3; ++c) lo[c] = (lo[c] * wo + lp[c] * wp) * s;
    lo[3] = std::max(wo, wp);
}

// With a seam: m (0..1) is the share of the output (the earlier groups). The image takes the
// rest only as far as it covers the pixel: the output's weight never falls below the part the
// image leaves uncovered, so the faint edge of a later image's coarse level (0.2 % opaque
// beyond its coverage) cannot replace a covered output pixel where the mask hands it over.
template <class Px> void blendByMask(const typename Px::Pixel& p, typename Px::Pixel& o, float m)
{
    if (!Px::valid(p)) return;
    if (!Px::valid(o)) {
        o = p;
        return;
    }
    // Half pixels are decoded once, four lanes at a time, and encoded back in one call: the
    // per-channel calls cost more than the arithmetic on every pixel of every level.
    if constexpr (Px::code == PixelType::RgbaHalf) {
        float lp[4], lo[4];
        Px::lanes(p, lp);
        Px::lanes(o, lo);
        blendLanesByMask(lp, lo, m);
        floatToHalfX4(lo, &o.b);
        return;
    }
    const float po = Px::opacity(p), oo = Px::opacity(o);
    const float wp = po * (1.0f - m), wo = oo * std::max(m, (1.0f - m) * (1.0f - po)), s = 1.0f / (wp + wo);
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        for (int c = 0; c < 3; ++c) {
            std::int16_t& oc = (&o.b)[c];
            const float v = (float((&p.b)[c]) * wp + float(oc) * wo) * s;
            oc = std::int16_t(std::clamp(v, -32767.0f, 32767.0f));
        }
        o.a = std::min(o.a, p.a);
    } else if constexpr (Px::code == PixelType::RgbaFloat) {
        o.b = (wp * p.b + wo * o.b) * s;
        o.g = (wp * p.g + wo * o.g) * s;
        o.r = (wp * p.r + wo * o.r) * s;
        o.a = std::max(wp, wo);
    }
}

// ---- Exposure fusion ----

// Process-wide parameters of the fusion quality; the developer console may change them.
struct FusionParameters
{
    std::atomic<float> sigma{0.2f};
    std::atomic<float> saturationWeight{0.5f};
    std::atomic<float> contrastWeight{0.5f};
    std::atomic<float> exposureWeight{1.0f};
};
FusionParameters& fusionParameters();
// Sets sigma, clamped to at least 0.001 (a zero width would make every weight NaN).
void setFusionSigma(float sigma);

// Well-exposedness plus saturation of a linear colour (after the band transform).
float fusionQuality(float b, float g, float r);

// The exposure-fusion band-pass of a half-float pixel P against its expansion E = S / W (S four
// lane sums, W the weight at sums[4]): P, its square root and its fifth power are mixed by
// quality and contrast, and likewise E; P becomes the band-transformed difference of the two
// mixes. Nothing happens when W is 0 or NaN; alpha never changes.
void fusionSubtractHalf(PixelRgbaHalf& p, const float* sums);

// Detail measure of one band-pass pixel (16-bit values scaled to 0..1), capped at 1.
template <class Px> float detailOf(const typename Px::Pixel& p)
{
    float s = 0.0f;
    for (int c = 0; c < 3; ++c) {
        float v = Px::channel(p, c);
        if constexpr (Px::code == PixelType::Rgba16Signed) v = float(double(v) * (1.0 / 32767.0));
        s += std::fabs(v);
    }
    return std::min(0.3333f * s, 1.0f);
}

} // namespace norv::QMRenderer
