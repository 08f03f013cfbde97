/*
 * Converts between floats and 16-bit halves by one of two routes, chosen by cpuHasF16c: processor
 * instructions or constant lookup tables. The public functions test the flag once per call and
 * hand over to a matching helper. Both routes cut toward zero, so a change to one must be mirrored
 * in the other to keep their bits equal. The F16C helpers are compiled for that instruction set
 * alone and must not be reached on a processor lacking it.
 */
#include "lib/2D/HalfFloat.h"

#include <array>
#include <bit>
#include <cstring>
#include <immintrin.h>

namespace norv {

std::uint8_t cpuHasF16c = 0;

namespace {

constexpr float halfValue(std::uint16_t h)
{
    // The sign moves from bit 15 to bit 31. Exponents are rebiased from 15 to 127, and the ten
    // mantissa bits move up by 13.
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FF;
    if (exponent == 31)
        // Infinity, or a NaN made quiet as the conversion instruction does.
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa ? 0x00400000u : 0u) | (mantissa << 13));
    if (exponent == 0) {
        if (mantissa == 0)
            return std::bit_cast<float>(sign);
        // Subnormal: normalise; the value is mantissa * 2^-24.
        int e = -1;
        // Shifts until the implicit leading bit appears, with e counting the extra exponent steps.
        // Mantissa 1 takes ten shifts, so e = 9 and the exponent field is 103, which is 2^-24. A
        // zero mantissa would never end the loop, hence the earlier return.
        do {
            mantissa <<= 1;
            ++e;
        } while (!(mantissa & 0x400));
        return std::bit_cast<float>(sign | (std::uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FF) << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

constexpr std::array<float, 65536> makeHalfToFloat()
{
    std::array<float, 65536> t{};
    for (std::uint32_t h = 0; h < 65536; ++h)
        t[h] = halfValue(std::uint16_t(h));
    return t;
}

constexpr std::array<HalfEncodeEntry, 512> makeFloatToHalf()
{
    std::array<HalfEncodeEntry, 512> t{};
    for (int i = 0; i < 512; ++i) {
        // The index is sign and biased exponent together, so the upper 256 entries repeat the
        // lower ones with the sign bit set.
        const std::uint16_t s = std::uint16_t((i >> 8) << 15);
        const int e = (i & 0xFF) - 127;
        HalfEncodeEntry& r = t[i];
        if (e < -24) {
            // Too small for a half: a shift of 24 clears the whole 23-bit mantissa, leaving signed
            // zero.
            r = {s, 24, 0};
        } else if (e < -14) {
            // Half subnormals have no implicit bit, so base holds the leading one explicitly. For
            // e = -15 it is 0x0200 with shift 14; for e = -24 it is 0x0001 with shift 23.
            r = {std::uint16_t(s | (0x0400 >> (-e - 14))), std::uint8_t(-e - 1), 0};
        } else if (e <= 15) {
            // Normal range: 1/3 has e = -2, so base 0x3400 joined with mantissa bits 0x155 gives
            // 0x3555.
            r = {std::uint16_t(s | ((e + 15) << 10)), 13, 0};
        } else if (e <= 127) {
            // Truncation toward zero never reaches infinity: the largest finite half.
            r = {std::uint16_t(s | 0x7BFF), 24, 0};
        } else {
            // Exponent 128 covers infinity and NaN. Shift 13 keeps the top payload bits, while
            // infinity has a zero mantissa and stays 0x7C00.
            r = {std::uint16_t(s | 0x7C00), 13, 0};
        }
    }
    return t;
}


// vcvtps2ph's immediate 3 selects round toward zero whatever MXCSR says.
constexpr int roundTowardZero = _MM_FROUND_TO_ZERO;

__attribute__((target("f16c"))) std::uint16_t f16cEncode(float x)
{
    return std::uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(x), roundTowardZero), 0));
}

__attribute__((target("f16c"))) float f16cDecode(std::uint16_t h)
{
    return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h)));
}

__attribute__((target("f16c"))) void f16cEncodeX4(const float* src, std::uint16_t* dst)
{
    const __m128i h = _mm_cvtps_ph(_mm_loadu_ps(src), roundTowardZero);
    // Stores just the low 64 bits, which are the four halves.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), h);
}

__attribute__((target("f16c"))) void f16cEncodeX3(const float* src, std::uint16_t* dst)
{
    // Built from three separate reads, because a four-float load would read past src[2].
    const __m128 v = _mm_setr_ps(src[0], src[1], src[2], 0.0f);
    const __m128i h = _mm_cvtps_ph(v, roundTowardZero);
    std::uint16_t lanes[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), h);
    // Going through lanes limits the write to six bytes, leaving whatever follows dst[2]
    // untouched.
    std::memcpy(dst, lanes, 3 * sizeof(std::uint16_t));
}

