/*
 * Checks the source-over-destination blends for 8-bit, 16-bit and half-float pixels. A blend
 * overwrites the destination it is given, so the case tables go through one template that blends
 * into a copy. The fourth value means transparency in the integer layouts, where 0 is opaque, but
 * opacity in the half layout, where 1 is opaque. When both pixels contribute, the result keeps the
 * stronger coverage of the two.
 */
#include "engine/image/Compositing.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace norv;

template <class Px> struct Case
{
    const char* name;
    Px source;
    Px destination;
    Px expected;
};

// Composites each case's source over its destination and compares all bytes of the result.
template <class Px, std::size_t N> void expectCases(void (*blend)(const Px&, Px&), const Case<Px> (&cases)[N])
{
    for (const Case<Px>& c : cases) {
        SCOPED_TRACE(c.name);
        Px d = c.destination;
        blend(c.source, d);
        // Comparing stored bits lets a case demand that a half NaN such as 0xFC01 is copied
        // unchanged.
        EXPECT_EQ(std::memcmp(&d, &c.expected, sizeof d), 0)
            << std::hex << +d.b << " " << +d.g << " " << +d.r << " " << +d.a;
    }
}

TEST(Compositing, Rgba8Cases)
{
    // Half over opaque: the source weighs 255 - 128 = 127, so the first channel is (10 * 127 + 210
    // * 128) / 255 = 110.4, stored as 110, and T is the smaller of 128 and 0.
    const Case<PixelRgba8> cases[] = {
        {"empty source changes nothing", {10, 20, 30, 255}, {1, 2, 3, 40}, {1, 2, 3, 40}},
        {"opaque source is copied", {10, 20, 30, 0}, {1, 2, 3, 200}, {10, 20, 30, 0}},
        {"half over opaque keeps T 0", {10, 20, 30, 128}, {210, 220, 230, 0}, {110, 120, 130, 0}},
        {"coverage grows to the source's", {0, 0, 0, 100}, {255, 255, 255, 200}, {100, 100, 100, 100}},
        {"weakest visible source", {255, 255, 255, 254}, {0, 0, 0, 255}, {1, 1, 1, 254}},
    };
    expectCases(blendOverRgba8, cases);
}

TEST(Compositing, Rgba8ColourIsTheRoundedWeightedMean)
{
    // T 0 and 255 are left out, being the copy and the no-change cases. A whole number divided by
    // 255 cannot end in exactly one half, so the rounding of ties does not matter.
    for (int t = 1; t < 255; t += 23)
        for (int s = 0; s < 256; s += 5)
            for (int dc = 0; dc < 256; dc += 3) {
                PixelRgba8 d{std::uint8_t(dc), 0, 0, 0};
                blendOverRgba8(PixelRgba8{std::uint8_t(s), 0, 0, std::uint8_t(t)}, d);
                ASSERT_EQ(d.b, std::lround((s * (255.0 - t) + dc * double(t)) / 255.0))
                    << s << " " << dc << " " << t;
            }
}

TEST(Compositing, Rgba16Cases)
{
    // The high byte of T sets the weight: 65279 is 0xFEFF, which leaves the source 255 - 254 = 1,
    // so 65535 adds 257. At 0x8000 the weight is 127, and 65535 * 127 / 255 = 32639.
    const Case<PixelRgba16> cases[] = {
        {"above 65279 changes nothing", {1, 2, 3, 65280}, {100, 200, 300, 9}, {100, 200, 300, 9}},
        {"T below 256 copies colour, makes opaque",
         {1000, 2000, 3000, 255},
         {9, 9, 9, 65535},
         {1000, 2000, 3000, 0}},
        {"T 65279 adds 1/255 of the source",
         {65535, 0, 25500, 65279},
         {0, 65535, 0, 0},
         {257, 65278, 100, 0}},
        {"transparency loses its low byte", {0, 0, 0, 0x8040}, {0, 0, 0, 65535}, {0, 0, 0, 0x8000}},
        {"8-bit weights", {65535, 65535, 65535, 0x8000}, {0, 0, 0, 0x9000}, {32639, 32639, 32639, 0x8000}},
    };
    expectCases(blendOverRgba16, cases);
}

PixelRgbaHalf halfPixel(float b, float g, float r, float a)
{
    PixelRgbaHalf p;
    floatToHalf(&p.b, b);
    floatToHalf(&p.g, g);
    floatToHalf(&p.r, r);
    floatToHalf(&p.a, a);
    return p;
}

TEST(Compositing, RgbaHalfCases)
{
    // Colour is source * a + destination * (1 - a), as in 0.5 * 0.5 + 0.25 * 0.5 = 0.375. 0x7E00
    // is a NaN: as source opacity it must not pass for above zero, as destination opacity it must
    // lose to 0.25.
    const Case<PixelRgbaHalf> cases[] = {
        {"halfway, destination more opaque", halfPixel(1, 0, 0.5f, 0.5f), halfPixel(0, 1, 0.25f, 0.8f),
         halfPixel(0.5f, 0.5f, 0.375f, 0.8f)},
        {"halfway, coverage grows", halfPixel(1, 0, 0.5f, 0.5f), halfPixel(0, 1, 0.25f, 0.2f),
         halfPixel(0.5f, 0.5f, 0.375f, 0.5f)},
        {"NaN destination coverage is replaced",
         halfPixel(1, 1, 1, 0.25f),
         {0, 0, 0, 0x7E00},
         halfPixel(0.25f, 0.25f, 0.25f, 0.25f)},
        {"opaque source copied bit for bit",
         {0x1234, 0x5678, 0xFC01, 0x3C00},
         halfPixel(1, 1, 1, 1),
         {0x1234, 0x5678, 0xFC01, 0x3C00}},
        {"zero opacity changes nothing", halfPixel(1, 1, 1, 0), halfPixel(0.1f, 0.2f, 0.3f, 0.4f),
         halfPixel(0.1f, 0.2f, 0.3f, 0.4f)},
        {"negative opacity changes nothing", halfPixel(1, 1, 1, -0.5f), halfPixel(0.1f, 0.2f, 0.3f, 0.4f),
         halfPixel(0.1f, 0.2f, 0.3f, 0.4f)},
        {"NaN opacity changes nothing",
         {0x3C00, 0x3C00, 0x3C00, 0x7E00},
         halfPixel(0.1f, 0.2f, 0.3f, 0.4f),
         halfPixel(0.1f, 0.2f, 0.3f, 0.4f)},
        // In halves 0.3 is 0.2998047 and 0.1 is 0.0999756: the mix 0.3698 lies 0.7 ulp above
        // 0x35EA, and truncation keeps 0x35EA.
        {"mixed colour truncated",
         halfPixel(1, 1, 1, 0.3f),
         halfPixel(0.1f, 0.1f, 0.1f, 1),
         {0x35EA, 0x35EA, 0x35EA, 0x3C00}},
    };
    expectCases(blendOverRgbaHalf, cases);
}

} // namespace
