#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"
#include "engine/project/PanoramaBase.h"

#include <vector>

namespace norv {

struct Camera3D;

// The geometry of inserted graphics apart from drawing them: the normalised coordinate schemes of
// planar graphics, their placement in the output before a render, the switch between planar and
// spatial placement, corners and resizing. A graphic's `flag` marks it spatial (placed through
// its entry's yaw, pitch, roll and hfov); x2, y2, size2 and angle2 hold its output placement.
// Normalised coordinates: u = longitude / 360 degrees in 0..1, v from 0 at the top to 1 at the
// bottom, linear in latitude (spherical scheme) or in tan(latitude) over -70..70 degrees
// (cylindrical scheme). GUI thread; nothing locks.

// Normalised coordinates of a direction (radians, latitude positive upward); returns v.
double anglesToPanoramaCoords(double longitude, double latitude, double& u, double& v, bool spherical);

// Normalised coordinates of the camera's ray through screen point (sx, sy); returns v.
double screenToPanoramaCoords(const Camera3D& camera, double sx, double sy, double& u, double& v, bool spherical);

// Converts every planar graphic's position from the scheme `spherical` holds to the scheme
// `toSpherical`, then stores it there. Latitudes are kept within 89 degrees of the horizon.
void setSphericalScheme(GraphicOverlayList& list, bool& spherical, bool toSpherical);

// Before a render over (panMin..panMax, tiltMin..tiltMax degrees, tilt positive downward) of
// the ProjectionKind code `kind`: switches the list to the scheme of the kind (spherical for 4)
// and writes every planar graphic's output placement as fractions of the output. Nothing when the
// pan range is not positive.
void computeOutputPlacement(GraphicOverlayList& list, bool& spherical, double panMin, double panMax,
                            double tiltMin, double tiltMax, int kind);

// The rotated output rectangle of a single-row panorama on its canvas of canvasWidth x
// canvasHeight pixels.
struct OutputQuad
{
    int width = 0;        // output size in pixels
    int height = 0;
    int x0 = 0, y0 = 0;   // top-left corner
    int x1 = 0, y1 = 0;   // end of the top edge
    int x2 = 0, y2 = 0;   // start of the bottom edge
    int x3 = 0, y3 = 0;   // end of the bottom edge
};

// Output placement of planar graphics placed as fractions of a single-row canvas. Nothing for an
// output without size.
void computeOutputPlacementSingleRow(GraphicOverlayList& list, const OutputQuad& output, int canvasWidth,
                                     int canvasHeight);

// Switches graphic `index` to spatial or planar placement within the extent (degrees): the list's
// scheme extent for a multi-row project, the panorama's own for a single-row one. False without
// change for a bad index, a graphic already so placed or without entry, or a pan range that is
// not positive.
bool setSpatial(GraphicOverlayList& list, int index, bool spatial, bool spherical, const PanoExtent& extent);

// The corners of a planar graphic on a canvasWidth x canvasHeight canvas, clockwise from the
// top-left one (before rotation), as (x, y) pairs.
void planarGraphicCorners(const GraphicOverlayList::Overlay& overlay, double corners[8], double canvasWidth,
                          double canvasHeight);

// A drag in the 3D view from (startX, startY) to (sx, sy) scales the spatial graphic's field of
// view by the ratio of the angles of the two rays from the graphic's axis.
void resizeSpatialGraphic3D(const Camera3D& camera, double sx, double sy, double startX, double startY,
                            ImageEntry* entry, double startHfov);

// The same in a flat view, from the distances of the two points (radians) from the graphic's
// centre in normalised coordinates.
void resizeSpatialGraphic2D(double longitude, double latitude, double startLongitude, double startLatitude,
                            ImageEntry* entry, double startHfov, bool spherical);

// A point or direction in the 3D view's camera space.
struct GraphicHitPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};

// The camera-space direction of pixel (px, py) of a planar graphic's picture, the picture placed
// on the sphere (spherical scheme) or cylinder by the graphic's x, y, size and angle; w = 0.
void planarGraphicPointToView(GraphicHitPoint& hit, const Camera3D& camera,
                              const GraphicOverlayList::Overlay& overlay, double px, double py, bool spherical);

// The same for a spatial graphic's entry, placed through its ImageParams; w = 1.
void spatialGraphicPointToView(GraphicHitPoint& hit, const Camera3D& camera, const ImageEntry& entry, double px,
                               double py);

// 32 camera-space rays along a planar graphic's outline, 8 per side, clockwise from the top-left
// corner.
void planarGraphicOutline(const Camera3D& camera, const GraphicOverlayList::Overlay& overlay,
                          std::vector<Vec4>& points, bool spherical);

// The picture pixel (gx, gy) of a planar graphic at normalised coordinates (u, v); aspect is the
// width / height of the canvas the placement refers to. True when it lies inside the picture.
bool planarGraphicPixel(const GraphicOverlayList::Overlay& overlay, double u, double v, double aspect, double& gx,
                        double& gy);

// The graphic under screen point (sx, sy) of the 3D view: a selected graphic there wins at once,
// else the one whose picture centre is nearest the point relative to its diagonal. The hit point
// (picture pixels) goes to both pairs. aspect: canvas width / height of planar placements.
// -1 when none.
int pick3D(const GraphicOverlayList& list, const Camera3D& camera, int sx, int sy, double& hitX, double& hitY,
           double& hitX2, double& hitY2, int viewWidth, int viewHeight, bool spherical, double aspect);

// The resize cursor a graphic's border wants at picture pixel (px, py), by the screen direction
// of the border there: 4 horizontal resize (also without a picture), 5 vertical, 6 along the
// falling diagonal, 7 along the rising one.
int graphicEdgeCursor(const Camera3D& camera, double px, double py, const GraphicOverlayList::Overlay& overlay,
                      bool spherical);

} // namespace norv
