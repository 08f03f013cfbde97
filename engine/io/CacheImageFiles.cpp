#include "engine/io/CacheImageFiles.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <QCoreApplication>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace norv {

namespace {

// ---- little helpers ----

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void removeQuietly(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t get32(const std::uint8_t* p)
{
    return get16(p) | get16(p + 2) << 16;
}

// Header fields are 32-bit; a file beyond 4 GiB carries the largest value instead of a wrapped
// one (the readers never use these fields).
std::uint32_t clamp32(std::int64_t v)
{
    return v > std::int64_t(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                      : std::uint32_t(v);
}

void fillBmpHeaders(std::uint8_t* h, int width, int height, int bits, std::int64_t dataBytes, bool realValued)
{
    std::memset(h, 0, bmpHeaderBytes);
    h[0] = 'B';
    h[1] = 'M';
    put32(h + 2, clamp32(bmpHeaderBytes + dataBytes));
    put16(h + 6, realValued ? bmpRealValuedFlag : 0);
    put32(h + 10, bmpHeaderBytes);
    put32(h + 14, 40);
    put32(h + 18, std::uint32_t(width));
    put32(h + 22, std::uint32_t(height));
    put16(h + 26, 1);
    put16(h + 28, std::uint32_t(bits));
    put32(h + 34, clamp32(dataBytes));
}

bool isRealValued(int pixelType)
{
    return pixelType == PixelType::RgbaHalf || pixelType == PixelType::RgbaFloat;
}

// Only the progress thread may show a box; elsewhere the failure goes to the log alone.
// `text` is one of the texts below, shown translated.
void reportWriteFailure(const char* text, const std::string& path)
{
    logPrintf("cache file write failed: %s", path.c_str());
    if (onProgressThread() && hostCallbacks->showCritical)
        hostCallbacks->showCritical(QCoreApplication::translate("norv", text).toStdU16String().c_str(),
                                    QCoreApplication::translate("norv", "Fehler!").toStdU16String().c_str());
}

constexpr const char* diskFullText =
    QT_TRANSLATE_NOOP("norv", "Fehler beim Speichern! Datenträger möglicherweise voll oder schreibgeschützt.");
constexpr const char* notSavedText = QT_TRANSLATE_NOOP("norv", "Fehler beim Speichern! Bild wurde nicht gespeichert!");

// The opaque fourth channel of a pixel read from a file without one: transparency 0 in integer
// pixels, opacity 1 in half and float pixels.
void writeOpaqueFourth(std::uint8_t* pixel, int pixelType)
{
    if (pixelType == PixelType::RgbaHalf) {
        put16(pixel + 6, 0x3C00);
    } else if (pixelType == PixelType::RgbaFloat) {
        const float one = 1.0f;
        std::memcpy(pixel + 12, &one, 4);
    } else if (bytesPerPixel(pixelType) == 8) {
        put16(pixel + 6, 0);
    } else {
        pixel[3] = 0;
    }
}

// The pixel size a bit count of the cache layout belongs to; 0 for counts the readers refuse.
int pixelBytesForBits(int bits)
{
    switch (bits) {
    case 16:
    case 24:
    case 32:
        return 4;
    case 48:
    case 64:
        return 8;
    case 96:
    case 128:
        return 16;
    default:
        return 0;
    }
}

void unpackBmpRow(const std::uint8_t* in, std::uint8_t* out, int width, int bits, int pixelType)
{
    const int p = bytesPerPixel(pixelType);
    switch (bits) {
    case 16:
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint32_t w = get16(in + 2 * x);
            out[0] = std::uint8_t((w & 0x1F) << 3);
            out[1] = std::uint8_t(((w >> 5) & 0x1F) << 3);
            out[2] = std::uint8_t(((w >> 10) & 0x1F) << 3);
            out[3] = 0;
        }
        return;
    case 32:
    case 64:
    case 128:
        std::memcpy(out, in, std::size_t(width) * std::size_t(p));
        return;
    default: { // 24, 48, 96: three channels of a quarter pixel each
        const int channelBytes = p / 4;
        for (int x = 0; x < width; ++x, out += p, in += 3 * channelBytes) {
            std::memcpy(out, in, std::size_t(3 * channelBytes));
            writeOpaqueFourth(out, pixelType);
        }
        return;
    }
    }
}

} // namespace

std::int64_t bmpRowBytes(int width, int bitsPerPixel, int padding)
{
    const std::int64_t bits = std::int64_t(bitsPerPixel) * width;
    const std::int64_t padBits = std::int64_t(padding) * 8;
    return (bits + padBits - 1) / padBits * padding;
}

// ---- whole-image writer ----

namespace {

// Hands the bitmap saveBmp writes for the image to `take`, block by block (the headers, then
// each stored row, last image row first), until `take` returns false. False when the image has
// no pixels or a pixel size the layout has no bit count for, or `take` stopped.
template <typename Take>
bool walkBmpBytes(const tbaseImageData* image, bool withAlpha, Take take)
{
    if (!image || !image->hasMemory()) return false;
    const int p = image->bytesPerPixel();
    if (p != 4 && p != 8 && p != 16) return false;
    const int width = image->width();
    const int height = image->height();
    const int bits = (withAlpha ? 32 : 24) * p / 4;
    const std::int64_t rowBytes = bmpRowBytes(width, bits, p);

    std::uint8_t header[bmpHeaderBytes];
    fillBmpHeaders(header, width, height, bits, rowBytes * height, isRealValued(image->pixelType()));
    if (!take(header, sizeof header)) return false;
    // With the fourth channel a stored row is the image row as it is (p bytes a pixel, padded
    // to p): it goes over without a copy.
    std::vector<std::uint8_t> row(withAlpha ? 0 : std::size_t(rowBytes), 0);
    const int channelBytes = p / 4;
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* src = image->rowPointer(y);
        if (withAlpha) {
            if (!take(src, std::size_t(rowBytes))) return false;
            continue;
        }
        std::uint8_t* out = row.data();
        for (int x = 0; x < width; ++x, src += p, out += 3 * channelBytes)
            std::memcpy(out, src, std::size_t(3 * channelBytes));
        if (!take(row.data(), row.size())) return false;
    }
    return true;
}

// A 64-bit digest of a byte stream handed over in blocks: four lanes of multiply-rotate over
// 8-byte words (the lanes keep the multiplier busy), folded with the length at the end. Not for
// adversaries; a changed pixel or a different size changes it but for a chance of 2^-64.
class ContentDigest
{
public:
    void add(const std::uint8_t* bytes, std::size_t count)
    {
        total += count;
        std::size_t i = 0;
        while (i < count && filled != 0) takeByte(bytes[i++]);
        while (next != 0 && i + 8 <= count) mix(word(bytes + i)), i += 8;
        for (; i + 32 <= count; i += 32)
            for (int k = 0; k < 4; ++k) mixLane(lane[k], word(bytes + i + 8 * k));
        for (; i + 8 <= count; i += 8) mix(word(bytes + i));
        while (i < count) takeByte(bytes[i++]);
    }
    std::uint64_t value() const
    {
        std::uint64_t h = total * prime[0];
        for (int k = 0; k < 4; ++k) h = std::rotl(h ^ (lane[k] * prime[1]), 27) * prime[2];
        h ^= (pending + std::uint64_t(filled)) * prime[3];
        h ^= h >> 33;
        h *= prime[1];
        return h ^ (h >> 29);
    }

private:
    static std::uint64_t word(const std::uint8_t* bytes)
    {
        std::uint64_t w;
        std::memcpy(&w, bytes, 8);
        return w;
    }
    static void mixLane(std::uint64_t& h, std::uint64_t w) { h = std::rotl(h + w * prime[1], 31) * prime[0]; }
    void mix(std::uint64_t w)
    {
        mixLane(lane[next], w);
        next = (next + 1) & 3;
    }
    void takeByte(std::uint8_t byte)
    {
        pending |= std::uint64_t(byte) << (8 * filled);
        if (++filled == 8) {
            mix(pending);
            pending = 0;
            filled = 0;
        }
    }
    static constexpr std::uint64_t prime[4] = {0x9E3779B185EBCA87ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                               0x85EBCA77C2B2AE63ull};
    std::uint64_t lane[4] = {prime[0] + prime[1], prime[1], 0, 0 - prime[0]};
    std::uint64_t total = 0, pending = 0;
    int filled = 0, next = 0;
};

} // namespace

