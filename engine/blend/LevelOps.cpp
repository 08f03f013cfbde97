// The level passes of the multi-band blender: expand the coarser level row by row and combine
// it with the finer one (band-pass, collapse), merge into the output pyramid, and the exposure
// merge. Built without contraction: results must not depend on the compiler's use of fused
// multiply-adds.
#include "engine/blend/LevelOps.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/LevelPixels.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <optional>

namespace norv::QMRenderer {
namespace {

// Horizontally filtered coarse rows for one task, five floats (four lanes and the weight) per
// fine column of [x0, x1). A task walks its rows downwards, so two or three cached coarse rows
// serve it.
template <class Px> class ExpandRows
{
public:
    ExpandRows(StreamImage* coarse, int x0, int x1, bool wrap) : coarse(coarse), x0(x0), x1(x1), wrap(wrap)
    {
        // Sized here, on the thread that sets the pass up, so the workers never allocate: their
        // heaps would each keep what the passes freed, well beyond what the passes use.
        const std::size_t n = std::size_t(std::max(x1 - x0, 0));
        for (Slot& s : slots) s.sums.reserve(n * 5);
        taps.reserve((n / 2 + 4) * 5);
        decoded.reserve((n / 2 + 4) * 4);
    }

    // Sums S (four lanes) and weight W of the expansion at fine row r, columns [x0, x1).
    void expand(int r, std::vector<float>& out)
    {
        const int n = x1 - x0;
        if (!coarse || coarse->height() < 1) {
            out.assign(std::size_t(n) * 5, 0.0f);
            return;
        }
        // Every sum is written below: the row is not cleared first (a pass as long as the sums').
        out.resize(std::size_t(n) * 5);
        const int i = r >> 1; // floor for r >= 0
        if ((r & 1) == 0) {
            const float* mid = row(i);
            const float* top = row(i - 1);
            const float* bottom = row(i + 1);
            for (int k = 0; k < n * 5; ++k) out[std::size_t(k)] = 6.0f * mid[k] + top[k] + bottom[k];
        } else {
            const float* a = row(i);
            const float* b = row(i + 1);
            for (int k = 0; k < n * 5; ++k) out[std::size_t(k)] = 4.0f * (a[k] + b[k]);
        }
    }

private:
    const float* row(int c)
    {
        c = std::clamp(c, 0, coarse->height() - 1);
        for (Slot& s : slots)
            if (s.row == c) return s.sums.data();
        // Rows go downwards: the slot of the lowest row is the oldest.
        Slot* victim = &slots[0];
        for (Slot& s : slots)
            if (s.row < victim->row) victim = &s;
        victim->row = c;
        std::vector<float>& h = victim->sums;
        const int n = x1 - x0;
        h.resize(std::size_t(n) * 5); // every column's five sums are written below
        const int cw = coarse->width();
        // Coarse taps jFirst .. jLast feed the fine columns [x0, x1).
        const int jFirst = (x0 >> 1) - 1, jLast = ((x1 - 1) >> 1) + 1;
        taps.assign(std::size_t(jLast - jFirst + 1) * 5, 0.0f);
        {
            const int worker = currentWorkerIndex();
            RowPin pin(*coarse, c, true, worker);
            const auto* pixels = reinterpret_cast<const typename Px::Pixel*>(pin.data());
            // Half rows are widened in one call for the columns inside the level; a wrapped or
            // clamped tap outside them takes the one-pixel path (same values).
            const int kLo = std::max(jFirst, 0), kHi = std::min(jLast, cw - 1);
            const float* wide = nullptr;
            if constexpr (Px::code == PixelType::RgbaHalf) {
                if (kLo <= kHi) {
                    decoded.resize(std::size_t(kHi - kLo + 1) * 4);
                    halfToFloatRow(&pixels[kLo].b, decoded.data(), decoded.size());
                    wide = decoded.data();
                }
            }
            for (int j = jFirst; j <= jLast; ++j) {
                const int k = levelTapColumn(j, cw, wrap);
                if (k < 0 || !Px::valid(pixels[k])) continue;
                float* t = &taps[std::size_t(j - jFirst) * 5];
                if (wide && k >= kLo && k <= kHi)
                    std::memcpy(t, wide + std::size_t(k - kLo) * 4, 4 * sizeof(float));
                else
                    Px::lanes(pixels[k], t);
                t[4] = 1.0f;
            }
        }
        for (int x = x0; x < x1; ++x) {
            float* o = &h[std::size_t(x - x0) * 5];
            const int j = x >> 1;
            const float* tm = &taps[std::size_t(j - jFirst) * 5];
            const float* tr = tm + 5;
            if ((x & 1) == 0) {
                const float* tl = tm - 5;
                for (int l = 0; l < 5; ++l) o[l] = 6.0f * tm[l] + tl[l] + tr[l];
            } else {
                for (int l = 0; l < 5; ++l) o[l] = 4.0f * (tm[l] + tr[l]);
            }
        }
        return h.data();
    }

    struct Slot
    {
        int row = -1000000;
        std::vector<float> sums;
    };
    StreamImage* coarse;
    int x0, x1;
    bool wrap;
    Slot slots[3];
    std::vector<float> taps, decoded;
};

template <class Px> void combine(typename Px::Pixel& f, const float* s, LevelOp op, float gain)
{
    const float w = s[4];
    if (!(w != 0.0f) || std::isnan(w)) return;
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        const float inv = 1.0f / w;
        for (int c = 0; c < 3; ++c) {
            std::int16_t& v = (&f.b)[c];
            const int q = int(std::trunc((s[c] + w * 0.5f) * inv));
            switch (op) {
            case LevelOp::Add:
            case LevelOp::AddFill: v = std::int16_t(std::clamp(int(v) + q, 0, 32767)); break;
            case LevelOp::Expand: v = std::int16_t(std::clamp(q, 0, 32767)); break;
            default: v = std::int16_t(std::uint16_t(int(v) - q)); break; // band-pass wraps
            }
        }
    } else {
        const float r = 1.0f / w;
        // Half pixels: one four-lane decode and one three-lane encode instead of a call per
        // channel each way (same bits).
        float v[4], result[3];
        if constexpr (Px::code == PixelType::RgbaHalf)
            Px::lanes(f, v);
        else
            v[0] = f.b, v[1] = f.g, v[2] = f.r;
        for (int c = 0; c < 3; ++c) {
            const float e = s[c] * r;
            switch (op) {
            case LevelOp::Add:
            case LevelOp::AddFill: result[c] = fromBandDomain(gain * v[c] + toBandDomain(e)); break;
            case LevelOp::Expand: result[c] = e; break;
            default: result[c] = toBandDomain(v[c]) - toBandDomain(e); break;
            }
        }
        if constexpr (Px::code == PixelType::RgbaHalf)
            floatToHalfX3(result, &f.b);
        else
            f.b = result[0], f.g = result[1], f.r = result[2];
        if (op == LevelOp::Expand) {
            if constexpr (Px::code == PixelType::RgbaHalf)
                f.a = 0x3C00;
            else
                f.a = 1.0f;
        }
    }
}

template <class Px> void resetEmpty(typename Px::Pixel& f)
{
    if constexpr (Px::code == PixelType::Rgba16Signed)
        f = {0, 0, 0, 0xFE00};
    else if constexpr (Px::code == PixelType::RgbaHalf)
        f = {0, 0, 0, 0x1800};
    else
        f = {0.0f, 0.0f, 0.0f, 0.000030517578125f};
}

template <class Px> void mergeInto(const LevelPass& L, const typename Px::Pixel& p, typename Px::Pixel& o, int x, int r)
{
    if (L.mask)
        blendByMask<Px>(p, o, L.mask->sample(float(x) / L.levelWidth, float(r) / L.levelHeight, L.level));
    else
        crossfadeByOpacity<Px>(p, o, L.sharpness);
}

bool opBlends(LevelOp op)
{
    return op == LevelOp::SubtractBlend || op == LevelOp::SubtractBlendDetail || op == LevelOp::SubtractFuseBlend;
}
bool opDetails(LevelOp op)
{
    return op == LevelOp::SubtractBlendDetail || op == LevelOp::SubtractDetail;
}

template <class Px> void postProcess(const LevelPass& L, typename Px::Pixel& f)
{
    if constexpr (Px::code == PixelType::RgbaHalf) {
        postProcessHalfPixel(*L.postProcessor, f, L.toneMap);
    } else if constexpr (Px::code == PixelType::RgbaFloat) {
        if (L.toneMap)
            L.postProcessor->toneMapAndAdjust(f);
        else
            L.postProcessor->adjustOnly(f);
    }
}

// The scratch of one column strip: its cached coarse rows and the expansion of the current row.
// Kept for every band of a pass, so a strip allocates once and finds the coarse rows above the
// band still cached.
template <class Px> struct LevelStrip
{
    LevelStrip(StreamImage* coarse, int x0, int x1, bool wrap) : rows(coarse, x0, x1, wrap), x0(x0), x1(x1)
    {
        const std::size_t n = std::size_t(std::max(x1 - x0, 0));
        sums.reserve(n * 5);
        for (auto* lanes : {&wideFine, &wideOut, &results}) lanes->reserve(n * 4);
        narrowed.reserve(n * 4);
        changed.reserve(n);
    }
    ExpandRows<Px> rows;
    std::vector<float> sums;
    std::vector<float> maskWeights; // the blend mask's weights of the current row
    int x0, x1;
    // Half rows widened to float and results before their narrowing (four lanes a pixel).
    std::vector<float> wideFine, wideOut, results;
    std::vector<std::uint16_t> narrowed;
    std::vector<unsigned char> changed;
};

// The colour lanes of the band transform, four at a time: the same operations per lane as
// toBandDomain and fromBandDomain (square roots and quotients are exact in either form).
inline __m128 toBandDomain4(__m128 v)
{
    const __m128 t = _mm_sqrt_ps(
        _mm_sub_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), v), _mm_set1_ps(0.25f))), _mm_set1_ps(0.5f)));
    return _mm_and_ps(t, _mm_cmpgt_ps(v, _mm_setzero_ps()));
}
inline __m128 fromBandDomain4(__m128 t)
{
    const __m128 t2 = _mm_mul_ps(t, t);
    return _mm_mul_ps(_mm_mul_ps(t2, _mm_add_ps(_mm_set1_ps(1.0f), t2)), _mm_set1_ps(0.5f));
}

