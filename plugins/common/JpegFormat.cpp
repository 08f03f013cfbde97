#include "plugins/common/ExifSupport.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"
#include "plugins/common/RowDelivery.h"
#include "plugins/common/RowSource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <string>
#include <vector>

// libjpeg reports a fatal error by calling error_exit, which must not return. Ours records the
// message and jumps back to the one small wrapper below that made the library call; the wrappers
// hold nothing that needs destroying, so the jump skips no C++ cleanup.

namespace norv::common {

namespace {

constexpr int maxJpegSide = 65500;
// More scans than any encoder writes: a file with thousands of tiny scans makes decoding take
// hours (a scan bomb).
constexpr int maxProgressiveScans = 1000;
constexpr const char xmpSignature[] = "http://ns.adobe.com/xap/1.0/";

struct JpegErrorManager
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool dataEndedEarly; // entropy data cut short: the file is truncated or damaged
};

extern "C" void jpegErrorExit(j_common_ptr c)
{
    auto* e = reinterpret_cast<JpegErrorManager*>(c->err);
    const int cause = errno;
    // The library's own words guess at a full disk; the system says what the write met.
    if (c->err->msg_code == JERR_FILE_WRITE && cause != 0)
        std::snprintf(e->message, sizeof e->message, "cannot write the file: %s", std::strerror(cause));
    else
        (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

extern "C" void jpegOutputMessage(j_common_ptr) {}

extern "C" void jpegEmitMessage(j_common_ptr c, int level)
{
    if (level < 0) {
        auto* e = reinterpret_cast<JpegErrorManager*>(c->err);
        // A cut file ends in the middle of a scan (a marker is hit) or between the scans of a
        // progressive file (the end of the file comes where the next scan should).
        if (c->err->msg_code == JWRN_HIT_MARKER || c->err->msg_code == JWRN_JPEG_EOF) e->dataEndedEarly = true;
        ++c->err->num_warnings;
    }
}

extern "C" void jpegScanLimit(j_common_ptr c)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (c->is_decompressor && d->input_scan_number > maxProgressiveScans) {
        auto* e = reinterpret_cast<JpegErrorManager*>(c->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", maxProgressiveScans);
        std::longjmp(e->jump, 1);
    }
}

// ---- Source manager over an InputStream ----

struct StreamSource
{
    jpeg_source_mgr mgr;
    InputStream* in;
    JOCTET buffer[65536];
};

const JOCTET fakeEoi[2] = {0xFF, JPEG_EOI};

extern "C" void sourceInit(j_decompress_ptr) {}

extern "C" boolean sourceFill(j_decompress_ptr c)
{
    auto* s = reinterpret_cast<StreamSource*>(c->src);
    const std::size_t got = s->in->read(s->buffer, sizeof s->buffer);
    if (got == 0) {
        // A truncated file ends in an inserted end marker: the library warns and grey-fills,
        // and the warning count tells the loader the file was incomplete.
        WARNMS(c, JWRN_JPEG_EOF);
        s->mgr.next_input_byte = fakeEoi;
        s->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    s->mgr.next_input_byte = s->buffer;
    s->mgr.bytes_in_buffer = got;
    return TRUE;
}

extern "C" void sourceSkip(j_decompress_ptr c, long count)
{
    auto* s = reinterpret_cast<StreamSource*>(c->src);
    while (count > 0) {
        if (std::size_t(count) <= s->mgr.bytes_in_buffer) {
            s->mgr.next_input_byte += count;
            s->mgr.bytes_in_buffer -= std::size_t(count);
            return;
        }
        count -= long(s->mgr.bytes_in_buffer);
        s->mgr.bytes_in_buffer = 0;
        sourceFill(c);
    }
}

extern "C" void sourceTerm(j_decompress_ptr) {}

// ---- Destination manager into a growing C-heap buffer (command 16) ----

struct MemoryDestination
{
    jpeg_destination_mgr mgr;
    unsigned char* data;
    std::size_t capacity;
    bool outOfMemory;
};

extern "C" void memoryInit(j_compress_ptr c)
{
    auto* d = reinterpret_cast<MemoryDestination*>(c->dest);
    d->mgr.next_output_byte = d->data;
    d->mgr.free_in_buffer = d->capacity;
}

extern "C" boolean memoryGrow(j_compress_ptr c)
{
    auto* d = reinterpret_cast<MemoryDestination*>(c->dest);
    const std::size_t used = d->capacity;
    auto* grown = static_cast<unsigned char*>(std::realloc(d->data, d->capacity * 2));
    if (!grown) {
        d->outOfMemory = true;
        ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
    }
    d->data = grown;
    d->capacity *= 2;
    d->mgr.next_output_byte = grown + used;
    d->mgr.free_in_buffer = d->capacity - used;
    return TRUE;
}

extern "C" void memoryTerm(j_compress_ptr) {}

// ---- Guarded library calls ----

bool guardedCreateDecompress(jpeg_decompress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    jpeg_create_decompress(c);
    return true;
}

bool guardedReadHeader(jpeg_decompress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    return jpeg_read_header(c, TRUE) == JPEG_HEADER_OK;
}

bool guardedStart(jpeg_decompress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    jpeg_calc_output_dimensions(c);
    return jpeg_start_decompress(c) == TRUE;
}

bool guardedReadRow(jpeg_decompress_struct* c, JpegErrorManager* e, JSAMPROW row)
{
    if (setjmp(e->jump)) return false;
    return jpeg_read_scanlines(c, &row, 1) == 1;
}

bool guardedReadIcc(jpeg_decompress_struct* c, JpegErrorManager* e, JOCTET** data, unsigned* length)
{
    if (setjmp(e->jump)) return false;
    return jpeg_read_icc_profile(c, data, length) == TRUE;
}

bool guardedFinish(jpeg_decompress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    jpeg_finish_decompress(c);
    return true;
}

bool guardedCreateCompress(jpeg_compress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    jpeg_create_compress(c);
    return true;
}

struct CompressSettings
{
    int width, height, quality, dpi;
    J_COLOR_SPACE inputSpace;
    int components;
    // Huffman tables fitted to the image: a file about 1 % smaller, at the price of a second
    // pass over a buffer of every DCT coefficient (3 bytes a pixel) that takes three times the
    // encoding time of the standard tables. The pixels are the same either way.
    bool optimizeCoding;
};

bool guardedStartCompress(jpeg_compress_struct* c, JpegErrorManager* e, const CompressSettings* s)
{
    if (setjmp(e->jump)) return false;
    c->image_width = JDIMENSION(s->width);
    c->image_height = JDIMENSION(s->height);
    c->input_components = s->components;
    c->in_color_space = s->inputSpace;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, s->quality, TRUE);
    c->optimize_coding = s->optimizeCoding ? TRUE : FALSE;
    if (s->dpi > 0) {
        c->write_JFIF_header = TRUE;
        c->density_unit = 1;
        c->X_density = c->Y_density = UINT16(s->dpi);
    }
    jpeg_start_compress(c, TRUE);
    return true;
}

bool guardedWriteMarker(jpeg_compress_struct* c, JpegErrorManager* e, int marker, const JOCTET* data,
                        unsigned length)
{
    if (setjmp(e->jump)) return false;
    jpeg_write_marker(c, marker, data, length);
    return true;
}

bool guardedWriteIcc(jpeg_compress_struct* c, JpegErrorManager* e, const JOCTET* data, unsigned length)
{
    if (setjmp(e->jump)) return false;
    jpeg_write_icc_profile(c, data, length);
    return true;
}

bool guardedWriteRow(jpeg_compress_struct* c, JpegErrorManager* e, JSAMPROW row)
{
    if (setjmp(e->jump)) return false;
    return jpeg_write_scanlines(c, &row, 1) == 1;
}

bool guardedFinishCompress(jpeg_compress_struct* c, JpegErrorManager* e)
{
    if (setjmp(e->jump)) return false;
    jpeg_finish_compress(c);
    return true;
}

void initErrors(JpegErrorManager& e)
{
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpegErrorExit;
    e.mgr.output_message = jpegOutputMessage;
    e.mgr.emit_message = jpegEmitMessage;
    e.message[0] = '\0';
    e.dataEndedEarly = false;
}

// Owns a decompressor and destroys it on every path.
struct Decoder
{
    jpeg_decompress_struct c{};
    JpegErrorManager errors{};
    StreamSource source{};
    jpeg_progress_mgr progress{};
    bool created = false;

    ~Decoder()
    {
        if (created) jpeg_destroy_decompress(&c);
    }

    bool open(InputStream& in, bool wantMarkers)
    {
        initErrors(errors);
        c.err = &errors.mgr;
        if (!guardedCreateDecompress(&c, &errors)) return fail();
        created = true;
        source.in = &in;
        source.mgr.init_source = sourceInit;
        source.mgr.fill_input_buffer = sourceFill;
        source.mgr.skip_input_data = sourceSkip;
        source.mgr.resync_to_restart = jpeg_resync_to_restart;
        source.mgr.term_source = sourceTerm;
        c.src = &source.mgr;
        progress.progress_monitor = jpegScanLimit;
        c.progress = &progress;
        c.mem->max_memory_to_use = 2048L * 1024 * 1024;
        if (wantMarkers) {
            jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
            jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
        }
        if (!guardedReadHeader(&c, &errors)) return fail();
        return true;
    }

    bool fail()
    {
        setError("JPEG: %s", errors.message[0] ? errors.message : "not a JPEG file");
        return false;
    }
};

bool looksLikeJpeg(InputStream& in)
{
    std::uint8_t magic[3];
    const bool ok = in.readExact(magic, 3) && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
    in.seek(0);
    if (!ok) setError("not a JPEG file");
    return ok;
}

jpeg_saved_marker_ptr findApp1(jpeg_decompress_struct& c, const char* signature, std::size_t length)
{
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= length &&
            std::memcmp(m->data, signature, length) == 0)
            return m;
    return nullptr;
}

int densityDpi(const jpeg_decompress_struct& c)
{
    if (!c.saw_JFIF_marker || c.X_density == 0) return 0;
    if (c.density_unit == 1) return c.X_density;
    if (c.density_unit == 2) return int(c.X_density * 2.54 + 0.5);
    return 0;
}

void cmykToRgba(const JSAMPLE* cmyk, std::uint8_t* rgba, int width, bool adobeInverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!adobeInverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        // Inverted values: 255 is no ink.
        rgba[0] = std::uint8_t((c * k + 127) / 255);
        rgba[1] = std::uint8_t((m * k + 127) / 255);
        rgba[2] = std::uint8_t((y * k + 127) / 255);
        rgba[3] = 255;
    }
}

} // namespace

