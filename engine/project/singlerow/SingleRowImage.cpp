#include "engine/project/singlerow/SingleRowImage.h"

#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace norv::singlerow {

namespace {

// Keeps columns first..first + width - 1 of every row.
void keepColumns(tbaseImageData& image, int first, int width)
{
    const int height = image.height();
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    const std::size_t rowBytes = std::size_t(width) * bpp;
    std::vector<std::uint8_t> kept(rowBytes * std::size_t(height));
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) { std::memcpy(&kept[rowBytes * std::size_t(y)], image.rowPointer(y) + std::size_t(first) * bpp, rowBytes); },
        LoopSchedule::Chunks);
    image.resize(width, height);
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) { std::memcpy(image.rowPointer(y), &kept[rowBytes * std::size_t(y)], rowBytes); },
        LoopSchedule::Chunks);
}

} // namespace

int SingleRowImage::applyTrimLeft(int n)
{
    tbaseImageData& image = *owner;
    const int width = image.width();
    if (n < 1 || n >= width || !image.hasMemory()) return width;
    const int newWidth = width - n;
    keepColumns(image, n, newWidth);
    placement.trimLeft = n;
    for (QuadPoint& p : placement.quad) p.x = std::clamp(p.x - n >= 0 ? p.x - n : 0.0, 0.0, double(newWidth - 1));
    return newWidth;
}

int SingleRowImage::applyTrimRight(int n)
{
    tbaseImageData& image = *owner;
    const int width = image.width();
    if (n < 1 || n >= width || !image.hasMemory()) return width;
    const int newWidth = width - n;
    keepColumns(image, 0, newWidth);
    placement.trimRight = n;
    for (int k : {1, 2}) placement.quad[k].x = std::min(placement.quad[k].x, double(newWidth - 1));
    return newWidth;
}

} // namespace norv::singlerow
