#pragma once

namespace norv {

// The smallest radius a rim drag leaves a fisheye circle, in half short sides of an image of
// w x h: two image pixels. A radius below 0 means "no circle" to the rest of the program, so a
// drag must never reach it.
double minimumCircleRadius(int w, int h);

// The radius a rim drag gives: the radius at the press grown by the pointer's radial movement
// (distance from the circle's centre now and at the press, screen pixels) at `zoom` image pixels
// per screen pixel, kept at or above minimumCircleRadius. False (radius unchanged) when the
// pointer is at the centre, the press was, or the image has no size.
bool rimDragRadius(double pressRadius, double distance, double pressDistance, double zoom, int w, int h,
                   double& radius);

} // namespace norv
