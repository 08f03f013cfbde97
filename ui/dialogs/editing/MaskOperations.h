#pragma once

#include "engine/image/BitMask.h"

#include <memory>

namespace norv {
class ImageMask;
class tbaseImageData;
} // namespace norv

// The mask operations of the mask dialog's panes, on the transparency of a working image (a fully
// transparent pixel is masked). Pixel types other than 8-bit, 16-bit and half RGBA stay unchanged.
namespace MaskOperations {

// Every pixel masked: transparency 255 or 65535, or half opacity 0.0.
void fill(norv::tbaseImageData& image);
// Every pixel clear: transparency 0, or half opacity 1.0.
void clear(norv::tbaseImageData& image);
// Clears, then writes the clipboard's mask (if it holds one) into the transparency, scaled to the
// image by nearest neighbour.
void paste(norv::tbaseImageData& image, const norv::ImageMask& clipboard);
// The clipboard takes the image's mask, or nothing when no pixel is fully transparent.
void copy(const norv::tbaseImageData& image, norv::ImageMask& clipboard);
// A mask read from an image file's pixels: masked where max(R, G, B) >= 128 (16-bit channels by
// their high byte); alpha plays no part. Null for pixel types other than 8-bit and 16-bit RGBA.
std::unique_ptr<norv::BitMask> maskFromPixels(const norv::tbaseImageData& image);

} // namespace MaskOperations
