/*
 * Blends, marks, reduces and expands pyramid levels, working on rows pinned from stream images.
 * The blends weigh two pixels by mask and opacity: 16-bit rows have their own loop, while half and
 * float rows share one template. Mask reduce and hard expansion run their rows in parallel, each
 * task writing its own output row; the dithered expansion and the marking run on the calling
 * thread. A mask value of 255 also stands for no sample, so the reduce and the dithered expansion
 * read it as 254 and keep 255 for pixels without a source.
 */
#include "engine/blend/DiskLevelKernels.h"

#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace norv::QMRenderer {

void blendRow(PixelRgba16Signed* result, const PixelRgba16Signed* layer, int x0, int x1,
              const std::uint8_t* mask, int ditherRow)
{
    // Alpha is transparency here and only its top byte counts: 0xFF00 and above is empty. Past the
    // two early exits both opacities are at least 1, so the divisions by opR + opL cannot hit
    // zero.
    for (int x = x0; x < x1; ++x) {
        PixelRgba16Signed& r = result[x];
        const PixelRgba16Signed& l = layer[x];
        const int a = r.a >> 8, b = l.a >> 8;
        if (a == 255) {
            if (b != 255) r = l;
            continue;
        }
        if (b == 255) continue;
        const int m = mask[x];
        const float opR = float(255 - a), opL = float(255 - b);
        // With both pixels opaque and mask 64, wr = 255 * 64 / 510 = 32 and wl = 255 * 191 / 510 =
        // 95.5, so the layer gives about three quarters of the colour.
        float wr = opR * float(m) / (opR + opL);
        float wl = opL * float(255 - m) / (opR + opL);
        // Masks near 0 and 255 stay undithered: a weight of 0 plus up to 1.5 would truncate to 1
        // and let the masked-out pixel bleed in.
        if (ditherRow >= 0 && m > 1 && m < 253) {
            DitherState dither = DitherState::forPixel(ditherRow, x);
            // Both draws come from one per-pixel sequence, the result's weight first; swapping
            // these lines changes the output.
            wr = std::trunc(float(double(wr) + dither.next() - 0.5));
            wl = std::trunc(float(double(wl) + dither.next() - 0.5));
        }
        const float s = 1.0f / (wl + wr);
        for (int c = 0; c < 3; ++c) {
            std::int16_t& rc = (&r.b)[c];
            const float v = (float((&l.b)[c]) * wl + float(rc) * wr) * s;
            // Converting an out-of-range float or a NaN to an integer is undefined, so such values
            // become 0; the rest truncate towards zero.
            rc = (v < -32767.5f || v > 32767.5f || std::isnan(v)) ? std::int16_t(0) : std::int16_t(v);
        }
        // On equal top bytes the layer's alpha wins.
        if (!(a < b)) r.a = l.a;
    }
}

namespace {

// Alpha is opacity here. The negated comparisons below count NaN as empty, together with zero and
// negative values.
template <class Pixel, class Alpha, class Get, class Put>
void blendFloatRow(Pixel* result, const Pixel* layer, int x0, int x1, const std::uint8_t* mask, Alpha alpha, Get get,
                   Put put)
{
    for (int x = x0; x < x1; ++x) {
        Pixel& r = result[x];
        const Pixel& l = layer[x];
        const float ar = alpha(r.a), al = alpha(l.a);
        if (!(ar > 0.0f)) {
            if (al > 0.0f) r = l;
            continue;
        }
        if (!(al > 0.0f)) continue;
        const float t = float(mask[x]) * 0.003921569f;
        // With ar = 1, al = 0.5 and mask 51, t is 0.2, wr = 0.2 and wl = 0.4: the layer gives two
        // thirds of the colour and the stored alpha is 0.4.
        const float wr = ar * t, wl = al * (1.0f - t), s = 1.0f / (wl + wr);
        for (int c = 0; c < 3; ++c) put((&r.b)[c], (get((&l.b)[c]) * wl + get((&r.b)[c]) * wr) * s);
        // Two opaque pixels at mask 128 leave an alpha of about 0.502, so a blended pixel can end
        // less opaque than both its sources.
        put(r.a, std::max(wr, wl));
    }
}

} // namespace

