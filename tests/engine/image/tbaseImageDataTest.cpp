/*
 * Exercises an in-memory image: its derived geometry, its row storage in one piece or in blocks,
 * copying, swapping, and conversion between pixel types. fillPattern() and hasPattern() are a pair
 * that writes and checks bytes by position through rowPointer(), so the same check holds for
 * either storage layout. Tests that need blocks set the block limit, release the memory and
 * allocate it again. Conversions are compared with PixelConverter working on single rows and with
 * pixel values worked out by hand, and refusals must leave the destination as it was.
 */
#include "engine/image/tbaseImageData.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace norv;

// Fills every byte of the image with a value derived from its position, so copies and swaps can
// be checked byte for byte.
void fillPattern(tbaseImageData& image, int seed)
{
    // The pattern covers the pixel bytes of a row and not the stride, so padding would be neither
    // written nor checked. For seed 3, byte 2 of row 1 is 3 + 31 + 14 = 48; larger sums wrap at
    // 256.
    const int rowBytes = image.width() * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < rowBytes; ++i) image.rowPointer(y)[i] = std::uint8_t(seed + y * 31 + i * 7);
}

// Must use the same formula and the same seed as fillPattern(). It goes row by row because rows in
// different blocks need not be adjacent in memory.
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
    // sqrt(60000² + 30000²) / 2 is about 33541.02. With 8 bytes a pixel the image itself would
    // take 14.4 GB, which is why the properties are tested without pixels.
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
    // The square of 2147483647 does not fit an int, so the half diagonal comes out right only if
    // the sides are converted before they are multiplied. The centre keeps its half for the same
    // reason: 2147483647 / 2 = 1073741823.5.
    EXPECT_NEAR(big.halfDiagonal(), 2147483647.0 * std::sqrt(2.0) / 2.0, 1.0);
    EXPECT_EQ(big.centreX(), 1073741823.5);
}

TEST(tbaseImageData, SamplerTablePointsBackAtItsOwnImage)
{
    tbaseImageData image(4, 3, PixelType::Rgba16);
    EXPECT_EQ(image.samplerTable.image, &image);
    EXPECT_EQ(image.samplerTable.kind, InterpolationKind::Bilinear);
    // Never filled: every slot writes the empty pixel rather than being null.
    for (SampleFn fn : image.samplerTable.slots) EXPECT_NE(fn, nullptr);
    // Starts at zero so that the check sees the sampler write all four 16-bit channels; an empty
    // Rgba16 pixel is 0xFFFF in each.
    std::uint64_t pixel = 0;
    image.samplerTable.slot(SamplerSlot::U16)(&image.samplerTable, 1.0, 1.0, &pixel);
    EXPECT_EQ(pixel, 0xFFFFFFFFFFFFFFFFull);
    const float expected[5][4] = {{1, 0, 1, 2},
                                  {-0.75f, 1.25f, 1.25f, -0.75f},
                                  {3.75f, -2.25f, -2.25f, 3.75f},
                                  {-6, 0, 0, -6},
                                  {3, 1, 1, 3}};
    // A comparison of bytes, not of values: the twenty floats must match bit for bit, so a -0 in
    // place of a 0 would fail.
    EXPECT_EQ(std::memcmp(image.cubicCoefficients, expected, sizeof expected), 0);
    EXPECT_EQ(image.kind(), tbaseImageProperties::kindMemory);

    // The back pointer must be set anew for a copy. If it were copied along, sampling the copy
    // would read the source, even after the source is gone.
    const tbaseImageData copy(image);
    EXPECT_EQ(copy.samplerTable.image, &copy);
}

TEST(tbaseImageData, ResizeKeepsPixelsOnlyAtTheSameSize)
{
    tbaseImageData image(6, 4, PixelType::RgbaFloat);
    fillPattern(image, 3);
    // The row address is kept to show that a resize to the current size leaves the memory in place
    // and does not allocate and copy.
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
    // RgbaFloat takes 16 bytes a pixel, and the rows follow each other without padding: 9 * 16 =
    // 144.
    EXPECT_EQ(image.pixelStorage().stride, 9 * 16);
    fillPattern(image, 5); // every byte of the new rows is writable
    EXPECT_TRUE(hasPattern(image, 5));

    image.release();
    EXPECT_FALSE(image.hasMemory());
    // Equal size alone is not enough to skip the work, since release() keeps the width and height
    // while the memory is gone.
    image.resize(9, 2); // the same size without memory allocates
    EXPECT_TRUE(image.hasMemory());
}

