/*
 * Tests the evaluator that computes residuals, cost, gradient, column scaling and a
 * forward-difference Jacobian for a minimisation task. The helper evaluate runs one evaluation
 * into an Evaluated, and entry reads the Jacobian in the same way from dense or sparse storage.
 * The tests compare these results with analytic derivatives, between storage kinds, between serial
 * and parallel runs, and with and without the robust loss. The tasks count their evaluations and
 * can record which column was moved, so the amount and order of work are checked too.
 */
#include "engine/registration/ResidualEvaluator.h"
#include "engine/registration/JacobianStorage.h"

#include "TestTasks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace norv::QMRegistration {
namespace {

using test::PairTask;

// The step is a millionth of the magnitude, but not below a fixed floor: 10000 gives 0.01, while
// 0.001 would give 1e-9 and gets the floor instead. Without the floor a parameter at 0 would not
// move at all.
TEST(ResidualEvaluator, DifferenceStepFollowsTheParameterMagnitude)
{
    const struct
    {
        double x, h;
    } cases[] = {{0.0, 1.4901161193847656e-8},
                 {10000.0, 0.01},
                 {-10000.0, 0.01},
                 {1.0, 1e-6},
                 {1e-3, 1.4901161193847656e-8}};
    for (const auto& c : cases) EXPECT_EQ(ResidualEvaluator::differenceStep(c.x), c.h) << c.x;
}

// The loss holds the threshold 2 and its square 4. Up to the threshold the cost is the plain
// square; above it the cost grows linearly. The cost carries no factor of one half here; the
// evaluator applies that.
TEST(HuberLoss, CostAndWeightsFollowTheSignedThreshold)
{
    const HuberLoss loss{2.0, 4.0};
    const struct
    {
        double r, cost, weight;
    } cases[] = {
        {4.0, 12.0, std::sqrt(0.5)}, // 2·2·4 - 4
        {-4.0, 12.0, 1.0},           // the cost uses the magnitude, the weight the signed value
        {2.0, 4.0, 1.0},
        {1.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r);
        EXPECT_DOUBLE_EQ(loss.cost(&c.r, 1), c.cost);
        EXPECT_DOUBLE_EQ(loss.rowWeight(c.r), c.weight);
        double r = c.r;
        loss.reweight(&r, 1);
        EXPECT_DOUBLE_EQ(r, c.r * c.weight);
    }
}

// Results of one evaluation. Keeping them apart from the task lets a test hold two runs side by
// side.
struct Evaluated
{
    std::vector<double> residuals, gradient, scaling;
    double cost = 0.0;
    JacobianStorage jacobian;
    int evaluations = 0;
};

// One evaluation with a Jacobian in the storage kind asked for.
void evaluate(PairTask& task, bool sparse, bool robust, bool parallel, double lossScale, Evaluated& out,
              int maxTasks = 0)
{
    const int n = task.parameterCount, m = task.residualCount;
    out.residuals.assign(m, 0.0);
    out.gradient.assign(n, 0.0);
    // The evaluator gets this array in setUp and updates it during evaluate, so it must have its
    // size and its starting value of 1 before then.
    out.scaling.assign(n, 1.0);
    // A null pattern pointer selects dense storage; otherwise there is one row pattern per column.
    out.jacobian.setUp(m, n, sparse ? task.patternPointers.data() : nullptr, task.nonZeroCount);
    ResidualEvaluator evaluator;
    evaluator.setUp(task, out.scaling.data(), {lossScale, lossScale * lossScale});
    evaluator.setMaxParallelTasks(maxTasks);
    // The task's counter runs on over several calls, so only the difference belongs to this
    // evaluation.
    const int before = task.evaluations;
    EXPECT_TRUE(evaluator.evaluate(task.parameters.data(), out.residuals.data(), out.gradient.data(),
                                   &out.jacobian, out.cost, true, robust, parallel));
    out.evaluations = task.evaluations - before;
}

// J(k, j) from either storage; 0 off a sparse column's pattern.
double entry(const JacobianStorage& jacobian, int k, int j)
{
    if (!jacobian.sparse())
        return jacobian.denseValues()[static_cast<size_t>(k) * jacobian.columnCount() + j];
    // The sparse matrix is stored by columns: the entries of column j lie from columnStart[j] up
    // to, but not including, columnStart[j + 1], with their rows in rowIndex.
    const SparseMatrix& s = jacobian.sparseMatrix();
    for (int p = s.columnStart[j]; p < s.columnStart[j + 1]; ++p)
        if (s.rowIndex[p] == k) return s.values[p];
    return 0.0;
}

// Runs the same task through both storages. The analytic derivative is met only within a
// tolerance, because forward differences are approximate, but the two storages must agree exactly.
TEST(ResidualEvaluator, ForwardDifferencesMatchTheAnalyticJacobianInBothStorages)
{
    PairTask task(9, 40, 3);
    Evaluated dense, sparse;
    evaluate(task, false, false, false, 1.0, dense);
    evaluate(task, true, false, false, 1.0, sparse);

    const int n = task.parameterCount, m = task.residualCount;
    // One evaluation at the start point and one per parameter, 10 for these 9 parameters. Sparse
    // storage does not reduce that number.
    EXPECT_EQ(dense.evaluations, n + 1);
    EXPECT_EQ(sparse.evaluations, n + 1);
    double halfSquares = 0.0;
    for (int k = 0; k < m; ++k) {
        EXPECT_EQ(dense.residuals[k], task.residual(task.parameters.data(), k));
        halfSquares += 0.5 * dense.residuals[k] * dense.residuals[k];
    }
    EXPECT_NEAR(dense.cost, halfSquares, 1e-14 * halfSquares);

    for (int j = 0; j < n; ++j) {
        double columnSquares = 0.0, g = 0.0;
        for (int k = 0; k < m; ++k) {
            const double exact = task.derivative(task.parameters.data(), k, j);
            const double fd = entry(dense.jacobian, k, j);
            EXPECT_NEAR(fd, exact, 1e-6 * (1.0 + std::fabs(exact))) << k << "," << j;
            // The sparse column skips the rows that do not depend on the parameter (the task
            // fills those with NaN), and its entries are the dense ones bit for bit.
            EXPECT_EQ(entry(sparse.jacobian, k, j), fd) << k << "," << j;
            columnSquares += fd * fd;
            g += fd * dense.residuals[k];
        }
        // The scaling is the inverse of the column norm plus one, so a norm of 3 gives 0.25 and a
        // zero column gives 1 instead of a division by zero.
        EXPECT_DOUBLE_EQ(dense.scaling[j], 1.0 / (std::sqrt(columnSquares) + 1.0));
        EXPECT_EQ(sparse.scaling[j], dense.scaling[j]);
        EXPECT_NEAR(dense.gradient[j], g, 1e-12 * (1.0 + std::fabs(g)));
        EXPECT_EQ(sparse.gradient[j], dense.gradient[j]);
    }
}

TEST(ResidualEvaluator, RobustLossWeightsResidualsAndJacobianRowsAlike)
{
    PairTask task(6, 30, 5);
    Evaluated plain, robust;
    const double a = 0.3;
    evaluate(task, true, false, false, a, plain);
    evaluate(task, true, true, false, a, robust);

    const HuberLoss loss{a, a * a};
    int weighted = 0;
    for (int k = 0; k < task.residualCount; ++k) {
        const double r = plain.residuals[k], w = loss.rowWeight(r);
        weighted += w != 1.0;
        EXPECT_DOUBLE_EQ(robust.residuals[k], r * w);
        for (int j = 0; j < task.parameterCount; ++j)
            EXPECT_DOUBLE_EQ(entry(robust.jacobian, k, j), w * entry(plain.jacobian, k, j));
    }
    // At least one residual must exceed the threshold, or the comparison would hold trivially.
    EXPECT_GT(weighted, 0);
    // The cost comes from the unweighted residuals. Summing the weighted squares would differ:
    // with threshold 2 a residual of 4 costs 12, but its weighted square is 8.
    EXPECT_DOUBLE_EQ(robust.cost, 0.5 * loss.cost(plain.residuals.data(), plain.residuals.size()));
    for (int j = 0; j < task.parameterCount; ++j) {
        double g = 0.0;
        // Both factors are already weighted, so the gradient contains the weight squared.
        for (int k = 0; k < task.residualCount; ++k) g += entry(robust.jacobian, k, j) * robust.residuals[k];
        EXPECT_NEAR(robust.gradient[j], g, 1e-12 * (1.0 + std::fabs(g)));
    }
}

// Exact equality is possible because each column depends only on the start point and its own step,
// not on which worker computes it.
TEST(ResidualEvaluator, ParallelColumnsEqualTheSerialOnesBitForBit)
{
    for (bool robust : {false, true}) {
        PairTask task(40, 400, 13);
        Evaluated serial;
        evaluate(task, true, robust, false, 0.4, serial);
        // 1 task runs on the caller, 2 split the columns in strides, 0 uses every worker.
        for (int maxTasks : {1, 2, 0}) {
            SCOPED_TRACE(testing::Message() << (robust ? "robust" : "plain") << ", tasks " << maxTasks);
            // Recording is on only for the parallel run, and the lists are cleared each round so
            // that calls from earlier rounds do not mix in.
            task.recordCalls = true;
            task.calls.clear();
            task.workers.clear();
            Evaluated parallel;
            evaluate(task, true, robust, true, 0.4, parallel, maxTasks);
            task.recordCalls = false;
            EXPECT_EQ(parallel.residuals, serial.residuals);
            EXPECT_EQ(parallel.jacobian.sparseMatrix().values, serial.jacobian.sparseMatrix().values);
            EXPECT_EQ(parallel.scaling, serial.scaling);
            EXPECT_EQ(parallel.gradient, serial.gradient);
            EXPECT_EQ(parallel.cost, serial.cost);

            // Each worker names as previous the column it moved last, 0 before its first.
            std::map<int, int> last;
            std::set<int> columns;
            // Call 0 is the evaluation at the start point, which moves no column, so the check
            // begins at 1.
            for (size_t i = 1; i < task.calls.size(); ++i) {
                const auto [previous, changed] = task.calls[i];
                auto it = last.find(task.workers[i]);
                EXPECT_EQ(previous, it == last.end() ? 0 : it->second);
                last[task.workers[i]] = changed;
                columns.insert(changed);
            }
            // Together the workers must have covered all 40 columns.
            EXPECT_EQ(columns.size(), 40u);
            if (maxTasks == 1) {
                EXPECT_EQ(last.size(), 1u);
            }
        }
    }
}

// The first call, with -1 twice, is the full evaluation. The first column names itself as
// previous, since the value starts at 0, and after that each column names the one before it.
TEST(ResidualEvaluator, SerialColumnsNameTheParameterMovedBefore)
{
    PairTask task(4, 10, 9);
    task.recordCalls = true;
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse);
        task.calls.clear();
        Evaluated e;
        evaluate(task, sparse, false, false, 1.0, e);
        const std::vector<std::pair<int, int>> expected = {{-1, -1}, {0, 0}, {0, 1}, {1, 2}, {2, 3}};
        EXPECT_EQ(task.calls, expected);
    }
}

