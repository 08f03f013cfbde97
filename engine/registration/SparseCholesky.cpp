/*
 * Solves a damped symmetric system in a chain: solve assembles the upper triangle, factorize
 * permutes it and builds the factor, and substitute runs the two triangular solves in place on the
 * right-hand side. Each stage reads what the previous one left in the members, so substitute needs
 * a factorisation that returned true. The work arrays change meaning between stages: count serves
 * as column fill positions, then predicted column lengths, then entries placed so far, and work is
 * both the numeric row and the buffer for permuting vectors.
 */
#include "engine/registration/SparseCholesky.h"

#include "engine/registration/NormalMatrix.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>

#include <cassert>
#include <cmath>
#include <cstddef>

namespace norv::QMRegistration {
namespace {

// Decides which entries reach the factorisation. Infinities pass; a NaN on the diagonal is dropped
// like a zero, so that pivot starts from 0 and the factorisation reports failure.
bool storable(double v)
{
    return v != 0.0 && !std::isnan(v);
}

} // namespace

// Starts over for a new size: the old factor is dropped and the fill-reducing order is found again
// at the next solve.
void SparseCholesky::setUp(int order, int size)
{
    assert(size >= 0);
    ordering = order;
    n = size;
    const size_t un = static_cast<size_t>(size);
    parent.assign(un, -1);
    count.assign(un, 0);
    flag.assign(un, -1);
    inversePermutation.assign(un, 0);
    permutation.assign(un, 0);
    work.assign(un, 0.0);
    stack.assign(un, 0);
    lower = {};
    permuted = {};
    orderReady = false;
}

// Only the pattern matters to the ordering, so every entry gets the value 1. Entries that are zero
// at the moment still count, which keeps the order useful when later values fill them.
std::vector<int> SparseCholesky::fillReducingOrder(const NormalMatrix& normal)
{
    const int size = normal.size();
    std::vector<Eigen::Triplet<double, int>> entries;
    entries.reserve(static_cast<size_t>(normal.entryCount()));
    for (int c = 0; c < size; ++c)
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e)
            entries.emplace_back(normal.rowIndex[e], c, 1.0);
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> upper(size, size);
    upper.setFromTriplets(entries.begin(), entries.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> p;
    Eigen::AMDOrdering<int> amd;
    amd(upper.selfadjointView<Eigen::Upper>(), p);
    // Eigen's ordering gives, for each position of the factor, the parameter eliminated there.
    std::vector<int> order(static_cast<size_t>(size));
    for (int k = 0; k < size; ++k) order[static_cast<size_t>(k)] = p.indices()[k];
    return order;
}

SparseMatrix SparseCholesky::assembleUpper(const NormalMatrix& normal, const double* d,
                                           const unsigned char* fixed)
{
    const int size = normal.size();
    // A held parameter keeps a diagonal of 1 and loses its couplings. With parameter 1 of 3 held,
    // column 1 becomes (0, 1, 0), so its pivot stays positive and the other two are solved as if
    // it were absent.
    auto entry = [&](int c, std::int64_t e) {
        const int r = normal.rowIndex[e];
        if (fixed && (fixed[r] || fixed[c])) return r == c ? 1.0 : 0.0;
        return r == c ? normal.values[e] + d[c] : normal.values[e];
    };
    // Counting and filling use the same entry and storable tests, so the second pass writes
    // exactly the number of entries allocated here.
    std::int64_t nonZeros = 0;
    for (int c = 0; c < size; ++c)
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e)
            nonZeros += storable(entry(c, e));

    SparseMatrix upper;
    upper.allocate(size, size, nonZeros);
    upper.storageKind = SparseMatrix::Upper;
    int next = 0;
    for (int c = 0; c < size; ++c) {
        upper.columnStart[c] = next;
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e) {
            const double v = entry(c, e);
            if (storable(v)) {
                upper.rowIndex[next] = normal.rowIndex[e];
                upper.values[next++] = v;
            }
        }
    }
    return upper;
}

