#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace norv::QMRenderer {

// A part file of a banded render: this header, then the band's rows as the render made them (its
// pixel type), top to bottom, packed a chunk of rows at a time (bandPartChunkRows; each chunk its
// packed length as 4 bytes, then its rows deflated), nothing after them. Packed, the parts of a
// panorama of tens of gigapixels, which wait on the disk side by side until the assembly, take
// about what its compressed output takes rather than 4 bytes a pixel. Numbers little-endian, as
// the machines that run the tasks are. The assembly reads it back from a folder others may write.
inline constexpr std::array<char, 8> bandPartMagic{'Q', 'M', 'B', 'A', 'N', 'D', '0', '2'};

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
    Damaged,     // a chunk's bytes do not unpack into its rows
};

// Reads the header from the start of `fd` and checks it against `expected` (its pixel type 0
// takes any the program makes) and the file's `length`. On Fits the chunks follow in the file
// (BandPartReader reads them, and finds whether the file holds them exactly).
BandPartCheck readBandPartHeader(int fd, std::uint64_t length, const BandPartHeader& expected, BandPartHeader& header);

// Bytes of one row of the part.
std::size_t bandPartRowBytes(const BandPartHeader& header);
// Rows of one chunk (the last one of a part may have fewer): a few MB of rows, at least one.
int bandPartChunkRows(const BandPartHeader& header);

// Writes a part to `fd`: the header, then the rows as they are added, a chunk at a time.
class BandPartWriter
{
public:
    BandPartWriter(int fd, const BandPartHeader& header);
    ~BandPartWriter();
    BandPartWriter(const BandPartWriter&) = delete;
    BandPartWriter& operator=(const BandPartWriter&) = delete;
    // The next row (bandPartRowBytes bytes); false when a write failed (errno tells why).
    bool addRow(const void* row);
    // Writes the last chunk; true when every row of the header's band was added and written.
    bool finish();

private:
    bool flush();
    int fd;
    BandPartHeader header;
    std::size_t rowBytes;
    int chunkRows;
    int rows = 0; // added
    bool ok;
    std::vector<unsigned char> chunk, packed;
    libdeflate_compressor* compressor;
};

// Reads the chunks of a part whose header readBandPartHeader found fitting (the file at the
// first chunk), a chunk at a time.
class BandPartReader
{
public:
    BandPartReader(int fd, std::uint64_t length, const BandPartHeader& header);
    ~BandPartReader();
    BandPartReader(const BandPartReader&) = delete;
    BandPartReader& operator=(const BandPartReader&) = delete;
    // Reads the next chunk: Fits with its rows in row(0) to row(rowCount() - 1); WrongLength when
    // the file ends before the chunk does, or (after the last chunk) goes on beyond it, Damaged
    // when the chunk does not unpack into its rows. Rows of a part that is not Fits to its end are
    // not to be used.
    BandPartCheck readChunk();
    int rowCount() const { return count; }
    const unsigned char* row(int i) const { return chunk.data() + std::size_t(i) * rowBytes; }
    // Rows of the band read so far.
    int rowsRead() const { return read; }

private:
    int fd;
    std::uint64_t left; // bytes of the file after the header not read yet
    BandPartHeader header;
    std::size_t rowBytes;
    int chunkRows;
    int read = 0, count = 0;
    std::vector<unsigned char> chunk, packed;
    libdeflate_decompressor* decompressor;
};

// Moves `size` bytes between the file and memory, as many calls as the kernel needs; false on an
// error or at the end of the file.
bool writeWhole(int fd, const void* data, std::size_t size);
bool readWhole(int fd, void* data, std::size_t size);

} // namespace norv::QMRenderer
