/*
 * Replays a recorded list of edits on an in-memory picture or a stream image, and can work out
 * beforehand how large the picture gets and how many pixels the replay touches. The two replay
 * functions walk the records in order, working on the caller's picture, and give up at the first
 * step that reports failure. The two forecasts send the same records through sizeAfter and touch
 * no pixels. The replay functions do not call the forecasts, so a caller that wants those limits
 * must ask before it starts. Effect filters go through the host's callbacks and the installed
 * runner, with their settings swapped in and out around the run.
 */
#include "engine/host/HostCallbacks.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/imageops/ImageResample.h"
#include "engine/image/PixelConverter.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/StreamOperations.h"
#include "engine/imageops/StreamResample.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/tbaseImageData.h"
#include "platform/diskspace.h"
#include "platform/memory.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace norv {

using QMRenderer::StreamImage;

namespace {

ProgressFn hostProgress()
{
    if (hostCallbacks->progressFraction) return hostCallbacks->progressFraction;
    return {};
}

// Runs one recorded filter with the record's settings and gives the filter its own settings back
// afterwards, so the replay leaves the filter as the user had set it.
void replayEffectFilter(const ImageOperation& record, StreamImage* stream, tbaseImageData* image)
{
    // Both callbacks are needed: one turns the stored key into the menu number the runner takes,
    // the other hands settings to the filter. Without them the step is passed over and the replay
    // goes on.
    const HostCallbacks& host = *hostCallbacks;
    if (!host.effectFilterAction || !host.effectFilterInvoke) return;
    const int menu = host.effectFilterAction(record.filterKey);
    if (menu == 0) {
        logPrintfAlways("effect record of unknown filter %d skipped", record.filterKey);
        return;
    }
    // The current settings are copied because current.bytes points to memory this function does
    // not own, and the invoke below is there to change what the filter holds.
    std::vector<std::uint8_t> backup;
    EffectFilterParameters current{0, 0, nullptr};
    if (host.effectFilterDescriptor && host.effectFilterDescriptor(menu, &current) && current.size != 0 &&
        current.bytes) {
        const auto* bytes = static_cast<const std::uint8_t*>(current.bytes);
        backup.assign(bytes, bytes + current.size);
    }
    EffectFilterParameters recorded{std::uint32_t(record.filterKey), std::uint32_t(record.settings.size()),
                                    record.settings.data()};
    host.effectFilterInvoke(&recorded);
    // A filter refuses settings that are not its own (wrong size, values out of range): then it
    // still holds its current ones, and running it would apply an effect the record never had.
    EffectFilterParameters taken{0, 0, nullptr};
    // Acceptance is judged by reading the settings back and comparing size and bytes, since the
    // result of the invoke is not looked at. The size is compared before memcmp, so the comparison
    // stays inside both buffers.
    const bool accepted = host.effectFilterDescriptor && host.effectFilterDescriptor(menu, &taken) &&
                          taken.size == record.settings.size() && taken.bytes &&
                          std::memcmp(taken.bytes, record.settings.data(), taken.size) == 0;
    if (!accepted) {
        logPrintfAlways("effect record of filter %d with %zu bytes of settings not accepted: skipped",
                        record.filterKey, record.settings.size());
    } else if (EffectFilterRunner run = installedEffectFilterRunner()) {
        run(stream, image, menu);
    } else {
        // Shared by all calls, so a list with many filter steps logs the absent runner once per
        // process. The exchange lets just one caller see false, even when several threads get here
        // together.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) logPrintf("effect filter %d not replayed: no filter host", record.filterKey);
    }
    // Reached after a refused record and an absent runner too, so each path past the first invoke
    // puts the old settings back if there were any to save. The vector has to live until the call
    // returns, as restore merely points into it.
    if (!backup.empty()) {
        EffectFilterParameters restore{current.key, std::uint32_t(backup.size()), backup.data()};
        host.effectFilterInvoke(&restore);
    }
}

// The size a Resize record asks for at `scale`; false when it is no image size.
bool scaledSize(const ImageOperation& record, double scale, int& width, int& height)
{
    // Adding 0.5 before the cut to int rounds to nearest: width 1001 at scale 0.5 gives 500.5 +
    // 0.5 = 501.
    const double w = record.width * scale + 0.5;
    const double h = record.height * scale + 0.5;
    // Written as a negated "all in range" so that a NaN from the scale fails as well. The range is
    // tested on the doubles because converting one that does not fit an int is undefined. The
    // upper limit has 1.0 of slack for the rounding: a side of exactly 1048576 arrives as
    // 1048576.5 and must pass, while 1048577.0 also passes here and is caught by the last test.
    if (!(w >= 1.0 && h >= 1.0 && w <= maxOperationImageSide + 1.0 && h <= maxOperationImageSide + 1.0))
        return false;
    width = int(w);
    height = int(h);
    return width <= maxOperationImageSide && height <= maxOperationImageSide;
}

// A new size needs the whole new picture in memory or in the swap files of the temporary folder:
// a stored size beyond both (a damaged or hostile project) is refused before anything is taken.
bool fitsMemoryAndDisk(int width, int height, int bytesPerPixel)
{
    // Multiplied as doubles, since sides of up to 1048576 would overflow an int. A pixel size
    // below 1 counts as 1, so the product cannot drop to zero and let any size through.
    const double bytes = double(width) * double(height) * double(std::max(bytesPerPixel, 1));
    // Free memory and free disk space are added up. When the host names no temporary folder, or
    // its free space cannot be found, memory alone has to be enough.
    double room = double(platform::memoryStatus().availableBytes);
    if (hostCallbacks && hostCallbacks->tempFolder)
        if (const char16_t* folder = hostCallbacks->tempFolder())
            if (const auto free = platform::freeDiskSpace(platform::toUtf8(folder))) room += double(*free);
    return bytes <= room;
}

} // namespace

