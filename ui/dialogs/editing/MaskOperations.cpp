/*
 * Sets, clears, pastes and extracts masks held in an image's alpha channel, where the integer
 * formats store transparency and the half format stores opacity. fill and clear share
 * setTransparency, paste clears before it applies the clipboard, and copy derives a bit mask from
 * the alpha. maskFromPixels stands apart: it judges colour, not alpha, and builds a new BitMask.
 */
#include "ui/dialogs/editing/MaskOperations.h"

#include "engine/image/ImageMask.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <algorithm>
#include <cstdint>

using namespace norv;

namespace {

// Bit patterns of 0.0 and 1.0 as 16-bit IEEE floats. They run opposite to the integer types, since
// masked means opacity 0 here.
constexpr std::uint16_t halfZero = 0x0000;
constexpr std::uint16_t halfOne = 0x3C00;

void setTransparency(tbaseImageData& image, bool masked)
{
    if (!image.hasMemory()) return;
    const int type = canonicalPixelType(image.pixelType());
    for (int y = 0; y < image.height(); ++y) {
        if (type == PixelType::Rgba8) {
            PixelRgba8* row = image.rowAs<PixelRgba8>(y);
            for (int x = 0; x < image.width(); ++x) row[x].a = masked ? 255 : 0;
        } else if (type == PixelType::Rgba16) {
            PixelRgba16* row = image.rowAs<PixelRgba16>(y);
            for (int x = 0; x < image.width(); ++x) row[x].a = masked ? 65535 : 0;
        } else if (type == PixelType::RgbaHalf) {
            PixelRgbaHalf* row = image.rowAs<PixelRgbaHalf>(y);
            for (int x = 0; x < image.width(); ++x) row[x].a = masked ? halfZero : halfOne;
        } else {
            // The type is the same for all rows, so an unsupported one leaves at the first row
            // with nothing written.
            return;
        }
    }
}

} // namespace

namespace MaskOperations {

void fill(tbaseImageData& image)
{
    setTransparency(image, true);
}

void clear(tbaseImageData& image)
{
    setTransparency(image, false);
}

void paste(tbaseImageData& image, const ImageMask& clipboard)
{
    if (!image.hasMemory()) return;
    clear(image);
    if (clipboard.bitMask()) clipboard.applyToAlpha(image);
}

void copy(const tbaseImageData& image, ImageMask& clipboard)
{
    // Without pixels the clipboard keeps the mask it already has.
    if (!image.hasMemory()) return;
    clipboard.setBitMask(createTransparencyMask(image));
}

std::unique_ptr<BitMask> maskFromPixels(const tbaseImageData& image)
{
    if (!image.hasMemory()) return nullptr;
    const int type = canonicalPixelType(image.pixelType());
    if (type != PixelType::Rgba8 && type != PixelType::Rgba16) return nullptr;
    auto mask = std::make_unique<BitMask>(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            int brightest;
            if (type == PixelType::Rgba8) {
                const PixelRgba8& p = image.rowAs<PixelRgba8>(y)[x];
                brightest = std::max({p.r, p.g, p.b});
            } else {
                const PixelRgba16& p = image.rowAs<PixelRgba16>(y)[x];
                // The high byte lets one threshold serve both depths: 32768 >> 8 is 128 and
                // masked, 32767 >> 8 is 127 and not.
                brightest = std::max({p.r, p.g, p.b}) >> 8;
            }
            if (brightest >= 128) mask->setBit(x, y);
        }
    }
    return mask;
}

} // namespace MaskOperations
