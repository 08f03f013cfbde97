#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace norv::QMRenderer {

// A part file of a banded render: this header, then the band's rows as the render made them (its
// pixel type), top to bottom, nothing after them. Numbers little-endian, as the machines that run
// the tasks are. The assembly reads it back from a folder others may write.
inline constexpr std::array<char, 8> bandPartMagic{'Q', 'M', 'B', 'A', 'N', 'D', '0', '1'};

struct BandPartHeader
{
    std::array<char, 8> magic = bandPartMagic;
    std::uint64_t planDigest = 0; // of the plan's bytes: parts of another plan are not joined
    std::int32_t band = 0, bands = 0;
    std::int32_t width = 0, height = 0; // the whole canvas
    std::int32_t pixelType = 0, bytesPerPixel = 0;
    std::int32_t firstRow = 0, endRow = 0;
    double outputScale = 0.0; // the canvas's, as the render chose it: tasks given another -s differ
};
static_assert(sizeof(BandPartHeader) == 56);

enum class BandPartCheck
{
    Fits,
    NotThisBand, // no part, or a part of another plan, band or number of bands
    OtherCanvas, // rendered on another canvas (size, scale, rows or pixel type)
    WrongLength, // the file does not hold exactly the header and its rows
};

// Reads the header from the start of `fd` and checks it against `expected` (its pixel type 0
// takes any the program makes) and the file's `length`. On Fits the rows follow in the file.
BandPartCheck readBandPartHeader(int fd, std::uint64_t length, const BandPartHeader& expected, BandPartHeader& header);

// Bytes of one row of the part.
std::size_t bandPartRowBytes(const BandPartHeader& header);

// Moves `size` bytes between the file and memory, as many calls as the kernel needs; false on an
// error or at the end of the file.
bool writeWhole(int fd, const void* data, std::size_t size);
bool readWhole(int fd, void* data, std::size_t size);

} // namespace norv::QMRenderer
