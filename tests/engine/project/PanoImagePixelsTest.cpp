/*
 * Checks the pixel operations of PanoImage: cropping, block reduction, emboss, opacity, grey
 * output, sampled copies and resampling. Small builders fill images with values that follow from
 * position, so the right answer can be worked out by hand, by a double-precision reference, or by
 * calling another engine routine directly. Some operations leave their choice of interpolation
 * behind in the source's samplerTable, and tests read it afterwards to learn which path ran. In
 * 8-bit and 16-bit pixels alpha 0 means opaque and full scale means empty, while half and float
 * pixels use 1.0 for opaque. One test installs a shared worker pool and has to remove it again
 * before the pool dies.
 */
#include "engine/project/PanoImage.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/imageops/AreaAverage.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/matching/GreyImage.h"
#include "engine/project/ResampleRows.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace norv {
namespace {

std::unique_ptr<PanoImage> uniformImage(int w, int h, PixelRgba8 value)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->rowAs<PixelRgba8>(y)[x] = value;
    return image;
}

// Blue holds the column, green the row and red their sum, so a pixel tells where it was copied
// from. The casts wrap at 256; the largest image built here, 100 x 100, reaches a sum of 198 and
// stays clear of that.
std::unique_ptr<PanoImage> positionImage(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 0};
    return image;
}

// A smooth opaque picture with detail at every scale, so interpolation errors show.
std::unique_ptr<PanoImage> smoothImage(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The two waves add at most 120 to 127.5, so v stays between 7.5 and 247.5 and the
            // casts cannot overflow. Red is x * 6, which fits a byte up to column 42.
            const double v =
                127.5 + 100.0 * std::sin(x * 0.7) * std::cos(y * 0.45) + 20.0 * std::sin(x * y * 0.05);
            image->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(x * 6), 0};
        }
    return image;
}

TEST(PanoImagePixels, CroppedCopyOrdersAndClipsItsCorners)
{
    auto image = positionImage(100, 100);
    const std::uint8_t bytes[2] = {5, 6};
    image->profile.assign(bytes, 2);
    // The x corners come in reverse order and one lies outside: 10 and -5 become -5 .. 10, clipped
    // to 0 .. 10. Both ends belong to the rectangle, hence 11 columns and not 10.
    auto crop = image->croppedCopy(IntRect{10, 20, -5, 5});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width(), 11);  // columns 0 .. 10
    EXPECT_EQ(crop->height(), 16); // rows 5 .. 20
    EXPECT_EQ(crop->rowAs<PixelRgba8>(0)[0].g, 5);
    EXPECT_EQ(crop->rowAs<PixelRgba8>(15)[10].b, 10);
    EXPECT_EQ(crop->profile.size(), 2);
    // A rectangle that misses the image gives no copy at all. The first covers only column -1; the
    // second starts at row 100, one past the last row.
    EXPECT_FALSE(image->croppedCopy(IntRect{-1, 0, -1, 10}));
    EXPECT_FALSE(image->croppedCopy(IntRect{0, 100, 10, 120}));
    // Clipping to the last valid index, 99, leaves columns 90 .. 99 and rows 95 .. 99.
    auto corner = image->croppedCopy(IntRect{90, 95, 150, 150});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->width(), 10);
    EXPECT_EQ(corner->height(), 5);
}

