#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/GreyImage.h"
#include "engine/matching/Keypoint.h"

#include <functional>
#include <vector>

namespace norv::QMMatching {

using DetectorProgress = std::function<void(double)>;

// Three levels of the grey image (each half the previous, blurred) with the determinant of the
// Hessian at sigma 1.2, 1.6 and 2.0 on each: nine response layers, level-major.
class HessianScalePyramid
{
public:
    HessianScalePyramid(const GreyImage& grey, int step);

    static constexpr int levelCount = 3;
    static constexpr int layerCount = 9;

    // The value of layer k at the grey-image position (x, y) moved by (dx, dy) layer pixels,
    // clamped into the layer and rounded to the nearest sample.
    float sampleResponse(int k, float x, float y, float dx, float dy) const;

    const GreyImage& levelImage(int level) const { return levels[std::size_t(level)]; }
    const FloatImage& layer(int k) const { return layers[std::size_t(k)]; }
    int greyWidth() const { return levels[0].width; }
    int greyHeight() const { return levels[0].height; }

    // The kernels, row by row: Dxx, Dyy, Dxy for sigma 1.2 (9 x 9), 1.6 (11 x 11), 2.0 (15 x 15).
    struct Kernel
    {
        int half = 0;
        std::vector<float> xx, yy, xy;
    };
    static const Kernel& kernel(int sigmaIndex);

    int step = 1;

private:
    std::vector<GreyImage> levels;
    std::vector<FloatImage> layers;
};

// Blob keypoints from the determinant of the Hessian: candidates as 3 x 3 x 3 maxima above the
// response threshold, refined to sub-pixel position and scale, then thinned over grids.
class HessianKeypointDetector
{
public:
    // The grey image must outlive the detector.
    HessianKeypointDetector(const GreyImage& grey, const AlignmentPresets& presets, DetectorProgress progress);

    // Appends the refined keypoints inside region {left, top, right, bottom} (right and bottom
    // exclusive); returns how many.
    int collectKeypoints(KeypointList& list, const ImageRegion& region);
    // The four grid passes; true when any removed a keypoint.
    bool thinByGrid(KeypointList& list, const AlignmentPresets& presets) const;

    const HessianScalePyramid& scalePyramid() const { return pyramid; }
    // Moves every keypoint from the coordinates the detection and the descriptors work in (a
    // level's pixel i at i times the level's reduction) onto the grey image's pixel centres: each
    // level averages 2 x 2 pixels of the one below, so level l's pixel i covers the grey pixels
    // from 2^l i to 2^l (i + 1) - 1, centred (2^l - 1) / 2 further on. Call after the descriptors.
    void centreOnGreyPixels(KeypointList& list) const;

    // Exposed for tests: the candidate search and the refinement of one candidate.
    void findCandidates(std::vector<std::unique_ptr<Keypoint>>& out, const ImageRegion& region);
    bool refineKeypoint(Keypoint& k) const;

    static float layerScale(int layer);

private:
    void scanExtrema(int layer, const std::vector<float>& values, const std::vector<int>& layersOf, int gridW,
                     int gridH, std::vector<std::unique_ptr<Keypoint>>& out) const;

    const GreyImage& grey;
    DetectorProgress progress;
    const AlignmentPresets& presets;
    HessianScalePyramid pyramid;
    double threshold;
    int step;
};

// One grid pass: keeps perCell keypoints of largest response per cell of cellWidth x cellHeight
// pixels, the grid moved by (offsetX, offsetY) cells. The list becomes the kept keypoints sorted by
// cell, then by response (ties in their earlier order). True when any was removed.
bool thinKeypointsByGrid(KeypointList& list, float cellWidth, float cellHeight, int perCell, float offsetX,
                         float offsetY);

} // namespace norv::QMMatching
