/*
 * Turns one source pixel into one or three exposure-corrected pixels, and crossfades 16-bit pixels
 * by transparency. The exported correct functions are thin wrappers that fix the source type, the
 * form and the converter, then call one of four templates. Each template gets linear colour from
 * linearOf, a factor from factorOf or three from tripleFactors, and passes both to finish16 or
 * finish8. Transparency bypasses this colour path and is converted separately by transparency16Of
 * or transparency8Of. No state is kept between calls; alphaCrossfade16 stands apart and uses none
 * of these helpers.
 */
#include "engine/render/RowCorrections.h"

#include "engine/image/PixelConverter.h"
#include "lib/2D/HalfFloat.h"

#include <type_traits>

namespace norv::QMRenderer {
namespace {

// Chooses the exposure that factorOf starts from. The triple corrections take no form, because
// tripleFactors starts from the inverse exposure in every case.
enum class Form
{
    Normalized,
    Plain,
};

// The exposure factor of the single corrections at a radius.
inline float factorOf(const PixelCorrection& c, Form form, float radius)
{
    float k = form == Form::Normalized ? c.inverseExposure : c.renderExposure;
    // The estimate stands in for a true division, so with vignetting on this factor may differ
    // slightly from the first factor of tripleFactors for the same pixel.
    if (c.vignetting) k = k * reciprocalEstimate(vignettingGain(c, radius));
    return k;
}

// The three factors of the triple corrections: k, k / 2 and k + k, each divided exactly by the
// vignetting gain.
inline void tripleFactors(const PixelCorrection& c, float radius, float (&k)[3])
{
    // With an inverse exposure of 0.8 the factors are 0.8, 0.4 and 1.6; a vignetting gain of 0.5
    // then doubles them to 1.6, 0.8 and 3.2.
    k[0] = c.inverseExposure;
    k[1] = k[0] * 0.5f;
    k[2] = k[0] + k[0];
    if (c.vignetting) {
        // One division serves all three factors, which keeps their ratios the same at every
        // radius.
        const float inverseGain = 1.0f / vignettingGain(c, radius);
        for (float& f : k) f = f * inverseGain;
    }
}

// Linear B, G, R of a source pixel: the response table for integer codes (an 8-bit code reads
// entry 4v), the values themselves for float and half pixels.
inline void linearOf(const PixelCorrection& c, const PixelRgba8& p, float (&lin)[4])
{
    linearizeRgba8Response(c, p, lin);
}
inline void linearOf(const PixelCorrection& c, const PixelRgba16& p, float (&lin)[4])
{
    linearizeRgba16Response(c, p, lin);
}
// The correction is unused because these values are already linear. The fourth element of lin
// stays unset, which is harmless as long as the finish functions read only the first three.
inline void linearOf(const PixelCorrection&, const PixelRgbaFloat& p, float (&lin)[4])
{
    lin[0] = p.b;
    lin[1] = p.g;
    lin[2] = p.r;
}
inline void linearOf(const PixelCorrection&, const PixelRgbaHalf& p, float (&lin)[4])
{
    lin[0] = halfToFloat(p.b);
    lin[1] = halfToFloat(p.g);
    lin[2] = halfToFloat(p.r);
}

// The transparency a corrected pixel carries.
inline std::uint16_t transparency16Of(const PixelRgba8& p)
{
    // Multiplying by 257 repeats the byte in both halves of the code, so 0 stays 0 and 255 becomes
    // exactly 65535.
    return std::uint16_t(p.a * 257);
}
inline std::uint16_t transparency16Of(const PixelRgba16& p)
{
    return p.a;
}
inline std::uint16_t transparency16Of(const PixelRgbaFloat& p)
{
    return transparency16FromOpacity(p.a);
}
inline std::uint16_t transparency16Of(const PixelRgbaHalf& p)
{
    // alphaFromHalf delivers its result in a whole pixel, so a temporary takes it and only the
    // transparency is read back.
    PixelRgba16 t;
    PixelRgba16::alphaFromHalf(p, t);
    return t.a;
}
inline std::uint8_t transparency8Of(const PixelRgbaFloat& p)
{
    return transparency8FromOpacity(p.a);
}
inline std::uint8_t transparency8Of(const PixelRgbaHalf& p)
{
    PixelRgba8 t;
    PixelRgba8::alphaFromHalf(p, t);
    return t.a;
}

// Rounds a value in 0..1 to the nearest 16-bit code: 0.5 gives 32768 and 1 gives 65535.
inline std::uint16_t toCode16(float v)
{
    // The negated test also catches NaN, which would pass a plain v < 0 check and make the integer
    // conversion undefined.
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// Linear colour at factor k with the white balance, into 16-bit codes: integer sources through
// the tone curve (1 and above take its last entry) and clamped, linear sources through the
// converter's encoding.
template <class Src>
inline void finish16(const PixelCorrection& c, const float (&lin)[4], float k,
                     const PixelConverter* converter, PixelRgba16& dst)
{
    // Order is blue, green, red, as linearOf leaves it. Green has no gain of its own, so the white
    // balance only shifts blue and red relative to it. The gains must be applied here, while the
    // values are linear and before any curve or encoding.
    float rgb[3] = {lin[0] * k * c.gainBlue, lin[1] * k, lin[2] * k * c.gainRed};
    // The branch is decided at compile time by the source type. Only the other branch dereferences
    // the converter, which is why integer sources may pass a null one.
    if constexpr (std::is_same_v<Src, PixelRgba8> || std::is_same_v<Src, PixelRgba16>) {
        toneCurveRgbTriple(c, rgb);
        dst.b = toCode16(rgb[0]);
        dst.g = toCode16(rgb[1]);
        dst.r = toCode16(rgb[2]);
    } else {
        std::uint16_t out[3];
        converter->floatRgbToRgb16(rgb, out);
        dst.b = out[0];
        dst.g = out[1];
        dst.r = out[2];
    }
}

// The 8-bit counterpart of finish16, without a tone-curve branch: the transparency8Of overloads
// exist for float and half sources only, so the converter is always needed and comes by reference.
// Transparency is left to the caller.
template <class Src>
inline void finish8(const PixelCorrection& c, const float (&lin)[4], float k, const PixelConverter& converter,
                    PixelRgba8& dst)
{
    const float rgb[3] = {lin[0] * k * c.gainBlue, lin[1] * k, lin[2] * k * c.gainRed};
    std::uint8_t out[3];
    converter.floatRgbToRgb8(rgb, out);
    dst.b = out[0];
    dst.g = out[1];
    dst.r = out[2];
}

// finish16 writes colour only, so the transparency has to be set here. The source colour is fully
// read into lin before dst is written.
template <class Src>
void correctTo16(const PixelCorrection& c, Form form, const Src& src, PixelRgba16& dst, float radius,
                 const PixelConverter* converter)
{
    float lin[4];
    linearOf(c, src, lin);
    finish16<Src>(c, lin, factorOf(c, form, radius), converter, dst);
    dst.a = transparency16Of(src);
}

// Linearises once and finishes three times, so out[i] differs from its neighbours only by factor
// k[i]; all three carry the same transparency.
template <class Src>
void correctTripleTo16(const PixelCorrection& c, const Src& src, PixelRgba16 (&out)[3], float radius,
                       const PixelConverter* converter)
{
    float lin[4];
    linearOf(c, src, lin);
    float k[3];
    tripleFactors(c, radius, k);
    // Read before the loop, so the value does not depend on what the loop writes to out.
    const std::uint16_t t = transparency16Of(src);
    for (int i = 0; i < 3; ++i) {
        finish16<Src>(c, lin, k[i], converter, out[i]);
        out[i].a = t;
    }
}

template <class Src>
void correctTo8(const PixelCorrection& c, Form form, const Src& src, PixelRgba8& dst, float radius,
                const PixelConverter& converter)
{
    float lin[4];
    linearOf(c, src, lin);
    finish8<Src>(c, lin, factorOf(c, form, radius), converter, dst);
    dst.a = transparency8Of(src);
}

template <class Src>
void correctTripleTo8(const PixelCorrection& c, const Src& src, PixelRgba8 (&out)[3], float radius,
                      const PixelConverter& converter)
{
    float lin[4];
    linearOf(c, src, lin);
    float k[3];
    tripleFactors(c, radius, k);
    const std::uint8_t t = transparency8Of(src);
    for (int i = 0; i < 3; ++i) {
        finish8<Src>(c, lin, k[i], converter, out[i]);
        out[i].a = t;
    }
}

} // namespace

// The integer wrappers pass a null converter, since finish16 encodes their colour through the tone
// curve instead.
void correctNormalizedU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16& dst, float radius)
{
    correctTo16(c, Form::Normalized, src, dst, radius, nullptr);
}
void correctU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16& dst, float radius)
{
    correctTo16(c, Form::Plain, src, dst, radius, nullptr);
}
void correctTripleU8ToU16(const PixelCorrection& c, const PixelRgba8& src, PixelRgba16 (&out)[3],
                          float radius)
{
    correctTripleTo16(c, src, out, radius, nullptr);
}

