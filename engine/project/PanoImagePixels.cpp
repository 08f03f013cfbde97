/*
 * Derives new images and grey bytes from an image's pixels: sampled, cropped and block-averaged
 * copies, a relief, and plain row copies. The templates serve 8-bit and 16-bit integer pixels with
 * one body, and the number of bytes per pixel picks the instance. In those integer types the alpha
 * is a transparency, so 0 is opaque and the largest value is empty; half and float pixels use 1
 * for opaque. Results are built in a separate image, and the parallel loops give each output row
 * to one iteration, so they need no lock.
 */
#include "engine/project/PanoImage.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/matching/GreyImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace norv {

namespace {

// Transparency at which an integer pixel counts as fully transparent in block averages and the
// relief: 255, and exactly 65535 for 16 bits.
template <class P>
constexpr unsigned emptyTransparency = sizeof(typename P::ComponentType) == 1 ? 255u : 65535u;

// Sums the colours of the counted pixels as floats, divides by their number and brings 16-bit
// results down to 8 bits by dropping the low byte: an average of 40000 gives 40000 >> 8 = 156. The
// result is opaque (alpha 0) as soon as one pixel counts.
template <class P>
void blockAverage(const tbaseImageData& image, int x, int y, int size, PixelRgba8* out, int offset)
{
    constexpr int maxValue = sizeof(typename P::ComponentType) == 1 ? 255 : 65535;
    constexpr int shift = sizeof(typename P::ComponentType) == 1 ? 0 : 8;
    // Clips the block to the image: x = -2 with size 4 reads columns 0 and 1. A block wholly
    // outside leaves the loops empty and ends in the case without counted pixels.
    const int x0 = std::max(x, 0);
    const int x1 = std::min(x + size, image.width());
    const int y0 = std::max(y, 0);
    const int y1 = std::min(y + size, image.height());
    float sumB = 0.0f, sumG = 0.0f, sumR = 0.0f;
    int counted = 0;
    const auto shifted = [&](int v) -> float {
        // The offset is in the source's own units: 256 on a 16-bit image lifts the output by one
        // step. Clamping happens per pixel, before the sum, so bright pixels cannot carry the
        // average past the maximum.
        if (offset == 0) return float(v);
        return float(std::clamp(v + offset, 0, maxValue));
    };
    for (int row = y0; row < y1; ++row) {
        const P* p = image.rowAs<P>(row);
        for (int col = x0; col < x1; ++col) {
            // Transparency is no weight: an 8-bit pixel with alpha 254 counts as much as an opaque
            // one.
            if (unsigned(p[col].a) == emptyTransparency<P>) continue;
            sumB += shifted(p[col].b);
            sumG += shifted(p[col].g);
            sumR += shifted(p[col].r);
            ++counted;
        }
    }
    // Leaving here also keeps the division below from dividing by 0.
    if (counted == 0) {
        *out = {255, 255, 255, 255};
        return;
    }
    // The conversion to integer truncates: 99, 100, 100 and 100 average to 99.75 and give 99.
    const float scale = 1.0f / float(counted);
    *out = {std::uint8_t(unsigned(sumB * scale) >> shift), std::uint8_t(unsigned(sumG * scale) >> shift),
            std::uint8_t(unsigned(sumR * scale) >> shift), 0};
}

using BlockAverageFn = void (*)(const tbaseImageData&, int, int, int, PixelRgba8*, int);

// Goes by the size of a pixel, not by its type code, so the averaging reads any 8-byte pixel as
// 16-bit integers.
BlockAverageFn blockAverageFor(const tbaseImageData& image)
{
    return image.bytesPerPixel() == 8 ? &blockAverageRgba16 : &blockAverageRgba8;
}

// `source` and `result` must be different images, because a row still needs the unchanged pixels
// of the row above. In 8 bits, left 120, top 110, right 100 and bottom 90 give v = 120 + 110 - 100
// - 90 + 128 = 168; with the pixel at 104 the output is (3 * 168 + 104) >> 2 = 152.
template <class P> void emboss(const PanoImage& source, PanoImage& result, int mid, int maxValue)
{
    const int w = source.width();
    const int h = source.height();
    for (int y = 0; y < h; ++y) {
        const P* row = source.rowAs<P>(y);
        // Null on the first row, as `below` is on the last; `pick` turns a null into the pixel
        // itself.
        const P* above = y > 0 ? source.rowAs<P>(y - 1) : nullptr;
        const P* below = y + 1 < h ? source.rowAs<P>(y + 1) : nullptr;
        P* out = result.rowAs<P>(y);
        for (int x = 0; x < w; ++x) {
            const P& c = row[x];
            if (unsigned(c.a) == emptyTransparency<P>) {
                out[x] = c;
                continue;
            }
            // Neighbours outside the image or fully transparent stand in as the pixel itself.
            const auto pick = [&](const P* p) -> const P& {
                return p && unsigned(p->a) != emptyTransparency<P> ? *p : c;
            };
            const P& l = pick(x > 0 ? &row[x - 1] : nullptr);
            const P& rt = pick(x + 1 < w ? &row[x + 1] : nullptr);
            const P& u = pick(above ? &above[x] : nullptr);
            const P& d = pick(below ? &below[x] : nullptr);
            const auto channel = [&](auto P::*k) {
                // Computed in int, since the sums leave the component's range on both sides. With
                // v clamped, 3 * v + c is at most four times the maximum, so the shifted value
                // fits the component again.
                const int v = std::clamp(int(l.*k) + int(u.*k) - int(rt.*k) - int(d.*k) + mid, 0, maxValue);
                return static_cast<typename P::ComponentType>((3 * v + int(c.*k)) >> 2);
            };
            out[x].b = channel(&P::b);
            out[x].g = channel(&P::g);
            out[x].r = channel(&P::r);
            out[x].a = c.a;
        }
    }
}

// Truncates, so callers add 0.5 first to round. The clamp comes before the cast because converting
// a float outside the byte's range is undefined.
inline std::uint8_t greyByte(float v)
{
    return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

} // namespace

void blockAverageRgba8(const tbaseImageData& image, int x, int y, int size, PixelRgba8* out,
                       int brightnessOffset)
{
    blockAverage<PixelRgba8>(image, x, y, size, out, brightnessOffset);
}

void blockAverageRgba16(const tbaseImageData& image, int x, int y, int size, PixelRgba8* out,
                        int brightnessOffset)
{
    blockAverage<PixelRgba16>(image, x, y, size, out, brightnessOffset);
}

std::unique_ptr<PanoImage> PanoImage::sampledCopy(int newWidth, int newHeight)
{
    auto result = std::make_unique<PanoImage>(newWidth, newHeight, PixelType::Rgba8);
    // The kind is set before the slot is fetched, so that `sample` is the bilinear function.
    samplerTable.setKind(int(InterpolationKind::Bilinear));
    // Source pixels per output pixel. From width 400 to 100, rx is 4, and output columns 0 and 1
    // sample at 0.25 * 4 = 1.0 and 1.25 * 4 = 5.0.
    const double rx = double(width()) / double(newWidth);
    const double ry = double(height()) / double(newHeight);
    const bool wide = bytesPerPixel() == 8;
    const SampleFn sample = samplerTable.slot(wide ? SamplerSlot::U16 : SamplerSlot::U8);
    for (int y = 0; y < newHeight; ++y) {
        PixelRgba8* out = result->rowAs<PixelRgba8>(y);
        const double sy = (y + 0.25) * ry;
        for (int x = 0; x < newWidth; ++x) {
            const double sx = (x + 0.25) * rx;
            // A 16-bit sampler writes an 8-byte pixel, which would overrun the 4-byte output
            // pixel, so it goes through a local one.
            if (wide) {
                PixelRgba16 p;
                sample(&samplerTable, sx, sy, &p);
                rgba16ToRgba8(p, out[x]);
            } else {
                sample(&samplerTable, sx, sy, &out[x]);
            }
        }
    }
    return result;
}

std::unique_ptr<PanoImage> PanoImage::croppedCopy(const IntRect& rect)
{
    IntRect r = rect;
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
    // Must come before the clipping, which would turn a rectangle outside the image into a
    // negative size. It relies on the corners being in order already.
    if (r.x1 < 0 || r.y1 < 0 || r.y0 >= height() || r.x0 >= width()) return nullptr;
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, width() - 1);
    r.y1 = std::min(r.y1, height() - 1);
    // The corners are inclusive, hence the + 1: columns 90 to 120 of an image 100 wide are clipped
    // to 90 to 99 and give a width of 10.
    auto result = std::make_unique<PanoImage>(r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, pixelType());
    const std::size_t size = std::size_t(bytesPerPixel());
    const std::size_t rowBytes = size * std::size_t(result->width());
    for (int y = 0; y < result->height(); ++y)
        std::memcpy(result->rowPointer(y), rowPointer(r.y0 + y) + size * std::size_t(r.x0), rowBytes);
    result->profile.copyFrom(profile);
    return result;
}

