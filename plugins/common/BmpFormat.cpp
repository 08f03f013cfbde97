/*
 * Reads Windows bitmaps into 8-bit RGBA rows and writes images out as uncompressed 24-bit bitmaps.
 * Loading first parses and checks the header into one BmpHeader, which the later steps only read.
 * Run-length data is unpacked whole into palette indices, while other encodings are read one file
 * row at a time. Both paths meet in one loop that turns a row into RGBA and pushes it on, top row
 * first. Saving pulls rows from the record top first and places them in the file bottom first.
 */
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"
#include "plugins/common/RowDelivery.h"
#include "plugins/common/RowSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace norv::common {

namespace {

// With both sides capped here, row sizes and file offsets computed while loading stay far inside
// 64 bits.
constexpr int maxBmpSide = 100000;

// Works at any alignment and host byte order. Each byte is widened before its shift, because a
// promoted int shifted left by 24 could reach the sign bit.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16),
    p[3] = std::uint8_t(v >> 24);
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
}

// A channel mask of a bit-field pixel: where it lies and how to widen it to 8 bits.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Counts the zeros below the mask for shift, then the run of ones for bits: 0x7C00 gives shift
    // 10 and bits 5. A zero mask must return early, since the first loop would never meet a set
    // bit and never end.
    void set(std::uint32_t m)
    {
        mask = m;
        shift = bits = 0;
        if (!m) return;
        while (!(m & 1)) m >>= 1, ++shift;
        while (m & 1) m >>= 1, ++bits;
    }
    std::uint8_t extract(std::uint32_t v) const
    {
        // An absent channel reads as 0; going on would divide by a max of 0.
        if (!bits) return 0;
        const std::uint32_t raw = (v & mask) >> shift;
        // Shifting a 32-bit one by 32 is undefined, so a full-width mask takes its maximum as a
        // constant.
        const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // Scales 0..max to 0..255, rounding to nearest. With 5 bits max is 31, so 31 gives 255 and
        // 16 gives (4080 + 15) / 31 = 132. The product needs 64 bits for wide masks.
        return std::uint8_t((std::uint64_t(raw) * 255 + max / 2) / max);
    }
};

// The header as the pixel loops need it: sizes are positive and the row order is held apart in
// topDown. It can be relied on only after readHeader has returned true.
struct BmpHeader
{
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    // Stays 0, plain pixels, for the 12-byte header, which has no such field.
    std::uint32_t compression = 0;
    // Counted from the start of the file, so it can be passed to seek as it is.
    std::uint32_t dataOffset = 0;
    int dpi = 72;
    Channel red, green, blue, alpha;
    std::vector<std::uint8_t> palette; // B, G, R, 0 per entry
};

enum : std::uint32_t
{
    biRgb = 0,
    biRle8 = 1,
    biRle4 = 2,
    biBitfields = 3,
    biAlphaBitfields = 6
};