bool loadJpeg(IORecord& rec, InputStream& in)
{
    if (!looksLikeJpeg(in)) return false;
    const bool wantMetadata = !rec.infoOnly;
    Decoder d;
    if (!d.open(in, wantMetadata)) return false;
    jpeg_decompress_struct& c = d.c;
    if (c.image_width == 0 || c.image_height == 0 || c.image_width > maxJpegSide ||
        c.image_height > maxJpegSide) {
        setError("JPEG: unsupported size %ux%u", c.image_width, c.image_height);
        return false;
    }
    const int width = int(c.image_width), height = int(c.image_height);
    rec.width = width;
    rec.height = height;
    rec.pixelFormat = c.num_components == 1 ? IoPixelType::Gray8 : IoPixelType::Rgb8;
    const int dpi = densityDpi(c);
    rec.resolutionX = rec.resolutionY = (dpi > 0 ? dpi : 72) << 16;
    rec.outWidth = rec.outHeight = 0;
    if (rec.infoOnly) return true;

    if (const jpeg_saved_marker_ptr exif = findApp1(c, "Exif\0\0", 6))
        deliverExif(rec, exif->data + 6, exif->data_length - 6);
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    if (!cmyk && rec.iccWanted) {
        JOCTET* icc = nullptr;
        unsigned iccLength = 0;
        if (guardedReadIcc(&c, &d.errors, &icc, &iccLength) && icc) deliverIccProfile(rec, icc, iccLength);
        std::free(icc);
    }

    RowDelivery delivery(rec);
    if (!delivery.wantsPixels()) return true;
    int outW, outH;
    fitSize(width, height, rec.maxWidth, rec.maxHeight, outW, outH);
    // The library's scaled decode does most of a large reduction at a fraction of the cost.
    int denom = 1;
    while (denom < 8 && (width + 2 * denom - 1) / (2 * denom) >= outW &&
           (height + 2 * denom - 1) / (2 * denom) >= outH)
        denom *= 2;
    c.scale_num = 1;
    c.scale_denom = unsigned(denom);
    c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (c.num_components == 1) c.out_color_space = JCS_EXT_RGBA;
    if (!guardedStart(&c, &d.errors)) return d.fail();
    const int decodedW = int(c.output_width), decodedH = int(c.output_height);
    if (!delivery.start(decodedW, decodedH, SampleKind::U8, std::min(outW, decodedW),
                        std::min(outH, decodedH)))
        return false;
    std::vector<JSAMPLE> decoded(std::size_t(decodedW) * 4);
    std::vector<std::uint8_t> rgba(cmyk ? std::size_t(decodedW) * 4 : 0);
    // The library grey-fills what a cut file lacks, and such an image is not what the file
    // meant: the load stops at the first row decoded past the data (a cut file declaring
    // 20000 x 40000 pixels in a few hundred bytes would otherwise cost seconds and gigabytes),
    // or before the first row when a progressive file ended while its scans were read.
    const auto endedEarly = [&] {
        setError("JPEG: the image data ends early");
        return false;
    };
    if (d.errors.dataEndedEarly) return endedEarly();
    for (int y = 0; y < decodedH; ++y) {
        if (!guardedReadRow(&c, &d.errors, decoded.data())) return d.fail();
        if (d.errors.dataEndedEarly) return endedEarly();
        if (cmyk) {
            cmykToRgba(decoded.data(), rgba.data(), decodedW, c.saw_Adobe_marker);
            if (!delivery.pushRow(rgba.data())) return false;
        } else if (!delivery.pushRow(decoded.data())) {
            return false;
        }
    }
    if (!guardedFinish(&c, &d.errors)) return d.fail();
    if (d.errors.dataEndedEarly) return endedEarly();
    return delivery.finish();
}

