/*
 * Turns, mirrors and copies in-memory images by moving whole pixels, and turns them by free angles
 * through resampling. Half turns and mirroring work inside the image's own rows; the other turns
 * fill a temporary and swap its pixels into the caller's image once the rows are written. A free
 * turn first computes where the corners land, then applies the inverse of that map to each output
 * pixel. Mirroring and warping stay on the calling thread, while the other row loops go to the
 * pool.
 */
#include "engine/imageops/RotateMirror.h"

#include "engine/imageops/ImageOperationPool.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RowBodies.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/SamplerTable.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace norv {

using QMRenderer::copyImageRow;
using QMRenderer::reversePixelRow;
using QMRenderer::rotateImageRow270;
using QMRenderer::rotateImageRow90;
using QMRenderer::rotateImageRowPair180;

namespace {

bool isComputingType(int t)
{
    return t == PixelType::Rgba8 || t == PixelType::Rgba16 || t == PixelType::Rgba16Signed ||
           t == PixelType::RgbaHalf || t == PixelType::RgbaFloat;
}

bool rotateQuarter(tbaseImageData& image, int degrees, ProgressFn progress)
{
    if (degrees != 90 && degrees != 180 && degrees != 270) return false;
    ThreadPool& pool = imageOperationPool();
    const int w = image.width();
    const int h = image.height();
    if (degrees == 180) {
        ThreadPool::parallelFor(
            pool, 0, h / 2, [&](int y) { rotateImageRowPair180(image, y); }, LoopSchedule::Strides,
            std::move(progress));
        // With an odd height the middle row is its own partner: for h = 5 the loop covers y = 0
        // and 1, and row 2 only needs its pixels reversed.
        if (h % 2) reversePixelRow(image.rowPointer(h / 2), w, image.bytesPerPixel());
        return true;
    }
    // Width and height trade places, so the turn cannot run inside the existing rows; old and new
    // pixels coexist until the function returns.
    tbaseImageData turned(h, w, image.pixelType());
    if (degrees == 90)
        ThreadPool::parallelFor(
            pool, 0, h, [&](int y) { rotateImageRow90(image, turned, y); }, LoopSchedule::Strides,
            std::move(progress));
    else
        ThreadPool::parallelFor(
            pool, 0, h, [&](int y) { rotateImageRow270(image, turned, y); }, LoopSchedule::Strides,
            std::move(progress));
    // The result becomes the image's own pixels; no second copy is needed.
    image.swapData(turned);
    return true;
}

} // namespace

// Turns the corners about the picture's centre, then sorts their x and y values separately. A 200
// x 100 picture at 30 degrees has turned x values of about -111.6, -61.6, 61.6 and 111.6 and y
// values of -93.3, -6.7, 6.7 and 93.3, so the result is 223 x 187, or 123 x 13 with crop.
RotateFreeCorners rotateFreeCorners(int width, int height, double angle, bool crop)
{
    const double w = width;
    const double h = height;
    const double hw = w * 0.5;
    const double hh = h * 0.5;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double corners[4][2] = {{-hw, -hh}, {w - hw, -hh}, {w - hw, h - hh}, {-hw, h - hh}};
    double turned[4][2];
    double xs[4];
    double ys[4];
    for (int i = 0; i < 4; ++i) {
        turned[i][0] = corners[i][0] * c - corners[i][1] * s;
        turned[i][1] = corners[i][0] * s + corners[i][1] * c;
        xs[i] = turned[i][0];
        ys[i] = turned[i][1];
    }
    std::sort(xs, xs + 4);
    std::sort(ys, ys + 4);
    const double originX = crop ? xs[1] : xs[0];
    const double originY = crop ? ys[1] : ys[0];
    const double extentX = crop ? xs[2] - xs[1] : xs[3] - xs[0];
    const double extentY = crop ? ys[2] - ys[1] : ys[3] - ys[0];
    RotateFreeCorners r;
    r.width = std::max(1, int(extentX + 0.5));
    r.height = std::max(1, int(extentY + 0.5));
    for (int i = 0; i < 4; ++i) {
        // Subtracting the origin moves the box to (0, 0); in the cropped example the top-left
        // corner becomes (0, -86), cut from -86.6.
        r.corner[i][0] = std::int32_t(turned[i][0] - originX);
        r.corner[i][1] = std::int32_t(turned[i][1] - originY);
    }
    return r;
}

