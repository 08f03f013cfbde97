#pragma once

#include "engine/matching/MatchGraph.h"

#include <vector>

namespace norv {

// Statistics of squared (hull-weighted) residuals of a component, per pair and overall.
struct ResidualStatistics
{
    std::vector<double> mean;
    std::vector<double> sd;
    std::vector<double> median;
    double overallMean = 0.0;
    double overallSd = 0.0;
    double meanOfMedians = 0.0;
};

ResidualStatistics computeResidualStatistics(const ControlPointSet& set, double hullWeight);

// Deletes control points whose residual is far above the usual level, first against the whole
// component, then against each pair; then drops area-matched pairs left with 3 points or fewer
// from the set and the graph. Returns the number of points removed (0 for a null set).
int removeOutlierControlPoints(ControlPointSet* set, MatchGraph& graph, bool hullPass);

void dropWeakAreaPairs(ControlPointSet& set, MatchGraph& graph);

} // namespace norv
