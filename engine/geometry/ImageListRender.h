#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Projection.h"
#include "engine/geometry/RenderList.h"
#include "engine/geometry/RenderRowSink.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace norv {

class ImageParams;

// The projection and angular extent (degrees; plane units for Planar2D) of a panorama canvas.
// A rectilinear canvas is one view: its extent holds yaw, pitch, roll and the horizontal field
// of view, in degrees.
struct RenderView
{
    ProjectionKind kind = ProjectionKind::Spherical;
    PanoExtent extent;
};

// One image of a list render in the order of its footprint's top row.
struct ImageOrderRecord
{
    std::uint8_t reserved[8] = {}; // always 0 here
    std::int32_t image = 0;
    std::int32_t x0 = -1; // bounding box of the image's footprint; -1 when it has none
    std::int32_t y0 = -1;
    std::int32_t x1 = -1;
    std::int32_t y1 = -1;
};

// Called once before a list render starts, with the image order (or null) and the list.
using ListRenderHook = std::function<void(std::vector<ImageOrderRecord>*, RenderList&)>;

// The canvas frame of a panorama view of width x height pixels: panorama angles (or plane
// coordinates) to canvas pixels. A spherical canvas gets square pixels: its tilt max follows
// from the pan range and the aspect, tilt min kept.
FrameGeometry makePanoramaFrame(int width, int height, const PanoExtent& extentDeg, ProjectionKind kind);
// The same for the backward direction; differs only for Planar2D (canvas pixels to plane).
FrameGeometry makePanoramaInverseFrame(int width, int height, const PanoExtent& extentDeg,
                                       ProjectionKind kind);

// Prepares the mappers of a rectilinear view canvas of width x height pixels whose extent holds
// yaw, pitch, roll and horizontal field of view (degrees).
void prepareViewMappers(QMRenderer::Projection& projection, const RenderList& list, int width, int height,
                        const PanoExtent& view);

// The row mode a list render asks of its row kernels: 2 for 4-byte destination pixels (8-bit),
// 3 for wider ones (correction and fade, plus 15-bit scaling).
int listRenderRowMode(int destinationBytesPerPixel);

// Renders the whole canvas (0, 0, width, height) from stream-image sources through the row
// sink, which the caller builds as the list render's row-kernel table (overwrite blending, no
// weights, no offsets, row mode listRenderRowMode, releasing passed stream images). Every image
// is mapped exactly. The entries receive their footprint boxes, which the row releases read;
// outArea (optional) receives the rectangle actually rendered, order (optional) one record per
// image sorted by footprint top row; hook (optional) runs before the render. Afterwards the
// stream images the entries own are released. The tiles run on pool (null: poolMain).
void renderImageList(RenderList& list, QMRenderer::RenderRowSink& sink, ImageSize outputSize,
                     IntRect* outArea, std::vector<ImageOrderRecord>* order, const RenderView& view,
                     ProgressFn progress = {}, const QMRenderer::ProgressShare* range = nullptr,
                     const ListRenderHook& hook = {}, ThreadPool* pool = nullptr);

// The same for in-memory sources, without progress range, order or hook; it releases nothing
// and sets no footprint boxes. Blend mode, weight mode and offsets are the caller's, set in its
// row sink.
void renderImageListInMemory(RenderList& list, QMRenderer::RenderRowSink& sink, ImageSize outputSize,
                             IntRect* outArea, const RenderView& view, ProgressFn progress = {},
                             ThreadPool* pool = nullptr);

// The angular extent (degrees) of one image; sampling gives the latitude range (tiltMin ..
// tiltMax) of the test for the 0/360-degree seam. True when the image crosses longitude 0 or
// contains a pole (its pan range is then 0..360).
bool computeImageExtent(const ImageParams& params, ImageSize size, const PanoExtent& sampling,
                        PanoExtent& out);
// The union of the images' extents; an image across the seam or around a pole makes it 0..360
// wide. An empty list gives the empty extent (360, 0, 90, -90).
void computeRenderExtent(const RenderList& list, PanoExtent& out);

} // namespace norv
