#include "DngFixture.h"
#include "RawTestHost.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/rawmill/RawColour.h"
#include "plugins/rawmill/RawDelivery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


using namespace rawmill;
using namespace rawtest;

namespace {

// An 8-bit RGB picture whose pixel (x, y) is (x, y, x + y) modulo 256.
std::vector<std::uint8_t> codedPicture(int w, int h, int colors = 3)
{
    std::vector<std::uint8_t> p(std::size_t(w) * std::size_t(h) * std::size_t(colors));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < colors; ++c)
                p[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(colors) + std::size_t(c)] =
                    std::uint8_t(c == 0 ? x : c == 1 ? y : c == 2 ? x + y : 99);
    return p;
}

DeliverySource sourceOf(const std::vector<std::uint8_t>& data, int w, int h, int colors = 3)
{
    DeliverySource s;
    s.data = data.data();
    s.dataSize = data.size();
    s.width = w;
    s.height = h;
    s.colors = colors;
    s.bits = 8;
    return s;
}

DeliveryTarget targetOf(HostImage& image, DestinationLayout layout)
{
    DeliveryTarget t;
    t.rowPointer = HostImage::rowPointer;
    t.rowDone = HostImage::rowDone;
    t.user = &image;
    t.width = image.width;
    t.height = image.height;
    t.layout = layout;
    return t;
}

} // namespace

TEST(RawDelivery, StepsByNearestNeighbourInFixedPoint)
{
    const auto picture = codedPicture(200, 100);
    struct Case
    {
        int outW, outH;
    };
    for (const Case c : {Case{1, 1}, Case{7, 3}, Case{200, 100}, Case{450, 130}}) {
        SCOPED_TRACE(std::to_string(c.outW) + "x" + std::to_string(c.outH));
        HostImage image(c.outW, c.outH, 4);
        ASSERT_TRUE(deliverPicture(sourceOf(picture, 200, 100), targetOf(image, DestinationLayout::Bgrx8)));
        EXPECT_EQ(image.rowsDone.size(), std::size_t(c.outH));
        EXPECT_TRUE(image.guardsIntact());
        const int stepX = 200 * 4096 / c.outW, stepY = 100 * 4096 / c.outH;
        for (int y = 0; y < c.outH; ++y)
            for (int x = 0; x < c.outW; ++x) {
                const int sx = (x * stepX) >> 12, sy = (y * stepY) >> 12;
                const std::uint8_t* p = image.pixel(x, y);
                ASSERT_EQ(p[2], std::uint8_t(sx)) << x << "," << y;
                ASSERT_EQ(p[1], std::uint8_t(sy));
                ASSERT_EQ(p[0], std::uint8_t(sx + sy));
                ASSERT_EQ(p[3], 0);
            }
    }
}

