#pragma once

#include "engine/image/ImageTransform.h"
#include "engine/image/PixelStorage.h"
#include "engine/image/tbaseImageProperties.h"

#include <cstdint>

namespace norv {

class PixelConverter;

// An image held in memory: geometry, pixel type and the pixel rows (one buffer, or blocks of at
// most `blockLimit` bytes for large images). Owned by whoever created it. No locks: parallel
// loops may write different rows at once, but allocation, release, resize and swap must not
// overlap any other use, and they invalidate row pointers obtained earlier.
class tbaseImageData : public tbaseImageProperties, public tImageTransform<tbaseImageData>
{
public:
    // Allocates width x height pixels (contents undefined). Throws std::bad_alloc (see
    // PixelStorage::allocate) for a size <= 0, an unrepresentable row, or memory that cannot be had.
    tbaseImageData(int width, int height, int pixelType);
    // Same size and pixel type; copies the pixels when the source has memory, rows spread over
    // poolMain. Throws as the constructor above.
    tbaseImageData(const tbaseImageData& other);
    tbaseImageData& operator=(const tbaseImageData&) = delete;
    ~tbaseImageData() override;

    // First byte of row y; no bounds check, no locking.
    std::uint8_t* rowPointer(int y) const { return storage.rows[y]; }
    template <class Pixel> Pixel* rowAs(int y) const { return reinterpret_cast<Pixel*>(storage.rows[y]); }

    bool hasMemory() const { return storage.hasMemory(); }
    // Allocates pixel memory for the current size and pixel type (releasing what was held).
    void allocate();
    // Frees the pixels; the image keeps its geometry and has no memory afterwards.
    void release();
    // Nothing happens when the size is the current one and the image has memory; otherwise the
    // pixels are released and allocated anew (contents undefined), keeping the pixel type.
    void resize(int width, int height);

    // Converts the pixels of `source` (same size) into this image's pixel type with `converter`
    // (as a rule the document's: 8- and 16-bit pixels in its working space, half and float in the
    // reference space). Equal types are copied; otherwise every pair of source Rgba8, Rgba16,
    // Rgba16Signed, RgbaHalf and RgbaFloat and destination of those or Rgb8 is converted, rows
    // spread over poolMain. Allocates this image first when it has no memory (throws as
    // allocate). Returns false, leaving this image untouched, when the source has no memory, the
    // sizes differ or the pair of types has no conversion.
    bool convertFrom(const tbaseImageData& source, const PixelConverter& converter);

    // Exchanges geometry and pixel storage with `other`. The sampler tables stay with their
    // objects, and so does the ICC profile of a BaseImage.
    virtual void swapData(tbaseImageData& other);

    // Layout of the rows, for code that needs more than row pointers (and for tests).
    const PixelStorage& pixelStorage() const { return storage; }
    // The block size used by the next allocation; the constructors start with defaultBlockLimit.
    void setBlockLimit(int bytes) { storage.blockLimit = bytes; }

protected:
    void copyRowsFrom(const tbaseImageData& source);

    PixelStorage storage;
};

} // namespace norv
