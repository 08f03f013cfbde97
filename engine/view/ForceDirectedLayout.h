#pragma once

#include "engine/geometry/Vec4.h"

#include <vector>

namespace norv {

// A position in the layout overview's graph (layout units).
struct LayoutPoint
{
    double x = 0.0;
    double y = 0.0;
};

// The up to four images nearest to one placed image by the angle between their centre rays;
// index -1 marks an empty slot (angle 2 pi).
struct NearestImages
{
    double angle[4];
    int index[4];
};

// A link of the graph: two indices into the placed images, -1 when an image is not placed.
struct LayoutLink
{
    int first = -1;
    int second = -1;
};

// For each placed image (by its unit centre ray), the nearest other images: with k = min(n - 1,
// 4) slots, every other image j goes into the first slot whose angle is larger than its own,
// overwriting that slot without shifting the others. Fewer than two images fill no slots.
std::vector<NearestImages> findNearestImages(const std::vector<Vec4>& centreRays);

// Relaxes `positions` in 200 rounds of repulsion between all images, attraction along the links
// and towards the nearest images, with a cooling step limit. The area is 1024 wide and
// `areaHeight` high; `minDistance` (e) sets the range below which links do not pull. Seeded with
// the image count, so the same input always gives the same layout. Positions stay finite: very
// close images repel with a bounded logarithmic force instead of dividing by ln(1).
void forceDirectedLayout(double areaHeight, std::vector<LayoutPoint>& positions,
                         const std::vector<NearestImages>& nearest, const std::vector<LayoutLink>& links,
                         double minDistance);

// Where segment a0-a1 crosses segment b0-b1: false for (nearly) parallel segments of the same
// direction and when the crossing lies outside either segment.
bool intersectSegments(LayoutPoint a0, LayoutPoint a1, LayoutPoint b0, LayoutPoint b1, LayoutPoint& out);

} // namespace norv
