#pragma once

#include <cstdint>
#include <vector>

namespace norv {

// A rectangle of pixels: columns x .. x + width - 1, rows y .. y + height - 1.
struct MaskRect
{
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const MaskRect&) const = default;
};

// One bit per pixel: a set bit marks a pixel (a user mask: one that must not contribute). Row y
// starts at byte y * bytesPerRow; the most significant bit of a byte is its leftmost pixel.
// A plain record owned by whoever holds it (an ImageMask, a blender, the mask dialog).
struct BitMask
{
    // width x height bits, all clear. Throws std::bad_array_new_length for a negative side and
    // std::bad_alloc when the bytes cannot be had.
    BitMask(int width, int height);

    bool bit(int x, int y) const
    {
        return (data[std::size_t(y) * std::size_t(bytesPerRow) + std::size_t(x >> 3)] & (0x80 >> (x & 7))) !=
               0;
    }
    void setBit(int x, int y)
    {
        data[std::size_t(y) * std::size_t(bytesPerRow) + std::size_t(x >> 3)] |=
            std::uint8_t(0x80 >> (x & 7));
    }

    std::vector<std::uint8_t> data; // height * bytesPerRow bytes
    int width = 0;
    int height = 0;
    int bytesPerRow = 0; // (width + 7) / 8
};

} // namespace norv
