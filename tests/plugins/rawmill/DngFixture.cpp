#include "DngFixture.h"

#include <cstdint>
#include <vector>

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
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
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
    if (spec.focalPlaneX > 0 && spec.focalPlaneTiffEp) {
        TIFFSetField(tif, 37390, spec.focalPlaneX);
        TIFFSetField(tif, 37391, spec.focalPlaneY > 0 ? spec.focalPlaneY : spec.focalPlaneX);
        TIFFSetField(tif, 37392, uint16_t(spec.focalPlaneUnit));
    }
}

// The EXIF directory, written before the primary one that points at it; 0 when the file to write
// carries its focal plane in no EXIF directory.
uint64_t writeExifDirectory(TIFF* tif, const DngSpec& spec)
{
    if (!(spec.focalPlaneX > 0) || spec.focalPlaneTiffEp)
        return 0;
    if (TIFFCreateEXIFDirectory(tif) != 0)
        return 0;
    TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, spec.focalPlaneX);
    TIFFSetField(tif, EXIFTAG_FOCALPLANEYRESOLUTION, spec.focalPlaneY > 0 ? spec.focalPlaneY : spec.focalPlaneX);
    TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, uint16_t(spec.focalPlaneUnit));
    uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tif, &offset))
        return 0;
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    return offset;
}

bool writeRaw(TIFF* tif, const DngSpec& spec, bool subImage, uint64_t exifOffset = 0)
{
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(spec.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(spec.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(32803)); // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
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
            float rgb[3] = {0, 0, 0};
            if (spec.picture)
                spec.picture(x, y, rgb);
            const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
            float v = rgb[c] * float(spec.whiteLevel) + 0.5f;
            v = v < 0 ? 0 : v > float(spec.whiteLevel) ? float(spec.whiteLevel) : v;
            row[std::size_t(x)] = uint16_t(v);
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

} // namespace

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

bool writeDng(const std::string& path, const DngSpec& spec)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    const uint64_t exifOffset = writeExifDirectory(tif, spec);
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
        ok = ok && TIFFWriteDirectory(tif) != 0;
        ok = ok && writeRaw(tif, spec, true);
    } else {
        ok = writeRaw(tif, spec, false, exifOffset);
    }
    TIFFClose(tif);
    return ok;
}

} // namespace rawtest
