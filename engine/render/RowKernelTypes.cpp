/*
 * Prepares what a row render hands to its kernels: a mode becomes option flags, post-processing
 * settings become fusion parameters, and one 8-bit colour becomes a background pixel for each
 * destination format. The kernels' shared lock is defined here too, but none of these functions
 * takes it, so a context has to be filled before workers read it.
 */
#include "engine/render/RowKernelTypes.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessingSettings.h"

namespace norv::QMRenderer {

std::recursive_mutex highestRowLock;

bool rowRenderOptions(std::int32_t mode, RowRenderOptions* out)
{
    //                                         correction, to15Bit, background, opaque, fade
    static const RowRenderOptions modes[7] = {
        {true, false, false, false, false},  {true, true, false, false, false},
        {true, false, false, false, true},   {true, true, false, false, true},
        {false, false, false, false, false}, {false, false, true, false, false},
        {false, false, true, true, false}};
    // On failure *out keeps its old content, so test the result before reading it. Mode 3, for
    // example, yields correction, to15Bit and fade.
    if (mode < 0 || mode > 6) return false;
    *out = modes[mode];
    return true;
}

void FusionParameters::setWidths(float dark, float bright)
{
    fusionWidthDark = dark;
    fusionWidthBright = bright;
    // fusionBaseWidth must be final before this call. With width 0 and base 0.18 the factor is 1 /
    // (2 * 0.0324), about 15.432.
    const float sd = dark + fusionBaseWidth;
    const float sb = bright + fusionBaseWidth;
    fusionFactorDark = 1.0f / (2.0f * (sd * sd));
    fusionFactorBright = 1.0f / (2.0f * (sb * sb));
}

FusionParameters fusionParametersOf(const PostProcessingSettings& s)
{
    FusionParameters p;
    p.fusionMidLevel = s.fusionBrightness;
    p.fusionWidthDark = s.fusionShadows;
    p.fusionWidthBright = s.fusionLights;
    p.fusionBaseWidth = s.sigma;
    p.fusionFactorBright = s.lightsWeightFactor;
    p.fusionFactorDark = s.shadowsWeightFactor;
    // The weights of exposedness and saturation and the perceptual curve are fixed when the
    // settings are constructed and never stored.
    p.fusionExposednessWeight = s.constructionValues[1];
    p.fusionSaturationWeight = s.constructionValues[2];
    p.fusionPerceptual = s.constructionFlag;
    return p;
}

void setRowKernelBackground(RowKernelContext& context, const PixelRgba8& colour)
{
    // Set context.converter first; changing it later leaves the half and float backgrounds as they
    // were.
    const PixelConverter& converter = context.converter ? *context.converter : defaultPixelConverter;
    context.background8 = colour;
    // Times 257 repeats the byte in both halves, so 255 becomes 65535 exactly and 128 becomes
    // 32896.
    context.background16 = {std::uint16_t(colour.b * 257), std::uint16_t(colour.g * 257),
                            std::uint16_t(colour.r * 257), std::uint16_t(colour.a * 257)};
    converter.rgba8ToHalf(colour, context.backgroundHalf);
    converter.rgba8ToFloat(colour, context.backgroundFloat);
}

} // namespace norv::QMRenderer
