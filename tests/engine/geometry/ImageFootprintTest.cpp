/*
 * Checks the rectangles that say which destination pixels a placed image can touch. The main tests
 * project the image's outline forward to get the rectangles, then map destination pixels backward
 * into the image and demand that each one reached lies in some rectangle. The two directions use
 * separate frames, so an error in one shows up against the other. Further tests cover seams,
 * poles, broken parameters, empty results and tightness, and the last three try the geometric
 * helpers on their own with hand-worked shapes.
 */
#include "engine/geometry/ImageFootprint.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using QMRegistration::ImageDistortion;

// Takes pan and tilt limits in degrees and stores them in radians, with no rotation of the canvas.
FrameGeometry canvasFrame(ProjectionKind kind, int w, int h, double panMin, double panMax, double tiltMin,
                          double tiltMax)
{
    FrameGeometry f;
    f.set(kind, w, h, 0.0, tiltMin * degToRad, tiltMax * degToRad, identityMatrix4(), nullptr, nullptr,
          panMin * degToRad, panMax * degToRad, 0.0);
    return f;
}

// Runs the outline and footprint steps for one image, starting from an empty list. Each use also
// checks that compute() returns true exactly when it has added a rectangle, so callers need not
// repeat that.
std::vector<IntRect> footprintOf(const ImageParams& p, ImageSize size, const FrameGeometry& imageFrame,
                                 const FrameGeometry& destination, const IntRect& rect,
                                 bool* appended = nullptr)
{
    std::vector<Vec4> outline;
    buildImageOutline(32, outline, size.width, size.height, p.distortion.get(), &p);
    ImageFootprint footprint(imageFrame, destination, false);
    std::vector<IntRect> list;
    const bool added = footprint.compute(outline, rect, list);
    if (appended) *appended = added;
    EXPECT_EQ(added, !list.empty());
    return list;
}

// Right and bottom edges are exclusive, as in the pixel loops: a rectangle 0..10 holds x = 9 but
// not x = 10.
bool contains(const std::vector<IntRect>& list, int x, int y)
{
    for (const IntRect& r : list)
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
    return false;
}

// A destination pixel is reached when its backward mapping lands where a sampler finds the
// image: less than half a pixel beyond the outermost pixel centres.
bool reaches(const Mapper& backward, ImageSize size, int x, int y)
{
    // For an image 300 wide, x = 299.4 still counts and 299.5 does not. A pixel whose mapping
    // fails counts as not reached.
    Vec4 p(x, y, 0, 0);
    if (!backward.mapBackward(p)) return false;
    return p.x > -0.5 && p.x < size.width - 0.5 && p.y > -0.5 && p.y < size.height - 0.5 && p.z >= 0;
}

// One canvas or view, described once for each mapping direction. The canvases use the same frame
// both ways and need no placement; the rectilinear view needs all three, since its forward frame
// leaves the camera's rotation out.
struct Destination
{
    const char* name;
    FrameGeometry forward;  // outline target
    FrameGeometry backward; // canvas side of the render
    Matrix4 placement;      // brings image rays into the forward frame's world
};

std::vector<Destination> destinations()
{
    std::vector<Destination> d;
    // 720 pixels for 360 degrees and 360 for 180 make 2 pixels per degree both ways.
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 720, 360, 0, 360, -90, 90);
    d.push_back({"full spherical", sphere, sphere, identityMatrix4()});
    // 180 degrees of pan on 500 pixels and 140 of tilt on 389 give about 2.78 pixels per degree
    // both ways, with edges that can cut an image off.
    const FrameGeometry partial = canvasFrame(ProjectionKind::Spherical, 500, 389, 40, 220, -60, 80);
    d.push_back({"partial spherical", partial, partial, identityMatrix4()});
    const FrameGeometry cylinder = canvasFrame(ProjectionKind::Cylindrical, 720, 400, 0, 360, -70, 70);
    d.push_back({"cylindrical", cylinder, cylinder, identityMatrix4()});

    Camera3D camera;
    camera.fovMin = 1;
    camera.fovMax = 160;
    camera.width = 640;
    camera.height = 480;
    camera.set(50, 20, 0, 90);
    FrameGeometry view, rays;
    makeUnrotatedViewFrame(view, 640, 480, camera);
    camera.makeRayFrame(rays, 640, 480);
    // The forward frame is unrotated, so the camera's turn goes into the placement and is applied
    // to the image's rays. The backward ray frame carries the same turn itself. If the angles of
    // the two differed, the comparison would be between two different views.
    d.push_back(
        {"rectilinear view", view, rays,
         viewRotationMatrix(Vec4(), camera.yaw * degToRad, camera.pitch * degToRad, camera.roll * degToRad)});
    return d;
}

