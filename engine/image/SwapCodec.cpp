/*
 * Packs a block of bytes with a run-length code and unpacks it again, working in units of 1, 2, 4
 * or 6 bytes. The code is a chain of packets: a header byte below 0x80 precedes header + 1 literal
 * units, and one from 0x80 up precedes a single unit to be repeated (header & 0x7F) + 1 times.
 * Neither the unit nor the unpacked size is stored, so a decoder must be given the same values as
 * the encoder. Decoding works either on the whole code in memory or on pieces fetched through a
 * small buffer, and both ways accept only code that fills the block exactly.
 */
#include "engine/image/SwapCodec.h"

#include <algorithm>
#include <cstring>

namespace norv::QMRenderer {
namespace {

template <int U> inline bool sameUnit(const std::uint8_t* a, const std::uint8_t* b)
{
    return std::memcmp(a, b, U) == 0;
}

// Alternates between a run and a literal, each of at most 128 units, until the input is used up.
// With one-byte units, 7 7 7 7 7 9 becomes 0x84 7 0x00 9. Returns 0 as soon as a packet would pass
// the capacity; what was written before that is no usable code.
template <int U>
std::size_t encodeUnits(const std::uint8_t* data, std::size_t units, std::uint8_t* code, std::size_t capacity)
{
    std::size_t out = 0;
    const std::uint8_t* p = data;
    std::size_t n = units;
    while (n > 0) {
        // A run needs three equal units; fewer cost as much as a literal.
        if (n > 2) {
            std::size_t k = 2;
            // The first test compares units 0, 1 and 2, so k stays at 2 unless all three are
            // equal; afterwards k is the run's length.
            while (k < 128 && k < n && sameUnit<U>(p + k * U, p + (k - 1) * U) &&
                   sameUnit<U>(p + (k - 1) * U, p + (k - 2) * U))
                ++k;
            if (k > 2) {
                if (out + 1 + U > capacity) return 0;
                code[out++] = std::uint8_t(0x80 + (k - 1));
                std::memcpy(code + out, p, U);
                out += U;
                p += k * U;
                n -= k;
            }
        }
        if (n == 0) break;
        // A literal stops just before three equal units, so they can start the next run.
        std::size_t j = 0;
        while (j < 128 && j < n) {
            if (j + 2 < n && sameUnit<U>(p + j * U, p + (j + 1) * U) &&
                sameUnit<U>(p + (j + 1) * U, p + (j + 2) * U))
                break;
            ++j;
        }
        // j is 0 when three equal units start right here, as after a run cut at 128 units; the
        // outer loop then codes them as the next run.
        if (j > 0) {
            if (out + 1 + j * U > capacity) return 0;
            code[out++] = std::uint8_t(j - 1);
            std::memcpy(code + out, p, j * U);
            out += j * U;
            p += j * U;
            n -= j;
        }
    }
    return out;
}

template <int U>
bool decodeUnits(const std::uint8_t* code, std::size_t codeSize, std::uint8_t* out, std::size_t units)
{
    std::size_t in = 0;
    std::size_t made = 0;
    while (made < units) {
        if (in >= codeSize) return false;
        const std::uint8_t h = code[in++];
        const std::size_t count = std::size_t(h & 0x7F) + 1;
        // Checked before anything is written, so a packet can never carry the output past its last
        // unit.
        if (count > units - made) return false;
        if (h >= 0x80) {
            if (codeSize - in < std::size_t(U)) return false;
            std::uint8_t* dst = out + made * U;
            if (U == 1) {
                std::memset(dst, code[in], count);
            } else {
                for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * U, code + in, U);
            }
            in += U;
        } else {
            if (codeSize - in < count * U) return false;
            std::memcpy(out + made * U, code + in, count * U);
            in += count * U;
        }
        made += count;
    }
    // Bytes left after the last unit mean the code does not belong to a block of this size.
    return in == codeSize;
}

constexpr std::size_t invalidPacket = ~std::size_t(0);

// The whole packets at the start of code[0, codeSize) into `out`, which holds `made` units
// already; a packet cut off at the end waits for the next piece. The code bytes taken, or
// invalidPacket for a packet that runs past the block.
template <int U>
std::size_t decodePackets(const std::uint8_t* code, std::size_t codeSize, std::uint8_t* out, std::size_t units,
                          std::size_t& made)
{
    std::size_t in = 0;
    while (made < units && in < codeSize) {
        const std::uint8_t h = code[in];
        const std::size_t count = std::size_t(h & 0x7F) + 1;
        if (count > units - made) return invalidPacket;
        const std::size_t length = 1 + (h >= 0x80 ? std::size_t(U) : count * U);
        // The position stays on the packet's header, so the caller keeps the partial packet and
        // offers it again with more bytes behind it.
        if (codeSize - in < length) break; // the rest comes with the next piece
        std::uint8_t* dst = out + made * U;
        if (h >= 0x80) {
            if (U == 1)
                std::memset(dst, code[in + 1], count);
            else
                for (std::size_t i = 0; i < count; ++i) std::memcpy(dst + i * U, code + in + 1, U);
        } else {
            std::memcpy(dst, code + in + 1, count * U);
        }
        in += length;
        made += count;
    }
    return in;
}

} // namespace

