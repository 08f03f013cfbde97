/*
 * Works out how a rim drag resizes a fisheye circle, holding the result at a small floor.
 */
#include "engine/view/CropCircleEdit.h"

#include <algorithm>

namespace norv {

double minimumCircleRadius(int w, int h)
{
    const int shortSide = std::min(w, h);
    return shortSide > 0 ? 4.0 / shortSide : 0.0;
}

bool rimDragRadius(double pressRadius, double distance, double pressDistance, double zoom, int w, int h,
                   double& radius)
{
    const int shortSide = std::min(w, h);
    if (!(distance > 0) || !(pressDistance > 0) || shortSide <= 0) return false;
    // With a short side of 3000 at zoom 2, 15 pixels outward add 15 * 2 * 2 / 3000 = 0.02.
    const double r = pressRadius + (distance - pressDistance) * zoom * 2.0 / shortSide;
    radius = std::max(r, minimumCircleRadius(w, h));
    return true;
}

} // namespace norv
