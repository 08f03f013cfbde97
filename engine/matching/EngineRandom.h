#pragma once

#include <cstdint>

namespace norv {

// The program's own pseudo-random sequence for every computation whose result must not depend on
// the C library or on other threads (sampling in RANSAC, the kd-tree's partitioning, the area
// filter's fill): state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
// The state is per thread, so a loop body that seeds before it draws gives the same numbers on
// whichever worker it runs. Seeded with 1 the first results are 41, 18467, 6334, 26500, 19169.
void engineSrand(std::uint32_t seed);
int engineRand();

inline constexpr int engineRandMax = 0x7FFF;

} // namespace norv
