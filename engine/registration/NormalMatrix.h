#pragma once

#include <cstdint>
#include <vector>

namespace norv::QMRegistration {

class RowIntervals;

// The upper triangle of the normal matrix N = JᵀJ, column by column: column c holds the rows
// r <= c whose parameters share residual rows with parameter c, in increasing order, the diagonal
// always last. A pair without shared rows is exactly 0 in N and is not stored, so a problem whose
// parameters touch few residuals keeps memory in proportion to its coupled pairs instead of n².
// For each stored pair the pattern also keeps where the shared rows lie in the two Jacobian
// columns, so N is formed without searching. Owned by one minimiser run, used on its thread.
class NormalMatrix
{
public:
    // Every pair i <= j: the pattern for a dense Jacobian.
    static NormalMatrix full(int n);
    // The normal-matrix pattern of a sparse Jacobian with the given n column patterns (each the
    // rows that depend on one parameter).
    static NormalMatrix fromColumnPatterns(const RowIntervals* const* patterns, int n);
    // The full pattern holding the upper triangle of a dense symmetric n x n row-major array.
    static NormalMatrix fromDense(int n, const double* rowMajor);

    int size() const { return n; }
    std::int64_t entryCount() const { return static_cast<std::int64_t>(rowIndex.size()); }
    // N(row, column) for any pair (the matrix is symmetric); 0 for a pair that is not stored.
    double value(int row, int column) const;
    // Bytes held by the pattern and the values.
    std::int64_t memoryBytes() const;

    std::vector<std::int64_t> columnStart; // n + 1 entries
    std::vector<int> rowIndex;
    std::vector<double> values;

    // Shared rows of entry e, for a sparse Jacobian: the triples (offset in the row parameter's
    // column, offset in the column parameter's column, number of rows) that fill
    // runs[runStart[e] .. runStart[e + 1]), in increasing row order. Empty for the full pattern.
    std::vector<std::int64_t> runStart;
    std::vector<int> runs;

private:
    int n = 0;
};

} // namespace norv::QMRegistration
