#pragma once

#include "engine/matching/HessianDetector.h"

#include <vector>

namespace norv::QMMatching {

// Half widths of a disc of half size r, one per row offset 0..r (the orientation disc of both
// detectors): symmetric under swapping rows and columns.
std::vector<int> orientationDiscTable(int r);

// The intensity-centroid angle atan2(m01, m10) over the disc about (cx, cy); y grows downwards.
float patchOrientation(const GreyImage& image, int cx, int cy, const std::vector<int>& disc);

// Orientation and a 64-float descriptor for every Hessian keypoint: a 33 x 33 window of 17 x scale
// pixels, turned to its intensity-centroid angle, gradients summed over 16 sectors of two rings
// (x, y, |x|, |y| each), L2-normalised.
class DescriptorExtractor
{
public:
    explicit DescriptorExtractor(const HessianScalePyramid& pyramid);

    // Describes every keypoint and deletes those whose window leaves the grey image.
    void compute(KeypointList& list, const DetectorProgress& progress);

    static constexpr int windowSize = 33;
    static constexpr int orientationRadius = 10;

    const std::vector<int>& discTable() const { return disc; }
    const std::vector<std::vector<int>>& regionList() const { return regions; }

    // Exposed for tests.
    GreyImage sampleWindow(int x0, int y0, int x1, int y1) const;
    void describeKeypoint(Keypoint& k, GreyImage& window);

private:
    void buildRegions(int sectors, double inner, double outer, double overlapDegrees);

    const HessianScalePyramid& pyramid;
    std::vector<int> disc;
    std::vector<std::vector<int>> regions;
    std::vector<float> weights;
    std::vector<float> gradX;
    std::vector<float> gradY;
};

} // namespace norv::QMMatching
