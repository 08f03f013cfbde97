#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The run-length code of stream-image swap files. A block is coded in units of u bytes (u from
// the pixel size): a header byte h < 0x80 is followed by h + 1 literal units, a header h >= 0x80
// by one unit that stands for (h - 0x80) + 1 copies of itself. Uniform areas (empty borders,
// filled blocks, masks) shrink to a few bytes per 128 units; other data grows by at most one
// byte in 128.
namespace norv::QMRenderer {

// The unit for a pixel size: 6 for 6-byte pixels, 2 for 2, 4 for 4 or 8, else 1.
int swapUnitBytes(int bytesPerPixel);

// The largest code of `size` bytes: size + ceil(size / 128).
std::size_t swapCodeBound(std::size_t size);

// Codes `size` bytes (a multiple of `unit`) into `code`. Returns the code's length, or 0 when
// `capacity` is too small (never when it is at least swapCodeBound(size)).
std::size_t encodeSwapRle(const std::uint8_t* data, std::size_t size, int unit, std::uint8_t* code,
                          std::size_t capacity);

// Decodes exactly `codeSize` bytes of code into exactly `size` bytes. The code comes back from a
// file and is treated as untrusted: false, with `out` partly written, when a packet runs past the
// code or past `size`, when the code ends before `size` bytes are made, or when bytes are left
// over.
bool decodeSwapRle(const std::uint8_t* code, std::size_t codeSize, int unit, std::uint8_t* out,
                   std::size_t size);

// decodeSwapRle for a code that is read in pieces: `read(offset, to, n)` puts code bytes
// [offset, offset + n) at `to` and returns false when it cannot. The pieces pass through
// `buffer` (`capacity` bytes: at least one packet, 1 + 128 units, or the whole code), so a large
// block needs no buffer of its own size, and each piece is decoded while it is in the cache.
// False for what decodeSwapRle refuses and for a failed read.
bool decodeSwapRlePieces(const std::function<bool(std::size_t, std::uint8_t*, std::size_t)>& read,
                         std::size_t codeSize, int unit, std::uint8_t* buffer, std::size_t capacity,
                         std::uint8_t* out, std::size_t size);

} // namespace norv::QMRenderer
