/*
 * Draws small synthetic images into small targets and compares the result pixel by pixel with
 * values worked out from the source coordinates. Since a source pixel's colour is its own
 * position, a wrong offset or scale shows as a wrong colour. Further cases cover transparent
 * pixels, an image without pixels and 16-bit channels.
 */
#include "ui/dialogs/editing/ImageThumbnail.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

using namespace norv;

namespace {

// An 8-bit image whose pixel (x, y) has red x and green y, so the sampled source shows in the
// target; the pixels listed as empty are fully transparent.
tbaseImageData gradient(int width, int height)
{
    // Channels are stored blue, green, red, alpha, and an alpha of 0 means opaque here, 255 empty.
    // Coordinates must stay below 256 to fit a channel.
    tbaseImageData image(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.rowAs<PixelRgba8>(y)[x] = {0, std::uint8_t(y), std::uint8_t(x), 0};
    return image;
}

QImage target(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A colour found in neither the backgrounds nor the gradient, so a pixel the drawing skips
    // fails the comparison.
    image.fill(0xFF123456u);
    return image;
}

TEST(ImageThumbnailTest, LetterboxesAndPillarboxesWithTheMarginShiftingThePicture)
{
    const QRgb background = 0xFF303030u;
    struct Case
    {
        int imageWidth, imageHeight, targetWidth, targetHeight, margin;
        QRect picture; // where the image lands
    };
    // In the margin case the 4 pixel wide picture would start at (10 - 4) / 2 = 3 in the whole
    // target; half the margin moves it to 4.
    const Case cases[] = {
        {8, 4, 8, 8, 0, QRect(0, 2, 8, 4)},   // landscape: bars top and bottom
        {4, 8, 8, 8, 0, QRect(2, 0, 4, 8)},   // portrait: bars left and right
        {4, 8, 10, 8, 2, QRect(4, 0, 4, 8)},  // margin 2: centred in the rest, shifted by 1
        {16, 16, 4, 4, 0, QRect(0, 0, 4, 4)}, // reduced: every fourth pixel
        {2, 2, 6, 6, 0, QRect(0, 0, 6, 6)},   // enlarged by repetition
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.imageWidth << "x" << c.imageHeight << " into " << c.targetWidth << "x"
                                        << c.targetHeight << " margin " << c.margin);
        tbaseImageData image = gradient(c.imageWidth, c.imageHeight);
        QImage out = target(c.targetWidth, c.targetHeight);
        drawImageThumbnail(nullptr, image, out, background, c.margin);
        // One factor serves both directions because the aspect ratio is kept. Reducing 16 to 4
        // gives 0.25, so target x 3 reads source x 12; enlarging 2 to 6 gives 3, so target x 5
        // reads source x 1.
        const double scale = double(c.picture.width()) / c.imageWidth;
        for (int y = 0; y < c.targetHeight; ++y) {
            for (int x = 0; x < c.targetWidth; ++x) {
                QRgb want;
                // Margin columns come first: they hold the background colour with alpha 0, unlike
                // the opaque bars.
                if (x < c.margin)
                    want = background & 0x00FFFFFFu;
                else if (!c.picture.contains(x, y))
                    want = background;
                else
                    want = qRgb(int((x - c.picture.left()) / scale), int((y - c.picture.top()) / scale), 0);
                ASSERT_EQ(out.pixel(x, y), want) << "at " << x << "," << y;
            }
        }
    }
}

TEST(ImageThumbnailTest, EmptyPixelsShowTheBackgroundAndAnImageWithoutPixelsOnlyTheBackground)
{
    tbaseImageData image = gradient(2, 2);
    image.rowAs<PixelRgba8>(0)[1].a = 255;
    QImage out = target(2, 2);
    drawImageThumbnail(nullptr, image, out, 0x00FFFFFFu, 0);
    EXPECT_EQ(out.pixel(1, 0), 0x00FFFFFFu); // transparent, not black
    EXPECT_EQ(out.pixel(0, 1), qRgb(0, 1, 0));

    // Without pixels there is no size to scale by, yet the margin column and the background still
    // have to be filled.
    image.release();
    out = target(3, 2);
    drawImageThumbnail(nullptr, image, out, 0xFF303030u, 1);
    EXPECT_EQ(out.pixel(0, 0), 0x00303030u);
    EXPECT_EQ(out.pixel(2, 1), 0xFF303030u);
}

TEST(ImageThumbnailTest, SixteenBitPixelsAreDrawnByTheirHighByte)
{
    tbaseImageData image(1, 1, PixelType::Rgba16);
    // The low bytes tell cutting from rounding: 0x01FF has to give 0x01, not 0x02.
    image.rowAs<PixelRgba16>(0)[0] = {0x01FF, 0x80FF, 0xFE00, 0};
    QImage out = target(1, 1);
    drawImageThumbnail(nullptr, image, out, 0xFF000000u, 0);
    EXPECT_EQ(out.pixel(0, 0), qRgb(0xFE, 0x80, 0x01));
}

} // namespace
