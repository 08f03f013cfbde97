#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/render/PixelCorrection.h"

namespace norv {
class PixelConverter;
}

// The per-pixel photometric corrections into 16-bit pixels, and from float and half-float
// sources into 8-bit pixels, as the row kernels call them. They follow the same three forms as
// the 8-bit ones of PixelCorrection.h, built on its curve helpers:
//   Normalized: to the reference exposure (inverse exposure, and the reciprocal estimate of the
//               vignetting gain while vignetting is on), so overlapping images agree;
//   plain:      at the render exposure (exposure fusion keeps each bracket's brightness);
//   Triple:     three exposures at k, k / 2 and k + k, divided exactly by the vignetting gain.
// Integer sources pass the response table, the gains and the tone curve and come out clamped
// and rounded; float and half sources are linear already, so they skip both curves and leave
// through the converter's encoding. Read-only; any thread.
namespace norv::QMRenderer {

// ---- into 16-bit pixels; the transparency of an 8-bit source times 257, of a 16-bit one copied,
// of a float or half one from its opacity (rounded, 65279 steps) ----
void correctNormalizedU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16& dst,
                              float radius);
void correctU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16& dst, float radius);
void correctTripleU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16 (&out)[3],
                          float radius);

void correctNormalizedU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16& dst,
                               float radius);
void correctU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16& dst, float radius);
void correctTripleU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16 (&out)[3],
                           float radius);

void correctNormalizedF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16& dst,
                               float radius, const PixelConverter& converter);
void correctF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16& dst, float radius,
                     const PixelConverter& converter);
void correctTripleF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16 (&out)[3],
                           float radius, const PixelConverter& converter);

void correctNormalizedHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16& dst,
                                float radius, const PixelConverter& converter);
void correctHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16& dst, float radius,
                      const PixelConverter& converter);
void correctTripleHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16 (&out)[3],
                            float radius, const PixelConverter& converter);

// ---- float and half sources into 8-bit pixels; a float opacity is rounded to 254 steps, a half
// one truncated (PixelRgba8::alphaFromHalf) ----
void correctNormalizedF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8& dst,
                              float radius, const PixelConverter& converter);
void correctF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8& dst, float radius,
                    const PixelConverter& converter);
void correctTripleF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8 (&out)[3],
                          float radius, const PixelConverter& converter);

void correctNormalizedHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8& dst,
                               float radius, const PixelConverter& converter);
void correctHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8& dst, float radius,
                     const PixelConverter& converter);
void correctTripleHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8 (&out)[3],
                           float radius, const PixelConverter& converter);

// BlendMode::AlphaCrossfade for 16-bit pixels. An empty source (T above 65279) changes nothing;
// an empty destination takes the source. Otherwise, with c = (source T >> 8) - (destination T >> 8):
// above 15 the destination stays, below -16 it takes the source, and between all four channels
// become (d k + s (255 - k) + 127) / 255 with k = 8 c + 132. Note the weighting runs the other
// way round from alphaCrossfade8: the equal-transparency mix gives the source 123/255.
void alphaCrossfade16(const PixelRgba16& source, PixelRgba16& destination);

} // namespace norv::QMRenderer