void blendRow(PixelRgbaHalf* result, const PixelRgbaHalf* layer, int x0, int x1, const std::uint8_t* mask)
{
    blendFloatRow(
        result, layer, x0, x1, mask,
        // An alpha with the sign bit, zero or an all-ones exponent counts as empty.
        [](std::uint16_t h) { return (h & 0x7C00) == 0x7C00 || (h & 0x8000) ? 0.0f : halfToFloat(h); },
        [](std::uint16_t h) { return halfToFloat(h); },
        [](std::uint16_t& h, float v) { floatToHalf(&h, v); });
}

void blendRow(PixelRgbaFloat* result, const PixelRgbaFloat* layer, int x0, int x1, const std::uint8_t* mask)
{
    // The opacity passes unfiltered: an infinite one counts as present here, whereas the half
    // version treats it as empty.
    blendFloatRow(
        result, layer, x0, x1, mask, [](float v) { return v; }, [](float v) { return v; },
        [](float& d, float v) { d = v; });
}

namespace {

void markLevel(StreamImage& level, bool empty)
{
    const int type = canonicalPixelType(level.pixelType());
    const int worker = currentWorkerIndex();
    const int w = level.width();
    for (int y = 0; y < level.height(); ++y) {
        RowPin pin(level, y, false, worker);
        switch (type) {
        case PixelType::Gray8:
            std::memset(pin.data(), empty ? 255 : 0, std::size_t(w));
            break;
        case PixelType::Rgba16:
        case PixelType::Rgba16Signed:
            // Both 16-bit types are written through the unsigned struct, which relies on alpha
            // having the same place and width in each. It is transparency, so 0xFFFF is empty.
            for (int x = 0; x < w; ++x) pin.as<PixelRgba16>()[x].a = empty ? 0xFFFF : 0;
            break;
        case PixelType::RgbaHalf:
            // Half and float alphas run the other way, as opacity; 0x3C00 is 1.0 in half
            // precision.
            for (int x = 0; x < w; ++x) pin.as<PixelRgbaHalf>()[x].a = empty ? 0 : 0x3C00;
            break;
        case PixelType::RgbaFloat:
            for (int x = 0; x < w; ++x) pin.as<PixelRgbaFloat>()[x].a = empty ? 0.0f : 1.0f;
            break;
        default:
            return;
        }
    }
}

// The weights sum to 16, so a full 5 x 5 window weighs 256.
constexpr int binomial[5] = {1, 4, 6, 4, 1};

} // namespace

void markLevelEmpty(StreamImage& level) { markLevel(level, true); }
void markLevelOpaque(StreamImage& level) { markLevel(level, false); }

void reduceMaskLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360)
{
    const int fw = fine.width(), fh = fine.height(), cw = coarse.width(), ch = coarse.height();
    // Over the whole fine level every coarse pixel is written below.
    if (rect.x0 > 0 || rect.y0 > 0 || rect.x1 < fw || rect.y1 < fh) markLevelEmpty(coarse);
    // Coarse pixel (x, y) is centred on fine pixel (2x, 2y), so odd starts round up: y0 = 3 starts
    // at fine row 4, which is coarse row 2. The 2 * ch bound keeps Y / 2 inside the coarse level.
    const int yFirst = rect.y0 + (rect.y0 & 1), yEnd = std::min({rect.y1, fh, 2 * ch});
    const int xFirst = rect.x0 + (rect.x0 & 1), xEnd = std::min({rect.x1, fw, 2 * cw});
    if (yFirst >= yEnd || xFirst >= xEnd) return;
    // The column taps of X (wrapped round with wrap360, -1 outside the level) and their weight.
    const auto tapColumn = [&](int X, int j) {
        int c = X + j - 2;
        if (wrap360) {
            if (c < 0) c += fw;
            else if (c >= fw) c -= fw;
        }
        return c < 0 || c >= fw ? -1 : c;
    };
    // The 5 x 5 binomial weights are the product of a row's and a column's, so each coarse pixel
    // is the sum over the present rows of their horizontal sums: the same integers as the
    // double sum, and whole rows of the result are independent.
    const auto coarseRow = [&](int i) {
        const int Y = yFirst + 2 * i;
        const int worker = currentWorkerIndex();
        std::vector<std::uint8_t> taps(static_cast<std::size_t>(fw));
        std::vector<int> sum(std::size_t(xEnd - xFirst + 1) / 2, 0);
        int rowWeight = 0;
        for (int k = 0; k < 5; ++k) {
            const int r = Y + k - 2;
            if (r < 0 || r >= fh) continue;
            rowWeight += binomial[k];
            {
                RowPin pin(fine, r, true, worker);
                const std::uint8_t* in = pin.data();
                // With inputs capped at 254 the rounded mean cannot exceed 254, which keeps 255
                // for pixels without a sample.
                for (int x = 0; x < fw; ++x) taps[std::size_t(x)] = in[x] == 255 ? 254 : in[x];
            }
            const std::uint8_t* v = taps.data();
            for (int X = xFirst, m = 0; X < xEnd; X += 2, ++m) {
                int h = 0;
                // Away from the side edges all five taps exist, so the bounds and wrap test is
                // skipped.
                if (X >= 2 && X + 2 < fw) {
                    h = v[X - 2] + 4 * v[X - 1] + 6 * v[X] + 4 * v[X + 1] + v[X + 2];
                } else {
                    for (int j = 0; j < 5; ++j)
                        if (const int c = tapColumn(X, j); c >= 0) h += binomial[j] * v[c];
                }
                sum[std::size_t(m)] += binomial[k] * h;
            }
        }
        RowPin out(coarse, Y / 2, false, worker);
        for (int X = xFirst, m = 0; X < xEnd; X += 2, ++m) {
            int columnWeight = 16;
            if (X < 2 || X + 2 >= fw) {
                columnWeight = 0;
                for (int j = 0; j < 5; ++j)
                    if (tapColumn(X, j) >= 0) columnWeight += binomial[j];
            }
            // Dividing by the weight actually present keeps the edges unbiased: without wrap the
            // corner pixel has 6 + 4 + 1 = 11 each way, so count is 121 and 60 is added for
            // rounding.
            const int count = rowWeight * columnWeight;
            out.data()[X / 2] = count == 0 ? 255 : std::uint8_t((sum[std::size_t(m)] + count / 2) / count);
        }
    };
    // Fine rows 4 to 8 (yFirst 4, yEnd 9) make three tasks, for coarse rows 2, 3 and 4.
    ThreadPool::parallelFor(poolMain, 0, (yEnd - yFirst + 1) / 2, coarseRow, LoopSchedule::Chunks);
}

void expandMaskLevel(StreamImage& coarse, StreamImage& fine, const IntRect& rect)
{
    const int fw = fine.width(), fh = fine.height();
    // Each fine row reads only the coarse level: rows are independent.
    const auto fineRow = [&](int i) {
        const int worker = currentWorkerIndex();
        std::vector<std::uint8_t> current(std::size_t(coarse.width())), next(std::size_t(coarse.width()));
        {
            RowPin pin(coarse, i / 2, true, worker);
            std::memcpy(current.data(), pin.data(), current.size());
        }
        const bool odd = i & 1;
        if (odd) {
            // An odd row lies between two coarse rows. At the rectangle's bottom it uses the upper
            // one twice: with rect.y1 = 4, row 7 would need coarse row 4 and takes 3 again.
            const int n = (i + 1) / 2 >= rect.y1 ? i / 2 : (i + 1) / 2;
            RowPin pin(coarse, n, true, worker);
            std::memcpy(next.data() + rect.x0, pin.data() + rect.x0, std::size_t(rect.x1 - rect.x0));
        }
        RowPin out(fine, i, false, worker);
        std::uint8_t* f = out.data();
        // Set before the loop, which may stop short of this column: with fw = 9 and rect.x1 = 4 it
        // ends at column 7.
        f[fw - 1] = 0;
        for (int j = 2 * rect.x0; j < std::min(fw, 2 * rect.x1); ++j) {
            const int k = (j + 1) / 2 >= rect.x1 ? j / 2 : (j + 1) / 2;
            int g = current[std::size_t(j / 2)], n = 1;
            if (j & 1) g += current[std::size_t(k)], n = 2;
            if (odd) {
                g += next[std::size_t(j / 2)], ++n;
                if (j & 1) g += next[std::size_t(k)], n = 4;
            }
            // An even split goes to the layer: two of four neighbours at 255 give 510 / 4 = 127,
            // hence 0, while three give 191, hence 255.
            f[j] = g / n >= 128 ? 255 : 0;
        }
    };
    ThreadPool::parallelFor(poolMain, 2 * rect.y0, std::min(fh, 2 * rect.y1), fineRow, LoopSchedule::Chunks);
    // Runs after the loop because it copies a row the loop writes. With fh = 9 and four coarse
    // rows, row 8 repeats row 7.
    if ((fh & 1) && fh > 2) {
        const int worker = currentWorkerIndex();
        RowPin above(fine, fh - 2, true, worker), last(fine, fh - 1, false, worker);
        std::memcpy(last.data(), above.data(), std::size_t(fw));
    }
}

