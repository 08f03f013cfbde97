/*
 * Checks the sparse path from a Jacobian's column patterns to the solution of the damped normal
 * equations against dense computations. Random or grid-shaped patterns set up a JacobianStorage,
 * whose sparse matrix is then filled with random values; from it come the gradient, the product
 * with a vector and the normal matrix N, and SparseCholesky solves (N + diag(d)) x = g. The order
 * matters: patterns, setUp, ensureSparseMatrix, values, and then N. Products are compared exactly,
 * while solutions get a tolerance relative to their largest entry, because the elimination order
 * changes the rounding.
 */
#include "engine/registration/JacobianStorage.h"
#include "engine/registration/MinimizeTask.h"
#include "engine/registration/NormalMatrix.h"
#include "engine/registration/SparseCholesky.h"
#include "engine/registration/SparseMatrix.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace norv::QMRegistration {
namespace {

// A Jacobian with random column patterns, held both sparse and as the dense reference.
struct RandomJacobian
{
    int m, n;
    std::vector<RowIntervals> patterns;
    // Points into patterns, so a copy of this struct would still refer to the source's patterns.
    std::vector<const RowIntervals*> patternPointers;
    JacobianStorage storage;
    std::vector<double> dense; // row-major, zero off the patterns

    // With probability emptyChance a column gets no rows at all, which gives N a zero row and
    // column for the tests to cope with.
    RandomJacobian(int rows, int columns, unsigned seed, double emptyChance = 0.1) : m(rows), n(columns)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(-2.0, 2.0), chance(0.0, 1.0);
        std::int64_t nonZeros = 0;
        for (int j = 0; j < n; ++j) {
            RowIntervals p;
            if (chance(random) >= emptyChance) {
                int row = static_cast<int>(random() % 4);
                while (row < m) {
                    // Runs are 1 to 5 rows long and the last one is clipped at m. The step of len
                    // + 1 or more leaves at least one empty row between runs, so two runs never
                    // touch and would not need merging.
                    const int len = 1 + static_cast<int>(random() % 5);
                    p.append(row, std::min(len, m - row));
                    row += len + 1 + static_cast<int>(random() % 9);
                }
            }
            nonZeros += p.rowCount();
            patterns.push_back(p);
        }
        // Taken in a second pass because push_back may reallocate patterns and leave earlier
        // pointers dangling.
        for (const RowIntervals& p : patterns) patternPointers.push_back(&p);
        storage.setUp(m, n, patternPointers.data(), nonZeros);
        storage.ensureSparseMatrix();
        dense.assign(static_cast<size_t>(m) * n, 0.0);
        SparseMatrix& s = storage.sparseMatrix();
        for (int j = 0; j < n; ++j)
            for (int p = s.columnStart[j]; p < s.columnStart[j + 1]; ++p) {
                // The sparse matrix is stored by columns and the dense one by rows, so entry p of
                // column j lands at rowIndex[p] * n + j.
                s.values[p] = value(random);
                dense[static_cast<size_t>(s.rowIndex[p]) * n + j] = s.values[p];
            }
    }

    // Judges the pattern by the dense values, so it relies on no drawn value being exactly zero.
    // Empty columns share rows with nothing, not even themselves.
    bool shareRows(int a, int b) const
    {
        for (int k = 0; k < m; ++k)
            if (dense[static_cast<size_t>(k) * n + a] != 0.0 && dense[static_cast<size_t>(k) * n + b] != 0.0)
                return true;
        return false;
    }
};