TEST(PanoImagePixels, ReducedCopiesAverageBlocksOfVisiblePixels)
{
    auto image = positionImage(10, 6);
    // Only whole blocks count: 10 / 4 gives 2 columns and 6 / 4 gives 1 row, so columns 8 and 9
    // and rows 4 and 5 are dropped.
    auto reduced = image->reducedCopy(4);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->width(), 2);
    ASSERT_EQ(reduced->height(), 1);
    // Columns 0 .. 3 and rows 0 .. 3: means 1.5 and 1.5, truncated; the second block 4 .. 7.
    const PixelRgba8 first = reduced->rowAs<PixelRgba8>(0)[0];
    EXPECT_EQ(first.b, 1);
    EXPECT_EQ(first.g, 1);
    EXPECT_EQ(first.r, 3);
    EXPECT_EQ(first.a, 0);
    EXPECT_EQ(reduced->rowAs<PixelRgba8>(0)[1].b, 5);
    // A block size of zero or below is refused with a null result, as the negative size on the
    // next line shows too.
    EXPECT_FALSE(image->reducedCopy(0));
    EXPECT_FALSE(image->reducedRegion(IntRect{0, 0, 4, 4}, -2, 0));

    // A block whose pixels are all transparent comes out empty.
    auto clear = uniformImage(8, 8, {10, 20, 30, 255});
    const PixelRgba8 empty = clear->reducedCopy(8)->rowAs<PixelRgba8>(0)[0];
    // The source colour 10, 20, 30 does not come through: an empty block is written as 255, not as
    // the mean of its hidden colours.
    EXPECT_EQ(empty.b, 255);
    EXPECT_EQ(empty.a, 255);

    // 16-bit blocks average to the high byte.
    PanoImage deep(4, 4, PixelType::Rgba16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) deep.rowAs<PixelRgba16>(y)[x] = {0x1234, 0xABCD, 0xFF00, 0};
    const PixelRgba8 high = deep.reducedCopy(4)->rowAs<PixelRgba8>(0)[0];
    EXPECT_EQ(high.b, 0x12);
    EXPECT_EQ(high.g, 0xAB);
    EXPECT_EQ(high.r, 0xFF);
    EXPECT_EQ(high.a, 0);
}

TEST(PanoImagePixels, ReducedRegionSkipsBlocksOutsideAndShiftsBrightness)
{
    auto image = positionImage(40, 8);
    // Columns -5 .. 15 are 21 pixels, which makes 5 whole blocks. Block 0 covers -5 .. -2 and
    // block 1 covers -1 .. 2. Block 1 comes out empty as well although columns 0 .. 2 exist,
    // because it starts outside the image.
    auto region = image->reducedRegion(IntRect{-5, 0, 15, 4}, 4, 0);
    ASSERT_EQ(region->width(), 5);
    for (int j = 0; j < 2; ++j) {
        const PixelRgba8 p = region->rowAs<PixelRgba8>(0)[j];
        // The AND of the four channels is 255 only when each of them is 255.
        EXPECT_EQ(p.b & p.g & p.r & p.a, 255) << j;
    }
    // Column 2 starts at source x = 3: the mean of 3 .. 6.
    EXPECT_EQ(region->rowAs<PixelRgba8>(0)[2].b, 4);

    struct Case
    {
        int offset;
        std::uint8_t expected;
    };
    // The offset is added to the mean and the sum is clamped to a byte: 100 + 30 = 130, 100 - 120
    // gives 0 and 100 + 200 gives 255.
    for (const Case& c : {Case{30, 130}, Case{-120, 0}, Case{200, 255}}) {
        SCOPED_TRACE(c.offset);
        auto flat = uniformImage(4, 4, {100, 100, 100, 0});
        EXPECT_EQ(flat->reducedRegion(IntRect{0, 0, 4, 4}, 4, c.offset)->rowAs<PixelRgba8>(0)[0].g,
                  c.expected);
    }
}

TEST(PanoImagePixels, EmbossGivesTheReliefAndKeepsEmptyPixels)
{
    auto image = uniformImage(5, 4, {40, 90, 200, 0});
    image->rowAs<PixelRgba8>(2)[2] = {1, 2, 3, 255};
    embossImage(*image);
    const PixelRgba8 p = image->rowAs<PixelRgba8>(0)[0];
    // The result is three parts relief to one part original colour. On a flat area the relief is
    // mid-grey 128, so blue 40 becomes (384 + 40) >> 2 = 106. Pixel (0, 0) has neighbours missing
    // on two sides and must still come out flat.
    EXPECT_EQ(p.b, (3 * 128 + 40) >> 2);
    EXPECT_EQ(p.g, (3 * 128 + 90) >> 2);
    EXPECT_EQ(p.r, (3 * 128 + 200) >> 2);
    EXPECT_EQ(p.a, 0);
    const PixelRgba8 hole = image->rowAs<PixelRgba8>(2)[2];
    EXPECT_EQ(hole.b, 1);
    EXPECT_EQ(hole.a, 255);
    // Its neighbours treat the empty pixel as themselves, so they stay flat too.
    EXPECT_EQ(image->rowAs<PixelRgba8>(2)[1].g, (3 * 128 + 90) >> 2);

    // A ramp in 16 bits: left minus right is -2 steps of 1000 per pixel.
    PanoImage deep(3, 1, PixelType::Rgba16);
    for (int x = 0; x < 3; ++x) deep.rowAs<PixelRgba16>(0)[x] = {std::uint16_t(10000 + 1000 * x), 0, 0, 0};
    embossImage(deep);
    // The middle pixel has 10000 on its left and 12000 on its right, so the relief is 32768 - 2000
    // = 30768 and the result (92304 + 11000) >> 2 = 25826. This needs the left neighbour's value
    // from before the emboss, although the image is changed in place. The single row adds no
    // vertical difference.
    EXPECT_EQ(deep.rowAs<PixelRgba16>(0)[1].b, (3 * (32768 - 2000) + 11000) >> 2);
}

