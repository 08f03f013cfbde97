/*
 * Blends one pixel over another in place, for 8-bit, 16-bit and half-float pixels. The integer
 * versions read the fourth channel as transparency and weight with whole numbers, while the half
 * version reads it as opacity and mixes in float.
 */
#include "engine/image/Compositing.h"

#include "lib/2D/HalfFloat.h"

#include <cstdint>

namespace norv {

void blendOverRgba8(const PixelRgba8& s, PixelRgba8& d)
{
    const std::uint32_t t = s.a;
    if (t == 255) return;
    if (t == 0) {
        d = s;
        return;
    }
    const std::uint32_t keep = 255 - t;
    // Adding 127 rounds to nearest. With t = 64, source 200 over destination 100 gives (200 * 191
    // + 100 * 64 + 127) / 255 = 175.
    d.b = std::uint8_t((s.b * keep + d.b * t + 127) / 255);
    d.g = std::uint8_t((s.g * keep + d.g * t + 127) / 255);
    d.r = std::uint8_t((s.r * keep + d.r * t + 127) / 255);
    if (t < d.a) d.a = std::uint8_t(t);
}

void blendOverRgba16(const PixelRgba16& s, PixelRgba16& d)
{
    // 65279 is 0xFEFF, so the high byte is at most 254 from here on and the source keeps a weight
    // of at least 1.
    if (s.a > 65279) return;
    const std::uint32_t h = s.a >> 8;
    if (h == 0) {
        d.b = s.b;
        d.g = s.g;
        d.r = s.r;
        d.a = 0;
        return;
    }
    const std::uint32_t keep = 255 - h;
    d.b = std::uint16_t((s.b * keep + d.b * h + 127) / 255);
    d.g = std::uint16_t((s.g * keep + d.g * h + 127) / 255);
    d.r = std::uint16_t((s.r * keep + d.r * h + 127) / 255);
    if ((h << 8) < d.a) d.a = std::uint16_t(h << 8);
}

void blendOverRgbaHalf(const PixelRgbaHalf& s, PixelRgbaHalf& d)
{
    const float a = halfToFloat(s.a);
    // Written as a negated test so that NaN, which fails every comparison, also leaves the
    // destination alone.
    if (!(a > 0.0f)) return;
    if (a >= 1.0f) {
        d = s;
        return;
    }
    const std::uint16_t sh[4] = {s.b, s.g, s.r, s.a};
    const std::uint16_t dh[4] = {d.b, d.g, d.r, d.a};
    float sf[4], df[4];
    halfToFloatX4(sh, sf);
    halfToFloatX4(dh, df);
    float mixed[3];
    for (int c = 0; c < 3; ++c) mixed[c] = (sf[c] - df[c]) * a + df[c];
    std::uint16_t out[3];
    floatToHalfX3(mixed, out);
    d.b = out[0];
    d.g = out[1];
    d.r = out[2];
    // half(a) is the source's own bits: a came from them exactly.
    if (!(df[3] >= a)) d.a = s.a;
}

} // namespace norv
