/*
 * Lays out the upper triangle of JᵀJ in compressed columns and looks up single entries; the values
 * start at zero except in fromDense. A sparse layout is found by listing the columns of each
 * residual row, collecting for each column the earlier columns it meets there, and recording where
 * the shared rows lie in both Jacobian columns. Row indices ascend within a column, which the
 * binary search in value depends on.
 */
#include "engine/registration/NormalMatrix.h"

#include "engine/registration/MinimizeTask.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <new>

namespace norv::QMRegistration {
namespace {

// Entry positions are int64 but the Cholesky solver indexes with ints.
void checkEntryCount(std::int64_t entries)
{
    if (entries > INT_MAX) throw std::bad_alloc();
}

// Appends the rows that two column patterns share as (offset in a, offset in b, length) triples;
// offsets count rows from the start of each column, as the Jacobian stores them. Runs that
// continue each other in both columns are joined.
void appendSharedRuns(const RowIntervals& a, const RowIntervals& b, std::vector<int>& runs, size_t firstRun)
{
    // Walks both interval lists once, in step. The base offsets turn row numbers into storage
    // positions: with a holding rows 0 to 3 and b holding rows 2 to 5, the shared rows 2 and 3
    // give the triple (2, 0, 2).
    int ia = 0, ib = 0;
    int baseA = 0, baseB = 0; // offsets of the current intervals within their columns
    while (ia < a.intervalCount() && ib < b.intervalCount()) {
        const int firstA = a.first(ia), endA = firstA + a.length(ia);
        const int firstB = b.first(ib), endB = firstB + b.length(ib);
        const int first = std::max(firstA, firstB), end = std::min(endA, endB);
        if (first < end) {
            const int offsetA = baseA + first - firstA, offsetB = baseB + first - firstB;
            // Only triples from firstRun on belong to this entry; joining with an earlier one
            // would corrupt the preceding pair. Two columns that both hold rows 0 to 3 and 10 to
            // 11 give (0, 0, 4) and then (4, 4, 2), which are stored as (0, 0, 6) because the gap
            // does not exist in either column's storage.
            const size_t last = runs.size() > firstRun ? runs.size() - 3 : 0;
            if (runs.size() > firstRun && runs[last] + runs[last + 2] == offsetA &&
                runs[last + 1] + runs[last + 2] == offsetB) {
                runs[last + 2] += end - first;
            } else {
                runs.push_back(offsetA);
                runs.push_back(offsetB);
                runs.push_back(end - first);
            }
        }
        // The interval that ends first cannot overlap anything further. On a tie a advances, and
        // the finished interval of b is passed over in a later round without adding a run.
        if (endA <= endB) {
            baseA += a.length(ia);
            ++ia;
        } else {
            baseB += b.length(ib);
            ++ib;
        }
    }
}

} // namespace

NormalMatrix NormalMatrix::full(int n)
{
    assert(n >= 0);
    NormalMatrix normal;
    normal.n = n;
    // The product is taken in 64 bits so that the count is right when it is checked, before
    // anything is allocated: n = 3 gives 6 entries, n = 70000 more than an int holds.
    const std::int64_t entries = static_cast<std::int64_t>(n) * (n + 1) / 2;
    checkEntryCount(entries);
    normal.columnStart.resize(static_cast<size_t>(n) + 1);
    normal.rowIndex.resize(static_cast<size_t>(entries));
    normal.values.assign(static_cast<size_t>(entries), 0.0);
    std::int64_t e = 0;
    for (int c = 0; c < n; ++c) {
        normal.columnStart[c] = e;
        for (int r = 0; r <= c; ++r) normal.rowIndex[e++] = r;
    }
    normal.columnStart[n] = e;
    return normal;
}

NormalMatrix NormalMatrix::fromDense(int n, const double* rowMajor)
{
    NormalMatrix normal = full(n);
    // Reads only elements on or above the diagonal, so the lower triangle of the input has no
    // effect.
    for (int c = 0; c < n; ++c)
        for (std::int64_t e = normal.columnStart[c]; e < normal.columnStart[c + 1]; ++e)
            normal.values[e] = rowMajor[static_cast<size_t>(normal.rowIndex[e]) * n + c];
    return normal;
}

NormalMatrix NormalMatrix::fromColumnPatterns(const RowIntervals* const* patterns, int n)
{
    assert(n >= 0);
    NormalMatrix normal;
    normal.n = n;
    normal.columnStart.assign(static_cast<size_t>(n) + 1, 0);
    normal.runStart.push_back(0);

    // Which columns each residual row belongs to, so that the coupled pairs are found from the
    // rows instead of by testing all n² pairs.
    int m = 0;
    // Intervals ascend, so the end of a column's last one bounds all its rows; m becomes one past
    // the highest row used.
    for (int j = 0; j < n; ++j) {
        const RowIntervals& p = *patterns[j];
        if (p.intervalCount() > 0)
            m = std::max(m, p.first(p.intervalCount() - 1) + p.length(p.intervalCount() - 1));
    }
    // Counts go one place further on, so the running sum turns them into start positions: counts
    // of 2, 0 and 3 become 0, 2, 2, 5, where the last is the total.
    std::vector<std::int64_t> rowStart(static_cast<size_t>(m) + 1, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < patterns[j]->intervalCount(); ++i)
            for (int row = patterns[j]->first(i), end = row + patterns[j]->length(i); row < end; ++row)
                ++rowStart[row + 1];
    for (int k = 0; k < m; ++k) rowStart[k + 1] += rowStart[k];
    std::vector<int> rowColumns(static_cast<size_t>(rowStart[m]));
    {
        // A separate copy serves as write cursors, because rowStart itself is still needed to find
        // each row's columns below.
        std::vector<std::int64_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (int j = 0; j < n; ++j) // ascending j, so every row's columns come out sorted
            for (int i = 0; i < patterns[j]->intervalCount(); ++i)
                for (int row = patterns[j]->first(i), end = row + patterns[j]->length(i); row < end; ++row)
                    rowColumns[fill[row]++] = j;
    }

    // mark[r] == c means that r is already listed for column c. Since c differs in each pass, the
    // marks need no clearing between columns.
    std::vector<int> mark(static_cast<size_t>(n), -1);
    std::vector<int> coupled;
    for (int c = 0; c < n; ++c) {
        normal.columnStart[c] = normal.entryCount();
        coupled.clear();
        const RowIntervals& pc = *patterns[c];
        // The columns of a row are sorted, so the inner loop can stop at the first one that is not
        // below c. That keeps the result to the upper triangle.
        for (int i = 0; i < pc.intervalCount(); ++i)
            for (int row = pc.first(i), end = row + pc.length(i); row < end; ++row)
                for (std::int64_t q = rowStart[row]; q < rowStart[row + 1] && rowColumns[q] < c; ++q)
                    if (mark[rowColumns[q]] != c) {
                        mark[rowColumns[q]] = c;
                        coupled.push_back(rowColumns[q]);
                    }
        std::sort(coupled.begin(), coupled.end());
        coupled.push_back(c); // the diagonal, stored even when the column has no rows
        // Checked before the column's entries are added, so the pattern does not grow past what an
        // int can index.
        checkEntryCount(normal.entryCount() + static_cast<std::int64_t>(coupled.size()));
        for (int r : coupled) {
            const size_t firstRun = normal.runs.size();
            appendSharedRuns(*patterns[r], pc, normal.runs, firstRun);
            normal.rowIndex.push_back(r);
            normal.runStart.push_back(static_cast<std::int64_t>(normal.runs.size()));
        }
    }
    normal.columnStart[n] = normal.entryCount();
    normal.values.assign(normal.rowIndex.size(), 0.0);
    return normal;
}

double NormalMatrix::value(int row, int column) const
{
    // Only row <= column is stored, so a pair from the lower triangle is looked up as its mirror
    // image.
    if (row > column) std::swap(row, column);
    const auto begin = rowIndex.begin() + columnStart[column],
               end = rowIndex.begin() + columnStart[column + 1];
    const auto it = std::lower_bound(begin, end, row);
    return it != end && *it == row ? values[static_cast<size_t>(it - rowIndex.begin())] : 0.0;
}

std::int64_t NormalMatrix::memoryBytes() const
{
    return static_cast<std::int64_t>(columnStart.capacity() * sizeof(std::int64_t) +
                                     rowIndex.capacity() * sizeof(int) + values.capacity() * sizeof(double) +
                                     runStart.capacity() * sizeof(std::int64_t) +
                                     runs.capacity() * sizeof(int));
}

} // namespace norv::QMRegistration
