#pragma once

#include "engine/image/PixelStorage.h"

#include <cstdint>

namespace norv {

// A plain buffer of rows without a pixel type, laid out like the pixels of an in-memory image
// (one buffer, or blocks of at most the block limit). Owned by whoever created it; no locks.
class timageMem
{
public:
    timageMem() = default;
    timageMem(const timageMem&) = delete;
    timageMem& operator=(const timageMem&) = delete;
    virtual ~timageMem() = default;

    // Stores the size and allocates the rows (contents undefined), releasing what was held.
    // Throws as PixelStorage::allocate; the buffer is then empty with its size kept.
    void allocate(int width, int height, int bytesPerPixel);
    void release() { storage.release(); }
    bool hasMemory() const { return storage.hasMemory(); }

    // First byte of row y; no bounds check.
    std::uint8_t* rowPointer(int y) const { return storage.rows[y]; }
    int width() const { return widthPx; }
    int height() const { return heightPx; }
    int bytesPerPixel() const { return pixelBytes; }
    const PixelStorage& pixelStorage() const { return storage; }
    // The block size used by the next allocation; defaultBlockLimit until set.
    void setBlockLimit(int bytes) { storage.blockLimit = bytes; }

private:
    int widthPx = 0;
    int heightPx = 0;
    int pixelBytes = 0;
    PixelStorage storage;
};

} // namespace norv
