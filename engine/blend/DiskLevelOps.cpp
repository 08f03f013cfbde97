// Out-of-core level operations: expand-and-combine and reduce on column strips of stream-image
// levels, and the strip and row loops of the layer blend. Sums run as four-lane single-precision
// vectors in the stated order of additions; built without contraction, so the pixels do not
// depend on the compiler's use of fused multiply-adds.
#include "engine/blend/DiskLevelOps.h"

#include "engine/blend/DiskLevelKernels.h"
#include "engine/blend/LevelPixels.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace norv::QMRenderer {
namespace {

// B, G, R and opacity (or their sums) in one vector register; lanes add independently, in the
// order a scalar filter would.
using Lanes = float __attribute__((vector_size(16)));

// A sample or a weighted sum of samples: the four lanes and the weight of the present ones.
struct Cell
{
    // A default Cell stands for an absent tap: adding it changes neither the sums nor the weight.
    Lanes v{};
    float n = 0.0f;
};
inline Cell operator+(const Cell& a, const Cell& b)
{
    // The weight travels with the sums, so dividing by n at the end gives the mean over the
    // present samples, however many were missing at an edge or a hole.
    return {a.v + b.v, a.n + b.n};
}
inline Cell scaled(float k, const Cell& a)
{
    return {k * a.v, k * a.n};
}

// Opacity of a 16-bit pixel: (65280 - T) / 65280.
constexpr float opacityScale = 1.5318628e-5f;

Cell sampleOf(const PixelRgba16Signed& p)
{
    // The same limit as in the 16-bit row blend: a transparency of 0xFF00 or more is an absent
    // sample. A value of 32640 gives an opacity of about 0.5.
    if (!(p.a < 0xFF00)) return {};
    return {Lanes{float(p.b), float(p.g), float(p.r), float(65280 - int(p.a)) * opacityScale}, 1.0f};
}
Cell sampleOf(const PixelRgbaHalf& p)
{
    // Valid half pixels are widened, so the filter sums run in single precision for each pixel
    // type.
    if (!HalfPixels::valid(p)) return {};
    PixelRgbaFloat f;
    rgbaHalfToFloat(p, f);
    return {Lanes{f.b, f.g, f.r, f.a}, 1.0f};
}
Cell sampleOf(const PixelRgbaFloat& p)
{
    if (p.a <= 0.0f) return {}; // a NaN opacity counts as present
    return {Lanes{p.b, p.g, p.r, p.a}, 1.0f};
}

inline float clampedCoverage(float a)
{
    // The argument order matters for NaN: std::max(0.0f, a) returns its first argument when the
    // comparison fails, so a NaN coverage becomes 0.
    return std::min(1.0f, std::max(0.0f, a));
}

// ---- Reduce ----

void storeReduced(const Cell& s, PixelRgba16Signed& out)
{
    // No present sample under the whole window gives an empty pixel, and the divisions below need
    // a weight above zero.
    if (s.n == 0.0f) {
        out = {0, 0, 0, 0xFFFF};
        return;
    }
    // Exact division: a mean that lies half-way rounds up, which a multiplied reciprocal can miss.
    out.b = std::int16_t(int(s.v[0] / s.n + 0.5f));
    out.g = std::int16_t(int(s.v[1] / s.n + 0.5f));
    out.r = std::int16_t(int(s.v[2] / s.n + 0.5f));
    // Colours are divided by the present weight, but opacity by the full 256 (0.00390625 is 1 /
    // 256). Opaque samples covering half the window keep their colour and get an opacity of about
    // 0.5, stored as 32640.
    const float o = clampedCoverage(s.v[3] * 0.00390625f);
    // Scaling by 65279 keeps the faintest result at 0xFEFF, just below the 0xFF00 limit, so a
    // pixel that had a sample stays present on the next level.
    out.a = o >= 1.0f ? std::uint16_t(0) : std::uint16_t(int((1.0f - o) * 65279.0f + 0.5f));
}
void storeReduced(const Cell& s, PixelRgbaFloat& out)
{
    // Empty is opacity 0 here, the value sampleOf rejects when this level is reduced in turn.
    if (s.n == 0.0f) {
        out = {0, 0, 0, 0};
        return;
    }
    const float r = 1.0f / s.n;
    out = {s.v[0] * r, s.v[1] * r, s.v[2] * r, clampedCoverage(s.v[3] * 0.00390625f)};
}
void storeReduced(const Cell& s, PixelRgbaHalf& out)
{
    PixelRgbaFloat f;
    // Goes through the float version, so half levels get the same normalisation and coverage.
    storeReduced(s, f);
    rgbaFloatToHalf(f, out);
}

// Fine rows y0 - 2 .. y1 + 1 top to bottom. Per row, the horizontal 1-4-6-4-1 sums at the even
// columns of the strip come from four stages of sums of neighbouring taps; down the columns, the
// same four stages keep their last values in four column buffers, and every second row the
// fourth stage is a coarse pixel.
template <class Pixel>
void reduceStrip(StreamImage& fine, StreamImage& coarse, const IntRect& s, bool wrap,
                 const std::function<void(double)>* progress)
{
    const int fw = fine.width(), fh = fine.height(), cw = coarse.width(), ch = coarse.height();
    // An odd left edge rounds up, so strips sharing an edge do not write the same coarse column:
    // with an edge at 65, fine column 64 belongs to the left strip and the right one starts at 66.
    const int xFirst = s.x0 + (s.x0 & 1);
    const int xEnd = std::min({s.x1, fw, 2 * cw});
    if (xFirst >= xEnd || s.y0 >= s.y1) return;
    // Even columns in the strip: xFirst = 0 and xEnd = 7 keep 0, 2, 4 and 6. These need taps -2 ..
    // 8, which is the length of 11 below.
    const std::size_t kept = std::size_t((xEnd - xFirst + 1) / 2);
    // Taps of columns xFirst - 2 .. xFirst + 2 * kept + 1.
    const std::size_t length = 2 * kept + 3;
    std::vector<int> columns(length);
    // The tap columns are the same for each row, so the wrap and edge decisions are made once; a
    // negative entry marks a tap without a sample.
    for (std::size_t t = 0; t < length; ++t) columns[t] = levelTapColumn(xFirst - 2 + int(t), fw, wrap);
    std::vector<Cell> taps(length), h(kept);
    std::vector<Cell> column[4] = {std::vector<Cell>(kept), std::vector<Cell>(kept), std::vector<Cell>(kept),
                                   std::vector<Cell>(kept)};
    const int worker = currentWorkerIndex();
    // The vertical filter is centred two rows behind the row being read, so reading starts two
    // rows early and goes on until the strip's last row can be the centre.
    for (int r = s.y0 - 2; r <= s.y1 + 1; ++r) {
        if (progress && *progress && r % 10 == 0) (*progress)(-1.0);
        {
            // Rows beyond the level repeat the edge row, unlike columns, where a tap outside may
            // be absent. The mask reduce differs: it leaves missing rows out and lowers the
            // weight.
            RowPin pin(fine, std::clamp(r, 0, fh - 1), true, worker);
            const Pixel* row = pin.as<Pixel>();
            for (std::size_t t = 0; t < length; ++t)
                taps[t] = columns[t] < 0 ? Cell{} : sampleOf(row[columns[t]]);
        }
        // Stage k at tap t is stage k - 1 at t plus stage k - 1 at t - 1; kept column m is the
        // fourth stage at tap 2m + 4.
        Cell s1a = taps[1] + taps[0], s1b = taps[2] + taps[1], s2 = s1b + s1a;
        // For m = 0 the stages build t0 + 2 t1 + t2, then t0 + 3 t1 + 3 t2 + t3, then h = t0 + 4
        // t1 + 6 t2 + 4 t3 + t4. Carrying s1b and s2 over moves the window on by two taps without
        // summing the shared ones again.
        for (std::size_t m = 0; m < kept; ++m) {
            const Cell* a = &taps[2 * m];
            const Cell s1c = a[3] + a[2], s1d = a[4] + a[3];
            const Cell s2c = s1c + s1b, s2d = s1d + s1c;
            const Cell s3c = s2c + s2, s3d = s2d + s2c;
            h[m] = s3d + s3c;
            s1b = s1d, s2 = s2d;
        }
        const int Y = r - 2;
        // The first row that can be emitted is reached at r = y0 + 2, when five rows have gone
        // through the buffers and their zero start values no longer count. Odd rows and rows
        // outside the level are not stored.
        const bool emit = Y >= s.y0 && Y < fh && (Y & 1) == 0 && Y / 2 < ch;
        std::vector<Cell>& v0 = column[0];
        std::vector<Cell>& v1 = column[1];
        std::vector<Cell>& v2 = column[2];
        std::vector<Cell>& v3 = column[3];
        if (!emit) {
            for (std::size_t m = 0; m < kept; ++m) {
                // Rows that give no output must still pass through the stages, or the next coarse
                // row would miss their share. The new sums are formed from the old buffers before
                // these are overwritten.
                const Cell t1 = h[m] + v0[m], t2 = t1 + v1[m], t3 = t2 + v2[m];
                v0[m] = h[m], v1[m] = t1, v2[m] = t2, v3[m] = t3;
            }
            continue;
        }
        RowPin out(coarse, Y / 2, false, worker);
        Pixel* o = out.as<Pixel>() + xFirst / 2;
        for (std::size_t m = 0; m < kept; ++m) {
            const Cell t1 = h[m] + v0[m], t2 = t1 + v1[m], t3 = t2 + v2[m];
            // The fourth stage completes the 1-4-6-4-1 sum down the columns; with all samples
            // present its weight is 16 * 16 = 256, the divisor storeReduced uses for opacity.
            storeReduced(t3 + v3[m], o[m]);
            v0[m] = h[m], v1[m] = t1, v2[m] = t2, v3[m] = t3;
        }
    }
}

// ---- Expand and combine ----

enum class Combine
{
    // Fine minus expanded coarse, leaving the band-pass detail; empty fine pixels are left alone.
    Subtract,
    // Fine plus expanded coarse, with empty fine pixels first reset to black so that the coarse
    // colour fills them.
    AddFill,
    // Fine plus expanded coarse for present pixels; empty ones stay empty.
    Add
};

template <class Px> void combinePixel(typename Px::Pixel& f, const Cell& s, Combine op)
{
    // Without a coarse sample there is nothing to add or subtract, and the pixel keeps its value.
    if (s.n == 0.0f) return;
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        const float inv = 1.0f / s.n;
        for (int c = 0; c < 3; ++c) {
            std::int16_t& v = (&f.b)[c];
            // Adding half the weight rounds to nearest for non-negative sums: 6440 over a weight
            // of 64 is 100.625 and gives 101.
            const int q = int(std::trunc((s.v[c] + s.n * 0.5f) * inv));
            // Adding clamps to 32767, so the doubling in finishPixel reaches at most 65534 and
            // does not overflow.
            v = op == Combine::Subtract ? std::int16_t(std::uint16_t(int(v) - q)) // band-pass wraps
                                        : std::int16_t(std::clamp(int(v) + q, 0, 32767));
        }
    } else {
        const float r = 1.0f / s.n;
        for (int c = 0; c < 3; ++c) {
            const float e = s.v[c] * r, v = Px::channel(f, c);
            // Subtracting converts both colours to the band domain and stores the difference
            // there. Adding therefore takes v as it is, converts only the expanded colour, and
            // brings the sum back.
            const float result = op == Combine::Subtract ? toBandDomain(v) - toBandDomain(e)
                                                         : fromBandDomain(v + toBandDomain(e));
            if constexpr (Px::code == PixelType::RgbaHalf)
                floatToHalf(&(&f.b)[c], result);
            else
                (&f.b)[c] = result;
        }
    }
}

