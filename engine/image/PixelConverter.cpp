/*
 * Converts pixels between 8-bit, 16-bit, signed 16-bit, half and float layouts, where integer
 * colour is in a working space and float colour in the linear reference space. Integer to float
 * looks up a decode table and then applies a matrix; float to integer applies the matrix, rounds
 * to half and uses the half's bit pattern as index into an encode table. A PixelConverter keeps
 * one conversion per direction, rebuilt together by setWorkingSpace, while the Default functions
 * use two global conversions that buildDefaultConverters must build first. Alpha bypasses tables
 * and matrix, but changes between transparency (integer) and opacity (float).
 */
#include "engine/image/PixelConverter.h"

#include "engine/image/PixelRowLoop.h"
#include "lib/2D/HalfFloat.h"

namespace norv {

namespace {

// The table comes before the matrix because the matrix mixes channels and needs linear values.
// Colours are in B, G, R order here and in all the three-value arrays below.
inline void decode8(const ColourSpaceConversion& c, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                    float out[3])
{
    out[0] = c.decode8[b];
    out[1] = c.decode8[g];
    out[2] = c.decode8[r];
    applyConversionMatrix(c, out);
}

// A 16-bit code sits at position v/256 of the 8-bit table; the top 256 codes decode like 255.
inline float decode16(const float* table, std::uint16_t v)
{
    const unsigned i = v >> 8;
    // Interpolating at 255 would read table[256], past the last 8-bit level.
    if (i == 255)
        return table[255];
    // For v = 0x8040, i is 128 and the low byte 64, so the result lies a quarter of the way from
    // table[128] to table[129].
    return table[i] + (table[i + 1] - table[i]) * float(v & 255) * (1.0f / 256.0f);
}

inline void decodeRgb16(const ColourSpaceConversion& c, std::uint16_t b, std::uint16_t g, std::uint16_t r,
                        float out[3])
{
    out[0] = decode16(c.decode8, b);
    out[1] = decode16(c.decode8, g);
    out[2] = decode16(c.decode8, r);
    applyConversionMatrix(c, out);
}

// Negative colours become 0. The rest doubles to the unsigned range: 16384 gives 32768, and the
// largest value, 32767, gives 65534.
inline std::uint16_t widenSigned(std::int16_t v)
{
    return v < 0 ? 0 : std::uint16_t(v * 2);
}

// Linear ACEScg B, G, R to the half patterns that index the encode tables.
inline void encodePatternsFromFloat(const ColourSpaceConversion& c, const float bgr[3], std::uint16_t h[3])
{
    if (c.isIdentity) {
        floatToHalfX3(bgr, h);
        return;
    }
    // The matrix works in place, so it gets a copy and the caller's values stay as they are.
    float v[3] = {bgr[0], bgr[1], bgr[2]};
    applyConversionMatrix(c, v);
    floatToHalfX3(v, h);
}

// The four halves as floats in one conversion; the colour patterns come straight from the pixel
// when no matrix is needed.
inline void encodePatternsFromHalf(const ColourSpaceConversion& c, const PixelRgbaHalf& s, std::uint16_t h[3],
                                   float& opacity)
{
    if (c.isIdentity) {
        // These patterns come from the pixel unchecked, negative values and NaN included, so the
        // encode tables need an entry for each of the 65536 patterns.
        h[0] = s.b;
        h[1] = s.g;
        h[2] = s.r;
        opacity = halfToFloatTable[s.a]; // the same value on both half paths
        return;
    }
    const std::uint16_t in[4] = {s.b, s.g, s.r, s.a};
    float v[4];
    halfToFloatX4(in, v);
    // Taken before the matrix step, which is given only the three colours that precede it in v.
    opacity = v[3];
    encodePatternsFromFloat(c, v, h);
}

// The pattern itself is the table index: without a matrix a channel of 1.0 reads encode8[0x3C00].
inline void encodeHalfTo8(const ColourSpaceConversion& c, const PixelRgbaHalf& s, PixelRgba8& d)
{
    std::uint16_t h[3];
    float opacity;
    encodePatternsFromHalf(c, s, h, opacity);
    d.b = c.encode8[h[0]];
    d.g = c.encode8[h[1]];
    d.r = c.encode8[h[2]];
    d.a = transparency8FromOpacity(opacity);
}

// Colours are rounded to half before the lookup, so floats that round to the same half give the
// same code. Opacity is taken from the float directly.
inline void encodeFloatTo8(const ColourSpaceConversion& c, const PixelRgbaFloat& s, PixelRgba8& d)
{
    const float v[3] = {s.b, s.g, s.r};
    std::uint16_t h[3];
    encodePatternsFromFloat(c, v, h);
    d.b = c.encode8[h[0]];
    d.g = c.encode8[h[1]];
    d.r = c.encode8[h[2]];
    d.a = transparency8FromOpacity(s.a);
}

// Converts colour and alpha in one call; the assignment relies on the pixel's members being in B,
// G, R, A order.
void halvesFromFloats(const PixelRgbaFloat& f, PixelRgbaHalf& h)
{
    const float v[4] = {f.b, f.g, f.r, f.a};
    std::uint16_t out[4];
    floatToHalfX4(v, out);
    h = {out[0], out[1], out[2], out[3]};
}

} // namespace

PixelConverter defaultPixelConverter;
// Both start as the identity matrix with empty tables, and become usable conversions only through
// buildDefaultConverters.
ColourSpaceConversion srgbToAcesConversion{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {}, {}, {}, {}, true};
ColourSpaceConversion acesToSrgbConversion{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {}, {}, {}, {}, true};

PixelConverter::PixelConverter()
{
    setWorkingSpace(0);
}

void PixelConverter::setWorkingSpace(int index)
{
    // An index outside the table falls back to space 0 instead of failing; workingSpace records
    // the space actually used.
    if (index < 0 || index >= colourSpaceCount)
        index = 0;
    workingSpace = index;
    // fromReference serves the conversions to integer pixels and toReference those from them. Both
    // are rebuilt in place for the same space, so a round trip matches, and no conversion may run
    // on this object meanwhile.
    buildColourSpaceConversion(fromReference, colourSpaceTable[referenceColourSpace], colourSpaceTable[index]);
    buildColourSpaceConversion(toReference, colourSpaceTable[index], colourSpaceTable[referenceColourSpace]);
}

// The two global conversions are tied to space 0, so the Default functions do not follow a later
// setWorkingSpace on defaultPixelConverter.
void buildDefaultConverters()
{
    buildColourSpaceConversion(acesToSrgbConversion, colourSpaceTable[referenceColourSpace], colourSpaceTable[0]);
    buildColourSpaceConversion(srgbToAcesConversion, colourSpaceTable[0], colourSpaceTable[referenceColourSpace]);
    defaultPixelConverter.setWorkingSpace(0);
}

void PixelConverter::rgba8ToFloat(const PixelRgba8& s, PixelRgbaFloat& d) const
{
    float c[3];
    decode8(toReference, s.b, s.g, s.r, c);
    d = {c[0], c[1], c[2], opacityFromTransparency8(s.a)};
}

// Goes through float so that table and matrix work at full precision and rounding to half happens
// once, at the end.
void PixelConverter::rgba8ToHalf(const PixelRgba8& s, PixelRgbaHalf& d) const
{
    PixelRgbaFloat f;
    rgba8ToFloat(s, f);
    halvesFromFloats(f, d);
}

// Colour only, for callers that hold three values without alpha.
void PixelConverter::rgb16ToFloat(const std::uint16_t src[3], float dst[3]) const
{
    decodeRgb16(toReference, src[0], src[1], src[2], dst);
}

void PixelConverter::rgb16ToHalf(const std::uint16_t src[3], std::uint16_t dst[3]) const
{
    float f[3];
    decodeRgb16(toReference, src[0], src[1], src[2], f);
    floatToHalfX3(f, dst);
}

void PixelConverter::rgba16ToFloat(const PixelRgba16& s, PixelRgbaFloat& d) const
{
    float c[3];
    decodeRgb16(toReference, s.b, s.g, s.r, c);
    d = {c[0], c[1], c[2], opacityFromTransparency16(s.a)};
}

void PixelConverter::rgba16ToHalf(const PixelRgba16& s, PixelRgbaHalf& d) const
{
    PixelRgbaFloat f;
    rgba16ToFloat(s, f);
    halvesFromFloats(f, d);
}

void PixelConverter::rgba16SignedToFloat(const PixelRgba16Signed& s, PixelRgbaFloat& d) const
{
    float c[3];
    // Only the colours are signed; the alpha is an unsigned 16-bit transparency, as in the Rgba16
    // layout, and needs no widening.
    decodeRgb16(toReference, widenSigned(s.b), widenSigned(s.g), widenSigned(s.r), c);
    d = {c[0], c[1], c[2], opacityFromTransparency16(s.a)};
}

void PixelConverter::rgba16SignedToHalf(const PixelRgba16Signed& s, PixelRgbaHalf& d) const
{
    PixelRgbaFloat f;
    rgba16SignedToFloat(s, f);
    halvesFromFloats(f, d);
}

void PixelConverter::halfToRgba8(const PixelRgbaHalf& s, PixelRgba8& d) const
{
    encodeHalfTo8(fromReference, s, d);
}

void PixelConverter::floatToRgba8(const PixelRgbaFloat& s, PixelRgba8& d) const
{
    encodeFloatTo8(fromReference, s, d);
}

// The index is a half, which has 11 significant bits, so the result is no finer than that although
// the target has 16 bits.
void PixelConverter::halfToRgba16(const PixelRgbaHalf& s, PixelRgba16& d) const
{
    std::uint16_t h[3];
    float opacity;
    encodePatternsFromHalf(fromReference, s, h, opacity);
    d.b = fromReference.encode16[h[0]];
    d.g = fromReference.encode16[h[1]];
    d.r = fromReference.encode16[h[2]];
    d.a = transparency16FromOpacity(opacity);
}

void PixelConverter::floatToRgba16(const PixelRgbaFloat& s, PixelRgba16& d) const
{
    const float v[3] = {s.b, s.g, s.r};
    std::uint16_t h[3];
    encodePatternsFromFloat(fromReference, v, h);
    d.b = fromReference.encode16[h[0]];
    d.g = fromReference.encode16[h[1]];
    d.r = fromReference.encode16[h[2]];
    // From the original float, so the opacity does not pass through half precision as the colours
    // do.
    d.a = transparency16FromOpacity(s.a);
}

void PixelConverter::floatRgbToRgb8(const float src[3], std::uint8_t dst[3]) const
{
    std::uint16_t h[3];
    encodePatternsFromFloat(fromReference, src, h);
    for (int k = 0; k < 3; ++k) dst[k] = fromReference.encode8[h[k]];
}

void PixelConverter::floatRgbToRgb16(const float src[3], std::uint16_t dst[3]) const
{
    std::uint16_t h[3];
    encodePatternsFromFloat(fromReference, src, h);
    for (int k = 0; k < 3; ++k) dst[k] = fromReference.encode16[h[k]];
}

// Reads from src[first] but writes from dst[0], unlike convertRow, which uses the same index on
// both sides: first = 10 and count = 4 turn src[10] to src[13] into dst[0] to dst[3]. The alpha in
// dst keeps its previous value.
void PixelConverter::halfRowToRgba8(const PixelRgbaHalf* src, int first, int count, PixelRgba8* dst) const
{
    for (int i = 0; i < count; ++i) {
        std::uint16_t h[3];
        float opacity;
        encodePatternsFromHalf(fromReference, src[first + i], h, opacity);
        dst[i].b = fromReference.encode8[h[0]];
        dst[i].g = fromReference.encode8[h[1]];
        dst[i].r = fromReference.encode8[h[2]];
    }
}

// This and the next three functions are overloaded on the target pixel, so code templated on that
// type can call a single name. The converter is dereferenced and must not be null.
void convertHalfPixel(const PixelConverter* c, const PixelRgbaHalf& s, PixelRgba8& d)
{
    c->halfToRgba8(s, d);
}

void convertHalfPixel(const PixelConverter* c, const PixelRgbaHalf& s, PixelRgba16& d)
{
    c->halfToRgba16(s, d);
}

void convertFloatPixel(const PixelConverter* c, const PixelRgbaFloat& s, PixelRgba8& d)
{
    c->floatToRgba8(s, d);
}

void convertFloatPixel(const PixelConverter* c, const PixelRgbaFloat& s, PixelRgba16& d)
{
    c->floatToRgba16(s, d);
}

// Keeps the high bytes without rounding: 0x12FF becomes 0x12. Transparencies from 65280 up become
// 255, so empty pixels stay empty.
void rgba16ToRgba8(const PixelRgba16& s, PixelRgba8& d)
{
    d = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8), std::uint8_t(s.a >> 8)};
}

