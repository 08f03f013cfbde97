/*
 * Cuts columns off the sides of a bent image and puts them back, keeping the pixels, the outline
 * and the recorded trims in step. applyTrimLeft() and applyTrimRight() shrink the image and note
 * the cut in the placement. undoTrimLeft() and undoTrimRight() can widen it again and then refill
 * the half next to the seam from the warp cache. Cache columns count from the untrimmed left edge,
 * image columns from the trimmed one, so trimLeft is the offset between the two.
 */
#include "engine/project/singlerow/SingleRowImage.h"

#include "engine/image/tbaseImageData.h"
#include "engine/project/PanoImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
    // The rows wait in a buffer because resize() changes the row length under them. Each task
    // touches one row and its own slice of the buffer, so the loops need no lock.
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

// Widens the image by addLeft columns on the left and addRight on the right; the old pixels keep
// their content (shifted by addLeft), the new columns are left as they come.
void growColumns(tbaseImageData& image, int addLeft, int addRight)
{
    const int width = image.width(), height = image.height();
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    const std::size_t rowBytes = std::size_t(width) * bpp;
    std::vector<std::uint8_t> kept(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y) std::memcpy(&kept[rowBytes * std::size_t(y)], image.rowPointer(y), rowBytes);
    image.resize(width + addLeft + addRight, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rowPointer(y) + std::size_t(addLeft) * bpp, &kept[rowBytes * std::size_t(y)], rowBytes);
}

// The image's bent pixels as the warp cache holds them; null when they cannot be read or no
// longer have the image's untrimmed size and pixel type.
std::unique_ptr<PanoImage> readWarpCache(PanoImage& image, ColourContext* colour)
{
    const SingleRowPlacement& p = image.placement;
    auto cached = std::make_unique<PanoImage>(1, 1, image.pixelType());
    cached->files = image.files;
    const bool read = cached->reloadPixels(cached->files.warpedCache, colour);
    // The copy must not delete the cache files it was given.
    cached->files = ImageFiles{};
    // The trims plus the present width must give the cached width, e.g. 100 + 700 + 200 = 1000. An
    // undo that widens the image therefore zeroes its trim before it calls this.
    if (!read || !cached->hasMemory() || cached->pixelType() != image.pixelType() ||
        p.trimLeft + image.width() + p.trimRight != cached->width() || cached->height() != image.height())
        return nullptr;
    return cached;
}

void copyColumns(const tbaseImageData& from, int fromX, tbaseImageData& to, int toX, int count)
{
    // A negative count would turn into a huge std::size_t in the memcpy below.
    if (count <= 0) return;
    const std::size_t bpp = std::size_t(to.bytesPerPixel());
    for (int y = 0; y < to.height(); ++y)
        std::memcpy(to.rowPointer(y) + std::size_t(toX) * bpp, from.rowPointer(y) + std::size_t(fromX) * bpp,
                    std::size_t(count) * bpp);
}

} // namespace

bool SingleRowImage::undoTrimRight(bool reloadOnly, ColourContext* colour)
{
    auto& image = static_cast<PanoImage&>(*this);
    if (!reloadOnly && placement.trimRight > 0) {
        growColumns(image, 0, placement.trimRight);
        // The warp outline counts from the untrimmed edge and the left columns are still cut off:
        // with trimLeft 100, a warp corner at x = 1000 becomes 900.
        for (int k : {1, 2}) {
            placement.quad[k] = placement.warpQuad[k];
            placement.quad[k].x -= placement.trimLeft;
        }
        placement.trimRight = 0;
    }
    const auto cached = readWarpCache(image, colour);
    if (!cached) return false;
    const int cw = cached->width();
    // With 1000 cached columns, trimLeft 100 and an image 700 wide, cache columns 500 to 799 go to
    // image columns 400 to 699. The upper limit leaves out right columns that are still trimmed
    // after a reloadOnly call.
    const int from = std::max(cw / 2, placement.trimLeft), to = std::min(placement.trimLeft + image.width(), cw);
    copyColumns(*cached, from, image, from - placement.trimLeft, to - from);
    return true;
}

bool SingleRowImage::undoTrimLeft(bool reloadOnly, ColourContext* colour)
{
    auto& image = static_cast<PanoImage&>(*this);
    if (!reloadOnly && placement.trimLeft > 0) {
        const int n = placement.trimLeft;
        growColumns(image, n, 0);
        for (int k : {0, 3}) placement.quad[k] = placement.warpQuad[k];
        // The right corners only move with the pixels; they keep any cut made on the right edge.
        for (int k : {1, 2}) placement.quad[k].x += n;
        placement.trimLeft = 0;
    }
    const auto cached = readWarpCache(image, colour);
    if (!cached) return false;
    const int cw = cached->width();
    // With 1000 cached columns and trimLeft 100, cache columns 100 to 499 fill image columns 0 to
    // 399.
    copyColumns(*cached, placement.trimLeft, image, 0, std::min(image.width(), cw / 2 - placement.trimLeft));
    return true;
}

int SingleRowImage::applyTrimLeft(int n)
{
    tbaseImageData& image = *owner;
    const int width = image.width();
    if (n < 1 || n >= width || !image.hasMemory()) return width;
    const int newWidth = width - n;
    keepColumns(image, n, newWidth);
    placement.trimLeft = n;
    // All corners move left with the pixels. Cutting 100 of 1000 columns takes a corner at x = 40
    // to 0 and one at x = 1000 to 899, the last column left.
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
    // Column numbers don't change when the right side is cut, so just the two right corners are
    // pulled in.
    for (int k : {1, 2}) placement.quad[k].x = std::min(placement.quad[k].x, double(newWidth - 1));
    return newWidth;
}

} // namespace norv::singlerow