bool saveBmp(const tbaseImageData* image, const std::string& path, bool withAlpha, std::uint64_t* digest)
{
    if (!image || !image->hasMemory()) return false;
    const int p = image->bytesPerPixel();
    if (p != 4 && p != 8 && p != 16) return false;

    // A cache file is tens of MiB: stdio's page-sized buffer made a system call per 4 KiB. 64 KiB
    // stays below the C heap's mapping threshold: a larger block freed would raise it, and the
    // heaps would then keep more freed memory. Declared first, so it outlives the file on every
    // way out.
    std::vector<char> buffer(std::size_t(64) << 10);
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        reportWriteFailure(diskFullText, path);
        return false;
    }
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    ContentDigest content;
    bool ok = walkBmpBytes(image, withAlpha, [&](const std::uint8_t* bytes, std::size_t count) {
        if (digest) content.add(bytes, count);
        return std::fwrite(bytes, 1, count, file.get()) == count;
    });
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        removeQuietly(path);
        reportWriteFailure(diskFullText, path);
    }
    if (digest) *digest = ok ? content.value() : 0;
    return ok;
}

std::uint64_t bmpDigest(const tbaseImageData* image, bool withAlpha)
{
    ContentDigest content;
    const bool whole = walkBmpBytes(image, withAlpha, [&](const std::uint8_t* bytes, std::size_t count) {
        content.add(bytes, count);
        return true;
    });
    return whole ? content.value() : 0;
}

