// The pyramid steps on stream images: REDUCE (5 x 5 binomial filter, then every second pixel of
// every second row) and EXPAND-and-combine, counting only present pixels. The filters run as
// running sums of neighbouring columns and rows, so each pixel costs eight additions per
// direction instead of 25 multiply-adds. Built without contraction: the sums must not depend on
// the compiler's choice of fused multiply-adds.
#include "engine/image/PixelTypes.h"
#include "engine/image/PyramidFilters.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    friend GraySums operator+(GraySums x, const GraySums& y) { return x += y; }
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
    static void storeReduced(const Sums& s, Pixel& out)
    {
        PixelRgbaFloat f{0, 0, 0, 0};
        if (s.w != 0.0f) {
            const float r = 1.0f / s.w;
            f = {s.c0 * r, s.c1 * r, s.c2 * r, std::min(1.0f, std::max(0.0f, s.a * 0.00390625f))};
        }
        rgbaFloatToHalf(f, out);
    }
    static void storeExpanded(const Sums& s, Pixel& p, bool add)
    {
        const float c[3] = {s.c0 / s.w, s.c1 / s.w, s.c2 / s.w};
        std::uint16_t* channel[3] = {&p.b, &p.g, &p.r};
        for (int k = 0; k < 3; ++k) {
            const float l = halfToFloat(*channel[k]);
            floatToHalf(channel[k], add ? l + c[k] : l - c[k]);
        }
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

// A tap set's sums as separate planes of floats (channel c of column t at [c * length + t]), so
// that the cascades below run down contiguous arrays the compiler vectorises.
template <class Sums> constexpr int planesOf = int(sizeof(Sums) / sizeof(float));

template <class Sums> void scatter(const Sums& s, float* planes, std::size_t length, std::size_t t)
{
    static_assert(std::is_trivially_copyable_v<Sums> && sizeof(Sums) % sizeof(float) == 0);
    float v[planesOf<Sums>];
    std::memcpy(v, &s, sizeof(Sums));
    for (int c = 0; c < planesOf<Sums>; ++c) planes[std::size_t(c) * length + t] = v[c];
}

template <class Sums> Sums gather(const float* planes, std::size_t length, std::size_t t)
{
    float v[planesOf<Sums>];
    for (int c = 0; c < planesOf<Sums>; ++c) v[c] = planes[std::size_t(c) * length + t];
    Sums s;
    std::memcpy(&s, v, sizeof(Sums));
    return s;
}

// out[t] = in[t] + in[t - 1] for t >= 1, the newer tap first as in the running sums.
inline void pairSums(const float* __restrict in, float* __restrict out, std::size_t n)
{
    for (std::size_t t = 1; t < n; ++t) out[t] = in[t] + in[t - 1];
}

struct ColumnRun
{
    std::size_t t;     // first tap position
    int column;        // its source column, -1 outside the image
    std::size_t count; // taps of consecutive columns
};

struct ReduceScratch
{
    std::vector<float> floats;
    std::vector<int> columns;
};
thread_local ReduceScratch reduceScratch;

// The vertical cascade of one row for n kept columns: p0..p3 hold the previous row's
// horizontal sums and first three stages and take this row's; out takes the fourth stage.
inline void verticalStages(const float* __restrict h, float* __restrict p0, float* __restrict p1,
                           float* __restrict p2, float* __restrict p3, float* __restrict out, std::size_t n)
{
    for (std::size_t m = 0; m < n; ++m) {
        const float v1 = h[m] + p0[m];
        const float v2 = v1 + p1[m];
        const float v3 = v2 + p2[m];
        out[m] = v3 + p3[m];
        p0[m] = h[m], p1[m] = v1, p2[m] = v2, p3[m] = v3;
    }
}

// The fourth horizontal stage at the kept (even) columns: s3 at t = 2m + 4 and 2m + 3.
inline void keptColumns(const float* __restrict s3, float* __restrict h, std::size_t n)
{
    for (std::size_t m = 0; m < n; ++m) h[m] = s3[2 * m + 4] + s3[2 * m + 3];
}

// Taps of row[0 .. n) into plane arrays of their own, one store stream per channel.
template <class Format>
void tapPlanes(const typename Format::Pixel* __restrict row, float* __restrict c0, float* __restrict c1,
               float* __restrict c2, float* __restrict a, float* __restrict w, std::size_t n)
{
    for (std::size_t t = 0; t < n; ++t) {
        const RgbaSums s = Format::tap(row[t]);
        c0[t] = s.c0, c1[t] = s.c1, c2[t] = s.c2, a[t] = s.a, w[t] = s.w;
    }
}

template <class Format>
void tapPlanes(const typename Format::Pixel* __restrict row, float* __restrict v, float* __restrict w,
               std::size_t n)
{
    for (std::size_t t = 0; t < n; ++t) {
        const GraySums s = Format::tap(row[t]);
        v[t] = s.v, w[t] = s.w;
    }
}

// Taps of row[0], row[1], ... into the planes at t0, t0 + 1, ...
template <class Format>
void tapRun(const typename Format::Pixel* row, float* planes, std::size_t length, std::size_t t0, std::size_t n)
{
    float* p = planes + t0;
    if constexpr (planesOf<typename Format::Sums> == 5)
        tapPlanes<Format>(row, p, p + length, p + 2 * length, p + 3 * length, p + 4 * length, n);
    else
        tapPlanes<Format>(row, p, p + length, n);
}

// REDUCE of the source rows [rect.y0, rect.y1) into the destination. Each kept pixel (X, Y) is the
// 1-4-6-4-1 sum over rows 2Y - 2 .. 2Y + 2 (row r read as row clamp(r)) of the 1-4-6-4-1 sums
// over columns 2X - 2 .. 2X + 2, each formed as four stages of sums of neighbours:
// s1[j] = a[j] + a[j - 1], s2[j] = s1[j] + s1[j - 1], ... This order of additions fixes the
// result bit for bit; only the kept columns are summed vertically and only the kept pixels
// are stored.
template <class Format>
void reduceStrip(StreamImage& source, StreamImage& destination, const PixelRect& rect, bool wrap)
{
    using Pixel = typename Format::Pixel;
    using Sums = typename Format::Sums;
    constexpr int planes = planesOf<Sums>;
    const int width = source.width();
    const int height = source.height();
    // Kept columns: even x in [x0, x1) with x / 2 inside the destination; likewise rows.
    const int xFirst = rect.x0 + (rect.x0 & 1);
    const int xEnd = std::min(rect.x1, 2 * destination.width());
    const int yFirst = rect.y0 + (rect.y0 & 1);
    const int yEnd = std::min(rect.y1, 2 * destination.height());
    if (xFirst >= xEnd || yFirst >= yEnd) return;
    const int kept = (xEnd - xFirst + 1) / 2;
    const int yLast = yFirst + 2 * ((yEnd - yFirst - 1) / 2);
    // Taps of source columns xFirst - 2 .. xFirst + 2 * kept, at t = column - (xFirst - 2).
    const std::size_t length = std::size_t(2 * kept + 3);
    const std::size_t columns = std::size_t(kept);
    // The working rows come from the thread's scratch, kept from strip to strip: allocating and
    // clearing them afresh for every strip cost more than the filter. std::bad_alloc passes to
    // the loop.
    ReduceScratch& scratch = reduceScratch;
    const std::size_t rowFloats = length * planes;
    const std::size_t columnFloats = columns * planes;
    if (scratch.floats.size() < 4 * rowFloats + 6 * columnFloats)
        scratch.floats.resize(4 * rowFloats + 6 * columnFloats);
    if (scratch.columns.size() < length) scratch.columns.resize(length);
    float* const taps = scratch.floats.data();
    float* const s1 = taps + rowFloats;
    float* const s2 = s1 + rowFloats;
    float* const s3 = s2 + rowFloats;
    float* const horizontal = s3 + rowFloats;
    float* const reduced = horizontal + columnFloats;
    // Vertical state of every kept column: the previous row's horizontal sums and its first
    // three stages (the kept sums never depend on their starting values).
    float* const previous = reduced + columnFloats;
    std::fill(previous, previous + 4 * columnFloats, 0.0f);
    int* const sourceColumn = scratch.columns.data();
    for (std::size_t t = 0; t < length; ++t) sourceColumn[t] = mapColumn(xFirst - 2 + int(t), width, wrap);
    // Consecutive source columns in runs (the inside of the image is one), columns outside alone.
    std::vector<ColumnRun> runs;
    for (std::size_t t = 0; t < length;) {
        const int c = sourceColumn[t];
        std::size_t count = 1;
        if (c >= 0)
            while (t + count < length && sourceColumn[t + count] == c + int(count)) ++count;
        runs.push_back({t, c, count});
        t += count;
    }
    const int index = currentWorkerIndex();

    for (int r = yFirst - 2; r <= yLast + 2; ++r) {
        {
            RowPin sourceRow(source, clampRow(r, height), true, index);
            const Pixel* row = sourceRow.as<Pixel>();
            for (const ColumnRun& run : runs) {
                if (run.column < 0)
                    scatter(Sums{}, taps, length, run.t);
                else
                    tapRun<Format>(row + run.column, taps, length, run.t, run.count);
            }
        }
        for (int c = 0; c < planes; ++c) {
            const std::size_t o = std::size_t(c) * length;
            pairSums(&taps[o], &s1[o], length);
            pairSums(&s1[o], &s2[o], length);
            pairSums(&s2[o], &s3[o], length);
            keptColumns(&s3[o], &horizontal[std::size_t(c) * columns], columns);
        }
        const bool output = r - 2 >= yFirst && ((r - 2 - yFirst) & 1) == 0;
        std::optional<RowPin> destinationRow;
        if (output) destinationRow.emplace(destination, (r - 2) / 2, false, index);
        for (int c = 0; c < planes; ++c) {
            float* p = &previous[std::size_t(c) * 4 * columns];
            verticalStages(&horizontal[std::size_t(c) * columns], p, p + columns, p + 2 * columns,
                           p + 3 * columns, &reduced[std::size_t(c) * columns], columns);
        }
        if (output) {
            Pixel* out = destinationRow->as<Pixel>() + xFirst / 2;
            for (std::size_t m = 0; m < columns; ++m)
                Format::storeReduced(gather<Sums>(reduced, columns, m), out[m]);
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
