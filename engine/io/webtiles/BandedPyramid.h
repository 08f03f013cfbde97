#pragma once

#include "engine/io/webtiles/LevelTiles.h"
#include "engine/io/webtiles/TilePlan.h"

#include <functional>
#include <memory>

namespace norv {
class tbaseImageData;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

namespace norv::webtiles {

// The tiles of every level of a flat export, made in one pass down the first level's rows: each
// band of tileSize rows of a level yields that band's tiles and, through the area average, the
// rows of the next level, which gather in a window of little more than one band until they make
// a band of their own. No level is ever held whole, so the memory stays near one band per level
// whatever the panorama's size, and the first level is read once, top to bottom, a band at a
// time: under a small budget its blocks come in from swap once each. Tiles and averages are the
// same bytes as those cut from whole level images.
//
// Writes rows [y0, y1) of level 1 (8-bit RGBA) into `band`, row y0 at its row 0; false when they
// could not be made. Called from one thread, once per band, top to bottom.
using FirstLevelRows = std::function<bool(int y0, int y1, tbaseImageData& band)>;

// `first` gives level 1 (8-bit RGBA, the plan's first size) band by band. `thumbnailLevel`
// (index into `levels`, > 0) is gathered whole into `thumbnail`, made here, for the preview.
// False when a tile could not be written, level 1's rows could not be made or a swap transfer
// failed; every tile that could be written is.
bool writeFlatPyramidInBands(const FirstLevelRows& first, const TileLevelList& levels, int thumbnailLevel,
                             std::unique_ptr<QMRenderer::StreamImage>& thumbnail, const TileOutput& output);

// The same with level 1 held whole in an 8-bit stream image, which is only read.
bool writeFlatPyramidInBands(QMRenderer::StreamImage& first, const TileLevelList& levels, int thumbnailLevel,
                             std::unique_ptr<QMRenderer::StreamImage>& thumbnail, const TileOutput& output);

} // namespace norv::webtiles
