/*
 * Corrects pixels between 8-bit, 16-bit, half and float formats for exposure, vignetting, white
 * balance, output levels and colour space. pixelCorrectionOf gathers the factors and tables of a
 * ColourCorrection into one block; the correctPixel family then linearises the source, scales it,
 * writes the colour in the destination's format and converts the alpha. correctRunU8ToF32 does the
 * same for runs of 8-bit pixels in four SSE2 lanes and must stay in step with the scalar code.
 * Tables attached by setPhotometricTables replace a correction's own and sit in one shared map,
 * which has to be filled before rendering starts.
 */
#include "engine/render/PixelCorrection.h"

#include "engine/image/PixelConverter.h"
#include "engine/photometric/ColourCorrection.h"
#include "lib/2D/HalfFloat.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <array>
#include <type_traits>
#include <unordered_map>

namespace norv::QMRenderer {
namespace {

// Tables that leave values as they are, laid out like those of a real correction. The member
// tables points into the arrays of the same object, so a copy would still refer to the original;
// the one instance lives in identityPhotometricTables.
struct IdentityTables
{
    // Maps position i to i / 1023, so interpolating at v × 1023 gives back about v; it serves as
    // both response and levels curve.
    std::array<float, 1024> ramp{};
    // A vignetting gain of 1 from centre to edge.
    std::array<float, 1024> ones{};
    std::array<std::uint8_t, 256> bytes{};
    // 257 blocks of 256 bytes, one per level; within each block a byte maps to itself, so the
    // level has no effect.
    std::array<std::uint8_t, 257 * 256> radiusBytes{};
    PhotometricTables tables{};