static_assert(sizeof(PixelRgbaHalf) == 4 * sizeof(std::uint16_t));

// Narrows the colour lanes (with withOpacity the opacity too) of the marked pixels into
// row[x0, x1): one conversion call for the row instead of three per pixel, the same bits.
void narrowMarked(LevelStrip<HalfPixels>& strip, PixelRgbaHalf* row, int n, bool withOpacity = false)
{
    strip.narrowed.resize(std::size_t(n) * 4);
    floatToHalfRow(strip.results.data(), strip.narrowed.data(), std::size_t(n) * 4);
    const std::size_t bytes = (withOpacity ? 4 : 3) * sizeof(std::uint16_t);
    for (int i = 0; i < n; ++i)
        if (strip.changed[std::size_t(i)]) std::memcpy(&row[i], &strip.narrowed[std::size_t(i) * 4], bytes);
}

// One row of a half level for every op but the fusion band-pass and post-processing, with the
// row's halves widened and narrowed in bulk: bit for bit what combine and crossfadeByOpacity give
// pixel by pixel.
void halfLevelRow(const LevelPass& L, LevelOp op, PixelRgbaHalf* fine, PixelRgbaHalf* out, int r,
                  LevelStrip<HalfPixels>& strip)
{
    using Px = HalfPixels;
    const int x0 = strip.x0, n = strip.x1 - strip.x0;
    const std::size_t lanes = std::size_t(n) * 4;
    PixelRgbaHalf* f = fine + x0;
    strip.wideFine.resize(lanes);
    strip.results.resize(lanes);
    strip.changed.assign(std::size_t(n), 0);
    if (op == LevelOp::AddFill)
        for (int i = 0; i < n; ++i)
            if (!Px::valid(f[i])) resetEmpty<Px>(f[i]);
    if (L.coarse) {
        halfToFloatRow(&f[0].b, strip.wideFine.data(), lanes);
        const bool any = op == LevelOp::AddFill || op == LevelOp::Expand;
        const bool add = op == LevelOp::Add || op == LevelOp::AddFill;
        const __m128 gain = _mm_set1_ps(L.bandGain);
        bool changedAny = false;
        for (int i = 0; i < n; ++i) {
            if (!any && !Px::valid(f[i])) continue;
            const float* s = &strip.sums[std::size_t(i) * 5];
            const float w = s[4];
            if (!(w != 0.0f) || std::isnan(w)) continue;
            const __m128 e = _mm_mul_ps(_mm_loadu_ps(s), _mm_set1_ps(1.0f / w));
            const __m128 v = _mm_loadu_ps(&strip.wideFine[std::size_t(i) * 4]);
            __m128 result;
            if (add)
                result = fromBandDomain4(_mm_add_ps(_mm_mul_ps(gain, v), toBandDomain4(e)));
            else if (op == LevelOp::Expand)
                result = e;
            else
                result = _mm_sub_ps(toBandDomain4(v), toBandDomain4(e));
            _mm_storeu_ps(&strip.results[std::size_t(i) * 4], result);
            strip.changed[std::size_t(i)] = 1;
            changedAny = true;
        }
        if (changedAny) narrowMarked(strip, f, n);
        if (op == LevelOp::Expand)
            for (int i = 0; i < n; ++i)
                if (strip.changed[std::size_t(i)]) f[i].a = 0x3C00;
    }
    if (!out) return;
    PixelRgbaHalf* o = out + x0;
    if (L.mask) {
        // The row's mask weights at once: one pin of the two mask rows rather than two a pixel.
        strip.maskWeights.resize(std::size_t(n));
        L.mask->sampleRow(x0, n, L.levelWidth, float(r) / L.levelHeight, L.level, strip.maskWeights.data());
        // blendByMask on rows widened and narrowed in bulk: a decode of both pixels and an
        // encode per pixel cost more than the blend's arithmetic.
        strip.wideOut.resize(lanes);
        halfToFloatRow(&f[0].b, strip.wideFine.data(), lanes);
        halfToFloatRow(&o[0].b, strip.wideOut.data(), lanes);
        strip.changed.assign(std::size_t(n), 0);
        bool changedAny = false;
        for (int i = 0; i < n; ++i) {
            if (!Px::valid(f[i])) continue;
            if (!Px::valid(o[i])) {
                o[i] = f[i];
                continue;
            }
            float* mixed = &strip.results[std::size_t(i) * 4];
            std::memcpy(mixed, &strip.wideOut[std::size_t(i) * 4], 4 * sizeof(float));
            blendLanesByMask(&strip.wideFine[std::size_t(i) * 4], mixed, strip.maskWeights[std::size_t(i)]);
            strip.changed[std::size_t(i)] = 1;
            changedAny = true;
        }
        if (changedAny) narrowMarked(strip, o, n, true);
        return;
    }
    // Crossfade by opacity into the output row.
    strip.wideOut.resize(lanes);
    halfToFloatRow(&f[0].b, strip.wideFine.data(), lanes);
    halfToFloatRow(&o[0].b, strip.wideOut.data(), lanes);
    strip.changed.assign(std::size_t(n), 0);
    bool changedAny = false;
    for (int i = 0; i < n; ++i) {
        if (!Px::valid(f[i])) continue;
        if (!Px::valid(o[i])) {
            o[i] = f[i];
            continue;
        }
        const float a = strip.wideOut[std::size_t(i) * 4 + 3], b = strip.wideFine[std::size_t(i) * 4 + 3];
        const float d = b > a ? b : a;
        float e = (a - b) / std::max(d, 0.25f) * L.sharpness + 0.5f;
        e = e > 1.0f ? 1.0f : (e < 0.0f ? 0.0f : e);
        const __m128 mixed = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - e), _mm_loadu_ps(&strip.wideFine[std::size_t(i) * 4])),
                                        _mm_mul_ps(_mm_set1_ps(e), _mm_loadu_ps(&strip.wideOut[std::size_t(i) * 4])));
        _mm_storeu_ps(&strip.results[std::size_t(i) * 4], mixed);
        strip.changed[std::size_t(i)] = 1;
        changedAny = true;
        if (a < b) o[i].a = f[i].a;
    }
    if (changedAny) narrowMarked(strip, o, n);
}

