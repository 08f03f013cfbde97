#include "engine/imageops/ImageResample.h"

#include "engine/host/HostCallbacks.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/image/PixelStorage.h"
#include "engine/image/PixelTypes.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/RowBodies.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/TemporaryFile.h"
#include "engine/image/SamplerTable.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace norv {

namespace {

// Rows produced one at a time by `sampleRow(k, row)` for file rows k = 0 .. height - 1 (the file
// is bottom-up, so row k of the file is image row height - 1 - k), written to a temporary bitmap
// and read back into the image at its new size.
template <class SampleRow>
bool rebuildThroughFile(tbaseImageData& image, int width, int height, const char* prefix, SampleRow&& sampleRow)
{
    const int size = image.bytesPerPixel();
    const int type = image.pixelType();
    // A size whose pixels could never be held is refused before the file is written: a damaged
    // edit list could otherwise fill the disk with rows that are thrown away afterwards. Only
    // the growth counts, since the old pixels are released before the new ones are allocated.
    const std::uint64_t oldBytes = std::uint64_t(image.width()) * std::uint64_t(image.height()) * std::uint64_t(size);
    const std::uint64_t newBytes = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(size);
    if (newBytes > oldBytes) {
        try {
            checkImageMemoryBudget(newBytes - oldBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    TemporaryFile file(prefix);
    if (!file.valid()) return false;
    std::vector<std::uint8_t> row(std::size_t(width) * std::size_t(size));
    bool written;
    {
        BmpStreamWriter writer;
        if (!writer.open(width, height, file.path(), size, isFloatPixelType(type))) return false;
        written = true;
        for (int k = 0; k < height && written; ++k) {
            sampleRow(k, row.data());
            written = writer.writeRow(row.data(), width);
        }
        written = writer.close() && written;
    }
    if (!written) return false;
    image.resize(width, height);
    if (loadBmp(image, file.path())) return true;
    // What was read must not pass for the picture: every pixel becomes empty.
    const SampleFn empty = emptySampleSlots[std::size_t(samplerSlotOf(type))];
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = image.rowPointer(y);
        for (int x = 0; x < width; ++x, p += size) empty(nullptr, 0.0, 0.0, p);
    }
    return false;
}

} // namespace

bool resampleThroughFile(tbaseImageData& image, int width, int height, ProgressFn progress)
{
    if (width <= 0 || height <= 0) return false;
    const int slot = samplerSlotOf(image.pixelType());
    if (slot < 0 || !image.hasMemory()) return false;
    if (width == image.width() && height == image.height()) return true;
    // The table is set here: an image's constructor leaves it at kernels that only write empty
    // pixels, and the resize of the edit list has always been bilinear.
    SamplerTable& table = image.samplerTable;
    table.setKind(int(InterpolationKind::Bilinear));
    const SampleFn sample = table.slots[std::size_t(slot)];
    const double scaleX = double(image.width()) / width;
    const double scaleY = double(image.height()) / height;
    const int size = image.bytesPerPixel();
    return rebuildThroughFile(image, width, height, "pan_resize", [&](int k, std::uint8_t* row) {
        if (k % 5 == 0 && progress) progress(double(k) / height);
        const double y = (height - 1 - k + 0.5) * scaleY;
        for (int j = 0; j < width; ++j) sample(&table, (j + 0.5) * scaleX, y, row + std::size_t(j) * size);
    });
}

bool warpQuadThroughFile(tbaseImageData& image, const WarpQuad& quad, ProgressFn progress)
{
    const int width = quad.width;
    const int height = quad.height;
    if (width <= 0 || height <= 0) return false;
    const int slot = samplerSlotOf(image.pixelType());
    if (slot < 0 || !image.hasMemory()) return false;
    SamplerTable& table = image.samplerTable;
    table.setKind(int(InterpolationKind::Bilinear));
    const SampleFn sample = table.slots[std::size_t(slot)];
    const int size = image.bytesPerPixel();
    const double* p0 = quad.topLeft;
    const double* p1 = quad.topRight;
    const double* p2 = quad.bottomLeft;
    const double* p3 = quad.bottomRight;
    const double area = double(width) * height;
    return rebuildThroughFile(image, width, height, "pan_crop", [&](int k, std::uint8_t* row) {
        if (k % 5 == 0 && progress) progress(double((100 * k) / height) / 100.0);
        const int y = height - 1 - k;
        for (int x = 0; x < width; ++x) {
            double s[2];
            for (int c = 0; c < 2; ++c)
                s[c] = p0[c] + y * (p2[c] - p0[c]) / height +
                       x * ((p1[c] - p0[c]) * (height - y) + (p3[c] - p2[c]) * y) / area;
            sample(&table, s[0], s[1], row + std::size_t(x) * size);
        }
    });
}

bool cropImage(tbaseImageData* image, tbaseImageData* second, double x0, double y0, double x1, double y1, double x2,
               double y2, double x3, double y3)
{
    if (!image || (x1 == 0.0 && x2 == 0.0)) return false;
    const double values[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    for (double v : values)
        if (!std::isfinite(v)) return false;
    auto quadFor = [&](double fx, double fy) {
        const double top = std::hypot((x1 - x0) * fx, (y1 - y0) * fy);
        const double left = std::hypot((x3 - x0) * fx, (y3 - y0) * fy);
        // P2 is opposite P0 and P3 below it.
        return WarpQuad{std::max(1, int(std::min(top + 0.5, 2.0 * maxOperationImageSide))),
                        std::max(1, int(std::min(left + 0.5, 2.0 * maxOperationImageSide))),
                        {x0 * fx, y0 * fy},
                        {x1 * fx, y1 * fy},
                        {x3 * fx, y3 * fy},
                        {x2 * fx, y2 * fy}};
    };
    const WarpQuad quad = quadFor(1.0, 1.0);
    if (quad.width > maxOperationImageSide || quad.height > maxOperationImageSide) return false;
    if (onProgressThread() && hostCallbacks->progressStatus) hostCallbacks->progressStatus(u"Zuschneiden");
    ProgressFn progress;
    if (hostCallbacks->progressFraction) progress = hostCallbacks->progressFraction;
    const double fx = second ? double(second->width()) / image->width() : 1.0;
    const double fy = second ? double(second->height()) / image->height() : 1.0;
    const bool ok = warpQuadThroughFile(*image, quad, progress);
    if (second) {
        const WarpQuad scaled = quadFor(fx, fy);
        if (scaled.width <= maxOperationImageSide && scaled.height <= maxOperationImageSide)
            warpQuadThroughFile(*second, scaled, {});
    }
    return ok;
}

} // namespace norv
