#include "engine/blend/BandPartFile.h"

#include "engine/image/PixelTypes.h"

#include <cerrno>

#include <unistd.h>

namespace norv::QMRenderer {

namespace {

template <class Call> bool transferAll(Call&& call, std::size_t size)
{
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
    const int pixelBytes = resultType ? bytesPerPixel(h.pixelType) : 0;
    if (h.width != expected.width || h.height != expected.height || h.outputScale != expected.outputScale ||
        h.firstRow != expected.firstRow || h.endRow != expected.endRow || pixelBytes <= 0 ||
        pixelBytes != h.bytesPerPixel || (expected.pixelType != 0 && h.pixelType != expected.pixelType))
        return BandPartCheck::OtherCanvas;
    // The sizes were checked against the canvas, so the product cannot overflow.
    if (length != sizeof h + std::uint64_t(h.endRow - h.firstRow) * bandPartRowBytes(h)) return BandPartCheck::WrongLength;
    return BandPartCheck::Fits;
}

} // namespace norv::QMRenderer
