/*
 * Turns a decoded picture, or a JPEG held in memory, into rows of the host's pixel layout. The
 * picture path checks the source, prepares a transfer to linear ACEScg if the layout is half or
 * float, then asks the host for one row at a time and fills it by nearest-pixel sampling through
 * the orientation flags. The JPEG path reads the header to settle orientation and wanted size,
 * decodes to packed RGB with libjpeg and feeds the result to the same picture path. Failures come
 * back as false, and some rows may already have been delivered by then.
 */
#include "plugins/rawmill/RawDelivery.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawColour.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace rawmill {

bool destinationLayoutOf(int requestedFormat, DestinationLayout& layout)
{
    switch (requestedFormat) {
    // Format 0 is served as 8-bit. An unsupported format leaves layout untouched, so the caller
    // has to check the result.
    case 0:
    case IoPixelType::Rgba8:
        layout = DestinationLayout::Bgrx8;
        return true;
    case IoPixelType::Rgba16:
        layout = DestinationLayout::Bgrx16;
        return true;
    case IoPixelType::RgbaHalf:
        layout = DestinationLayout::Half;
        return true;
    case IoPixelType::RgbaFloat:
        layout = DestinationLayout::Float;
        return true;
    default:
        return false;
    }
}

std::size_t bytesPerPixel(DestinationLayout layout)
{
    switch (layout) {
    case DestinationLayout::Bgrx8:
        return 4;
    case DestinationLayout::Bgrx16:
    case DestinationLayout::Half:
        return 8;
    case DestinationLayout::Float:
        return 16;
    }
    return 4;
}

// Guards the unchecked indexing in readPixel: whatever passes here can be read at any pixel inside
// width by height.
bool sourceIsComplete(const DeliverySource& s)
{
    if (!s.data || s.width <= 0 || s.height <= 0)
        return false;
    if (s.colors != 1 && s.colors != 3 && s.colors != 4)
        return false;
    if (s.bits != 8 && s.bits != 16)
        return false;
    // The curve is looked up with 16-bit samples only; readPixel would ignore it for 8-bit data.
    if (s.curve && s.bits != 16)
        return false;
    // Stride counts samples from one pixel to the next, not bytes and not rows; 0 means the pixels
    // are packed.
    if (s.stride != 0 && s.stride < s.colors)
        return false;
    const int stride = s.stride ? s.stride : s.colors;
    // Computed in 64 bits because the product can exceed an int. A packed 6000 x 4000 picture of
    // three 16-bit channels needs 6000 * 4000 * 3 * 2 = 144,000,000 bytes.
    const std::uint64_t need =
        std::uint64_t(s.width) * std::uint64_t(s.height) * std::uint64_t(stride) * std::uint64_t(s.bits / 8);
    return need <= s.dataSize;
}

DeliveryTarget deliveryTargetOf(const IORecord& record, DestinationLayout layout)
{
    DeliveryTarget t;
    t.rowPointer = record.loadRowPointer;
    t.rowDone = record.loadRowDone;
    t.user = record.loadRowUser;
    t.width = record.outWidth;
    t.height = record.outHeight;
    t.layout = layout;
    return t;
}

// Pixels are stored B, G, R, alpha while the matrix acts on (R, G, B), so in[2] meets the first
// matrix column and the first matrix row yields out[2]. The input is read completely before
// anything is written, so in and out may be the same array. Only the upper 3 x 3 part of the
// matrix is used and alpha passes through.
void convertPixelsMatrix(const float m[4][4], const std::uint16_t in[4], std::uint16_t out[4])
{
    const float x0 = norv::halfToFloat(in[0]);
    const float x1 = norv::halfToFloat(in[1]);
    const float x2 = norv::halfToFloat(in[2]);
    const std::uint16_t alpha = in[3];
    norv::floatToHalf(&out[2], m[0][0] * x2 + m[0][1] * x1 + m[0][2] * x0);
    norv::floatToHalf(&out[1], m[1][0] * x2 + m[1][1] * x1 + m[1][2] * x0);
    norv::floatToHalf(&out[0], m[2][0] * x2 + m[2][1] * x1 + m[2][2] * x0);
    out[3] = alpha;
}

