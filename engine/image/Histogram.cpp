/*
 * Counts an image's pixels into 256 levels for red, green, blue and their average, then derives
 * mean, deviation and extremes per channel. compute covers the whole image and computeRect a
 * clamped rectangle; both clear the bins and pass to count, which picks the countPixels instance
 * for the pixel type. Each instance reduces pixels to 8 bits first, so one loop serves five
 * layouts. updateStatistics runs last because it reads the finished bins and pixelCount.
 */
#include "engine/image/Histogram.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv {
namespace {

// Every layout reaches the count as an 8-bit pixel.
struct From8
{
    PixelRgba8 operator()(const PixelRgba8& p) const { return p; }
};
struct From16
{
    PixelRgba8 operator()(const PixelRgba16& p) const
    {
        PixelRgba8 q;
        rgba16ToRgba8(p, q);
        return q;
    }
};
// Goes through the unsigned 16-bit form and then From16, so both 16-bit layouts share the same
// final reduction to 8 bits.
struct From16Signed
{
    PixelRgba8 operator()(const PixelRgba16Signed& p) const
    {
        PixelRgba16 wide;
        rgba16SignedToRgba16(p, wide);
        return From16{}(wide);
    }
};
struct FromHalf
{
    PixelRgba8 operator()(const PixelRgbaHalf& p) const
    {
        PixelRgba8 q;
        halfToRgba8Default(p, q);
        return q;
    }
};
struct FromFloat
{
    PixelRgba8 operator()(const PixelRgbaFloat& p) const
    {
        PixelRgba8 q;
        floatToRgba8Default(p, q);
        return q;
    }
};

// The converter is a template argument, so the layout is settled once per call rather than per
// pixel. The rectangle must already lie inside the image, as rows and columns are not checked
// here; an empty one counts nothing. A lut needs 256 entries, since it is indexed by byte values.
template <class Px, class To8>
std::uint64_t countPixels(const tbaseImageData& image, const HistogramCircle& circle,
                          const HistogramRect& rect, const std::uint8_t* lut, HistogramChannel* channels)
{
    const bool useCircle = circle.cx >= 0.0 && circle.d > 0.0;
    // Circle values are fractions of the image. At 400 x 300 with d = 0.5 the diameter is 300 *
    // 0.5 = 150 and the squared radius 5625; cx = 0.5 puts the centre at x = 200.
    const double diameter = std::min(image.width(), image.height()) * circle.d;
    const double radiusSquared = diameter * diameter / 4.0;
    const double centreX = image.width() * circle.cx;
    const double centreY = image.height() * circle.cy;
    std::uint64_t counted = 0;
    for (int y = rect.y0; y < rect.y1; ++y) {
        const Px* row = image.rowAs<Px>(y);
        const double dy = y - centreY;
        for (int x = rect.x0; x < rect.x1; ++x) {
            if (useCircle) {
                const double dx = x - centreX;
                // Pixels exactly on the edge are left out: dx = 75 and dy = 0 give 5625, which is
                // not below 5625.
                if (!(dy * dy + dx * dx < radiusSquared)) continue;
            }
            const PixelRgba8 p = To8{}(row[x]);
            // 255 in the fourth channel means fully transparent, so such pixels enter neither the
            // bins nor the total.
            if (p.a == 255) continue;
            int r = p.r, g = p.g, b = p.b;
            if (lut) {
                r = lut[r];
                g = lut[g];
                b = lut[b];
            }
            ++channels[0].bins[r];
            ++channels[1].bins[g];
            ++channels[2].bins[b];
            // The average is taken after the lut and rounds down: 10, 20 and 40 fall into bin 23.
            ++channels[3].bins[(r + g + b) / 3];
            ++counted;
        }
    }
    return counted;
}

} // namespace

Histogram::Histogram() : Histogram(nullptr) {}

Histogram::Histogram(tbaseImageData* image) : image(image), channels{}, pixelCount(0) {}

void Histogram::clearBins()
{
    for (HistogramChannel& c : channels) std::memset(c.bins, 0, sizeof c.bins);
}

void Histogram::compute(const HistogramCircle& circle, const std::uint8_t* lut)
{
    if (!image) return;
    clearBins();
    count(circle, HistogramRect{0, 0, image->width(), image->height()}, lut);
}

// The rectangle is also an output: the limits are clamped in the caller's own object, so it can
// see which area was used.
void Histogram::computeRect(const HistogramCircle& circle, HistogramRect& rect)
{
    if (!image) return;
    clearBins();
    const int width = image->width(), height = image->height();
    if (rect.x0 < 0) rect.x0 = 0;
    if (rect.x0 >= width) return;
    if (rect.y0 < 0) rect.y0 = 0;
    if (rect.y0 >= height) return;
    if (rect.x1 < 1) return;
    if (rect.x1 > width) rect.x1 = width;
    if (rect.y1 < 1) return;
    // Rows past the last one do not exist: clamp like the columns.
    if (rect.y1 > height) rect.y1 = height;
    count(circle, rect, nullptr);
}

void Histogram::count(const HistogramCircle& circle, const HistogramRect& rect, const std::uint8_t* lut)
{
    std::uint64_t counted = 0;
    if (image->hasMemory()) {
        switch (image->pixelType()) {
        case PixelType::Rgba8:
            counted = countPixels<PixelRgba8, From8>(*image, circle, rect, lut, channels);
            break;
        case PixelType::Rgba16:
            counted = countPixels<PixelRgba16, From16>(*image, circle, rect, lut, channels);
            break;
        case PixelType::Rgba16Signed:
            counted = countPixels<PixelRgba16Signed, From16Signed>(*image, circle, rect, lut, channels);
            break;
        case PixelType::RgbaHalf:
            counted = countPixels<PixelRgbaHalf, FromHalf>(*image, circle, rect, lut, channels);
            break;
        case PixelType::RgbaFloat:
            counted = countPixels<PixelRgbaFloat, FromFloat>(*image, circle, rect, lut, channels);
            break;
        default:
            break;
        }
    }
    // At least 1, so that an image without memory, an unhandled pixel type or an area with no
    // visible pixels gives statistics of 0 instead of a division by zero.
    pixelCount = counted ? counted : 1;
    updateStatistics();
}

void Histogram::updateStatistics()
{
    const double n = double(pixelCount ? pixelCount : 1);
    for (HistogramChannel& c : channels) {
        double sum = 0.0;
        for (int level = 0; level < 256; ++level) sum += double(level) * c.bins[level];
        c.mean = sum / n;
        double squares = 0.0;
        // Needs the finished mean, hence the second pass. Dividing by n gives the deviation of the
        // whole population: one pixel at level 10 and one at 20 have mean 15, squares 50 and
        // deviation 5.
        for (int level = 0; level < 256; ++level)
            squares += c.bins[level] * (level - c.mean) * (level - c.mean);
        c.stdDev = std::sqrt(squares / n);
        c.minLevel = 0;
        c.maxLevel = 0;
        // Scans upwards to the first filled bin, and the next loop downwards to the last; a
        // channel with empty bins keeps 0 for both.
        for (int level = 0; level < 256; ++level)
            if (c.bins[level]) {
                c.minLevel = level;
                break;
            }
        for (int level = 255; level >= 0; --level)
            if (c.bins[level]) {
                c.maxLevel = level;
                break;
            }
    }
}

} // namespace norv
