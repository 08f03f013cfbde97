// Photoshop documents (version 1) and large documents (version 2): the reader takes the merged
// composite; the writer makes a flat document or one with a layer per image. Layout from the
// published Photoshop file format description: header, colour mode data, image resources, layer
// and mask information, then the composite, planar, raw or PackBits-compressed.

#include "lib/2D/HalfFloat.h"
#include "plugins/common/ExifSupport.h"
#include "plugins/common/Formats.h"
#include "plugins/common/PluginSupport.h"
#include "plugins/common/RowDelivery.h"
#include "plugins/common/RowSource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace norv::common {

namespace {

// Loading parses the sections in file order into one header record, which decides the pixel type,
// then reads the composite one channel row at a time and pushes interleaved rows to the delivery
// object. Saving goes the other way: host rows are split into planes, compressed and spooled to
// temporary files before the output is opened, because layer records state channel lengths ahead
// of the channel data. The two sides mirror each other in one more respect: the writer blends the
// composite over white by its opacity, and the loader takes that white out again when the layer
// count marks the transparency as merged.
constexpr std::uint32_t psdMaxSide = 30000;
// Used by readHeader and savePsd alike. A reader-side image must also stay within maxPixelCount,
// so a document can pass the side limit and still be refused.
constexpr std::uint32_t psbMaxSide = 300000;

// Unscoped, so the raw 16-bit mode from the file compares directly with these names. Modes not
// listed here are refused by readHeader.
enum ColourMode : std::uint16_t
{
    Bitmap = 0,
    Grey = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Duotone = 8
};

enum ResourceId : std::uint16_t
{
    ResolutionInfo = 1005,
    IccProfile = 1039,
    ExifData = 1058,
    XmpData = 1060
};

// Filled by readHeader in file order and then only read. The defaults are what remains when the
// file lacks the matching resource: 72 dpi, no profile, no metadata, no merged transparency.
struct PsdHeader
{
    bool large = false;
    std::uint16_t channels = 0;
    std::uint32_t height = 0, width = 0;
    std::uint16_t depth = 0;
    std::uint16_t mode = 0;
    // Filled for indexed documents only: 768 bytes, stored as 256 reds, then 256 greens, then 256
    // blues.
    std::vector<std::uint8_t> palette;
    int dpi = 72;
    std::vector<std::uint8_t> icc, exif;
    std::string xmp;
    std::uint64_t imageData = 0; // offset of the composite's compression field
    // The composite's first extra channel is its transparency only when the layer section says
    // so (a negative layer count); otherwise extra channels are saved selections or spot colours.
    bool mergedAlpha = false;
};

// Returns false so that a caller can report and leave in one statement; functions returning a
// pointer append nullptr with the comma operator.
bool fail(const char* what)
{
    setError("PSD: %s", what);
    return false;
}

// Walks the resource blocks up to end and leaves the stream exactly there, whatever was skipped or
// partly read. Resolution is taken in each case, while profile, EXIF and XMP are copied only when
// wantData is set. If an id occurs twice, the later block replaces the earlier one.
bool readResources(InputStream& in, std::uint64_t end, PsdHeader& h, bool wantData)
{
    // Twelve bytes is the smallest block: signature 4, id 2, empty name with its padding 2, size
    // 4. Fewer bytes than that before the end are left to the final seek.
    while (in.tell() + 12 <= end) {
        std::uint8_t signature[4];
        std::uint16_t id;
        std::uint8_t nameLength;
        // The name length includes neither its own byte nor the padding. A length of 3 skips 3
        // more bytes (4 in total), a length of 4 skips 5 (6 in total), and 0 skips 1.
        if (!in.readExact(signature, 4) || !readU16BE(in, id) || !in.readExact(&nameLength, 1))
            return fail("resources end early");
        // The name's length byte and text are padded to an even count.
        if (!in.skip(((nameLength + 1u) & 1u) ? nameLength + 1u : nameLength))
            return fail("resource name beyond the section");
        std::uint32_t size;
        if (!readU32BE(in, size) || in.tell() + size > end) return fail("resource beyond the section");
        // The stored size excludes the pad byte that follows data of odd length, so the start of
        // the next block is worked out here, before any of the data is consumed.
        const std::uint64_t next = in.tell() + size + (size & 1);
        if (id == ResolutionInfo && size >= 16) {
            std::uint32_t fixed;
            std::uint16_t unit;
            // A zero resolution is ignored and leaves the default in place.
            if (readU32BE(in, fixed) && readU16BE(in, unit) && fixed > 0) {
                // The value is 16.16 fixed point. Unit 2 means per centimetre: 118.11 * 2.54 is
                // 299.9994, which rounds to 300 dpi. The upper clamp of 32767 matters to loadPsd,
                // which shifts the result left by 16 bits into a signed int.
                const double value = fixed / 65536.0;
                h.dpi = std::clamp(int((unit == 2 ? value * 2.54 : value) + 0.5), 1, 32767);
            }
        } else if (wantData && (id == IccProfile || id == ExifData || id == XmpData) && size > 0) {
            std::vector<std::uint8_t> data(size);
            if (!in.readExact(data.data(), size)) return fail("resource ends early");
            if (id == IccProfile)
                h.icc = std::move(data);
            else if (id == ExifData)
                h.exif = std::move(data);
            else
                h.xmp.assign(data.begin(), data.end());
        }
        // Also passes over the part of a block that was not read, such as the last 10 bytes of a
        // 16-byte resolution. The min tolerates a final odd-sized block whose pad byte would lie
        // one past the section.
        if (!in.seek(std::min(next, end))) return fail("resources end early");
    }
    return in.seek(end) || fail("resources end early");
}

// Reads everything ahead of the composite and leaves its offset in imageData. The sections have no
// directory, so each one must be passed by its length to find the next. Lengths are compared with
// the bytes remaining before they are used to move on.
bool readHeader(InputStream& in, PsdHeader& h, bool wantData)
{
    std::uint8_t signature[4];
    std::uint16_t version;
    if (!in.readExact(signature, 4) || std::memcmp(signature, "8BPS", 4) != 0 || !readU16BE(in, version) ||
        (version != 1 && version != 2)) {
        setError("not a Photoshop document");
        return false;
    }
    h.large = version == 2;
    if (!in.skip(6) || !readU16BE(in, h.channels) || !readU32BE(in, h.height) || !readU32BE(in, h.width) ||
        !readU16BE(in, h.depth) || !readU16BE(in, h.mode))
        return fail("header ends early");
    // The version picks the side limit. The pixel count is multiplied in 64 bits, since 300000 *
    // 300000 is 9e10 and would wrap in 32.
    const std::uint32_t maxSide = h.large ? psbMaxSide : psdMaxSide;
    if (h.channels < 1 || h.channels > 56 || h.width == 0 || h.height == 0 || h.width > maxSide ||
        h.height > maxSide || std::uint64_t(h.width) * h.height > maxPixelCount)
        return fail("unsupported size or channel count");
    // Later code relies on these combinations: a 1-bit depth occurs with Bitmap only, palette
    // indices are whole bytes, and 32-bit samples never come with CMYK. The channel count must
    // cover the colour channels, so that the composite holds each plane loadPsd asks for.
    const bool depthOk = (h.mode == Bitmap && h.depth == 1) ||
                         (h.mode != Bitmap && (h.depth == 8 || h.depth == 16 || h.depth == 32));
    const std::uint16_t colourChannels = h.mode == Rgb ? 3 : h.mode == Cmyk ? 4 : 1;
    if (!depthOk ||
        !(h.mode == Bitmap || h.mode == Grey || h.mode == Indexed || h.mode == Rgb || h.mode == Cmyk ||
          h.mode == Duotone) ||
        h.channels < colourChannels || (h.mode == Indexed && h.depth != 8) ||
        (h.mode == Cmyk && h.depth == 32))
        return fail("unsupported colour mode or depth");
    std::uint32_t modeLength;
    if (!readU32BE(in, modeLength) || modeLength > in.remaining())
        return fail("colour mode data beyond the file");
    // Only an indexed document needs its colour mode data; bytes beyond the 768 of the palette are
    // skipped. For the other modes, duotone included, the whole section is passed over, and
    // loadPsd shows duotone as plain grey.
    if (h.mode == Indexed) {
        if (modeLength < 768) return fail("palette missing");
        h.palette.resize(768);
        if (!in.readExact(h.palette.data(), 768) || !in.skip(modeLength - 768))
            return fail("palette ends early");
    } else if (!in.skip(modeLength)) {
        return fail("colour mode data beyond the file");
    }
    std::uint32_t resourcesLength;
    if (!readU32BE(in, resourcesLength) || resourcesLength > in.remaining())
        return fail("resources beyond the file");
    if (!readResources(in, in.tell() + resourcesLength, h, wantData)) return false;
    std::uint64_t layersLength = 0;
    // The section length takes 8 bytes in a large document and 4 in a classic one. The layer info
    // length inside the section follows the same rule.
    if (h.large) {
        if (!readU64BE(in, layersLength)) return fail("layer section ends early");
    } else {
        std::uint32_t l32;
        if (!readU32BE(in, l32)) return fail("layer section ends early");
        layersLength = l32;
    }
    if (layersLength > in.remaining()) return fail("layer section beyond the file");
    const std::uint64_t layersEnd = in.tell() + layersLength;
    std::uint64_t infoLength = 0;
    std::uint16_t layerCount = 0;
    // The layer count can be read only if the section holds the info length field and the 2-byte
    // count, that is 6 bytes, or 10 in a large document. A shorter or empty section is valid and
    // leaves mergedAlpha false.
    if (layersLength >= (h.large ? 8u : 4u) + 2u) {
        std::uint32_t info32 = 0;
        const bool ok = h.large ? readU64BE(in, infoLength) : readU32BE(in, info32);
        if (!h.large) infoLength = info32;
        // The count is a signed number read as unsigned: 0xFFFF is -1, meaning one layer and a
        // composite whose first extra channel is the merged transparency.
        if (ok && infoLength >= 2 && readU16BE(in, layerCount)) h.mergedAlpha = std::int16_t(layerCount) < 0;
    }
    if (!in.seek(layersEnd)) return fail("layer section beyond the file");
    h.imageData = in.tell();
    return true;
}

// Expands one PackBits row; false when the data would overrun the row or the input.
bool unpackBits(const std::uint8_t* src, std::size_t srcLength, std::uint8_t* dst, std::size_t dstLength)
{
    // A control byte from 0 to 127 copies that many bytes plus one; -1 to -127 repeats the next
    // byte 1 - n times; -128 does nothing. FD 07 01 05 06 gives four times 07, then 05 06.
    // Decoding stops once dstLength bytes are written, so surplus input is ignored.
    std::size_t i = 0, o = 0;
    while (o < dstLength) {
        if (i >= srcLength) return false;
        const int n = std::int8_t(src[i++]);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (i + count > srcLength || o + count > dstLength) return false;
            std::memcpy(dst + o, src + i, count);
            i += count, o += count;
        } else if (n != -128) {
            const std::size_t count = std::size_t(1 - n);
            if (i >= srcLength || o + count > dstLength) return false;
            std::memset(dst + o, src[i++], count);
            o += count;
        }
    }
    return true;
}