template <class Px> void levelRows(const LevelPass& L, LevelOp op, int r0, int r1, LevelStrip<Px>& strip)
{
    using Pixel = typename Px::Pixel;
    const int worker = currentWorkerIndex();
    const int x0 = strip.x0, x1 = strip.x1;
    ExpandRows<Px>& rows = strip.rows;
    std::vector<float>& sums = strip.sums;
    const bool processed = L.postProcessor && (op == LevelOp::Add || op == LevelOp::AddFill || op == LevelOp::Expand);
    for (int r = r0; r < r1; ++r) {
        rows.expand(r, sums);
        RowPin finePin(*L.fine, r, false, worker);
        auto* fine = reinterpret_cast<Pixel*>(finePin.data());
        std::optional<RowPin> outPin, detailPin;
        if (opBlends(op) && L.output) outPin.emplace(*L.output, r, false, worker);
        if (opDetails(op) && L.detail) detailPin.emplace(*L.detail, r, false, worker);
        auto* out = outPin ? reinterpret_cast<Pixel*>(outPin->data()) : nullptr;
        auto* detail = detailPin ? reinterpret_cast<float*>(detailPin->data()) : nullptr;
        if constexpr (Px::code == PixelType::RgbaHalf) {
            if (!processed && op != LevelOp::SubtractFuseBlend) {
                halfLevelRow(L, op, fine, out, r, strip);
                if (detail)
                    for (int x = x0; x < x1; ++x)
                        if (Px::valid(fine[x])) detail[x] += detailOf<Px>(fine[x]) * L.detailWeight;
                continue;
            }
        }
        for (int x = x0; x < x1; ++x) {
            Pixel& f = fine[x];
            const float* s = &sums[std::size_t(x - x0) * 5];
            if (op == LevelOp::AddFill && !Px::valid(f)) resetEmpty<Px>(f);
            if (op != LevelOp::AddFill && op != LevelOp::Expand && !Px::valid(f)) continue;
            if constexpr (Px::code == PixelType::RgbaHalf) {
                if (L.coarse && op == LevelOp::SubtractFuseBlend)
                    fusionSubtractHalf(f, s);
                else if (L.coarse)
                    combine<Px>(f, s, op, L.bandGain);
            } else if (L.coarse) {
                combine<Px>(f, s, op, L.bandGain);
            }
            if (processed) postProcess<Px>(L, f);
            if (out) mergeInto<Px>(L, f, out[x], x, r);
            if (detail && Px::valid(f)) detail[x] += detailOf<Px>(f) * L.detailWeight;
        }
    }
}

