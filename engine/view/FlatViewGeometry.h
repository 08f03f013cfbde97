#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/project/GraphicOverlayList.h"

#include <vector>

namespace norv {

class LineDrawerQt;
class PanoramaBase;
class ViewState;
struct ImageEntry;
using GraphicOverlay = GraphicOverlayOf<ImageEntry>;
using GraphicOverlayList = GraphicOverlayListOf<ImageEntry>;
struct PolygonPoint;

// The free functions that relate a scrolled 2D panorama canvas to panorama angles, source-image
// pixels and inserted graphics: visible extent, view frame, pixel to latitude and longitude,
// picking, image points, graphic edge cursors, outlines and the grid. Stateless; GUI thread (the
// ViewState forms read the scroll bars through HostCallbacks).

// The scrollable canvas: document size (extents below 1 count as 1) and scroll position.
struct FlatCanvas
{
    int width = 1;
    int height = 1;
    int scrollX = 0;
    int scrollY = 0;
};

// The canvas of a view: extents and values of its scroll bars.
FlatCanvas flatCanvasOf(const ViewState& view);

// The default full extent of a projection: spherical 0..360 x -90..90, cylindrical -70..70.
PanoExtent defaultFlatExtent(int projection);

// The angular extent (degrees; tilt is the latitude with inverted sign, top first) that a
// viewport of vw x vh shows. False, with nothing written, for a full extent without range.
bool flatViewVisibleExtent(int projection, const FlatCanvas& canvas, int vw, int vh, PanoExtent& out,
                           const PanoExtent& full);
bool flatViewExtent(const PanoramaBase& panorama, const ViewState& view, int vw, int vh, PanoExtent& out);

// The frame of the view (projections 2, 4 or, with an extent, 512). False when the extent has no
// range.
bool flatViewFrameForExtent(FrameGeometry& out, int projection, const FlatCanvas& canvas, int vw, int vh,
                            const PanoExtent& full);
bool flatViewFrame(FrameGeometry& out, int projection, const FlatCanvas& canvas, int vw, int vh);

// Latitude and longitude (radians) of viewport pixel (x, y); false when it does not map or lies
// beyond the full extent's tilt limits.
bool flatViewToPanorama(bool spherical, const FlatCanvas& canvas, double x, double y, int vw, int vh,
                        double& latitude, double& longitude, const PanoExtent& full);

// The image under viewport pixel (x, y), visited from the last: with preferSelected the first
// selected hit, else the one nearest its centre relative to its half diagonal. (u, v): its pixel;
// (u0, v0): the same point without lens distortion. -1 (outputs -1) without a hit.
int flatViewPickImage(const std::vector<ImageEntry*>& images, int imageChoice, int projection,
                      const FlatCanvas& canvas, double x, double y, double& u, double& v, double& u0, double& v0,
                      int vw, int vh, bool preferSelected, const PanoExtent& full);

// A flat graphic's placement on the visible part of a canvas of cw x ch screen pixels, rewritten
// in place; returns the new size. The document is W x H image pixels seen through the view's
// screen mapping (sx0, sy0 at the top-left and sx1, sy1 at the bottom-right screen corner). Zero
// spans leave the record and return its size.
double graphicCanvasFrame(GraphicOverlay& graphic, int documentWidth, int documentHeight, double sx0, double sy0,
                          double sx1, double sy1);

// The graphic under (x, y): placed graphics by image picking (a selected one wins), then flat
// graphics through their visible canvas frame. -1 without a hit; (u, v) the graphic pixel.
int flatViewPickGraphic(const GraphicOverlayList* graphics, int projection, const FlatCanvas& canvas,
                        const double screenCorners[4], int documentWidth, int documentHeight, double x, double y,
                        double& u, double& v, int vw, int vh);

// Viewport position of image pixel (u, v) (or, for the centre, w/2 and h/2 truncated); false
// without an entry or image.
bool flatViewImagePoint(bool spherical, const FlatCanvas& canvas, const ImageEntry* entry, int imageChoice, double u,
                        double v, double& x, double& y, int vw, int vh, const PanoExtent& full);
bool flatViewImageCentre(bool spherical, const FlatCanvas& canvas, const PanoExtent& full, int vw, int vh,
                         const ImageEntry* entry, int imageChoice, int& x, int& y);

// The resize cursor (4 horizontal, 5 vertical, 6 and 7 diagonal) at graphic pixel (u, v) on the
// nearest edge, by the direction of that edge on the canvas. flatGraphic: the graphic's visible
// canvas frame for a flat graphic, null for one placed as an image.
int graphicEdgeCursor(const ImageEntry* graphicEntry, const GraphicOverlay* flatGraphic, bool spherical,
                      const FlatCanvas& canvas, double u, double v, int vw, int vh);
// The sector of a direction angle in degrees [0, 360): 45-degree sectors centred on 0, 45, ...,
// 315 degrees numbered 0 to 7 (337.5 and above is sector 0 again).
int angleSector(double degrees);
// The sector rule of the edge cursors: a direction angle in degrees [0, 360) to the cursor code.
int edgeCursorForAngle(double degrees);

// 64 viewport points of the image's outline (16 per side, clockwise from the top-left corner).
bool flatViewImageOutline(int projection, const PanoExtent& full, const FlatCanvas& canvas, const ImageEntry* entry,
                          int imageChoice, int vw, int vh, std::vector<PolygonPoint>& out);
// Draws the outline, leaving out edges that cross the 360-degree seam and, on a cylinder, edges
// beyond its tilt range.
void drawImageOutline(int projection, const PanoExtent& full, const FlatCanvas& canvas, const ImageEntry* entry,
                      int imageChoice, std::uint32_t colour, bool thick, LineDrawerQt& drawer, int vw, int vh);
// The latitude/longitude grid every 6 degrees with a thick equator and 180-degree meridian.
// extent: the full extent, or null for the projection's default.
void drawFlatViewGrid(int projection, const FlatCanvas& canvas, std::uint32_t colour, LineDrawerQt& drawer, int vw,
                      int vh, const PanoExtent* extent);

} // namespace norv
