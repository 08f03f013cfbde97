/*
 * Reads and writes PNG images between the host's record and libpng. A load opens a Reader, which
 * checks the signature and chunk lengths and reads everything up to the image data; loadPng() then
 * fills the record, hands over EXIF and colour profile and passes four-channel rows to a
 * RowDelivery, while readPngXmp() only looks for the XMP packet. A save opens the output file,
 * writes the header with its metadata through a Writer, then the rows, then the end, and commits
 * last. A failure before the commit returns false and leaves the target alone.
 */
#include "plugins/common/ExifSupport.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"
#include "plugins/common/RowDelivery.h"
#include "plugins/common/RowSource.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

// libpng reports a fatal error through our error function, which records the message and jumps
// back to the one small wrapper that made the library call; the wrappers hold nothing that needs
// destroying.

namespace norv::common {

namespace {

constexpr const char xmpKeyword[] = "XML:com.adobe.xmp";
// Applied to both sides when reading and saving. It does not bound the area: a side of 1000000
// leaves room for 2147 rows under maxPixelCount, which loadPng() tests on its own.
constexpr png_uint_32 maxPngSide = 1000000;

struct PngErrors
{
    // Each guarded wrapper arms this anew, and it may be jumped to only while that wrapper is
    // still running.
    std::jmp_buf jump;
    char message[256];
};

extern "C" void pngError(png_structp png, png_const_charp text)
{
    auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", text ? text : "error");
    // libpng requires that its error function never returns, and the jump ends the library call
    // midway. Afterwards the png structure is fit only to be destroyed, which the destructor of
    // Reader or Writer does.
    std::longjmp(e->jump, 1);
}

// Warnings are dropped, including the benign errors that png_set_benign_errors() turns into
// warnings.
extern "C" void pngWarning(png_structp, png_const_charp) {}

extern "C" void pngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto* in = static_cast<InputStream*>(png_get_io_ptr(png));
    if (in->read(data, length) != length) png_error(png, "the file ends early");
}

extern "C" void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* f = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, f) != length) png_error(png, "write error");
}

extern "C" void pngFlush(png_structp png)
{
    // A failed flush is not reported here; it sets the stream's error flag, which commit() tests
    // before replacing the target.
    std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png)));
}

bool guardedReadInfo(png_structp png, png_infop info, PngErrors* e)
{
    // setjmp() returns 0 at first and 1 when pngError() jumps back, so a library failure comes out
    // as false.
    if (setjmp(e->jump)) return false;
    png_read_info(png, info);
    return true;
}

struct ReadSetup
{
    int bitDepth;
    // Seven for an interlaced image, one otherwise.
    int passes;
};

bool guardedSetupTransforms(png_structp png, png_infop info, PngErrors* e, ReadSetup* s)
{
    if (setjmp(e->jump)) return false;
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png); // palette to RGB, low grey depths to 8 bits, tRNS to alpha
    // Palette images are already RGB after the expansion; only the grey types need this to reach
    // three colour channels.
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    s->bitDepth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    // Opaque alpha is added only where the image has none, so each colour type ends as four
    // channels.
    png_set_add_alpha(png, s->bitDepth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples high byte first; the swap gives the order of a little-endian host.
    if (s->bitDepth == 16) png_set_swap(png);
    s->passes = png_set_interlace_handling(png);
    // Only after this call does png_get_rowbytes() describe the transformed row, which loadPng()
    // relies on.
    png_read_update_info(png, info);
    return true;
}

