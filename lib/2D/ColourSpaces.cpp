/*
 * Builds lookup data that carries pixels from one RGB colour space to another. A table of constant
 * descriptions supplies white points, primaries and transfer curves. From two of them,
 * buildColourSpaceConversion derives a matrix, by way of XYZ and a white point adaptation, and
 * samples the curves into tables. The results apply in a fixed order: decode the source code to
 * linear, multiply by the matrix, then encode by the bits of a half. The small matrix functions
 * write through a local copy, so the chained products can reuse their output as input.
 */
#include "lib/2D/ColourSpaces.h"

#include "lib/2D/HalfFloat.h"

#include <cmath>

namespace norv {

namespace {

// White points are x, y and Y. With Y = 1 the derived XYZ white has unit luminance, which the
// primaries are then scaled to meet.
constexpr double d65[3] = {0.3127, 0.329, 1.0};
constexpr double d50[3] = {0.345704, 0.35854, 1.0};
// Ordered gamma, a, b, c, d. Here a + b = 1, so encoded 1 decodes to linear 1; below 0.04045 the
// straight segment x / 12.92 applies.
constexpr double srgbCurve[7] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.0, 0.0};
constexpr double gamma563[7] = {563.0 / 256.0, 0, 0, 0, 0, 0, 0};
constexpr double linearCurve[7] = {1.0, 0, 0, 0, 0, 0, 0};

constexpr ColourSpaceInfo makeSpace(const char* name, const double (&white)[3], double rx, double ry,
                                    double gx, double gy, double bx, double by, int kind,
                                    const double (&curve)[7])
{
    return {name,
            {white[0], white[1], white[2]},
            {rx, ry, 1.0},
            {gx, gy, 1.0},
            {bx, by, 1.0},
            kind,
            {curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6]}};
}

} // namespace

// Row order matters: callers index by position, and referenceColourSpace expects "ACEScg" in row
// 5. A row too many fails to compile, but a row too few leaves a zeroed entry with a null name, so
// change colourSpaceCount together with the rows.
constexpr std::array<ColourSpaceInfo, colourSpaceCount> colourSpaceTableValues = {{
    makeSpace("sRGB", d65, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 4, srgbCurve),
    makeSpace("Rec.2020", d65, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 4,
              {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081, 0.0, 0.0}),
    makeSpace("DCI-P3", {0.314, 0.351, 1.0}, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 1,
              {2.6, 0, 0, 0, 0, 0, 0}),
    makeSpace("Display P3 D50", d50, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 4, srgbCurve),
    makeSpace("Display P3 D65", d65, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 4, srgbCurve),
    makeSpace("ACEScg", {0.32168, 0.33767, 1.0}, 0.713, 0.293, 0.165, 0.83, 0.128, 0.044, 1, linearCurve),
    makeSpace("compatible with Adobe RGB (1998)", d65, 0.639996511, 0.329996864, 0.210005295, 0.710004866,
              0.149997606, 0.060003644, 1, gamma563),
    makeSpace("ProPhotoRGB", d50, 0.734699, 0.265301, 0.159597, 0.840403, 0.036598, 0.000105, 4,
              {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0, 0.0, 0.0}),
    makeSpace("ProPhotoRGB-TRC-2.4", d50, 0.734699, 0.265301, 0.159597, 0.840403, 0.036598, 0.000105, 4,
              srgbCurve),
    makeSpace("ACES 2065-1", {0.32168, 0.33767, 1.0}, 0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 1,
              linearCurve),
    makeSpace("Wide-gamut RGB", {0.3457, 0.3585, 1.0}, 0.7347, 0.2653, 0.1152, 0.8264, 0.1566, 0.0177, 1,
              gamma563),
}};

// Constant-initialised, so it is complete before any static constructor that reads it runs.
constinit const std::array<ColourSpaceInfo, colourSpaceCount> colourSpaceTable = colourSpaceTableValues;

void identityMatrix3(Matrix3& out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = i == j ? 1.0f : 0.0f;
}

void multiplyMatrix3(const Matrix3& a, Matrix3& out, const Matrix3& b)
{
    // The product is collected in t because out may be a or b; writing directly would overwrite
    // elements that later sums still read.
    Matrix3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    out = t;
}