// Appends one PackBits-compressed row.
void packBits(const std::uint8_t* src, std::size_t length, std::vector<std::uint8_t>& out)
{
    // Works greedily, alternating repeats and literals. Bytes 7 7 7 7 5 6 become FD 07 01 05 06.
    // Incompressible data grows by one control byte per 128 bytes, and an empty row appends
    // nothing.
    std::size_t i = 0;
    while (i < length) {
        std::size_t run = 1;
        while (i + run < length && run < 128 && src[i + run] == src[i]) ++run;
        // A pair is left to the literal, because a repeat packet takes two bytes itself and would
        // save nothing. 257 - run is the control byte modulo 256: a run of 3 gives 254, read back
        // as -2 and so as 3 copies.
        if (run >= 3) {
            out.push_back(std::uint8_t(257 - run));
            out.push_back(src[i]);
            i += run;
            continue;
        }
        // Extends the literal until three equal bytes begin, the end is reached or the packet is
        // full at 128. It takes at least one byte, since three equal bytes at i would have been
        // handled as a run above, so literal - 1 cannot go below zero.
        std::size_t literal = 0;
        while (i + literal < length && literal < 128) {
            if (i + literal + 2 < length && src[i + literal] == src[i + literal + 1] &&
                src[i + literal] == src[i + literal + 2])
                break;
            ++literal;
        }
        out.push_back(std::uint8_t(literal - 1));
        out.insert(out.end(), src + i, src + i + literal);
        i += literal;
    }
}

