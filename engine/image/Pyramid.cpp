// The pyramid steps on stream images: REDUCE (5 x 5 binomial filter, then every second pixel of
// every second row) and EXPAND-and-combine, counting only present pixels. The float filters run
// as stages of sums of neighbouring columns and rows (eight additions per direction instead of
// 25 multiply-adds), and that order of additions fixes their results bit for bit; masks, whose
// sums are integers, are summed in integers. Built without contraction: the sums must not depend
// on the compiler's choice of fused multiply-adds.
#include "engine/image/PixelTypes.h"
#include "engine/image/PyramidFilters.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <optional>
#include <type_traits>
#include <vector>

namespace norv::QMRenderer {
namespace {

constexpr int stripRows = 64;

// Sums of one tap set: colour channels, coverage (opacity) and the count of present taps.
struct RgbaSums
{
    float c0 = 0, c1 = 0, c2 = 0, a = 0, w = 0;

    RgbaSums& operator+=(const RgbaSums& o)
    {
        c0 += o.c0, c1 += o.c1, c2 += o.c2, a += o.a, w += o.w;
        return *this;
    }
    friend RgbaSums operator+(RgbaSums x, const RgbaSums& y) { return x += y; }
    friend RgbaSums operator*(float k, const RgbaSums& x)
    {
        return {k * x.c0, k * x.c1, k * x.c2, k * x.a, k * x.w};
    }
};

struct GraySums
{
    float v = 0, w = 0;

    GraySums& operator+=(const GraySums& o)
    {
        v += o.v, w += o.w;
        return *this;
    }
};

// ---- Pixel formats: which pixels are present, what they add, how results are stored ----

struct Signed16Format
{
    using Pixel = PixelRgba16Signed;
    using Sums = RgbaSums;
    static constexpr int code = PixelType::Rgba16Signed;

    static bool present(const Pixel& p) { return p.a < 0xFF00; }
    static Sums tap(const Pixel& p)
    {
        // Selects rather than a branch, so that rows of taps vectorise; absent taps add +0.
        const bool in = present(p);
        return {in ? float(p.b) : 0.0f, in ? float(p.g) : 0.0f, in ? float(p.r) : 0.0f,
                in ? float(65280 - p.a) * 1.5318628e-5f : 0.0f, in ? 1.0f : 0.0f};
    }
    static void storeReduced(const Sums& s, Pixel& out)
    {
        if (s.w == 0.0f) {
            out = {0, 0, 0, 0xFFFF};
            return;
        }
        const float r = 1.0f / s.w;
        out.b = std::int16_t(int(s.c0 * r + 0.5f));
        out.g = std::int16_t(int(s.c1 * r + 0.5f));
        out.r = std::int16_t(int(s.c2 * r + 0.5f));
        const float v = std::min(1.0f, std::max(0.0f, s.a * 0.00390625f));
        out.a = v >= 1.0f ? 0 : std::uint16_t(int((1.0f - v) * 65279.0f + 0.5f));
    }
    static std::int16_t combine(std::int16_t l, float sum, float w, bool add)
    {
        const float e = std::trunc((sum + w * 0.5f) * (1.0f / w));
        const float v = add ? float(l) + e : float(l) - e;
        return std::int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
    static void storeExpanded(const Sums& s, Pixel& p, bool add)
    {
        p.b = combine(p.b, s.c0, s.w, add);
        p.g = combine(p.g, s.c1, s.w, add);
        p.r = combine(p.r, s.c2, s.w, add);
    }
};

struct HalfFormat
{
    using Pixel = PixelRgbaHalf;
    using Sums = RgbaSums;
    static constexpr int code = PixelType::RgbaHalf;

    // Positive and finite: sign clear, not zero, exponent below 31.
    static bool present(const Pixel& p)
    {
        return (p.a & 0x8000) == 0 && p.a != 0 && (p.a & 0x7C00) != 0x7C00;
    }
    static Sums tap(const Pixel& p)
    {
        if (!present(p)) return {};
        PixelRgbaFloat f;
        rgbaHalfToFloat(p, f);
        return {f.b, f.g, f.r, f.a, 1.0f};
    }
    // The reduced pixel's four lanes before their narrowing.
    static PixelRgbaFloat reduced(const Sums& s)
    {
        PixelRgbaFloat f{0, 0, 0, 0};
        if (s.w != 0.0f) {
            const float r = 1.0f / s.w;
            f = {s.c0 * r, s.c1 * r, s.c2 * r, std::min(1.0f, std::max(0.0f, s.a * 0.00390625f))};
        }
        return f;
    }
    static void storeReduced(const Sums& s, Pixel& out)
    {
        rgbaFloatToHalf(reduced(s), out);
    }
    static void storeExpanded(const Sums& s, Pixel& p, bool add)
    {
        const float c[3] = {s.c0 / s.w, s.c1 / s.w, s.c2 / s.w};
        // One four-lane decode and a three-lane encode (the coverage stays as it is): the same
        // bits as channel by channel, at a third of the calls.
        float l[4];
        halfToFloatX4(&p.b, l);
        for (int k = 0; k < 3; ++k) l[k] = add ? l[k] + c[k] : l[k] - c[k];
        floatToHalfX3(l, &p.b);
    }
};

struct FloatFormat
{
    using Pixel = PixelRgbaFloat;
    using Sums = RgbaSums;
    static constexpr int code = PixelType::RgbaFloat;

    static bool present(const Pixel& p) { return !(p.a <= 0.0f); } // a NaN opacity counts as present
    static Sums tap(const Pixel& p)
    {
        const bool in = present(p);
        return {in ? p.b : 0.0f, in ? p.g : 0.0f, in ? p.r : 0.0f, in ? p.a : 0.0f, in ? 1.0f : 0.0f};
    }
    static void storeReduced(const Sums& s, Pixel& out)
    {
        if (s.w == 0.0f) {
            out = {0, 0, 0, 0};
            return;
        }
        const float r = 1.0f / s.w;
        out = {s.c0 * r, s.c1 * r, s.c2 * r, std::min(1.0f, std::max(0.0f, s.a * 0.00390625f))};
    }
    static void storeExpanded(const Sums& s, Pixel& p, bool add)
    {
        const float c[3] = {s.c0 / s.w, s.c1 / s.w, s.c2 / s.w};
        p.b = add ? p.b + c[0] : p.b - c[0];
        p.g = add ? p.g + c[1] : p.g - c[1];
        p.r = add ? p.r + c[2] : p.r - c[2];
    }
};

// Masks: every pixel counts; only a column outside the image adds nothing.
struct GrayFormat
{
    using Pixel = std::uint8_t;
    using Sums = GraySums;
    static constexpr int code = PixelType::Gray8;

