/*
 * Keeps the difference between two states of a bit mask as the packed bits of one rectangle around
 * the changes, taken from both states. between finds the rectangle and cuts it out of each mask.
 * redo and undo are the same operation, put, with the sides exchanged: it checks that the mask
 * still holds the state it starts from, then pastes the other side into a new mask, so a refusal
 * changes nothing.
 */
#include "engine/project/MaskDelta.h"

#include "engine/image/ImageMask.h"
#include "engine/project/ProjectFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace norv {
namespace {

std::size_t rowBytesOf(const MaskRect& r) { return (std::size_t(r.width) + 7) / 8; }

// The bits of `mask` (null: none set) inside `r`, as rows of rowBytesOf(r) bytes with the
// rectangle's first column in the top bit; the bits after the last column are clear.
std::vector<std::uint8_t> cutBits(const BitMask* mask, const MaskRect& r)
{
    const std::size_t rowBytes = rowBytesOf(r);
    std::vector<std::uint8_t> out(rowBytes * std::size_t(r.height), 0);
    if (!mask) return out;
    const int shift = r.x & 7;
    const std::size_t firstByte = std::size_t(r.x >> 3);
    const std::size_t bytesLeft = std::size_t(mask->bytesPerRow) - firstByte;
    // Keeps the columns in use of the last byte: width 13 leaves 5, and 0xFF00 >> 5 cut to a byte
    // is 0xF8.
    const std::uint8_t lastByteBits = (r.width & 7) ? std::uint8_t(0xFF00 >> (r.width & 7)) : std::uint8_t(0xFF);
    for (int y = 0; y < r.height; ++y) {
        const std::uint8_t* src =
            mask->data.data() + std::size_t(r.y + y) * std::size_t(mask->bytesPerRow) + firstByte;
        std::uint8_t* dst = out.data() + std::size_t(y) * rowBytes;
        for (std::size_t j = 0; j < rowBytes; ++j) {
            unsigned v = unsigned(src[j]) << shift;
            // With shift 3, five bits come from this byte and three from the next. The test
            // against bytesLeft stops the read at the end of the mask row.
            if (shift != 0 && j + 1 < bytesLeft) v |= unsigned(src[j + 1]) >> (8 - shift);
            dst[j] = std::uint8_t(v);
        }
        // Clearing the tail lets put compare two cuts byte for byte.
        dst[rowBytes - 1] &= lastByteBits;
    }
    return out;
}

// Writes rows cut by cutBits back into `mask` at `r`; the bits outside `r` stay.
void pasteBits(BitMask& mask, const std::vector<std::uint8_t>& bits, const MaskRect& r)
{
    const std::size_t rowBytes = rowBytesOf(r);
    const int shift = r.x & 7;
    const std::uint8_t lastByteBits = (r.width & 7) ? std::uint8_t(0xFF00 >> (r.width & 7)) : std::uint8_t(0xFF);
    for (int y = 0; y < r.height; ++y) {
        std::uint8_t* dst =
            mask.data.data() + std::size_t(r.y + y) * std::size_t(mask.bytesPerRow) + std::size_t(r.x >> 3);
        const std::uint8_t* src = bits.data() + std::size_t(y) * rowBytes;
        for (std::size_t j = 0; j < rowBytes; ++j) {
            const std::uint8_t valid = j + 1 == rowBytes ? lastByteBits : std::uint8_t(0xFF);
            const std::uint8_t v = src[j] & valid;
            // For x 3 and width 13, the first byte replaces mask bits 0x1F here and 0xE0 in the
            // next byte. The last byte has valid 0xF8, whose spill is 0, so the byte after the
            // rectangle is not touched.
            dst[j] = std::uint8_t((dst[j] & ~(valid >> shift)) | (v >> shift));
            if (shift == 0) continue;
            // The rest of this byte's columns lie in the next mask byte (which exists whenever
            // any of them is a column of the rectangle).
            const std::uint8_t spill = std::uint8_t(valid << (8 - shift));
            if (spill != 0) dst[j + 1] = std::uint8_t((dst[j + 1] & ~spill) | std::uint8_t(v << (8 - shift)));
        }
    }
}

} // namespace

