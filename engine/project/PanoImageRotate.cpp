/*
 * Turns a picture by any angle and leaves the result in the same image object. The frame is worked
 * out first from size, angle and crop choice; then each frame pixel is traced back to a source
 * position, so the turned picture gets no holes. Both steps rely on one corner order: top left,
 * top right, bottom right, bottom left of the unturned picture.
 */
#include "engine/project/PanoImage.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace norv {

namespace {

bool samplerSlotOf(int pixelType, SamplerSlot& slot)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        slot = SamplerSlot::U8;
        return true;
    case PixelType::Rgba16:
        slot = SamplerSlot::U16;
        return true;
    case PixelType::RgbaHalf:
        slot = SamplerSlot::Half;
        return true;
    case PixelType::RgbaFloat:
        slot = SamplerSlot::Float;
        return true;
    default:
        return false;
    }
}

} // namespace

RotationFrame rotationFrame(int width, int height, double radians, bool crop)
{
    const double w = width, h = height;
    const double c = std::cos(radians), s = std::sin(radians);
    const double corners[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    std::array<double, 4> xs{}, ys{};
    double turned[4][2];
    for (int i = 0; i < 4; ++i) {
        turned[i][0] = corners[i][0] * c - corners[i][1] * s;
        turned[i][1] = corners[i][0] * s + corners[i][1] * c;
        xs[std::size_t(i)] = turned[i][0];
        ys[std::size_t(i)] = turned[i][1];
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    // A 200 x 100 picture turned by 30 degrees has corner x values near -111.6, -61.6, 61.6 and
    // 111.6. The outer pair gives a frame 223 wide that holds everything; with crop the inner pair
    // gives 123, and corners can then lie outside the frame, even at negative coordinates.
    const double x0 = crop ? xs[1] : xs[0], x1 = crop ? xs[2] : xs[3];
    const double y0 = crop ? ys[1] : ys[0], y1 = crop ? ys[2] : ys[3];
    RotationFrame frame;
    frame.width = std::max(1, int(x1 - x0 + 0.5));
    frame.height = std::max(1, int(y1 - y0 + 0.5));
    for (int i = 0; i < 4; ++i) {
        frame.corners[i][0] = int(turned[i][0] - x0);
        frame.corners[i][1] = int(turned[i][1] - y0);
    }
    return frame;
}

bool rotateImageIntoFrame(PanoImage& image, const RotationFrame& frame, const ProgressFn& progress)
{
    SamplerSlot slot;
    if (!samplerSlotOf(image.pixelType(), slot)) return false;
    PanoImage out(frame.width, frame.height, image.pixelType());
    // Pixels no source position reaches stay transparent.
    const std::size_t rowBytes = std::size_t(frame.width) * std::size_t(out.bytesPerPixel());
    for (int y = 0; y < frame.height; ++y) std::memset(out.rowPointer(y), 0, rowBytes);
    image.samplerTable.setKind(int(InterpolationKind::Bilinear));
    const SampleFn sample = image.samplerTable.slot(slot);
    const double p0x = frame.corners[0][0], p0y = frame.corners[0][1];
    const double p1x = frame.corners[1][0], p1y = frame.corners[1][1];
    const double p3x = frame.corners[3][0], p3y = frame.corners[3][1];
    // Zero when the rounded corners fall on one line; the frame then stays transparent instead of
    // being divided by zero.
    const double d = (p3x - p0x) * (p1y - p0y) - (p1x - p0x) * (p3y - p0y);
    const double w = image.width(), h = image.height();
    const int bytes = out.bytesPerPixel();
    if (d != 0.0) {
        for (int i = 0; i < frame.height; ++i) {
            if (i % 5 == 0 && progress) progress(double(i) / frame.height);
            std::uint8_t* row = out.rowPointer(i);
            for (int j = 0; j < frame.width; ++j) {
                // u and v are the fractions along the top and left edges. For an unturned 200 x
                // 100 picture d is -20000, so j = 100, i = 50 gives 0.5 and 0.5, source position
                // (100, 50).
                const double u = ((p3x - p0x) * (i - p0y) - (p3y - p0y) * (j - p0x)) / d;
                const double v = ((p1y - p0y) * (j - p0x) - (p1x - p0x) * (i - p0y)) / d;
                const double x = u * w, y = v * h;
                // Outside the turned picture the frame stays empty (the sampler would repeat the
                // picture's edge there).
                if (x < -0.5 || y < -0.5 || x > w - 0.5 || y > h - 0.5) continue;
                sample(&image.samplerTable, x, y, row + std::size_t(j) * std::size_t(bytes));
            }
        }
    }
    // The resize has to wait until sampling has read the old pixels, and must precede the copy,
    // which takes its row length from the destination.
    image.resize(frame.width, frame.height);
    copyRowsParallel(out, image, frame.height, nullptr);
    return true;
}

bool PanoImage::rotateByAngle(bool crop, double radians, ProgressFn progress)
{
    // Tested before the format, so a zero angle succeeds for unsupported formats too.
    if (radians == 0.0) return true;
    SamplerSlot slot;
    if (!samplerSlotOf(pixelType(), slot)) return false;
    return rotateImageIntoFrame(*this, rotationFrame(width(), height(), radians, crop), progress);
}

} // namespace norv
