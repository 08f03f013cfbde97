#pragma once

#include "engine/image/PixelTypes.h"

#include <xmmintrin.h>

#include <cstdint>

namespace norv {
class ColourCorrection;
class PixelConverter;
} // namespace norv

// The photometric correction of one source image as the row kernels apply it per pixel. A kernel
// resolves it once per call (pixelCorrectionOf) and then calls the per-pixel corrections below:
// one template over source format, destination format and variant, whose instances carry the
// names the kernels call. Read-only during a render; any thread.
namespace norv::QMRenderer {

// The lookup tables of one correction, pointing into the correction (pixelCorrectionOf).
struct PhotometricTables
{
    const float* responseTable;        // 1024: linear value of encoded level i / 1023
    const float* levelsCurve;          // 1024: the response with black and white points applied
    const float* vignettingTable;      // 1024: vignetting gain at normalised radius i / 1023
    const std::uint8_t* lut8[3];       // B, G, R: corrected byte by source byte, vignetting off
    const std::uint8_t* radiusLut8[3]; // B, G, R: 257 rows of 256; row L for radius level L
};

// Identity tables: response and levels i / 1023, gain 1, byte tables v -> v. Stand in for the
// byte tables a correction has not allocated (level tables while vignetting is on, radius
// tables while it is off).
const PhotometricTables& identityPhotometricTables();

// Makes `correction` read `tables` in place of its own (null: its own again), so that tests can
// mark which entry a kernel read. Call only while no render runs; the tables must outlive
// their use.
void setPhotometricTables(const ColourCorrection& correction, const PhotometricTables* tables);

// One image's correction: the values and tables the per-pixel corrections read.
struct PixelCorrection
{
    bool vignetting = false;
    float inverseExposure = 1.0f; // 1 / the image's combined exposure factor
    float renderExposure = 1.0f;  // the exposure the plain corrections apply
    float exposureFactor = 1.0f;  // the image's own exposure relative to the reference
    float gainRed = 1.0f;         // white-balance gains, as the HDR weighting applies them
    float gainBlue = 1.0f;
    float inverseGainRed = 1.0f; // their reciprocals, as the per-pixel corrections apply them
    float inverseGainBlue = 1.0f;
    PhotometricTables tables;
};

PixelCorrection pixelCorrectionOf(const ColourCorrection& correction);

// The table entry at v x 1023 for 0 < v < 1, interpolated; callers handle the ends.
inline float interpolateTable(const float* t, float v)
{
    const float p = v * 1023.0f;
    const int i = int(p);
    return t[i] + (t[i + 1] - t[i]) * (p - float(i));
}

// Vignetting gain at a normalised radius: the last entry from 1 on (and for NaN), the first at 0
// and below, linear interpolation at radius x 1023 between. Inline, as the curves below: they
// run once per corrected pixel.
inline float vignettingGain(const PixelCorrection& c, float radius)
{
    const float* t = c.tables.vignettingTable;
    if (!(radius < 1.0f)) return t[1023];
    if (!(radius > 0.0f)) return t[0];
    return interpolateTable(t, radius);
}

// The processor's reciprocal estimate (about 12 significant bits), as the plain corrections
// divide by the vignetting gain. Inline: it runs once per corrected pixel.
inline float reciprocalEstimate(float x)
{
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}

// The opacity of an 8-bit transparency in a float pixel: 0 for 255, else (255 - t) / 255 (a
// product in double).
inline float opacityOfByte(std::uint8_t t)
{
    return t == 255 ? 0.0f : float(double(255 - t) * (1.0 / 255.0));
}

// ---- Curve helpers (single precision, channels one after the other) ----

// The three colour channels of an 8-bit pixel through the response table: entry 4v, no
// interpolation (255 reads entry 1020). Alpha is not read.
inline void linearizeRgba8Response(const PixelCorrection& c, const PixelRgba8& px, float out[3])
{
    out[0] = c.tables.responseTable[4 * px.b];
    out[1] = c.tables.responseTable[4 * px.g];
    out[2] = c.tables.responseTable[4 * px.r];
}

// The three colour channels of a 16-bit pixel through the response table: v = c x (1/65535),
// v >= 1 gives the last entry, else interpolation at v x 1023. out[3] = 0; alpha is not read.
void linearizeRgba16Response(const PixelCorrection& c, const PixelRgba16& px, float out[4]);
// Three floats through the levels curve; 1 and above pass unchanged.
inline void toneCurveRgb(const PixelCorrection& c, float rgb[3])
{
    const float* t = c.tables.levelsCurve;
    for (int i = 0; i < 3; ++i) {
        const float v = rgb[i];
        if (v >= 1.0f) continue;
        rgb[i] = v > 0.0f ? interpolateTable(t, v) : t[0];
    }
}

// Three floats through the levels curve; 1 and above give the last entry.
inline void toneCurveRgbTriple(const PixelCorrection& c, float rgb[3])
{
    const float* t = c.tables.levelsCurve;
    for (int i = 0; i < 3; ++i) {
        const float v = rgb[i];
        rgb[i] = v >= 1.0f ? t[1023] : v > 0.0f ? interpolateTable(t, v) : t[0];
    }
}

// ---- The per-pixel corrections ----
//
// Each one makes the source sample linear (8-bit: response entry 4v; 16-bit: interpolated
// response; float and half: as they are), multiplies it by the variant's exposure (plain: the
// render exposure; normalised: the inverse exposure; while vignetting is on divided by the gain
// at `radius`, the plain variant through the reciprocal estimate) and blue and red by the
// inverse white-balance gains, then writes the destination: integer sources through the levels
// curve, rounded for integer destinations or decoded by the converter's linearizeFloat for
// float ones; float sources unchanged into float destinations or through the converter's
// floatRgbToRgb8/16 into integer ones. Halves are written truncated toward zero. The alpha is
// converted once from the source: transparency to opacity and back scaled by 254 and 65279, so
// a visible pixel never becomes empty.
//
// The triple variant writes three outputs at the inverse exposure times 1, 0.5 and 2 (divided
// exactly by the vignetting gain), with the same alpha; its levels curve gives the last entry
// from 1 on.

enum class CorrectionVariant
{
    Plain,
    Normalized,
};

// Pairs whose destination stage needs no converter (integer into integer, float and half
// into half or float among themselves).
template <CorrectionVariant V, class Src, class Dst>
void correctPixel(const PixelCorrection& c, const Src& src, Dst& dst, float radius);
template <class Src, class Dst>
void correctPixelTriple(const PixelCorrection& c, const Src& src, Dst& e0, Dst& e1, Dst& e2, float radius);
// Pairs that convert between integer codes and linear floats.
template <CorrectionVariant V, class Src, class Dst>
void correctPixelConverted(const PixelCorrection& c, const PixelConverter& converter, const Src& src,
                           Dst& dst, float radius);
template <class Src, class Dst>
void correctPixelTripleConverted(const PixelCorrection& c, const PixelConverter& converter, const Src& src,
                                 Dst& e0, Dst& e1, Dst& e2, float radius);

// A run of 8-bit samples into linear floats, each exactly as correctPixelConverted<V, PixelRgba8,
// PixelRgbaFloat> gives it at radius[i]: the same single-precision operations in the same order,
// four pixels to a vector, so every bit agrees. The row kernels take this road while vignetting
// is on, where no table by source byte can stand in for the radius.
template <CorrectionVariant V>
void correctRunU8ToF32(const PixelCorrection& c, const PixelConverter& converter, const PixelRgba8* src,
                       const float* radius, int count, PixelRgbaFloat* dst);

// The named members: each one is one instance of the template, instantiated in
// PixelCorrection.cpp.
inline constexpr auto& correctU8ToU8 = correctPixel<CorrectionVariant::Plain, PixelRgba8, PixelRgba8>;
inline constexpr auto& correctU8ToU16 = correctPixel<CorrectionVariant::Plain, PixelRgba8, PixelRgba16>;
inline constexpr auto& correctU8ToF32 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgba8, PixelRgbaFloat>;
inline constexpr auto& correctU8ToHalf =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgba8, PixelRgbaHalf>;
inline constexpr auto& correctNormalizedU8ToU16 =
    correctPixel<CorrectionVariant::Normalized, PixelRgba8, PixelRgba16>;
inline constexpr auto& correctNormalizedU8ToF32 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgba8, PixelRgbaFloat>;
inline constexpr auto& correctNormalizedU8ToHalf =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgba8, PixelRgbaHalf>;
inline constexpr auto& correctU16ToU8 = correctPixel<CorrectionVariant::Plain, PixelRgba16, PixelRgba8>;
inline constexpr auto& correctU16ToU16 = correctPixel<CorrectionVariant::Plain, PixelRgba16, PixelRgba16>;
inline constexpr auto& correctU16ToF32 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgba16, PixelRgbaFloat>;
inline constexpr auto& correctU16ToHalf =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgba16, PixelRgbaHalf>;
inline constexpr auto& correctNormalizedU16ToU8 =
    correctPixel<CorrectionVariant::Normalized, PixelRgba16, PixelRgba8>;
inline constexpr auto& correctNormalizedU16ToU16 =
    correctPixel<CorrectionVariant::Normalized, PixelRgba16, PixelRgba16>;
inline constexpr auto& correctNormalizedU16ToF32 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgba16, PixelRgbaFloat>;
inline constexpr auto& correctNormalizedU16ToHalf =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgba16, PixelRgbaHalf>;
inline constexpr auto& correctF32ToU8 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgba8>;
inline constexpr auto& correctF32ToU16 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgba16>;
inline constexpr auto& correctF32ToHalf =
    correctPixel<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgbaHalf>;
inline constexpr auto& correctNormalizedF32ToU8 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgba8>;
inline constexpr auto& correctNormalizedF32ToU16 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgba16>;
inline constexpr auto& correctNormalizedF32ToHalf =
    correctPixel<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgbaHalf>;
inline constexpr auto& correctHalfToU8 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgba8>;
inline constexpr auto& correctHalfToU16 =
    correctPixelConverted<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgba16>;
inline constexpr auto& correctHalfToF32 =
    correctPixel<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgbaFloat>;
inline constexpr auto& correctHalfToHalf =
    correctPixel<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgbaHalf>;
inline constexpr auto& correctNormalizedHalfToU8 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgba8>;
inline constexpr auto& correctNormalizedHalfToU16 =
    correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgba16>;
inline constexpr auto& correctNormalizedHalfToHalf =
    correctPixel<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgbaHalf>;
inline constexpr auto& correctTripleU8ToU8 = correctPixelTriple<PixelRgba8, PixelRgba8>;
inline constexpr auto& correctTripleU8ToU16 = correctPixelTriple<PixelRgba8, PixelRgba16>;
inline constexpr auto& correctTripleU8ToF32 = correctPixelTripleConverted<PixelRgba8, PixelRgbaFloat>;
inline constexpr auto& correctTripleU8ToHalf = correctPixelTripleConverted<PixelRgba8, PixelRgbaHalf>;
inline constexpr auto& correctTripleU16ToU8 = correctPixelTriple<PixelRgba16, PixelRgba8>;
inline constexpr auto& correctTripleU16ToU16 = correctPixelTriple<PixelRgba16, PixelRgba16>;
inline constexpr auto& correctTripleU16ToF32 = correctPixelTripleConverted<PixelRgba16, PixelRgbaFloat>;
inline constexpr auto& correctTripleU16ToHalf = correctPixelTripleConverted<PixelRgba16, PixelRgbaHalf>;
inline constexpr auto& correctTripleF32ToU8 = correctPixelTripleConverted<PixelRgbaFloat, PixelRgba8>;
inline constexpr auto& correctTripleF32ToU16 = correctPixelTripleConverted<PixelRgbaFloat, PixelRgba16>;
inline constexpr auto& correctTripleF32ToHalf = correctPixelTriple<PixelRgbaFloat, PixelRgbaHalf>;
inline constexpr auto& correctTripleHalfToU8 = correctPixelTripleConverted<PixelRgbaHalf, PixelRgba8>;
inline constexpr auto& correctTripleHalfToU16 = correctPixelTripleConverted<PixelRgbaHalf, PixelRgba16>;
inline constexpr auto& correctTripleHalfToF32 = correctPixelTriple<PixelRgbaHalf, PixelRgbaFloat>;
inline constexpr auto& correctTripleHalfToHalf = correctPixelTriple<PixelRgbaHalf, PixelRgbaHalf>;

// AlphaCrossfade of 16-bit pixels (by the high bytes of the transparencies): an empty source
// leaves the destination, an empty destination takes the source; a source more than 16 levels
// less transparent replaces it, one more than 15 levels more transparent leaves it; between,
// all four values mix with the destination's weight (diff x 8 + 132) / 255.
void alphaCrossfade16(const PixelRgba16& source, PixelRgba16& destination);

} // namespace norv::QMRenderer