// Halving makes every colour fit: 65535 becomes 32767. The alpha keeps all 16 bits.
void rgba16ToRgba16Signed(const PixelRgba16& s, PixelRgba16Signed& d)
{
    d = {std::int16_t(s.b >> 1), std::int16_t(s.g >> 1), std::int16_t(s.r >> 1), s.a};
}

// The bit dropped by the halving does not come back: 65535 goes to 32767 and returns as 65534.
void rgba16SignedToRgba16(const PixelRgba16Signed& s, PixelRgba16& d)
{
    d = {widenSigned(s.b), widenSigned(s.g), widenSigned(s.r), s.a};
}

void rgb8ToHalfDefault(const std::uint8_t src[3], std::uint16_t dst[3])
{
    float c[3];
    decode8(srgbToAcesConversion, src[0], src[1], src[2], c);
    floatToHalfX3(c, dst);
}

void halfToRgba8Default(const PixelRgbaHalf& s, PixelRgba8& d)
{
    encodeHalfTo8(acesToSrgbConversion, s, d);
}

void floatToRgba8Default(const PixelRgbaFloat& s, PixelRgba8& d)
{
    encodeFloatTo8(acesToSrgbConversion, s, d);
}

// ---- rows ----

namespace {

// Three bytes without alpha or padding; rows are stepped through as arrays of this type, so its
// size must be exactly 3.
struct PixelRgb8
{
    std::uint8_t b, g, r;
};
static_assert(sizeof(PixelRgb8) == 3);

// The signed layout keeps 15 bits of colour.
inline std::int16_t signedFrom8(std::uint8_t v)
{
    // Adding v >> 1 fills the low bits so that 255 reaches the maximum: 32640 + 127 = 32767. For
    // 128 the result is 16384 + 64 = 16448.
    return std::int16_t((v << 7) + (v >> 1));
}
inline std::uint8_t eightFromSigned(std::int16_t v)
{
    // Exact inverse of signedFrom8: the added v >> 1 is below 128 and is shifted out, so 16448
    // gives 128 again. Negative values become 0.
    return v < 0 ? 0 : std::uint8_t(v >> 7);
}
} // namespace

