#pragma once

#include "lib/2D/HalfFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace norv {

class PixelConverter;

// A pixel layout is named by one bit, so a set of layouts is the OR of their codes (the image
// plug-ins advertise their capabilities that way). The alternate codes of a layout behave exactly
// like its first code everywhere.
namespace PixelType {
inline constexpr int Rgb8 = 1;            // alternates 2, 16, 32
inline constexpr int Rgba8 = 4;           // alternates 8, 64, 128
inline constexpr int Gray8 = 256;         // alternate 512; masks and weights
inline constexpr int Rgb16 = 1024;        // alternates 2048, 0x4000, 0x8000
inline constexpr int Rgba16 = 4096;       // alternates 0x10000, 0x20000
inline constexpr int Rgba16Signed = 8192; // colour in 0..32767
inline constexpr int Gray16 = 0x40000;    // alternate 0x80000
inline constexpr int RgbaHalf = 0x100000;
inline constexpr int RgbFloat = 0x200000; // alternate 0x800000
inline constexpr int RgbaFloat = 0x400000; // alternate 0x1000000
inline constexpr int GrayFloat = 0x4000000;
} // namespace PixelType

// The first code of a layout for its alternate codes; any other value as it is.
int canonicalPixelType(int pixelType);
// Bytes per pixel and channel count of a code; 1 and 1 for a value that is no code.
void pixelTypeLayout(int pixelType, int* bytesPerPixel, int* channels);
// Bytes per pixel of a code; 4 for a value that is no code (callers rely on the difference).
int bytesPerPixel(int pixelType);
bool isFloatPixelType(int pixelType);

// The pixel records the engine computes with. Stored B, G, R and a fourth channel: in integer
// pixels it is transparency (0 opaque; 255, or above 65279, empty), in half and float pixels
// opacity (1 opaque, 0 or less empty). Signed: colour components are int16 (0..32767) while the
// transparency stays uint16. Float: components are floats or halves. Transparency: the fourth
// channel counts transparency rather than opacity.
template <class Component, int Bytes, int Channels, int Code, bool Signed, bool Float, bool Transparency>
struct ttPixel;

// Half components are held as their bit patterns.
using PixelRgba8 = ttPixel<std::uint8_t, 4, 4, PixelType::Rgba8, false, false, true>;
using PixelRgba16 = ttPixel<std::uint16_t, 8, 4, PixelType::Rgba16, false, false, true>;
using PixelRgba16Signed = ttPixel<std::int16_t, 8, 4, PixelType::Rgba16Signed, true, false, true>;
using PixelRgbaHalf = ttPixel<std::uint16_t, 8, 4, PixelType::RgbaHalf, false, true, false>;
using PixelRgbaFloat = ttPixel<float, 16, 4, PixelType::RgbaFloat, false, true, false>;

void rgbaHalfToFloat(const PixelRgbaHalf& src, PixelRgbaFloat& dst);
void rgbaFloatToHalf(const PixelRgbaFloat& src, PixelRgbaHalf& dst);

// Linear pixels to working-space codes through a converter (PixelConverter::halfToRgba8 and
// its siblings); the records' fromHalf and fromFloat forward here.
void convertHalfPixel(const PixelConverter* converter, const PixelRgbaHalf& src, PixelRgba8& dst);
void convertHalfPixel(const PixelConverter* converter, const PixelRgbaHalf& src, PixelRgba16& dst);
void convertFloatPixel(const PixelConverter* converter, const PixelRgbaFloat& src, PixelRgba8& dst);
void convertFloatPixel(const PixelConverter* converter, const PixelRgbaFloat& src, PixelRgba16& dst);

template <class Component, int Bytes, int Channels, int Code, bool Signed, bool Float, bool Transparency>
struct ttPixel
{
    using ComponentType = Component;
    using FourthType = std::conditional_t<Signed, std::uint16_t, Component>;
    static constexpr int pixelType = Code;
    static constexpr int channels = Channels;

    Component b;
    Component g;
    Component r;
    FourthType a;

    // Plain copy of the same layout; the converter argument lets it stand in the loops of the
    // colour-managed conversions and is ignored.
    static void copyFrom(const PixelConverter*, const ttPixel& src, ttPixel& dst) { dst = src; }

    // Each channel, transparency included, times 257: 255 becomes 65535 (still empty), 254
    // becomes 65278 (still visible).
    static void fromRgba8(const PixelConverter*, const PixelRgba8& s, ttPixel& d)
        requires(Code == PixelType::Rgba16)
    {
        d = {Component(s.b * 257), Component(s.g * 257), Component(s.r * 257), Component(s.a * 257)};
    }
    // The high byte of each channel: every transparency from 65280 up maps back to 255.
    static void fromRgba16(const PixelConverter*, const PixelRgba16& s, ttPixel& d)
        requires(Code == PixelType::Rgba8)
    {
        d = {Component(s.b >> 8), Component(s.g >> 8), Component(s.r >> 8), Component(s.a >> 8)};
    }
    static void fromHalf(const PixelConverter*, const PixelRgbaHalf& s, ttPixel& d)
        requires(Code == PixelType::RgbaFloat)
    {
        rgbaHalfToFloat(s, d);
    }
    // Each channel truncated toward zero.
    static void fromFloat(const PixelConverter*, const PixelRgbaFloat& s, ttPixel& d)
        requires(Code == PixelType::RgbaHalf)
    {
        rgbaFloatToHalf(s, d);
    }
    // Colour-managed: linear ACEScg to the converter's working space.
    static void fromHalf(const PixelConverter* c, const PixelRgbaHalf& s, ttPixel& d)
        requires(Code == PixelType::Rgba8 || Code == PixelType::Rgba16)
    {
        convertHalfPixel(c, s, d);
    }
    static void fromFloat(const PixelConverter* c, const PixelRgbaFloat& s, ttPixel& d)
        requires(Code == PixelType::Rgba8 || Code == PixelType::Rgba16)
    {
        convertFloatPixel(c, s, d);
    }

