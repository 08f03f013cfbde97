#pragma once

#include <cstdint>

namespace norv {
class ThreadPool;
}

namespace norv::QMRenderer {

class StreamImage;

// Fills the empty pixels of a level image (16-bit signed, half or float RGBA) with a smooth
// continuation of the colours around them, by push-pull through a pyramid: the image is
// decomposed, the empty pixels of the coarsest level take the mean colour, and on the way back
// every empty pixel takes the expansion of the coarser level. Filled pixels carry a faint
// opacity (16-bit transparency 0xFE00, half 2^-9, float 2^-15); present pixels never change.
// Works on images larger than memory; other pixel types pass unchanged. Returns true.
bool fillPyramidHoles(StreamImage& image, bool wrap360, ThreadPool* pool = nullptr);

// Gives every empty pixel (transparency >= 0xFF00) of a 16-bit image the pixel `pixel` (blue,
// green, red, transparency). False, changing nothing, for other pixel types.
bool fillEmptyWithPixel(StreamImage& image, const std::uint16_t pixel[4]);

} // namespace norv::QMRenderer
