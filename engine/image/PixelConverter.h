#pragma once

#include "engine/image/PixelTypes.h"
#include "lib/2D/ColourSpaces.h"
#include "lib/2D/HalfFloat.h"

#include <cstdint>

namespace norv {

// The road between the two kinds of colour: integer pixels (types 1, 4, 4096, 8192) hold colour
// encoded in a working space of colourSpaceTable, half and float pixels hold linear ACEScg.
// Each document owns one (through its ColourContext); defaultPixelConverter serves code without
// a document. Conversions only read the converter, so any number of threads may convert at
// once; setWorkingSpace rewrites it and must not overlap a conversion through the same object.
// About 400 KB: hold it by value or by pointer, do not copy it in loops.
class PixelConverter
{
public:
    // Working space "sRGB".
    PixelConverter();

    // Rebuilds both conversions for entry `index` of colourSpaceTable. An index outside the
    // table counts as 0 ("sRGB"), so a damaged caller can never read outside the table.
    void setWorkingSpace(int index);

    // ---- single pixels; the fourth channel follows the transparency/opacity rules of the
    // pixel records (opacity scaled by 254 and 65279, so a visible pixel never becomes empty) ----
    void rgba8ToFloat(const PixelRgba8& src, PixelRgbaFloat& dst) const;
    void rgba8ToHalf(const PixelRgba8& src, PixelRgbaHalf& dst) const;
    // Three channels B, G, R; 16-bit codes sit at position v/256 of the 8-bit decode table, so
    // 65280 and above decode like 8-bit 255.
    void rgb16ToFloat(const std::uint16_t src[3], float dst[3]) const;
    void rgb16ToHalf(const std::uint16_t src[3], std::uint16_t dst[3]) const;
    void rgba16ToFloat(const PixelRgba16& src, PixelRgbaFloat& dst) const;
    void rgba16ToHalf(const PixelRgba16& src, PixelRgbaHalf& dst) const;
    void rgba16SignedToFloat(const PixelRgba16Signed& src, PixelRgbaFloat& dst) const;
    void rgba16SignedToHalf(const PixelRgba16Signed& src, PixelRgbaHalf& dst) const;
    // Three floats encoded in the working curve to linear ACEScg; values outside [0, 1) and NaN
    // skip the curve (but not the matrix).
    void linearizeFloat(const float src[3], float dst[3]) const;
    // Its two steps: the working curve of each channel alone, then the matrix into ACEScg (B, G,
    // R in place). linearizeFloat is the one after the other, bit for bit.
    void linearizeCurve(const float src[3], float dst[3]) const;
    void toReferenceMatrix(float bgr[3]) const;
    // Linear ACEScg to working-space codes, through half precision (truncated) and the encode
    // tables: 1.0 and above give full scale; zero, negative, infinite and NaN give 0.
    void halfToRgba8(const PixelRgbaHalf& src, PixelRgba8& dst) const;
    void floatToRgba8(const PixelRgbaFloat& src, PixelRgba8& dst) const;
    void halfToRgba16(const PixelRgbaHalf& src, PixelRgba16& dst) const;
    void floatToRgba16(const PixelRgbaFloat& src, PixelRgba16& dst) const;
    void floatRgbToRgb8(const float src[3], std::uint8_t dst[3]) const;
    void floatRgbToRgb16(const float src[3], std::uint16_t dst[3]) const;

    // Source pixels first .. first + count - 1 to consecutive pixels at dst, colour only: the
    // destination's transparency bytes stay as they are. Shows half-float buffers on screen.
    void halfRowToRgba8(const PixelRgbaHalf* src, int first, int count, PixelRgba8* dst) const;

    // Pixels first <= i < end of two rows, pixel i at i times its type's size. Sources and
    // destinations 4, 4096, 8192, 0x100000 and 0x400000 (and destination 1, which drops the
    // fourth channel); any other pair writes no colour. makeOpaque then sets every destination
    // pixel's fourth channel to opaque, whatever the source was.
    void convertRow(const void* src, int srcType, void* dst, int dstType, int first, int end,
                    bool makeOpaque) const;

    // Read by the row kernels; changed only by setWorkingSpace.
    std::int32_t workingSpace;
    ColourSpaceConversion toReference;   // working space to ACEScg: decode tables and matrix
    ColourSpaceConversion fromReference; // ACEScg to working space: matrix and encode tables
};

// The upper-left 3x3 of the conversion's matrix applied to three colour channels in memory order
// B, G, R; nothing for an identity conversion.
inline void applyConversionMatrix(const ColourSpaceConversion& c, float bgr[3])
{
    if (c.isIdentity)
        return;
    const auto& m = c.matrix;
    const float r = bgr[2], g = bgr[1], b = bgr[0];
    bgr[2] = m[0][0] * r + m[0][1] * g + m[0][2] * b;
    bgr[1] = m[1][0] * r + m[1][1] * g + m[1][2] * b;
    bgr[0] = m[2][0] * r + m[2][1] * g + m[2][2] * b;
}

// Inline: the row kernels' corrections call these once per rendered pixel.
inline void PixelConverter::linearizeFloat(const float src[3], float dst[3]) const
{
    float c[3];
    linearizeCurve(src, c);
    applyConversionMatrix(toReference, c);
    dst[0] = c[0];
    dst[1] = c[1];
    dst[2] = c[2];
}

inline void PixelConverter::linearizeCurve(const float src[3], float dst[3]) const
{
    const float* u = toReference.decode8Unclamped;
    for (int k = 0; k < 3; ++k) {
        float x = src[k];
        if (x >= 0.0f && x < 1.0f) {
            const float p = x * 255.0f;
            int i = int(p);
            if (i > 254) // cannot happen for x < 1, but never index past the table
                i = 254;
            x = u[i] + (u[i + 1] - u[i]) * (p - float(i));
        }
        dst[k] = x;
    }
}

inline void PixelConverter::toReferenceMatrix(float bgr[3]) const
{
    applyConversionMatrix(toReference, bgr);
}

// Program-wide converter for working space "sRGB". Built before main on the table path of the
// half conversions; buildDefaultConverters rebuilds it once at start-up.
extern PixelConverter defaultPixelConverter;
// "sRGB" to "ACEScg" and back; complete only after buildDefaultConverters.
extern ColourSpaceConversion srgbToAcesConversion;
extern ColourSpaceConversion acesToSrgbConversion;

// Called once at start-up (by initColourManagement), after the processor flags are set and
// before any worker runs.
void buildDefaultConverters();

// ---- integer conversions without colour management ----
// The high byte of each of the four channels.
void rgba16ToRgba8(const PixelRgba16& src, PixelRgba8& dst);
// Colour 0..65535 to 0..32767; transparency copied.
void rgba16ToRgba16Signed(const PixelRgba16& src, PixelRgba16Signed& dst);
// Colour below 0 to 0, anything else doubled; transparency copied.
void rgba16SignedToRgba16(const PixelRgba16Signed& src, PixelRgba16& dst);

// ---- fixed sRGB conversions (after buildDefaultConverters) ----
// Three bytes B, G, R to three halves of linear ACEScg.
void rgb8ToHalfDefault(const std::uint8_t src[3], std::uint16_t dst[3]);
void halfToRgba8Default(const PixelRgbaHalf& src, PixelRgba8& dst);
void floatToRgba8Default(const PixelRgbaFloat& src, PixelRgba8& dst);

} // namespace norv