void correctNormalizedU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16& dst,
                               float radius)
{
    correctTo16(c, Form::Normalized, src, dst, radius, nullptr);
}
void correctU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16& dst, float radius)
{
    correctTo16(c, Form::Plain, src, dst, radius, nullptr);
}
void correctTripleU16ToU16(const PixelCorrection& c, const PixelRgba16& src, PixelRgba16 (&out)[3],
                           float radius)
{
    correctTripleTo16(c, src, out, radius, nullptr);
}

// Float and half sources must bring a converter, because finish16 uses it without a null check.
void correctNormalizedF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16& dst,
                               float radius, const PixelConverter& converter)
{
    correctTo16(c, Form::Normalized, src, dst, radius, &converter);
}
void correctF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16& dst, float radius,
                     const PixelConverter& converter)
{
    correctTo16(c, Form::Plain, src, dst, radius, &converter);
}
void correctTripleF32ToU16(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba16 (&out)[3],
                           float radius, const PixelConverter& converter)
{
    correctTripleTo16(c, src, out, radius, &converter);
}

void correctNormalizedHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16& dst,
                                float radius, const PixelConverter& converter)
{
    correctTo16(c, Form::Normalized, src, dst, radius, &converter);
}
void correctHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16& dst, float radius,
                      const PixelConverter& converter)
{
    correctTo16(c, Form::Plain, src, dst, radius, &converter);
}
void correctTripleHalfToU16(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba16 (&out)[3],
                            float radius, const PixelConverter& converter)
{
    correctTripleTo16(c, src, out, radius, &converter);
}

