/*
 * Packs the rows of one band into a part file and unpacks them again. Both sides work out the rows
 * of a chunk from the header, so the file stores no row counts beside the packed lengths. The
 * writer gathers rows until a chunk is full, then flush() packs and writes it; finish() sends what
 * remains. Reading begins with readBandPartHeader, which leaves the file at the first chunk, and
 * goes on with repeated readChunk() calls. A failed write leaves `ok` false, and later rows are
 * refused.
 */
#include "engine/blend/BandPartFile.h"

#include "engine/image/PixelTypes.h"

#include <algorithm>
#include <cerrno>

#include <libdeflate.h>
#include <unistd.h>

namespace norv::QMRenderer {

namespace {

template <class Call> bool transferAll(Call&& call, std::size_t size)
{
    // A call may move fewer bytes than asked, so the loop goes on from `done`, and one interrupted
    // by a signal is repeated. Zero bytes, which a read gives at the end of the file, count as
    // failure without setting errno.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

bool writeWhole(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    return transferAll([&](std::size_t at, std::size_t n) { return ::write(fd, p + at, n); }, size);
}

bool readWhole(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    return transferAll([&](std::size_t at, std::size_t n) { return ::read(fd, p + at, n); }, size);
}

std::size_t bandPartRowBytes(const BandPartHeader& h)
{
    return std::size_t(h.width) * std::size_t(h.bytesPerPixel);
}

BandPartCheck readBandPartHeader(int fd, std::uint64_t length, const BandPartHeader& expected, BandPartHeader& h)
{
    if (length < sizeof h || !readWhole(fd, &h, sizeof h)) return BandPartCheck::NotThisBand;
    if (h.magic != bandPartMagic || h.planDigest != expected.planDigest || h.band != expected.band ||
        h.bands != expected.bands)
        return BandPartCheck::NotThisBand;
    // A render's result is in half floats, or in the 8-bit rows of a file that wanted them.
    const bool resultType = h.pixelType == PixelType::RgbaHalf || h.pixelType == PixelType::Rgba8;
    // Other pixel types get 0 here, which the test below turns into OtherCanvas.
    const int pixelBytes = resultType ? bytesPerPixel(h.pixelType) : 0;
    if (h.width != expected.width || h.height != expected.height || h.outputScale != expected.outputScale ||
        h.firstRow != expected.firstRow || h.endRow != expected.endRow || pixelBytes <= 0 ||
        pixelBytes != h.bytesPerPixel || (expected.pixelType != 0 && h.pixelType != expected.pixelType))
        return BandPartCheck::OtherCanvas;
    return BandPartCheck::Fits;
}

int bandPartChunkRows(const BandPartHeader& h)
{
    // At 800,000 bytes a row, 4 MiB gives chunks of 5 rows; a row larger than 4 MiB still gets a
    // chunk of its own. Another value here moves the chunk ends, and parts written with the old
    // one no longer unpack.
    constexpr std::size_t chunkBytes = std::size_t(4) << 20;
    return int(std::clamp<std::size_t>(chunkBytes / std::max<std::size_t>(bandPartRowBytes(h), 1), 1, 1 << 20));
}

namespace {

// The packed length before each chunk, little-endian.
void putLength(unsigned char* p, std::uint32_t n)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(n >> (8 * i));
}

std::uint32_t getLength(const unsigned char* p)
{
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(p[i]) << (8 * i);
    return n;
}

} // namespace

// The fastest level: a part lives only until the assembly, which packs the output again; the
// render's rows of sky and gradients pack well even so.
BandPartWriter::BandPartWriter(int fd, const BandPartHeader& header)
    : fd(fd), header(header), rowBytes(bandPartRowBytes(header)), chunkRows(bandPartChunkRows(header)),
      compressor(libdeflate_alloc_compressor(1))
{
    ok = compressor && writeWhole(fd, &header, sizeof header);
    chunk.reserve(rowBytes * std::size_t(chunkRows));
}

BandPartWriter::~BandPartWriter()
{
    if (compressor) libdeflate_free_compressor(compressor);
}

bool BandPartWriter::flush()
{
    if (chunk.empty()) return ok;
    // Four bytes stay free in front for the length, so that length and data go out together.
    packed.resize(4 + libdeflate_deflate_compress_bound(compressor, chunk.size()));
    const std::size_t n = libdeflate_deflate_compress(compressor, chunk.data(), chunk.size(), packed.data() + 4,
                                                      packed.size() - 4);
    if (n == 0) {
        errno = EIO;
        ok = false;
    }
    putLength(packed.data(), std::uint32_t(n));
    ok = ok && writeWhole(fd, packed.data(), 4 + n);
    chunk.clear();
    return ok;
}

bool BandPartWriter::addRow(const void* row)
{
    if (!ok) return false;
    const auto* p = static_cast<const unsigned char*>(row);
    chunk.insert(chunk.end(), p, p + rowBytes);
    ++rows;
    if (chunk.size() >= rowBytes * std::size_t(chunkRows)) return flush();
    return ok;
}

bool BandPartWriter::finish()
{
    // Too few or too many rows fail here, even when each write succeeded.
    return flush() && rows == header.endRow - header.firstRow;
}

BandPartReader::BandPartReader(int fd, std::uint64_t length, const BandPartHeader& header)
    : fd(fd), left(length > sizeof header ? length - sizeof header : 0), header(header),
      rowBytes(bandPartRowBytes(header)), chunkRows(bandPartChunkRows(header)),
      decompressor(libdeflate_alloc_decompressor())
{
}

BandPartReader::~BandPartReader()
{
    if (decompressor) libdeflate_free_decompressor(decompressor);
}

BandPartCheck BandPartReader::readChunk()
{
    // Cleared first, so rowCount() is 0 after a failure and at the end of the band. That count
    // tells the end from another chunk, as both answer Fits.
    count = 0;
    const int rows = header.endRow - header.firstRow;
    // After the last chunk the file ends.
    if (read >= rows) return left == 0 ? BandPartCheck::Fits : BandPartCheck::WrongLength;
    if (!decompressor) return BandPartCheck::Damaged;
    const int n = std::min(chunkRows, rows - read);
    const std::size_t raw = rowBytes * std::size_t(n);
    unsigned char length[4];
    if (left < 4 || !readWhole(fd, length, 4)) return BandPartCheck::WrongLength;
    left -= 4;
    const std::uint32_t size = getLength(length);
    if (size > left) return BandPartCheck::WrongLength;
    // Deflate never packs a chunk into more than a few bytes beyond its own size.
    if (size == 0 || size > raw + raw / 8 + 4096) return BandPartCheck::Damaged;
    // The length is checked before this allocation, so a wrong one cannot ask for gigabytes.
    packed.resize(size);
    if (!readWhole(fd, packed.data(), size)) return BandPartCheck::WrongLength;
    left -= size;
    chunk.resize(raw);
    // Given no place to report the unpacked size, libdeflate succeeds only when the output is
    // exactly `raw` bytes, so a chunk holding fewer rows is Damaged.
    if (libdeflate_deflate_decompress(decompressor, packed.data(), size, chunk.data(), raw, nullptr) !=
        LIBDEFLATE_SUCCESS)
        return BandPartCheck::Damaged;
    count = n;
    read += n;
    return BandPartCheck::Fits;
}

} // namespace norv::QMRenderer
