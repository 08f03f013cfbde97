/*
 * Turns a bit mask, or its absence, into per-pixel alpha, and turns alpha back into bits, for five
 * pixel layouts. Operations pick the layout through withAlphaLayout and take their alpha
 * arithmetic from AlphaRules, so one loop body serves integer and float pixels. With a mask,
 * applyBlendWeights first writes plain empty or opaque values and then feathers them; the order
 * matters, because the feathering measures distances from the pixels the first step made empty.
 * Without a mask the weight depends only on the position relative to the image centre.
 */
#include "engine/image/ImageMask.h"

#include "engine/image/DistanceTransform.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace norv {
namespace {

// The alpha rules of one pixel layout: what counts as empty, the two values a mask writes, and
// the weights of the centre fall-off (w: 0 at the centre, 1 at the left and top borders) and of
// the distance feathering (m: distance over the feather range). Integer layouts store
// transparency scaled by 254 or 65279 and float layouts opacity with a floor, so a weight never
// reaches the empty value.
template <class Px> struct AlphaRules;

// Here 0 is opaque and 255 is empty, so a larger weight from the distance means a smaller number:
// m = 0.25 gives 254 * 0.75 = 190.5, stored as 190, and m = 1 gives 0. At m = 0 the result is 254,
// still one step short of empty.
template <> struct AlphaRules<PixelRgba8>
{
    static bool isEmpty(const PixelRgba8& p) { return p.a == 255; }
    static void setMasked(PixelRgba8& p, bool masked) { p.a = masked ? 255 : 0; }
    static void fromCentre(PixelRgba8& p, float w)
    {
        p.a = std::uint8_t(std::clamp(254.0f * w, 0.0f, 254.0f));
    }
    static void fromDistance(PixelRgba8& p, float m)
    {
        p.a = std::uint8_t(std::clamp(254.0f * (1.0f - m), 0.0f, 254.0f));
    }
};

// Signed 16-bit pixels keep an unsigned transparency, so both 16-bit layouts share the rules.
template <class Px> struct Alpha16Rules
{
    // The test covers every value whose high byte is 255, so a pixel counts as empty here exactly
    // when its alpha shifted down to 8 bits does. The largest weight, 65279, has high byte 254.
    static bool isEmpty(const Px& p) { return p.a >= 65280; }
    static void setMasked(Px& p, bool masked) { p.a = masked ? 65535 : 0; }
    static void fromCentre(Px& p, float w) { p.a = std::uint16_t(std::clamp(65279.0f * w, 0.0f, 65279.0f)); }
    static void fromDistance(Px& p, float m)
    {
        p.a = std::uint16_t(std::clamp((1.0f - m) * 65279.0f, 0.0f, 65279.0f));
    }
};
template <> struct AlphaRules<PixelRgba16> : Alpha16Rules<PixelRgba16>
{
};
template <> struct AlphaRules<PixelRgba16Signed> : Alpha16Rules<PixelRgba16Signed>
{
};

template <> struct AlphaRules<PixelRgbaHalf>
{
    // The lowest opacity a weight can produce. A weight of exactly 0 would make isEmpty treat a
    // kept pixel as masked out.
    static constexpr float floor = 1.0f / 512.0f;
    // Zero, negative (sign bit, -0 included), infinite or NaN opacity.
    static bool isEmpty(const PixelRgbaHalf& p)
    {
        return p.a == 0 || (p.a & 0x8000) != 0 || (p.a & 0x7C00) == 0x7C00;
    }
    // 0x3C00 is the half pattern of 1.0.
    static void setMasked(PixelRgbaHalf& p, bool masked) { p.a = masked ? 0x0000 : 0x3C00; }
    static void fromCentre(PixelRgbaHalf& p, float w)
    {
        floatToHalf(&p.a, std::max(1.0f - std::clamp(w, 0.0f, 1.0f), floor));
    }
    // Opacity rises directly with the distance, where the integer layouts store 1 - m: m = 0.25 is
    // written as 0.25, and m = 0 as the floor.
    static void fromDistance(PixelRgbaHalf& p, float m)
    {
        floatToHalf(&p.a, std::max(std::clamp(m, 0.0f, 1.0f), floor));
    }
};

template <> struct AlphaRules<PixelRgbaFloat>
{
    static constexpr float floor = 1.0f / 32768.0f;
    // The negated comparison is what catches NaN; written as p.a <= 0 the test would be false for
    // it.
    static bool isEmpty(const PixelRgbaFloat& p) { return !(p.a > 0.0f); } // NaN as in half pixels
    static void setMasked(PixelRgbaFloat& p, bool masked) { p.a = masked ? 0.0f : 1.0f; }
    static void fromCentre(PixelRgbaFloat& p, float w)
    {
        p.a = std::max(1.0f - std::clamp(w, 0.0f, 1.0f), floor);
    }
    static void fromDistance(PixelRgbaFloat& p, float m) { p.a = std::max(std::clamp(m, 0.0f, 1.0f), floor); }
};

// Carries a pixel type as an empty value, so that a generic lambda can recover it through
// decltype(tag)::Pixel.
template <class Px> struct LayoutTag
{
    using Pixel = Px;
};

// Calls body(LayoutTag<Px>) for the layouts that carry alpha; false for any other pixel type.
template <class Body> bool withAlphaLayout(int pixelType, Body&& body)
{
    // The body is compiled once for each of the five layouts. The callers here ignore the result,
    // so for other pixel types they simply do nothing.
    switch (pixelType) {
    case PixelType::Rgba8:
        body(LayoutTag<PixelRgba8>{});
        return true;
    case PixelType::Rgba16:
        body(LayoutTag<PixelRgba16>{});
        return true;
    case PixelType::Rgba16Signed:
        body(LayoutTag<PixelRgba16Signed>{});
        return true;
    case PixelType::RgbaHalf:
        body(LayoutTag<PixelRgbaHalf>{});
        return true;
    case PixelType::RgbaFloat:
        body(LayoutTag<PixelRgbaFloat>{});
        return true;
    default:
        return false;
    }
}

} // namespace

