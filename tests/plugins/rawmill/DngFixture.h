#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes small camera RAW files. DNG files from a known picture: a 12-bit RGGB colour-filter
// mosaic sampled from `picture`, with a colour matrix that makes the camera's colours those of
// linear sRGB and a neutral white balance, so that a development reproduces the picture.
namespace rawtest {

struct DngSpec
{
    int width = 64;
    int height = 48;
    int orientation = 1; // TIFF orientation (6: rotate 90 degrees clockwise to view)
    // Linear values 0..1 of the picture at (x, y), R, G, B.
    std::function<void(int x, int y, float rgb[3])> picture;
    int whiteLevel = 4095;
    // An uncompressed 8-bit RGB thumbnail in the first directory when both are above 0; pixel
    // (x, y) = (x * 255 / w, y * 255 / h, 128).
    int thumbWidth = 0;
    int thumbHeight = 0;
    std::string make = "Corvane";
    std::string model = "Fixture One";
    double exposureTime = 0;
    double fNumber = 0;
    double focalLength = 0;
    // The focal plane's resolution when focalPlaneX is above 0: FocalPlaneX/YResolution and
    // FocalPlaneResolutionUnit in an EXIF directory as cameras write them, or with focalPlaneTiffEp
    // their TIFF/EP twins in the primary directory.
    double focalPlaneX = 0;
    double focalPlaneY = 0;
    int focalPlaneUnit = 2;
    bool focalPlaneTiffEp = false;
    std::string dateTime; // "YYYY:MM:DD HH:MM:SS"
};

bool writeDng(const std::string& path, const DngSpec& spec);

// The smooth test picture most tests use: red rises left to right, green top to bottom, blue
// stays constant; all at most 0.3, so that a doubled exposure stays clear of the highlight roll-off.
void gradientPicture(int width, int height, int x, int y, float rgb[3]);

// A width x height spec of that picture, with the default camera data.
DngSpec gradientDngSpec(int width, int height);

// A JPEG through libjpeg of a w x h gradient (red across, green down, blue 60) with 1 or 3
// components; with `app1` (an EXIF block, "Exif\0\0" first) in its APP1 segment, as cameras write
// it, in place of the JFIF header.
std::vector<std::uint8_t> encodeJpeg(int w, int h, int components, int quality = 95,
                                     const std::vector<std::uint8_t>& app1 = {});

// A real JPEG (encodeJpeg, one component) whose APP1 EXIF block holds Make and Model in its first
// directory and the focal fields in its EXIF directory, each left out when 0.
struct JpegExifSpec
{
    int width = 64;
    int height = 48;
    bool bigEndian = false; // the block's byte order
    std::string make = "Panasonic";
    std::string model = "DMC-GH4";
    double focalLength = 0;
    int focalLength35 = 0;
    double focalPlaneX = 0; // FocalPlaneX/YResolution and FocalPlaneResolutionUnit
    double focalPlaneY = 0;
    int focalPlaneUnit = 2;
};
std::vector<std::uint8_t> jpegWithExif(const JpegExifSpec& spec);

// A Panasonic RW2 laid out as the camera writes it: "IIU\0", the first directory with the
// sensor's own tags (size, borders, bit depth, white balance, raw format 4), Make, Model, the raw
// data's offset and, when `jpeg` is not empty, the full-size JPEG in tag 0x002E; an EXIF directory
// with FocalLength when focalLength is above 0 and no 35-mm equivalent. The raw data is the
// library's format 4 (14 pixels in 16 bytes), all zero, which develops to a black picture.
struct Rw2Spec
{
    int width = 168; // a multiple of 14
    int height = 126;
    std::string make = "Panasonic";
    std::string model = "DMC-GH4";
    double focalLength = 0;
    std::vector<std::uint8_t> jpeg;
};
bool writeRw2(const std::string& path, const Rw2Spec& spec);

} // namespace rawtest
