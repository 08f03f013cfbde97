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
        if (!present(p)) return {};
        return {float(p.b), float(p.g), float(p.r), float(65280 - p.a) * 1.5318628e-5f, 1.0f};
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
        if (!present(p)) return {};
        return {p.b, p.g, p.r, p.a, 1.0f};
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

// REDUCE of the source rows [rect.y0, rect.y1) into the destination. Source row r is read as
// row clamp(r); after row r the vertical cascade holds the 5 x 5 sums centred on row r - 2, and
// after column j the horizontal cascade the 1-4-6-4-1 sum centred on column j - 2.
template <class Format>
void reduceStrip(StreamImage& source, StreamImage& destination, const PixelRect& rect, bool wrap)
{
    using Pixel = typename Format::Pixel;
    using Sums = typename Format::Sums;
    const int width = source.width();
    const int height = source.height();
    const int columns = rect.x1 - rect.x0; // outputs can only sit at k in [x0, x1)
    // Vertical cascade state for every column k: the horizontal sums of the previous row and the
    // first three stages of the previous rows' pairwise sums. std::bad_alloc passes to the loop.
    std::vector<Sums> previous(std::size_t(columns) * 4);
    std::vector<Sums> horizontal(static_cast<std::size_t>(columns));
    const int index = currentWorkerIndex();

    for (int r = rect.y0 - 2; r <= rect.y1 + 1; ++r) {
        {
            RowPin sourceRow(source, clampRow(r, height), true, index);
            const Pixel* row = sourceRow.as<Pixel>();
            Sums h1{}, h2{}, h3{}, h0{}; // previous a, s1, s2, s3
            for (int j = rect.x0 - 2; j <= rect.x1 + 1; ++j) {
                const int c = mapColumn(j, width, wrap);
                const Sums a = c < 0 ? Sums{} : Format::tap(row[c]);
                const Sums s1 = a + h0;
                const Sums s2 = s1 + h1;
                const Sums s3 = s2 + h2;
                const Sums s4 = s3 + h3;
                h0 = a, h1 = s1, h2 = s2, h3 = s3;
                const int k = j - 2;
                if (k >= rect.x0) horizontal[std::size_t(k - rect.x0)] = s4;
            }
        }
        const int centre = r - 2;
        const bool output =
            centre >= rect.y0 && centre < rect.y1 && centre % 2 == 0 && centre / 2 < destination.height();
        std::optional<RowPin> destinationRow;
        if (output) destinationRow.emplace(destination, centre / 2, false, index);
        for (int k = 0; k < columns; ++k) {
            Sums* p = &previous[std::size_t(k) * 4];
            const Sums v1 = horizontal[std::size_t(k)] + p[0];
            const Sums v2 = v1 + p[1];
            const Sums v3 = v2 + p[2];
            const Sums v4 = v3 + p[3];
            p[0] = horizontal[std::size_t(k)], p[1] = v1, p[2] = v2, p[3] = v3;
            const int x = rect.x0 + k;
            if (output && x % 2 == 0 && x / 2 < destination.width())
                Format::storeReduced(v4, destinationRow->as<Pixel>()[x / 2]);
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
    if (r.x1 > r.x0 && r.y1 > r.y0) reduceStrip<GrayFormat>(source, destination, r, wrap);
    return true;
}

template class tImageFilters<StreamImage>;

} // namespace norv::QMRenderer
