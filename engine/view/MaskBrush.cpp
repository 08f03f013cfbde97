/*
 * Keeps a square byte table of covered pixels and writes it into an image's fourth channel.
 * setSize builds the table, stamp applies it once, clipped to the image, and stroke repeats stamp
 * along a line. Neither stamp nor stroke changes the brush.
 */
#include "engine/view/MaskBrush.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <cmath>

namespace norv {

void MaskBrush::setSize(int size)
{
    if (size == size_)
        return;
    size_ = size;
    bits_.assign(size > 0 ? std::size_t(size) * size : 0, 0);
    // The round footprint is centred on pixel c, not between pixels, so even sizes are lopsided.
    const int c = size / 2;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            // The comparison is strict: size 5 has c = 2, so a round brush covers the inner 3 x 3
            // pixels.
            const double d = std::sqrt(double(i - c) * (i - c) + double(j - c) * (j - c));
            bits_[std::size_t(i) * size + j] = (square != 0 || d < c) ? 0xFF : 0;
        }
}

void MaskBrush::stamp(tbaseImageData& image, int x, int y, bool mask) const
{
    const int type = canonicalPixelType(image.pixelType());
    if (size_ < 1 || !image.hasMemory()
        || (type != PixelType::Rgba8 && type != PixelType::Rgba16 && type != PixelType::RgbaHalf))
        return;
    const int h = size_ / 2;
    for (int r = 0; r < size_; ++r) {
        const int py = y - h + r;
        if (py < 0 || py >= image.height())
            continue;
        for (int i = 0; i < size_; ++i) {
            const int px = x - h + i;
            if (px < 0 || px >= image.width() || !covers(i, r))
                continue;
            // The integer types store full scale for masked; the half type stores an opacity, so
            // its sense is reversed.
            if (type == PixelType::Rgba8)
                image.rowAs<PixelRgba8>(py)[px].a = mask ? 255 : 0;
            else if (type == PixelType::Rgba16)
                image.rowAs<PixelRgba16>(py)[px].a = mask ? 65535 : 0;
            else
                image.rowAs<PixelRgbaHalf>(py)[px].a = mask ? 0x0000 : 0x3C00; // opacity 0.0 / 1.0
        }
    }
}

int MaskBrush::stroke(tbaseImageData& image, int x0, int y0, int x1, int y1, bool mask) const
{
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    // Size 32 over 80 pixels gives n = 25 and 26 stamps.
    int n = size_ > 0 ? int(std::sqrt(dx * dx + dy * dy) * 10.0 / size_ + 0.5) : 0;
    double stepX = dx;
    double stepY = dy;
    // A very short move still stamps both ends, with the whole distance as one step.
    if (n < 1)
        n = 1;
    else {
        stepX = dx / n;
        stepY = dy / n;
    }
    for (int k = 0; k <= n; ++k)
        stamp(image, int(x0 + k * stepX), int(y0 + k * stepY), mask);
    return n + 1;
}

} // namespace norv
