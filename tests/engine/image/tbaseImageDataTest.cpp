#include "engine/image/tbaseImageData.h"
#include "engine/image/PixelTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace norv;

// Fills every byte of the image with a value derived from its position, so copies and swaps can
// be checked byte for byte.
void fillPattern(tbaseImageData& image, int seed)
{
    const int rowBytes = image.width() * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < rowBytes; ++i) image.rowPointer(y)[i] = std::uint8_t(seed + y * 31 + i * 7);
}

bool hasPattern(const tbaseImageData& image, int seed)
{
    const int rowBytes = image.width() * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < rowBytes; ++i)
            if (image.rowPointer(y)[i] != std::uint8_t(seed + y * 31 + i * 7)) return false;
    return true;
}

TEST(tbaseImageProperties, GeometryFollowsSizeAndPixelType)
{
    // A stream image's properties: no pixels are allocated, so a huge size is fine.
    const tbaseImageProperties p(60000, 30000, PixelType::RgbaHalf, tbaseImageProperties::kindStream);
    EXPECT_NEAR(p.halfDiagonal(), 33541.0, 0.05);
    EXPECT_DOUBLE_EQ(p.invHalfDiagonal(), 1.0 / p.halfDiagonal());
    EXPECT_EQ(p.centreX(), 30000.0);
    EXPECT_EQ(p.centreY(), 15000.0);
    EXPECT_EQ(p.minSide(), 30000);
    EXPECT_EQ(p.bytesPerPixel(), 8);
    EXPECT_EQ(p.channels(), 4);
    EXPECT_EQ(p.kind(), 1);

    // Squares taken in floating point: the largest int sides do not overflow.
    const tbaseImageProperties big(2147483647, 2147483647, PixelType::Rgba8, 0);
    EXPECT_NEAR(big.halfDiagonal(), 2147483647.0 * std::sqrt(2.0) / 2.0, 1.0);
    EXPECT_EQ(big.centreX(), 1073741823.5);
}

TEST(tbaseImageData, SamplerTablePointsBackAtItsOwnImage)
{
    tbaseImageData image(4, 3, PixelType::Rgba16);
    EXPECT_EQ(image.samplerTable.image, &image);
    EXPECT_EQ(image.samplerTable.kind, InterpolationKind::Bilinear);
    for (SampleFn fn : image.samplerTable.slots) EXPECT_EQ(fn, nullptr);
    const float expected[5][4] = {{1, 0, 1, 2},
                                  {-0.75f, 1.25f, 1.25f, -0.75f},
                                  {3.75f, -2.25f, -2.25f, 3.75f},
                                  {-6, 0, 0, -6},
                                  {3, 1, 1, 3}};
    EXPECT_EQ(std::memcmp(image.cubicCoefficients, expected, sizeof expected), 0);
    EXPECT_EQ(image.kind(), tbaseImageProperties::kindMemory);

    const tbaseImageData copy(image);
    EXPECT_EQ(copy.samplerTable.image, &copy);
}

TEST(tbaseImageData, ResizeKeepsPixelsOnlyAtTheSameSize)
{
    tbaseImageData image(6, 4, PixelType::RgbaFloat);
    fillPattern(image, 3);
    const std::uint8_t* firstRow = image.rowPointer(0);
    image.resize(6, 4);
    EXPECT_EQ(image.rowPointer(0), firstRow);
    EXPECT_TRUE(hasPattern(image, 3));

    image.resize(9, 2);
    EXPECT_EQ(image.width(), 9);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.pixelType(), PixelType::RgbaFloat);
    EXPECT_EQ(image.centreX(), 4.5);
    EXPECT_EQ(image.minSide(), 2);
    EXPECT_EQ(image.pixelStorage().stride, 9 * 16);
    fillPattern(image, 5); // every byte of the new rows is writable
    EXPECT_TRUE(hasPattern(image, 5));

    image.release();
    EXPECT_FALSE(image.hasMemory());
    image.resize(9, 2); // the same size without memory allocates
    EXPECT_TRUE(image.hasMemory());
}

TEST(tbaseImageData, SwapDataExchangesGeometryAndPixelsButNotTables)
{
    tbaseImageData a(5, 3, PixelType::Rgba8);
    tbaseImageData b(2, 7, PixelType::RgbaHalf);
    b.setBlockLimit(40); // 2 rows of 16 bytes a block
    b.release();
    b.allocate();
    fillPattern(a, 1);
    fillPattern(b, 2);
    a.swapData(b);
    EXPECT_EQ(a.width(), 2);
    EXPECT_EQ(a.height(), 7);
    EXPECT_EQ(a.pixelType(), PixelType::RgbaHalf);
    EXPECT_TRUE(a.pixelStorage().blocked);
    EXPECT_EQ(a.pixelStorage().blockLimit, 40);
    EXPECT_TRUE(hasPattern(a, 2));
    EXPECT_EQ(b.width(), 5);
    EXPECT_EQ(b.bytesPerPixel(), 4);
    EXPECT_TRUE(hasPattern(b, 1));
    EXPECT_EQ(a.samplerTable.image, &a);
    EXPECT_EQ(b.samplerTable.image, &b);
}

TEST(tbaseImageData, CopyHoldsTheSamePixelsInItsOwnLayout)
{
    for (int pixelType : {PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaHalf, PixelType::RgbaFloat,
                          PixelType::Gray8, PixelType::Rgb16}) {
        SCOPED_TRACE(pixelType);
        // Enough rows that the copy is spread over the pool's workers.
        tbaseImageData source(7, 300, pixelType);
        source.setBlockLimit(100);
        source.release();
        source.allocate();
        ASSERT_TRUE(source.pixelStorage().blocked);
        fillPattern(source, pixelType);
        const tbaseImageData copy(source);
        EXPECT_EQ(copy.pixelType(), pixelType);
        EXPECT_FALSE(copy.pixelStorage().blocked);
        EXPECT_TRUE(hasPattern(copy, pixelType));
        EXPECT_NE(copy.rowPointer(0), source.rowPointer(0));
    }
}

} // namespace
