#include "engine/geometry/ImageListRender.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"

#include <algorithm>
#include <cmath>

namespace norv {
namespace {

FrameGeometry panoramaFrame(int width, int height, const PanoExtent& e, ProjectionKind kind, bool inverse)
{
    FrameGeometry frame;
    if (kind == ProjectionKind::Planar2D) {
        // With width and height 0 the frame's centre is (-0.5, -0.5): canvas x = k (plane x + 0.5
        // - pan min) - 0.5, so plane coordinates name pixel edges as the source images' do.
        const double k = width / (e.panMax - e.panMin);
        const Matrix4 m =
            inverse ? translationMatrix4(e.panMin, e.tiltMin, 0.0) * scalingMatrix4(1 / k, 1 / k, 1.0)
                    : scalingMatrix4(k, k, 1.0) * translationMatrix4(-e.panMin, -e.tiltMin, 0.0);
        frame.set(kind, 0.0, 0.0, 0.0, e.tiltMin, e.tiltMax, m, nullptr, nullptr, e.panMin, e.panMax, 0.0);
        return frame;
    }
    double panMin = e.panMin * degToRad, panMax = e.panMax * degToRad;
    double tiltMin = e.tiltMin * degToRad, tiltMax = e.tiltMax * degToRad;
    fitSphericalExtentToAspect(width, height, panMin, panMax, tiltMin, tiltMax, kind);
    frame.set(kind, width, height, 0.0, tiltMin, tiltMax, identityMatrix4(), nullptr, nullptr, panMin, panMax,
              0.0);
    return frame;
}

// Spherical and cylindrical sources span -pi..pi around their centre; without the wrap only
// their right half could be sampled. Rectilinear sources ignore the flag.
constexpr bool wrapAngularSources = true;

void prepareListMappers(QMRenderer::Projection& projection, const RenderList& list, ImageSize size,
                        const RenderView& view)
{
    if (view.kind == ProjectionKind::Rectilinear) {
        prepareViewMappers(projection, list, size.width, size.height, view.extent);
        return;
    }
    const FrameGeometry outline = makePanoramaFrame(size.width, size.height, view.extent, view.kind);
    const FrameGeometry canvas = makePanoramaInverseFrame(size.width, size.height, view.extent, view.kind);
    projection.prepareMappers(list, size.width, size.height, outline, canvas, identityMatrix4(),
                              wrapAngularSources);
}

void unionInto(IntRect& box, const IntRect& r, bool first)
{
    if (first) {
        box = r;
        return;
    }
    box.x0 = std::min(box.x0, r.x0);
    box.y0 = std::min(box.y0, r.y0);
    box.x1 = std::max(box.x1, r.x1);
    box.y1 = std::max(box.y1, r.y1);
}

} // namespace

void prepareViewMappers(QMRenderer::Projection& projection, const RenderList& list, int width, int height,
                        const PanoExtent& view)
{
    // The canvas is the photograph a rectilinear camera at (yaw, pitch, roll) with that field of
    // view would take: its pixel (x, y) looks where that photograph's pixel (x, y) looks, with
    // the image frames' centre (w - 1) / 2, (h - 1) / 2 and the images' own order of the three
    // turns (a roll turns about the view's axis).
    const double hfov = std::clamp(view.tiltMax, 1e-3, 179.0) * degToRad;
    const double t = std::tan(hfov / 2.0);
    const double aspect = double(height) / width;
    const double focal = 0.5 * width / t;
    ImageParams camera;
    camera.yaw = view.panMin;
    camera.pitch = view.panMax;
    camera.roll = view.tiltMin;
    const Matrix4 toWorld = camera.rotationMatrix(ImageSize{width, height}, 0.0, false);
    FrameGeometry outline, canvas;
    outline.set(ProjectionKind::Rectilinear, width, height, focal, viewNearDepth, viewFarDepth,
                perspectiveMatrix(hfov, aspect), nullptr, nullptr, 0.0, 0.0, 0.0);
    canvas.set(ProjectionKind::Rectilinear, width, height, focal, 0.0, 0.0,
               toWorld * translationMatrix4(0.5 / focal, 0.5 / focal, 0.0), nullptr, nullptr, 1.0 / t,
               1.0 / (t * aspect), 0.0);
    // The footprints are taken in the view's own axes: the images are turned into them.
    projection.prepareMappers(list, width, height, outline, canvas, camera.inverseRotationMatrix(ImageSize{width, height}), false);
}

FrameGeometry makePanoramaFrame(int width, int height, const PanoExtent& extentDeg, ProjectionKind kind)
{
    return panoramaFrame(width, height, extentDeg, kind, false);
}

FrameGeometry makePanoramaInverseFrame(int width, int height, const PanoExtent& extentDeg,
                                       ProjectionKind kind)
{
    return panoramaFrame(width, height, extentDeg, kind, true);
}

int listRenderRowMode(int destinationBytesPerPixel)
{
    return destinationBytesPerPixel == 4 ? 2 : 3;
}

void renderImageList(RenderList& list, QMRenderer::RenderRowSink& sink, ImageSize outputSize,
                     IntRect* outArea, std::vector<ImageOrderRecord>* order, const RenderView& view,
                     ProgressFn progress, const QMRenderer::ProgressShare* range, const ListRenderHook& hook,
                     ThreadPool* pool)
{
    list.beginListRender(true);
    QMRenderer::Projection projection(false);
    if (pool) projection.setPool(*pool);
    prepareListMappers(projection, list, outputSize, view);

    // The boxes go into the entries whether or not the order is asked for: the row releases
    // free a stream source once the render has passed its last footprint row, and an entry
    // without its box (or with a box from an earlier render) would be freed and copied again
    // band after band.
    if (order) order->clear();
    for (int i = 0; i < list.imageCount(); ++i) {
        IntRect box{-1, -1, -1, -1};
        const std::vector<IntRect>& rects = projection.footprints()[i];
        for (std::size_t k = 0; k < rects.size(); ++k) unionInto(box, rects[k], k == 0);
        list.setFootprintBox(i, box);
        if (!order) continue;
        ImageOrderRecord record;
        record.image = i;
        record.x0 = box.x0;
        record.y0 = box.y0;
        record.x1 = box.x1;
        record.y1 = box.y1;
        order->push_back(record);
    }
    if (order)
        std::stable_sort(order->begin(), order->end(),
                         [](const ImageOrderRecord& a, const ImageOrderRecord& b) { return a.y0 < b.y0; });
    if (hook) hook(order, list);

    IntRect area;
    projection.render({0, 0, outputSize.width, outputSize.height}, sink, -1, false, &area,
                      std::move(progress), range);
    if (outArea) *outArea = area;
    list.releaseOwnedStreamImages();
}

void renderImageListInMemory(RenderList& list, QMRenderer::RenderRowSink& sink, ImageSize outputSize,
                             IntRect* outArea, const RenderView& view, ProgressFn progress, ThreadPool* pool)
{
    list.beginListRender(false);
    QMRenderer::Projection projection(false);
    if (pool) projection.setPool(*pool);
    prepareListMappers(projection, list, outputSize, view);
    IntRect area;
    projection.render({0, 0, outputSize.width, outputSize.height}, sink, -1, false, &area,
                      std::move(progress));
    if (outArea) *outArea = area;
}

bool computeImageExtent(const ImageParams& params, ImageSize size, const PanoExtent& sampling,
                        PanoExtent& out)
{
    QMRenderer::Mapper mapper;
    mapper.setBackwardFrames(FrameGeometry(), params.targetFrame(size, true));

    // Does the image reach the meridian of longitude 0?
    bool crossesSeam = false;
    const double a = sampling.tiltMin, b = sampling.tiltMax;
    for (int i = 0; i < 250 && !crossesSeam; ++i) {
        const double e = a * degToRad + i * (b - a) * 0.00006981317007977319;
        Vec4 ray(0.0, std::sin(e), std::cos(e), 0.0);
        crossesSeam = mapper.mapBackward(ray) && ray.x >= 0.0 && ray.x < size.width && ray.y >= 0.0 &&
                      ray.y < size.height;
    }

    Vec4 rays[8];
    params.cornerRays(size, size.width * 0.5, size.height * 0.5, rays);
    params.edgeRays(size, size.width * 0.5, size.height * 0.5, rays + 4);
    double panMin = 0.0, panMax = 0.0, tiltMin = halfPi, tiltMax = -halfPi;
    bool any = false;
    for (const Vec4& ray : rays) {
        double lon, lat;
        directionToLonLat(ray, lon, lat);
        if (!std::isfinite(lon) || !std::isfinite(lat)) continue;
        if (lon < 0.0) lon += twoPi;
        tiltMin = std::min(tiltMin, lat);
        tiltMax = std::max(tiltMax, lat);
        if (!any) {
            panMin = panMax = lon;
            any = true;
        } else if (!crossesSeam) {
            panMin = std::min(panMin, lon);
            panMax = std::max(panMax, lon);
        } else {
            // Across the seam the range is taken on the circle: a longitude at most half a turn
            // left of the minimum or right of the maximum extends it.
            for (double shifted : {lon, lon + twoPi, lon - twoPi}) {
                if (panMin - shifted > 0.0 && panMin - shifted <= pi) {
                    panMin = lon;
                    break;
                }
            }
            for (double shifted : {lon, lon + twoPi, lon - twoPi}) {
                if (shifted - panMax > 0.0 && shifted - panMax <= pi) {
                    panMax = lon;
                    break;
                }
            }
        }
    }
    if (!any) {
        out = PanoExtent{360.0, 0.0, 90.0, -90.0};
        return false;
    }

    // The poles: the views straight up and straight down.
    bool containsPole = false;
    for (double pitch : {halfPi, -halfPi}) {
        const Matrix4 r = rotationMatrixYawPitchRoll(Vec4(), 0.0, pitch, 0.0);
        double x, y;
        if (rayToImagePixel(params, size, Vec4(r[2], r[6], r[10], 0.0), x, y)) {
            containsPole = true;
            panMin = 0.0;
            panMax = twoPi;
            if (pitch > 0.0)
                tiltMin = -halfPi;
            else
                tiltMax = halfPi;
        }
    }
    out = PanoExtent{panMin * radToDeg, panMax * radToDeg, tiltMin * radToDeg, tiltMax * radToDeg};
    return crossesSeam || containsPole;
}

void computeRenderExtent(const RenderList& list, PanoExtent& out)
{
    const PanoExtent empty{360.0, 0.0, 90.0, -90.0};
    out = empty;
    for (int i = list.imageCount() - 1; i >= 0; --i) {
        PanoExtent e;
        const bool wraps = computeImageExtent(list.imageParams(i), list.imageSize(i), empty, e);
        if (wraps) {
            out.panMin = 0.0;
            out.panMax = 360.0;
        }
        out.panMin = std::min(out.panMin, e.panMin);
        out.panMax = std::max(out.panMax, e.panMax);
        out.tiltMin = std::min(out.tiltMin, e.tiltMin);
        out.tiltMax = std::max(out.tiltMax, e.tiltMax);
    }
}

} // namespace norv