bool fitsOutputFormats(std::int64_t width, std::int64_t height, int bytesPerPixel)
{
    // The limit is for pixels without alpha, so three of the four channels are counted. A 30000 x
    // 20000 picture at 4 bytes counts 3 and comes to 1.8 billion bytes, which fits; at 8 bytes it
    // counts 6 and comes to 3.6 billion, which does not. Other pixel sizes are taken whole.
    const int withoutAlpha = bytesPerPixel == 4    ? 3
                             : bytesPerPixel == 8  ? 6
                             : bytesPerPixel == 16 ? 12
                                                   : bytesPerPixel;
    return width <= maxOutputSide && height <= maxOutputSide &&
           double(width) * double(height) * withoutAlpha <= maxOutputPixelBytes;
}

namespace {

// The size of a w x h picture after one step of a replay on the result; false for a free angle
// that is not finite. Crops end a stream replay and filters keep the size.
bool sizeAfter(const ImageOperation& r, double& w, double& h)
{
    switch (r.kind) {
    case ImageOperationKind::Rotate:
        if (r.degrees == 90 || r.degrees == 270) std::swap(w, h);
        break;
    case ImageOperationKind::RotateFree:
        if (!std::isfinite(r.angle)) return false;
        if (r.crop == 0) {
            // The turned picture's bounding box.
            const double c = std::abs(std::cos(r.angle)), s = std::abs(std::sin(r.angle));
            // Both sides are computed before either is assigned, since each needs the old width
            // and height. For 400 x 300 turned by pi/6 they are 496.4 and 459.8, rounded up to 497
            // x 460 so the corners still fit.
            const double bw = w * c + h * s, bh = w * s + h * c;
            w = std::ceil(bw), h = std::ceil(bh);
        }
        break;
    case ImageOperationKind::Resize:
        w = r.width, h = r.height;
        break;
    case ImageOperationKind::Crop:
    case ImageOperationKind::EffectFilter:
    case ImageOperationKind::Mirror:
        break;
    }
    return true;
}

} // namespace

// Tests the size after each record, so a list that grows too large and shrinks again is refused.
// The starting size itself is not tested, and an empty list gives true.
bool ImageOperationList::sizesFitOutputFormats(int width, int height, int bytesPerPixel) const
{
    double w = width, h = height;
    for (const ImageOperation& r : records) {
        if (!sizeAfter(r, w, h)) return false;
        if (!fitsOutputFormats(std::int64_t(w), std::int64_t(h), bytesPerPixel)) return false;
    }
    return true;
}

// For a picture going from 1000 x 1000 to 2000 x 2000 the bound is 8,000,000 + 8,000,000 +
// 67,108,864 = 83,108,864 pixels. That one resize costs 1,000,000 read plus 4,000,000 written, far
// below it.
double replayWorkBound(double startPixels, double endPixels)
{
    return 8.0 * startPixels + 2.0 * endPixels + replayWorkFloorPixels;
}