std::unique_ptr<PanoImage> PanoImage::reducedCopy(int factor)
{
    if (factor < 1) return nullptr;
    // Rounded down, so an incomplete block at the right or bottom is left out: width 103 with
    // factor 10 gives 10 columns, and the last 3 source columns are not used. An image smaller
    // than the factor still gives one pixel, averaged from what is there.
    auto result = std::make_unique<PanoImage>(std::max(1, width() / factor), std::max(1, height() / factor),
                                              PixelType::Rgba8);
    const BlockAverageFn average = blockAverageFor(*this);
    const int rows = std::min(result->height(), (height() + factor - 1) / factor);
    // An iteration writes only its own output row and just reads the source, so the rows may run
    // in any order.
    ThreadPool::parallelFor(
        imageOperationPool(), 0, rows,
        [&](int i) {
            PixelRgba8* out = result->rowAs<PixelRgba8>(i);
            for (int j = 0; j < result->width() && j * factor < width(); ++j)
                average(*this, j * factor, i * factor, factor, &out[j], 0);
        },
        LoopSchedule::Chunks);
    return result;
}

std::unique_ptr<PanoImage> PanoImage::reducedRegion(const IntRect& rect, int factor, int brightnessOffset)
{
    if (factor < 1) return nullptr;
    // x1 and y1 are exclusive here, unlike in croppedCopy, so there is no + 1; an empty or
    // reversed rectangle still gives one block.
    const int n = std::max(1, (rect.x1 - rect.x0) / factor);
    const int m = std::max(1, (rect.y1 - rect.y0) / factor);
    auto result = std::make_unique<PanoImage>(n, m, PixelType::Rgba8);
    // Filled before the averaging because the loops below pass over blocks that start outside the
    // image and never write them.
    for (int i = 0; i < m; ++i) std::memset(result->rowPointer(i), 0xFF, std::size_t(n) * 4);
    const BlockAverageFn average = blockAverageFor(*this);
    // Blocks that would start left of or above the image are skipped.
    const int j0 = rect.x0 < 0 ? (-rect.x0 + factor - 1) / factor : 0;
    // The first block row that starts at or below the image's top edge. With y0 = -25 and factor
    // 10 this is (25 + 9) / 10 = 3, starting at y = 5. Row 2 covers -5 to 4 and is skipped
    // although part of it lies inside.
    const int i0 = rect.y0 < 0 ? (-rect.y0 + factor - 1) / factor : 0;
    // Rows whose blocks start inside the image; each is averaged on its own.
    const std::int64_t inside =
        (std::int64_t(height()) - rect.y0 - std::int64_t(i0) * factor + factor - 1) / factor;
    // With height 100, y0 = 75 and factor 10, `inside` is (25 + 9) / 10 = 3: rows starting at 75,
    // 85 and 95. A region below the image makes it zero or negative, and the lower bound i0 then
    // gives an empty loop; the upper bound m keeps to the rows of the result. The 64-bit sum
    // cannot overflow for far-off rectangles.
    const int i1 = int(std::clamp<std::int64_t>(i0 + inside, i0, m));
    ThreadPool::parallelFor(
        imageOperationPool(), i0, i1,
        [&](int i) {
            PixelRgba8* out = result->rowAs<PixelRgba8>(i);
            const int y = rect.y0 + i * factor;
            int x = rect.x0 + j0 * factor;
            // The test on x ends the row at the right edge, so the blocks beyond it keep their
            // fill.
            for (int j = j0; j < n && x < width(); ++j, x += factor)
                average(*this, x, y, factor, &out[j], brightnessOffset);
        },
        LoopSchedule::Chunks);
    return result;
}