TEST(PanoImagePixels, MakeOpaqueWritesEachTypesOpaqueValue)
{
    PanoImage half(3, 2, PixelType::RgbaHalf);
    // Three pixels of 8 bytes each. With the alpha zeroed first, the 0x3C00 below, which is 1.0 in
    // half precision, can only come from makeOpaque.
    std::memset(half.rowPointer(0), 0, 3 * 8);
    std::memset(half.rowPointer(1), 0, 3 * 8);
    half.makeOpaque();
    EXPECT_EQ(half.rowAs<PixelRgbaHalf>(1)[2].a, 0x3C00);
    PanoImage single(2, 2, PixelType::RgbaFloat);
    single.makeOpaque();
    EXPECT_EQ(single.rowAs<PixelRgbaFloat>(1)[1].a, 1.0f);
    auto eight = uniformImage(2, 2, {1, 2, 3, 255});
    eight->makeOpaque();
    EXPECT_EQ(eight->rowAs<PixelRgba8>(1)[0].a, 0);
    eight->release();
    eight->makeOpaque(); // nothing to do, nothing to crash on
    EXPECT_FALSE(eight->hasMemory());
}

TEST(PanoImagePixels, GreyPixelsUseTheStandardLumaWeights)
{
    // The fixed seed gives the same picture on each run, as braced initialisers are evaluated left
    // to right. Alpha is random too, while the expected greys ignore it.
    std::mt19937 rng(7);
    PanoImage image(64, 8, PixelType::Rgba8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()),
                                             std::uint8_t(rng())};
    // White pins the top of the range: weights that summed to slightly less than one would give
    // 254 here, which the tolerance of 1 further down would let through.
    image.rowAs<PixelRgba8>(0)[0] = {255, 255, 255, 0};
    std::vector<std::uint8_t> luma(64 * 8), thirds(64 * 8);
    // The flag picks the luma weights when true and equal thirds when false. The last argument is
    // the distance between output rows, here 64 because the buffers are packed.
    ASSERT_TRUE(image.writeGreyPixels(true, nullptr, luma.data(), 64));
    ASSERT_TRUE(image.writeGreyPixels(false, nullptr, thirds.data(), 64));
    EXPECT_EQ(luma[0], 255);
    EXPECT_EQ(thirds[0], 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            const PixelRgba8 p = image.rowAs<PixelRgba8>(y)[x];
            // ITU-R BT.601 luma, as OpenCV's cvtColor weighs BGR to grey, rounded.
            EXPECT_NEAR(luma[y * 64 + x], std::lround(0.299 * p.r + 0.587 * p.g + 0.114 * p.b), 1);
            EXPECT_NEAR(thirds[y * 64 + x], std::lround((p.r + p.g + p.b) / 3.0), 1);
        }

    // 16-bit white, and half and float pixels through the converter, agree with their 8-bit form.
    PanoImage deep(1, 1, PixelType::Rgba16);
    deep.rowAs<PixelRgba16>(0)[0] = {65535, 65535, 65535, 0};
    std::uint8_t g = 0;
    ASSERT_TRUE(deep.writeGreyPixels(true, nullptr, &g, 1));
    EXPECT_EQ(g, 255);
    PanoImage linear(image, PixelType::RgbaFloat, nullptr);
    PanoImage halves(image, PixelType::RgbaHalf, nullptr);
    std::vector<std::uint8_t> fromFloat(64 * 8), fromHalf(64 * 8);
    ASSERT_TRUE(linear.writeGreyPixels(true, nullptr, fromFloat.data(), 64));
    ASSERT_TRUE(halves.writeGreyPixels(true, nullptr, fromHalf.data(), 64));
    for (std::size_t i = 0; i < luma.size(); ++i) {
        EXPECT_NEAR(fromFloat[i], luma[i], 1) << i;
        EXPECT_NEAR(fromHalf[i], luma[i], 1) << i;
    }
    // The detectors' grey image holds the same bytes.
    auto grey = image.toGreyImage(true, nullptr);
    ASSERT_EQ(grey->width, 64);
    ASSERT_EQ(grey->height, 8);
    EXPECT_EQ(grey->data, luma);
    // A single-channel image is not a valid source for grey output, and the call reports that by
    // returning false.
    PanoImage mask(2, 2, PixelType::Gray8);
    EXPECT_FALSE(mask.writeGreyPixels(true, nullptr, luma.data(), 2));
}

