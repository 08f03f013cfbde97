#include "lib/2D/HalfFloat.h"
#include "plugins/common/ExifSupport.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"
#include "plugins/common/RowDelivery.h"
#include "plugins/common/RowSource.h"
#include "platform/memory.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

// libtiff reports through handlers given to each open file; ours write the thread's error text,
// so no process-wide handler is touched and concurrent loads keep their own messages.

namespace norv::common {

namespace {

// The largest single block libtiff may allocate for one file (a strip, a tile, a tag array).
constexpr tmsize_t maxTiffAllocation = tmsize_t(1) << 30;

// The system's cause of this thread's last failed write into a file being saved, when there was one:
// libtiff's own words for it ("IO error writing ...") do not say what the write met.
thread_local int writeFailure = 0;

extern "C" int tiffErrorHandler(TIFF*, void*, const char* module, const char* format, va_list args)
{
    if (writeFailure != 0) {
        setError("TIFF: cannot write the file: %s", std::strerror(writeFailure));
        return 1;
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    setError("TIFF %s: %s", module ? module : "", text);
    return 1;
}

extern "C" int tiffWarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// ---- Client procedures over an InputStream (reading) and a FILE (writing) ----

extern "C" tmsize_t streamRead(thandle_t h, void* buffer, tmsize_t size)
{
    return tmsize_t(static_cast<InputStream*>(h)->read(buffer, std::size_t(size)));
}

extern "C" tmsize_t streamNoWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

extern "C" toff_t streamSeek(thandle_t h, toff_t offset, int whence)
{
    auto* in = static_cast<InputStream*>(h);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR)
        target = in->tell() + offset;
    else if (whence == SEEK_END)
        target = in->size() + offset;
    if (!in->seek(target)) return toff_t(-1);
    return in->tell();
}

extern "C" int streamClose(thandle_t)
{
    return 0;
}

extern "C" toff_t streamSize(thandle_t h)
{
    return static_cast<InputStream*>(h)->size();
}

extern "C" int noMap(thandle_t, void**, toff_t*)
{
    return 0;
}

extern "C" void noUnmap(thandle_t, void*, toff_t) {}

extern "C" tmsize_t fileRead(thandle_t h, void* buffer, tmsize_t size)
{
    return tmsize_t(std::fread(buffer, 1, std::size_t(size), static_cast<std::FILE*>(h)));
}

extern "C" tmsize_t fileWrite(thandle_t h, void* buffer, tmsize_t size)
{
    const std::size_t written = std::fwrite(buffer, 1, std::size_t(size), static_cast<std::FILE*>(h));
    if (written != std::size_t(size) && writeFailure == 0) writeFailure = errno;
    return tmsize_t(written);
}

extern "C" toff_t fileSeek(thandle_t h, toff_t offset, int whence)
{
    auto* f = static_cast<std::FILE*>(h);
    if (std::fseek(f, long(offset), whence) != 0) return toff_t(-1);
    return toff_t(std::ftell(f));
}

extern "C" toff_t fileSize(thandle_t h)
{
    auto* f = static_cast<std::FILE*>(h);
    const long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return toff_t(end);
}

struct TiffHandle
{
    TIFF* tif = nullptr;
    ~TiffHandle()
    {
        if (tif) TIFFClose(tif);
    }
    // Closes explicitly so a failure while flushing the last directory is seen.
    bool close()
    {
        if (!tif) return false;
        const bool ok = TIFFFlush(tif) == 1;
        TIFFClose(tif);
        tif = nullptr;
        return ok;
    }
};

TIFFOpenOptions* makeOptions()
{
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, maxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiffErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiffWarningHandler, nullptr);
    return o;
}

bool openForReading(InputStream& in, TiffHandle& h)
{
    std::uint8_t magic[4];
    const bool ok =
        in.readExact(magic, 4) &&
        ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
         (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));
    in.seek(0);
    if (!ok) {
        setError("not a TIFF file");
        return false;
    }
    writeFailure = 0; // a failed save earlier on this thread is no cause of this read's errors
    TIFFOpenOptions* o = makeOptions();
    h.tif = TIFFClientOpenExt("image", "rm", &in, streamRead, streamNoWrite, streamSeek, streamClose,
                              streamSize, noMap, noUnmap, o);
    TIFFOpenOptionsFree(o);
    return h.tif != nullptr;
}

struct Layout
{
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 8, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    bool tiled = false;
    std::uint32_t tileW = 0, tileH = 0, rowsPerStrip = 0;
    int alpha = -1; // sample index of the alpha channel
    bool associated = false;
    int colourSamples = 1;
    bool direct = false; // decoded here; otherwise through the library's RGBA reader
};

