#pragma once

// The area-averaging template shared by in-memory and stream images. Included only by the .cpp
// files that instantiate it for their row access (the web tiles' banded pyramid feeds StripSums
// its rows a band at a time); everything here is internal.

#include "engine/imageops/ImageOperationPool.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/parallel/ThreadPool.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace norv::areaaverage {

// The four computing formats; 8192 belongs to U16 and differs only at a change of type.
enum Group : int
{
    U8 = 0,
    U16 = 1,
    F16 = 2,
    F32 = 3,
};

// -1 for a pixel type outside the four groups.
inline int groupOf(int pixelType)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        return U8;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        return U16;
    case PixelType::RgbaHalf:
        return F16;
    case PixelType::RgbaFloat:
        return F32;
    default:
        return -1;
    }
}

constexpr bool isReal(int group)
{
    return group == F16 || group == F32;
}

// What the strips of one call share; read-only but for the counter.
struct Job
{
    int stripWidth = 0;
    int strips = 1;   // strips of columns; task index = band * strips + strip
    int bandRows = 0; // destination rows per band (whole factors only; else every row)
    int sourceWidth = 0;
    int sourceHeight = 0;
    int destinationWidth = 0;
    int destinationHeight = 0;
    std::atomic<int> rowsRead{0};
    const PixelConverter* converter = nullptr;
    const PostProcessor* postProcessor = nullptr;
    // 8192 on a side whose type differs from the other side's: its colour is 0..32767.
    bool sourceSigned = false;
    bool destinationSigned = false;
};

// The four sums of one footprint (B, G, R, opacity) in one vector register; each lane adds as
// its scalar would.
using Sums4 = float __attribute__((vector_size(16)));
using Codes4 = std::int32_t __attribute__((vector_size(16)));

inline Sums4 loadSums(const float* p)
{
    Sums4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeSums(float* p, Sums4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// Plain 8-bit pixels into the working form B, G, R, opacity, four pixels a step. A code divided
// by 255 in single precision is, for each of the 256 codes, the float rgba8ToFloatPlain rounds
// from its double product; the transparency t becomes 255 - t first, so an empty pixel (255)
// gets opacity 0 as there. True when some pixel is empty.
inline bool decodePlainU8(const std::uint8_t* pixels, int count, float* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i transparency = _mm_set1_epi32(int(0xFF000000u));
    const __m128 codes = _mm_set1_ps(255.0f);
    __m128i empties = zero;
    const auto fourPixels = [&](__m128i p, float* o, int pixelsToStore) {
        p = _mm_xor_si128(p, transparency);
        empties = _mm_or_si128(empties, _mm_cmpeq_epi32(_mm_and_si128(p, transparency), zero));
        const __m128i low = _mm_unpacklo_epi8(p, zero);
        const __m128i high = _mm_unpackhi_epi8(p, zero);
        _mm_storeu_ps(o, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), codes));
        if (pixelsToStore > 1) _mm_storeu_ps(o + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), codes));
        if (pixelsToStore > 2) _mm_storeu_ps(o + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), codes));
        if (pixelsToStore > 3) _mm_storeu_ps(o + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), codes));
    };
    int m = 0;
    for (; m + 4 <= count; m += 4)
        fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + std::size_t(m) * 4)),
                   out + std::size_t(m) * 4, 4);
    if (m < count) {
        // The lanes past the end stay transparent-free zeros (opaque black) and are not stored.
        std::uint8_t tail[16] = {};
        std::memcpy(tail, pixels + std::size_t(m) * 4, std::size_t(count - m) * 4);
        fourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail)), out + std::size_t(m) * 4, count - m);
    }
    return _mm_movemask_epi8(empties) != 0;
}

