/*
 * Paints and erases mask pixels in the fourth channel of small images and counts or reads back
 * what changed. A brush builds its footprint when its size is set; a stamp writes that footprint
 * around a point, and a stroke repeats stamps along a segment. The shape therefore has to be
 * chosen before the size.
 */
#include "engine/view/MaskBrush.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norv {
namespace {

int maskedCount8(const tbaseImageData& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.rowAs<PixelRgba8>(y)[x].a == 255;
    return n;
}

// Knows only pixels of 4 or 8 bytes, so float images must be filled by the caller. All zero means
// unmasked for the integer types, but for half floats it is opacity 0, which is masked.
tbaseImageData clearImage(int w, int h, int type)
{
    tbaseImageData image(w, h, type);
    for (int y = 0; y < h; ++y)
        std::memset(image.rowPointer(y), 0, std::size_t(w) * (type == PixelType::Rgba8 ? 4 : 8));
    return image;
}

TEST(MaskBrush, RoundFootprintOfSizeFourIsTheThreeByThreeBlock)
{
    MaskBrush brush;
    brush.setSize(4);
    int covered = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            covered += brush.covers(c, r);
            // Seen from cell (2, 2), the block's corners are at squared distance 2, while cells in
            // row or column 0 are at 4 or more, outside a circle of radius 2 that excludes its
            // edge.
            EXPECT_EQ(brush.covers(c, r), r >= 1 && c >= 1) << r << "," << c;
        }
    EXPECT_EQ(covered, 9);

    brush.square = 1;
    brush.setSize(4); // the same size keeps the old footprint
    EXPECT_FALSE(brush.covers(0, 0));
    // Passing through a different size forces the footprint to be rebuilt, and only then does the
    // square shape take effect.
    brush.setSize(-1);
    brush.setSize(4);
    EXPECT_TRUE(brush.covers(0, 0));
}

TEST(MaskBrush, StampAtTheCornerWritesOnlyInsideTheImage)
{
    tbaseImageData image = clearImage(8, 6, PixelType::Rgba8);
    MaskBrush brush;
    brush.square = 1;
    brush.setSize(4);
    brush.stamp(image, 0, 0, true); // covers -2..1 in both axes
    // Of the 4 x 4 footprint only columns and rows 0 and 1 lie in the image, which leaves 2 x 2
    // pixels.
    EXPECT_EQ(maskedCount8(image), 4);
    brush.stamp(image, 0, 0, false);
    EXPECT_EQ(maskedCount8(image), 0);
}

TEST(MaskBrush, WritesTheFourthChannelOfEachSupportedType)
{
    MaskBrush brush;
    brush.square = 1;
    brush.setSize(1);
    tbaseImageData deep = clearImage(2, 2, PixelType::Rgba16);
    brush.stamp(deep, 1, 1, true);
    EXPECT_EQ(deep.rowAs<PixelRgba16>(1)[1].a, 65535);
    EXPECT_EQ(deep.rowAs<PixelRgba16>(0)[0].a, 0);

    tbaseImageData half = clearImage(2, 2, PixelType::RgbaHalf);
    // The cleared image already holds the masked value 0, so unmasking comes first; otherwise the
    // masking stamp would prove nothing.
    brush.stamp(half, 1, 1, false);
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(1)[1].a, 0x3C00); // opacity 1.0: unmasked
    brush.stamp(half, 1, 1, true);
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(1)[1].a, 0x0000);

    // Other pixel types are left as they are.
    tbaseImageData floats(2, 2, PixelType::RgbaFloat);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            floats.rowAs<PixelRgbaFloat>(y)[x] = {0.5f, 0.5f, 0.5f, 1.0f};
    brush.stamp(floats, 1, 1, true);
    EXPECT_EQ(floats.rowAs<PixelRgbaFloat>(1)[1].a, 1.0f);
}

TEST(MaskBrush, StrokeStampsAboutATenthOfTheSizeApart)
{
    tbaseImageData image = clearImage(200, 40, PixelType::Rgba8);
    MaskBrush brush;
    brush.setSize(20);
    // The spacing is 20 / 10 = 2, so a length of 100 takes 50 steps, plus the stamp at the start.
    EXPECT_EQ(brush.stroke(image, 10, 20, 110, 20, true), 51);
    // The track is continuous from end to end.
    for (int x = 10; x <= 110; ++x)
        EXPECT_EQ(image.rowAs<PixelRgba8>(20)[x].a, 255) << x;
    // 15 pixels past the end point, beyond the brush's radius of 10.
    EXPECT_EQ(image.rowAs<PixelRgba8>(20)[125].a, 0);
    // A segment shorter than a tenth of the size still stamps both ends.
    EXPECT_EQ(brush.stroke(image, 5, 5, 5, 5, false), 2);
}

} // namespace
} // namespace norv
