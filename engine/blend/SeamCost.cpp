/*
 * Builds an 8-bit cost per pixel that is low where two images carry the same fine detail and
 * brightness. A pixel format trait (16-bit, half or float) picks one instance of the row loop,
 * which goes over the image twice. The first pass collects the brightness ratios of the overlap
 * into a histogram, whose median becomes the normal ratio between the images. The second pass
 * compares each image's detail against its own coarser level, shapes the result with the tone
 * table and raises it where the ratio departs from that median. The median must be settled before
 * the first raise, hence the two passes.
 */
#include "engine/blend/SeamCost.h"

#include "engine/blend/SeamContours.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace norv::QMRenderer {

namespace {

// Odd-symmetric compression: differences near zero are stretched and large values squeezed, so 1
// stays 1 while 6 becomes sqrt(3.5 - 0.5), about 1.73. NaN fails both tests and gives 0.
float bandTransform(float v)
{
    if (v > 0.0f) return std::sqrt(std::sqrt(2.0f * v + 0.25f) - 0.5f);
    if (v < 0.0f) return -std::sqrt(std::sqrt(-2.0f * v + 0.25f) - 0.5f);
    return 0.0f;
}

// One horizontal interpolation result. A count of 0 means neither neighbour was present, and the
// values are then only zeros, not a colour.
struct Sample
{
    float v[4] = {0, 0, 0, 0};
    int count = 0;
};

struct Cost16
{
    using Pixel = PixelRgba16Signed;
    // The 16-bit alpha runs the other way from the float formats: high values, from 0xFF00 on,
    // mean an empty pixel.
    static bool present(const Pixel& p) { return p.a < 0xFF00; }
    static void values(const Pixel& p, float* v)
    {
        v[0] = float(p.b), v[1] = float(p.g), v[2] = float(p.r), v[3] = float(p.a);
    }
    static void normalise(float* v)
    {
        // Only the three colours are scaled, to about -1 .. 1; alpha keeps its raw value in every
        // trait.
        for (int k = 0; k < 3; ++k) v[k] *= 1.0f / 32767.0f;
    }
    static constexpr float unit = 32767.0f;
};

struct CostHalf
{
    using Pixel = PixelRgbaHalf;
    // Tested on the raw bits: a set sign bit, a plain zero and an all-ones exponent (infinity or
    // NaN) count as empty.
    static bool present(const Pixel& p) { return (p.a & 0x8000) == 0 && p.a != 0 && (p.a & 0x7C00) != 0x7C00; }
    static void values(const Pixel& p, float* v)
    {
        v[0] = halfToFloat(p.b), v[1] = halfToFloat(p.g), v[2] = halfToFloat(p.r), v[3] = halfToFloat(p.a);
    }
    static void normalise(float* v)
    {
        for (int k = 0; k < 3; ++k) v[k] = bandTransform(v[k]);
    }
    static constexpr float unit = 1.0f;
};

struct CostFloat
{
    using Pixel = PixelRgbaFloat;
    static bool present(const Pixel& p) { return p.a > 0.0f; }
    static void values(const Pixel& p, float* v) { v[0] = p.b, v[1] = p.g, v[2] = p.r, v[3] = p.a; }
    static void normalise(float* v)
    {
        for (int k = 0; k < 3; ++k) v[k] = bandTransform(v[k]);
    }
    static constexpr float unit = 1.0f;
};

// Luminance of raw values (b, g, r as the pixel holds them), 1 for white.
template <class T> float rawLuminance(const float* v)
{
    return (0.11f * v[0] + 0.59f * v[1] + 0.3f * v[2]) / T::unit;
}

// A missing neighbour must not pull the result towards black, so two present pixels are blended by
// fx and a single one is taken whole. A null row or a column of -1 stands for no pixel.
template <class T>
Sample sampleRow(const typename T::Pixel* row, int c0, int c1, float fx)
{
    Sample s;
    if (!row) return s;
    const bool l = c0 >= 0 && T::present(row[c0]);
    const bool r = c1 >= 0 && T::present(row[c1]);
    float lv[4], rv[4];
    if (l) T::values(row[c0], lv);
    if (r) T::values(row[c1], rv);
    if (l && r) {
        for (int k = 0; k < 4; ++k) s.v[k] = lv[k] + (rv[k] - lv[k]) * fx;
        s.count = 2;
    } else if (l || r) {
        for (int k = 0; k < 4; ++k) s.v[k] = l ? lv[k] : rv[k];
        s.count = 1;
    }
    return s;
}

// The vertical half of the bilinear sample, with the same fallback: rows blend by fy only if both
// gave a value, otherwise the one that did is used alone, and zeros come out when neither did.
template <class T>
void coarseSample(const typename T::Pixel* top, const typename T::Pixel* bottom, int c0, int c1, float fx, float fy,
                  float* out)
{
    const Sample t = sampleRow<T>(top, c0, c1, fx), b = sampleRow<T>(bottom, c0, c1, fx);
    for (int k = 0; k < 4; ++k) {
        if (t.count > 0 && b.count > 0)
            out[k] = t.v[k] + (b.v[k] - t.v[k]) * fy;
        else if (t.count > 0)
            out[k] = t.v[k];
        else if (b.count > 0)
            out[k] = b.v[k];
        else
            out[k] = 0.0f;
    }
}

// The power curve is worked out once for all 256 entries, on first use; C++ makes that
// initialisation safe when several threads arrive together.
const std::array<std::uint8_t, 256>& toneTable()
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int e = 0; e < 256; ++e) t[std::size_t(e)] = std::uint8_t(seamCostTone(e));
        return t;
    }();
    return table;
}

