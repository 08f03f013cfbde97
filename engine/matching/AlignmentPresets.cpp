/*
 * Turns one quality number into a full set of detection, matching and refinement parameters:
 * common values are written first, then per-quality tables and the fastest quality's exceptions
 * override them.
 */
#include "engine/matching/AlignmentPresets.h"

namespace norv {

bool AlignmentPresets::setQuality(int q)
{
    // Copied before anything is overwritten, since the return value compares these four with the
    // final ones.
    const int before[4] = {hessianWorkingSize, cornerWorkingSize, maxPointsPerPair, cornerFeatureCount};
    refineMaxError = 0.015;
    refineMaxDenominator = 1.5;
    refineMaxErrorFisheye = 0.03;
    quality = q;
    ransacIterations = 2000;
    refineMaxDenominatorFisheye = 2.0;
    refineIterations = 1000;
    refineIterationsFisheye = 2500;
    ransacSecondStageOnly = false;
    refineMaxAngle = 60.0;
    refineMaxAngleFisheye = 60.0;
    // Quality -1 is table column 0, so quality 1 reads column 2: sizes 600 and 1280.
    if (q >= -1 && q <= 3) {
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
        // Reads detectorKind, so that must be set before this call; kind 1 at quality -1 gets 1400
        // corners, not 1000.
        cornerFeatureCount = q == -1 && detectorKind == 1 ? 1400 : cornerCounts[i];
        // The fastest quality spreads its corner budget over the grid it had before the call.
        keypointsPerCell = q == -1 ? cornerFeatureCount / (gridDivisions * gridDivisions) : perCell[i];
        kdMinChecks = minChecks[i];
        kdMaxChecks = maxChecks[i];
        maxPointsPerPair = pointsPerPair[i];
        matchMaxRatio = q == -1 ? 0.775 : 0.74;
        // Replaces the 2000 and 1000 set above; the detector thresholds keep their earlier values
        // here.
        if (q == -1) {
            ransacIterations = 1200;
            refineIterations = 650;
        } else {
            responseThreshold = 60.0;
            samplingStep = 1;
            contrastThreshold = 8.0;
            edgeRatio = 2.87;
            maxRefineOffset = 1.0;
        }
    }
    // Reset last because quality -1 divides by the previous grid: 1000 corners over 8 x 8 cells
    // give 15.
    gridDivisions = 8;
    return before[0] != hessianWorkingSize || before[1] != cornerWorkingSize || before[2] != maxPointsPerPair ||
           before[3] != cornerFeatureCount;
}

} // namespace norv
