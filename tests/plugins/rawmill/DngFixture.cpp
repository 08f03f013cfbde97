/*
 * Makes small camera files for the tests from plain specifications. DNG files go through libtiff,
 * which lays out the directories itself. JPEG files with EXIF data and RW2 files get their
 * directories from IfdBuilder as bytes in memory. Since such a directory holds offsets to what
 * follows it, the callers build it once to learn its size and again with the real offsets. In a
 * DNG the EXIF directory is written first, then the raw image, or a thumbnail with the raw image
 * below it.
 */
#include "DngFixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace rawtest {
namespace {

// Tags that the DNG reader takes from any directory but libtiff does not know in the first one.
const TIFFFieldInfo extraFields[] = {
    {33434, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("ExposureTime")},
    {33437, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FNumber")},
    {36867, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("DateTimeOriginal")},
    {37386, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FocalLength")},
    {37390, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FocalPlaneXResolution")},
    {37391, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FocalPlaneYResolution")},
    {37392, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("FocalPlaneResolutionUnit")},
};

// XYZ (D65) to linear sRGB: as the camera's colour matrix, camera colours are sRGB's.
const float xyzToSrgb[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                            0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};

// Sets the camera tags that belong to the first directory, whether that holds the raw image or the
// thumbnail. A number of 0 or an empty date leaves its tag out.
void writeCommonTags(TIFF* tif, const DngSpec& spec, uint64_t exifOffset)
{
    if (exifOffset != 0)
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
    TIFFSetField(tif, TIFFTAG_MAKE, spec.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, spec.model.c_str());
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(spec.orientation));
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, (spec.make + " " + spec.model).c_str());
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, xyzToSrgb);
    // 21 is the EXIF code for D65, the white that the matrix above is made for.
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    // Equal values say that the camera records neutral grey with equal channels, so white balance
    // changes nothing.
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // libtiff refuses tags it does not know, so the extra fields must be registered before the
    // calls that set them.
    TIFFMergeFieldInfo(tif, extraFields, sizeof extraFields / sizeof extraFields[0]);
    if (spec.exposureTime > 0)
        TIFFSetField(tif, 33434, spec.exposureTime);
    if (spec.fNumber > 0)
        TIFFSetField(tif, 33437, spec.fNumber);
    if (!spec.dateTime.empty()) {
        TIFFSetField(tif, TIFFTAG_DATETIME, spec.dateTime.c_str());
        TIFFSetField(tif, 36867, spec.dateTime.c_str());
    }
    if (spec.focalLength > 0)
        TIFFSetField(tif, 37386, spec.focalLength);
    // The focal plane goes either here, under the TIFF/EP tag numbers, or into the EXIF directory,
    // never into both.
    if (spec.focalPlaneX > 0 && spec.focalPlaneTiffEp) {
        TIFFSetField(tif, 37390, spec.focalPlaneX);
        // Without a vertical resolution the horizontal one is used, which means square pixels.
        TIFFSetField(tif, 37391, spec.focalPlaneY > 0 ? spec.focalPlaneY : spec.focalPlaneX);
        TIFFSetField(tif, 37392, uint16_t(spec.focalPlaneUnit));
    }
}

// The EXIF directory, written before the primary one that points at it; 0 when the file to write
// carries its focal plane in no EXIF directory.
uint64_t writeExifDirectory(TIFF* tif, const DngSpec& spec)
{
    // Written as a negation, the test also turns away a NaN.
    if (!(spec.focalPlaneX > 0) || spec.focalPlaneTiffEp)
        return 0;
    // This function reports success with 0, whereas TIFFWriteCustomDirectory below reports it with
    // a non-zero value.
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return 0;
    TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, spec.focalPlaneX);
    TIFFSetField(tif, EXIFTAG_FOCALPLANEYRESOLUTION, spec.focalPlaneY > 0 ? spec.focalPlaneY : spec.focalPlaneX);
    TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, uint16_t(spec.focalPlaneUnit));
    uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tif, &offset))
        return 0;
    // The EXIF directory is still the current one after writing. Freeing it and starting a new one
    // keeps its fields out of the image directory that follows.
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    return offset;
}