namespace {

// How one source pixel becomes linear ACEScg for half and float destinations.
struct LinearTransfer
{
    float matrix[4][4] = {};
    float decode[256] = {};
    bool decodeEncoded = false;
};

bool prepareLinearTransfer(const DeliverySource& source, LinearTransfer& t)
{
    float m[3][3];
    // Samples not marked LinearAces are taken to have sRGB primaries, whether they are encoded or
    // linear.
    const bool ok = source.samples == SourceSamples::LinearAces ? developedAcesMatrix(spaceAcescg, m)
                                                                 : linearToAcescgMatrix(spaceSrgb, m);
    if (!ok)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            t.matrix[r][k] = m[r][k];
    t.matrix[3][3] = 1.0f;
    t.decodeEncoded = source.samples == SourceSamples::Encoded;
    // The table is needed for encoded samples only, so linear data does not depend on it being
    // available.
    return !t.decodeEncoded || decodeTable8(spaceSrgb, t.decode);
}

struct Rgb
{
    unsigned r, g, b;
};

// Bits of the values readPixel returns.
inline int valueBits(const DeliverySource& s)
{
    // With a curve, the width of its output counts, not that of the stored samples.
    return s.curve ? s.curveBits : s.bits;
}

inline Rgb readPixel(const DeliverySource& s, std::size_t index)
{
    // The index counts pixels in the stored, unrotated order. A fourth channel is stepped over but
    // not read.
    const std::size_t at = index * std::size_t(s.stride ? s.stride : s.colors);
    if (s.bits == 8) {
        const auto* p = static_cast<const std::uint8_t*>(s.data) + at;
        return s.colors == 1 ? Rgb{p[0], p[0], p[0]} : Rgb{p[0], p[1], p[2]};
    }
    const auto* p = static_cast<const std::uint16_t*>(s.data) + at;
    Rgb v = s.colors == 1 ? Rgb{p[0], p[0], p[0]} : Rgb{p[0], p[1], p[2]};
    if (s.curve) {
        // Curve entries are 16-bit values; an 8-bit result is their high byte, so 0xABCD gives
        // 0xAB.
        const int shift = s.curveBits == 8 ? 8 : 0;
        v = Rgb{unsigned(s.curve[v.r] >> shift), unsigned(s.curve[v.g] >> shift), unsigned(s.curve[v.b] >> shift)};
    }
    return v;
}

inline void writePixel(const DeliverySource& s, const LinearTransfer& t, DestinationLayout layout, Rgb v,
                       unsigned char* dst)
{
    switch (layout) {
    case DestinationLayout::Bgrx8: {
        const int shift = valueBits(s) == 16 ? 8 : 0;
        dst[0] = std::uint8_t(v.b >> shift);
        dst[1] = std::uint8_t(v.g >> shift);
        dst[2] = std::uint8_t(v.r >> shift);
        dst[3] = 0;
        return;
    }
    case DestinationLayout::Bgrx16: {
        // 257 is 65535 / 255, so 8-bit values spread over the full 16-bit range: 255 becomes 65535
        // and 128 becomes 32896.
        const unsigned scale = valueBits(s) == 8 ? 257u : 1u;
        const std::uint16_t px[4] = {std::uint16_t(v.b * scale), std::uint16_t(v.g * scale),
                                     std::uint16_t(v.r * scale), 0};
        // Copied as bytes, so the host's row needs no particular alignment.
        std::memcpy(dst, px, sizeof px);
        return;
    }
    case DestinationLayout::Half:
    case DestinationLayout::Float:
        break;
    }
    float r, g, b;
    if (t.decodeEncoded) {
        // The decoding table has 256 entries, so 16-bit codes are looked up by their high byte.
        const int shift = valueBits(s) == 16 ? 8 : 0;
        r = t.decode[v.r >> shift];
        g = t.decode[v.g >> shift];
        b = t.decode[v.b >> shift];
    } else {
        const float full = valueBits(s) == 16 ? 65535.0f : 255.0f;
        r = float(v.r) / full;
        g = float(v.g) / full;
        b = float(v.b) / full;
    }
    if (layout == DestinationLayout::Half) {
        std::uint16_t in[4];
        norv::floatToHalf(&in[0], b);
        norv::floatToHalf(&in[1], g);
        norv::floatToHalf(&in[2], r);
        // 0x3C00 is 1.0 as a half float: the pixel is opaque.
        in[3] = 0x3C00;
        std::uint16_t out[4];
        convertPixelsMatrix(t.matrix, in, out);
        std::memcpy(dst, out, sizeof out);
        return;
    }
    // The same product as in convertPixelsMatrix, again stored B, G, R, alpha, but without
    // rounding the inputs to half precision first.
    const float* m0 = t.matrix[0];
    const float* m1 = t.matrix[1];
    const float* m2 = t.matrix[2];
    const float px[4] = {m2[0] * r + m2[1] * g + m2[2] * b, m1[0] * r + m1[1] * g + m1[2] * b,
                         m0[0] * r + m0[1] * g + m0[2] * b, 1.0f};
    std::memcpy(dst, px, sizeof px);
}

} // namespace

