#include "engine/matching/AlignmentPresets.h"

#include <algorithm>

namespace norv {

void AlignmentPresets::setQuality(int q)
{
    q = std::clamp(q, -1, 3);
    const int i = q + 1;
    static constexpr int hessianSizes[5] = {480, 540, 600, 640, 680};
    static constexpr int cornerSizes[5] = {500, 960, 1280, 1440, 1600};
    static constexpr int cornerCounts[5] = {1000, 1500, 2560, 3200, 4000};
    static constexpr int perCell[5] = {0, 25, 48, 48, 64};
    static constexpr int minChecks[5] = {120, 200, 200, 200, 200};
    static constexpr int maxChecks[5] = {225, 480, 780, 960, 1440};
    static constexpr int pointsPerPair[5] = {12, 15, 30, 32, 48};
    hessianWorkingSize = hessianSizes[i];
    cornerWorkingSize = cornerSizes[i];
    cornerFeatureCount = cornerCounts[i];
    if (q == -1 && detectorKind == 1)
        cornerFeatureCount = 1400;
    gridDivisions = 8;
    keypointsPerCell = q == -1 ? cornerFeatureCount / (gridDivisions * gridDivisions) : perCell[i];
    kdMinChecks = minChecks[i];
    kdMaxChecks = maxChecks[i];
    maxPointsPerPair = pointsPerPair[i];
    matchMaxRatio = q == -1 ? 0.775 : 0.74;
    ransacIterations = q == -1 ? 1200 : 2000;
    refineIterations = q == -1 ? 650 : 1000;
    if (q >= 0) {
        responseThreshold = 60.0;
        samplingStep = 1;
        contrastThreshold = 8.0;
        edgeRatio = 2.87;
        maxRefineOffset = 1.0;
    }
    quality = q;
}

} // namespace norv
