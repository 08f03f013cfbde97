/*
 * Runs the mask operations on tiny images and reads the results straight from the fourth channel.
 * Integer images mark a masked pixel with the full value, half-float images with opacity 0.0.
 * Between two images the mask travels through an ImageMask used as clipboard, which copy fills or
 * empties and paste scales to the target. The last test derives a mask from colour values instead.
 */
#include "ui/dialogs/editing/MaskOperations.h"

#include "engine/image/ImageMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

using namespace norv;

namespace {

// Returns the raw stored value, so half floats come back as bit patterns such as 0x3C00 for 1.0. A
// float image yields 1 only while the channel is exactly 0.5, the marker the float check plants to
// prove that fill left it alone.
std::uint32_t fourthChannel(const tbaseImageData& image, int x, int y)
{
    switch (canonicalPixelType(image.pixelType())) {
    case PixelType::Rgba8: return image.rowAs<PixelRgba8>(y)[x].a;
    case PixelType::Rgba16: return image.rowAs<PixelRgba16>(y)[x].a;
    case PixelType::RgbaHalf: return image.rowAs<PixelRgbaHalf>(y)[x].a;
    default: return image.rowAs<PixelRgbaFloat>(y)[x].a == 0.5f ? 1u : 0u;
    }
}

TEST(MaskOperationsTest, FillAndClearWriteTheTransparencyOfEachPixelType)
{
    struct Case
    {
        int pixelType;
        std::uint32_t masked, clear;
    };
    const Case cases[] = {
        {PixelType::Rgba8, 255, 0},
        {PixelType::Rgba16, 65535, 0},
        {PixelType::RgbaHalf, 0x0000, 0x3C00}, // opacity 0.0 and 1.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelType);
        tbaseImageData image(3, 2, c.pixelType);
        MaskOperations::fill(image);
        EXPECT_EQ(fourthChannel(image, 2, 1), c.masked);
        MaskOperations::clear(image);
        EXPECT_EQ(fourthChannel(image, 0, 0), c.clear);
    }
    // Float images are left alone.
    tbaseImageData floats(2, 2, PixelType::RgbaFloat);
    floats.rowAs<PixelRgbaFloat>(1)[1].a = 0.5f;
    MaskOperations::fill(floats);
    EXPECT_EQ(fourthChannel(floats, 1, 1), 1u);
}

TEST(MaskOperationsTest, CopyAndPasteCarryTheMaskScaledBetweenImagesOfDifferentSizes)
{
    tbaseImageData source(4, 2, PixelType::Rgba8);
    MaskOperations::clear(source);
    source.rowAs<PixelRgba8>(0)[0].a = 255;
    source.rowAs<PixelRgba8>(1)[3].a = 255;
    ImageMask clipboard;
    MaskOperations::copy(source, clipboard);
    ASSERT_NE(clipboard.bitMask(), nullptr);

    tbaseImageData target(8, 4, PixelType::Rgba16);
    MaskOperations::fill(target); // paste clears first
    MaskOperations::paste(target, clipboard);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The target is twice as large both ways, so each source pixel covers a 2x2 block:
            // target (7,3) halves to source (3,1), which is masked.
            const bool masked = (x / 2 == 0 && y / 2 == 0) || (x / 2 == 3 && y / 2 == 1);
            EXPECT_EQ(fourthChannel(target, x, y), masked ? 65535u : 0u) << x << "," << y;
        }

    // Copying an image without masked pixels empties the clipboard; a paste then only clears.
    MaskOperations::clear(source);
    MaskOperations::copy(source, clipboard);
    EXPECT_EQ(clipboard.bitMask(), nullptr);
    MaskOperations::paste(target, clipboard);
    EXPECT_EQ(fourthChannel(target, 0, 0), 0u);
}

TEST(MaskOperationsTest, PixelsReadAsAMaskAreMaskedWhereTheirBrightestChannelReaches128)
{
    tbaseImageData eight(4, 1, PixelType::Rgba8);
    const PixelRgba8 pixels[] = {{127, 127, 127, 0}, {0, 0, 128, 0}, {128, 0, 0, 255}, {0, 200, 0, 0}};
    for (int x = 0; x < 4; ++x) eight.rowAs<PixelRgba8>(0)[x] = pixels[x];
    auto mask = MaskOperations::maskFromPixels(eight);
    ASSERT_NE(mask, nullptr);
    // The leftmost pixel sits in the highest bit, so 0x70 is 0111 0000. Pixel 0 stays clear
    // because its brightest channel is 127.
    EXPECT_EQ(mask->data[0], 0x70); // bits of pixels 1, 2, 3; alpha ignored

    tbaseImageData sixteen(2, 1, PixelType::Rgba16);
    // 0x7FFF and 0x8000 lie either side of 128 * 256, the 16-bit counterpart of the threshold 128.
    sixteen.rowAs<PixelRgba16>(0)[0] = {0x7FFF, 0, 0, 0};
    sixteen.rowAs<PixelRgba16>(0)[1] = {0, 0x8000, 0, 0};
    mask = MaskOperations::maskFromPixels(sixteen);
    EXPECT_FALSE(mask->bit(0, 0));
    EXPECT_TRUE(mask->bit(1, 0));
}

} // namespace
