/*
 * Checks the values a row kernel starts from: the background colour held in four pixel formats,
 * the neutral defaults beside it, and the fusion parameters taken from the post-processing
 * settings. The background tests go from an untouched context to one filled from a single 8-bit
 * colour, with the converter set beforehand. The fusion tests compare parameters read from
 * settings with freshly constructed ones.
 */
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessingSettings.h"
#include "engine/render/RowKernelTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

TEST(RowKernelContext, DefaultsAreTransparentWhiteAndOverwrite)
{
    const RowKernelContext c;
    EXPECT_EQ(c.blendMode, BlendMode::Overwrite);
    EXPECT_EQ(c.weightMode, 0);
    EXPECT_EQ(c.xOffset, 0);
    EXPECT_EQ(c.rowOffset, 0);
    // The integer formats store transparency, so 255 and 0xFFFF mean empty, while half and float
    // store opacity, where 0 does.
    EXPECT_EQ(c.background8.a, 255);
    EXPECT_EQ(c.background16.b, 0xFFFF);
    EXPECT_EQ(c.background16.a, 0xFFFF);
    EXPECT_EQ(c.backgroundHalf.g, 0x3C00);
    EXPECT_EQ(c.backgroundHalf.a, 0);
    EXPECT_EQ(c.backgroundFloat.r, 1.0f);
    EXPECT_EQ(c.backgroundFloat.a, 0.0f);
}

TEST(RowKernelContext, BackgroundColourFillsAllFourFormatsConsistently)
{
    RowKernelContext c;
    c.converter = &defaultPixelConverter;
    setRowKernelBackground(c, {255, 255, 255, 0}); // the web tiles' opaque white
    EXPECT_EQ(c.background16.b, 65535);
    EXPECT_EQ(c.background16.a, 0);
    EXPECT_EQ(c.backgroundFloat.a, 1.0f);
    EXPECT_NEAR(c.backgroundFloat.g, 1.0f, 1e-3f);
    EXPECT_EQ(c.backgroundHalf.a, 0x3C00);

    setRowKernelBackground(c, {10, 20, 30, 255});
    // Members run blue, green, red, so red is 30; 30 * 257 = 7710 is the widening that takes 255
    // to 65535.
    EXPECT_EQ(c.background16.r, 30 * 257);
    EXPECT_EQ(c.background16.a, 65535);
    EXPECT_EQ(c.backgroundFloat.a, 0.0f); // fully transparent
    PixelRgbaFloat f;
    defaultPixelConverter.rgba8ToFloat({10, 20, 30, 255}, f);
    EXPECT_EQ(c.backgroundFloat.b, f.b);
    EXPECT_EQ(c.backgroundFloat.r, f.r);
}

TEST(FusionParameters, FollowTheProjectsPostProcessingSettings)
{
    PostProcessingSettings s;
    const FusionParameters defaults = fusionParametersOf(s);
    const FusionParameters fresh;
    EXPECT_EQ(defaults.fusionMidLevel, fresh.fusionMidLevel);
    EXPECT_EQ(defaults.fusionBaseWidth, fresh.fusionBaseWidth);
    EXPECT_NEAR(defaults.fusionFactorBright, fresh.fusionFactorBright, 1e-5f);
    EXPECT_EQ(defaults.fusionExposednessWeight, 1.0f);
    EXPECT_EQ(defaults.fusionSaturationWeight, 0.5f);
    EXPECT_TRUE(defaults.fusionPerceptual);

    s.fusionBrightness = 0.7f;
    s.fusionLights = 1.0f;
    // The weights are refreshed after the edits and before the read; lights of 1 must then give
    // the factor that setWidths(0, 1) gives.
    s.updateFusionWeights();
    const FusionParameters p = fusionParametersOf(s);
    EXPECT_EQ(p.fusionMidLevel, 0.7f);
    EXPECT_EQ(p.fusionWidthBright, 1.0f);
    EXPECT_NEAR(p.fusionFactorBright, 0.35909218f, 1e-7f);
    FusionParameters same;
    same.setWidths(0.0f, 1.0f);
    EXPECT_EQ(p.fusionFactorBright, same.fusionFactorBright);
}

} // namespace
