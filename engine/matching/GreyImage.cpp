/*
 * Turns colour pixels into 8-bit grey images and filters, scales and pads them, ending in a small
 * map of contrast thresholds from 3 to 24. fastThresholdMap drives most of the steps: it measures
 * local contrast, spreads the peaks, halves the image repeatedly, resizes to the target and
 * converts the contrast values to thresholds. The const methods leave their source alone and
 * return a new image, while blur5, max3x3 and toFastThresholds write into the image they are
 * called on. Both constructors raise each side to at least 1, so the later steps can divide by a
 * size and read row 0.
 */
#include "engine/matching/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::QMMatching {

namespace {
// Each factor is widened before the multiplication, so the product is not formed in int, where
// large sides would overflow.
std::size_t checkedArea(int width, int height)
{
    return std::size_t(width) * std::size_t(height);
}
} // namespace

// A zero or negative size gives a single black pixel along that side, so callers must read width
// and height back rather than assume the sizes they asked for.
GreyImage::GreyImage(int w, int h) : width(std::max(w, 1)), height(std::max(h, 1))
{
    data.assign(checkedArea(width, height), 0);
}

FloatImage::FloatImage(int w, int h) : width(std::max(w, 1)), height(std::max(h, 1))
{
    data.assign(checkedArea(width, height), 0.0f);
}

// Bilinear sampling: each output pixel maps to a fractional source position and blends the four
// pixels around it.
GreyImage GreyImage::resized(int newWidth, int newHeight) const
{
    GreyImage out(newWidth, newHeight);
    const float sx = float(width) / float(out.width);
    const float sy = float(height) / float(out.height);
    // The offset centres the samples when shrinking and is zero when enlarging. From width 8 to 4,
    // sx is 2 and ox 0.5, so output 0 averages source pixels 0 and 1; from 4 to 8, sx is 0.5 and
    // ox is clamped from -0.25 to 0.
    const float ox = std::max(0.0f, sx * 0.5f - 0.5f);
    const float oy = std::max(0.0f, sy * 0.5f - 0.5f);
    for (int j = 0; j < out.height; ++j) {
        const float v = float(j) * sy + oy;
        const int iv = int(v);
        std::uint8_t* dst = out.row(j);
        if (iv < 0 || iv >= height) {
            std::memset(dst, 0, std::size_t(out.width));
            continue;
        }
        const float fv = v - float(iv);
        const std::uint8_t* r0 = row(iv);
        // The last row, like the last column below, has no successor and blends with itself, which
        // avoids a read past the end.
        const std::uint8_t* r1 = iv + 1 < height ? row(iv + 1) : r0;
        for (int i = 0; i < out.width; ++i) {
            const float u = float(i) * sx + ox;
            const int iu = int(u);
            if (iu < 0 || iu >= width) {
                dst[i] = 0;
                continue;
            }
            const float fu = u - float(iu);
            const int iu1 = iu + 1 < width ? iu + 1 : iu;
            const float top = float(r0[iu]) * (1.0f - fu) + float(r0[iu1]) * fu;
            const float bottom = float(r1[iu]) * (1.0f - fu) + float(r1[iu1]) * fu;
            dst[i] = std::uint8_t(int(top * (1.0f - fv) + bottom * fv + 0.5f));
        }
    }
    return out;
}

// Adds b mirrored pixels on each side. The left mirror repeats the edge pixel and the right one
// skips it: with b = 2, the row 1 2 3 4 becomes 2 1 1 2 3 4 3 2.
GreyImage GreyImage::padded(int b) const
{
    b = std::max(b, 0);
    GreyImage out(width + 2 * b, height + 2 * b);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = row(y);
        std::uint8_t* dst = out.row(y + b);
        std::memcpy(dst + b, src, std::size_t(width));
        for (int k = 0; k < b; ++k) {
            dst[b - 1 - k] = k < width ? src[k] : 0;
            const int s = width - 2 - k;
            dst[b + width + k] = s >= 1 ? src[s] : 0;
        }
    }
    // Whole padded rows are copied, so the corners are filled too; this relies on the side margins
    // having been written first.
    for (int k = 0; k < b; ++k) {
        std::uint8_t* top = out.row(b - 1 - k);
        if (k < height)
            std::memcpy(top, out.row(b + k), std::size_t(out.width));
        else
            std::memset(top, 0, std::size_t(out.width));
        std::uint8_t* bottom = out.row(b + height + k);
        const int s = height - 2 - k;
        if (s >= 0)
            std::memcpy(bottom, out.row(b + s), std::size_t(out.width));
        else
            std::memset(bottom, 0, std::size_t(out.width));
    }
    return out;
}

