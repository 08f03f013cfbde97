/*
 * Checks the bounded line search from its arithmetic upwards: the small dense solver, the
 * polynomial fitted through trial samples, the minimum of that polynomial on an interval, and then
 * whole searches. The polynomial tests call the free functions directly with hand-made numbers.
 * The search tests share a fixture whose cost is quadratic, so the right step length is known in
 * closed form. They check the outcome, the step length and how many trials or evaluations were
 * spent getting there.
 */
#include "engine/registration/BoundedLineSearch.h"
#include "engine/registration/MinimizerOptions.h"
#include "engine/registration/ResidualEvaluator.h"

#include "TestTasks.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace norv::QMRegistration {
namespace {

TEST(LineSearchPolynomial, LuSolvesWithRowExchangesLikeAnIndependentSolver)
{
    // The rows read b = 1 and a + b = 3, so the solution (2, 1) replaces the right-hand side in b.
    double a[] = {0, 1, 1, 1}, b[] = {1, 3}; // needs the row exchange
    ASSERT_TRUE(solveDenseLu(2, a, b));
    EXPECT_DOUBLE_EQ(b[0], 2.0);
    EXPECT_DOUBLE_EQ(b[1], 1.0);

    // The small matrices in this test are symmetric and could not show rows taken for columns; a
    // random one can. The reference is computed first because the solver writes its solution over
    // rhs.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Eigen::Matrix<double, 6, 6, Eigen::RowMajor> m;
    Eigen::Matrix<double, 6, 1> rhs;
    for (int i = 0; i < 36; ++i) m.data()[i] = value(random);
    for (int i = 0; i < 6; ++i) rhs[i] = value(random);
    const Eigen::Matrix<double, 6, 1> reference = m.partialPivLu().solve(rhs);
    ASSERT_TRUE(solveDenseLu(6, m.data(), rhs.data()));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(rhs[i], reference[i], 1e-12 * (1.0 + std::fabs(reference[i])));

    // The second row is twice the first, so elimination leaves a zero pivot. The failure must also
    // clear the right-hand side.
    double singular[] = {1, 2, 2, 4}, c[] = {1, 1};
    EXPECT_FALSE(solveDenseLu(2, singular, c));
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], 0.0);
}