// ---- row writer ----

bool BmpStreamWriter::open(int width, int height, const std::string& path, int bytesPerPixel, bool halfOrFloat)
{
    close();
    if (width <= 0 || height <= 0) return false;
    if (bytesPerPixel != 4 && bytesPerPixel != 8 && bytesPerPixel != 16) return false;
    const int bits = 8 * bytesPerPixel;
    const std::int64_t rowBytes = bmpRowBytes(width, bits, bytesPerPixel);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::uint8_t header[bmpHeaderBytes];
    fillBmpHeaders(header, width, height, bits, rowBytes * height, halfOrFloat);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    if (ok) {
        try {
            row.assign(std::size_t(rowBytes), 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        std::fclose(f);
        removeQuietly(path);
        return false;
    }
    file = f;
    this->width = width;
    this->bytesPerPixel = bytesPerPixel;
    return true;
}

bool BmpStreamWriter::writeRow(const void* pixels, int count)
{
    if (!file) return false;
    count = std::clamp(count, 0, width);
    std::memcpy(row.data(), pixels, std::size_t(count) * std::size_t(bytesPerPixel));
    if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) {
        reportWriteFailure(notSavedText, std::string());
        return false;
    }
    return true;
}

bool BmpStreamWriter::close()
{
    if (!file) return true;
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    row.clear();
    row.shrink_to_fit();
    return ok;
}

// ---- bitmap reader ----

bool loadBmp(tbaseImageData& image, const std::string& path)
{
    if (!image.hasMemory()) return false;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::uint8_t h[bmpHeaderBytes];
    if (std::fread(h, 1, sizeof h, file.get()) != sizeof h) return false;
    if (h[0] != 'B' || h[1] != 'M' || get32(h + 14) != 40) return false;

    const std::uint32_t offset = get32(h + 10);
    const std::int32_t width = std::int32_t(get32(h + 18));
    const std::int32_t height = std::int32_t(get32(h + 22));
    const int planes = int(get16(h + 26));
    const int bits = int(get16(h + 28));
    std::uint32_t colours = get32(h + 46);
    if (colours == 0 && bits <= 8 && offset >= bmpHeaderBytes) colours = (offset - bmpHeaderBytes) / 4;
    if (width == 0 || height == 0 || planes != 1 || offset < bmpHeaderBytes || offset - bmpHeaderBytes >= 1028 ||
        colours > 256)
        return false;
    if (width != image.width() || height != image.height()) return false;
    // Rows go straight into the image, so the file's pixel size must be the image's.
    const int p = pixelBytesForBits(bits);
    if (p == 0 || p != image.bytesPerPixel()) return false;
    if (bits == 16 && image.pixelType() != PixelType::Rgba8) return false;

    const std::uint32_t rowStart = bmpHeaderBytes + (offset - bmpHeaderBytes) / 4 * 4;
    if (std::fseek(file.get(), long(rowStart), SEEK_SET) != 0) return false;

    std::vector<std::uint8_t> buffer(std::size_t(bmpRowBytes(width, bits, p)));
    for (int y = height - 1; y >= 0; --y) {
        if (std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) return false;
        unpackBmpRow(buffer.data(), image.rowPointer(y), width, bits, image.pixelType());
    }
    return true;
}

// ---- JPEG ----

namespace {

// libjpeg's error path: record nothing, jump back into the one function that called the library.
// The jump crosses only libjpeg's C frames.
struct JpegErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

void jpegSilentMessage(j_common_ptr) {}

// A truncated file makes libjpeg pad the image with grey and only warn; a cache file that ends
// early is damaged, so that warning counts as an error.
void jpegStrictWarning(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}

constexpr int iccMarker = JPEG_APP0 + 2;
constexpr unsigned iccSignatureBytes = 14; // "ICC_PROFILE\0", sequence number, chunk count
constexpr std::size_t maxIccBytes = 255u * 65519u;

bool isIccChunk(const jpeg_saved_marker_ptr m)
{
    return m->marker == iccMarker && m->data_length >= iccSignatureBytes &&
           std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0;
}

// Joins the ICC chunks: by sequence number when every chunk agrees on the count and numbers
// 1..count appear once each, else in the order of the file.
std::vector<std::uint8_t> assembleIcc(jpeg_saved_marker_ptr list)
{
    std::vector<jpeg_saved_marker_ptr> chunks;
    for (jpeg_saved_marker_ptr m = list; m; m = m->next)
        if (isIccChunk(m)) chunks.push_back(m);
    if (chunks.empty()) return {};
    const unsigned count = chunks[0]->data[13];
    bool ordered = count == chunks.size();
    std::vector<jpeg_saved_marker_ptr> bySequence(chunks.size() + 1, nullptr);
    for (jpeg_saved_marker_ptr m : chunks) {
        const unsigned seq = m->data[12];
        if (!ordered || m->data[13] != count || seq == 0 || seq > count || bySequence[seq]) {
            ordered = false;
            break;
        }
        bySequence[seq] = m;
    }
    if (ordered) chunks.assign(bySequence.begin() + 1, bySequence.end());
    std::vector<std::uint8_t> icc;
    for (jpeg_saved_marker_ptr m : chunks) {
        const std::size_t n = m->data_length - iccSignatureBytes;
        if (icc.size() + n > maxIccBytes) break;
        icc.insert(icc.end(), m->data + iccSignatureBytes, m->data + iccSignatureBytes + n);
    }
    return icc;
}

struct JpegRead
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    std::FILE* file;
    BaseImage* image;
    bool collectIcc;
    std::vector<std::uint8_t>* icc;
    JSAMPLE* scanline; // width x components bytes, from libjpeg's pool
};

void convertScanline(const JSAMPLE* in, int components, int width, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x, out += 4) {
        switch (components) {
        case 3:
            out[0] = in[3 * x + 2];
            out[1] = in[3 * x + 1];
            out[2] = in[3 * x];
            break;
        case 1:
            out[0] = out[1] = out[2] = in[x];
            break;
        default: { // Adobe's inverted CMYK
            const unsigned k = in[4 * x + 3];
            out[2] = std::uint8_t(in[4 * x] * k / 255);
            out[1] = std::uint8_t(in[4 * x + 1] * k / 255);
            out[0] = std::uint8_t(in[4 * x + 2] * k / 255);
            break;
        }
        }
        out[3] = 0;
    }
}

