#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace norv::QMRegistration {

// A set of residual rows as a run-length list of ints: the number k of intervals, then k pairs
// (first row, number of rows) in increasing row order, then -1. Rows 0 to 3 and row 10 are the
// list 2, 0, 4, 10, 1, -1. One list describes the rows whose residuals depend on a parameter
// (its Jacobian column pattern), and the rows an evaluation must compute. A plain value type;
// a finished list is only read, so any number of threads may share it.
class RowIntervals
{
public:
    RowIntervals() : runs{0, -1} {}

    // The rows of the given (first row, number of rows) pairs; they must be in increasing row
    // order and must not overlap. Touching runs are merged, runs of no rows dropped.
    RowIntervals(std::initializer_list<std::pair<int, int>> intervals);

    // The set of the given rows, which must be strictly increasing.
    static RowIntervals fromRows(const std::vector<int>& rows);

    // Adds `count` rows from `first` on; `first` must lie after every row already held.
    void append(int first, int count);

    int intervalCount() const { return runs[0]; }
    int first(int interval) const { return runs[1 + 2 * interval]; }
    int length(int interval) const { return runs[2 + 2 * interval]; }
    // Total number of rows over all intervals.
    std::int64_t rowCount() const { return rows; }
    // The encoded list, ending in -1.
    const std::vector<int>& list() const { return runs; }

    // True when the list is well formed and every row lies in [0, residualCount).
    bool isValidFor(int residualCount) const;

    bool operator==(const RowIntervals& other) const { return runs == other.runs; }

private:
    std::vector<int> runs;
    std::int64_t rows = 0;
};

// The interface between a registration problem and the bounded minimiser: a task owns a vector
// of n parameters, computes m residuals from any parameter vector and tells the minimiser the
// bounds of each parameter. The minimiser leaves the best vector it found in `parameters`.
// A run calls every operation on its own thread, except `evaluate`, which the columns of a sparse
// finite-difference Jacobian call concurrently from the workers of the main pool; a task that needs
// scratch memory there keeps one block per worker index (workerIndexCount of them) and selects it
// with currentWorkerIndex().
struct SparseMatrix;

class MinimizeTask
{
public:
    virtual ~MinimizeTask() = default;

    // Overwrites the entries of lower, upper and factor (n doubles each, pre-filled with
    // -1.7976931348623157e308, 1.7976931348623157e308 and -1) that this task bounds. A factor f > 0
    // keeps a parameter whose magnitude exceeds 0.01 between f·x and x/f in each step.
    virtual void getBounds(double* lower, double* upper, double* factor);

    // Writes the residuals at x (n doubles). previousParameter and changedParameter are -1 for a
    // plain evaluation; during a finite-difference Jacobian changedParameter is the moved parameter
    // and previousParameter the one the same worker moved in its previous call (0 at first), so a
    // task may refresh only values derived from those two. With `rows` set only those rows need
    // to be written. Must return for every point inside the bounds (writing a large finite value
    // for a residual it cannot compute) and give the same residuals for the same input.
    virtual void evaluate(const double* x, double* residuals, int previousParameter, int changedParameter,
                          const RowIntervals* rows) = 0;

    // The Jacobian at x from derivatives the task knows in closed form, written into the values of
    // `jacobian`, a compressed-column matrix laid out by the column patterns the run was given
    // (column j holds the rows of pattern j in their order), without any robust weighting.
    // Returns false when the task has none, and the minimiser takes finite differences.
    virtual bool analyticJacobian(const double* x, SparseMatrix& jacobian);

    // True when the minimiser should refine each step by the bounded line search.
    virtual bool isBounded() const { return false; }

    // Called with the current point at the start of every iteration.
    virtual void setParameters(const double* x);

    // Moves x (n doubles) inside [lower, upper]; called only through enforceBounds.
    virtual void moveIntoBounds(const double* lower, const double* upper, double* x);

    // Asks the bounds, pulls every bound inward by about a thousandth of its magnitude, and calls
    // moveIntoBounds when a parameter is not strictly inside its pulled bounds. Returns whether it
    // did so.
    bool enforceBounds();

    int parameterCount = 0;
    std::vector<double> parameters;
    int residualCount = 0;
    // Consecutive rows that are the components of one error (residualCount is a multiple of it):
    // the robust loss weighs them together by their length, as one term.
    int rowsPerTerm = 1;
};

} // namespace norv::QMRegistration