// Writes the picture as an uncompressed 16-bit mosaic with one colour per pixel and closes its
// directory. As a sub-image it leaves out the camera tags, because the thumbnail's directory
// already carries them.
bool writeRaw(TIFF* tif, const DngSpec& spec, bool subImage, uint64_t exifOffset = 0)
{
    // TIFFSetField takes variable arguments and converts nothing, so each number is cast to the
    // type libtiff reads for that tag.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(spec.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(spec.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(32803)); // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole image is a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(spec.height));
    const uint16_t repeat[2] = {2, 2};
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    const uint8_t pattern[4] = {0, 1, 1, 2}; // R G / G B
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    const uint32_t white = uint32_t(spec.whiteLevel);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    if (!subImage)
        writeCommonTags(tif, spec, exifOffset);
    std::vector<uint16_t> row(std::size_t(spec.width));
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            // Without a picture callback the image stays black.
            float rgb[3] = {0, 0, 0};
            if (spec.picture)
                spec.picture(x, y, rgb);
            // Must agree with the pattern tag above: even rows alternate red and green, odd rows
            // green and blue. The pixel at x = 3, y = 2 is therefore green, index 1.
            const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
            float v = rgb[c] * float(spec.whiteLevel) + 0.5f;
            // Picture values outside 0 to 1 are held at black or white; converting them directly
            // could leave the range of 16 bits.
            v = v < 0 ? 0 : v > float(spec.whiteLevel) ? float(spec.whiteLevel) : v;
            row[std::size_t(x)] = uint16_t(v);
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            return false;
    }
    // Finishes this directory, so the next tags set would belong to a new one.
    return TIFFWriteDirectory(tif) != 0;
}

// One directory entry with its value as the file stores it (in the directory's byte order).
struct Entry
{
    std::uint16_t tag;
    std::uint16_t type;
    // Counts elements and not bytes: a rational has a count of 1 and eight bytes of value.
    std::uint32_t count;
    std::vector<std::uint8_t> value;
};

// Builds TIFF directories in memory in either byte order. The byte order is its only state, so one
// builder can make any number of directories for the same file.
class IfdBuilder
{
public:
    explicit IfdBuilder(bool bigEndian) : big_(bigEndian) {}

    std::vector<std::uint8_t> word(std::uint32_t v, int size) const
    {
        // Byte i of the number goes to place i, or counted from the end for big-endian: 42 in two
        // bytes is 42, 0 or 0, 42. Bits beyond the given size are dropped.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
        for (int i = 0; i < size; ++i)
            out[std::size_t(big_ ? size - 1 - i : i)] = std::uint8_t(v >> (8 * i));
        return out;
    }
    Entry shortTag(std::uint16_t tag, std::uint32_t v) const { return {tag, 3, 1, word(v, 2)}; }
    Entry longTag(std::uint16_t tag, std::uint32_t v) const { return {tag, 4, 1, word(v, 4)}; }
    Entry rationalTag(std::uint16_t tag, double v) const
    {
        // The fraction has a fixed denominator of 1000, so 18.5 is stored as 18500 / 1000 and
        // finer digits are rounded away.
        std::vector<std::uint8_t> bytes = word(std::uint32_t(v * 1000 + 0.5), 4);
        const std::vector<std::uint8_t> d = word(1000, 4);
        bytes.insert(bytes.end(), d.begin(), d.end());
        return {tag, 5, 1, bytes};
    }
    Entry asciiTag(std::uint16_t tag, const std::string& text) const
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // The closing zero is part of the value and of the count: three letters give a count of 4.
        bytes.push_back(0);
        return {tag, 2, std::uint32_t(bytes.size()), bytes};
    }
    static Entry bytesTag(std::uint16_t tag, const std::vector<std::uint8_t>& bytes)
    {
        return {tag, 7, std::uint32_t(bytes.size()), bytes};
    }

    // The directory as placed at offset `at` of its TIFF structure: the entries (sorted by the
    // caller), no next directory, then the values longer than four bytes, each at an even offset.
    std::vector<std::uint8_t> directory(const std::vector<Entry>& entries, std::size_t at) const
    {
        std::vector<std::uint8_t> out = word(std::uint32_t(entries.size()), 2);
        std::vector<std::uint8_t> data;
        // The long values start after the 2-byte entry count, 12 bytes for each entry and the
        // 4-byte link. Three entries at offset 8 put them at 8 + 2 + 36 + 4 = 50.
        std::size_t dataAt = at + 2 + 12 * entries.size() + 4;
        for (const Entry& e : entries) {
            append(out, word(e.tag, 2));
            append(out, word(e.type, 2));
            append(out, word(e.count, 4));
            std::vector<std::uint8_t> field = e.value;
            // Up to four bytes sit in the entry itself; a longer value goes to the data area and
            // the entry holds its offset.
            if (field.size() > 4) {
                const std::size_t offset = dataAt + data.size();
                append(data, field);
                // A padding byte after an odd length keeps the next offset even, provided that the
                // directory itself starts at an even one.
                if (data.size() & 1)
                    data.push_back(0);
                field = word(std::uint32_t(offset), 4);
            }
            // Short values fill the field from its first byte in both byte orders, with zeros
            // behind them.
            field.resize(4, 0);
            append(out, field);
        }
        append(out, word(0, 4));
        append(out, data);
        return out;
    }

    static void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more)
    {
        out.insert(out.end(), more.begin(), more.end());
    }

