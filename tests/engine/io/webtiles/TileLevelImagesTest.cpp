/*
 * Checks that a panorama becomes 8-bit sRGB level images with the right colours and the right
 * resampling. Small images with known pixels go, from memory or as a stream copy, through
 * makeFirstLevelImage, copyToTileLevel or makeNextLevelImage, and single result pixels are
 * compared with expected values. Expected colours are constants or come from calling the
 * converter, colour transform or post-processor directly on one pixel; expected averages come from
 * a separate box filter or hand arithmetic. PixelRgba8 values are written blue, green, red, alpha,
 * and alpha 0 stands for opaque.
 */
#include "engine/io/webtiles/TileLevelImages.h"

#include "WebTileTestSupport.h"

#include "engine/image/BaseImage.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/StreamImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace norv;
using namespace norv::webtiles;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;

// Returns a copy, so the value stays valid after the pin on row y ends with this function. The
// caller keeps x and y inside the image.
PixelRgba8 pixelAt(StreamImage& image, int x, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    return pin.as<PixelRgba8>()[x];
}

// The void pointer carries no type: it must point at one pixel of the image's own format, since
// bytesPerPixel() bytes are read from it for each copy.
void fillUniform(BaseImage& image, const void* pixel)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            std::memcpy(image.rowPointer(y) + std::size_t(x) * image.bytesPerPixel(), pixel,
                        image.bytesPerPixel());
}

// Sets only the sides; the tile size and tile counts play no part in making a level image here.
TileLevel levelOf(int width, int height)
{
    TileLevel level;
    level.width = width;
    level.height = height;
    return level;
}

void expectPixel(const PixelRgba8& got, const PixelRgba8& want, int tolerance = 0)
{
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

// Level 1 at the panorama's own size, for every format and both kinds of image.
TEST(TileLevelImages, FirstLevelConvertsEveryFormatToEightBitSrgb)
{
    // The low bytes tell truncation from rounding: 0x12FF must give 0x12 and 0x00FF must give 0,
    // where rounding to the nearest 8-bit value would give 0x13 and 1.
    const PixelRgba16 wide{0x12FF, 0x00FF, 0xA000, 0x0101};
    PixelRgbaHalf half;
    rgbaFloatToHalf(PixelRgbaFloat{0.2f, 0.5f, 0.9f, 1.0f}, half);
    const PixelRgbaFloat real{0.2f, 0.5f, 0.9f, 1.0f};
    PixelRgba8 encoded;
    // The expected float colour comes from the converter itself, so these cases test that the
    // level takes that conversion, not the curve it applies.
    defaultPixelConverter.floatToRgba8(real, encoded);
    struct Case
    {
        const char* name;
        int type;
        const void* pixel;
        PixelRgba8 expected;
    };
    const PixelRgba8 narrow{1, 2, 3, 4};
    const Case cases[] = {
        {"U8", PixelType::Rgba8, &narrow, narrow},
        {"U16", PixelType::Rgba16, &wide, PixelRgba8{0x12, 0x00, 0xA0, 0x01}},
        {"F16", PixelType::RgbaHalf, &half, encoded},
        {"F32", PixelType::RgbaFloat, &real, encoded},
    };
    for (const Case& c : cases) {
        BaseImage image(9, 5, c.type);
        fillUniform(image, c.pixel);
        auto stream = webtiletest::streamCopy(image);
        for (bool useStream : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (useStream ? " stream" : " memory"));
            PanoramaImage source;
            if (useStream)
                source.stream = stream.get();
            else
                source.memory = &image;
            auto level = makeFirstLevelImage(source, levelOf(9, 5), nullptr, nullptr);
            ASSERT_TRUE(level);
            EXPECT_EQ(level->pixelType(), PixelType::Rgba8);
            // The half-float case may differ by 1, because 0.2, 0.5 and 0.9 are first stored in 16
            // bits while the expected colour is encoded from the full floats.
            expectPixel(pixelAt(*level, 0, 0), c.expected, c.type == PixelType::RgbaHalf ? 1 : 0);
            // The last column of the last row, which a loop stopping one short would leave
            // unconverted.
            expectPixel(pixelAt(*level, 8, 4), c.expected, c.type == PixelType::RgbaHalf ? 1 : 0);
        }
    }
    // A pixel type the export cannot read leaves opaque black.
    BaseImage rgb(4, 4, 1);
    PanoramaImage source{&rgb, nullptr};
    auto level = makeFirstLevelImage(source, levelOf(4, 4), nullptr, nullptr);
    ASSERT_TRUE(level);
    expectPixel(pixelAt(*level, 3, 3), PixelRgba8{0, 0, 0, 0});
}