bool ImageOperationList::replayWorkFits(int width, int height) const
{
    // Kept in doubles so that the products and their running sum cannot overflow an integer.
    double w = width, h = height, work = 0.0;
    for (const ImageOperation& r : records) {
        const double before = w * h;
        if (!sizeAfter(r, w, h)) return false;
        const double after = w * h;
        // A resize reads the whole picture and writes the new one; the other steps rewrite it.
        work += r.kind == ImageOperationKind::Resize ? before + after : std::max(before, after);
    }
    return work <= replayWorkBound(double(width) * height, w * h);
}

bool ImageOperationList::applyTo(tbaseImageData* image, tbaseImageData* second, double scale) const
{
    if (!image) return false;
    for (const ImageOperation& r : records) {
        switch (r.kind) {
        case ImageOperationKind::Rotate:
            // The divisor is a global that reportPercentToHost reads during the turn; a value left
            // over from elsewhere would stretch or shrink the reported progress.
            rotationProgressDivisor = 100;
            if (!rotateImageByType(*image, r.degrees, reportPercentToHost)) return false;
            // The second picture gets an empty progress function, so the host hears about the
            // first one alone.
            if (second) rotateImageByType(*second, r.degrees, {});
            break;
        case ImageOperationKind::RotateFree:
            if (!std::isfinite(r.angle)) return false;
            if (!rotateImageFree(*image, r.crop != 0, r.angle, reportProgressToHost)) return false;
            if (second) rotateImageFree(*second, r.crop != 0, r.angle, {});
            break;
        case ImageOperationKind::Crop: {
            // Corners are stored in 1/256 pixel of the full-size image, so one factor undoes the
            // fixed point and applies the scale. A stored 25600 is pixel 100 at full size and
            // 25600 * 0.5 / 256 = 50 at half size.
            const double f = scale / 256.0;
            const std::int32_t* c = r.corners;
            if (!cropImage(image, second, c[0] * f, c[1] * f, c[2] * f, c[3] * f, c[4] * f, c[5] * f, c[6] * f,
                           c[7] * f))
                return false;
            break;
        }
        case ImageOperationKind::Resize: {
            int width, height;
            if (!scaledSize(r, scale, width, height)) return false;
            // Must come before the resampling, which is where the new picture takes its memory or
            // disk space.
            if (!fitsMemoryAndDisk(width, height, image->bytesPerPixel())) return false;
            if (!resampleThroughFile(*image, width, height, hostProgress())) return false;
            break;
        }
        case ImageOperationKind::EffectFilter:
            replayEffectFilter(r, nullptr, image);
            break;
        case ImageOperationKind::Mirror:
            if (!mirrorImage(*image)) return false;
            if (second) mirrorImage(*second);
            break;
        }
    }
    return true;
}

bool ImageOperationList::applyToStream(StreamImage* image) const
{
    if (!image) return false;
    for (const ImageOperation& r : records) {
        switch (r.kind) {
        case ImageOperationKind::Rotate:
            rotationProgressDivisor = 100;
            if (!QMRenderer::rotateStreamImageByType(*image, r.degrees, reportPercentToHost)) return false;
            break;
        case ImageOperationKind::RotateFree:
            if (!std::isfinite(r.angle)) return false;
            if (!QMRenderer::rotateStreamImageFree(*image, r.crop != 0, r.angle, reportProgressToHost)) return false;
            break;
        case ImageOperationKind::Crop:
            return false; // stream images are never cropped
        case ImageOperationKind::Resize: {
            int width, height;
            // The scale is 1.0 here, so the recorded size is used as it stands.
            if (!scaledSize(r, 1.0, width, height)) return false;
            if (!fitsMemoryAndDisk(width, height, image->bytesPerPixel())) return false;
            // The temporary keeps the pixel type, so later steps meet the same format. It is gone
            // at the end of this case, which is why the result is copied back into the caller's
            // image.
            StreamImage resized(width, height, image->pixelType(), false, 0);
            if (!QMRenderer::resampleInto(*image, resized, int(InterpolationKind::Bilinear), &defaultPixelConverter,
                                          nullptr, true, hostProgress()))
                return false;
            if (!QMRenderer::copyInto(resized, *image)) return false;
            break;
        }
        case ImageOperationKind::EffectFilter:
            replayEffectFilter(r, image, nullptr);
            // replayEffectFilter returns nothing, so a failed read or write during the filter
            // shows up here through the image's own error flag. A skipped filter leaves the flag
            // alone and the replay continues.
            if (image->ioError.load()) return false;
            break;
        case ImageOperationKind::Mirror:
            if (!QMRenderer::mirrorStreamImage(*image)) return false;
            break;
        }
    }
    return true;
}

} // namespace norv
