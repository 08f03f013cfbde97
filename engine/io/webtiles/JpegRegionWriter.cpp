#include "engine/io/webtiles/JpegRegionWriter.h"

#include "engine/io/webtiles/TileRowReader.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "platform/files.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace norv::webtiles {

namespace {

// libjpeg's fatal errors (a failed write on a full disk among them) jump back into encode(),
// crossing only the library's own C frames; the message is kept for the log line.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int systemError; // errno of a failed write of the file, else 0
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    error->systemError = cinfo->err->msg_code == JERR_FILE_WRITE ? errno : 0;
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

void silentMessage(j_common_ptr) {}

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

template <class V> struct Encode
{
    jpeg_compress_struct cinfo;
    ErrorManager error;
    std::FILE* file;
    RowReader<V>* reader;
    PixelRgba8* pixels;
    int width;
    int height;
    int quality;
    int y0;
};

// Every libjpeg call of one file. Only trivially destructible state lives here, so the library's
// jump back needs nothing unwound; exceptions of the row reader pass through to the caller.
template <class V> bool encode(Encode<V>& e)
{
    jpeg_compress_struct& cinfo = e.cinfo;
    cinfo.err = jpeg_std_error(&e.error.base);
    e.error.base.error_exit = errorExit;
    e.error.base.output_message = silentMessage;
    if (setjmp(e.error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, e.file);
    cinfo.image_width = JDIMENSION(e.width);
    cinfo.image_height = JDIMENSION(e.height);
    // The rows go to the library as they are stored, blue, green, red and a fourth byte it skips:
    // its colour conversion takes the same three bytes of each pixel as from separate RGB rows,
    // without a copy of every row into that order first.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = 72;
    cinfo.Y_density = 72;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1];
        if constexpr (V::format == TileFormat::U8 && !V::stream) {
            // An 8-bit row in memory is already in that form: read in place.
            rows[0] = const_cast<JSAMPLE*>(e.reader->inPlace(e.y0 + int(cinfo.next_scanline)));
        } else {
            e.reader->read(e.y0 + int(cinfo.next_scanline), e.pixels);
            rows[0] = reinterpret_cast<JSAMPLE*>(e.pixels);
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A failed file is removed unless the path names something else than a regular file: a link
// or device stays as it is. errno keeps the failure's cause.
void removePartialFile(const std::string& path)
{
    const int cause = errno;
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular)
        std::filesystem::remove(path, ec);
    errno = cause;
}

} // namespace

bool tileFormatOf(int pixelType, TileFormat& format)
{
    switch (pixelType) {
    case PixelType::Rgba8:
        format = TileFormat::U8;
        return true;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        format = TileFormat::U16;
        return true;
    case PixelType::RgbaHalf:
        format = TileFormat::F16;
        return true;
    case PixelType::RgbaFloat:
        format = TileFormat::F32;
        return true;
    default:
        return false;
    }
}

template <class V>
int writeJpegRegion(const std::string& path, int width, int height, int quality, TileSourceImage<V>& image,
                    int x0, int y0, const PixelConverter* converter)
{
    errno = 0;
    TileFormat format;
    if (!tileFormatOf(image.pixelType(), format) || format != V::format) return 0;
    if (width < 1 || height < 1 || x0 < 0 || y0 < 0 || std::int64_t(x0) + width > image.width() ||
        std::int64_t(y0) + height > image.height())
        return 0;
    // Never through a link: the tile folder may hold names someone else put there.
    std::unique_ptr<std::FILE, FileCloser> file(platform::openRegularFileForWriting(path));
    if (!file) {
        const int cause = errno;
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        errno = cause;
        return 0;
    }
    bool ok = false;
    int cause = 0;
    try {
        std::vector<PixelRgba8> pixels(std::size_t(width), PixelRgba8{0, 0, 0, 0});
        RowReader<V> reader(image, x0, width, converter);
        auto e = std::make_unique<Encode<V>>();
        e->file = file.get();
        e->reader = &reader;
        e->pixels = pixels.data();
        e->width = width;
        e->height = height;
        e->quality = quality;
        e->y0 = y0;
        try {
            ok = encode(*e);
        } catch (...) {
            jpeg_destroy_compress(&e->cinfo);
            throw;
        }
        if (!ok) {
            cause = e->error.systemError;
            std::fprintf(stderr, "jpeg write %s: %s\n", path.c_str(), e->error.message);
        }
    } catch (...) {
        file.reset();
        removePartialFile(path);
        throw;
    }
    // A write error that stdio still held in its buffer shows up here.
    if (std::fclose(file.release()) != 0 && ok) {
        cause = errno;
        ok = false;
    }
    errno = cause;
    if (!ok) removePartialFile(path);
    return ok ? 1 : 0;
}

template int writeJpegRegion<U8Mem>(const std::string&, int, int, int, const tbaseImageData&, int, int,
                                    const PixelConverter*);
template int writeJpegRegion<U16Mem>(const std::string&, int, int, int, const tbaseImageData&, int, int,
                                     const PixelConverter*);
template int writeJpegRegion<F16Mem>(const std::string&, int, int, int, const tbaseImageData&, int, int,
                                     const PixelConverter*);
template int writeJpegRegion<F32Mem>(const std::string&, int, int, int, const tbaseImageData&, int, int,
                                     const PixelConverter*);
template int writeJpegRegion<U8Str>(const std::string&, int, int, int, QMRenderer::StreamImage&, int, int,
                                    const PixelConverter*);
template int writeJpegRegion<U16Str>(const std::string&, int, int, int, QMRenderer::StreamImage&, int, int,
                                     const PixelConverter*);
template int writeJpegRegion<F16Str>(const std::string&, int, int, int, QMRenderer::StreamImage&, int, int,
                                     const PixelConverter*);
template int writeJpegRegion<F32Str>(const std::string&, int, int, int, QMRenderer::StreamImage&, int, int,
                                     const PixelConverter*);

namespace {

template <bool Stream, class Image>
int writeByFormat(const std::string& path, int width, int height, int quality, Image& image, int x0, int y0,
                  const PixelConverter* converter)
{
    TileFormat format;
    if (!tileFormatOf(image.pixelType(), format)) return 0;
    switch (format) {
    case TileFormat::U8:
        return writeJpegRegion<TileSource<TileFormat::U8, Stream>>(path, width, height, quality, image, x0,
                                                                   y0, converter);
    case TileFormat::U16:
        return writeJpegRegion<TileSource<TileFormat::U16, Stream>>(path, width, height, quality, image, x0,
                                                                    y0, converter);
    case TileFormat::F16:
        return writeJpegRegion<TileSource<TileFormat::F16, Stream>>(path, width, height, quality, image, x0,
                                                                    y0, converter);
    default:
        return writeJpegRegion<TileSource<TileFormat::F32, Stream>>(path, width, height, quality, image, x0,
                                                                    y0, converter);
    }
}

} // namespace

int writeJpegRegion(const std::string& path, int width, int height, int quality, const tbaseImageData& image,
                    int x0, int y0, const PixelConverter* converter)
{
    return writeByFormat<false>(path, width, height, quality, image, x0, y0, converter);
}

int writeJpegRegion(const std::string& path, int width, int height, int quality,
                    QMRenderer::StreamImage& image, int x0, int y0, const PixelConverter* converter)
{
    return writeByFormat<true>(path, width, height, quality, image, x0, y0, converter);
}

} // namespace norv::webtiles
