#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The program's own cache copies of images: bitmap files in a layout of its own (standard
// headers, rows padded to the pixel size, raw 16-bit, half-float or float samples) and JPEG
// files. They hold copies of source images during a project and the rows of images that are
// resized through a file. Any thread may read or write them; the message boxes of the writers
// appear only when the writing thread is the progress thread. Paths are UTF-8.
namespace norv {

class tbaseImageData;
class BaseImage;
class IccProfileBuffer;

// Bitmap header word at offset 6: the samples are half floats or floats.
inline constexpr int bmpRealValuedFlag = 1;
// Size of the two headers in front of the rows.
inline constexpr int bmpHeaderBytes = 54;

// Bytes of one stored row: `bitsPerPixel` x width, padded with zeros to a multiple of
// `padding` bytes (the image's pixel size; 4 for the classic 24- and 32-bit bitmaps).
std::int64_t bmpRowBytes(int width, int bitsPerPixel, int padding);

// Writes the whole image, last row first, for images of 4, 8 or 16 bytes per pixel: with the
// fourth channel (32, 64 or 128 bits) or without it (24, 48 or 96 bits). False when there is no
// image, its pixel size is none of those, or a write fails (a partial file is then deleted); on
// the progress thread a failure shows "Fehler beim Speichern! Datenträger möglicherweise voll
// oder schreibgeschützt.". With `digest`, the bmpDigest of what was written goes there (0 on a
// failure).
bool saveBmp(const tbaseImageData* image, const std::string& path, bool withAlpha, std::uint64_t* digest = nullptr);

// A 64-bit digest of the bytes saveBmp writes for the image, reading no file: a cache file
// written with a digest holds these pixels when their digests agree (but for a chance of
// 2^-64). 0 when saveBmp would write nothing.
std::uint64_t bmpDigest(const tbaseImageData* image, bool withAlpha);

// Writes a bitmap cache file row by row, in the order the caller hands the rows over (the file
// says bottom-up, so a caller that writes the top row first reads the image back upside down).
// Owned by one thread.
class BmpStreamWriter
{
public:
    BmpStreamWriter() = default;
    BmpStreamWriter(const BmpStreamWriter&) = delete;
    BmpStreamWriter& operator=(const BmpStreamWriter&) = delete;
    ~BmpStreamWriter() { close(); }

    // Creates (or truncates) the file and writes both headers for 8 x bytesPerPixel bits per
    // pixel (4, 8 or 16 bytes), flagging half or float samples. False for a zero or negative
    // size, another pixel size, or a file that cannot be created or written; a file that was
    // created is deleted again then.
    bool open(int width, int height, const std::string& path, int bytesPerPixel, bool halfOrFloat);
    // Appends one row of `count` (<= width) pixels, padded. A failed write shows "Fehler beim
    // Speichern! Bild wurde nicht gespeichert!" (on the progress thread) and returns false.
    bool writeRow(const void* pixels, int count);
    // Closes the file; false when the final flush failed. Closing a closed writer returns true.
    bool close();

    bool isOpen() const { return file != nullptr; }

private:
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> row;
    int width = 0;
    int bytesPerPixel = 0;
};

// Reads a bitmap cache file into `image`, which the caller has sized to the file's width and
// height (rows in the file bottom-up). Accepts 16, 24, 32, 48, 64, 96 and 128 bits per pixel
// when they fit the image's pixel size (4, 8 or 16 bytes); the fourth channel of a file without
// one becomes opaque. False, for every row not read, when the headers fail their checks, the size
// or pixel size differs, or the file ends early; the pixels are then undefined.
bool loadBmp(tbaseImageData& image, const std::string& path);

// As loadBmp for a file that begins with "BM"; any other file is read as JPEG.
bool loadBmpOrJpeg(BaseImage& image, const std::string& path, bool collectIcc);

// Reads a JPEG file into an image of 4-byte pixels (B, G, R, transparency 0) of the file's size:
// colour, grey and Adobe's inverted CMYK. With collectIcc the image's profile is replaced by the
// ICC profile of the file's APP2 markers (empty when it has none): chunks joined by their
// sequence numbers when those are consistent, else in file order. False for another pixel size,
// another size, a damaged or truncated file; the pixels are then undefined, the profile unchanged.
bool loadJpegIntoImage(BaseImage& image, const std::string& path, bool collectIcc);

// Writes an image of 4-byte pixels as a baseline JPEG of `quality` (1..100), with `icc` in APP2
// markers when given and not empty. Transparency is dropped. False on any failure (the partial
// file is deleted).
bool saveJpeg(const tbaseImageData& image, const std::string& path, int quality,
              const IccProfileBuffer* icc = nullptr);

} // namespace norv