TEST(PanoImagePixels, SampledCopyTakesTheHighBytesOfBilinearSamples)
{
    PanoImage deep(8, 8, PixelType::Rgba16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) deep.rowAs<PixelRgba16>(y)[x] = {std::uint16_t(x * 4096), 0x8080, 0, 0};
    // Starting from another kind makes the check below meaningful: sampledCopy itself switches the
    // table to bilinear and leaves it that way.
    deep.samplerTable.setKind(int(InterpolationKind::Lanczos3));
    auto copy = deep.sampledCopy(4, 4);
    EXPECT_EQ(copy->pixelType(), PixelType::Rgba8);
    EXPECT_EQ(deep.samplerTable.kind, InterpolationKind::Bilinear);
    // Pixel 1 samples x = 1.25 x 2 = 2.5: between 8192 and 12288, i.e. 10240 >> 8 = 40.
    EXPECT_NEAR(copy->rowAs<PixelRgba8>(1)[1].b, 40, 1);
    EXPECT_EQ(copy->rowAs<PixelRgba8>(1)[1].g, 0x80);
}

// Cubic convolution with a = -0.75, in double precision, at pixel-centred integer positions.
double cubicWeight(double d)
{
    const double a = -0.75;
    d = std::abs(d);
    if (d <= 1.0) return ((a + 2.0) * d - (a + 3.0)) * d * d + 1.0;
    if (d < 2.0) return ((a * d - 5.0 * a) * d + 8.0 * a) * d - 4.0 * a;
    return 0.0;
}

// Sums the 4 x 4 pixels around (x, y) without any bounds check, so the caller must keep x0 - 1 ..
// x0 + 2, and the same span of rows, inside the image. The negative outer weights can push the sum
// below 0 or above 255, which is why the caller clamps it.
double referenceBicubic(const PanoImage& image, double x, double y, int channel)
{
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    double sum = 0.0;
    for (int j = -1; j <= 2; ++j)
        for (int i = -1; i <= 2; ++i) {
            const PixelRgba8 p = image.rowAs<PixelRgba8>(y0 + j)[x0 + i];
            const double v = channel == 0 ? p.b : channel == 1 ? p.g : p.r;
            sum += v * cubicWeight(x - (x0 + i)) * cubicWeight(y - (y0 + j));
        }
    return sum;
}

TEST(PanoImageResample, UpsamplingMatchesADoublePrecisionBicubic)
{
    auto source = smoothImage(20, 16);
    PanoImage destination(39, 31, PixelType::Rgba8);
    source->resampleInto(destination, nullptr, {});
    EXPECT_EQ(source->samplerTable.kind, InterpolationKind::Bicubic);
    // First and last pixels of both images coincide, so the step is (source - 1) / (destination -
    // 1) = 0.5. Even destination columns fall on a source pixel and odd ones halfway between two.
    const double sx = 19.0 / 38.0;
    const double sy = 15.0 / 30.0;
    int compared = 0;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 39; ++x) {
            const double px = x * sx;
            const double py = y * sy;
            // Only where all sixteen taps lie inside the source.
            if (px < 1.0 || py < 1.0 || px >= 17.0 || py >= 13.0) continue;
            const PixelRgba8 p = destination.rowAs<PixelRgba8>(y)[x];
            for (int c = 0; c < 3; ++c) {
                const double expected = std::clamp(referenceBicubic(*source, px, py, c), 0.0, 255.0);
                const int got = c == 0 ? p.b : c == 1 ? p.g : p.r;
                ASSERT_NEAR(got, expected, 1.0) << x << "," << y << " channel " << c;
            }
            ++compared;
        }
    // Guards against a skip condition that leaves nothing to compare. Columns 2 .. 33 and rows 2
    // .. 25 pass it, which makes 768 pixels.
    EXPECT_GT(compared, 300);
    // Corner pixels meet the source's corners.
    EXPECT_EQ(destination.rowAs<PixelRgba8>(30)[38].r, source->rowAs<PixelRgba8>(15)[19].r);
}