__attribute__((target("f16c"))) void f16cDecodeX4(const std::uint16_t* src, float* dst)
{
    _mm_storeu_ps(dst, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src))));
}

// Eight values per instruction; processors with F16C all have AVX.
__attribute__((target("avx,f16c"))) void f16cEncodeRow(const float* src, std::uint16_t* dst, std::size_t count)
{
    std::size_t i = 0;
    // Written as i + 8 <= count because count - 8 would wrap for short rows. A count of 11 gives
    // one block and three single values.
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), roundTowardZero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
    for (; i < count; ++i) dst[i] = f16cEncode(src[i]);
}

__attribute__((target("avx,f16c"))) void f16cDecodeRow(const std::uint16_t* src, float* dst, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    // The tail goes one value at a time, so nothing beyond count is read or written.
    for (; i < count; ++i) dst[i] = f16cDecode(src[i]);
}

} // namespace

// Both tables are computed at compile time, so static constructors elsewhere can already convert
// through them.
extern constexpr std::array<float, 65536> halfToFloatTable = makeHalfToFloat();
extern constexpr std::array<HalfEncodeEntry, 512> floatToHalfTable = makeFloatToHalf();

static_assert(halfToFloatTable[0x3C00] == 1.0f && halfToFloatTable[0x0001] == 1.0f / 16777216.0f);
static_assert(floatToHalfTable[127].base == 0x3C00 && floatToHalfTable[127].shift == 13);

std::uint16_t floatToHalfTablePath(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // The top nine bits choose the entry, which turns the range cases into a single lookup.
    // 65520.0 gives base 0x7800 and mantissa 0x3FF, so 0x7BFF (65504), not infinity.
    const HalfEncodeEntry& r = floatToHalfTable[bits >> 23];
    std::uint16_t h = std::uint16_t(r.base | ((bits & 0x7FFFFF) >> r.shift));
    // A NaN whose payload lies in the low 13 bits must not turn into infinity: keep it quiet.
    if ((bits & 0x7FFFFFFF) > 0x7F800000)
        h |= 0x0200;
    return h;
}

std::uint16_t floatToHalfF16cPath(float x)
{
    return f16cEncode(x);
}

float halfToFloatF16cPath(std::uint16_t h)
{
    return f16cDecode(h);
}

std::uint16_t* floatToHalf(std::uint16_t* dst, float x)
{
    *dst = cpuHasF16c ? f16cEncode(x) : floatToHalfTablePath(x);
    return dst;
}

float halfToFloat(std::uint16_t h)
{
    return cpuHasF16c ? f16cDecode(h) : halfToFloatTable[h];
}

std::uint16_t* floatToHalfClamped(std::uint16_t* dst, float x)
{
    // The x != x test catches NaN, which fails the comparison with zero. There is no upper limit:
    // 2.0 still gives 0x4000.
    if (x < 0.0f || x != x) {
        *dst = 0;
        return dst;
    }
    return floatToHalf(dst, x);
}

void floatToHalfX4(const float* src, std::uint16_t* dst)
{
    if (cpuHasF16c) {
        f16cEncodeX4(src, dst);
        return;
    }
    for (int i = 0; i < 4; ++i)
        dst[i] = floatToHalfTablePath(src[i]);
}

void floatToHalfX3(const float* src, std::uint16_t* dst)
{
    if (cpuHasF16c) {
        f16cEncodeX3(src, dst);
        return;
    }
    for (int i = 0; i < 3; ++i)
        dst[i] = floatToHalfTablePath(src[i]);
}

void halfToFloatX4(const std::uint16_t* src, float* dst)
{
    if (cpuHasF16c) {
        f16cDecodeX4(src, dst);
        return;
    }
    for (int i = 0; i < 4; ++i)
        dst[i] = halfToFloatTable[src[i]];
}

void floatToHalfRow(const float* src, std::uint16_t* dst, std::size_t count)
{
    if (cpuHasF16c) {
        f16cEncodeRow(src, dst, count);
        return;
    }
    // Uses the table directly, since the flag has already been tested for the whole row.
    for (std::size_t i = 0; i < count; ++i) dst[i] = floatToHalfTablePath(src[i]);
}

void halfToFloatRow(const std::uint16_t* src, float* dst, std::size_t count)
{
    if (cpuHasF16c) {
        f16cDecodeRow(src, dst, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) dst[i] = halfToFloatTable[src[i]];
}

} // namespace norv
