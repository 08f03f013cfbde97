/*
 * Converts float colours between RGB and HSV and fades 8-bit pixels by comparing their alpha
 * bytes, where 255 means empty. Both HSV directions work in steps of 60 degrees: one picks the
 * step from the largest channel, the other from the whole part of hue / 60. The functions share no
 * state.
 */
#include "engine/geometry/PixelColour.h"

#include <algorithm>

namespace norv {

HsvF rgbToHsv(RgbF c)
{
    HsvF out;
    out.v = std::max(c.r, std::max(c.g, c.b));
    // Black leaves here and grey at the saturation test below, so the hue divisions never see a
    // zero delta.
    if (out.v == 0.0f) return out;
    const float delta = out.v - std::min(c.r, std::min(c.g, c.b));
    out.s = delta / out.v;
    if (out.s == 0.0f) return out;
    if (c.r == out.v)
        out.h = (c.g - c.b) * 60.0f / delta;
    else if (c.g == out.v)
        out.h = (c.b - c.r) * 60.0f / delta + 120.0f;
    else if (c.b == out.v)
        out.h = (c.r - c.g) * 60.0f / delta + 240.0f;
    else
        return out; // not a number: hue 0
    // Red largest with more blue than green gives a negative hue: (1, 0, 0.5) yields -30, stored
    // as 330.
    if (out.h < 0.0f)
        out.h += 360.0f;
    else if (out.h > 360.0f)
        out.h -= 360.0f;
    return out;
}

RgbF hsvToRgb(HsvF c)
{
    if (c.s == 0.0f) return {c.v, c.v, c.v};
    const float h = (c.h != 0.0f && c.h != 360.0f) ? c.h * (1.0f / 60.0f) : 0.0f;
    // A hue far outside the circle must not overflow the conversion; it gives black below.
    const int i = (h > -8.0f && h < 8.0f) ? static_cast<int>(h) : -1;
    // Hue 90 gives i = 1 and fr = 0.5, so s = v = 1 returns (0.5, 1, 0).
    const float fr = h - static_cast<float>(i);
    const float p = (1.0f - c.s) * c.v;
    const float q = (1.0f - fr * c.s) * c.v;
    const float t = (1.0f - (1.0f - fr) * c.s) * c.v;
    switch (i) {
    case 0:
        return {c.v, t, p};
    case 1:
        return {q, c.v, p};
    case 2:
        return {p, c.v, t};
    case 3:
        return {p, q, c.v};
    case 4:
        return {t, p, c.v};
    case 5:
        return {c.v, p, q};
    default:
        return {0.0f, 0.0f, 0.0f};
    }
}

void alphaCrossfade8(const PixelRgba8& s, PixelRgba8& d)
{
    const int sT = s.a, dT = d.a;
    if (sT == 255) return;
    const int diff = dT - sT;
    if (dT == 255 || diff > 15) {
        d = s;
        return;
    }
    if (diff < -16) return;
    // Equal alphas give w = 132 and v = 123; each step of difference moves the weight by 8.
    const int w = diff * 8 + 132;
    const int v = 255 - w;
    auto mix = [w, v](int dst, int src) {
        return static_cast<std::uint8_t>((dst * v + src * w + 127) / 255);
    };
    d.b = mix(d.b, s.b);
    d.g = mix(d.g, s.g);
    d.r = mix(d.r, s.r);
    d.a = static_cast<std::uint8_t>((sT * w + dT * v + 127) / 255);
}

} // namespace norv