void GreyImage::blur5()
{
    // Separable and exact in integers: the horizontal sums fit easily, the result is the same as
    // the two-dimensional kernel's.
    static constexpr int k[5] = {1, 4, 6, 4, 1};
    std::vector<int> horizontal(data.size());
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = row(y);
        int* dst = horizontal.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            int s = 0;
            for (int t = -2; t <= 2; ++t) {
                const int xx = x + t;
                // Pixels outside the image add nothing and the weights are not rescaled, so
                // borders darken: in a uniform image of 100, at least 3 pixels each way, a corner
                // becomes (11 * 11 * 100 + 128) >> 8 = 47.
                if (xx >= 0 && xx < width)
                    s += k[t + 2] * src[xx];
            }
            dst[x] = s;
        }
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* dst = row(y);
        for (int x = 0; x < width; ++x) {
            int s = 0;
            for (int t = -2; t <= 2; ++t) {
                const int yy = y + t;
                if (yy >= 0 && yy < height)
                    s += k[t + 2] * horizontal[std::size_t(yy) * std::size_t(width) + std::size_t(x)];
            }
            // The weights sum to 16 in each direction, 256 together, so the shift normalises and
            // 128 rounds to nearest; the result cannot exceed 255.
            dst[x] = std::uint8_t((s + 128) >> 8);
        }
    }
}

// Absolute difference between the left column plus the pixel above and the right column plus the
// pixel below, capped at 255. A ramp of 1 per column gives 6, one of 1 per row gives 2.
GreyImage GreyImage::diagonalContrast() const
{
    GreyImage out(width, height);
    for (int y = 1; y + 1 < height; ++y) {
        const std::uint8_t* up = row(y - 1);
        const std::uint8_t* mid = row(y);
        const std::uint8_t* down = row(y + 1);
        std::uint8_t* dst = out.row(y);
        for (int x = 1; x + 1 < width; ++x) {
            const int a = up[x - 1] + down[x - 1] + up[x] + mid[x - 1];
            const int c = up[x + 1] + down[x + 1] + down[x] + mid[x + 1];
            dst[x] = std::uint8_t(std::min(std::abs(a - c), 255));
        }
    }
    // The border has no full neighbourhood and takes the values next to it. An image under three
    // pixels in either direction stays all zero.
    if (width > 2 && height > 2) {
        std::memcpy(out.row(0), out.row(1), std::size_t(width));
        std::memcpy(out.row(height - 1), out.row(height - 2), std::size_t(width));
        for (int y = 0; y < height; ++y) {
            std::uint8_t* r = out.row(y);
            r[0] = r[1];
            r[width - 1] = r[width - 2];
        }
    }
    return out;
}

// Runs a horizontal maximum in place, then a vertical one into the result, so the source is left
// holding the row maxima.
GreyImage GreyImage::max3x3()
{
    std::vector<std::uint8_t> line(std::size_t(std::max(width, height)));
    if (width > 1) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* r = row(y);
            // The copy keeps the unmodified row: reading from r itself would carry one large value
            // along to the end of the row.
            std::memcpy(line.data(), r, std::size_t(width));
            r[0] = std::max(line[0], line[1]);
            for (int x = 1; x + 1 < width; ++x)
                r[x] = std::max({line[x - 1], line[x], line[x + 1]});
            r[width - 1] = std::max(line[width - 1], line[width - 2]);
        }
    }
    GreyImage out(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* up = row(std::max(y - 1, 0));
        const std::uint8_t* mid = row(y);
        const std::uint8_t* down = row(std::min(y + 1, height - 1));
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < width; ++x)
            dst[x] = std::max({up[x], mid[x], down[x]});
    }
    return out;
}

