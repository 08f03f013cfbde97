/*
 * Compares Histogram results with statistics worked out directly from the pixels. A reference
 * function collects the levels of the counted pixels, derives bins, mean, deviation and extremes
 * from them and holds these against the four channels: red, green, blue and their average. Random
 * 8-bit images test the lookup table, the circle and the rectangle, while hand-made ones pin down
 * the other layouts and the case of nothing to count. Some tests compute twice on one Histogram,
 * so a new run has to replace earlier counts.
 */
#include "engine/image/Histogram.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace norv;

// A random 8-bit image in which about one pixel in seven is fully transparent.
tbaseImageData randomImage(int width, int height, unsigned seed)
{
    tbaseImageData image(width, height, PixelType::Rgba8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned v = random();
            // The colour bytes come from one draw and T from others: 255 when a draw divides by 7,
            // otherwise a remainder of 0 to 254, which cannot be empty by accident. The fixed seed
            // makes the image repeatable.
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                             std::uint8_t(random() % 7 == 0 ? 255 : random() % 255)};
        }
    return image;
}

// Statistics straight from the pixels that pass `counted`, without going through bins.
template <class Counted>
void expectStatisticsOf(const Histogram& h, const tbaseImageData& image, const std::uint8_t* lut,
                        Counted counted)
{
    std::vector<int> values[4];
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
            if (p.a == 255 || !counted(x, y)) continue;
            // The table is applied before averaging, so the fourth channel is the mean of mapped
            // levels, cut to a whole number.
            const int r = lut ? lut[p.r] : p.r, g = lut ? lut[p.g] : p.g, b = lut ? lut[p.b] : p.b;
            values[0].push_back(r);
            values[1].push_back(g);
            values[2].push_back(b);
            values[3].push_back((r + g + b) / 3);
        }
    // With no pixel passing, the computed count is still 1, which keeps a division by it defined.
    ASSERT_EQ(h.pixelCount, std::max<std::size_t>(values[0].size(), 1));
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        std::vector<int> bins(256);
        double sum = 0.0;
        for (int v : values[c]) {
            ++bins[v];
            sum += v;
        }
        const double n = double(std::max<std::size_t>(values[c].size(), 1));
        const double mean = sum / n;
        double squares = 0.0;
        // Deviation over the whole population: the sum is divided by n, not by n - 1.
        for (int v : values[c]) squares += (v - mean) * (v - mean);
        for (int level = 0; level < 256; ++level)
            ASSERT_EQ(h.channels[c].bins[level], bins[level]) << "level " << level;
        EXPECT_NEAR(h.channels[c].mean, mean, 1e-9);
        EXPECT_NEAR(h.channels[c].stdDev, std::sqrt(squares / n), 1e-9);
        // On an empty vector both iterators equal end and must not be read; the expected extremes
        // are then 0.
        const auto [lowest, highest] = std::minmax_element(values[c].begin(), values[c].end());
        EXPECT_EQ(h.channels[c].minLevel, values[c].empty() ? 0 : *lowest);
        EXPECT_EQ(h.channels[c].maxLevel, values[c].empty() ? 0 : *highest);
    }
}

TEST(Histogram, StatisticsMatchADirectComputation)
{
    tbaseImageData image = randomImage(37, 23, 5);
    Histogram h(&image);
    h.compute(HistogramCircle{}, nullptr);
    expectStatisticsOf(h, image, nullptr, [](int, int) { return true; });

    std::uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = std::uint8_t((i * i) / 255);
    h.compute(HistogramCircle{}, lut);
    expectStatisticsOf(h, image, lut, [](int, int) { return true; });
}

