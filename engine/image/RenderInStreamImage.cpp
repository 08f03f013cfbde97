/*
 * Turns row locks on stream images into pins under the calling worker's index, and unlocks into
 * the matching releases. The pixel, weight and layer calls all pass through one pair of helpers,
 * which skip images that are not set. Size and format come from the main image alone.
 */
#include "engine/image/RenderInStreamImage.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

namespace norv {
namespace {

std::uint8_t* pinRow(QMRenderer::StreamImage* image, int y, bool readOnly)
{
    // The index is read afresh here and in unpinRow, so a row must be unlocked on the thread that
    // locked it, or the release would name another worker.
    return image ? image->lockRow(y, readOnly, currentWorkerIndex()) : nullptr;
}

void unpinRow(QMRenderer::StreamImage* image, int y)
{
    if (image) image->unlockRow(y, currentWorkerIndex());
}

bool validLayer(int layer)
{
    return layer >= 0 && layer < 3;
}

} // namespace

int RenderInStreamImage::bytesPerPixel()
{
    return image ? image->bytesPerPixel() : 0;
}

int RenderInStreamImage::pixelType()
{
    return image ? image->pixelType() : PixelType::Rgba8;
}

std::uint8_t* RenderInStreamImage::lockRow(int y, int readOnly)
{
    return pinRow(image, y, readOnly != 0);
}

void RenderInStreamImage::unlockRow(int y)
{
    unpinRow(image, y);
}

std::uint8_t* RenderInStreamImage::lockWeightRow(int y, int readOnly)
{
    return pinRow(weight, y, readOnly != 0);
}

void RenderInStreamImage::unlockWeightRow(int y)
{
    unpinRow(weight, y);
}

std::uint8_t* RenderInStreamImage::lockLayerRow(int y, int layer)
{
    // The layer calls carry no read-only flag, so layer rows are pinned for writing.
    return validLayer(layer) ? pinRow(layers[layer], y, false) : nullptr;
}

void RenderInStreamImage::unlockLayerRow(int y, int layer)
{
    if (validLayer(layer)) unpinRow(layers[layer], y);
}

std::uint8_t* RenderInStreamImage::lockLayerWeightRow(int y, int layer)
{
    // The unlock repeats this test, so `weight` must not change between the two calls. Layer 2
    // uses entry 3 + 2 = 5, the last of the six.
    if (!weight || !validLayer(layer)) return nullptr;
    return pinRow(layers[3 + layer], y, false);
}

void RenderInStreamImage::unlockLayerWeightRow(int y, int layer)
{
    // Mirrors the lock: without a weight image nothing was pinned.
    if (weight && validLayer(layer)) unpinRow(layers[3 + layer], y);
}

int RenderInStreamImage::width()
{
    return image ? image->width() : 0;
}

int RenderInStreamImage::height()
{
    return image ? image->height() : 0;
}

} // namespace norv
