#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norv::webtiles {

// One level of a tile pyramid. Levels are kept largest first; the viewer counts levels, rows and
// columns from 1.
struct TileLevel
{
    int tileSize = 0; // side of the square tiles, the same in every level of one export
    int width = 0;    // size of the level's panorama image in pixels
    int height = 0;
    int tilesAcross = 0; // tile columns and rows: of one face for cube output, else of the level image
    int tilesDown = 0;
    int faceSize = 0; // side of each cube face at this level (computed for every layout)
};

// The longest side a face or a level may have: far beyond any real panorama, small enough that
// every product of sides and tile counts stays inside 64 bits.
inline constexpr int maxTilePlanSide = 1 << 28;

// The tile side and level count of a pyramid. faceSize := 2 width / spanRadians / tan(45 deg),
// truncated; for cube output it replaces both sides. The shorter and the longer side are halved
// (rounding up) while the shorter is at least 640 and their product above 640 x 640; the tile
// side is the shorter side then, at least 480. A span that is not a positive finite number gives
// faceSize 0 (and, for cube output, 0 levels and tile side 0), as does a face beyond
// maxTilePlanSide; sides below 1 give 0 levels and tile side 0.
int planTileLevelCount(int width, int height, int& levelCount, bool cubic, double spanRadians, int& faceSize);

class TileLevelList : public std::vector<TileLevel>
{
public:
    // Empties the list and appends one level per planned level, halving width, height and face
    // side (rounding up) from one level to the next. Returns the number of tiles of all levels
    // (for cube output, of one face); 0 with an empty list when no level can be planned.
    std::int64_t plan(int width, int height, bool cubic, double spanDegrees);
};

} // namespace norv::webtiles