    static Sums tap(const Pixel& p) { return {float(p), 1.0f}; }
    static void storeReduced(const Sums& s, Pixel& out)
    {
        const float r = s.w == 0.0f ? 0.0f : s.v / s.w;
        out = std::uint8_t(std::clamp(std::trunc(r + 0.5f), 0.0f, 255.0f));
    }
};

// Source column c after the border rule, or -1 when it still lies outside.
inline int mapColumn(int c, int width, bool wrap)
{
    if (wrap) {
        if (c < 0)
            c += width;
        else if (c >= width)
            c -= width;
        return c >= 0 && c < width ? c : -1;
    }
    return std::clamp(c, 0, width - 1);
}

inline int clampRow(int r, int height)
{
    return std::clamp(r, 0, height - 1);
}

PixelRect clampTo(const PixelRect& r, int width, int height)
{
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width), std::min(r.y1, height)};
}

// Four channels of one tap in one vector register: baseline SSE2 adds all four with one
// instruction, and the lanes keep the order of additions of the scalar filter.
using Quad = float __attribute__((vector_size(16)));
using QuadBits = std::int32_t __attribute__((vector_size(16)));
using Short4 = std::int16_t __attribute__((vector_size(8)));

// q where its opacity lane counts as present (not <= 0; NaN counts), else +0.
inline Quad keepIfOpaque(Quad q)
{
    const QuadBits out = q <= Quad{};
    return Quad(QuadBits(q) & ~__builtin_shufflevector(out, out, 3, 3, 3, 3));
}

// The colour and coverage taps of one pixel (absent pixels add +0), as Format::tap gives them.
// An absent tap is all zeros and a present one has a non-zero coverage lane (NaN included).
inline Quad quadOf(const PixelRgba16Signed& p)
{
    Short4 s;
    std::memcpy(&s, &p, sizeof s);
    // Opacity lane: 65280 - a with a read unsigned, as ~a + 65281; present while it is above 0.
    QuadBits i = __builtin_convertvector(s, QuadBits) & QuadBits{-1, -1, -1, 0xFFFF};
    i = (i ^ QuadBits{0, 0, 0, -1}) + QuadBits{0, 0, 0, 65281};
    const QuadBits in = i > 0;
    const Quad q = __builtin_convertvector(i, Quad) * Quad{1.0f, 1.0f, 1.0f, 1.5318628e-5f};
    return Quad(QuadBits(q) & __builtin_shufflevector(in, in, 3, 3, 3, 3));
}
inline Quad quadOf(const PixelRgbaFloat& p)
{
    Quad q;
    std::memcpy(&q, &p, sizeof q);
    return keepIfOpaque(q);
}

// Format::storeReduced of the sums q (colour, coverage) over w present taps, lane by lane in the
// same operations.
inline Quad meanOf(Quad q, int w)
{
    const float r = 1.0f / float(w);
    return q * Quad{r, r, r, 0.00390625f};
}
inline float clampedCoverage(float a)
{
    return std::min(1.0f, std::max(0.0f, a));
}
inline void storeQuad(Quad q, int w, PixelRgba16Signed& out)
{
    if (w == 0) {
        out = {0, 0, 0, 0xFFFF};
        return;
    }
    const Quad m = meanOf(q, w);
    const QuadBits c = __builtin_convertvector(m + Quad{0.5f, 0.5f, 0.5f, 0.0f}, QuadBits);
    const float v = clampedCoverage(m[3]);
    out = {std::int16_t(c[0]), std::int16_t(c[1]), std::int16_t(c[2]),
           v >= 1.0f ? std::uint16_t(0) : std::uint16_t(int((1.0f - v) * 65279.0f + 0.5f))};
}
inline void storeQuad(Quad q, int w, PixelRgbaFloat& out)
{
    if (w == 0) {
        out = {0, 0, 0, 0};
        return;
    }
    const Quad m = meanOf(q, w);
    out = {m[0], m[1], m[2], clampedCoverage(m[3])};
}

struct ColumnRun
{
    std::size_t t;     // first tap position
    int column;        // its source column, -1 outside the image
    std::size_t count; // taps of consecutive columns
};

// The working rows of a strip come from the thread's scratch, kept from strip to strip:
// allocating and clearing them afresh for every strip cost more than the filter.
struct ReduceScratch
{
    std::vector<Quad> quads;
    std::vector<PixelRgba16Signed> taps16; // taps of an opaque 16-bit row not read in place
    std::vector<QuadBits> intSums; // their horizontal sums, five rows
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> words;
    std::vector<PixelRgbaFloat> wide; // half rows widened, or reduced before their narrowing
};
thread_local ReduceScratch reduceScratch;

// The kept columns xFirst, xFirst + 2, ... of a strip and the source columns of their taps,
// t = column - (xFirst - 2), in runs of consecutive columns (the inside of the image is one).
struct ReduceGeometry
{
    int xFirst = 0, yFirst = 0, yLast = 0;
    std::size_t kept = 0, length = 0;
    bool anyOutside = false; // a tap column outside the image (wrapping a one-column image)
    std::vector<ColumnRun> runs;

