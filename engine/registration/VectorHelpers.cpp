/*
 * Plain vector arithmetic for an iterative minimiser: a largest-component test, two running sums,
 * a difference, and a step kept within per-parameter limits. The functions share no state and each
 * walks n components in index order.
 */
#include "engine/registration/VectorHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norv::QMRegistration {

double maxAbs(const double* v, int n)
{
    double result = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        if (std::isnan(a)) return std::numeric_limits<double>::quiet_NaN(); // a NaN gradient has not vanished
        if (a > result) result = a;
    }
    return result;
}

double squaredNorm(const double* v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return sum;
}

double dotProduct(const double* a, const double* b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void subtractVectors(double* out, const double* a, const double* b, int n)
{
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

bool boundedAdd(double* out, const double* x, const double* step, const double* lower, const double* upper,
                const double* factor, int n)
{
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        // xi is read before out[i] is written, so the limits below still see the old value when
        // out and x are the same array.
        double v = step ? xi + step[i] : xi;
        auto limit = [&](double bound) {
            v = bound;
            changed = true;
        };
        if (factor && factor[i] > 0.0 && std::fabs(xi) > 0.01) {
            // The band spanned by f·x and x/f; applying the two in a fixed order would pin a
            // negative x to f·x on every step.
            const double a = xi / factor[i], b = factor[i] * xi;
            // Sorting the two makes the band work for either sign: x = -10 with factor 0.85 gives
            // a = -11.76 and b = -8.5, so low is a and high is b.
            const double high = std::max(a, b), low = std::min(a, b);
            if (high < v) limit(high);
            if (low > v) limit(low);
        }
        if (lower && lower[i] > v) limit(lower[i]);
        // The upper bound comes last and therefore wins if the two bounds cross.
        if (upper && upper[i] < v) limit(upper[i]);
        out[i] = v;
    }
    return changed;
}

} // namespace norv::QMRegistration
