/*
 * Builds compressed-column matrices and computes the products a least-squares step takes from a
 * Jacobian: JᵀJ on a given pattern, Jᵀr, Jv and column scaling. Each product exists for the sparse
 * storage and for a dense row-major array. The results go to buffers of the caller, which must
 * already have the right size, and the normal matrix must have its pattern before its values are
 * computed.
 */
#include "engine/registration/SparseMatrix.h"

#include "engine/registration/MinimizeTask.h"
#include "engine/registration/NormalMatrix.h"

#include <cassert>
#include <climits>
#include <cstddef>
#include <new>

namespace norv::QMRegistration {

void SparseMatrix::allocate(int columns, int rows, std::int64_t nonZeros)
{
    assert(columns >= 0 && rows >= 0 && nonZeros >= 0);
    // The check comes before any member changes, so a matrix that is too large leaves the old
    // contents intact.
    if (nonZeros > INT_MAX) throw std::bad_alloc();
    columnCount = columns;
    rowCount = rows;
    nonZeroCount = static_cast<int>(nonZeros);
    storageKind = General;
    values.assign(static_cast<size_t>(nonZeros), 0.0);
    rowIndex.assign(static_cast<size_t>(nonZeros), 0);
    // The inner column starts are only zeros here; whoever fills the matrix must set them before a
    // column is read.
    columnStart.assign(static_cast<size_t>(columns) + 1, 0);
    columnStart[static_cast<size_t>(columns)] = nonZeroCount;
}

// Intervals are expanded in order: one starting at row 2 with length 3 and one at row 7 with
// length 1 give the rows 2, 3, 4, 7.
SparseMatrix SparseMatrix::fromColumnPattern(const RowIntervals* const* patterns, int n, int m,
                                             std::int64_t nonZeros)
{
    SparseMatrix matrix;
    matrix.allocate(n, m, nonZeros);
    int next = 0;
    for (int j = 0; j < n; ++j) {
        matrix.columnStart[j] = next;
        const RowIntervals& pattern = *patterns[j];
        for (int i = 0; i < pattern.intervalCount(); ++i) {
            const int first = pattern.first(i), end = first + pattern.length(i);
            for (int row = first; row < end; ++row) {
                assert(next < matrix.nonZeroCount);
                matrix.rowIndex[next++] = row;
            }
        }
    }
    assert(next == matrix.nonZeroCount);
    return matrix;
}

void SparseMatrix::normalMatrix(NormalMatrix& normal) const
{
    const int n = normal.size();
    assert(n == columnCount);
    for (int c = 0; c < n; ++c) {
        const double* columnC = values.data() + columnStart[c];
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e) {
            const double* columnR = values.data() + columnStart[normal.rowIndex[e]];
            double sum = 0.0;
            // A run is a triple: offset in column r, offset in column c, length. If column r has
            // rows 2, 3, 4 and column c rows 3, 4, 9, the run (1, 0, 2) multiplies the shared rows
            // 3 and 4 without comparing indices. An entry without runs gets 0.
            for (std::int64_t t = normal.runStart[e]; t < normal.runStart[e + 1]; t += 3) {
                const double* a = columnR + normal.runs[t];
                const double* b = columnC + normal.runs[t + 1];
                for (int k = 0, len = normal.runs[t + 2]; k < len; ++k) sum += a[k] * b[k];
            }
            normal.values[e] = sum;
        }
    }
}

// A column without entries gives 0.
void SparseMatrix::gradient(const double* residuals, double* g) const
{
    for (int j = 0; j < columnCount; ++j) {
        double sum = 0.0;
        for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) sum += values[p] * residuals[rowIndex[p]];
        g[j] = sum;
    }
}

void SparseMatrix::times(const double* v, double* y) const
{
    // Columns add into y piece by piece, so it must start at zero and must not overlap v.
    for (int k = 0; k < rowCount; ++k) y[k] = 0.0;
    for (int j = 0; j < columnCount; ++j)
        for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) y[rowIndex[p]] += values[p] * v[j];
}

void SparseMatrix::scaleColumns(const double* s)
{
    for (int j = 0; j < columnCount; ++j)
        for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) values[p] *= s[j];
}

// The dense case needs no runs, since two columns share every row; only the entries in the pattern
// are computed.
void denseNormalMatrix(const double* jacobian, int m, int n, NormalMatrix& normal)
{
    assert(normal.size() == n && normal.runs.empty());
    const size_t stride = static_cast<size_t>(n);
    for (int c = 0; c < n; ++c)
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e) {
            const int r = normal.rowIndex[e];
            double sum = 0.0;
            for (size_t k = 0; k < static_cast<size_t>(m); ++k)
                sum += jacobian[k * stride + r] * jacobian[k * stride + c];
            normal.values[e] = sum;
        }
}

void denseGradient(const double* jacobian, int m, int n, const double* residuals, double* g)
{
    // The index is computed in size_t, because m times n can exceed the range of int. With n = 3,
    // residual 2 and parameter 1 are at 2 · 3 + 1 = 7.
    const size_t stride = static_cast<size_t>(n);
    for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(m); ++k) sum += jacobian[k * stride + j] * residuals[k];
        g[j] = sum;
    }
}

// Rows lie together in memory, so each y[k] is finished in one pass and y needs no clearing,
// unlike in the sparse product.
void denseTimes(const double* jacobian, int m, int n, const double* v, double* y)
{
    const size_t stride = static_cast<size_t>(n);
    for (size_t k = 0; k < static_cast<size_t>(m); ++k) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += jacobian[k * stride + j] * v[j];
        y[k] = sum;
    }
}

// Changes the Jacobian in place, so a second call multiplies the factors again.
void scaleDenseColumns(double* jacobian, int m, int n, const double* s)
{
    const size_t stride = static_cast<size_t>(n);
    for (size_t k = 0; k < static_cast<size_t>(m); ++k)
        for (int j = 0; j < n; ++j) jacobian[k * stride + j] *= s[j];
}

} // namespace norv::QMRegistration
