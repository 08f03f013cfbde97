#include "engine/image/StreamImageConvert.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"

#include <algorithm>
#include <cassert>
#include <memory>

namespace norv::QMRenderer {
namespace {

// ---- One pixel, by (source type, destination type) ----
// Plain copies and the integer widenings and narrowings are the pixel records' own conversions
// (ttPixel::copyFrom, fromRgba8, fromRgba16).

// Colour 0..255 onto 0..32767 (v * 128 + v / 2), transparency onto 0..65535.
void rgba8ToRgba16Signed(const PixelConverter*, const PixelRgba8& s, PixelRgba16Signed& d)
{
    auto colour = [](std::uint8_t v) { return std::int16_t(v * 128 + v / 2); };
    d = {colour(s.b), colour(s.g), colour(s.r), std::uint16_t(s.a * 257)};
}

void rgba16ToRgba16SignedPixel(const PixelConverter*, const PixelRgba16& s, PixelRgba16Signed& d)
{
    rgba16ToRgba16Signed(s, d);
}

// Between working-space integers and linear half or float: through the document's converter.
template <class S, class D, void (PixelConverter::*Convert)(const S&, D&) const>
void throughConverter(const PixelConverter* converter, const S& s, D& d)
{
    (converter->*Convert)(s, d);
}

// Linear pixels into the signed 16-bit layout go the 16-bit way (colour then halved), so the
// result image never keeps rows it was not given.
template <class S, void (PixelConverter::*ToRgba16)(const S&, PixelRgba16&) const>
void linearToRgba16Signed(const PixelConverter* converter, const S& s, PixelRgba16Signed& d)
{
    PixelRgba16 wide;
    (converter->*ToRgba16)(s, wide);
    rgba16ToRgba16Signed(wide, d);
}

// ---- One row ----

using RowFn = void (*)(const std::uint8_t* source, std::uint8_t* destination, int width, int shift,
                       const PixelConverter* converter);

// Destination pixel x from source pixel (x - shift) mod width: the roll is only where reading
// starts. Any shift is brought into 0 .. width - 1 here, so a row never reads outside its source.
template <class S, class D, void (*Convert)(const PixelConverter*, const S&, D&)>
void rollRow(const std::uint8_t* source, std::uint8_t* destination, int width, int shift,
             const PixelConverter* converter)
{
    const S* s = reinterpret_cast<const S*>(source);
    D* d = reinterpret_cast<D*>(destination);
    int from = (width - shift % width) % width;
    for (int x = 0; x < width; ++x) {
        Convert(converter, s[from], d[x]);
        if (++from == width) from = 0;
    }
}

// The half/float pairs convert whole runs of channels, the processor path chosen once per run;
// the roll splits a row into at most two runs. Same bits as the pixel records' conversions.
void halfRunToFloat(const PixelRgbaHalf* s, PixelRgbaFloat* d, int count)
{
    halfToFloatRow(reinterpret_cast<const std::uint16_t*>(s), reinterpret_cast<float*>(d), std::size_t(count) * 4);
}

void floatRunToHalf(const PixelRgbaFloat* s, PixelRgbaHalf* d, int count)
{
    floatToHalfRow(reinterpret_cast<const float*>(s), reinterpret_cast<std::uint16_t*>(d), std::size_t(count) * 4);
}

template <class S, class D, void (*Run)(const S*, D*, int)>
void rollRuns(const std::uint8_t* source, std::uint8_t* destination, int width, int shift, const PixelConverter*)
{
    const S* s = reinterpret_cast<const S*>(source);
    D* d = reinterpret_cast<D*>(destination);
    const int from = (width - shift % width) % width;
    Run(s + from, d, width - from);
    Run(s, d + (width - from), from);
}

int typeIndex(int pixelType)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        return 0;
    case PixelType::Rgba16:
        return 1;
    case PixelType::Rgba16Signed:
        return 2;
    case PixelType::RgbaHalf:
        return 3;
    case PixelType::RgbaFloat:
        return 4;
    default:
        return -1;
    }
}

