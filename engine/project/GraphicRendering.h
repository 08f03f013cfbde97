#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/project/PanoramaBase.h"

namespace norv {

class RenderDestination;
struct Camera3D;

// Draws inserted graphics into a render destination (8-bit, 16-bit, half or float RGBA): planar
// graphics as rotated rectangles sampled straight into the canvas pixels, spatial graphics as one
// more image of the panorama through the list render. A graphic's flag marks it spatial; x2, y2,
// size2 and angle2 hold its output placement. Caller's thread; the spatial render spreads over
// the pool. The graphic image's sampler table keeps the last kind used.

// One graphic on a width x height canvas of the projection `view` (kind and extent in degrees),
// planar pixels only inside `clip` (x1, y1 exclusive). interpolation: the InterpolationKind of
// planar graphics (spatial ones are always sampled bicubic with alpha); useOutputPlacement: the
// output placement instead of x, y, size, angle. Graphics without a picture draw nothing.
void renderGraphicOverlay(RenderDestination& destination, int interpolation, int width, int height,
                          const GraphicOverlayList::Overlay& overlay, bool useOutputPlacement, ProjectionKind kind,
                          const PanoExtent& extent, const IntRect& clip);

// Every graphic of the list in order; with wrap360 each planar graphic is drawn a second time one
// full turn over, so that one across the 0/360 seam shows on both edges.
void renderGraphicOverlays(const GraphicOverlayList& list, RenderDestination& destination, int interpolation,
                           int width, int height, bool useOutputPlacement, ProjectionKind kind,
                           const PanoExtent& extent, const IntRect& clip, bool wrap360);

// One planar graphic into the 3D view's destination through the camera (the camera's own size is
// not used; the destination's is): the picture is placed on the sphere (spherical scheme) or the
// cylinder by x, y, size and angle, sampled nearest-neighbour and put over the view's pixels.
// Nothing for a graphic without picture or size. Runs on the caller's thread, pixel by pixel.
void renderGraphicOverlay3D(const Camera3D& camera, RenderDestination& destination,
                            const GraphicOverlayList::Overlay& overlay, bool sphericalScheme);

} // namespace norv
