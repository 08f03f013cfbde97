/*
 * Checks symmetricEigen3x3, which takes a row-major 3 x 3 matrix, overwrites it with its nearly
 * diagonal form and returns eigenvalues with matching eigenvector columns. Worked cases fix the
 * order and signs, random matrices are compared with Eigen's solver, and non-finite input must
 * still return. The values follow the diagonal and are not sorted, so value j belongs to column j.
 */
#include "engine/registration/SymmetricEigen3x3.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace norv::QMRegistration {
namespace {

TEST(SymmetricEigen3x3, SolvesTheWorkedCasesInDiagonalOrder)
{
    const double r = 1.0 / std::sqrt(2.0);
    struct Case
    {
        const char* name;
        std::array<double, 9> matrix;
        std::array<double, 3> values;
        std::array<double, 9> vectors; // column j for value j
    };
    // In the last case the block {2, 1; 1, 2} has eigenvalue 3 along (r, r) and 1 along (-r, r); 5
    // stays third although it is the largest.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"diagonal, unsorted", {3, 0, 0, 0, 1, 0, 0, 0, 2}, {3, 1, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"one rotation", {2, 1, 0, 1, 2, 0, 0, 0, 5}, {3, 1, 5}, {r, -r, 0, r, r, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy because the call overwrites its matrix.
        std::array<double, 9> a = c.matrix, v;
        std::array<double, 3> values;
        symmetricEigen3x3(values.data(), v.data(), a.data());
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(values[i], c.values[i], 1e-15);
            EXPECT_EQ(a[4 * i], values[i]); // the diagonal holds them too
        }
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(v[i], c.vectors[i], 1e-15);
    }
}

TEST(SymmetricEigen3x3, AgreesWithAnIndependentSolverOnRandomMatrices)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        Eigen::Matrix3d m;
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 3; ++c) m(r, c) = m(c, r) = value(random);
        std::array<double, 9> a, v;
        std::array<double, 3> values;
        for (int i = 0; i < 9; ++i) a[i] = m(i / 3, i % 3);
        symmetricEigen3x3(values.data(), v.data(), a.data());

        const Eigen::Vector3d reference = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m).eigenvalues();
        // Eigen returns ascending eigenvalues, so a copy is sorted; values itself keeps its order
        // for the pairing with columns below.
        std::array<double, 3> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double scale = m.norm();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(sorted[i], reference[i], 1e-13 * scale);

        // Eigen maps are column-major by default, which would read the eigenvectors as rows.
        const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> vectors(v.data());
        EXPECT_TRUE((vectors.transpose() * vectors).isIdentity(1e-13));
        // The orthogonality test would also pass for a transposed matrix; this residual ties each
        // column to its own value.
        for (int j = 0; j < 3; ++j)
            EXPECT_LT((m * vectors.col(j) - values[j] * vectors.col(j)).norm(), 1e-12 * scale);
        // Elements 1, 2 and 5 are the upper off-diagonals, which must have been reduced to
        // rounding level.
        EXPECT_LT(std::max({std::fabs(a[1]), std::fabs(a[2]), std::fabs(a[5])}), 1e-13 * scale);
    }
}

TEST(SymmetricEigen3x3, ReturnsOnNonFiniteInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf}) {
        // The bad value couples just the first two axes, so the third keeps its eigenvalue 3.
        // Reaching the checks matters too: a NaN never becomes small, so a loop waiting for that
        // alone would not end.
        std::array<double, 9> a = {1, bad, 0, bad, 2, 0, 0, 0, 3}, v;
        std::array<double, 3> values;
        symmetricEigen3x3(values.data(), v.data(), a.data());
        EXPECT_EQ(values[2], 3.0);
        EXPECT_EQ(v[0], 1.0); // no rotation was attempted
    }
}

} // namespace
} // namespace norv::QMRegistration
