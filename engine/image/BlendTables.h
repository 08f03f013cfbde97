#pragma once

#include <cstdint>

namespace norv {

// Lookup tables for mixing 8-bit values: a new colour c1 with weight 255 - t and an old one c2
// with weight t is blendDivideTable[blendProductTable[c1][255 - t] + blendProductTable[c2][t]],
// which equals (c1 (255 - t) + c2 t + 127) / 255. Filled once by initBlendTables during engine
// start-up, before any thread reads them; read-only afterwards.

// Entry [i][j] = i * j.
extern std::uint16_t blendProductTable[256][256];
// Entry k = ((k + 127) / 255) mod 256; indices up to 65,025 give the rounded quotient itself.
extern std::uint8_t blendDivideTable[65536];

void initBlendTables();

} // namespace norv
