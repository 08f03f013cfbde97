#include "engine/sampler/SamplerDefaults.h"

#include <bit>

namespace norv {
namespace {

template <class Pixel> constexpr std::array<Pixel, 16> sixteen(const Pixel& p)
{
    std::array<Pixel, 16> a{};
    a.fill(p);
    return a;
}

#if defined(__clang__)
// clang does not evaluate the sine and square root built-ins in constant expressions (the fuzz
// build compiles with it). These give the same correctly rounded values by other means.

// The sine in extended precision, rounded once to float: the argument is reduced by pi/2 in three
// parts (each product with k exact), then the series of sin or cos runs on |r| <= pi/4. Its error
// is a few units of the 64-bit mantissa, far below what could change the rounding to float for the
// arguments of these tables (checked against the built-in once, bit for bit).
constexpr float compileTimeSin(float x)
{
    constexpr long double halfPi1 = 0xc90fdaa22168c2p-55L;
    constexpr long double halfPi2 = 0xd313198a2e0370p-113L;
    constexpr long double halfPi3 = 0xe68948127044533ep-178L;
    const long double q = (long double)x / halfPi1;
    const long long k = (long long)(q < 0 ? q - 0.5L : q + 0.5L);
    const long double r = (((long double)x - k * halfPi1) - k * halfPi2) - k * halfPi3;
    const long double r2 = r * r;
    const bool cosine = (k & 1) != 0;
    long double term = cosine ? 1.0L : r;
    long double sum = term;
    for (int n = cosine ? 0 : 1; n < 40; n += 2) {
        term *= -r2 / ((long double)(n + 1) * (n + 2));
        sum += term;
    }
    return float((k & 2) ? -sum : sum);
}

// The correctly rounded square root of a finite v >= 0, in integers: v = m * 2^e is scaled to an
// integer n in [2^46, 2^48) with an even exponent, whose root rounded to the nearest integer has
// at most 24 bits (a tie cannot happen: a root of an integer is whole or irrational).
constexpr float compileTimeSqrt(float v)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t exponent = bits >> 23, fraction = bits & 0x7FFFFF;
    std::uint64_t m = exponent ? fraction | 0x800000u : fraction;
    if (m == 0) return v;
    const int e = exponent ? int(exponent) - 150 : -149;
    int shift = 47 - std::bit_width(m);
    if ((e - shift) % 2 != 0) ++shift;
    const std::uint64_t n = m << shift;
    std::uint64_t root = std::uint64_t(1) << 24;
    for (std::uint64_t next = (root + n / root) / 2; next < root; next = (root + n / root) / 2) root = next;
    if (n - root * root > root) ++root;
    float result = float(root);
    for (int scale = (e - shift) / 2; scale < 0; ++scale) result *= 0.5f;
    for (int scale = (e - shift) / 2; scale > 0; --scale) result *= 2.0f;
    return result;
}
#else
constexpr float compileTimeSin(float x)
{
    return __builtin_sinf(x);
}

constexpr float compileTimeSqrt(float v)
{
    return __builtin_sqrtf(v);
}
#endif

// The Lanczos window of order a in single precision, evaluated by the compiler (its sine is
// correctly rounded, so the tables do not depend on the C library). sinc(d) * sinc(d / a) is
// sin(pi d) * sin(pi d / a) * a / (pi^2 d^2); a / pi^2 is formed as a times the single-precision
// 1 / pi^2 for every order. The row sum runs from the last tap to the first.
template <int A> constexpr std::array<float, lanczosRows * 2 * A> lanczosTable()
{
    constexpr float reciprocalOrder = 1.0f / A;
    constexpr float scale = float(A) * 0.101321176f;
    std::array<float, lanczosRows * 2 * A> table{};
    for (int i = 0; i < lanczosRows; ++i) {
        const double v = i * (1.0 / lanczosRows);
        float* row = &table[std::size_t(i) * 2 * A];
        float sum = 0.0f;
        for (int j = -A; j < A; ++j) {
            const float d = float(j < 0 ? -v - j : j + v);
            float w = 1.0f;
            if (d >= 1e-6f) {
                const float t = d * 3.1415927f;
                w = (compileTimeSin(t * reciprocalOrder) * compileTimeSin(t)) * (scale / (d * d));
            }
            row[(A - 1) - j] = w;
            sum += w;
        }
        if (sum != 0.0f) {
            const float r = 1.0f / sum;
            for (int k = 0; k < 2 * A; ++k) row[k] *= r;
        }
    }
    return table;
}

// The value of a half with the sign bit clear, exactly; NaN patterns keep their payload.
constexpr float positiveHalfValue(std::uint32_t h)
{
    const std::uint32_t exponent = h >> 10;
    const std::uint32_t mantissa = h & 0x3FF;
    if (exponent == 31)
        return std::bit_cast<float>(0x7F800000u | (mantissa ? 0x00400000u | (mantissa << 13) : 0u));
    if (exponent == 0) return float(mantissa) * 0x1p-24f;
    return float(1024 + mantissa) * float(1u << exponent) * 0x1p-25f;
}

constexpr std::array<float, 65536> makeHalfSqrtTable()
{
    std::array<float, 65536> table{};
    for (std::uint32_t h = 0; h < 0x8000; ++h) {
        const float v = positiveHalfValue(h);
        table[h] = v != v || v > 65504.0f ? v : compileTimeSqrt(v); // NaN, +inf
        table[h | 0x8000] = -v;
    }
    return table;
}

} // namespace

extern constexpr std::array<PixelRgba8, 16> emptyPixelsU8 = sixteen(PixelRgba8{255, 255, 255, 255});
extern constexpr std::array<PixelRgba16, 16> emptyPixelsU16 =
    sixteen(PixelRgba16{65535, 65535, 65535, 65535});
extern constexpr std::array<PixelRgbaHalf, 16> emptyPixelsHalf =
    sixteen(PixelRgbaHalf{0x3C00, 0x3C00, 0x3C00, 0x0000});
extern constexpr std::array<PixelRgbaFloat, 16> emptyPixelsFloat =
    sixteen(PixelRgbaFloat{1.0f, 1.0f, 1.0f, 0.0f});

extern constexpr std::array<float, lanczosRows* 4> lanczos2Weights = lanczosTable<2>();
extern constexpr std::array<float, lanczosRows* 6> lanczos3Weights = lanczosTable<3>();
extern constexpr std::array<float, lanczosRows* 8> lanczos4Weights = lanczosTable<4>();
extern constexpr std::array<float, lanczosRows* 16> lanczos8Weights = lanczosTable<8>();

extern constexpr std::array<float, 65536> halfSqrtTable = makeHalfSqrtTable();

static_assert(lanczos2Weights[1] == 1.0f && lanczos8Weights[7] == 1.0f);
static_assert(halfSqrtTable[0x4400] == 2.0f && halfSqrtTable[0xC400] == -4.0f);
static_assert(halfSqrtTable[0x8000] == 0.0f &&
              std::bit_cast<std::uint32_t>(halfSqrtTable[0x8000]) == 0x80000000u);

} // namespace norv