    IdentityTables()
    {
        for (int i = 0; i < 1024; ++i) {
            ramp[i] = float(i) / 1023.0f;
            ones[i] = 1.0f;
        }
        for (int v = 0; v < 256; ++v) bytes[v] = std::uint8_t(v);
        for (int level = 0; level < 257; ++level)
            for (int v = 0; v < 256; ++v) radiusBytes[level * 256 + v] = std::uint8_t(v);
        tables = {ramp.data(),
                  ramp.data(),
                  ones.data(),
                  {bytes.data(), bytes.data(), bytes.data()},
                  {radiusBytes.data(), radiusBytes.data(), radiusBytes.data()}};
    }
};

// Written only while no render runs (setPhotometricTables), so renders read it without a lock.
std::unordered_map<const ColourCorrection*, const PhotometricTables*>& attachedTables()
{
    // Built on first use. The key is the correction's address, so a copy of a correction does not
    // find the tables attached to the original.
    static std::unordered_map<const ColourCorrection*, const PhotometricTables*> map;
    return map;
}

// ---- The one correction template: source stage, factor stage, destination stage, alpha ----

template <class P> constexpr bool isU8 = std::is_same_v<P, PixelRgba8>;
template <class P> constexpr bool isU16 = std::is_same_v<P, PixelRgba16>;
template <class P> constexpr bool isF32 = std::is_same_v<P, PixelRgbaFloat>;
template <class P> constexpr bool isHalf = std::is_same_v<P, PixelRgbaHalf>;
// Integer pixels hold encoded image values with a transparency, float and half ones linear values
// with an opacity; this test picks between the two rules in colourInto.
template <class P> constexpr bool isInteger = isU8<P> || isU16<P>;

// Linear B, G, R of a source sample.
template <class Src> inline void linearOf(const PixelCorrection& c, const Src& s, float lin[3])
{
    // Integer samples pass through the response table because their values are not linear; float
    // and half samples are taken as they are.
    if constexpr (isU8<Src>) {
        linearizeRgba8Response(c, s, lin);
    } else if constexpr (isU16<Src>) {
        // linearizeRgba16Response writes four values; the fourth is only a filler and is dropped.
        float four[4];
        linearizeRgba16Response(c, s, four);
        lin[0] = four[0], lin[1] = four[1], lin[2] = four[2];
    } else if constexpr (isF32<Src>) {
        lin[0] = s.b, lin[1] = s.g, lin[2] = s.r;
    } else {
        static_assert(isHalf<Src>);
        lin[0] = halfToFloat(s.b), lin[1] = halfToFloat(s.g), lin[2] = halfToFloat(s.r);
    }
}

inline std::uint16_t halfOf(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

// The source's alpha in the destination's terms: transparency for integer pixels, opacity for
// float ones. Written once per output.
template <class Src, class Dst> inline void alphaInto(const Src& s, Dst& d)
{
    // Bytes widen to 16 bits by 257 so that both ends are kept: 0 stays 0, 128 becomes 32896 and
    // 255 becomes 65535.
    if constexpr (isU8<Src>) {
        if constexpr (isU8<Dst>)
            d.a = s.a;
        else if constexpr (isU16<Dst>)
            d.a = std::uint16_t(s.a * 257);
        else if constexpr (isF32<Dst>)
            d.a = opacityOfByte(s.a);
        else
            alpha8ToHalfOpacity(s, d);
    } else if constexpr (isU16<Src>) {
        // The shift undoes the widening by 257 and sends 65280 to 65535 to 255. That is the same
        // range that counts as opacity 0 for float output, where 32640 gives (65280 - 32640) /
        // 65280 = 0.5.
        if constexpr (isU8<Dst>)
            d.a = std::uint8_t(s.a >> 8);
        else if constexpr (isU16<Dst>)
            d.a = s.a;
        else if constexpr (isF32<Dst>)
            d.a = s.a >= 65280 ? 0.0f : float(double(65280 - s.a) * (1.0 / 65280.0));
        else
            transparency16ToHalfOpacity(s, d);
    } else if constexpr (isF32<Src>) {
        if constexpr (isU8<Dst>)
            d.a = transparency8FromOpacity(s.a);
        else if constexpr (isU16<Dst>)
            d.a = transparency16FromOpacity(s.a);
        else if constexpr (isF32<Dst>)
            d.a = s.a;
        else
            d.a = halfOf(s.a);
    } else {
        // The integer pixel types bring their own conversion from a half opacity. Half to half
        // copies the bits, so even a NaN arrives unchanged.
        if constexpr (isU8<Dst> || isU16<Dst>)
            Dst::alphaFromHalf(s, d);
        else if constexpr (isF32<Dst>)
            d.a = halfToFloat(s.a);
        else
            d.a = s.a;
    }
}

// NaN fails the first comparison and becomes 0 before the cast, which would be undefined for it.
// Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
inline std::uint8_t byteOf(float x)
{
    const float v = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return std::uint8_t(v * 255.0f + 0.5f);
}

// The same clamp and rounding for 16 bits: 0.25 gives 16383.75 + 0.5 = 16384.25, stored as 16384.
inline std::uint16_t wordOf(float x)
{
    const float v = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// The colour of one output from linear B, G, R already scaled by exposure and white balance.
template <class Src, class Dst, bool Triple>
inline void colourInto(const PixelCorrection& c, const PixelConverter* converter, float rgb[3], Dst& d)
{
    // The source type decides the route, and Triple only selects the levels function. The levels
    // overwrite rgb in place, so each output needs its own scaled copy, which finish provides.
    if constexpr (isInteger<Src>) {
        // Image values: the response with the output levels first.
        if constexpr (Triple)
            toneCurveRgbTriple(c, rgb);
        else
            toneCurveRgb(c, rgb);
        // Integer to integer ends here without the converter, which is why correctPixel may pass
        // null for these pairs.
        if constexpr (isU8<Dst>) {
            d.b = byteOf(rgb[0]), d.g = byteOf(rgb[1]), d.r = byteOf(rgb[2]);
        } else if constexpr (isU16<Dst>) {
            d.b = wordOf(rgb[0]), d.g = wordOf(rgb[1]), d.r = wordOf(rgb[2]);
        } else {
            float lin[3];
            // The levels yield encoded values, so a linear destination needs them decoded again;
            // converter must not be null here.
            converter->linearizeFloat(rgb, lin);
            if constexpr (isF32<Dst>)
                d.b = lin[0], d.g = lin[1], d.r = lin[2];
            else
                d.b = halfOf(lin[0]), d.g = halfOf(lin[1]), d.r = halfOf(lin[2]);
        }
    } else {
        // Linear values: no response or levels.
        if constexpr (isU8<Dst>) {
            // Linear values have to be encoded for an integer destination, so this branch also
            // requires a converter.
            std::uint8_t out[3];
            converter->floatRgbToRgb8(rgb, out);
            d.b = out[0], d.g = out[1], d.r = out[2];
        } else if constexpr (isU16<Dst>) {
            std::uint16_t out[3];
            converter->floatRgbToRgb16(rgb, out);
            d.b = out[0], d.g = out[1], d.r = out[2];
        } else if constexpr (isF32<Dst>) {
            // Nothing clamps on this path, so float output keeps values above 1 and below 0.
            d.b = rgb[0], d.g = rgb[1], d.r = rgb[2];
        } else {
            d.b = halfOf(rgb[0]), d.g = halfOf(rgb[1]), d.r = halfOf(rgb[2]);
        }
    }
}

// Applies the exposure factor and white balance to a copy of lin, then stores the colour. The
// grouping (value × k) × gain is repeated in correctFourU8ToF32; regrouping it in one place could
// make the two paths differ in the last bit.
template <class Src, class Dst, bool Triple>
inline void finish(const PixelCorrection& c, const PixelConverter* converter, const float lin[3], float k,
                   Dst& d)
{
    float rgb[3] = {(lin[0] * k) * c.inverseGainBlue, lin[1] * k, (lin[2] * k) * c.inverseGainRed};
    colourInto<Src, Dst, Triple>(c, converter, rgb, d);
}

// Corrects one pixel into one output. converter may be null only when source and destination are
// both integer or both linear formats, and radius is read only with vignetting on.
template <CorrectionVariant V, class Src, class Dst>
inline void correctOne(const PixelCorrection& c, const PixelConverter* converter, const Src& src, Dst& dst,
                       float radius)
{
    float lin[3];
    linearOf(c, src, lin);
    // The gain divides this factor: an exposure of 2 and a gain of 0.8 give k = 2.5.
    float k = V == CorrectionVariant::Plain ? c.renderExposure : c.inverseExposure;
    if (c.vignetting) {
        // The plain variant divides through the processor's reciprocal estimate, as the
        // exposure-fusion kernels always have; the normalised one divides exactly.
        if constexpr (V == CorrectionVariant::Plain)
            k = k * reciprocalEstimate(vignettingGain(c, radius));
        else
            k = k * (1.0f / vignettingGain(c, radius));
    }
    finish<Src, Dst, false>(c, converter, lin, k, dst);
    alphaInto(src, dst);
}

// Makes three exposures of one sample. The source is linearised and the gain looked up once; only
// the scaling and the storing run per output.
template <class Src, class Dst>
inline void correctThree(const PixelCorrection& c, const PixelConverter* converter, const Src& src, Dst& e0,
                         Dst& e1, Dst& e2, float radius)
{
    float lin[3];
    linearOf(c, src, lin);
    float k0 = c.inverseExposure;
    // An inverse exposure of 1.2 gives the factors 1.2, 0.6 and 2.4, one stop down and one stop up
    // from the first.
    float k1 = c.inverseExposure * 0.5f;
    float k2 = c.inverseExposure * 2.0f;
    if (c.vignetting) {
        // The exact quotient is used, as in the normalised variant, so e0 gets the same factor
        // that correctOne would compute there.
        const float inverseGain = 1.0f / vignettingGain(c, radius);
        k0 = k0 * inverseGain;
        k1 = k1 * inverseGain;
        k2 = k2 * inverseGain;
    }
    finish<Src, Dst, true>(c, converter, lin, k0, e0);
    finish<Src, Dst, true>(c, converter, lin, k1, e1);
    finish<Src, Dst, true>(c, converter, lin, k2, e2);
    alphaInto(src, e0);
    // Exposure does not touch alpha, so one conversion serves all three outputs.
    e1.a = e2.a = e0.a;
}

// ---- Four pixels to a vector: the single-pixel steps above, lane by lane ----
//
// Every branch of the scalar steps becomes a selection between lanes that computed both sides;
// a lane whose table index is not used reads entry 0, so no lane reads where the scalar step
// would not. Table reads stay scalar loads (the baseline has no gather).

inline __m128 selectLanes(__m128 mask, __m128 a, __m128 b)
{
    // Each mask lane must be all ones or all zeros, as the SSE comparisons give it; ones take a,
    // zeros take b.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// interpolateTable at v x scale, with the index of a lane outside `use` set to 0.
inline __m128 interpolateLanes(const float* t, __m128 v, __m128 scale, __m128 use)
{
    const __m128 p = _mm_mul_ps(v, scale);
    // For NaN or a value beyond the integer range the conversion yields 0x80000000; the mask turns
    // that into 0 before it is used as an index.
    const __m128i index = _mm_and_si128(_mm_cvttps_epi32(p), _mm_castps_si128(use));
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    const __m128 lo = _mm_setr_ps(t[i[0]], t[i[1]], t[i[2]], t[i[3]]);
    // This reads one entry past the index, so a used lane must stay below the last entry. With
    // scale 1023, the largest float under 1 still gives a product below 1023, hence index 1022 and
    // the pair 1022 and 1023.
    const __m128 hi = _mm_setr_ps(t[i[0] + 1], t[i[1] + 1], t[i[2] + 1], t[i[3] + 1]);
    // v = 0.5 with scale 1023 gives p = 511.5 and index 511, so the result lies halfway between
    // entries 511 and 512.
    return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_sub_ps(p, _mm_cvtepi32_ps(index))));
}

// vignettingGain: the last entry unless below 1 (NaN included), the first unless above 0.
inline __m128 vignettingGainLanes(const float* t, __m128 radius)
{
    const __m128 belowOne = _mm_cmplt_ps(radius, _mm_set1_ps(1.0f));
    const __m128 inside = _mm_and_ps(belowOne, _mm_cmpgt_ps(radius, _mm_setzero_ps()));
    const __m128 between = interpolateLanes(t, radius, _mm_set1_ps(1023.0f), inside);
    // The inner selection serves the lanes outside the table: a radius of -0.2 is below one and
    // takes entry 0, while 1.3 takes entry 1023.
    return selectLanes(inside, between, selectLanes(belowOne, _mm_set1_ps(t[0]), _mm_set1_ps(t[1023])));
}

// toneCurveRgb on one channel of four pixels: 1 and above unchanged, 0 and below (NaN included)
// the first entry.
inline __m128 toneCurveLanes(const float* t, __m128 v)
{
    const __m128 fromOne = _mm_cmpge_ps(v, _mm_set1_ps(1.0f));
    const __m128 aboveZero = _mm_cmpgt_ps(v, _mm_setzero_ps());
    // andnot inverts its first argument, so the lanes that use the table are those above 0 and not
    // from 1 up.
    const __m128 between = interpolateLanes(t, v, _mm_set1_ps(1023.0f), _mm_andnot_ps(fromOne, aboveZero));
    // Values from 1 up bypass the curve, so a highlight of 1.7 leaves as 1.7 and is not cut to the
    // last entry.
    return selectLanes(fromOne, v, selectLanes(aboveZero, between, _mm_set1_ps(t[0])));
}

// PixelConverter::linearizeCurve on one channel of four pixels: [0, 1) through the unclamped
// decode table (index at most 254), everything else unchanged.
inline __m128 workingCurveLanes(const float* u, __m128 x)
{
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), _mm_cmplt_ps(x, _mm_set1_ps(1.0f)));
    // x = 0.5 gives p = 127.5, which is halfway between entries 127 and 128.
    const __m128 p = _mm_mul_ps(x, _mm_set1_ps(255.0f));
    __m128i index = _mm_cvttps_epi32(p);
    const __m128i last = _mm_set1_epi32(254);
    const __m128i over = _mm_cmpgt_epi32(index, last);
    // A minimum with 254 built from masks, since SSE2 has no signed 32-bit minimum. It keeps the
    // index + 1 read at entry 255 or below.
    index = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, index));
    // The clamp lets negative indices through, such as the 0x80000000 of a NaN, so this mask is
    // still needed to send unused lanes to entry 0.
    index = _mm_and_si128(index, _mm_castps_si128(inside));
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
    const __m128 lo = _mm_setr_ps(u[i[0]], u[i[1]], u[i[2]], u[i[3]]);
    const __m128 hi = _mm_setr_ps(u[i[0] + 1], u[i[1] + 1], u[i[2] + 1], u[i[3] + 1]);
    const __m128 y = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), _mm_sub_ps(p, _mm_cvtepi32_ps(index))));
    return selectLanes(inside, y, x);
}