// Holds no object with a destructor, so the error exit may jump back into it.
bool decodeJpeg(JpegRead& r)
{
    jpeg_decompress_struct& cinfo = r.cinfo;
    cinfo.err = jpeg_std_error(&r.error.base);
    r.error.base.error_exit = jpegErrorExit;
    r.error.base.output_message = jpegSilentMessage;
    r.error.base.emit_message = jpegStrictWarning;
    if (setjmp(r.error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, r.file);
    if (r.collectIcc) jpeg_save_markers(&cinfo, iccMarker, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Before any decoding memory is taken for a size the image cannot hold anyway.
    if (int(cinfo.image_width) != r.image->width() || int(cinfo.image_height) != r.image->height()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    const bool known = components == 1 || components == 3 || (components == 4 && cinfo.out_color_space == JCS_CMYK);
    if (!known || int(cinfo.output_width) != r.image->width() || int(cinfo.output_height) != r.image->height()) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    r.scanline = static_cast<JSAMPLE*>((*cinfo.mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t(cinfo.output_width) * components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {r.scanline};
        const int y = int(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        convertScanline(r.scanline, components, int(cinfo.output_width), r.image->rowPointer(y));
    }
    if (r.collectIcc) *r.icc = assembleIcc(cinfo.marker_list);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct JpegWrite
{
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    std::FILE* file;
    const tbaseImageData* image;
    int quality;
    const IccProfileBuffer* icc;
    JSAMPLE* scanline;
};

bool encodeJpeg(JpegWrite& w)
{
    jpeg_compress_struct& cinfo = w.cinfo;
    cinfo.err = jpeg_std_error(&w.error.base);
    w.error.base.error_exit = jpegErrorExit;
    w.error.base.output_message = jpegSilentMessage;
    if (setjmp(w.error.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, w.file);
    cinfo.image_width = JDIMENSION(w.image->width());
    cinfo.image_height = JDIMENSION(w.image->height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(w.quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (w.icc && !w.icc->empty())
        jpeg_write_icc_profile(&cinfo, w.icc->data(), unsigned(w.icc->size()));
    w.scanline = static_cast<JSAMPLE*>((*cinfo.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                 JPOOL_IMAGE, std::size_t(cinfo.image_width) * 3));
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* in = w.image->rowPointer(int(cinfo.next_scanline));
        for (JDIMENSION x = 0; x < cinfo.image_width; ++x) {
            w.scanline[3 * x] = in[4 * x + 2];
            w.scanline[3 * x + 1] = in[4 * x + 1];
            w.scanline[3 * x + 2] = in[4 * x];
        }
        JSAMPROW rows[1] = {w.scanline};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

bool loadJpegIntoImage(BaseImage& image, const std::string& path, bool collectIcc)
{
    if (image.bytesPerPixel() != 4 || !image.hasMemory()) return false;
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    std::vector<std::uint8_t> icc;
    JpegRead read{};
    read.file = file.get();
    read.image = &image;
    read.collectIcc = collectIcc;
    read.icc = &icc;
    if (!decodeJpeg(read)) return false;
    if (collectIcc) image.profile.assign(icc.data(), int(icc.size()));
    return true;
}

bool loadBmpOrJpeg(BaseImage& image, const std::string& path, bool collectIcc)
{
    char magic[14];
    {
        FileHandle file(std::fopen(path.c_str(), "rb"));
        if (!file) return false;
        if (std::fread(magic, 1, sizeof magic, file.get()) == sizeof magic && magic[0] == 'B' && magic[1] == 'M')
            return loadBmp(image, path);
    }
    return loadJpegIntoImage(image, path, collectIcc);
}

bool saveJpeg(const tbaseImageData& image, const std::string& path, int quality, const IccProfileBuffer* icc)
{
    if (image.bytesPerPixel() != 4 || !image.hasMemory()) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    JpegWrite write{};
    write.file = f;
    write.image = &image;
    write.quality = quality;
    write.icc = icc;
    bool ok = encodeJpeg(write);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) removeQuietly(path);
    return ok;
}

} // namespace norv
