#include "engine/image/tbaseImageData.h"

#include "engine/parallel/ThreadPool.h"

#include <cstring>

namespace norv {

tbaseImageData::tbaseImageData(int width, int height, int pixelType)
    : tbaseImageProperties(width, height, pixelType, kindMemory), tImageTransform<tbaseImageData>(this)
{
    allocate();
}

tbaseImageData::tbaseImageData(const tbaseImageData& other)
    : tbaseImageProperties(other.width(), other.height(), other.pixelType(), kindMemory),
      tImageTransform<tbaseImageData>(this)
{
    allocate();
    if (other.hasMemory()) copyRowsFrom(other);
}

tbaseImageData::~tbaseImageData() = default;

void tbaseImageData::allocate()
{
    setPixelType(pixelType());
    storage.allocate(width(), height(), bytesPerPixel());
}

void tbaseImageData::release()
{
    storage.release();
}

void tbaseImageData::resize(int width, int height)
{
    if (width == this->width() && height == this->height() && hasMemory()) return;
    release();
    setSize(width, height);
    allocate();
}

void tbaseImageData::swapData(tbaseImageData& other)
{
    tbaseImageProperties::swap(other);
    storage.swap(other.storage);
}

void tbaseImageData::copyRowsFrom(const tbaseImageData& source)
{
    const std::size_t rowBytes = std::size_t(width()) * std::size_t(bytesPerPixel());
    // Each index writes only its own row, so the rows need no lock.
    ThreadPool::parallelFor(
        poolMain, 0, height(), [&](int y) { std::memcpy(rowPointer(y), source.rowPointer(y), rowBytes); },
        LoopSchedule::Chunks);
}

} // namespace norv