TEST(LineSearchPolynomial, FitsCubicAndQuinticThroughValuesAndSlopes)
{
    struct Case
    {
        const char* name;
        std::vector<double> coefficients; // highest power first
        std::vector<double> alphas;
    };
    // Each sample gives two conditions, a value and a slope: two samples fix the 4 coefficients of
    // a cubic, three the 6 of a quintic.
    const Case cases[] = {
        {"cubic from two samples", {2.0, -3.0, 0.5, 1.0}, {0.0, 0.7}},
        {"quintic from three samples", {0.5, -1.0, 2.0, -3.0, 0.5, 1.0}, {0.0, 1.0, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int k = static_cast<int>(c.coefficients.size());
        std::vector<LineSearchSample> samples;
        for (double alpha : c.alphas) {
            // Coefficient i belongs to the power k - 1 - i. For the cubic at 0.7 the slope is 6 ·
            // 0.49 - 6 · 0.7 + 0.5 = -0.76.
            double slope = 0.0;
            for (int i = 0; i < k - 1; ++i)
                slope += (k - 1 - i) * c.coefficients[i] * std::pow(alpha, k - 2 - i);
            samples.push_back(
                {alpha, evaluatePolynomial(c.coefficients.data(), k, alpha), slope, true, true});
        }
        double fitted[6];
        ASSERT_EQ(fitLineSearchPolynomial(samples.data(), static_cast<int>(samples.size()), fitted), k);
        for (int i = 0; i < k; ++i) EXPECT_NEAR(fitted[i], c.coefficients[i], 1e-11);
    }
}

TEST(LineSearchPolynomial, MinimumIsFoundOnARefinedGrid)
{
    // (α - 0.3)² (α + 2): a local minimum at 0.3 inside [0.001, 0.9].
    const double cubic[] = {1.0, 1.4, -1.11, 0.18};
    double best = std::numeric_limits<double>::max(), alpha = 0.0;
    minimizePolynomial(cubic, 4, 0.001, 0.9, 0, best, alpha);
    EXPECT_NEAR(alpha, 0.3, 1e-6);

    // A straight line looks only at the ends.
    const double line[] = {-1.0, 2.0};
    // Reset because the cubic's minimum of about 0 would otherwise beat this line, which falls
    // only from 1.9 to 1.5 on the interval.
    best = std::numeric_limits<double>::max();
    minimizePolynomial(line, 2, 0.1, 0.5, 0, best, alpha);
    EXPECT_EQ(alpha, 0.5);

    // A fit that failed gives P = 0: every later point ties with the first, so lo wins.
    const double zero[] = {0.0, 0.0, 0.0, 0.0};
    best = std::numeric_limits<double>::max();
    minimizePolynomial(zero, 4, 0.002, 0.8, 0, best, alpha);
    EXPECT_EQ(alpha, 0.002);
}

// The search on a quadratic cost 0.5·|x - t|² along a given direction.
struct QuadraticSearch
{
    std::vector<double> target{1.0, -2.0, 0.5};
    test::FunctionTask task{{0.0, 0.0, 0.0}, 3, [this](const double* x, double* r) {
                                for (int i = 0; i < 3; ++i) r[i] = x[i] - target[i];
                            }};
    std::vector<double> scaling = std::vector<double>(3, 1.0);
    ResidualEvaluator evaluator;
    MinimizerOptions options;
    BoundedLineSearch search;

    QuadraticSearch()
    {
        // The search is given the addresses of the evaluator and the options, and the task's
        // lambda holds this, so the object must stay where it was built. Tests may still change
        // the options before calling run.
        evaluator.setUp(task, scaling.data(), {});
        search.setUp(&evaluator, &options, 3, 3, nullptr, 9, false);
    }

    bool run(const std::vector<double>& direction, double& alpha)
    {
        const std::vector<double>& x = task.parameters;
        // Start cost and slope are worked out here, not through the evaluator, so the task's
        // evaluation count covers the search alone. Along the target itself they are 2.625 and
        // -5.25.
        double phi0 = 0.0, slope0 = 0.0;
        for (int i = 0; i < 3; ++i) {
            phi0 += 0.5 * (x[i] - target[i]) * (x[i] - target[i]);
            slope0 += (x[i] - target[i]) * direction[i];
        }
        return search.search(phi0, x.data(), direction.data(), slope0, alpha);
    }
};

TEST(BoundedLineSearch, TakesAFullStepThatDecreasesEnough)
{
    QuadraticSearch s;
    double alpha = 0.0;
    ASSERT_TRUE(s.run(s.target, alpha)); // straight to the minimum
    EXPECT_EQ(alpha, 1.0);
    EXPECT_EQ(s.search.trialCount(), 1);
}

TEST(BoundedLineSearch, ShortensAnOvershootingStepToTheFittedMinimum)
{
    QuadraticSearch s;
    std::vector<double> overshoot;
    // Along this direction the cost is 2.625 · (3α - 1)²: the full step gives 10.5, more than the
    // 2.625 at the start, and must be refused.
    for (double t : s.target) overshoot.push_back(3.0 * t);
    double alpha = 0.0;
    ASSERT_TRUE(s.run(overshoot, alpha));
    // The cubic through a quadratic is the quadratic: its minimum lies at a third of the step,
    // inside the second trial's bracket [0.001, 0.9].
    EXPECT_EQ(s.search.trialCount(), 2);
    EXPECT_NEAR(alpha, 1.0 / 3.0, 1e-6);
}

TEST(BoundedLineSearch, GivesUpOnStepsBelowTheMinimumSize)
{
    QuadraticSearch s;
    // Uphill, largest component 1e-6: the second trial would be below 0.01 of it.
    const std::vector<double> uphill = {-1e-6, 1e-6, -0.5e-6};
    // The slope is +3.25e-6, so the cost rises from the start. The -1 is a marker showing that a
    // failed search leaves alpha alone.
    double alpha = -1.0;
    EXPECT_FALSE(s.run(uphill, alpha));
    EXPECT_EQ(s.search.trialCount(), 1);
    EXPECT_EQ(alpha, -1.0);
}

TEST(BoundedLineSearch, RejectsOptionsOutsideTheirDomainWithoutEvaluating)
{
    // NaN compares false with everything, so a test for values that are too small or too large
    // would let it through; it needs its own case.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        double sufficientDecrease;
        int maxIterations;
    } cases[] = {
        {"constant 0", 0.0, 16},   {"constant 1", 1.0, 16}, {"negative constant", -0.5, 16},
        {"NaN constant", nan, 16}, {"no trials", 1e-4, 0},  {"negative trials", 1e-4, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case starts the evaluation count at zero. The direction is the one
        // that succeeds at the first trial with default options, so only the changed option can
        // cause the refusal.
        QuadraticSearch s;
        s.options.lineSearchSufficientDecrease = c.sufficientDecrease;
        s.options.lineSearchMaxIterations = c.maxIterations;
        double alpha = -1.0;
        EXPECT_FALSE(s.run(s.target, alpha));
        EXPECT_EQ(s.task.evaluations, 0);
    }
}

TEST(BoundedLineSearch, LastAllowedTrialIsNotTested)
{
    QuadraticSearch s;
    // Unlike a limit of 0, this one lets the trial be made and counted, yet the search still
    // fails.
    s.options.lineSearchMaxIterations = 1;
    double alpha = -1.0;
    EXPECT_FALSE(s.run(s.target, alpha)); // would have passed, but the limit comes first
    EXPECT_EQ(s.search.trialCount(), 1);
}

} // namespace
} // namespace norv::QMRegistration
