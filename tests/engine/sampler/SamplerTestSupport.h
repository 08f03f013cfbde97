#pragma once

#include "SamplerOracle.h"

#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/SamplerTable.h"
#include "engine/sampler/SamplerCpuVariant.h"

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace norv::test {

inline constexpr std::array<int, 15> allKinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 101, 102};
inline constexpr std::array<Fmt, 4> allFormats = {Fmt::U8, Fmt::U16, Fmt::Half, Fmt::Float};

const char* formatName(Fmt format);
int pixelTypeOf(Fmt format);
Family familyOf(SamplerCpuVariant variant);
// The variants this processor runs, Generic first.
std::vector<SamplerCpuVariant> availableVariants();

// One pixel, whatever the format: B, G, R and the fourth channel as given (halves as values).
struct Colour
{
    double b, g, r, a;
};
void storePixel(Fmt format, const Colour& c, std::uint8_t* dst);
// The channel values of a pixel (halves widened).
Colour loadPixel(Fmt format, const std::uint8_t* src);
// The empty pixel's bytes.
std::vector<std::uint8_t> emptyPixel(Fmt format);

// An image given pixel by pixel.
OracleImage makeImage(Fmt format, int width, int height, const Colour& fill);
void setPixel(OracleImage& image, int x, int y, const Colour& c);
// Column x holds columns[x % size] in B, G and R of every row, with fourth channel `fourth`.
OracleImage columnImage(Fmt format, int width, int height, const std::vector<double>& columns, double fourth);
// Random pixels; half and float images get negative values, and NaN and infinity now and then.
OracleImage randomImage(Fmt format, int width, int height, std::mt19937& random);

// The same pixels as an in-memory image (rows in separate blocks when `blocked`).
std::unique_ptr<tbaseImageData> toMemImage(const OracleImage& image, bool blocked = false);

// The same pixels as a stream image laid out in blocks of `rowsPerBlock` rows, so that a
// footprint spans several blocks.
std::unique_ptr<QMRenderer::StreamImage> toStreamImage(const OracleImage& image, int rowsPerBlock = 2);
// Pins of all blocks of the image, summed over all threads.
int pinnedTotal(const QMRenderer::StreamImage& image);

// Samples through the table slot of (format, wrap), after filling the table for `kind` with the
// in-memory (stream) kernels of `variant`.
std::vector<std::uint8_t> sampleMem(tbaseImageData& image, SamplerCpuVariant variant, int kind, Fmt format,
                                    bool wrap, double x, double y);
std::vector<std::uint8_t> sampleStream(QMRenderer::StreamImage& image, SamplerCpuVariant variant, int kind,
                                       Fmt format, bool wrap, double x, double y);

std::string bytesToHex(const std::uint8_t* bytes, int count);

} // namespace norv::test
