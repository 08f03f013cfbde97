#pragma once

#include <cstdint>

namespace norv {

// The parameters of the feature-based alignment. One quality from -1 (fastest) to 3 (most
// thorough) switches working sizes, feature counts and search budgets together; the defaults are
// those of quality 1. Only what detection and matching read is here; the project model adds the
// rest of the record (lens bounds, exposure sampling) when it lands.
struct AlignmentPresets
{
    std::int32_t detectorKind = 0; // 1: corner detector, otherwise the Hessian detector
    std::int32_t hessianWorkingSize = 600;
    std::int32_t cornerWorkingSize = 1280;
    double responseThreshold = 60.0;
    std::int32_t samplingStep = 1;
    std::int32_t cornerFeatureCount = 2560;
    std::int32_t gridDivisions = 8;
    std::int32_t keypointsPerCell = 48;
    std::int32_t kdMinChecks = 200;
    std::int32_t kdMaxChecks = 780;
    std::int32_t maxPointsPerPair = 30;
    double matchMaxDistance = 0.4;
    double guidedMaxDistance = 0.34;
    double matchMaxRatio = 0.74;
    double guidedMaxRatio = 0.79;
    std::int32_t binaryMaxDistance = 69;
    double binaryMaxRatio = 0.78;
    double contrastThreshold = 8.0;
    double edgeRatio = 2.87;
    double maxRefineOffset = 1.0;
    bool ransacTwoStage = true;
    std::int32_t ransacIterations = 2000;
    std::int32_t refineIterations = 1000;
    std::int32_t refineIterationsFisheye = 2500;
    bool ransacSecondStageOnly = false;
    double refineMaxDenominator = 1.5;
    double refineMaxAngle = 60.0;
    double refineMaxError = 0.015;
    double refineMaxDenominatorFisheye = 2.0;
    double refineMaxAngleFisheye = 60.0;
    double refineMaxErrorFisheye = 0.03;
    double skyWeight = 0.12;
    std::int32_t quality = 1;
    // Registration: whether a batch that makes the mean error jump is redone pair by pair, and
    // the bounds of the lens coefficients (four) and of the centre shift (fifth) by lens mode.
    bool checkErrorGrowth = true;
    double distortionLimitsMode1[5] = {0.1, 0.1, 0.1, 0.1, 0.02};
    double distortionLimitsFisheye[5] = {0.5, 0.5, 0.5, 0.5, 0.1};
    double distortionLimitsOther[5] = {0.8, 0.8, 0.8, 0.8, 0.1};

    // Exposure sampling of the multi-row exposure stage: the shorter side of the reduced copies,
    // samples per overlapping pair, the fraction of an overlap's candidates drawn at most, and the
    // total after thinning.
    std::int32_t exposureWorkingSize = 64;
    std::int32_t exposureSamplesPerPair = 100;
    double exposureSampleSpacing = 0.2;
    std::int32_t exposureMaxSamples = 10000;

    // Applies quality -1..3 and returns whether a working size, the corner feature budget or the
    // points kept per pair changed: keypoints detected before are then stale. A value outside
    // -1..3 is stored as the quality but changes no size or budget.
    bool setQuality(int q);
};

} // namespace norv
