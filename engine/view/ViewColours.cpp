/*
 * Holds the process-wide view colours and fills them from a table of three schemes. Readers take
 * the static values directly, so a change of scheme reaches them at their next read, without any
 * notification.
 */
#include "engine/view/ViewColours.h"

namespace norv {

// These starting values equal scheme 0, so drawing before the first call of setViewColorScheme
// already gives the white scheme.
std::uint32_t ViewColours::background = 0xFFFFFF;
std::uint32_t ViewColours::grid = 0xA0404040;
std::uint32_t ViewColours::horizonGrid = 0xA0FF0000;
std::uint32_t ViewColours::detailLine = 0x8080FF;
std::uint32_t ViewColours::secondary = 0xFFB0A0;
std::uint32_t ViewColours::text = 0x080808;
std::uint32_t ViewColours::selectedDetailLine = 0x0000FF;
std::uint32_t ViewColours::accent = 0xFF2A00;
int ViewColours::scheme = 0;
std::uint32_t ViewColours::highlight = 0x0000FF;
std::uint32_t ViewColours::marker = 0x0000FF;

void setViewColorScheme(int scheme)
{
    struct Scheme
    {
        std::uint32_t background, grid, horizonGrid, text, selectedDetailLine, highlight;
    };
    static constexpr Scheme schemes[3] = {
        {0xFFFFFF, 0xA0404040, 0xA0FF0000, 0x080808, 0x0000FF, 0x0000FF},
        {0x444444, 0xA0707070, 0xA0D83333, 0xB8B8B8, 0x2266FF, 0x1854FF},
        {0x000000, 0xA0707070, 0xA0D83333, 0xB8B8B8, 0x2266FF, 0x1133FF},
    };
    // Any other number falls back to 0 before it is used as an index into the three rows; 7 or -1
    // selects white.
    if (scheme != 1 && scheme != 2) scheme = 0;
    const Scheme& s = schemes[scheme];
    ViewColours::background = s.background;
    ViewColours::grid = s.grid;
    ViewColours::horizonGrid = s.horizonGrid;
    ViewColours::detailLine = 0x8080FF;
    ViewColours::secondary = 0xFFB0A0;
    ViewColours::text = s.text;
    ViewColours::selectedDetailLine = s.selectedDetailLine;
    ViewColours::accent = 0xFF2A00;
    ViewColours::scheme = scheme;
    ViewColours::highlight = s.highlight;
    // The marker has no column of its own and follows the highlight.
    ViewColours::marker = s.highlight;
}

} // namespace norv