// A null mask means there is none, which is recorded apart from a mask without set bits. Two nulls
// give an empty delta.
MaskDelta MaskDelta::between(const BitMask* before, const BitMask* after)
{
    MaskDelta d;
    d.before_.present = before != nullptr;
    d.after_.present = after != nullptr;
    const BitMask* shape = after ? after : before;
    if (!shape) return d;
    d.before_.width = before ? before->width : shape->width;
    d.before_.height = before ? before->height : shape->height;
    d.after_.width = shape->width;
    d.after_.height = shape->height;
    // No mask has no bit set: an empty coding unpacks to just that.
    auto keep = [](Side& side, const BitMask* mask, const MaskRect& r) {
        side.rect = r;
        if (mask) side.packed = packMaskBits(cutBits(mask, r));
    };
    // Masks of different sizes share no rectangle, so both are kept whole.
    if (before && after && (before->width != after->width || before->height != after->height)) {
        keep(d.before_, before, {0, 0, before->width, before->height});
        keep(d.after_, after, {0, 0, after->width, after->height});
        return d;
    }
    const int width = shape->width, height = shape->height;
    const std::size_t rowBytes = std::size_t(shape->bytesPerRow);
    // These starting values make maxX < minX hold when no bit differs.
    int minX = width, maxX = -1, minY = height, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* a = before ? before->data.data() + std::size_t(y) * rowBytes : nullptr;
        const std::uint8_t* b = after ? after->data.data() + std::size_t(y) * rowBytes : nullptr;
        if (a && b && std::memcmp(a, b, rowBytes) == 0) continue;
        for (std::size_t k = 0; k < rowBytes; ++k) {
            const std::uint8_t changed = std::uint8_t((a ? a[k] : 0) ^ (b ? b[k] : 0));
            if (changed == 0) continue;
            // Column 0 is the top bit: changed 0x14 in byte 2 gives columns 16 + 3 = 19 to 16 + 7
            // - 2 = 21.
            minX = std::min(minX, int(k * 8) + std::countl_zero(changed));
            maxX = std::max(maxX, int(k * 8) + 7 - std::countr_zero(changed));
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    maxX = std::min(maxX, width - 1); // a stray bit in a row's padding is no pixel
    // The sides may still differ in presence here, as when a mask without set bits is added.
    if (maxX < minX) return d;
    const MaskRect r{minX, minY, maxX - minX + 1, maxY - minY + 1};
    keep(d.before_, before, r);
    keep(d.after_, after, r);
    return d;
}

bool MaskDelta::empty() const
{
    // One rectangle is enough to test: both sides share it unless the sizes differ, which is
    // caught before.
    return before_.present == after_.present && before_.width == after_.width &&
           before_.height == after_.height && after_.rect.empty();
}

bool MaskDelta::redo(ImageMask& mask) const { return put(mask, before_, after_); }

bool MaskDelta::undo(ImageMask& mask) const { return put(mask, after_, before_); }

bool MaskDelta::put(ImageMask& mask, const Side& from, const Side& to)
{
    const BitMask* current = mask.bitMask();
    if ((current != nullptr) != from.present) return false;
    if (current && (current->width != from.width || current->height != from.height)) return false;
    auto unpacked = [](const Side& side) {
        return unpackMaskBits(side.packed.data(), side.packed.size(),
                              rowBytesOf(side.rect) * std::size_t(side.rect.height));
    };
    // Only bits inside the rectangle are compared; a change elsewhere goes unnoticed and survives.
    if (!from.rect.empty() && cutBits(current, from.rect) != unpacked(from)) return false;
    if (!to.present) {
        mask.setBitMask(nullptr);
        return true;
    }
    // A copy keeps the bits outside the rectangle. A new mask has to start clear, since the
    // rectangle encloses all the bits that were set.
    auto next = current && current->width == to.width && current->height == to.height
                    ? std::make_unique<BitMask>(*current)
                    : std::make_unique<BitMask>(to.width, to.height);
    if (!to.rect.empty()) pasteBits(*next, unpacked(to), to.rect);
    mask.setBitMask(std::move(next));
    return true;
}

} // namespace norv
