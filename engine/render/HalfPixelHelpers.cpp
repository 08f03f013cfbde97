/*
 * Blends, fades and narrows half-float pixels one at a time. The blends first settle the cases
 * that the weights alone decide, then widen to float, mix, and narrow the result into the
 * destination.
 */
#include "engine/render/HalfPixelHelpers.h"

#include "lib/2D/HalfFloat.h"

namespace norv::QMRenderer {
namespace {

inline std::uint16_t toHalf(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

} // namespace

void blendHalfCrossfade(const PixelRgbaHalf& source, PixelRgbaHalf& destination)
{
    if (!validHalfWeight(source.a)) return;
    if (!validHalfWeight(destination.a)) {
        destination = source;
        return;
    }
    // Four lanes at once: the same bits as one conversion per channel, in one call each way.
    const std::uint16_t sh[4] = {source.b, source.g, source.r, source.a};
    const std::uint16_t dh[4] = {destination.b, destination.g, destination.r, destination.a};
    float s[4], d[4];
    halfToFloatX4(sh, s);
    halfToFloatX4(dh, d);
    // Weights of 0.75 and 0.5 give diff 0.25, t 0.75 and u 0.25, so the mixed weight is 0.75·0.75
    // + 0.5·0.25 = 0.6875.
    const float diff = s[3] - d[3];
    // At a difference of 0.5 t would reach 1, so the plain copy continues the ramp without a jump.
    if (diff >= 0.5f) {
        destination = source;
        return;
    }
    if (diff <= -0.5f) return;
    const float t = diff + 0.5f;
    const float u = 1.0f - t;
    float mixed[4];
    for (int i = 0; i < 4; ++i) mixed[i] = s[i] * t + d[i] * u;
    std::uint16_t out[4];
    floatToHalfX4(mixed, out);
    destination = {out[0], out[1], out[2], out[3]};
}

void blendHalfAverage(const PixelRgbaHalf& source, PixelRgbaHalf& destination)
{
    if (!validHalfWeight(destination.a)) {
        destination = source;
        return;
    }
    const std::uint16_t sh[4] = {source.b, source.g, source.r, source.a};
    const std::uint16_t dh[4] = {destination.b, destination.g, destination.r, destination.a};
    float s[4], d[4];
    halfToFloatX4(sh, s);
    halfToFloatX4(dh, d);
    const float mean[3] = {(d[0] + s[0]) * 0.5f, (d[1] + s[1]) * 0.5f, (d[2] + s[2]) * 0.5f};
    std::uint16_t out[3];
    floatToHalfX3(mean, out);
    destination.b = out[0];
    destination.g = out[1];
    destination.r = out[2];
}

void fadeHalfWeight(float fade, PixelRgbaHalf& pixel)
{
    const float w = halfToFloat(pixel.a);
    // A NaN weight fails this comparison and stays as it is, like a negative one; a weight of 0.5
    // faded by 0.25 becomes 0.375.
    if (w >= 0.0f) pixel.a = toHalf((1.0f - fade) * w);
}

void rgbFloatToHalf(const float rgb[3], std::uint16_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = toHalf(rgb[i]);
}

} // namespace norv::QMRenderer