// The scalar path from 8-bit to float for four pixels at once: response, factor, white balance,
// levels, decode, matrix, opacity. Each colour has its own vector until the transposition at the
// end. s and d must have four elements, and so must radius when vignetting is on.
template <CorrectionVariant V>
inline void correctFourU8ToF32(const PixelCorrection& c, const PixelConverter& converter, const PixelRgba8* s,
                               const float* radius, PixelRgbaFloat* d)
{
    // A byte v reads entry 4·v directly, without interpolation: 0 reads entry 0 and 255 reads
    // entry 1020 of the 1024.
    const float* response = c.tables.responseTable;
    __m128 b = _mm_setr_ps(response[4 * s[0].b], response[4 * s[1].b], response[4 * s[2].b], response[4 * s[3].b]);
    __m128 g = _mm_setr_ps(response[4 * s[0].g], response[4 * s[1].g], response[4 * s[2].g], response[4 * s[3].g]);
    __m128 r = _mm_setr_ps(response[4 * s[0].r], response[4 * s[1].r], response[4 * s[2].r], response[4 * s[3].r]);

    __m128 k = _mm_set1_ps(V == CorrectionVariant::Plain ? c.renderExposure : c.inverseExposure);
    if (c.vignetting) {
        // The load is unaligned because radius may point anywhere into a caller's array of floats.
        const __m128 gain = vignettingGainLanes(c.tables.vignettingTable, _mm_loadu_ps(radius));
        // rcpps gives each lane what rcpss gives one value.
        if constexpr (V == CorrectionVariant::Plain)
            k = _mm_mul_ps(k, _mm_rcp_ps(gain));
        else
            k = _mm_mul_ps(k, _mm_div_ps(_mm_set1_ps(1.0f), gain));
    }
    b = _mm_mul_ps(_mm_mul_ps(b, k), _mm_set1_ps(c.inverseGainBlue));
    g = _mm_mul_ps(g, k);
    r = _mm_mul_ps(_mm_mul_ps(r, k), _mm_set1_ps(c.inverseGainRed));

    // The levels must come before the colour-space decode, as in colourInto, because they produce
    // the encoded values that the decode takes.
    const float* levels = c.tables.levelsCurve;
    b = toneCurveLanes(levels, b);
    g = toneCurveLanes(levels, g);
    r = toneCurveLanes(levels, r);

    const ColourSpaceConversion& toReference = converter.toReference;
    b = workingCurveLanes(toReference.decode8Unclamped, b);
    g = workingCurveLanes(toReference.decode8Unclamped, g);
    r = workingCurveLanes(toReference.decode8Unclamped, r);
    // Skipping the matrix for an identity conversion saves the work and leaves the decoded values
    // bit for bit as they are.
    if (!toReference.isIdentity) {
        const auto& m = toReference.matrix;
        auto row = [&](const float* mr) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(mr[0]), r), _mm_mul_ps(_mm_set1_ps(mr[1]), g)),
                              _mm_mul_ps(_mm_set1_ps(mr[2]), b));
        };
        // Each row combines the three old channels in red, green, blue order, so the results wait
        // in new variables; assigning r at once would feed the new red into the green row.
        const __m128 r2 = row(m[0]);
        const __m128 g2 = row(m[1]);
        const __m128 b2 = row(m[2]);
        b = b2, g = g2, r = r2;
    }

    __m128 a = _mm_setr_ps(opacityOfByte(s[0].a), opacityOfByte(s[1].a), opacityOfByte(s[2].a),
                           opacityOfByte(s[3].a));
    // Turns four colour vectors into four pixels: afterwards the variable b holds pixel 0 as b, g,
    // r, a, and the variables g, r and a hold pixels 1, 2 and 3.
    _MM_TRANSPOSE4_PS(b, g, r, a);
    // Each store below writes four floats starting at the member b, so a pixel must be exactly
    // that large.
    static_assert(sizeof(PixelRgbaFloat) == 4 * sizeof(float));
    _mm_storeu_ps(&d[0].b, b);
    _mm_storeu_ps(&d[1].b, g);
    _mm_storeu_ps(&d[2].b, r);
    _mm_storeu_ps(&d[3].b, a);
}

} // namespace