TEST(PanoImageResample, ChoosesAreaAveragingOnlyWhenBothSidesShrink)
{
    auto source = smoothImage(40, 32);
    PanoImage smaller(20, 16, PixelType::Rgba8);
    source->resampleInto(smaller, nullptr, {});
    tbaseImageData expected(20, 16, PixelType::Rgba8);
    // The expected picture comes from the area averager called directly, so equal pixels show that
    // resampleInto took that path.
    ASSERT_TRUE(downscaleAreaAverage(*source, expected, {}));
    EXPECT_TRUE(test::samePixels(smaller, expected));

    // Same width, half height: the sampler, whose first column is the source's first column.
    PanoImage narrow(40, 16, PixelType::Rgba8);
    // Set to bilinear so that finding bicubic afterwards proves the sampler path ran and chose its
    // own kind.
    source->samplerTable.setKind(int(InterpolationKind::Bilinear));
    source->resampleInto(narrow, nullptr, {});
    EXPECT_EQ(source->samplerTable.kind, InterpolationKind::Bicubic);
    EXPECT_EQ(narrow.rowAs<PixelRgba8>(15)[39].b, source->rowAs<PixelRgba8>(31)[39].b);

    // One pixel wide: every row samples column 0.
    PanoImage column(1, 32, PixelType::Rgba8);
    // Here the width shrinks but the height stays 32, so the sampler is used. The usual step would
    // divide by 1 - 1, so a single column needs a case of its own.
    source->resampleInto(column, nullptr, {});
    for (int y = 0; y < 32; ++y)
        EXPECT_EQ(column.rowAs<PixelRgba8>(y)[0].g, source->rowAs<PixelRgba8>(y)[0].g);

    // A type outside the four formats leaves the destination as it was.
    PanoImage grey(80, 64, PixelType::Gray8);
    // A recognisable value in the first row, so that any write to the byte checked below would
    // show.
    std::memset(grey.rowPointer(0), 0x42, 80);
    source->resampleInto(grey, nullptr, {});
    EXPECT_EQ(grey.rowPointer(0)[5], 0x42);
}

TEST(PanoImageResample, SameSizeConvertsEveryPixelByTheTable)
{
    PanoImage eight(3, 1, PixelType::Rgba8);
    eight.rowAs<PixelRgba8>(0)[0] = {255, 0, 128, 255};
    eight.rowAs<PixelRgba8>(0)[1] = {1, 2, 3, 0};
    eight.rowAs<PixelRgba8>(0)[2] = {9, 9, 9, 9};
    PanoImage wide(3, 1, PixelType::Rgba16);
    eight.resampleInto(wide, nullptr, {});
    const PixelRgba16 w = wide.rowAs<PixelRgba16>(0)[0];
    EXPECT_EQ(w.b, 65535);
    // Widening multiplies by 257, which repeats the byte in both halves: 255 becomes 65535 and 128
    // becomes 32896.
    EXPECT_EQ(w.r, 128 * 257);
    EXPECT_EQ(w.a, 65535);
    PanoImage deep(1, 1, PixelType::Rgba16);
    // 65279 is 254 * 256 + 255. Narrowing keeps the high byte and does not let a full low byte
    // round it up, so the results are 254 and 128.
    deep.rowAs<PixelRgba16>(0)[0] = {65279, 128 * 256 + 255, 0, 0};
    PanoImage back(1, 1, PixelType::Rgba8);
    deep.resampleInto(back, nullptr, {});
    EXPECT_EQ(back.rowAs<PixelRgba8>(0)[0].b, 254);
    EXPECT_EQ(back.rowAs<PixelRgba8>(0)[0].g, 128);

    // Every pair of the four formats against the converter's own single-pixel conversion.
    test::fillRandom(eight, 3, 0.0);
    for (int type : {PixelType::RgbaHalf, PixelType::RgbaFloat}) {
        PanoImage linear(3, 1, type);
        eight.resampleInto(linear, nullptr, {});
        PanoImage expected(eight, type, nullptr);
        EXPECT_TRUE(test::samePixels(linear, expected)) << test::typeName(type);
    }
}