bool readJpegXmp(IORecord& rec, InputStream& in)
{
    if (!looksLikeJpeg(in)) return false;
    Decoder d;
    if (!d.open(in, true)) return false;
    const std::size_t signatureLength = sizeof xmpSignature; // including its NUL
    const jpeg_saved_marker_ptr m = findApp1(d.c, xmpSignature, signatureLength);
    if (!m) return false;
    return copyXmpToHost(rec, reinterpret_cast<const char*>(m->data + signatureLength),
                         m->data_length - signatureLength);
}

namespace {

// Owns a compressor and destroys it on every path.
struct Encoder
{
    jpeg_compress_struct c{};
    JpegErrorManager errors{};
    bool created = false;

    ~Encoder()
    {
        if (created) jpeg_destroy_compress(&c);
    }

    bool create()
    {
        initErrors(errors);
        c.err = &errors.mgr;
        created = guardedCreateCompress(&c, &errors);
        return created || fail();
    }

    bool fail()
    {
        setError("JPEG: %s", errors.message[0] ? errors.message : "encoder failure");
        return false;
    }
};

bool writeMetadata(Encoder& e, const IORecord& rec, int width, int height)
{
    const std::vector<std::uint8_t> exif = exifToSave(rec, width, height);
    if (!exif.empty()) {
        std::vector<JOCTET> app1(6 + exif.size());
        std::memcpy(app1.data(), "Exif\0\0", 6);
        std::memcpy(app1.data() + 6, exif.data(), exif.size());
        if (!guardedWriteMarker(&e.c, &e.errors, JPEG_APP0 + 1, app1.data(), unsigned(app1.size())))
            return e.fail();
    }
    const std::vector<std::uint8_t> icc = iccProfileToSave(rec);
    if (!icc.empty() && !guardedWriteIcc(&e.c, &e.errors, icc.data(), unsigned(icc.size()))) return e.fail();
    const std::string xmp = xmpPacketToSave(rec);
    if (!xmp.empty() && xmp.size() + sizeof xmpSignature <= 65533) {
        std::vector<JOCTET> app1(sizeof xmpSignature + xmp.size());
        std::memcpy(app1.data(), xmpSignature, sizeof xmpSignature);
        std::memcpy(app1.data() + sizeof xmpSignature, xmp.data(), xmp.size());
        if (!guardedWriteMarker(&e.c, &e.errors, JPEG_APP0 + 1, app1.data(), unsigned(app1.size())))
            return e.fail();
    }
    return true;
}

constexpr int defaultQuality = 90;

std::atomic<int> savedQuality{defaultQuality};

} // namespace