// Corrects count pixels in groups of four and then the remainder through the same kernel, so a
// pixel's result does not depend on its place in the run. A count of 0 or less writes nothing.
template <CorrectionVariant V>
void correctRunU8ToF32(const PixelCorrection& c, const PixelConverter& converter, const PixelRgba8* src,
                       const float* radius, int count, PixelRgbaFloat* dst)
{
    int i = 0;
    // For count = 6 this loop handles pixels 0 to 3 and leaves i = 4, with two pixels for the
    // padded group.
    for (; i + 4 <= count; i += 4) correctFourU8ToF32<V>(c, converter, src + i, radius + i, dst + i);
    if (i < count) {
        // The last pixels padded to four; the padding lanes are dropped.
        PixelRgba8 s[4] = {};
        // Zeroed padding pixels and radii give the unused lanes defined values and valid table
        // indices.
        float r[4] = {};
        PixelRgbaFloat d[4];
        for (int k = 0; i + k < count; ++k) s[k] = src[i + k], r[k] = radius[i + k];
        correctFourU8ToF32<V>(c, converter, s, r, d);
        // Copying only the remaining results keeps dst from being written past count.
        for (int k = 0; i + k < count; ++k) dst[i + k] = d[k];
    }
}

// The template's body is in this source file, so other files can link only to the variants
// instantiated here.
template void correctRunU8ToF32<CorrectionVariant::Plain>(const PixelCorrection&, const PixelConverter&,
                                                          const PixelRgba8*, const float*, int,
                                                          PixelRgbaFloat*);
