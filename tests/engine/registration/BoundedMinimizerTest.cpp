#include "engine/registration/BoundedMinimizer.h"
#include "engine/registration/VectorHelpers.h"

#include "LeastSquaresProblems.h"
#include "TestTasks.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace norv::QMRegistration {
namespace {

using test::FunctionTask;
using test::LeastSquaresProblem;

// The problem minimised by Eigen's MINPACK-derived Levenberg-Marquardt with forward differences,
// as an independent run from the same start.
std::vector<double> eigenMinimum(const LeastSquaresProblem& p)
{
    struct Functor
    {
        using Scalar = double;
        enum
        {
            InputsAtCompileTime = Eigen::Dynamic,
            ValuesAtCompileTime = Eigen::Dynamic
        };
        using InputType = Eigen::VectorXd;
        using ValueType = Eigen::VectorXd;
        using JacobianType = Eigen::MatrixXd;
        const LeastSquaresProblem* problem;
        int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const
        {
            problem->residuals(x.data(), f.data());
            return 0;
        }
        int inputs() const { return static_cast<int>(problem->start.size()); }
        int values() const { return problem->m; }
    };
    Functor functor{&p};
    Eigen::NumericalDiff<Functor> difference(functor);
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Functor>> lm(difference);
    lm.parameters.maxfev = 20000;
    lm.parameters.xtol = 1e-15;
    lm.parameters.ftol = 1e-15;
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(p.start.data(), p.start.size());
    lm.minimize(x);
    return {x.data(), x.data() + x.size()};
}

// Index of the known minimum that f reaches, or -1.
int reachedMinimum(const LeastSquaresProblem& p, double f)
{
    for (size_t i = 0; i < p.minima.size(); ++i)
        if (std::fabs(f - p.minima[i]) <= 1e-6 * p.minima[i] + 1e-9) return static_cast<int>(i);
    return -1;
}

void expectNear(const std::vector<double>& x, const std::vector<double>& expected, double relative)
{
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], expected[i], relative * std::max(1.0, std::fabs(expected[i]))) << "component " << i;
}

TEST(BoundedMinimizer, ReachesTheKnownMinimaOfTheClassicProblems)
{
    MinimizerOptions options;
    options.maxIterations = 1000; // Powell singular converges only linearly
    // The drivers' step tolerance is relative to the whole point; Brown's badly scaled problem
    // needs a finer one for its small component to settle.
    options.parameterTolerance = 1e-15;
    for (const LeastSquaresProblem& p : test::leastSquaresProblems()) {
        SCOPED_TRACE(p.name);
        FunctionTask task(p.start, p.m, p.residuals);
        BoundedMinimizer minimizer;
        const MinimizerStopCode code = minimizer.minimize(task, options);
        EXPECT_NE(code, MinimizerStopCode::LinearSolverFailed);
        EXPECT_NE(code, MinimizerStopCode::MaxIterationsReached);

        const double f = test::sumOfSquares(p, task.parameters);
        const int reached = reachedMinimum(p, f);
        ASSERT_GE(reached, 0) << "sum of squares " << f;
        if (!p.minimisers.empty()) expectNear(task.parameters, p.minimisers[reached], p.xTolerance);

        // An independent minimiser from the same start ends at the same minimum.
        const std::vector<double> other = eigenMinimum(p);
        const double g = test::sumOfSquares(p, other);
        if (reachedMinimum(p, g) == reached) {
            EXPECT_NEAR(f, g, 1e-6 * g + 1e-9);
            if (!p.minimisers.empty()) expectNear(task.parameters, other, p.xTolerance);
        }
    }
}

// argmin over t in [lo, hi] of a unimodal function, by golden sections: the reference for
// bounded minima that reduce to one free variable.
double goldenSection(const std::function<double(double)>& f, double lo, double hi)
{
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 200; ++i) {
        const double a = hi - r * (hi - lo), b = lo + r * (hi - lo);
        (f(a) < f(b) ? hi : lo) = f(a) < f(b) ? b : a;
    }
    return 0.5 * (lo + hi);
}