TEST(RowIntervals, EncodesRunsAsCountPairsAndTerminator)
{
    const RowIntervals a = RowIntervals::fromRows({0, 1, 2, 3, 10});
    // Two runs, then start and length of each: rows 0 to 3 become 0, 4 and row 10 becomes 10, 1,
    // closed by -1. An empty list keeps its count of 0 and the terminator.
    EXPECT_EQ(a.list(), (std::vector<int>{2, 0, 4, 10, 1, -1}));
    EXPECT_EQ(a.rowCount(), 5);
    EXPECT_EQ(a, (RowIntervals{{0, 4}, {10, 1}}));
    EXPECT_EQ(RowIntervals().list(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(a.isValidFor(11));
    EXPECT_FALSE(a.isValidFor(10)); // row 10 is outside
}

TEST(NormalMatrix, StoresExactlyThePairsThatShareRowsAndEqualsTheDenseProduct)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        RandomJacobian j(60, 25, seed);
        NormalMatrix sparse = NormalMatrix::fromColumnPatterns(j.patternPointers.data(), j.n);
        j.storage.normalMatrix(sparse);
        NormalMatrix full = NormalMatrix::full(j.n);
        denseNormalMatrix(j.dense.data(), j.m, j.n, full);

        std::int64_t coupled = 0;
        for (int c = 0; c < j.n; ++c)
            for (int r = 0; r <= c; ++r) {
                double reference = 0.0;
                for (int k = 0; k < j.m; ++k)
                    reference +=
                        j.dense[static_cast<size_t>(k) * j.n + r] * j.dense[static_cast<size_t>(k) * j.n + c];
                // Zero products add nothing in the same row order, so the sums agree exactly.
                EXPECT_EQ(sparse.value(r, c), reference) << r << "," << c;
                EXPECT_EQ(sparse.value(c, r), reference);
                EXPECT_EQ(full.value(r, c), reference);
                // Counts one triangle with its diagonal. The r == c term counts the diagonal of an
                // empty column too, so N must store that entry although its value is zero; the
                // damping is later added there.
                coupled += r == c || j.shareRows(r, c);
            }
        EXPECT_EQ(sparse.entryCount(), coupled);
        // Makes sure the seed really left some pairs uncoupled; otherwise the sparse and full
        // layouts would coincide and the count would prove little.
        EXPECT_LT(sparse.entryCount(), full.entryCount());
    }
}

TEST(JacobianStorage, SparseGradientAndProductEqualTheDenseOnes)
{
    RandomJacobian j(50, 12, 7);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> r(j.m), v(j.n);
    for (double& e : r) e = value(random);
    for (double& e : v) e = value(random);

    std::vector<double> g(j.n), gDense(j.n), y(j.m), yDense(j.m);
    j.storage.gradient(r.data(), g.data());
    denseGradient(j.dense.data(), j.m, j.n, r.data(), gDense.data());
    j.storage.times(v.data(), y.data());
    denseTimes(j.dense.data(), j.m, j.n, v.data(), yDense.data());
    EXPECT_EQ(g, gDense);
    EXPECT_EQ(y, yDense);

    std::vector<double> s(j.n);
    for (double& e : s) e = value(random);
    // Both copies are scaled by the same factors, so the gradients below agree only if each factor
    // reached its own column of the sparse values.
    j.storage.scaleColumns(s.data());
    scaleDenseColumns(j.dense.data(), j.m, j.n, s.data());
    j.storage.gradient(r.data(), g.data());
    denseGradient(j.dense.data(), j.m, j.n, r.data(), gDense.data());
    EXPECT_EQ(g, gDense);
}

// (N + diag(d)) x = g by an independent dense Cholesky.
std::vector<double> referenceSolve(const NormalMatrix& normal, const std::vector<double>& g,
                                   const std::vector<double>& d)
{
    // Needs a positive definite sum, as the success of the factorization is not queried. The
    // callers' N is a product J^T J, hence semidefinite, and their positive d lifts it to
    // definite.
    const int n = normal.size();
    Eigen::MatrixXd a(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) a(r, c) = normal.value(r, c) + (r == c ? d[r] : 0.0);
    const Eigen::VectorXd x = a.llt().solve(Eigen::Map<const Eigen::VectorXd>(g.data(), n));
    // The braces pick the iterator-range constructor, since pointers do not convert to double
    // elements.
    return {x.data(), x.data() + n};
}

TEST(SparseCholesky, SolvesTheDampedSystemLikeADenseCholeskyInBothOrders)
{
    for (unsigned seed : {4u, 5u}) {
        RandomJacobian j(80, 30, seed);
        NormalMatrix normal = NormalMatrix::fromColumnPatterns(j.patternPointers.data(), j.n);
        j.storage.normalMatrix(normal);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> g(j.n), d(j.n);
        for (double& e : g) e = value(random);
        // At least 1e-3 on each diagonal entry keeps the system solvable even for an empty column,
        // whose row in N is zero.
        for (double& e : d) e = 1e-3 + std::fabs(value(random));
        const std::vector<double> reference = referenceSolve(normal, g, d);

        for (int ordering : {SparseCholesky::Natural, SparseCholesky::Reversed, SparseCholesky::FillReducing}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " ordering " << ordering);
            SparseCholesky solver(ordering, j.n);
            std::vector<double> x(j.n);
            // ASSERT rather than EXPECT, because x means nothing to compare after a failed solve.
            ASSERT_TRUE(solver.solve(normal, x.data(), g.data(), d.data()));
            double error = 0.0, size = 0.0;
            for (int i = 0; i < j.n; ++i) {
                error = std::max(error, std::fabs(x[i] - reference[i]));
                size = std::max(size, std::fabs(reference[i]));
            }
            EXPECT_LT(error, 1e-12 * size);
            // A second solve on the same solver gives the same bits: nothing stale is reused.
            std::vector<double> again(j.n);
            ASSERT_TRUE(solver.solve(normal, again.data(), g.data(), d.data()));
            EXPECT_EQ(again, x);
        }
    }
}

