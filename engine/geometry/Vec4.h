#pragma once

#include <array>

namespace norv {

// A homogeneous point or direction (x, y, z, w). Plain value; copy and clear freely.
struct Vec4
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    Vec4() = default;
    Vec4(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Scales x, y, z to unit length when the length is above 1e-7; shorter vectors stay as they
    // are, so a near-zero direction never turns into a division by zero. w is untouched.
    void normalize3();
};

// 4x4 doubles, row-major, applied to column vectors: element (r, c) is m[r * 4 + c].
using Matrix4 = std::array<double, 16>;

Matrix4 identityMatrix4();

// out = a * b. out may be the same storage as a or b: the product is formed in a temporary.
void multiplyMatrix4(const Matrix4& a, Matrix4& out, const Matrix4& b);

// a * b as a value.
Matrix4 operator*(const Matrix4& a, const Matrix4& b);

// m * v with all four components. Inline: the mapping calls it once or twice per pixel.
inline Vec4 transform(const Matrix4& m, const Vec4& v)
{
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w,
            m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7] * v.w,
            m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11] * v.w,
            m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15] * v.w};
}

// Exact comparison of all 16 elements with the identity.
bool isIdentityMatrix4(const Matrix4& m);

Matrix4 translationMatrix4(double x, double y, double z);
Matrix4 scalingMatrix4(double x, double y, double z);
// The right-handed elementary rotations, angle in radians.
Matrix4 rotationXMatrix4(double a);
Matrix4 rotationYMatrix4(double a);
Matrix4 rotationZMatrix4(double a);

} // namespace norv