bool guardedReadRow(png_structp png, PngErrors* e, png_bytep row)
{
    if (setjmp(e->jump)) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool guardedReadImage(png_structp png, PngErrors* e, png_bytepp rows)
{
    if (setjmp(e->jump)) return false;
    png_read_image(png, rows);
    return true;
}

// Every chunk before the image data must lie inside the file: libpng allocates a chunk's declared
// length before reading it, so a few bytes declaring a gigabyte chunk would cost a gigabyte.
bool chunksFitTheFile(InputStream& in)
{
    const std::uint64_t start = in.tell();
    // The signature takes the first 8 bytes. A chunk is 4 bytes of length, 4 of type, the data and
    // a 4-byte checksum, so an IHDR with 13 bytes of data moves the position from 8 to 33.
    std::uint64_t at = 8;
    bool ok = false;
    for (int chunks = 0; chunks < 100000 && in.seek(at); ++chunks) {
        std::uint32_t length, type;
        if (!readU32BE(in, length) || !readU32BE(in, type) || length > 0x7FFFFFFF ||
            at + 12 + std::uint64_t(length) > in.size())
            break;
        // The first IDAT has passed the length test too. A file with none among the first 100000
        // chunks is refused.
        if (type == 0x49444154) { // IDAT
            ok = true;
            break;
        }
        at += 12 + std::uint64_t(length);
    }
    // libpng reads on from where the stream stood, just past the signature, so the position must
    // be restored.
    in.seek(start);
    return ok;
}

// The compressed image data's length in the file: the IDAT chunks as far as they lie inside it.
std::uint64_t compressedImageBytes(InputStream& in)
{
    const std::uint64_t start = in.tell();
    std::uint64_t at = 8, total = 0;
    for (int chunks = 0; chunks < 1000000 && in.seek(at); ++chunks) {
        std::uint32_t length, type;
        if (!readU32BE(in, length) || !readU32BE(in, type) || type == 0x49454E44) // IEND
            break;
        // A cut-off chunk counts only for the bytes present: a declared 5000 with 300 left adds
        // 300, and the next seek fails and ends the loop.
        if (type == 0x49444154) total += std::min<std::uint64_t>(length, in.remaining()); // IDAT
        at += 12 + std::uint64_t(length);
    }
    in.seek(start);
    return total;
}

struct Reader
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng holds this member's address from open() on, so a Reader must not be copied or moved
    // after that.
    PngErrors errors{};

    ~Reader()
    {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }

    bool open(InputStream& in)
    {
        png_byte signature[8];
        if (!in.readExact(signature, 8) || png_sig_cmp(signature, 0, 8) != 0) {
            setError("not a PNG file");
            return false;
        }
        if (!chunksFitTheFile(in)) {
            setError("PNG: a chunk lies beyond the end of the file");
            return false;
        }
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
        if (!png) return fail();
        info = png_create_info_struct(png);
        if (!info) return fail();
        png_set_read_fn(png, &in, pngRead);
        // The signature was read above, so libpng must not expect it again.
        png_set_sig_bytes(png, 8);
        png_set_user_limits(png, maxPngSide, maxPngSide);
        // Metadata chunks beyond this are damage or an attack, not a colour profile.
        png_set_chunk_malloc_max(png, 16 * 1024 * 1024);
        png_set_benign_errors(png, 1);
        // Reading stops at the first IDAT, so metadata stored after the image is not seen by the
        // callers.
        if (!guardedReadInfo(png, info, &errors)) return fail();
        return true;
    }

    bool fail()
    {
        setError("PNG: %s", errors.message[0] ? errors.message : "cannot read");
        return false;
    }
};

int filePixelType(int colorType, int bitDepth, bool transparency)
{
    // Describes the file before any transform; the rows delivered later have four channels
    // whatever this says. Grey with transparency is reported as RGBA.
    const bool deep = bitDepth == 16;
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        return transparency ? (deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8)
                            : (deep ? IoPixelType::Gray16 : IoPixelType::Gray8);
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8;
    case PNG_COLOR_TYPE_PALETTE:
        return transparency ? IoPixelType::Rgba8 : IoPixelType::Rgb8;
    default:
        return transparency ? (deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8)
                            : (deep ? IoPixelType::Rgb16 : IoPixelType::Rgb8);
    }
}