TEST(ImageFootprint, CoversEveryPixelTheImageReaches)
{
    // A fixed seed repeats the same images on every run with the same standard library. The
    // generator lives outside the loop, so each destination gets images of its own.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> yaw(0, 360), pitch(-90, 90), roll(-180, 180), fov(30, 110);
    for (const Destination& dest : destinations()) {
        const IntRect rect{0, 0, int(dest.backward.width), int(dest.backward.height)};
        for (int trial = 0; trial < 24; ++trial) {
            ImageParams p;
            p.yaw = yaw(random);
            // Trials 0 to 3 alternate between -88 and 85 degrees, because random pitches would
            // seldom put an image over a pole.
            p.pitch = trial < 4 ? (trial % 2 ? 85.0 : -88.0) : pitch(random); // a few near the poles
            p.roll = roll(random);
            p.hfov = fov(random);
            ImageSize size{300, 200};
            // Trials 5, 11, 17 and 23 use a spherical image and trials 4, 10, 16 and 22 a
            // distorted one. Both replace the random field of view with 150 degrees.
            if (trial % 6 == 5) {
                p.projection = ProjectionKind::Spherical;
                p.hfov = 150;
                size = {600, 250};
            } else if (trial % 6 == 4) {
                p.distortion = std::make_unique<ImageDistortion>();
                p.distortion->lensMode = 3;
                p.distortion->c = 0.02;
                // The table and the valid radius depend on the image size, so they are worked out
                // after the size, mode and coefficient are set and before a frame or outline is
                // made from p.
                p.distortion->buildRadiusTable(size.width, size.height);
                p.distortion->findValidRadius(size.width, size.height);
                p.hfov = 150;
            }
            std::ostringstream label;
            label << dest.name << " trial " << trial << " yaw " << p.yaw << " pitch " << p.pitch << " roll "
                  << p.roll << " hfov " << p.hfov;
            SCOPED_TRACE(label.str());

            // The source frame is placed for the forward target, whereas the backward mapper below
            // takes the image's plain target frame, because there the canvas side already holds
            // the rotation.
            const FrameGeometry imageFrame =
                p.placedSourceFrame(size, dest.placement, p.focalLengthPixels(size));
            const std::vector<IntRect> list = footprintOf(p, size, imageFrame, dest.forward, rect);
            for (const IntRect& r : list) {
                EXPECT_FALSE(r.empty());
                EXPECT_GE(r.x0, rect.x0);
                EXPECT_GE(r.y0, rect.y0);
                EXPECT_LE(r.x1, rect.x1);
                EXPECT_LE(r.y1, rect.y1);
            }
            Mapper backward;
            backward.setBackwardFrames(dest.backward, p.targetFrame(size, true));
            backward.wrapFlag = true;
            int missed = 0, reached = 0;
            for (int y = rect.y0; y < rect.y1; ++y)
                for (int x = rect.x0; x < rect.x1; ++x) {
                    if (!reaches(backward, size, x, y)) continue;
                    ++reached;
                    // The increment happens for each missed pixel, but only the first three are
                    // printed, so one bad rectangle does not flood the log. The total is still
                    // checked after the loops.
                    if (!contains(list, x, y) && missed++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " is reached but outside the footprint";
                }
            EXPECT_EQ(missed, 0) << "of " << reached;
        }
    }
}

TEST(ImageFootprint, CoversEveryPixelAFlatDocumentReaches)
{
    // Plane 0..600 x 0..400 on a 900-pixel-wide canvas: 1.5 canvas pixels per plane unit.
    const double k = 1.5;
    FrameGeometry planeToPixels, pixelsToPlane;
    // The two frames are inverses: plane point (600, 400) goes to pixel (900, 600), and pixel 450
    // goes back to plane 300.
    planeToPixels.set(ProjectionKind::Planar2D, 0, 0, 0, 0, 400, scalingMatrix4(k, k, 1), nullptr, nullptr, 0,
                      600, 0);
    pixelsToPlane.set(ProjectionKind::Planar2D, 0, 0, 0, 0, 400, scalingMatrix4(1 / k, 1 / k, 1), nullptr,
                      nullptr, 0, 600, 0);
    const IntRect rect{0, 0, 900, 600};
    // Each row is yaw, pitch, roll and hfov. For a flat document the first two are a position and
    // hfov is a scale, not an angle. The values include positions beyond the plane's edges, so
    // some images are cut off.
    const double placements[][4] = {
        {0.2, 0.3, 0, 1}, {0.5, 0.4, 33, 1.3}, {-0.1, 0.9, -70, 2.5}, {1.1, 0.1, 180, 0.7}};
    for (const auto& q : placements) {
        ImageParams p;
        p.projection = ProjectionKind::Planar2D;
        p.yaw = q[0];
        p.pitch = q[1];
        p.roll = q[2];
        p.hfov = q[3];
        const ImageSize size{200, 150};
        SCOPED_TRACE(testing::Message() << "roll " << p.roll << " scale " << p.hfov);
        const std::vector<IntRect> list = footprintOf(p, size, p.sourceFrame(size), planeToPixels, rect);
        Mapper backward;
        backward.setBackwardFrames(pixelsToPlane, p.targetFrame(size, true));
        int missed = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 900; ++x) missed += reaches(backward, size, x, y) && !contains(list, x, y);
        EXPECT_EQ(missed, 0);
    }
}

