#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"

#include <memory>

namespace norv {
class OverlapMesh;
}

namespace norv::QMRenderer {

// Maps points between a source image and a destination canvas in both directions. The forward
// direction (image pixel -> canvas point or 3D ray) serves outlines, footprints and rays; the
// backward direction (canvas pixel -> image pixel) is the per-pixel mapping of every render.
// Each direction undoes the projection of its start side to a 3D ray, passes the ray through the
// two frames' matrices and projects it by the kind of the end side, applying the lens model on
// the image side. Copied by value; read-only while mapping, so render threads share one freely.
class Mapper
{
public:
    Mapper() = default;
    Mapper(const Mapper&) = default;
    Mapper& operator=(const Mapper&) = default;
    virtual ~Mapper() = default;

    // Copies a frame into the forward source and derives it in image mode.
    void copySourceFrame(const FrameGeometry& frame);
    // The forward target, derived in panorama mode.
    void setForwardTarget(const FrameGeometry& frame);
    // The backward pair: canvas (derived in panorama mode) and image (derived in image mode).
    void setBackwardFrames(const FrameGeometry& canvas, const FrameGeometry& image);

    // point = (x, y, z) on the forward source, replaced by its position on the forward target.
    // False when the point lies outside the target's depth range or its lens model; coordinates
    // are still written in the depth case.
    bool mapForward(Vec4& point) const;

    // point = canvas pixel (z is read only by kind 0), replaced by the image pixel. False, with
    // (-1, -1, -1), when there is no source pixel, including results that are not finite.
    bool mapBackward(Vec4& point) const;
    bool mapBackward(SourceCoord& coord) const;

    // Maps the canvas pixels x0, x0 + step, ... below x1 of one row into coords[x - x0]. With a
    // step above 1 every pixel of x0..x1-1 is first marked unmapped. A rectilinear image under a
    // rectilinear, cylindrical or (unrotated) spherical canvas takes a fast path, as does a cylindrical
    // or spherical image under a cylindrical or spherical canvas; both agree with mapBackward bit
    // for bit.
    void mapRowBackward(SourceCoord* coords, int x0, int x1, int step, int row) const;

    // Every canvas pixel of x0..x1-1 of one row, as mapRowBackward with step 1 within tolerance
    // source pixels: the row is mapped exactly on an 8-pixel grid and at the middle of each span,
    // and the span is filled linearly between those three where its middle lies within tolerance
    // of the line between its ends (in x and y); any other span (an edge of the coverage, the
    // image's seam, strong curvature) is mapped pixel by pixel, and so is every row of an image
    // with a lens polynomial. The overlap mesh's displacement is applied to every pixel exactly.
    // coords has room for x1 - x0 + 7 entries (the grid runs on to the end of the last span).
    void mapRowBackwardOnGrid(SourceCoord* coords, int x0, int x1, int row, double tolerance) const;

    FrameGeometry& forwardSource() { return forwardSource_; }
    FrameGeometry& forwardTarget() { return forwardTarget_; }
    FrameGeometry& backwardTarget() { return backwardTarget_; }
    FrameGeometry& backwardSource() { return backwardSource_; }
    const FrameGeometry& forwardSource() const { return forwardSource_; }
    const FrameGeometry& forwardTarget() const { return forwardTarget_; }
    const FrameGeometry& backwardTarget() const { return backwardTarget_; }
    const FrameGeometry& backwardSource() const { return backwardSource_; }

    // A displacement field the backward direction applies to every image position it finds
    // (null, the default: none), for an image of imageSize pixels.
    void setOverlapMesh(std::shared_ptr<const OverlapMesh> mesh, ImageSize imageSize);
    const OverlapMesh* overlapMesh() const { return mesh_.get(); }

    // When set, an image longitude above pi is taken minus 2pi, so that a cylindrical or
    // spherical source image spans -pi..pi around its centre.
    bool wrapFlag = false;

private:
    bool mapBackwardGlobal(SourceCoord& coord) const;
    void mapRowBackwardGlobal(SourceCoord* coords, int x0, int x1, int step, int row) const;
    void displaceRow(SourceCoord* coords, int x0, int x1, int step) const;
    void mapRowFromSpherical(SourceCoord* coords, int x0, int x1, int step, int row) const;
    void mapRowFromCylindrical(SourceCoord* coords, int x0, int x1, int step, int row) const;
    void mapRowFromRectilinear(SourceCoord* coords, int x0, int x1, int step, int row) const;
    void mapRowFromAngles(SourceCoord* coords, int x0, int x1, int step, double phi) const;
    void mapRowToAngularImage(SourceCoord* coords, int x0, int x1, int step, int row) const;
    bool angularImageFromRay(double X, double Y, double Z, double W, double cosRoll, double sinRoll,
                             SourceCoord& coord) const;
    bool angularImageFromAngles(double longitude, double latitude, double cosRoll, double sinRoll,
                                SourceCoord& coord) const;

    FrameGeometry forwardSource_;
    FrameGeometry forwardTarget_;
    FrameGeometry backwardTarget_;
    FrameGeometry backwardSource_;
    std::shared_ptr<const OverlapMesh> mesh_;
    double meshWidth_ = 0.0, meshHeight_ = 0.0;
};

// 0.999 * pi/2: the angle at which the fisheye lens step and the cylindrical tangent are capped,
// just below the pole where the tangent has no finite value.
constexpr double tangentAngleLimit = 1.5692255304681018;

// The lens model of a rectilinear side (image -> ideal) applied to an offset (px, py) from the
// frame's centre, in place: the polynomial of the frame's distortion and, for fisheye lenses, the
// equidistant-to-rectilinear step capped just below 90 degrees. Nothing without a distortion.
void applyForwardLens(const FrameGeometry& frame, double& px, double& py);

// Longitude (0..2pi, atan2(x, z)) and latitude of a 3D vector, within two units in the last place
// of the library's atan2 (a rational approximation the row paths evaluate in pairs).
void vectorToAngles(double x, double y, double z, double& longitude, double& latitude);

} // namespace norv::QMRenderer