bool findXmp(png_structp png, png_infop info, std::string& packet)
{
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        if (texts[i].key && std::strcmp(texts[i].key, xmpKeyword) == 0 && texts[i].text) {
            // libpng keeps an iTXt entry's length in itxt_length and leaves text_length zero; tEXt
            // and zTXt entries use text_length.
            const std::size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                           ? texts[i].itxt_length
                                           : texts[i].text_length;
            packet.assign(texts[i].text, length);
            return true;
        }
    }
    return false;
}

} // namespace

bool loadPng(IORecord& rec, InputStream& in)
{
    Reader r;
    if (!r.open(in)) return false;
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    // Widening before the product matters: 65536 x 65536 in 32 bits would wrap to 0 and pass.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > maxPixelCount) {
        setError("PNG: unsupported size %ux%u", width, height);
        return false;
    }
    const int colorType = png_get_color_type(r.png, r.info);
    const int bitDepth = png_get_bit_depth(r.png, r.info);
    rec.width = int(width);
    rec.height = int(height);
    rec.pixelFormat = filePixelType(colorType, bitDepth, png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    int dpi = 72;
    if (png_get_pHYs(r.png, r.info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0)
        dpi = int(resX * 0.0254 + 0.5);
    // 16.16 fixed point: 11811 pixels per metre becomes 300 dpi, stored as 300 << 16. The cap of
    // 32767 keeps the shift within a signed int.
    rec.resolutionX = rec.resolutionY = std::min(dpi, 32767) << 16;
    rec.outWidth = rec.outHeight = 0;
    if (rec.infoOnly) return true;

    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(r.png, r.info, &exifLength, &exif) && exif) deliverExif(rec, exif, exifLength);
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(r.png, r.info, &iccName, &iccCompression, &icc, &iccLength) && icc)
        deliverIccProfile(rec, icc, iccLength);

    RowDelivery delivery(rec);
    if (!delivery.wantsPixels()) return true;
    // Taken before the transforms, this is the packed row length in the file, such as 125 bytes
    // for 1000 one-bit pixels against 4000 afterwards. The interlace check below needs this one,
    // as Deflate yields the packed bytes.
    const std::size_t fileRowBytes = png_get_rowbytes(r.png, r.info);
    ReadSetup setup{};
    if (!guardedSetupTransforms(r.png, r.info, &r.errors, &setup)) return r.fail();
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    // The buffers below are sized by rowBytes while the delivery is told only width and sample
    // kind, so the two must agree exactly.
    if (rowBytes != std::size_t(width) * 4 * (setup.bitDepth / 8)) {
        setError("PNG: unexpected row layout");
        return false;
    }
    int outW, outH;
    fitSize(int(width), int(height), rec.maxWidth, rec.maxHeight, outW, outH);
    if (!delivery.start(int(width), int(height), setup.bitDepth == 16 ? SampleKind::U16 : SampleKind::U8,
                        outW, outH))
        return false;
    if (setup.passes > 1) {
        // Interlaced rows are complete only after the last pass: the image is held whole. Deflate
        // expands at most 1032-fold, so a buffer beyond that of the data present is never filled:
        // a few bytes must not make the plug-in take gigabytes.
        const std::uint64_t compressed = compressedImageBytes(in);
        // 1000 compressed bytes allow 1036096 bytes of rows; a one-bit 10000 x 10000 image needs
        // 12500000 and would be refused.
        if (std::uint64_t(fileRowBytes) * height > 1032 * compressed + 4096) {
            setError("PNG: %ux%u pixels cannot come from %llu compressed bytes", width, height,
                     static_cast<unsigned long long>(compressed));
            return false;
        }
        std::vector<png_byte> image(rowBytes * height);
        std::vector<png_bytep> rows(height);
        // These pointers lead into image, so it must not be resized from here on.
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.data() + rowBytes * y;
        if (!guardedReadImage(r.png, &r.errors, rows.data())) return r.fail();
        for (png_uint_32 y = 0; y < height; ++y)
            if (!delivery.pushRow(rows[y])) return false;
    } else {
        std::vector<png_byte> row(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            if (!guardedReadRow(r.png, &r.errors, row.data())) return r.fail();
            if (!delivery.pushRow(row.data())) return false;
        }
    }
    return delivery.finish();
}