// Checks and preparation come before the first row is requested, so a bad source or an unavailable
// conversion leaves the host's rows untouched.
bool deliverPicture(const DeliverySource& source, const DeliveryTarget& target)
{
    if (!target.rowPointer || target.width <= 0 || target.height <= 0)
        return false;
    if (!sourceIsComplete(source))
        return false;
    LinearTransfer transfer;
    if ((target.layout == DestinationLayout::Half || target.layout == DestinationLayout::Float) &&
        !prepareLinearTransfer(source, transfer))
        return false;

    // Flip is a set of bits: 4 swaps rows and columns, 2 mirrors the stored rows, 1 mirrors the
    // stored columns.
    const bool transpose = source.flip & 4;
    const int orientedWidth = transpose ? source.height : source.width;
    const int orientedHeight = transpose ? source.width : source.height;
    // Steps are fixed point with 12 fractional bits. Going from 1000 to 300 columns gives 4096000
    // / 300 = 13653, and the last column reads 299 * 13653 >> 12 = 996. Rounding the step down
    // keeps the positions inside the source.
    const std::int64_t stepX = std::int64_t(orientedWidth) * 4096 / target.width;
    const std::int64_t stepY = std::int64_t(orientedHeight) * 4096 / target.height;
    const std::size_t pixelBytes = bytesPerPixel(target.layout);

    // Source column of every output column, fixed for all rows.
    std::vector<int> columns(std::size_t(target.width));
    std::int64_t fx = 0;
    for (int x = 0; x < target.width; ++x, fx += stepX)
        columns[std::size_t(x)] = int(fx >> 12);

    std::int64_t fy = 0;
    for (int y = 0; y < target.height; ++y, fy += stepY) {
        auto* row = static_cast<unsigned char*>(target.rowPointer(target.user, y, 0));
        if (!row)
            return false;
        // Delivery is reported as the last fifth of the whole load: with 1000 rows, row 0 reports
        // 4000 of 5000 and row 990 reports 4990.
        if (target.rowProgress && y % 10 == 0)
            target.rowProgress(y + 4 * target.height, 5 * target.height);
        const int oy = int(fy >> 12);
        if (oy < orientedHeight) {
            for (int x = 0; x < target.width; ++x) {
                const int ox = columns[std::size_t(x)];
                if (ox >= orientedWidth)
                    continue;
                // Maps an output position back to the stored picture: the swap comes first, then
                // the mirroring in stored coordinates. With flip 6 and a 6 x 4 source, output (0,
                // 0) reads row 3, column 0, so the bottom left corner moves to the top left, a
                // quarter turn clockwise.
                int r = transpose ? ox : oy;
                int c = transpose ? oy : ox;
                if (source.flip & 2)
                    r = source.height - 1 - r;
                if (source.flip & 1)
                    c = source.width - 1 - c;
                const Rgb v = readPixel(source, std::size_t(r) * std::size_t(source.width) + std::size_t(c));
                writePixel(source, transfer, target.layout, v, row + std::size_t(x) * pixelBytes);
            }
        }
        // Called once the row is filled; rowPointer is then asked for the next one.
        if (target.rowDone)
            target.rowDone(target.user, y);
    }
    return true;
}