template void correctRunU8ToF32<CorrectionVariant::Normalized>(const PixelCorrection&, const PixelConverter&,
                                                               const PixelRgba8*, const float*, int,
                                                               PixelRgbaFloat*);

// Entry for pairs that need no colour-space conversion. It passes a null converter, so
// instantiating it for a pair such as integer to float would compile and then dereference null.
template <CorrectionVariant V, class Src, class Dst>
void correctPixel(const PixelCorrection& c, const Src& src, Dst& dst, float radius)
{
    correctOne<V>(c, nullptr, src, dst, radius);
}

// The three-output counterpart of correctPixel, under the same restriction on pairs.
template <class Src, class Dst>
void correctPixelTriple(const PixelCorrection& c, const Src& src, Dst& e0, Dst& e1, Dst& e2, float radius)
{
    correctThree(c, nullptr, src, e0, e1, e2, radius);
}

// Entry for pairs that cross between encoded integer and linear formats, where the converter does
// the decoding or encoding.
template <CorrectionVariant V, class Src, class Dst>
void correctPixelConverted(const PixelCorrection& c, const PixelConverter& converter, const Src& src,
                           Dst& dst, float radius)
{
    correctOne<V>(c, &converter, src, dst, radius);
}

// The three-output form for crossing pairs; the one converter serves all three exposures.
template <class Src, class Dst>
void correctPixelTripleConverted(const PixelCorrection& c, const PixelConverter& converter, const Src& src,
                                 Dst& e0, Dst& e1, Dst& e2, float radius)
{
    correctThree(c, &converter, src, e0, e1, e2, radius);
}