// A wide-gamut panorama must look the same at every output scale: the document-to-sRGB transform
// applies after a resample as it does at full size.
TEST(TileLevelImages, NonSrgbColoursHoldAtEveryScale)
{
    IccProfile adobe = createAdobeRgbCompatibleProfile();
    ASSERT_TRUE(adobe);
    IccTransform toSrgb = createTransform(adobe, srgbProfile, iccFormatBgra8, true);
    ASSERT_TRUE(toSrgb);
    // The low bytes are zero, so the 8-bit starting colour below is the same colour exactly:
    // 0xC000 becomes 0xC0.
    const PixelRgba16 colour{0x3000, 0xC000, 0x2000, 0};
    PixelRgba8 expected{0x30, 0xC0, 0x20, 0};
    // Converts the expected pixel in place. Its blue-first layout matches the BGRA format the
    // transform was created for.
    applyTransformToSpan(toSrgb, reinterpret_cast<std::uint8_t*>(&expected), 0, 1);
    ASSERT_NE(expected.g, 0xC0); // the transform does change this colour

    BaseImage image(40, 20, PixelType::Rgba16);
    fillUniform(image, &colour);
    auto stream = webtiletest::streamCopy(image);
    // One size for each road: unchanged, reduced by an uneven factor (40 / 19, about 2.1) and
    // enlarged by 1.5.
    for (const auto& [w, h] : {std::pair{40, 20}, std::pair{19, 10}, std::pair{60, 30}})
        for (bool useStream : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + (useStream ? " stream" : " memory"));
            PanoramaImage source;
            if (useStream)
                source.stream = stream.get();
            else
                source.memory = &image;
            auto level = makeFirstLevelImage(source, levelOf(w, h), toSrgb, nullptr);
            ASSERT_TRUE(level);
            // A resample rounds the 16-bit colour where the same-size path takes its high byte.
            const int tolerance = w == 40 ? 0 : 1;
            expectPixel(pixelAt(*level, w / 2, h / 2), expected, tolerance);
            // The bottom right corner is checked too, where a resample reads at the source's edge;
            // a uniform image must keep its colour there.
            expectPixel(pixelAt(*level, w - 1, h - 1), expected, tolerance);
        }
    deleteTransform(toSrgb);
    closeProfile(adobe);
}

TEST(TileLevelImages, HalfFloatGoesThroughThePostProcessor)
{
    PostProcessingSettings settings;
    const int toneMapped = 2;
    // The processor is given the addresses of the settings and the mode, so both are declared
    // before it and outlive it.
    auto processorOwner = std::make_unique<PostProcessor>(&settings, &toneMapped, &defaultPixelConverter);
    PostProcessor& processor = *processorOwner;
    processor.update();
    BaseImage image(6, 3, PixelType::RgbaHalf);
    PixelRgbaHalf half;
    rgbaFloatToHalf(PixelRgbaFloat{0.1f, 0.2f, 0.05f, 1.0f}, half);
    fillUniform(image, &half);
    PixelRgba8 plain, processed;
    defaultPixelConverter.halfToRgba8(half, plain);
    processor.halfToRgba8(half, processed);
    ASSERT_GE(std::abs(int(processed.g) - int(plain.g)), 5); // the processor does change the colour
    // The second size takes the resampling road, by 2 across and 1.5 down; both must give the
    // processed colour, not the plain one.
    for (const auto& [w, h] : {std::pair{6, 3}, std::pair{3, 2}}) {
        SCOPED_TRACE(w);
        PanoramaImage source{&image, nullptr};
        auto level = makeFirstLevelImage(source, levelOf(w, h), nullptr, &processor);
        ASSERT_TRUE(level);
        expectPixel(pixelAt(*level, 1, 1), processed, 1);
    }
}