bool readLayout(TIFF* tif, Layout& l)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkSet);
    l.tiled = TIFFIsTiled(tif) != 0;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileH);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
        l.rowsPerStrip = std::min(std::max(l.rowsPerStrip, 1u), l.height);
    }
    if (l.width == 0 || l.height == 0 || std::uint64_t(l.width) * l.height > maxPixelCount || l.spp == 0 ||
        l.spp > 16 || (l.tiled && (l.tileW == 0 || l.tileH == 0))) {
        setError("TIFF: unsupported size or layout");
        return false;
    }
    // A tile is decoded whole (as four-byte pixels on the library's path): one beyond the largest
    // block the library itself may allocate is damage, not an image.
    if (l.tiled && std::uint64_t(l.tileW) * l.tileH * std::max(4u, (unsigned(l.spp) * l.bps + 7) / 8) >
                       std::uint64_t(maxTiffAllocation)) {
        setError("TIFF: tiles of %ux%u pixels are too large", l.tileW, l.tileH);
        return false;
    }
    // JPEG-compressed YCbCr decodes to RGB inside the library.
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        l.photometric = PHOTOMETRIC_RGB;
    }
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        l.colourSamples = 1;
        break;
    case PHOTOMETRIC_RGB:
        l.colourSamples = 3;
        break;
    case PHOTOMETRIC_SEPARATED:
        l.colourSamples = 4;
        break;
    default:
        l.colourSamples = 0;
        break;
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (l.colourSamples && l.spp > l.colourSamples) {
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        // An unspecified extra sample right after the colour is taken for alpha.
        l.alpha = l.colourSamples;
        l.associated = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const bool intSamples = l.sampleFormat == SAMPLEFORMAT_UINT && (l.bps == 8 || l.bps == 16 || l.bps == 32);
    const bool floatSamples =
        l.sampleFormat == SAMPLEFORMAT_IEEEFP && (l.bps == 16 || l.bps == 32 || l.bps == 64);
    const bool cmyk = l.photometric != PHOTOMETRIC_SEPARATED || l.inkSet == INKSET_CMYK;
    l.direct = l.colourSamples > 0 && l.spp >= l.colourSamples && cmyk && (intSamples || floatSamples) &&
               !(floatSamples && l.photometric == PHOTOMETRIC_SEPARATED);
    if (!l.direct && (floatSamples || l.sampleFormat == SAMPLEFORMAT_INT)) {
        setError("TIFF: unsupported sample format");
        return false;
    }
    return true;
}

int filePixelType(const Layout& l)
{
    const bool alpha = l.alpha >= 0;
    if (l.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        if (l.bps == 16) return IoPixelType::RgbaHalf;
        return l.colourSamples == 1 && !alpha ? IoPixelType::GrayFloat : IoPixelType::RgbaFloat;
    }
    const bool deep = l.bps >= 16;
    if (l.colourSamples == 1 && !alpha) return deep ? IoPixelType::Gray16 : IoPixelType::Gray8;
    if (alpha) return deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8;
    return deep ? IoPixelType::Rgb16 : IoPixelType::Rgb8;
}

int resolutionDpi(TIFF* tif)
{
    float x = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !(x > 0) || !std::isfinite(x)) return 72;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double dpi = unit == RESUNIT_CENTIMETER ? x * 2.54 : x;
    if (unit == RESUNIT_NONE) dpi = 72;
    // Clamped as a number: converting a value beyond any int first is undefined.
    return int(std::clamp(dpi + 0.5, 1.0, 32767.0));
}

// A buffer made without clearing its bytes. Every byte of a strip or tile that is used is decoded
// first, and clearing would touch all the memory a damaged file merely declares before its data
// turns out to be missing.
template <class T> class DecodeBuffer
{
public:
    T* data() { return bytes.get(); }
    void ensure(std::size_t count)
    {
        if (count <= capacity) return;
        bytes = std::make_unique_for_overwrite<T[]>(count);
        capacity = count;
    }

private:
    std::unique_ptr<T[]> bytes;
    std::size_t capacity = 0;
};

// One band of rows (a strip or a row of tiles) with every pixel's samples interleaved.
class BandReader
{
public:
    BandReader(TIFF* tif, const Layout& l) : tif(tif), l(l)
    {
        sampleBytes = l.bps / 8;
        pixelBytes = std::size_t(sampleBytes) * l.spp;
        bandRows = l.tiled ? l.tileH : l.rowsPerStrip;
    }

    std::uint32_t rowsPerBand() const { return bandRows; }

    // Fills the band that starts at row firstRow; false on a decoding error.
    bool read(std::uint32_t firstRow, DecodeBuffer<std::uint8_t>& band)
    {
        const std::size_t rowBytes = pixelBytes * l.width;
        // A tile may reach below the image; only the rows inside it are kept.
        const std::uint32_t rows = std::min(bandRows, l.height - firstRow);
        band.ensure(rowBytes * rows);
        const int planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
        const std::size_t chunkPixelBytes = planes > 1 ? std::size_t(sampleBytes) : pixelBytes;
        if (!l.tiled) {
            const tmsize_t stripBytes = TIFFStripSize(tif);
            if (stripBytes <= 0) return false;
            chunk.ensure(std::size_t(stripBytes));
            for (int p = 0; p < planes; ++p) {
                const std::uint32_t strip = TIFFComputeStrip(tif, firstRow, std::uint16_t(p));
                const tmsize_t got = TIFFReadEncodedStrip(tif, strip, chunk.data(), stripBytes);
                if (got < tmsize_t(chunkPixelBytes * l.width * rows)) return false;
                scatter(chunk.data(), chunkPixelBytes * l.width, 0, l.width, rows, p, planes, band);
            }
            return true;
        }
        const tmsize_t tileBytes = TIFFTileSize(tif);
        if (tileBytes <= 0) return false;
        chunk.ensure(std::size_t(tileBytes));
        for (std::uint32_t x = 0; x < l.width; x += l.tileW) {
            for (int p = 0; p < planes; ++p) {
                const std::uint32_t tile = TIFFComputeTile(tif, x, firstRow, 0, std::uint16_t(p));
                if (TIFFReadEncodedTile(tif, tile, chunk.data(), tileBytes) < 0) return false;
                const std::uint32_t cols = std::min(l.tileW, l.width - x);
                scatter(chunk.data(), chunkPixelBytes * l.tileW, x, cols, rows, p, planes, band);
            }
        }
        return true;
    }

private:
    // Copies a rows x cols block (one plane of a separate layout, or whole pixels) into the band.
    void scatter(const std::uint8_t* src, std::size_t srcStride, std::uint32_t x0, std::uint32_t cols,
                 std::uint32_t rows, int plane, int planes, DecodeBuffer<std::uint8_t>& band) const
    {
        const std::size_t rowBytes = pixelBytes * l.width;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* s = src + srcStride * r;
            std::uint8_t* d = band.data() + rowBytes * r + pixelBytes * x0;
            if (planes == 1) {
                std::memcpy(d, s, pixelBytes * cols);
                continue;
            }
            for (std::uint32_t c = 0; c < cols; ++c)
                std::memcpy(d + pixelBytes * c + std::size_t(sampleBytes) * plane,
                            s + std::size_t(sampleBytes) * c, std::size_t(sampleBytes));
        }
    }

    TIFF* tif;
    const Layout& l;
    int sampleBytes;
    std::size_t pixelBytes;
    std::uint32_t bandRows;
    DecodeBuffer<std::uint8_t> chunk;
};

