/*
 * Trims control points with large residuals from one component, then discards area-matched pairs
 * that end up too small. The statistics hold squared residuals, one entry per pair in the order of
 * the set's pairs, so that order must not change between computing and using them. They are
 * computed again between the two trimming passes, so points removed by the first no longer inflate
 * the limits of the second.
 */
#include "engine/matching/OutlierRemoval.h"

#include "engine/matching/AreaFiltration.h"

#include <algorithm>
#include <cmath>

namespace norv {

ResidualStatistics computeResidualStatistics(const ControlPointSet& set, double hullWeight)
{
    ResidualStatistics st;
    const std::size_t n = set.pairs.size();
    st.mean.assign(n, 0.0);
    st.sd.assign(n, 0.0);
    st.median.assign(n, 0.0);
    auto squared = [&](const ControlPoint& c) {
        const double w = c.onHull ? hullWeight : 1.0;
        return (w * c.residual) * (w * c.residual);
    };
    double total = 0.0;
    long long count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ImagePair& p = *set.pairs[i];
        // A pair without points keeps its zeros, and its zero median still counts in
        // meanOfMedians, which divides by all pairs.
        if (p.points.empty())
            continue;
        std::vector<double> s;
        for (const ControlPoint& c : p.points)
            s.push_back(squared(c));
        double sum = 0.0;
        for (double v : s)
            sum += v;
        st.mean[i] = sum / double(s.size());
        total += sum;
        count += long(s.size());
        std::vector<double> sorted = s;
        std::sort(sorted.begin(), sorted.end());
        // For an even count this is the upper middle value: 1, 4, 9, 16 gives index 2, so 9.
        st.median[i] = sorted[sorted.size() / 2];
    }
    st.overallMean = count > 0 ? total / double(count) : 0.0;
    double medians = 0.0;
    for (double m : st.median)
        medians += m;
    st.meanOfMedians = n > 0 ? medians / double(n) : 0.0;
    double overall = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const ImagePair& p = *set.pairs[i];
        if (p.points.empty())
            continue;
        double sum = 0.0;
        for (const ControlPoint& c : p.points) {
            const double s = squared(c);
            sum += (s - st.mean[i]) * (s - st.mean[i]);
            overall += (s - st.overallMean) * (s - st.overallMean);
        }
        st.sd[i] = std::sqrt(sum / double(p.points.size()));
    }
    st.overallSd = count > 0 ? std::sqrt(overall / double(count)) : 0.0;
    return st;
}

namespace {

// Removes the largest residual while the pair has at least minimum points and it exceeds bound.
int trimPair(ImagePair& p, int minimum, double bound)
{
    int removed = 0;
    // The count is tested before each removal, so a minimum of 7 can leave 6 points.
    while (p.pointCount() >= minimum) {
        int worst = -1;
        for (int i = 0; i < p.pointCount(); ++i) {
            const double r = p.points[std::size_t(i)].residual;
            if (r > 0.0 && (worst < 0 || r > p.points[std::size_t(worst)].residual))
                worst = i;
        }
        if (worst < 0)
            break;
        const double r = p.points[std::size_t(worst)].residual;
        if (!(r * r > bound))
            break;
        p.removeControlPoint(worst);
        ++removed;
    }
    return removed;
}

} // namespace

int removeOutlierControlPoints(ControlPointSet* set, MatchGraph& graph, bool hullPass)
{
    if (!set)
        return 0;
    if (hullPass)
        for (ImagePair* p : set->pairs)
            if (!p->points.empty()) {
                QMMatching::AreaFiltration hull(p->points);
                hull.computeHull(true);
            }
    int removed = 0;
    ResidualStatistics st = computeResidualStatistics(*set, 1.0);
    for (ImagePair* p : set->pairs) {
        // With an overall deviation of 4 and a mean median of 2, an ordinary pair's bound is 1.65
        // * 4 + 2 = 8.6: residual 3 (squared 9) goes, 2.9 (8.41) stays.
        const int m = p->areaMatched ? 5 : 7;
        const double k = p->areaMatched ? 1.6 : 1.65;
        removed += trimPair(*p, m, k * st.overallSd + st.meanOfMedians);
    }
    st = computeResidualStatistics(*set, 1.0);
    for (std::size_t i = 0; i < set->pairs.size(); ++i) {
        ImagePair* p = set->pairs[i];
        // One lower than in the first pass: an area-matched pair can now shrink to 3 points and is
        // then dropped below, without its last points entering the returned count.
        const int m = p->areaMatched ? 4 : 6;
        const double k = p->areaMatched ? 0.75 : 1.0;
        removed += trimPair(*p, m, k * st.sd[i] + st.median[i]);
    }
    dropWeakAreaPairs(*set, graph);
    return removed;
}

void dropWeakAreaPairs(ControlPointSet& set, MatchGraph& graph)
{
    // Runs backwards so that erasing an entry leaves the indices still to visit unchanged.
    for (int i = set.pairCount() - 1; i >= 0; --i) {
        ImagePair* p = set.pairs[std::size_t(i)];
        if (!p->areaMatched)
            continue;
        if (p->pointCount() > 3) {
            p->areaMatched = false;
            continue;
        }
        // The set's plain pointer goes first: erasing the graph's entry destroys the pair, and p
        // must not be used afterwards.
        set.pairs.erase(set.pairs.begin() + i);
        auto it = std::find_if(graph.pairs.begin(), graph.pairs.end(), [&](const auto& q) { return q.get() == p; });
        if (it != graph.pairs.end())
            graph.pairs.erase(it);
    }
}

} // namespace norv