// The instantiations follow one pattern: integer to integer and linear to linear use correctPixel,
// pairs that cross use correctPixelConverted. A new pair needs its own line here, or its callers
// fail to link.
template void correctPixel<CorrectionVariant::Plain, PixelRgba8, PixelRgba8>(const PixelCorrection&,
                                                                             const PixelRgba8&, PixelRgba8&,
                                                                             float);
template void correctPixel<CorrectionVariant::Plain, PixelRgba8, PixelRgba16>(const PixelCorrection&,
                                                                              const PixelRgba8&, PixelRgba16&,
                                                                              float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgba8, PixelRgbaFloat>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba8&, PixelRgbaFloat&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgba8, PixelRgbaHalf>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba8&, PixelRgbaHalf&, float);
template void correctPixel<CorrectionVariant::Normalized, PixelRgba8, PixelRgba16>(const PixelCorrection&,
                                                                                   const PixelRgba8&,
                                                                                   PixelRgba16&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgba8, PixelRgbaFloat>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba8&, PixelRgbaFloat&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgba8, PixelRgbaHalf>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba8&, PixelRgbaHalf&, float);
template void correctPixel<CorrectionVariant::Plain, PixelRgba16, PixelRgba8>(const PixelCorrection&,
                                                                              const PixelRgba16&, PixelRgba8&,
                                                                              float);
template void correctPixel<CorrectionVariant::Plain, PixelRgba16, PixelRgba16>(const PixelCorrection&,
                                                                               const PixelRgba16&,
                                                                               PixelRgba16&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgba16, PixelRgbaFloat>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba16&, PixelRgbaFloat&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgba16, PixelRgbaHalf>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba16&, PixelRgbaHalf&, float);
template void correctPixel<CorrectionVariant::Normalized, PixelRgba16, PixelRgba8>(const PixelCorrection&,
                                                                                   const PixelRgba16&,
                                                                                   PixelRgba8&, float);
template void correctPixel<CorrectionVariant::Normalized, PixelRgba16, PixelRgba16>(const PixelCorrection&,
                                                                                    const PixelRgba16&,
                                                                                    PixelRgba16&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgba16, PixelRgbaFloat>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba16&, PixelRgbaFloat&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgba16, PixelRgbaHalf>(
    const PixelCorrection&, const PixelConverter&, const PixelRgba16&, PixelRgbaHalf&, float);
// Linear sources into integer outputs take a converter because it encodes the result; for integer
// sources above it decodes.
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgba8>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaFloat&, PixelRgba8&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgba16>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaFloat&, PixelRgba16&, float);
template void correctPixel<CorrectionVariant::Plain, PixelRgbaFloat, PixelRgbaHalf>(const PixelCorrection&,
                                                                                    const PixelRgbaFloat&,
                                                                                    PixelRgbaHalf&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgba8>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaFloat&, PixelRgba8&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgba16>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaFloat&, PixelRgba16&, float);
template void correctPixel<CorrectionVariant::Normalized, PixelRgbaFloat, PixelRgbaHalf>(
    const PixelCorrection&, const PixelRgbaFloat&, PixelRgbaHalf&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgba8>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaHalf&, PixelRgba8&, float);
template void correctPixelConverted<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgba16>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaHalf&, PixelRgba16&, float);
// Half to float stays linear and needs no converter; its normalised counterpart is
// photometricHalfToFloat in FloatCorrection.cpp.
template void correctPixel<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgbaFloat>(const PixelCorrection&,
                                                                                    const PixelRgbaHalf&,
                                                                                    PixelRgbaFloat&, float);
template void correctPixel<CorrectionVariant::Plain, PixelRgbaHalf, PixelRgbaHalf>(const PixelCorrection&,
                                                                                   const PixelRgbaHalf&,
                                                                                   PixelRgbaHalf&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgba8>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaHalf&, PixelRgba8&, float);
template void correctPixelConverted<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgba16>(
    const PixelCorrection&, const PixelConverter&, const PixelRgbaHalf&, PixelRgba16&, float);
template void correctPixel<CorrectionVariant::Normalized, PixelRgbaHalf, PixelRgbaHalf>(
    const PixelCorrection&, const PixelRgbaHalf&, PixelRgbaHalf&, float);
