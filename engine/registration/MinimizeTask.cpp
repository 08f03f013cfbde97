/*
 * Builds and checks the run-length row lists, supplies the default hooks of a minimisation task
 * and moves parameters off their bounds. The constructor and fromRows both go through append, so
 * merging and the closing -1 are handled in one place. enforceBounds takes its limits from
 * getBounds and leaves the actual move to moveIntoBounds.
 */
#include "engine/registration/MinimizeTask.h"

#include <cassert>
#include <cfloat>
#include <cstddef>

namespace norv::QMRegistration {

RowIntervals::RowIntervals(std::initializer_list<std::pair<int, int>> intervals) : runs{0, -1}
{
    for (const auto& [first, count] : intervals) append(first, count);
}

RowIntervals RowIntervals::fromRows(const std::vector<int>& rowList)
{
    RowIntervals result;
    for (int row : rowList) result.append(row, 1);
    return result;
}

void RowIntervals::append(int first, int count)
{
    if (count <= 0) return;
    runs.pop_back(); // the closing -1
    const int k = runs[0];
    // The last run keeps its first row at 2k - 1 and its length at 2k, so their sum is the row
    // just after it. Appending (4, 2) to 1, 0, 4, -1 therefore gives 1, 0, 6, -1.
    const bool touches = k > 0 && runs[2 * k - 1] + runs[2 * k] == first;
    assert(k == 0 || runs[2 * k - 1] + runs[2 * k] <= first);
    if (touches) {
        runs[2 * k] += count;
    } else {
        runs.push_back(first);
        runs.push_back(count);
        ++runs[0];
    }
    runs.push_back(-1);
    rows += count;
}

bool RowIntervals::isValidFor(int residualCount) const
{
    const int k = runs.empty() ? -1 : runs[0];
    if (k < 0 || runs.size() != static_cast<size_t>(2 * k + 2) || runs.back() != -1) return false;
    std::int64_t end = 0;
    for (int i = 0; i < k; ++i) {
        // 64-bit values keep first + length from overflowing on a malformed list.
        const std::int64_t f = first(i), len = length(i);
        if (f < end || len <= 0 || f + len > residualCount) return false;
        end = f + len;
    }
    return true;
}

void MinimizeTask::getBounds(double*, double*, double*) {}

bool MinimizeTask::analyticJacobian(const double*, SparseMatrix&)
{
    return false;
}

void MinimizeTask::setParameters(const double*) {}

void MinimizeTask::moveIntoBounds(const double*, const double*, double*) {}

bool MinimizeTask::enforceBounds()
{
    const size_t n = static_cast<size_t>(parameterCount);
    std::vector<double> lower(n, -DBL_MAX), upper(n, DBL_MAX), factor(n, -1.0);
    getBounds(lower.data(), upper.data(), factor.data());

    // Pulling the bounds inward makes a parameter that a run left exactly on its bound count as
    // outside, so the driver moves it off the bound and minimises once more.
    constexpr double grow = 1.001001001001001, shrink = 0.999;
    bool outside = false;
    for (size_t i = 0; i < n; ++i) {
        // The sign picks the factor so that both bounds move inward: -10 to 10 becomes -9.99 to
        // 9.99. A bound of 0 stays where it is, and the strict test below still catches a
        // parameter on it.
        lower[i] *= lower[i] >= 0 ? grow : shrink;
        upper[i] *= upper[i] >= 0 ? shrink : grow;
        // The negated comparisons make a NaN parameter count as outside too.
        if (!(lower[i] < parameters[i]) || !(parameters[i] < upper[i])) outside = true;
    }
    if (outside) moveIntoBounds(lower.data(), upper.data(), parameters.data());
    return outside;
}

} // namespace norv::QMRegistration
