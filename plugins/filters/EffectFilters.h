#pragma once

#include <cstddef>
#include <cstdint>

// The program's own picture effects for finished panoramas. Each filter maps the B, G, R channels
// of whole rows; the fourth channel is copied unchanged. Pixel types: 4 (8-bit), 4096 (16-bit),
// 0x100000 (half) and 0x400000 (float), all B, G, R, A.
namespace norv::fx {

enum class FilterId { BlackWhite, Sepia, Sharpen, Vignette, Warmth, Count };

// A filter's parameters as they are stored in a project: a version word and three values whose
// meaning depends on the filter (unused ones are 0).
struct Parameters
{
    std::uint32_t version = 1;
    float value[3] = {0, 0, 0};
};
static_assert(sizeof(Parameters) == 16);

struct FilterInfo
{
    const char16_t* name;    // the menu text
    std::uint16_t key;       // stable across program runs: stored with every effect record
    Parameters defaults;
    float lowest[3];         // the accepted range of each value
    float highest[3];
};

const FilterInfo& filterInfo(FilterId id);
// The filter whose key this is; FilterId::Count when none.
FilterId filterForKey(std::uint32_t key);
// True when the bytes are a parameter block of this filter: right size, version and every value
// finite and in range. A block that fails is never applied.
bool validParameters(FilterId id, const void* bytes, std::size_t size);

// Where a row lies in the whole image, for filters that depend on the position.
struct RowPlace
{
    int row = 0;
    int width = 0;
    int height = 0;
};

// Filters one row. `above` and `below` are the neighbouring source rows (the row itself at the
// image's edges); only the sharpening reads them. `out` may not alias the sources.
void filterRow(FilterId id, const Parameters& p, int pixelType, const void* above, const void* row,
               const void* below, void* out, const RowPlace& place);

// Bytes per pixel of the four types a filter takes; 0 for any other.
int filterBytesPerPixel(int pixelType);

} // namespace norv::fx