// Runs body(r0, r1) over the rows of each band in parallel, bands in order.
template <class Body>
bool bandLoop(ThreadPool& pool, IntRect rect, int bandRows, const ProgressRange* status, Body&& body)
{
    if (bandRows <= 0) bandRows = rect.y1 - rect.y0;
    bandRows = std::max(bandRows, 1);
    const int threads = std::max(1, pool.threadCount());
    for (int y = rect.y0; y < rect.y1; y += bandRows) {
        if (status && status->cancelled()) return false;
        const int end = std::min(rect.y1, y + bandRows);
        const int rows = end - y;
        // A few rows per task, so the cached coarse rows are used again within the task.
        const int tasks = std::min(rows, threads * 4);
        auto task = [&](int t) {
            const int a = y + int(std::int64_t(rows) * t / tasks), b = y + int(std::int64_t(rows) * (t + 1) / tasks);
            if (a < b) body(a, b);
        };
        ThreadPool::parallelFor(pool, 0, tasks, task, LoopSchedule::Indices);
    }
    return !(status && status->cancelled());
}

// Runs body(r0, r1, strip) over the column strips of each band in parallel, bands in order. Each
// strip walks the band's rows downwards with scratch as wide as the strip: the passes hold one
// level row of scratch in all, not one per worker.
template <class Px, class Body>
bool stripLoop(ThreadPool& pool, IntRect rect, int bandRows, const ProgressRange* status, StreamImage* coarse,
               bool wrap, Body&& body)
{
    if (bandRows <= 0) bandRows = rect.y1 - rect.y0;
    bandRows = std::max(bandRows, 1);
    const ColumnStrips chunks = columnChunks(rect.x1 - rect.x0, std::max(1, pool.threadCount()));
    std::vector<LevelStrip<Px>> strips;
    strips.reserve(std::size_t(chunks.count));
    for (int x = rect.x0; x < rect.x1; x += chunks.length)
        strips.emplace_back(coarse, x, std::min(rect.x1, x + chunks.length), wrap);
    for (int y = rect.y0; y < rect.y1; y += bandRows) {
        if (status && status->cancelled()) return false;
        const int end = std::min(rect.y1, y + bandRows);
        ThreadPool::parallelFor(
            pool, 0, int(strips.size()), [&](int s) { body(y, end, strips[std::size_t(s)]); },
            LoopSchedule::Indices);
    }
    return !(status && status->cancelled());
}