// Reads row y of one channel of the composite.
class CompositeReader
{
public:
    // Keeps references only: the stream and the header must outlive the reader. open must succeed
    // before row is called.
    CompositeReader(InputStream& in, const PsdHeader& h) : in(in), h(h) {}

    // Prepares access to the first channelsUsed channels, which must not exceed the channels in
    // the file. Sizes are checked against the whole file here, so a truncated document is refused
    // before rows are delivered.
    bool open(int channelsUsed)
    {
        // Bitmap rows are padded to whole bytes: a width of 10 takes 2 bytes.
        rowBytes = h.depth == 1 ? (std::size_t(h.width) + 7) / 8 : std::size_t(h.width) * (h.depth / 8);
        if (!in.seek(h.imageData) || !readU16BE(in, compression)) return fail("image data missing");
        if (compression == 0) {
            // Uncompressed planes have a fixed row size and follow one another, so row can compute
            // a position and needs no table.
            base = in.tell();
            if (base + std::uint64_t(rowBytes) * h.height * h.channels > in.size())
                return fail("image data ends early");
            return true;
        }
        if (compression != 1) return fail("unsupported compression");
        // Row offsets of the channels used, from the table of compressed row sizes.
        const std::uint64_t entries = std::uint64_t(h.channels) * h.height;
        const int countBytes = h.large ? 4 : 2;
        if (entries * countBytes > in.remaining()) return fail("row table beyond the file");
        // Compressed data starts right after the table, which has one entry per row of each
        // channel, unused channels included. Adding up the counts from here gives the position of
        // every row.
        std::uint64_t offset = in.tell() + entries * countBytes;
        offsets.assign(std::size_t(channelsUsed) * h.height + 1, 0);
        lengths.assign(std::size_t(channelsUsed) * h.height, 0);
        for (std::uint64_t e = 0; e < entries; ++e) {
            std::uint32_t count = 0;
            if (h.large) {
                if (!readU32BE(in, count)) return fail("row table ends early");
            } else {
                std::uint16_t c16;
                if (!readU16BE(in, c16)) return fail("row table ends early");
                count = c16;
            }
            // Entries are ordered channel by channel, so the channels wanted come first. The loop
            // still runs over the rest of the table, so that the final offset covers all channels
            // for the size check below.
            if (e < std::uint64_t(channelsUsed) * h.height) {
                offsets[std::size_t(e)] = offset;
                lengths[std::size_t(e)] = count;
            }
            offset += count;
        }
        // As offset is the sum of all counts, this also bounds each single count by the file size,
        // and with it the buffer that row allocates for packed data.
        if (offset > in.size()) return fail("compressed data beyond the file");
        return true;
    }

    // Returns a pointer into a buffer that the next call overwrites, or nullptr after reporting an
    // error. Each call seeks, because the rows with the same y in different channels lie a whole
    // plane apart.
    const std::uint8_t* row(int channel, std::uint32_t y)
    {
        raw.resize(rowBytes);
        if (compression == 0) {
            const std::uint64_t at = base + (std::uint64_t(channel) * h.height + y) * rowBytes;
            if (!in.seek(at) || !in.readExact(raw.data(), rowBytes))
                return fail("image data ends early"), nullptr;
            return raw.data();
        }
        const std::size_t index = std::size_t(channel) * h.height + y;
        packed.resize(lengths[index]);
        if (!in.seek(offsets[index]) || !in.readExact(packed.data(), packed.size()) ||
            !unpackBits(packed.data(), packed.size(), raw.data(), rowBytes))
            return fail("damaged compressed row"), nullptr;
        return raw.data();
    }

private:
    InputStream& in;
    const PsdHeader& h;
    std::uint16_t compression = 0;
    std::size_t rowBytes = 0;
    std::uint64_t base = 0;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> raw, packed;
};