// The triples carry no variant argument, since correctThree works from the inverse exposure alone.
template void correctPixelTriple<PixelRgba8, PixelRgba8>(const PixelCorrection&, const PixelRgba8&,
                                                         PixelRgba8&, PixelRgba8&, PixelRgba8&, float);
template void correctPixelTriple<PixelRgba8, PixelRgba16>(const PixelCorrection&, const PixelRgba8&,
                                                          PixelRgba16&, PixelRgba16&, PixelRgba16&, float);
template void correctPixelTripleConverted<PixelRgba8, PixelRgbaFloat>(const PixelCorrection&,
                                                                      const PixelConverter&,
                                                                      const PixelRgba8&, PixelRgbaFloat&,
                                                                      PixelRgbaFloat&, PixelRgbaFloat&,
                                                                      float);
template void correctPixelTripleConverted<PixelRgba8, PixelRgbaHalf>(const PixelCorrection&,
                                                                     const PixelConverter&, const PixelRgba8&,
                                                                     PixelRgbaHalf&, PixelRgbaHalf&,
                                                                     PixelRgbaHalf&, float);
template void correctPixelTriple<PixelRgba16, PixelRgba8>(const PixelCorrection&, const PixelRgba16&,
                                                          PixelRgba8&, PixelRgba8&, PixelRgba8&, float);
template void correctPixelTriple<PixelRgba16, PixelRgba16>(const PixelCorrection&, const PixelRgba16&,
                                                           PixelRgba16&, PixelRgba16&, PixelRgba16&, float);
template void correctPixelTripleConverted<PixelRgba16, PixelRgbaFloat>(const PixelCorrection&,
                                                                       const PixelConverter&,
                                                                       const PixelRgba16&, PixelRgbaFloat&,
                                                                       PixelRgbaFloat&, PixelRgbaFloat&,
                                                                       float);
template void correctPixelTripleConverted<PixelRgba16, PixelRgbaHalf>(const PixelCorrection&,
                                                                      const PixelConverter&,
                                                                      const PixelRgba16&, PixelRgbaHalf&,
                                                                      PixelRgbaHalf&, PixelRgbaHalf&, float);
template void correctPixelTripleConverted<PixelRgbaFloat, PixelRgba8>(const PixelCorrection&,
                                                                      const PixelConverter&,
                                                                      const PixelRgbaFloat&, PixelRgba8&,
                                                                      PixelRgba8&, PixelRgba8&, float);
template void correctPixelTripleConverted<PixelRgbaFloat, PixelRgba16>(const PixelCorrection&,
                                                                       const PixelConverter&,
                                                                       const PixelRgbaFloat&, PixelRgba16&,
                                                                       PixelRgba16&, PixelRgba16&, float);
template void correctPixelTriple<PixelRgbaFloat, PixelRgbaHalf>(const PixelCorrection&, const PixelRgbaFloat&,
                                                                PixelRgbaHalf&, PixelRgbaHalf&,
                                                                PixelRgbaHalf&, float);
template void correctPixelTripleConverted<PixelRgbaHalf, PixelRgba8>(const PixelCorrection&,
                                                                     const PixelConverter&,
                                                                     const PixelRgbaHalf&, PixelRgba8&,
                                                                     PixelRgba8&, PixelRgba8&, float);
template void correctPixelTripleConverted<PixelRgbaHalf, PixelRgba16>(const PixelCorrection&,
                                                                      const PixelConverter&,
                                                                      const PixelRgbaHalf&, PixelRgba16&,
                                                                      PixelRgba16&, PixelRgba16&, float);
template void correctPixelTriple<PixelRgbaHalf, PixelRgbaFloat>(const PixelCorrection&, const PixelRgbaHalf&,
                                                                PixelRgbaFloat&, PixelRgbaFloat&,
                                                                PixelRgbaFloat&, float);
template void correctPixelTriple<PixelRgbaHalf, PixelRgbaHalf>(const PixelCorrection&, const PixelRgbaHalf&,
                                                               PixelRgbaHalf&, PixelRgbaHalf&, PixelRgbaHalf&,
                                                               float);

// The tables are built during the first call, once even when several threads arrive together, and
// stay until the program ends, so pointers into them may be kept while it runs.
const PhotometricTables& identityPhotometricTables()
{
    static const IdentityTables identity;
    return identity.tables;
}

// Attaches tables to a correction, or detaches them when tables is null; detaching where nothing
// is attached does nothing. Only the pointer and the correction's address are stored, so the
// tables must live as long as they are attached. Detach before the correction is destroyed, or a
// later one at the same address would pick up its tables.
void setPhotometricTables(const ColourCorrection& correction, const PhotometricTables* tables)
{
    if (tables)
        attachedTables()[&correction] = tables;
    else
        attachedTables().erase(&correction);
}

