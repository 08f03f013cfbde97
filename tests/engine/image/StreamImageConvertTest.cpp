/*
 * Sends single pixels and whole rows through the pass that shifts rows sideways while changing
 * their pixel layout, and checks what arrives. A test fills source rows through write pins,
 * describes the work in a RollConvertJob, runs it and reads the destination back through read
 * pins. Expected values are written out by hand or come from the one-pixel conversions of the
 * pixel records and the converter, so the row paths are held to the same results. Refused type
 * pairs and StreamImage::toRgba8 are checked as well.
 */
#include "engine/image/StreamImageConvert.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

// The vector's length decides how much is copied, so it must not exceed the image width. The pin
// ends on return, before a pass runs on the image.
template <class Px> void fillRow(StreamImage& image, int y, const std::vector<Px>& pixels)
{
    RowPin pin(image, y, false, currentWorkerIndex());
    std::memcpy(pin.data(), pixels.data(), pixels.size() * sizeof(Px));
}

// Returns a copy made while the row is still pinned, since the pin's pointer must not be used
// after it ends. Px has to be the record of the image's own pixel type.
template <class Px> std::vector<Px> rowOf(StreamImage& image, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    return std::vector<Px>(pin.as<Px>(), pin.as<Px>() + image.width());
}

// Compares bytes, not numbers: with == a NaN would not equal itself, and 0 and -0 would pass as
// the same.
template <class Px> bool same(const Px& a, const Px& b)
{
    return std::memcmp(&a, &b, sizeof(Px)) == 0;
}

// Converts one pixel through a one-row, one-pixel pass.
template <class S, class D> D convertOne(const S& pixel)
{
    StreamImage source(1, 1, S::pixelType);
    StreamImage destination(1, 1, D::pixelType);
    fillRow(source, 0, std::vector<S>{pixel});
    RollConvertJob job{&source, &destination, S::pixelType, D::pixelType, 1, 0, nullptr};
    EXPECT_TRUE(rollAndConvertImageRows(1, job));
    return rowOf<D>(destination, 0)[0];
}

} // namespace

TEST(RollAndConvert, ConvertsBetweenIntegerLayouts)
{
    // Widening repeats the byte, v * 257: 0x80 gives 0x8080 and 255 gives 65535, so full scale
    // stays full scale.
    EXPECT_TRUE(same(convertOne<PixelRgba8, PixelRgba16>({0x80, 0, 255, 0x80}),
                     PixelRgba16{0x8080, 0, 65535, 0x8080}));
    // Signed colour is the 16-bit value halved, 0x8080 = 32896 to 16448 and 65535 to 32767, while
    // the fourth channel keeps all 16 bits.
    EXPECT_TRUE(same(convertOne<PixelRgba8, PixelRgba16Signed>({0x80, 0, 255, 0x80}),
                     PixelRgba16Signed{16448, 0, 32767, 0x8080}));
    // Narrowing keeps the high byte without rounding: 0x12FF becomes 0x12 and 0x00FF becomes 0.
    EXPECT_TRUE(same(convertOne<PixelRgba16, PixelRgba8>({0x12FF, 0xFFFF, 0x00FF, 0xFF00}),
                     PixelRgba8{0x12, 0xFF, 0, 0xFF}));
    EXPECT_TRUE(same(convertOne<PixelRgba16, PixelRgba16Signed>({65535, 1, 40000, 65535}),
                     PixelRgba16Signed{32767, 0, 20000, 65535}));
    EXPECT_TRUE(same(convertOne<PixelRgba8, PixelRgba8>({1, 2, 3, 4}), PixelRgba8{1, 2, 3, 4}));
}

TEST(RollAndConvert, ConvertsBetweenHalfAndFloat)
{
    const PixelRgbaHalf half{0x3C00, 0xC000, 0x7BFF, 0x3800}; // 1, -2, 65504, 0.5
    EXPECT_TRUE(
        same(convertOne<PixelRgbaHalf, PixelRgbaFloat>(half), PixelRgbaFloat{1.0f, -2.0f, 65504.0f, 0.5f}));
    // Truncated toward zero: 1.0009 is below the half after 1.0 (1.000977).
    EXPECT_TRUE(same(convertOne<PixelRgbaFloat, PixelRgbaHalf>({1.0009f, -2.0f, 65504.0f, 0.5f}), half));
}

