#pragma once

// The colour steps of the single-row render that the bend leaves to it. The bend undoes the
// vignetting only; the exposure stage decides the white balance later, so the render applies it
// from the image's correction as it stands, between the bend's correction and the exposure
// table.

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

} // namespace norv::singlerow
