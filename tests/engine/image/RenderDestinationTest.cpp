/*
 * Checks the render destination that wraps plain in-memory images: locking a row hands out the
 * image's own row pointer, and an optional second image supplies the weight rows. Layers have no
 * storage here, so their locks answer null.
 */
#include "engine/image/RenderDestination.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

namespace {

using namespace norv;

TEST(RenderInImgData, HandsOutTheImageRowsAndTheWeightPlane)
{
    tbaseImageData image(5, 4, PixelType::RgbaHalf);
    tbaseImageData weights(5, 4, PixelType::Gray8);
    RenderInImgData destination(&image, &weights);
    RenderDestination& d = destination;
    EXPECT_EQ(d.width(), 5);
    EXPECT_EQ(d.height(), 4);
    EXPECT_EQ(d.bytesPerPixel(), 8);
    EXPECT_EQ(d.pixelType(), PixelType::RgbaHalf);
    for (int y = 0; y < 4; ++y) {
        // Both access values must give the same pointer, and the two locks are matched by two
        // unlocks.
        EXPECT_EQ(d.lockRow(y, 1), image.rowPointer(y));
        EXPECT_EQ(d.lockRow(y, 0), image.rowPointer(y));
        d.unlockRow(y);
        d.unlockRow(y);
        EXPECT_EQ(d.lockWeightRow(y, 0), weights.rowPointer(y));
        d.unlockWeightRow(y);
        for (int layer = 0; layer < 3; ++layer) {
            EXPECT_EQ(d.lockLayerRow(y, layer), nullptr);
            EXPECT_EQ(d.lockLayerWeightRow(y, layer), nullptr);
        }
    }
}

TEST(RenderInImgData, WithoutImageOrWeightsAnswersEmpty)
{
    tbaseImageData image(3, 2, PixelType::Rgba16);
    RenderInImgData noWeights(&image);
    EXPECT_EQ(noWeights.lockWeightRow(1, 0), nullptr);
    EXPECT_EQ(noWeights.lockLayerRow(1, 0), nullptr);

    // Without an image the pixel type still reads Rgba8, so the zero size and zero bytes per pixel
    // are what tell a caller that there is nothing to draw into.
    RenderInImgData nothing(nullptr);
    EXPECT_EQ(nothing.bytesPerPixel(), 0);
    EXPECT_EQ(nothing.pixelType(), PixelType::Rgba8);
    EXPECT_EQ(nothing.width(), 0);
    EXPECT_EQ(nothing.height(), 0);
    EXPECT_EQ(nothing.lockRow(0, 0), nullptr);
}

} // namespace
