/*
 * Checks the cost of laying one image over another at an offset: the mean channel difference,
 * optionally weighed with its spread, and a fixed high cost where too few pixels count. The ramp
 * images differ by a constant under a shift, so the expected costs are exact.
 */
#include "engine/photometric/OverlapDifference.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;

// Sizes and offsets must keep the ramp below 256: 12 by 8 with offset 30 peaks at 110 + 21 + 30 =
// 161. Alpha 0 makes a pixel count.
tbaseImageData rampImage(int width, int height, int offset = 0)
{
    tbaseImageData image(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = std::uint8_t(10 * x + 3 * y + offset);
            image.rowAs<PixelRgba8>(y)[x] = {v, std::uint8_t(v / 2), std::uint8_t(255 - v), 0};
        }
    return image;
}

TEST(OverlapDifferenceCost, IdenticalImagesCostNothing)
{
    const tbaseImageData a = rampImage(12, 8);
    std::int64_t count = -1;
    EXPECT_EQ(overlapDifferenceCost(a, a, 0, 0, false), 0.0);
    EXPECT_EQ(overlapDifferenceCost(a, a, 0, 0, true, &count), 0.0);
    EXPECT_EQ(count, 12 * 8);
}

TEST(OverlapDifferenceCost, MeanAndSpreadOfAShiftedPair)
{
    // B is A shifted right by 3 columns: at dx = 3 the pixels meet exactly; at dx = 2 every
    // pair differs by 10 in blue, 5 in green and 10 in red (constant: no spread).
    const tbaseImageData a = rampImage(12, 8);
    tbaseImageData b = rampImage(12, 8, 30);
    std::int64_t count = 0;
    EXPECT_EQ(overlapDifferenceCost(a, b, 3, 0, false), 0.0);
    EXPECT_DOUBLE_EQ(overlapDifferenceCost(a, b, 2, 0, false), 25.0);
    // Without spread a quarter of the mean remains, 6.25.
    EXPECT_DOUBLE_EQ(overlapDifferenceCost(a, b, 2, 0, true, &count), 0.25 * 25.0);
    EXPECT_EQ(count, 10 * 8);
    // A 16-bit B reads by its high bytes and gives the same costs.
    tbaseImageData b16(12, 8, PixelType::Rgba16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            const PixelRgba8 p = b.rowAs<PixelRgba8>(y)[x];
            // The added low bytes must not matter. Alpha becomes 9, whose high byte is still 0, so
            // the pixels count.
            b16.rowAs<PixelRgba16>(y)[x] = {std::uint16_t(p.b * 256 + 77), std::uint16_t(p.g * 256 + 200),
                                            std::uint16_t(p.r * 256 + 1), std::uint16_t(p.a * 256 + 9)};
        }
    EXPECT_DOUBLE_EQ(overlapDifferenceCost(a, b16, 2, 0, false), 25.0);
}

TEST(OverlapDifferenceCost, TooLittleOverlapCostsTheMost)
{
    const tbaseImageData a = rampImage(16, 8);
    {
        SCOPED_TRACE("fewer than one pixel in eight counts");
        tbaseImageData b = rampImage(16, 8);
        // One column of 16 still counts, 8 pixels of 128. The cost is then 3 * 255 = 765, the
        // largest possible difference.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 15; ++x) b.rowAs<PixelRgba8>(y)[x].a = 255;
        EXPECT_EQ(overlapDifferenceCost(a, b, 0, 0, false), 765.0);
    }
    {
        SCOPED_TRACE("a single pair");
        const tbaseImageData one = rampImage(1, 1);
        EXPECT_EQ(overlapDifferenceCost(one, one, 0, 0, false), 765.0);
    }
    {
        SCOPED_TRACE("no counting pair, with spread");
        std::int64_t count = -1;
        // An offset of 100 rows leaves no overlap; 191.25 is a quarter of 765.
        EXPECT_EQ(overlapDifferenceCost(a, a, 0, 100, true, &count), 3e7 + 191.25);
        EXPECT_EQ(count, 0);
    }
}

} // namespace