IntRect clip(IntRect r, const StreamImage& image)
{
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, image.width()), std::min(r.y1, image.height())};
}

template <class Px>
void mergeRows(const std::vector<StreamImage*>& layers, const std::vector<StreamImage*>& details, const LevelPass& L,
               int r0, int r1, int x0, int x1)
{
    using Pixel = typename Px::Pixel;
    const int worker = currentWorkerIndex();
    const std::size_t n = layers.size();
    for (int r = r0; r < r1; ++r) {
        std::vector<RowPin> pins;
        pins.reserve(n * 2 + 1);
        std::vector<const Pixel*> rows(n);
        std::vector<const float*> detailRows(n, nullptr);
        for (std::size_t i = 0; i < n; ++i) {
            pins.emplace_back(*layers[i], r, true, worker);
            rows[i] = reinterpret_cast<const Pixel*>(pins.back().data());
            if (i < details.size() && details[i]) {
                pins.emplace_back(*details[i], r, true, worker);
                detailRows[i] = reinterpret_cast<const float*>(pins.back().data());
            }
        }
        pins.emplace_back(*L.output, r, false, worker);
        auto* out = reinterpret_cast<Pixel*>(pins.back().data());
        for (int x = x0; x < x1; ++x) {
            float s[3] = {0, 0, 0}, w = 0.0f, a = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const Pixel& p = rows[i][x];
                if (!Px::valid(p)) continue;
                const float op = Px::opacity(p);
                const float wi = (detailRows[i] ? detailRows[i][x] : 0.0f) + 1e-12f;
                for (int c = 0; c < 3; ++c) s[c] += wi * Px::channel(p, c);
                a = std::max(a, op);
                w += wi;
            }
            if (!(a > 0.0f)) continue;
            const float inv = 1.0f / w;
            Pixel m;
            if constexpr (Px::code == PixelType::RgbaHalf) {
                for (int c = 0; c < 3; ++c) floatToHalf(&(&m.b)[c], s[c] * inv);
                floatToHalf(&m.a, a);
            } else {
                m = {s[0] * inv, s[1] * inv, s[2] * inv, a};
            }
            mergeInto<Px>(L, m, out[x], x, r);
        }
    }
}

} // namespace