TEST(Histogram, CircleRestrictsTheCount)
{
    tbaseImageData image = randomImage(40, 30, 9);
    Histogram h(&image);
    struct Case
    {
        const char* name;
        HistogramCircle circle;
        bool restricts;
    };
    const Case cases[] = {
        {"centred, full smaller side", {0.5, 0.5, 1.0}, true},
        {"off centre, small", {0.25, 0.6, 0.4}, true},
        {"negative centre counts everything", {-0.1, 0.5, 0.5}, false},
        {"zero diameter counts everything", {0.5, 0.5, 0.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.compute(c.circle, nullptr);
        // The diameter is a fraction of the smaller side, 30, and the centre a fraction of width
        // and height: the second case gives radius 6 around (10, 18). A pixel at exactly the
        // radius is outside.
        const double r = 30 * c.circle.d / 2, cx = 40 * c.circle.cx, cy = 30 * c.circle.cy;
        expectStatisticsOf(h, image, nullptr, [&](int x, int y) {
            return !c.restricts || (y - cy) * (y - cy) + (x - cx) * (x - cx) < r * r;
        });
    }
}

TEST(Histogram, EveryLayoutCountsItsEightBitLevels)
{
    // Black, white and mid grey; one empty pixel per image. Half and float pixels hold exact
    // linear 0 and 1, which every working space maps to 0 and 255.
    tbaseImageData u16(3, 1, PixelType::Rgba16);
    // The high byte is the level: 0x00FF counts as 0 and 0xFF00 as 255.
    u16.rowAs<PixelRgba16>(0)[0] = {0x00FF, 0x00FF, 0x00FF, 65279}; // T high byte 254: counted
    u16.rowAs<PixelRgba16>(0)[1] = {0xFF00, 0xFF00, 0xFF00, 0};
    u16.rowAs<PixelRgba16>(0)[2] = {0x8080, 0x8080, 0x8080, 65280}; // empty
    tbaseImageData s16(3, 1, PixelType::Rgba16Signed);
    // The negative red value must land in bin 0, not index below the array.
    s16.rowAs<PixelRgba16Signed>(0)[0] = {0, 0, -7, 0};
    s16.rowAs<PixelRgba16Signed>(0)[1] = {32767, 32767, 32767, 0};
    s16.rowAs<PixelRgba16Signed>(0)[2] = {100, 100, 100, 65535};
    tbaseImageData half(3, 1, PixelType::RgbaHalf);
    half.rowAs<PixelRgbaHalf>(0)[0] = {0, 0, 0, 0x3C00};
    half.rowAs<PixelRgbaHalf>(0)[1] = {0x3C00, 0x3C00, 0x3C00, 0x3C00};
    half.rowAs<PixelRgbaHalf>(0)[2] = {0x3800, 0x3800, 0x3800, 0};
    tbaseImageData f32(3, 1, PixelType::RgbaFloat);
    f32.rowAs<PixelRgbaFloat>(0)[0] = {0, 0, 0, 1};
    // Half opacity counts as a whole pixel, and the colour is not scaled by it.
    f32.rowAs<PixelRgbaFloat>(0)[1] = {1, 1, 1, 0.5f};
    f32.rowAs<PixelRgbaFloat>(0)[2] = {0.5f, 0.5f, 0.5f, 0};

    for (tbaseImageData* image : {&u16, &s16, &half, &f32}) {
        SCOPED_TRACE(image->pixelType());
        Histogram h(image);
        h.compute(HistogramCircle{}, nullptr);
        HistogramRect all{0, 0, 3, 1};
        Histogram r(image);
        r.computeRect(HistogramCircle{}, all);
        for (const Histogram* result : {&h, &r}) {
            // Two of three pixels are counted, one in each end bin: (0 + 255) / 2 = 127.5.
            EXPECT_EQ(result->pixelCount, 2u);
            for (const HistogramChannel& c : result->channels) {
                EXPECT_EQ(c.bins[0], 1);
                EXPECT_EQ(c.bins[255], 1);
                EXPECT_EQ(c.mean, 127.5);
            }
        }
    }

    tbaseImageData gray(2, 2, PixelType::Gray8);
    Histogram h(&gray);
    h.compute(HistogramCircle{}, nullptr);
    // Gray8 is not counted, which leaves the minimum count of 1 and empty bins.
    EXPECT_EQ(h.pixelCount, 1u);
    EXPECT_EQ(h.channels[3].bins[0], 0);
}

TEST(Histogram, AverageChannelAndEmptyImages)
{
    tbaseImageData image(2, 1, PixelType::Rgba8);
    // The average is 752 / 3 = 250.67, cut to 250.
    image.rowAs<PixelRgba8>(0)[0] = {251, 251, 250, 0}; // B, G, R
    image.rowAs<PixelRgba8>(0)[1] = {0, 10, 0, 0};
    Histogram h(&image);
    h.compute(HistogramCircle{}, nullptr);
    EXPECT_EQ(h.channels[3].bins[250], 1);
    EXPECT_EQ(h.channels[1].minLevel, 10);
    EXPECT_EQ(h.channels[1].maxLevel, 251);
    EXPECT_EQ(h.channels[0].minLevel, 0);
    EXPECT_EQ(h.channels[0].maxLevel, 250);

    image.rowAs<PixelRgba8>(0)[0].a = 255;
    image.rowAs<PixelRgba8>(0)[1].a = 255;
    // Runs on the filled histogram, so the old entry in bin 250 has to disappear.
    h.compute(HistogramCircle{}, nullptr);
    EXPECT_EQ(h.pixelCount, 1u);
    for (const HistogramChannel& c : h.channels) {
        EXPECT_EQ(c.bins[0] + c.bins[250], 0);
        EXPECT_EQ(c.mean, 0.0);
        EXPECT_EQ(c.stdDev, 0.0);
        EXPECT_EQ(c.maxLevel, 0);
    }

    Histogram unbound;
    unbound.compute(HistogramCircle{}, nullptr);
    // Without an image the minimum count of 1 is not set either.
    EXPECT_EQ(unbound.pixelCount, 0u);
}

TEST(Histogram, RectangleIsClampedToTheImage)
{
    tbaseImageData image = randomImage(20, 10, 3);
    struct Case
    {
        const char* name;
        HistogramRect rect;
        HistogramRect corrected;
        bool counts;
    };
    // A rectangle that overlaps the image is cut to it: 12..25 by 4..99 becomes 12..20 by 4..10.
    // One that misses the image is refused and left as given. An empty one inside is still
    // computed, with no pixels and a count of 1.
    const Case cases[] = {
        {"negative start", {-5, -2, 8, 6}, {0, 0, 8, 6}, true},
        {"ends past the image", {12, 4, 25, 99}, {12, 4, 20, 10}, true},
        {"starts right of the image", {20, 0, 30, 5}, {20, 0, 30, 5}, false},
        {"starts below the image", {0, 10, 5, 12}, {0, 10, 5, 12}, false},
        {"ends before column 1", {0, 0, 0, 5}, {0, 0, 0, 5}, false},
        {"ends before row 1", {0, 0, 5, 0}, {0, 0, 5, 0}, false},
        {"empty inside", {5, 5, 5, 9}, {5, 5, 5, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Histogram h(&image);
        // Fills the histogram first, so that what a refused rectangle clears can be told from what
        // it keeps.
        h.compute(HistogramCircle{}, nullptr);
        const std::uint64_t before = h.pixelCount;
        const double meanBefore = h.channels[0].mean;
        HistogramRect rect = c.rect;
        h.computeRect(HistogramCircle{}, rect);
        EXPECT_EQ(rect.x0, c.corrected.x0);
        EXPECT_EQ(rect.y0, c.corrected.y0);
        EXPECT_EQ(rect.x1, c.corrected.x1);
        EXPECT_EQ(rect.y1, c.corrected.y1);
        if (c.counts) {
            expectStatisticsOf(h, image, nullptr, [&](int x, int y) {
                return x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
            });
        } else {
            // After a refusal the bins are zero while count and mean still describe the previous
            // run, so they must not be read together.
            for (const HistogramChannel& channel : h.channels)
                for (std::int32_t bin : channel.bins) ASSERT_EQ(bin, 0);
            EXPECT_EQ(h.pixelCount, before);
            EXPECT_EQ(h.channels[0].mean, meanBefore);
        }
    }
}

} // namespace
