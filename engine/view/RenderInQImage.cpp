#include "engine/view/RenderInQImage.h"

#include "engine/image/PixelTypes.h"

#include <QImage>

namespace norv {

int RenderInQImage::bytesPerPixel() { return image ? image->depth() / 8 : 0; }

int RenderInQImage::pixelType()
{
    if (!image) return PixelType::Rgba8;
    switch (image->depth()) {
    case 64: return PixelType::Rgba16;
    case 32: return PixelType::Rgba8;
    default: return 1;
    }
}

std::uint8_t* RenderInQImage::lockRow(int y, int) { return image ? image->scanLine(y) : nullptr; }
int RenderInQImage::width() { return image ? image->width() : 0; }
int RenderInQImage::height() { return image ? image->height() : 0; }

} // namespace norv