// One file row of interleaved samples to R, G, B, A of the delivery's kind.
template <class In, class Out> void toRgba(const Layout& l, const In* s, Out* d, double maxIn, double maxOut)
{
    const double scale = maxOut / maxIn;
    for (std::uint32_t x = 0; x < l.width; ++x, s += l.spp, d += 4) {
        double c[4];
        if (l.colourSamples == 1) {
            double v = double(s[0]);
            if (l.photometric == PHOTOMETRIC_MINISWHITE) v = maxIn - v;
            c[0] = c[1] = c[2] = v;
        } else if (l.colourSamples == 3) {
            c[0] = double(s[0]), c[1] = double(s[1]), c[2] = double(s[2]);
        } else {
            // Ink coverage to light, without a profile.
            const double k = maxIn - double(s[3]);
            c[0] = (maxIn - double(s[0])) * k / maxIn;
            c[1] = (maxIn - double(s[1])) * k / maxIn;
            c[2] = (maxIn - double(s[2])) * k / maxIn;
        }
        c[3] = l.alpha >= 0 ? double(s[l.alpha]) : maxIn;
        if (l.associated && c[3] > 0)
            for (int i = 0; i < 3; ++i) c[i] = std::min(c[i] * maxIn / c[3], maxIn);
        for (int i = 0; i < 4; ++i) {
            const double v = c[i] * scale;
            if constexpr (std::is_floating_point_v<Out>)
                d[i] = Out(v);
            else
                d[i] = Out(std::clamp(v + 0.5, 0.0, maxOut));
        }
    }
}

bool loadDirect(TIFF* tif, const Layout& l, RowDelivery& delivery, const std::vector<std::uint8_t>* icc,
                int outW, int outH)
{
    const bool isFloat = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
    const SampleKind kind = isFloat ? SampleKind::F32 : (l.bps == 8 ? SampleKind::U8 : SampleKind::U16);
    if (!delivery.start(int(l.width), int(l.height), kind, outW, outH, icc)) return false;
    BandReader reader(tif, l);
    DecodeBuffer<std::uint8_t> band;
    std::vector<std::uint8_t> row8;
    std::vector<std::uint16_t> row16;
    std::vector<float> rowF, widened;
    const std::size_t pixelBytes = std::size_t(l.bps / 8) * l.spp;
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += reader.rowsPerBand()) {
        if (!reader.read(y0, band)) {
            if (lastError().empty()) setError("TIFF: cannot decode rows from %u", y0);
            return false;
        }
        const std::uint32_t rows = std::min(reader.rowsPerBand(), l.height - y0);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* src = band.data() + pixelBytes * l.width * r;
            const void* out = nullptr;
            if (isFloat) {
                rowF.resize(std::size_t(l.width) * 4);
                widened.resize(std::size_t(l.width) * l.spp);
                for (std::size_t i = 0; i < widened.size(); ++i) {
                    if (l.bps == 16)
                        widened[i] = halfToFloat(reinterpret_cast<const std::uint16_t*>(src)[i]);
                    else if (l.bps == 32)
                        widened[i] = reinterpret_cast<const float*>(src)[i];
                    else
                        widened[i] = float(reinterpret_cast<const double*>(src)[i]);
                }
                toRgba(l, widened.data(), rowF.data(), 1.0, 1.0);
                out = rowF.data();
            } else if (l.bps == 8) {
                row8.resize(std::size_t(l.width) * 4);
                toRgba(l, src, row8.data(), 255.0, 255.0);
                out = row8.data();
            } else {
                row16.resize(std::size_t(l.width) * 4);
                if (l.bps == 16)
                    toRgba(l, reinterpret_cast<const std::uint16_t*>(src), row16.data(), 65535.0, 65535.0);
                else
                    toRgba(l, reinterpret_cast<const std::uint32_t*>(src), row16.data(), 4294967295.0,
                           65535.0);
                out = row16.data();
            }
            if (!delivery.pushRow(out)) return false;
        }
    }
    return delivery.finish();
}

