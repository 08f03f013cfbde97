#include "engine/registration/BoundedMinimizer.h"

#include "engine/registration/MinimizeTask.h"
#include "engine/registration/VectorHelpers.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace norv::QMRegistration {
namespace {

// Parameters from which a sparse problem is solved in the fill-reducing order.
constexpr int fillReducingSize = 96;

} // namespace

void BoundedMinimizer::initialize(const MinimizerOptions& opts, MinimizeTask& t,
                                  const RowIntervals* const* columnPatterns, std::int64_t nonZeroCount)
{
    task = &t;
    options = &opts;
    n = t.parameterCount;
    m = t.residualCount;
    assert(n >= 0 && m >= 0 && t.parameters.size() == static_cast<size_t>(n));
    if (columnPatterns) {
        std::int64_t total = 0;
        for (int j = 0; j < n; ++j) {
            assert(columnPatterns[j] && columnPatterns[j]->isValidFor(m));
            total += columnPatterns[j]->rowCount();
        }
        assert(total == nonZeroCount);
        nonZeroCount = total;
    }

    trustRadius = 10000.0;
    maxRadius = 1e16;
    minRadius = opts.minTrustRadius;
    minDiagonal = 1e-8;
    maxDiagonal = 1e32;
    radiusDecrease = 2.0;
    reuseDiagonal = false;
    iterations = 0;
    invalidSteps = 0;
    gradientNorm = 0.0;
    lastStepAccepted = false;
    stepValid = false;
    stop = MinimizerStopCode::Running;

    const size_t un = static_cast<size_t>(n), um = static_cast<size_t>(m);
    lower.assign(un, -DBL_MAX);
    upper.assign(un, DBL_MAX);
    factor.assign(un, -1.0);
    scaling.assign(un, 1.0);
    x = t.parameters;
    t.getBounds(lower.data(), upper.data(), factor.data());

    pointNorm = -1.0;
    currentCost = candidateCost = bestCost = DBL_MAX;
    modelDecrease = 0.0;
    residuals.assign(um, 0.0);
    product.assign(um, 0.0);
    candidateResiduals.assign(um, 0.0);
    candidate.assign(un, 0.0);
    projected.assign(un, 0.0);
    difference.assign(un, 0.0);
    gradient.assign(un, 0.0);
    step.assign(un, 0.0);
    solution.assign(un, 0.0);
    plainSolution.assign(un, 0.0);
    held.assign(un, 0);
    diag.assign(un, 0.0);
    damping.assign(un, 0.0);
    rightHandSide.assign(un, 0.0);

    jacobian.setUp(m, n, columnPatterns, nonZeroCount);
    normal = columnPatterns ? NormalMatrix::fromColumnPatterns(columnPatterns, n) : NormalMatrix::full(n);
    normalCurrent = false;
    HuberLoss loss;
    if (opts.useRobustLoss) loss = {opts.robustLossScale, opts.robustLossScale * opts.robustLossScale};
    evaluator.setUp(t, scaling.data(), loss);
    lineSearch.setUp(&evaluator, &opts, m, n, columnPatterns, nonZeroCount, opts.useRobustLoss, &jacobian);
    // A small problem keeps the fixed order it has always been solved in, to the last bit; a
    // large sparse one (a rig of dozens of views) would fill the factor in without the
    // fill-reducing order.
    solver.setUp(columnPatterns && n >= fillReducingSize ? SparseCholesky::FillReducing : SparseCholesky::Reversed, n);
}

void BoundedMinimizer::release()
{
    evaluator.release();
    lineSearch.release();
    solver.setUp(SparseCholesky::Reversed, 0);
    jacobian.release();
    normal = {};
    for (std::vector<double>* v : {&residuals, &product, &candidateResiduals, &x, &candidate, &upper, &lower,
                                   &factor, &projected, &difference, &gradient, &step, &solution,
                                   &plainSolution, &scaling, &diag, &damping, &rightHandSide})
        *v = {};
}

double BoundedMinimizer::grownRadius(double radius, double rho)
{
    const double t = 1.5 * rho - 0.75;
    return radius / std::max(1.0 / 3.0, 1.0 - t * t * t - 0.25 * rho);
}

void BoundedMinimizer::evaluateWithJacobian(bool first)
{
    evaluator.evaluate(x.data(), residuals.data(), gradient.data(), &jacobian, currentCost, first,
                       options->useRobustLoss, true);
    jacobianEvaluated();
}