// Shrinks to fit and keeps the proportions, but does not enlarge. 6000 x 4000 in a box of 1000 x
// 1000 becomes 1000 x 666, rounded down. Both results are at least 1, even for an empty box.
void fitIntoBox(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight)
{
    maxWidth = std::max(maxWidth, 0);
    maxHeight = std::max(maxHeight, 0);
    std::int64_t w = width, h = height;
    if (width > maxWidth || height > maxHeight) {
        // A box relatively wider than the picture is limited by its height, otherwise by its
        // width. The float comparison can misjudge a near tie, and the minimums below still hold
        // the result inside a box that is not empty.
        if (float(maxWidth) / float(maxHeight) > float(width) / float(height)) {
            h = maxHeight;
            w = std::int64_t(width) * maxHeight / height;
        } else {
            w = maxWidth;
            h = std::min<std::int64_t>(std::int64_t(height) * maxWidth / width, maxHeight);
        }
    }
    w = std::min<std::int64_t>(w, maxWidth);
    outWidth = int(std::max<std::int64_t>(w, 1));
    outHeight = int(std::max<std::int64_t>(h, 1));
}

// A thumbnail may already be stored upright although the file asks for a quarter turn. If
// thumbnail and output are both landscape or both portrait, it is not turned again: with flip 6, a
// 1080 x 1620 thumbnail for a 1000 x 1500 output gives 0, while a 1620 x 1080 one keeps 6. Square
// shapes, and flips without bit 4, keep the file's value.
int thumbnailFlip(int fileFlip, int thumbWidth, int thumbHeight, int outWidth, int outHeight)
{
    if (fileFlip & 4) {
        const bool thumbLandscape = thumbWidth > thumbHeight;
        const bool outLandscape = outWidth > outHeight;
        const bool thumbPortrait = thumbWidth < thumbHeight;
        const bool outPortrait = outWidth < outHeight;
        if ((thumbLandscape && outLandscape) || (thumbPortrait && outPortrait))
            return 0;
    }
    return fileFlip & 7;
}

// ---- JPEG from memory ----