TEST(BoundedMinimizer, ReachesTheMinimaOfBoundedVariants)
{
    const auto problems = test::leastSquaresProblems();
    const LeastSquaresProblem& rosenbrock = problems[0];
    const LeastSquaresProblem& beale = problems[3];
    const LeastSquaresProblem& helical = problems[4];

    // Beale with x1 <= 2.5: the best x2 on the bound.
    const double beale2 = goldenSection(
        [&](double t) {
            const std::vector<double> x{2.5, t};
            return test::sumOfSquares(beale, x);
        },
        0.0, 1.0);

    struct Case
    {
        const char* name;
        const LeastSquaresProblem* problem;
        std::vector<double> lower, upper;
        std::vector<double> expected;
    };
    const double u = test::unbounded;
    const Case cases[] = {
        {"Rosenbrock, x1 <= 0.5", &rosenbrock, {-u, -u}, {0.5, u}, {0.5, 0.25}},
        {"Rosenbrock, x1 >= 1.2", &rosenbrock, {1.2, -u}, {u, u}, {1.2, 1.44}},
        {"Beale, x1 <= 2.5", &beale, {-u, -u}, {2.5, u}, {2.5, beale2}},
        {"Helical valley inside an inactive box", &helical, {-10, -10, -10}, {10, 10, 10}, {1.0, 0.0, 0.0}},
    };
    MinimizerOptions options;
    options.maxIterations = 500;
    for (const Case& c : cases)
        for (bool lineSearch : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (lineSearch ? ", line search" : ", clamping only"));
            FunctionTask task(c.problem->start, c.problem->m, c.problem->residuals);
            task.lower = c.lower;
            task.upper = c.upper;
            task.bounded = lineSearch;
            BoundedMinimizer minimizer;
            minimizer.minimize(task, options);
            expectNear(task.parameters, c.expected, 1e-5);
            for (size_t i = 0; i < c.expected.size(); ++i) {
                EXPECT_GE(task.parameters[i], c.lower[i]);
                EXPECT_LE(task.parameters[i], c.upper[i]);
            }
        }
}

TEST(BoundedMinimizer, RelativeBoundsLimitEachStepButReachTheMinimum)
{
    // r = x - 10 from x = 1 with factor 0.85: no accepted point may exceed the previous by more
    // than 1/0.85.
    for (bool lineSearch : {false, true}) {
        SCOPED_TRACE(lineSearch);
        FunctionTask task({1.0}, 1, [](const double* x, double* r) { r[0] = x[0] - 10.0; });
        task.factor = {0.85};
        task.bounded = lineSearch;
        std::vector<double> points;
        task.onIteration = [&](const double* x) { points.push_back(x[0]); };
        MinimizerOptions options;
        BoundedMinimizer minimizer;
        minimizer.minimize(task, options);
        EXPECT_NEAR(task.parameters[0], 10.0, 1e-7);
        ASSERT_GT(points.size(), 10u);
        for (size_t i = 1; i < points.size(); ++i) EXPECT_LE(points[i], points[i - 1] / 0.85 * (1 + 1e-15));
    }
}

