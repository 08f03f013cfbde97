#pragma once

#include "engine/matching/GreyImage.h"
#include "engine/matching/Keypoint.h"

#include <array>
#include <vector>

namespace norv::QMMatching {

// A corner before it becomes a keypoint; positions in padded pixels of its own level.
struct CornerCandidate
{
    float x = 0.0f;
    float y = 0.0f;
    float angle = -1.0f;
    float response = 0.0f;
    float size = 7.0f;
    std::int32_t level = 0;
    std::int32_t cellKey = 0;
};

// The 256 point pairs of the binary descriptor, as 512 (x, y) points in published order.
const std::array<std::array<std::int32_t, 2>, 512>& binaryPattern();

// FAST-9 on a padded level with a per-pixel threshold map of the same size; corners scored and
// kept by non-maximum suppression at least edge pixels from the border, row by row.
void detectFast(const GreyImage& level, const GreyImage& thresholds, std::vector<CornerCandidate>& out, int edge);
// The corner score: max(t, A, B) - 1 over the arcs of nine circle pixels.
int fastScore(const GreyImage& level, int x, int y, int t);
// Harris measure over the 7 x 7 block about each corner.
void harrisResponses(const GreyImage& level, std::vector<CornerCandidate>& corners);
void normaliseCornerResponses(std::vector<CornerCandidate>& corners);

// FAST corners over a 16-level pyramid (ratio 1.33) with locally adapted thresholds, ranked by the
// Harris measure, spread by two grid passes, oriented by the intensity centroid and described by
// the 256 rotated comparisons of the binary pattern.
class PyramidCornerDetector
{
public:
    explicit PyramidCornerDetector(int featureCount) : featureCount(featureCount) {}

    void buildPyramid(const GreyImage& grey);
    void detectAndOrient(std::vector<CornerCandidate>& corners);
    // Appends one keypoint per corner, positions divided by the analysis scale.
    void toKeypoints(const std::vector<CornerCandidate>& corners, KeypointList& list, double analysisScale);

    // The whole road for one grey image.
    void detect(const GreyImage& grey, KeypointList& list, double analysisScale);

    int featureCount;
    double scaleFactor = 1.33;
    int edgeThreshold = 27;
    int patchSize = 31;
    int border = 25;
    int levelCount = 16;
    std::vector<GreyImage> levels;
    std::vector<GreyImage> thresholdMaps;
};

// One grid pass over corners (cells of cellSize unpadded level-0 pixels): keeps perCell corners of
// largest response per cell, sorted by cell then response; ties keep their order.
void selectCornersByGrid(std::vector<CornerCandidate>& corners, float cellWidth, float cellHeight, int perCell,
                         double scaleFactor, int border);

} // namespace norv::QMMatching
