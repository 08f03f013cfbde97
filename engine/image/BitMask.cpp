/*
 * Sizes and clears a one-bit-per-pixel mask.
 */
#include "engine/image/BitMask.h"

#include <new>

namespace norv {

BitMask::BitMask(int width, int height) : width(width), height(height), bytesPerRow(0)
{
    if (width < 0 || height < 0) throw std::bad_array_new_length();
    // Widened to 64 bits so adding 7 cannot overflow; width 9 gives 2.
    bytesPerRow = int((std::int64_t(width) + 7) / 8);
    data.assign(std::size_t(bytesPerRow) * std::size_t(height), 0);
}

} // namespace norv
