#include "plugins/rawmill/RawColour.h"

// Stand-in until the program's colour-space table is part of lib/2D: the conversions report
// that they are unavailable, so loads that need them fail instead of delivering wrong colours.
namespace rawmill {

bool linearToAcescgMatrix(int, float[3][3])
{
    return false;
}

bool decodeTable8(int, float[256])
{
    return false;
}

bool reencodeAces16(std::uint16_t*, std::size_t, int, const std::uint16_t*)
{
    return false;
}

} // namespace rawmill