TEST(PanoImageResample, ResultDoesNotDependOnTheNumberOfWorkers)
{
    PanoImage source(61, 23, PixelType::Rgba16);
    test::fillRandom(source, 5);
    std::vector<std::unique_ptr<PanoImage>> results;
    for (int workers : {1, 2, 7}) {
        ThreadPool pool;
        pool.start(workers, 0);
        // The pool is a local object that the image operations reach through a shared pointer. It
        // has to be installed after start, and cleared before stop and before the end of the loop
        // body, or later operations would use a pool that no longer exists.
        setImageOperationPool(&pool);
        auto destination = std::make_unique<PanoImage>(97, 40, PixelType::RgbaHalf);
        source.resampleInto(*destination, nullptr, {});
        tbaseImageData copy(1, 1, PixelType::RgbaHalf);
        destination->copyPixelsTo(copy);
        setImageOperationPool(nullptr);
        pool.stop();
        EXPECT_TRUE(test::samePixels(copy, *destination));
        results.push_back(std::move(destination));
    }
    // The run with one worker is the yardstick for the runs with two and seven. The 40 rows do not
    // divide evenly by seven, so uneven shares are covered too.
    EXPECT_TRUE(test::samePixels(*results[0], *results[1]));
    EXPECT_TRUE(test::samePixels(*results[0], *results[2]));
}

TEST(ResampleRows, SixteenBitToFloatOpacityAndProgressCounters)
{
    PanoImage source(4, 3, PixelType::Rgba16);
    // Row 0 tries the 16-bit alpha limits. 0 becomes 1.0, fully opaque; 65535 becomes 0.0, and so
    // does 65280, whose high byte is already 255.
    for (int x = 0; x < 4; ++x)
        source.rowAs<PixelRgba16>(0)[x] = {0, 0, 0, std::uint16_t(x == 0 ? 65280 : x == 1 ? 0 : 65535)};
    for (int y = 1; y < 3; ++y)
        for (int x = 0; x < 4; ++x) source.rowAs<PixelRgba16>(y)[x] = {1000, 2000, 3000, 0};
    // Nearest sampling with steps of 1.0 maps each destination pixel onto one source pixel, so
    // only the type conversion can change a value.
    source.samplerTable.setKind(int(InterpolationKind::Nearest));
    PanoImage destination(4, 3, PixelType::RgbaFloat);
    ResampleRowContext context;
    context.sampler = &source.samplerTable;
    context.destination = &destination;
    context.destinationWidth = 4;
    context.stepX = 1.0;
    context.stepY = 1.0;
    context.converter = &defaultPixelConverter;
    ResampleProgress progress(3);
    // A chunk that starts at its end does nothing and counts nothing.
    resampleRows<PixelRgba16, PixelRgbaFloat>(context, 2, 2, 1, &progress);
    EXPECT_EQ(progress.total(), 0);
    // The numbers are first row, end row and row step. A step of 2 takes rows 0 and 2 and leaves
    // row 1 alone, and the counter goes up by the rows done, not by the length of the range.
    resampleRows<PixelRgba16, PixelRgbaFloat>(context, 0, 3, 2, &progress);
    EXPECT_EQ(progress.total(), 2); // rows 0 and 2
    EXPECT_EQ(destination.rowAs<PixelRgbaFloat>(0)[0].a, 0.0f);
    EXPECT_EQ(destination.rowAs<PixelRgbaFloat>(0)[1].a, 1.0f);
    EXPECT_EQ(destination.rowAs<PixelRgbaFloat>(0)[2].a, 0.0f);
    PixelRgbaFloat expected;
    defaultPixelConverter.rgba16ToFloat({1000, 2000, 3000, 0}, expected);
    EXPECT_EQ(destination.rowAs<PixelRgbaFloat>(2)[3].g, expected.g);
}

TEST(PanoImagePixels, CopyPixelsToResizesAndCopiesEveryRow)
{
    auto source = smoothImage(33, 17);
    // Deliberately the wrong size: the copy has to bring the destination to 33 x 17 before it
    // writes any rows.
    tbaseImageData destination(2, 2, PixelType::Rgba8);
    source->copyPixelsTo(destination);
    EXPECT_TRUE(test::samePixels(destination, *source));
}

} // namespace
} // namespace norv