    ReduceGeometry(const StreamImage& source, const StreamImage& destination, const PixelRect& rect, bool wrap)
    {
        xFirst = rect.x0 + (rect.x0 & 1);
        const int xEnd = std::min(rect.x1, 2 * destination.width());
        yFirst = rect.y0 + (rect.y0 & 1);
        const int yEnd = std::min(rect.y1, 2 * destination.height());
        if (xFirst >= xEnd || yFirst >= yEnd) return;
        kept = std::size_t((xEnd - xFirst + 1) / 2);
        yLast = yFirst + 2 * ((yEnd - yFirst - 1) / 2);
        length = 2 * kept + 3;
        for (std::size_t t = 0; t < length;) {
            const int c = mapColumn(xFirst - 2 + int(t), source.width(), wrap);
            std::size_t count = 1;
            if (c >= 0)
                while (t + count < length && mapColumn(xFirst - 2 + int(t + count), source.width(), wrap) == c + int(count))
                    ++count;
            anyOutside = anyOutside || c < 0;
            runs.push_back({t, c, count});
            t += count;
        }
    }
};

// The horizontal 1-4-6-4-1 sums at the kept columns of one row of taps, as four stages of sums
// of neighbours s1[t] = a[t] + a[t - 1], s2[t] = s1[t] + s1[t - 1], ..., of which only those the
// kept columns need: h[m] = s4[2m + 4]. This order of additions fixes the result bit for bit.
// With `absentLanes` (float taps only), the lanes <= 0 of every tap read are ORed into it.
template <class Lanes, class Out = Lanes>
inline void horizontalSums(const Lanes* __restrict a, Out* __restrict h, std::size_t kept,
                           QuadBits* absentLanes = nullptr)
{
    using Quad = Lanes;
    Quad x = a[1] + a[0];  // s1[2m + 1]
    Quad y = a[2] + a[1];  // s1[2m + 2]
    Quad z = y + x;        // s2[2m + 2]
    const auto absent = [](Quad q) {
        if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(q[0])>>)
            return QuadBits(q <= Quad{});
        else
            return QuadBits{};
    };
    if (absentLanes == nullptr) {
        for (std::size_t m = 0; m < kept; ++m) {
            const Quad* p = a + 2 * m;
            const Quad x1 = p[3] + p[2]; // s1[2m + 3]
            const Quad y1 = p[4] + p[3]; // s1[2m + 4]
            const Quad z1 = y1 + x1;     // s2[2m + 4]
            const Quad u = x1 + y;       // s2[2m + 3]
            const Quad v = u + z;        // s3[2m + 3]
            const Quad w = z1 + u;       // s3[2m + 4]
            h[m] = w + v;
            x = x1, y = y1, z = z1;
        }
        return;
    }
    // The same loop, with the presence test of the two taps it adds.
    QuadBits seen = absent(a[0]) | absent(a[1]) | absent(a[2]);
    for (std::size_t m = 0; m < kept; ++m) {
        const Quad* p = a + 2 * m;
        seen |= absent(p[3]) | absent(p[4]);
        const Quad x1 = p[3] + p[2];
        const Quad y1 = p[4] + p[3];
        const Quad z1 = y1 + x1;
        const Quad u = x1 + y;
        const Quad v = u + z;
        const Quad w = z1 + u;
        h[m] = w + v;
        x = x1, y = y1, z = z1;
    }
    *absentLanes |= seen;
}

// The same cascade down five rows of horizontal sums, newest last: the sum at the last row.
template <class Lanes> inline Lanes verticalSum(Lanes h0, Lanes h1, Lanes h2, Lanes h3, Lanes h4)
{
    using Quad = Lanes;
    const Quad a1 = h1 + h0, b1 = h2 + h1, c1 = h3 + h2, d1 = h4 + h3;
    const Quad a2 = b1 + a1, b2 = c1 + b1, c2 = d1 + c1;
    return (c2 + b2) + (b2 + a2);
}

// The kept columns m0 .. m1 - 1 whose five taps 2m .. 2m + 4 lie inside the longest run of source
// columns, `main`: their taps can be read in place from the source row.
struct InPlaceSpan
{
    const ColumnRun* main = nullptr;
    std::size_t m0 = 0, m1 = 0;
};
InPlaceSpan inPlaceSpan(const ReduceGeometry& g)
{
    InPlaceSpan s{&g.runs[0]};
    for (const ColumnRun& run : g.runs)
        if (run.count > s.main->count) s.main = &run;
    const std::size_t t0 = s.main->t, t1 = s.main->t + s.main->count;
    s.m0 = (t0 + 1) / 2;
    s.m1 = std::max(s.m0, t1 >= 5 ? std::min(g.kept, (t1 - 5) / 2 + 1) : 0);
    return s;
}

// The taps that are not read in place, copied from the source row into the tap row `taps` (one
// Tap per tap position, each taking a Pixel): the other runs and the first and last four of the
// longest one (all of it when no kept column reads in place).
template <class Pixel, class Tap>
void copyTapsAround(const Pixel* row, const ReduceGeometry& g, const InPlaceSpan& span, Tap* taps)
{
    static_assert(sizeof(Tap) >= sizeof(Pixel));
    for (const ColumnRun& run : g.runs) {
        const Pixel* in = row + run.column;
        for (std::size_t i = 0; i < run.count; ++i) {
            if (&run == span.main && span.m1 > span.m0 && i >= 4 && i + 4 < run.count) {
                i = run.count - 5;
                continue;
            }
            std::memcpy(&taps[run.t + i], &in[i], sizeof(Pixel));
        }
    }
}

// Whether the processor runs AVX: the float rows then take two kept columns per instruction,
// each lane through the same additions in the same order as the baseline code (so the same bits;
// the file is built without contraction and AVX alone has no fused multiply-add).
bool withAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// Whether it runs AVX2: opaque 16-bit rows, summed in integers (exact in any order), then take
// two kept columns per instruction.
bool withAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// How far ahead of the taps being summed a row read in place is requested: the rows of a stream
// image lie in blocks of their own, and the processor's own prefetch stops at every page edge.
constexpr std::ptrdiff_t readAhead = 1024;

// Pixels p[0] and p[1] with their channels interleaved (p0.b, p1.b, p0.g, p1.g, ...), so that one
// multiply-add of 16-bit pairs forms x * p0 + y * p1 for every channel in 32 bits; only p[0] when
// `single` (p[1] reads as 0).
inline __m128i interleavedPair(const PixelRgba16Signed* p, bool single)
{
    if (single)
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
}

// The exact integer 1-4-6-4-1 sums h[m] over the taps p[2m] .. p[2m + 4], m < count, as
// (p[2m] + 4 p[2m + 1]) + (6 p[2m + 2] + 4 p[2m + 3]) + p[2m + 4] in three multiply-adds of pairs
// (integer sums do not depend on their order). ORs every tap read into `taps`, interleaved as above.
void opaqueRowSums(const PixelRgba16Signed* p, std::size_t count, QuadBits* h, __m128i& taps)
{
    const __m128i w14 = _mm_set1_epi32(0x00040001), w64 = _mm_set1_epi32(0x00040006),
                  w10 = _mm_set1_epi32(0x00000001);
    __m128i a = interleavedPair(p, false), b = interleavedPair(p + 2, false);
    __m128i seen = _mm_or_si128(a, b);
    for (std::size_t m = 0; m < count; ++m) {
        _mm_prefetch(reinterpret_cast<const char*>(p + 2 * m) + readAhead, _MM_HINT_T0);
        const __m128i c = interleavedPair(p + 2 * m + 4, m + 1 == count);
        seen = _mm_or_si128(seen, c);
        const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(a, w14), _mm_madd_epi16(b, w64)),
                                        _mm_madd_epi16(c, w10));
        std::memcpy(&h[m], &s, sizeof s);
        a = b, b = c;
    }
    taps = _mm_or_si128(taps, seen);
}