// [source][destination] in the order of typeIndex; null where there is no conversion. Rows of the
// signed 16-bit layout are never a source: rendered panoramas are not made in it.
using C = PixelConverter;
constexpr RowFn rowFunctions[5][5] = {
    {rollRow<PixelRgba8, PixelRgba8, PixelRgba8::copyFrom>,
     rollRow<PixelRgba8, PixelRgba16, PixelRgba16::fromRgba8>,
     rollRow<PixelRgba8, PixelRgba16Signed, rgba8ToRgba16Signed>,
     rollRow<PixelRgba8, PixelRgbaHalf, throughConverter<PixelRgba8, PixelRgbaHalf, &C::rgba8ToHalf>>,
     rollRow<PixelRgba8, PixelRgbaFloat, throughConverter<PixelRgba8, PixelRgbaFloat, &C::rgba8ToFloat>>},
    {rollRow<PixelRgba16, PixelRgba8, PixelRgba8::fromRgba16>,
     rollRow<PixelRgba16, PixelRgba16, PixelRgba16::copyFrom>,
     rollRow<PixelRgba16, PixelRgba16Signed, rgba16ToRgba16SignedPixel>,
     rollRow<PixelRgba16, PixelRgbaHalf, throughConverter<PixelRgba16, PixelRgbaHalf, &C::rgba16ToHalf>>,
     rollRow<PixelRgba16, PixelRgbaFloat, throughConverter<PixelRgba16, PixelRgbaFloat, &C::rgba16ToFloat>>},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {rollRow<PixelRgbaHalf, PixelRgba8, throughConverter<PixelRgbaHalf, PixelRgba8, &C::halfToRgba8>>,
     rollRow<PixelRgbaHalf, PixelRgba16, throughConverter<PixelRgbaHalf, PixelRgba16, &C::halfToRgba16>>,
     rollRow<PixelRgbaHalf, PixelRgba16Signed, linearToRgba16Signed<PixelRgbaHalf, &C::halfToRgba16>>,
     rollRow<PixelRgbaHalf, PixelRgbaHalf, PixelRgbaHalf::copyFrom>,
     rollRuns<PixelRgbaHalf, PixelRgbaFloat, halfRunToFloat>},
    {rollRow<PixelRgbaFloat, PixelRgba8, throughConverter<PixelRgbaFloat, PixelRgba8, &C::floatToRgba8>>,
     rollRow<PixelRgbaFloat, PixelRgba16, throughConverter<PixelRgbaFloat, PixelRgba16, &C::floatToRgba16>>,
     rollRow<PixelRgbaFloat, PixelRgba16Signed, linearToRgba16Signed<PixelRgbaFloat, &C::floatToRgba16>>,
     rollRuns<PixelRgbaFloat, PixelRgbaHalf, floatRunToHalf>,
     rollRow<PixelRgbaFloat, PixelRgbaFloat, PixelRgbaFloat::copyFrom>},
};

RowFn rowFunction(int sourceType, int destinationType)
{
    const int s = typeIndex(sourceType), d = typeIndex(destinationType);
    return s < 0 || d < 0 ? nullptr : rowFunctions[s][d];
}

} // namespace

bool canRollAndConvert(int sourceType, int destinationType)
{
    return rowFunction(sourceType, destinationType) != nullptr;
}

void rollAndConvertRow(const RollConvertJob& job, int y)
{
    const RowFn convert = rowFunction(job.sourceType, job.destinationType);
    const int index = currentWorkerIndex();
    RowPin source(*job.source, y, true, index);
    RowPin destination(*job.destination, y, false, index);
    if (convert && job.width > 0)
        convert(source.data(), destination.data(), job.width, job.shift,
                job.converter ? job.converter : &defaultPixelConverter);
}

bool rollAndConvertImageRows(int rows, const RollConvertJob& job, ProgressFn progress)
{
    if (!canRollAndConvert(job.sourceType, job.destinationType)) return false;
    assert(job.source && job.destination && job.source->width() >= job.width &&
           job.destination->width() >= job.width);
    auto body = [&job](int y) { rollAndConvertRow(job, y); };
    ThreadPool::parallelFor(poolMain, 0, rows, body, LoopSchedule::Strides, std::move(progress));
    return true;
}

StreamImage* StreamImage::toRgba8()
{
    if (bytesPerPixel() != 6) return nullptr;
    auto result =
        std::make_unique<StreamImage>(width(), height(), PixelType::Rgba8, fillNewBlocks, FillOpaqueBlack);
    const int index = currentWorkerIndex();
    for (int y = 0; y < height(); ++y) {
        RowPin source(*this, y, true, index);
        RowPin destination(*result, y, false, index);
        const std::uint16_t* s = source.as<std::uint16_t>();
        PixelRgba8* d = destination.as<PixelRgba8>();
        // Bright values stay bright: above 32767 saturates instead of wrapping to dark.
        auto channel = [](std::uint16_t v) { return std::uint8_t(std::min(v >> 7, 255)); };
        for (int x = 0; x < width(); ++x, s += 3) d[x] = {channel(s[0]), channel(s[1]), channel(s[2]), 0};
    }
    return result.release();
}

} // namespace norv::QMRenderer
