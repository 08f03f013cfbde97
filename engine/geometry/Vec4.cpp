/*
 * Builds and chains 4x4 transforms for homogeneous vectors. The factory functions fill row-major
 * arrays, multiplyMatrix4 combines two of them, and operator* wraps it to return a value. Because
 * vectors are columns, in a * b the matrix b acts first and a second.
 */
#include "engine/geometry/Vec4.h"

#include <cmath>

namespace norv {

void Vec4::normalize3()
{
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length > 1e-7) {
        x /= length;
        y /= length;
        z /= length;
    }
}

Matrix4 identityMatrix4()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void multiplyMatrix4(const Matrix4& a, Matrix4& out, const Matrix4& b)
{
    Matrix4 product;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            product[r * 4 + c] = a[r * 4 + 0] * b[0 * 4 + c] + a[r * 4 + 1] * b[1 * 4 + c] +
                                 a[r * 4 + 2] * b[2 * 4 + c] + a[r * 4 + 3] * b[3 * 4 + c];
    out = product;
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out;
    multiplyMatrix4(a, out, b);
    return out;
}

bool isIdentityMatrix4(const Matrix4& m)
{
    // The test has no tolerance: a rotation by 2 pi fails it, since the computed sine is about
    // -2.4e-16, not 0.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m[r * 4 + c] != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

Matrix4 translationMatrix4(double x, double y, double z)
{
    // The offsets sit in the last column, so w scales them: a point with w = 1 moves, a direction
    // with w = 0 stays.
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

Matrix4 scalingMatrix4(double x, double y, double z)
{
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
}

Matrix4 rotationXMatrix4(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1};
}

Matrix4 rotationYMatrix4(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
}

Matrix4 rotationZMatrix4(double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

} // namespace norv
