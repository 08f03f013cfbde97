/*
 * Corrects linear float and half pixels into float pixels by exposure, vignetting and white
 * balance. The public functions put the channels in blue, green, red order, correctLinear obtains
 * the factor from exposureAt, and scaled applies it. The triple variant computes its own three
 * factors so that the vignetting gain is looked up once.
 */
#include "engine/render/FloatCorrection.h"

#include "lib/2D/HalfFloat.h"

namespace norv::QMRenderer {
namespace {

enum class Exposure
{
    Render,
    Inverse,
};

// With vignetting on, the exposure is divided by the gain at this radius: an exposure of 2 and a
// gain of 0.5 give 4, or about 4 through the estimate. With it off, radius is not read.
inline float exposureAt(const PixelCorrection& c, Exposure e, float radius)
{
    float k = e == Exposure::Render ? c.renderExposure : c.inverseExposure;
    if (c.vignetting) {
        if (e == Exposure::Render)
            k = k * reciprocalEstimate(vignettingGain(c, radius));
        else
            k = k * (1.0f / vignettingGain(c, radius));
    }
    return k;
}

// Green takes only the common factor k, so white balance shifts blue and red against it.
inline PixelRgbaFloat scaled(const PixelCorrection& c, const float bgr[3], float k, float opacity)
{
    return {(bgr[0] * k) * c.inverseGainBlue, bgr[1] * k, (bgr[2] * k) * c.inverseGainRed, opacity};
}

inline void correctLinear(const PixelCorrection& c, Exposure e, const float bgr[3], float opacity,
                          PixelRgbaFloat& dst, float radius)
{
    dst = scaled(c, bgr, exposureAt(c, e, radius), opacity);
}

} // namespace

void correctF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& dst, float radius)
{
    const float bgr[3] = {src.b, src.g, src.r};
    correctLinear(c, Exposure::Render, bgr, src.a, dst, radius);
}

void correctNormalizedF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& dst,
                               float radius)
{
    const float bgr[3] = {src.b, src.g, src.r};
    correctLinear(c, Exposure::Inverse, bgr, src.a, dst, radius);
}

void correctTripleF32ToF32(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgbaFloat& e0,
                           PixelRgbaFloat& e1, PixelRgbaFloat& e2, float radius)
{
    const float bgr[3] = {src.b, src.g, src.r};
    float k0 = c.inverseExposure;
    float k1 = c.inverseExposure * 0.5f;
    float k2 = c.inverseExposure * 2.0f;
    if (c.vignetting) {
        const float q = 1.0f / vignettingGain(c, radius);
        k0 = k0 * q;
        k1 = k1 * q;
        k2 = k2 * q;
    }
    e0 = scaled(c, bgr, k0, src.a);
    e1 = scaled(c, bgr, k1, src.a);
    e2 = scaled(c, bgr, k2, src.a);
}

void photometricHalfToFloat(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgbaFloat& dst,
                            float radius)
{
    const std::uint16_t in[4] = {src.b, src.g, src.r, src.a};
    float v[4];
    halfToFloatX4(in, v);
    correctLinear(c, Exposure::Inverse, v, v[3], dst, radius);
}

// Builds the parameter block anew on each call; a loop over many pixels does better to call
// pixelCorrectionOf once and use the other overload.
void photometricHalfToFloat(const ColourCorrection& correction, const PixelRgbaHalf& src, PixelRgbaFloat& dst,
                            float radius)
{
    photometricHalfToFloat(pixelCorrectionOf(correction), src, dst, radius);
}

} // namespace norv::QMRenderer