template <class Px> void finishPixel(typename Px::Pixel& f)
{
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        // Doubling through unsigned arithmetic avoids signed overflow: 32767 becomes the bit
        // pattern of 65534, to be read as unsigned from then on. This must run once, after the
        // last addition.
        for (int c = 0; c < 3; ++c) (&f.b)[c] = std::int16_t(std::uint16_t(std::uint16_t((&f.b)[c]) << 1));
        f.a = 0;
    } else if constexpr (Px::code == PixelType::RgbaHalf) {
        if (Px::valid(f)) f.a = 0x3C00;
    } else {
        f.a = 1.0f;
    }
}

// Makes an empty pixel black with a tiny but non-zero opacity, so that it counts as present when
// the next finer level samples it. For 16 bits, 0xFE00 is one step of the top byte below the empty
// limit.
template <class Px> void resetEmptyPixel(typename Px::Pixel& f)
{
    if constexpr (Px::code == PixelType::Rgba16Signed)
        f = {0, 0, 0, 0xFE00};
    else if constexpr (Px::code == PixelType::RgbaHalf)
        f = {0, 0, 0, 0x1800}; // 2^-9
    else
        f = {0.0f, 0.0f, 0.0f, 0.000030517578125f}; // 2^-15
}

// Coarse rows floor(y0 / 2) - 1 .. ceil(y1 / 2), top to bottom. Each coarse row is filtered
// across the strip's fine columns (even fine column 2j - 2: 1-6-1 around coarse column j - 1;
// odd 2j - 1: 4-4), the last three such rows are kept, and they give the fine rows 2i - 2
// (1-6-1) and 2i - 1 (4-4) of coarse row i.
template <class Px>
void expandStrip(StreamImage& fine, StreamImage& coarse, const IntRect& s, bool wrap, Combine op, bool finish)
{
    using Pixel = typename Px::Pixel;
    const int cw = coarse.width(), ch = coarse.height();
    const int n = s.x1 - s.x0;
    if (n <= 0 || s.y0 >= s.y1 || cw <= 0 || ch <= 0) return;
    // One coarse column more on each side than the strip covers: for fine columns 10 .. 20 the
    // taps run from 4 to 11, as column 10 reads 4, 5, 6 and column 20 reads 9, 10, 11.
    const int jFirst = (s.x0 >> 1) - 1, jLast = ((s.x1 + 1) >> 1);
    std::vector<Cell> taps(std::size_t(jLast - jFirst + 1));
    std::vector<Cell> rows[3] = {std::vector<Cell>(std::size_t(n)), std::vector<Cell>(std::size_t(n)),
                                 std::vector<Cell>(std::size_t(n))};
    std::vector<Cell> sums(static_cast<std::size_t>(n));
    const int worker = currentWorkerIndex();

    // The coarse loop also yields fine rows just outside the strip; they are dropped here, so the
    // loop needs no special first or last pass.
    auto combineRow = [&](int y) {
        if (y < s.y0 || y >= s.y1) return;
        RowPin pin(fine, y, false, worker);
        Pixel* out = pin.as<Pixel>();
        if (!out) return;
        for (int k = 0; k < n; ++k) {
            Pixel& f = out[s.x0 + k];
            if (!Px::valid(f)) {
                // Subtract and Add pass over empty pixels, which then also skip the finishing step
                // and stay empty.
                if (op != Combine::AddFill) continue;
                resetEmptyPixel<Px>(f);
            }
            combinePixel<Px>(f, sums[std::size_t(k)], op);
            // Finishing has to follow the addition, since it doubles 16-bit colour and overwrites
            // the opacity.
            if (finish) finishPixel<Px>(f);
        }
    };

    // For fine rows 10 .. 20, coarse rows 4 .. 11 are read. The first output comes at i = 6 with
    // rows 10 and 11, the last at i = 11 with row 20; row 21 is dropped.
    const int first = (s.y0 >> 1) - 1, last = (s.y1 + 1) >> 1;
    for (int i = first; i <= last; ++i) {
        {
            // Above and below the level the edge row is repeated, while columns outside may be
            // absent.
            RowPin pin(coarse, std::clamp(i, 0, ch - 1), true, worker);
            const Pixel* row = pin.as<Pixel>();
            for (int j = jFirst; j <= jLast; ++j) {
                const int c = levelTapColumn(j, cw, wrap);
                taps[std::size_t(j - jFirst)] = c < 0 ? Cell{} : sampleOf(row[c]);
            }
        }
        // The three buffers are used in turn, the new row replacing the oldest. It must be filled
        // before the sums below, which read all three.
        std::vector<Cell>& current = rows[std::size_t((i - first) % 3)];
        for (int k = 0; k < n; ++k) {
            const int x = s.x0 + k;
            const Cell* t = &taps[std::size_t((x >> 1) - jFirst)]; // coarse column x / 2
            // Either form weighs 8 when its samples are present, and so does each vertical one,
            // which makes 64 for a full window.
            current[std::size_t(k)] =
                (x & 1) == 0 ? scaled(6.0f, t[0]) + t[-1] + t[1] : scaled(4.0f, t[0] + t[1]);
        }
        // The first two coarse rows just fill the buffers; an output needs the row before and the
        // row after its centre.
        if (i - first < 2) continue;
        const std::vector<Cell>& before2 = rows[std::size_t((i - first - 2) % 3)];
        const std::vector<Cell>& before1 = rows[std::size_t((i - first - 1) % 3)];
        // Fine row 2i - 2 sits exactly on coarse row i - 1, so that row takes the weight of 6.
        for (int k = 0; k < n; ++k)
            sums[std::size_t(k)] =
                scaled(6.0f, before1[std::size_t(k)]) + before2[std::size_t(k)] + current[std::size_t(k)];
        combineRow(2 * i - 2);
        // Fine row 2i - 1 lies half-way between coarse rows i - 1 and i, so both count the same.
        for (int k = 0; k < n; ++k)
            sums[std::size_t(k)] = scaled(4.0f, before1[std::size_t(k)] + current[std::size_t(k)]);
        combineRow(2 * i - 1);
    }
}

void expandRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap, Combine op,
                bool finish)
{
    // The fine level's type decides how both levels are read, so the two must hold the same pixel
    // type. Types outside the three cases leave the level unchanged.
    switch (canonicalPixelType(fine.pixelType())) {
    case PixelType::Rgba16Signed:
        expandStrip<Signed16Pixels>(fine, coarse, strip, wrap, op, finish);
        break;
    case PixelType::RgbaHalf:
        expandStrip<HalfPixels>(fine, coarse, strip, wrap, op, finish);
        break;
    case PixelType::RgbaFloat:
        expandStrip<FloatPixels>(fine, coarse, strip, wrap, op, finish);
        break;
    default:
        break;
    }
}

// ---- Loops ----

// Ticks the blender's progress callback with -1 (no fraction): keeps the interface responsive.
ProgressFn tickerOf(const ProgressRange* status)
{
    if (!status || !status->progress) return {};
    // The function keeps the pointer, so the status has to outlive the loop it is passed to.
    return [status](double) { status->progress(-1.0); };
}

IntRect stripOf(const IntRect& rect, int stripWidth, int k)
{
    // The last strip is cut at the rectangle's edge: 200 columns in strips of 64 end with one of
    // 8.
    return {rect.x0 + k * stripWidth, rect.y0, std::min(rect.x1, rect.x0 + (k + 1) * stripWidth), rect.y1};
}