// Parameters without a sensible meaning may give no rectangle at all; what counts is that the
// calculation ends and that whatever it returns stays within the destination.
TEST(ImageFootprint, DegenerateParametersGiveRectanglesInsideTheDestination)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double hfovs[] = {0, 180, 360, -20, nan, inf};
    for (const Destination& dest : destinations())
        for (double hfov : hfovs)
            for (ImageSize size : {ImageSize{300, 200}, ImageSize{0, 0}}) {
                SCOPED_TRACE(testing::Message() << dest.name << " hfov " << hfov << " width " << size.width);
                ImageParams p;
                p.hfov = hfov;
                // The infinite field of view is paired with a NaN pitch, so one case has two
                // unusable values at once.
                p.pitch = hfov == inf ? nan : 10.0;
                const IntRect rect{0, 0, int(dest.backward.width), int(dest.backward.height)};
                for (const IntRect& r : footprintOf(p, size, p.sourceFrame(size), dest.forward, rect)) {
                    EXPECT_GE(r.x0, rect.x0);
                    EXPECT_GE(r.y0, rect.y0);
                    EXPECT_LE(r.x1, rect.x1);
                    EXPECT_LE(r.y1, rect.y1);
                }
            }
}

TEST(ImageFootprint, FullCoverageIsTheWholeRectangle)
{
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 720, 360, 0, 360, -90, 90);
    ImageParams p;
    std::vector<Vec4> outline; // ignored
    // The last argument declares full coverage. The requested rectangle then comes back unchanged,
    // even though the outline is empty, where the other tests pass false and rely on the outline.
    ImageFootprint footprint(p.sourceFrame({100, 100}), sphere, true);
    std::vector<IntRect> list;
    EXPECT_TRUE(footprint.compute(outline, {10, 20, 300, 200}, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (IntRect{10, 20, 300, 200}));
}

TEST(ImageFootprint, SplitsAtTheSeamAndSpansThePoles)
{
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 720, 360, 0, 360, -90, 90);
    const IntRect rect{0, 0, 720, 360};
    const ImageSize size{400, 300};

    ImageParams seam;
    // At 2 pixels per degree, an image 60 degrees wide centred on 2 runs from -28 to 32 degrees.
    // That is columns 0..64 on the left and 664..720 on the right; a single rectangle would have
    // to span the full width.
    seam.yaw = 2;
    seam.hfov = 60;
    const std::vector<IntRect> split = footprintOf(seam, size, seam.sourceFrame(size), sphere, rect);
    ASSERT_EQ(split.size(), 2u);
    // The order of the two parts is not part of the contract, so they are told apart by which one
    // starts at column 0.
    const IntRect& left = split[0].x0 == 0 ? split[0] : split[1];
    const IntRect& right = split[0].x0 == 0 ? split[1] : split[0];
    EXPECT_EQ(left.x0, 0);
    EXPECT_NEAR(left.x1, (2 + 30) * 2, 3);
    EXPECT_EQ(right.x1, 720);
    EXPECT_NEAR(right.x0, (360 - 28) * 2, 3);

    // The image centre is 10 degrees from the pole and the image reaches about 27.7 degrees above
    // and below it, so the pole lies inside. Each column then meets the image, and the rectangle
    // must span the full width and touch the pole's row.
    for (double pitch : {80.0, -80.0}) {
        ImageParams polar;
        polar.pitch = pitch; // a positive pitch looks up, towards row 0
        polar.hfov = 70;
        const std::vector<IntRect> cap = footprintOf(polar, size, polar.sourceFrame(size), sphere, rect);
        ASSERT_EQ(cap.size(), 1u) << pitch;
        EXPECT_EQ(cap[0].x0, 0);
        EXPECT_EQ(cap[0].x1, 720);
        if (pitch > 0)
            EXPECT_EQ(cap[0].y0, 0);
        else
            EXPECT_EQ(cap[0].y1, 360);
    }
}

