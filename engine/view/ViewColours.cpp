#include "engine/view/ViewColours.h"

namespace norv {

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

void setViewColorScheme(int) {}

} // namespace norv
