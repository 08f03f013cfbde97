#pragma once

// The straight edges a picture shows (walls, posts, kerbs, window frames): regions of pixels
// whose brightness changes steeply and in one direction, grown from the steepest, each fitted
// by a line. A refinement that moves pixels must keep them straight.

#include <vector>

namespace norv {

struct StraightLine
{
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0; // ends, pixels of the picture
    double spread = 0.0;                           // RMS distance of its pixels from the line
};

// Lines at least `shortest` pixels long in a luminance picture (0..1, row by row, w x h).
std::vector<StraightLine> findStraightLines(const std::vector<float>& luminance, int w, int h,
                                            double shortest);

} // namespace norv
