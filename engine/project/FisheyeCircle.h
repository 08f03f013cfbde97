#pragma once

#include <cstdint>
#include <vector>

namespace norv {

struct ImageEntry;

// Finds the lit disc of circular-fisheye images: a brightness mask per group of equally sized
// working images, cleaned by morphology, and a circle fitted to the mask's edge by a two-level
// random-sampling fit. The circle goes to ImageParams (centre as fractions of width and height,
// radius in half short sides). Caller's thread; it reseeds the per-thread engine generator.

// Sets the circle of every entry whose radius is negative; a group that yields no circle gets
// the full-frame circle, so no entry stays unset.
void detectFisheyeCircles(const std::vector<ImageEntry*>& images);

// Gives every entry the circle that covers its whole loaded frame: centre (0.5, 0.5), radius
// half the diagonal in half short sides.
void resetFisheyeCircles(const std::vector<ImageEntry*>& images);

// One size group with one brightness threshold (0..255); true when a circle was found and stored
// in the group's unset entries.
bool findGroupImageCircle(const std::vector<ImageEntry*>& group, int threshold);

// An 8-bit mask, one byte per pixel row by row; non-zero is set.
struct CircleMask
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

// Fits a circle to the mask's edge: true with the centre normalised by (width - 1, height - 1)
// and the radius in half short sides.
bool fitImageCircle(int width, int height, const std::uint8_t* mask, double& centreX, double& centreY,
                    double& radius);

// An opening followed by a closing, on a copy padded by 16 pixels so that the frame border does
// not erode the disc; the mask keeps its size.
void cleanCircleMask(CircleMask& mask);
void dilateMask5x5(CircleMask& mask);
void erodeMask5x5(CircleMask& mask);

} // namespace norv