// The type announced in the record. 32-bit documents are RgbaFloat in every mode, and grey with
// transparency becomes an RGBA type, since the grey types used here have no alpha.
int filePixelType(const PsdHeader& h, bool alpha)
{
    if (h.depth == 32) return IoPixelType::RgbaFloat;
    const bool deep = h.depth == 16;
    const bool grey = h.mode == Grey || h.mode == Duotone || h.mode == Bitmap;
    if (grey && !alpha) return deep ? IoPixelType::Gray16 : IoPixelType::Gray8;
    if (alpha) return deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8;
    return deep ? IoPixelType::Rgb16 : IoPixelType::Rgb8;
}

} // namespace

bool loadPsd(IORecord& rec, InputStream& in)
{
    PsdHeader h;
    if (!readHeader(in, h, !rec.infoOnly)) return false;
    const int colourChannels = h.mode == Rgb ? 3 : h.mode == Cmyk ? 4 : 1;
    // Extra channels count as transparency only under the merged flag. The alpha plane is then the
    // one directly after the colour channels, index colourChannels.
    const bool alpha = h.channels > colourChannels && h.mode != Bitmap && h.mode != Indexed && h.mergedAlpha;
    rec.width = int(h.width);
    rec.height = int(h.height);
    rec.pixelFormat = filePixelType(h, alpha);
    // The record holds resolution as 16.16 fixed point.
    rec.resolutionX = rec.resolutionY = h.dpi << 16;
    rec.outWidth = rec.outHeight = 0;
    // An information request ends here, before metadata is delivered or the composite is touched.
    if (rec.infoOnly) return true;
    if (!h.exif.empty()) deliverExif(rec, h.exif.data(), h.exif.size());
    // CMYK samples are turned into RGB further down, so a profile describing the stored inks would
    // not fit the delivered pixels.
    if (h.depth != 32 && h.mode != Cmyk) deliverIccProfile(rec, h.icc.data(), h.icc.size());

    RowDelivery delivery(rec);
    // A caller may want the metadata alone, so this counts as success.
    if (!delivery.wantsPixels()) return true;
    const int used = colourChannels + (alpha ? 1 : 0);
    CompositeReader reader(in, h);
    if (!reader.open(used)) return false;
    int outW, outH;
    fitSize(int(h.width), int(h.height), rec.maxWidth, rec.maxHeight, outW, outH);
    // Bitmap documents are expanded to 8-bit samples, which is why depth 1 falls under U8 here and
    // under a maximum of 255 below.
    const SampleKind kind = h.depth == 32   ? SampleKind::F32
                            : h.depth == 16 ? SampleKind::U16
                                            : SampleKind::U8;
    if (!delivery.start(int(h.width), int(h.height), kind, outW, outH, &h.icc)) return false;
    const std::size_t n = h.width;
    std::vector<float> channels(n * 4); // R, G, B, A in units of the depth's maximum
    std::vector<std::uint8_t> out8(n * 4);
    std::vector<std::uint16_t> out16(n * 4);
    const double maxValue = h.depth == 16 ? 65535.0 : h.depth == 32 ? 1.0 : 255.0;
    // The reader hands out one row at a time, so each channel's row is copied out; the buffers
    // live across rows.
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(used));
    // Without these copies, reading channel 1 would overwrite the row that the pointer for channel
    // 0 refers to.
    std::vector<std::vector<std::uint8_t>> copies(static_cast<std::size_t>(used));
    for (std::uint32_t y = 0; y < h.height; ++y) {
        for (int c = 0; c < used; ++c) {
            const std::uint8_t* r = reader.row(c, y);
            if (!r) return false;
            copies[std::size_t(c)].assign(r, r + (h.depth == 1 ? (n + 7) / 8 : n * (h.depth / 8)));
            rows[std::size_t(c)] = copies[std::size_t(c)].data();
        }
        // Gives the stored sample as a number between 0 and maxValue for integer depths, or the
        // float itself at 32 bits. Multi-byte samples are big-endian and are assembled byte by
        // byte, so the host's byte order does not matter.
        const auto sample = [&](int c, std::size_t x) -> double {
            const std::uint8_t* r = rows[std::size_t(c)];
            switch (h.depth) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 lies in byte 1, shifted right by
                // 5.
                return (r[x / 8] >> (7 - x % 8) & 1) ? 0.0 : 255.0; // set bits are black
            case 8:
                return r[x];
            case 16:
                return double(r[2 * x] << 8 | r[2 * x + 1]);
            default: {
                const std::uint32_t bits = std::uint32_t(r[4 * x]) << 24 | std::uint32_t(r[4 * x + 1]) << 16 |
                                           std::uint32_t(r[4 * x + 2]) << 8 | r[4 * x + 3];
                float f;
                std::memcpy(&f, &bits, 4);
                return f;
            }
            }
        };
        for (std::size_t x = 0; x < n; ++x) {
            double rgb[3];
            if (h.mode == Rgb) {
                rgb[0] = sample(0, x), rgb[1] = sample(1, x), rgb[2] = sample(2, x);
            } else if (h.mode == Cmyk) {
                // Stored inverted: the maximum is no ink.
                const double k = sample(3, x);
                // Each colour is scaled by the black plane. At 8 bits, a stored 200 with black 128
                // gives 200 * 128 / 255 = 100.4.
                for (int i = 0; i < 3; ++i) rgb[i] = sample(i, x) * k / maxValue;
            } else if (h.mode == Indexed) {
                const std::uint8_t index = rows[0][x];
                for (int i = 0; i < 3; ++i) rgb[i] = h.palette[std::size_t(i) * 256 + index];
            } else {
                rgb[0] = rgb[1] = rgb[2] = sample(0, x);
            }
            // Images without transparency get full opacity. For the step below, a stored 224 with
            // a = 51 gives (224 - 204) * 255 / 51 = 100. Zero alpha is left out because it would
            // divide by zero, and full alpha has no white to remove.
            const double a = alpha ? sample(colourChannels, x) : (h.depth == 1 ? 255.0 : maxValue);
            // The merged composite is stored blended over white; take the white back out.
            if (alpha && a > 0 && a < maxValue && h.depth != 32)
                for (double& v : rgb) v = std::clamp((v - (maxValue - a)) * maxValue / a, 0.0, maxValue);
            // The half turns the truncating integer casts below into rounding. Alpha needs none,
            // being a whole number already at integer depths, and float output must stay
            // unchanged.
            for (int i = 0; i < 3; ++i)
                channels[x * 4 + std::size_t(i)] = float(rgb[i] + (kind == SampleKind::F32 ? 0 : 0.5));
            channels[x * 4 + 3] = float(a);
        }
        const void* row = nullptr;
        if (kind == SampleKind::U8) {
            for (std::size_t i = 0; i < n * 4; ++i) out8[i] = std::uint8_t(channels[i]);
            row = out8.data();
        } else if (kind == SampleKind::U16) {
            for (std::size_t i = 0; i < n * 4; ++i) out16[i] = std::uint16_t(channels[i]);
            row = out16.data();
        } else {
            row = channels.data();
        }
        if (!delivery.pushRow(row)) return false;
    }
    return delivery.finish();
}

