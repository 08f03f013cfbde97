/*
 * Checks quarter turns, mirroring, free rotation, warping to corners and copying on in-memory
 * images. Quarter turns and mirrors only move pixels, so they are compared byte for byte with
 * positions worked out by index arithmetic. Free rotation is checked through its result size, its
 * empty corners, its progress reports and the sampler it leaves behind. Most tests copy a random
 * source first, because the operations replace the image they are given.
 */
#include "engine/imageops/RotateMirror.h"

#include "engine/image/SamplerTable.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using namespace norv;
using norv::test::fillRandom;
using norv::test::samePixels;
using norv::test::typeName;

// Gives the address of a pixel's first byte, whatever the type; the caller keeps x and y inside
// the image.
const std::uint8_t* pixelAt(const tbaseImageData& image, int x, int y)
{
    return image.rowPointer(y) + std::size_t(x) * std::size_t(image.bytesPerPixel());
}

// Where source pixel (x, y) of a W x H image lands after a clockwise turn, by index arithmetic.
void turnedPosition(int degrees, int w, int h, int x, int y, int& tx, int& ty)
{
    // For a 3 x 2 image turned by 90 degrees, (0, 0) lands at (1, 0) and (2, 1) at (0, 2) of the 2
    // x 3 result.
    switch (degrees) {
    case 90:
        tx = h - 1 - y, ty = x;
        break;
    case 180:
        tx = w - 1 - x, ty = h - 1 - y;
        break;
    // Stands for 270 degrees, the remaining turn the tests ask for: (0, 0) of a 3 x 2 image lands
    // at (0, 2).
    default:
        tx = y, ty = w - 1 - x;
        break;
    }
}

// Integer formats hold transparency, where the maximum means empty; the float formats hold
// opacity, where 0 does.
bool isEmptyPixel(const tbaseImageData& image, int x, int y)
{
    switch (image.pixelType()) {
    case PixelType::Rgba8:
        return image.rowAs<PixelRgba8>(y)[x].a == 255;
    case PixelType::RgbaHalf:
        return image.rowAs<PixelRgbaHalf>(y)[x].a == 0;
    case PixelType::RgbaFloat:
        return image.rowAs<PixelRgbaFloat>(y)[x].a == 0.0f;
    // Serves both 16-bit integer types, since the signed one also has an unsigned last channel.
    default:
        return image.rowAs<PixelRgba16>(y)[x].a == 65535;
    }
}

TEST(RotateImage, QuarterTurnsMoveEveryPixelToItsPlace)
{
    struct Size
    {
        int w, h;
    };
    // Single rows and columns, a square and uneven sides: the cases where swapped sides or an
    // index off by one would show.
    const Size sizes[] = {{3, 2}, {1, 5}, {5, 1}, {4, 4}, {7, 3}};
    for (int type : test::computingTypes)
        for (const Size& s : sizes)
            for (int degrees : {90, 180, 270}) {
                SCOPED_TRACE(testing::Message() << typeName(type) << " " << s.w << "x" << s.h << " by " << degrees);
                tbaseImageData source(s.w, s.h, type);
                fillRandom(source, unsigned(s.w * 100 + s.h), 0.0);
                tbaseImageData image(source);
                ASSERT_TRUE(rotateImageByType(image, degrees, {}));
                const bool swapped = degrees != 180;
                ASSERT_EQ(image.width(), swapped ? s.h : s.w);
                ASSERT_EQ(image.height(), swapped ? s.w : s.h);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        int tx, ty;
                        turnedPosition(degrees, s.w, s.h, x, y, tx, ty);
                        // The bytes must match exactly, as a quarter turn involves no
                        // interpolation.
                        ASSERT_EQ(0, std::memcmp(pixelAt(image, tx, ty), pixelAt(source, x, y), source.bytesPerPixel()))
                            << x << "," << y;
                    }
            }
}