// Palettes, low bit depths, subsampled YCbCr, Lab and the like, through the library's RGBA reader
// (associated alpha, bottom-up within each strip or tile).
bool loadThroughRgba(TIFF* tif, const Layout& l, RowDelivery& delivery, int outW, int outH)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        setError("TIFF: %s", message);
        return false;
    }
    if (!delivery.start(int(l.width), int(l.height), SampleKind::U8, outW, outH)) return false;
    const std::uint32_t bandRows = l.tiled ? l.tileH : l.rowsPerStrip;
    const std::uint32_t bandCols = l.tiled ? l.tileW : l.width;
    DecodeBuffer<std::uint32_t> raster;
    raster.ensure(std::size_t(bandRows) * bandCols);
    DecodeBuffer<std::uint8_t> band;
    band.ensure(std::size_t(std::min(bandRows, l.height)) * l.width * 4);
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += bandRows) {
        const std::uint32_t rows = std::min(bandRows, l.height - y0);
        for (std::uint32_t x0 = 0; x0 < l.width; x0 += bandCols) {
            // Stop at the first damaged block: the plain calls fill it with black and succeed.
            const int ok = l.tiled ? TIFFReadRGBATileExt(tif, x0, y0, raster.data(), 1)
                                   : TIFFReadRGBAStripExt(tif, y0, raster.data(), 1);
            if (!ok) return false;
            const std::uint32_t cols = std::min(bandCols, l.width - x0);
            const std::uint32_t filled = l.tiled ? bandRows : rows;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* s = raster.data() + std::size_t(filled - 1 - r) * bandCols;
                std::uint8_t* d = band.data() + (std::size_t(r) * l.width + x0) * 4;
                for (std::uint32_t c = 0; c < cols; ++c, d += 4) {
                    const std::uint32_t v = s[c];
                    const int a = int(TIFFGetA(v));
                    int rgb[3] = {int(TIFFGetR(v)), int(TIFFGetG(v)), int(TIFFGetB(v))};
                    if (a > 0 && a < 255)
                        for (int& k : rgb) k = std::min(255, (k * 255 + a / 2) / a);
                    d[0] = std::uint8_t(rgb[0]), d[1] = std::uint8_t(rgb[1]), d[2] = std::uint8_t(rgb[2]);
                    d[3] = std::uint8_t(a);
                }
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!delivery.pushRow(band.data() + std::size_t(r) * l.width * 4)) return false;
    }
    return delivery.finish();
}

// The most one compressed byte can expand to: deflate's limit is 1032, PackBits' 64 (two bytes
// give 128); the others (LZW, JPEG, fax, newer codecs) get a generous bound of their own.
std::uint64_t expansionLimit(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_PACKBITS:
        return 64;
    default:
        return 4096;
    }
}

// Whether the buffers one strip or tile (and one band of rows) needs could be filled from a file this
// size. A few bytes that declare a vast strip or a vast row are a decompression bomb: refused
// before anything is allocated, however many pixels the header claims. Small files keep a floor,
// so a plain image with one big strip of flat colour still loads.
bool fitsTheFile(TIFF* tif, const Layout& l, std::uint64_t fileBytes)
{
    constexpr std::uint64_t floorBytes = std::uint64_t(64) << 20;
    const std::uint64_t allowed = std::max(floorBytes, expansionLimit(l.compression) * fileBytes);
    const std::uint64_t sampleBytes = std::max<std::uint64_t>(1, (std::uint64_t(l.bps) + 7) / 8);
    const std::uint64_t bandRows = l.tiled ? l.tileH : l.rowsPerStrip;
    const std::uint64_t bandCols = l.tiled ? l.tileW : l.width;
    // The direct path holds a block as decoded plus one band of whole rows; the RGBA path holds a
    // block as four-byte pixels plus a band of them.
    const std::uint64_t block = l.direct ? std::uint64_t(l.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif))
                                         : bandRows * bandCols * 4;
    const std::uint64_t pixelBytes = l.direct ? sampleBytes * l.spp : 4;
    const std::uint64_t band = std::min<std::uint64_t>(bandRows, l.height) * l.width * pixelBytes;
    if (block > allowed || band > allowed) {
        setError("TIFF: %ux%u pixels in blocks of %llu bytes cannot come from a file of %llu bytes", l.width,
                 l.height, static_cast<unsigned long long>(block), static_cast<unsigned long long>(fileBytes));
        return false;
    }
    return true;
}

} // namespace

bool loadTiff(IORecord& rec, InputStream& in)
{
    TiffHandle h;
    if (!openForReading(in, h)) return false;
    Layout l;
    if (!readLayout(h.tif, l)) return false;
    rec.width = int(l.width);
    rec.height = int(l.height);
    rec.pixelFormat = filePixelType(l);
    rec.resolutionX = rec.resolutionY = resolutionDpi(h.tif) << 16;
    rec.outWidth = rec.outHeight = 0;
    if (rec.infoOnly) return true;

    std::vector<std::uint8_t> icc;
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData && iccLength > 0)
        icc.assign(static_cast<const std::uint8_t*>(iccData),
                   static_cast<const std::uint8_t*>(iccData) + iccLength);
    const bool isFloat = l.sampleFormat == SAMPLEFORMAT_IEEEFP;
    const bool cmyk = l.photometric == PHOTOMETRIC_SEPARATED;
    // Float pixels reach the host through its transform; CMYK profiles do not fit RGB pixels.
    if (!isFloat && !cmyk) deliverIccProfile(rec, icc.data(), icc.size());
    deliverExifOfTiffFile(rec, in);

    RowDelivery delivery(rec);
    if (!delivery.wantsPixels()) return true;
    if (!fitsTheFile(h.tif, l, in.size())) return false;
    int outW, outH;
    fitSize(int(l.width), int(l.height), rec.maxWidth, rec.maxHeight, outW, outH);
    return l.direct ? loadDirect(h.tif, l, delivery, &icc, outW, outH)
                    : loadThroughRgba(h.tif, l, delivery, outW, outH);
}