// Runs body(strip) for every column strip of rect, one stride task per strip.
template <class Body> void forEachStrip(const IntRect& rect, const ProgressRange* status, Body body)
{
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return;
    const int width = levelStripWidth(rect.x1 - rect.x0);
    const int strips = levelStripCount(rect.x1 - rect.x0, width);
    // Strips may read the same source columns, but each writes its own columns of the target
    // level, so they need no locking or order among themselves.
    ThreadPool::parallelFor(
        poolMain, 0, strips, [&](int k) { body(stripOf(rect, width, k)); }, LoopSchedule::Strides,
        tickerOf(status));
}

void runExpand(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap,
               const ProgressRange& status, Combine op, bool finish)
{
    LevelStripJob job;
    job.fine = &fine, job.coarse = &coarse, job.wrap360 = wrap, job.finish = finish;
    // Clipped to the fine level because the strip code indexes its rows without a bounds check;
    // wrapping concerns the coarse taps alone.
    job.rect = {std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, fine.width()),
                std::min(rect.y1, fine.height())};
    if (job.rect.x1 > job.rect.x0) job.stripWidth = levelStripWidth(job.rect.x1 - job.rect.x0);
    forEachStrip(job.rect, &status, [&job, op](const IntRect& strip) {
        expandRect(*job.fine, *job.coarse, strip, job.wrap360, op, job.finish);
    });
    status.report(-1.0);
}

} // namespace