bool SparseCholesky::solve(const NormalMatrix& normal, double* x, const double* g, const double* d,
                           const unsigned char* fixed)
{
    if (normal.size() != n) return false;
    // The order is kept for later solves. Any permutation gives a correct solution, so a pattern
    // that changes at the same size costs only extra fill.
    if (ordering == FillReducing && !orderReady) {
        permutation = fillReducingOrder(normal);
        for (int i = 0; i < n; ++i) inversePermutation[permutation[i]] = i;
        orderReady = true;
    }
    const SparseMatrix upper = assembleUpper(normal, d, fixed);
    // On failure x has not been written yet, so the caller's values survive.
    if (!factorize(upper)) return false;
    // The zero on the right, with the unit diagonal of a held parameter, makes its solution
    // exactly 0.
    for (int i = 0; i < n; ++i) x[i] = fixed && fixed[i] ? 0.0 : g[i];
    substitute(x);
    return true;
}

void SparseCholesky::permuteMatrix(const SparseMatrix& upper)
{
    // When factorize runs before any solve has found the fill-reducing order, the natural order
    // stands in for it.
    if (ordering != FillReducing || !orderReady)
        for (int i = 0; i < n; ++i) {
            permutation[i] = ordering == Reversed ? n - 1 - i : i;
            inversePermutation[permutation[i]] = i;
        }
    // Entry (r, c) of A moves to (q_r, q_c), mirrored into the upper triangle. Columns are
    // sized first; entries then keep the order in which they are met.
    permuted.allocate(n, n, upper.nonZeroCount);
    permuted.storageKind = SparseMatrix::Upper;
    std::vector<int>& fill = count; // free until the symbolic analysis
    fill.assign(static_cast<size_t>(n) + 1, 0);
    for (int c = 0; c < n; ++c)
        for (int p = upper.columnStart[c]; p < upper.columnStart[c + 1]; ++p) {
            const int qr = inversePermutation[upper.rowIndex[p]], qc = inversePermutation[c];
            // Counts sit one place to the right so that the running sum turns them into starts:
            // column sizes 2, 1, 3 are stored as 0, 2, 1, 3 and become 0, 2, 3, 6.
            ++fill[std::max(qr, qc) + 1];
        }
    for (int c = 0; c < n; ++c) {
        fill[c + 1] += fill[c];
        permuted.columnStart[c] = fill[c];
    }
    for (int c = 0; c < n; ++c)
        for (int p = upper.columnStart[c]; p < upper.columnStart[c + 1]; ++p) {
            const int qr = inversePermutation[upper.rowIndex[p]], qc = inversePermutation[c];
            // Each column's start advances as its entries arrive, so row indices within a column
            // need not be sorted; the factorisation does not rely on their order.
            const int q = fill[std::max(qr, qc)]++;
            permuted.rowIndex[q] = std::min(qr, qc);
            permuted.values[q] = upper.values[p];
        }
    count.resize(static_cast<size_t>(n));
}