bool readPngXmp(IORecord& rec, InputStream& in)
{
    Reader r;
    if (!r.open(in)) return false;
    std::string packet;
    // False means no packet or no buffer as well as an unreadable file; only the last sets the
    // error text.
    return findXmp(r.png, r.info, packet) && copyXmpToHost(rec, packet.data(), packet.size());
}

namespace {

struct WriteSetup
{
    png_uint_32 width, height;
    int bitDepth, colorType;
    int dpi;
    const std::vector<std::uint8_t>* icc;
    const std::vector<std::uint8_t>* exif;
    const std::string* xmp;
};

bool guardedWriteHeader(png_structp png, png_infop info, PngErrors* e, const WriteSetup* s)
{
    if (setjmp(e->jump)) return false;
    png_set_IHDR(png, info, s->width, s->height, s->bitDepth, s->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s->dpi > 0) {
        // 300 dpi gives 11811 pixels per metre, which loadPng() turns back into 300. Without a
        // resolution the chunk is left out.
        const png_uint_32 ppm = png_uint_32(s->dpi / 0.0254 + 0.5);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    if (s->icc && !s->icc->empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, s->icc->data(),
                     png_uint_32(s->icc->size()));
    if (s->exif && !s->exif->empty())
        png_set_eXIf_1(png, info, png_uint_32(s->exif->size()), const_cast<png_bytep>(s->exif->data()));
    png_text text{};
    if (s->xmp && !s->xmp->empty()) {
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>(xmpKeyword);
        text.text = const_cast<png_charp>(s->xmp->c_str());
        text.itxt_length = s->xmp->size();
        text.lang = const_cast<png_charp>("");
        text.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &text, 1);
    }
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // libpng wants write transforms set after the header. The rows hold little-endian samples and
    // PNG needs the high byte first.
    if (s->bitDepth == 16) png_set_swap(png);
    return true;
}

bool guardedWriteRow(png_structp png, PngErrors* e, png_const_bytep row)
{
    if (setjmp(e->jump)) return false;
    png_write_row(png, row);
    return true;
}

// Every chunk went out before the image data; handing the info over again would make the
// library write the EXIF chunk a second time, which readers reject.
bool guardedWriteEnd(png_structp png, PngErrors* e)
{
    if (setjmp(e->jump)) return false;
    png_write_end(png, nullptr);
    return true;
}

struct Writer
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrors errors{};

    ~Writer()
    {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }

    bool create(std::FILE* f)
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, pngError, pngWarning);
        if (!png) return fail();
        info = png_create_info_struct(png);
        if (!info) return fail();
        png_set_write_fn(png, f, pngWrite, pngFlush);
        png_set_benign_errors(png, 1);
        return true;
    }

    bool fail()
    {
        setError("PNG: %s", errors.message[0] ? errors.message : "cannot write");
        return false;
    }
};

// PNG sides are 31-bit; the host's box for this format is far smaller anyway.
bool validSaveSize(int width, int height)
{
    if (width <= 0 || height <= 0 || png_uint_32(width) > maxPngSide || png_uint_32(height) > maxPngSide) {
        setError("PNG: cannot write %dx%d", width, height);
        return false;
    }
    return true;
}

int dpiOf(const IORecord& rec)
{
    // Adding 0x8000, half of one unit, rounds to the nearest: 72.6 dpi becomes 73. Zero means
    // unset and keeps the resolution out of the file.
    return rec.resolutionX > 0 ? (rec.resolutionX + 0x8000) >> 16 : 0;
}

} // namespace

