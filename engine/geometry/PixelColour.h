#pragma once

#include "engine/image/PixelTypes.h"

namespace norv {

struct RgbF
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// Hue in degrees (0..360), saturation 0..1, value = the largest of R, G, B.
struct HsvF
{
    float h = 0.0f;
    float s = 0.0f;
    float v = 0.0f;
};

// Float RGB <-> HSV for the per-pixel saturation and brightness adjustment. A colour that is not
// a number gets hue 0; a hue outside 0..360 with a positive saturation gives black.
HsvF rgbToHsv(RgbF rgb);
RgbF hsvToRgb(HsvF hsv);

// Fades one 8-bit pixel into another by their transparencies: an empty source leaves the destination, a
// clearly more opaque source (by more than 15) replaces it, a clearly less opaque one (by more than 16)
// leaves it, and in between both are mixed with the source weighted 4/255..252/255.
void alphaCrossfade8(const PixelRgba8& source, PixelRgba8& destination);

} // namespace norv
