/*
 * Looks along a direction for a step that lowers a cost far enough, choosing each new step from a
 * polynomial fitted to the start and the latest trials. setUp must come first; search then
 * evaluates trial points, and the buffers of the last one stay in the object, where holdsTrialAt
 * tells whether they belong to a given point. The fit is a small linear system solved by LU, and
 * its minimum is found by repeated sampling.
 */
#include "engine/registration/BoundedLineSearch.h"

#include "engine/registration/MinimizerOptions.h"
#include "engine/registration/ResidualEvaluator.h"
#include "engine/registration/VectorHelpers.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace norv::QMRegistration {

// The evaluator, the options and a shared Jacobian are kept as plain pointers, so they must
// outlive the searches. With shared storage, trials write straight into the caller's Jacobian.
void BoundedLineSearch::setUp(ResidualEvaluator* eval, const MinimizerOptions* opts, int m,
                              int parameterCount, const RowIntervals* const* columnPatterns,
                              std::int64_t nonZeroCount, bool robustLoss, JacobianStorage* shared)
{
    evaluator = eval;
    options = opts;
    robust = robustLoss;
    n = parameterCount;
    step.assign(static_cast<size_t>(n), 0.0);
    trialPoint.assign(static_cast<size_t>(n), 0.0);
    gradient.assign(static_cast<size_t>(n), 0.0);
    residuals.assign(static_cast<size_t>(m), 0.0);
    if (shared) {
        ownJacobian.release();
        jacobian = shared;
    } else {
        ownJacobian.setUp(m, n, columnPatterns, nonZeroCount);
        jacobian = &ownJacobian;
    }
    // The buffers hold no trial yet, so holdsTrialAt has to answer false until the next
    // evaluation.
    jacobianWritten = false;
    trials = 0;
}

void BoundedLineSearch::release()
{
    step = {};
    trialPoint = {};
    gradient = {};
    residuals = {};
    ownJacobian.release();
    // Shared storage is only let go here; freeing it is left to its owner.
    jacobian = nullptr;
    jacobianWritten = false;
    direction = nullptr;
    start = nullptr;
}

void BoundedLineSearch::evaluateAt(double alpha, LineSearchSample& sample)
{
    sample.alpha = alpha;
    for (int i = 0; i < n; ++i) step[i] = alpha * direction[i];
    boundedAdd(trialPoint.data(), start, step.data(), nullptr, nullptr, nullptr, n);
    jacobianWritten = true;
    evaluator->evaluate(trialPoint.data(), residuals.data(), gradient.data(), jacobian, sample.value, false,
                        robust, true);
    // The derivative of the cost by alpha is the gradient projected on the direction.
    sample.slope = dotProduct(direction, gradient.data(), n);
    sample.valueValid = true;
    sample.slopeValid = true;
    trialValue = sample.value;
}

bool BoundedLineSearch::holdsTrialAt(const double* x) const
{
    // Compares bits, not values: 0.0 and -0.0 count as different points, so a match means the very
    // same input.
    return jacobianWritten && n > 0 && std::memcmp(trialPoint.data(), x, sizeof(double) * std::size_t(n)) == 0;
}

// Returns true with alpha set at the first trial of sufficient decrease; on failure alpha is left
// alone. x and delta are kept as pointers for evaluateAt and must stay valid during the search.
bool BoundedLineSearch::search(double phi0, const double* x, const double* delta, double slope0,
                               double& alpha)
{
    if (!evaluator || !options) return false;
    const double c = options->lineSearchSufficientDecrease;
    if (!(c > 0.0 && c < 1.0) || options->lineSearchMaxIterations <= 0) return false;

    start = x;
    direction = delta;
    trials = 0;
    // samples[0] the start, [1] the current trial, [2] the one before it.
    LineSearchSample samples[3];
    samples[0] = {0.0, phi0, slope0, true, true};
    const double largest = maxAbs(delta, n);

    double a = 1.0;
    for (;;) {
        if (trials > 0) {
            const double h = samples[1].alpha;
            const double lo = h * options->lineSearchMinStepFactor;
            const double hi = h * options->lineSearchMaxStepFactor;
            // Three samples with value and slope give six coefficients, as many as the array
            // holds; two give a cubic.
            const int fitted = samples[2].valueValid ? 3 : 2;
            double coefficients[6];
            const int count = fitLineSearchPolynomial(samples, fitted, coefficients);
            // If no candidate beats DBL_MAX, as with a fit full of NaN, bestAlpha stays 0 and
            // fails any positive minimum step size.
            double bestValue = DBL_MAX, bestAlpha = 0.0;
            minimizePolynomial(coefficients, count, lo, hi, 0, bestValue, bestAlpha);
            // The samples themselves can lie between the points minimizePolynomial tried, so those
            // inside the range compete too.
            for (int s = 0; s < fitted; ++s) {
                const double at = samples[s].alpha;
                if (at >= lo && at <= hi) {
                    const double v = evaluatePolynomial(coefficients, count, at);
                    if (v < bestValue) {
                        bestValue = v;
                        bestAlpha = at;
                    }
                }
            }
            a = bestAlpha;
            // Written so that a NaN step ends the search as well.
            if (!(a * largest >= options->lineSearchMinStepSize)) return false;
        }
        samples[2] = samples[1];
        evaluateAt(a, samples[1]);
        // Counted before the trial is judged: with a maximum of 20, the twentieth trial is
        // evaluated but not accepted.
        if (++trials >= options->lineSearchMaxIterations) return false;
        // With phi0 = 10, slope0 = -4, c = 0.01 and a = 0.5 the cost must be at most 9.98. A NaN
        // cost fails the test.
        if (samples[1].value <= phi0 + c * a * slope0) {
            alpha = a;
            return true;
        }
    }
}