// The four named variants share one path and leave the pixel type unchecked; only
// rotateImageByType tests it first.
bool rotateImageRgba8(tbaseImageData& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateImageRgba16(tbaseImageData& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateImageHalf(tbaseImageData& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}
bool rotateImageFloat(tbaseImageData& image, int degrees, ProgressFn progress)
{
    return rotateQuarter(image, degrees, std::move(progress));
}

bool rotateImageByType(tbaseImageData& image, int degrees, ProgressFn progress)
{
    // The turn moves whole pixels, so every computing format (8192 included) takes the same path.
    return isComputingType(image.pixelType()) && rotateQuarter(image, degrees, std::move(progress));
}

bool mirrorImage(tbaseImageData& image)
{
    if (!isComputingType(image.pixelType())) return false;
    for (int y = 0; y < image.height(); ++y) reversePixelRow(image.rowPointer(y), image.width(), image.bytesPerPixel());
    return true;
}

bool rotateImageFree(tbaseImageData& image, bool crop, double angle, ProgressFn progress)
{
    if (!isComputingType(image.pixelType())) return false;
    // Only an exact 0 counts as no turn; a full turn given in radians is still resampled.
    if (angle == 0.0 || std::isnan(angle)) return true;
    return warpImageToCorners(image, rotateFreeCorners(image.width(), image.height(), angle, crop),
                              std::move(progress));
}

bool warpImageToCorners(tbaseImageData& image, const RotateFreeCorners& corners, ProgressFn progress)
{
    const int slot = samplerSlotOf(image.pixelType());
    if (slot < 0 || corners.width <= 0 || corners.height <= 0) return false;
    tbaseImageData result(corners.width, corners.height, image.pixelType());
    SamplerTable& table = image.samplerTable;
    // The kind must be set before the slot is read below, or sample would come from an earlier
    // setting.
    table.setKind(int(InterpolationKind::Bilinear));

    const double w = image.width();
    const double h = image.height();
    const double ax = corners.corner[0][0];
    const double ay = corners.corner[0][1];
    const double ux = corners.corner[1][0] - ax; // the turned top edge
    const double uy = corners.corner[1][1] - ay;
    const double vx = corners.corner[3][0] - ax; // the turned left edge
    const double vy = corners.corner[3][1] - ay;
    const double det = vx * uy - ux * vy;
    // Edges on one line map no pixel: the result is empty rather than unwritten.
    const bool degenerate = det == 0.0 || std::isnan(det);
    const SampleFn sample = degenerate ? emptySampleSlots[std::size_t(slot)] : table.slots[std::size_t(slot)];
    const double inv = degenerate ? 0.0 : 1.0 / det;
    const int size = image.bytesPerPixel();
    for (int j = 0; j < corners.height; ++j) {
        if (j % 5 == 0 && progress) progress(double(j) / corners.height);
        std::uint8_t* out = result.rowPointer(j);
        for (int k = 0; k < corners.width; ++k, out += size) {
            // Solves (k, j) = a + fx * u + fy * v for the fractions fx and fy and scales them by
            // the source size. With w = 10, h = 5, a = (5, 0), u = (0, 10) and v = (-5, 0), a
            // clockwise quarter turn, det is -50 and pixel (3, 4) samples (4, 2).
            const double x = w * (vx * (j - ay) - vy * (k - ax)) * inv;
            const double y = h * (uy * (k - ax) - ux * (j - ay)) * inv;
            sample(&table, x, y, out);
        }
    }
    image.swapData(result);
    return true;
}

bool copyTo(const tbaseImageData& source, tbaseImageData& target)
{
    if (source.pixelType() != target.pixelType()) return false;
    if (&source == &target) return true;
    // The resize comes first because the loop takes its bound from the target and each call writes
    // row y there.
    target.resize(source.width(), source.height());
    ThreadPool::parallelFor(
        imageOperationPool(), 0, target.height(), [&](int y) { copyImageRow(source, target, y); },
        LoopSchedule::Chunks);
    return true;
}

} // namespace norv
