#pragma once

#include "engine/registration/JacobianStorage.h"

#include <cstdint>
#include <vector>

namespace norv::QMRegistration {

class ResidualEvaluator;
class RowIntervals;
struct MinimizerOptions;

// One point on the search line: the cost at x + α δ and its derivative along δ.
struct LineSearchSample
{
    double alpha = 0.0;
    double value = 0.0;
    double slope = 0.0;
    bool valueValid = false;
    bool slopeValid = false;
};

// Finds a step length α in (0, 1] along a clamped minimiser step that satisfies the Armijo
// sufficient-decrease condition; trial lengths after the first come from the minimum of a
// polynomial through the costs and slopes seen so far. Every trial evaluates the full cost and
// gradient, so it costs one finite-difference Jacobian. Part of the minimiser state; runs on its
// thread.
class BoundedLineSearch
{
public:
    // Borrows the evaluator and the options for the run. Every trial evaluates its Jacobian into
    // `shared` when given (the minimiser's, which the search then overwrites), else into storage
    // of its own of the kind the patterns give (dense, or sparse over the column patterns): a
    // second Jacobian as large as the first, only for the gradient along the line.
    void setUp(ResidualEvaluator* evaluator, const MinimizerOptions* options, int m, int n,
               const RowIntervals* const* columnPatterns, std::int64_t nonZeroCount, bool robust,
               JacobianStorage* shared = nullptr);
    void release();

    // From x along δ (both n values, which must stay unchanged during the call) with the cost φ0
    // and slope φ'0 at x: true with α on sufficient decrease; false for unusable options (the
    // Armijo constant not strictly between 0 and 1, no trials allowed, no evaluator), a trial
    // step shorter than the minimum step size in its largest component, or when the trial limit
    // is reached.
    bool search(double phi0, const double* x, const double* direction, double slope0, double& alpha);

    // Fills sample with the cost and slope at x + α δ of the current search.
    void evaluateAt(double alpha, LineSearchSample& sample);

    // Trials of the last search.
    int trialCount() const { return trials; }
    // Whether a trial has written the storage since the flag was last cleared.
    bool wroteJacobian() const { return jacobianWritten; }
    // Whether the storage still holds the Jacobian of the last trial and that trial lay at x (n
    // values, compared to the bit): its residuals, gradient and cost are then those below.
    bool holdsTrialAt(const double* x) const;
    const std::vector<double>& trialResiduals() const { return residuals; }
    const std::vector<double>& trialGradient() const { return gradient; }
    double trialCost() const { return trialValue; }
    void clearJacobianWritten() { jacobianWritten = false; }

private:
    ResidualEvaluator* evaluator = nullptr;
    const MinimizerOptions* options = nullptr;
    const double* direction = nullptr;
    const double* start = nullptr;
    bool robust = false;
    int n = 0;
    std::vector<double> step;
    std::vector<double> trialPoint;
    std::vector<double> gradient;
    std::vector<double> residuals;
    JacobianStorage ownJacobian;
    JacobianStorage* jacobian = nullptr;
    bool jacobianWritten = false;
    int trials = 0;
    double trialValue = 0.0;
};

// Solves the k x k system a·c = b (a row-major, overwritten by its LU factors; b overwritten by
// the solution) by LU decomposition with partial pivoting. Returns false, with b all zero, when a
// pivot of the upper factor is exactly zero.
bool solveDenseLu(int k, double* a, double* b);
// LU decomposition in place with row exchanges recorded in pivots (k ints); false on an exactly
// zero pivot.
bool luDecompose(int k, double* a, int* pivots);
void luSolve(int k, const double* lu, const int* pivots, double* b);

// The polynomial through the samples' valid value and slope conditions, coefficients highest
// power first into `coefficients` (room for 2 per sample). Returns the number of coefficients;
// a singular system gives all zero coefficients.
int fitLineSearchPolynomial(const LineSearchSample* samples, int sampleCount, double* coefficients);
// Horner's rule.
double evaluatePolynomial(const double* coefficients, int count, double x);
// Lowers bestValue/bestAlpha by the polynomial's values on [lo, hi]: the ends, and for more than
// two coefficients 62 inner grid points refined three levels deep around the best one.
void minimizePolynomial(const double* coefficients, int count, double lo, double hi, int depth,
                        double& bestValue, double& bestAlpha);

} // namespace norv::QMRegistration