// Reads the 14-byte file header, the info header, and then the masks or palette. The stream must
// stand at the start of the file. On failure the error text is set and h may be partly filled.
bool readHeader(InputStream& in, BmpHeader& h)
{
    std::uint8_t file[14];
    if (!in.readExact(file, 14) || file[0] != 'B' || file[1] != 'M') {
        setError("not a Windows bitmap");
        return false;
    }
    h.dataOffset = le32(file + 10);
    // Sized for the longest accepted header.
    std::uint8_t info[124] = {};
    if (!in.readExact(info, 4)) {
        setError("BMP: header ends early");
        return false;
    }
    const std::uint32_t infoSize = le32(info);
    // The 12-byte header has 16-bit sizes; the longer ones share the layout of the first 40 bytes.
    // The bounds also keep the next read inside info and stop infoSize - 4 from wrapping.
    if (infoSize != 12 && (infoSize < 40 || infoSize > 124)) {
        setError("BMP: unknown header size %u", infoSize);
        return false;
    }
    if (!in.readExact(info + 4, infoSize - 4)) {
        setError("BMP: header ends early");
        return false;
    }
    // 64 bits wide, so that negating the lowest 32-bit height below cannot overflow.
    std::int64_t width, height;
    int planes;
    if (infoSize == 12) {
        width = le16(info + 4);
        height = std::int16_t(le16(info + 6));
        planes = le16(info + 8);
        h.bitCount = le16(info + 10);
    } else {
        width = std::int32_t(le32(info + 4));
        height = std::int32_t(le32(info + 8));
        planes = le16(info + 12);
        h.bitCount = le16(info + 14);
        h.compression = le32(info + 16);
        const std::uint32_t ppm = le32(info + 24);
        // Pixels per metre to dots per inch: 2835 * 0.0254 + 0.5 = 72.5, cut to 72. The upper
        // limit lets loadBmp shift the value left by 16 without leaving a 32-bit int.
        if (ppm > 0) h.dpi = std::clamp(int(ppm * 0.0254 + 0.5), 1, 32767);
    }
    // A negative height marks rows stored top to bottom; only its size is kept from here on.
    h.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (planes != 1 || width <= 0 || height <= 0 || width > maxBmpSide || height > maxBmpSide ||
        std::uint64_t(width) * std::uint64_t(height) > maxPixelCount) {
        setError("BMP: unsupported size or planes");
        return false;
    }
    h.width = int(width);
    h.height = int(height);
    const int bc = h.bitCount;
    const bool paletted = bc == 1 || bc == 4 || bc == 8;
    const bool rle = h.compression == biRle8 || h.compression == biRle4;
    // Each run-length code is tied to its own depth and to bottom-up rows, and masks are accepted
    // only for 16 and 32 bits. The decoders below rely on these pairings and do not check them
    // again.
    if (!(paletted || bc == 16 || bc == 24 || bc == 32) || (h.compression == biRle8 && bc != 8) ||
        (h.compression == biRle4 && bc != 4) || (rle && h.topDown) ||
        !(h.compression == biRgb || rle || h.compression == biBitfields ||
          h.compression == biAlphaBitfields) ||
        ((h.compression == biBitfields || h.compression == biAlphaBitfields) && bc != 16 && bc != 32)) {
        setError("BMP: unsupported encoding %d bits, compression %u", bc, h.compression);
        return false;
    }
    // Channel masks: in the header (V2 and later) or right after a 40-byte header.
    if (h.compression == biBitfields || h.compression == biAlphaBitfields) {
        std::uint8_t masks[16] = {};
        if (infoSize >= 52) {
            // Headers of 52 bytes hold three masks and those of 56 or more hold four; a missing
            // alpha mask stays 0, which means no alpha.
            std::memcpy(masks, info + 40, infoSize >= 56 ? 16 : 12);
        } else {
            const int count = h.compression == biAlphaBitfields ? 16 : 12;
            if (!in.readExact(masks, std::size_t(count))) {
                setError("BMP: masks missing");
                return false;
            }
        }
        h.red.set(le32(masks));
        h.green.set(le32(masks + 4));
        h.blue.set(le32(masks + 8));
        if (h.compression == biAlphaBitfields || infoSize >= 56) h.alpha.set(le32(masks + 12));
    } else if (bc == 16) {
        // Without masks, 16-bit pixels are 5-5-5 and the top bit is ignored.
        h.red.set(0x7C00), h.green.set(0x03E0), h.blue.set(0x001F);
    } else if (bc == 32) {
        h.red.set(0x00FF0000), h.green.set(0x0000FF00), h.blue.set(0x000000FF);
        // The fourth byte counts as alpha only if the header names it with exactly this mask;
        // otherwise the pixels load as opaque.
        if (infoSize >= 56 && le32(info + 52) == 0xFF000000) h.alpha.set(0xFF000000);
    }
    if (paletted) {
        const std::uint32_t used = infoSize >= 40 ? le32(info + 32) : 0;
        // A count of 0 stands for the full palette of the depth, for example 1 << 4 = 16 entries.
        const std::uint32_t count = used ? used : (1u << bc);
        if (count > 256) {
            setError("BMP: palette of %u colours", count);
            return false;
        }
        const int entryBytes = infoSize == 12 ? 3 : 4;
        const std::uint64_t paletteStart = 14 + std::uint64_t(infoSize);
        if (!in.seek(paletteStart)) {
            setError("BMP: palette missing");
            return false;
        }
        // Room for 256 entries whatever the count, so any 8-bit index is in range. Indices beyond
        // the stored entries give black.
        h.palette.assign(256 * 4, 0);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t e[4] = {};
            if (!in.readExact(e, std::size_t(entryBytes))) {
                setError("BMP: palette ends early");
                return false;
            }
            // The fourth byte of a 4-byte entry is dropped, so palette colours never carry alpha.
            std::memcpy(&h.palette[i * 4], e, 3);
        }
    }
    return true;
}