// Factors the row-major k x k matrix in place: U on and above the diagonal, the multipliers of L
// below it, whose own diagonal of ones is implied. Only a pivot of exactly 0 counts as singular.
bool luDecompose(int k, double* a, int* pivots)
{
    for (int col = 0; col < k; ++col) {
        int pivot = col;
        for (int r = col + 1; r < k; ++r)
            if (std::fabs(a[r * k + col]) > std::fabs(a[pivot * k + col])) pivot = r;
        pivots[col] = pivot;
        // Whole rows are swapped, multipliers included, which is why luSolve can apply all swaps
        // to b before it starts.
        if (pivot != col)
            for (int c = 0; c < k; ++c) std::swap(a[col * k + c], a[pivot * k + c]);
        const double diag = a[col * k + col];
        if (diag == 0.0) return false;
        for (int r = col + 1; r < k; ++r) {
            const double f = a[r * k + col] / diag;
            a[r * k + col] = f;
            for (int c = col + 1; c < k; ++c) a[r * k + c] -= f * a[col * k + c];
        }
    }
    return true;
}

void luSolve(int k, const double* lu, const int* pivots, double* b)
{
    for (int i = 0; i < k; ++i)
        if (pivots[i] != i) std::swap(b[i], b[pivots[i]]);
    // Forward through L, which needs no division, then backward through U.
    for (int i = 0; i < k; ++i) {
        double sum = b[i];
        for (int j = 0; j < i; ++j) sum -= lu[i * k + j] * b[j];
        b[i] = sum;
    }
    for (int i = k - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < k; ++j) sum -= lu[i * k + j] * b[j];
        b[i] = sum / lu[i * k + i];
    }
}

bool solveDenseLu(int k, double* a, double* b)
{
    std::vector<int> pivots(static_cast<size_t>(k));
    if (!luDecompose(k, a, pivots.data())) {
        // A singular system, such as two samples at one alpha, yields zeros. The fit is then flat
        // and the search takes the lower end of its range.
        for (int i = 0; i < k; ++i) b[i] = 0.0;
        return false;
    }
    luSolve(k, a, pivots.data(), b);
    return true;
}

// Each valid value or slope adds one equation, and coefficients carries the right-hand sides in
// and the solution out, highest power first. Value 10 and slope -4 at 0 with value 8 at 1 give 2,
// -4, 10.
int fitLineSearchPolynomial(const LineSearchSample* samples, int sampleCount, double* coefficients)
{
    int k = 0;
    for (int s = 0; s < sampleCount; ++s) k += samples[s].valueValid + samples[s].slopeValid;
    if (k == 0) return 0;

    std::vector<double> a(static_cast<size_t>(k) * k, 0.0);
    int row = 0;
    for (int s = 0; s < sampleCount; ++s) {
        const double x = samples[s].alpha;
        if (samples[s].valueValid) {
            // c_i multiplies x^(k-1-i): fill from the constant term upward.
            double power = 1.0;
            for (int i = k - 1; i >= 0; --i) {
                a[row * k + i] = power;
                power *= x;
            }
            coefficients[row++] = samples[s].value;
        }
        // The derivative has no constant term, so the last column keeps its 0.
        if (samples[s].slopeValid) {
            double power = 1.0;
            for (int i = k - 2; i >= 0; --i) {
                a[row * k + i] = (k - 1 - i) * power;
                power *= x;
            }
            coefficients[row++] = samples[s].slope;
        }
    }
    solveDenseLu(k, a.data(), coefficients);
    return k;
}

double evaluatePolynomial(const double* coefficients, int count, double x)
{
    double v = 0.0;
    for (int i = 0; i < count; ++i) v = v * x + coefficients[i];
    return v;
}

// Tries 64 evenly spaced points, then zooms into the cells beside the last one that improved the
// result, three times over. bestValue carries across the levels and must come in large, or nothing
// replaces it.
void minimizePolynomial(const double* coefficients, int count, double lo, double hi, int depth,
                        double& bestValue, double& bestAlpha)
{
    constexpr int last = 63;
    int f = 0;
    auto consider = [&](double at, int index) {
        const double v = evaluatePolynomial(coefficients, count, at);
        if (v < bestValue) {
            bestValue = v;
            bestAlpha = at;
            f = index;
        }
    };
    consider(lo, 0);
    f = 0;
    consider(hi, last);
    // A constant or a straight line has its minimum at an end, and both ends are done.
    if (count <= 2) return;
    const double e = (hi - lo) / last;
    for (int i = 1; i < last; ++i) consider(lo + i * e, i);
    if (depth < 3)
        minimizePolynomial(coefficients, count, f == 0 ? lo : lo + (f - 1) * e,
                           f == last ? hi : lo + (f + 1) * e, depth + 1, bestValue, bestAlpha);
}

} // namespace norv::QMRegistration
