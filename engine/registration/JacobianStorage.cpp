/*
 * Keeps a Jacobian as a dense array or a compressed-column matrix and sends each operation to the
 * form that setUp chose. A dense storage is usable, zero-filled, right after setUp. A sparse one
 * also needs ensureSparseMatrix before any product, gradient or scaling, because those use the
 * matrix without checking that it was built.
 */
#include "engine/registration/JacobianStorage.h"

#include "engine/registration/MinimizeTask.h"
#include "engine/registration/NormalMatrix.h"

#include <cassert>
#include <cstddef>

namespace norv::QMRegistration {

void JacobianStorage::setUp(int rows, int columns, const RowIntervals* const* columnPatterns,
                            std::int64_t nonZeroCount)
{
    assert(rows >= 0 && columns >= 0);
    // Without this, matrixBuilt could stay true from an earlier run and ensureSparseMatrix would
    // keep the structure of the old patterns.
    release();
    m = rows;
    n = columns;
    isSparse = columnPatterns != nullptr;
    patterns = columnPatterns;
    nonZeros = nonZeroCount;
    // Both factors are widened before multiplying: 50,000 x 50,000 entries already exceed a 32-bit
    // int.
    if (!isSparse) dense.assign(static_cast<size_t>(m) * static_cast<size_t>(n), 0.0);
}

void JacobianStorage::release()
{
    dense = {};
    matrix = {};
    matrixBuilt = false;
}

void JacobianStorage::ensureSparseMatrix()
{
    assert(isSparse);
    if (matrixBuilt) return;
    matrix = SparseMatrix::fromColumnPattern(patterns, n, m, nonZeros);
    matrixBuilt = true;
}

void JacobianStorage::normalMatrix(NormalMatrix& normal) const
{
    if (isSparse)
        matrix.normalMatrix(normal);
    else
        denseNormalMatrix(dense.data(), m, n, normal);
}

void JacobianStorage::gradient(const double* residuals, double* g) const
{
    if (isSparse)
        matrix.gradient(residuals, g);
    else
        denseGradient(dense.data(), m, n, residuals, g);
}

void JacobianStorage::times(const double* v, double* y) const
{
    if (isSparse)
        matrix.times(v, y);
    else
        denseTimes(dense.data(), m, n, v, y);
}

void JacobianStorage::scaleColumns(const double* s)
{
    if (isSparse)
        matrix.scaleColumns(s);
    else
        scaleDenseColumns(dense.data(), m, n, s);
}

} // namespace norv::QMRegistration
