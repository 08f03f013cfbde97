#include "engine/view/LineDrawer.h"

#include <QImage>
#include <gtest/gtest.h>

#include <vector>

namespace norv {
namespace {

// A canvas whose top bytes are set, so a test sees whether a primitive keeps them.
QImage canvas(int w, int h, std::uint32_t fill = 0xAA000000u)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = fill;
    }
    return image;
}

std::uint32_t at(const QImage& image, int x, int y) { return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x]; }

std::vector<std::pair<int, int>> changed(const QImage& image, std::uint32_t fill = 0xAA000000u)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (at(image, x, y) != fill) out.emplace_back(x, y);
    return out;
}

TEST(BlendArgb, WeighsChannelsAndKeepsTheDestinationTopByte)
{
    EXPECT_EQ(blendArgb(0x11000000u, 0xFFFFFF, 128), 0x117F7F7Fu);
    EXPECT_EQ(blendArgb(0x11123456u, 0xFFABCDEF, 256), 0x11ABCDEFu);
    EXPECT_EQ(blendArgb(0x11123456u, 0xABCDEF, 0), 0x11123456u);
}

TEST(LineDrawerQt, PlotRoundsToTheNearestPixelAndDropsOutsideSamples)
{
    struct Case
    {
        const char* name;
        double x;
        bool antialias;
        int expectedColumn; // -1: nothing drawn
    } cases[] = {{"-1.2 lands on column 0", -1.2, false, 0},
                 {"-1.5 is dropped", -1.5, false, -1},
                 {"0.5 goes to column 1", 0.5, false, 1},
                 {"antialiased -0.2 is dropped", -0.2, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = canvas(4, 3);
        LineDrawerQt drawer(&image);
        drawer.antialias = c.antialias;
        drawer.plot(c.x, 1.0, 0x00FF0000);
        const auto hits = changed(image);
        if (c.expectedColumn < 0) {
            EXPECT_TRUE(hits.empty());
        } else {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].first, c.expectedColumn);
            // An opaque colour lands exactly and the pixel's top byte stays.
            EXPECT_EQ(at(image, c.expectedColumn, 1), 0xAAFF0000u);
        }
    }
}

TEST(LineDrawerQt, AntialiasedPlotSpreadsOverFourPixels)
{
    QImage image = canvas(20, 10, 0);
    LineDrawerQt drawer(&image);
    drawer.antialias = true;
    drawer.plot(10.25, 4.5, 0x0000FF); // blue 255: the channel value is the weight - 1 or so
    // Weights 96, 32, 96, 32: blue = 255 * w >> 8.
    EXPECT_EQ(at(image, 10, 4), std::uint32_t(255 * 96 >> 8));
    EXPECT_EQ(at(image, 11, 4), std::uint32_t(255 * 32 >> 8));
    EXPECT_EQ(at(image, 10, 5), std::uint32_t(255 * 96 >> 8));
    EXPECT_EQ(at(image, 11, 5), std::uint32_t(255 * 32 >> 8));
    EXPECT_EQ(changed(image, 0).size(), 4u);

    QImage corner = canvas(4, 4, 0);
    LineDrawerQt edge(&corner);
    edge.antialias = true;
    edge.plot(3.5, 3.5, 0x0000FF); // last column and row: only the pixel itself exists
    EXPECT_EQ(changed(corner, 0).size(), 1u);
}

TEST(LineDrawerQt, LinesSampleUpToButNotIncludingTheEnd)
{
    QImage image = canvas(10, 10);
    LineDrawerQt drawer(&image);
    drawer.drawLine(0, 5, 3, 5, 0x00FF00);
    EXPECT_EQ(changed(image), (std::vector<std::pair<int, int>>{{0, 5}, {1, 5}, {2, 5}}));

    // Equal end points and segments wholly outside draw nothing.
    QImage empty = canvas(10, 10);
    LineDrawerQt other(&empty);
    other.drawLine(4, 4, 4, 4, 0x00FF00);
    other.drawLine(-20, -3, -5, -1, 0x00FF00);
    other.drawThickLine(12, 2, 30, 8, 0x00FF00);
    EXPECT_TRUE(changed(empty).empty());
}

