/*
 * Checks what each pixel type code says about its memory layout, and how the plain conversions
 * carry one pixel between 8-bit, 16-bit, half and float records. The fourth channel needs most
 * care: integer records store transparency there, with 0 opaque and the maximum empty, while half
 * and float records store opacity, with 1 opaque. Expected numbers therefore run in opposite
 * directions and pin the rounding at both ends.
 */
#include "engine/image/PixelTypes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;

TEST(PixelTypeLayout, EveryCodeAndItsAlternates)
{
    struct Case
    {
        int code;
        int bytes;
        int channels;
        bool isFloat;
    };
    const Case cases[] = {
        {1, 3, 3, false},        {2, 3, 3, false},         {16, 3, 3, false},       {32, 3, 3, false},
        {4, 4, 4, false},        {8, 4, 4, false},         {64, 4, 4, false},       {128, 4, 4, false},
        {256, 1, 1, false},      {512, 1, 1, false},       {1024, 6, 3, false},     {2048, 6, 3, false},
        {0x4000, 6, 3, false},   {0x8000, 6, 3, false},    {4096, 8, 4, false},     {8192, 8, 4, false},
        {0x10000, 8, 4, false},  {0x20000, 8, 4, false},   {0x40000, 2, 1, false},  {0x80000, 2, 1, false},
        {0x100000, 8, 4, true},  {0x200000, 12, 3, true},  {0x800000, 12, 3, true}, {0x400000, 16, 4, true},
        {0x1000000, 16, 4, true}, {0x4000000, 4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        int bytes = 0, channels = 0;
        pixelTypeLayout(c.code, &bytes, &channels);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(bytesPerPixel(c.code), c.bytes);
        EXPECT_EQ(isFloatPixelType(c.code), c.isFloat);
    }
}

TEST(PixelTypeLayout, ValuesThatAreNoCodeDifferBetweenTheQueries)
{
    // 3 is the sum of codes 1 and 2, so this fails if the codes are ever read as a bit mask
    // instead of being matched whole.
    for (int notACode : {0, 3, 0x2000000, -4}) {
        SCOPED_TRACE(notACode);
        int bytes = 0, channels = 0;
        pixelTypeLayout(notACode, &bytes, &channels);
        EXPECT_EQ(bytes, 1);
        EXPECT_EQ(channels, 1);
        // For an unknown code the layout query answers 1 byte while this one answers 4, so a
        // buffer size must not mix the two.
        EXPECT_EQ(bytesPerPixel(notACode), 4);
        EXPECT_FALSE(isFloatPixelType(notACode));
    }
}

TEST(PlainPixelConversion, TransparencyKeepsEmptyAndVisibleApart)
{
    PixelRgba16 wide{};
    PixelRgba16::fromRgba8(nullptr, PixelRgba8{10, 20, 30, 255}, wide);
    EXPECT_EQ(wide.a, 65535);
    EXPECT_EQ(wide.r, 30 * 257);
    PixelRgba16::fromRgba8(nullptr, PixelRgba8{0, 0, 0, 254}, wide);
    EXPECT_EQ(wide.a, 65278);

    PixelRgba8 narrow{};
    // Narrowing keeps the high byte: 65280 is 0xFF00 and gives 255, while 65279 is 0xFEFF and
    // gives 254, so a 16-bit value from 65280 up counts as empty in 8 bits.
    PixelRgba8::fromRgba16(nullptr, PixelRgba16{0x1234, 0, 0, 65280}, narrow);
    EXPECT_EQ(narrow.a, 255);
    EXPECT_EQ(narrow.b, 0x12);
    PixelRgba8::fromRgba16(nullptr, PixelRgba16{0, 0, 0, 65279}, narrow);
    EXPECT_EQ(narrow.a, 254);
}

TEST(PlainPixelConversion, FloatToIntegerClampsAndScalesOpacityBy254And65279)
{
    struct Case
    {
        const char* name;
        float colour;
        float opacity;
        std::uint8_t colour8;
        std::uint8_t t8;
        std::uint16_t colour16;
        std::uint16_t t16;
    };
    const float nan = std::nanf("");
    // A nonzero opacity scales (1 - opacity) by 254 or 65279 and rounds, which leaves the top
    // codes to empty pixels: 0.001 gives 253.7, hence 254, and 65213.7, hence 65214. Colour uses
    // the full 255 and 65535, so 0.5 becomes 128 and 32768.
    const Case cases[] = {
        {"tiny opacity stays visible", 0.5f, 0.001f, 128, 254, 32768, 65214},
        {"opacity 1e-6", 0.0f, 1e-6f, 0, 254, 0, 65279},
        {"zero opacity is empty", 0.0f, 0.0f, 0, 255, 0, 65535},
        {"NaN opacity is empty", 0.0f, nan, 0, 255, 0, 65535},
        {"opacity above one is opaque", 1.7f, 1.5f, 255, 0, 65535, 0},
        {"negative colour", -0.2f, 1.0f, 0, 0, 0, 0},
        {"NaN colour", nan, 0.5f, 0, 127, 0, 32640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelRgbaFloat f{c.colour, c.colour, c.colour, c.opacity};
        PixelRgba8 p8{};
        floatToRgba8Plain(f, p8);
        EXPECT_EQ(p8.b, c.colour8);
        EXPECT_EQ(p8.a, c.t8);
        PixelRgba16 p16{};
        floatToRgba16Plain(f, p16);
        EXPECT_EQ(p16.g, c.colour16);
        EXPECT_EQ(p16.a, c.t16);
    }
}

TEST(PlainPixelConversion, IntegerToFloatOpacity)
{
    PixelRgbaFloat f{};
    rgba16ToFloatPlain(PixelRgba16{65535, 0, 32768, 65280}, f);
    EXPECT_EQ(f.b, 1.0f);
    EXPECT_FLOAT_EQ(f.r, 32768.0f / 65535.0f);
    EXPECT_EQ(f.a, 0.0f);
    rgba16ToFloatPlain(PixelRgba16{0, 0, 0, 0}, f);
    EXPECT_EQ(f.a, 1.0f);
    // Opacity is 1 - t / 65280 here, so 32640 gives exactly 0.5, and 65280 already reaches 0.
    rgba16ToFloatPlain(PixelRgba16{0, 0, 0, 32640}, f);
    EXPECT_EQ(f.a, 0.5f);

    rgba8ToFloatPlain(PixelRgba8{255, 51, 0, 255}, f);
    EXPECT_EQ(f.b, 1.0f);
    EXPECT_EQ(f.g, 0.2f);
    EXPECT_EQ(f.a, 0.0f);
    rgba8ToFloatPlain(PixelRgba8{0, 0, 0, 0}, f);
    EXPECT_EQ(f.a, 1.0f);
}

TEST(PlainPixelConversion, HalfOpacityFromIntegerTransparency)
{
    PixelRgbaHalf h{1, 2, 3, 4};
    alpha8ToHalfOpacity(PixelRgba8{9, 9, 9, 0}, h);
    EXPECT_EQ(h.a, 0x3C00);
    EXPECT_EQ(h.b, 1); // only the fourth channel is written
    alpha8ToHalfOpacity(PixelRgba8{9, 9, 9, 255}, h);
    EXPECT_EQ(h.a, 0x0000);
    transparency16ToHalfOpacity(PixelRgba16{0, 0, 0, 65280}, h);
    EXPECT_EQ(h.a, 0x0000);
    transparency16ToHalfOpacity(PixelRgba16{0, 0, 0, 65279}, h);
    // 1 - 65279 / 65280 leaves 1 / 65280, small but still above zero as a half. h.b is just
    // scratch space for the expected value, so its earlier content is lost here.
    EXPECT_EQ(halfToFloat(h.a), halfToFloat(*floatToHalf(&h.b, 1.0f / 65280.0f)));
    EXPECT_GT(h.a, 0);
}

TEST(PlainPixelConversion, HalfAndFloatRecordsRoundTrip)
{
    // All four values have an exact half representation, 65504 being the largest finite one, so
    // the way back can be compared without a tolerance.
    const PixelRgbaFloat f{0.25f, -2.0f, 65504.0f, 1.0f};
    PixelRgbaHalf h{}, hx4{};
    PixelRgbaHalf::fromFloat(nullptr, f, h);
    rgbaFloatToHalfX4(f, hx4);
    EXPECT_EQ(h.b, 0x3400);
    EXPECT_EQ(h.g, 0xC000);
    EXPECT_EQ(h.r, 0x7BFF);
    EXPECT_EQ(h.a, 0x3C00);
    EXPECT_EQ(std::memcmp(&h, &hx4, sizeof h), 0);

    PixelRgbaFloat back{};
    PixelRgbaFloat::fromHalf(nullptr, h, back);
    EXPECT_EQ(back.b, f.b);
    EXPECT_EQ(back.g, f.g);
    EXPECT_EQ(back.r, f.r);
    EXPECT_EQ(back.a, f.a);

    // The seed in the fourth channel must survive; writing f.a would turn it into 0x3C00.
    PixelRgbaHalf three{0, 0, 0, 0x1111};
    rgbFloatToHalfX4(f, three);
    EXPECT_EQ(three.r, 0x7BFF);
    EXPECT_EQ(three.a, 0x1111);
}

} // namespace
