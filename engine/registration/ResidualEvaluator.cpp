/*
 * Evaluates a task's residuals at a point and, on request, the cost, the Jacobian, its column
 * scaling and the gradient. The Jacobian comes from the task's closed form or from forward
 * differences, serially or on the main pool. With the robust loss, weights are derived from the
 * raw residuals and applied to the Jacobian rows, and only afterwards to the residuals themselves.
 * setUp must run before evaluate, since it binds the task and sizes the buffers that the Jacobian
 * paths share.
 */
#include "engine/registration/ResidualEvaluator.h"

#include "engine/registration/JacobianStorage.h"
#include "engine/registration/MinimizeTask.h"
#include "engine/registration/VectorHelpers.h"

#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace norv::QMRegistration {

double HuberLoss::termLength(const double* term) const
{
    double sum = 0.0;
    for (int i = 0; i < rowsPerTerm; ++i)
        sum += term[i] * term[i];
    return std::sqrt(sum);
}

// Sums the squared size up to the threshold a and 2·a·size - a² beyond it; the two branches meet
// at a² when the size equals a. With a = 1, a size of 3 counts 5 instead of 9. The factor one half
// is applied by evaluate.
double HuberLoss::cost(const double* residuals, std::size_t m) const
{
    double sum = 0.0;
    if (rowsPerTerm > 1) {
        const std::size_t g = static_cast<std::size_t>(rowsPerTerm);
        for (std::size_t k = 0; k + g <= m; k += g) {
            const double length = termLength(residuals + k);
            sum += length <= a ? length * length : 2.0 * a * length - aSquared;
        }
        return sum;
    }
    for (std::size_t k = 0; k < m; ++k) {
        const double magnitude = std::fabs(residuals[k]);
        sum += magnitude <= a ? residuals[k] * residuals[k] : 2.0 * a * magnitude - aSquared;
    }
    return sum;
}

void HuberLoss::rowWeights(const double* residuals, std::size_t m, double* weights) const
{
    if (rowsPerTerm > 1) {
        const std::size_t g = static_cast<std::size_t>(rowsPerTerm);
        // All rows of a term get the one weight of its length, so the term shrinks without
        // changing direction.
        for (std::size_t k = 0; k + g <= m; k += g)
            std::fill(weights + k, weights + k + g, rowWeight(termLength(residuals + k)));
        return;
    }
    for (std::size_t k = 0; k < m; ++k)
        weights[k] = rowWeight(residuals[k]);
}

double HuberLoss::rowWeight(double r) const
{
    // The square root is there because the weight gets squared in the least-squares sum: for a = 1
    // and a length of 4 it is 0.5, the weighted length is 2 and its square is a·r = 4. DBL_MIN
    // keeps the weight above zero when a / r vanishes.
    return r > a ? std::sqrt(std::max(a / r, DBL_MIN)) : 1.0;
}

void HuberLoss::reweight(double* residuals, std::size_t m) const
{
    if (rowsPerTerm > 1) {
        const std::size_t g = static_cast<std::size_t>(rowsPerTerm);
        for (std::size_t k = 0; k + g <= m; k += g) {
            // The length is taken once, before any row is scaled; measuring it again inside the
            // loop would give the later rows a different weight.
            const double length = termLength(residuals + k);
            if (length > a)
                for (std::size_t i = 0; i < g; ++i)
                    residuals[k + i] *= rowWeight(length);
        }
        return;
    }
    for (std::size_t k = 0; k < m; ++k)
        if (residuals[k] > a) residuals[k] *= rowWeight(residuals[k]);
}

// The step is a millionth of the value, but never less than the floor, which takes over below a
// magnitude of about 0.015. So 100 moves by 0.0001, and 0 still gets a nonzero step that the
// differences can be divided by.
double ResidualEvaluator::differenceStep(double v)
{
    return std::max(std::fabs(v * 1e-6), 1.4901161193847656e-8);
}

// Binds the evaluator to one task and sizes every buffer for its n and m. The task and the scaling
// array are used by later evaluate calls, so both must outlive them. A task whose parameterCount
// or residualCount changes needs another setUp.
void ResidualEvaluator::setUp(MinimizeTask& t, double* columnScaling, const HuberLoss& loss)
{
    task = &t;
    scaling = columnScaling;
    huber = loss;
    huber.rowsPerTerm = std::max(1, t.rowsPerTerm);
    n = t.parameterCount;
    m = t.residualCount;
    assert(n >= 0 && m >= 0);
    differenceResiduals.assign(static_cast<size_t>(m), 0.0);
    serialPoint.assign(static_cast<size_t>(n), 0.0);
    rowWeights.assign(static_cast<size_t>(m), 1.0);
    // Worker indices do not change once the pools run; before that only index 0 exists.
    slots = std::vector<WorkerSlot>(static_cast<size_t>(std::max(1, workerIndexCount.load())));
    jacobianCount = 0;
}

