#include "engine/registration/BoundedMinimizer.h"
#include "engine/registration/JacobianStorage.h"
#include "engine/registration/MinimizeTask.h"
#include "engine/registration/NormalMatrix.h"
#include "engine/registration/ResidualEvaluator.h"
#include "engine/registration/SparseCholesky.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace norv::QMRegistration;

// A problem shaped like a bundle adjustment of a panorama: images on a 20 x 10 grid, each with six
// parameters (shift x, y, rotation, scale and two radial terms), and control points between
// horizontal and vertical neighbours. Each point gives two residual rows: the difference of its
// two images' mappings. 200 images, 370 pairs, 10,000 points, 20,000 rows; each parameter's column
// holds only the rows of the pairs of its image, as in the feature registration.
class BundleTask : public MinimizeTask
{
public:
    static constexpr int columns = 20, rows = 10, perImage = 6, points = 10000;

    BundleTask()
    {
        const int images = columns * rows;
        std::vector<std::pair<int, int>> pairs;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                if (c + 1 < columns) pairs.emplace_back(r * columns + c, r * columns + c + 1);
                if (r + 1 < rows) pairs.emplace_back(r * columns + c, (r + 1) * columns + c);
            }
        std::mt19937 random(5);
        std::uniform_real_distribution<double> inside(-0.45, 0.45), noise(-0.02, 0.02);
        const int pairCount = static_cast<int>(pairs.size());
        for (int p = 0; p < pairCount; ++p) {
            const int count = points / pairCount + (p < points % pairCount ? 1 : 0);
            const auto [a, b] = pairs[p];
            // Neighbours overlap by half an image; a point's local coordinates in each image.
            const double dx = (b - a == 1) ? 1.0 : 0.0, dy = (b - a == 1) ? 0.0 : 1.0;
            for (int i = 0; i < count; ++i) {
                const double u = 0.5 * dx + inside(random) * (dx ? 0.5 : 1.0) + (dx ? 0.25 : 0.0) - 0.25 * dx;
                const double v = 0.5 * dy + inside(random) * (dy ? 0.5 : 1.0) + (dy ? 0.25 : 0.0) - 0.25 * dy;
                matches.push_back({a, b, u, v, u - dx, v - dy});
            }
        }
        parameterCount = images * perImage;
        residualCount = 2 * static_cast<int>(matches.size());
        for (int i = 0; i < images; ++i) {
            const double truth[perImage] = {(i % columns) * 1.0, (i / columns) * 1.0, 0.0, 1.0, 0.0, 0.0};
            for (int k = 0; k < perImage; ++k) parameters.push_back(truth[k] + noise(random));
        }
        patterns.resize(static_cast<size_t>(parameterCount));
        std::vector<std::vector<int>> imageRows(static_cast<size_t>(images));
        for (int k = 0; k < static_cast<int>(matches.size()); ++k) {
            for (int image : {matches[k].a, matches[k].b}) {
                imageRows[image].push_back(2 * k);
                imageRows[image].push_back(2 * k + 1);
            }
        }
        for (int i = 0; i < images; ++i)
            for (int k = 0; k < perImage; ++k) {
                patterns[i * perImage + k] = RowIntervals::fromRows(imageRows[i]);
                nonZeroCount += patterns[i * perImage + k].rowCount();
            }
        for (const RowIntervals& p : patterns) patternPointers.push_back(&p);
    }

    void evaluate(const double* x, double* out, int, int, const RowIntervals* list) override
    {
        if (!list) {
            for (int k = 0; k < static_cast<int>(matches.size()); ++k) residual(x, k, out);
            return;
        }
        for (int i = 0; i < list->intervalCount(); ++i)
            for (int row = list->first(i); row < list->first(i) + list->length(i); row += 2)
                residual(x, row / 2, out);
    }

    std::vector<RowIntervals> patterns;
    std::vector<const RowIntervals*> patternPointers;
    std::int64_t nonZeroCount = 0;

private:
    struct Match
    {
        int a, b;
        double ua, va, ub, vb;
    };

    static void map(const double* p, double u, double v, double& x, double& y)
    {
        const double r2 = u * u + v * v, radial = 1.0 + p[4] * r2 + p[5] * r2 * r2;
        const double c = std::cos(p[2]) * p[3], s = std::sin(p[2]) * p[3];
        x = p[0] + radial * (c * u - s * v);
        y = p[1] + radial * (s * u + c * v);
    }

    void residual(const double* x, int k, double* out) const
    {
        const Match& m = matches[k];
        double xa, ya, xb, yb;
        map(x + m.a * perImage, m.ua, m.va, xa, ya);
        map(x + m.b * perImage, m.ub, m.vb, xb, yb);
        out[2 * k] = xa - xb;
        out[2 * k + 1] = ya - yb;
    }

    std::vector<Match> matches;
};