bool savePng(IORecord& rec)
{
    const int width = rec.width, height = rec.height;
    if (!validSaveSize(width, height)) return false;
    const bool deep = rec.writePixelFormat == IoPixelType::Rgba16;
    RowSource rows(rec, recordFeed(rec), deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8);
    // Declared before the Writer, so an early return destroys the Writer while its stream is still
    // open, then drops the temporary file.
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    Writer w;
    if (!w.create(file.stream())) return false;
    // WriteSetup keeps only pointers, so these three must outlive guardedWriteHeader().
    const std::vector<std::uint8_t> icc = iccProfileToSave(rec);
    const std::vector<std::uint8_t> exif = exifToSave(rec, width, height);
    const std::string xmp = xmpPacketToSave(rec);
    const WriteSetup setup{png_uint_32(width),
                           png_uint_32(height),
                           deep ? 16 : 8,
                           PNG_COLOR_TYPE_RGB_ALPHA,
                           dpiOf(rec),
                           &icc,
                           &exif,
                           &xmp};
    if (!guardedWriteHeader(w.png, w.info, &w.errors, &setup)) return w.fail();
    ProgressReporter progress(rec, height);
    std::vector<std::uint8_t> out(std::size_t(width) * (deep ? 8 : 4));
    for (int y = 0; y < height; ++y) {
        const void* row = rows.row(y);
        if (!row) return false;
        if (deep) {
            const auto* s = static_cast<const std::uint16_t*>(row);
            auto* d = reinterpret_cast<std::uint16_t*>(out.data());
            for (int x = 0; x < width; ++x, s += 4, d += 4) {
                // The source rows hold blue, green, red and an inverted alpha where 0 is opaque;
                // PNG wants red first and 65535 for opaque.
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = std::uint16_t(65535 - s[3]);
            }
        } else {
            const auto* s = static_cast<const std::uint8_t*>(row);
            std::uint8_t* d = out.data();
            for (int x = 0; x < width; ++x, s += 4, d += 4) {
                // The same for bytes: 10, 20, 30, 0 becomes 30, 20, 10, 255.
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = std::uint8_t(255 - s[3]);
            }
        }
        if (!guardedWriteRow(w.png, &w.errors, out.data())) return w.fail();
        progress.step(y + 1);
    }
    if (!guardedWriteEnd(w.png, &w.errors)) return w.fail();
    return file.commit();
}

bool savePngMask(IORecord& rec)
{
    const int width = rec.width, height = rec.height;
    if (!validSaveSize(width, height) || !rec.saveRowPointer) {
        setError("PNG: no mask rows");
        return false;
    }
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    Writer w;
    if (!w.create(file.stream())) return false;
    // A set bit is masked; in a 1-bit grey PNG a set bit is white, so rows pass unchanged.
    const WriteSetup setup{png_uint_32(width),
                           png_uint_32(height),
                           1,
                           PNG_COLOR_TYPE_GRAY,
                           dpiOf(rec),
                           nullptr,
                           nullptr,
                           nullptr};
    if (!guardedWriteHeader(w.png, w.info, &w.errors, &setup)) return w.fail();
    // Rows are padded to whole bytes: 10 pixels take 2.
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        const void* src = rec.saveRowPointer(rec.saveRowUser, y, 1);
        if (!src) {
            setError("the host gave no mask row %d", y);
            return false;
        }
        // The copy is made before saveRowDone() gives the row back, since the host's memory is not
        // used after that call.
        std::memcpy(row.data(), src, rowBytes);
        if (rec.saveRowDone) rec.saveRowDone(rec.saveRowUser, y);
        if (!guardedWriteRow(w.png, &w.errors, row.data())) return w.fail();
    }
    if (!guardedWriteEnd(w.png, &w.errors)) return w.fail();
    return file.commit();
}

} // namespace norv::common