TEST(BoundedAdd, AppliesTheRelativeBandThenTheBox)
{
    const double u = test::unbounded;
    const struct
    {
        const char* name;
        double x, step, lower, upper, factor, expected;
    } cases[] = {
        {"no bounds", 3.0, 1e300, -u, u, -1.0, 3.0 + 1e300},
        {"factor caps growth", 10.0, 5.0, -u, u, 0.85, 10.0 / 0.85},
        {"factor caps shrinking", 10.0, -5.0, -u, u, 0.85, 8.5},
        {"factor inside the band", 10.0, 0.5, -u, u, 0.85, 10.5},
        {"factor off near zero", 0.005, 100.0, -u, u, 0.5, 100.005},
        {"factor band of a negative value", -10.0, 0.5, -u, u, 0.85, -9.5},
        {"factor caps a negative value", -10.0, -5.0, -u, u, 0.85, -10.0 / 0.85},
        {"box after the band", 10.0, 5.0, -u, 11.0, 0.85, 11.0},
        {"lower bound", 1.0, -3.0, 0.0, u, -1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double out = 0.0;
        boundedAdd(&out, &c.x, &c.step, &c.lower, &c.upper, &c.factor, 1);
        EXPECT_DOUBLE_EQ(out, c.expected);
    }
}

TEST(BoundedMinimizer, StationaryStartStopsAtOnceOnTheGradient)
{
    const LeastSquaresProblem p = test::leastSquaresProblems()[0];
    FunctionTask task({1.0, 1.0}, 2, p.residuals);
    BoundedMinimizer minimizer;
    EXPECT_EQ(minimizer.minimize(task, MinimizerOptions{}), MinimizerStopCode::GradientToleranceReached);
    EXPECT_EQ(minimizer.iterationCount(), 0);
    EXPECT_EQ(task.parameters, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(task.evaluations, 3); // the point and two Jacobian columns
}

// A start outside its bound with constant residuals: the gradient vanishes but the projected one
// does not, so every step is zero and predicts no decrease.
struct InvalidStepTask : FunctionTask
{
    InvalidStepTask() : FunctionTask({5.0}, 1, [](const double*, double* r) { r[0] = 1.0; })
    {
        upper = {1.0};
    }
};

TEST(BoundedMinimizer, RepeatedInvalidStepsEndTheRunAndCountAsIterations)
{
    InvalidStepTask task;
    std::vector<double> seen;
    task.onIteration = [&](const double* x) { seen.push_back(x[0]); };
    MinimizerOptions options;
    BoundedMinimizer minimizer;
    EXPECT_EQ(minimizer.minimize(task, options), MinimizerStopCode::TooManyInvalidSteps);
    EXPECT_EQ(minimizer.iterationCount(), options.maxInvalidSteps);
    // The start point outside the bound is evaluated as it is, never moved by the run.
    EXPECT_EQ(task.parameters[0], 5.0);
    EXPECT_EQ(seen, std::vector<double>(options.maxInvalidSteps, 5.0));

    options.maxIterations = 3;
    InvalidStepTask limited;
    EXPECT_EQ(minimizer.minimize(limited, options), MinimizerStopCode::MaxIterationsReached);
    EXPECT_EQ(minimizer.iterationCount(), 3);

    options.maxIterations = 0;
    InvalidStepTask none;
    EXPECT_EQ(minimizer.minimize(none, options), MinimizerStopCode::MaxIterationsReached);
    EXPECT_EQ(minimizer.iterationCount(), 0);
}

TEST(BoundedMinimizer, StepCutToNothingByTheBoundsStopsOnTheCostChange)
{
    FunctionTask task({1.0}, 1, [](const double* x, double* r) { r[0] = x[0] - 10.0; });
    task.upper = {1.0};
    BoundedMinimizer minimizer;
    EXPECT_EQ(minimizer.minimize(task, MinimizerOptions{}), MinimizerStopCode::FunctionToleranceReached);
    EXPECT_EQ(task.parameters[0], 1.0);
}

TEST(BoundedMinimizer, RejectedStepsShrinkTheRadiusFasterEachTime)
{
    // Any move from the start doubles the residual, so every step is rejected.
    const double start = 1.0;
    FunctionTask task({start}, 1, [&](const double* x, double* r) { r[0] = x[0] == start ? 1.0 : 2.0; });
    BoundedMinimizer minimizer;
    std::vector<double> radii, factors;
    task.onIteration = [&](const double*) {
        radii.push_back(minimizer.radius());
        factors.push_back(minimizer.decreaseFactor());
    };
    const MinimizerStopCode code = minimizer.minimize(task, MinimizerOptions{});
    EXPECT_TRUE(code == MinimizerStopCode::ParameterToleranceReached ||
                code == MinimizerStopCode::TrustRadiusTooSmall);
    ASSERT_GE(radii.size(), 5u);
    for (size_t k = 0; k < radii.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(radii[k], 10000.0 / std::ldexp(1.0, static_cast<int>(k * (k + 1) / 2)));
        EXPECT_EQ(factors[k], std::ldexp(1.0, static_cast<int>(k + 1)));
    }
    EXPECT_EQ(task.parameters[0], start);
}

TEST(BoundedMinimizer, AcceptedStepsGrowTheRadiusByTheGainRatio)
{
    const struct
    {
        double rho, factor;
    } cases[] = {{1.0, 3.0}, {0.5, 1.0 / 0.875}, {0.0010001, 0.70467}};
    for (const auto& c : cases)
        EXPECT_NEAR(BoundedMinimizer::grownRadius(1.0, c.rho), c.factor, 1e-5) << c.rho;

    // A linear problem's model is exact: its first step is accepted with a gain ratio of 1.
    FunctionTask task({0.0, 0.0}, 3, [](const double* x, double* r) {
        r[0] = x[0] + 2.0 * x[1] - 1.0;
        r[1] = 3.0 * x[0] - x[1] + 2.0;
        r[2] = x[0] + x[1];
    });
    BoundedMinimizer minimizer;
    std::vector<double> radii;
    task.onIteration = [&](const double*) { radii.push_back(minimizer.radius()); };
    minimizer.minimize(task, MinimizerOptions{});
    ASSERT_GE(radii.size(), 2u);
    EXPECT_DOUBLE_EQ(radii[1], 30000.0);
}

TEST(BoundedMinimizer, ProgressApproachesTheSpanEndByATenthPerIteration)
{
    const LeastSquaresProblem p = test::leastSquaresProblems()[0];
    struct Case
    {
        const char* name;
        bool withSpan;
        ProgressSpan span;
    };
    const Case cases[] = {
        {"span", true, {0.2, 1.2, 2.0}}, {"no divisor", true, {0.0, 1.0, 0.0}}, {"no span", false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionTask task(p.start, p.m, p.residuals);
        std::vector<double> reported;
        BoundedMinimizer minimizer;
        minimizer.minimize(task, MinimizerOptions{}, nullptr, 0, c.withSpan ? &c.span : nullptr,
                           [&](double v) { reported.push_back(v); });
        if (c.withSpan && c.span.divisor <= 0.0) {
            EXPECT_TRUE(reported.empty());
            continue;
        }
        ASSERT_EQ(reported.size(), static_cast<size_t>(minimizer.iterationCount()));
        double v = c.span.start;
        for (double r : reported) {
            v += (c.span.end - v) * 0.1;
            EXPECT_DOUBLE_EQ(r, c.withSpan ? v / c.span.divisor : -1.0);
        }
    }
}

TEST(BoundedMinimizer, EmptyProblemsEndAtOnce)
{
    const struct
    {
        const char* name;
        int n, m;
    } cases[] = {{"no parameters", 0, 4}, {"no residuals", 3, 0}, {"neither", 0, 0}};
    for (const auto& c : cases)
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (sparse ? ", sparse" : ", dense"));
            FunctionTask task(std::vector<double>(c.n, 0.5), c.m, [&](const double*, double* r) {
                for (int k = 0; k < c.m; ++k) r[k] = 2.0;
            });
            std::vector<RowIntervals> patterns(c.n);
            std::vector<const RowIntervals*> pointers;
            for (const RowIntervals& p : patterns) pointers.push_back(&p);
            BoundedMinimizer minimizer;
            EXPECT_EQ(minimizer.minimize(task, MinimizerOptions{}, sparse ? pointers.data() : nullptr, 0),
                      MinimizerStopCode::GradientToleranceReached);
            EXPECT_EQ(task.parameters, std::vector<double>(c.n, 0.5));
        }
}

TEST(BoundedMinimizer, NanResidualsEndWithAStopCodeAndKeepTheBestFinitePoint)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::function<void(const double*, double*)> residuals;
        bool finiteStart;
    };
    const Case cases[] = {
        {"NaN everywhere", [&](const double*, double* r) { r[0] = r[1] = nan; }, false},
        {"NaN beyond x0 = 2, minimum at 5",
         [&](const double* x, double* r) {
             r[0] = x[0] < 2.0 ? x[0] - 5.0 : nan;
             r[1] = x[1] - 1.0;
         },
         true},
        {"NaN on one side of the start",
         [&](const double* x, double* r) {
             r[0] = x[0] <= 0.0 ? x[0] - 5.0 : nan;
             r[1] = x[1];
         },
         true},
    };
    for (const Case& c : cases)
        for (bool lineSearch : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (lineSearch ? ", line search" : ""));
            FunctionTask task({0.0, 0.0}, 2, c.residuals);
            task.bounded = lineSearch;
            MinimizerOptions options;
            options.maxIterations = 10000; // a run must end on its own, not on the limit
            BoundedMinimizer minimizer;
            const MinimizerStopCode code = minimizer.minimize(task, options);
            EXPECT_NE(code, MinimizerStopCode::Running);
            EXPECT_NE(code, MinimizerStopCode::MaxIterationsReached);
            EXPECT_TRUE(std::isfinite(task.parameters[0]) && std::isfinite(task.parameters[1]));
            if (!c.finiteStart) {
                EXPECT_EQ(task.parameters, (std::vector<double>{0.0, 0.0}));
                continue;
            }
            double r[2];
            c.residuals(task.parameters.data(), r);
            EXPECT_TRUE(std::isfinite(r[0]) && std::isfinite(r[1]));
            EXPECT_LE(r[0] * r[0] + r[1] * r[1], 26.0); // no worse than the start
        }
}

