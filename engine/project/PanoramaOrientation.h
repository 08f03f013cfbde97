#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"

#include <array>
#include <functional>
#include <vector>

namespace norv {

class ColourContext;
struct ImageEntry;

// Turns a whole aligned image set as one rigid body so that the panorama comes out level,
// upright and centred, plus the rotations other code applies to the set on its own. Angles of
// the entries' ImageParams are degrees; the world has y pointing down and z straight ahead, an
// image's orientation is Ry(yaw) Rx(pitch) Rz(roll). Everything works in place on the callers'
// entries, on the caller's thread; the list must not change meanwhile.

// What the orientation reads of the project's grid placement record, so that this layer needs
// none of the grid's own machinery: the grid-enabled flag, its yaw centre and roll offset
// (degrees), whether the images were placed by their metadata, the record's own use-metadata
// flag, and the grid's yaw centring (run on the images instead of centreYaw when the grid is
// enabled; when empty, centreYaw to yawCentre stands in for it).
struct OrientationGrid
{
    bool gridEnabled = false;
    double yawCentre = 180.0;
    double rollOffset = 0.0;
    bool placedByMetadata = false;
    bool useMetadata = false;
    std::function<void(std::vector<ImageEntry*>&)> centreGridYaw;
    // Levels the images by the grid's own rows and says whether it could; when it did, nothing
    // else levels them (their own axes may all be alike, as a long lens's are).
    std::function<bool(std::vector<ImageEntry*>&)> levelByGrid;
};

// Levels, turns upright and centres the images (at least one). groupState 1 with every image in
// one non-negative group leaves the set unlevelled. cylindrical (nonzero: tilt range -70..70)
// and colourContext go to the extent comparison. When no levelling trial is accepted the
// aligned result is kept rather than tipped by a right angle. Rewrites yaw, pitch and roll.
void orientPanorama(std::vector<ImageEntry*>& images, bool useExifOrientation, const OrientationGrid& grid,
                    int cylindrical, bool keepUpright, int& groupState, ColourContext* colourContext);

// Rotates every image so that the first ends with yaw, pitch and roll 0.
void alignToFirstImage(std::vector<ImageEntry*>& images);

// The panorama's vertical axis (unit, w = 0) from the horizontal axes of the majority subset
// (portrait or landscape working images): the eigenvector `axisIndex` of their second moments,
// or the one of the smallest eigenvalue when axisIndex < 0. rollOffsetDeg 90 uses the images'
// y axes. eigenvectors holds them as columns (row-major), in the solver's order.
Vec4 estimateUpVector(const std::vector<ImageEntry*>& images, double rollOffsetDeg, int axisIndex,
                      double& meanSquaredVertical, double& concentration, double eigenvalues[3],
                      double eigenvectors[9], double* meanRollDeg = nullptr);

// The horizontal axes (world direction of each image's x axis, with the roll offset) into axes;
// concentration near 1 when they point one way, near 0 when they spread round the circle.
// Returns the mean squared vertical component (0 for an empty list).
double collectHorizontalAxes(const std::vector<ImageEntry*>& images, std::vector<Vec4>& axes,
                             double& concentration, double rollOffsetDeg);

// (1/n) sum of v_i v_j over x, y, z (row-major 3x3); the zero matrix for count < 1.
std::array<double, 9> axisSecondMoments(const Vec4* axes, int count);

// Rotates every image so that `up` becomes (0, 1, 0); an up vector pointing above the horizon
// is negated in place first.
void levelImages(std::vector<ImageEntry*>& images, Vec4& up);

// Tries the three eigenvectors as vertical axes and returns the one with the lowest levelling
// score (ties go to the later trial); rejectSideways rejects trials whose mean roll lies within
// 40 degrees of 90 or 270. The images end as they started.
Vec4 chooseLevellingAxis(std::vector<ImageEntry*>& images, bool rejectSideways, double rollOffsetDeg,
                         int& axisIndex, double& bestScore, int& acceptedCount);

// Circular mean of roll - offset in degrees, -180..180; 0 for an empty list.
double meanRoll(const std::vector<ImageEntry*>& images, double offsetDeg);

// Whether any image's working image contains the panorama centre (0, 0, -1), the down
// direction (0, 1, 0) and the up direction (0, -1, 0).
void checkViewCoverage(const std::vector<ImageEntry*>& images, bool& centre, bool& down, bool& up);

// Moves the circular mean of the yaws to targetDeg.
void centreYaw(std::vector<ImageEntry*>& images, double targetDeg);

// Turns the world about its z axis by angleDeg; 180 mirrors yaw and pitch and adds 180 to roll.
void rollImages(std::vector<ImageEntry*>& images, double angleDeg);

// Replaces every orientation R by w R and normalises the angles.
void rotateImages(std::vector<ImageEntry*>& images, const Matrix4& w);

// The panorama's angular extent in degrees: the union of the working images' extents (an empty
// list gives 360, 0, 90, -90), or with useAutoCrop the automatic crop of the default extent
// (tilt -70..70 when cylindrical is nonzero).
void computePanoramaExtent(const std::vector<ImageEntry*>& images, PanoExtent& out, int cylindrical,
                           ColourContext* colourContext, bool useAutoCrop);

// Re-renders the entry's working image through its own orientation as a view of kind `kind`
// over extentDeg (pan min, pan max, tilt min, tilt max in degrees), at the image's size and pixel
// type; progress goes to the host's progress fraction. True; an entry without a working image,
// or a render that yields nothing, leaves the image unchanged and returns false.
bool reprojectImage(ImageEntry& entry, const PanoExtent& extentDeg, ProjectionKind kind);

} // namespace norv