bool readTiffXmp(IORecord& rec, InputStream& in)
{
    TiffHandle h;
    if (!openForReading(in, h)) return false;
    std::uint32_t length = 0;
    void* data = nullptr;
    if (!TIFFGetField(h.tif, TIFFTAG_XMLPACKET, &length, &data) || !data || length == 0) return false;
    return copyXmpToHost(rec, static_cast<const char*>(data), length);
}

// ---- Writing ----

namespace {

struct PageFormat
{
    int hostType; // row type asked of the host
    std::uint16_t bps;
    std::uint16_t sampleFormat;
};

PageFormat pageFormat(int writeType)
{
    switch (writeType) {
    case IoPixelType::Rgba16:
    case IoPixelType::Rgba16Signed:
        return {IoPixelType::Rgba16, 16, SAMPLEFORMAT_UINT};
    case IoPixelType::RgbaHalf:
        return {IoPixelType::RgbaHalf, 16, SAMPLEFORMAT_IEEEFP};
    case IoPixelType::RgbaFloat:
        return {IoPixelType::RgbaFloat, 32, SAMPLEFORMAT_IEEEFP};
    default:
        return {IoPixelType::Rgba8, 8, SAMPLEFORMAT_UINT};
    }
}

// The bytes one value of a TIFF field type takes (BigTIFF's 8-byte types included); 0 for types a
// directory cannot hold.
std::size_t typeBytes(int type)
{
    static const std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type >= 1 && type <= 18 ? sizes[type] : 0;
}

// One little-endian directory (classic or BigTIFF) of the given fields, laid out to start at
// offset `at`, with its values as they came: the library would pass rationals through float
// and loses their numerator and denominator.
std::vector<std::uint8_t> encodeDirectory(std::vector<const ExifField*> fields, std::uint64_t at, bool bigTiff)
{
    std::sort(fields.begin(), fields.end(), [](const ExifField* a, const ExifField* b) { return a->tag < b->tag; });
    fields.erase(std::unique(fields.begin(), fields.end(),
                             [](const ExifField* a, const ExifField* b) { return a->tag == b->tag; }),
                 fields.end());
    const std::size_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12, inlineBytes = bigTiff ? 8 : 4;
    std::vector<std::uint8_t> out(countBytes + entryBytes * fields.size() + inlineBytes, 0);
    const auto put = [&](std::size_t pos, std::uint64_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) out[pos + i] = std::uint8_t(v >> (8 * i));
    };
    put(0, fields.size(), countBytes);
    std::size_t entry = countBytes;
    for (const ExifField* f : fields) {
        put(entry, f->tag, 2);
        put(entry + 2, std::uint16_t(f->type), 2);
        put(entry + 4, f->count, bigTiff ? 8 : 4);
        const std::size_t value = entry + (bigTiff ? 12 : 8);
        if (f->bytes.size() <= inlineBytes) {
            std::memcpy(&out[value], f->bytes.data(), f->bytes.size());
        } else {
            if (out.size() % 2) out.push_back(0); // values start on a word boundary
            put(value, at + out.size(), inlineBytes);
            out.insert(out.end(), f->bytes.begin(), f->bytes.end());
        }
        entry += entryBytes;
    }
    return out;
}

// Appends the EXIF and GPS directories to the file before the library writes the image, and
// returns their offsets (0 for none) for the image directory to point at. The library appends
// its own data at the end of the file, after these.
bool writeExifDirectories(std::FILE* file, bool bigTiff, const std::vector<ExifField>& fields,
                          std::uint64_t& exifOffset, std::uint64_t& gpsOffset)
{
    exifOffset = gpsOffset = 0;
    for (const ExifField::Directory dir : {ExifField::Exif, ExifField::Gps}) {
        std::vector<const ExifField*> mine;
        for (const ExifField& f : fields)
            if (f.directory == dir && typeBytes(f.type) && f.bytes.size() == f.count * typeBytes(f.type))
                mine.push_back(&f);
        if (mine.empty()) continue;
        if (std::fseek(file, 0, SEEK_END) != 0) return false;
        long end = std::ftell(file);
        // The header the library writes at the start is never overlapped, even when it is
        // written only later.
        const long header = bigTiff ? 16 : 8;
        const long start = std::max(end, header) + (std::max(end, header) % 2);
        for (; end < start; ++end)
            if (std::fputc(0, file) == EOF) return false;
        const std::vector<std::uint8_t> bytes = encodeDirectory(mine, std::uint64_t(start), bigTiff);
        if (!bigTiff && std::uint64_t(start) + bytes.size() > 0xFFFFFFFFu) return false;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
        (dir == ExifField::Exif ? exifOffset : gpsOffset) = std::uint64_t(start);
    }
    return std::fflush(file) == 0;
}

