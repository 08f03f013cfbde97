#pragma once

#include "engine/parallel/ThreadPool.h"

namespace norv {
class PixelConverter;
}

namespace norv::QMRenderer {

class StreamImage;

// What the rows of one roll-and-convert pass share; read only while the pass runs.
struct RollConvertJob
{
    StreamImage* source = nullptr;      // read
    StreamImage* destination = nullptr; // written; at least `width` pixels wide, as many rows
    int sourceType = 0;                 // 4, 4096, 0x100000 or 0x400000
    int destinationType = 0;            // 4, 4096, 8192, 0x100000 or 0x400000
    int width = 0;                      // pixels per row
    int shift = 0;                      // roll distance: destination pixel x shows source x - shift
    // Working space <-> linear reference space; null: defaultPixelConverter (sRGB).
    const PixelConverter* converter = nullptr;
};

// Whether rollAndConvertImageRows can convert from one pixel type to the other.
bool canRollAndConvert(int sourceType, int destinationType);

// One row: pins source row y for reading and destination row y for writing, and writes every
// destination pixel x from source pixel (x - shift) mod width, converted.
void rollAndConvertRow(const RollConvertJob& job, int y);

// The result image of a rendered panorama: every row 0 .. rows - 1 rolled and converted, as
// stride tasks on poolMain with `progress` installed for the loop. Integer layouts convert among
// themselves by scaling, half and float exactly, and the two kinds into each other through the
// converter (linear pixels into the signed 16-bit layout through 16 bits). False, writing
// nothing, when the pair of types cannot be converted.
bool rollAndConvertImageRows(int rows, const RollConvertJob& job, ProgressFn progress = {});

} // namespace norv::QMRenderer
