#pragma once

#include <cstdint>
#include <vector>

namespace norv::QMRegistration {

class RowIntervals;
class NormalMatrix;

// A compressed-column matrix: the values and row indices of column j are the entries
// columnStart[j] .. columnStart[j + 1] - 1. Holds a sparse Jacobian (storage kind 0) or the upper
// triangle of a symmetric matrix (kind 1) for the Cholesky solver. Owned by one minimiser run;
// the finite-difference columns may be written concurrently, each by one worker.
struct SparseMatrix
{
    enum StorageKind : int
    {
        General = 0,
        Upper = 1,
        Lower = 2
    };

    int columnCount = 0;
    int rowCount = 0;
    int nonZeroCount = 0;
    int storageKind = General;
    std::vector<double> values;
    std::vector<int> rowIndex;
    std::vector<int> columnStart;

    // Sizes the three arrays (zeroed), kind General, column start 0 and the last set.
    // Throws std::bad_alloc when the count does not fit the int indices.
    void allocate(int columns, int rows, std::int64_t nonZeros);

    // Column j receives the rows of pattern j in their order, each with value 0. nonZeros must be
    // the total number of rows of all n patterns.
    static SparseMatrix fromColumnPattern(const RowIntervals* const* patterns, int n, int m,
                                          std::int64_t nonZeros);

    // The entries of JᵀJ that `normal`'s pattern holds, from this Jacobian; the pattern must have
    // been built from the same column patterns.
    void normalMatrix(NormalMatrix& normal) const;
    // g = Jᵀr: n values from m residuals.
    void gradient(const double* residuals, double* g) const;
    // y = J v: m values from n.
    void times(const double* v, double* y) const;
    // Multiplies every stored entry of column j by s[j].
    void scaleColumns(const double* s);
};

// Helpers on a dense row-major m x n Jacobian (entry of residual k and parameter j at k·n + j).
void denseNormalMatrix(const double* jacobian, int m, int n, NormalMatrix& normal);
void denseGradient(const double* jacobian, int m, int n, const double* residuals, double* g);
void denseTimes(const double* jacobian, int m, int n, const double* v, double* y);
void scaleDenseColumns(double* jacobian, int m, int n, const double* s);

} // namespace norv::QMRegistration