void embossImage(PanoImage& image)
{
    const int size = image.bytesPerPixel();
    // Other pixel sizes, or an image whose pixels are dropped, are left unchanged without any
    // report.
    if ((size != 4 && size != 8) || !image.hasMemory()) return;
    PanoImage relief(image.width(), image.height(), image.pixelType());
    if (size == 8)
        emboss<PixelRgba16>(image, relief, 32768, 65535);
    else
        emboss<PixelRgba8>(image, relief, 128, 255);
    image.resize(relief.width(), relief.height());
    // The pixels are copied back rather than the image replaced, so its profile, file records and
    // placement stay.
    copyRowsParallel(relief, image, relief.height(), {});
}

void PanoImage::makeOpaque()
{
    if (!hasMemory()) return;
    const int w = width();
    for (int y = 0; y < height(); ++y) {
        // The type is the same for the whole image, so an unsupported one returns at the first
        // row, before anything is written.
        switch (pixelType()) {
        case PixelType::Rgba8:
            for (PixelRgba8 *p = rowAs<PixelRgba8>(y), *e = p + w; p != e; ++p) p->a = 0;
            break;
        case PixelType::Rgba16:
            for (PixelRgba16 *p = rowAs<PixelRgba16>(y), *e = p + w; p != e; ++p) p->a = 0;
            break;
        case PixelType::RgbaHalf:
            // 0x3C00 is 1.0 as a half float, the same opaque value as in the float case below.
            for (PixelRgbaHalf *p = rowAs<PixelRgbaHalf>(y), *e = p + w; p != e; ++p) p->a = 0x3C00;
            break;
        case PixelType::RgbaFloat:
            for (PixelRgbaFloat *p = rowAs<PixelRgbaFloat>(y), *e = p + w; p != e; ++p) p->a = 1.0f;
            break;
        default:
            return;
        }
    }
}