void BoundedMinimizer::takeTrialJacobian()
{
    std::copy(lineSearch.trialResiduals().begin(), lineSearch.trialResiduals().end(), residuals.begin());
    std::copy(lineSearch.trialGradient().begin(), lineSearch.trialGradient().end(), gradient.begin());
    currentCost = lineSearch.trialCost();
    jacobianEvaluated();
}

void BoundedMinimizer::jacobianEvaluated()
{
    jacobian.scaleColumns(scaling.data());
    lineSearch.clearJacobianWritten();
    normalCurrent = false;
    // The gradient is added, not subtracted, in this measure of stationarity under the bounds.
    boundedAdd(projected.data(), x.data(), gradient.data(), lower.data(), upper.data(), factor.data(), n);
    subtractVectors(difference.data(), x.data(), projected.data(), n);
    gradientNorm = maxAbs(difference.data(), n);
}

void BoundedMinimizer::restoreJacobian()
{
    // The residuals, the gradient, the cost and the normal matrix of x are still those of the
    // Jacobian that was overwritten, and the evaluation gives the same values again; only the
    // Jacobian itself is written, its residuals into scratch.
    double cost = 0.0;
    evaluator.evaluate(x.data(), candidateResiduals.data(), nullptr, &jacobian, cost, false,
                       options->useRobustLoss, true);
    jacobian.scaleColumns(scaling.data());
    lineSearch.clearJacobianWritten();
}

bool BoundedMinimizer::computeStep()
{
    // A rejected step keeps the Jacobian, so N and Jᵀr are formed once per accepted point.
    if (!normalCurrent) {
        jacobian.normalMatrix(normal);
        jacobian.gradient(residuals.data(), rightHandSide.data());
        normalCurrent = true;
    }
    if (!reuseDiagonal)
        for (int j = 0; j < n; ++j) {
            const double njj = normal.values[normal.columnStart[j + 1] - 1]; // the diagonal ends column j
            diag[j] = njj < minDiagonal ? minDiagonal : (maxDiagonal < njj ? maxDiagonal : njj);
        }
    for (int j = 0; j < n; ++j) damping[j] = diag[j] / trustRadius;
    if (!solver.solve(normal, solution.data(), rightHandSide.data(), damping.data())) return false;
    for (int j = 0; j < n; ++j) solution[j] = -solution[j];
    reuseDiagonal = true;
    double decrease = predictedDecrease(solution.data());

    // A parameter on a box bound that the step pushes outward would be clamped back, while the
    // others keep the part of the step that was meant to go with its move; beside a constrained
    // minimum the steps then stall. Such parameters are held and the rest solved again, until no
    // free parameter is pushed outward. Without an active bound the step is the plain one.
    std::fill(held.begin(), held.end(), 0);
    bool anyHeld = false;
    for (;;) {
        bool newlyHeld = false;
        for (int j = 0; j < n; ++j) {
            const double move = scaling[j] * solution[j];
            if (!held[j] && ((x[j] <= lower[j] && move < 0.0) || (x[j] >= upper[j] && move > 0.0))) {
                held[j] = 1;
                newlyHeld = true;
            }
        }
        if (!newlyHeld) break;
        if (!anyHeld) {
            plainSolution = solution;
            plainDecrease = decrease;
            anyHeld = true;
        }
        if (!solver.solve(normal, solution.data(), rightHandSide.data(), damping.data(), held.data())) {
            decrease = 0.0; // falls back to the plain step below
            break;
        }
        for (int j = 0; j < n; ++j) solution[j] = -solution[j];
        decrease = predictedDecrease(solution.data());
    }
    // At a constrained minimum the held step predicts nothing; the plain step, clamped to
    // nothing, then lets the cost-change test end the run.
    if (anyHeld && !(decrease > 0.0)) {
        solution = plainSolution;
        decrease = plainDecrease;
    }

    modelDecrease = decrease;
    stepValid = modelDecrease > 0.0;
    if (stepValid) {
        for (int j = 0; j < n; ++j) step[j] = scaling[j] * solution[j];
        invalidSteps = 0;
    }
    return true;
}

double BoundedMinimizer::predictedDecrease(const double* scaledStep)
{
    jacobian.times(scaledStep, product.data());
    double sum = 0.0;
    for (int k = 0; k < m; ++k) sum += (0.5 * product[k] + residuals[k]) * product[k];
    return -sum;
}

void BoundedMinimizer::reportProgress()
{
    if (span) {
        progressValue += (span->end - progressValue) * 0.1;
        if (callback && span->divisor > 0.0) callback(progressValue / span->divisor);
    } else if (callback) {
        callback(-1.0);
    }
}

