#pragma once

#include "engine/image/BitMask.h"

#include <memory>
#include <string>

// Mask files: a mask is written as a 1-bit PNG (set bit = masked, 72 dpi) through the PNG
// plug-in's mask command, and any image the plug-ins read is taken as a mask by its bright pixels.
namespace MaskFiles {

enum class ReadStatus
{
    Read,         // a mask was read
    UnknownFormat, // no plug-in reads the file
    NoPixels,     // a plug-in knew the file but its pixels could not be loaded
};

// The path as given when it has an extension, else with ".png" appended; the file is written by
// the PNG plug-in whatever the extension.
std::u16string withMaskExtension(const std::u16string& path);
// False when no PNG plug-in is there or it could not write the file.
bool save(const norv::BitMask& mask, const std::u16string& path);
// Pixels with max(R, G, B) >= 128 are masked (16-bit files by the high byte); alpha plays no part.
ReadStatus load(const std::u16string& path, std::unique_ptr<norv::BitMask>& mask);

} // namespace MaskFiles
