/*
 * Ties an image's geometry to its pixel rows: allocation takes size and bytes per pixel from the
 * base class, and resizing or swapping changes both halves together. Copying and conversion run
 * over the rows in parallel on poolMain, each index touching one row of either image. Conversion
 * settles types, source memory and sizes before it allocates, so a refusal changes nothing.
 */
#include "engine/image/tbaseImageData.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <cstring>

namespace norv {
namespace {

// Rgb8 is not in this list, so it can be converted to but not from; an Rgb8 source is accepted
// only for a plain copy.
bool isConvertibleSource(int pixelType)
{
    return pixelType == PixelType::Rgba8 || pixelType == PixelType::Rgba16 ||
           pixelType == PixelType::Rgba16Signed || pixelType == PixelType::RgbaHalf ||
           pixelType == PixelType::RgbaFloat;
}

} // namespace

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
    // Freed first, so old and new pixels are never held together; if the allocation throws, the
    // image has the new size and no memory.
    release();
    setSize(width, height);
    allocate();
}

bool tbaseImageData::convertFrom(const tbaseImageData& source, const PixelConverter& converter)
{
    const int from = canonicalPixelType(source.pixelType());
    const int to = canonicalPixelType(pixelType());
    const bool sameLayout = from == to;
    // Checked before anything is allocated or written: a pair without conversion must not leave
    // undefined pixels behind and claim success.
    if (!sameLayout && !(isConvertibleSource(from) && (isConvertibleSource(to) || to == PixelType::Rgb8)))
        return false;
    if (!source.hasMemory() || source.width() != width() || source.height() != height()) return false;
    if (!hasMemory()) resize(width(), height());
    if (sameLayout) {
        copyRowsFrom(source);
        return true;
    }
    const int columns = width();
    ThreadPool::parallelFor(
        poolMain, 0, height(),
        [&](int y) {
            converter.convertRow(source.rowPointer(y), from, rowPointer(y), to, 0, columns, false);
        },
        LoopSchedule::Chunks);
    return true;
}

void tbaseImageData::swapData(tbaseImageData& other)
{
    // Geometry and rows go over as a pair, because the rows are only readable with the width and
    // bytesPerPixel they were allocated for.
    tbaseImageProperties::swap(other);
    storage.swap(other.storage);
}

void tbaseImageData::copyRowsFrom(const tbaseImageData& source)
{
    // The row length comes from this image, so the source must have the same size and bytes per
    // pixel.
    const std::size_t rowBytes = std::size_t(width()) * std::size_t(bytesPerPixel());
    // Each index writes only its own row, so the rows need no lock.
    ThreadPool::parallelFor(
        poolMain, 0, height(), [&](int y) { std::memcpy(rowPointer(y), source.rowPointer(y), rowBytes); },
        LoopSchedule::Chunks);
}

} // namespace norv