template <class T>
void buildRows(const SeamWork& work, StreamImage& codes, StreamImage& a, StreamImage& b, StreamImage& ca,
               StreamImage& cb, StreamImage& out)
{
    using Pixel = typename T::Pixel;
    const int W = out.width(), H = out.height();
    const int cw = ca.width(), ch = ca.height();
    // Steps from a fine pixel to the coarse grid. With 1000 columns over 500, sx is 0.5, so x = 7
    // falls at 3.5: columns 3 and 4, blended half and half.
    const double sx = double(cw) / W, sy = double(ch) / H;
    const int worker = currentWorkerIndex();
    const auto& tone = toneTable();
    constexpr int chunk = 256;
    // The two images' own colours at this level tell where they show different things.
    LuminanceAgreement agreement;
    {
        std::vector<std::int64_t> counts(LuminanceAgreement::bins, 0);
        for (int y = 0; y < H; ++y) {
            if (y % 30 == 0 && work.progress) work.progress(-1.0);
            RowPin code(codes, y, true, worker), pa(a, y, true, worker), pb(b, y, true, worker);
            const std::uint8_t* codeRow = code.data();
            const Pixel* rowA = pa.as<Pixel>();
            const Pixel* rowB = pb.as<Pixel>();
            for (int x = 0; x < W; ++x) {
                // Both top bits set (192) marks a pixel of the overlap; any other code would bring
                // in colours that only one image has.
                if ((codeRow[x] & 0xC0) != 0xC0) continue;
                float va[4], vb[4];
                T::values(rowA[x], va);
                T::values(rowB[x], vb);
                const float ratio = LuminanceAgreement::logRatio(rawLuminance<T>(va), rawLuminance<T>(vb));
                ++counts[std::size_t(LuminanceAgreement::bin(ratio))];
            }
        }
        agreement.merge(counts);
    }
    // False only when the overlap has no pixel, in which case every cost below is 255 anyway.
    const bool agreed = agreement.settle();
    for (int y = 0; y < H; ++y) {
        if (y % 30 == 0 && work.progress) work.progress(-1.0);
        RowPin code(codes, y, true, worker), pa(a, y, true, worker), pb(b, y, true, worker), po(out, y, false, worker);
        const double fy0 = y * sy;
        const int r = int(fy0);
        const float fy = float(fy0 - r);
        std::unique_ptr<RowPin> ta, ba, tb, bb;
        if (r >= 0 && r < ch) ta = std::make_unique<RowPin>(ca, r, true, worker), tb = std::make_unique<RowPin>(cb, r, true, worker);
        // On the last rows the lower coarse row may not exist; its pointer stays null and the
        // sample rests on the upper row alone.
        if (r + 1 >= 0 && r + 1 < ch)
            ba = std::make_unique<RowPin>(ca, r + 1, true, worker), bb = std::make_unique<RowPin>(cb, r + 1, true, worker);
        const Pixel* rowTa = ta ? ta->as<Pixel>() : nullptr;
        const Pixel* rowBa = ba ? ba->as<Pixel>() : nullptr;
        const Pixel* rowTb = tb ? tb->as<Pixel>() : nullptr;
        const Pixel* rowBb = bb ? bb->as<Pixel>() : nullptr;
        const std::uint8_t* codeRow = code.data();
        const Pixel* rowA = pa.as<Pixel>();
        const Pixel* rowB = pb.as<Pixel>();
        std::uint8_t* outRow = po.data();
        auto column = [&](int x) -> std::uint8_t {
            if ((codeRow[x] & 0xC0) != 0xC0) return 255;
            const double fx0 = x * sx;
            const int c = int(fx0);
            const float fx = float(fx0 - c);
            int c0 = c, c1 = c + 1;
            // The right neighbour can run one past the edge: with 500 coarse columns, column 500
            // becomes 0 on a wrapping panorama and 499 otherwise.
            for (int* col : {&c0, &c1}) {
                if (work.wrapActive) {
                    if (*col < 0) *col += cw;
                    else if (*col >= cw) *col -= cw;
                } else {
                    *col = std::clamp(*col, 0, cw - 1);
                }
                if (*col < 0 || *col >= cw) *col = -1;
            }
            float va[4], vb[4], sa[4], sb[4];
            T::values(rowA[x], va);
            T::values(rowB[x], vb);
            // Taken before the normalise calls below, which overwrite va and vb in place; the
            // luminance needs the raw values.
            const float ratio = LuminanceAgreement::logRatio(rawLuminance<T>(va), rawLuminance<T>(vb));
            coarseSample<T>(rowTa, rowBa, c0, c1, fx, fy, sa);
            coarseSample<T>(rowTb, rowBb, c0, c1, fx, fy, sb);
            T::normalise(va), T::normalise(vb), T::normalise(sa), T::normalise(sb);
            float d[3];
            // Each image loses its own coarse colour first, so an even brightness offset between
            // the two mostly cancels and only detail is compared.
            for (int k = 0; k < 3; ++k) d[k] = (va[k] - sa[k]) - (vb[k] - sb[k]);
            float v = float(0.59 * std::fabs(d[1]) + 0.11 * std::fabs(d[0]) + 0.3 * std::fabs(d[2])) * 255.0f;
            // Capped at 254 because 255 is kept for pixels outside the overlap. A difference of
            // 0.1 in all channels gives 25.5, so table entry 25, which is 50.
            v = v > 254.0f ? 254.0f : std::max(v, 0.0f);
            const std::uint8_t detail = tone[std::size_t(int(v))];
            return agreed ? agreement.raise(detail, ratio) : detail;
        };
        // Only row pointers taken above are used inside: pool workers pin nothing.
        ThreadPool::parallelFor(
            poolMain, 0, (W + chunk - 1) / chunk,
            [&](int i) {
                // The last chunk is cut at the row's end: 600 columns make three chunks, the third
                // covering 512 to 599. Chunks never share a column, so they write the row without
                // a lock.
                const int end = std::min(W, (i + 1) * chunk);
                for (int x = i * chunk; x < end; ++x) outRow[x] = column(x);
            },
            LoopSchedule::Chunks);
    }
}

} // namespace

