/*
 * Tests how a minimisation task keeps its parameters within bounds, before a run and during one.
 * The first test calls enforceBounds directly on a task that records the narrowed bounds passed to
 * its moveIntoBounds hook. The second runs the whole minimizer on a one-parameter problem and
 * inspects the points at which the residual was evaluated.
 */
#include "engine/registration/MinimizeTask.h"
#include "engine/registration/BoundedMinimizer.h"

#include "TestTasks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norv::QMRegistration {
namespace {

// Records what enforceBounds hands to moveIntoBounds.
struct BoundedTask : test::FunctionTask
{
    // The residual is constant because these tests never minimise this task; only its bounds
    // handling matters.
    BoundedTask(std::vector<double> start)
        : FunctionTask(std::move(start), 1, [](const double*, double* r) { r[0] = 0.0; })
    {
    }

    void moveIntoBounds(const double* lo, const double* hi, double* x) override
    {
        movedLower.assign(lo, lo + parameterCount);
        movedUpper.assign(hi, hi + parameterCount);
        for (int i = 0; i < parameterCount; ++i) x[i] = std::clamp(x[i], lo[i], hi[i]);
    }

    std::vector<double> movedLower, movedUpper;
};

// Each bound moves inward by a factor of 0.999, multiplied or divided according to its sign. The
// range 1 to 10 becomes 1/0.999 = 1.001001 to 9.99, and -2 to 4 becomes -1.998 to 3.996, while a
// bound of 0 stays put. A value exactly on a bound therefore counts as outside and is moved.
TEST(MinimizeTask, EnforceBoundsPullsTheBoundsInwardBeforeTesting)
{
    struct Case
    {
        const char* name;
        double x, lower, upper;
        bool moved;
        double pulledLower, pulledUpper;
    };
    const Case cases[] = {
        {"inside", 5.0, 1.0, 10.0, false, 0, 0},
        {"exactly on the upper bound", 10.0, 1.0, 10.0, true, 1.001001001001001, 9.99},
        {"exactly on a negative lower bound", -2.0, -2.0, 4.0, true, -1.998, 3.996},
        {"on a negative upper bound", -1.0, -3.0, -1.0, true, -3.0 * 0.999, -1.001001001001001},
        {"outside", 20.0, 0.0, 10.0, true, 0.0, 9.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedTask task({c.x});
        task.lower = {c.lower};
        task.upper = {c.upper};
        EXPECT_EQ(task.enforceBounds(), c.moved);
        // For a value inside the narrowed range the hook must not run at all, so nothing was
        // recorded and the parameter is untouched.
        if (!c.moved) {
            EXPECT_TRUE(task.movedLower.empty());
            EXPECT_EQ(task.parameters[0], c.x);
            continue;
        }
        ASSERT_EQ(task.movedLower.size(), 1u);
        EXPECT_DOUBLE_EQ(task.movedLower[0], c.pulledLower);
        EXPECT_DOUBLE_EQ(task.movedUpper[0], c.pulledUpper);
        // The clamp may land exactly on a narrowed bound, so the strict comparisons need this tiny
        // slack.
        EXPECT_GT(task.parameters[0], task.movedLower[0] - 1e-15);
        EXPECT_LT(task.parameters[0], task.movedUpper[0] + 1e-15);
    }
}

// The residual x + 3 has its root at -3, so within 0 to 1 the cost is lowest at the lower bound
// and the run must end at exactly 0.
TEST(MinimizeTask, StartOutsideItsBoundsIsEvaluatedAsItIsAndEveryNewPointIsClamped)
{
    std::vector<double> evaluated;
    test::FunctionTask task({5.0}, 1, [&](const double* x, double* r) {
        evaluated.push_back(x[0]);
        r[0] = x[0] + 3.0; // minimum below the lower bound
    });
    task.lower = {0.0};
    task.upper = {1.0};
    BoundedMinimizer minimizer;
    minimizer.minimize(task, MinimizerOptions{});
    // Makes sure that the loop below has later points to check.
    ASSERT_GT(evaluated.size(), 3u);
    EXPECT_EQ(evaluated[0], 5.0);
    // evaluated[1] is the difference step at the start; every later point is a new one.
    for (size_t i = 2; i < evaluated.size(); ++i) {
        EXPECT_GE(evaluated[i], 0.0); // a difference step may leave a bound by up to 1e-6·|x|
        EXPECT_LE(evaluated[i], 1.0 + 2e-6);
    }
    EXPECT_EQ(task.parameters[0], 0.0);
}

} // namespace
} // namespace norv::QMRegistration
