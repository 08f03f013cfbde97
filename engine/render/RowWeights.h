#pragma once

#include "engine/render/RowKernelTypes.h"

#include <array>
#include <cmath>
#include <cstdint>

// The blend weights that the weight kernels write beside the colour: the exposure-fusion weight
// (weight modes 1 and 3) and the HDR hat weight (weight mode 2). Single precision in a fixed
// order of operations, so every kernel family computes the same bits. Any thread.
namespace norv::QMRenderer {

// Lifts the darks and compresses values above 1: maps 0 to 0 and 1 to 1, linear 0.18 lands near
// the default mid level. Negative values and NaN count as 0.
inline float perceptualCompress(float v)
{
    return std::sqrt(std::sqrt(2.0f * std::fmax(v, 0.0f) + 0.25f) - 0.5f);
}

// The exposure-fusion weight of a linear colour (B, G, R in the reference space): how well
// exposed (a Gaussian around the mid level, damped near black and white) and how colourful (the
// spread of the channels around their mean) it is. Transparency plays no part.
inline float exposureFusionWeight(float b, float g, float r, const FusionParameters& p)
{
    if (p.fusionPerceptual) {
        b = perceptualCompress(b);
        g = perceptualCompress(g);
        r = perceptualCompress(r);
    }
    const float m = ((g + b) + r) * 0.333333f; // the constant is slightly below one third
    const float d = m - p.fusionMidLevel;
    float e, t;
    if (d >= 0.0f) {
        e = std::exp(-(d * d * p.fusionFactorBright));
        t = 1.0f - m;
    } else {
        e = std::exp(-(d * d * p.fusionFactorDark));
        t = m;
    }
    const float n = std::exp(-35.0f * t);
    // With the bright width at 1 the clipping term drops out; a bright mean makes n infinite,
    // and infinity times 0 must not turn the weight into NaN.
    const float damping = 1.0f - p.fusionWidthBright;
    const float exposedness = e / (damping == 0.0f ? 1.0f : n * damping + 1.0f);
    const float spread = std::sqrt((g - m) * (g - m) + (r - m) * (r - m) + (b - m) * (b - m));
    return spread * p.fusionSaturationWeight + exposedness * p.fusionExposednessWeight;
}

// Hat weights by encoded brightness i / 1023: min(x, 1 - x) + 0.0001, so black and white weigh
// 0.0001 and the mid-tones just under 0.5. Constant data.
extern const std::array<float, 1024> hdrWeightTable;

namespace detail {
inline float hdrWeightAt(float p)
{
    const int i = int(p);
    return hdrWeightTable[i] + (hdrWeightTable[i + 1] - hdrWeightTable[i]) * (p - float(i));
}
} // namespace detail

// The hat weight of one 8-bit channel value.
inline float hdrChannelWeight8(std::uint8_t c)
{
    // One unit in the last place below the float nearest to 1/255, so 255 is interpolated too.
    const float u = float(c) * 0.003921568393707275390625f;
    if (u >= 1.0f) return hdrWeightTable[1023];
    if (u == 0.0f) return hdrWeightTable[0];
    return detail::hdrWeightAt(float(c) * 4.0117645f); // 1023 / 255 in single precision
}

// The hat weight of one 16-bit channel value.
inline float hdrChannelWeight16(std::uint16_t c)
{
    const float v = float(c) * (1.0f / 65535.0f);
    if (v >= 1.0f) return hdrWeightTable[1023];
    if (v == 0.0f) return hdrWeightTable[0];
    return detail::hdrWeightAt(v * 1023.0f);
}

// The hat weight of one linear channel value (float and half-float sources), through the
// perceptual curve when `perceptual` is set. 1 and above take the last entry; 0, negative values
// and NaN the first.
inline float hdrChannelWeightLinear(float v, bool perceptual)
{
    if (perceptual) v = perceptualCompress(v);
    if (v >= 1.0f) return hdrWeightTable[1023];
    if (!(v > 0.0f)) return hdrWeightTable[0];
    return detail::hdrWeightAt(v * 1023.0f);
}

// The mean of three channel weights; 0.3333 is the constant the HDR merge was tuned with.
inline float hdrMeanWeight(float wb, float wg, float wr)
{
    return (wb + wg + wr) * 0.3333f;
}

} // namespace norv::QMRenderer