// Adds the primary image's fields to the image directory the library wrote, with their values as
// they came: the library knows few of these tags and would pass rationals through float. The
// directory is written anew at the end of the file with the library's entries and ours (the
// library's win where both have a tag), and the header points at it; the old one stays unused.
// Only for a file of one image directory.
bool addPrimaryFields(std::FILE* file, bool bigTiff, const std::vector<ExifField>& fields)
{
    std::vector<const ExifField*> mine;
    for (const ExifField& f : fields)
        if (f.directory == ExifField::Primary && f.tag != TIFFTAG_SOFTWARE && typeBytes(f.type) &&
            f.bytes.size() == f.count * typeBytes(f.type))
            mine.push_back(&f);
    if (mine.empty()) return true;

    const std::size_t wordBytes = bigTiff ? 8 : 4, countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
    const auto read = [&](std::uint64_t at, std::uint64_t n, std::vector<std::uint8_t>& out) {
        out.resize(n);
        return std::fseek(file, long(at), SEEK_SET) == 0 && std::fread(out.data(), 1, n, file) == n;
    };
    const auto number = [](const std::uint8_t* p, std::size_t bytes) {
        std::uint64_t v = 0;
        for (std::size_t i = bytes; i-- > 0;) v = v << 8 | p[i];
        return v;
    };
    const std::uint64_t headerOffsetAt = bigTiff ? 8 : 4;
    std::vector<std::uint8_t> b;
    if (!read(headerOffsetAt, wordBytes, b)) return false;
    const std::uint64_t ifd = number(b.data(), wordBytes);
    if (!read(ifd, countBytes, b)) return false;
    const std::uint64_t entries = number(b.data(), countBytes);
    std::vector<std::uint8_t> table;
    if (entries > 1000 || !read(ifd + countBytes, entries * entryBytes, table)) return false;

    std::vector<ExifField> written(entries);
    std::vector<const ExifField*> all;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &table[i * entryBytes];
        ExifField& f = written[i];
        f.directory = ExifField::Primary;
        f.tag = std::uint16_t(number(e, 2));
        f.type = int(number(e + 2, 2));
        f.count = std::uint32_t(number(e + 4, bigTiff ? 8 : 4));
        const std::uint64_t size = std::uint64_t(f.count) * typeBytes(f.type);
        const std::uint8_t* value = e + (bigTiff ? 12 : 8);
        if (size == 0)
            return false;
        else if (size <= wordBytes)
            f.bytes.assign(value, value + size);
        else if (!read(number(value, wordBytes), size, f.bytes))
            return false;
        all.push_back(&f);
    }
    for (const ExifField* f : mine)
        if (std::none_of(written.begin(), written.end(), [&](const ExifField& w) { return w.tag == f->tag; }))
            all.push_back(f);

    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    long end = std::ftell(file);
    if (end < 0) return false;
    if (end % 2 != 0) {
        if (std::fputc(0, file) == EOF) return false;
        ++end;
    }
    const std::vector<std::uint8_t> bytes = encodeDirectory(all, std::uint64_t(end), bigTiff);
    if (!bigTiff && std::uint64_t(end) + bytes.size() > 0xFFFFFFFFu) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    std::uint8_t offset[8];
    for (std::size_t i = 0; i < wordBytes; ++i) offset[i] = std::uint8_t(std::uint64_t(end) >> (8 * i));
    return std::fseek(file, long(headerOffsetAt), SEEK_SET) == 0 &&
           std::fwrite(offset, 1, wordBytes, file) == wordBytes && std::fflush(file) == 0;
}

// The strips of a page, compressed side by side. libtiff deflates strip after strip on the
// thread that writes, which made the compression the largest serial part of a large save. Here
// a few threads of the writer's own (a plug-in cannot reach the host's pool) apply the page's
// predictor and deflate each strip, with the level libtiff would use for the page, and the
// writing thread hands the finished strips to libtiff in their order. At most a few strips per
// thread are in memory at a time.
class StripWriter
{
public:
    StripWriter(TIFF* tif, const PageFormat& format, std::size_t rowBytes, std::uint32_t rowsPerStrip,
                std::uint32_t stripCount)
        : tif(tif), rowBytes(rowBytes), bytesPerSample(format.bps / 8),
          floatPredictor(format.sampleFormat == SAMPLEFORMAT_IEEEFP)
    {
        // A run bounded in its threads has its pool's workers already: the writing thread
        // compresses the strips itself.
        const std::uint32_t threads =
            platform::threadCap() > 0
                ? 1u
                : std::min<std::uint32_t>({std::uint32_t(platform::processorCount()), 8u, stripCount});
        slots.resize(std::size_t(std::max<std::uint32_t>(threads, 1) * 2));
        for (Slot& s : slots) s.raw = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * rowsPerStrip);
        try {
            if (threads > 1)
                for (std::uint32_t i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No further thread: the ones there are do the work (none: the writing thread does).
        }
    }

    ~StripWriter()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& t : workers) t.join();
    }

    StripWriter(const StripWriter&) = delete;
    StripWriter& operator=(const StripWriter&) = delete;

    // The buffer strip `strip` is filled in; the strip that used it before is written first.
    // Null when a strip before it could not be compressed or written.
    std::uint8_t* buffer(std::uint32_t strip)
    {
        Slot& s = slots[strip % slots.size()];
        if (s.held && !writeSlot(s)) return nullptr;
        return s.raw.get();
    }

    // Strip `strip` holds `rows` rows in its buffer now.
    void queue(std::uint32_t strip, std::uint32_t rows)
    {
        Slot& s = slots[strip % slots.size()];
        s.strip = strip;
        s.rows = rows;
        s.held = true;
        if (workers.empty()) {
            compressHere(s);
            return;
        }
        {
            std::lock_guard lock(mutex);
            s.done = false;
            pending.push_back(&s);
        }
        changed.notify_one();
    }

    // Writes the strips still held, in order; false when one could not be compressed or written.
    bool finish()
    {
        const std::size_t first = next;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            Slot& s = slots[(first + i) % slots.size()];
            if (s.held && !writeSlot(s)) return false;
        }
        return true;
    }