// The Jacobian of a registration of a rows x columns grid of views: three parameters per view,
// two residual rows per control point, a few points between each view and its right and lower
// neighbours, random values.
struct GridJacobian
{
    // n is fixed by the grid, while m grows by two for each control point laid out in the
    // constructor. For 12 x 20 views n is 720, and the 228 horizontal and 220 vertical neighbour
    // pairs with 3 points each give m = 2688.
    int n, m = 0;
    std::vector<RowIntervals> patterns;
    std::vector<const RowIntervals*> patternPointers;
    JacobianStorage storage;

    GridJacobian(int rows, int columns, unsigned seed) : n(3 * rows * columns)
    {
        std::vector<std::vector<int>> rowsOf(static_cast<size_t>(rows * columns));
        // Visiting just the right and lower neighbour lays each adjacent pair once. -1 marks a
        // missing neighbour: with 20 columns, view 19 ends its row and pairs with view 39 alone.
        for (int v = 0; v < rows * columns; ++v)
            for (const int w : {v % columns + 1 < columns ? v + 1 : -1, v + columns < rows * columns ? v + columns : -1}) {
                if (w < 0) continue;
                // Both views of a pair receive the point's two rows, and these shared rows are
                // what couples their parameters in N.
                for (int point = 0; point < 3; ++point, m += 2)
                    for (const int view : {v, w})
                        for (const int row : {m, m + 1}) rowsOf[static_cast<size_t>(view)].push_back(row);
            }
        std::int64_t nonZeros = 0;
        for (int j = 0; j < n; ++j) {
            // Columns 3v to 3v + 2 belong to view v and have the same pattern, so N is made of 3 x
            // 3 blocks.
            std::vector<int> list = rowsOf[static_cast<size_t>(j / 3)];
            std::sort(list.begin(), list.end());
            patterns.push_back(RowIntervals::fromRows(list));
            nonZeros += patterns.back().rowCount();
        }
        for (const RowIntervals& p : patterns) patternPointers.push_back(&p);
        storage.setUp(m, n, patternPointers.data(), nonZeros);
        storage.ensureSparseMatrix();
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(-2.0, 2.0);
        SparseMatrix& sparse = storage.sparseMatrix();
        for (double& v : sparse.values) v = value(random);
    }
};

// On a grid of views the fixed orders fill the factor in up to the grid's rim; the fill-reducing
// order keeps it a small multiple of N's pattern, for the same solution, also with parameters held.
TEST(SparseCholesky, FillReducingOrderOfAGridOfViewsSolvesTheSameSystemWithLittleFill)
{
    GridJacobian j(12, 20, 9);
    NormalMatrix normal = NormalMatrix::fromColumnPatterns(j.patternPointers.data(), j.n);
    j.storage.normalMatrix(normal);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> g(j.n), d(j.n);
    for (double& e : g) e = value(random);
    for (double& e : d) e = 1e-4 + 1e-3 * std::fabs(value(random));
    std::vector<unsigned char> held(j.n, 0);
    // 17 is no multiple of 3, so the held parameters fall on each of a view's three in turn: 0, 17
    // and 34 are its first, third and second.
    for (int k = 0; k < j.n; k += 17) held[k] = 1;

    const std::vector<int> order = SparseCholesky::fillReducingOrder(normal);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // A sorted permutation of the n parameters reads 0, 1, 2 and so on; a repeated or skipped
    // index shows at the first mismatch.
    for (int k = 0; k < j.n; ++k) ASSERT_EQ(sorted[k], k) << "not a permutation";

    const std::vector<const unsigned char*> heldOrNot{nullptr, held.data()};
    for (const unsigned char* fixed : heldOrNot) {
        SCOPED_TRACE(fixed ? "parameters held" : "all free");
        SparseCholesky reversed(SparseCholesky::Reversed, j.n), reducing(SparseCholesky::FillReducing, j.n);
        std::vector<double> x(j.n), y(j.n);
        ASSERT_TRUE(reversed.solve(normal, x.data(), g.data(), d.data(), fixed));
        ASSERT_TRUE(reducing.solve(normal, y.data(), g.data(), d.data(), fixed));
        // The order depends on N's pattern and not on which parameters are held, so it equals the
        // static result in both rounds.
        EXPECT_EQ(reducing.order(), order);
        double error = 0.0, size = 0.0;
        for (int i = 0; i < j.n; ++i) {
            error = std::max(error, std::fabs(x[i] - y[i]));
            size = std::max(size, std::fabs(x[i]));
            // A held parameter must come out as exactly zero, not merely small.
            if (fixed && fixed[i]) {
                EXPECT_EQ(y[i], 0.0);
            }
        }
        EXPECT_LT(error, 1e-9 * size);
        EXPECT_LT(reducing.factor().nonZeroCount * 2, reversed.factor().nonZeroCount)
            << reducing.factor().nonZeroCount << " against " << reversed.factor().nonZeroCount;
        // N stores 240 diagonal blocks of 6 entries and 448 neighbour blocks of 9, 5472 in all, so
        // the factor has to stay below 27360.
        EXPECT_LT(reducing.factor().nonZeroCount, 5 * normal.entryCount());
    }
}

