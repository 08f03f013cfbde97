#pragma once

#include "engine/image/PixelTypes.h"

namespace norv {

// Puts a source pixel over a destination pixel in place: the covered part of the source replaces
// the destination colour in proportion to its coverage, and the destination's coverage only
// grows. Used by the row kernels' over modes and the render set-up. Touch only their two pixels,
// allocate nothing; any thread.

// Transparency T of the source: 255 changes nothing, 0 copies all four bytes, otherwise each
// colour becomes (s (255 - T) + d T + 127) / 255 and the destination transparency min(T, its own).
void blendOverRgba8(const PixelRgba8& source, PixelRgba8& destination);
// With 8-bit weights: h = T >> 8. T above 65279 changes nothing; h = 0 copies the colour and makes
// the destination opaque; otherwise (s (255 - h) + d h + 127) / 255, transparency min(h << 8, own).
void blendOverRgba16(const PixelRgba16& source, PixelRgba16& destination);
// Opacity a of the source: a <= 0 or NaN changes nothing, a >= 1 copies all eight bytes, otherwise
// each colour becomes half((s - d) a + d) (truncated) and the destination opacity a when its own
// is below a or NaN.
void blendOverRgbaHalf(const PixelRgbaHalf& source, PixelRgbaHalf& destination);

} // namespace norv
