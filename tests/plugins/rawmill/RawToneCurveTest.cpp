#include "plugins/rawmill/RawToneCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace rawmill;

namespace {

struct TestImage
{
    TestImage(int w, int h, int c, std::uint16_t fill) : pixels(std::size_t(w) * std::size_t(h)), width(w), height(h), colors(c)
    {
        for (auto& p : pixels)
            p[0] = p[1] = p[2] = p[3] = fill;
    }
    std::vector<std::array<std::uint16_t, 4>> pixels;
    int width, height, colors;
    std::uint16_t* at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)].data(); }
    CameraImage view()
    {
        CameraImage c;
        c.pixels = reinterpret_cast<std::uint16_t(*)[4]>(pixels.data());
        c.width = width;
        c.height = height;
        c.colors = colors;
        return c;
    }
};

} // namespace

TEST(RawToneCurve, FollowsTheClosedFormula)
{
    std::vector<std::uint16_t> plain(toneCurveSize), mode9(toneCurveSize);
    buildToneCurve(plain.data(), false);
    buildToneCurve(mode9.data(), true);
    // Against the formula in double precision, within the single-precision evaluation's error.
    for (int i = 0; i < toneCurveSize; i += 97) {
        for (const bool m9 : {false, true}) {
            double x = i / 65535.0 * (m9 ? 1 / 0.945 : 1.0);
            double y = std::max(std::pow(x, 1 / 2.05) - 0.063, 0.0) / 0.937;
            y = std::min(std::max(y, 0.0), 1.0);
            const double expected = std::pow(y, 1.95) * 65535;
            EXPECT_NEAR((m9 ? mode9 : plain)[std::size_t(i)], expected, 2.0) << i << (m9 ? " mode 9" : "");
        }
    }
    // Check values: a black toe, the middle, and the top.
    EXPECT_EQ(plain[250], 0);
    EXPECT_GT(plain[260], 0);
    EXPECT_EQ(mode9[236], 0);
    EXPECT_NEAR(plain[32768], 32130, 3);
    EXPECT_EQ(plain[65535], 65534);
    EXPECT_EQ(mode9[61931], 65535);
    EXPECT_LT(mode9[61800], 65535);
    for (int i = 1; i < toneCurveSize; ++i)
        ASSERT_GE(plain[std::size_t(i)], plain[std::size_t(i - 1)]);
}

TEST(RawToneCurve, AppliesToThreeAndFourColourImagesOnly)
{
    std::vector<std::uint16_t> curve(toneCurveSize);
    buildToneCurve(curve.data(), false);
    for (const int colors : {1, 3, 4}) {
        SCOPED_TRACE(colors);
        TestImage image(4, 3, colors, 30000);
        applyToneCurve(image.view(), curve.data());
        const std::uint16_t expected = colors == 1 ? 30000 : curve[30000];
        EXPECT_EQ(image.at(3, 2)[0], expected);
        EXPECT_EQ(image.at(3, 2)[3], colors == 4 ? curve[30000] : 30000);
    }
}

TEST(RawToneCurve, DilationCoversTheRoundedSevenBySeven)
{
    const int w = 20 + 16, h = 20 + 16;
    std::vector<std::int32_t> source(std::size_t(w * h), 0), destination(std::size_t(w * h), -1);
    source[std::size_t(18 * w + 18)] = 1;
    highlightDilateMask(source.data(), destination.data(), w, h);
    int set = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::int32_t v = destination[std::size_t(y * w + x)];
            if (x < 8 || y < 8 || x >= w - 8 || y >= h - 8) {
                EXPECT_EQ(v, -1) << "margin written at " << x << "," << y;
                continue;
            }
            const int dx = std::abs(x - 18), dy = std::abs(y - 18);
            const bool inside = dx <= 3 && dy <= 3 && !(dx == 3 && dy == 3);
            EXPECT_EQ(v, inside ? 1 : 0) << x << "," << y;
            set += v;
        }
    EXPECT_EQ(set, 45);
}

TEST(RawHighlightPass, LeavesUnclippedImagesAlone)
{
    TestImage image(16, 12, 3, 20000);
    image.at(5, 5)[1] = 43000; // just below green's threshold of about 43122
    const auto before = image.pixels;
    const float weights[4] = {1, 1, 1, 0};
    rawHighlightPass(image.view(), weights);
    EXPECT_EQ(image.pixels, before);
}

TEST(RawHighlightPass, CornerPixelChangesOnlyByRounding)
{
    // A clipped pixel in the corner: its box is 2 x 2 with no interior, so it is blended with
    // its own value.
    TestImage image(16, 12, 3, 20000);
    image.at(0, 0)[0] = 60000;
    const float weights[4] = {1, 1, 1, 0};
    rawHighlightPass(image.view(), weights);
    EXPECT_NEAR(image.at(0, 0)[0], 60000, 1);
    EXPECT_EQ(image.at(1, 1)[0], 20000);
}

TEST(RawHighlightPass, RebuildsAClippedChannelFromTheOthers)
{
    // A warm surround (red high, green and blue lower) with a disc where green clipped: the pass
    // pulls the clipped green down towards what the other channels suggest, and leaves pixels
    // far from the disc untouched.
    TestImage image(48, 48, 3, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            std::uint16_t* p = image.at(x, y);
            const int d2 = (x - 24) * (x - 24) + (y - 24) * (y - 24);
            p[0] = 40000;
            p[1] = d2 < 36 ? 65535 : 30000;
            p[2] = 20000;
        }
    const float weights[4] = {1, 1, 1, 0};
    rawHighlightPass(image.view(), weights);
    EXPECT_LT(image.at(24, 24)[1], 60000);
    EXPECT_GT(image.at(24, 24)[1], 20000);
    EXPECT_EQ(image.at(2, 2)[1], 30000);
    EXPECT_EQ(image.at(2, 2)[0], 40000);
}

TEST(RawHighlightPass, ChannelsWithoutWeightTakeNoPart)
{
    // Four colours with no weight for the fourth: its values neither count as clipped nor change.
    TestImage image(16, 16, 4, 20000);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.at(x, y)[3] = 65000;
    image.at(8, 8)[0] = 65535;
    const float weights[4] = {1, 1, 1, 0};
    rawHighlightPass(image.view(), weights);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(image.at(x, y)[3], 65000);
    EXPECT_EQ(image.at(0, 0)[0], 20000);
    // Monochrome: the single channel moves towards the reference values around it.
    TestImage grey(16, 16, 1, 30000);
    grey.at(8, 8)[0] = 65535;
    grey.at(8, 9)[0] = 65535;
    const float one[4] = {1, 0, 0, 0};
    rawHighlightPass(grey.view(), one);
    EXPECT_LT(grey.at(8, 8)[0], 65535);
}
