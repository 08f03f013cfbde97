#pragma once

#include "engine/registration/SparseMatrix.h"

#include <cstdint>
#include <vector>

namespace norv::QMRegistration {

class RowIntervals;
class NormalMatrix;

// One Jacobian of a minimiser run: a dense row-major m x n array, or, when the run was given one
// column pattern per parameter, a compressed-column matrix whose structure is built by the first
// Jacobian evaluation and whose values later evaluations overwrite. Owned by the minimiser state
// (or its line search); the finite-difference columns write it concurrently, one column each.
class JacobianStorage
{
public:
    // Dense when columnPatterns is null, else sparse over the n patterns (which the storage
    // borrows; they must outlive it). nonZeroCount is the total number of rows of all patterns.
    void setUp(int m, int n, const RowIntervals* const* columnPatterns, std::int64_t nonZeroCount);
    void release();

    int rowCount() const { return m; }
    int columnCount() const { return n; }
    bool sparse() const { return isSparse; }
    const RowIntervals* const* columnPatterns() const { return patterns; }

    // Builds the sparse matrix's structure if it does not exist yet.
    void ensureSparseMatrix();
    bool hasSparseMatrix() const { return matrixBuilt; }
    // Entry of residual k and parameter j at k·n + j; only for a dense storage.
    double* denseValues() { return dense.data(); }
    const double* denseValues() const { return dense.data(); }
    // Only for a sparse storage whose matrix exists.
    SparseMatrix& sparseMatrix() { return matrix; }
    const SparseMatrix& sparseMatrix() const { return matrix; }

    // JᵀJ into `normal` (whose pattern must match this storage), g = Jᵀr, y = J v and the column
    // scaling, on whichever form the storage has.
    void normalMatrix(NormalMatrix& normal) const;
    void gradient(const double* residuals, double* g) const;
    void times(const double* v, double* y) const;
    void scaleColumns(const double* s);

private:
    int m = 0;
    int n = 0;
    bool isSparse = false;
    const RowIntervals* const* patterns = nullptr;
    std::int64_t nonZeros = 0;
    std::vector<double> dense;
    SparseMatrix matrix;
    bool matrixBuilt = false;
};

} // namespace norv::QMRegistration