TEST(RotateImage, TurnsAndMirrorsUndoThemselves)
{
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData source(9, 4, type);
        fillRandom(source, 5);
        tbaseImageData image(source);
        ASSERT_TRUE(rotateImageByType(image, 90, {}));
        ASSERT_TRUE(rotateImageByType(image, 270, {}));
        EXPECT_TRUE(samePixels(image, source));
        ASSERT_TRUE(rotateImageByType(image, 180, {}));
        ASSERT_TRUE(rotateImageByType(image, 180, {}));
        EXPECT_TRUE(samePixels(image, source));
        ASSERT_TRUE(mirrorImage(image));
        // Without this check a mirror that does nothing would pass the test.
        EXPECT_FALSE(samePixels(image, source));
        ASSERT_TRUE(mirrorImage(image));
        EXPECT_TRUE(samePixels(image, source));
    }
}

TEST(RotateImage, OtherAnglesAndTypesChangeNothing)
{
    tbaseImageData source(5, 3, PixelType::Rgba8);
    fillRandom(source, 9);
    tbaseImageData image(source);
    // Angles are not normalised: -90 is not taken as 270, and 0 and 360 are refused instead of
    // counting as a turn that changes nothing.
    for (int degrees : {0, 45, 360, -90}) EXPECT_FALSE(rotateImageRgba8(image, degrees, {})) << degrees;
    EXPECT_TRUE(samePixels(image, source));

    tbaseImageData rgb(4, 2, PixelType::Rgb8);
    EXPECT_FALSE(rotateImageByType(rgb, 90, {}));
    EXPECT_FALSE(mirrorImage(rgb));
    EXPECT_FALSE(rotateImageFree(rgb, false, 0.3, {}));
    // A quarter turn would have made the width 2.
    EXPECT_EQ(rgb.width(), 4);
}

// With five columns, column x comes from 4 - x, and column 2 stays where it is.
TEST(MirrorImage, ReversesEveryRowKeepingTheMiddle)
{
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData source(5, 2, type);
        fillRandom(source, 17, 0.0);
        tbaseImageData image(source);
        ASSERT_TRUE(mirrorImage(image));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(0, std::memcmp(pixelAt(image, x, y), pixelAt(source, 4 - x, y), source.bytesPerPixel()));
    }
}

// The uncropped size is the span of the turned corners: at 0.1 the width is 100 cos + 50 sin =
// 104.5, given as 104, and the height 100 sin + 50 cos = 59.7, given as 60. Cropping takes the
// distance between the two middle corner values of each axis: 100 cos - 50 sin = 94.5 and 50 cos -
// 100 sin = 39.8, given as 95 and 40. Where that distance is 0, the side is still 1.
TEST(RotateImageFree, ResultSizesFollowTheTurnedCorners)
{
    struct Case
    {
        const char* name;
        int w, h;
        double angle;
        bool crop;
        int rw, rh;
    };
    const Case cases[] = {
        {"100x50 by 0.1", 100, 50, 0.1, false, 104, 60},
        {"100x50 by 0.1, cropped", 100, 50, 0.1, true, 95, 40},
        {"a quarter turn", 100, 50, std::numbers::pi / 2, false, 50, 100},
        // The inner corner values of a square turned by 45 degrees coincide.
        {"square by 45 degrees, cropped", 64, 64, std::numbers::pi / 4, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RotateFreeCorners r = rotateFreeCorners(c.w, c.h, c.angle, c.crop);
        EXPECT_EQ(r.width, c.rw);
        EXPECT_EQ(r.height, c.rh);
    }
}

TEST(RotateImageFree, CornersOutsideThePictureAreEmptyInEveryFormat)
{
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData image(40, 30, type);
        fillRandom(image, 21, 0.0);
        std::vector<double> reported;
        ASSERT_TRUE(rotateImageFree(image, false, 0.3, [&](double f) { reported.push_back(f); }));
        // The same corner calculation, checked on its own above, supplies the expected size of 47
        // x 40.
        const RotateFreeCorners r = rotateFreeCorners(40, 30, 0.3, false);
        ASSERT_EQ(image.width(), r.width);
        ASSERT_EQ(image.height(), r.height);
        // The rotation switches the image's sampler to bilinear and leaves it so.
        EXPECT_EQ(image.samplerTable.kind, InterpolationKind::Bilinear);
        for (int x : {0, r.width - 1})
            for (int y : {0, r.height - 1}) EXPECT_TRUE(isEmptyPixel(image, x, y)) << x << "," << y;
        // The centre comes from inside the picture; 8192 included, whose rows were never written.
        EXPECT_FALSE(isEmptyPixel(image, r.width / 2, r.height / 2));
        // The loop below would pass on an empty list, so the list is checked first. Report i
        // belongs to row 5 i.
        ASSERT_FALSE(reported.empty());
        for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_DOUBLE_EQ(reported[i], 5.0 * i / r.height);
    }
}

