#include "engine/photometric/EmorBasis.h"

#include "engine/photometric/InverseEmorBasis.h"
#include "engine/photometric/ResponseCurves.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norv {

const double emorBasis[6][1024] = {
#include "engine/photometric/EmorBasis.inc"
};

namespace {

// The least-squares coefficients of `target` in the five basis rows 1 to 5 of `basis`, by the
// normal equations (5 x 5, partial pivoting). Neither basis is taken to be exactly orthonormal.
std::array<double, 5> leastSquares(const double (&basis)[6][1024], const double target[curveSamples])
{
    double a[5][6] = {};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c)
            for (int j = 0; j < curveSamples; ++j) a[r][c] += basis[r + 1][j] * basis[c + 1][j];
        for (int j = 0; j < curveSamples; ++j) a[r][5] += basis[r + 1][j] * target[j];
    }
    for (int c = 0; c < 5; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 5; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        for (int k = 0; k < 6; ++k) std::swap(a[c][k], a[pivot][k]);
        for (int r = 0; r < 5; ++r) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 6; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::array<double, 5> x{};
    for (int r = 0; r < 5; ++r) x[std::size_t(r)] = a[r][5] / a[r][r];
    return x;
}

// The inverse of a rising curve sampled at j / 1023 (flat stretches and the ends allowed), at the
// arguments i / 1023, by linear interpolation; arguments beyond the curve's ends give its ends.
void invertCurve(const double curve[curveSamples], double out[curveSamples])
{
    int p = 0;
    for (int i = 0; i < curveSamples; ++i) {
        const double t = i / 1023.0;
        while (p < curveSamples - 2 && curve[p + 1] < t) ++p;
        const double y0 = curve[p], y1 = curve[p + 1];
        double x;
        if (t <= y0) x = p;
        else if (t >= y1) x = p + 1;
        else x = p + (t - y0) / (y1 - y0);
        out[i] = x / 1023.0;
    }
}

} // namespace

std::array<double, 5> inverseWeightsOfResponse(const std::array<double, 5>& coefficients, double* residual)
{
    // The response as a curve that rises and stays within black and white; a script's own
    // coefficients may bend it a little outside.
    double response[curveSamples];
    double top = 0.0;
    for (int j = 0; j < curveSamples; ++j) {
        double v = emorBasis[0][j];
        for (int k = 1; k <= 5; ++k) v += coefficients[std::size_t(k - 1)] * emorBasis[k][j];
        top = std::max(top, std::clamp(v, 0.0, 1.0));
        response[j] = top;
    }
    double linear[curveSamples], target[curveSamples];
    invertCurve(response, linear);
    for (int i = 0; i < curveSamples; ++i) target[i] = linear[i] - inverseEmorBasis[0][i];
    const std::array<double, 5> weights = leastSquares(inverseEmorBasis, target);
    if (residual) {
        // How far the program's response comes out from the script's, in image value.
        float lin[curveSamples], programResponse[curveSamples];
        buildLinearizationCurve(lin, weights.data());
        buildResponseCurve(lin, programResponse, weights.data());
        double worst = 0.0;
        for (int j = 0; j < curveSamples; ++j)
            worst = std::max(worst, std::fabs(double(programResponse[j]) - response[j]));
        *residual = worst;
    }
    return weights;
}

std::array<double, 5> responseOfInverseWeights(const std::array<double, 5>& weights, double* residual)
{
    float linearization[curveSamples], response[curveSamples];
    buildLinearizationCurve(linearization, weights.data());
    buildResponseCurve(linearization, response, weights.data());
    double target[curveSamples];
    for (int j = 0; j < curveSamples; ++j) target[j] = double(response[j]) - emorBasis[0][j];
    const std::array<double, 5> coefficients = leastSquares(emorBasis, target);
    if (residual) {
        double worst = 0.0;
        for (int j = 0; j < curveSamples; ++j) {
            double v = emorBasis[0][j];
            for (int k = 1; k <= 5; ++k) v += coefficients[std::size_t(k - 1)] * emorBasis[k][j];
            worst = std::max(worst, std::fabs(v - double(response[j])));
        }
        *residual = worst;
    }
    return coefficients;
}

} // namespace norv
