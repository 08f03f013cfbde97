// The weights the weight kernels write: the exposure-fusion weight (weight modes 1 and 3), the
// HDR hat weight with its normalised colour (weight mode 2), and the three exposures of weight
// mode 3, against the published worked numbers.
#include "RowKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/render/PixelCorrection.h"
#include "engine/render/RowWeights.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::describe;
using norv::test::KernelRig;
using norv::test::samePixel;
using norv::test::u8Key;
using F = KernelFormat;
using W = WeightClass;

// The width factors follow 1 / (2 s * s): the dark factor 15.432098 fits s = 0.18, and the bright
// factor 0.35909218 fits s = 1.18 after setWidths(0, 1). White lies 0.5 from the peak at 0.5, so
// the wide bright side gives it exp(-0.25 * 0.35909) = 0.91414. Colour arguments come in the order
// blue, green, red.
TEST(ExposureFusionWeight, MatchesThePublishedValues)
{
    FusionParameters defaults;
    FusionParameters wideBright;
    wideBright.setWidths(0.0f, 1.0f);
    FusionParameters linear;
    linear.fusionPerceptual = false;
    struct Case
    {
        const char* name;
        const FusionParameters* p;
        float b, g, r;
        float expected;
    };
    // The primaries weigh above 1, so 1 is not an upper bound of this weight. Linear 0.25 and 0.75
    // agree because the curve with the default widths is symmetric about 0.5.
    const Case cases[] = {
        {"black", &defaults, 0, 0, 0, 0.0105548f},
        {"white", &defaults, 1, 1, 1, 0.0105561f},
        {"black, wide bright side", &wideBright, 0, 0, 0, 0.0211097f},
        {"white, wide bright side", &wideBright, 1, 1, 1, 0.91414f},
        {"perceptual grey 0.18", &defaults, 0.18f, 0.18f, 0.18f, 0.9861f},
        {"linear grey 0.5 (dark side)", &linear, 0.5f, 0.5f, 0.5f, 1.0f},
        {"linear grey 0.25", &linear, 0.25f, 0.25f, 0.25f, 0.38111f},
        {"linear grey 0.75", &linear, 0.75f, 0.75f, 0.75f, 0.38111f},
        {"pure blue", &defaults, 1, 0, 0, 1.059617f},
        {"pure green, linear", &linear, 0, 1, 0, 1.059617f},
        {"pure red", &defaults, 0, 0, 1, 1.059617f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bound is absolute below 1 and relative above it: 2e-5 for black, about 2.1e-5 for
        // the primaries.
        EXPECT_NEAR(exposureFusionWeight(c.b, c.g, c.r, *c.p), c.expected,
                    2e-5f * std::fmax(1.0f, c.expected));
    }
    EXPECT_NEAR(wideBright.fusionFactorBright, 0.35909218f, 1e-7f);
    EXPECT_NEAR(defaults.fusionFactorDark, 15.432098f, 1e-5f);
}

TEST(ExposureFusionWeight, StaysFiniteWhenTheBrightWidthRemovesTheClippingTerm)
{
    // A bright mean makes the clipping term infinite; times a damping of 0 it must not give NaN.
    FusionParameters p;
    p.fusionPerceptual = false;
    p.setWidths(0.0f, 1.0f);
    for (float v : {0.0f, 0.5f, 4.0f, 100.0f}) {
        SCOPED_TRACE(v);
        const float w = exposureFusionWeight(v, v, v, p);
        EXPECT_TRUE(std::isfinite(w)) << w;
        EXPECT_GE(w, 0.0f);
    }
    // This equals exp(-0.25 * 15.432098), the same number as the wide black case above, although
    // the perceptual curve is off here.
    EXPECT_NEAR(exposureFusionWeight(0, 0, 0, p), 0.0211097f, 1e-6f);
}

// Entry i is min(i, 1023 - i) / 1023 + 0.0001. Entry 1 gives 0.0009775 + 0.0001 = 0.0010775, and
// entries 511 and 512 both give 511 / 1023 + 0.0001 = 0.49961. The offset keeps the two ends above
// 0.
TEST(HdrWeightTable, IsAHatFromOneTenThousandthToJustUnderAHalf)
{
    EXPECT_EQ(hdrWeightTable[0], 0.0001f);
    EXPECT_EQ(hdrWeightTable[1023], 0.0001f);
    EXPECT_NEAR(hdrWeightTable[1], 0.0010775f, 1e-7f);
    EXPECT_NEAR(hdrWeightTable[1022], 0.0010775f, 1e-7f);
    EXPECT_NEAR(hdrWeightTable[511], 0.49961f, 1e-5f);
    EXPECT_EQ(hdrWeightTable[511], hdrWeightTable[512]);
    for (int i = 0; i < 1024; ++i) EXPECT_LT(hdrWeightTable[i], 0.5f);
}

// Weight mode 2 through the 8-bit-source kernel: weight at column 0 and the pixel.
struct HdrResult
{
    float weight;
    PixelRgba8 pixel;
};

// Renders one sample over the old pixel {1, 2, 3, 4} and returns both outputs. `src` has to agree
// with the pixel type the rig was made with.
template <class Pixel> HdrResult renderHdr(KernelRig& rig, F src, const Pixel& sample, bool opaque = false)
{
    // The hat cannot produce a negative weight, so a kernel that skips the weight row shows up as
    // -7.
    rig.destination.weight(0, 0) = -7.0f;
    const PixelRgba8 p = rig.renderOne(u8Key(src, false, false, opaque, false, W::W2), {1, 2, 3, 4}, sample);
    return {rig.destination.weight(0, 0), p};
}

TEST(HdrWeighting, WeighsMidTonesAndPenalisesClippedWhiteOfBrightImages)
{
    struct Case
    {
        const char* name;
        bool sixteen;
        PixelRgba8 s8;
        PixelRgba16 s16;
        float weight; // negative: not checked
        float tolerance;
        bool clipped; // a tenth in an image brighter than the reference
    };
    // The three channel weights are averaged with the factor 0.3333 and not 1/3, which gives
    // 0.00009999. The tolerance of 1e-9 is tight enough to tell that from 0.0001, which is 1e-8
    // away.
    const float black = 3 * 0.0001f * 0.3333f;
    // A sample counts as clipped when all three channels reach the top: 255 in 8 bits, or 65280 =
    // 255 * 256 in 16 bits, where the high byte is 255. One channel a single step lower, 254 or
    // 65279, lifts the penalty.
    const Case cases[] = {
        {"black", false, {0, 0, 0, 0}, {}, black, 1e-9f, false},
        {"black 16", true, {}, {0, 0, 0, 0}, black, 1e-9f, false},
        {"mid grey", false, {128, 128, 128, 0}, {}, 0.498f, 5e-4f, false},
        {"mid grey 16", true, {}, {32768, 32768, 32768, 0}, 0.4996f, 2e-4f, false},
        {"white", false, {255, 255, 255, 0}, {}, 0.0001f, 2e-7f, true},
        {"nearly white", false, {255, 255, 254, 0}, {}, -1.0f, 0.0f, false},
        {"16-bit 65280", true, {}, {65280, 65280, 65280, 0}, -1.0f, 0.0f, true},
        {"16-bit 65279", true, {}, {65280, 65279, 65280, 0}, -1.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float byExposure[2];
        for (int i = 0; i < 2; ++i) {
            KernelRig rig(c.sixteen ? PixelType::Rgba16 : PixelType::Rgba8, 1, 1);
            rig.params().colourCorrection->exposure = i == 0 ? 1.0f : 2.0f;
            byExposure[i] = (c.sixteen ? renderHdr(rig, F::U16, c.s16) : renderHdr(rig, F::U8, c.s8)).weight;
        }
        // The negative marker skips only the absolute value; the ratio between the two exposures
        // is still checked below.
        if (c.weight >= 0.0f) {
            EXPECT_NEAR(byExposure[0], c.weight, c.tolerance);
        }
        // The comparison is exact, so the expected tenth is formed in double and then narrowed to
        // float. A float product with 0.1f could round to a neighbouring value.
        EXPECT_EQ(byExposure[1], c.clipped ? float(double(byExposure[0]) * 0.1) : byExposure[0]);
    }
}

TEST(HdrWeighting, NormalisesTheColourAndKeepsTheTransparency)
{
    // Identity response and a linear working space: the 8-bit value v reads response entry 4v,
    // so the encoded result is 4v / 1023 of full scale; the transparency comes back scaled by
    // 254 / 255.
    KernelRig rig(PixelType::Rgba8, 1, 1);
    setPhotometricTables(*rig.params().colourCorrection, &identityPhotometricTables());
    struct Case
    {
        PixelRgba8 sample;
        float inverseExposure;
        std::uint8_t colour, transparency;
    };
    // 128 reads entry 512, and 512 / 1023 = 0.5005 gives about 127; an inverse exposure of 0.5
    // halves that to 63. White reads entry 1020 and ends at 254. Transparency rounds to nearest:
    // 100 * 254 / 255 = 99.6 becomes 100, and 200 gives 199.2, so 199.
    const Case cases[] = {
        {{128, 128, 128, 0}, 1.0f, 127, 0},     {{128, 128, 128, 100}, 1.0f, 127, 100},
        {{128, 128, 128, 200}, 1.0f, 127, 199}, {{128, 128, 128, 0}, 0.5f, 63, 0},
        {{255, 255, 255, 0}, 1.0f, 254, 0},
    };
    for (const Case& c : cases) {
        rig.params().colourCorrection->inverseExposure = c.inverseExposure;
        const HdrResult r = renderHdr(rig, F::U8, c.sample);
        // Only blue is held to the table, within one step. Green and red must then equal it
        // exactly, since a grey sample may not pick up a tint.
        EXPECT_NEAR(r.pixel.b, c.colour, 1) << describe(r.pixel);
        EXPECT_EQ(r.pixel.b, r.pixel.g);
        EXPECT_EQ(r.pixel.b, r.pixel.r);
        EXPECT_EQ(r.pixel.a, c.transparency);
    }
    // The opaque kernels write full opacity whatever the sample held.
    EXPECT_EQ(renderHdr(rig, F::U8, PixelRgba8{128, 128, 128, 200}, true).pixel.a, 0);
    setPhotometricTables(*rig.params().colourCorrection, nullptr);
}

TEST(HdrWeighting, PrimariesSurviveTheTripThroughTheReferenceSpace)
{
    // sRGB working space: the matrix into the reference space and the converter's way back must
    // meet channel for channel, or a primary would come back as another colour. Identity
    // response, so that full scale stays near full scale.
    KernelRig rig(PixelType::Rgba8, 1, 1);
    setPhotometricTables(*rig.params().colourCorrection, &identityPhotometricTables());
    rig.context.converter = &defaultPixelConverter;
    // With an identity matrix the checks below would pass without any trip between two spaces.
    ASSERT_FALSE(defaultPixelConverter.toReference.isIdentity);
    const PixelRgba8 primaries[3] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    for (int i = 0; i < 3; ++i) {
        const PixelRgba8 got = renderHdr(rig, F::U8, primaries[i]).pixel;
        // Blue, green, red matches the order of `primaries`, so channel i is the one that was lit
        // in sample i.
        const std::uint8_t c[3] = {got.b, got.g, got.r};
        for (int k = 0; k < 3; ++k) {
            if (k == i) {
                EXPECT_GE(c[k], 250) << i << ": " << describe(got);
            } else {
                EXPECT_LE(c[k], 3) << i << ": " << describe(got);
            }
        }
    }
    setPhotometricTables(*rig.params().colourCorrection, nullptr);
}

TEST(HdrWeighting, ComputesTheRadiusOnlyForVignetting)
{
    KernelRig rig(PixelType::Rgba8, 8, 6);
    rig.source.fill(PixelRgba8{100, 100, 100, 0});
    ColourCorrection& cc = *rig.params().colourCorrection;
    for (bool vignetting : {false, true}) {
        cc.vignettingEnabled = vignetting;
        // Set anew on each pass, because the kernel writes the radius back into z. No radius is
        // negative, so -1 shows that z was left alone.
        SourceCoord c{6.5, 3.0, -1.0};
        rig.run(u8Key(F::U8, false, false, false, false, W::W2), 0, 0, 1, &c);
        // The radius is the distance from the image centre (4, 3) over half the diagonal: (6.5 -
        // 4) / 5 = 0.5 in an 8 by 6 image.
        EXPECT_DOUBLE_EQ(c.z, vignetting ? 0.5 : -1.0);
    }
}

TEST(FusionWeighting, WeightFollowsTheWrittenColourOnly)
{
    KernelRig rig(PixelType::Rgba8, 1, 1);
    const KernelKey w1 = u8Key(F::U8, false, false, false, false, W::W1);
    rig.renderOne(w1, {1, 2, 3, 4}, PixelRgba8{60, 120, 180, 0});
    const float opaque = rig.destination.weight(0, 0);
    EXPECT_NEAR(opaque, exposureFusionWeight(60 / 255.0f, 120 / 255.0f, 180 / 255.0f, FusionParameters{}),
                1e-6f);
    rig.renderOne(w1, {1, 2, 3, 4}, PixelRgba8{60, 120, 180, 200});
    EXPECT_EQ(rig.destination.weight(0, 0), opaque);

    // From 16 bits without correction only the high byte reaches the weight.
    KernelRig rig16(PixelType::Rgba16, 1, 1);
    const KernelKey w1From16 = u8Key(F::U16, false, false, false, false, W::W1);
    // 0x1200 here and 0x12FF below share the high byte 0x12, so the two weights must be equal and
    // not merely close.
    rig16.renderOne(w1From16, {1, 2, 3, 4}, PixelRgba16{0x1200, 0x1200, 0x1200, 0});
    const float low = rig16.destination.weight(0, 0);
    rig16.renderOne(w1From16, {1, 2, 3, 4}, PixelRgba16{0x12FF, 0x12FF, 0x12FF, 0});
    EXPECT_EQ(rig16.destination.weight(0, 0), low);
}

TEST(FusionWeighting, CorrectionKeepsEachImagesOwnExposure)
{
    // Two images that differ only in their exposure factor: the fusion kernels correct at the
    // render exposure and give both the same colour; the normalising kernels do not.
    auto renderWith = [](float exposure, W weight) {
        KernelRig rig(PixelType::Rgba16, 1, 1);
        ColourCorrection& cc = *rig.params().colourCorrection;
        cc.exposure = exposure;
        // This has to follow the change of exposure, or the render would still use tables built
        // for the old one.
        cc.rebuildTables();
        rig.renderOne(u8Key(F::U16, true, false, false, false, weight), {1, 2, 3, 4},
                      PixelRgba16{0x3000, 0x5000, 0x7000, 0});
        return std::make_pair(rig.destination.pixel<PixelRgba8>(0, 0), rig.destination.weight(0, 0));
    };
    const auto a = renderWith(1.0f, W::W1), b = renderWith(2.0f, W::W1);
    EXPECT_TRUE(samePixel(a.first, b.first));
    EXPECT_EQ(a.second, b.second);
    // The counter-check: with W0 the same two exposures give different colours, so the equality
    // above does not come from a setting without effect.
    EXPECT_FALSE(samePixel(renderWith(1.0f, W::W0).first, renderWith(2.0f, W::W0).first));
}

// Layer 0 holds the main exposure, layer 1 the half and layer 2 the double one, each with its own
// colour row and weight row. A weight still reads -7 until a kernel writes it. The framework
// builds a new fixture, and so a new rig, for each test.
class ThreeExposures : public testing::Test
{
protected:
    ThreeExposures() : rig(PixelType::Rgba8, 2, 1) {}
    PixelRgba8 pixel(int layer, int x = 0) { return rig.destination.pixel<PixelRgba8>(x, 0, layer); }
    float weight(int layer, int x = 0) { return rig.destination.weight(x, 0, layer); }
    KernelRig rig;
};

TEST_F(ThreeExposures, WithoutCorrectionAllThreeAreTheSample)
{
    rig.renderOne(u8Key(F::U8, false, false, false, false, W::W3), {1, 2, 3, 4},
                  PixelRgba8{10, 100, 200, 30});
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(samePixel(pixel(k), {10, 100, 200, 30})) << k;
        EXPECT_EQ(weight(k), weight(0)) << k;
    }
    // Equal weights alone could also mean that none of them was written.
    EXPECT_NE(weight(0), -7.0f);
}

TEST_F(ThreeExposures, WithCorrectionTheLayersAreHalfAndDoubleExposure)
{
    // Identity tables: 128 reads response entry 512 (0.5005); at x0.5 it is about a quarter,
    // at x2 above 1, which takes the top of the curve.
    setPhotometricTables(*rig.params().colourCorrection, &identityPhotometricTables());
    rig.renderOne(u8Key(F::U8, true, false, false, false, W::W3), {1, 2, 3, 4},
                  PixelRgba8{128, 128, 128, 30});
    EXPECT_NEAR(pixel(0).g, 128, 1);
    EXPECT_NEAR(pixel(1).g, 64, 1);
    EXPECT_EQ(pixel(2).g, 255);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pixel(k).a, 30);
    EXPECT_NE(weight(1), weight(0));
    EXPECT_NE(weight(2), weight(0));
    setPhotometricTables(*rig.params().colourCorrection, nullptr);
}

