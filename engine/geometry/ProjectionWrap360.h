#pragma once

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Projection.h"
#include "engine/geometry/Vec4.h"
#include "engine/parallel/ThreadPool.h"

#include <cstdint>

namespace norv {
class BaseImage;
class tbaseImageProperties;
} // namespace norv

namespace norv::QMRenderer {

class StreamImage;

// Renders a view of a finished panorama: the panorama (an in-memory image or a stream image of a
// known projection and angular extent) is the one source image of the tiled renderer, and the
// destination shows it in another projection through a view camera: rectilinear, rectilinear
// without converging verticals, a cylindrical or spherical re-projection turned by the camera,
// or a little planet. A panorama that covers the full circle is sampled with horizontal
// wrap-around, and the tile renderer's grid interpolation detects the 0/360-degree seam.
//
// Built for one panorama (which it does not own) and kept while the view is adjusted; every
// render prepares the base again. Used by one thread at a time; a render spreads its tiles over
// the pool.
class ProjectionWrap360 : public Projection
{
public:
    // Only the tiled renderer (tile rendering off): usable through the Projection interface.
    ProjectionWrap360();
    // source: an in-memory image (tbaseImageData, sourceMode 0) or a StreamImage (sourceMode 1);
    // not owned, may be null. extent: pan min, pan max, tilt min, tilt max in radians (null: the
    // whole sphere). sourceKind: the panorama's ProjectionKind code. The progress function and
    // range (may be empty / null; the range must outlive the object) are handed to every render.
    ProjectionWrap360(tbaseImageProperties* source, int sourceMode, void* userData, const double* extent,
                      int sourceKind, ProgressFn progress = {}, const ProgressShare* progressRange = nullptr);
    ~ProjectionWrap360() override;

    // The ProjectionKind code of the view: 1, 256, 2, 4 or 8 render; any other renders nothing.
    void setOutputKind(int kind) { outputKind = kind; }
    // Whether outputKind is one of the kinds a view renders.
    bool rendersOutputKind() const;
    // Degrees. Yaw is clamped (not wrapped) to 0..360 and measured from the panorama's left edge;
    // a positive pitch turns the view towards the panorama's lower rows; fov is clamped to the
    // camera's limits. Returns the new zoomFactor.
    double setView(double yaw, double pitch, double roll, double fov);
    // A little-planet view: yaw and pitch in degrees, the current field of view, zoom clamped to
    // 1..100 (not a number: 1). Returns the new zoomFactor.
    double setPlanetView(double yaw, double pitch, double zoom);
    // Stores the view size, each side at least 2 pixels (a narrower view has no finite zoom), and
    // returns the new zoomFactor.
    double setOutputSize(int width, int height);
    void outputSize(int& width, int& height) const;

    // Sets up the tiled renderer for the current view at a destination of width x height.
    // wrapFlag: for cylindrical and spherical views, panorama longitudes above pi are taken as
    // negative (the panorama is centred on longitude 0).
    void prepareView(int width, int height, bool tileRender, bool wrapFlag);
    // prepareView, then renders the whole destination through kernels. Returns false when the
    // render was cancelled.
    bool renderView(RenderRowSink& kernels, int width, int height, bool tileRender, bool wrapFlag);

    // The rows (first..last, count of them) of the view that the panorama covers at the centre
    // column of a constrained rectilinear view; the whole view (0, height - 1, height) otherwise.
    void visibleRowRange(int& first, int& last, int& count) const;

    // ---- Render entry points. Defined in the render layer (engine/render/
    // ProjectionWrap360Render.cpp, library norv_render), because they build the row kernels,
    // sampler contexts and destinations that this layer cannot see; link norv_render to call them.
    // Each maps every view pixel exactly and returns null when the object has no usable source
    // (sourceMode 0 or 1 with an image of that kind), when the pixel types have no row kernel,
    // when the render was cancelled, or (regions) for an empty rectangle. Exceptions of the render
    // (allocation) pass to the caller. `interpolation` is an InterpolationKind code. ----

    // The visible rows (visibleRowRange) of the view in the source's pixel type, bicubic, empty
    // pixels where the panorama has none; empty pixels throughout for a view kind that renders
    // nothing. The caller owns the image.
    BaseImage* renderToImage();
    // The same into a stream image with the given interpolation. The caller owns the image.
    StreamImage* renderToStream(int interpolation);
    // The whole view as 8-bit RGBA, opaque white where the panorama has no pixel.
    StreamImage* renderToStreamRgba8(int interpolation, bool wrapFlag);
    // The rectangle (x0, y0, x0 + width, y0 + height) of the view as 8-bit RGBA, opaque white
    // where the panorama has no pixel; parts outside the view keep the image's initial fill.
    StreamImage* renderRegionRgba8(int interpolation, int width, int height, int x0, int y0);

    // One piece on the 8-pixel grid; spans whose ends lie on opposite sides of the panorama seam
    // are mapped pixel by pixel instead of being interpolated across the whole panorama.
    void renderTile(const TileJob& piece) override;

    // ---- The view and its panorama. Callers set constrainView, the output size and zoomFactor
    // directly as well. ----
    int sourceKind = int(ProjectionKind::Spherical);
    int outputKind = int(ProjectionKind::Rectilinear);
    tbaseImageProperties* sourceImage = nullptr;      // not owned
    int sourceMode = 0;                               // 0 in-memory image, 1 stream image
    double extent[4] = {0.0, twoPi, -halfPi, halfPi}; // pan min, pan max, tilt min, tilt max (radians)
    int sourceWidth = 1;
    int sourceHeight = 1;
    bool fullCircle = true; // pan range of 359.9999 degrees or more
    int outputWidth = 100;
    int outputHeight = 100;
    Matrix4 orientation = identityMatrix4();        // forward (footprint) side
    Matrix4 inverseOrientation = identityMatrix4(); // backward (sampling) side
    Camera3D camera;                                // stores the pitch negated
    double planetZoom = 10.0;                       // 1..100
    double panRange = twoPi;
    double tiltRange = pi;
    bool constrainView = true;
    // A rectilinear view normally maps pixel x to the ray through its left edge (2x / width - 1 of
    // the half field), as the view dialog and the view images always have. Pictures that others
    // sample as a texture, such as cube faces, need each pixel to show the ray through its
    // centre, so that the face's outer pixels lie symmetrically inside its 90-degree square.
    bool samplePixelCentres = false;
    double pixelsPerRadian = 1.0 / twoPi;
    double horizonRow = 0.5;
    double zoomFactor = 1.0; // source pixels per view pixel at the view centre
    ProgressFn progress;
    const ProgressShare* progressRange = nullptr;
    void* userData = nullptr;

    // The view size the computations use: the stored size with each side at least 2.
    int viewWidth() const;
    int viewHeight() const;

private:
    double zoomForFov(double fovDeg) const;
};

// Pan range from which a panorama counts as the full circle (359.9999 degrees, in radians).
constexpr double fullCircleThreshold = 6.283183561850334;

} // namespace norv::QMRenderer
