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
    const float d = halfToFloat(source.a) - halfToFloat(destination.a);
    if (d >= 0.5f) {
        destination = source;
        return;
    }
    if (d <= -0.5f) return;
    const float t = d + 0.5f;
    const float u = 1.0f - t;
    const std::uint16_t s[4] = {source.b, source.g, source.r, source.a};
    std::uint16_t* out[4] = {&destination.b, &destination.g, &destination.r, &destination.a};
    for (int i = 0; i < 4; ++i) *out[i] = toHalf(halfToFloat(s[i]) * t + halfToFloat(*out[i]) * u);
}

void blendHalfAverage(const PixelRgbaHalf& source, PixelRgbaHalf& destination)
{
    if (!validHalfWeight(destination.a)) {
        destination = source;
        return;
    }
    destination.b = toHalf((halfToFloat(destination.b) + halfToFloat(source.b)) * 0.5f);
    destination.g = toHalf((halfToFloat(destination.g) + halfToFloat(source.g)) * 0.5f);
    destination.r = toHalf((halfToFloat(destination.r) + halfToFloat(source.r)) * 0.5f);
}

void fadeHalfWeight(float fade, PixelRgbaHalf& pixel)
{
    const float w = halfToFloat(pixel.a);
    if (w >= 0.0f) pixel.a = toHalf((1.0f - fade) * w);
}

void rgbFloatToHalf(const float rgb[3], std::uint16_t out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = toHalf(rgb[i]);
}

} // namespace norv::QMRenderer
