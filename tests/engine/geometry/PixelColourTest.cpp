/*
 * Checks colour conversion between RGB and HSV and the blending of 8-bit pixels by their alpha.
 * The HSV tests compare known colours, then send a grid of colours there and back, and pin down
 * what happens to hues outside 0 to 360. In the blending tests alpha means transparency, so 255 is
 * an empty pixel and 0 an opaque one.
 */
#include "engine/geometry/PixelColour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace norv;

TEST(RgbToHsv, MatchesTheTextbookConversion)
{
    struct Case
    {
        RgbF rgb;
        HsvF hsv;
    };
    // For (0.2, 0.4, 0.4) the largest part is 0.4 and the smallest 0.2, so s = 0.2 / 0.4 = 0.5,
    // and equal green and blue put the hue halfway between 120 and 240.
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 1}},   {{0, 0, 1}, {240, 1, 1}},   {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {{0, 1, 0}, {120, 1, 1}}, {{1, 0, 1}, {300, 1, 1}},   {{0.2f, 0.4f, 0.4f}, {180, 0.5f, 0.4f}},
        {{0, 0, 0}, {0, 0, 0}},   {{1, 0.5f, 0}, {30, 1, 1}},
    };
    for (const Case& c : cases) {
        const HsvF got = rgbToHsv(c.rgb);
        EXPECT_NEAR(got.h, c.hsv.h, 1e-4) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_NEAR(got.s, c.hsv.s, 1e-6);
        EXPECT_NEAR(got.v, c.hsv.v, 1e-6);
    }
    EXPECT_EQ(rgbToHsv({NAN, 0.5f, 0.2f}).h, 0.0f);
}

TEST(HsvToRgb, InvertsRgbToHsvAndRejectsHuesOffTheCircle)
{
    // Steps of 1/8 and 1/4 are exact in binary floating point, so each loop reaches 1 itself and
    // full intensity is covered.
    for (float r = 0; r <= 1; r += 0.125f)
        for (float g = 0; g <= 1; g += 0.25f)
            for (float b = 0; b <= 1; b += 0.125f) {
                const RgbF back = hsvToRgb(rgbToHsv({r, g, b}));
                EXPECT_NEAR(back.r, r, 1e-6);
                EXPECT_NEAR(back.g, g, 1e-6);
                EXPECT_NEAR(back.b, b, 1e-6);
            }
    const RgbF at0 = hsvToRgb({0, 0.7f, 0.9f}), at360 = hsvToRgb({360, 0.7f, 0.9f});
    EXPECT_EQ(at0.r, at360.r);
    EXPECT_EQ(at0.g, at360.g);
    EXPECT_EQ(at0.b, at360.b);
    for (float hue : {400.0f, -70.0f, 1e30f, NAN}) {
        const RgbF black = hsvToRgb({hue, 0.5f, 0.8f});
        EXPECT_EQ(black.r, 0);
        EXPECT_EQ(black.g, 0);
        EXPECT_EQ(black.b, 0);
    }
    // Without saturation the hue has no meaning, so even 400 gives the grey of v instead of black.
    const RgbF grey = hsvToRgb({400, 0, 0.3f});
    EXPECT_EQ(grey.g, 0.3f);
}

TEST(AlphaCrossfade8, FadesByTransparency)
{
    struct Case
    {
        const char* name;
        std::uint8_t src[4], dst[4], out[4];
    };
    // The limits are not symmetric: a source 16 steps more opaque is copied, one 16 steps more
    // transparent still mixes with weight 4, and at 17 steps the destination stays.
    const Case cases[] = {
        {"empty source leaves", {10, 20, 30, 255}, {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"empty destination copies", {10, 20, 30, 200}, {1, 2, 3, 255}, {10, 20, 30, 200}},
        {"clearly more opaque source copies", {10, 20, 30, 0}, {1, 2, 3, 16}, {10, 20, 30, 0}},
        {"clearly less opaque source leaves", {10, 20, 30, 17}, {1, 2, 3, 0}, {1, 2, 3, 0}},
        // w = 4: (d * 251 + s * 4 + 127) / 255
        {"edge of the mix", {255, 255, 255, 16}, {0, 0, 0, 0}, {4, 4, 4, 0}},
        // w = 132: (100 * 123 + 200 * 132 + 127) / 255 = 152
        {"equal transparency", {200, 200, 200, 40}, {100, 100, 100, 40}, {152, 152, 152, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelRgba8 s{c.src[0], c.src[1], c.src[2], c.src[3]};
        PixelRgba8 d{c.dst[0], c.dst[1], c.dst[2], c.dst[3]};
        alphaCrossfade8(s, d);
        // The braces above fill the pixel in the order b, g, r, a, so out[0] belongs to b.
        EXPECT_EQ(d.b, c.out[0]);
        EXPECT_EQ(d.g, c.out[1]);
        EXPECT_EQ(d.r, c.out[2]);
        EXPECT_EQ(d.a, c.out[3]);
    }
}

} // namespace