TEST(tbaseImageData, SwapDataExchangesGeometryAndPixelsButNotTables)
{
    tbaseImageData a(5, 3, PixelType::Rgba8);
    tbaseImageData b(2, 7, PixelType::RgbaHalf);
    // Two rows take 32 bytes and three would take 48, past the limit of 40, so the seven rows need
    // several blocks. The limit is set after the constructor has run, hence the release and the
    // new allocation before the pattern is written.
    b.setBlockLimit(40); // 2 rows of 16 bytes a block
    b.release();
    b.allocate();
    fillPattern(a, 1);
    fillPattern(b, 2);
    // Size, pixel type, block layout and limit have to move together with the pixels, or the rows
    // would be addressed with the wrong stride.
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
    // The sampler tables stay behind: each one must go on pointing at the object it is a member
    // of, not at the one its pixels came from.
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
        // The limit shapes the source alone; the copy is expected in one piece. A row is 7 bytes
        // for Gray8 and 112 for RgbaFloat, so the types cover both rows that share a block and a
        // row longer than the limit.
        source.setBlockLimit(100);
        source.release();
        source.allocate();
        ASSERT_TRUE(source.pixelStorage().blocked);
        fillPattern(source, pixelType);
        const tbaseImageData copy(source);
        EXPECT_EQ(copy.pixelType(), pixelType);
        EXPECT_FALSE(copy.pixelStorage().blocked);
        EXPECT_TRUE(hasPattern(copy, pixelType));
        // Different addresses show that the copy owns its pixels.
        EXPECT_NE(copy.rowPointer(0), source.rowPointer(0));
    }
}

// Source pixels with every channel value class: opaque, half transparent, empty.
void fillConvertible(tbaseImageData& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // v is the colour, spread over 0 to 255, and t the transparency, which cycles through
            // 0, 128 and 255 along the diagonals. The integer types store t as it is or scaled,
            // while the real types store opacity, 1 - t / 255, so t = 255 is an empty pixel in
            // each case.
            const int v = (x * 37 + y * 101) % 256, t = (x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255;
            switch (image.pixelType()) {
            case PixelType::Rgba8:
                image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2),
                                                 std::uint8_t(t)};
                break;
            case PixelType::Rgba16:
                // The + 3 keeps the low byte from repeating the high one: v = 1 gives 260 and not
                // 257, a value that widening an 8-bit channel cannot produce.
                image.rowAs<PixelRgba16>(y)[x] = {std::uint16_t(v * 257 + 3), std::uint16_t(v * 100),
                                                  std::uint16_t(65535 - v), std::uint16_t(t * 257)};
                break;
            case PixelType::Rgba16Signed:
                // v - 20 goes below zero for v under 20, and 32767 is the top of the signed range.
                image.rowAs<PixelRgba16Signed>(y)[x] = {std::int16_t(v * 128), std::int16_t(v - 20),
                                                        std::int16_t(32767), std::uint16_t(t * 257)};
                break;
            case PixelType::RgbaHalf:
                floatToHalf(&image.rowAs<PixelRgbaHalf>(y)[x].b, v / 255.0f);
                // Real colours may leave 0 to 1: this one runs from 1.5 down to 0.5, and the red
                // below is negative, so conversions to integers meet values on both sides of their
                // range.
                floatToHalf(&image.rowAs<PixelRgbaHalf>(y)[x].g, 1.5f - v / 255.0f);
                floatToHalf(&image.rowAs<PixelRgbaHalf>(y)[x].r, -0.25f);
                floatToHalf(&image.rowAs<PixelRgbaHalf>(y)[x].a, 1.0f - t / 255.0f);
                break;
            default:
                image.rowAs<PixelRgbaFloat>(y)[x] = {v / 255.0f, 1.5f - v / 255.0f, 0.333333f,
                                                     1.0f - t / 255.0f};
            }
        }
}

const int convertibleTypes[] = {PixelType::Rgba8, PixelType::Rgba16, PixelType::Rgba16Signed,
                                PixelType::RgbaHalf, PixelType::RgbaFloat};

TEST(tbaseImageData, ConvertFromEveryConvertiblePairRowByRow)
{
    PixelConverter converter;
    converter.setWorkingSpace(3);
    std::vector<int> destinations(std::begin(convertibleTypes), std::end(convertibleTypes));
    // Rgb8 is added to the destinations only; as a source it is refused, which
    // ConvertFromRefusesWithoutChangingAnything checks.
    destinations.push_back(PixelType::Rgb8);
    for (int from : convertibleTypes)
        for (int to : destinations) {
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            tbaseImageData source(13, 70, from);
            fillConvertible(source);
            tbaseImageData destination(13, 70, to);
            destination.setBlockLimit(300); // rows in blocks, unlike the source's
            // Left without memory on purpose: convertFrom() has to allocate the rows itself, and
            // in blocks.
            destination.release();
            ASSERT_TRUE(destination.convertFrom(source, converter));
            EXPECT_TRUE(destination.hasMemory());
            const int rowBytes = 13 * destination.bytesPerPixel();
            std::vector<std::uint8_t> expected(rowBytes);
            for (int y = 0; y < 70; ++y) {
                // The expected row comes from the same converter, so the test shows that the image
                // level picks the right rows and types whatever the layout. The values themselves
                // are checked in ConvertFromKnownPixels.
                converter.convertRow(source.rowPointer(y), from, expected.data(), to, 0, 13, false);
                ASSERT_EQ(std::memcmp(destination.rowPointer(y), expected.data(), rowBytes), 0)
                    << "row " << y;
            }
        }
}

