/*
 * Reports a fixed format of four bytes per pixel together with the size last passed to resize,
 * which the constructor calls too. A row address is y times the stride; it is null while no data
 * is held.
 */
#include "engine/view/RenderBuffer.h"

namespace norv {

RenderBuffer::RenderBuffer(int width, int height) { resize(width, height); }
int RenderBuffer::bytesPerPixel() { return 4; }
int RenderBuffer::pixelType() { return bufferPixelType; }
std::uint8_t* RenderBuffer::lockRow(int y, int) { return data ? data.get() + std::size_t(y) * stride : nullptr; }

void RenderBuffer::resize(int width, int height)
{
    bufferWidth = width;
    bufferHeight = height;
}

void copyBufferToImage(RenderDestination*, QImage*, int[4], ColourContext*) {}
void copyHeldImageToCanvas(const tbaseImageData&, QImage&, const int[4], const PostProcessor&) {}
void copyFinishedPreview(const tbaseImageData&, tbaseImageData&, const PixelConverter&) {}

} // namespace norv