namespace {

// How far the two luminances may part before it counts as disagreement: a log ratio up to 0.08
// (about 8 %) is noise, a left-over vignette or a slightly misplaced edge; from 0.3 on (a third
// brighter or darker) one image shows something else than the other.
constexpr float agreeLogRatio = 0.08f, disagreeLogRatio = 0.3f;
// Full disagreement adds this much, short of the 254 a pixel may cost: added to the detail cost
// rather than replacing it, so that where a seam cannot help crossing a displaced object (it
// stands at the overlap's end) the detail still picks the plainest way out of it.
constexpr float disagreementCost = 220.0f;
// Darker than this the ratio says little: both sides get it added before dividing.
constexpr float darkFloor = 0.03f;
constexpr float ratioRange = 4.0f; // the bins cover log ratios -4 .. 4

} // namespace

// Natural log of first over second, so equal brightness gives 0 and swapping the images flips the
// sign. Negative luminances count as 0. For 0.5 against 0.25 it is log(0.53 / 0.28), about 0.64.
float LuminanceAgreement::logRatio(float first, float second)
{
    return std::log((std::max(first, 0.0f) + darkFloor) / (std::max(second, 0.0f) + darkFloor));
}

// 64 bins per unit of log ratio: 0.5 goes to bin 288. Ratios beyond the range land in the end
// bins, and NaN in the middle one.
int LuminanceAgreement::bin(float r)
{
    if (!(r == r)) return bins / 2;
    return std::clamp(int((r + ratioRange) * (bins / (2.0f * ratioRange))), 0, bins - 1);
}

