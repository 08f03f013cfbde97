#pragma once

// Row kernels of the layer-by-layer blends (the out-of-core blender and the seam creator's
// merge): a layer level blended into a result level through an 8-bit mask (255 keeps the
// result, 0 takes the layer), the marking of whole levels, and the reduce and expansion of
// mask levels.

#include "engine/blend/BlendMask.h"
#include "engine/image/PixelTypes.h"

#include <cstdint>

namespace norv::QMRenderer {

class StreamImage;

// The dither generator of the 16-bit blend: u in [0, 2]. Seeded per row, so a blend gives the
// same pixels whatever thread runs which row.
struct DitherState
{
    std::uint32_t state = 12345678u;
    static DitherState forRow(int row, int level = 0)
    {
        return {12345678u ^ std::uint32_t(row) ^ (std::uint32_t(level) << 24)};
    }
    // Seeded per pixel: the same rounding however the rows and columns are split among tasks.
    static DitherState forPixel(int row, int column)
    {
        std::uint32_t h = std::uint32_t(row) * 0x9E3779B1u ^ std::uint32_t(column) * 0x85EBCA77u;
        h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12;
        return {12345678u ^ h};
    }
    double next()
    {
        state = state * 214013u + 2531011u;
        return double((state >> 16) & 0x7FFF) * 2.0 / 32767.0;
    }
};

// One row: columns x0 .. x1 - 1. An empty result pixel takes the layer pixel, an empty layer
// pixel changes nothing; otherwise the colours mix by mask and opacity. 16-bit rows keep the
// transparency of the more opaque pixel; with ditherRow (the row's number; -1: no dither) the
// weights of soft mask values are rounded with dither seeded per pixel. Half and float rows
// store the larger weight as alpha.
void blendRow(PixelRgba16Signed* result, const PixelRgba16Signed* layer, int x0, int x1,
              const std::uint8_t* mask, int ditherRow);
void blendRow(PixelRgbaHalf* result, const PixelRgbaHalf* layer, int x0, int x1, const std::uint8_t* mask);
void blendRow(PixelRgbaFloat* result, const PixelRgbaFloat* layer, int x0, int x1, const std::uint8_t* mask);

// Every pixel empty (masks: 255) or opaque (masks: 0); colour is kept.
void markLevelEmpty(StreamImage& level);
void markLevelOpaque(StreamImage& level);

// Soft reduce of an 8-bit mask (255 enters as 254; no sample: 255) over the fine rectangle.
void reduceMaskLevel(StreamImage& fine, StreamImage& coarse, const IntRect& fineRect, bool wrap360);
// Hard expansion of the coarse rectangle into the fine mask: 255 where the mean of the coarse
// neighbours is 128 or more, else 0.
void expandMaskLevel(StreamImage& coarse, StreamImage& fine, const IntRect& coarseRect);
// Soft expansion of the coarse mask into the fine rectangle (the rest of the fine mask becomes
// 255): every fine pixel takes the (1, 6, 1) / (4, 4) weighted mean of the coarse samples inside
// the mask (255 entering as 254), rounded with dither, 0 .. 254; no sample gives 255.
void expandMaskLevelDithered(StreamImage& fine, StreamImage& coarse, const IntRect& fineRect);

} // namespace norv::QMRenderer