// interleavedPair of lo in the low lanes and of hi in the high ones.
__attribute__((target("avx2"), always_inline)) inline __m256i pairs(const PixelRgba16Signed* lo,
                                                                    const PixelRgba16Signed* hi)
{
    const __m256i v =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
    return _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
}

// opaqueRowSums with two kept columns per vector: the low lanes take the first half of the
// columns, the high lanes the second half, the rest goes to opaqueRowSums.
__attribute__((target("avx2"))) void opaqueRowSumsAvx2(const PixelRgba16Signed* p, std::size_t count, QuadBits* h,
                                                       __m128i& taps)
{
    const std::size_t half = count > 0 ? (count - 1) / 2 : 0; // the high lanes stop before the last column
    if (half < 2) {
        opaqueRowSums(p, count, h, taps);
        return;
    }
    const PixelRgba16Signed* const q = p + 2 * half;
    const __m256i w14 = _mm256_set1_epi32(0x00040001), w64 = _mm256_set1_epi32(0x00040006),
                  w10 = _mm256_set1_epi32(0x00000001);
    __m256i a = pairs(p, q), b = pairs(p + 2, q + 2);
    __m256i seen = _mm256_or_si256(a, b);
    for (std::size_t m = 0; m < half; ++m) {
        _mm_prefetch(reinterpret_cast<const char*>(p + 2 * m) + readAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(q + 2 * m) + readAhead, _MM_HINT_T0);
        const __m256i c = pairs(p + 2 * m + 4, q + 2 * m + 4);
        seen = _mm256_or_si256(seen, c);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, w14), _mm256_madd_epi16(b, w64)),
                                             _mm256_madd_epi16(c, w10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + m), _mm256_castsi256_si128(sum));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + half + m), _mm256_extracti128_si256(sum, 1));
        a = b, b = c;
    }
    taps = _mm_or_si128(taps, _mm_or_si128(_mm256_castsi256_si128(seen), _mm256_extracti128_si256(seen, 1)));
    _mm256_zeroupper();
    opaqueRowSums(p + 4 * half, count - 2 * half, h + 2 * half, taps);
}

// A row of 16-bit taps in which every tap is fully opaque (transparency 0) is summed in integers:
// every colour tap is an integer below 2^15 in magnitude, so every partial sum of the float
// cascade, across and then down (at most 256 taps, 2^23), is exact, and the exact integer sums
// converted once are the float sums bit for bit. Each tap's coverage is the same constant, so the
// coverage lane of every sum is the cascade of that constant, formed once. The integer sums of
// the kept columns go to `sums` (their transparency lanes 0); the middle of the longest run of
// source columns is read in place. False when a tap is not opaque or outside the image (`sums`
// then holds nothing of use); the float path then takes the row.
bool opaqueHorizontalSums(const PixelRgba16Signed* row, const ReduceGeometry& g, QuadBits* sums)
{
    if (g.anyOutside || g.length < 5) return false;
    std::vector<PixelRgba16Signed>& tapRow = reduceScratch.taps16;
    if (tapRow.size() < g.length) tapRow.resize(g.length);
    PixelRgba16Signed* const taps = tapRow.data();
    const InPlaceSpan span = inPlaceSpan(g);
    copyTapsAround(row, g, span, taps);
    __m128i seen = _mm_setzero_si128();
    if (span.m0 > 0) opaqueRowSums(taps, span.m0, sums, seen);
    if (span.m1 > span.m0)
        (withAvx2() ? opaqueRowSumsAvx2 : opaqueRowSums)(row + span.main->column + (2 * span.m0 - span.main->t),
                                                          span.m1 - span.m0, sums + span.m0, seen);
    if (g.kept > span.m1) opaqueRowSums(taps + 2 * span.m1, g.kept - span.m1, sums + span.m1, seen);
    // Transparency is the fourth channel of each pixel: words 6 and 7 of the interleaved pairs.
    return (_mm_extract_epi16(seen, 6) | _mm_extract_epi16(seen, 7)) == 0;
}

// The coverage lane of the horizontal sums of an opaque row, as the float path forms it.
float opaqueCoverage()
{
    static const float coverage = [] {
        const Quad tap = quadOf(PixelRgba16Signed{0, 0, 0, 0});
        const Quad five[5] = {tap, tap, tap, tap, tap};
        Quad sum;
        horizontalSums(five, &sum, 1);
        return sum[3];
    }();
    return coverage;
}

// The float sums of a row that opaqueHorizontalSums took.
void opaqueSumsToFloat(const QuadBits* sums, std::size_t kept, Quad* h)
{
    const float coverage = opaqueCoverage();
    for (std::size_t m = 0; m < kept; ++m) {
        Quad q = __builtin_convertvector(sums[m], Quad);
        q[3] = coverage;
        h[m] = q;
    }
}

