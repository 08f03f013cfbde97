/*
 * Builds small synthetic panoramas and checks the minimisation task made from them: how its
 * parameter vector is laid out, which bounds it reports, what residuals it gives and whether its
 * sparse derivatives are right. Each test sets image flags, start values and lens groups first,
 * because the task receives them in its constructor and the parameter layout is checked straight
 * afterwards. Columns are then reached through the group states and image slots, where an index of
 * -1 means that the quantity is held and has no column. The row intervals tie the tests together:
 * they say which residuals a parameter can move, and both the partial evaluation and the Jacobian
 * pattern rely on them.
 */
#include "engine/geometry/ImageParams.h"
#include "engine/registration/MinimizePanoFeaturesTask.h"
#include "engine/registration/SparseMatrix.h"
#include "tests/engine/registration/SyntheticPanorama.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace norv::QMRegistration {
namespace {

using synthetic::Lens;
using synthetic::makePanorama;

// The identity selection 0 to n - 1, so position i in the task's image list is also image i of the
// panorama. The tests depend on this when they use image numbers to index the slots.
std::vector<int> allImages(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = i;
    return v;
}

// Pins the order of the parameter vector: focal length, four coefficients, four shifts, then the
// free angles image by image.
TEST(FeatureTask, LayoutPerLensGroupAndSlot)
{
    auto p = makePanorama(3, 50.0, Lens{}, 0.0, 20, 1);
    p->images[0].optimiseFlags = 0; // the anchor
    // Bit k of the flags frees angle slot k, so 1 | 4 frees slots 0 and 2 and leaves slot 1 at -1.
    p->images[2].optimiseFlags = 1 | 4;
    // Only image 0 gets a model, although it has no free angles; the start values checked below
    // show that the group still takes its coefficients from it.
    p->params[0]->distortion = std::make_unique<ImageDistortion>();
    p->params[0]->distortion->a = -0.0000005; // starts at the minimum magnitude instead
    p->params[0]->distortion->b = 0.02;
    std::vector<LensGroup> lenses(1);
    const std::vector<int> list = allImages(3);
    MinimizePanoFeaturesTask task(p->images, p->set.pairs, 3, list.data(), true, lenses, nullptr, AlignmentPresets{});
    ASSERT_TRUE(task.distortionWanted());
    // One focal length, eight lens terms, none for the anchor, three for image 1 and two for image
    // 2 make 14. Image 1 thus holds columns 9 to 11 and image 2 columns 12 and 13.
    EXPECT_EQ(task.parameterCount, 1 + 8 + 0 + 3 + 2);
    const auto& g = task.groupStates()[0];
    EXPECT_EQ(g.focalIndex, 0);
    EXPECT_EQ(g.coefficientIndex, 1);
    EXPECT_EQ(g.shiftIndex, 5);
    // The focal length is stored in scaled units and starts at 64; multiplying by the group's
    // focalScale gives pixels.
    EXPECT_DOUBLE_EQ(task.parameters[0], 64.0);
    // Coefficients are held a thousand times larger: b = 0.02 becomes 20. Scaled, a is -0.0005,
    // which is below its minimum magnitude, so it starts at +0.001 and loses its sign. The
    // untouched c starts at a minimum of its own, 0.005.
    EXPECT_DOUBLE_EQ(task.parameters[1], 0.001);
    EXPECT_DOUBLE_EQ(task.parameters[2], 20.0);
    EXPECT_DOUBLE_EQ(task.parameters[3], 0.005);
    EXPECT_DOUBLE_EQ(task.parameters[8], 0.0008);
    EXPECT_EQ(task.slots()[0].index[0], -1);
    EXPECT_EQ(task.slots()[2].index[1], -1);
    EXPECT_EQ(task.slots()[2].index[2], 13);
    // Every parameter's rows, and the anchor's rows still constrain its partners.
    std::int64_t rows = 0;
    for (const RowIntervals& r : task.rowIntervals) {
        EXPECT_TRUE(r.isValidFor(task.residualCount));
        rows += r.rowCount();
    }
    EXPECT_EQ(rows, task.nonZeroCount);
    // All images share the one lens group, so the focal length moves every residual and its column
    // is full.
    EXPECT_EQ(task.rowIntervals[0].rowCount(), task.residualCount);
    // Held through the whole registration: no room beyond one record a point.
    EXPECT_EQ(task.heldPointRecords() * 2, std::size_t(task.residualCount));
}

// A fit of views without parallax between them can end in NaN; such a solution must be told
// apart before it is written into the images.
TEST(FeatureTask, SolutionsThatAreNotFiniteAreRecognised)
{
    auto p = makePanorama(3, 50.0, Lens{}, 0.0, 20, 1);
    p->images[0].optimiseFlags = 0;
    std::vector<LensGroup> lenses(1);
    const std::vector<int> list = allImages(3);
    MinimizePanoFeaturesTask task(p->images, p->set.pairs, 3, list.data(), false, lenses, nullptr, AlignmentPresets{});
    ASSERT_GT(task.parameterCount, 2);
    EXPECT_TRUE(task.solutionIsFinite());
    const int focal = task.groupStates()[0].focalIndex;
    // Guards the indexing below: a held focal length would have index -1.
    ASSERT_GE(focal, 0);
    const std::vector<double> start = task.parameters;
    // The middle case is finite, yet it must be refused too: a focal length of -64 is no usable
    // solution. The infinity sits in the last parameter, so a check that stops early would miss
    // it.
    for (const auto& [index, value] : {std::pair{focal, std::nan("")}, {focal, -64.0}, {task.parameterCount - 1,
                                       std::numeric_limits<double>::infinity()}}) {
        SCOPED_TRACE(testing::Message() << "parameter " << index << " = " << value);
        // Starting again from the good vector leaves exactly one bad value per turn.
        task.parameters = start;
        task.parameters[std::size_t(index)] = value;
        EXPECT_FALSE(task.solutionIsFinite());
    }
}

// Asking for distortion is only a request. With too few points the task drops the lens terms and
// keeps the focal length and the angles.
TEST(FeatureTask, FewPointsLeaveTheDistortionOut)
{
    auto p = makePanorama(3, 50.0, Lens{}, 0.0, 20, 1);
    // Keep five points in all: a focal length and two free images are already seven parameters.
    p->set.pairs.resize(1);
    p->set.pairs[0]->points.resize(5);
    p->images[0].optimiseFlags = 0;
    p->images[1].optimiseFlags = 1 | 2;
    p->images[2].optimiseFlags = 1 | 2 | 4;
    std::vector<LensGroup> lenses(1);
    const std::vector<int> list = allImages(3);
    MinimizePanoFeaturesTask task(p->images, p->set.pairs, 3, list.data(), true, lenses, nullptr, AlignmentPresets{});
    EXPECT_FALSE(task.distortionWanted());
    // One focal length, two angles of image 1 and three of image 2. The eight lens terms would
    // raise this to 14, more than the ten residuals that five points give at two each.
    EXPECT_EQ(task.parameterCount, 6);
}

TEST(FeatureTask, BoundsByLensModeAndGrid)
{
    auto p = makePanorama(3, 50.0, Lens{}, 0.0, 20, 1);
    const std::vector<int> list = allImages(3);
    const std::vector<int> modes = {1, 4};
    // Expected limits in the task's scaled units, indexed like the modes: the mode 4 lens may bend
    // five times as far as the mode 1 lens.
    const double coefficient[] = {100.0, 500.0}, shift[] = {20.0, 100.0};
    for (int m = 0; m < 2; ++m) {
        std::vector<LensGroup> lenses(1);
        lenses[0].lensMode = modes[std::size_t(m)];
        lenses[0].minFocalPixels = 600.0;
        lenses[0].maxFocalPixels = 2000.0;
        GridPlacement grid;
        grid.enabled = true;
        // Bounds for images 0 and 1 only: the arrays predate image 2.
        grid.lowerBounds = {-5, -6, -7, 10, 11, 12};
        grid.upperBounds = {5, 6, 7, 20, 21, 22};
        grid.boundFactors = {-1, -1, -1, 0.5, 0.5, 0.5};
        MinimizePanoFeaturesTask task(p->images, p->set.pairs, 3, list.data(), true, lenses, &grid,
                                      AlignmentPresets{});
        const int n = task.parameterCount;
        // The largest finite doubles stand for unbounded. Image 2 has no grid entries, and its
        // upper bound must still hold this value afterwards.
        std::vector<double> lo(std::size_t(n), -1.7976931348623157e308), hi(std::size_t(n), 1.7976931348623157e308),
            f(std::size_t(n), -1.0);
        task.getBounds(lo.data(), hi.data(), f.data());
        const auto& g = task.groupStates()[0];
        EXPECT_DOUBLE_EQ(lo[std::size_t(g.focalIndex)], 600.0 / g.focalScale);
        EXPECT_DOUBLE_EQ(f[std::size_t(g.focalIndex)], m == 0 ? 0.85 : 0.95);
        EXPECT_DOUBLE_EQ(hi[std::size_t(g.coefficientIndex)], coefficient[m]);
        EXPECT_DOUBLE_EQ(lo[std::size_t(g.shiftIndex + 3)], -shift[m]);
        EXPECT_DOUBLE_EQ(lo[std::size_t(task.slots()[1].index[1])], 11.0);
        EXPECT_DOUBLE_EQ(f[std::size_t(task.slots()[1].index[2])], 0.5);
        EXPECT_EQ(hi[std::size_t(task.slots()[2].index[0])], 1.7976931348623157e308);
        // A focal at the lower bound moves to a third of the range, at the upper to two thirds.
        std::vector<double> x = task.parameters;
        x[std::size_t(g.focalIndex)] = lo[std::size_t(g.focalIndex)];
        task.moveIntoBounds(lo.data(), hi.data(), x.data());
        // With limits of 600 and 2000 pixels the focal length restarts at 600 + 0.33 * 1400 = 1062
        // pixels. Indexing with 0 relies on the focal length being the first parameter.
        EXPECT_DOUBLE_EQ(x[std::size_t(g.focalIndex)], lo[0] + 0.33 * (hi[0] - lo[0]));
    }
}

// Starts the task at the true angles and field of view, then checks that evaluating one
// parameter's rows agrees with evaluating everything.
TEST(FeatureTask, TruthGivesZeroResidualsAndRowsMatchTheFullEvaluation)
{
    auto p = makePanorama(4, 50.0, Lens{}, 0.0, 25, 3);
    for (std::size_t i = 0; i < p->images.size(); ++i) {
        p->params[i]->yaw = p->yaw[i];
        p->params[i]->pitch = p->pitch[i];
        p->params[i]->roll = p->roll[i];
        p->params[i]->hfov = p->hfov;
    }
    std::vector<LensGroup> lenses(1);
    const std::vector<int> list = allImages(4);
    MinimizePanoFeaturesTask task(p->images, p->set.pairs, 4, list.data(), false, lenses, nullptr, AlignmentPresets{});
    ASSERT_GT(task.residualCount, 50);
    std::vector<double> full(std::size_t(task.residualCount), -1.0);
    task.evaluate(task.parameters.data(), full.data(), -1, -1, nullptr);
    for (double r : full)
        ASSERT_LT(r, 1e-4);
    // A moved parameter's rows, evaluated alone, equal the full evaluation at that point.
    std::vector<double> x = task.parameters;
    // Without lens terms the focal length is column 0 and image 0 has columns 1 to 3, so column 4
    // is the first angle of image 1.
    x[4] += 0.3;
    task.evaluate(x.data(), full.data(), -1, -1, nullptr);
    // The fill value differs from any real residual here, so a row that the partial evaluation
    // skips shows up in the comparison.
    std::vector<double> part(std::size_t(task.residualCount), -7.0);
    task.evaluate(x.data(), part.data(), 0, 4, &task.rowIntervals[4]);
    const RowIntervals& rows = task.rowIntervals[4];
    for (int a = 0; a < rows.intervalCount(); ++a)
        for (int r = rows.first(a); r < rows.first(a) + rows.length(a); ++r)
            EXPECT_EQ(part[std::size_t(r)], full[std::size_t(r)]);
    // A focal length that is not positive gives a large finite residual, never NaN.
    x[std::size_t(task.groupStates()[0].focalIndex)] = -1.0;
    task.evaluate(x.data(), full.data(), -1, -1, nullptr);
    for (double r : full)
        ASSERT_EQ(r, 1e11);
}

// The closed-form Jacobian against central differences of the residuals, on every kind of lens
// and parameter the task knows, at a point off the truth so that no row is zero. Rows outside a
// column's pattern must not move with it either, or the pattern would drop real entries.
TEST(FeatureTask, AnalyticJacobianMatchesCentralDifferences)
{
    const struct
    {
        const char* name;
        int mode;
        double hfov;
        bool distortion;
        bool focalFree;
        bool portrait;
        bool twoGroups;
        bool fixedAngles;
        // Bit j frees lens term j, counting the four coefficients first and then the four shifts.
        // The defaults let the earlier cases omit these last two fields.
        std::uint8_t terms = lensTermsAll;
        bool lensWithHeldFocal = false;
    } cases[] = {
        {"rectilinear", 1, 50.0, false, true, false, false, false},
        {"no lens model", 0, 50.0, false, true, false, false, false},
        {"second regular lens kind, lens model", 2, 60.0, true, true, false, false, false},
        {"rectilinear, lens model", 1, 50.0, true, true, false, false, false},
        {"portrait, lens model", 1, 50.0, true, true, true, false, false},
        {"fixed focal length under a lens model, anchored views", 1, 50.0, false, false, false, false, true},
        {"full-frame fisheye, lens model", 3, 100.0, true, true, false, false, false},
        {"circular fisheye", 4, 120.0, false, true, false, false, true},
        {"two lenses of different resolution, lens model", 1, 40.0, true, true, false, true, false},
        // The held terms still bend the points; only the free ones have columns.
        {"held focal length, the low lens terms free", 1, 50.0, true, false, false, false, false, lensTermsLowOrder,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makePanorama(5, c.hfov, Lens{c.mode, {0, 0, 0, 0}}, 0.5, 20, 7);
        std::vector<LensGroup> lenses(c.twoGroups ? 2 : 1);
        for (LensGroup& lens : lenses) {
            lens.lensMode = c.mode;
            lens.optimiseFocal = c.focalFree;
            lens.lensTerms = c.terms;
            lens.lensWithHeldFocal = c.lensWithHeldFocal;
        }
        for (std::size_t i = 0; i < p->images.size(); ++i) {
            RegistrationImage& image = p->images[i];
            // Moves every image off the solution, and the field of view by 3 percent, so that the
            // derivatives are compared at nonzero residuals.
            p->params[i]->yaw = p->yaw[i] + 0.7;
            p->params[i]->pitch = p->pitch[i] - 0.4;
            p->params[i]->roll = p->roll[i] + 0.3;
            p->params[i]->hfov = c.hfov * 1.03;
            // Each image owns its own model, but all carry equal values. Both shift pairs are
            // nonzero, so whichever orientation applies has a shift to differentiate.
            auto model = std::make_unique<ImageDistortion>();
            model->a = 0.004;
            model->b = -0.012;
            model->c = 0.008;
            model->d = 0.003;
            model->shiftPortrait[0] = 0.002;
            model->shiftPortrait[1] = -0.003;
            model->shiftLandscape[0] = -0.004;
            model->shiftLandscape[1] = 0.001;
            p->params[i]->distortion = std::move(model);
            if (c.portrait)
                std::swap(image.width, image.height);
            // Images 2 to 4 go to the second group with another focal factor, so pairs across the
            // groups depend on two sets of lens columns.
            if (c.twoGroups && i >= 2) {
                image.lensGroupIndex = 1;
                image.focalFactor = 1.3;
            }
        }
        // Image 0 becomes an anchor and image 3 loses its middle angle, which tests rows where
        // some columns are absent.
        if (c.fixedAngles) {
            p->images[0].optimiseFlags = 0;
            p->images[3].optimiseFlags = 1 | 4;
        }
        const std::vector<int> list = allImages(5);
        MinimizePanoFeaturesTask task(p->images, p->set.pairs, 5, list.data(), c.distortion, lenses, nullptr,
                                      AlignmentPresets{});
        // Without this check a case whose lens terms were dropped would pass while testing none of
        // them.
        ASSERT_EQ(task.distortionWanted(), c.distortion);
        if (c.lensWithHeldFocal) {
            const auto& g = task.groupStates()[0];
            EXPECT_EQ(g.focalIndex, -1);
            for (int j = 0; j < 8; ++j) EXPECT_EQ(g.termIndex[j] >= 0, ((c.terms >> j) & 1) != 0) << j;
            // Two free lens terms and three angles for each of five images: 17 columns, with none
            // for the focal length.
            EXPECT_EQ(task.parameterCount, 2 + 5 * 3);
        }
        const int n = task.parameterCount, m = task.residualCount;
        ASSERT_GT(m, 100);
        const std::vector<const RowIntervals*> patterns = task.columnPatterns();
        SparseMatrix jacobian = SparseMatrix::fromColumnPattern(patterns.data(), n, m, task.nonZeroCount);
        // An entry the Jacobian never writes stays NaN and fails the comparison below, where a
        // zero could pass unnoticed.
        std::fill(jacobian.values.begin(), jacobian.values.end(), std::nan(""));
        const std::vector<double> x = task.parameters;
        ASSERT_TRUE(task.analyticJacobian(x.data(), jacobian));

        std::vector<double> moved = x;
        std::vector<double> up(std::size_t(m), 0.0), down(std::size_t(m), 0.0);
        for (int j = 0; j < n; ++j) {
            // The step is relative for large parameters and absolute for small ones: 64 moves by
            // 0.00064, 0.005 by 0.00001.
            const double h = 1e-5 * std::max(1.0, std::fabs(x[std::size_t(j)]));
            moved[std::size_t(j)] = x[std::size_t(j)] + h;
            task.evaluate(moved.data(), up.data(), -1, -1, nullptr);
            moved[std::size_t(j)] = x[std::size_t(j)] - h;
            task.evaluate(moved.data(), down.data(), -1, -1, nullptr);
            // Restores the stored value instead of subtracting the step, so no rounding carries
            // over into the next column.
            moved[std::size_t(j)] = x[std::size_t(j)];
            std::vector<char> inPattern(std::size_t(m), 0);
            for (int e = jacobian.columnStart[std::size_t(j)]; e < jacobian.columnStart[std::size_t(j) + 1]; ++e) {
                const int row = jacobian.rowIndex[std::size_t(e)];
                inPattern[std::size_t(row)] = 1;
                const double difference = (up[std::size_t(row)] - down[std::size_t(row)]) / (2.0 * h);
                const double value = jacobian.values[std::size_t(e)];
                // The tolerance is absolute near zero and relative for large slopes: a slope of 99
                // may be off by 0.001.
                ASSERT_NEAR(value, difference, 1e-5 * (1.0 + std::fabs(difference)))
                    << "parameter " << j << " row " << row;
            }
            for (int row = 0; row < m; ++row) {
                if (!inPattern[std::size_t(row)]) {
                    ASSERT_EQ(up[std::size_t(row)], down[std::size_t(row)]) << "parameter " << j << " row " << row;
                }
            }
        }
    }
}

} // namespace
} // namespace norv::QMRegistration