TEST(ImageFootprint, NothingBehindARectilinearCameraOrOutsideAFlatCanvas)
{
    Camera3D camera;
    camera.fovMin = 1;
    camera.fovMax = 160;
    camera.set(0, 0, 0, 90);
    FrameGeometry view;
    makeUnrotatedViewFrame(view, 640, 480, camera);
    ImageParams behind;
    // The image covers headings 150 to 210 while the camera sees -45 to 45. A projection that
    // ignored the sign of the depth would mirror it into view.
    behind.yaw = 180;
    behind.hfov = 60;
    // Starts as true so that the check below proves the result was really written.
    bool appended = true;
    EXPECT_TRUE(
        footprintOf(behind, {400, 300}, behind.sourceFrame({400, 300}), view, {0, 0, 640, 480}, &appended)
            .empty());
    EXPECT_FALSE(appended);

    ImageParams flat;
    flat.projection = ProjectionKind::Planar2D;
    // With an image 400 wide this is an offset of 2000 on a plane only 400 wide, well clear of it.
    flat.yaw = 5; // five image widths to the right
    flat.hfov = 1;
    FrameGeometry plane;
    plane.set(ProjectionKind::Planar2D, 0, 0, 0, 0, 300, identityMatrix4(), nullptr, nullptr, 0, 400, 0);
    EXPECT_TRUE(
        footprintOf(flat, {400, 300}, flat.sourceFrame({400, 300}), plane, {0, 0, 400, 300}, &appended)
            .empty());
    EXPECT_FALSE(appended);
}

