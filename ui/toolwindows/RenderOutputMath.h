#pragma once

#include "engine/geometry/GeometryTypes.h"

#include <cstdint>

// The arithmetic behind the render panel's size and option controls, kept apart from the widgets
// so that each rule can be checked on its own.
namespace renderoutput {

// Above this many whole megapixels the panorama is rendered straight to files.
inline constexpr int directRenderMegapixels = 1000;

// The interpolation kind a row of the interpolation box stands for, and the row that shows a
// kind; kinds without a row show the bicubic row.
int interpolationKindOfRow(int row);
int interpolationRowOfKind(int kind);

// Whether an output of width x height goes straight to files: floor(megapixels) above the limit.
bool rendersToDisk(std::int64_t width, std::int64_t height);

// The output scale proposed for a full-resolution output of width x height: the scale that gives
// `proposedMegapixels`, or 1 when the full size is not larger. ProposedRenderSize is clamped to
// 10..10000 first (0 reads as its default, 250).
double proposedScale(std::int64_t width, std::int64_t height, int proposedMegapixels);

// Whether the never-rendered multi-row project of that full size is proposed the adaptive blend:
// the limit (0 never, 1000000 always) is at least its whole megapixels.
bool proposesAdaptiveBlend(std::int64_t width, std::int64_t height, int adaptiveMegapixels);

// The extent of an aspect-ratio preset `ratio` (width / height) cut from `covered`, the automatic
// crop of the images: a wider ratio keeps the pan range and narrows the tilts about their centre,
// a narrower one keeps the tilts and narrows the pan range. The height is measured in radians of
// tilt for a spherical output, in tangents (tilts clamped to ±70°) for a cylindrical one. False,
// leaving `out` alone, when there is nothing to change (no ratio, an empty side, or the ratio of
// `covered` already).
bool aspectPresetExtent(const norv::PanoExtent& covered, bool spherical, double ratio, norv::PanoExtent& out);

} // namespace renderoutput
