#pragma once

#include "engine/image/PixelTypes.h"

#include <array>
#include <cstdint>

// Constant data every sampler kernel reads, on every thread, without a lock. All of it is built
// by the compiler (read-only data), so it is complete before any code runs and needs no start-up
// step.
namespace norv {

// Sixteen copies of each format's empty pixel: white and fully transparent (transparency 255 or
// 65535, opacity 0 in half and float). A kernel without a value writes element 0; a kernel that
// needs a whole row of outside taps may read consecutive elements instead.
extern const std::array<PixelRgba8, 16> emptyPixelsU8;
extern const std::array<PixelRgba16, 16> emptyPixelsU16;
extern const std::array<PixelRgbaHalf, 16> emptyPixelsHalf;
extern const std::array<PixelRgbaFloat, 16> emptyPixelsFloat;

// The windowed sinc sinc(d) * sinc(d / a) of the Lanczos kinds, 1024 rows of 2a weights for
// a = 2, 3, 4, 8. Row i serves the fraction i / 1024 between pixel x0 and x0 + 1; column k is
// the tap at x0 - (a - 1) + k. Each row is normalised to the sum 1. Rows are not interpolated:
// a sample takes row trunc(f * 1024), at most row 1023.
inline constexpr int lanczosRows = 1024;
extern const std::array<float, lanczosRows * 4> lanczos2Weights;
extern const std::array<float, lanczosRows * 6> lanczos3Weights;
extern const std::array<float, lanczosRows * 8> lanczos4Weights;
extern const std::array<float, lanczosRows * 16> lanczos8Weights;

// Indexed by the bits of a half: the correctly rounded square root for a half with the sign bit
// clear (0, +inf and NaN included), the half's own value for one with the sign bit set (-4
// gives -4, -0 gives -0). The half kernels of the kinds with negative lobes read colour through it.
extern const std::array<float, 65536> halfSqrtTable;

} // namespace norv