TEST(RawDelivery, WritesTheDestinationsOwnLayout)
{
    // One pixel of each source kind into each integer layout.
    const std::vector<std::uint8_t> rgb8 = {10, 20, 30};
    const std::vector<std::uint8_t> grey8 = {77};
    const std::vector<std::uint8_t> four8 = {1, 2, 3, 250};
    const std::uint16_t rgb16Values[3] = {1000, 40000, 65535};
    std::vector<std::uint8_t> rgb16(6);
    std::memcpy(rgb16.data(), rgb16Values, 6);
    struct Case
    {
        const char* name;
        const std::vector<std::uint8_t>* data;
        int colors, bits;
        DestinationLayout layout;
        std::vector<unsigned> expected; // B, G, R, X
    };
    const Case cases[] = {
        {"8 into 8", &rgb8, 3, 8, DestinationLayout::Bgrx8, {30, 20, 10, 0}},
        {"8 into 16", &rgb8, 3, 8, DestinationLayout::Bgrx16, {30 * 257, 20 * 257, 10 * 257, 0}},
        {"16 into 16", &rgb16, 3, 16, DestinationLayout::Bgrx16, {65535, 40000, 1000, 0}},
        {"16 into 8", &rgb16, 3, 16, DestinationLayout::Bgrx8, {255, 156, 3, 0}},
        {"grey", &grey8, 1, 8, DestinationLayout::Bgrx8, {77, 77, 77, 0}},
        {"four colours", &four8, 4, 8, DestinationLayout::Bgrx8, {3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliverySource s = sourceOf(*c.data, 1, 1, c.colors);
        s.bits = c.bits;
        HostImage image(2, 2, bytesPerPixel(c.layout));
        ASSERT_TRUE(deliverPicture(s, targetOf(image, c.layout)));
        for (int ch = 0; ch < 4; ++ch) {
            unsigned v;
            if (c.layout == DestinationLayout::Bgrx8) {
                v = image.pixel(1, 1)[ch];
            } else {
                std::uint16_t w;
                std::memcpy(&w, image.pixel(1, 1) + 2 * ch, 2);
                v = w;
            }
            EXPECT_EQ(v, c.expected[std::size_t(ch)]) << "channel " << ch;
        }
    }
}

TEST(RawDelivery, RefusesSourcesShorterThanTheirLayout)
{
    const auto picture = codedPicture(16, 16);
    struct Case
    {
        const char* name;
        std::size_t size;
        int colors, bits;
    };
    // A one-colour thumbnail labelled with three colours, a short stream, odd layouts.
    for (const Case c : {Case{"labelled three, holds one", 16 * 16, 3, 8}, Case{"short by one", 16 * 16 * 3 - 1, 3, 8},
                         Case{"two colours", 16 * 16 * 3, 2, 8}, Case{"12 bits", 16 * 16 * 3, 3, 12},
                         Case{"16 bits", 16 * 16 * 3, 3, 16}}) {
        SCOPED_TRACE(c.name);
        DeliverySource s = sourceOf(picture, 16, 16, c.colors);
        s.dataSize = c.size;
        s.bits = c.bits;
        HostImage image(16, 16, 4, 0xCD);
        EXPECT_FALSE(deliverPicture(s, targetOf(image, DestinationLayout::Bgrx8)));
        EXPECT_TRUE(image.rowsDone.empty());
        EXPECT_EQ(image.pixel(0, 0)[0], 0xCD);
    }
}

TEST(RawDelivery, TurnsByTheOrientationCode)
{
    // A 3 x 2 picture: pixel (x, y) has red x, green y.
    const auto picture = codedPicture(3, 2);
    struct Case
    {
        int flip;
        int outW, outH;
        int redAtOrigin, greenAtOrigin;    // source (x, y) shown at output (0, 0)
        int redAtEnd, greenAtEnd;          // ... at output (outW - 1, 0)
    };
    const Case cases[] = {
        {0, 3, 2, 0, 0, 2, 0},
        {3, 3, 2, 2, 1, 0, 1}, // half turn
        {6, 2, 3, 0, 1, 0, 0}, // quarter turn clockwise
        {5, 2, 3, 2, 0, 2, 1}, // quarter turn anticlockwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flip);
        DeliverySource s = sourceOf(picture, 3, 2);
        s.flip = c.flip;
        HostImage image(c.outW, c.outH, 4);
        ASSERT_TRUE(deliverPicture(s, targetOf(image, DestinationLayout::Bgrx8)));
        EXPECT_EQ(image.pixel(0, 0)[2], c.redAtOrigin);
        EXPECT_EQ(image.pixel(0, 0)[1], c.greenAtOrigin);
        EXPECT_EQ(image.pixel(c.outW - 1, 0)[2], c.redAtEnd);
        EXPECT_EQ(image.pixel(c.outW - 1, 0)[1], c.greenAtEnd);
    }
}

TEST(RawDelivery, StopsWhenTheHostRefusesARow)
{
    const auto picture = codedPicture(8, 8);
    HostImage image(8, 4, 4);
    DeliveryTarget t = targetOf(image, DestinationLayout::Bgrx8);
    t.height = 8; // more rows than the host's image has
    EXPECT_FALSE(deliverPicture(sourceOf(picture, 8, 8), t));
    EXPECT_TRUE(image.refusedRow);
    EXPECT_EQ(image.rowsDone.size(), 4u);
    EXPECT_TRUE(image.guardsIntact());
}

TEST(RawDelivery, DecodesJpegThumbnails)
{
    // Exactly the output's size: decoded at full size with the default settings, so the rows
    // equal a plain libjpeg decode.
    const auto jpeg = encodeJpeg(64, 48, 3);
    DecodedJpeg plain;
    ASSERT_TRUE(decodeJpeg(jpeg.data(), jpeg.size(), 64, 48, plain));
    EXPECT_EQ(plain.width, 64);
    HostImage same(64, 48, 4);
    ASSERT_TRUE(deliverJpegThumbnail(jpeg.data(), jpeg.size(), 0, targetOf(same, DestinationLayout::Bgrx8)));
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 5)
            EXPECT_EQ(same.pixel(x, y)[2], plain.rgb[(std::size_t(y) * 64 + std::size_t(x)) * 3]);
    std::free(plain.rgb);

    // A larger thumbnail is decoded at a reduced scale that still covers the output.
    const auto big = encodeJpeg(800, 600, 3);
    DecodedJpeg reduced;
    ASSERT_TRUE(decodeJpeg(big.data(), big.size(), 100, 75, reduced));
    EXPECT_EQ(reduced.width, 100);
    EXPECT_EQ(reduced.height, 75);
    std::free(reduced.rgb);

    // Grey thumbnails give equal channels.
    const auto grey = encodeJpeg(32, 32, 1);
    HostImage g(16, 16, 4);
    ASSERT_TRUE(deliverJpegThumbnail(grey.data(), grey.size(), 0, targetOf(g, DestinationLayout::Bgrx8)));
    EXPECT_EQ(g.pixel(9, 3)[0], g.pixel(9, 3)[2]);
    EXPECT_EQ(g.pixel(9, 3)[1], g.pixel(9, 3)[2]);

    // A landscape thumbnail of a portrait image is turned into the portrait box: the output stays
    // inside the box the host gave.
    HostImage portrait(90, 135, 4);
    ASSERT_TRUE(deliverJpegThumbnail(big.data(), big.size(), 6, targetOf(portrait, DestinationLayout::Bgrx8)));
    EXPECT_TRUE(portrait.guardsIntact());
    EXPECT_EQ(portrait.rowsDone.size(), 135u);
    // Output top-left shows the thumbnail's bottom-left (red low, green high).
    EXPECT_LT(portrait.pixel(0, 0)[2], 20);
    EXPECT_GT(portrait.pixel(0, 0)[1], 230);
}

TEST(RawDelivery, CorruptJpegThumbnailsFailWithoutWriting)
{
    const auto jpeg = encodeJpeg(64, 48, 3);
    struct Case
    {
        const char* name;
        std::size_t keep;
        std::size_t damageAt; // 0: none
    };
    // Truncated streams would otherwise decode as a partly grey picture reported as success;
    // the decoder also never reads past the end of the data.
    for (const Case c : {Case{"header only", 40, 0}, Case{"cut in the scan", jpeg.size() * 2 / 3, 0},
                         Case{"no end marker", jpeg.size() - 2, 0}, Case{"empty", 0, 0},
                         Case{"no start marker", jpeg.size(), 1}}) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the kept bytes, so the address sanitizer sees any read past them.
        std::vector<unsigned char> bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(c.keep));
        if (c.damageAt)
            bytes[c.damageAt] = 0x00;
        HostImage image(64, 48, 4, 0xCD);
        EXPECT_FALSE(deliverJpegThumbnail(bytes.data(), bytes.size(), 0, targetOf(image, DestinationLayout::Bgrx8)));
        EXPECT_TRUE(image.rowsDone.empty());
    }
}

