#pragma once

#include <cstdint>

namespace norv {

// The working-area colours every renderer reads, process-wide. Colours are 0xRRGGBB; grid and
// horizonGrid carry an alpha byte (0xAARRGGBB). Written on the GUI thread only
// (setViewColorScheme); renderers that cache pens rebuild them afterwards.
struct ViewColours
{
    static std::uint32_t background;
    static std::uint32_t grid;
    static std::uint32_t horizonGrid;
    static std::uint32_t detailLine;
    static std::uint32_t secondary;
    static std::uint32_t text;
    static std::uint32_t selectedDetailLine;
    static std::uint32_t accent;
    static int scheme;
    static std::uint32_t highlight;
    static std::uint32_t marker;
};

// Sets every view colour for scheme 1 (dark grey), 2 (black) or anything else (white, stored as
// scheme 0).
void setViewColorScheme(int scheme);

} // namespace norv
