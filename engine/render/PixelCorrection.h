#pragma once

#include "engine/image/PixelTypes.h"

#include <xmmintrin.h>

#include <cstdint>

namespace norv {
class ColourCorrection;
}

// The photometric correction of one source image as the row kernels apply it per pixel. A kernel
// resolves it once per call (pixelCorrectionOf) and then calls the per-pixel corrections below,
// which follow the photometric model's formulas exactly. Read-only during a render; any thread.
namespace norv::QMRenderer {

// The lookup tables of one correction. Built by the photometric model; until that model is part
// of the engine every correction uses identity tables (see setPhotometricTables).
struct PhotometricTables
{
    const float* responseTable;        // 1024: linear value of encoded level i / 1023
    const float* levelsCurve;          // 1024: the response with black and white points applied
    const float* vignettingTable;      // 1024: vignetting gain at normalised radius i / 1023
    const std::uint8_t* lut8[3];       // B, G, R: corrected byte by source byte, vignetting off
    const std::uint8_t* radiusLut8[3]; // B, G, R: 257 rows of 256; row L for radius level L
};

// Identity tables: response and levels i / 1023, gain 1, byte tables v -> v.
const PhotometricTables& identityPhotometricTables();

// Makes `correction` use `tables` (null: the identity tables again). Stands in for the tables
// the photometric model builds; call only while no render runs. The tables must outlive their use.
void setPhotometricTables(const ColourCorrection& correction, const PhotometricTables* tables);

// One image's correction: the values and tables the per-pixel corrections read.
struct PixelCorrection
{
    bool vignetting = false;
    float inverseExposure = 1.0f; // 1 / the image's combined exposure factor
    float renderExposure = 1.0f;  // the exposure the plain corrections apply
    float exposureFactor = 1.0f;  // the image's own exposure relative to the reference
    float gainRed = 1.0f;
    float gainBlue = 1.0f;
    PhotometricTables tables;
};

PixelCorrection pixelCorrectionOf(const ColourCorrection& correction);

// Vignetting gain at a normalised radius: the last entry from 1 on (and for NaN), the first at 0
// and below, linear interpolation at radius x 1023 between.
float vignettingGain(const PixelCorrection& c, float radius);

// The processor's reciprocal estimate (about 12 significant bits), as the corrections divide by
// the vignetting gain. Inline: it runs once per corrected pixel.
inline float reciprocalEstimate(float x)
{
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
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
void toneCurveRgb(const PixelCorrection& c, float rgb[3]);
// Three floats through the levels curve; 1 and above give the last entry.
void toneCurveRgbTriple(const PixelCorrection& c, float rgb[3]);

// ---- Per-pixel corrections into 8-bit pixels; radius as the kernels hold it ----

// Response (entry 4v), render exposure (and an approximate reciprocal of the vignetting gain
// while vignetting is on), white balance, tone curve, rounded to bytes; transparency copied.
void correctU8ToU8(const PixelCorrection& c, const PixelRgba8& src, PixelRgba8& dst, float radius);
// As correctU8ToU8 from the 16-bit response; transparency is the high byte.
void correctU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& dst, float radius);
// 16-bit response normalised by the inverse exposure and the vignetting gain; transparency is
// the high byte. The radius is not used while vignetting is off.
void correctNormalizedU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& dst,
                              float radius);
// Three exposures of one pixel, at factors k, k / 2 and 2k (k the inverse exposure, divided by
// the vignetting gain while vignetting is on); transparency copied to all three.
void correctTripleU8ToU8(const PixelCorrection& c, const PixelRgba8& src, PixelRgba8& e0, PixelRgba8& e1,
                         PixelRgba8& e2, float radius);
// As correctTripleU8ToU8 from the 16-bit response; transparency is the high byte.
void correctTripleU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& e0, PixelRgba8& e1,
                          PixelRgba8& e2, float radius);

} // namespace norv::QMRenderer
