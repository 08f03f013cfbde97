#pragma once

#include <cstdint>

namespace norv {

// How an image or a canvas maps angles to pixels. The codes are stored in project files.
enum class ProjectionKind : std::int32_t
{
    None = 0, // no projection: a point passes the mapping unchanged as a 3D ray
    Rectilinear = 1,
    Cylindrical = 2,
    Spherical = 4, // equirectangular
    LittlePlanet = 8,
    RectilinearKeystone = 256, // rectilinear without converging verticals
    Planar2D = 512,            // flat documents: x offset, y offset, rotation and scale
};

// An angular extent in degrees (for Planar2D the same four values in plane units): pan min, pan
// max, tilt min, tilt max; the full sphere by default.
//
// The horizon functions relate a finished panorama image's extent to its horizon line for the
// spherical (projection kind 4) and cylindrical (kind 2) projections. h is the fraction of the
// image height below the horizon (0 the lower edge, 1 the upper); width and height are the
// image's pixel size.
struct PanoExtent
{
    double panMin = 0.0;
    double panMax = 360.0;
    double tiltMin = -90.0;
    double tiltMax = 90.0;

    // Sets tilt min and tilt max from the pan range and h. Leaves the extent unchanged and
    // returns false when the pan range or a size is not positive, h is not finite or the
    // projection is neither spherical nor cylindrical.
    bool setTiltFromHorizon(double h, double width, double height, int projection);
    // Writes h for the tilt range (spherical and cylindrical only; other projections keep the
    // caller's h), sets pan max to the matching pan range and returns it. A cylindrical tilt
    // beyond ±89.999 counts as ±89.999 for h. When the tilt range or a size is not positive, or
    // no pan range results, nothing is written and the present pan range is returned.
    double horizonPosition(double& h, double width, double height, int projection);
};

// The pan range in degrees of an image whose tilt range is tiltRange: spherical T·W/H;
// cylindrical the range of the cylinder on which the rows at the horizon's distance span T;
// 180 for other projections. 0 when the inputs describe no image (a size or the tilt range not
// positive, or a cylindrical horizon that no focal length fits).
double panRangeFromTilt(double tiltRange, double h, double width, double height, int projection);

// Size of an image in pixels.
struct ImageSize
{
    int width = 0;
    int height = 0;
};

// A point of an image or screen in pixels.
struct Point2
{
    double x = 0.0;
    double y = 0.0;
};

// Half-open integer rectangle of destination pixels.
struct IntRect
{
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const IntRect&) const = default;
};

namespace QMRenderer {

// One mapped position. In an image result x and y are pixel coordinates and z the normalised
// radius (0 for cylindrical and spherical images); x = y = z = -1 means "no source pixel", and
// the tile renderer writes z = -100 for a pixel interpolated as having none.
struct SourceCoord
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

} // namespace QMRenderer

constexpr double degToRad = 0.017453292519943295;
constexpr double radToDeg = 57.29577951308232;
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double halfPi = 1.5707963267948966;

} // namespace norv