// Whole rows go through the run conversions, eight channels at a time: a rolled row of an odd
// width must match the pixel records' one-pixel conversions at every pixel, on both paths.
TEST(RollAndConvert, RollsHalfAndFloatRowsAsEachPixelConverts)
{
    // Shift 5 splits the row into pieces of 5 and 8 pixels, 20 and 32 channels. The first is no
    // multiple of eight, so channels left over after the runs of eight are covered too.
    const int width = 13, shift = 5;
    StreamImage halves(width, 1, PixelType::RgbaHalf), floats(width, 1, PixelType::RgbaFloat);
    StreamImage toFloat(width, 1, PixelType::RgbaFloat), toHalf(width, 1, PixelType::RgbaHalf);
    std::vector<PixelRgbaHalf> h(width);
    std::vector<PixelRgbaFloat> f(width);
    for (int x = 0; x < width; ++x) {
        // Spreads the bit patterns over the half range, special values included: channel 0 of
        // pixel 1 is 4 * 5077 + 0x3000 = 0x7F54, a NaN.
        const auto bits = [x](int c) { return std::uint16_t((x * 4 + c) * 5077 + 0x3000); };
        h[std::size_t(x)] = {bits(0), bits(1), bits(2), bits(3)};
        // The channels take the conversion to its edges: values crossing zero, results below the
        // smallest normal half, values above the largest finite half, 65504, and fractions that
        // must be cut.
        f[std::size_t(x)] = {x * 3.3f - 20.0f, x * 1e-6f, 70000.0f - x, 1.0f / (x + 1)};
    }
    fillRow(halves, 0, h);
    fillRow(floats, 0, f);
    const std::uint8_t saved = cpuHasF16c;
    // The first round switches F16C off to force the tables. The second uses the saved value and
    // not a fixed 1, since a CPU without these instructions cannot run them.
    for (const std::uint8_t f16c : {std::uint8_t{0}, saved}) {
        SCOPED_TRACE(f16c ? "F16C" : "tables");
        cpuHasF16c = f16c;
        RollConvertJob job{&halves, &toFloat, PixelType::RgbaHalf, PixelType::RgbaFloat, width, shift, nullptr};
        ASSERT_TRUE(rollAndConvertImageRows(1, job));
        job = {&floats, &toHalf, PixelType::RgbaFloat, PixelType::RgbaHalf, width, shift, nullptr};
        ASSERT_TRUE(rollAndConvertImageRows(1, job));
        const std::vector<PixelRgbaFloat> gotFloat = rowOf<PixelRgbaFloat>(toFloat, 0);
        const std::vector<PixelRgbaHalf> gotHalf = rowOf<PixelRgbaHalf>(toHalf, 0);
        for (int x = 0; x < width; ++x) {
            // Adding width keeps the dividend from going negative: pixel 0 comes from (0 + 13 - 5)
            // % 13 = 8, and pixel 5 from 0.
            const std::size_t from = std::size_t((x + width - shift) % width);
            PixelRgbaFloat wantFloat;
            PixelRgbaHalf wantHalf;
            rgbaHalfToFloat(h[from], wantFloat);
            rgbaFloatToHalf(f[from], wantHalf);
            EXPECT_TRUE(same(gotFloat[std::size_t(x)], wantFloat)) << "pixel " << x;
            EXPECT_TRUE(same(gotHalf[std::size_t(x)], wantHalf)) << "pixel " << x;
        }
    }
    cpuHasF16c = saved;
}

