/*
 * Checks PixelConverter, which moves pixels between integer codes (8-bit, 16-bit and signed
 * 16-bit) and linear half or float values in a reference colour space. Decoding applies the
 * toReference curve and matrix, and encoding goes back through fromReference, both chosen by
 * setWorkingSpace. Integer layouts store transparency in the fourth channel, with 0 meaning
 * opaque, while half and float layouts store opacity, with 1.0 meaning opaque. The first tests
 * convert single pixels; the row tests drive convertRow, which picks a conversion from two numeric
 * layout codes. cpuHasF16c is a shared global switch, so tests that change it must put it back.
 */
#include "engine/image/PixelConverter.h"
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace norv;

// The working space is set before the converter is handed out, because it selects the curves and
// matrices that later conversions read.
std::unique_ptr<PixelConverter> converterFor(int space)
{
    auto c = std::make_unique<PixelConverter>();
    c->setWorkingSpace(space);
    return c;
}

// Wraps the out-parameter of floatToHalf so that a half can be written inside a brace initializer.
std::uint16_t half(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// With both transforms an identity, no channel depends on another and decoding is just v / 255, so
// the round trip can be held to exact equality instead of a tolerance.
TEST(PixelConverter, LinearWorkingSpaceRoundTripsEveryEightBitCode)
{
    const auto c = converterFor(referenceColourSpace);
    EXPECT_TRUE(c->toReference.isIdentity);
    EXPECT_TRUE(c->fromReference.isIdentity);

    PixelRgbaFloat f;
    // Braces list the channels as b, g, r, a. The fourth value 0 means no transparency, so it
    // decodes to opacity 1.0.
    c->rgba8ToFloat({128, 64, 255, 0}, f);
    EXPECT_FLOAT_EQ(f.b, 0.50196081f);
    EXPECT_FLOAT_EQ(f.g, 0.25098041f);
    EXPECT_EQ(f.r, 1.0f);
    EXPECT_EQ(f.a, 1.0f);

    // The channels are independent here, so three channels cover every code.
    for (int v = 0; v < 256; ++v) {
        const PixelRgba8 in{std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v ^ 0x55), 0};
        PixelRgba8 back{};
        c->rgba8ToFloat(in, f);
        c->floatToRgba8(f, back);
        EXPECT_EQ(back.b, in.b) << v;
        EXPECT_EQ(back.g, in.g) << v;
        EXPECT_EQ(back.r, in.r) << v;
        EXPECT_EQ(back.a, 0) << v;
    }
}

