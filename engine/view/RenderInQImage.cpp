/*
 * Answers a renderer's size queries from the wrapped QImage and reports zero width and height
 * without an image.
 */
#include "engine/view/RenderInQImage.h"

#include <QImage>

namespace norv {

int RenderInQImage::bytesPerPixel() { return 0; }
int RenderInQImage::pixelType() { return 4; }
std::uint8_t* RenderInQImage::lockRow(int, int) { return nullptr; }
int RenderInQImage::width() { return image ? image->width() : 0; }
int RenderInQImage::height() { return image ? image->height() : 0; }

} // namespace norv
