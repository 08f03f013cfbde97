#pragma once

#include <QJsonObject>

#include <string>

namespace norv {
class ColourContext;
class PostProcessor;
class tbaseImageProperties;
} // namespace norv

namespace norv::webtiles {

class TileWriteFailure;

// Writes the JPEG tile pyramid of an interactive web panorama into <outputFolder>/<name>_tiles/
// (into its folder <version>/ when a version is given, which every "src" then names too):
// every level's tiles (flat, or the six cube faces), the thumbnail and preview and, for cube
// output, the little planet and the view images asked for; then stores the tile set description
// as node["image"]. Runs on the caller's thread and spreads rows and tiles over poolMain; progress
// goes to the host's progress slot. One export at a time per tile folder.
//
// image: the finished panorama, an in-memory image (imageKind 0) or a StreamImage (1), in one of
// the RGBA pixel types 4, 4096, 8192, 0x100000, 0x400000. urlPrefix goes in front of every "src"
// of the description. name: the tile set's name (no separators, not "." or ".."). node: the viewer
// node; its "view" (pan, tilt, hfov) is read, its "image" replaced. outputWidth x outputHeight: the
// largest level. tileLayout: 1 cube, 2 flat planar, else flat cylindrical (isCylindrical) or
// spherical. jpegQuality 0..100. panSpan, tiltMin (upper edge, -90 up), tiltMax in degrees;
// isSpherical selects the equirectangular mapping for the views. srgbTransform: the document's
// profile to sRGB for 8- and 16-bit panoramas (may be null). postProcessor (may be null): the
// document's look for half and float panoramas; it is not changed, an sRGB-bound copy encodes.
// planetSize <= 0: no planet; viewWidths (null: no views) and viewHeights: three view sizes, a
// side <= 0 skips that view. colourContext is not read.
//
// Returns 1 when every tile was written; 0 without touching anything for a null image, an empty
// size, a bad name, or a cube whose span gives no face, and 0 without writing files when the tile
// folder cannot be made; 0 after all levels when a tile failed (what was written stays). Old
// ".jpg" files of the tile folder are deleted first. Failures of the thumbnail, preview, planet
// and view images do not count; `failure` (may be null) gets the first tile that failed and why.
// Allocation failures throw std::bad_alloc.
int exportWebTiles(tbaseImageProperties* image, int imageKind, const std::u16string& outputFolder,
                   const std::u16string& urlPrefix, const std::u16string& name, QJsonObject& node,
                   int outputWidth, int outputHeight, int isCylindrical, int tileLayout, int jpegQuality,
                   double panSpan, double tiltMin, double tiltMax, int isSpherical, void* srgbTransform,
                   ColourContext* colourContext, const PostProcessor* postProcessor, int planetSize,
                   const int* viewWidths, const int* viewHeights, TileWriteFailure* failure = nullptr,
                   const std::u16string& version = {});

} // namespace norv::webtiles
