/*
 * Holds the state of one panorama view and turns it into the frames the tiled renderer maps with.
 * The constructor derives the panorama's scale and horizon row from its size and angular extent;
 * the setters then change the camera and view size and keep zoomFactor in step with them. A render
 * goes through prepareView, which builds a forward frame for the panorama's footprint and a
 * backward frame for sampling and passes both to the base class, before tiles are mapped on an
 * interpolation grid. The view state must therefore be set before the render starts.
 */
#include "engine/geometry/ProjectionWrap360.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/tbaseImageProperties.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norv::QMRenderer {

ProjectionWrap360::ProjectionWrap360() : Projection(false) {}

bool ProjectionWrap360::rendersOutputKind() const
{
    // outputKind is a plain int that setOutputKind stores unchecked, so any unlisted code ends in
    // the default branch and prepareView stops early.
    switch (ProjectionKind(outputKind)) {
    case ProjectionKind::Rectilinear:
    case ProjectionKind::RectilinearKeystone:
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical:
    case ProjectionKind::LittlePlanet:
        return true;
    default:
        return false;
    }
}

ProjectionWrap360::ProjectionWrap360(tbaseImageProperties* source, int mode, void* user,
                                     const double* extentIn, int kind, ProgressFn progressFn,
                                     const ProgressShare* range)
    : Projection(false), sourceKind(kind), sourceImage(source), sourceMode(mode),
      progress(std::move(progressFn)), progressRange(range), userData(user)
{
    // With any other mode or a null source the size stays at the 1 x 1 defaults, which keeps the
    // divisions by the width here and in prepareView defined.
    if ((mode == 0 || mode == 1) && source) {
        sourceWidth = source->width();
        sourceHeight = source->height();
    }
    camera.pitch = 0.0;
    camera.yaw = 180.0;
    camera.roll = 0.0;
    camera.fov = 115.0;
    // setView clamps to these limits; staying well below 180 degrees keeps the tangent in
    // zoomForFov finite.
    camera.fovMin = 1.0;
    camera.fovMax = 160.0;

    if (extentIn) std::copy(extentIn, extentIn + 4, extent);
    panRange = extent[1] - extent[0];
    tiltRange = extent[3] - extent[2];
    fullCircle = panRange >= fullCircleThreshold;
    pixelsPerRadian = sourceWidth / panRange;
    // Rows of a spherical panorama are linear in the latitude, of the other kinds in its tangent.
    const bool spherical = sourceKind == int(ProjectionKind::Spherical);
    const double a = spherical ? extent[2] : std::tan(extent[2]);
    const double b = spherical ? extent[3] : std::tan(extent[3]);
    // The row where the latitude is zero, found by linear interpolation between a and b: a
    // spherical panorama from -0.5 to 1.0 radians with 900 rows has its horizon at 0.5 * 900 / 1.5
    // = 300.
    horizonRow = -a * sourceHeight / (b - a);

    camera.set(0.0, 0.0, 0.0, 45.0);
    planetZoom = 10.0;
    outputWidth = 100;
    outputHeight = 100;
    constrainView = true;
    outputKind = int(ProjectionKind::Rectilinear);
    // Only a starting value; setView or setOutputSize computes the real zoom, which
    // visibleRowRange relies on.
    zoomFactor = 1.0;
}

ProjectionWrap360::~ProjectionWrap360() = default;

int ProjectionWrap360::viewWidth() const
{
    // Clamped again on reading because callers may write outputWidth directly; a width of 1 would
    // make the integer half in zoomForFov zero.
    return std::max(outputWidth, 2);
}

int ProjectionWrap360::viewHeight() const
{
    return std::max(outputHeight, 2);
}

// Divides half the view's width in source pixels by half its width in view pixels. At 90 degrees,
// 1000 pixels per radian and a width of 801 this gives 1000 / 400 = 2.5.
double ProjectionWrap360::zoomForFov(double fovDeg) const
{
    // Half the width as an integer, so that odd widths keep the zoom the dialog has always shown.
    return std::tan(fovDeg * 0.5 * degToRad) * pixelsPerRadian / (viewWidth() / 2);
}

double ProjectionWrap360::setView(double yaw, double pitch, double roll, double fov)
{
    if (yaw < 0.0) yaw = 0.0;
    if (yaw > 360.0) yaw = 360.0;
    if (fov < camera.fovMin) fov = camera.fovMin;
    if (fov > camera.fovMax) fov = camera.fovMax;
    camera.set(yaw, -pitch, roll, fov); // also takes care of values that are not numbers
    // Uses the camera's field of view, not the argument, because a NaN passes both comparisons
    // above and is only dealt with in camera.set.
    zoomFactor = zoomForFov(camera.fov);
    return zoomFactor;
}

double ProjectionWrap360::setPlanetView(double yaw, double pitch, double zoom)
{
    // Roll is fixed at 0 because the little-planet canvas in prepareView takes only yaw and pitch.
    const double z = setView(yaw, pitch, 0.0, camera.fov);
    // NaN is tested first, since std::clamp would hand it back unchanged.
    planetZoom = std::isnan(zoom) ? 1.0 : std::clamp(zoom, 1.0, 100.0);
    return z;
}

double ProjectionWrap360::setOutputSize(int width, int height)
{
    outputWidth = std::max(width, 2);
    outputHeight = std::max(height, 2);
    // The zoom depends on the width, so code that writes outputWidth directly has to update
    // zoomFactor itself.
    zoomFactor = zoomForFov(camera.fov);
    return zoomFactor;
}

