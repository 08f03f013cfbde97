// Turning an input image by a free angle: the frame the turned corners span, the pixels that land
// in it, and what it refuses.

#include "engine/image/PixelTypes.h"
#include "engine/project/PanoImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace norv {
namespace {

// An 8-bit image whose pixel (x, y) has red x, green y, opaque.
PanoImage gradient(int w, int h)
{
    PanoImage image(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = image.rowPointer(y) + 4 * x;
            p[0] = 0;
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x);
            p[3] = 255;
        }
    return image;
}

TEST(PanoImageRotate, FrameSpansTheTurnedCornersOrTheirInnerRectangle)
{
    struct Case
    {
        int w, h;
        double degrees;
        bool crop;
        int frameW, frameH;
    };
    for (const Case& c : std::vector<Case>{{200, 100, 90, false, 100, 200},
                                           {200, 100, 180, false, 200, 100},
                                           {200, 100, 30, false, 223, 187}, // 200 cos + 100 sin, ...
                                           {200, 100, 30, true, 123, 13},   // 200 cos - 100 sin, ...
                                           {1, 1, 45, true, 1, 1}}) {       // never below one pixel
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " by " << c.degrees << (c.crop ? " cropped" : ""));
        const RotationFrame f = rotationFrame(c.w, c.h, c.degrees * std::numbers::pi / 180, c.crop);
        EXPECT_NEAR(f.width, c.frameW, 1);
        EXPECT_NEAR(f.height, c.frameH, 1);
    }
    // A quarter turn clockwise takes the top-left corner to the top-right.
    const RotationFrame quarter = rotationFrame(200, 100, std::numbers::pi / 2, false);
    EXPECT_NEAR(quarter.corners[0][0], 100, 1);
    EXPECT_NEAR(quarter.corners[0][1], 0, 1);
}

TEST(PanoImageRotate, QuarterTurnMovesThePixelsClockwise)
{
    PanoImage image = gradient(40, 20);
    std::vector<double> reports;
    ASSERT_TRUE(image.rotateByAngle(false, std::numbers::pi / 2, [&](double f) { reports.push_back(f); }));
    ASSERT_NEAR(image.width(), 20, 1);
    ASSERT_NEAR(image.height(), 40, 1);
    // Clockwise: the source's left column is the top row, read right to left as y grows.
    const std::uint8_t* top = image.rowPointer(0) + 4 * (image.width() / 2);
    EXPECT_NEAR(top[2], 0, 2); // x of the source: its left edge
    EXPECT_NEAR(top[1], 20 - 1 - image.width() / 2, 2);
    const std::uint8_t* bottom = image.rowPointer(image.height() - 2) + 4 * (image.width() / 2);
    EXPECT_NEAR(bottom[2], 38, 2); // its right edge
    // Every fifth row reports, from 0, never 1.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.size(), std::size_t((image.height() + 4) / 5));
    EXPECT_LT(reports.back(), 1.0);
}

TEST(PanoImageRotate, CroppedSmallTurnHasNoEmptyEdgesAndWholeTurnHasTransparentCorners)
{
    PanoImage cropped = gradient(60, 40);
    ASSERT_TRUE(cropped.rotateByAngle(true, 3 * std::numbers::pi / 180, nullptr));
    EXPECT_LT(cropped.width(), 60);
    EXPECT_LT(cropped.height(), 40);
    for (int y : {1, cropped.height() - 2})
        for (int x : {1, cropped.width() / 2, cropped.width() - 2})
            EXPECT_GT(cropped.rowPointer(y)[4 * x + 3], 0) << x << "," << y;

    PanoImage whole = gradient(60, 40);
    ASSERT_TRUE(whole.rotateByAngle(false, 30 * std::numbers::pi / 180, nullptr));
    EXPECT_EQ(whole.rowPointer(0)[3], 0); // a corner outside the turned picture
    EXPECT_GT(whole.rowPointer(whole.height() / 2)[4 * (whole.width() / 2) + 3], 0);
}

TEST(PanoImageRotate, ZeroAngleAndUnreadableTypesLeaveTheImage)
{
    PanoImage image = gradient(30, 10);
    EXPECT_TRUE(image.rotateByAngle(true, 0.0, nullptr));
    EXPECT_EQ(image.width(), 30);
    EXPECT_EQ(image.height(), 10);

    PanoImage grey(30, 10, PixelType::Rgba16Signed);
    EXPECT_FALSE(grey.rotateByAngle(false, 0.5, nullptr));
    EXPECT_EQ(grey.width(), 30);
}

} // namespace
} // namespace norv
