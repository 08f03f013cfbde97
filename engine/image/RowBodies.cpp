/*
 * Moves or samples one row per call, so that a driver can run many calls side by side. Copies and
 * turns carry pixels as blocks of bytes chosen by pixel size, in one variant for in-memory images
 * and one that pins stream rows through RowPin. The resize instead calls a kernel from the
 * source's sampler table and converts between half and float where the two formats differ. A
 * driver asks canResampleStreamRow first, since the resize body only asserts the pairing.
 */
#include "engine/image/RowBodies.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/SamplerTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace norv {

int samplerSlotOf(int pixelType)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        return int(SamplerSlot::U8);
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        return int(SamplerSlot::U16);
    case PixelType::RgbaHalf:
        return int(SamplerSlot::Half);
    case PixelType::RgbaFloat:
        return int(SamplerSlot::Float);
    default:
        // Callers must test for -1 before indexing a table with the result, as
        // canResampleStreamRow does.
        return -1;
    }
}

} // namespace norv

namespace norv::QMRenderer {
namespace {

// A pixel moved as a whole, whatever it holds.
template <int N> struct Unit
{
    // A plain byte array has alignment 1 and is copied without interpreting channels, so half and
    // float bit patterns survive a move unchanged.
    std::uint8_t bytes[N];
};

// Runs `body.template operator()<Unit<N>>()` for the image's pixel size.
template <class Body> void forPixelSize(int bytesPerPixel, Body&& body)
{
    switch (bytesPerPixel) {
    case 4:
        body.template operator()<Unit<4>>();
        break;
    case 8:
        body.template operator()<Unit<8>>();
        break;
    case 16:
        body.template operator()<Unit<16>>();
        break;
    default:
        // Where asserts are compiled out, the body is not run for another size and no pixel moves.
        assert(!"turns move 4-, 8- or 16-byte pixels");
        break;
    }
}

} // namespace

bool reversePixelRow(std::uint8_t* row, int width, int bytesPerPixel)
{
    // Tested up front so that an unsupported size is reported to the caller instead of reaching
    // the assert in forPixelSize.
    if (bytesPerPixel != 4 && bytesPerPixel != 8 && bytesPerPixel != 16) return false;
    forPixelSize(bytesPerPixel, [&]<class P>() {
        P* p = reinterpret_cast<P*>(row);
        std::reverse(p, p + width);
    });
    return true;
}

void copyStreamRow(StreamImage& source, StreamImage& destination, int y)
{
    const int index = currentWorkerIndex();
    RowPin from(source, y, true, index);
    RowPin to(destination, y, false, index);
    // The length comes from the destination alone, so the source row must be at least as long in
    // bytes.
    std::memcpy(to.data(), from.data(),
                std::size_t(destination.width()) * std::size_t(destination.bytesPerPixel()));
}

void copyImageRow(const tbaseImageData& source, tbaseImageData& destination, int y)
{
    std::memcpy(destination.rowPointer(y), source.rowPointer(y),
                std::size_t(destination.width()) * std::size_t(destination.bytesPerPixel()));
}

void rotateImageRow90(const tbaseImageData& source, tbaseImageData& destination, int y)
{
    forPixelSize(source.bytesPerPixel(), [&]<class P>() {
        const P* s = source.rowAs<P>(y);
        // Row 0 ends up as the last column. In a 3 x 2 source, row 0 fills column 1 and row 1
        // fills column 0, so parallel calls never write the same pixel.
        const int column = source.height() - 1 - y;
        for (int x = 0; x < source.width(); ++x) destination.rowAs<P>(x)[column] = s[x];
    });
}

void rotateImageRow270(const tbaseImageData& source, tbaseImageData& destination, int y)
{
    forPixelSize(source.bytesPerPixel(), [&]<class P>() {
        const P* s = source.rowAs<P>(y);
        const int w = source.width();
        // The row runs bottom to top in column y: with w = 3, s[0] lands in destination row 2 and
        // s[2] in row 0.
        for (int x = 0; x < w; ++x) destination.rowAs<P>(w - 1 - x)[y] = s[x];
    });
}

// A destination row is pinned for one pixel at a time: every source row touches every
// destination row, and other threads write other columns of it meanwhile.
void rotateStreamRow90(StreamImage& source, StreamImage& destination, int y)
{
    const int index = currentWorkerIndex();
    // The source row stays pinned through the whole loop, because `s` points into it while the
    // destination pins come and go.
    RowPin from(source, y, true, index);
    forPixelSize(source.bytesPerPixel(), [&]<class P>() {
        const P* s = from.as<P>();
        const int column = source.height() - 1 - y;
        for (int x = 0; x < source.width(); ++x) {
            RowPin to(destination, x, false, index);
            to.as<P>()[column] = s[x];
        }
    });
}

void rotateStreamRow270(StreamImage& source, StreamImage& destination, int y)
{
    const int index = currentWorkerIndex();
    RowPin from(source, y, true, index);
    forPixelSize(source.bytesPerPixel(), [&]<class P>() {
        const P* s = from.as<P>();
        const int w = source.width();
        for (int x = 0; x < w; ++x) {
            RowPin to(destination, w - 1 - x, false, index);
            to.as<P>()[y] = s[x];
        }
    });
}

void rotateImageRowPair180(tbaseImageData& image, int y)
{
    forPixelSize(image.bytesPerPixel(), [&]<class P>() {
        P* r = image.rowAs<P>(y);
        P* s = image.rowAs<P>(image.height() - 1 - y);
        const int w = image.width();
        // The loop covers the full width because the two rows differ. On the middle row of an odd
        // height r and s would be the same row, and each swap would be undone later: with w = 3, x
        // = 2 reverses what x = 0 did.
        for (int x = 0; x < w; ++x) std::swap(r[x], s[w - 1 - x]);
    });
}

void rotateStreamRowPair180(StreamImage& image, int y)
{
    const int index = currentWorkerIndex();
    // Both rows are pinned for writing, since each receives the other's pixels, and both stay
    // pinned until the swap is complete.
    RowPin top(image, y, false, index);
    RowPin bottom(image, image.height() - 1 - y, false, index);
    forPixelSize(image.bytesPerPixel(), [&]<class P>() {
        P* r = top.as<P>();
        P* s = bottom.as<P>();
        const int w = image.width();
        for (int x = 0; x < w; ++x) std::swap(r[x], s[w - 1 - x]);
    });
}

namespace {


bool isSixteenBit(int t)
{
    return t == PixelType::Rgba16 || t == PixelType::Rgba16Signed;
}

} // namespace

bool canResampleStreamRow(int sourceType, int destinationType)
{
    if (samplerSlotOf(sourceType) < 0 || samplerSlotOf(destinationType) < 0) return false;
    // Also true for equal half or float types, which the first test below accepts anyway; 8-bit
    // pixels pair only with themselves.
    const bool halfOrFloat =
        (sourceType == PixelType::RgbaHalf || sourceType == PixelType::RgbaFloat) &&
        (destinationType == PixelType::RgbaHalf || destinationType == PixelType::RgbaFloat);
    return sourceType == destinationType || (isSixteenBit(sourceType) && isSixteenBit(destinationType)) ||
           halfOrFloat;
}

void resampleStreamRow(const StreamResampleJob& job, int y)
{
    const SamplerTable& table = job.source->samplerTable;
    const int sourceType = job.source->pixelType();
    const int destinationType = job.destination->pixelType();
    const SampleFn sample = table.slots[std::size_t(samplerSlotOf(sourceType))];
    assert(sample && canResampleStreamRow(sourceType, destinationType));
    // The ratios map last pixel to last pixel: heights 101 and 51 give 100 / 50 = 2, so row 50
    // samples at y = 100.
    const double sy = double(y) * job.ratioY;
    RowPin row(*job.destination, y, false, currentWorkerIndex());
    std::uint8_t* out = row.data();
    const int size = job.destination->bytesPerPixel();
    // The kernel writes a whole pixel in the source's format, so it cannot write straight to
    // `out`: a 16-byte float sample would run past an 8-byte half pixel. Sixteen bytes hold the
    // largest format.
    alignas(16) std::uint8_t sampled[16];
    for (int x = 0; x < job.destinationWidth; ++x, out += size) {
        sample(&table, double(x) * job.ratioX, sy, sampled);
        if (sourceType == PixelType::RgbaHalf && destinationType == PixelType::RgbaFloat) {
            PixelRgbaHalf h;
            PixelRgbaFloat f;
            std::memcpy(&h, sampled, sizeof(h));
            rgbaHalfToFloat(h, f);
            std::memcpy(out, &f, sizeof(f));
        } else if (sourceType == PixelType::RgbaFloat && destinationType == PixelType::RgbaHalf) {
            PixelRgbaFloat f;
            PixelRgbaHalf h;
            std::memcpy(&f, sampled, sizeof(f));
            rgbaFloatToHalf(f, h);
            std::memcpy(out, &h, sizeof(h));
        } else {
            // Here both formats have the same pixel size, so the destination's size fits the
            // sample as well.
            std::memcpy(out, sampled, std::size_t(size));
        }
    }
}

void CounterProgress::operator()(double) const
{
    if (!progressThreadFlag || !callback) return;
    // The count is loaded at the moment of the report, so rows finished by other threads are
    // included: 32 of 128 gives 0.25. An empty loop reports 1.0 instead of dividing by zero.
    callback(total > 0 ? double(done->load()) / double(total) : 1.0);
}

} // namespace norv::QMRenderer