ColumnStrips columnChunks(int width, int threads)
{
    const int w = std::max(1, width);
    int n = 2 * std::max(1, threads);
    int len = (w + n - 1) / n;
    while (len < 32 && n > 1) {
        n /= 2;
        len = (w + n - 1) / n;
    }
    return {n, len};
}

void postProcessHalfPixel(const PostProcessor& processor, PixelRgbaHalf& pixel, bool toneMap)
{
    PixelRgbaFloat f;
    rgbaHalfToFloat(pixel, f);
    if (toneMap)
        processor.toneMapAndAdjust(f);
    else
        processor.adjustOnly(f);
    rgbaFloatToHalf(f, pixel);
}

bool runLevelOp(const LevelPass& L, LevelOp op, IntRect rect, int bandRows, const ProgressRange* status)
{
    if (!L.fine) return false;
    rect = clip(rect, *L.fine);
    if (rect.empty()) return !(status && status->cancelled());
    const int type = L.fine->pixelType();
    auto run = [&](auto traits) {
        using Px = decltype(traits);
        return stripLoop<Px>(
            L.pool ? *L.pool : poolMain, rect, bandRows, status, L.coarse, L.wrap360,
            [&](int r0, int r1, LevelStrip<Px>& strip) { levelRows<Px>(L, op, r0, r1, strip); });
    };
    switch (type) {
    case PixelType::Rgba16Signed: return run(Signed16Pixels{});
    case PixelType::RgbaHalf: return run(HalfPixels{});
    case PixelType::RgbaFloat: return run(FloatPixels{});
    default: return false;
    }
}

