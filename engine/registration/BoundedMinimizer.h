#pragma once

#include "engine/registration/BoundedLineSearch.h"
#include "engine/registration/JacobianStorage.h"
#include "engine/registration/MinimizerOptions.h"
#include "engine/registration/NormalMatrix.h"
#include "engine/registration/ResidualEvaluator.h"
#include "engine/registration/SparseCholesky.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace norv::QMRegistration {

class MinimizeTask;
class RowIntervals;

// The bounded Levenberg-Marquardt minimiser that every registration task shares: a trust-radius
// method on a finite-difference Jacobian with column scaling, damped normal equations solved by a
// sparse Cholesky factorisation, box and relative bounds applied by clamping every new point, and
// for tasks that report isBounded an Armijo line search along the clamped step.
// The state of one run; the caller keeps it (usually on its stack) and may run it again after a
// run has ended. A run is synchronous on the caller's thread; only the columns of a sparse
// Jacobian spread over the main pool.
class BoundedMinimizer
{
public:
    using ProgressCallback = std::function<void(double)>;

    // Minimises the task from its parameter vector, which receives the point of the lowest
    // accepted cost. columnPatterns: one RowIntervals per parameter (the rows that depend on it),
    // or null for a dense Jacobian; nonZeroCount: the total number of rows over all patterns.
    // progressRange: the stage's span, or null (the callback then receives -1 every iteration).
    // The callback, which may be empty, is called on this thread once per iteration.
    MinimizerStopCode minimize(MinimizeTask& task, const MinimizerOptions& options,
                               const RowIntervals* const* columnPatterns = nullptr,
                               std::int64_t nonZeroCount = 0, const ProgressSpan* progressRange = nullptr,
                               ProgressCallback progress = {});

    // Sets up every buffer of a run; minimize calls it. Exposed with release for tests.
    void initialize(const MinimizerOptions& options, MinimizeTask& task,
                    const RowIntervals* const* columnPatterns, std::int64_t nonZeroCount);
    void release();

    // What the last (or the running) run reached; readable from the task's callbacks.
    double radius() const { return trustRadius; }
    double decreaseFactor() const { return radiusDecrease; }
    int iterationCount() const { return iterations; }
    MinimizerStopCode stopCode() const { return stop; }
    double cost() const { return currentCost; }
    double projectedGradientNorm() const { return gradientNorm; }
    // The damping diagonal D of the last step.
    const std::vector<double>& diagonal() const { return diag; }
    // The normal matrix of the run (its pattern and the values of the last step).
    const NormalMatrix& normalMatrix() const { return normal; }

    // The trust radius after a step accepted with gain ratio rho, before the upper limit.
    static double grownRadius(double radius, double rho);

private:
    void evaluateWithJacobian(bool first);
    // x is the line search's last trial: its residuals, gradient, cost and Jacobian become x's.
    void takeTrialJacobian();
    // What follows a fresh Jacobian at x: the column scaling, the projected gradient's norm.
    void jacobianEvaluated();
    // The Jacobian at x again after the line search wrote its trials into it.
    void restoreJacobian();
    bool computeStep();
    // Decrease of the quadratic model for a step in scaled units: -Σ (0.5 y + r) y with y = J step.
    double predictedDecrease(const double* scaledStep);
    void reportProgress();

    MinimizeTask* task = nullptr;
    const MinimizerOptions* options = nullptr;
    int iterations = 0;
    double gradientNorm = 0.0;
    bool lastStepAccepted = false;
    bool stepValid = false;
    int invalidSteps = 0;
    MinimizerStopCode stop = MinimizerStopCode::Running;
    ResidualEvaluator evaluator;
    BoundedLineSearch lineSearch;
    SparseCholesky solver;
    int n = 0;
    int m = 0;
    std::vector<double> residuals, product, candidateResiduals; // m each
    double currentCost = 0.0;
    double candidateCost = 0.0;
    double bestCost = 0.0;
    double modelDecrease = 0.0;
    double pointNorm = 0.0;
    JacobianStorage jacobian; // shared with the line search
    std::vector<double> x, candidate;
    std::vector<double> upper, lower, factor;
    std::vector<double> projected, difference;
    std::vector<double> gradient;
    std::vector<double> step;          // δ, in parameter units
    std::vector<double> solution;      // -u, in scaled units
    std::vector<double> plainSolution; // the step before parameters on their bounds were held
    double plainDecrease = 0.0;
    std::vector<unsigned char> held; // parameters held on their bounds for this step
    std::vector<double> scaling;
    double trustRadius = 10000.0;
    double minRadius = 0.0;
    double maxRadius = 1e16;
    double minDiagonal = 1e-8;
    double maxDiagonal = 1e32;
    double radiusDecrease = 2.0;
    bool reuseDiagonal = false;
    std::vector<double> diag;
    std::vector<double> damping;
    NormalMatrix normal;
    bool normalCurrent = false; // normal holds JᵀJ of the current Jacobian
    std::vector<double> rightHandSide;
    const ProgressSpan* span = nullptr;
    double progressValue = 0.0;
    ProgressCallback callback;
};

} // namespace norv::QMRegistration