TEST(tbaseImageData, ConvertFromKnownPixels)
{
    tbaseImageData u8(2, 1, PixelType::Rgba8);
    // Channels are in the order b, g, r, a. Widening multiplies by 257, so transparency 254
    // becomes 65278, just under the 65280 from which a 16-bit pixel counts as empty, and 255
    // becomes 65535.
    u8.rowAs<PixelRgba8>(0)[0] = {255, 1, 0, 254};
    u8.rowAs<PixelRgba8>(0)[1] = {128, 2, 3, 255};
    tbaseImageData u16(2, 1, PixelType::Rgba16);
    ASSERT_TRUE(u16.convertFrom(u8, defaultPixelConverter));
    EXPECT_EQ(u16.rowAs<PixelRgba16>(0)[0].b, 65535);
    EXPECT_EQ(u16.rowAs<PixelRgba16>(0)[0].g, 257);
    EXPECT_EQ(u16.rowAs<PixelRgba16>(0)[0].a, 65278); // still visible
    EXPECT_EQ(u16.rowAs<PixelRgba16>(0)[1].a, 65535); // still empty

    tbaseImageData back(2, 1, 128); // an alternate code of the 8-bit layout
    // Narrowing keeps the high byte: 0x12FF gives 0x12, where rounding would give 0x13.
    u16.rowAs<PixelRgba16>(0)[1].r = 0x12FF;
    ASSERT_TRUE(back.convertFrom(u16, defaultPixelConverter));
    EXPECT_EQ(back.rowAs<PixelRgba8>(0)[1].r, 0x12);

    tbaseImageData s16(2, 1, PixelType::Rgba16Signed);
    ASSERT_TRUE(s16.convertFrom(u8, defaultPixelConverter));
    EXPECT_EQ(s16.rowAs<PixelRgba16Signed>(0)[0].b, 32767);

    // Float to half: each channel truncated toward zero, inside the pixel's own 8 bytes.
    tbaseImageData f32(2, 1, PixelType::RgbaFloat);
    // 1.0007 lies nearer to the half 0x3C01 but is cut to 0x3C00, which is 1. 65536 is beyond the
    // largest half and stops at 0x7BFF, 65504, instead of becoming infinity.
    f32.rowAs<PixelRgbaFloat>(0)[0] = {0.1f, -0.1f, 1.0007f, 65536.0f};
    f32.rowAs<PixelRgbaFloat>(0)[1] = {1, 2, 3, 0.5f};
    tbaseImageData half(2, 1, PixelType::RgbaHalf);
    ASSERT_TRUE(half.convertFrom(f32, defaultPixelConverter));
    const PixelRgbaHalf first = half.rowAs<PixelRgbaHalf>(0)[0];
    EXPECT_EQ(first.b, 0x2E66);
    EXPECT_EQ(first.g, 0xAE66);
    EXPECT_EQ(first.r, 0x3C00);
    EXPECT_EQ(first.a, 0x7BFF);
    // 3 is 1.5 * 2, so 0x4200; a first pixel that spilled over its 8 bytes would have damaged this
    // one.
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(0)[1].r, 0x4200);
}

TEST(tbaseImageData, ConvertFromRefusesWithoutChangingAnything)
{
    struct Case
    {
        const char* name;
        int from;
        int to;
        int sourceWidth;
        bool sourceHasMemory;
    };
    const Case cases[] = {
        {"no conversion from gray", PixelType::Gray8, PixelType::Rgba8, 5, true},
        {"no conversion to gray", PixelType::Rgba8, PixelType::Gray16, 5, true},
        {"no conversion to 16-bit RGB", PixelType::RgbaHalf, PixelType::Rgb16, 5, true},
        {"no conversion from 8-bit RGB", PixelType::Rgb8, PixelType::Rgba16, 5, true},
        {"different width", PixelType::Rgba8, PixelType::Rgba16, 6, true},
        {"source without pixels", PixelType::Rgba8, PixelType::Rgba16, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbaseImageData source(c.sourceWidth, 4, c.from);
        fillPattern(source, 1);
        if (!c.sourceHasMemory) source.release();
        tbaseImageData destination(5, 4, c.to);
        fillPattern(destination, 9);
        EXPECT_FALSE(destination.convertFrom(source, defaultPixelConverter));
        // The refusal must come before the first write and, for the released destination below,
        // before the allocation.
        EXPECT_TRUE(hasPattern(destination, 9));

        destination.release();
        EXPECT_FALSE(destination.convertFrom(source, defaultPixelConverter));
        EXPECT_FALSE(destination.hasMemory());
    }

    // Equal layouts, alternate codes included, are copied whatever the layout.
    tbaseImageData gray(5, 4, PixelType::Gray16);
    fillPattern(gray, 4);
    // 0x80000 is another code for the Gray16 layout. Gray pixels have no conversion, so this
    // succeeds through the plain copy.
    tbaseImageData grayCopy(5, 4, 0x80000);
    EXPECT_TRUE(grayCopy.convertFrom(gray, defaultPixelConverter));
    EXPECT_TRUE(hasPattern(grayCopy, 4));
}

} // namespace