TEST(BoundedMinimizer, SparseNormalEquationsGiveTheDenseRunsNumbersBitForBit)
{
    for (bool robust : {false, true})
        for (bool lineSearch : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (robust ? "robust" : "plain") << (lineSearch ? ", line search" : ""));
            test::PairTask sparse(12, 60, 21), dense(12, 60, 21);
            sparse.bounded = dense.bounded = lineSearch;
            MinimizerOptions options;
            options.useRobustLoss = robust;
            options.robustLossScale = 0.5;
            BoundedMinimizer a, b;
            const MinimizerStopCode codeSparse =
                a.minimize(sparse, options, sparse.patternPointers.data(), sparse.nonZeroCount);
            const MinimizerStopCode codeDense = b.minimize(dense, options);
            EXPECT_EQ(codeSparse, codeDense);
            EXPECT_EQ(a.iterationCount(), b.iterationCount());
            EXPECT_EQ(sparse.parameters, dense.parameters);
            EXPECT_GT(a.iterationCount(), 3);
        }
}

// The pair task with its derivatives in closed form, noting every Jacobian it is asked to fill.
struct AnalyticPairTask : test::PairTask
{
    using PairTask::PairTask;
    bool analyticJacobian(const double* x, SparseMatrix& jacobian) override
    {
        matrices.insert(&jacobian);
        for (int j = 0; j < parameterCount; ++j) {
            const RowIntervals& pattern = patterns[static_cast<size_t>(j)];
            double* values = jacobian.values.data() + jacobian.columnStart[j];
            for (int i = 0, p = 0; i < pattern.intervalCount(); ++i)
                for (int k = pattern.first(i); k < pattern.first(i) + pattern.length(i); ++k, ++p)
                    values[p] = derivative(x, k, j);
        }
        return true;
    }
    std::set<const SparseMatrix*> matrices;
};