TEST(RollAndConvert, RollsRowsRight)
{
    struct Case
    {
        int shift;
        int first; // source pixel shown at destination pixel 0
    };
    // In a width of 8, first is -shift modulo 8: a roll by 3 brings pixel 5 to the front, 11 acts
    // like 3, and -13 is 13 to the left, which also starts at 5.
    const Case cases[] = {{0, 0}, {3, 5}, {7, 1}, {-3, 3}, {11, 5}, {-13, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift);
        const int width = 8, rows = 37;
        StreamImage source(width, rows, PixelType::Rgba8);
        StreamImage destination(width, rows, PixelType::Rgba16);
        for (int y = 0; y < rows; ++y) {
            std::vector<PixelRgba8> row(width);
            for (int x = 0; x < width; ++x) row[std::size_t(x)] = {std::uint8_t(x), std::uint8_t(y), 0, 0};
            fillRow(source, y, row);
        }
        RollConvertJob job{&source, &destination, PixelType::Rgba8, PixelType::Rgba16,
                           width,   c.shift,      nullptr};
        ASSERT_TRUE(rollAndConvertImageRows(rows, job));
        for (int y = 0; y < rows; ++y) {
            const std::vector<PixelRgba16> out = rowOf<PixelRgba16>(destination, y);
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(out[std::size_t(x)].b, ((c.first + x) % width) * 257)
                    << "row " << y << " pixel " << x;
                ASSERT_EQ(out[std::size_t(x)].g, y * 257);
            }
        }
        // The row body on its own takes the shift as given, however far out of range.
        destination.discard();
        // The old pixels are gone after the discard, so a correct row 5 can only come from this
        // call.
        rollAndConvertRow(job, 5);
        const std::vector<PixelRgba16> single = rowOf<PixelRgba16>(destination, 5);
        for (int x = 0; x < width; ++x) ASSERT_EQ(single[std::size_t(x)].b, ((c.first + x) % width) * 257);
    }
}

TEST(RollAndConvert, RefusesPairsItCannotConvert)
{
    StreamImage source(4, 2, PixelType::Rgba16Signed);
    StreamImage destination(4, 2, PixelType::Rgba8, true, StreamImage::FillEmptyWhite);
    RollConvertJob job{&source, &destination, PixelType::Rgba16Signed, PixelType::Rgba8, 4, 0, nullptr};
    EXPECT_FALSE(rollAndConvertImageRows(2, job));
    job.sourceType = PixelType::Rgb16;
    EXPECT_FALSE(rollAndConvertImageRows(2, job));
    // Blocks are allocated when a row is first pinned, so zero means the refusal came before any
    // destination row was pinned.
    EXPECT_EQ(destination.residentBlocks(), 0); // nothing was touched
}

TEST(StreamImageToRgba8, ShiftsAndSaturatesFifteenBitChannels)
{
    StreamImage source(2, 3, PixelType::Rgb16);
    for (int y = 0; y < 3; ++y) {
        RowPin pin(source, y, false, currentWorkerIndex());
        // Two pixels of three channels, each value shifted right by 7: 32767 gives 255, 16384
        // gives 128 and 127 gives 0. 40000 would give 312 and is held at 255.
        const std::uint16_t values[6] = {32767, 16384, 0, 40000, 65535, 127};
        std::memcpy(pin.data(), values, sizeof(values));
    }
    std::unique_ptr<StreamImage> result(source.toRgba8());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixelType(), PixelType::Rgba8);
    for (int y = 0; y < 3; ++y) {
        const std::vector<PixelRgba8> row = rowOf<PixelRgba8>(*result, y);
        EXPECT_TRUE(same(row[0], PixelRgba8{255, 128, 0, 0}));
        EXPECT_TRUE(same(row[1], PixelRgba8{255, 255, 0, 0})); // 40000 is brighter than white, not dark
    }
    StreamImage rgba(2, 2, PixelType::Rgba8);
    EXPECT_EQ(rgba.toRgba8(), nullptr);
}

namespace {

// A pass of one pixel through `converter` (null: the default).
template <class S, class D> D convertWith(const S& pixel, const PixelConverter* converter)
{
    StreamImage source(1, 1, S::pixelType);
    StreamImage destination(1, 1, D::pixelType);
    fillRow(source, 0, std::vector<S>{pixel});
    RollConvertJob job{&source, &destination, S::pixelType, D::pixelType, 1, 0, converter};
    EXPECT_TRUE(rollAndConvertImageRows(1, job));
    return rowOf<D>(destination, 0)[0];
}

} // namespace

