#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/ControlPoint.h"
#include "engine/matching/Keypoint.h"

#include <functional>
#include <vector>

namespace norv::QMMatching {

// Where the current alignment puts a pixel of one image in the other: false when it lands
// outside that image.
using PixelMapping = std::function<bool(double x, double y, double& u, double& v)>;

// One side of a guided match: its keypoints (float descriptors), its loaded image size, its
// optional region and the mapping of its pixels into the other image.
struct GuidedImage
{
    const KeypointList* keypoints = nullptr;
    int width = 0;
    int height = 0;
    const ImageRegion* region = nullptr;
    PixelMapping toOther;
};

struct GuidedResult
{
    int index = -1;
    double distance = 1e9;
};

// The best descriptor match near (px, py): within radius, with a ratio test against the second
// best within radius or, up to twice the distance limit, within ten radii.
GuidedResult nearestInRadius(const Keypoint& k, double px, double py, const KeypointList& list, double radius,
                             const AlignmentPresets& presets);

// Maps the keypoint into the other image and looks there within the image diagonal x factor;
// index -1 and distance -1 when it lands outside or the other image has no keypoints.
GuidedResult projectAndMatch(const GuidedImage& from, const GuidedImage& to, const Keypoint& k, double radiusFactor,
                             const AlignmentPresets& presets);

// Matches a to b and b to a near where the alignment puts each keypoint, resolves the two
// directions' conflicts and appends the correspondences to out.
void guidedMatchPair(const GuidedImage& a, const GuidedImage& b, double radiusFactor, std::vector<ControlPoint>& out,
                     const AlignmentPresets& presets);

// The camera mapping of the alignment: from's pixel through its parameters to a ray, into to.
PixelMapping cameraMapping(const ImageParams& from, ImageSize fromSize, const ImageParams& to, ImageSize toSize);

} // namespace norv::QMMatching