    // Transparency from a half pixel's opacity, as the post-processor writes it: an opacity that
    // is not positive or not finite is empty, 1 and above opaque; between, the 8-bit rule
    // truncates (1 - a) * 254 while the 16-bit rule rounds (1 - a) * 65279.
    static void alphaFromHalf(const PixelRgbaHalf& s, ttPixel& d)
        requires(Code == PixelType::Rgba8 || Code == PixelType::Rgba16)
    {
        const float a = halfToFloat(s.a);
        constexpr bool eightBit = Code == PixelType::Rgba8;
        if (!(a > 0.0f) || std::isinf(a)) // not positive, NaN or infinite
            d.a = eightBit ? 255 : 65535;
        else if (a >= 1.0f)
            d.a = 0;
        else if constexpr (eightBit)
            d.a = Component((1.0f - a) * 254.0f);
        else
            d.a = Component((1.0f - a) * 65279.0f + 0.5f);
    }

    static void copyTo(const ttPixel& src, ttPixel& dst) { dst = src; }
};

static_assert(sizeof(PixelRgba8) == 4 && sizeof(PixelRgba16) == 8 && sizeof(PixelRgba16Signed) == 8);
static_assert(sizeof(PixelRgbaHalf) == 8 && sizeof(PixelRgbaFloat) == 16);

// ---- Plain conversions (no colour management) ----

// rgbaFloatToHalf's results in one four-lane conversion.
void rgbaFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst);
// B, G, R only; the destination's fourth channel is left as it is.
void rgbFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst);

// Opacity from integer transparency: 255 (or 65280 and above) is empty.
inline float opacityFromTransparency8(std::uint8_t t)
{
    return t == 255 ? 0.0f : float(255 - t) / 255.0f;
}
inline float opacityFromTransparency16(std::uint16_t t)
{
    return t >= 65280 ? 0.0f : float(65280 - t) / 65280.0f;
}
// Transparency from opacity, scaled by 254 and 65279 so that a visible pixel never becomes empty.
inline std::uint8_t transparency8FromOpacity(float a)
{
    if (a > 0.0f && a < 1.0f)
        return std::uint8_t((1.0f - a) * 254.0f + 0.5f);
    return a >= 1.0f ? 0 : 255; // a <= 0 or NaN: empty
}
inline std::uint16_t transparency16FromOpacity(float a)
{
    if (a > 0.0f && a < 1.0f)
        return std::uint16_t((1.0f - a) * 65279.0f + 0.5f);
    return a >= 1.0f ? 0 : 65535;
}

// Writes only dst.a: the opacity of the source's transparency, as a half.
void alpha8ToHalfOpacity(const PixelRgba8& src, PixelRgbaHalf& dst);
void transparency16ToHalfOpacity(const PixelRgba16& src, PixelRgbaHalf& dst);

// Colour to unit floats and back without colour management. Inline: the per-pixel loops of the
// area averaging run through them.
namespace plain {
// The scale factor is taken in double precision and the product rounded to float.
inline float unitFromCode(unsigned code, double scale)
{
    return float(code * scale);
}
// Clamp to [0, 1] with NaN to 0, scale, round half up; all in single precision.
inline unsigned codeFromUnit(float c, float scale)
{
    const float v = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    return unsigned(v * scale + 0.5f);
}
} // namespace plain

inline void rgba8ToFloatPlain(const PixelRgba8& s, PixelRgbaFloat& d)
{
    constexpr double k = 1.0 / 255.0;
    d.b = plain::unitFromCode(s.b, k);
    d.g = plain::unitFromCode(s.g, k);
    d.r = plain::unitFromCode(s.r, k);
    d.a = s.a == 255 ? 0.0f : plain::unitFromCode(255u - s.a, k);
}
inline void floatToRgba8Plain(const PixelRgbaFloat& s, PixelRgba8& d)
{
    d.b = std::uint8_t(plain::codeFromUnit(s.b, 255.0f));
    d.g = std::uint8_t(plain::codeFromUnit(s.g, 255.0f));
    d.r = std::uint8_t(plain::codeFromUnit(s.r, 255.0f));
    d.a = transparency8FromOpacity(s.a);
}
inline void rgba16ToFloatPlain(const PixelRgba16& s, PixelRgbaFloat& d)
{
    constexpr double k = 1.0 / 65535.0;
    d.b = plain::unitFromCode(s.b, k);
    d.g = plain::unitFromCode(s.g, k);
    d.r = plain::unitFromCode(s.r, k);
    d.a = s.a >= 65280 ? 0.0f : plain::unitFromCode(65280u - s.a, 1.0 / 65280.0);
}
inline void floatToRgba16Plain(const PixelRgbaFloat& s, PixelRgba16& d)
{
    d.b = std::uint16_t(plain::codeFromUnit(s.b, 65535.0f));
    d.g = std::uint16_t(plain::codeFromUnit(s.g, 65535.0f));
    d.r = std::uint16_t(plain::codeFromUnit(s.r, 65535.0f));
    d.a = transparency16FromOpacity(s.a);
}

} // namespace norv