// Each round tops up the buffer, decodes its whole packets and keeps the remainder. The capacity
// must hold the longest packet, a literal of 128 units: 769 bytes for 6-byte units. With less, a
// full buffer may yield no packet, and the call fails. After a failure the output may be partly
// written.
bool decodeSwapRlePieces(const std::function<bool(std::size_t, std::uint8_t*, std::size_t)>& read,
                         std::size_t codeSize, int unit, std::uint8_t* buffer, std::size_t capacity,
                         std::uint8_t* out, std::size_t size)
{
    if (unit <= 0 || size % std::size_t(unit) != 0) return false;
    // The packets' unit: the one decodeSwapRle decodes with.
    const std::size_t u = unit == 2 || unit == 4 || unit == 6 ? std::size_t(unit) : 1;
    const std::size_t units = size / u;
    std::size_t fetched = 0, held = 0, made = 0;
    while (fetched < codeSize || held > 0) {
        const std::size_t want = std::min(capacity - held, codeSize - fetched);
        if (want > 0) {
            if (!read(fetched, buffer + held, want)) return false;
            fetched += want;
            held += want;
        }
        std::size_t taken = 0;
        switch (u) {
        case 2:
            taken = decodePackets<2>(buffer, held, out, units, made);
            break;
        case 4:
            taken = decodePackets<4>(buffer, held, out, units, made);
            break;
        case 6:
            taken = decodePackets<6>(buffer, held, out, units, made);
            break;
        default:
            taken = decodePackets<1>(buffer, held, out, units, made);
            break;
        }
        // Nothing taken and nothing more to come: a packet cut off by the code's end, or code
        // left over once the block is full.
        if (taken == invalidPacket || (taken == 0 && want == 0)) return false;
        // Moves the cut-off packet to the front, where the next read continues it; the two ranges
        // may overlap, hence memmove.
        std::memmove(buffer, buffer + taken, held - taken);
        held -= taken;
    }
    return made == units;
}

// An 8-byte pixel is coded as two 4-byte units, so runs there count half pixels.
int swapUnitBytes(int bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 6:
        return 6;
    case 2:
        return 2;
    case 4:
    case 8:
        return 4;
    default:
        return 1;
    }
}

// The worst case is one-byte units without runs: one header per 128 bytes started, so 300 bytes
// need at most 303. A run never adds to this, since it replaces at least three units by a header
// and one unit.
std::size_t swapCodeBound(std::size_t size)
{
    return size + (size + 127) / 128;
}

// Returns the code's length, or 0 when it does not fit, when the size is no multiple of the unit,
// or when the input is empty. Units other than 2, 4 and 6 are coded byte by byte.
std::size_t encodeSwapRle(const std::uint8_t* data, std::size_t size, int unit, std::uint8_t* code,
                          std::size_t capacity)
{
    if (unit <= 0 || size % std::size_t(unit) != 0) return 0;
    const std::size_t units = size / std::size_t(unit);
    switch (unit) {
    case 2:
        return encodeUnits<2>(data, units, code, capacity);
    case 4:
        return encodeUnits<4>(data, units, code, capacity);
    case 6:
        return encodeUnits<6>(data, units, code, capacity);
    default:
        return encodeUnits<1>(data, size, code, capacity);
    }
}

bool decodeSwapRle(const std::uint8_t* code, std::size_t codeSize, int unit, std::uint8_t* out,
                   std::size_t size)
{
    if (unit <= 0 || size % std::size_t(unit) != 0) return false;
    const std::size_t units = size / std::size_t(unit);
    switch (unit) {
    case 2:
        return decodeUnits<2>(code, codeSize, out, units);
    case 4:
        return decodeUnits<4>(code, codeSize, out, units);
    case 6:
        return decodeUnits<6>(code, codeSize, out, units);
    default:
        return decodeUnits<1>(code, codeSize, out, size);
    }
}

} // namespace norv::QMRenderer