TEST(RawDelivery, HalfPixelsAreLinearAcescgWithOpacityOne)
{
    float toAcescg[3][3];
    if (!developedAcesMatrix(spaceAcescg, toAcescg))
        GTEST_SKIP() << "the colour-space table is not part of this build";
    const std::uint16_t values[3] = {13107, 32768, 52428}; // linear ACES 0.2, 0.5, 0.8
    std::vector<std::uint8_t> data(6);
    std::memcpy(data.data(), values, 6);
    DeliverySource s = sourceOf(data, 1, 1);
    s.bits = 16;
    s.samples = SourceSamples::LinearAces;
    for (const std::uint8_t f16c : {std::uint8_t(0), norv::cpuHasF16c}) {
        SCOPED_TRACE(int(f16c));
        const std::uint8_t saved = norv::cpuHasF16c;
        norv::cpuHasF16c = f16c;
        HostImage half(1, 1, 8);
        ASSERT_TRUE(deliverPicture(s, targetOf(half, DestinationLayout::Half)));
        HostImage single(1, 1, 16);
        ASSERT_TRUE(deliverPicture(s, targetOf(single, DestinationLayout::Float)));
        norv::cpuHasF16c = saved;
        std::uint16_t h[4];
        std::memcpy(h, half.pixel(0, 0), 8);
        float f[4];
        std::memcpy(f, single.pixel(0, 0), 16);
        EXPECT_EQ(h[3], 0x3C00);
        EXPECT_EQ(f[3], 1.0f);
        const double in[3] = {values[0] / 65535.0, values[1] / 65535.0, values[2] / 65535.0};
        for (int ch = 0; ch < 3; ++ch) {
            const int row = 2 - ch; // B, G, R
            const double expected =
                toAcescg[row][0] * in[0] + toAcescg[row][1] * in[1] + toAcescg[row][2] * in[2];
            EXPECT_NEAR(norv::halfToFloat(h[ch]), expected, 2e-3);
            EXPECT_NEAR(f[ch], expected, 1e-5);
        }
    }
}