namespace {

// libjpeg's error manager whose error exit jumps back to the decoding function, and which counts
// warnings instead of printing them.
struct RawJpegErrorManager
{
    // Must stay the first member: the error exit casts libjpeg's pointer to this field back to the
    // whole structure.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void rawJpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<RawJpegErrorManager*>(cinfo->err);
    // libjpeg requires that its error exit does not return; control resumes at the setjmp of the
    // function that is decoding.
    std::longjmp(err->jump, 1);
}

void rawJpegSilentOutput(j_common_ptr) {}

struct MemorySource
{
    // Must stay the first member, as the callbacks cast cinfo->src back to MemorySource.
    jpeg_source_mgr pub;
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

const JOCTET fakeEndOfImage[2] = {0xFF, JPEG_EOI};

void jpegMemInitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<MemorySource*>(cinfo->src)->position = 0;
}

// Hands the rest of the data over at once; past the end the stream is ended with an end-of-image
// marker and a warning (which the decoder counts as a failure), so libjpeg never reads beyond
// the data and never waits for more.
boolean jpegMemFillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (src->position < src->size) {
        src->pub.next_input_byte = src->data + src->position;
        src->pub.bytes_in_buffer = src->size - src->position;
        src->position = src->size;
        return TRUE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = fakeEndOfImage;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
}

void jpegMemSkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    // The first refill hands over the remaining data in one piece, so a skip that outruns it soon
    // meets the end marker.
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        jpegMemFillInputBuffer(cinfo);
        // At the end the buffer holds only the fake marker: stop skipping there.
        if (src->pub.next_input_byte == fakeEndOfImage)
            return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

void jpegMemTermSource(j_decompress_ptr) {}

void jpegMemorySource(j_decompress_ptr cinfo, const unsigned char* data, std::size_t size)
{
    // The permanent pool belongs to cinfo, so jpeg_destroy_decompress releases this structure and
    // nobody frees it separately.
    if (!cinfo->src)
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemorySource)));
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    src->data = data;
    src->size = size;
    src->position = 0;
    src->pub.init_source = jpegMemInitSource;
    src->pub.fill_input_buffer = jpegMemFillInputBuffer;
    src->pub.skip_input_data = jpegMemSkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = jpegMemTermSource;
    // An empty buffer makes libjpeg call the fill function on its first read.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

// 256 MiB of output at three bytes per pixel, about 89 million pixels.
constexpr std::uint64_t maxDecodedJpegBytes = 256ull << 20;

// Everything between setjmp and a possible longjmp lives in plain C objects: the jump skips no
// destructor. `out.rgb` is malloc'd, freed here on failure.
bool decodeJpegInto(const unsigned char* data, std::size_t size, int wantWidth, int wantHeight, DecodedJpeg& out)
{
    jpeg_decompress_struct cinfo;
    RawJpegErrorManager err;
    // Zeroed so that the cleanup after an early error finds null pointers rather than stack
    // leftovers.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = rawJpegErrorExit;
    err.pub.output_message = rawJpegSilentOutput;
    // Assigned after setjmp and read after a longjmp; without volatile its value would be
    // indeterminate there and the buffer could not be freed reliably.
    unsigned char* volatile pixels = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpegMemorySource(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    const int tw = int(cinfo.image_width);
    const int th = int(cinfo.image_height);
    // If either side already matches the wanted size, the picture is decoded at full size with the
    // default quality settings. Otherwise it will be resampled anyway, and faster, coarser
    // decoding is chosen.
    if (tw != wantWidth && th != wantHeight && wantWidth > 0 && wantHeight > 0) {
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_ORDERED;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
        if (tw > wantWidth || th > wantHeight) {
            // The axis that needs the stronger reduction sets the scale: 6000 x 4000 wanted at
            // 1500 x 500 asks for 500/4000. libjpeg supports only certain ratios, so the output
            // size is read back after the start and deliverPicture does the rest.
            if (float(th) / float(wantHeight) > float(tw) / float(wantWidth)) {
                cinfo.scale_num = unsigned(wantHeight);
                cinfo.scale_denom = unsigned(th);
            } else {
                cinfo.scale_num = unsigned(wantWidth);
                cinfo.scale_denom = unsigned(tw);
            }
        }
    }
    // libjpeg converts YCCK to CMYK but neither of them to RGB, so the last step to RGB is done by
    // hand below.
    if (cinfo.jpeg_color_space == JCS_YCCK || cinfo.jpeg_color_space == JCS_CMYK)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.num_components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);
    const int components = cinfo.output_components;
    // Tested before allocating, so a header announcing a huge picture cannot cause a huge
    // allocation.
    if (width <= 0 || height <= 0 || (components != 1 && components != 3 && components != 4) ||
        std::uint64_t(width) * std::uint64_t(height) * 3 > maxDecodedJpegBytes) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    pixels = static_cast<unsigned char*>(std::malloc(std::size_t(width) * std::size_t(height) * 3));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The line buffer comes from the image pool and goes away with cinfo, also after an error
    // jump.
    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 JDIMENSION(width * components), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, line, 1) != 1)
            break;
        unsigned char* dst = pixels + std::size_t(y) * std::size_t(width) * 3;
        const unsigned char* src = line[0];
        for (int x = 0; x < width; ++x, dst += 3) {
            if (components == 3) {
                dst[0] = src[3 * x];
                dst[1] = src[3 * x + 1];
                dst[2] = src[3 * x + 2];
            } else if (components == 1) {
                dst[0] = dst[1] = dst[2] = src[x];
            } else {
                // The formula treats the samples as inverted, with 255 meaning no ink, so each
                // colour is dimmed by k: 200 with k = 128 gives 200 * 128 / 255 = 100.
                const unsigned k = src[4 * x + 3];
                dst[0] = std::uint8_t(src[4 * x] * k / 255);
                dst[1] = std::uint8_t(src[4 * x + 1] * k / 255);
                dst[2] = std::uint8_t(src[4 * x + 2] * k / 255);
            }
        }
    }
    const bool complete = cinfo.output_scanline == cinfo.output_height;
    // Finishing with scanlines still unread would raise a libjpeg error, so an incomplete picture
    // goes straight to the cleanup.
    if (complete)
        jpeg_finish_decompress(&cinfo);
    const bool warned = err.pub.num_warnings > 0;
    jpeg_destroy_decompress(&cinfo);
    // One warning is enough to reject the picture, so damaged or cut-off data is not delivered
    // half decoded.
    if (!complete || warned) {
        std::free(pixels);
        return false;
    }
    // Ownership passes to the caller, who releases the pixels with std::free.
    out.rgb = pixels;
    out.width = width;
    out.height = height;
    return true;
}

} // namespace