// Integer pixels hold working-space colour, half and float pixels linear light: between the two
// kinds every pixel goes through the job's converter.
TEST(RollAndConvert, CrossesColourKindsThroughTheJobsConverter)
{
    PixelConverter wide;
    wide.setWorkingSpace(1); // not sRGB, so the converter in use shows in the result
    // p16 is p8 times 257, the same colour in 16 bits. The integer alpha counts transparency, so 0
    // is opaque here, where half and float pixels use 1.0.
    const PixelRgba8 p8{200, 50, 30, 0};
    const PixelRgba16 p16{51400, 12850, 7710, 0};
    PixelRgbaHalf ph;
    rgbaFloatToHalf({0.6f, 0.02f, 0.3f, 1.0f}, ph);
    const PixelRgbaFloat pf{0.6f, 0.02f, 0.3f, 0.5f};

    for (const PixelConverter* c :
         {static_cast<const PixelConverter*>(&wide), static_cast<const PixelConverter*>(nullptr)}) {
        SCOPED_TRACE(c ? "document converter" : "default converter");
        // The checks below follow one pattern: the converter called directly gives the expected
        // pixel, and the pass with that converter in its job must match it bit for bit. For a null
        // converter the direct call goes to defaultPixelConverter.
        const PixelConverter& used = c ? *c : defaultPixelConverter;
        PixelRgbaHalf h;
        PixelRgbaFloat f;
        PixelRgba8 b;
        PixelRgba16 w;
        used.rgba8ToHalf(p8, h);
        EXPECT_TRUE(same(convertWith<PixelRgba8, PixelRgbaHalf>(p8, c), h));
        used.rgba8ToFloat(p8, f);
        EXPECT_TRUE(same(convertWith<PixelRgba8, PixelRgbaFloat>(p8, c), f));
        used.rgba16ToHalf(p16, h);
        EXPECT_TRUE(same(convertWith<PixelRgba16, PixelRgbaHalf>(p16, c), h));
        used.rgba16ToFloat(p16, f);
        EXPECT_TRUE(same(convertWith<PixelRgba16, PixelRgbaFloat>(p16, c), f));
        used.halfToRgba8(ph, b);
        EXPECT_TRUE(same(convertWith<PixelRgbaHalf, PixelRgba8>(ph, c), b));
        used.halfToRgba16(ph, w);
        EXPECT_TRUE(same(convertWith<PixelRgbaHalf, PixelRgba16>(ph, c), w));
        used.floatToRgba8(pf, b);
        EXPECT_TRUE(same(convertWith<PixelRgbaFloat, PixelRgba8>(pf, c), b));
        used.floatToRgba16(pf, w);
        EXPECT_TRUE(same(convertWith<PixelRgbaFloat, PixelRgba16>(pf, c), w));

        // Into the signed layout by way of 16 bits: colour halved, transparency kept.
        used.halfToRgba16(ph, w);
        const PixelRgba16Signed fromHalf{std::int16_t(w.b / 2), std::int16_t(w.g / 2), std::int16_t(w.r / 2),
                                         w.a};
        EXPECT_TRUE(same(convertWith<PixelRgbaHalf, PixelRgba16Signed>(ph, c), fromHalf));
        used.floatToRgba16(pf, w);
        const PixelRgba16Signed fromFloat{std::int16_t(w.b / 2), std::int16_t(w.g / 2), std::int16_t(w.r / 2),
                                          w.a};
        EXPECT_TRUE(same(convertWith<PixelRgbaFloat, PixelRgba16Signed>(pf, c), fromFloat));
        EXPECT_GT(fromFloat.a, 0); // half opacity is visible, not empty
        EXPECT_LT(fromFloat.a, 65280);
    }
    // The two converters must disagree on p8; if they agreed, a pass that ignored the job's
    // converter could go unnoticed above.
    PixelRgbaHalf viaWide, viaDefault;
    wide.rgba8ToHalf(p8, viaWide);
    defaultPixelConverter.rgba8ToHalf(p8, viaDefault);
    EXPECT_FALSE(same(viaWide, viaDefault));
}