// Copies the factors but only borrows the tables, so the result must not be used after the
// correction or its attached tables are gone.
PixelCorrection pixelCorrectionOf(const ColourCorrection& cc)
{
    PixelCorrection c;
    c.vignetting = cc.vignettingEnabled;
    c.inverseExposure = cc.inverseExposure;
    c.renderExposure = cc.renderExposure;
    c.exposureFactor = cc.exposure;
    c.gainRed = cc.gainRed;
    c.gainBlue = cc.gainBlue;
    c.inverseGainRed = cc.inverseGainRed;
    c.inverseGainBlue = cc.inverseGainBlue;
    const auto& attached = attachedTables();
    // With nothing attached anywhere, the hash lookup is skipped.
    const auto it = attached.empty() ? attached.end() : attached.find(&cc);
    if (it != attached.end()) {
        // Attached tables replace the whole set and are not mixed with the correction's own, while
        // the factors above still come from the correction.
        c.tables = *it->second;
        return c;
    }
    // A table the correction has not allocated is never read by a kernel that matches the
    // correction's vignetting state; identity keeps a mismatched read harmless.
    const PhotometricTables& identity = identityPhotometricTables();
    auto orIdentity = [](const std::uint8_t* own, const std::uint8_t* fallback) {
        return own ? own : fallback;
    };
    c.tables.responseTable = cc.linearizationCurve;
    c.tables.levelsCurve = cc.outputLevels;
    c.tables.vignettingTable = cc.vignettingGain;
    // Index 0 is blue, 1 green and 2 red. Each table falls back on its own, so a correction may
    // have some of them allocated and others not.
    c.tables.lut8[0] = orIdentity(cc.levelLutBlue.get(), identity.lut8[0]);
    c.tables.lut8[1] = orIdentity(cc.levelLutGreen.get(), identity.lut8[1]);
    c.tables.lut8[2] = orIdentity(cc.levelLutRed.get(), identity.lut8[2]);
    c.tables.radiusLut8[0] = orIdentity(cc.radiusTableBlue.get(), identity.radiusLut8[0]);
    c.tables.radiusLut8[1] = orIdentity(cc.radiusTableGreen.get(), identity.radiusLut8[1]);
    c.tables.radiusLut8[2] = orIdentity(cc.radiusTableRed.get(), identity.radiusLut8[2]);
    return c;
}

void linearizeRgba16Response(const PixelCorrection& c, const PixelRgba16& px, float out[4])
{
    // The float nearest to 1/65535: only 65535 reaches 1.
    constexpr float inv65535 = 1.0f / 65535.0f;
    const float* t = c.tables.responseTable;
    const std::uint16_t channel[3] = {px.b, px.g, px.r};
    for (int i = 0; i < 3; ++i) {
        // A channel of 32768 gives v of about 0.50001, which falls near the middle of the response
        // table.
        const float v = float(channel[i]) * inv65535;
        // Full scale reads the last entry directly, because interpolating there would need an
        // entry after 1023.
        out[i] = v >= 1.0f ? t[1023] : interpolateTable(t, v);
    }
    // Alpha is not linearised; the slot is filled so that callers receive four defined values.
    out[3] = 0.0f;
}

// Blends a source into a destination by their transparencies, where a lower value is more opaque.
// A fully transparent source changes nothing, a fully transparent destination takes the source,
// and otherwise the more opaque pixel prevails, with a narrow mixing zone around equality.
void alphaCrossfade16(const PixelRgba16& s, PixelRgba16& d)
{
    if (s.a >= 65280) return;
    if (d.a >= 65280) {
        d = s;
        return;
    }
    // Only the high bytes are compared; a positive diff means that the source is the more
    // transparent one. Above 15 the destination stays, below -16 the source replaces it.
    const int diff = int(s.a >> 8) - int(d.a >> 8);
    if (diff > 15) return;
    if (diff < -16) {
        d = s;
        return;
    }
    // w is the destination's weight out of 255. Over the remaining range of diff, -16 to 15, it
    // runs from 4 to 252, and equal transparencies give 132, slightly in the destination's favour.
    const unsigned w = unsigned(diff * 8 + 132);
    auto mix = [w](unsigned dst, unsigned src) {
        // Adding 127 rounds to nearest: with w = 132, a destination of 1000 and a source of 2000
        // give (132000 + 246000 + 127) / 255 = 1482. The largest sum, 65535 · 255 + 127, fits in
        // 32 bits.
        return std::uint16_t((dst * w + src * (255 - w) + 127) / 255);
    };
    d.b = mix(d.b, s.b);
    d.g = mix(d.g, s.g);
    d.r = mix(d.r, s.r);
    d.a = mix(d.a, s.a);
}

} // namespace norv::QMRenderer