int levelStripWidth(int columns)
{
    // One strip per thread, rounded up, but at least 64 columns: 1000 columns on 8 threads give
    // strips of 125, while 200 columns give strips of 64 and thus four tasks.
    const int threads = std::max(1, poolMain.threadCount());
    return std::max(64, (columns + threads - 1) / threads);
}

int levelStripCount(int columns, int stripWidth)
{
    // Rounds up so that a partial last strip is counted. stripWidth must be positive, as
    // levelStripWidth guarantees.
    return columns <= 0 ? 0 : (columns + stripWidth - 1) / stripWidth;
}

void expandSubtractRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360, bool)
{
    // The unnamed flag is ignored: a band-pass level is not a final image and must not be made
    // opaque or doubled.
    expandRect(fine, coarse, strip, wrap360, Combine::Subtract, false);
}
void expandAddFillRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360,
                       bool finish)
{
    // The strip is used as given, without the clipping the level versions do, so it must lie
    // inside the fine level. The same holds for the other two strip versions.
    expandRect(fine, coarse, strip, wrap360, Combine::AddFill, finish);
}
void expandAddRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360, bool finish)
{
    expandRect(fine, coarse, strip, wrap360, Combine::Add, finish);
}

void expandSubtractLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                         const ProgressRange& status)
{
    // The coarse level is read as it stands and must still hold full colours, so a pyramid is
    // turned into bands from level 0 upwards, each level before the next coarser one.
    runExpand(fine, coarse, rect, wrap360, status, Combine::Subtract, false);
}
void expandAddFillLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                        const ProgressRange& status, bool finish)
{
    runExpand(fine, coarse, rect, wrap360, status, Combine::AddFill, finish);
}
void expandAddLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                    const ProgressRange& status, bool finish)
{
    // Here the coarse level must already be a full image again, so a pyramid is summed from its
    // coarsest level down to level 0, with finish set for the last step at most.
    runExpand(fine, coarse, rect, wrap360, status, Combine::Add, finish);
}

void reduceRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360,
                const std::function<void(double)>* progress)
{
    const int type = canonicalPixelType(fine.pixelType());
    // Source and target are accessed through one pixel type, so levels of different types are left
    // untouched.
    if (canonicalPixelType(coarse.pixelType()) != type) return;
    switch (type) {
    case PixelType::Rgba16Signed:
        reduceStrip<PixelRgba16Signed>(fine, coarse, strip, wrap360, progress);
        break;
    case PixelType::RgbaHalf:
        reduceStrip<PixelRgbaHalf>(fine, coarse, strip, wrap360, progress);
        break;
    case PixelType::RgbaFloat:
        reduceStrip<PixelRgbaFloat>(fine, coarse, strip, wrap360, progress);
        break;
    default:
        break;
    }
}

bool reduceLevelStrips(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                       const ProgressRange* status)
{
    const IntRect r{std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, fine.width()),
                    std::min(rect.y1, fine.height())};
    // The strips get no progress callback of their own; the loop's ticker does the reporting. The
    // function returns true even when the rectangle is empty or the type has no reduce.
    forEachStrip(r, status, [&](const IntRect& strip) { reduceRect(fine, coarse, strip, wrap360); });
    if (status) status->report(-1.0);
    return true;
}

namespace {

// One row of a blend over columns x0 .. x1 - 1.
void blendRowOf(StreamImage& result, StreamImage& layer, StreamImage& mask, int type, int y, int x0, int x1,
                bool dither, int worker)
{
    // Mask and layer are pinned for reading and the result for writing, all at the same row
    // number, so the three levels must share their geometry.
    RowPin m(mask, y, true, worker), l(layer, y, true, worker), r(result, y, false, worker);
    if (type == PixelType::Rgba16Signed) {
        // Passing y as the dither row gives the same rounding for column strips and whole rows,
        // since the generator is seeded by row and column; -1 switches dither off.
        blendRow(r.as<PixelRgba16Signed>(), l.as<PixelRgba16Signed>(), x0, x1, m.data(), dither ? y : -1);
    } else if (type == PixelType::RgbaHalf) {
        blendRow(r.as<PixelRgbaHalf>(), l.as<PixelRgbaHalf>(), x0, x1, m.data());
    } else {
        // Takes the remaining type to be float, so callers test blendable first.
        blendRow(r.as<PixelRgbaFloat>(), l.as<PixelRgbaFloat>(), x0, x1, m.data());
    }
}

bool blendable(const StreamImage& result)
{
    const int type = canonicalPixelType(result.pixelType());
    return type == PixelType::Rgba16Signed || type == PixelType::RgbaHalf || type == PixelType::RgbaFloat;
}

} // namespace

