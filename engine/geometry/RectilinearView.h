#pragma once

// The geometry of a rectilinear view of a cylindrical or spherical panorama, without a render:
// where an output pixel lies in the panorama, the direction of its ray, and the correction that
// keeps a view inside a panorama that does not cover the whole sphere. The row range a render
// keeps is ProjectionWrap360::visibleRowRange. Pure functions of the view object; any thread
// that may read it.
namespace norv::QMRenderer {

class ProjectionWrap360;

// Replaces the output position point (x, y) of a width x height rectilinear view with yaw, pitch
// (positive towards the panorama's lower rows) and field of view (radians) by its panorama
// position (X, Y) in source pixels: X = f * longitude, Y = horizonRow + f * latitude (spherical
// source) or horizonRow + f * tan(latitude) (other kinds), f the view's pixelsPerRadian. A ray
// that passes over a pole is folded back over it. On a full-circle panorama X is brought into
// 0..source width once.
void rectilinearViewToPanorama(const ProjectionWrap360& view, double point[2], double yaw, double pitch,
                               double fov, int width, int height);

// The direction of the ray through output position point of the view's camera at the view's
// size: longitude (pi/2 - atan2(z, x), not wrapped) and latitude (positive towards the lower
// rows), radians. Returns the latitude; both are NaN when the camera has no ray there.
double viewPixelAngles(const double point[2], double& longitude, double& latitude,
                       const ProjectionWrap360& view);

// Corrects a rectilinear view (radians; pitch in the sense of ProjectionWrap360::setView) so that
// it stays inside the view's panorama: its field of view at most the pan range; vertically inside
// the panorama's rows (centred when taller); inside a polar cap; and for a panorama narrower than
// the full circle, horizontally (yaw, and the field of view when the view is wider). A complete
// sphere needs nothing. Does nothing unless view.constrainView is set and the view is
// rectilinear. The view object is not changed. Values that are not numbers are taken as 0 (the
// field of view as the smallest allowed).
void constrainRectilinearView(double& yaw, double& pitch, double& fov, const ProjectionWrap360& view);

} // namespace norv::QMRenderer
