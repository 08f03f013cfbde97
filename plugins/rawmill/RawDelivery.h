#pragma once

#include <cstddef>
#include <cstdint>

struct IORecord;

// Writing decoded pictures into the host's rows: nearest-neighbour scaling in 12-bit fixed point,
// in the destination's own pixel layout. Reentrant: every call keeps its state on its own stack.
namespace rawmill {

// The host's destination layouts (the program's pixel types 4, 4096, 0x100000 and 0x400000):
// B, G, R and a fourth channel; 8- and 16-bit pixels get transparency 0 (opaque), half and float
// pixels opacity 1.0 and linear ACEScg values.
enum class DestinationLayout { Bgrx8, Bgrx16, Half, Float };

// The layout for IORecord::requestedFormat: 0 and 4 give 8-bit; false for a type rawmill cannot
// write.
bool destinationLayoutOf(int requestedFormat, DestinationLayout& layout);
std::size_t bytesPerPixel(DestinationLayout layout);

// What the source samples hold.
enum class SourceSamples {
    Encoded,    // gamma-encoded output values; half and float destinations read them as sRGB
    LinearAces, // the library's linear ACES development (full scale 65535 or 255)
};

// A picture in memory: rows of width pixels of `colors` samples (1: grey; 3 or 4: R, G, B first)
// of `bits` bits, inside dataSize bytes.
struct DeliverySource
{
    const void* data = nullptr;
    std::size_t dataSize = 0;
    int width = 0;
    int height = 0;
    int colors = 0;
    int bits = 0;
    SourceSamples samples = SourceSamples::Encoded;
    // Orientation to apply, as the library codes it: 4 exchanges rows and columns, then 2 mirrors
    // the rows and 1 the columns. 0 for pictures already upright.
    int flip = 0;
    // Samples stored per pixel when more than `colors` (the library's working image keeps four).
    int stride = 0;
    // 16-bit samples looked up in this output curve first; the result has curveBits bits (8 takes
    // the curve's top byte).
    const std::uint16_t* curve = nullptr;
    int curveBits = 16;
};

// True when the layout fields are sane and the data holds width x height pixels.
bool sourceIsComplete(const DeliverySource& source);

// Host rows and the output size, read from the record.
struct DeliveryTarget
{
    void* (*rowPointer)(void* user, int row, int flag) = nullptr;
    void (*rowDone)(void* user, int row) = nullptr;
    void* user = nullptr;
    int width = 0;
    int height = 0;
    DestinationLayout layout = DestinationLayout::Bgrx8;
    // When set, called with (y + 4 * height, 5 * height) at every tenth row.
    void (*rowProgress)(int done, int total) = nullptr;
};

DeliveryTarget deliveryTargetOf(const IORecord& record, DestinationLayout layout);

// Writes every output row: row y reads source row (y * stepY) >> 12 of the oriented picture,
// column x reads column (x * stepX) >> 12, steps = (source size * 4096) / output size. Returns
// false, having written nothing, for an incomplete source or a conversion this build lacks; and
// false when the host hands out no row (rows written before stay written).
bool deliverPicture(const DeliverySource& source, const DeliveryTarget& target);

// One half-float B, G, R, A pixel through the upper-left 3 x 3 of a row-major 4 x 4 matrix
// acting on (R, G, B); the fourth half is copied. Truncating conversions, F16C when enabled.
void convertPixelsMatrix(const float matrix[4][4], const std::uint16_t in[4], std::uint16_t out[4]);

// A JPEG decoded to 8-bit R, G, B (malloc'd; the caller frees `rgb`).
struct DecodedJpeg
{
    unsigned char* rgb = nullptr;
    int width = 0;
    int height = 0;
};

// Decodes a JPEG held in memory. When the picture is larger than (wantWidth, wantHeight) in
// either direction and differs in both, libjpeg decodes at the smallest scale that still covers
// the wanted size, with the fast settings. Grey pictures are replicated, four-component ones
// multiplied by their fourth component. False on every libjpeg error or warning (a truncated or
// corrupt stream is a failure, never a partly grey picture), and for pictures above 256 MB.
bool decodeJpeg(const unsigned char* data, std::size_t size, int wantWidth, int wantHeight, DecodedJpeg& out);

// The orientation to apply to an embedded thumbnail: thumbnails are stored as the sensor sees
// them, so the file's flip applies, unless the thumbnail's shape shows it was stored upright
// already (its aspect agrees with the output's while the flip would exchange the sides).
int thumbnailFlip(int fileFlip, int thumbWidth, int thumbHeight, int outWidth, int outHeight);

// Decodes the JPEG thumbnail and writes it, oriented by `flip`, into every output row. False on
// a decoding error (nothing written) or when the host hands out no row.
bool deliverJpegThumbnail(const unsigned char* data, std::size_t size, int flip, const DeliveryTarget& target);

// Fits (width, height) into the box (maxWidth, maxHeight) keeping the aspect ratio: the picture
// itself when it fits, else the box's width or height with the other side scaled down (64-bit
// products); never above the box, never below 1 x 1.
void fitIntoBox(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

} // namespace rawmill
