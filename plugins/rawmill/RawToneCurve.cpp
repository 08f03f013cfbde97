/*
 * Shapes the look of the camera image in place, in two independent parts. The tone curve is a full
 * 16-bit lookup table, built once and then applied to each pixel value. The highlight pass finds
 * the box around the clipped pixels, copies it as scaled floats into HighlightPass, estimates each
 * channel from the others, measures the usual error of that estimate near the clipped areas, and
 * blends the corrected estimate in. Its steps share the HighlightPass buffers and depend on their
 * order: the masks must be dilated before the error is measured.
 */
#include "plugins/rawmill/RawToneCurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rawmill {

void buildToneCurve(std::uint16_t* curve, bool highlightMode9)
{
    for (int i = 0; i < toneCurveSize; ++i) {
        float x = float(i) / 65535.0f;
        if (highlightMode9)
            x = x * 1.0582011f;
        float y = std::pow(x, 0.4878049f) - 0.063f;
        y = std::max(y, 0.0f) * 1.0672358f;
        y = std::clamp(y, 0.0f, 1.0f);
        // y is within 0..1 here, so the power has no negative base and the product fits 16 bits.
        curve[i] = std::uint16_t(std::pow(y, 1.95f) * 65535.0f);
    }
}

// The pixel value itself is the index, with no range check, so the curve must hold all
// toneCurveSize entries.
void applyToneCurve(const CameraImage& image, const std::uint16_t* curve)
{
    if (image.colors != 3 && image.colors != 4)
        return;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    for (std::size_t p = 0; p < count; ++p)
        for (int c = 0; c < image.colors; ++c)
            image.pixels[p][c] = curve[image.pixels[p][c]];
}

// Source and destination must be different planes: writing in place would let fresh bits spread
// further along the scan. The margin of 8 exceeds the reach of 3, so no read leaves the plane.
void highlightDilateMask(const std::int32_t* source, std::int32_t* destination, int planeWidth, int planeHeight)
{
    for (int y = 8; y < planeHeight - 8; ++y)
        for (int x = 8; x < planeWidth - 8; ++x) {
            std::int32_t v = 0;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    if ((dx == -3 || dx == 3) && (dy == -3 || dy == 3))
                        continue;
                    v |= source[std::size_t(y + dy) * std::size_t(planeWidth) + std::size_t(x + dx)];
                }
            destination[std::size_t(y) * std::size_t(planeWidth) + std::size_t(x)] = v;
        }
}

namespace {

// Clip level as a share of full scale. The channel weight cancels out in thr, so channels 0, 2 and
// 3 clip from 0.8225 * 65535, about 53902, and channel 1, with its extra 0.8, from about 43122.
constexpr float clipFraction = 0.8225f;

// State of one pass over the bounding box of the clipped pixels.
struct HighlightPass
{
    int colors = 0;
    bool used[4] = {};
    // Per channel: t is the clip threshold in scaled units, s the factor from 16-bit to scaled
    // values, lo the floor below which a pixel is too dark to serve as reference.
    float t[4] = {}, s[4] = {}, lo[4] = {};
    int x0 = 0, y0 = 0, bw = 0, bh = 0;
    std::vector<float> f; // box pixels, scaled, 4 floats each
    std::vector<float> e; // opposed-channel estimate, 4 floats each
    std::vector<std::int32_t> mask; // five planes of (bw + 16) x (bh + 16)

