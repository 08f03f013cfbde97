#pragma once

#include "engine/io/webtiles/TilePlan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <string_view>

namespace norv::webtiles {

// The names of an export's files and the patterns the web viewer expands to find its tiles. One
// digit width serves every level and face; it follows level 1, the level with the most tiles.
struct TileNames
{
    // The tile set's name without a folder part and without its extension (a dot among the last
    // six characters), and the zero-padded width of row and column numbers: 0 (no padding) up to
    // 10 tiles on level 1's longer side, 2 up to 100, 4 up to 9999, 6 beyond.
    std::u16string base;
    int digits = 0;

    static TileNames forExport(const std::u16string& name, const TileLevel& firstLevel);
    static int digitsFor(int tilesOnLongerSide);

    // base + "_t_" + level + face + "_" + row + "_" + column + ".jpg", rows and columns counted
    // from 1; face is empty for flat output.
    std::u16string tileFileName(int level, std::u16string_view face, int row, int column) const;
    // base + "_t_" + level + face + "_%y_%x.jpg" with one '0' per padded digit beyond the first.
    QString viewerPattern(int level, std::u16string_view face) const;
    // base + suffix, for the thumbnail, preview, planet and view images.
    std::u16string extraFileName(std::u16string_view suffix) const { return base + std::u16string(suffix); }
    // True for a name an export of this base writes at any level count and padding: a tile
    // name (with or without a face letter) or one of the extra images. Everything else in the
    // tile folder belongs to someone else.
    bool isExportFileName(std::u16string_view fileName) const;
};

// Description members; tileLayout 1 is the cube, 2 flat planar, anything else flat cylindrical
// or spherical.
QString projectionName(int tileLayout, bool isCylindrical);
// "projection", "multilevel" (two levels or more) and "baseindex" 1.
QJsonObject tileSetHead(int tileLayout, bool isCylindrical, int levelCount);
// {"src": urlFolder + base + "_preview.jpg"}.
QJsonObject previewMember(const QString& urlFolder, const TileNames& names);
// One entry per level, largest first: width, height, tilesize and "src" for flat output; the face
// side and all six faces' "src" for cube output, also for faces the export skipped.
QJsonArray bitmapEntries(const TileLevelList& levels, const TileNames& names, bool cube,
                         const QString& urlFolder);

} // namespace norv::webtiles
