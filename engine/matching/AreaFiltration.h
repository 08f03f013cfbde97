#pragma once

#include "engine/matching/ControlPoint.h"
#include "engine/matching/Keypoint.h"

#include <vector>

namespace norv::QMMatching {

// Limits the control points of one pair to a number while keeping them spread over the overlap:
// the convex hull in image a, thinned to a quarter of the limit by dropping the corners that
// matter least for its area, filled up with inner points drawn at random (full-weight points
// first). The draw is seeded from the points, so the same points give the same result.
class AreaFiltration
{
public:
    struct HullPoint
    {
        double x = 0.0;
        double y = 0.0;
        ControlPoint point;
    };

    // regionA and regionB: both or neither; when given, points outside them (inclusive bounds)
    // are dropped first.
    AreaFiltration(std::vector<ControlPoint>& points, const ImageRegion* regionA = nullptr,
                   const ImageRegion* regionB = nullptr);
    virtual ~AreaFiltration() = default;

    bool filter(int maxCount);
    // Hull corners and inner points of the current points; with flagHull, marks the corners'
    // points onHull.
    void computeHull(bool flagHull);

    const std::vector<HullPoint>& hull() const { return hullList; }
    const std::vector<HullPoint>& inner() const { return innerList; }
    int seed = 0;

private:
    std::vector<ControlPoint>& points;
    const ImageRegion* regionA;
    const ImageRegion* regionB;
    std::vector<HullPoint> hullList;
    std::vector<HullPoint> innerList;
};

// Convex hull of points sorted by x then y, corners in order (lower hull from the leftmost
// point, then the upper back), without the closing repeat. Collinear points are not corners.
std::vector<AreaFiltration::HullPoint> monotoneChainHull(const std::vector<AreaFiltration::HullPoint>& sorted);

} // namespace norv::QMMatching
