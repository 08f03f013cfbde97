#pragma once

#include "engine/image/PixelTypes.h"

#include <cstdint>

// Per-pixel helpers of the kernels that read or write half-float pixels: two blend modes and the
// image fade. The fourth half is the pixel's weight (opacity); it counts as valid only when it is
// a positive finite number (subnormals included). Narrowing truncates toward zero, widening is
// exact. Scalar single precision; any thread.
namespace norv::QMRenderer {

// A positive, finite half: sign clear, not zero, exponent not all ones.
constexpr bool validHalfWeight(std::uint16_t h)
{
    return (h & 0x8000) == 0 && (h & 0x7FFF) != 0 && (h & 0x7C00) != 0x7C00;
}

// AlphaCrossfade: a source without valid weight changes nothing; a destination without one takes
// the source; otherwise the source takes over linearly as its weight rises from 0.5 below the
// destination's to 0.5 above it, mixing all four channels in between.
void blendHalfCrossfade(const PixelRgbaHalf& source, PixelRgbaHalf& destination);
// Average: a destination without valid weight takes the source; otherwise B, G and R become the
// mean of both and the destination keeps its weight.
void blendHalfAverage(const PixelRgbaHalf& source, PixelRgbaHalf& destination);
// The image fade (0 none .. 1 full) on the weight of a sample that is not negative or NaN.
void fadeHalfWeight(float fade, PixelRgbaHalf& pixel);
// Three floats to three halves; a fourth half next to them is not touched.
void rgbFloatToHalf(const float rgb[3], std::uint16_t out[3]);

} // namespace norv::QMRenderer