int jpegQuality()
{
    return savedQuality.load();
}

void setJpegQuality(int quality)
{
    savedQuality.store(std::clamp(quality, 1, 100));
}

bool saveJpeg(IORecord& rec)
{
    const int width = rec.width, height = rec.height;
    if (width <= 0 || height <= 0 || width > maxJpegSide || height > maxJpegSide) {
        setError("JPEG: cannot write %dx%d", width, height);
        return false;
    }
    RowSource rows(rec, recordFeed(rec), IoPixelType::Rgba8);
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    Encoder e;
    if (!e.create()) return false;
    jpeg_stdio_dest(&e.c, file.stream());
    const int dpi = rec.resolutionX > 0 ? (rec.resolutionX + 0x8000) >> 16 : 72;
    // A saved panorama can be hundreds of megapixels: the standard tables keep its encoding a
    // single quick pass that keeps pace with the rows converted ahead of it.
    const CompressSettings settings{width, height, jpegQuality(), std::clamp(dpi, 1, 65535), JCS_EXT_BGRX, 4, false};
    if (!guardedStartCompress(&e.c, &e.errors, &settings)) return e.fail();
    if (!writeMetadata(e, rec, width, height)) return false;
    ProgressReporter progress(rec, height);
    for (int y = 0; y < height; ++y) {
        const void* row = rows.row(y);
        if (!row) return false;
        if (!guardedWriteRow(&e.c, &e.errors, const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(row))))
            return e.fail();
        progress.step(y + 1);
    }
    if (!guardedFinishCompress(&e.c, &e.errors)) return e.fail();
    return file.commit();
}