void blendRect(StreamImage& result, StreamImage& layer, StreamImage& mask, const IntRect& strip, bool dither,
               const std::function<void(double)>* progress)
{
    if (!blendable(result)) return;
    const int type = canonicalPixelType(result.pixelType());
    const int worker = currentWorkerIndex();
    for (int y = strip.y0; y < strip.y1; ++y) {
        // Ticks on each tenth row, with no fraction, as reduceStrip does.
        if (progress && *progress && y % 10 == 0) (*progress)(-1.0);
        blendRowOf(result, layer, mask, type, y, strip.x0, strip.x1, dither, worker);
    }
}

void blendLevelStrips(StreamImage& result, StreamImage& layer, StreamImage& mask, const IntRect& rect,
                      bool dither, const ProgressRange* status)
{
    // Unlike the reduce and the expansions, the rectangle is not clipped here and must already lie
    // inside all three levels.
    forEachStrip(rect, status, [&](const IntRect& strip) { blendRect(result, layer, mask, strip, dither); });
}

void blendLevelRow(const BlendLevelJob& job, int y)
{
    if (!blendable(*job.result)) return;
    // Blends the job's full column range in one go, the unit of work for blendLevelRows and for a
    // caller that steps through rows itself.
    blendRowOf(*job.result, *job.layer, *job.mask, canonicalPixelType(job.result->pixelType()), y,
               job.rect.x0, job.rect.x1, job.dither, currentWorkerIndex());
}

void blendLevelRows(const BlendLevelJob& job, const ProgressRange* status)
{
    if (job.rect.x1 <= job.rect.x0) return;
    // A blended row depends on no other row, so the rows may run in any order and on any thread
    // with the same result.
    ThreadPool::parallelFor(
        poolMain, job.rect.y0, job.rect.y1, [&job](int y) { blendLevelRow(job, y); }, LoopSchedule::Strides,
        tickerOf(status));
}

} // namespace norv::QMRenderer