private:
    struct Slot
    {
        std::unique_ptr<std::uint8_t[]> raw;
        std::vector<std::uint8_t> packed;
        std::size_t packedBytes = 0; // 0: the compression failed
        std::uint32_t strip = 0, rows = 0;
        bool held = false; // queued and not yet written (the writing thread's own)
        bool done = false; // compressed (under the mutex)
    };

    bool writeSlot(Slot& s)
    {
        if (!workers.empty()) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return s.done; });
        }
        s.held = false;
        next = (s.strip + 1) % slots.size();
        if (s.packedBytes == 0) {
            setError("TIFF: cannot compress strip %u", unsigned(s.strip));
            return false;
        }
        return TIFFWriteRawStrip(tif, s.strip, s.packed.data(), tmsize_t(s.packedBytes)) == tmsize_t(s.packedBytes);
    }

    void work()
    {
        libdeflate_compressor* const c = libdeflate_alloc_compressor(zipLevel);
        for (;;) {
            Slot* s = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || !pending.empty(); });
                if (pending.empty()) break;
                s = pending.front();
                pending.pop_front();
            }
            compress(*s, c);
            {
                std::lock_guard lock(mutex);
                s->done = true;
            }
            changed.notify_all();
        }
        libdeflate_free_compressor(c);
    }

    void compressHere(Slot& s)
    {
        if (!serial) serial.reset(libdeflate_alloc_compressor(zipLevel));
        compress(s, serial.get());
    }

    void compress(Slot& s, libdeflate_compressor* c) const
    {
        s.packedBytes = 0;
        if (!c) return;
        const std::size_t bytes = rowBytes * s.rows;
        for (std::uint32_t r = 0; r < s.rows; ++r) predict(s.raw.get() + r * rowBytes);
        s.packed.resize(libdeflate_zlib_compress_bound(c, bytes));
        s.packedBytes = libdeflate_zlib_compress(c, s.raw.get(), bytes, s.packed.data(), s.packed.size());
    }

    // The differencing libtiff's encoder applies to each row before deflating: horizontal on the
    // samples of the same channel (4 samples a pixel), or for floats the bytes of each value split
    // into planes (most significant first), then horizontal on the bytes.
    void predict(std::uint8_t* row) const
    {
        constexpr std::size_t stride = 4;
        if (floatPredictor) {
            const std::size_t values = rowBytes / bytesPerSample;
            thread_local std::vector<std::uint8_t> copy;
            copy.assign(row, row + rowBytes);
            for (std::size_t v = 0; v < values; ++v)
                for (std::size_t b = 0; b < bytesPerSample; ++b)
                    row[(bytesPerSample - b - 1) * values + v] = copy[bytesPerSample * v + b];
            for (std::size_t i = rowBytes - 1; i >= stride; --i) row[i] = std::uint8_t(row[i] - row[i - stride]);
        } else if (bytesPerSample == 2) {
            const std::size_t words = rowBytes / 2;
            std::uint16_t w[2];
            for (std::size_t i = words - 1; i >= stride; --i) {
                std::memcpy(&w[0], row + 2 * i, 2);
                std::memcpy(&w[1], row + 2 * (i - stride), 2);
                w[0] = std::uint16_t(w[0] - w[1]);
                std::memcpy(row + 2 * i, &w[0], 2);
            }
        } else {
            for (std::size_t i = rowBytes - 1; i >= stride; --i) row[i] = std::uint8_t(row[i] - row[i - stride]);
        }
    }

    struct FreeCompressor
    {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };

    // The page's TIFFTAG_ZIPQUALITY; libtiff hands it to the same library as its level.
    static constexpr int zipLevel = 5;

    TIFF* tif;
    std::size_t rowBytes;
    std::size_t bytesPerSample;
    bool floatPredictor;
    std::vector<Slot> slots;
    std::size_t next = 0; // the slot of the next strip to write
    std::unique_ptr<libdeflate_compressor, FreeCompressor> serial;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot*> pending;
    bool stopping = false;
};

struct PageMetadata
{
    const std::vector<std::uint8_t>* icc = nullptr;
    const std::string* xmp = nullptr;
    std::uint64_t exifOffset = 0;
    std::uint64_t gpsOffset = 0;
};

bool writePage(TIFF* tif, const IORecord& rec, RowSource& rows, const PageFormat& format,
               const PageMetadata& meta, bool progressOnRows)
{
    const int width = rows.width(), height = rows.height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, format.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 5);
    TIFFSetField(tif, TIFFTAG_PREDICTOR,
                 format.sampleFormat == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const double dpi = rec.resolutionX > 0 ? rec.resolutionX / 65536.0 : 72.0;
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, rec.resolutionY > 0 ? rec.resolutionY / 65536.0 : dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (rec.programName && rec.programName[0]) TIFFSetField(tif, TIFFTAG_SOFTWARE, rec.programName);
    // Float rows are linear values in the host's reference space, which no output profile describes.
    if (meta.icc && !meta.icc->empty() && format.sampleFormat != SAMPLEFORMAT_IEEEFP)
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(meta.icc->size()), meta.icc->data());
    if (meta.xmp && !meta.xmp->empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(meta.xmp->size()), meta.xmp->data());
    if (meta.exifOffset) TIFFSetField(tif, TIFFTAG_EXIFIFD, meta.exifOffset);
    if (meta.gpsOffset) TIFFSetField(tif, TIFFTAG_GPSIFD, meta.gpsOffset);
    const std::size_t rowBytes = std::size_t(width) * 4 * (format.bps / 8);
    const std::uint32_t rowsPerStrip = std::uint32_t(std::max<std::size_t>(1, (256 * 1024) / rowBytes));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    const std::uint32_t stripCount = (std::uint32_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    StripWriter strips(tif, format, rowBytes, rowsPerStrip, stripCount);
    std::uint8_t* strip = nullptr;
    ProgressReporter progress(rec, height);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t inStrip = std::uint32_t(y) % rowsPerStrip + 1;
        if (inStrip == 1 && !(strip = strips.buffer(std::uint32_t(y) / rowsPerStrip))) return false;
        const void* row = rows.row(y);
        if (!row) return false;
        std::uint8_t* const out = strip + std::size_t(inStrip - 1) * rowBytes;
        if (format.hostType == IoPixelType::Rgba8) {
            const auto* s = static_cast<const std::uint8_t*>(row);
            for (int x = 0; x < width; ++x, s += 4) {
                std::uint8_t* d = &out[std::size_t(x) * 4];
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = std::uint8_t(255 - s[3]);
            }
        } else if (format.hostType == IoPixelType::Rgba16) {
            const auto* s = static_cast<const std::uint16_t*>(row);
            auto* d = reinterpret_cast<std::uint16_t*>(out);
            for (int x = 0; x < width; ++x, s += 4, d += 4) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = std::uint16_t(65535 - s[3]);
            }
        } else {
            // Half and float rows keep their opacity; only B and R change places.
            const std::size_t sample = format.bps / 8;
            const auto* s = static_cast<const std::uint8_t*>(row);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = s + std::size_t(x) * 4 * sample;
                std::uint8_t* d = &out[std::size_t(x) * 4 * sample];
                std::memcpy(d, p + 2 * sample, sample);
                std::memcpy(d + sample, p + sample, sample);
                std::memcpy(d + 2 * sample, p, sample);
                std::memcpy(d + 3 * sample, p + 3 * sample, sample);
            }
        }
        if (inStrip == rowsPerStrip || y + 1 == height) strips.queue(std::uint32_t(y) / rowsPerStrip, inStrip);
        if (progressOnRows) progress.step(y + 1);
    }
    return strips.finish() && TIFFWriteDirectory(tif) == 1;
}