TEST(SparseCholesky, HandlesTheEdgesOfTheDampedSystem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        int n;
        std::vector<double> normal; // dense row-major
        std::vector<double> g, d;
        bool solves;
        std::vector<double> expected; // when it solves
    };
    // In the second case parameters 0 and 2 form {4, 1; 1, 2} with determinant 7, giving (2 - 1) /
    // 7 and (4 - 1) / 7, while parameter 1 is 0 / 1e-8. The indefinite case fails at its second
    // pivot, 1 - 2 * 2 = -3. With the off-diagonal NaN dropped, 2 / 2 and 2 / 4 remain.
    const Case cases[] = {
        {"single parameter: g / (N + d)", 1, {3.0}, {2.0}, {1.0}, true, {0.5}},
        {"zero row and column: the damping alone, u = 0",
         3,
         {4, 0, 1, 0, 0, 0, 1, 0, 2},
         {1.0, 0.0, 1.0},
         {0, 1e-8, 0},
         true,
         {1.0 / 7.0, 0.0, 3.0 / 7.0}},
        {"not positive definite", 2, {1, 2, 2, 1}, {1, 1}, {0, 0}, false, {}},
        {"NaN on the diagonal leaves the pivot without its value",
         2,
         {nan, 0, 0, 1},
         {1, 1},
         {0.5, 0.5},
         false,
         {}},
        {"NaN off the diagonal counts as zero", 2, {2, nan, nan, 4}, {2, 2}, {0, 0}, true, {1.0, 0.5}},
        {"no parameters", 0, {}, {}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NormalMatrix normal = NormalMatrix::fromDense(c.n, c.normal.data());
        SparseCholesky solver(SparseCholesky::Reversed, c.n);
        // The -7 start value exposes an entry the solver leaves unwritten, such as the zero
        // expected for the uncoupled parameter.
        std::vector<double> x(c.n, -7.0);
        ASSERT_EQ(solver.solve(normal, x.data(), c.g.data(), c.d.data()), c.solves);
        // Failing cases have an empty expected list, so the loop must not index it.
        for (int i = 0; c.solves && i < c.n; ++i) EXPECT_NEAR(x[i], c.expected[i], 1e-15);
    }
}

TEST(SparseCholesky, LeavesZerosOutAndRejectsAForeignSize)
{
    // Two parameters without a shared residual: the zero off the diagonal is not stored.
    const double dense[] = {2, 0, 0, 3};
    const NormalMatrix normal = NormalMatrix::fromDense(2, dense);
    const double d[] = {0, 0};
    // Only the diagonal entries 2 and 3 are left.
    EXPECT_EQ(SparseCholesky::assembleUpper(normal, d).nonZeroCount, 2);

    // The arrays hold two entries but the solver is sized for three, so it has to refuse before
    // reading or writing a third.
    SparseCholesky solver(SparseCholesky::Reversed, 3);
    double x[2], g[] = {1, 1};
    EXPECT_FALSE(solver.solve(normal, x, g, d));
}

} // namespace
} // namespace norv::QMRegistration