// Decodes an RLE8 or RLE4 image into one palette index per pixel, bottom row first; pixels the
// stream skips stay index 0. Never writes past the image.
bool decodeRle(InputStream& in, const BmpHeader& h, std::vector<std::uint8_t>& indices)
{
    const std::size_t w = std::size_t(h.width), rows = std::size_t(h.height);
    indices.assign(w * rows, 0);
    std::size_t x = 0, y = 0;
    const bool four = h.compression == biRle4;
    const auto endsEarly = [] {
        setError("BMP: the compressed data ends early");
        return false;
    };
    std::uint8_t pair[2];
    while (in.readExact(pair, 2)) {
        if (pair[0] > 0) {
            // A run that reaches the row's end is cut there and does not wrap. In RLE4 the two
            // nibbles alternate, high one first: the pair 05 A3 gives A, 3, A, 3, A.
            for (int i = 0; i < pair[0] && x < w && y < rows; ++i, ++x)
                indices[y * w + x] = four ? (i & 1 ? pair[1] & 0x0F : pair[1] >> 4) : pair[1];
            continue;
        }
        switch (pair[1]) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: { // delta
            std::uint8_t d[2];
            if (!in.readExact(d, 2)) return endsEarly();
            // May move x or y outside the image. That is harmless here, since the write loops test
            // both before storing.
            x += d[0];
            y += d[1];
            break;
        }
        default: { // absolute run
            const int count = pair[1];
            const std::size_t bytes = four ? std::size_t((count + 1) / 2) : std::size_t(count);
            std::uint8_t run[256];
            // Absolute runs are padded to an even length. Five RLE4 pixels take 3 bytes, so 4 are
            // read; the longest run, 255 bytes, reads 256 and just fills the buffer.
            if (!in.readExact(run, (bytes + 1) & ~std::size_t(1))) return endsEarly();
            for (int i = 0; i < count && x < w && y < rows; ++i, ++x)
                indices[y * w + x] = four ? (i & 1 ? run[i / 2] & 0x0F : run[i / 2] >> 4) : run[i];
            break;
        }
        }
        // y equal to rows is still accepted, because an end-of-line after the last row may come
        // before the end-of-bitmap mark.
        if (y > rows) return true;
    }
    return endsEarly();
}

} // namespace

// Fills in the record's size, format and resolution before touching any pixels, so callers that
// want only information get it without the pixel data being checked.
bool loadBmp(IORecord& rec, InputStream& in)
{
    BmpHeader h;
    if (!readHeader(in, h)) return false;
    const bool hasAlpha = h.alpha.bits > 0;
    rec.width = h.width;
    rec.height = h.height;
    rec.pixelFormat = hasAlpha ? IoPixelType::Rgba8 : IoPixelType::Rgb8;
    // Stored as 16.16 fixed point: 72 becomes 72 << 16.
    rec.resolutionX = rec.resolutionY = h.dpi << 16;
    rec.outWidth = rec.outHeight = 0;
    if (rec.infoOnly) return true;
    RowDelivery delivery(rec);
    if (!delivery.wantsPixels()) return true;
    int outW, outH;
    fitSize(h.width, h.height, rec.maxWidth, rec.maxHeight, outW, outH);
    if (!delivery.start(h.width, h.height, SampleKind::U8, outW, outH)) return false;

    const std::size_t w = std::size_t(h.width);
    // File rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, (240 + 31) /
    // 32 * 4 = 32 bytes.
    const std::uint64_t rowBytes = (std::uint64_t(w) * std::uint64_t(h.bitCount) + 31) / 32 * 4;
    std::vector<std::uint8_t> indices;
    const bool rle = h.compression == biRle8 || h.compression == biRle4;
    if (rle) {
        // Runs and skips hold at most a few hundred pixels a byte in real files; far more means a
        // small file that would unpack into a huge image.
        const std::uint64_t compressed = in.size() > h.dataOffset ? in.size() - h.dataOffset : 0;
        // Tested before decodeRle allocates one byte per pixel. For 1000 compressed bytes the
        // limit is 4096 * 1001 = 4,100,096 pixels.
        if (std::uint64_t(h.width) * std::uint64_t(h.height) > 4096 * (compressed + 1)) {
            setError("BMP: %dx%d pixels cannot come from %llu compressed bytes", h.width, h.height,
                     static_cast<unsigned long long>(compressed));
            return false;
        }
        if (!in.seek(h.dataOffset)) {
            setError("BMP: the pixel data ends early");
            return false;
        }
        if (!decodeRle(in, h, indices)) return false;
    } else if (h.dataOffset + rowBytes * std::uint64_t(h.height) > in.size()) {
        setError("BMP: the pixel data ends early");
        return false;
    }
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(rowBytes));
    std::vector<std::uint8_t> rgba(w * 4);
    // Opaque unless the header declares an alpha mask.
    for (int row = 0; row < h.height; ++row) {
        // Rows go out top first, so a bottom-up file is read from its end: with height 3, row 0
        // comes from file row 2.
        const int fileRow = h.topDown ? row : h.height - 1 - row;
        const std::uint8_t* src = nullptr;
        if (rle) {
            src = &indices[std::size_t(fileRow) * w];
        } else {
            if (!in.seek(h.dataOffset + rowBytes * std::uint64_t(fileRow)) ||
                !in.readExact(raw.data(), raw.size())) {
                setError("BMP: the pixel data ends early");
                return false;
            }
            src = raw.data();
        }
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* d = &rgba[x * 4];
            std::uint8_t index = 0;
            bool useIndex = true;
            switch (h.bitCount) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
                // Packed pixels need this unpacking, while decoded run-length rows already hold
                // one index per byte.
                index = rle ? src[x] : std::uint8_t(src[x / 8] >> (7 - x % 8) & 1);
                break;
            case 4:
                index = rle ? src[x] : std::uint8_t(x & 1 ? src[x / 2] & 0x0F : src[x / 2] >> 4);
                break;
            case 8:
                index = src[x];
                break;
            default:
                useIndex = false;
                break;
            }
            if (useIndex) {
                const std::uint8_t* p = &h.palette[std::size_t(index) * 4];
                d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255;
                continue;
            }
            if (h.bitCount == 24) {
                const std::uint8_t* p = src + 3 * x;
                d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255;
                continue;
            }
            const std::uint32_t v = h.bitCount == 16 ? le16(src + 2 * x) : le32(src + 4 * x);
            d[0] = h.red.extract(v);
            d[1] = h.green.extract(v);
            d[2] = h.blue.extract(v);
            d[3] = hasAlpha ? h.alpha.extract(v) : 255;
        }
        // The row has four bytes per pixel even when pixelFormat was set to Rgb8; the fourth is
        // then 255.
        if (!delivery.pushRow(rgba.data())) return false;
    }
    return delivery.finish();
}