// A destination row whose five source rows were all taken by opaqueHorizontalSums: the vertical
// 1-4-6-4-1 sum in integers (exact, as above, so in any order) and storeQuad's arithmetic for
// weight 256 in integers. The float path's mean S / 256 + 0.5 is exact ((S + 128) / 256 with
// |S + 128| < 2^24), and its conversion toward zero is the integer division's; the opacity of
// every such pixel is the same, that of the cascaded constant coverage.
void storeOpaqueRow(const QuadBits* const h[5], std::size_t kept, PixelRgba16Signed* out)
{
    static const std::uint16_t opacity = [] {
        const float c = opaqueCoverage();
        const Quad q = verticalSum(Quad{0, 0, 0, c}, Quad{0, 0, 0, c}, Quad{0, 0, 0, c}, Quad{0, 0, 0, c},
                                   Quad{0, 0, 0, c});
        PixelRgba16Signed p;
        storeQuad(q, 256, p);
        return p.a;
    }();
    const auto mean = [&](std::size_t m) {
        // The exact sum in any order: h0 + h4 + 4 (h1 + h3) + 6 h2, with the mean's 128 added.
        const QuadBits s =
            (h[0][m] + h[4][m] + 128) + ((h[1][m] + h[3][m]) << 2) + ((h[2][m] << 2) + (h[2][m] << 1));
        return __m128i((s + ((s >> 31) & 255)) >> 8);
    };
    const __m128i colours = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i fourth = _mm_setr_epi16(0, 0, 0, std::int16_t(opacity), 0, 0, 0, std::int16_t(opacity));
    std::size_t m = 0;
    for (; m + 2 <= kept; m += 2) {
        const __m128i pair =
            _mm_or_si128(_mm_and_si128(_mm_packs_epi32(mean(m), mean(m + 1)), colours), fourth);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), pair);
    }
    if (m < kept) {
        const __m128i one = _mm_or_si128(_mm_and_si128(_mm_packs_epi32(mean(m), mean(m)), colours), fourth);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + m), one);
    }
}

// Four floats that may lie anywhere a float may: float pixels read in place from a source row.
using LooseQuad = float __attribute__((vector_size(16), aligned(4)));

// Eight float lanes: two pixels' channels, or one pixel's of two places.
using Oct = float __attribute__((vector_size(32)));
using OctBits = std::int32_t __attribute__((vector_size(32)));

// horizontalSums with presence test for float taps read in place, two kept columns per vector:
// the low lanes take the first half of the columns, the high lanes the second half, each as one
// cascade (a sum depends only on its own five taps, so where a cascade starts does not matter).
// Pixel lo in the low lanes, hi in the high ones.
__attribute__((target("avx"), always_inline)) inline Oct pair(const LooseQuad* lo, const LooseQuad* hi)
{
    return Oct(_mm256_loadu2_m128(reinterpret_cast<const float*>(hi), reinterpret_cast<const float*>(lo)));
}
__attribute__((target("avx"), always_inline)) inline OctBits absent(Oct q)
{
    return OctBits(q <= Oct{});
}

__attribute__((target("avx"))) void horizontalSumsAvx(const LooseQuad* a, Quad* h, std::size_t kept,
                                                      QuadBits* absentLanes)
{
    const std::size_t half = kept / 2;
    if (half < 2) {
        horizontalSums(a, h, kept, absentLanes);
        return;
    }
    const LooseQuad* b = a + 2 * half;
    const Oct p0 = pair(a, b), p1 = pair(a + 1, b + 1);
    Oct p2 = pair(a + 2, b + 2);
    Oct y = p2 + p1;     // s1[2m + 2]
    Oct z = y + (p1 + p0); // s2[2m + 2]
    OctBits seen = absent(p0) | absent(p1) | absent(p2);
    for (std::size_t m = 0; m < half; ++m) {
        _mm_prefetch(reinterpret_cast<const char*>(a + 2 * m) + readAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + 2 * m) + readAhead, _MM_HINT_T0);
        const Oct p3 = pair(a + 2 * m + 3, b + 2 * m + 3), p4 = pair(a + 2 * m + 4, b + 2 * m + 4);
        seen |= absent(p3) | absent(p4);
        const Oct x1 = p3 + p2;
        const Oct y1 = p4 + p3;
        const Oct z1 = y1 + x1;
        const Oct u = x1 + y;
        const Oct v = u + z;
        const Oct w = z1 + u;
        const __m256 sum = __m256(w + v);
        _mm_storeu_ps(reinterpret_cast<float*>(h + m), _mm256_castps256_ps128(sum));
        _mm_storeu_ps(reinterpret_cast<float*>(h + half + m), _mm256_extractf128_ps(sum, 1));
        y = y1, z = z1, p2 = p4;
    }
    const __m256i bits = __m256i(seen);
    *absentLanes |= QuadBits(_mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extractf128_si256(bits, 1)));
    _mm256_zeroupper();
    if (kept > 2 * half) horizontalSums(a + 4 * half, h + 2 * half, kept - 2 * half, absentLanes);
}

// A row of float taps in which every tap is present is summed across in place: a present tap's
// quadOf is the pixel itself, so the kept columns whose five taps lie inside the longest run of
// source columns read the row directly, restarting the cascade there (each sum depends only on
// its own five taps, formed in the same order), and only the taps of the other runs and the
// ends of the longest one go through `taps`. False when a tap is absent or outside the image (`h`
// then holds nothing of use); the general path then takes the row.
bool presentHorizontalSums(const PixelRgbaFloat* row, const ReduceGeometry& g, Quad* taps, Quad* h)
{
    if (g.anyOutside) return false;
    const InPlaceSpan span = inPlaceSpan(g);
    if (span.m1 <= span.m0) return false;
    copyTapsAround(row, g, span, taps);
    // Every tap is read by one of the three cascades; a NaN opacity counts as present.
    QuadBits absent{};
    horizontalSums(taps, h, span.m0, &absent);
    const LooseQuad* inPlace =
        reinterpret_cast<const LooseQuad*>(row + span.main->column) + (2 * span.m0 - span.main->t);
    if (withAvx())
        horizontalSumsAvx(inPlace, h + span.m0, span.m1 - span.m0, &absent);
    else
        horizontalSums(inPlace, h + span.m0, span.m1 - span.m0, &absent);
    horizontalSums(taps + 2 * span.m1, h + span.m1, g.kept - span.m1, &absent);
    return absent[3] == 0;
}

