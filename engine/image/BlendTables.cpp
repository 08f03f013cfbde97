#include "engine/image/BlendTables.h"

namespace norv {

std::uint16_t blendProductTable[256][256];
std::uint8_t blendDivideTable[65536];

void initBlendTables()
{
    // Plain loops: the compiler vectorises them, and they run once.
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned j = 0; j < 256; ++j) blendProductTable[i][j] = std::uint16_t(i * j);
    for (unsigned k = 0; k < 65536; ++k) blendDivideTable[k] = std::uint8_t((k + 127) / 255);
}

} // namespace norv