void ResidualEvaluator::release()
{
    differenceResiduals = {};
    serialPoint = {};
    rowWeights = {};
    slots = {};
}

bool ResidualEvaluator::evaluate(const double* x, double* residuals, double* gradient,
                                 JacobianStorage* jacobian, double& cost, bool computeScaling, bool robust,
                                 bool parallel)
{
    // A plain evaluation of all rows. These residuals are also the baseline that the forward
    // differences subtract.
    task->evaluate(x, residuals, -1, -1, nullptr);

    if (jacobian) {
        // The Jacobian rows carry the weights that the reweighting below gives the residuals,
        // both taken from the unweighted residuals at x.
        if (robust)
            huber.rowWeights(residuals, static_cast<size_t>(m), rowWeights.data());
        else
            std::fill(rowWeights.begin(), rowWeights.end(), 1.0);
        // A dense Jacobian is always differenced here. A sparse one is first offered to the task;
        // its closed-form values arrive unweighted and need weighColumns, while the difference
        // paths weigh each entry as they write it.
        if (!jacobian->sparse())
            denseJacobian(x, residuals, *jacobian, computeScaling);
        else if (analyticJacobian(x, *jacobian))
            weighColumns(*jacobian, computeScaling, parallel);
        else if (parallel && n > 4)
            parallelJacobian(x, residuals, *jacobian, computeScaling);
        else
            sparseJacobian(x, residuals, *jacobian, computeScaling);
    }

    // This has to follow the Jacobian: reweighting overwrites the residuals, and differences taken
    // against weighted values would be wrong. The cost likewise reads them before they are scaled.
    if (robust) {
        cost = 0.5 * huber.cost(residuals, static_cast<size_t>(m));
        huber.reweight(residuals, static_cast<size_t>(m));
    } else {
        cost = 0.5 * squaredNorm(residuals, m);
    }

    // By now both the Jacobian and the residuals carry the weights, so their product is the
    // gradient of the weighted problem.
    if (gradient && jacobian) jacobian->gradient(residuals, gradient);
    return true;
}

void ResidualEvaluator::denseJacobian(const double* x, const double* r, JacobianStorage& jacobian,
                                      bool computeScaling)
{
    double* values = jacobian.denseValues();
    double* point = serialPoint.data();
    double* buffer = differenceResiduals.data();
    for (int j = 0; j < n; ++j) point[j] = x[j];
    const size_t stride = static_cast<size_t>(n);
    int previous = 0;
    for (int j = 0; j < n; ++j) {
        const double h = differenceStep(x[j]);
        point[j] = x[j] + h;
        task->evaluate(point, buffer, previous, j, nullptr);
        // Restoring from x instead of subtracting h leaves no rounding error behind for the next
        // columns.
        point[j] = x[j];
        previous = j;
        double sum = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(m); ++k) {
            const double v = rowWeights[k] * (buffer[k] - r[k]) / h;
            // The dense matrix is stored row by row, n values to a row, so one column is written
            // with stride n.
            values[k * stride + j] = v;
            sum += v * v;
        }
        // Adding 1 to the column norm keeps the scaling finite for a parameter that moves no
        // residual: norm 0 gives 1, norm 3 gives 0.25.
        if (computeScaling) scaling[j] = 1.0 / (std::sqrt(sum) + 1.0);
    }
}

bool ResidualEvaluator::analyticJacobian(const double* x, JacobianStorage& jacobian)
{
    // The layout must exist before the task can write into it. If the task returns false, the
    // difference paths reuse this matrix and overwrite every entry.
    jacobian.ensureSparseMatrix();
    return task->analyticJacobian(x, jacobian.sparseMatrix());
}