bool SparseCholesky::factorize(const SparseMatrix& upper)
{
    assert(upper.storageKind == SparseMatrix::Upper && upper.columnCount == n && upper.rowCount == n);
    permuteMatrix(upper);
    const SparseMatrix& c = permuted;

    // Elimination tree and the number of entries below the diagonal of each column of L: row k
    // of L holds every node met on the tree paths from the rows of column k up to k.
    for (int k = 0; k < n; ++k) {
        // With entries (0,1) and (0,2) above the diagonal, step 1 makes 1 the parent of 0. Step 2
        // walks from 0 to 1, so row 2 of L gets an entry in column 1 that the matrix itself lacks:
        // the fill is counted here.
        parent[k] = -1;
        flag[k] = k;
        count[k] = 0;
        for (int p = c.columnStart[k]; p < c.columnStart[k + 1]; ++p)
            for (int i = c.rowIndex[p]; i < k && flag[i] != k; i = parent[i]) {
                if (parent[i] == -1) parent[i] = k;
                ++count[i];
                flag[i] = k;
            }
    }
    std::int64_t total = 0;
    for (int k = 0; k < n; ++k) total += count[k] + 1;
    lower.allocate(n, n, total);
    for (int k = 0, start = 0; k < n; ++k) {
        lower.columnStart[k] = start;
        start += count[k] + 1;
    }

    // Up-looking numeric factorisation, one row of L per step.
    std::vector<double>& y = work;
    for (int k = 0; k < n; ++k) {
        // The symbolic pass left marks that equal later step numbers; kept, they would end a walk
        // early and lose entries of L. The row buffer may also hold values from an earlier solve.
        flag[k] = -1;
        y[k] = 0.0;
    }
    for (int k = 0; k < n; ++k) {
        count[k] = 0;
        int top = n;
        // Marking k itself stops every walk at the diagonal.
        flag[k] = k;
        for (int p = c.columnStart[k]; p < c.columnStart[k + 1]; ++p) {
            int i = c.rowIndex[p];
            y[i] = c.values[p];
            // The tree path from i up to the first node already met, pushed so that every node
            // comes after its descendants.
            int length = 0;
            for (; flag[i] != k; i = parent[i]) {
                // The path grows from the front of stack while the finished pattern grows down
                // from its end. A node is marked once per row, so the two together never exceed n.
                stack[length++] = i;
                flag[i] = k;
            }
            while (length > 0) stack[--top] = stack[--length];
        }
        // The diagonal value of row k, from which the squares of the row's entries are taken. For
        // the matrix (4 2; 2 5), row 0 gives 2; row 1 gives l = 2 / 2 = 1 and s = 5 - 1 = 4, so
        // its diagonal is 2.
        double s = y[k];
        y[k] = 0.0;
        for (; top < n; ++top) {
            const int i = stack[top];
            const int diag = lower.columnStart[i];
            const double l = y[i] / lower.values[diag];
            y[i] = 0.0;
            // Column i holds only rows before k so far, so the update touches just the unknowns of
            // this row that are still to be solved.
            for (int p = diag + 1; p < diag + 1 + count[i]; ++p) y[lower.rowIndex[p]] -= lower.values[p] * l;
            const int placed = diag + 1 + count[i]++;
            lower.rowIndex[placed] = k;
            lower.values[placed] = l;
            s -= l * l;
        }
        if (!(s > 0.0)) { // zero, negative or NaN
            permuted = {};
            return false;
        }
        lower.rowIndex[lower.columnStart[k]] = k;
        lower.values[lower.columnStart[k]] = std::sqrt(s);
    }
    permuted = {};
    return true;
}

void SparseCholesky::permuteVector(const int* order, double* x)
{
    for (int k = 0; k < n; ++k) work[k] = x[order[k]];
    for (int k = 0; k < n; ++k) x[k] = work[k];
}

void SparseCholesky::substitute(double* x)
{
    // Into the factor's order: position k holds the parameter permutation[k].
    permuteVector(permutation.data(), x);
    for (int i = 0; i < n; ++i) {
        // A zero contributes nothing to later rows, so its whole column is skipped.
        if (x[i] == 0.0) continue;
        const int diag = lower.columnStart[i];
        x[i] /= lower.values[diag];
        for (int p = diag + 1; p < lower.columnStart[i + 1]; ++p)
            x[lower.rowIndex[p]] -= lower.values[p] * x[i];
    }
    // Solves with Lᵀ, whose row i is column i of L; the values below i are already final. With the
    // factor (2 0; 1 2) and g = (4, 6), the forward pass gives (2, 2) and this one (0.5, 1).
    for (int i = n - 1; i >= 0; --i) {
        const int diag = lower.columnStart[i];
        double sum = 0.0;
        for (int p = diag + 1; p < lower.columnStart[i + 1]; ++p)
            sum += lower.values[p] * x[lower.rowIndex[p]];
        x[i] = (x[i] - sum) / lower.values[diag];
    }
    // Back: parameter permutation[k] takes position k's value.
    for (int k = 0; k < n; ++k) work[permutation[k]] = x[k];
    for (int k = 0; k < n; ++k) x[k] = work[k];
}

} // namespace norv::QMRegistration
