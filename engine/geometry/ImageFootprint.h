#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/Vec4.h"

#include <vector>

namespace norv::QMRenderer {

// A plane n . p + d = 0 in ray space; p is inside when n . p + d > 0.
struct ClipPlane
{
    double nx = 0.0;
    double ny = 0.0;
    double nz = 0.0;
    double d = 0.0;
};

struct FootprintVertex
{
    double rx = 0.0; // the 3D ray
    double ry = 0.0;
    double rz = 0.0;
    double x = 0.0; // destination position, as the forward mapping writes it
    double y = 0.0;
    double z = 0.0;
    int valid = 0;
};

struct FootprintTriangle
{
    FootprintVertex v[3];
};

// The part of a destination that one source image can reach, as destination rectangles: one, or
// two for a cylindrical or spherical destination when the image straddles the 0/360-degree seam.
// The rectangles are conservative (never knowingly smaller than the true footprint) and always
// clipped to the destination rectangle. Built per image and used on one thread.
class ImageFootprint
{
public:
    // With fullCoverage the footprint is the whole destination rectangle.
    ImageFootprint(const FrameGeometry& image, const FrameGeometry& destination, bool fullCoverage);

    // Appends the footprint of the image whose outline (image pixels, consumed) is given to list,
    // clipped to rect; true when a rectangle was appended.
    bool compute(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list);

    const std::vector<ClipPlane>& clipPlanes() const { return planes_; }

private:
    bool computeFlat(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list);
    bool computeLonLat(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list);
    bool computeRectilinear(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list);
    void addTriangle(const FootprintTriangle& triangle, std::vector<FootprintTriangle>& kept,
                     const IntRect& rect);
    void clipTriangle(const FootprintTriangle& triangle, std::vector<FootprintTriangle>& out);
    void projectRay(FootprintVertex& v) const;

    std::vector<ClipPlane> planes_;
    Mapper mapper_;
    Mapper rayMapper_; // image side passes rays: projects rays into the destination
    bool fullCoverage_;
};

// Sutherland-Hodgman for one plane, keeping the side n . p + d >= 0; rays only.
void clipPolygonByPlane(const std::vector<FootprintVertex>& polygon, const ClipPlane& plane,
                        std::vector<FootprintVertex>& out);
// Whether the triangle's destination positions reach into the rectangle without having a vertex in it.
bool triangleOverlapsRect(const FootprintTriangle& triangle, const IntRect& rect);
// Appends the bounding box of the points, widened by one pixel and clipped to rect, when it meets
// rect. Points whose coordinates are not numbers are ignored.
bool boundingRectOfPoints(const std::vector<Vec4>& points, const IntRect& rect, std::vector<IntRect>& list);

} // namespace norv::QMRenderer