private:
    bool big_;
};

} // namespace

// Encodes a colour ramp, or a grey one for a single component, and puts app1 in front as the EXIF
// segment unless it is empty.
std::vector<std::uint8_t> encodeJpeg(int w, int h, int components, int quality, const std::vector<std::uint8_t>& app1)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and may replace it while it grows, so out and size are
    // only final after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set before.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (!app1.empty())
        c.write_JFIF_header = FALSE; // cameras start with the EXIF segment
    jpeg_start_compress(&c, TRUE);
    // Markers are accepted only between the start of compression and the first scanline.
    if (!app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    std::vector<std::uint8_t> row(std::size_t(w) * std::size_t(components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        // The first component rises with x and the second with y, while the third stays at 60.
        // With 160 columns the last first-component value is 159 * 255 / 160 = 253.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k)
                row[std::size_t(x * components + k)] = std::uint8_t(k == 0 ? (x * 255 / w) : k == 1 ? (y * 255 / h) : 60);
        // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copied before the library's malloc buffer is freed.
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

std::vector<std::uint8_t> jpegWithExif(const JpegExifSpec& spec)
{
    // The EXIF block: header, first directory at 8, the EXIF directory after it.
    const IfdBuilder b(spec.bigEndian);
    // The entries are added in ascending tag order, which TIFF demands and directory() leaves to
    // its caller.
    std::vector<Entry> exif;
    if (spec.focalLength > 0)
        exif.push_back(b.rationalTag(37386, spec.focalLength));
    if (spec.focalPlaneX > 0) {
        exif.push_back(b.rationalTag(41486, spec.focalPlaneX));
        exif.push_back(b.rationalTag(41487, spec.focalPlaneY > 0 ? spec.focalPlaneY : spec.focalPlaneX));
        exif.push_back(b.shortTag(41488, std::uint32_t(spec.focalPlaneUnit)));
    }
    if (spec.focalLength35 > 0)
        exif.push_back(b.shortTag(41989, std::uint32_t(spec.focalLength35)));
    const auto first = [&](std::uint32_t exifAt) {
        return b.directory({b.asciiTag(271, spec.make), b.asciiTag(272, spec.model), b.longTag(34665, exifAt)}, 8);
    };
    // A trial build with offset 0 gives the length. The offset takes four bytes inside its entry
    // whatever its value, so the real build below has the same size.
    const std::size_t exifAt = 8 + first(0).size();
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    const std::uint8_t order = spec.bigEndian ? 'M' : 'I';
    // Offsets count from this byte-order mark and not from the "Exif" prefix before it, so the
    // first directory is at 8.
    IfdBuilder::append(block, {order, order});
    IfdBuilder::append(block, b.word(42, 2));
    IfdBuilder::append(block, b.word(8, 4));
    IfdBuilder::append(block, first(std::uint32_t(exifAt)));
    IfdBuilder::append(block, b.directory(exif, exifAt));

    return encodeJpeg(spec.width, spec.height, 1, 95, block);
}

// Writes a little-endian RW2 file: header, first directory, an EXIF directory if a focal length is
// given, then the raw data. The optional JPEG is stored as a value of the first directory.
bool writeRw2(const std::string& path, const Rw2Spec& spec)
{
    const IfdBuilder b(false);
    const auto w = std::uint32_t(spec.width), h = std::uint32_t(spec.height);
    const auto first = [&](std::uint32_t exifAt, std::uint32_t rawAt, std::uint32_t rawBytes) {
        std::vector<Entry> e = {
            IfdBuilder::bytesTag(0x0001, {'0', '3', '1', '0'}), // PanasonicRawVersion
            b.shortTag(0x0002, w),                             // SensorWidth
            b.shortTag(0x0003, h),                             // SensorHeight
            b.shortTag(0x0004, 0),                             // SensorTopBorder
            b.shortTag(0x0005, 0),                             // SensorLeftBorder
            b.shortTag(0x0006, h),                             // SensorBottomBorder
            b.shortTag(0x0007, w),                             // SensorRightBorder
            b.shortTag(0x0009, 1),                             // CFAPattern
            b.shortTag(0x000A, 12),                            // BitsPerSample
            b.shortTag(0x0017, 200),                           // ISO
            b.shortTag(0x0024, 512),                           // WBRedLevel
            b.shortTag(0x0025, 256),                           // WBGreenLevel
            b.shortTag(0x0026, 400),                           // WBBlueLevel
            b.shortTag(0x002D, 4),                             // RawFormat
        };
        if (!spec.jpeg.empty())
            e.push_back(IfdBuilder::bytesTag(0x002E, spec.jpeg)); // JpgFromRaw
        // Decimal 271 follows 0x002E, which is 46, so the tags still ascend.
        e.push_back(b.asciiTag(271, spec.make));
        e.push_back(b.asciiTag(272, spec.model));
        e.push_back(b.longTag(273, rawAt)); // StripOffsets
        e.push_back(b.shortTag(274, 1));
        e.push_back(b.longTag(278, h));        // RowsPerStrip
        e.push_back(b.longTag(279, rawBytes)); // StripByteCounts
        e.push_back(b.longTag(280, rawAt));    // RawDataOffset
        if (exifAt != 0)
            e.push_back(b.longTag(34665, exifAt));
        return b.directory(e, 8);
    };
    // 14 pixels in every 16 bytes, in blocks of 0x4000 bytes.
    const std::uint32_t rawBytes = (w * h / 14 * 16 + 0x3FFF) / 0x4000 * 0x4000;
    const std::size_t exifAt = 8 + first(spec.focalLength > 0 ? 1 : 0, 1, rawBytes).size();
    std::vector<std::uint8_t> exif;
    if (spec.focalLength > 0)
        exif = b.directory({b.rationalTag(37386, spec.focalLength)}, exifAt);
    // Without an EXIF directory the raw data starts directly after the first one.
    const std::size_t rawAt = exifAt + exif.size();
    std::vector<std::uint8_t> file = {'I', 'I', 'U', 0, 8, 0, 0, 0};
    IfdBuilder::append(file, first(exif.empty() ? 0 : std::uint32_t(exifAt), std::uint32_t(rawAt), rawBytes));
    IfdBuilder::append(file, exif);
    // The raw data is all zeros; only its size matters for the layout.
    file.resize(file.size() + rawBytes, 0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// Red rises from 0.05 to 0.30 across the width and green does so down the height, with blue fixed
// at 0.15. Both sizes must be at least 2, since the divisors are width - 1 and height - 1.
void gradientPicture(int width, int height, int x, int y, float rgb[3])
{
    rgb[0] = 0.05f + 0.25f * float(x) / float(width - 1);
    rgb[1] = 0.05f + 0.25f * float(y) / float(height - 1);
    rgb[2] = 0.15f;
}

DngSpec gradientDngSpec(int width, int height)
{
    DngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.picture = [width, height](int x, int y, float rgb[3]) { gradientPicture(width, height, x, y, rgb); };
    return spec;
}

// Returns false when the file cannot be opened or a libtiff write reports failure; a partly
// written file may then remain at the path.
bool writeDng(const std::string& path, const DngSpec& spec)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    // Comes first because the first image directory has to name the offset of the EXIF directory.
    const uint64_t exifOffset = writeExifDirectory(tif, spec);
    // An offset of 0 is normal when no EXIF directory was asked for, so the request is tested
    // again to recognise a failure.
    if (spec.focalPlaneX > 0 && !spec.focalPlaneTiffEp && exifOffset == 0) {
        TIFFClose(tif);
        return false;
    }
    if (spec.thumbWidth > 0 && spec.thumbHeight > 0) {
        // First directory: the thumbnail, with the raw image in a sub-directory.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_REDUCEDIMAGE));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(spec.thumbWidth));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(spec.thumbHeight));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(spec.thumbHeight));
        writeCommonTags(tif, spec, exifOffset);
        // The zero is only a placeholder: libtiff makes the next directory written a sub-directory
        // of this one and fills in its offset.
        uint64_t subOffsets[1] = {0};
        TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(1), subOffsets);
        std::vector<uint8_t> row(std::size_t(spec.thumbWidth) * 3);
        for (int y = 0; y < spec.thumbHeight && ok; ++y) {
            for (int x = 0; x < spec.thumbWidth; ++x) {
                row[std::size_t(x) * 3] = uint8_t(x * 255 / spec.thumbWidth);
                row[std::size_t(x) * 3 + 1] = uint8_t(y * 255 / spec.thumbHeight);
                row[std::size_t(x) * 3 + 2] = 128;
            }
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
        // Closing the thumbnail's directory first makes the raw image that follows its
        // sub-directory.
        ok = ok && TIFFWriteDirectory(tif) != 0;
        ok = ok && writeRaw(tif, spec, true);
    } else {
        ok = writeRaw(tif, spec, false, exifOffset);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace rawtest