// An independent box filter in doubles: every source pixel weighs with its overlap with the
// destination pixel's footprint (all pixels opaque here).
double boxReference(const BaseImage& image, int channel, int k, int i, int dw, int dh)
{
    // Source pixels per destination pixel. For 13 columns onto 5, g is 2.6, so destination column
    // 1 covers 2.6 to 5.2: source column 2 weighs 0.4, columns 3 and 4 weigh 1 and column 5 weighs
    // 0.2.
    const double g = double(image.width()) / dw, e = double(image.height()) / dh;
    double sum = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The overlap is the smaller right end minus the larger left end; it is negative for
            // pixels outside the footprint, hence the clamp to 0.
            const double ox = std::max(0.0, std::min(x + 1.0, g * (k + 1)) - std::max(double(x), g * k));
            const double oy = std::max(0.0, std::min(y + 1.0, e * (i + 1)) - std::max(double(y), e * i));
            const PixelRgba8& p = image.rowAs<PixelRgba8>(y)[x];
            const int v = channel == 0 ? p.b : channel == 1 ? p.g : p.r;
            sum += ox * oy * v;
            weight += ox * oy;
        }
    // Dividing by the summed overlaps keeps the result an average even if the weights do not add
    // up to exactly g * e.
    return sum / weight;
}

TEST(TileLevelImages, CopyToTileLevelAveragesSmallerAndSamplesLarger)
{
    BaseImage image(13, 7, PixelType::Rgba8);
    // A fixed seed gives the same noise on every run. Noise makes neighbours differ widely, so a
    // wrong weight or a shifted footprint shows.
    std::mt19937 random(7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(random()), std::uint8_t(random()),
                                             std::uint8_t(random()), 0};

    StreamImage small(5, 3, PixelType::Rgba8, true);
    ASSERT_TRUE(copyToTileLevel(image, small, 0, nullptr, nullptr, false, {}));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 5; ++k) {
            const PixelRgba8 p = pixelAt(small, k, i);
            // One step of tolerance leaves room for rounding to 8 bits against the unrounded
            // reference.
            EXPECT_NEAR(p.b, boxReference(image, 0, k, i, 5, 3), 1.0);
            EXPECT_NEAR(p.g, boxReference(image, 1, k, i, 5, 3), 1.0);
            EXPECT_NEAR(p.r, boxReference(image, 2, k, i, 5, 3), 1.0);
            EXPECT_EQ(p.a, 0);
        }

    // 13 x 7 onto 25 x 13: corner-aligned steps of 0.5, so even destination pixels hit source
    // pixels exactly, the last ones the last source pixel.
    StreamImage large(25, 13, PixelType::Rgba8, true);
    ASSERT_TRUE(copyToTileLevel(image, large, 0, nullptr, nullptr, false, {}));
    // Halving the destination position gives the source pixel: (24, 12) reads (12, 6), the last
    // one, and (8, 6) reads (4, 3). No blending takes place there, so the match is exact.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{24, 12}, std::pair{8, 6}, std::pair{24, 0}})
        expectPixel(pixelAt(large, x, y), image.rowAs<PixelRgba8>(y / 2)[x / 2]);
    // A destination one pixel wide samples column 0 only.
    StreamImage column(1, 7, PixelType::Rgba8, true);
    ASSERT_TRUE(copyToTileLevel(image, column, 0, nullptr, nullptr, false, {}));
    // Both heights are 7, so row 3 reads row 3. An average over the 13 noisy columns would not be
    // expected to match column 0.
    expectPixel(pixelAt(column, 0, 3), image.rowAs<PixelRgba8>(3)[0]);
}

TEST(TileLevelImages, NextLevelIsTheHalfSizeAverage)
{
    BaseImage image(4, 4, PixelType::Rgba8);
    // Steps of 40 keep each 2 x 2 average a whole number, so the comparisons below need no
    // tolerance. Blue varies only with x and green only with y, which would expose swapped axes.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x * 40), std::uint8_t(y * 40), 9, 0};
    auto stream = webtiletest::streamCopy(image);
    auto next = makeNextLevelImage(*stream, levelOf(2, 2));
    ASSERT_TRUE(next);
    // Block (1, 0): columns 2, 3 and rows 0, 1: b = (80 + 120) / 2, g = (0 + 40) / 2.
    expectPixel(pixelAt(*next, 1, 0), PixelRgba8{100, 20, 9, 0});
    // Block (0, 1): columns 0, 1 and rows 2, 3: b = (0 + 40) / 2, g = (80 + 120) / 2.
    expectPixel(pixelAt(*next, 0, 1), PixelRgba8{20, 100, 9, 0});
}

} // namespace