bool mergeLevels(const std::vector<StreamImage*>& layers, const std::vector<StreamImage*>& details,
                 const LevelPass& L, IntRect rect, int bandRows, const ProgressRange* status)
{
    if (layers.empty() || !L.output) return false;
    rect = clip(rect, *L.output);
    if (rect.empty()) return !(status && status->cancelled());
    auto run = [&](auto traits) {
        using Px = decltype(traits);
        return bandLoop(L.pool ? *L.pool : poolMain, rect, bandRows, status,
                        [&](int r0, int r1) { mergeRows<Px>(layers, details, L, r0, r1, rect.x0, rect.x1); });
    };
    switch (L.output->pixelType()) {
    case PixelType::RgbaHalf: return run(HalfPixels{});
    case PixelType::RgbaFloat: return run(FloatPixels{});
    default: return false;
    }
}

void reduceDetail(StreamImage& fine, StreamImage& coarse, bool wrap360, ThreadPool* pool, int rowBegin, int rowEnd)
{
    static constexpr float taps[5] = {1.0f, 4.0f, 6.0f, 4.0f, 1.0f};
    const int fw = fine.width(), fh = fine.height();
    auto body = [&](int y) {
        const int worker = currentWorkerIndex();
        std::vector<float> sum(std::size_t(coarse.width()), 0.0f), weight(std::size_t(coarse.width()), 0.0f);
        for (int dy = 0; dy < 5; ++dy) {
            const int r = 2 * y + dy - 2;
            if (r < 0 || r >= fh) continue; // rows are not repeated at the edges
            RowPin pin(fine, r, true, worker);
            const auto* row = reinterpret_cast<const float*>(pin.data());
            for (int x = 0; x < coarse.width(); ++x) {
                float s = 0.0f, w = 0.0f;
                for (int dx = 0; dx < 5; ++dx) {
                    const int c = levelTapColumn(2 * x + dx - 2, fw, wrap360);
                    if (c < 0) continue;
                    s += taps[dx] * row[c];
                    w += taps[dx];
                }
                sum[std::size_t(x)] += taps[dy] * s;
                weight[std::size_t(x)] += taps[dy] * w;
            }
        }
        RowPin out(coarse, y, false, worker);
        auto* o = reinterpret_cast<float*>(out.data());
        for (int x = 0; x < coarse.width(); ++x)
            o[x] = weight[std::size_t(x)] == 0.0f ? 0.0f : sum[std::size_t(x)] / weight[std::size_t(x)];
    };
    const int from = std::max(rowBegin, 0), to = std::min(rowEnd, coarse.height());
    if (from < to) ThreadPool::parallelFor(pool ? *pool : poolMain, from, to, body, LoopSchedule::Chunks);
}

} // namespace norv::QMRenderer