// The fine level comes first and the rectangle is on the fine level, both the reverse of
// expandMaskLevel.
void expandMaskLevelDithered(StreamImage& fine, StreamImage& coarse, const IntRect& rect)
{
    markLevelEmpty(fine);
    const int fw = fine.width(), fh = fine.height(), cw = coarse.width(), ch = coarse.height();
    const int worker = currentWorkerIndex();
    const int x0 = std::max(rect.x0, 0), x1 = std::min(rect.x1, fw);
    if (x0 >= x1) return;
    // Taps of a fine position: even 2c reads c - 1, c, c + 1 (1, 6, 1); odd 2c + 1 reads c and
    // c + 1 (4, 4). Samples outside the coarse mask count nothing.
    auto taps = [](int p, int* at, int* weight) {
        // Position 6 reads coarse 2, 3 and 4; position 7 reads 3 and 4. Position 0 asks for -1,
        // which the range checks in the loops drop.
        const int c = p >> 1;
        if (p & 1) {
            at[0] = c, at[1] = c + 1, weight[0] = weight[1] = 4;
            return 2;
        }
        at[0] = c - 1, at[1] = c, at[2] = c + 1, weight[0] = 1, weight[1] = 6, weight[2] = 1;
        return 3;
    };
    // Per fine column, the weighted value and count of one coarse row.
    std::vector<int> coarseRow(static_cast<std::size_t>(cw));
    std::vector<int> sum(static_cast<std::size_t>(x1 - x0)), count(static_cast<std::size_t>(x1 - x0));
    for (int y = std::max(rect.y0, 0); y < std::min(rect.y1, fh); ++y) {
        std::fill(sum.begin(), sum.end(), 0);
        std::fill(count.begin(), count.end(), 0);
        int rows[3], rowWeights[3];
        const int nr = taps(y, rows, rowWeights);
        for (int t = 0; t < nr; ++t) {
            if (rows[t] < 0 || rows[t] >= ch) continue;
            {
                RowPin pin(coarse, rows[t], true, worker);
                for (int c = 0; c < cw; ++c) coarseRow[std::size_t(c)] = std::min<int>(pin.data()[c], 254);
            }
            for (int x = x0; x < x1; ++x) {
                int cols[3], colWeights[3];
                const int nc = taps(x, cols, colWeights);
                for (int u = 0; u < nc; ++u) {
                    if (cols[u] < 0 || cols[u] >= cw) continue;
                    const int w = rowWeights[t] * colWeights[u];
                    sum[std::size_t(x - x0)] += w * coarseRow[std::size_t(cols[u])];
                    // A full window weighs 8 * 8 = 64; at the top left corner only 7 * 7 = 49 is
                    // present, and the mean is taken over that.
                    count[std::size_t(x - x0)] += w;
                }
            }
        }
        // Seeded per row: the rounding does not depend on which thread expands which mask.
        DitherState dither = DitherState::forRow(y);
        RowPin out(fine, y, false, worker);
        std::uint8_t* f = out.data();
        for (int x = x0; x < x1; ++x) {
            const int w = count[std::size_t(x - x0)];
            if (w == 0) continue; // stays 255
            // The offset lies in -0.5 .. 1.5, so a mean of 100 becomes 99, 100 or 101. Numbers are
            // drawn from x0 onwards, so the rounding in a row also depends on the rectangle's left
            // edge.
            const double v = double(sum[std::size_t(x - x0)]) / double(w) + dither.next() - 0.5;
            f[x] = std::uint8_t(std::clamp(int(std::trunc(v)), 0, 254));
        }
    }
}

} // namespace norv::QMRenderer
