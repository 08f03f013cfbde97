/*
 * Writes a BitMask as a PNG and reads masks back through the image plug-ins of imageIoRegistry.
 * Saving hands the plug-in an IORecord whose row callback lends it the mask's own rows. Loading
 * goes through a temporary RGBA image, which MaskOperations::maskFromPixels reduces to bits.
 */
#include "ui/dialogs/editing/MaskFiles.h"

#include "ui/dialogs/editing/MaskOperations.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/ImageIoRegistry.h"

#include <new>

using namespace norv;

namespace {

void* maskRow(void* user, int row, int)
{
    auto* mask = static_cast<BitMask*>(user);
    return mask->data.data() + std::size_t(row) * std::size_t(mask->bytesPerRow);
}

void maskRowDone(void*, int) {}

} // namespace

namespace MaskFiles {

std::u16string withMaskExtension(const std::u16string& path)
{
    // A dot counts only after the last slash, so "a.b/mask" becomes "a.b/mask.png" while
    // "a/mask.tif" stays as it is.
    const std::size_t slash = path.rfind(u'/');
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return path + u".png";
    return path;
}

bool save(const BitMask& mask, const std::u16string& path)
{
    if (!imageIoRegistry || imageIoRegistry->pngIndex < 0) return false;
    IoEntryFn entry = imageIoRegistry->entry(imageIoRegistry->pngIndex);
    if (!entry) return false;
    IORecord record{};
    record.fileName = path.c_str();
    record.pixelFormat = IoPixelType::Mask1;
    record.requestedFormat = IoPixelType::Mask1;
    record.width = mask.width;
    record.height = mask.height;
    // 72 in 16.16 fixed point: 0x48 is 72, shifted up by 16 bits.
    record.resolutionX = 0x480000;
    record.resolutionY = 0x480000;
    record.saveRowPointer = maskRow;
    record.saveRowDone = maskRowDone;
    record.saveRowUser = const_cast<BitMask*>(&mask);
    record.writePixelFormat = IoPixelType::Mask1;
    std::int64_t result = 0;
    entry(IoCommand::SaveMask, &record, &result);
    return result != 0;
}

ReadStatus load(const std::u16string& path, std::unique_ptr<BitMask>& mask)
{
    // Emptied first, so a failing return leaves the caller with null, not with an older mask.
    mask.reset();
    if (!imageIoRegistry) return ReadStatus::UnknownFormat;
    // The first pass asks without a target image, because size and pixel type must be known before
    // the buffer for the second pass can be allocated.
    ImageLoadResult info;
    if (!imageIoRegistry->loadImage(path, nullptr, nullptr, nullptr, info, nullptr, nullptr, nullptr, true, 0,
                                    nullptr, false) ||
        info.width <= 0 || info.height <= 0)
        return ReadStatus::UnknownFormat;
    int bytes = 0, channels = 0;
    pixelTypeLayout(info.pixelType, &bytes, &channels);
    // Bits per channel: 8 bytes over 4 channels give 16 and select Rgba16, 4 bytes give 8 and
    // Rgba8. Testing channels first avoids a division by zero.
    const bool deep = channels > 0 && bytes * 8 / channels > 8;
    try {
        tbaseImageData image(info.width, info.height, deep ? PixelType::Rgba16 : PixelType::Rgba8);
        ImageLoadResult loaded;
        if (!imageIoRegistry->loadImage(path, image, loaded, nullptr, nullptr)) return ReadStatus::NoPixels;
        mask = MaskOperations::maskFromPixels(image);
    } catch (const std::bad_alloc&) {
        return ReadStatus::NoPixels;
    }
    return mask ? ReadStatus::Read : ReadStatus::NoPixels;
}

} // namespace MaskFiles
