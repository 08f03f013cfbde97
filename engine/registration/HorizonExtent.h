#pragma once

namespace norv::QMRegistration {

// The angular extent of a finished panorama image in degrees, in the order of the panorama
// extent record: pan min, pan max, tilt min, tilt max.
struct ExtentDegrees
{
    double panMin = 0.0;
    double panMax = 360.0;
    double tiltMin = -90.0;
    double tiltMax = 90.0;
};

// How an imported panorama's extent relates to its horizon line, for the spherical (projection
// kind 4) and cylindrical (kind 2) projections. h is the fraction of the image height below the
// horizon (0 the lower edge, 1 the upper); width and height are the image's pixel size.

// The pan range in degrees of an image whose tilt range is tiltRange: spherical T·W/H;
// cylindrical the range of the cylinder on which the rows at the horizon's distance span T;
// 180 for other projections. 0 when the inputs describe no image (a size or the tilt range not
// positive, or a cylindrical horizon that no focal length fits).
double panRangeFromTilt(double tiltRange, double h, double width, double height, int projection);

// Sets tilt min and tilt max from the extent's pan range and h. Leaves the extent unchanged and
// returns false when the pan range or a size is not positive, h is not finite or the projection
// is neither spherical nor cylindrical.
bool setTiltFromHorizon(ExtentDegrees& extent, double h, double width, double height, int projection);

// Writes h for the extent's tilt range (spherical and cylindrical only; other projections keep
// the caller's h), sets pan max to the matching pan range and returns it. A cylindrical tilt
// beyond ±89.999 counts as ±89.999 for h. When the tilt range or a size is not positive, or no pan
// range results, nothing is written and the extent's present pan range is returned.
double horizonPosition(ExtentDegrees& extent, double& h, double width, double height, int projection);

} // namespace norv::QMRegistration
