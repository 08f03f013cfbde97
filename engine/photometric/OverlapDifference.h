#pragma once

#include <cstdint>

namespace norv {

class tbaseImageData;

// The cost the single-row aligners minimise when they place image B next to image A at an
// offset: the pixel (x, y) of A meets (x - dx, y - dy) of B. Pixels are 8-bit RGBA or 16-bit
// RGBA (read by their high bytes); a pair counts when both are not fully transparent. The mean
// is the sum of |dB| + |dG| + |dR| over the counting pairs divided by their number, and 765 (the
// largest possible) when fewer than two pairs, or fewer than one in eight of the overlap,
// count. With `withSpread` the result is the sum of the three channel differences' standard
// deviations plus a quarter of the mean (3e7 + 191.25 when no pair counts), and the number of
// counting pairs goes to `count` when it is not null. Reads each pixel once; any thread.
double overlapDifferenceCost(const tbaseImageData& a, const tbaseImageData& b, int dx, int dy,
                             bool withSpread, std::int64_t* count = nullptr);

} // namespace norv