TEST(LineDrawerQt, DiagonalLinesStepAlongTheMajorAxis)
{
    QImage image = canvas(10, 10);
    LineDrawerQt drawer(&image);
    drawer.drawLine(1, 1, 3, 7, 0x00FF00); // steep: one sample per row, x moves 1/3 per row
    const auto hits = changed(image);
    ASSERT_EQ(hits.size(), 6u);
    const int expectedX[6] = {1, 1, 2, 2, 2, 3}; // round(1 + k / 3)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(hits[k], std::make_pair(expectedX[k], 1 + k)) << k;
}

TEST(LineDrawerQt, InvertedLinesDrawnTwiceRestoreTheImage)
{
    QImage image = canvas(32, 24, 0x55123456u);
    const QImage before = image.copy();
    LineDrawerQt drawer(&image);
    drawer.drawInvertedLine(2, 3, 29, 17);
    EXPECT_NE(image, before);
    EXPECT_EQ(at(image, 2, 3), 0x55EDCBA9u); // colour bits flipped, top byte kept
    drawer.drawInvertedLine(2, 3, 29, 17);
    EXPECT_EQ(image, before);
    drawer.drawDottedInvertedLine(30, 1, 3, 20);
    const auto dotted = changed(image, 0x55123456u);
    drawer.drawDottedInvertedLine(30, 1, 3, 20);
    EXPECT_EQ(image, before);
    // Every second sample: 27 samples along x give 13 inverted pixels.
    EXPECT_EQ(dotted.size(), 13u);
}

TEST(LineDrawerQt, DashesFollowTheirPatterns)
{
    QImage image = canvas(20, 3);
    LineDrawerQt drawer(&image);
    drawer.drawDashedLine(0, 0, 19, 0, 0x00FF00); // x + y mod 6 < 4
    for (int x = 0; x < 19; ++x) EXPECT_EQ(at(image, x, 0) != 0xAA000000u, x % 6 < 4) << x;

    QImage thick = canvas(24, 6);
    LineDrawerQt thickDrawer(&thick);
    thickDrawer.drawDashedThickLine(1, 2, 21, 2, 0x00FF00); // moved by -1: samples at x = 0..19
    // Samples 0..3 and 8..11 and 16..19 draw 2x2 blocks; so columns 4 and 12 hold the blocks'
    // right halves, 5..7 and 13..15 stay empty.
    for (int x : {0, 3, 4, 8, 12, 16, 20}) EXPECT_NE(at(thick, x, 1), 0xAA000000u) << x;
    for (int x : {5, 6, 7, 13, 14, 15}) EXPECT_EQ(at(thick, x, 1), 0xAA000000u) << x;
    EXPECT_EQ(at(thick, 4, 2), 0xAA00FF00u);
}

TEST(LineDrawerQt, FillRectFillsOpaqueAndBlendsTransparent)
{
    QImage image = canvas(6, 4);
    LineDrawerQt drawer(&image);
    const int rect[4] = {-2, 1, 3, 9};
    drawer.fillRect(rect, 0x00FF0000);
    EXPECT_EQ(at(image, 0, 1), 0x00FF0000u); // the plain fill stores a top byte of 0
    EXPECT_EQ(at(image, 2, 3), 0x00FF0000u);
    EXPECT_EQ(at(image, 3, 1), 0xAA000000u);
    EXPECT_EQ(at(image, 0, 0), 0xAA000000u);

    QImage faint = canvas(4, 4);
    LineDrawerQt faintDrawer(&faint);
    const int all[4] = {0, 0, 4, 4};
    faintDrawer.fillRect(all, 0x7FFFFFFFu); // weight 255 - 127 = 128
    EXPECT_EQ(at(faint, 1, 1), 0xAA7F7F7Fu);

    QImage untouched = canvas(4, 4);
    LineDrawerQt none(&untouched);
    const int inverted[4] = {3, 0, 1, 4}, flat[4] = {0, 2, 4, 2};
    none.fillRect(inverted, 0xFF);
    none.fillRect(flat, 0xFF);
    EXPECT_TRUE(changed(untouched).empty());
}

