#pragma once

#include "engine/matching/CornerDetector.h"
#include "engine/matching/DescriptorExtractor.h"
#include "engine/matching/HessianDetector.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "SyntheticImages.h"

#include <memory>
#include <vector>

namespace norv::QMMatching::testing {

// Hessian keypoints with descriptors, as the pipeline makes them.
inline KeypointList hessianKeypoints(const GreyImage& g, const AlignmentPresets& presets = {})
{
    HessianKeypointDetector detector(g, presets, {});
    KeypointList list;
    detector.collectKeypoints(list, ImageRegion{0, 0, g.width, g.height});
    detector.thinByGrid(list, presets);
    DescriptorExtractor extractor(detector.scalePyramid());
    extractor.compute(list, {});
    return list;
}

inline KeypointList cornerKeypoints(const GreyImage& g, int featureCount = 1500)
{
    KeypointList list;
    PyramidCornerDetector(featureCount).detect(g, list, 1.0);
    return list;
}

// The window of a scene starting at (x0, y0).
inline GreyImage crop(const GreyImage& scene, int x0, int y0, int width, int height)
{
    GreyImage out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.row(y)[x] = scene.at(x0 + x, y0 + y);
    return out;
}

// A pool of its own with n workers, for checking that results do not depend on the count.
struct PrivatePool
{
    explicit PrivatePool(int n) : pool(registry) { pool.start(n, 0); }
    ~PrivatePool() { pool.stop(); }
    WorkerIndexRegistry registry;
    ThreadPool pool;
};

inline std::vector<KeypointList*> pointersTo(std::vector<KeypointList>& lists)
{
    std::vector<KeypointList*> out;
    for (KeypointList& l : lists)
        out.push_back(&l);
    return out;
}

} // namespace norv::QMMatching::testing