ImageMask::ImageMask(const ImageMask& other)
{
    *this = other;
}

ImageMask& ImageMask::operator=(const ImageMask& other)
{
    if (this == &other) return *this;
    // The old mask goes first, so a source without one leaves this holder empty, and so does an
    // allocation that throws below.
    mask.reset();
    if (const BitMask* source = other.mask.get()) {
        // Rows are copied with the source's own row length, which a hand-built record may pad.
        auto copy = std::make_unique<BitMask>(source->width, source->height);
        // The source's row length only locates its rows. The number of bytes moved is the copy's
        // own row length, so padding is dropped, and a source row must be at least that long.
        for (int y = 0; y < source->height; ++y)
            std::memcpy(copy->data.data() + std::size_t(y) * std::size_t(copy->bytesPerRow),
                        source->data.data() + std::size_t(y) * std::size_t(source->bytesPerRow),
                        std::size_t(copy->bytesPerRow));
        mask = std::move(copy);
    }
    return *this;
}

ImageMask::~ImageMask() = default;

void ImageMask::setBitMask(std::unique_ptr<BitMask> newMask)
{
    mask = std::move(newMask);
}

void ImageMask::moveTo(ImageMask& destination)
{
    if (this == &destination) return;
    destination.mask = std::move(mask);
}

void ImageMask::applyToAlpha(tbaseImageData& image) const
{
    const BitMask* m = mask.get();
    if (!m || !image.hasMemory()) return;
    const int width = image.width(), height = image.height();
    // Mask cells per image pixel. With a mask 100 wide and an image 400 wide sx is 0.25, so column
    // 399 maps to 99.75 and is truncated to cell 99.
    const double sx = double(m->width) / width;
    const double sy = double(m->height) / height;
    withAlphaLayout(image.pixelType(), [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        for (int y = 0; y < height; ++y) {
            const int my = int(y * sy);
            const bool rowInside = my >= 0 && my < m->height;
            Px* row = image.rowAs<Px>(y);
            for (int x = 0; x < width; ++x) {
                const int mx = int(x * sx);
                // The range checks come before bit and short-circuit, so bit is asked only about
                // cells inside the mask.
                const bool masked = rowInside && mx >= 0 && mx < m->width && m->bit(mx, my);
                AlphaRules<Px>::setMasked(row[x], masked);
            }
        }
    });
}

void ImageMask::applyBlendWeights(tbaseImageData& image) const
{
    if (mask) {
        // This overwrites the alpha of every pixel, so whatever the image held before has no
        // influence on the feathered result.
        applyToAlpha(image);
        featherAlphaByDistance(image);
    } else {
        weightAlphaFromCentre(image);
    }
}

void weightAlphaFromCentre(tbaseImageData& image)
{
    if (!image.hasMemory()) return;
    for (int y = 0; y < image.height(); ++y)
        weightRowAlphaFromCentre(image.rowPointer(y), y, image.width(), image.height(), image.pixelType());
}