void ProjectionWrap360::outputSize(int& width, int& height) const
{
    width = outputWidth;
    height = outputHeight;
}

void ProjectionWrap360::prepareView(int width, int height, bool tileRender, bool wrapFlag)
{
    reset(0, width, height);
    setTileRender(tileRender);
    if (width <= 0 || height <= 0 || !rendersOutputKind()) return; // a render then writes nothing

    const double tMin = extent[2], tMax = extent[3];
    const ProjectionKind kind = ProjectionKind(outputKind);
    const ProjectionKind source = ProjectionKind(sourceKind);
    double paramA = 0.0;
    if (kind == ProjectionKind::Rectilinear || kind == ProjectionKind::RectilinearKeystone)
        paramA = panRange / 2.0;
    else if (kind == ProjectionKind::LittlePlanet)
        paramA = pi;
    double paramB = 0.0;
    // The negated middle of the tilt range, averaged in the unit in which the rows are linear. For
    // tilts of -0.2 and 0.6 a spherical source gives -0.2, a cylindrical one about -0.236.
    if (source == ProjectionKind::Spherical)
        paramB = -(tMin + tMax) / 2.0;
    else if (source == ProjectionKind::Cylindrical)
        paramB = std::atan(-(std::tan(tMin) + std::tan(tMax)) / 2.0);

    const double yaw = camera.yaw * degToRad, pitch = camera.pitch * degToRad, roll = camera.roll * degToRad;
    // The view rotation is part of the source frame only in the forward direction. For sampling,
    // imageFrame carries just the inverse orientation, and the camera's turn comes in through the
    // canvas.
    FrameGeometry forwardSource, imageFrame;
    forwardSource.set(source, sourceWidth, sourceHeight, pixelsPerRadian, paramA, paramB,
                      viewRotationMatrix(Vec4(), yaw, pitch, roll) * orientation, nullptr, nullptr,
                      panRange / sourceWidth, 0.0, 0.0);
    imageFrame.set(source, sourceWidth, sourceHeight, pixelsPerRadian, paramA, paramB, inverseOrientation,
                   nullptr, nullptr, panRange / sourceWidth, 0.0, 0.0);

    std::vector<Vec4> outline;
    buildImageOutline(32, outline, sourceWidth, sourceHeight, nullptr, nullptr);

    FrameGeometry canvas, outlineFrame;
    switch (kind) {
    case ProjectionKind::Rectilinear:
        camera.makeRayFrame(canvas, width, height);
        if (samplePixelCentres) {
            // The ray of (u, v) is M (u, v, 1, 1); half a pixel further along both axes is
            // M S (u, v, 1, 1) with S adding du and dv per unit of depth.
            const double du = 1.0 / (width * canvas.paramC), dv = 1.0 / (height * canvas.paramD);
            // Columns are 2 / width apart in the half field, so half a pixel is 1 / width, scaled
            // here by paramC.
            const Matrix4 shift{1, 0, du, 0, 0, 1, dv, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // The shift stands on the right of the product so that it acts on the pixel position
            // before the frame's own matrix does; all other values are passed back unchanged.
            canvas.set(canvas.kind, canvas.width, canvas.height, canvas.focal, canvas.paramA, canvas.paramB,
                       canvas.matrix * shift, canvas.distortion, canvas.params, canvas.paramC, canvas.paramD,
                       canvas.roll);
        }
        camera.makeFrame(outlineFrame, width, height, true);
        break;
    case ProjectionKind::RectilinearKeystone:
        camera.makeKeystoneRayFrame(canvas, width, height);
        camera.makeKeystoneFrame(outlineFrame, width, height);
        break;
    case ProjectionKind::Cylindrical:
    case ProjectionKind::Spherical:
        canvas.set(kind, width, height, 0.0, tMin, tMax, cameraRotationMatrix(Vec4(), yaw, pitch, roll),
                   nullptr, nullptr, extent[0], extent[1], 0.0);
        outlineFrame = canvas;
        break;
    // Only LittlePlanet gets here, because rendersOutputKind has already turned away every
    // unlisted code.
    default: // little planet
        canvas.set(kind, width, height, 0.0, yaw, pitch, identityMatrix4(), nullptr, nullptr, planetZoom, 0.0,
                   0.0);
        outlineFrame = canvas;
        break;
    }
    const bool angular = kind == ProjectionKind::Cylindrical || kind == ProjectionKind::Spherical;
    prepareSingleMapper(outline, forwardSource, imageFrame, width, height, outlineFrame, canvas, true,
                        angular && wrapFlag);
}

bool ProjectionWrap360::renderView(RenderRowSink& kernels, int width, int height, bool tileRender,
                                   bool wrapFlag)
{
    // Preparing again for each render makes changes to the camera or the public fields take
    // effect.
    prepareView(width, height, tileRender, wrapFlag);
    return render({0, 0, width, height}, kernels, -1, false, nullptr, progress, progressRange);
}

// Needs the mappers that prepareView sets up. As an example of the seam test, grid points at
// columns 7990 and 12 of an 8000-pixel panorama lie 7978 apart, more than 4000, so that span is
// mapped pixel by pixel.
void ProjectionWrap360::renderTile(const TileJob& piece)
{
    // The ring's rows are as long as the whole destination, whatever the piece's width; spans
    // wider than half the panorama cross its seam.
    renderTileOnGrid(piece, width(), mappers()[piece.image].backwardTarget().centreX);
}

} // namespace norv::QMRenderer
