/*
 * Replaces empty pixels in a streamed image, either by pyramid interpolation or with one constant
 * pixel. The pyramid route works on a copy: it reduces the copy level by level, turns all but the
 * coarsest level into differences, fills the coarsest, then adds the levels back up from coarse to
 * fine. The input image is read once at the start and written only at the end, in its empty
 * pixels. The constant route edits rows in place and needs no pyramid.
 */
#include "engine/blend/HoleFill.h"

#include "engine/blend/BlendTypes.h"
#include "engine/blend/LevelOps.h"
#include "engine/blend/LevelPixels.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cstring>

namespace norv::QMRenderer {
namespace {

// The mean colour of the present pixels of the coarsest level goes into its empty pixels.
template <class Px> void fillTop(StreamImage& level)
{
    using Pixel = typename Px::Pixel;
    const int worker = currentWorkerIndex();
    std::int64_t present = 0, empty = 0;
    float sum[3] = {0, 0, 0};
    for (int y = 0; y < level.height(); ++y) {
        RowPin pin(level, y, true, worker);
        const auto* row = reinterpret_cast<const Pixel*>(pin.data());
        for (int x = 0; x < level.width(); ++x) {
            if (!Px::valid(row[x])) {
                ++empty;
                continue;
            }
            ++present;
            // Signed channels are summed through their unsigned bits, so a stored -25536 counts as
            // 40000.
            for (int c = 0; c < 3; ++c) {
                if constexpr (Px::code == PixelType::Rgba16Signed)
                    sum[c] += float(std::uint16_t((&row[x].b)[c]));
                else
                    sum[c] += Px::channel(row[x], c);
            }
        }
    }
    // Without a present pixel there is no mean and the division below would be by zero. The level
    // then stays empty, and AddFill still turns the empty pixels of finer levels into faint black.
    if (present == 0 || empty == 0) return;
    Pixel fill;
    if constexpr (Px::code == PixelType::Rgba16Signed) {
        // The half is added to the sum, not to the mean, and the cast truncates: a sum of 5 over 2
        // pixels gives 2.75 and stores 2.
        for (int c = 0; c < 3; ++c)
            (&fill.b)[c] = std::int16_t(int(float(double(sum[c] + 0.5f) * (1.0 / double(present)))));
        fill.a = 0xFE00;
    } else {
        const float inv = 1.0f / float(present);
        if constexpr (Px::code == PixelType::RgbaHalf) {
            for (int c = 0; c < 3; ++c) floatToHalf(&(&fill.b)[c], sum[c] * inv);
            fill.a = 0x1800;
        } else {
            fill = {sum[0] * inv, sum[1] * inv, sum[2] * inv, 0.000030517578125f};
        }
    }
    for (int y = 0; y < level.height(); ++y) {
        RowPin pin(level, y, false, worker);
        auto* row = reinterpret_cast<Pixel*>(pin.data());
        for (int x = 0; x < level.width(); ++x)
            if (!Px::valid(row[x])) row[x] = fill;
    }
}

// Skipping present pixels spares them the rounding and clamping of the trip through the pyramid.
// Both images must have the same size, as one x and y index both.
template <class Px> void copyBackEmpty(StreamImage& image, StreamImage& level0)
{
    using Pixel = typename Px::Pixel;
    const int worker = currentWorkerIndex();
    for (int y = 0; y < image.height(); ++y) {
        RowPin out(image, y, false, worker);
        RowPin in(level0, y, true, worker);
        auto* o = reinterpret_cast<Pixel*>(out.data());
        const auto* l = reinterpret_cast<const Pixel*>(in.data());
        for (int x = 0; x < image.width(); ++x)
            if (!Px::valid(o[x])) o[x] = l[x];
    }
}

template <class Px> bool fill(StreamImage& image, bool wrap360, ThreadPool* pool)
{
    int levels = 0, used = 0;
    // With a single used level the loops below do nothing, and the mean goes straight into the
    // copy.
    planPyramidLevels(levels, used, image.width(), image.height(), wrap360, 2, -1.0, -1.0);
    StreamImageList list;
    list.allocateLevels(used, image.width(), image.height(), Px::code, 0, 0, wrap360, StreamImage::FillEmptyBlack);
    list[0]->copyPixelsFrom(&image);
    auto levelOp = [&](int k, LevelOp op) {
        LevelPass pass;
        pass.fine = list[k];
        pass.coarse = list[k + 1];
        pass.wrap360 = wrap360;
        pass.pool = pool;
        runLevelOp(pass, op, {0, 0, list[k]->width(), list[k]->height()}, 64, nullptr);
    };
    // Analysis: Gaussian levels, then every finer level becomes its band-pass.
    for (int k = 0; k + 1 < used; ++k)
        list[k]->pyramidReduce(*list[k + 1], {0, 0, list[k]->width(), list[k]->height()}, wrap360);
    // Finest first, because level k must subtract level k + 1 while that still holds plain
    // colours. A 1000 with expansion 1200 becomes -200, which synthesis adds back to 1200.
    for (int k = 0; k + 1 < used; ++k) levelOp(k, LevelOp::Subtract);
    fillTop<Px>(*list[used - 1]);
    // Synthesis: empty pixels take the expansion of the coarser level.
    for (int k = used - 2; k >= 0; --k) levelOp(k, LevelOp::AddFill);
    copyBackEmpty<Px>(image, *list[0]);
    list.clear(); // the input image reports its own swap errors
    return true;
}

} // namespace

bool fillPyramidHoles(StreamImage& image, bool wrap360, ThreadPool* pool)
{
    // A type added here also needs a case in runLevelOp, whose false result is dropped above.
    switch (image.pixelType()) {
    case PixelType::Rgba16Signed: return fill<Signed16Pixels>(image, wrap360, pool);
    case PixelType::RgbaHalf: return fill<HalfPixels>(image, wrap360, pool);
    case PixelType::RgbaFloat: return fill<FloatPixels>(image, wrap360, pool);
    default: return true;
    }
}

bool fillEmptyWithPixel(StreamImage& image, const std::uint16_t pixel[4])
{
    const int type = image.pixelType();
    if (type != PixelType::Rgba16 && type != PixelType::Rgba16Signed) return false;
    const int worker = currentWorkerIndex();
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, false, worker);
        auto* row = reinterpret_cast<std::uint16_t*>(pin.data());
        // Transparency is the fourth value, so pixel 2 is tested at row[11]. A replacement whose
        // own transparency is 0xFF00 or more leaves the pixel empty.
        for (int x = 0; x < image.width(); ++x)
            if (row[4 * x + 3] >= 0xFF00) std::memcpy(row + 4 * x, pixel, 8);
    }
    return true;
}

} // namespace norv::QMRenderer