// The line search needs only the gradient along its line, so its trials write the minimiser's
// Jacobian rather than one of their own as large (at a thousand views each of them took as much
// memory as a hundred views' pixels); a step rejected after the search takes x's Jacobian again.
TEST(BoundedMinimizer, LineSearchAndStepsShareOneJacobian)
{
    for (bool robust : {false, true}) {
        SCOPED_TRACE(robust ? "robust" : "plain");
        AnalyticPairTask task(12, 60, 21);
        task.bounded = true;
        MinimizerOptions options;
        options.useRobustLoss = robust;
        options.robustLossScale = 0.5;
        BoundedMinimizer minimizer;
        minimizer.minimize(task, options, task.patternPointers.data(), task.nonZeroCount);
        EXPECT_GT(minimizer.iterationCount(), 3);
        EXPECT_EQ(task.matrices.size(), 1u);
    }
}

TEST(BoundedMinimizer, RobustLossFindsTheHuberCentreOfPointsWithOutliers)
{
    // Distances from a centre to points, two of them far outliers: the run's result must satisfy
    // the Huber fixed point c = Σ w_i p_i / Σ w_i with w_i = min(1, a / d_i), found here
    // independently by iterating that formula. The distance is given either as one row or as its
    // two signed components (a term of two rows, as the feature task has them); the outliers lie
    // off to the negative side in x and to both sides in y, where weighing each signed row by
    // itself would keep their full weight.
    const std::vector<std::array<double, 2>> points = {{0.1, 0.2}, {-0.3, 0.1}, {0.2, -0.2}, {-0.1, -0.3},
                                                       {0.4, 0.3}, {0.0, 0.1},  {-9.0, 8.0}, {-7.0, -12.0}};
    const double a = 0.5;
    double c[2] = {0.0, 0.0};
    for (int iteration = 0; iteration < 2000; ++iteration) {
        double sx = 0, sy = 0, sw = 0;
        for (const auto& p : points) {
            const double d = std::hypot(p[0] - c[0], p[1] - c[1]);
            const double w = d <= a ? 1.0 : a / d;
            sx += w * p[0];
            sy += w * p[1];
            sw += w;
        }
        c[0] = sx / sw;
        c[1] = sy / sw;
    }
    const int m = static_cast<int>(points.size());
    for (int rows : {1, 2}) {
        SCOPED_TRACE(rows == 1 ? "distance as one row" : "distance as two signed rows");
        FunctionTask task({1.0, 1.0}, rows * m, [&](const double* x, double* r) {
            for (int i = 0; i < m; ++i) {
                if (rows == 1) {
                    r[i] = std::hypot(points[i][0] - x[0], points[i][1] - x[1]);
                } else {
                    r[2 * i] = points[i][0] - x[0];
                    r[2 * i + 1] = points[i][1] - x[1];
                }
            }
        });
        task.rowsPerTerm = rows;
        MinimizerOptions options;
        options.useRobustLoss = true;
        options.robustLossScale = a;
        options.maxIterations = 200;
        BoundedMinimizer minimizer;
        minimizer.minimize(task, options);
        EXPECT_NEAR(task.parameters[0], c[0], 1e-6);
        EXPECT_NEAR(task.parameters[1], c[1], 1e-6);
        // Far from the plain mean, which the outliers drag away.
        EXPECT_LT(std::hypot(task.parameters[0], task.parameters[1]), 1.0);
    }
}

} // namespace
} // namespace norv::QMRegistration