TEST(RotateImageFree, AnAngleOfZeroChangesNothing)
{
    tbaseImageData source(10, 6, PixelType::RgbaFloat);
    fillRandom(source, 2);
    tbaseImageData image(source);
    // Any kind but bilinear will do here, because a rotation that really ran would have changed it
    // to bilinear.
    image.samplerTable.kind = InterpolationKind::Lanczos3;
    int calls = 0;
    EXPECT_TRUE(rotateImageFree(image, true, 0.0, [&](double) { ++calls; }));
    // NaN is not equal to 0, so a plain test for zero would let it through; it has to count as no
    // rotation too.
    EXPECT_TRUE(rotateImageFree(image, true, std::nan(""), [&](double) { ++calls; }));
    EXPECT_TRUE(samePixels(image, source));
    EXPECT_EQ(image.samplerTable.kind, InterpolationKind::Lanczos3);
    EXPECT_EQ(calls, 0);
}

// Corners on one line enclose no area, so no source position can be worked out for a target pixel.
// The call still succeeds, in the size asked for, and fills it with empty pixels.
TEST(WarpImageToCorners, CornersOnOneLineGiveEmptyPixels)
{
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData image(3, 3, type);
        fillRandom(image, 4, 0.0);
        const RotateFreeCorners flat{2, 2, {{0, 0}, {1, 1}, {2, 2}, {2, 2}}};
        ASSERT_TRUE(warpImageToCorners(image, flat, {}));
        ASSERT_EQ(image.width(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_TRUE(isEmptyPixel(image, x, y));
    }
}

TEST(WarpImageToCorners, TheImagesOwnCornersGiveItBack)
{
    tbaseImageData source(12, 7, PixelType::Rgba16);
    fillRandom(source, 8, 0.0);
    tbaseImageData image(source);
    // These corners go around the picture, with (12, 7) third and (0, 7) last. Swapping those two
    // would cross the sides.
    const RotateFreeCorners identity{12, 7, {{0, 0}, {12, 0}, {12, 7}, {0, 7}}};
    ASSERT_TRUE(warpImageToCorners(image, identity, {}));
    EXPECT_TRUE(samePixels(image, source));
}

TEST(CopyTo, GivesTheTargetTheSourcesSizeAndPixels)
{
    tbaseImageData source(33, 9, PixelType::RgbaHalf);
    fillRandom(source, 3);
    tbaseImageData target(4, 4, PixelType::RgbaHalf);
    ASSERT_TRUE(copyTo(source, target));
    EXPECT_TRUE(samePixels(source, target));
    tbaseImageData other(4, 4, PixelType::Rgba8);
    // The size of the target is adapted but its type is not: a different type is refused, and the
    // target keeps its 4 x 4.
    EXPECT_FALSE(copyTo(source, other));
    EXPECT_EQ(other.width(), 4);
}

TEST(RotateImage, ResultDoesNotDependOnTheNumberOfWorkers)
{
    tbaseImageData source(301, 77, PixelType::RgbaFloat);
    fillRandom(source, 12);
    std::vector<std::unique_ptr<tbaseImageData>> results;
    test::forWorkerCounts([&](int) {
        auto image = std::make_unique<tbaseImageData>(source);
        // A failure here leaves only this lambda, before the push_back. The count of three is
        // therefore checked before the results are indexed.
        ASSERT_TRUE(rotateImageByType(*image, 90, {}));
        ASSERT_TRUE(rotateImageByType(*image, 180, {}));
        results.push_back(std::move(image));
    });
    ASSERT_EQ(results.size(), 3u);
    // The first result comes from a single worker and serves as the reference for two and seven.
    EXPECT_TRUE(samePixels(*results[0], *results[1]));
    EXPECT_TRUE(samePixels(*results[0], *results[2]));
}

} // namespace
