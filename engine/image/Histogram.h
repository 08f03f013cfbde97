#pragma once

#include <cstdint>

namespace norv {

class tbaseImageData;

// One channel of a histogram: the number of pixels per 8-bit level and statistics over them.
struct HistogramChannel
{
    std::int32_t bins[256];
    double stdDev;
    double mean;
    std::int32_t minLevel; // lowest occupied level, 0 when none is
    std::int32_t maxLevel; // highest occupied level, 0 when none is
};

// Restricts a count to a circle: centre (cx, cy) as fractions of width and height, diameter d as
// a fraction of the smaller side. Used only when cx >= 0 and d > 0.
struct HistogramCircle
{
    double cx = -1.0;
    double cy = 0.0;
    double d = 0.0;
};

// Columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of an image.
struct HistogramRect
{
    int x0;
    int y0;
    int x1;
    int y1;
};

// The 8-bit levels of an in-memory image in four channels (red, green, blue and their average),
// with mean, standard deviation and occupied range per channel; fully transparent pixels are not
// counted. Each source image carries one bound to its own pixels; exposure matching compares
// them. Not synchronised: a computation must not overlap writes to the image or other use of
// the histogram.
class Histogram
{
public:
    Histogram(); // unbound: counts nothing
    explicit Histogram(tbaseImageData* image);

    // Counts the whole image, optionally inside `circle`, with the levels first passed through
    // `lut` (256 entries) when it is not null. Pixel types Rgba8, Rgba16 (high bytes),
    // Rgba16Signed, RgbaHalf and RgbaFloat (through the program's default 8-bit conversion);
    // any other type counts nothing. Without an image nothing happens.
    void compute(const HistogramCircle& circle, const std::uint8_t* lut);
    // Counts a rectangle, optionally inside `circle`, without a lookup table. The rectangle is
    // clamped to the image and the clamped values written back; a rectangle that starts at or
    // past the right or bottom edge, or ends at or before column or row 1, clears the bins and
    // keeps the previous pixel count and statistics.
    void computeRect(const HistogramCircle& circle, HistogramRect& rect);
    // Mean, deviation and occupied range of every channel from its bins and pixelCount.
    void updateStatistics();

    tbaseImageData* image;        // not owned; null for an unbound histogram
    HistogramChannel channels[4]; // 0 red, 1 green, 2 blue, 3 average (R + G + B) / 3
    std::uint64_t pixelCount;     // counted by the last computation, at least 1 after one

private:
    void clearBins();
    void count(const HistogramCircle& circle, const HistogramRect& rect, const std::uint8_t* lut);
};

} // namespace norv
