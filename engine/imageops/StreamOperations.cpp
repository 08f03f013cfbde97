/*
 * Applies the geometric edits to stream images, whose rows are reached through pins and may be
 * swapped to files. Half turns and mirroring rewrite rows in place; quarter turns and warps fill a
 * temporary stream image that copyInto then copies back into the caller's object. Transfer
 * failures are collected in each image's ioError flag instead of being returned per row, so the
 * flag is read once the rows are done. A flag that is already set therefore makes a later mirror
 * or quarter turn return false too.
 */
#include "engine/imageops/StreamOperations.h"

#include "engine/imageops/ImageOperationPool.h"
#include "engine/image/PixelTypes.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/RowBodies.h"
#include "engine/image/StreamImage.h"
#include "engine/image/SamplerTable.h"

#include <cmath>
#include <utility>

namespace norv::QMRenderer {

namespace {

bool healthy(const StreamImage& image)
{
    return !image.ioError.load();
}

bool rotateQuarter(StreamImage& image, int degrees, ProgressFn progress)
{
    if (degrees != 90 && degrees != 180 && degrees != 270) return false;
    ThreadPool& pool = imageOperationPool();
    const int w = image.width();
    const int h = image.height();
    if (degrees == 180) {
        ThreadPool::parallelFor(
            pool, 0, h / 2, [&](int y) { rotateStreamRowPair180(image, y); }, LoopSchedule::Strides,
            std::move(progress));
        if (h % 2) {
            // The middle row of an odd height has no partner. Its pin ends with this block, before
            // the flag is read.
            RowPin middle(image, h / 2, false, currentWorkerIndex());
            reversePixelRow(middle.data(), w, image.bytesPerPixel());
        }
        return healthy(image);
    }
    StreamImage turned(h, w, image.pixelType(), false, 0);
    if (degrees == 90)
        ThreadPool::parallelFor(
            pool, 0, h, [&](int y) { rotateStreamRow90(image, turned, y); }, LoopSchedule::Strides,
            std::move(progress));
    else
        ThreadPool::parallelFor(
            pool, 0, h, [&](int y) { rotateStreamRow270(image, turned, y); }, LoopSchedule::Strides,
            std::move(progress));
    // copyInto checks the flags of both images, so a failed read of the old rows while turned was
    // being filled also makes the result false.
    return copyInto(turned, image);
}

} // namespace

bool copyInto(StreamImage& source, StreamImage& target)
{
    if (source.pixelType() != target.pixelType()) return false;
    if (&source == &target) return healthy(target);
    // A failed read of the target's old pixels may be what the source was made from, so the
    // flag survives the new layout, which would otherwise clear it.
    bool failed = target.ioError.load() || source.ioError.load();
    if (source.width() != target.width() || source.height() != target.height())
        target.relayout(source.width(), source.height());
    ThreadPool::parallelFor(
        imageOperationPool(), 0, target.height(), [&](int y) { copyStreamRow(source, target, y); },
        LoopSchedule::Chunks);
    // The flags are read again because the row copies can fail as well; storing the result keeps a
    // failure of source visible on target after a temporary source is gone.
    failed = failed || source.ioError.load() || target.ioError.load();
    if (failed) target.ioError.store(true);
    return !failed;
}

bool rotateStreamImageRgba8(StreamImage& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateStreamImageRgba16(StreamImage& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateStreamImageHalf(StreamImage& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateStreamImageFloat(StreamImage& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}

bool rotateStreamImageByType(StreamImage& image, int degrees, ProgressFn progress)
{
    // The turn moves whole pixels, so every computing format (8192 included) takes the same path.
    return samplerSlotOf(image.pixelType()) >= 0 && rotateQuarter(image, degrees, std::move(progress));
}

bool mirrorStreamImage(StreamImage& image)
{
    if (samplerSlotOf(image.pixelType()) < 0) return false;
    // The loop stays on the calling thread, so one worker index serves all its pins, and each row
    // is released before the next is pinned.
    const int index = currentWorkerIndex();
    for (int y = 0; y < image.height(); ++y) {
        RowPin row(image, y, false, index);
        reversePixelRow(row.data(), image.width(), image.bytesPerPixel());
    }
    return healthy(image);
}

bool rotateStreamImageFree(StreamImage& image, bool crop, double angle, ProgressFn progress)
{
    if (samplerSlotOf(image.pixelType()) < 0) return false;
    if (angle == 0.0 || std::isnan(angle)) return true;
    return warpStreamImageToCorners(image, rotateFreeCorners(image.width(), image.height(), angle, crop),
                                    std::move(progress));
}

bool warpStreamImageToCorners(StreamImage& image, const RotateFreeCorners& corners, ProgressFn progress)
{
    const int slot = samplerSlotOf(image.pixelType());
    if (slot < 0 || corners.width <= 0 || corners.height <= 0) return false;
    StreamImage result(corners.width, corners.height, image.pixelType(), false, 0);
    SamplerTable& table = image.samplerTable;
    // The slots are read only after this call, since it decides which kernels they hold.
    table.setStreamKind(int(InterpolationKind::Bilinear));

    const double w = image.width();
    const double h = image.height();
    const double ax = corners.corner[0][0];
    const double ay = corners.corner[0][1];
    const double ux = corners.corner[1][0] - ax;
    const double uy = corners.corner[1][1] - ay;
    const double vx = corners.corner[3][0] - ax;
    const double vy = corners.corner[3][1] - ay;
    const double det = vx * uy - ux * vy;
    // Edges on one line map no pixel: the result is empty rather than unwritten.
    const bool degenerate = det == 0.0 || std::isnan(det);
    const SampleFn sample = degenerate ? emptySampleSlots[std::size_t(slot)] : table.slots[std::size_t(slot)];
    // A zero factor avoids dividing by a zero determinant and keeps the coordinates passed to the
    // empty-pixel function finite.
    const double inv = degenerate ? 0.0 : 1.0 / det;
    const int size = image.bytesPerPixel();
    const int index = currentWorkerIndex();
    for (int j = 0; j < corners.height; ++j) {
        if (j % 5 == 0 && progress) progress(double(j) / corners.height);
        RowPin row(result, j, false, index);
        std::uint8_t* out = row.data();
        for (int k = 0; k < corners.width; ++k, out += size) {
            // Inverts the corner map: the two brackets times inv are the fractions along the top
            // and left edges. With w = 10, h = 5, a = (-2, -1), u = (10, 0) and v = (0, 5), a
            // picture shifted past the result's edge, det is -50 and pixel (3, 1) samples (5, 2).
            const double x = w * (vx * (j - ay) - vy * (k - ax)) * inv;
            const double y = h * (uy * (k - ax) - ux * (j - ay)) * inv;
            sample(&table, x, y, out);
        }
    }
    // Sampling reads the old rows of image up to the last output row, so nothing may be written to
    // image before this copy.
    return copyInto(result, image);
}

} // namespace norv::QMRenderer
