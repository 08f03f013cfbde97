/*
 * Plans a tile pyramid by arithmetic alone: first the cube face side, the level count and the tile
 * side, then one entry per level. Both steps halve with the same rounding up, and they must stay
 * in step, because the level count and tile side come from the first and the listed sizes from the
 * second.
 */
#include "engine/io/webtiles/TilePlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv::webtiles {

int planTileLevelCount(int width, int height, int& levelCount, bool cubic, double spanRadians, int& faceSize)
{
    levelCount = 0;
    faceSize = 0;
    // tan(pi / 4) is one ulp below 1 in doubles; dividing by it keeps the truncation of the
    // face side exactly where the viewer's own arithmetic puts it.
    const double face = 2.0 * double(width) / spanRadians / std::tan(std::numbers::pi / 4.0);
    // The range is tested before the cast, as converting a double outside the int range is
    // undefined.
    if (std::isfinite(face) && face >= 0.0 && face <= double(maxTilePlanSide)) faceSize = int(face);
    if (cubic) width = height = faceSize;
    if (width < 1 || height < 1) return 0;

    std::int64_t s = std::min(width, height);
    std::int64_t l = std::max(width, height);
    levelCount = 1;
    // 4000 x 2000 goes to 2000 x 1000 and then 1000 x 500, where it stops: 3 levels with tile side
    // 500.
    while (s >= 640 && s * l > 409600) {
        s = (s + 1) / 2;
        l = (l + 1) / 2;
        ++levelCount;
    }
    return int(std::max<std::int64_t>(s, 480));
}

std::int64_t TileLevelList::plan(int width, int height, bool cubic, double spanDegrees)
{
    clear();
    int levelCount = 0;
    int faceSize = 0;
    const int tileSize = planTileLevelCount(width, height, levelCount, cubic,
                                            spanDegrees / 180.0 * std::numbers::pi, faceSize);
    if (levelCount < 1 || tileSize < 1) return 0;
    std::int64_t total = 0;
    std::int64_t w = width, h = height, f = faceSize;
    auto tilesOf = [tileSize](std::int64_t side) { return int((side + tileSize - 1) / tileSize); };
    for (int i = 0; i < levelCount; ++i) {
        TileLevel level;
        level.tileSize = tileSize;
        level.width = int(w);
        level.height = int(h);
        level.faceSize = int(f);
        level.tilesAcross = tilesOf(cubic ? f : w);
        level.tilesDown = tilesOf(cubic ? f : h);
        push_back(level);
        // For 4000 x 2000 at tile side 500 the levels add 8 x 4, 4 x 2 and 2 x 1 tiles, 42 in
        // total.
        total += std::int64_t(level.tilesAcross) * level.tilesDown;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        f = (f + 1) / 2;
    }
    return total;
}

} // namespace norv::webtiles