void weightRowAlphaFromCentre(void* row, int y, int width, int height, int pixelType)
{
    // Offsets are measured in half widths and half heights. For width 4, cx is 2: column 0 has dx
    // = -1 and w = 1, column 2 has dx = 0, and column 3 has dx = 0.5, which in the centre row
    // gives w = 1 - 0.75 = 0.25. The right and bottom edges therefore stay below the full w of 1
    // that the left and top edges reach.
    const float cx = float(width * 0.5);
    const float cy = float(height * 0.5);
    const float invCx = 1.0f / cx, invCy = 1.0f / cy;
    withAlphaLayout(pixelType, [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        const float dy = (float(y) - cy) * invCy;
        // Constant along the row, so only the horizontal term is computed per pixel.
        const float rowFactor = 1.0f - dy * dy;
        Px* pixels = static_cast<Px*>(row);
        for (int x = 0; x < width; ++x) {
            const float dx = (float(x) - cx) * invCx;
            AlphaRules<Px>::fromCentre(pixels[x], 1.0f - (1.0f - dx * dx) * rowFactor);
        }
    });
}

std::unique_ptr<BitMask> createTransparencyMask(const tbaseImageData& image)
{
    if (!image.hasMemory()) return nullptr;
    std::unique_ptr<BitMask> result;
    withAlphaLayout(image.pixelType(), [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        for (int y = 0; y < image.height(); ++y) {
            const Px* row = image.rowAs<Px>(y);
            for (int x = 0; x < image.width(); ++x) {
                if (!AlphaRules<Px>::isEmpty(row[x])) continue;
                // Created at the first empty pixel, so a null result means that none was found.
                // Only set bits are written, which relies on a new BitMask starting out clear.
                if (!result) result = std::make_unique<BitMask>(image.width(), image.height());
                result->setBit(x, y);
            }
        }
    });
    return result;
}

