#pragma once

#include <functional>
#include <vector>

namespace norv {
class ThreadPool;
}

namespace norv::QMRenderer {

// One blend group: its exposure lists, each a list of render-list indices in ascending order.
// In HDR modes 1 and 2 list k holds the images at series position k; otherwise one list.
struct BlendGroup
{
    std::vector<std::vector<int>> lists;
    bool operator==(const BlendGroup&) const = default;
};

// What the plan reads of an image of the render list.
struct BlendPlanImage
{
    int seriesIndex = -1;   // exposure series, -1 for none
    int seriesPosition = 0; // position within the series, 0..255
    bool operator==(const BlendPlanImage&) const = default;
};

// Whether two images of the render list overlap (with the plan's safety margin applied).
using OverlapTest = std::function<bool(int a, int b)>;

// The safety margin in degrees of the overlap test: an eighth (first fit) or a thirty-second
// (seeded) of the first image's diagonal angle.
double blendPlanMargin(double focalLengthPixels, double halfDiagonalPixels, bool fisheye, bool firstFit);

// Partitions the render list into groups of images that do not overlap each other, keeping the
// images of one exposure series together in HDR modes 1 and 2. singleGroup puts every image in
// one group; firstFit takes images in list order (else the most-overlapping image seeds each
// group, and the groups come out in reverse order). Throws std::invalid_argument naming the
// image when a series position lies outside 0..255.
void buildBlendGroups(std::vector<BlendGroup>& groups, const std::vector<BlendPlanImage>& images,
                      const OverlapTest& overlaps, bool overlapGrouping, bool singleGroup, bool firstFit,
                      int hdrMode, ThreadPool* pool = nullptr);

// The cached partition of one render list.
class BlendPlan
{
public:
    // Builds the groups unless they are valid: kinds 1 and 4 give one group, 16 first fit,
    // other kinds the seeded build.
    void ensure(int blendKind);
    void invalidate() { valid = false; }

    bool valid = false;
    bool useOverlapGrouping = true;
    int hdrMode = 0;
    std::vector<BlendPlanImage> images;
    OverlapTest overlaps;
    std::vector<BlendGroup> groups;
};

} // namespace norv::QMRenderer