// Selects the loop once per row from the pair of types, so no type test is made per pixel. Columns
// first to end - 1 are converted, at the same index in source and target. A pair without a case,
// such as an Rgb8 source, converts nothing.
void PixelConverter::convertRow(const void* src, int srcType, void* dst, int dstType, int first, int end,
                                bool makeOpaque) const
{
    using rowloop::eachPixel;
    using rowloop::halveColour;
    if (first >= end)
        return;
    const PixelConverter& c = *this;
    switch (srcType) {
    case PixelType::Rgba8:
        switch (dstType) {
        case PixelType::Rgb8:
            eachPixel<PixelRgba8, PixelRgb8>(src, dst, first, end,
                                             [](const PixelRgba8& s, PixelRgb8& d) { d = {s.b, s.g, s.r}; });
            break;
        case PixelType::Rgba8:
            eachPixel<PixelRgba8, PixelRgba8>(src, dst, first, end, [](const PixelRgba8& s, PixelRgba8& d) { d = s; });
            break;
        case PixelType::Rgba16:
            eachPixel<PixelRgba8, PixelRgba16>(src, dst, first, end, [](const PixelRgba8& s, PixelRgba16& d) {
                // No converter is passed, since both layouts are integer and the colour stays in
                // the same space.
                PixelRgba16::fromRgba8(nullptr, s, d);
            });
            break;
        case PixelType::Rgba16Signed:
            eachPixel<PixelRgba8, PixelRgba16Signed>(
                src, dst, first, end, [](const PixelRgba8& s, PixelRgba16Signed& d) {
                    // Multiplying by 257 spreads the alpha over 16 bits: 255 gives 65535, still
                    // empty, and 254 gives 65278, just under the 65280 where empty begins.
                    d = {signedFrom8(s.b), signedFrom8(s.g), signedFrom8(s.r), std::uint16_t(s.a * 257)};
                });
            break;
        case PixelType::RgbaHalf:
            eachPixel<PixelRgba8, PixelRgbaHalf>(src, dst, first, end,
                                                 [&c](const PixelRgba8& s, PixelRgbaHalf& d) { c.rgba8ToHalf(s, d); });
            break;
        case PixelType::RgbaFloat:
            eachPixel<PixelRgba8, PixelRgbaFloat>(
                src, dst, first, end, [&c](const PixelRgba8& s, PixelRgbaFloat& d) { c.rgba8ToFloat(s, d); });
            break;
        }
        break;
    case PixelType::Rgba16:
        switch (dstType) {
        case PixelType::Rgb8:
            eachPixel<PixelRgba16, PixelRgb8>(src, dst, first, end, [](const PixelRgba16& s, PixelRgb8& d) {
                d = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8)};
            });
            break;
        case PixelType::Rgba8:
            eachPixel<PixelRgba16, PixelRgba8>(src, dst, first, end,
                                               [](const PixelRgba16& s, PixelRgba8& d) { rgba16ToRgba8(s, d); });
            break;
        case PixelType::Rgba16:
            eachPixel<PixelRgba16, PixelRgba16>(src, dst, first, end, [](const PixelRgba16& s, PixelRgba16& d) { d = s; });
            break;
        case PixelType::Rgba16Signed:
            eachPixel<PixelRgba16, PixelRgba16Signed>(
                src, dst, first, end, [](const PixelRgba16& s, PixelRgba16Signed& d) { rgba16ToRgba16Signed(s, d); });
            break;
        case PixelType::RgbaHalf:
            eachPixel<PixelRgba16, PixelRgbaHalf>(
                src, dst, first, end, [&c](const PixelRgba16& s, PixelRgbaHalf& d) { c.rgba16ToHalf(s, d); });
            break;
        case PixelType::RgbaFloat:
            eachPixel<PixelRgba16, PixelRgbaFloat>(
                src, dst, first, end, [&c](const PixelRgba16& s, PixelRgbaFloat& d) { c.rgba16ToFloat(s, d); });
            break;
        }
        break;
    case PixelType::Rgba16Signed:
        switch (dstType) {
        case PixelType::Rgb8:
            eachPixel<PixelRgba16Signed, PixelRgb8>(src, dst, first, end, [](const PixelRgba16Signed& s, PixelRgb8& d) {
                d = {eightFromSigned(s.b), eightFromSigned(s.g), eightFromSigned(s.r)};
            });
            break;
        case PixelType::Rgba8:
            eachPixel<PixelRgba16Signed, PixelRgba8>(
                src, dst, first, end, [](const PixelRgba16Signed& s, PixelRgba8& d) {
                    // The alpha has its full 16 bits, so it drops 8, while the 15-bit colours drop
                    // 7.
                    d = {eightFromSigned(s.b), eightFromSigned(s.g), eightFromSigned(s.r), std::uint8_t(s.a >> 8)};
                });
            break;
        case PixelType::Rgba16:
            eachPixel<PixelRgba16Signed, PixelRgba16>(
                src, dst, first, end, [](const PixelRgba16Signed& s, PixelRgba16& d) { rgba16SignedToRgba16(s, d); });
            break;
        case PixelType::Rgba16Signed:
            eachPixel<PixelRgba16Signed, PixelRgba16Signed>(
                src, dst, first, end, [](const PixelRgba16Signed& s, PixelRgba16Signed& d) { d = s; });
            break;
        case PixelType::RgbaHalf:
            eachPixel<PixelRgba16Signed, PixelRgbaHalf>(
                src, dst, first, end,
                [&c](const PixelRgba16Signed& s, PixelRgbaHalf& d) { c.rgba16SignedToHalf(s, d); });
            break;
        case PixelType::RgbaFloat:
            eachPixel<PixelRgba16Signed, PixelRgbaFloat>(
                src, dst, first, end,
                [&c](const PixelRgba16Signed& s, PixelRgbaFloat& d) { c.rgba16SignedToFloat(s, d); });
            break;
        }
        break;
    case PixelType::RgbaHalf:
        switch (dstType) {
        case PixelType::Rgb8:
            eachPixel<PixelRgbaHalf, PixelRgb8>(src, dst, first, end, [&c](const PixelRgbaHalf& s, PixelRgb8& d) {
                // The conversion also writes an alpha, for which the three-byte target has no
                // room, so it goes through a temporary pixel.
                PixelRgba8 p;
                c.halfToRgba8(s, p);
                d = {p.b, p.g, p.r};
            });
            break;
        case PixelType::Rgba8:
            eachPixel<PixelRgbaHalf, PixelRgba8>(src, dst, first, end,
                                                 [&c](const PixelRgbaHalf& s, PixelRgba8& d) { c.halfToRgba8(s, d); });
            break;
        case PixelType::Rgba16:
            eachPixel<PixelRgbaHalf, PixelRgba16>(
                src, dst, first, end, [&c](const PixelRgbaHalf& s, PixelRgba16& d) { c.halfToRgba16(s, d); });
            break;
        case PixelType::Rgba16Signed:
            // The target is addressed as unsigned 16-bit pixels, encoded as such, and then
            // adjusted in place by halveColour. This relies on both 16-bit layouts having the same
            // size and member order.
            eachPixel<PixelRgbaHalf, PixelRgba16>(src, dst, first, end, [&c](const PixelRgbaHalf& s, PixelRgba16& d) {
                c.halfToRgba16(s, d);
                halveColour(d);
            });
            break;
        case PixelType::RgbaHalf:
            eachPixel<PixelRgbaHalf, PixelRgbaHalf>(src, dst, first, end,
                                                    [](const PixelRgbaHalf& s, PixelRgbaHalf& d) { d = s; });
            break;
        case PixelType::RgbaFloat:
            // Both hold B, G, R, A in order: the row converts as one run of values.
            halfToFloatRow(static_cast<const std::uint16_t*>(src) + std::size_t(first) * 4,
                           static_cast<float*>(dst) + std::size_t(first) * 4, std::size_t(end - first) * 4);
            break;
        }
        break;
    case PixelType::RgbaFloat:
        switch (dstType) {
        case PixelType::Rgb8:
            eachPixel<PixelRgbaFloat, PixelRgb8>(src, dst, first, end, [&c](const PixelRgbaFloat& s, PixelRgb8& d) {
                PixelRgba8 p;
                c.floatToRgba8(s, p);
                d = {p.b, p.g, p.r};
            });
            break;
        case PixelType::Rgba8:
            eachPixel<PixelRgbaFloat, PixelRgba8>(
                src, dst, first, end, [&c](const PixelRgbaFloat& s, PixelRgba8& d) { c.floatToRgba8(s, d); });
            break;
        case PixelType::Rgba16:
            eachPixel<PixelRgbaFloat, PixelRgba16>(
                src, dst, first, end, [&c](const PixelRgbaFloat& s, PixelRgba16& d) { c.floatToRgba16(s, d); });
            break;
        case PixelType::Rgba16Signed:
            eachPixel<PixelRgbaFloat, PixelRgba16>(src, dst, first, end,
                                                   [&c](const PixelRgbaFloat& s, PixelRgba16& d) {
                                                       c.floatToRgba16(s, d);
                                                       halveColour(d);
                                                   });
            break;
        case PixelType::RgbaHalf:
            // No table or matrix is involved, as both sides hold reference-space values and
            // opacity. Offsets count single values: first = 2 and end = 5 start at value 8 and
            // convert 12 of them.
            floatToHalfRow(static_cast<const float*>(src) + std::size_t(first) * 4,
                           static_cast<std::uint16_t*>(dst) + std::size_t(first) * 4, std::size_t(end - first) * 4);
            break;
        case PixelType::RgbaFloat:
            eachPixel<PixelRgbaFloat, PixelRgbaFloat>(src, dst, first, end,
                                                      [](const PixelRgbaFloat& s, PixelRgbaFloat& d) { d = s; });
            break;
        }
        break;
    default:
        break;
    }

    // Has to follow the conversion, which writes an alpha of its own. It also runs when the pair
    // of types had no case above.
    if (makeOpaque)
        rowloop::makeOpaque(dst, dstType, first, end);
}

namespace rowloop {

namespace {
// FourthType is the layout's own alpha type, so the constant is converted once, at the call, and
// not per pixel.
template <class D>
void setFourth(void* dst, int first, int end, typename D::FourthType opaque)
{
    D* d = static_cast<D*>(dst);
    for (int i = first; i < end; ++i) d[i].a = opaque;
}
} // namespace

void makeOpaque(void* dst, int dstType, int first, int end)
{
    // Opaque is 0 where alpha is transparency and 1.0 where it is opacity; 0x3C00 is 1.0 as a
    // half. Rgb8 has no alpha and falls to the default.
    switch (dstType) {
    case PixelType::Rgba8: setFourth<PixelRgba8>(dst, first, end, 0); break;
    case PixelType::Rgba16: setFourth<PixelRgba16>(dst, first, end, 0); break;
    case PixelType::Rgba16Signed: setFourth<PixelRgba16Signed>(dst, first, end, 0); break;
    case PixelType::RgbaHalf: setFourth<PixelRgbaHalf>(dst, first, end, 0x3C00); break;
    case PixelType::RgbaFloat: setFourth<PixelRgbaFloat>(dst, first, end, 1.0f); break;
    default: break;
    }
}

} // namespace rowloop

} // namespace norv