// Plain 16-bit pixels likewise, two a step: colour / 65535 and opacity (65280 - t) / 65280, with
// t of 65280 and above empty (0), each quotient the float rgba16ToFloatPlain rounds from double.
// True when some pixel is empty.
inline bool decodePlainU16(const std::uint8_t* pixels, int count, float* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i transparencyLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i opaque = _mm_set1_epi16(std::int16_t(0xFF00)); // 65280
    const __m128 codes = _mm_set_ps(65280.0f, 65535.0f, 65535.0f, 65535.0f);
    __m128i empties = zero;
    const auto twoPixels = [&](__m128i p, float* o, int pixelsToStore) {
        const __m128i opacity = _mm_and_si128(_mm_subs_epu16(opaque, p), transparencyLanes);
        // Opacity 0 in a transparency lane; the colour lanes compare as ones.
        empties = _mm_or_si128(empties, _mm_cmpeq_epi16(_mm_or_si128(opacity, colourLanes), zero));
        p = _mm_or_si128(_mm_andnot_si128(transparencyLanes, p), opacity);
        _mm_storeu_ps(o, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(p, zero)), codes));
        if (pixelsToStore > 1) _mm_storeu_ps(o + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(p, zero)), codes));
    };
    int m = 0;
    for (; m + 2 <= count; m += 2)
        twoPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + std::size_t(m) * 8)),
                  out + std::size_t(m) * 4, 2);
    if (m < count) {
        // The second pixel's lanes are zeros: opaque, so they add no empty.
        twoPixels(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + std::size_t(m) * 8)),
                  out + std::size_t(m) * 4, 1);
    }
    return _mm_movemask_epi8(empties) != 0;
}

// Colour codes of plain integer pixels from the averages, as plain::codeFromUnit per channel:
// clamped to [0, 1] with NaN to 0, scaled, rounded half up, all in single precision.
inline Codes4 plainCodes(Sums4 v, float scale)
{
    const Sums4 zero = {}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    const Sums4 clamped = v > zero ? (v < one ? v : one) : zero;
    return __builtin_convertvector(clamped * scale + 0.5f, Codes4);
}

