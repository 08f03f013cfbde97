#include "engine/view/RenderBuffer.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace norv {

RenderBuffer::RenderBuffer(int width, int height)
{
    bufferWidth = width;
    bufferHeight = height;
    if (width > 0 && height > 0) {
        stride = width * 4;
        data = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(stride) * std::size_t(height));
    }
}

int RenderBuffer::bytesPerPixel() { return 4; }
int RenderBuffer::pixelType() { return bufferPixelType; }

std::uint8_t* RenderBuffer::lockRow(int y, int)
{
    return data ? data.get() + std::size_t(y) * std::size_t(stride) : nullptr;
}

void RenderBuffer::resize(int width, int height)
{
    if (width == bufferWidth && height == bufferHeight && bufferPixelType == PixelType::Rgba8 && data) return;
    bufferWidth = width;
    bufferHeight = height;
    bufferPixelType = PixelType::Rgba8;
    data.reset();
    if (width <= 0 || height <= 0) return;
    stride = width * 4;
    data = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(stride) * std::size_t(height));
}

void copyBufferToImage(RenderDestination* source, QImage* target, int rect[4], ColourContext* colours)
{
    if (!source || !target || target->isNull()) return;
    // The target may be smaller than the buffer (a window shrunk since the buffer was sized):
    // never write past either.
    rect[0] = std::max(rect[0], 0);
    rect[1] = std::max(rect[1], 0);
    rect[2] = std::min({rect[2], source->width(), target->width()});
    rect[3] = std::min({rect[3], source->height(), target->height()});
    const int left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
    if (right <= left || bottom <= top) return;
    if (target->depth() != 32) return;

    const int type = source->pixelType();
    if (type == PixelType::RgbaHalf && !colours) return;
    const bool managed = colours && displayColourManagementEnabled() && colours->displayTransform;
    const int count = right - left;
    auto body = [&](int y) {
        const std::uint8_t* from = source->lockRow(y, 0);
        auto* to = reinterpret_cast<PixelRgba8*>(target->scanLine(y)) + left;
        if (type == PixelType::RgbaHalf) {
            colours->converter.halfRowToRgba8(reinterpret_cast<const PixelRgbaHalf*>(from), left, count, to);
            if (managed) applyTransformInPlace(colours->displayTransform, to, count);
        } else {
            std::memcpy(to, from + std::size_t(left) * 4, std::size_t(count) * 4);
            if (managed) applyTransformInPlace(colours->displayTransform, to, count);
        }
        source->unlockRow(y);
    };
    // Several rows go through the display transform at once; colourMutex keeps profile changes
    // out while they do.
    std::unique_lock<std::recursive_mutex> lock(colourMutex, std::defer_lock);
    if (managed) lock.lock();
    ThreadPool::parallelFor(poolMain, top, bottom, body, LoopSchedule::Strides);
}

void copyHeldImageToCanvas(const tbaseImageData& held, QImage& canvas, const int rect[4],
                           const PostProcessor& postProcessor)
{
    if (held.width() != canvas.width() || held.height() != canvas.height() || canvas.depth() != 32) return;
    const int left = std::max(rect[0], 0), right = std::min(rect[2], canvas.width());
    const int top = std::max(rect[1], 0), bottom = std::min(rect[3], canvas.height());
    if (right <= left || bottom <= top) return;
    const int type = held.pixelType();
    auto body = [&](int y) {
        auto* to = reinterpret_cast<PixelRgba8*>(canvas.scanLine(y));
        switch (type) {
        case PixelType::Rgba8:
            std::memcpy(to + left, held.rowAs<PixelRgba8>(y) + left, std::size_t(right - left) * 4);
            break;
        case PixelType::RgbaHalf: {
            const PixelRgbaHalf* from = held.rowAs<PixelRgbaHalf>(y);
            for (int x = left; x < right; ++x) postProcessor.halfToRgba8(from[x], to[x]);
            break;
        }
        case PixelType::RgbaFloat: {
            const PixelRgbaFloat* from = held.rowAs<PixelRgbaFloat>(y);
            for (int x = left; x < right; ++x) postProcessor.floatToRgba8(from[x], to[x]);
            break;
        }
        default: break;
        }
    };
    ThreadPool::parallelFor(poolMain, top, bottom, body, LoopSchedule::Chunks);
}

void copyFinishedPreview(const tbaseImageData& preview, tbaseImageData& held, const PixelConverter& converter)
{
    if (preview.width() != held.width() || preview.height() != held.height() || held.pixelType() != PixelType::Rgba8)
        return;
    const int width = held.width(), type = preview.pixelType();
    auto body = [&](int y) {
        PixelRgba8* to = held.rowAs<PixelRgba8>(y);
        switch (type) {
        case PixelType::Rgba8: std::memcpy(to, preview.rowAs<PixelRgba8>(y), std::size_t(width) * 4); break;
        case PixelType::RgbaHalf: {
            const PixelRgbaHalf* from = preview.rowAs<PixelRgbaHalf>(y);
            for (int x = 0; x < width; ++x) converter.halfToRgba8(from[x], to[x]);
            break;
        }
        case PixelType::RgbaFloat: {
            const PixelRgbaFloat* from = preview.rowAs<PixelRgbaFloat>(y);
            for (int x = 0; x < width; ++x) converter.floatToRgba8(from[x], to[x]);
            break;
        }
        default: break;
        }
    };
    ThreadPool::parallelFor(poolMain, 0, held.height(), body, LoopSchedule::Chunks);
}

} // namespace norv