bool PanoImage::writeGreyPixels(bool lumaWeights, const PixelConverter* converter, std::uint8_t* out,
                                std::ptrdiff_t rowBytes) const
{
    const int type = pixelType();
    if (!hasMemory() || (type != PixelType::Rgba8 && type != PixelType::Rgba16 &&
                         type != PixelType::RgbaHalf && type != PixelType::RgbaFloat))
        return false;
    // The equal weights add up to 0.9999, which rounding absorbs: white gives 254.97 + 0.5 and
    // still becomes 255.
    const float wR = lumaWeights ? 0.299f : 0.3333f;
    const float wG = lumaWeights ? 0.587f : 0.3333f;
    const float wB = lumaWeights ? 0.114f : 0.3333f;
    const PixelConverter& c = converter ? *converter : defaultPixelConverter;
    // Red 200, green 100 and blue 50 with luma weights give 59.8 + 58.7 + 5.7 + 0.5 = 124.7,
    // stored as 124.
    const auto grey8 = [&](const PixelRgba8& p) {
        return greyByte((float(p.g) * wG + float(p.b) * wB) + (float(p.r) * wR + 0.5f));
    };
    const int w = width();
    // Stepping by rowBytes leaves bytes past the image width untouched when the caller's rows are
    // longer.
    for (int y = 0; y < height(); ++y, out += rowBytes) {
        switch (type) {
        case PixelType::Rgba8: {
            const PixelRgba8* p = rowAs<PixelRgba8>(y);
            for (int x = 0; x < w; ++x) out[x] = grey8(p[x]);
            break;
        }
        case PixelType::Rgba16: {
            const PixelRgba16* p = rowAs<PixelRgba16>(y);
            // The factor is 1 / 256, so white comes to about 255.996 + 0.5 = 256.5; the clamp in
            // greyByte keeps that from leaving the byte's range.
            for (int x = 0; x < w; ++x)
                out[x] = greyByte(
                    ((float(p[x].g) * wG + float(p[x].b) * wB) + float(p[x].r) * wR) * 0.00390625f + 0.5f);
            break;
        }
        case PixelType::RgbaHalf: {
            const PixelRgbaHalf* p = rowAs<PixelRgbaHalf>(y);
            PixelRgba8 q;
            for (int x = 0; x < w; ++x) {
                // The converter brings the pixel to 8 bits before the weighting, so its mapping of
                // half values decides the grey value.
                c.halfToRgba8(p[x], q);
                out[x] = grey8(q);
            }
            break;
        }
        default: {
            const PixelRgbaFloat* p = rowAs<PixelRgbaFloat>(y);
            PixelRgba8 q;
            for (int x = 0; x < w; ++x) {
                c.floatToRgba8(p[x], q);
                out[x] = grey8(q);
            }
            break;
        }
        }
    }
    return true;
}

std::unique_ptr<QMMatching::GreyImage> PanoImage::toGreyImage(bool lumaWeights,
                                                              const PixelConverter* converter) const
{
    auto grey = std::make_unique<QMMatching::GreyImage>(width(), height());
    // The rows are packed without a gap, so the grey image's width is also its row distance. The
    // result is not checked: an unsupported type still returns an image of the right size.
    writeGreyPixels(lumaWeights, converter, grey->data.data(), grey->width);
    return grey;
}

void PanoImage::copyPixelsTo(tbaseImageData& destination) const
{
    // Rows are copied as bytes: another layout would be garbage.
    if (destination.bytesPerPixel() != bytesPerPixel()) return;
    // Comes before the copy, which needs equal widths and takes its number of rows from the
    // destination.
    destination.resize(width(), height());
    copyRowsParallel(*this, destination, destination.height(), {});
}

} // namespace norv