// Bytes the normal equations of an n-parameter run would hold as a dense n x n array with a
// pattern list of at least 2n² ints.
double denseNormalBytes(int n)
{
    return static_cast<double>(n) * n * (sizeof(double) + 2 * sizeof(int));
}

// Whole runs of a fixed number of iterations: items/s is iterations per second.
void BM_BundleMinimize(benchmark::State& state)
{
    const int iterations = static_cast<int>(state.range(0));
    MinimizerOptions options;
    options.maxIterations = iterations;
    double normalBytes = 0.0, entries = 0.0;
    int done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BundleTask task;
        BoundedMinimizer minimizer;
        state.ResumeTiming();
        minimizer.minimize(task, options, task.patternPointers.data(), task.nonZeroCount);
        done += minimizer.iterationCount();
        state.PauseTiming();
        // The pattern is a property of the problem; measure it once outside the run.
        if (normalBytes == 0.0) {
            const NormalMatrix normal =
                NormalMatrix::fromColumnPatterns(task.patternPointers.data(), task.parameterCount);
            normalBytes = static_cast<double>(normal.memoryBytes());
            entries = static_cast<double>(normal.entryCount());
        }
        state.ResumeTiming();
    }
    const BundleTask task;
    state.SetItemsProcessed(done);
    state.counters["normalMB"] = normalBytes / 1e6;
    state.counters["denseNormalMB"] = denseNormalBytes(task.parameterCount) / 1e6;
    state.counters["normalEntries"] = entries;
    state.counters["jacobianMB"] = 2.0 * static_cast<double>(task.nonZeroCount) * sizeof(double) / 1e6;
}
BENCHMARK(BM_BundleMinimize)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// One finite-difference Jacobian (n + 1 task evaluations) on the main pool or on the caller.
void BM_BundleJacobian(benchmark::State& state)
{
    BundleTask task;
    const int n = task.parameterCount, m = task.residualCount;
    std::vector<double> r(m), g(n), s(n, 1.0);
    JacobianStorage jacobian;
    jacobian.setUp(m, n, task.patternPointers.data(), task.nonZeroCount);
    ResidualEvaluator evaluator;
    evaluator.setUp(task, s.data(), {});
    evaluator.setMaxParallelTasks(static_cast<int>(state.range(0)));
    double cost = 0.0;
    for (auto _ : state)
        evaluator.evaluate(task.parameters.data(), r.data(), g.data(), &jacobian, cost, false, false, true);
    state.SetItemsProcessed(state.iterations() * (n + 1));
}
BENCHMARK(BM_BundleJacobian)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Forming JᵀJ and solving the damped system once, with the normal matrix stored by its coupled
// pairs (0) or over every pair as a dense array would be (1).
void BM_BundleNormalSolve(benchmark::State& state)
{
    const bool full = state.range(0) == 1;
    BundleTask task;
    const int n = task.parameterCount, m = task.residualCount;
    std::vector<double> r(m), g(n), s(n, 1.0), d(n), x(n);
    JacobianStorage jacobian;
    jacobian.setUp(m, n, task.patternPointers.data(), task.nonZeroCount);
    ResidualEvaluator evaluator;
    evaluator.setUp(task, s.data(), {});
    double cost = 0.0;
    evaluator.evaluate(task.parameters.data(), r.data(), g.data(), &jacobian, cost, true, false, true);
    jacobian.scaleColumns(s.data());

    NormalMatrix sparse = NormalMatrix::fromColumnPatterns(task.patternPointers.data(), n);
    NormalMatrix normal = full ? NormalMatrix::full(n) : sparse;
    SparseCholesky solver(SparseCholesky::Reversed, n);
    bool solved = true;
    for (auto _ : state) {
        jacobian.normalMatrix(sparse);
        if (full) // the same values spread over every pair, zeros included
            for (int c = 0; c < n; ++c)
                for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e)
                    normal.values[e] = sparse.value(normal.rowIndex[e], c);
        for (int j = 0; j < n; ++j) d[j] = std::max(sparse.value(j, j), 1e-8) / 10000.0;
        solved &= solver.solve(full ? normal : sparse, x.data(), g.data(), d.data());
        benchmark::DoNotOptimize(x.data());
    }
    if (!solved) state.SkipWithError("the damped system did not solve");
    state.counters["normalMB"] = static_cast<double>((full ? normal : sparse).memoryBytes()) / 1e6;
    state.counters["factorEntries"] = static_cast<double>(solver.factor().nonZeroCount);
}
BENCHMARK(BM_BundleNormalSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