bool decodeJpeg(const unsigned char* data, std::size_t size, int wantWidth, int wantHeight, DecodedJpeg& out)
{
    // Reset first, so a failed call leaves no stale pointer to free.
    out = DecodedJpeg{};
    if (!data || size == 0)
        return false;
    return decodeJpegInto(data, size, wantWidth, wantHeight, out);
}

namespace {

// Reads the JPEG's header only, for its size.
bool jpegSize(const unsigned char* data, std::size_t size, int& width, int& height)
{
    jpeg_decompress_struct cinfo;
    RawJpegErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = rawJpegErrorExit;
    err.pub.output_message = rawJpegSilentOutput;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpegMemorySource(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    width = int(cinfo.image_width);
    height = int(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

bool deliverJpegThumbnail(const unsigned char* data, std::size_t size, int flip, const DeliveryTarget& target)
{
    if (!target.rowPointer || !data || size == 0 || target.width <= 0 || target.height <= 0)
        return false;
    int tw = 0, th = 0;
    if (!jpegSize(data, size, tw, th))
        return false;
    // The stored thumbnail size decides the flip, and the flip decides the size to decode at,
    // which is why the header is read separately beforehand.
    flip = thumbnailFlip(flip, tw, th, target.width, target.height);
    // The size wanted in the thumbnail's own orientation.
    const int wantWidth = (flip & 4) ? target.height : target.width;
    // For a 1000 x 1500 target with flip 6 the decoder is asked for 1500 x 1000, since delivery
    // swaps the sides.
    const int wantHeight = (flip & 4) ? target.width : target.height;
    DecodedJpeg decoded;
    if (!decodeJpeg(data, size, wantWidth, wantHeight, decoded))
        return false;
    DeliverySource source;
    source.data = decoded.rgb;
    source.dataSize = std::size_t(decoded.width) * std::size_t(decoded.height) * 3;
    source.width = decoded.width;
    source.height = decoded.height;
    source.colors = 3;
    source.bits = 8;
    source.samples = SourceSamples::Encoded;
    source.flip = flip;
    const bool ok = deliverPicture(source, target);
    // The pixels are freed whether or not the delivery succeeded.
    std::free(decoded.rgb);
    return ok;
}

} // namespace rawmill