void ResidualEvaluator::weighColumns(JacobianStorage& jacobian, bool computeScaling, bool parallel)
{
    SparseMatrix& matrix = jacobian.sparseMatrix();
    const RowIntervals* const* patterns = jacobian.columnPatterns();
    auto column = [&](int j) {
        const RowIntervals& pattern = *patterns[j];
        double* values = matrix.values.data() + matrix.columnStart[j];
        double sum = 0.0;
        // p counts stored entries while row follows the pattern: for rows 0 to 3 and 10, row 10 is
        // entry 4. The weights are indexed by row, the values by p.
        for (int i = 0, p = 0; i < pattern.intervalCount(); ++i)
            for (int row = pattern.first(i), end = row + pattern.length(i); row < end; ++row, ++p) {
                const double v = rowWeights[row] * values[p];
                values[p] = v;
                sum += v * v;
            }
        if (computeScaling) scaling[j] = 1.0 / (std::sqrt(sum) + 1.0);
    };
    // Each column is its own; the order of the columns changes nothing. Weighing an entry is a
    // multiplication: only a Jacobian of many entries pays for waking the workers.
    constexpr std::size_t parallelEntries = 1 << 16;
    if (parallel && n > 4 && matrix.values.size() >= parallelEntries)
        ThreadPool::parallelFor(poolMain, 0, n, column, LoopSchedule::Strides, {}, maxTasks);
    else
        for (int j = 0; j < n; ++j) column(j);
}

// Differences one column. The point must equal x on entry and is put back before returning, so
// callers can reuse it for the next column. The buffer is indexed by residual row, and only rows
// of the pattern are read, because the task may leave the others with values from an earlier
// column.
void ResidualEvaluator::sparseJacobianColumn(int j, double* point, double* buffer, int previous,
                                             const double* r, JacobianStorage& jacobian, bool computeScaling)
{
    const RowIntervals& pattern = *jacobian.columnPatterns()[j];
    const double xj = point[j];
    const double h = differenceStep(xj);
    point[j] = xj + h;
    task->evaluate(point, buffer, previous, j, &pattern);
    point[j] = xj;

    SparseMatrix& matrix = jacobian.sparseMatrix();
    double* values = matrix.values.data() + matrix.columnStart[j];
    double sum = 0.0;
    for (int i = 0, p = 0; i < pattern.intervalCount(); ++i)
        for (int row = pattern.first(i), end = row + pattern.length(i); row < end; ++row, ++p) {
            const double v = rowWeights[row] * (buffer[row] - r[row]) / h;
            values[p] = v;
            sum += v * v;
        }
    if (computeScaling) scaling[j] = 1.0 / (std::sqrt(sum) + 1.0);
}

void ResidualEvaluator::sparseJacobian(const double* x, const double* r, JacobianStorage& jacobian,
                                       bool computeScaling)
{
    jacobian.ensureSparseMatrix();
    double* point = serialPoint.data();
    for (int j = 0; j < n; ++j) point[j] = x[j];
    int previous = 0;
    for (int j = 0; j < n; ++j) {
        sparseJacobianColumn(j, point, differenceResiduals.data(), previous, r, jacobian, computeScaling);
        previous = j;
    }
}

void ResidualEvaluator::parallelJacobian(const double* x, const double* r, JacobianStorage& jacobian,
                                         bool computeScaling)
{
    jacobian.ensureSparseMatrix();
    // A new number tells each worker slot that the point it holds belongs to an earlier Jacobian.
    ++jacobianCount;
    // Every column writes only its own entries and scaling value, and each worker its own slot,
    // so the result is the serial one bit for bit whichever worker computes a column.
    auto column = [&](int j) {
        const int index = currentWorkerIndex();
        assert(index >= 0 && static_cast<size_t>(index) < slots.size());
        WorkerSlot& slot = slots[static_cast<size_t>(index)];
        // A slot gets its memory when its worker first computes a column, so workers that take no
        // part cost nothing.
        if (slot.point.empty() && n > 0) {
            slot.point.resize(static_cast<size_t>(n));
            slot.residuals.resize(static_cast<size_t>(m));
        }
        // x is copied once per worker and Jacobian, not once per column; that is enough because
        // sparseJacobianColumn restores the point each time.
        if (slot.jacobian != jacobianCount) {
            std::copy(x, x + n, slot.point.begin());
            slot.previous = 0;
            slot.jacobian = jacobianCount;
        }
        sparseJacobianColumn(j, slot.point.data(), slot.residuals.data(), slot.previous, r, jacobian,
                             computeScaling);
        // Kept per slot because a worker's columns need not be consecutive, and the task must be
        // told which parameter this worker moved last.
        slot.previous = j;
    };
    ThreadPool::parallelFor(poolMain, 0, n, column, LoopSchedule::Strides, {}, maxTasks);
}

} // namespace norv::QMRegistration