// Parses the header sections again for the XMP resource alone. A document without XMP returns
// false, with no message set here.
bool readPsdXmp(IORecord& rec, InputStream& in)
{
    PsdHeader h;
    if (!readHeader(in, h, true)) return false;
    return !h.xmp.empty() && copyXmpToHost(rec, h.xmp.data(), h.xmp.size());
}

// ---- Writing ----

namespace {

// The file being saved on this thread: spools go beside it, on the disk that must hold the
// document anyway (the system's temporary folder may be far smaller).
thread_local std::string spoolBeside;

// Creates the file exclusively (the x in the mode), so an existing file is never truncated. The
// counter is shared by all threads, hence atomic, and a name already taken just moves on to the
// next number. Any other error, such as a folder without write access, falls back to tmpfile,
// which can itself return null.
std::FILE* openSpool()
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; !spoolBeside.empty() && attempt < 100; ++attempt) {
        const std::string name = spoolBeside + ".spool" + std::to_string(counter.fetch_add(1));
        if (std::FILE* f = std::fopen(name.c_str(), "w+bx")) {
            std::remove(name.c_str()); // gone from the folder; the open file lives until closed
            return f;
        }
        if (errno != EEXIST) break;
    }
    return std::tmpfile();
}

// Sets the spool location for the current scope and must exist before the first ChannelSet is
// built. The destructor clears the location instead of restoring an earlier one, so scopes on one
// thread must not nest.
struct SpoolPlace
{
    explicit SpoolPlace(std::string beside) { spoolBeside = std::move(beside); }
    ~SpoolPlace() { spoolBeside.clear(); }
};

// A temporary file deleted when closed; holds compressed channel data until the document is
// assembled, so memory stays at a few rows whatever the image size.
class Spool
{
public:
    Spool() : file(openSpool()) {}
    ~Spool()
    {
        if (file) std::fclose(file);
    }
    // A copy would close the same FILE twice.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    bool ok() const { return file != nullptr; }
    // Does not count the bytes. The caller adds them with add after a successful write, and size
    // reports that total.
    bool write(const void* data, std::size_t n) { return std::fwrite(data, 1, n, file) == n; }
    std::uint64_t size() const { return bytes; }
    void add(std::uint64_t n) { bytes += n; }
    // Copies everything written so far to out.
    bool copyTo(std::FILE* out)
    {
        // A stream opened for update needs a flush or a seek between writing and reading. Starting
        // from the beginning each time does not disturb the recorded size.
        if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            if (std::fwrite(buffer, 1, got, out) != got) return false;
        // fread returns 0 at the end and on an error alike; this tells the two apart.
        return !std::ferror(file);
    }

private:
    std::FILE* file;
    std::uint64_t bytes = 0;
};

// The four channels (R, G, B, transparency-as-alpha) of one image, each row PackBits-compressed as
// it arrives.
class ChannelSet
{
public:
    // matteWhite: the colour is blended over white by its opacity, as the merged composite of a
    // document with transparency is stored; layers keep their colour as it is.
    ChannelSet(int width, int height, int depth, bool matteWhite = false)
        : width(width), height(height), depth(depth), matteWhite(matteWhite)
    {
        for (auto& c : counts) c.reserve(std::size_t(height));
    }

    // Must be checked before the first addRow, because Spool::write uses the file without testing
    // it.
    bool ok() const { return spools[0].ok() && spools[1].ok() && spools[2].ok() && spools[3].ok(); }

