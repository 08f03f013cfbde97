#pragma once

#include <cstddef>
#include <cstdint>

// The colour work rawmill does itself on top of the library's development: the library offers
// no Display P3 or Rec. 2020 output and no linear ACEScg, so those requests are developed as
// linear ACES 2065-1 and converted here with the program's own colour-space table.
namespace rawmill {

// Entries of the program's colour-space table that rawmill names.
inline constexpr int spaceSrgb = 0;
inline constexpr int spaceRec2020 = 1;
inline constexpr int spaceDisplayP3D65 = 4;
inline constexpr int spaceAcescg = 5;
inline constexpr int spaceAdobeCompatible = 6;
inline constexpr int spaceProPhoto = 7;
inline constexpr int spaceAces = 9;
inline constexpr int spaceWideGamut = 10;

// Linear RGB of table entry `source` to linear ACEScg, row-major, acting on the column (R, G, B).
// False for an index outside the table.
bool linearToAcescgMatrix(int source, float matrix[3][3]);

// The library's "ACES" development (output colour 6) carries linear sRGB through XYZ to the ACES
// primaries without adapting the white, so a neutral camera white does not come out neutral in
// ACES terms. This is the matrix from such pixels to linear RGB of table entry `destination`,
// neutral-preserving: back to linear sRGB, then the table's conversion (Bradford-adapted).
bool developedAcesMatrix(int destination, float matrix[3][3]);

// The transfer curve of table entry `source` for 8-bit codes: code to linear value in 0..1.
bool decodeTable8(int source, float table[256]);

// Converts a developed image of the library's linear ACES R, G, B triples (16-bit, full scale
// 65535) in place to table entry `destination` (see developedAcesMatrix), then encodes each channel with `curve` (65536 entries,
// linear 16-bit value to encoded 16-bit value). Values outside the destination's gamut clip.
bool reencodeAces16(std::uint16_t* rgb, std::size_t pixelCount, int destination, const std::uint16_t* curve);

} // namespace rawmill