void invertMatrix3(const Matrix3& m, Matrix3& out)
{
    // Cofactors of the first row. They give the determinant by expansion and, divided by it, the
    // first column of the inverse.
    const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // Near-singular input falls back to the identity rather than dividing by a tiny determinant;
    // callers get no other signal.
    if (std::fabs(double(det)) < 1e-5) {
        identityMatrix3(out);
        return;
    }
    const float k = 1.0f / det;
    Matrix3 t;
    t[0][0] = c00 * k;
    t[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    t[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    t[1][0] = c01 * k;
    t[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    t[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    t[2][0] = c02 * k;
    t[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    t[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    out = t;
}

void whitePointXyz(const ColourSpaceInfo& info, double xyz[3])
{
    const double x = info.white[0], y = info.white[1], Y = info.white[2];
    // Needs y other than 0. For D65, x = 0.3127 and y = 0.329 give about (0.9505, 1, 1.0891).
    xyz[0] = x * Y / y;
    xyz[1] = Y;
    xyz[2] = (1.0 - x - y) * Y / y;
}

void rgbXyzMatrices(const ColourSpaceInfo& info, Matrix3& rgbToXyz, Matrix3& xyzToRgb)
{
    // Only x and y of each primary are used. Its luminance is not taken from the table but solved
    // for from the white point below.
    const double* primaries[3] = {info.red, info.green, info.blue};
    Matrix3 p;
    for (int j = 0; j < 3; ++j) {
        const double x = primaries[j][0], y = primaries[j][1];
        p[0][j] = float(x / y);
        // With Y = 1 in each unscaled column, the scale s ends up as the middle row of rgbToXyz:
        // the luminance share of that primary, about 0.2126 for sRGB red.
        p[1][j] = 1.0f;
        p[2][j] = float((1.0 - x - y) / y);
    }
    double whiteXyz[3];
    whitePointXyz(info, whiteXyz);
    const float w[3] = {float(whiteXyz[0]), float(whiteXyz[1]), float(whiteXyz[2])};
    Matrix3 pInverse;
    invertMatrix3(p, pInverse);
    for (int j = 0; j < 3; ++j) {
        // Scale each primary so that R = G = B = 1 gives the white point.
        const float s = pInverse[j][0] * w[0] + pInverse[j][1] * w[1] + pInverse[j][2] * w[2];
        for (int i = 0; i < 3; ++i) rgbToXyz[i][j] = p[i][j] * s;
    }
    invertMatrix3(rgbToXyz, xyzToRgb);
}

void bradfordAdaptation(Matrix3& out, const double sourceWhite[3], const double destinationWhite[3])
{
    // Bradford cone response matrix and its published inverse.
    static constexpr Matrix3 cone = {{{0.8951f, 0.2664f, -0.1614f},
                                      {-0.7502f, 1.7135f, 0.0367f},
                                      {0.0389f, -0.0685f, 1.0296f}}};
    static constexpr Matrix3 coneInverse = {{{0.9869929f, -0.1470543f, 0.1599627f},
                                             {0.4323053f, 0.5183603f, 0.0492912f},
                                             {-0.0085287f, 0.0400428f, 0.9684867f}}};
    const float sw[3] = {float(sourceWhite[0]), float(sourceWhite[1]), float(sourceWhite[2])};
    const float dw[3] = {float(destinationWhite[0]), float(destinationWhite[1]), float(destinationWhite[2])};
    // Adaptation is a separate gain for each cone response, destination over source, so the matrix
    // between the two cone transforms is diagonal. Equal whites give gains of 1.
    Matrix3 scale{};
    for (int i = 0; i < 3; ++i) {
        const float s = cone[i][0] * sw[0] + cone[i][1] * sw[1] + cone[i][2] * sw[2];
        const float d = cone[i][0] * dw[0] + cone[i][1] * dw[1] + cone[i][2] * dw[2];
        scale[i][i] = d / s;
    }
    // Read right to left for a column vector: into cone responses, scale, back to XYZ. The second
    // product uses out as both input and result.
    multiplyMatrix3(coneInverse, out, scale);
    multiplyMatrix3(out, out, cone);
}

namespace {

bool sameSpace(const ColourSpaceInfo& a, const ColourSpaceInfo& b)
{
    // Values are compared exactly and names are ignored. "ProPhotoRGB" and "ProPhotoRGB-TRC-2.4"
    // share white and primaries but differ in curve, so they do not count as the same space.
    for (int i = 0; i < 3; ++i)
        if (a.white[i] != b.white[i] || a.blue[i] != b.blue[i] || a.green[i] != b.green[i] ||
            a.red[i] != b.red[i])
            return false;
    if (a.curveKind != b.curveKind)
        return false;
    for (int i = 0; i < 7; ++i)
        if (a.curveParams[i] != b.curveParams[i])
            return false;
    return true;
}

// The linear value where a kind-4 curve leaves its straight segment.
float linearThreshold(const ColourSpaceInfo& space)
{
    const double* p = space.curveParams;
    // Evaluates the power segment at its start d. For sRGB, ((0.04045 + 0.055) / 1.055)^2.4 is
    // about 0.00313. For kind 1, a and b are 0, so the result is 0 and goes unread.
    return float(std::pow(double(float(p[1] * p[4] + p[2])), p[0]));
}

// Linear value to the space's encoded value, for 0 < v < 1; threshold is linearThreshold(space),
// computed once per table rather than once per entry.
float inverseCurve(const ColourSpaceInfo& space, float threshold, float v)
{
    const double* p = space.curveParams;
    const double gamma = p[0], a = p[1], b = p[2], c = p[3];
    switch (space.curveKind) {
    case 1:
        return float(std::pow(double(v), 1.0 / gamma));
    case 4: {
        if (v >= threshold) {
            // Guards the division by gamma and by a; a curve with either near zero encodes to 0.
            if (std::fabs(gamma) >= 0.0001 && std::fabs(a) >= 0.0001)
                return float((std::pow(double(v), 1.0 / gamma) - b) / a);
            return 0.0f;
        }
        return c >= 0.0001 ? float(v / c) : 0.0f;
    }
    default:
        // Any other curve kind counts as linear, here and in forwardCurve, so the two directions
        // stay consistent.
        return v;
    }
}

// Encoded value to linear.
float forwardCurve(const ColourSpaceInfo& space, float x)
{
    const double* p = space.curveParams;
    const double gamma = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
    switch (space.curveKind) {
    case 1:
        return float(std::pow(double(x), gamma));
    case 4:
        if (x >= d) {
            const float y = float(a * x + b);
            // A negative base with a fractional gamma would make pow return NaN, so it is cut to 0
            // first.
            return y > 0.0f ? float(std::pow(double(y), gamma)) : 0.0f;
        }
        return float(c * x);
    default:
        return x;
    }
}

} // namespace

void buildColourSpaceConversion(ColourSpaceConversion& out, const ColourSpaceInfo& source,
                                const ColourSpaceInfo& destination)
{
    Matrix3 m;
    out.isIdentity = sameSpace(source, destination);
    if (out.isIdentity) {
        identityMatrix3(m);
    } else {
        // The whites must be XYZ, not chromaticities, since bradfordAdaptation multiplies them by
        // the cone matrix.
        double whiteA[3], whiteB[3];
        whitePointXyz(source, whiteA);
        whitePointXyz(destination, whiteB);
        Matrix3 adapt, rgbToXyzA, xyzToRgbA, rgbToXyzB, xyzToRgbB;
        bradfordAdaptation(adapt, whiteA, whiteB);
        rgbXyzMatrices(source, rgbToXyzA, xyzToRgbA);
        rgbXyzMatrices(destination, rgbToXyzB, xyzToRgbB);
        // Right to left: source RGB to XYZ, adapt to the destination white, XYZ to destination
        // RGB. Source (1, 1, 1) therefore lands on destination (1, 1, 1), up to rounding.
        multiplyMatrix3(xyzToRgbB, m, adapt);
        multiplyMatrix3(m, m, rgbToXyzA);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out.matrix[i][j] = (i < 3 && j < 3) ? m[i][j] : (i == j ? 1.0f : 0.0f);

    // The curve tables are filled even when the spaces match, since only the matrix can be skipped
    // then.
    const float threshold = linearThreshold(destination);
    for (int k = 0; k < 65536; ++k) {
        std::uint8_t code8 = 0;
        std::uint16_t code16 = 0;
        float v = halfToFloatTable[k];
        // The exponent test has to precede the v >= 1 branch, or positive infinity would encode as
        // full scale. NaN is caught here too.
        if ((k & 0x7C00) == 0x7C00 || !(v > 0.0f)) {
            // Infinities, NaNs, zero and negative values all encode as black.
        } else if (v >= 1.0f) {
            code8 = 255;
            code16 = 65535;
        } else {
            v = inverseCurve(destination, threshold, v);
            // Clamping before the conversion keeps the rounded codes in range: 1.0 gives 255.5,
            // cut to 255. For an sRGB destination, half 0x3800 (0.5) becomes about 0.7354 and so
            // code 188.
            v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
            code8 = std::uint8_t(v * 255.0f + 0.5f);
            code16 = std::uint16_t(v * 65535.0f + 0.5f);
        }
        out.encode8[k] = code8;
        out.encode16[k] = code16;
    }

    const float step = float(1.0 / 255.0);
    for (int l = 0; l < 256; ++l) {
        // The source curve is sampled at code / 255. For sRGB, code 10 is 0.0392 and takes the
        // straight segment, while code 11 is 0.0431 and takes the power segment.
        const float x = forwardCurve(source, float(l) * step);
        out.decode8Unclamped[l] = x;
        out.decode8[l] = x > 1.0f ? 1.0f : (x >= 0.0f ? x : 0.0f);
    }
}

} // namespace norv