    // row: B, G, R, T pixels of 8 or 16 bits.
    bool addRow(const void* row)
    {
        // Splits one interleaved row into four planes and appends each, compressed on its own, to
        // its spool. The packed size goes into counts, which later becomes the row table. Rows
        // must arrive from top to bottom, height of them in all.
        const std::size_t sample = std::size_t(depth / 8);
        plane.resize(std::size_t(width) * sample);
        static constexpr int source[4] = {2, 1, 0, 3}; // R, G, B, alpha from B, G, R, T
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < width; ++x) {
                if (depth == 8) {
                    const auto* p = static_cast<const std::uint8_t*>(row) + 4 * x;
                    // The host's fourth byte is transparency, so alpha is 255 minus it. With
                    // matteWhite, colour 100 at transparency 204 becomes (100 * 51 + 255 * 204 +
                    // 127) / 255 = 224, which loadPsd turns back into 100. The 127 is half the
                    // divisor, for rounding.
                    unsigned v = p[source[c]];
                    if (c == 3)
                        v = 255 - v;
                    else if (matteWhite)
                        v = (v * (255u - p[3]) + 255u * p[3] + 127u) / 255u;
                    plane[std::size_t(x)] = std::uint8_t(v);
                } else {
                    const auto* p = static_cast<const std::uint16_t*>(row) + 4 * x;
                    std::uint64_t v = p[source[c]];
                    if (c == 3)
                        v = 65535 - v;
                    else if (matteWhite)
                        v = (v * (65535u - p[3]) + 65535ull * p[3] + 32767u) / 65535u;
                    // High byte first, as the format requires, whatever the host's order.
                    plane[2 * std::size_t(x)] = std::uint8_t(v >> 8);
                    plane[2 * std::size_t(x) + 1] = std::uint8_t(v);
                }
            }
            packed.clear();
            packBits(plane.data(), plane.size(), packed);
            if (!spools[c].write(packed.data(), packed.size())) return false;
            spools[c].add(packed.size());
            counts[c].push_back(std::uint32_t(packed.size()));
        }
        return true;
    }

    // Bytes of one channel as a layer stores it: compression, row table, data.
    std::uint64_t channelLength(int c, bool large) const
    {
        // Counts the table by height, while writeRowTable writes one entry per row added. The two
        // agree only after exactly height rows, which fillChannels supplies; otherwise the lengths
        // in the layer records would not match the data.
        return 2 + std::uint64_t(height) * (large ? 4 : 2) + spools[c].size();
    }

    bool writeRowTable(int c, std::FILE* out, bool large) const
    {
        // The classic format keeps the low 16 bits of each count. That is enough: the longest row
        // is 30000 samples of 2 bytes, and 60000 bytes grow to at most 60469 when nothing
        // compresses.
        for (const std::uint32_t n : counts[c]) {
            std::uint8_t b[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                 std::uint8_t(n)};
            if (std::fwrite(large ? b : b + 2, 1, large ? 4 : 2, out) != (large ? 4u : 2u)) return false;
        }
        return true;
    }

    bool writeData(int c, std::FILE* out) { return spools[c].copyTo(out); }

    int rows() const { return int(counts[0].size()); }

private:
    int width, height, depth;
    bool matteWhite;
    Spool spools[4];
    std::vector<std::uint32_t> counts[4];
    std::vector<std::uint8_t> plane, packed;
};

// Big-endian output with a sticky error: after the first failed write nothing more is written, and
// one ok() at the end covers a whole series of calls. Data written straight to stream() bypasses
// this, so those writers return their own result.
class Out
{
public:
    explicit Out(std::FILE* f) : f(f) {}
    void bytes(const void* p, std::size_t n) { good = good && std::fwrite(p, 1, n, f) == n; }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint16_t v)
    {
        const std::uint8_t b[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v)
    {
        const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                                   std::uint8_t(v)};
        bytes(b, 4);
    }
    void u64(std::uint64_t v) { u32(std::uint32_t(v >> 32)), u32(std::uint32_t(v)); }
    // For the fields that are 8 bytes wide in a large document and 4 in a classic one. The caller
    // must make sure that the value fits in 32 bits in the classic case.
    void length(std::uint64_t v, bool large) { large ? u64(v) : u32(std::uint32_t(v)); }
    bool ok() const { return good; }
    std::FILE* stream() const { return f; }

private:
    std::FILE* f;
    bool good = true;
};

void writeResource(std::vector<std::uint8_t>& section, std::uint16_t id, const std::uint8_t* data,
                   std::size_t n)
{
    // The two zeros after the id are an empty name and its padding. The size field holds n itself,
    // without the pad byte added below for odd data: n = 5 takes 12 + 5 + 1 = 18 bytes.
    // readResources expects the same layout.
    const std::uint8_t head[] = {'8',
                                 'B',
                                 'I',
                                 'M',
                                 std::uint8_t(id >> 8),
                                 std::uint8_t(id),
                                 0,
                                 0,
                                 std::uint8_t(n >> 24),
                                 std::uint8_t(n >> 16),
                                 std::uint8_t(n >> 8),
                                 std::uint8_t(n)};
    section.insert(section.end(), head, head + sizeof head);
    section.insert(section.end(), data, data + n);
    if (n & 1) section.push_back(0);
}

