#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/render/PixelCorrection.h"

namespace norv {
class ColourCorrection;
} // namespace norv

// The photometric corrections into float that the per-pixel correction family has no member
// for: float sources into float, and the normalised half-to-float correction. They follow that
// family's rules exactly (the plain variant divides by the vignetting gain through the
// reciprocal estimate, the normalised and triple ones exactly; blue and red times the inverse
// white-balance gains), so a kernel gives the same colour whichever of them it reaches. Float
// and half pixels are linear already: no response, no levels, no colour space. The opacity is
// kept (half: widened), never corrected or tested. Read-only; any thread.
namespace norv::QMRenderer {

// Opacity of an 8-bit transparency: 0 for 255, else (255 - t) / 255 (a product in double).
inline float opacityOfTransparency8(std::uint8_t t)
{
    return t == 255 ? 0.0f : float(double(255 - t) * 0.00392156862745098);
}
// Opacity of a 16-bit transparency: 0 from 65280 up, else (65280 - t) / 65280 (a product in double).
inline float opacityOfTransparency16(std::uint16_t t)
{
    return t >= 65280 ? 0.0f : float(double(65280 - t) * (1.0 / 65280.0));
}

// At the render exposure, and at the inverse exposure.
void correctF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& dst, float radius);
void correctNormalizedF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& dst,
                               float radius);
// At the inverse exposure times 1, 0.5 and 2.
void correctTripleF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& e0,
                           PixelRgbaFloat& e1, PixelRgbaFloat& e2, float radius);
// The normalised half correction, also used outside the kernels (the document preview passes a
// radius of 1). A NaN or negative radius reads an end entry of the vignetting table.
void photometricHalfToFloat(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgbaFloat& dst,
                            float radius);
void photometricHalfToFloat(const ColourCorrection& correction, const PixelRgbaHalf& src, PixelRgbaFloat& dst,
                            float radius);

} // namespace norv::QMRenderer