// A 16-bit code is read at position code / 256 on the 8-bit scale, then divided by 255 and capped
// at 1. For example 384 / 256 = 1.5 gives 1.5 / 255, and 65279 / 256 = 254.996 gives 0.99998468.
TEST(PixelConverter, SixteenBitCodesDecodeAtPositionVOver256)
{
    const auto c = converterFor(referenceColourSpace);
    struct Case
    {
        std::uint16_t code;
        float value;
    };
    // A precision limit kept on purpose: the top 256 codes all decode to 1.0, and 32768 decodes
    // like 8-bit 128 (0.50196), not as 32768/65535.
    const Case cases[] = {{0, 0.0f},           {256, 1.0f / 255.0f},  {384, 1.5f / 255.0f},
                          {32768, 0.50196081f}, {65279, 0.99998468f}, {65280, 1.0f},
                          {65535, 1.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        const std::uint16_t in[3] = {k.code, k.code, k.code};
        float out[3];
        c->rgb16ToFloat(in, out);
        for (float v : out) EXPECT_NEAR(v, k.value, 1e-7);
    }
    // So a 16-bit round trip lifts mid-tones by up to 1/255 of full scale.
    const PixelRgba16 mid{32768, 32768, 32768, 0};
    PixelRgbaFloat f;
    PixelRgba16 back;
    c->rgba16ToFloat(mid, f);
    c->floatToRgba16(f, back);
    // 32768 decodes to 128 / 255, and encoding multiplies by the full 65535: 65535 * 128 / 255 =
    // 32896, which is 128 above the input. Decoding and encoding use different scales, so an exact
    // round trip must not be expected here.
    EXPECT_EQ(back.b, 32896);
}

// Equal sRGB channels must stay equal after the matrix to the reference space, so one expected
// value serves b, g and r. Transparency does not scale the colour: a fully empty pixel keeps the
// same 0.21586.
TEST(PixelConverter, SrgbGreyStaysGreyAndTransparencyIsKeptApartFromColour)
{
    const auto c = converterFor(0);
    PixelRgbaFloat f;
    c->rgba8ToFloat({128, 128, 128, 255}, f);
    EXPECT_NEAR(f.b, 0.21586f, 2e-5);
    EXPECT_NEAR(f.g, 0.21586f, 2e-5);
    EXPECT_NEAR(f.r, 0.21586f, 2e-5);
    EXPECT_EQ(f.a, 0.0f); // empty, but the colour is still converted

    PixelRgbaHalf h;
    c->rgba8ToHalf({128, 128, 128, 0}, h);
    // The tolerance is wider than for floats because halves between 0.125 and 0.25 are about
    // 0.00012 apart.
    EXPECT_NEAR(halfToFloat(h.g), 0.21586f, 2e-4);
    EXPECT_EQ(h.a, 0x3C00);
}

// Finite values are clamped to the code range, but a non-finite one encodes as 0, so +inf gives 0
// where 7.5 gives 255. In the second row 0x3BFF is the largest half below one, 1 - 1/2048: times
// 65535 it gives 65503, and times 255 it gives 254.88, which rounds to 255.
TEST(PixelConverter, EncodingClampsAndRejectsNonFiniteValues)
{
    struct Case
    {
        const char* name;
        int space;
        float value;
        int code8;
        int code16;
    };
    const Case cases[] = {
        {"linear one", 5, 1.0f, 255, 65535},
        {"linear just below one", 5, halfToFloat(0x3BFF), 255, 65503},
        {"linear above one", 5, 7.5f, 255, 65535},
        {"linear negative", 5, -0.25f, 0, 0},
        {"linear +inf", 5, inf, 0, 0},
        {"linear NaN", 5, nan, 0, 0},
        {"sRGB grey above one", 0, 1.5f, 255, 65535},
        {"sRGB -inf", 0, -inf, 0, 0},
        {"sRGB NaN", 0, nan, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = converterFor(k.space);
        const PixelRgbaFloat f{k.value, k.value, k.value, 1.0f};
        PixelRgba8 p8;
        PixelRgba16 p16;
        c->floatToRgba8(f, p8);
        c->floatToRgba16(f, p16);
        EXPECT_EQ(p8.g, k.code8);
        EXPECT_EQ(p16.g, k.code16);
        PixelRgbaHalf h{};
        // The same expectations must hold through halves. An infinity therefore has to stay
        // non-finite in rgbaFloatToHalf; if it became the largest finite half, it would encode as
        // full scale instead of 0.
        rgbaFloatToHalf(f, h);
        c->halfToRgba8(h, p8);
        c->halfToRgba16(h, p16);
        EXPECT_EQ(p8.g, k.code8);
        EXPECT_EQ(p16.g, k.code16);
    }
}

// Partial opacity becomes (1 - opacity) * 254 or * 65279, rounded: 0.5 gives 127 and 32639.5 ->
// 32640. The top codes 255 and 65535 are kept for pixels with no opacity at all, so 0.0 yields 255
// and not 254. Negative and NaN opacity count as empty too, and values above one count as opaque.
TEST(PixelConverter, OpacityBecomesTransparencyScaledBy254And65279)
{
    const auto c = converterFor(0);
    struct Case
    {
        float opacity;
        int t8;
        int t16;
    };
    const Case cases[] = {{0.5f, 127, 32640}, {0.0f, 255, 65535}, {-0.5f, 255, 65535},
                          {1.0f, 0, 0},       {2.0f, 0, 0},       {nan, 255, 65535}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.opacity);
        PixelRgbaHalf h{0, 0, 0, half(k.opacity)};
        PixelRgba8 p8;
        PixelRgba16 p16;
        c->halfToRgba8(h, p8);
        c->halfToRgba16(h, p16);
        EXPECT_EQ(p8.a, k.t8);
        EXPECT_EQ(p16.a, k.t16);
    }
}

TEST(PixelConverter, WorkingSpaceOutsideTheTableFallsBackToSrgb)
{
    const auto srgb = converterFor(0);
    // Covers both sides of the valid range, including the most negative int. The stored
    // workingSpace must be corrected to 0 as well, so that it agrees with the tables actually
    // loaded.
    for (int index : {-1, 11, 1000, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(index);
        const auto c = converterFor(index);
        EXPECT_EQ(c->workingSpace, 0);
        EXPECT_EQ(std::memcmp(c->fromReference.encode16, srgb->fromReference.encode16, sizeof srgb->fromReference.encode16), 0);
        EXPECT_EQ(std::memcmp(c->toReference.matrix, srgb->toReference.matrix, sizeof srgb->toReference.matrix), 0);
    }
}

TEST(PixelConverter, ProfileColoursRoundTripWithinOneCode)
{
    // 8-bit to float and back in every working space whose gamut lies inside ACEScg.
    for (int space : {0, 1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(colourSpaceTable[space].name);
        const auto c = converterFor(space);
        int worst = 0;
        // Steps of 15 reach both 0 and 255, giving 18 values a channel and 5832 colours per space.
        // The largest error over all channels is kept, so a failure is reported once per space.
        for (int b = 0; b < 256; b += 15)
            for (int g = 0; g < 256; g += 15)
                for (int r = 0; r < 256; r += 15) {
                    const PixelRgba8 in{std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0};
                    PixelRgbaFloat f;
                    PixelRgba8 back;
                    c->rgba8ToFloat(in, f);
                    c->floatToRgba8(f, back);
                    worst = std::max({worst, std::abs(back.b - b), std::abs(back.g - g), std::abs(back.r - r)});
                }
        EXPECT_LE(worst, 1);
    }
}

TEST(PixelConverter, LinearizeFloatInterpolatesTheCurveInsideZeroToOne)
{
    const auto c = converterFor(0);
    const float in[3] = {128.0f / 255.0f, -0.5f, 1.25f};
    float out[3];
    // 128 / 255 lies exactly on entry 128 of the 8-bit decode table, so interpolation must return
    // that entry.
    const float expectedMid = c->toReference.decode8[128];
    // With identical channels the matrix keeps grey; here check the curve part with a grey.
    const float grey[3] = {in[0], in[0], in[0]};
    c->linearizeFloat(grey, out);
    for (float v : out) EXPECT_NEAR(v, expectedMid, 1e-6);
    // Outside [0, 1) the curve is skipped: a linear-space converter passes them through.
    const auto linear = converterFor(referenceColourSpace);
    linear->linearizeFloat(in, out);
    EXPECT_NEAR(out[0], 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 1.25f);
    // NaN must come out as NaN here, unlike in the encoders, which turn it into code 0.
    const float notANumber[3] = {nan, nan, nan};
    linear->linearizeFloat(notANumber, out);
    EXPECT_TRUE(std::isnan(out[0]));
}

// ---- rows ----

template <class P>
std::vector<std::uint8_t> rowOf(std::initializer_list<P> pixels)
{
    // convertRow is given raw bytes plus a layout code, so the pixels are copied byte for byte
    // into a plain buffer.
    std::vector<std::uint8_t> bytes(pixels.size() * sizeof(P));
    std::memcpy(bytes.data(), pixels.begin(), bytes.size());
    return bytes;
}

// The signed layout holds colour in 0..32767, half the unsigned 16-bit range, but its fourth
// channel keeps the full 0..65535. Each conversion to or from it must therefore treat colour and
// transparency differently. Between integer layouts no curve or matrix is applied, even though the
// working space is sRGB.
TEST(PixelConverterRow, SignedSixteenBitRules)
{
    const auto c = converterFor(0);
    {
        const auto src = rowOf<PixelRgba8>({{255, 1, 0, 255}});
        PixelRgba16Signed d{};
        c->convertRow(src.data(), 4, &d, 8192, 0, 1, false);
        // Both colour codes fit widening by 257 and then halving: 255 * 257 / 2 = 32767 and 1 *
        // 257 / 2 = 128.
        EXPECT_EQ(d.b, 32767);
        EXPECT_EQ(d.g, 128);
        EXPECT_EQ(d.r, 0);
        EXPECT_EQ(d.a, 65535);
    }
    {
        const auto src = rowOf<PixelRgba16Signed>({{-5, 32767, 128, 65535}});
        PixelRgba8 d{};
        c->convertRow(src.data(), 8192, &d, 4, 0, 1, false);
        // Negative colour clamps to 0. The others are divided by 128: 32767 gives 255 and 128
        // gives 1.
        EXPECT_EQ(d.b, 0);
        EXPECT_EQ(d.g, 255);
        EXPECT_EQ(d.r, 1);
        EXPECT_EQ(d.a, 255);
        std::uint8_t rgb[3];
        c->convertRow(src.data(), 8192, rgb, 1, 0, 1, false);
        EXPECT_EQ(rgb[0], 0);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[2], 1);
        PixelRgba16 w{};
        c->convertRow(src.data(), 8192, &w, 4096, 0, 1, false);
        EXPECT_EQ(w.b, 0);
        // Widening doubles the value, so the signed maximum reaches 65534 and not 65535.
        EXPECT_EQ(w.g, 65534);
    }
    {
        const auto src = rowOf<PixelRgba16>({{65535, 1, 0, 65535}});
        PixelRgba16Signed d{};
        c->convertRow(src.data(), 4096, &d, 8192, 0, 1, false);
        EXPECT_EQ(d.b, 32767);
        // Halving drops the lowest bit, so code 1 becomes 0.
        EXPECT_EQ(d.g, 0);
        EXPECT_EQ(d.a, 65535);
    }
    {
        // Linear sources to the signed layout: the 16-bit code halved, transparency kept.
        const auto src = rowOf<PixelRgbaFloat>({{1.0f, 0.0f, 2.0f, 0.5f}});
        PixelRgba16Signed d{};
        c->convertRow(src.data(), 0x400000, &d, 8192, 0, 1, false);
        EXPECT_EQ(d.b, 32767);
        EXPECT_EQ(d.g, 0);
        EXPECT_EQ(d.r, 32767);
        EXPECT_EQ(d.a, 32640);
    }
}

// makeOpaque must win over whatever the source holds, so the sources are filled with the bytes
// that would otherwise give an empty pixel. Layout 1 is accepted as a destination but counts as
// unknown when it is the source.
TEST(PixelConverterRow, MakeOpaqueWritesTheFourthChannelOfEveryDestination)
{
    const auto c = converterFor(0);
    struct Case
    {
        int srcType;
        int dstType;
    };
    // An unknown source converts no colour but still makes the destination opaque.
    const Case cases[] = {{4, 4},          {4, 4096},       {4, 8192},     {4096, 0x100000}, {8192, 0x400000},
                          {0x400000, 4},   {0x100000, 4096}, {256, 4},     {1, 0x100000},    {3, 0x400000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.srcType << " -> " << k.dstType);
        std::vector<std::uint8_t> src(64, 0xFF); // empty in every integer layout, NaN in halves and floats
        // The largest pixel takes 16 bytes, so three pixels use 48 of the 64 and leave a tail that
        // reveals writes past the end. The 0xAB fill marks untouched bytes.
        std::vector<std::uint8_t> dst(64, 0xAB);
        c->convertRow(src.data(), k.srcType, dst.data(), k.dstType, 1, 3, true);
        const int size = bytesPerPixel(k.dstType);
        for (int i = 1; i < 3; ++i) {
            const std::uint8_t* p = dst.data() + i * size;
            // Opaque is 0 in the integer layouts but 1.0 in the others, which is 0x3C00 as a half.
            // The half is put together low byte first.
            switch (k.dstType) {
            case 4: EXPECT_EQ(p[3], 0); break;
            case 4096:
            case 8192: EXPECT_EQ(p[6] | p[7], 0); break;
            case 0x100000: EXPECT_EQ(p[6] | (p[7] << 8), 0x3C00); break;
            case 0x400000: {
                float a;
                std::memcpy(&a, p + 12, 4);
                EXPECT_EQ(a, 1.0f);
                break;
            }
            }
        }
        // Outside [first, end) nothing changes.
        for (int b = 0; b < size; ++b) EXPECT_EQ(dst[b], 0xAB);
        for (std::size_t b = 3 * size; b < dst.size(); ++b) EXPECT_EQ(dst[b], 0xAB);
        if (k.srcType == 256 || k.srcType == 1 || k.srcType == 3) {
            for (int b = size; b < 3 * size; ++b)
                if (b % size < size / 4 * 3) {
                    EXPECT_EQ(dst[b], 0xAB) << "colour byte " << b;
                }
        }
    }

    // Destination 1 has no fourth channel: makeOpaque changes nothing there.
    const auto src = rowOf<PixelRgba8>({{1, 2, 3, 200}, {4, 5, 6, 255}});
    std::uint8_t rgb[7] = {0, 0, 0, 0, 0, 0, 0x5A};
    c->convertRow(src.data(), 4, rgb, 1, 0, 2, true);
    const std::uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 0x5A};
    EXPECT_EQ(std::memcmp(rgb, expected, 7), 0);
}

TEST(PixelConverterRow, EmptyRangeWritesNothing)
{
    const auto c = converterFor(0);
    const int types[] = {1, 4, 4096, 8192, 0x100000, 0x400000};
    for (int s : types)
        for (int d : types) {
            std::vector<std::uint8_t> src(64, 0x11), dst(64, 0xAB);
            c->convertRow(src.data(), s, dst.data(), d, 2, 2, true);
            // A range whose end lies before its start counts as empty too, and makeOpaque must not
            // touch the fourth channel in either case.
            c->convertRow(src.data(), s, dst.data(), d, 3, 1, true);
            for (std::uint8_t b : dst) ASSERT_EQ(b, 0xAB) << s << " -> " << d;
        }
}

TEST(PixelConverterRow, FloatToHalfIsNumbersOnlyAndSameOnBothPaths)
{
    const auto c = converterFor(0);
    const auto src = rowOf<PixelRgbaFloat>({{1e6f, -1e6f, 0.1f, 1.0f}});
    std::vector<bool> paths{false};
    // The hardware path is forced only where the processor supports it, since its instructions
    // cannot run elsewhere.
    if (platform::cpuFeatures().f16c)
        paths.push_back(true);
    const std::uint8_t saved = cpuHasF16c;
    for (bool f16c : paths) {
        cpuHasF16c = f16c;
        PixelRgbaHalf h{};
        c->convertRow(src.data(), 0x400000, &h, 0x100000, 0, 1, false);
        // Finite values too large for a half saturate at the largest finite one, 65504, with the
        // sign kept, instead of becoming infinity.
        EXPECT_EQ(h.b, 0x7BFF);
        EXPECT_EQ(h.g, 0xFBFF);
        // 0.1 is 1.6 * 2^-4: the exponent field is 11 (0x2C00) and the fraction 0.6 * 1024 = 614.4
        // is cut to 614 (0x266), together 0x2E66.
        EXPECT_EQ(h.r, 0x2E66); // 0.1 truncated, no colour space involved
        EXPECT_EQ(h.a, 0x3C00);
    }
    // Reached even after a failed check, because EXPECT, unlike ASSERT, does not leave the test.
    cpuHasF16c = saved;
}

TEST(PixelConverterRow, BothHalfPathsGiveTheSameCodes)
{
    const auto c = converterFor(1);
    std::vector<PixelRgbaFloat> src;
    // The blue and red ramps run past 1.0, to about 1.37 and 1.02, so clamping is compared as
    // well. Opacity cycles through 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < 4096; ++i)
        src.push_back({float(i) / 3000.0f, float(i % 97) / 96.0f, float((i * 37) % 4096) / 4000.0f, float(i % 5) / 4.0f});
    const std::uint8_t saved = cpuHasF16c;
    std::vector<PixelRgba16> table(src.size()), f16c(src.size());
    cpuHasF16c = 0;
    c->convertRow(src.data(), 0x400000, table.data(), 4096, 0, int(src.size()), false);
    if (platform::cpuFeatures().f16c) {
        cpuHasF16c = 1;
        c->convertRow(src.data(), 0x400000, f16c.data(), 4096, 0, int(src.size()), false);
        EXPECT_EQ(std::memcmp(table.data(), f16c.data(), table.size() * sizeof(PixelRgba16)), 0);
    }
    cpuHasF16c = saved;
}

TEST(PixelConverter, HalfRowToRgba8LeavesTransparencyAlone)
{
    const auto c = converterFor(referenceColourSpace);
    const PixelRgbaHalf src[3] = {{0, 0, 0, 0x3C00}, {0x3800, 0x3C00, 0, 0}, {0x3C00, 0, 0x3800, 0}};
    PixelRgba8 dst[2] = {{9, 9, 9, 77}, {9, 9, 9, 78}};
    // The arguments are the first source pixel and a count, not an end, and output starts at
    // dst[0]: src[1] and src[2] land in dst[0] and dst[1]. convertRow instead takes an exclusive
    // end and writes at the same index.
    c->halfRowToRgba8(src, 1, 2, dst);
    EXPECT_EQ(dst[0].b, 128);
    EXPECT_EQ(dst[0].g, 255);
    // The source opacity is 0, which would encode as 255, so 77 shows that the fourth byte was not
    // written.
    EXPECT_EQ(dst[0].a, 77);
    EXPECT_EQ(dst[1].b, 255);
    EXPECT_EQ(dst[1].r, 128);
    EXPECT_EQ(dst[1].a, 78);
    c->halfRowToRgba8(src, 0, 0, dst);
    // A count of zero writes nothing; converting src[0] would have set this to 0.
    EXPECT_EQ(dst[0].b, 128);
}

TEST(PixelConverter, DefaultSrgbConversionsMatchTheDefaultConverter)
{
    // After start-up the fixed sRGB conversions and defaultPixelConverter are the same road.
    const std::uint8_t bgr[3] = {30, 128, 220};
    std::uint16_t h[3];
    rgb8ToHalfDefault(bgr, h);
    PixelRgbaHalf viaConverter;
    defaultPixelConverter.rgba8ToHalf({30, 128, 220, 0}, viaConverter);
    EXPECT_EQ(h[0], viaConverter.b);
    EXPECT_EQ(h[1], viaConverter.g);
    EXPECT_EQ(h[2], viaConverter.r);

    PixelRgba8 a, b;
    halfToRgba8Default(viaConverter, a);
    defaultPixelConverter.halfToRgba8(viaConverter, b);
    EXPECT_EQ(std::memcmp(&a, &b, 4), 0);
    EXPECT_NEAR(a.b, 30, 1);
    EXPECT_NEAR(a.g, 128, 1);
    EXPECT_NEAR(a.r, 220, 1);
    const PixelRgbaFloat f{0.5f, 0.5f, 0.5f, 0.25f};
    floatToRgba8Default(f, a);
    defaultPixelConverter.floatToRgba8(f, b);
    EXPECT_EQ(std::memcmp(&a, &b, 4), 0);
    // Opacity 0.25 leaves 0.75 * 254 = 190.5, rounded up to 191.
    EXPECT_EQ(a.a, 191);
}

} // namespace
