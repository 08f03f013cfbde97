#pragma once

#include "engine/registration/SparseMatrix.h"

#include <vector>

namespace norv::QMRegistration {

class NormalMatrix;

// Solves the damped normal equations (N + diag(d)) x = g of one minimiser step by an up-looking
// sparse Cholesky factorisation, N + diag(d) = P' L Lᵀ P with an ordering P: natural, reversed,
// or fill-reducing (approximate minimum degree of N's pattern, found at the first solve and kept
// while the pattern's size stays). Every solve assembles, analyses and factorises anew; only the
// arrays and the fill-reducing order are reused. Owned by one minimiser run and used on its thread.
class SparseCholesky
{
public:
    enum Ordering : int
    {
        Natural = 0,
        Reversed = 1,
        // A fixed order lets the factor fill in everything between a parameter and its farthest
        // coupled one: on a grid of many views, whose parameters the model adds ring by ring,
        // that is a band as wide as the grid's rim, and the work per factorisation grows with the
        // square of the views. The minimum degree order keeps the factor near N's own pattern.
        FillReducing = 2
    };

    SparseCholesky() = default;
    // ordering 1 reverses the parameter order (index i becomes n-1-i), 2 reduces the fill; any
    // other value keeps the order.
    SparseCholesky(int ordering, int size) { setUp(ordering, size); }
    void setUp(int ordering, int size);

    // Returns true and x (n values) for (N + diag(d)) x = g, or false when N's size differs
    // from the solver's or a pivot is not positive (also when it is NaN). N is only read.
    // An exact zero in N + diag(d) is not stored, and neither is a NaN. Where `fixed` is given, a
    // parameter j with fixed[j] set is held: its row and column drop out and x_j = 0.
    bool solve(const NormalMatrix& normal, double* x, const double* g, const double* d,
               const unsigned char* fixed = nullptr);

    // The factor L of the last successful factorisation: lower triangular by columns, the
    // diagonal entry first in each column, in the permuted order.
    const SparseMatrix& factor() const { return lower; }
    // Position k of the factor holds parameter order()[k] (set up by the last factorisation).
    const std::vector<int>& order() const { return permutation; }
    // The fill-reducing order of N's pattern, as order() gives it; used by solve when the
    // ordering is FillReducing. Exposed for tests.
    static std::vector<int> fillReducingOrder(const NormalMatrix& normal);
    int size() const { return n; }

    // The steps of a solve, exposed for tests: the upper triangle of N + diag(d) with exact zeros
    // and NaNs left out, factorising it, and solving with the factor in place.
    static SparseMatrix assembleUpper(const NormalMatrix& normal, const double* d,
                                      const unsigned char* fixed = nullptr);
    bool factorize(const SparseMatrix& upper);
    void substitute(double* x);

private:
    void permuteMatrix(const SparseMatrix& upper);
    void permuteVector(const int* order, double* x);

    int ordering = Reversed;
    int n = 0;
    bool orderReady = false; // permutation holds the fill-reducing order of this size
    SparseMatrix permuted;   // upper triangle of P A Pᵀ during a factorisation
    SparseMatrix lower;      // L
    std::vector<int> parent; // elimination tree, -1 for a root
    std::vector<int> count;  // entries of L below the diagonal per column
    std::vector<int> flag;   // visit marks of the tree walks
    std::vector<int> inversePermutation;
    std::vector<int> permutation;
    std::vector<double> work;
    std::vector<int> stack; // the pattern of one row of L
};

} // namespace norv::QMRegistration