namespace {

// Intersects the rectangle with the image. The sums are made in 64 bits because x + width may
// exceed the int range. On a 100 x 50 image {-5, 0, 20, 10} becomes {0, 0, 15, 10}.
MaskRect clipped(MaskRect r, int width, int height)
{
    const std::int64_t x0 = std::max<std::int64_t>(r.x, 0), y0 = std::max<std::int64_t>(r.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(r.x) + r.width, width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(r.y) + r.height, height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

} // namespace

void readTransparency(const tbaseImageData& image, BitMask& mask, MaskRect rect)
{
    // A mask of another size is left untouched rather than scaled, unlike in applyToAlpha.
    if (!image.hasMemory() || mask.width != image.width() || mask.height != image.height()) return;
    const MaskRect r = clipped(rect, image.width(), image.height());
    withAlphaLayout(image.pixelType(), [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        for (int y = r.y; y < r.y + r.height; ++y) {
            const Px* row = image.rowAs<Px>(y);
            std::uint8_t* bits = mask.data.data() + std::size_t(y) * std::size_t(mask.bytesPerRow);
            for (int x = r.x; x < r.x + r.width; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 uses byte 1 and bit
                // 0x80 >> 2 = 0x20. Bits are cleared as well as set, since the mask may hold older
                // content.
                const std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
                if (AlphaRules<Px>::isEmpty(row[x]))
                    bits[x >> 3] |= bit;
                else
                    bits[x >> 3] &= std::uint8_t(~bit);
            }
        }
    });
}

void writeTransparency(const BitMask* mask, tbaseImageData& image, MaskRect rect)
{
    // The size test applies only when there is a mask; a null one goes on and makes the rectangle
    // opaque.
    if (!image.hasMemory() || (mask && (mask->width != image.width() || mask->height != image.height()))) return;
    const MaskRect r = clipped(rect, image.width(), image.height());
    withAlphaLayout(image.pixelType(), [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        for (int y = r.y; y < r.y + r.height; ++y) {
            Px* row = image.rowAs<Px>(y);
            // Only the two extreme values are written, so reading a rectangle with
            // readTransparency and writing it back keeps which pixels are empty but flattens
            // feathered weights to opaque.
            for (int x = r.x; x < r.x + r.width; ++x) AlphaRules<Px>::setMasked(row[x], mask && mask->bit(x, y));
        }
    });
}

// Computes squared distances in two one-dimensional passes, first down the columns and then along
// the rows of the first pass's result. Roots are taken only at the end, because the two passes
// combine in squares.
void featherAlphaByDistance(tbaseImageData& image)
{
    if (!image.hasMemory()) return;
    const int width = image.width(), height = image.height();
    withAlphaLayout(image.pixelType(), [&](auto tag) {
        using Px = typename decltype(tag)::Pixel;
        // The image sits in a one-cell frame of zeros, so the border pixels are at distance 1.
        const std::size_t gw = std::size_t(width) + 2, gh = std::size_t(height) + 2;
        // The zero cells are the targets of the distance search, so the frame makes the image
        // border count like an empty pixel.
        std::vector<float> grid(gw * gh, 0.0f);
        for (int y = 0; y < height; ++y) {
            const Px* row = image.rowAs<Px>(y);
            float* cells = grid.data() + (std::size_t(y) + 1) * gw + 1;
            // Empty pixels are targets too. The others start at a value far beyond any real
            // squared distance but still finite, so differences between two such cells do not
            // become NaN.
            for (int x = 0; x < width; ++x) cells[x] = AlphaRules<Px>::isEmpty(row[x]) ? 0.0f : 1e32f;
        }

        const std::size_t longest = std::max(gw, gh);
        // Both passes share these buffers, hence the size of the longer side.
        std::vector<float> f(longest), d(longest), z(longest + 1);
        std::vector<int> v(longest);
        const DistanceBuffers buffers{f.data(), d.data(), v.data(), z.data()};
        // Columns are gathered a batch at a time, reading each grid row once per batch: walking
        // one column down a wide grid would touch a new cache line for every cell.
        constexpr std::size_t batch = 16;
        std::vector<float> columns(batch * gh);
        // The column pass yields only vertical distances, so its extremes are of no use and are
        // kept apart from those of the row pass.
        float unusedMin = 1e32f, unusedMax = 0.0f;
        for (std::size_t x0 = 0; x0 < gw; x0 += batch) {
            // The last batch may be narrower: a grid 20 wide is handled as 16 and then 4 columns.
            const std::size_t n = std::min(batch, gw - x0);
            for (std::size_t y = 0; y < gh; ++y)
                for (std::size_t i = 0; i < n; ++i) columns[i * gh + y] = grid[y * gw + x0 + i];
            for (std::size_t i = 0; i < n; ++i) {
                float* column = columns.data() + i * gh;
                std::copy(column, column + gh, f.begin());
                squaredDistance1D(int(gh), buffers, unusedMin, unusedMax);
                std::copy(d.begin(), d.begin() + std::ptrdiff_t(gh), column);
            }
            for (std::size_t y = 0; y < gh; ++y)
                for (std::size_t i = 0; i < n; ++i) grid[y * gw + x0 + i] = columns[i * gh + y];
        }
        // Passed on from row to row; the maximum is read after the loop as the largest squared
        // distance in the grid.
        float minimum = 1e32f, maximum = 0.0f;
        for (std::size_t y = 0; y < gh; ++y) {
            float* cells = grid.data() + y * gw;
            std::copy(cells, cells + gw, f.begin());
            squaredDistance1D(int(gw), buffers, minimum, maximum);
            std::copy(d.begin(), d.begin() + std::ptrdiff_t(gw), cells);
        }

        const float maxDist = std::sqrt(maximum);
        const float halfDiag = float(std::sqrt(double(width) * width + double(height) * height) / 2.0);
        // Normally the pixel farthest from any empty one becomes fully opaque. For a 400 x 300
        // image without empty pixels maxDist is 150, below 0.66 * 250 = 165, so the range is 150.
        // At 100 x 100 maxDist is 50, above 0.66 * 70.7 = 46.7, so the range is 70.7 and the
        // centre only reaches a weight of about 0.71.
        const float range = double(maxDist) > 0.66 * double(halfDiag) ? halfDiag : maxDist;
        // When every pixel is empty the maximum is 0; leaving here avoids dividing by it.
        if (!(range > 0.0f)) return;
        for (int y = 0; y < height; ++y) {
            // Testing the alpha again while rewriting it is sound, because each pixel is tested
            // before its own change and no other pixel's alpha is read.
            Px* row = image.rowAs<Px>(y);
            const float* cells = grid.data() + (std::size_t(y) + 1) * gw + 1;
            for (int x = 0; x < width; ++x)
                if (!AlphaRules<Px>::isEmpty(row[x]))
                    AlphaRules<Px>::fromDistance(row[x], std::sqrt(cells[x]) / range);
        }
    });
}

} // namespace norv
