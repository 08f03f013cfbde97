#pragma once

#include "engine/registration/MinimizeTask.h"

#include "engine/parallel/WorkerIndexRegistry.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace norv::QMRegistration::test {

// A task over a plain residual function of all parameters, with optional box and relative
// bounds. It computes every row whatever row list it is given, which is what a dense caller
// expects and harmless for a sparse one.
class FunctionTask : public MinimizeTask
{
public:
    using Residuals = std::function<void(const double* x, double* r)>;

    FunctionTask(std::vector<double> start, int m, Residuals f) : function(std::move(f))
    {
        parameterCount = static_cast<int>(start.size());
        parameters = std::move(start);
        residualCount = m;
    }

    void getBounds(double* lo, double* hi, double* fac) override
    {
        for (size_t i = 0; i < lower.size(); ++i) lo[i] = lower[i];
        for (size_t i = 0; i < upper.size(); ++i) hi[i] = upper[i];
        for (size_t i = 0; i < factor.size(); ++i) fac[i] = factor[i];
    }

    void evaluate(const double* x, double* r, int, int, const RowIntervals*) override
    {
        ++evaluations;
        function(x, r);
    }

    bool isBounded() const override { return bounded; }

    void setParameters(const double* x) override
    {
        if (onIteration) onIteration(x);
    }

    Residuals function;
    std::vector<double> lower, upper, factor; // empty: that kind of bound is not set
    bool bounded = false;
    std::function<void(const double*)> onIteration;
    std::atomic<int> evaluations{0};
};

// A sparse task: residual k couples two parameters a and b, r = sin(p_a)·p_b + p_a - c_k, so each
// parameter's column holds only the rows that name it. With a row list it writes only those rows
// and fills the others with NaN, so a caller that reads an unlisted row sees it.
class PairTask : public MinimizeTask
{
public:
    struct Row
    {
        int a, b;
        double c;
    };

    // Random rows over n parameters, each parameter in at least one row, start values in [-1, 1].
    PairTask(int n, int m, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        for (int k = 0; k < m; ++k) {
            const int a = k < n ? k : static_cast<int>(random() % n);
            rows.push_back({a, static_cast<int>(random() % n), value(random)});
        }
        parameterCount = n;
        residualCount = m;
        for (int j = 0; j < n; ++j) parameters.push_back(value(random));
        patterns.resize(n);
        for (int k = 0; k < m; ++k) {
            patterns[rows[k].a].append(k, 1);
            if (rows[k].b != rows[k].a) patterns[rows[k].b].append(k, 1);
        }
        for (const RowIntervals& p : patterns) {
            patternPointers.push_back(&p);
            nonZeroCount += p.rowCount();
        }
    }

    double residual(const double* x, int k) const
    {
        const Row& r = rows[k];
        return std::sin(x[r.a]) * x[r.b] + x[r.a] - r.c;
    }
    // d r_k / d x_j
    double derivative(const double* x, int k, int j) const
    {
        const Row& r = rows[k];
        double d = 0.0;
        if (j == r.a) d += std::cos(x[r.a]) * x[r.b] + 1.0;
        if (j == r.b) d += std::sin(x[r.a]);
        return d;
    }

    void evaluate(const double* x, double* out, int previous, int changed, const RowIntervals* list) override
    {
        ++evaluations;
        if (recordCalls) {
            std::lock_guard<std::mutex> lock(callsMutex);
            calls.emplace_back(previous, changed);
            workers.push_back(currentWorkerIndex());
        }
        if (!list) {
            for (int k = 0; k < residualCount; ++k) out[k] = residual(x, k);
            return;
        }
        for (int k = 0; k < residualCount; ++k) out[k] = std::numeric_limits<double>::quiet_NaN();
        for (int i = 0; i < list->intervalCount(); ++i)
            for (int k = list->first(i); k < list->first(i) + list->length(i); ++k) out[k] = residual(x, k);
    }

    std::vector<Row> rows;
    bool isBounded() const override { return bounded; }

    std::vector<RowIntervals> patterns;
    std::vector<const RowIntervals*> patternPointers;
    std::int64_t nonZeroCount = 0;
    bool bounded = false;
    std::atomic<int> evaluations{0};
    bool recordCalls = false;
    std::mutex callsMutex;
    std::vector<std::pair<int, int>> calls; // (previous, changed) of every call
    std::vector<int> workers;               // the worker index of every call
};

// Unbounded on both sides.
inline constexpr double unbounded = DBL_MAX;

} // namespace norv::QMRegistration::test