void correctNormalizedF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8& dst,
                              float radius, const PixelConverter& converter)
{
    correctTo8(c, Form::Normalized, src, dst, radius, converter);
}
void correctF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8& dst, float radius,
                    const PixelConverter& converter)
{
    correctTo8(c, Form::Plain, src, dst, radius, converter);
}
void correctTripleF32ToU8(const PixelCorrection& c, const PixelRgbaFloat& src, PixelRgba8 (&out)[3],
                          float radius, const PixelConverter& converter)
{
    correctTripleTo8(c, src, out, radius, converter);
}

void correctNormalizedHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8& dst,
                               float radius, const PixelConverter& converter)
{
    correctTo8(c, Form::Normalized, src, dst, radius, converter);
}
void correctHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8& dst, float radius,
                     const PixelConverter& converter)
{
    correctTo8(c, Form::Plain, src, dst, radius, converter);
}
void correctTripleHalfToU8(const PixelCorrection& c, const PixelRgbaHalf& src, PixelRgba8 (&out)[3],
                           float radius, const PixelConverter& converter)
{
    correctTripleTo8(c, src, out, radius, converter);
}

void alphaCrossfade16(const PixelRgba16& source, PixelRgba16& destination)
{
    // Above 65279 the high byte is 255, which counts as empty. Testing the source first means that
    // two empty pixels leave the destination as it was.
    if (source.a > 65279) return;
    if (destination.a > 65279) {
        destination = source;
        return;
    }
    // Only the high bytes are compared, so differences in the low byte never affect the weights. A
    // positive c means the source is the more transparent one.
    const int c = int(source.a >> 8) - int(destination.a >> 8);
    if (c > 15) return;
    if (c < -16) {
        destination = source;
        return;
    }
    // The returns above limit c to -16..15, so k runs from 4 to 252 and 255 - k cannot wrap below
    // zero.
    const unsigned k = unsigned(8 * c + 132);
    const auto mix = [k](unsigned d, unsigned s) {
        // Adding 127 rounds to nearest. With c = -2, k is 116, so a destination of 1000 and a
        // source of 2000 give 394127 / 255 = 1545. The largest sum, 65535 * 255 + 127, fits in 32
        // bits.
        return std::uint16_t((d * k + s * (255 - k) + 127) / 255);
    };
    destination = {mix(destination.b, source.b), mix(destination.g, source.g), mix(destination.r, source.r),
                   mix(destination.a, source.a)};
}

} // namespace norv::QMRenderer