// Stretches the range between the darkest and brightest one percent over 0 to 255, then maps that
// linearly to thresholds 3 to 24.
void GreyImage::toFastThresholds()
{
    std::size_t histogram[256] = {};
    for (std::uint8_t v : data)
        ++histogram[v];
    // Below 100 pixels q is 0 and the full range 0 to 255 is kept.
    const std::size_t q = data.size() / 100;
    int lo = 0;
    int hi = 255;
    if (q >= 1) {
        std::size_t sum = 0;
        int bin = 0;
        for (; bin < 256; ++bin) {
            sum += histogram[bin];
            if (sum >= q)
                break;
        }
        lo = std::max(std::min(bin, 255), 0);
        sum = 0;
        for (bin = 255; bin >= 0; --bin) {
            sum += histogram[bin];
            if (sum >= q)
                break;
        }
        hi = std::min(std::max(bin, 0), 255);
    }
    // Keeps hi above lo so the division below is defined. If every pixel is 80, lo becomes 79 and
    // the threshold is 24; if every pixel is 0, hi becomes 1 and the threshold is 3.
    hi = std::clamp(hi, 1, 255);
    lo = std::min({lo, 254, hi - 1});
    std::uint8_t table[256];
    for (int g = 0; g < 256; ++g) {
        const double scaled = std::clamp(double(g - lo) * 255.0 / double(hi - lo), 0.0, 255.0);
        const int t = int(double(int(scaled)) * 0.08235294117647059 + 3.5);
        table[g] = std::uint8_t(std::clamp(t, 3, 24));
    }
    for (std::uint8_t& v : data)
        v = table[v];
}

GreyImage GreyImage::fastThresholdMap(int targetWidth, int targetHeight) const
{
    GreyImage current = diagonalContrast();
    current = current.max3x3();
    current = current.max3x3();
    // Halving stops once half the width no longer exceeds the target, so the final resize shrinks
    // the width by about two at most and skips few pixels. Width 640 with target 100 goes to 320,
    // then 160. The maximum after each halving keeps narrow peaks from fading.
    while (targetWidth < current.width / 2 && current.height / 2 != 0) {
        current = current.resized(current.width / 2, current.height / 2);
        current = current.max3x3();
    }
    GreyImage map = current.resized(targetWidth, targetHeight);
    map.toFastThresholds();
    if (map.width > 2 && map.height > 2) {
        // A frame three pixels wide gets 24, the highest threshold the table yields; the minimum
        // keeps writes inside narrow maps.
        const int bw = std::min(3, map.width);
        const int bh = std::min(3, map.height);
        for (int y = 0; y < map.height; ++y) {
            std::uint8_t* r = map.row(y);
            if (y < bh || y >= map.height - bh) {
                std::memset(r, 24, std::size_t(map.width));
                continue;
            }
            for (int x = 0; x < bw; ++x) {
                r[x] = 24;
                r[map.width - 1 - x] = 24;
            }
        }
    }
    return map;
}

GreyImage greyFromPixels(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t rowBytes,
                         int pixelBytes, int redOffset, int greenOffset, int blueOffset, int alphaOffset,
                         GreyWeights weights)
{
    GreyImage out(width, height);
    // Null pixels still give a black image of the requested size.
    if (!pixels || width <= 0 || height <= 0)
        return out;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = pixels + std::ptrdiff_t(y) * rowBytes;
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < width; ++x, src += pixelBytes) {
            // A negative alphaOffset means no alpha is read. Only an alpha of exactly 0 forces
            // black; partial alpha does not affect the grey value.
            if (alphaOffset >= 0 && src[alphaOffset] == 0) {
                dst[x] = 0;
                continue;
            }
            const float g = float(src[redOffset]) * weights.red + float(src[greenOffset]) * weights.green +
                            float(src[blueOffset]) * weights.blue;
            // The clamp matters when the weights sum to more than 1 or include negatives, where
            // the cast alone would wrap.
            dst[x] = std::uint8_t(std::clamp(int(g + 0.5f), 0, 255));
        }
    }
    return out;
}

} // namespace norv::QMMatching
