/*
 * Records the requested size first, then has the storage allocate matching rows.
 */
#include "engine/image/timageMem.h"

namespace norv {

void timageMem::allocate(int width, int height, int bytesPerPixel)
{
    widthPx = width;
    heightPx = height;
    pixelBytes = bytesPerPixel;
    storage.allocate(width, height, bytesPerPixel);
}

} // namespace norv