    float& F(int i, int j, int c) { return f[(std::size_t(j) * std::size_t(bw) + std::size_t(i)) * 4 + std::size_t(c)]; }
    float& E(int i, int j, int c) { return e[(std::size_t(j) * std::size_t(bw) + std::size_t(i)) * 4 + std::size_t(c)]; }
    int planeWidth() const { return bw + 16; }
    int planeHeight() const { return bh + 16; }
    // Box coordinates are shifted by the 8-position margin, so (0, 0) lies at row 8, column 8 of
    // its plane.
    std::int32_t& M(int plane, int i, int j)
    {
        return mask[std::size_t(plane) * std::size_t(planeWidth()) * std::size_t(planeHeight()) +
                    std::size_t(j + 8) * std::size_t(planeWidth()) + std::size_t(i + 8)];
    }
};

// One interior box pixel: the estimate of each channel from the cube roots of the others' local
// means, and the clip mask.
void highlightOpposedEstimate(HighlightPass& p, int i, int j, float& largestExcess)
{
    float m[4] = {0, 0, 0, 0};
    for (int c = 0; c < p.colors; ++c) {
        if (!p.used[c])
            continue;
        float sum = 0;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                sum += p.F(i + di, j + dj, c);
        m[c] = std::pow(std::max(sum / 9.0f, 0.0f), 0.33333334f);
    }
    float o[4] = {0, 0, 0, 0};
    if (p.colors == 4) {
        for (int c = 0; c < 4; ++c)
            o[c] = (m[0] + m[1] + m[2] + m[3] - m[c]) / 3.0f;
    } else {
        o[0] = (m[1] + m[2]) * 0.5f;
        // Channel 1 takes 0.72 of the sum instead of half. As the result is cubed, its estimate is
        // 1.44^3, about 3 times that of a plain average.
        o[1] = (m[0] + m[2]) * 0.72f;
        o[2] = (m[0] + m[1]) * 0.5f;
    }
    for (int c = 0; c < p.colors; ++c) {
        if (!p.used[c])
            continue;
        p.E(i, j, c) = o[c] * o[c] * o[c];
        const float d = p.F(i, j, c) - p.t[c];
        if (d >= 0) {
            p.M(c, i, j) = 1;
            largestExcess = std::max(largestExcess, d);
        } else {
            p.M(c, i, j) = 0;
        }
    }
}

} // namespace