std::vector<std::uint8_t> imageResources(const IORecord& rec, int width, int height)
{
    std::vector<std::uint8_t> section;
    // The record's value is 16.16 fixed point already and is written unchanged. A missing or
    // negative one becomes 72, and the unit of 1 after it means per inch.
    const std::uint32_t res = std::uint32_t(rec.resolutionX > 0 ? rec.resolutionX : 72 << 16);
    const std::uint8_t resolution[16] = {std::uint8_t(res >> 24),
                                         std::uint8_t(res >> 16),
                                         std::uint8_t(res >> 8),
                                         std::uint8_t(res),
                                         0,
                                         1,
                                         0,
                                         1,
                                         std::uint8_t(res >> 24),
                                         std::uint8_t(res >> 16),
                                         std::uint8_t(res >> 8),
                                         std::uint8_t(res),
                                         0,
                                         1,
                                         0,
                                         1};
    writeResource(section, ResolutionInfo, resolution, sizeof resolution);
    const std::vector<std::uint8_t> icc = iccProfileToSave(rec);
    if (!icc.empty()) writeResource(section, IccProfile, icc.data(), icc.size());
    const std::vector<std::uint8_t> exif = exifToSave(rec, width, height);
    if (!exif.empty()) writeResource(section, ExifData, exif.data(), exif.size());
    const std::string xmp = xmpPacketToSave(rec);
    if (!xmp.empty())
        writeResource(section, XmpData, reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size());
    return section;
}

// Adds exactly height rows to set, and the same rows to alsoInto if given, so that the source is
// read only once. A set must be filled once only, since a second call would append to it. Sources
// larger than the document are cropped at the right and bottom.
bool fillChannels(const IORecord& rec, const RowFeed& feed, int outType, int width, int height,
                  ChannelSet& set, ChannelSet* alsoInto = nullptr)
{
    RowSource rows(rec, feed, outType);
    const std::size_t pixel = outType == IoPixelType::Rgba16 ? 8 : 4;
    std::vector<std::uint8_t> padded(std::size_t(width) * pixel);
    for (int y = 0; y < height; ++y) {
        // A layer smaller than the document is padded with transparent rows and columns.
        const void* row = nullptr;
        // Below the source's last row, or without a getter, row stays null and the padding is
        // used. A null from the source itself is an error and ends the save.
        if (y < feed.height && feed.get) {
            row = rows.row(y);
            if (!row) return false;
        }
        if (!row || feed.width != width) {
            // Black and fully transparent.
            std::fill(padded.begin(), padded.end(), std::uint8_t(0xFF));
            // Clears the three colour samples and leaves the fourth at 0xFF: bytes 0 to 2 of a
            // 4-byte pixel, bytes 0 to 5 of an 8-byte one. Full transparency then becomes alpha 0
            // in addRow.
            for (std::size_t x = 0; x < std::size_t(width); ++x)
                std::memset(&padded[x * pixel], 0, pixel - pixel / 4);
            if (row) std::memcpy(padded.data(), row, std::size_t(std::min(feed.width, width)) * pixel);
            row = padded.data();
        }
        if (!set.addRow(row) || (alsoInto && !alsoInto->addRow(row)))
            return fail("cannot spool channel data");
    }
    return true;
}

} // namespace

