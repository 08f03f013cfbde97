#pragma once

// The row access and 8-bit conversion shared by the JPEG region writer and the level-image
// conversion; internal to the web tiles.

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/webtiles/JpegRegionWriter.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cstdint>
#include <cstring>

namespace norv::webtiles {

// One source row of the rectangle as 8-bit B, G, R, T pixels.
template <class V> class RowReader
{
public:
    RowReader(TileSourceImage<V>& image, int x0, int width, const PixelConverter* converter)
        : image(image), x0(x0), width(width), converter(converter ? converter : &defaultPixelConverter),
          signed16(image.pixelType() == PixelType::Rgba16Signed)
    {
    }

    // Converts source row y into `out` (width pixels); the row is pinned only meanwhile.
    void read(int y, PixelRgba8* out)
    {
        if constexpr (V::stream) {
            QMRenderer::RowPin pin(image, y, true, currentWorkerIndex());
            convert(pin.data(), out);
        } else {
            convert(image.rowPointer(y), out);
        }
    }

    // The rectangle's part of row y of an 8-bit image in memory, where it already is that form.
    const std::uint8_t* inPlace(int y) const
        requires(V::format == TileFormat::U8 && !V::stream)
    {
        return image.rowPointer(y) + std::size_t(x0) * 4;
    }

    // The same from a row the caller holds (its first pixel, not the rectangle's).
    void convert(const std::uint8_t* row, PixelRgba8* out) const
    {
        constexpr TileFormat f = V::format;
        if constexpr (f == TileFormat::U8) {
            std::memcpy(out, row + std::size_t(x0) * 4, std::size_t(width) * 4);
        } else if constexpr (f == TileFormat::U16) {
            const auto* in = reinterpret_cast<const PixelRgba16*>(row) + x0;
            for (int x = 0; x < width; ++x) {
                PixelRgba16 p = in[x];
                if (signed16) rgba16SignedToRgba16(reinterpret_cast<const PixelRgba16Signed&>(in[x]), p);
                rgba16ToRgba8(p, out[x]);
            }
        } else if constexpr (f == TileFormat::F16) {
            const auto* in = reinterpret_cast<const PixelRgbaHalf*>(row) + x0;
            for (int x = 0; x < width; ++x) PixelRgba8::fromHalf(converter, in[x], out[x]);
        } else {
            const auto* in = reinterpret_cast<const PixelRgbaFloat*>(row) + x0;
            for (int x = 0; x < width; ++x) PixelRgba8::fromFloat(converter, in[x], out[x]);
        }
    }

private:
    TileSourceImage<V>& image;
    int x0;
    int width;
    const PixelConverter* converter;
    bool signed16;
};

} // namespace norv::webtiles