// A float destination row whose 25 taps are present everywhere: storeQuad of weight 256 in one
// vector, its mean (the same factor 1/256 in every lane) and the clamp of the coverage lane, with
// max(m, 0) and min(., 1) in the operand order that gives std::max(0, m) and std::min(1, .)
// (a NaN coverage becomes 0).
void storePresentRow(const Quad* const h[5], std::size_t kept, PixelRgbaFloat* out, std::size_t m = 0)
{
    const __m128 coverageLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    for (; m < kept; ++m) {
        const __m128 mean = __m128(verticalSum(h[0][m], h[1][m], h[2][m], h[3][m], h[4][m]) *
                                   Quad{0.00390625f, 0.00390625f, 0.00390625f, 0.00390625f});
        const __m128 clamped = _mm_min_ps(_mm_max_ps(mean, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128 v = _mm_or_ps(_mm_andnot_ps(coverageLane, mean), _mm_and_ps(coverageLane, clamped));
        _mm_storeu_ps(reinterpret_cast<float*>(out + m), v);
    }
}

// storePresentRow on two pixels per vector, lane for lane the same operations.
__attribute__((target("avx"))) void storePresentRowAvx(const Quad* const h[5], std::size_t kept,
                                                       PixelRgbaFloat* out)
{
    const __m256 coverageLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    const float s = 0.00390625f; // 1 / 256
    std::size_t m = 0;
    for (; m + 2 <= kept; m += 2) {
        const auto* const r0 = reinterpret_cast<const float*>(h[0] + m);
        const auto* const r1 = reinterpret_cast<const float*>(h[1] + m);
        const auto* const r2 = reinterpret_cast<const float*>(h[2] + m);
        const auto* const r3 = reinterpret_cast<const float*>(h[3] + m);
        const auto* const r4 = reinterpret_cast<const float*>(h[4] + m);
        const Oct v0 = Oct(_mm256_loadu_ps(r0)), v1 = Oct(_mm256_loadu_ps(r1)), v2 = Oct(_mm256_loadu_ps(r2));
        const Oct v3 = Oct(_mm256_loadu_ps(r3)), v4 = Oct(_mm256_loadu_ps(r4));
        // verticalSum's cascade.
        const Oct a1 = v1 + v0, b1 = v2 + v1, c1 = v3 + v2, d1 = v4 + v3;
        const Oct a2 = b1 + a1, b2 = c1 + b1, c2 = d1 + c1;
        const __m256 mean = __m256(((c2 + b2) + (b2 + a2)) * Oct{s, s, s, s, s, s, s, s});
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(mean, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
        _mm256_storeu_ps(reinterpret_cast<float*>(out + m), _mm256_blendv_ps(mean, clamped, coverageLanes));
    }
    // Clean upper halves before any SSE code runs (a tail call escapes the compiler's own).
    _mm256_zeroupper();
    storePresentRow(h, kept, out, m);
}

// Weighted count of present taps: 1-4-6-4-1 over five flags (or sums of flags).
template <class T> inline int binomial(const T* f)
{
    return int(f[0]) + 4 * int(f[1]) + 6 * int(f[2]) + 4 * int(f[3]) + int(f[4]);
}

// REDUCE of the source rows [rect.y0, rect.y1) into the destination. Each kept pixel (X, Y) is the
// 1-4-6-4-1 sum over rows 2Y - 2 .. 2Y + 2 (row r read as row clamp(r)) of the 1-4-6-4-1 sums
// over columns 2X - 2 .. 2X + 2. Every source row gets its horizontal sums at the kept columns
// only; the vertical sums run only at the kept rows, over the last five rows' sums.
template <class Format>
void reduceStrip(StreamImage& source, StreamImage& destination, const PixelRect& rect, bool wrap)
{
    using Pixel = typename Format::Pixel;
    const ReduceGeometry g(source, destination, rect, wrap);
    if (g.kept == 0) return;
    const std::size_t kept = g.kept, length = g.length;
    ReduceScratch& scratch = reduceScratch; // std::bad_alloc passes to the loop
    if (scratch.quads.size() < length + 5 * kept) scratch.quads.resize(length + 5 * kept);
    if (scratch.bytes.size() < length + 5 * kept) scratch.bytes.resize(length + 5 * kept);
    Quad* const taps = scratch.quads.data();
    Quad* const sums = taps + length;              // five rows of horizontal sums, by row % 5
    std::uint8_t* const present = scratch.bytes.data();
    std::uint8_t* const counts = present + length; // their weighted counts of present taps
    bool allPresent[5] = {};
    // Signed16 rows taken by opaqueHorizontalSums: their integer sums, by row % 5, whether a slot
    // holds such sums, and whether its float sums are formed.
    constexpr bool signed16 = std::is_same_v<Format, Signed16Format>;
    QuadBits* intSums = nullptr;
    bool integer[5] = {};
    bool floatSums[5] = {};
    if constexpr (signed16) {
        if (scratch.intSums.size() < 5 * kept) scratch.intSums.resize(5 * kept);
        intSums = scratch.intSums.data();
    }
    const int height = source.height();
    const int index = currentWorkerIndex();

    for (int r = g.yFirst - 2; r <= g.yLast + 2; ++r) {
        const int slot = (r - (g.yFirst - 2)) % 5;
        bool all = !g.anyOutside;
        bool opaque = false;
        {
            RowPin sourceRow(source, clampRow(r, height), true, index);
            const Pixel* row = sourceRow.as<Pixel>();
            if constexpr (signed16) {
                opaque = opaqueHorizontalSums(row, g, intSums + std::size_t(slot) * kept);
                integer[slot] = opaque;
                floatSums[slot] = !opaque;
            } else if constexpr (std::is_same_v<Format, FloatFormat>) {
                opaque = presentHorizontalSums(row, g, taps, sums + std::size_t(slot) * kept);
            }
            const std::size_t runCount = opaque ? 0 : g.runs.size();
            for (std::size_t j = 0; j < runCount; ++j) {
                const ColumnRun& run = g.runs[j];
                if (run.column < 0) {
                    taps[run.t] = Quad{};
                    continue;
                }
                const Pixel* in = row + run.column;
                Quad* out = taps + run.t;
                QuadBits absent{};
                if constexpr (std::is_same_v<Format, HalfFormat>) {
                    // The run widened in one call rather than a call a pixel: the same bits as
                    // quadOf gives.
                    if (scratch.wide.size() < run.count) scratch.wide.resize(run.count);
                    halfToFloatRow(&in[0].b, &scratch.wide[0].b, 4 * run.count);
                    std::memcpy(out, scratch.wide.data(), run.count * sizeof(Quad));
                    for (std::size_t i = 0; i < run.count; ++i) {
                        if (!HalfFormat::present(in[i])) out[i] = Quad{};
                        absent |= QuadBits(out[i] == Quad{});
                    }
                } else {
                    for (std::size_t i = 0; i < run.count; ++i) {
                        out[i] = quadOf(in[i]);
                        absent |= QuadBits(out[i] == Quad{});
                    }
                }
                all = all && absent[3] == 0;
            }
        }
        if (opaque) {
            allPresent[slot] = true;
        } else {
            horizontalSums(taps, sums + std::size_t(slot) * kept, kept);
            allPresent[slot] = all;
            if (!all) {
                for (std::size_t t = 0; t < length; ++t) present[t] = std::uint8_t(taps[t][3] != 0.0f);
                std::uint8_t* c = counts + std::size_t(slot) * kept;
                for (std::size_t m = 0; m < kept; ++m) c[m] = std::uint8_t(binomial(present + 2 * m));
            }
        }
        if (r - 2 < g.yFirst || ((r - 2 - g.yFirst) & 1) != 0) continue;

        // Destination row (r - 2) / 2 from the sums of rows r - 4 .. r.
        const Quad* h[5];
        const std::uint8_t* c[5];
        bool full = true;
        for (int k = 0; k < 5; ++k) {
            const int s = (slot + 1 + k) % 5; // row r - 4 + k
            h[k] = sums + std::size_t(s) * kept;
            c[k] = counts + std::size_t(s) * kept;
            full = full && allPresent[s];
        }
        RowPin destinationRow(destination, (r - 2) / 2, false, index);
        Pixel* out = destinationRow.as<Pixel>() + g.xFirst / 2;
        if constexpr (signed16) {
            if (std::all_of(integer, integer + 5, [](bool b) { return b; })) {
                const QuadBits* ih[5];
                for (int k = 0; k < 5; ++k) ih[k] = intSums + std::size_t((slot + 1 + k) % 5) * kept;
                storeOpaqueRow(ih, kept, out);
                continue;
            }
            for (int k = 0; k < 5; ++k)
                if (!floatSums[k]) {
                    opaqueSumsToFloat(intSums + std::size_t(k) * kept, kept, sums + std::size_t(k) * kept);
                    floatSums[k] = true;
                }
        }
        if constexpr (std::is_same_v<Format, FloatFormat>) {
            if (full) {
                if (withAvx())
                    storePresentRowAvx(h, kept, out);
                else
                    storePresentRow(h, kept, out);
                continue;
            }
        }
        // Half rows are narrowed in one call once the row's means are formed.
        constexpr bool half = std::is_same_v<Format, HalfFormat>;
        if constexpr (half)
            if (scratch.wide.size() < kept) scratch.wide.resize(kept);
        for (std::size_t m = 0; m < kept; ++m) {
            const Quad q = verticalSum(h[0][m], h[1][m], h[2][m], h[3][m], h[4][m]);
            const int w = full ? 256
                               : (allPresent[(slot + 1) % 5] ? 16 : c[0][m]) +
                                     4 * (allPresent[(slot + 2) % 5] ? 16 : c[1][m]) +
                                     6 * (allPresent[(slot + 3) % 5] ? 16 : c[2][m]) +
                                     4 * (allPresent[(slot + 4) % 5] ? 16 : c[3][m]) +
                                     (allPresent[slot] ? 16 : c[4][m]);
            if constexpr (half)
                scratch.wide[m] = HalfFormat::reduced(RgbaSums{q[0], q[1], q[2], q[3], float(w)});
            else
                storeQuad(q, w, out[m]);
        }
        if constexpr (half) floatToHalfRow(&scratch.wide[0].b, &out[0].b, 4 * kept);
    }
}

// REDUCE of an 8-bit mask: every tap counts and all sums are integers, so they are formed in
// integers, vertically first (whole rows, unit stride), then at the kept columns.
template <>
void reduceStrip<GrayFormat>(StreamImage& source, StreamImage& destination, const PixelRect& rect, bool wrap)
{
    const ReduceGeometry g(source, destination, rect, wrap);
    if (g.kept == 0) return;
    const std::size_t kept = g.kept, length = g.length;
    ReduceScratch& scratch = reduceScratch;
    if (scratch.bytes.size() < 6 * length) scratch.bytes.resize(6 * length);
    if (scratch.words.size() < length) scratch.words.resize(length);
    std::uint8_t* const rows = scratch.bytes.data(); // five rows of taps, by row % 5
    std::uint8_t* const inside = rows + 5 * length;  // 1 where the tap column lies in the image
    std::uint16_t* const columnSums = scratch.words.data();
    for (const ColumnRun& run : g.runs) std::fill_n(inside + run.t, run.count, std::uint8_t(run.column >= 0));
    const int height = source.height();
    const int index = currentWorkerIndex();

    for (int r = g.yFirst - 2; r <= g.yLast + 2; ++r) {
        const int slot = (r - (g.yFirst - 2)) % 5;
        {
            RowPin sourceRow(source, clampRow(r, height), true, index);
            const std::uint8_t* row = sourceRow.data();
            std::uint8_t* taps = rows + std::size_t(slot) * length;
            for (const ColumnRun& run : g.runs) {
                if (run.column < 0)
                    taps[run.t] = 0;
                else
                    std::memcpy(taps + run.t, row + run.column, run.count);
            }
        }
        if (r - 2 < g.yFirst || ((r - 2 - g.yFirst) & 1) != 0) continue;

        const std::uint8_t* h[5];
        for (int k = 0; k < 5; ++k) h[k] = rows + std::size_t((slot + 1 + k) % 5) * length;
        // At most 16 * 255 per column, 256 * 255 + 128 per pixel: both fit 16 bits.
        for (std::size_t t = 0; t < length; ++t)
            columnSums[t] = std::uint16_t(h[0][t] + 4 * h[1][t] + 6 * h[2][t] + 4 * h[3][t] + h[4][t]);
        RowPin destinationRow(destination, (r - 2) / 2, false, index);
        std::uint8_t* out = destinationRow.data() + g.xFirst / 2;
        if (!g.anyOutside) {
            // Weight 256: the mean rounded half up is (sum + 128) / 256.
            const std::uint16_t* v = columnSums;
            for (std::size_t m = 0; m < kept; ++m)
                out[m] = std::uint8_t(
                    std::uint16_t(v[2 * m] + 4 * v[2 * m + 1] + 6 * v[2 * m + 2] + 4 * v[2 * m + 3] + v[2 * m + 4] + 128) >>
                    8);
        } else {
            for (std::size_t m = 0; m < kept; ++m)
                GrayFormat::storeReduced({float(binomial(columnSums + 2 * m)), float(16 * binomial(inside + 2 * m))},
                                         out[m]);
        }
    }
}

// EXPAND of the smaller level combined into the larger level's rows [rect.y0, rect.y1). The
// horizontal sums of small row i for every larger column serve the larger rows 2i - 2 (taps
// 1-6-1 over small rows i - 2 .. i) and 2i - 1 (taps 4-4 over rows i - 1, i).
template <class Format>
void expandStrip(StreamImage& smaller, StreamImage& larger, const PixelRect& rect, int operation, bool wrap)
{
    using Pixel = typename Format::Pixel;
    using Sums = typename Format::Sums;
    const int smallWidth = smaller.width();
    const int smallHeight = smaller.height();
    const int columns = rect.x1 - rect.x0;
    const bool add = operation == 5;
    std::vector<Sums> rows(std::size_t(columns) * 3); // horizontal sums of small rows i - 2, i - 1, i
    // Each small pixel is read once per row: its taps for small columns x0 / 2 - 1 .. x1 / 2 + 1.
    const int tapFirst = (rect.x0 >> 1) - 1;
    std::vector<Sums> taps(std::size_t(((rect.x1 + 1) >> 1) + 1 - tapFirst + 1));
    const int index = currentWorkerIndex();

    auto combineRow = [&](int y, auto weightsOf) {
        if (y < rect.y0 || y >= rect.y1) return;
        RowPin largerRow(larger, y, false, index);
        Pixel* out = largerRow.as<Pixel>();
        for (int k = 0; k < columns; ++k) {
            Pixel& p = out[rect.x0 + k];
            if (!Format::present(p)) continue;
            const Sums s = weightsOf(k);
            if (s.w != 0.0f) Format::storeExpanded(s, p, add);
        }
    };

    const int first = (rect.y0 >> 1) - 1;
    const int last = (rect.y1 + 1) >> 1;
    for (int i = first; i <= last; ++i) {
        Sums* current = &rows[std::size_t((i - first) % 3) * std::size_t(columns)];
        {
            RowPin smallRow(smaller, clampRow(i, smallHeight), true, index);
            const Pixel* row = smallRow.as<Pixel>();
            for (std::size_t t = 0; t < taps.size(); ++t) {
                const int m = mapColumn(tapFirst + int(t), smallWidth, wrap);
                taps[t] = m < 0 ? Sums{} : Format::tap(row[m]);
            }
        }
        for (int k = 0; k < columns; ++k) {
            const int x = rect.x0 + k;
            const Sums* t = &taps[std::size_t((x >> 1) - tapFirst)]; // small column x / 2
            current[k] = (x & 1) == 0 ? t[-1] + 6.0f * t[0] + t[1] : 4.0f * t[0] + 4.0f * t[1];
        }
        if (i - first < 2) continue;
        const Sums* before2 = &rows[std::size_t((i - first - 2) % 3) * std::size_t(columns)];
        const Sums* before1 = &rows[std::size_t((i - first - 1) % 3) * std::size_t(columns)];
        combineRow(2 * i - 2, [&](int k) { return before2[k] + 6.0f * before1[k] + current[k]; });
        combineRow(2 * i - 1, [&](int k) { return 4.0f * before1[k] + 4.0f * current[k]; });
    }
}

// Runs one strip of 64 rows per index on poolMain.
template <class Strip> void forEachStrip(const PixelRect& rect, Strip strip)
{
    const int n = (rect.y1 - rect.y0 + stripRows - 1) / stripRows;
    if (n <= 0) return;
    auto body = [&](int i) {
        strip(PixelRect{rect.x0, rect.y0 + stripRows * i, rect.x1,
                        std::min(rect.y0 + stripRows * (i + 1), rect.y1)});
    };
    ThreadPool::parallelFor(poolMain, 0, n, body, LoopSchedule::Indices);
}

} // namespace

template <class Image>
bool tImageFilters<Image>::pyramidReduce(Image& destination, const PixelRect& rect, bool wrap)
{
    Image& source = static_cast<Image&>(*this);
    const int type = source.pixelType();
    if (destination.pixelType() != type) return false;
    const PixelRect r = clampTo(rect, source.width(), source.height());
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return type == Signed16Format::code || type == HalfFormat::code || type == FloatFormat::code;
    switch (type) {
    case Signed16Format::code:
        forEachStrip(r,
                     [&](const PixelRect& s) { reduceStrip<Signed16Format>(source, destination, s, wrap); });
        return true;
    case HalfFormat::code:
        forEachStrip(r, [&](const PixelRect& s) { reduceStrip<HalfFormat>(source, destination, s, wrap); });
        return true;
    case FloatFormat::code:
        forEachStrip(r, [&](const PixelRect& s) { reduceStrip<FloatFormat>(source, destination, s, wrap); });
        return true;
    default:
        return false;
    }
}

template <class Image>
bool tImageFilters<Image>::pyramidOp(Image& larger, const PixelRect& rect, int operation, bool wrap)
{
    Image& smaller = static_cast<Image&>(*this);
    const int type = smaller.pixelType();
    if (larger.pixelType() != type || (operation != 5 && operation != 6) || smaller.width() <= 0 ||
        smaller.height() <= 0)
        return false;
    const PixelRect r = clampTo(rect, larger.width(), larger.height());
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return type == Signed16Format::code || type == HalfFormat::code || type == FloatFormat::code;
    switch (type) {
    case Signed16Format::code:
        forEachStrip(
            r, [&](const PixelRect& s) { expandStrip<Signed16Format>(smaller, larger, s, operation, wrap); });
        return true;
    case HalfFormat::code:
        forEachStrip(
            r, [&](const PixelRect& s) { expandStrip<HalfFormat>(smaller, larger, s, operation, wrap); });
        return true;
    case FloatFormat::code:
        forEachStrip(
            r, [&](const PixelRect& s) { expandStrip<FloatFormat>(smaller, larger, s, operation, wrap); });
        return true;
    default:
        return false;
    }
}

template <class Image>
bool tImageFilters<Image>::pyramidReduceGray(Image& destination, const PixelRect& rect, bool wrap)
{
    Image& source = static_cast<Image&>(*this);
    if (source.pixelType() != GrayFormat::code || destination.pixelType() != GrayFormat::code) return false;
    const PixelRect r = clampTo(rect, source.width(), source.height());
    if (r.x1 > r.x0 && r.y1 > r.y0)
        forEachStrip(r, [&](const PixelRect& s) { reduceStrip<GrayFormat>(source, destination, s, wrap); });
    return true;
}

template class tImageFilters<StreamImage>;

} // namespace norv::QMRenderer
