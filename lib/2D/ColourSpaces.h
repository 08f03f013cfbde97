#pragma once

#include <array>
#include <cstdint>

// The engine's built-in RGB colour spaces and the conversion between any two of them: a linear
// 3x3 matrix with Bradford chromatic adaptation between the white points, and lookup tables for
// the source's transfer curve (decoding) and the destination's inverse curve (encoding).
// Shared by the program and its plug-ins; pure computation, no global state besides the table.
namespace norv {

// 3x3 single-precision matrix, row-major; it applies to a column vector: out[i] = sum M[i][j] in[j].
using Matrix3 = std::array<std::array<float, 3>, 3>;

// One colour space. Chromaticities are CIE (x, y, Y). The curve follows the numbering of the
// parametric curves of ICC profiles (and Little CMS): kind 1 is linear = encoded^gamma, kind 4 is
// linear = (a encoded + b)^gamma for encoded >= d, else c encoded. Unused parameters are 0.
struct ColourSpaceInfo
{
    const char* name;
    double white[3];
    double red[3];
    double green[3];
    double blue[3];
    std::int32_t curveKind;
    double curveParams[7]; // gamma, a, b, c, d, e, f
};

inline constexpr int colourSpaceCount = 11;
inline constexpr int referenceColourSpace = 5; // "ACEScg", linear: the space of half and float pixels

// Index: 0 "sRGB", 1 "Rec.2020", 2 "DCI-P3", 3 "Display P3 D50", 4 "Display P3 D65", 5 "ACEScg",
// 6 "compatible with Adobe RGB (1998)", 7 "ProPhotoRGB", 8 "ProPhotoRGB-TRC-2.4", 9 "ACES 2065-1",
// 10 "Wide-gamut RGB". Constant data, valid before main and never changed.
extern const std::array<ColourSpaceInfo, colourSpaceCount> colourSpaceTable;

// Source space to destination space (about 200 KB; copied by plain copy).
struct ColourSpaceConversion
{
    // Upper-left 3x3: linear source RGB to linear destination RGB (applied to (R, G, B)); the
    // fourth row and column are the identity's.
    float matrix[4][4];
    // Indexed by the bit pattern of a half holding a linear destination value: the code in the
    // destination's curve. Zero, negative, infinite and NaN halves give 0; 1.0 and above full scale.
    std::uint8_t encode8[65536];
    std::uint16_t encode16[65536];
    // 8-bit code of the source curve to linear value, clamped to 0..1, and without the clamp.
    float decode8[256];
    float decode8Unclamped[256];
    // Source and destination are numerically the same space: the matrix is the identity and
    // users skip it.
    bool isIdentity;
};

// Fills every field of out. Cannot fail; degenerate primaries give identity matrices.
void buildColourSpaceConversion(ColourSpaceConversion& out, const ColourSpaceInfo& source,
                                const ColourSpaceInfo& destination);

// The white point as XYZ: X = xY/y, Y, Z = (1 - x - y)Y/y.
void whitePointXyz(const ColourSpaceInfo& info, double xyz[3]);

// Linear RGB of the space to XYZ relative to its own white, and back.
void rgbXyzMatrices(const ColourSpaceInfo& info, Matrix3& rgbToXyz, Matrix3& xyzToRgb);

// Bradford chromatic adaptation from one white (XYZ) to another.
void bradfordAdaptation(Matrix3& out, const double sourceWhite[3], const double destinationWhite[3]);

// The inverse; the identity when |det| < 1e-5.
void invertMatrix3(const Matrix3& in, Matrix3& out);
// out = a x b; out may be a or b.
void multiplyMatrix3(const Matrix3& a, Matrix3& out, const Matrix3& b);
void identityMatrix3(Matrix3& out);

} // namespace norv