// A mean into a plain 8-bit pixel, all four channels in one register: the colour as
// floatToRgba8Plain, the transparency as transparency8FromOpacity. The opacity lane works on
// 1 - a (the same subtraction) clamped and scaled by 254, which is that function for an opacity
// from 0 (exclusive) up; an opacity of 0 or less, or NaN, is then made 255.
inline void encodePlainU8(const float* mean, std::uint8_t* pixel)
{
    const __m128 v = _mm_loadu_ps(mean);
    const __m128 x = _mm_add_ps(_mm_mul_ps(v, _mm_set_ps(-1.0f, 1.0f, 1.0f, 1.0f)), _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
    // max returns its second operand for a NaN: 0, as codeFromUnit gives.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 scaled = _mm_add_ps(_mm_mul_ps(clamped, _mm_set_ps(254.0f, 255.0f, 255.0f, 255.0f)), _mm_set1_ps(0.5f));
    __m128i codes = _mm_cvttps_epi32(scaled);
    const __m128i notVisible = _mm_castps_si128(_mm_cmpngt_ps(v, _mm_setzero_ps()));
    codes = _mm_or_si128(codes, _mm_and_si128(notVisible, _mm_set_epi32(255, 0, 0, 0)));
    codes = _mm_packs_epi32(codes, codes);
    codes = _mm_packus_epi16(codes, codes);
    const std::int32_t bytes = _mm_cvtsi128_si32(codes);
    std::memcpy(pixel, &bytes, 4);
}

// Whether a source row decodes without a converter through the vector decoders above.
template <int S, int D> constexpr bool decodesPlain()
{
    return (S == U8 || S == U16) && !isReal(D);
}

// Source pixel x of a row into the working form B, G, R, opacity.
template <int S, int D> inline void decode(const Job& job, const std::uint8_t* row, int x, float* w)
{
    PixelRgbaFloat f;
    if constexpr (S == U8) {
        const PixelRgba8& p = reinterpret_cast<const PixelRgba8*>(row)[x];
        if constexpr (isReal(D))
            job.converter->rgba8ToFloat(p, f);
        else
            rgba8ToFloatPlain(p, f);
    } else if constexpr (S == U16) {
        const PixelRgba16& p = reinterpret_cast<const PixelRgba16*>(row)[x];
        const PixelRgba16Signed& s = reinterpret_cast<const PixelRgba16Signed*>(row)[x];
        if constexpr (isReal(D)) {
            if (job.sourceSigned)
                job.converter->rgba16SignedToFloat(s, f);
            else
                job.converter->rgba16ToFloat(p, f);
        } else if (job.sourceSigned) {
            PixelRgba16 wide;
            rgba16SignedToRgba16(s, wide);
            rgba16ToFloatPlain(wide, f);
        } else {
            rgba16ToFloatPlain(p, f);
        }
    } else if constexpr (S == F16) {
        rgbaHalfToFloat(reinterpret_cast<const PixelRgbaHalf*>(row)[x], f);
    } else {
        std::memcpy(w, row + std::size_t(x) * 16, 16);
        return;
    }
    w[0] = f.b, w[1] = f.g, w[2] = f.r, w[3] = f.a;
}

// The working form into destination pixel x of a row.
template <int S, int D> inline void encode(const Job& job, const float* w, std::uint8_t* row, int x)
{
    const PixelRgbaFloat f{w[0], w[1], w[2], w[3]};
    if constexpr (D == U8) {
        PixelRgba8& p = reinterpret_cast<PixelRgba8*>(row)[x];
        if constexpr (isReal(S)) {
            if (job.postProcessor)
                job.postProcessor->floatToRgba8(f, p);
            else
                job.converter->floatToRgba8(f, p);
        } else {
            floatToRgba8Plain(f, p);
        }
    } else if constexpr (D == U16) {
        PixelRgba16 p;
        if constexpr (isReal(S)) {
            if (job.postProcessor)
                job.postProcessor->floatToRgba16(f, p);
            else
                job.converter->floatToRgba16(f, p);
        } else {
            const Codes4 c = plainCodes(loadSums(w), 65535.0f);
            p.b = std::uint16_t(c[0]), p.g = std::uint16_t(c[1]), p.r = std::uint16_t(c[2]);
            p.a = transparency16FromOpacity(w[3]);
        }
        if (job.destinationSigned)
            rgba16ToRgba16Signed(p, reinterpret_cast<PixelRgba16Signed*>(row)[x]);
        else
            reinterpret_cast<PixelRgba16*>(row)[x] = p;
    } else if constexpr (D == F16) {
        rgbaFloatToHalf(f, reinterpret_cast<PixelRgbaHalf*>(row)[x]);
    } else {
        std::memcpy(row + std::size_t(x) * 16, w, 16);
    }
}

// One strip of destination columns [x0, x1) over a run of source rows: takes every source row once,
// top to bottom, decoding only the columns under the strip, and finishes destination rows as
// their footprints end. Two rows of accumulators carry the share of a source row that belongs to
// the next destination row. The source rows come from the caller, so the same sums serve a pass
// that reads an image (areaAverageStrip) and one that is fed rows as a decoder makes them.
//
// Every destination pixel's sums add its source pixels' weighted values row by row, left to
// right, each product and sum rounded to float: that order fixes the result's bits, and the
// vector code below keeps it (the four channels of one pixel share a register, never two pixels).
//
// Rows: withDestinationRow(y, f) calls f(uint8_t* row) with row y pinned for writing.
template <int S, int D, class Rows> class StripSums
{
public:
    // Destination columns [x0, x1) of `job`; the rows start at source row firstRow, which is 0
    // unless the job has whole factors (then a multiple of the vertical factor).
    StripSums(const Job& job, Rows& rows, int x0, int x1, int firstRow)
        : job(job), rows(rows), x0(x0), x1(x1), n(x1 - x0), srcW(job.sourceWidth), srcH(job.sourceHeight),
          sx(double(srcW) / job.destinationWidth), sy(double(srcH) / job.destinationHeight), c0(int(x0 * sx)),
          c1(std::min(int(x1 * sx + 1), srcW)),
          wholeFactors(srcW % job.destinationWidth == 0 && srcH % job.destinationHeight == 0),
          fx(srcW / job.destinationWidth), fy(srcH / job.destinationHeight),
          // The half-area rule, compared in double against the float weight sums.
          threshold(double(float(sx * sy)) * 0.5), row(firstRow), remaining(sy)
    {
        accumulators.assign(std::size_t(n) * 8, 0.0f);
        weights.assign(std::size_t(n) * 2, 0.0f);
        decoded.resize(std::size_t(c1 - c0 + 1) * 4);
        output.resize(std::size_t(n) * 4);
        current = accumulators.data();
        next = current + std::size_t(n) * 4;
        currentWeight = weights.data();
        nextWeight = currentWeight + n;
        if (!wholeFactors) makeTaps();
    }

    // The next source row (nextRow()), while the caller holds it: decodes the strip's columns.
    void take(const std::uint8_t* source)
    {
        if constexpr (decodesPlain<S, D>()) {
            const std::uint8_t* first = source + std::size_t(c0) * (S == U8 ? 4 : 8);
            if constexpr (S == U8) {
                someEmpty = decodePlainU8(first, c1 - c0, decoded.data());
                return;
            } else if (!job.sourceSigned) {
                someEmpty = decodePlainU16(first, c1 - c0, decoded.data());
                return;
            }
        }
        for (int m = c0; m < c1; ++m) decode<S, D>(job, source, m, &decoded[std::size_t(m - c0) * 4]);
    }

    // After take, with the source row released: adds what take decoded and finishes the
    // destination rows whose footprints end with this row.
    void advance()
    {
        const int i = row++;
        if (wholeFactors) {
            addWhole();
            if ((i + 1) % fy == 0) finishRow(i / fy);
            return;
        }
        const float share = remaining >= 1.0 ? 1.0f : float(remaining);
        if constexpr (decodesPlain<S, D>()) {
            if (share < 1.0f)
                addPlainRow<true>(share);
            else
                addPlainRow<false>(share);
        } else if (share < 1.0f) {
            addTaps<true>(share);
        } else {
            addTaps<false>(share);
        }
        if (remaining <= 1.0 || i == srcH - 1) {
            finishRow(k);
            std::swap(current, next);
            std::swap(currentWeight, nextWeight);
            remaining += sy;
            ++k;
        }
        remaining -= 1.0;
    }

    int nextRow() const { return row; }

private:
    // No opacity, or none that counts. Integer pixels decode without a converter to no NaN, so
    // there the test is one comparison.
    static bool empty(const float* p)
    {
        if constexpr (decodesPlain<S, D>())
            return p[3] == 0.0f;
        else
            return p[3] == 0.0f || std::isnan(p[3]);
    }

    // Finishes destination row k from the current accumulators and clears them.
    void finishRow(int k)
    {
        if (k < job.destinationHeight) {
            const float* const sums = current;
            const float* const sumWeights = currentWeight;
            float* const means = output.data();
            const double half = threshold;
            for (std::size_t j = 0; j < std::size_t(n); ++j) {
                const float weight = sumWeights[j];
                // One division of the four sums by the weight: each lane divides as its scalar.
                const Sums4 mean =
                    double(weight) > half ? loadSums(&sums[j * 4]) / Sums4{weight, weight, weight, weight} : Sums4{};
                storeSums(&means[j * 4], mean);
            }
            rows.withDestinationRow(k, [&](std::uint8_t* row) {
                if constexpr (D == U8 && !isReal(S)) {
                    for (std::size_t j = 0; j < std::size_t(n); ++j)
                        encodePlainU8(&means[j * 4], row + (std::size_t(x0) + j) * 4);
                } else {
                    for (int X = x0; X < x1; ++X) encode<S, D>(job, &means[std::size_t(X - x0) * 4], row, X);
                }
            });
        }
        std::fill(current, current + std::size_t(n) * 4, 0.0f);
        std::fill(currentWeight, currentWeight + n, 0.0f);
    }

    // Whole factors: every footprint is fx x fy whole pixels, each counted with weight 1 * 1 and
    // no share for the next row, so the general sums reduce to plain additions of the present
    // pixels in the same order (1 * p is p exactly).
    void addWhole()
    {
        if constexpr (decodesPlain<S, D>()) {
            if (!someEmpty) {
                addWholeRow<false>();
                return;
            }
        }
        addWholeRow<true>();
    }

    template <bool Checked> void addWholeRow()
    {
        const float* p = &decoded[std::size_t(x0 * fx - c0) * 4];
        for (std::size_t j = 0; j < std::size_t(n); ++j) {
            Sums4 a = loadSums(&current[j * 4]);
            float weight = currentWeight[j];
            for (int m = 0; m < fx; ++m, p += 4) {
                if constexpr (Checked)
                    if (empty(p)) continue;
                weight += 1.0f;
                a += loadSums(p);
            }
            storeSums(&current[j * 4], a);
            currentWeight[j] = weight;
        }
    }

    // The source columns of each destination column and the part of each it covers, worked out
    // once per strip. Destination column X covers source columns [left, left + sx): first (perhaps
    // in part) up to last - 1 whole, and a share of last; the running edge h is a float, and a
    // share of last that is not positive adds nothing (a NaN colour there must not spread).
    //
    // Integer pixels decode to finite colours of at least +0, where a tap of coverage 0 adds +0 to
    // sums that are at least +0: no bit changes. There every column gets the same number of taps,
    // padded with such taps, so the loop over them ends where the branch predictor expects.
    void makeTaps()
    {
        std::vector<int> begin;
        begin.reserve(std::size_t(n) + 1);
        for (int X = x0; X < x1; ++X) {
            begin.push_back(int(tapOffset.size()));
            const double left = X * sx;
            const int end = int(left + sx);
            const int first = int(left);
            const int last = end < srcW ? end : srcW - 1;
            assert(first >= c0 && last < c1);
            float h = float(first - left);
            for (int m = first; m < last; ++m) {
                h += 1.0f;
                tapOffset.push_back((m - c0) * 4);
                tapCoverage.push_back(std::min(h, 1.0f));
            }
            const float r = float(sx - h);
            if (r > 0.0f) {
                tapOffset.push_back((last - c0) * 4);
                tapCoverage.push_back(r);
            }
            // Never empty (sx >= 1): the padding below repeats a column's first offset.
            assert(int(tapOffset.size()) > begin.back());
        }
        begin.push_back(int(tapOffset.size()));
        if constexpr (!decodesPlain<S, D>()) {
            tapBegin = std::move(begin);
            return;
        }
        tapsPerColumn = 0;
        for (std::size_t j = 0; j < std::size_t(n); ++j) tapsPerColumn = std::max(tapsPerColumn, begin[j + 1] - begin[j]);
        // A column's taps are consecutive source columns: its first offset and tapsPerColumn
        // coverages, the padding over the columns that follow (zeros past the decoded row).
        std::vector<int> firsts(static_cast<std::size_t>(n));
        std::vector<float> coverages(std::size_t(n) * std::size_t(tapsPerColumn), 0.0f);
        for (std::size_t j = 0; j < std::size_t(n); ++j) {
            firsts[j] = tapOffset[std::size_t(begin[j])];
            for (int from = begin[j]; from < begin[j + 1]; ++from) {
                assert(tapOffset[std::size_t(from)] == firsts[j] + 4 * (from - begin[j]));
                coverages[j * std::size_t(tapsPerColumn) + std::size_t(from - begin[j])] = tapCoverage[std::size_t(from)];
            }
        }
        tapOffset = std::move(firsts);
        tapCoverage = std::move(coverages);
        decoded.resize(decoded.size() + std::size_t(tapsPerColumn) * 4, 0.0f);
    }

    // The decoded row into the footprints' sums with weight coverage x share, and with Split the
    // rest of each coverage into the next row's sums.
    template <bool Split> void addTaps(float share)
    {
        const float rest = 1.0f - share;
        const float* pixels = decoded.data();
        const int* offsets = tapOffset.data();
        const float* coverages = tapCoverage.data();
        float* const sums = current;
        float* const sumsNext = next;
        float* const sumWeights = currentWeight;
        float* const sumWeightsNext = nextWeight;
        for (std::size_t j = 0; j < std::size_t(n); ++j) {
            Sums4 a = loadSums(&sums[j * 4]);
            float weight = sumWeights[j];
            Sums4 an{};
            float weightNext = 0.0f;
            if constexpr (Split) {
                an = loadSums(&sumsNext[j * 4]);
                weightNext = sumWeightsNext[j];
            }
            for (int t = tapBegin[j], tEnd = tapBegin[j + 1]; t < tEnd; ++t) {
                const float* q = pixels + offsets[t];
                if (empty(q)) continue;
                const Sums4 p = loadSums(q);
                const float coverage = coverages[t];
                // coverage * 1 is coverage: without a split the share multiplies nothing.
                const float w = Split ? coverage * share : coverage;
                weight += w;
                a += Sums4{w, w, w, w} * p;
                if constexpr (Split) {
                    const float wn = rest * coverage;
                    weightNext += wn;
                    an += Sums4{wn, wn, wn, wn} * p;
                }
            }
            storeSums(&sums[j * 4], a);
            sumWeights[j] = weight;
            if constexpr (Split) {
                storeSums(&sumsNext[j * 4], an);
                sumWeightsNext[j] = weightNext;
            }
        }
    }

    // addTaps for integer pixels, where the padding adds nothing: tapsPerColumn taps a column,
    // Taps of them when not 0 (a loop the compiler lays out flat); a row without empty pixels
    // (Checked false) tests none.
    template <bool Split, bool Checked, int Taps> void addPlainTaps(float share)
    {
        const float rest = 1.0f - share;
        const float* const pixels = decoded.data();
        const int* first = tapOffset.data();
        const float* coverage = tapCoverage.data();
        const int taps = Taps ? Taps : tapsPerColumn;
        float* sums = current;
        float* sumsNext = next;
        float* sumWeights = currentWeight;
        float* sumWeightsNext = nextWeight;
        for (int j = 0; j < n; ++j, ++first, coverage += taps, sums += 4, sumsNext += 4, ++sumWeights, ++sumWeightsNext) {
            Sums4 a = loadSums(sums);
            float weight = *sumWeights;
            Sums4 an{};
            float weightNext = 0.0f;
            if constexpr (Split) {
                an = loadSums(sumsNext);
                weightNext = *sumWeightsNext;
            }
            const float* q = pixels + *first;
#pragma GCC unroll 8
            for (int t = 0; t < taps; ++t) {
                if constexpr (Checked)
                    if (q[4 * t + 3] == 0.0f) continue;
                const Sums4 p = loadSums(q + 4 * t);
                const float w = Split ? coverage[t] * share : coverage[t];
                weight += w;
                a += Sums4{w, w, w, w} * p;
                if constexpr (Split) {
                    const float wn = rest * coverage[t];
                    weightNext += wn;
                    an += Sums4{wn, wn, wn, wn} * p;
                }
            }
            storeSums(sums, a);
            *sumWeights = weight;
            if constexpr (Split) {
                storeSums(sumsNext, an);
                *sumWeightsNext = weightNext;
            }
        }
    }

    template <bool Split> void addPlainRow(float share)
    {
        if (someEmpty) return addPlainTaps<Split, true, 0>(share);
        switch (tapsPerColumn) {
        case 2:
            return addPlainTaps<Split, false, 2>(share);
        case 3:
            return addPlainTaps<Split, false, 3>(share);
        case 4:
            return addPlainTaps<Split, false, 4>(share);
        case 5:
            return addPlainTaps<Split, false, 5>(share);
        case 6:
            return addPlainTaps<Split, false, 6>(share);
        case 7:
            return addPlainTaps<Split, false, 7>(share);
        case 8:
            return addPlainTaps<Split, false, 8>(share);
        default:
            return addPlainTaps<Split, false, 0>(share);
        }
    }

    const Job& job;
    Rows& rows;
    const int x0, x1, n;
    const int srcW, srcH;
    const double sx, sy;
    const int c0, c1;
    const bool wholeFactors;
    const int fx, fy;
    const double threshold;
    int row;          // the next source row
    double remaining; // source rows still to go into the current destination row
    int k = 0;        // the current destination row (fractional factors)
    std::vector<float> accumulators, weights, decoded, output;
    // Per destination column: where its taps begin (tapOffset, tapCoverage), the offset of each
    // tap's decoded pixel; integer pixels: each column's first offset (tapsPerColumn coverages).
    std::vector<int> tapBegin, tapOffset;
    std::vector<float> tapCoverage;
    int tapsPerColumn = 0; // integer pixels: the taps of every column, padded
    bool someEmpty = true;  // integer pixels: the decoded row holds an empty pixel
    float* current = nullptr;
    float* next = nullptr;
    float* currentWeight = nullptr;
    float* nextWeight = nullptr;
};

// One task of a pass over an image: a strip of columns (fractional factors) or a band of rows in
// one strip (whole factors).
//
// Rows: withSourceRow(y, f) calls f(const uint8_t* row) with row y pinned for reading, and
// withDestinationRow(y, f) as StripSums needs it.
template <int S, int D, class Rows> void areaAverageStrip(Job& job, Rows& rows, int task)
{
    const int strip = task % job.strips;
    const int band = task / job.strips;
    const int x0 = strip * job.stripWidth;
    const int x1 = std::min(x0 + job.stripWidth, job.destinationWidth);
    if (x0 >= x1) return;
    const bool wholeFactors =
        job.sourceWidth % job.destinationWidth == 0 && job.sourceHeight % job.destinationHeight == 0;
    const int fy = job.sourceHeight / job.destinationHeight;
    const int rowBegin = wholeFactors ? band * job.bandRows * fy : 0;
    const int rowEnd =
        wholeFactors ? std::min(job.destinationHeight, (band + 1) * job.bandRows) * fy : job.sourceHeight;
    StripSums<S, D, Rows> sums(job, rows, x0, x1, rowBegin);
    for (int i = rowBegin; i < rowEnd; ++i) {
        job.rowsRead.fetch_add(1, std::memory_order_relaxed);
        rows.withSourceRow(i, [&](const std::uint8_t* row) { sums.take(row); });
        sums.advance();
    }
}

template <class Rows> using StripFn = void (*)(Job&, Rows&, int);

template <class Rows, int S> constexpr StripFn<Rows> stripOf(int d)
{
    switch (d) {
    case U8:
        return &areaAverageStrip<S, U8, Rows>;
    case U16:
        return &areaAverageStrip<S, U16, Rows>;
    case F16:
        return &areaAverageStrip<S, F16, Rows>;
    default:
        return &areaAverageStrip<S, F32, Rows>;
    }
}

template <class Rows> StripFn<Rows> stripFor(int s, int d)
{
    switch (s) {
    case U8:
        return stripOf<Rows, U8>(d);
    case U16:
        return stripOf<Rows, U16>(d);
    case F16:
        return stripOf<Rows, F16>(d);
    default:
        return stripOf<Rows, F32>(d);
    }
}

// The driver: checks the pair and the sizes, cuts the destination into strips and runs them on
// the image operation pool. Source and destination sizes and types are passed in, so the same
// driver serves every kind of image.
template <class Rows>
bool run(Rows& rows, int sourceType, int sourceWidth, int sourceHeight, int destinationType, int destinationWidth,
         int destinationHeight, const PixelConverter* converter, const PostProcessor* postProcessor,
         ProgressFn progress)
{
    const int s = groupOf(sourceType);
    const int d = groupOf(destinationType);
    if (s < 0 || d < 0) return false;
    if (sourceWidth < destinationWidth || sourceHeight < destinationHeight) return false;
    if (destinationWidth <= 0 || destinationHeight <= 0) return true;

    Job job;
    job.sourceWidth = sourceWidth;
    job.sourceHeight = sourceHeight;
    job.destinationWidth = destinationWidth;
    job.destinationHeight = destinationHeight;
    job.converter = converter ? converter : &defaultPixelConverter;
    job.postProcessor = postProcessor;
    job.sourceSigned = sourceType == PixelType::Rgba16Signed && destinationType != sourceType;
    job.destinationSigned = destinationType == PixelType::Rgba16Signed && destinationType != sourceType;

    ThreadPool& pool = imageOperationPool();
    const int tasks = pool.pendingTasks() > 0 ? 1 : pool.threadCount();
    int bands = 1;
    job.bandRows = destinationHeight;
    if (sourceWidth % destinationWidth == 0 && sourceHeight % destinationHeight == 0) {
        // Whole factors: no source row adds to two destination rows, so the tasks take bands of
        // whole rows, each reading its own source rows once and from end to end, rather than
        // strips of columns that every read all source rows.
        job.stripWidth = destinationWidth;
        job.bandRows = (destinationHeight + tasks - 1) / tasks;
        bands = (destinationHeight + job.bandRows - 1) / job.bandRows;
    } else {
        job.stripWidth = std::max(128, (destinationWidth + tasks - 1) / tasks);
    }
    job.strips = (destinationWidth + job.stripWidth - 1) / job.stripWidth;
    // Every source row is read once per strip, whatever the bands.
    const double total = double(job.strips) * sourceHeight;

    ProgressFn loopProgress;
    if (ThreadPool::isProgressThread() && progress)
        loopProgress = [&](double) { progress(double(job.rowsRead.load(std::memory_order_relaxed)) / total); };
    const StripFn<Rows> strip = stripFor<Rows>(s, d);
    ThreadPool::parallelFor(
        pool, 0, job.strips * bands, [&](int index) { strip(job, rows, index); }, LoopSchedule::Chunks,
        std::move(loopProgress), tasks);
    return true;
}

} // namespace norv::areaaverage