TEST(LineDrawerQt, RoundedPanelLeavesTheCornersOut)
{
    QImage image = canvas(20, 20, 0);
    LineDrawerQt drawer(&image);
    const int rect[4] = {0, 0, 20, 20};
    drawer.fillRoundedPanel(rect);
    const std::uint32_t panel = blendArgb(0, 0xFFFFFF, 159);
    EXPECT_EQ(at(image, 0, 0), 0u);
    EXPECT_EQ(at(image, 19, 19), 0u);
    EXPECT_EQ(at(image, 1, 1), 0u);     // (1 - 6)^2 * 2 = 50 >= 36
    EXPECT_EQ(at(image, 2, 2), panel);  // 32 < 36
    EXPECT_EQ(at(image, 10, 0), panel); // edges between the corners
    EXPECT_EQ(at(image, 0, 10), panel);
}

TEST(LineDrawerQt, QuadAndPolygonSkipTheEdgesTheyAreTold)
{
    const double quad[4][2] = {{2, 2}, {20, 2}, {20, 100001}, {2, 20}};
    QImage image = canvas(30, 30);
    LineDrawerQt drawer(&image);
    drawer.drawQuad(quad, 0x00FF00, false, true);
    EXPECT_NE(at(image, 10, 2), 0xAA000000u);  // p0-p1 drawn
    EXPECT_NE(at(image, 2, 10), 0xAA000000u);  // p3-p0 drawn
    EXPECT_EQ(at(image, 20, 10), 0xAA000000u); // p1-p2 touches the far corner
    EXPECT_EQ(changed(image).size(), 18u + 18u);

    QImage one = canvas(10, 10);
    LineDrawerQt single(&one);
    single.drawPolygon({{3, 3, 0}}, 0x00FF00, false, 100, false, 0);
    EXPECT_TRUE(changed(one).empty());

    // Two points: the segment is drawn there and back, so its pixels are blended twice.
    QImage two = canvas(10, 10, 0);
    LineDrawerQt pair(&two);
    pair.drawPolygon({{1, 1, 0}, {6, 1, 0}}, 0x7F0000FFu, false, 100, false, 0);
    const std::uint32_t once = blendArgb(0, 0xFF, 256 - 0x7F);
    EXPECT_EQ(at(two, 1, 1), once);                           // only the forward edge reaches x = 1
    EXPECT_EQ(at(two, 3, 1), blendArgb(once, 0xFF, 256 - 0x7F)); // both edges

    QImage wide = canvas(40, 10);
    LineDrawerQt limited(&wide);
    limited.drawPolygon({{1, 1, 0}, {30, 1, 0}, {30, 8, 0}}, 0x00FF00, false, 10, true, 5);
    EXPECT_TRUE(changed(wide).empty()); // the long edges exceed maxDx, the others reach below maxY
}

TEST(LineDrawerQt, RoundedFrameDrawsGreyArcsInsideTheRectangle)
{
    QImage image = canvas(40, 30, 0xFFFFFFu);
    LineDrawerQt drawer(&image);
    const int rect[4] = {5, 5, 35, 25};
    drawer.drawRoundedFrame(rect, 6);
    EXPECT_EQ(at(image, 20, 5), 0x464646u);
    EXPECT_EQ(at(image, 20, 4), 0x464646u);
    EXPECT_EQ(at(image, 5, 15), 0x464646u);
    EXPECT_EQ(at(image, 4, 15), 0x464646u);
    EXPECT_EQ(at(image, 5, 5), 0xFFFFFFu); // the corner itself is rounded off
    // Top-left centre (12, 11): the first step of radius 6 plots (6.08, 10) and (11, 5.08).
    EXPECT_EQ(at(image, 6, 10), 0x464646u);
    EXPECT_EQ(at(image, 11, 5), 0x464646u);
    for (const auto& [x, y] : changed(image, 0xFFFFFFu)) {
        EXPECT_GE(x, 4);
        EXPECT_LE(x, 35);
        EXPECT_GE(y, 4);
        EXPECT_LE(y, 25);
    }
}

TEST(LineDrawer, BaseReadsItsTargetThroughTheReferences)
{
    int w = 3, h = 2;
    std::uint32_t pixels[6] = {};
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels);
    LineDrawer drawer;
    drawer.widthRef = &w;
    drawer.heightRef = &h;
    drawer.bufferRef = &bytes;
    EXPECT_EQ(drawer.width(), 3);
    EXPECT_EQ(drawer.scanLine(1), pixels + 3);
}

} // namespace
} // namespace norv
