#pragma once

#include <string>
#include <type_traits>

namespace norv {
class tbaseImageData;
class PixelConverter;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

namespace norv::webtiles {

// The source kinds of the JPEG region writer: pixel format (U8 = type 4, U16 = 4096 or 8192,
// F16 = 0x100000, F32 = 0x400000) and row access (Mem: an in-memory image read through its row
// table; Str: a stream image whose rows are pinned one at a time on the calling thread).
enum class TileFormat : int
{
    U8,
    U16,
    F16,
    F32,
};

template <TileFormat F, bool Stream> struct TileSource
{
    static constexpr TileFormat format = F;
    static constexpr bool stream = Stream;
};
using U8Mem = TileSource<TileFormat::U8, false>;
using U16Mem = TileSource<TileFormat::U16, false>;
using F16Mem = TileSource<TileFormat::F16, false>;
using F32Mem = TileSource<TileFormat::F32, false>;
using U8Str = TileSource<TileFormat::U8, true>;
using U16Str = TileSource<TileFormat::U16, true>;
using F16Str = TileSource<TileFormat::F16, true>;
using F32Str = TileSource<TileFormat::F32, true>;

// The format group of a pixel type; false for a type outside the four.
bool tileFormatOf(int pixelType, TileFormat& format);

template <class V>
using TileSourceImage = std::conditional_t<V::stream, QMRenderer::StreamImage, const tbaseImageData>;

// Writes the rectangle (x0, y0, width, height) of `image` as a baseline JFIF JPEG of that size at
// `path` (UTF-8; created or truncated): RGB input with the library's defaults, `quality` handed to
// the library unchanged (it clamps to 1..100) with baseline tables forced, density 72 x 72 dots per
// inch, no other marker. Each pixel's colour is written as stored, whatever its transparency; 16-bit
// sources keep the high byte (8192 sources after widening their 0..32767 colour), half and float
// sources are encoded through `converter` (null: defaultPixelConverter). One source row is pinned
// at a time and released before the library sees it; any number of calls may run at once on
// distinct files.
//
// Returns 1 when the file was written completely, else 0: for an empty rectangle or one that does
// not lie inside the image, a pixel type outside the writer's format (nothing is written), a file
// that cannot be created ("can't open <path>" on stderr), and a failure while writing, such as a
// full disk: the library's error unwinds into the writer, which closes the file and removes it
// when it is a regular file (a symbolic link at `path` is never followed for the removal). After
// a 0, errno holds the failed create's or write's error number (0 when no system call failed).
// Allocation failures and failed swap reads of a stream source throw after the same clean-up.
template <class V>
int writeJpegRegion(const std::string& path, int width, int height, int quality, TileSourceImage<V>& image,
                    int x0, int y0, const PixelConverter* converter = nullptr);

// The member for the image's pixel type; 0 for a type outside the four formats.
int writeJpegRegion(const std::string& path, int width, int height, int quality, const tbaseImageData& image,
                    int x0, int y0, const PixelConverter* converter = nullptr);
int writeJpegRegion(const std::string& path, int width, int height, int quality,
                    QMRenderer::StreamImage& image, int x0, int y0,
                    const PixelConverter* converter = nullptr);

} // namespace norv::webtiles
