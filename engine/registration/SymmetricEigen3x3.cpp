#include "engine/registration/SymmetricEigen3x3.h"

#include <cmath>

namespace norv::QMRegistration {

void symmetricEigen3x3(double eigenvalues[3], double eigenvectors[9], double matrix[9])
{
    auto a = [matrix](int r, int c) -> double& { return matrix[3 * r + c]; };
    auto v = [eigenvectors](int r, int c) -> double& { return eigenvectors[3 * r + c]; };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) v(r, c) = r == c ? 1.0 : 0.0;

    const double offNorm = std::sqrt(2.0 * (a(0, 1) * a(0, 1) + a(0, 2) * a(0, 2) + a(1, 2) * a(1, 2)));
    const double epsilon = offNorm * 2.220446049250313e-16;
    double threshold = offNorm;
    double largestLeft = offNorm + 1.0;
    // A diagonal matrix skips the loop (threshold 0); so do non-finite inputs, which no rotation
    // could improve.
    while (threshold > epsilon) {
        threshold *= 0.1;
        if (largestLeft < threshold) continue;
        static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (const auto& pq : pairs) {
            const int p = pq[0], q = pq[1], r = 3 - p - q;
            const double apq = a(p, q);
            if (!(std::fabs(apq) >= threshold)) continue;
            const double mid = (a(p, p) - a(q, q)) / (2.0 * apq);
            // tan of the rotation angle, sign(m)·sqrt(m² + 1) - m, written without the
            // cancellation that form suffers when |m| is large (a nearly diagonal pair): there it
            // loses about m²·ε of t, and the rotated matrix no longer matches the vectors.
            const double t = (mid >= 0.0 ? 1.0 : -1.0) / (std::fabs(mid) + std::sqrt(mid * mid + 1.0));
            const double s2 = t * t / (t * t + 1.0);
            const double c = std::sqrt(1.0 - s2);
            const double s = std::copysign(std::sqrt(s2), t);
            const double app = a(p, p), aqq = a(q, q);
            a(p, p) = c * c * app + s2 * aqq + 2.0 * c * s * apq;
            a(q, q) = c * c * aqq + s2 * app - 2.0 * c * s * apq;
            a(p, q) = a(q, p) = 0.0;
            const double arp = a(r, p), arq = a(r, q);
            a(r, p) = a(p, r) = c * arp + s * arq;
            a(r, q) = a(q, r) = c * arq - s * arp;
            for (int k = 0; k < 3; ++k) {
                const double vp = v(k, p), vq = v(k, q);
                v(k, p) = c * vp + s * vq;
                v(k, q) = c * vq - s * vp;
            }
        }
        largestLeft = std::fmax(std::fabs(a(0, 1)), std::fmax(std::fabs(a(0, 2)), std::fabs(a(1, 2))));
    }
    for (int i = 0; i < 3; ++i) eigenvalues[i] = a(i, i);
}

} // namespace norv::QMRegistration
