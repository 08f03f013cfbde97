#pragma once

#include "engine/io/webtiles/LevelTiles.h"

#include <array>
#include <memory>
#include <vector>

namespace norv::QMRenderer {
class ProjectionWrap360;
class StreamImage;
} // namespace norv::QMRenderer

namespace norv::webtiles {

// The six faces of the cube, by face index: l f r b u d. Each face is a rectilinear 90-degree
// view; pan 0 is the panorama's left edge, tilt grows downwards.
struct CubeFace
{
    const char16_t* letter;
    double panDeg;
    double tiltDeg;
};
extern const std::array<CubeFace, 6> cubeFaces;

// The panorama's angular extent in degrees, as the export receives it.
struct PanoramaExtent
{
    double panSpanDeg = 360.0;
    double tiltMinDeg = -90.0; // upper edge
    double tiltMaxDeg = 90.0;  // lower edge
    bool spherical = true;     // equirectangular, else cylindrical
};

// Whether the panorama can reach a face: the four side faces need the horizon band (tilt -45 to
// 45) and pan spans of 0, 45, 135 and 225 degrees for f, r, b and l; up and down need the
// panorama to reach 35.264 degrees (the cube's corner latitude) above or below the horizon.
bool cubeFaceKept(int face, const PanoramaExtent& extent);
int keptCubeFaceCount(const PanoramaExtent& extent);

// A tile's rectangle on its face, in face units (0 to 1).
struct FaceRect
{
    double left, top, right, bottom;
};
FaceRect tileRectOnFace(int column, int row, int faceWidth, int faceHeight, int tileSize);
// The direction (x right, y down, z ahead) through the point (u, v) of a face, in face units
// from its top-left corner; the corners of a tile use it at the rectangle's corners.
void faceDirection(int face, double u, double v, double direction[3]);
// Whether a tile of a face can show any of the panorama (angles in radians, tilt and latitude
// growing downwards), and the smallest latitude of its corners. Conservative near the poles: a
// tile close to a cap edge may pass although it shows nothing; a tile that shows panorama pixels
// never fails.
bool tileShowsPanorama(int column, int row, int face, int tileSize, int faceWidth, int faceHeight,
                       double tiltMin, double tiltMax, double panSpan, double& minLatitude);

// A view on a level image that renders the panorama of that extent (the caller owns it).
std::unique_ptr<QMRenderer::ProjectionWrap360> makePanoramaView(QMRenderer::StreamImage& level,
                                                                const PanoramaExtent& extent);

using FaceThumbnails = std::array<std::unique_ptr<QMRenderer::StreamImage>, 6>;

// The tiles of every kept face of one level, rendered bicubically from the level image over each
// tile's own rectangle. Tiles that show nothing of a partial panorama are skipped; the rest are
// written from the highest-reaching first. A tile that cannot be written ends that level's
// writing and gives false. At the last level also renders the six 200 x 200 face thumbnails
// (also of faces that were not kept).
bool writeCubeLevelTiles(QMRenderer::StreamImage& level, const TileLevel& plan, int levelNumber,
                         bool lastLevel, const PanoramaExtent& extent, const TileOutput& output,
                         FaceThumbnails& thumbnails);

} // namespace norv::webtiles
