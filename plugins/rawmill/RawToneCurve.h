#pragma once

#include <cstddef>
#include <cstdint>

// rawmill's own look for developed RAW images: a tone curve on the white-balanced camera values,
// and, in highlight mode 9, a reconstruction of clipped highlights from the other channels. Both
// run inside the library's processing, after demosaicing and before the conversion to the output
// colour space. Pure functions on one image; reentrant.
namespace rawmill {

inline constexpr int toneCurveSize = 65536;

// The curve: x = i / 65535 (times 1 / 0.945 in mode 9), y = max(x^0.4878049 - 0.063, 0) / 0.937
// clamped to 0..1, entry = y^1.95 * 65535, truncated; single precision throughout.
void buildToneCurve(std::uint16_t* curve, bool highlightMode9);

// The library's working image: height x width pixels of four 16-bit channels, of which the
// first `colors` are used.
struct CameraImage
{
    std::uint16_t (*pixels)[4] = nullptr;
    int width = 0;
    int height = 0;
    int colors = 0;
};

// Replaces channels 0..colors-1 of every pixel by their curve entries when colors is 3 or 4.
void applyToneCurve(const CameraImage& image, const std::uint16_t* curve);

// Rebuilds clipped highlights in place. weights[c] = sqrt(1 / camera multiplier c); a channel
// whose weight is not positive takes no part (it keeps its values). Works on the bounding box of
// the clipped pixels only. Throws std::bad_alloc when its buffers cannot be had, leaving the image
// unchanged.
void rawHighlightPass(const CameraImage& image, const float weights[4]);

// One dilation of a 0/1 mask plane of planeWidth x planeHeight ints with an 8-position margin:
// every position inside the margin becomes the OR over the 7 x 7 neighbourhood without its four
// corners. Positions in the margin are not written.
void highlightDilateMask(const std::int32_t* source, std::int32_t* destination, int planeWidth, int planeHeight);

} // namespace rawmill
