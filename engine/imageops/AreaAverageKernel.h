#pragma once

// The area-averaging template shared by in-memory and stream images. Included only by the .cpp
// files that instantiate it for their row access (the web tiles' banded pyramid feeds StripSums
// its rows a band at a time); everything here is internal.

#include "engine/imageops/ImageOperationPool.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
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

// rgba8ToFloatPlain's values of the 256 codes, looked up rather than computed per channel.
struct PlainU8Table
{
    float unit[256];
    PlainU8Table()
    {
        for (int c = 0; c < 256; ++c) {
            PixelRgbaFloat f;
            rgba8ToFloatPlain(PixelRgba8{std::uint8_t(c), 0, 0, 0}, f);
            unit[c] = f.b;
        }
    }
};
inline const PlainU8Table plainU8Table;

// The four sums of one footprint (B, G, R, opacity) in one vector register; each lane adds as
// its scalar would.
using Sums4 = float __attribute__((vector_size(16)));

// Source pixel x of a row into the working form B, G, R, opacity.
template <int S, int D> inline void decode(const Job& job, const std::uint8_t* row, int x, float* w)
{
    PixelRgbaFloat f;
    if constexpr (S == U8 && !isReal(D)) {
        // As rgba8ToFloatPlain, which gives opacity 255 - a of the same scale, 0 for a = 255.
        const PixelRgba8& p = reinterpret_cast<const PixelRgba8*>(row)[x];
        const float* unit = plainU8Table.unit;
        w[0] = unit[p.b], w[1] = unit[p.g], w[2] = unit[p.r], w[3] = p.a == 255 ? 0.0f : unit[255 - p.a];
        return;
    } else if constexpr (S == U8) {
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
            floatToRgba16Plain(f, p);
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
    }

    // The next source row (nextRow()), while the caller holds it.
    void take(const std::uint8_t* source)
    {
        if (wholeFactors)
            takeWhole(source);
        else
            takeGeneral(source);
    }

    // After take, with the source row released: adds what take decoded and finishes the
    // destination rows whose footprints end with this row.
    void advance()
    {
        const int i = row++;
        if (wholeFactors) {
            if constexpr (!(S == U8 && !isReal(D))) addWhole(i);
            if ((i + 1) % fy == 0) finishRow(i / fy);
            return;
        }
        if constexpr (!(S == U8 && !isReal(D))) addGeneral();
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
    static bool empty(const float* p) { return p[3] == 0.0f || std::isnan(p[3]); }

    // Finishes destination row k from the current accumulators and clears them.
    void finishRow(int k)
    {
        if (k < job.destinationHeight) {
            for (std::size_t j = 0; j < std::size_t(n); ++j) {
                float* o = &output[j * 4];
                if (double(currentWeight[j]) > threshold) {
                    for (int c = 0; c < 4; ++c) o[c] = current[j * 4 + c] / currentWeight[j];
                } else {
                    o[0] = o[1] = o[2] = o[3] = 0.0f;
                }
            }
            rows.withDestinationRow(k, [&](std::uint8_t* row) {
                for (int X = x0; X < x1; ++X) encode<S, D>(job, &output[std::size_t(X - x0) * 4], row, X);
            });
        }
        std::fill(current, current + std::size_t(n) * 4, 0.0f);
        std::fill(currentWeight, currentWeight + n, 0.0f);
    }

    // Whole factors: every footprint is fx x fy whole pixels, each counted with weight 1 * 1 and
    // no share for the next row, so the general sums below reduce to plain additions of the
    // present pixels in the same order (1 * p is p exactly).
    void takeWhole(const std::uint8_t* source)
    {
        if constexpr (S == U8 && !isReal(D)) {
            // 8-bit pixels decode straight into their footprint's sums, four channels in one
            // vector register: no decoded row, no test per channel.
            const float* unit = plainU8Table.unit;
            const PixelRgba8* p = reinterpret_cast<const PixelRgba8*>(source) + std::size_t(x0) * fx;
            float* const sums = current;
            float* const sumWeights = currentWeight;
            const int factor = fx;
            for (std::size_t j = 0; j < std::size_t(n); ++j) {
                Sums4 a;
                std::memcpy(&a, &sums[j * 4], sizeof a);
                float weight = sumWeights[j];
                for (int m = 0; m < factor; ++m, ++p) {
                    if (p->a == 255) continue; // opacity 0: empty
                    weight += 1.0f;
                    a += Sums4{unit[p->b], unit[p->g], unit[p->r], unit[255 - p->a]};
                }
                std::memcpy(&sums[j * 4], &a, sizeof a);
                sumWeights[j] = weight;
            }
        } else {
            for (int m = c0; m < c1; ++m) decode<S, D>(job, source, m, &decoded[std::size_t(m - c0) * 4]);
        }
    }

    void addWhole(int)
    {
        for (int X = x0; X < x1; ++X) {
            const std::size_t j = std::size_t(X - x0);
            const float* p = &decoded[std::size_t(X * fx - c0) * 4];
            float* a = &current[j * 4];
            // In registers through the footprint's row: the same additions in the same order.
            float a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], weight = currentWeight[j];
            for (int m = 0; m < fx; ++m, p += 4) {
                if (empty(p)) continue;
                weight += 1.0f;
                a0 += p[0], a1 += p[1], a2 += p[2], a3 += p[3];
            }
            a[0] = a0, a[1] = a1, a[2] = a2, a[3] = a3, currentWeight[j] = weight;
        }
    }

    // Destination column X covers source columns [left, left + sx): first (perhaps in part) up
    // to last - 1 whole, and a share of last.
    struct Footprint
    {
        double left;
        int first;
        int last;
    };
    Footprint footprintOf(int X) const
    {
        const double left = X * sx;
        const int end = int(left + sx);
        return Footprint{left, int(left), end < srcW ? end : srcW - 1};
    }

    void takeGeneral(const std::uint8_t* source)
    {
        if constexpr (S == U8 && !isReal(D)) {
            // 8-bit pixels decode straight into their footprint's sums, four channels in one
            // vector register; each lane multiplies and adds as the general loop below does, in
            // the same order, so the sums are the same bits.
            const float share = remaining >= 1.0 ? 1.0f : float(remaining);
            const float rest = 1.0f - share;
            const float* unit = plainU8Table.unit;
            const PixelRgba8* pixels = reinterpret_cast<const PixelRgba8*>(source);
            float* const sums = current;
            float* const sumsNext = next;
            float* const sumWeights = currentWeight;
            float* const sumWeightsNext = nextWeight;
            const double width = sx;
            for (int X = x0; X < x1; ++X) {
                const auto [left, first, last] = footprintOf(X);
                const std::size_t j = std::size_t(X - x0);
                Sums4 a, an;
                std::memcpy(&a, &sums[j * 4], sizeof a);
                std::memcpy(&an, &sumsNext[j * 4], sizeof an);
                float weight = sumWeights[j], weightNext = sumWeightsNext[j];
                // Opacity 0 (a = 255) is empty, as decode's 0 there is to the general loop.
                auto add = [&](const PixelRgba8& q, float coverage) {
                    const Sums4 p{unit[q.b], unit[q.g], unit[q.r], unit[255 - q.a]};
                    const float w = coverage * share;
                    weight += w;
                    a += Sums4{w, w, w, w} * p;
                    if (share < 1.0f) {
                        const float wn = rest * coverage;
                        weightNext += wn;
                        an += Sums4{wn, wn, wn, wn} * p;
                    }
                };
                float h = float(first - left);
                for (int m = first; m < last; ++m) {
                    h += 1.0f;
                    if (pixels[m].a != 255) add(pixels[m], std::min(h, 1.0f));
                }
                const float r = float(width - h);
                if (r > 0.0f && pixels[last].a != 255) add(pixels[last], r);
                std::memcpy(&sums[j * 4], &a, sizeof a);
                std::memcpy(&sumsNext[j * 4], &an, sizeof an);
                sumWeights[j] = weight;
                sumWeightsNext[j] = weightNext;
            }
        } else {
            for (int m = c0; m < c1; ++m) decode<S, D>(job, source, m, &decoded[std::size_t(m - c0) * 4]);
        }
    }

    void addGeneral()
    {
        const float share = remaining >= 1.0 ? 1.0f : float(remaining);
        const float rest = 1.0f - share;
        for (int X = x0; X < x1; ++X) {
            const auto [left, first, last] = footprintOf(X);
            const std::size_t j = std::size_t(X - x0);
            auto add = [&](const float* p, float coverage) {
                const float w = coverage * share;
                currentWeight[j] += w;
                for (int c = 0; c < 4; ++c) current[j * 4 + c] += w * p[c];
                if (share < 1.0f) {
                    const float wn = rest * coverage;
                    nextWeight[j] += wn;
                    for (int c = 0; c < 4; ++c) next[j * 4 + c] += wn * p[c];
                }
            };
            float h = float(first - left);
            for (int m = first; m < last; ++m) {
                h += 1.0f;
                const float* p = &decoded[std::size_t(m - c0) * 4];
                if (!empty(p)) add(p, std::min(h, 1.0f));
            }
            const float* p = &decoded[std::size_t(last - c0) * 4];
            const float r = float(sx - h);
            // A zero share adds nothing, so it is skipped: a NaN colour there must not spread.
            if (r > 0.0f && !empty(p)) add(p, r);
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
