// Swap files come back from disk, where anything may have changed them: the decoder must never
// write past the block or read past the code, whatever the bytes.
#include "engine/image/SwapCodec.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    // The first bytes pick the unit and the block size; the rest is the code.
    const int units[4] = {1, 2, 4, 6};
    const int unit = units[data[0] & 3];
    const std::size_t blockUnits = 1 + ((std::size_t(data[1]) << 8 | data[2]) & 0x3FFF);
    const std::size_t blockSize = blockUnits * std::size_t(unit);
    // Exact-size buffers, so AddressSanitizer catches a single byte too far.
    std::vector<std::uint8_t> code(data + 3, data + size);
    std::vector<std::uint8_t> block(blockSize);
    const bool whole = norv::QMRenderer::decodeSwapRle(code.data(), code.size(), unit, block.data(), blockSize);
    // Read in pieces through a buffer of one longest packet, as swap reads are: the same verdict
    // and the same block.
    std::vector<std::uint8_t> buffer(1 + 128 * std::size_t(unit));
    std::vector<std::uint8_t> pieces(blockSize);
    const auto read = [&](std::size_t at, std::uint8_t* to, std::size_t n) {
        if (at + n > code.size()) __builtin_trap();
        std::memcpy(to, code.data() + at, n);
        return true;
    };
    if (norv::QMRenderer::decodeSwapRlePieces(read, code.size(), unit, buffer.data(), buffer.size(), pieces.data(),
                                              blockSize) != whole ||
        (whole && pieces != block))
        __builtin_trap();
    if (whole) {
        // Whatever decodes must code back to something that decodes to the same block.
        std::vector<std::uint8_t> again(norv::QMRenderer::swapCodeBound(blockSize));
        const std::size_t length =
            norv::QMRenderer::encodeSwapRle(block.data(), blockSize, unit, again.data(), again.size());
        std::vector<std::uint8_t> back(blockSize);
        if (length == 0 ||
            !norv::QMRenderer::decodeSwapRle(again.data(), length, unit, back.data(), blockSize) ||
            std::memcmp(back.data(), block.data(), blockSize) != 0)
            __builtin_trap();
    }
    return 0;
}