MinimizerStopCode BoundedMinimizer::minimize(MinimizeTask& t, const MinimizerOptions& opts,
                                             const RowIntervals* const* columnPatterns,
                                             std::int64_t nonZeroCount, const ProgressSpan* progressRange,
                                             ProgressCallback progress)
{
    initialize(opts, t, columnPatterns, nonZeroCount);
    span = progressRange;
    progressValue = span ? span->start : 0.0;
    callback = std::move(progress);
    const bool robust = opts.useRobustLoss;

    std::fill(step.begin(), step.end(), 0.0);
    pointNorm = std::sqrt(squaredNorm(x.data(), n));
    evaluateWithJacobian(true);
    lastStepAccepted = true;
    stepValid = true;

    for (;;) {
        if (lastStepAccepted && currentCost < bestCost) {
            bestCost = currentCost;
            std::copy(x.begin(), x.end(), t.parameters.begin());
        }
        t.setParameters(x.data());

        if (iterations >= opts.maxIterations) {
            stop = MinimizerStopCode::MaxIterationsReached;
            break;
        }
        if (opts.minTrustRadius >= trustRadius) {
            stop = MinimizerStopCode::TrustRadiusTooSmall;
            break;
        }
        if (lastStepAccepted && opts.gradientTolerance >= gradientNorm) {
            stop = MinimizerStopCode::GradientToleranceReached;
            break;
        }
        reportProgress();
        ++iterations;
        stop = MinimizerStopCode::Running;
        lastStepAccepted = false;
        stepValid = false;

        if (!computeStep()) {
            stop = MinimizerStopCode::LinearSolverFailed;
            break;
        }
        if (!stepValid) {
            // Nothing changes, so the next iteration computes the same step until the limit.
            if (++invalidSteps >= opts.maxInvalidSteps) {
                stop = MinimizerStopCode::TooManyInvalidSteps;
                break;
            }
            continue;
        }

        if (t.isBounded()) {
            boundedAdd(candidate.data(), x.data(), step.data(), lower.data(), upper.data(), factor.data(), n);
            subtractVectors(step.data(), candidate.data(), x.data(), n);
            double alpha = 1.0;
            if (lineSearch.search(currentCost, x.data(), step.data(),
                                  dotProduct(gradient.data(), step.data(), n), alpha))
                for (int j = 0; j < n; ++j) step[j] *= alpha;
        }

        boundedAdd(candidate.data(), x.data(), step.data(), lower.data(), upper.data(), factor.data(), n);
        // The line search's last trial is most often the candidate itself: its cost, and once
        // the step is taken its residuals, gradient and Jacobian, are the candidate's to the bit.
        const bool atTrial = t.isBounded() && lineSearch.holdsTrialAt(candidate.data());
        if (atTrial)
            candidateCost = lineSearch.trialCost();
        else
            evaluator.evaluate(candidate.data(), candidateResiduals.data(), nullptr, nullptr, candidateCost, false,
                               robust, false);

        subtractVectors(difference.data(), x.data(), candidate.data(), n);
        const double stepNorm = std::sqrt(squaredNorm(difference.data(), n));
        const double costChange = currentCost - candidateCost;
        if (std::fabs(costChange) <= currentCost * opts.functionTolerance) {
            stop = MinimizerStopCode::FunctionToleranceReached;
            break;
        }
        if (stepNorm <= opts.parameterTolerance * (pointNorm + opts.parameterTolerance)) {
            stop = MinimizerStopCode::ParameterToleranceReached;
            break;
        }

        // The best cost is the current one once a point has been taken (an accepted step always
        // lowers it); before that it is the largest double, so a start without a finite cost
        // takes the first finite candidate.
        const double rho = (bestCost - candidateCost) / modelDecrease;
        if (rho > opts.minRelativeDecrease) {
            x.swap(candidate);
            pointNorm = std::sqrt(squaredNorm(x.data(), n));
            if (atTrial)
                takeTrialJacobian();
            else
                evaluateWithJacobian(false);
            trustRadius = std::min(grownRadius(trustRadius, rho), maxRadius);
            radiusDecrease = 2.0;
            reuseDiagonal = false;
            lastStepAccepted = true;
        } else {
            // The line search evaluated its trials into the Jacobian; the next step is taken
            // from x again and needs x's.
            if (lineSearch.wroteJacobian()) restoreJacobian();
            trustRadius /= radiusDecrease;
            radiusDecrease *= 2.0;
            reuseDiagonal = true;
        }
    }

    release();
    callback = {};
    span = nullptr;
    return stop;
}

} // namespace norv::QMRegistration