// All buffers are allocated before the first write to the image, and pixels are written only in
// the last loop; this order keeps the image intact when an allocation throws.
void rawHighlightPass(const CameraImage& image, const float weights[4])
{
    const int C = std::clamp(image.colors, 0, 4);
    const int W = image.width, H = image.height;
    if (C == 0 || W <= 0 || H <= 0 || !image.pixels)
        return;

    HighlightPass p;
    p.colors = C;
    float thr[4] = {};
    for (int c = 0; c < C; ++c) {
        float w = weights[c];
        // Written as a negation so that a NaN weight is refused too.
        if (!(w > 0) || !std::isfinite(w))
            continue;
        if (c == 1)
            w = float(1.14 * double(w));
        p.used[c] = true;
        p.t[c] = c == 1 ? float(0.8 * double(clipFraction * w)) : clipFraction * w;
        p.s[c] = w / 65535.0f;
        thr[c] = p.t[c] / p.s[c];
        p.lo[c] = (c == 0 || c == 2 ? 0.06f : 0.12f) * p.t[c];
    }

    // Bounding box of the clipped pixels, straight from the image.
    int minX = W, maxX = -1, minY = H, maxY = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::uint16_t* px = image.pixels[std::size_t(y) * std::size_t(W) + std::size_t(x)];
            for (int c = 0; c < C; ++c)
                if (p.used[c] && float(px[c]) >= thr[c]) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                    break;
                }
        }
    if (maxX < 0)
        return;
    // One extra pixel on each side gives the clipped pixels a full 3 x 3 neighbourhood, except at
    // the image edge. Clipped columns 10..12 of a wide image give x0 = 9 and bw = 5.
    p.x0 = std::max(minX - 1, 0);
    p.y0 = std::max(minY - 1, 0);
    p.bw = std::min(maxX + 1, W - 1) - p.x0 + 1;
    p.bh = std::min(maxY + 1, H - 1) - p.y0 + 1;

    const std::size_t boxPixels = std::size_t(p.bw) * std::size_t(p.bh);
    p.f.assign(boxPixels * 4, 0.0f);
    p.e.assign(boxPixels * 4, 0.0f);
    p.mask.assign(5 * std::size_t(p.planeWidth()) * std::size_t(p.planeHeight()), 0);

    for (int j = 0; j < p.bh; ++j)
        for (int i = 0; i < p.bw; ++i) {
            const std::uint16_t* px = image.pixels[std::size_t(p.y0 + j) * std::size_t(W) + std::size_t(p.x0 + i)];
            for (int c = 0; c < C; ++c)
                p.F(i, j, c) = p.used[c] ? float(px[c]) * p.s[c] : float(px[c]);
        }

    float largestExcess = 0;
    for (int j = 0; j < p.bh; ++j)
        for (int i = 0; i < p.bw; ++i) {
            // Default estimate is the pixel's own value; it stays for the box border, where the 3
            // x 3 mean would read outside the box.
            for (int c = 0; c < C; ++c)
                p.E(i, j, c) = std::max(p.F(i, j, c), 0.0f);
            if (i > 0 && i < p.bw - 1 && j > 0 && j < p.bh - 1)
                highlightOpposedEstimate(p, i, j, largestExcess);
        }

    const std::size_t planeSize = std::size_t(p.planeWidth()) * std::size_t(p.planeHeight());
    // The plane after the last channel's serves as scratch; with four channels it is the fifth.
    // Its margin stays zero, so copying the whole plane back keeps the margins clear.
    std::int32_t* scratch = p.mask.data() + std::size_t(C) * planeSize;
    for (int c = 0; c < C; ++c) {
        if (!p.used[c])
            continue;
        std::int32_t* plane = p.mask.data() + std::size_t(c) * planeSize;
        highlightDilateMask(plane, scratch, p.planeWidth(), p.planeHeight());
        std::copy(scratch, scratch + planeSize, plane);
    }

    double sum[4] = {0, 0, 0, 0};
    int n[4] = {0, 0, 0, 0};
    for (int j = 1; j < p.bh - 1; ++j)
        for (int i = 1; i < p.bw - 1; ++i) {
            bool reference = false;
            // A reference pixel lies near clipping in some channel (dilated mask set) but is
            // itself unclipped and bright enough there. It then counts for the error of all
            // channels.
            for (int c = 0; c < C && !reference; ++c)
                reference = p.used[c] && p.M(c, i, j) && p.lo[c] < p.F(i, j, c) && p.F(i, j, c) < p.t[c];
            if (!reference)
                continue;
            for (int c = 0; c < C; ++c) {
                sum[c] += double(p.F(i, j, c) - p.E(i, j, c));
                ++n[c];
            }
        }
    float chroma[4] = {0, 0, 0, 0};
    for (int c = 0; c < C; ++c)
        chroma[c] = float(sum[c] / double(std::max(n[c], 1)));
    std::vector<std::int32_t>().swap(p.mask);

    // The excess is gathered from interior pixels only and can still be 0 here, for instance when
    // the clipped pixels all lie on the image edge; the floor keeps the division below defined.
    largestExcess = std::max(largestExcess, 0.001f);

    for (int j = 0; j < p.bh; ++j)
        for (int i = 0; i < p.bw; ++i) {
            float excess = 0;
            bool clipped = false;
            for (int c = 0; c < C; ++c)
                if (p.used[c] && p.F(i, j, c) > p.t[c]) {
                    clipped = true;
                    excess = std::max(excess, p.F(i, j, c) - p.t[c]);
                }
            if (!clipped)
                continue;
            // The further above its threshold, the more a pixel takes from the estimate: an excess
            // of 0.05 against a largest of 0.2 gives one quarter. The limit of 1 covers edge
            // pixels, whose excess was not gathered.
            const float a = std::min(1.0f, excess / largestExcess);
            for (int c = 0; c < C; ++c)
                if (p.used[c])
                    p.F(i, j, c) = a * (p.E(i, j, c) + chroma[c]) + (1 - a) * p.F(i, j, c);
        }

    for (int j = 0; j < p.bh; ++j)
        for (int i = 0; i < p.bw; ++i) {
            std::uint16_t* px = image.pixels[std::size_t(p.y0 + j) * std::size_t(W) + std::size_t(p.x0 + i)];
            for (int c = 0; c < C; ++c) {
                if (!p.used[c])
                    continue;
                const float v = p.F(i, j, c) / p.s[c];
                // The corrected estimate may fall outside the 16-bit range, so it is limited
                // before the conversion.
                px[c] = std::uint16_t(std::clamp(v, 0.0f, 65535.0f));
            }
        }
}

} // namespace rawmill