bool encodeJpegInMemory(IORecord& rec)
{
    const int width = rec.maxWidth, height = rec.maxHeight;
    const auto* pixels = static_cast<const std::uint8_t*>(rec.memoryBuffer);
    if (!pixels || width <= 0 || height <= 0 || width > maxJpegSide || height > maxJpegSide) {
        setError("JPEG: nothing to encode");
        return false;
    }
    Encoder e;
    if (!e.create()) return false;
    MemoryDestination dest{};
    dest.capacity = 65536;
    dest.data = static_cast<unsigned char*>(std::malloc(dest.capacity));
    if (!dest.data) {
        setError("JPEG: out of memory");
        return false;
    }
    dest.mgr.init_destination = memoryInit;
    dest.mgr.empty_output_buffer = memoryGrow;
    dest.mgr.term_destination = memoryTerm;
    e.c.dest = &dest.mgr;
    // A small preview kept inside a project file: its size counts more than the time.
    const CompressSettings settings{width, height, defaultQuality, 72, JCS_EXT_BGRX, 4, true};
    bool ok = guardedStartCompress(&e.c, &e.errors, &settings);
    for (int y = 0; ok && y < height; ++y) {
        const JSAMPLE* row = pixels + std::size_t(y) * std::size_t(width) * 4;
        ok = guardedWriteRow(&e.c, &e.errors, const_cast<JSAMPROW>(row));
    }
    ok = ok && guardedFinishCompress(&e.c, &e.errors);
    const std::size_t size = dest.capacity - dest.mgr.free_in_buffer;
    if (!ok || size > 0x7FFFFFFF) {
        e.fail();
        std::free(dest.data);
        return false;
    }
    rec.memoryBuffer = dest.data;
    rec.maxWidth = int(size);
    return true;
}

void freeJpegMemory(IORecord& rec)
{
    std::free(rec.memoryBuffer);
    rec.memoryBuffer = nullptr;
}

} // namespace norv::common