TIFF* openForWriting(std::FILE* f, bool bigTiff)
{
    writeFailure = 0;
    TIFFOpenOptions* o = makeOptions();
    TIFF* tif = TIFFClientOpenExt("image", bigTiff ? "wl8" : "wl", f, fileRead, fileWrite, fileSeek,
                                  streamClose, fileSize, noMap, noUnmap, o);
    TIFFOpenOptionsFree(o);
    return tif;
}

bool validPage(int width, int height)
{
    if (width <= 0 || height <= 0) {
        setError("TIFF: cannot write %dx%d", width, height);
        return false;
    }
    return true;
}

} // namespace

bool classicTiffTooSmallFor(int width, int height, int bitsPerSample)
{
    // A classic TIFF addresses its bytes with 32 bits. Deflate leaves noise-like pixels as large
    // as they came (and adds a little), so whether the file stays under 4 GiB is only known once
    // written: a page whose pixels alone pass it, less room for the directories and the
    // metadata, is written as BigTIFF from the start rather than failing at the end.
    constexpr std::uint64_t classicLimit = 0xFFFFFFFFull;
    constexpr std::uint64_t room = std::uint64_t(64) << 20;
    const std::uint64_t pixels = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    const std::uint64_t bytes = pixels * 4u * std::uint64_t(std::max(bitsPerSample, 8) / 8);
    return bytes + bytes / 256 > classicLimit - room;
}

bool saveTiff(IORecord& rec, bool bigTiff)
{
    if (!validPage(rec.width, rec.height)) return false;
    const PageFormat format = pageFormat(rec.writePixelFormat ? rec.writePixelFormat : rec.requestedFormat);
    if (!bigTiff && classicTiffTooSmallFor(rec.width, rec.height, format.bps)) bigTiff = true;
    RowSource rows(rec, recordFeed(rec), format.hostType);
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    TiffHandle h;
    h.tif = openForWriting(file.stream(), bigTiff);
    if (!h.tif) return false;
    const std::vector<std::uint8_t> icc = iccProfileToSave(rec);
    const std::string xmp = xmpPacketToSave(rec);
    const std::vector<ExifField> exif = exifFieldsToSave(rec, rec.width, rec.height);
    PageMetadata meta{&icc, &xmp, 0, 0};
    if (!writeExifDirectories(file.stream(), bigTiff, exif, meta.exifOffset, meta.gpsOffset)) {
        setError("TIFF: cannot write the EXIF directory");
        return false;
    }
    if (!writePage(h.tif, rec, rows, format, meta, true)) return false;
    if (!h.close()) return false;
    if (!addPrimaryFields(file.stream(), bigTiff, exif)) {
        setError("TIFF: cannot write the image's EXIF fields");
        return false;
    }
    return file.commit();
}

bool saveTiffPages(IORecord& rec)
{
    if (!rec.layerProvider) {
        setError("TIFF: no pages");
        return false;
    }
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    TiffHandle h;
    h.tif = openForWriting(file.stream(), false);
    if (!h.tif) return false;
    const std::vector<std::uint8_t> icc = iccProfileToSave(rec);
    const PageMetadata meta{&icc, nullptr, 0, 0};
    int pages = 0;
    for (;;) {
        LayerDescriptor page{};
        page.name = "";
        page.pixelType = IoPixelType::Rgba8;
        rec.layerProvider(&page);
        if (!page.rowGetter) break;
        if (!validPage(page.width, page.height)) return false;
        const PageFormat format = pageFormat(page.pixelType);
        RowSource rows(rec, layerFeed(page), format.hostType);
        if (!writePage(h.tif, rec, rows, format, meta, false)) return false;
        ++pages;
        if (rec.progress) rec.progress(pages, pages + 1);
    }
    if (pages == 0) {
        setError("TIFF: the provider gave no page");
        return false;
    }
    if (!h.close()) return false;
    return file.commit();
}

} // namespace norv::common