// The row must hold at least `bins` counts. Only this addition is locked; settle and raise read
// without the lock, so all merging has to be over before they run.
void LuminanceAgreement::merge(const std::vector<std::int64_t>& row)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int k = 0; k < bins; ++k) histogram[std::size_t(k)] += row[std::size_t(k)];
}

bool LuminanceAgreement::settle()
{
    std::int64_t total = 0;
    for (std::int64_t n : histogram) total += n;
    if (total == 0) return false;
    int median = 0;
    for (std::int64_t seen = 0; median < bins; ++median) {
        seen += histogram[std::size_t(median)];
        // The first bin at which at least half of the pixels have been seen. The total is above
        // zero here, so the loop always stops inside the histogram.
        if (2 * seen >= total) break;
    }
    // The centre of the median bin stands for the whole bin: 288 gives 288.5 / 64 - 4, about
    // 0.508.
    agreement = (float(median) + 0.5f) * (2.0f * ratioRange / bins) - ratioRange;
    return true;
}

// The departure counts alike in both directions and ramps linearly between the two thresholds.
// Halfway, at 0.19, it adds about 110; from 0.3 on a cost of 20 becomes 240 and one of 50 stops at
// 254. Small or NaN departures and the 255 mark pass unchanged.
std::uint8_t LuminanceAgreement::raise(std::uint8_t cost, float r) const
{
    const float e = std::fabs(r - agreement);
    if (!(e > agreeLogRatio) || cost == 255) return cost;
    const float f = std::min((e - agreeLogRatio) / (disagreeLogRatio - agreeLogRatio), 1.0f);
    return std::uint8_t(std::min(254.0f, float(cost) + f * disagreementCost));
}

// The exponent below 1 lifts small differences most (25 becomes 50), while 255 bypasses the curve
// so that it keeps its meaning.
int seamCostTone(int e)
{
    if (e == 255) return 255;
    return int(std::pow(e * (1.0 / 254.0), 0.7) * 254.0);
}

// The pixel type of `a` alone selects the instance, and the other three images are read as that
// same type, so a mismatch would misread their rows. The result has the size of `codes`; `a` and
// `b` must cover it, while the coarse images may have any scale.
std::unique_ptr<StreamImage> buildDetailCostImage(const SeamWork& work, StreamImage& codes, StreamImage& a,
                                                  StreamImage& b, StreamImage& coarseA, StreamImage& coarseB)
{
    auto out = std::make_unique<StreamImage>(codes.width(), codes.height(), PixelType::Gray8, false);
    switch (canonicalPixelType(a.pixelType())) {
    case PixelType::Rgba16Signed:
        buildRows<Cost16>(work, codes, a, b, coarseA, coarseB, *out);
        break;
    case PixelType::RgbaHalf:
        buildRows<CostHalf>(work, codes, a, b, coarseA, coarseB, *out);
        break;
    case PixelType::RgbaFloat:
        buildRows<CostFloat>(work, codes, a, b, coarseA, coarseB, *out);
        break;
    default:
        throw std::invalid_argument("seam cost: unsupported pixel type");
    }
    return out;
}

} // namespace norv::QMRenderer