bool savePsd(IORecord& rec, bool large)
{
    const int width = rec.width, height = rec.height;
    const std::uint32_t maxSide = large ? psbMaxSide : psdMaxSide;
    if (width <= 0 || height <= 0 || std::uint32_t(width) > maxSide || std::uint32_t(height) > maxSide) {
        setError("PSD: cannot write %dx%d", width, height);
        return false;
    }
    // Declared ahead of the channel sets, whose constructors open the spool files at once.
    const SpoolPlace place(utf8Path(rec.fileName));
    const bool deep =
        rec.writePixelFormat == IoPixelType::Rgba16 || rec.writePixelFormat == IoPixelType::Rgba16Signed;
    const int outType = deep ? IoPixelType::Rgba16 : IoPixelType::Rgba8;
    const int depth = deep ? 16 : 8;

    // Layered documents: the first pass of the provider hands out the merged result (the
    // composite), the second one layer per image; a third pass is not needed.
    ChannelSet composite(width, height, depth, true);
    std::vector<std::unique_ptr<ChannelSet>> layers;
    std::vector<LayerDescriptor> layerInfo;
    if (!composite.ok()) return fail("cannot create spool files");
    if (rec.layered && rec.layerProvider) {
        bool haveComposite = false;
        // Goes on asking after the composite is filled, because the pass ends only when the
        // provider leaves rowGetter null, and the second pass must begin with the first image.
        for (;;) {
            LayerDescriptor d{};
            d.name = "";
            d.pixelType = IoPixelType::Rgba8;
            rec.layerProvider(&d);
            if (!d.rowGetter) break;
            if (!haveComposite) {
                if (!fillChannels(rec, layerFeed(d), outType, width, height, composite)) return false;
                haveComposite = true;
            }
        }
        // A provider that hands out nothing in the first pass leaves the record's own rows as the
        // composite.
        if (!haveComposite && !fillChannels(rec, recordFeed(rec), outType, width, height, composite))
            return false;
        for (;;) {
            LayerDescriptor d{};
            d.name = "";
            d.pixelType = IoPixelType::Rgba8;
            rec.layerProvider(&d);
            if (!d.rowGetter) break;
            auto set = std::make_unique<ChannelSet>(width, height, depth);
            // Each set keeps four spool files open until the save ends, so opening can fail for a
            // later layer although earlier ones succeeded.
            if (!set->ok()) return fail("cannot create spool files");
            if (!fillChannels(rec, layerFeed(d), outType, width, height, *set)) return false;
            layers.push_back(std::move(set));
            layerInfo.push_back(d);
            // The total is not known in advance, so it is given as one more than the layers done.
            if (rec.progress) rec.progress(int(layers.size()), int(layers.size()) + 1);
        }
    } else {
        // Readers take the merged transparency from the layer section, so a flat document gets
        // one layer: the image itself, spooled from the same rows as the composite.
        auto single = std::make_unique<ChannelSet>(width, height, depth);
        if (!single->ok()) return fail("cannot create spool files");
        if (!fillChannels(rec, recordFeed(rec), outType, width, height, composite, single.get()))
            return false;
        layers.push_back(std::move(single));
    }
    std::vector<ChannelSet*> layerData;
    for (auto& l : layers) layerData.push_back(l.get());

    // Opened only after all rows have been spooled, so a failure in the source or the spools never
    // reaches the output.
    AtomicOutputFile file;
    if (!file.open(rec.fileName)) return false;
    Out out(file.stream());
    out.bytes("8BPS", 4);
    out.u16(large ? 2 : 1);
    out.bytes("\0\0\0\0\0\0", 6);
    out.u16(4);
    out.u32(std::uint32_t(height));
    out.u32(std::uint32_t(width));
    out.u16(std::uint16_t(depth));
    out.u16(Rgb);
    out.u32(0); // colour mode data
    const std::vector<std::uint8_t> resources = imageResources(rec, width, height);
    out.u32(std::uint32_t(resources.size()));
    out.bytes(resources.data(), resources.size());

    // Layer and mask information.
    {
        // In the order of the planes in ChannelSet: red, green, blue, then -1 for the layer's
        // transparency.
        static constexpr std::int16_t channelIds[4] = {0, 1, 2, -1};
        // All lengths precede the data, so the section is measured first. The sum must match the
        // record loop below field by field: rectangle 16, channel count 2, four ids with lengths,
        // blend mode and flags 12, extra length 4, mask 4, ranges 4, name.
        std::uint64_t recordsBytes = 0;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < layerData.size(); ++i) {
            std::string name = "Bild " + std::to_string(i + 1);
            names.push_back(name);
            // Length byte and text rounded up to a multiple of 4: "Bild 1" takes 1 + 6, hence 8
            // bytes. A classic record is then 16 + 2 + 24 + 12 + 12 + 8 = 74 bytes.
            const std::size_t nameField = (1 + name.size() + 3) / 4 * 4;
            recordsBytes += 16 + 2 + 4 * (2 + (large ? 8 : 4)) + 12 + 4 + 4 + 4 + nameField;
        }
        std::uint64_t dataBytes = 0;
        for (const ChannelSet* l : layerData)
            for (int c = 0; c < 4; ++c) dataBytes += l->channelLength(c, large);
        std::uint64_t infoLength = 2 + recordsBytes + dataBytes;
        // The layer info must have an even length. The pad byte is counted here and written after
        // the last channel's data.
        const bool pad = infoLength & 1;
        infoLength += pad;
        // The classic document counts the layer section in 32 bits: a larger one would wrap
        // around and leave a file no reader can open.
        if (!large && infoLength + 8 > 0xFFFFFFFFu)
            return fail("the layers need more than 4 GB; save as a large document (PSB)");
        // The outer length covers the inner length field, the layer info and the 4-byte mask
        // length. In a classic document that is infoLength + 8, the sum tested above.
        out.length(infoLength + (large ? 8 : 4) + 4, large); // layer info, then the global mask length
        out.length(infoLength, large);
        // Negative: the composite's alpha channel holds the merged transparency.
        out.u16(std::uint16_t(-std::int16_t(layerData.size())));
        for (std::size_t i = 0; i < layerData.size(); ++i) {
            // Top, left, bottom, right. Every layer covers the whole document, because
            // fillChannels has padded or cropped it to that size.
            out.u32(0);
            out.u32(0);
            out.u32(std::uint32_t(height));
            out.u32(std::uint32_t(width));
            out.u16(4);
            for (int c = 0; c < 4; ++c) {
                out.u16(std::uint16_t(channelIds[c]));
                out.length(layerData[i]->channelLength(c, large), large);
            }
            out.bytes("8BIMnorm", 8);
            out.u8(255); // opacity
            out.u8(0);   // clipping
            out.u8(0);   // flags: visible
            out.u8(0);
            const std::string& name = names[i];
            const std::size_t nameField = (1 + name.size() + 3) / 4 * 4;
            // Counts what follows in this record: mask length, ranges length and name field, 16
            // bytes for "Bild 1".
            out.u32(std::uint32_t(4 + 4 + nameField));
            out.u32(0); // no layer mask
            out.u32(0); // no blending ranges
            out.u8(std::uint8_t(name.size()));
            out.bytes(name.data(), name.size());
            for (std::size_t k = 1 + name.size(); k < nameField; ++k) out.u8(0);
        }
        // Channel data follows all the records, in the same layer and channel order, since nothing
        // but the lengths in the records tells a reader where each channel begins.
        for (ChannelSet* l : layerData) {
            for (int c = 0; c < 4; ++c) {
                out.u16(1); // PackBits
                // The table and data writers use the stream directly, so an earlier failure held
                // in out is checked first.
                if (!out.ok() || !l->writeRowTable(c, out.stream(), large) || !l->writeData(c, out.stream()))
                    return fail("cannot write layer data");
            }
        }
        if (pad) out.u8(0);
        out.u32(0); // global layer mask
    }

    // The composite: PackBits, every row table first, then every channel.
    out.u16(1);
    for (int c = 0; c < 4; ++c)
        if (!out.ok() || !composite.writeRowTable(c, out.stream(), large))
            return fail("cannot write the image data");
    for (int c = 0; c < 4; ++c)
        if (!composite.writeData(c, out.stream())) return fail("cannot write the image data");
    // Catches failures of the small writes since the last check. The early returns above leave
    // without commit, so the document is committed only when complete.
    if (!out.ok()) return fail("write error");
    return file.commit();
}

} // namespace norv::common