TEST_F(ThreeExposures, SixteenBitSamplesReduceByHighByte)
{
    // The fixture's rig has an 8-bit source, so this test needs its own. The high byte of 0x00FF
    // is 0, whereas scaling by 255 / 65535 with rounding would give 1.
    KernelRig rig16(PixelType::Rgba16, 1, 1);
    rig16.renderOne(u8Key(F::U16, false, false, false, false, W::W3), {1, 2, 3, 4},
                    PixelRgba16{0x00FF, 0xFFFF, 0x8000, 0x00FF});
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(samePixel(rig16.destination.pixel<PixelRgba8>(0, 0, k), {0, 255, 128, 0})) << k;
}

TEST_F(ThreeExposures, FillEmptyTestsOnlyTheMainRow)
{
    rig.destination.fill(PixelRgba8{255, 255, 255, 255});
    // Only the main layer of column 0 becomes occupied. Layers 1 and 2 stay empty there, so a
    // kernel that tested each row for itself would fill them.
    rig.destination.pixel<PixelRgba8>(0, 0) = {9, 9, 9, 0};
    rig.source.fill(PixelRgba8{10, 20, 30, 0});
    std::vector<SourceCoord> c = norv::test::identityCoords(2, 0);
    rig.context.blendMode = BlendMode::FillEmpty;
    rig.run(u8Key(F::U8, false, false, false, false, W::W3), 0, 0, 2, c.data());
    // Column 0: the main row is occupied, so all six rows stay.
    EXPECT_TRUE(samePixel(pixel(0, 0), {9, 9, 9, 0}));
    EXPECT_TRUE(samePixel(pixel(1, 0), {255, 255, 255, 255}));
    EXPECT_TRUE(samePixel(pixel(2, 0), {255, 255, 255, 255}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(weight(k, 0), -7.0f);
    // Column 1: empty everywhere, filled everywhere.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(samePixel(pixel(k, 1), {10, 20, 30, 0})) << k;
}

TEST_F(ThreeExposures, AverageMixesEachRowAndReplacesEachWeight)
{
    rig.destination.fill(PixelRgba8{100, 100, 100, 20});
    for (int k = 0; k < 3; ++k) rig.destination.weight(0, 0, k) = 123.0f;
    // Each layer becomes (100 + 50) / 2 = 75, while the transparency stays 20 and is not averaged
    // with the sample's 0. The old weight of 123 must vanish: weights are replaced even where
    // colours are mixed.
    rig.renderOne(u8Key(F::U8, false, false, false, false, W::W3), {100, 100, 100, 20},
                  PixelRgba8{50, 50, 50, 0}, BlendMode::Average);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(samePixel(pixel(k), {75, 75, 75, 20})) << k;
        EXPECT_NEAR(weight(k),
                    exposureFusionWeight(50 / 255.0f, 50 / 255.0f, 50 / 255.0f, FusionParameters{}), 1e-6f);
    }
}

TEST_F(ThreeExposures, FadedOutSampleEmptiesAllThreeAndWeighsNothing)
{
    // A full fade leaves nothing of the sample: the pixels become empty, and the weights are not
    // set to 0 but left as they were.
    rig.params().fade = 1.0;
    rig.renderOne(u8Key(F::U8, false, false, false, true, W::W3), {1, 2, 3, 4}, PixelRgba8{10, 20, 30, 0});
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(samePixel(pixel(k), {255, 255, 255, 255})) << k;
        EXPECT_EQ(weight(k), -7.0f) << k;
    }
}

TEST_F(ThreeExposures, HalfTransparentSamplesWeighAsOpaqueOnes)
{
    const KernelKey key = u8Key(F::U8, true, false, false, false, W::W3);
    rig.renderOne(key, {1, 2, 3, 4}, PixelRgba8{90, 120, 150, 0});
    // Copied before the second render overwrites the weight rows. Correction gives the layers
    // different exposures, so each one is compared with its own earlier weight.
    const float w[3] = {weight(0), weight(1), weight(2)};
    rig.renderOne(key, {1, 2, 3, 4}, PixelRgba8{90, 120, 150, 128});
    for (int k = 0; k < 3; ++k) EXPECT_EQ(weight(k), w[k]) << k;
}

} // namespace
