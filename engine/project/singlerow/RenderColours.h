#pragma once

// The colour steps of the single-row render that the bend leaves to it. The bend undoes the
// vignetting only; the exposure stage decides the white balance later, so the render applies it
// from the image's correction as it stands, between the bend's correction and the exposure
// table. Half and float images (imported finished panoramas) are not bent: their whole
// photometric correction runs here, in linear light.

#include "engine/render/PixelCorrection.h"

#include <cstdint>
#include <vector>

namespace norv {
class ColourCorrection;
}

namespace norv::singlerow {

// Folds the white balance of `correction` into an image's render table: `table8` (8-bit image)
// or `table16` (16-bit image), null for none, then points at three tables (blue, green, red) in
// the storage given. Returns the distance between the channels' tables, or 0 when the gains are
// 1 and the tables stay as they were.
int whiteBalanceRenderTables(const ColourCorrection& correction, bool sixteen, const std::uint8_t*& table8,
                             std::vector<std::uint8_t>& storage8, const std::uint16_t*& table16,
                             std::vector<std::uint16_t>& storage16);

// The correction of a half or float image's colour; false when it leaves every colour as it is.
bool floatCorrectionOf(const ColourCorrection& correction, QMRenderer::PixelCorrection& out);

// Corrects a linear colour (B, G, R; the opacity is kept) sampled at pixel position (x, y) of a
// w x h image: divided by the image's exposure and, with vignetting, its gain at the distance
// from the centre over half the diagonal; blue and red by their white-balance gains.
void correctFloatSample(const QMRenderer::PixelCorrection& correction, int w, int h, double x, double y,
                        float rgba[4]);

} // namespace norv::singlerow