bool saveBmp(IORecord& rec)
{
    const int width = rec.width, height = rec.height;
    // Rounds up to a multiple of 4: width 5 gives 15 bytes of pixels and a 16-byte row.
    const std::uint64_t rowBytes = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    const std::uint64_t dataBytes = rowBytes * std::uint64_t(height > 0 ? height : 0);
    // The file size must fit the header's 32-bit field, headers included.
    if (width <= 0 || height <= 0 || 54 + dataBytes > 0xFFFFFFFFu) {
        setError("BMP: cannot write %dx%d", width, height);
        return false;
    }
    RowSource rows(rec, recordFeed(rec), IoPixelType::Rgba8);
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    // Fields not set below stay 0, among them the compression code, which means plain pixels.
    std::uint8_t header[54] = {'B', 'M'};
    put32(header + 2, std::uint32_t(54 + dataBytes));
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, std::uint32_t(width));
    put32(header + 22, std::uint32_t(height));
    put16(header + 26, 1);
    put16(header + 28, 24);
    put32(header + 34, std::uint32_t(dataBytes));
    // Rounds the 16.16 value to whole dots per inch; a missing resolution is written as 72.
    const int dpi = rec.resolutionX > 0 ? (rec.resolutionX + 0x8000) >> 16 : 72;
    // The reverse of the conversion in readHeader: 72 / 0.0254 + 0.5 is cut to 2835, which loads
    // as 72 again.
    const std::uint32_t ppm = std::uint32_t(dpi / 0.0254 + 0.5);
    put32(header + 38, ppm);
    put32(header + 42, ppm);
    std::FILE* f = file.stream();
    if (std::fwrite(header, 1, 54, f) != 54) {
        setError("BMP: write error");
        return false;
    }
    // Rows are stored bottom-up; the host hands them top-down, so each goes to its own place.
    std::vector<std::uint8_t> out(std::size_t(rowBytes), 0);
    ProgressReporter progress(rec, height);
    for (int y = 0; y < height; ++y) {
        const auto* src = static_cast<const std::uint8_t*>(rows.row(y));
        if (!src) return false;
        for (int x = 0; x < width; ++x) std::memcpy(&out[std::size_t(x) * 3], src + 4 * x, 3);
        const std::uint64_t offset = 54 + rowBytes * std::uint64_t(height - 1 - y);
        if (std::fseek(f, long(offset), SEEK_SET) != 0 ||
            std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            setError("BMP: write error");
            return false;
        }
        progress.step(y + 1);
    }
    // Reached only once every row has been written; the failure paths return without committing.
    return file.commit();
}

} // namespace norv::common
