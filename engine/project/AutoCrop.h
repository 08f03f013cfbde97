#pragma once

#include "engine/geometry/GeometryTypes.h"

#include <vector>

namespace norv {

class ColourContext;
class PanoImage;
class SamplerContext;
struct ImageEntry;

// The automatic crop: a smaller angular extent whose rectangle holds few empty pixels but keeps
// most of the covered area, found by trimming a small equirectangular coverage map of all
// images one border line at a time. Caller's thread; the map render runs on the pool.

// A trimmed border line: its length, covered and empty pixels over the map's pixel count.
struct CropLineRecord
{
    double length = 0.0;
    double covered = 0.0;
    double empty = 0.0;
};

// Inclusive rectangle of map pixels.
struct CropRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Writes the cropped extent (degrees) and returns true; false, leaving extent alone, when the
// images' union is narrower than 0.1 degrees or the map would be smaller than 4 pixels.
bool computeAutoCropExtent(const std::vector<ImageEntry*>& images, PanoExtent& extent,
                           ColourContext* colourContext);

// The coverage map's size for an extent of panRange x tiltRange degrees: 256 pixels per 360
// degrees, the shorter side raised to 100; false when a side stays below 4.
bool autoCropMapSize(double panRange, double tiltRange, int& width, int& height);

// Empty fraction of one border line of the rectangle: side 0 left column, 1 right column, 2 top
// row, 3 bottom row; length and covered receive the pixel counts. Other sides give 0.
double borderLineCoverage(const PanoImage& map, const CropRect& rect, int side, int& length, int& covered);

// Renders the samplers' images over the extent (equirectangular) into the map, an Rgba8 image of
// any size: a pixel a sample reaches is covered, every other one empty (0xFFFFFFFF).
void renderCoverageMap(std::vector<SamplerContext>& samplers, const PanoExtent& extent, PanoImage& map,
                       ColourContext* colourContext);

// The largest rectangle inside bound whose every map pixel is covered (of equal ones the nearest
// to bound's centre); around a full turn it keeps bound's columns and chooses rows only. The map's
// first and last rows count only when topRowOpen and bottomRowOpen say that they lie at a pole.
// False, leaving result alone, when no pixel of bound is covered.
bool largestCoveredRectangle(const PanoImage& map, const CropRect& bound, bool full360, bool topRowOpen,
                             bool bottomRowOpen, CropRect& result);

// Empties every covered pixel next to an empty one (8-neighbourhood); columns wrap around for a
// full 360-degree map, else the first and last columns become empty.
void erodeCoverageMap(PanoImage& map, bool full360);

} // namespace norv