TEST(ImageFootprint, RectanglesAreTightAndStayInsideTheDestination)
{
    // The rectangle bounds the pixels the image reaches with a margin of a few pixels, and is
    // clipped where the image reaches past the destination.
    Camera3D camera;
    camera.fovMin = 1;
    camera.fovMax = 160;
    camera.set(0, 0, 0, 40);
    FrameGeometry view, rays;
    makeUnrotatedViewFrame(view, 1000, 800, camera);
    camera.makeRayFrame(rays, 1000, 800);
    struct Case
    {
        const char* name;
        double yaw, hfov;
        IntRect rect;
    };
    // The view is 40 degrees over 1000 pixels. The centred image is about 484 pixels wide (tan 10
    // / tan 20), the side one covers about columns 669 to 920, and the last is about 736 by 589,
    // larger than its 400 by 400 region, so it is clipped on all four sides.
    const Case cases[] = {
        {"centred", 0, 20, {0, 0, 1000, 800}},
        {"off to the side", 12, 10, {0, 0, 1000, 800}},
        {"larger than a region", 0, 30, {300, 200, 700, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageParams p;
        p.yaw = c.yaw;
        p.hfov = c.hfov;
        const ImageSize size{500, 400};
        const std::vector<IntRect> list = footprintOf(p, size, p.sourceFrame(size), view, c.rect);
        ASSERT_EQ(list.size(), 1u);
        Mapper backward;
        backward.setBackwardFrames(rays, p.targetFrame(size, true));
        // Starts inside out, with the left edge at the region's right and the reverse, so the
        // first reached pixel sets each edge. The + 1 below keeps the right and bottom edges
        // exclusive.
        IntRect reached{c.rect.x1, c.rect.y1, c.rect.x0, c.rect.y0};
        for (int y = c.rect.y0; y < c.rect.y1; ++y)
            for (int x = c.rect.x0; x < c.rect.x1; ++x)
                if (reaches(backward, size, x, y)) {
                    reached.x0 = std::min(reached.x0, x);
                    reached.y0 = std::min(reached.y0, y);
                    reached.x1 = std::max(reached.x1, x + 1);
                    reached.y1 = std::max(reached.y1, y + 1);
                }
        const IntRect& r = list[0];
        EXPECT_LE(r.x0, reached.x0);
        EXPECT_LE(r.y0, reached.y0);
        EXPECT_GE(r.x1, reached.x1);
        EXPECT_GE(r.y1, reached.y1);
        // At most 3 pixels of slack are allowed on each side, but never past the region: with a
        // region starting at 300 and pixels reached from 300 on, the limit is 300 and not 297.
        EXPECT_GE(r.x0, std::max(reached.x0 - 3, c.rect.x0));
        EXPECT_GE(r.y0, std::max(reached.y0 - 3, c.rect.y0));
        EXPECT_LE(r.x1, std::min(reached.x1 + 3, c.rect.x1));
        EXPECT_LE(r.y1, std::min(reached.y1 + 3, c.rect.y1));
    }
}

TEST(BoundingRectOfPoints, WidensClipsAndSkipsNonNumbers)
{
    std::vector<IntRect> list;
    // Low edges are rounded down and moved out by one, 10.7 to 9 and 5.9 to 4; high edges are
    // rounded down plus one, 50.1 to 51 and 20.2 to 21. The third point must be dropped whole, or
    // its y of 1e9 would push the bottom edge to 100.
    const std::vector<Vec4> points = {{10.7, 20.2, 0, 0}, {50.1, 5.9, 0, 0}, {NAN, 1e9, 0, 0}};
    ASSERT_TRUE(boundingRectOfPoints(points, {0, 0, 100, 100}, list));
    EXPECT_EQ(list.back(), (IntRect{9, 4, 51, 21}));
    ASSERT_TRUE(boundingRectOfPoints(points, {0, 10, 40, 100}, list));
    EXPECT_EQ(list.back(), (IntRect{9, 10, 40, 21}));
    // The widened box ends at x = 51, left of this region's start at 60, so nothing is added. The
    // same holds when no point is usable.
    EXPECT_FALSE(boundingRectOfPoints(points, {60, 0, 100, 100}, list));
    EXPECT_FALSE(boundingRectOfPoints({{NAN, NAN, 0, 0}}, {0, 0, 100, 100}, list));
}

TEST(TriangleOverlapsRect, DetectsCrossingsWithoutVerticesInside)
{
    auto tri = [](double ax, double ay, double bx, double by, double cx, double cy) {
        FootprintTriangle t;
        t.v[0].x = ax;
        t.v[0].y = ay;
        t.v[1].x = bx;
        t.v[1].y = by;
        t.v[2].x = cx;
        t.v[2].y = cy;
        return t;
    };
    const IntRect r{10, 10, 20, 20};
    // In the first three cases no triangle corner lies inside the rectangle, so a test of corners
    // alone would miss them. In the two spikes no rectangle corner lies inside the triangle
    // either, and only crossing edges reveal the overlap.
    EXPECT_TRUE(triangleOverlapsRect(tri(0, 0, 40, 0, 0, 40), r));      // covers the rectangle
    EXPECT_TRUE(triangleOverlapsRect(tri(12, 0, 18, 0, 15, 40), r));    // a spike through it
    EXPECT_TRUE(triangleOverlapsRect(tri(0, 12, 0, 18, 40, 15), r));    // the same sideways
    EXPECT_FALSE(triangleOverlapsRect(tri(30, 30, 40, 30, 40, 40), r)); // beside it
    // Its y range of 0..40 spans the rectangle, but x ends at 5, short of 10, so overlap on one
    // axis is not enough.
    EXPECT_FALSE(triangleOverlapsRect(tri(0, 0, 5, 0, 5, 40), r));      // left of it
}

TEST(ClipPolygonByPlane, KeepsThePositiveSide)
{
    auto vertex = [](double x, double y, double z) {
        FootprintVertex v;
        v.rx = x;
        v.ry = y;
        v.rz = z;
        return v;
    };
    // Two corners lie at z = 2 and two at z = -2, so both side edges cross z = 0 halfway, at y =
    // 0. The result is the two kept corners plus two new ones, at x = 1 and x = -1.
    const std::vector<FootprintVertex> square = {vertex(-1, -1, 2), vertex(1, -1, 2), vertex(1, 1, -2),
                                                 vertex(-1, 1, -2)};
    std::vector<FootprintVertex> out;
    clipPolygonByPlane(square, {0, 0, 1, 0}, out); // keep z >= 0
    ASSERT_EQ(out.size(), 4u);
    for (const FootprintVertex& v : out) EXPECT_GE(v.rz, 0);
    int onPlane = 0;
    // Exact comparison works because the crossing is at one half, which these values hold without
    // rounding.
    for (const FootprintVertex& v : out) onPlane += v.rz == 0 && v.ry == 0;
    EXPECT_EQ(onPlane, 2);
}

} // namespace
