#pragma once

#include "engine/io/webtiles/CubeFaces.h"

#include <QJsonObject>
#include <QString>

namespace norv::webtiles {

// The thumbnail's size: the longer side 1024, the other in proportion (integer division), at
// least 1 for any aspect ratio.
void thumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight);

// base + "_thumb.jpg" resampled bicubically from a level image and, for flat output, the same
// picture as base + "_preview.jpg", named in image["preview"]. False when a file was not written.
bool writeThumbnailAndPreview(QMRenderer::StreamImage& level, bool flat, const TileOutput& output,
                              QJsonObject& image, const QString& urlFolder);

// The cube's preview: the six face thumbnails side by side (l f r b u d) in a 1200 x 200 strip as
// base + "_preview.jpg", named in image["preview"]; a missing thumbnail leaves its place black.
// Releases the thumbnails.
bool writeCubePreviewStrip(FaceThumbnails& thumbnails, const TileOutput& output, QJsonObject& image,
                           const QString& urlFolder);

// base + "_planet.jpg": a size x size little planet of the level, looking straight down.
bool writePlanetImage(QMRenderer::StreamImage& level, const PanoramaExtent& extent, int size,
                      const TileOutput& output);

// A width x height rectilinear view (pan, tilt and horizontal field of view in degrees) as base +
// suffix.
bool writeViewImage(QMRenderer::StreamImage& level, const PanoramaExtent& extent, int width, int height,
                    double panDeg, double tiltDeg, double hfovDeg, const char16_t* suffix,
                    const TileOutput& output);

} // namespace norv::webtiles