// The added parameter has an empty row pattern, so its column holds no entries and the task's
// non-zero count stays right.
TEST(ResidualEvaluator, ColumnWithoutRowsCostsOneEvaluationAndKeepsScalingOne)
{
    PairTask task(5, 12, 2);
    task.patterns.emplace_back(); // a sixth parameter that no residual uses
    // Growing patterns may move its elements, which would leave the old pointers dangling, so the
    // list is rebuilt in full.
    task.patternPointers.clear();
    for (const RowIntervals& p : task.patterns) task.patternPointers.push_back(&p);
    task.parameters.push_back(0.25);
    task.parameterCount = 6;

    Evaluated e;
    evaluate(task, true, false, false, 1.0, e);
    // One base evaluation plus six columns: the empty column is still evaluated.
    EXPECT_EQ(e.evaluations, 7);
    const SparseMatrix& s = e.jacobian.sparseMatrix();
    EXPECT_EQ(s.columnStart[6] - s.columnStart[5], 0);
    EXPECT_EQ(e.scaling[5], 1.0);
    EXPECT_EQ(e.gradient[5], 0.0);
}

// Covers sizes of zero in both storages with parallel work requested. The expected values follow
// from the general rules: five residuals of 1 cost 2.5, and three parameters without residuals
// cost 0 but still take four evaluations.
TEST(ResidualEvaluator, EmptyProblemsEvaluateWithoutTouchingAnything)
{
    const struct
    {
        const char* name;
        int n, m;
    } cases[] = {{"no parameters", 0, 5}, {"no residuals", 3, 0}, {"neither", 0, 0}};
    for (const auto& c : cases)
        for (bool sparse : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (sparse ? " sparse" : " dense"));
            test::FunctionTask task(std::vector<double>(c.n, 0.5), c.m, [&](const double*, double* r) {
                for (int k = 0; k < c.m; ++k) r[k] = 1.0;
            });
            std::vector<RowIntervals> patterns(c.n);
            std::vector<const RowIntervals*> pointers;
            for (const RowIntervals& p : patterns) pointers.push_back(&p);
            std::vector<double> r(c.m), g(c.n), s(c.n, 1.0);
            JacobianStorage jacobian;
            jacobian.setUp(c.m, c.n, sparse ? pointers.data() : nullptr, 0);
            ResidualEvaluator evaluator;
            evaluator.setUp(task, s.data(), {});
            // A negative start value shows whether the evaluator really wrote the cost, even where
            // the right answer is 0.
            double cost = -1.0;
            evaluator.evaluate(task.parameters.data(), r.data(), g.data(), &jacobian, cost, true, false,
                               true);
            EXPECT_EQ(cost, 0.5 * c.m);
            EXPECT_EQ(task.evaluations, c.n + 1);
        }
}

} // namespace
} // namespace norv::QMRegistration
