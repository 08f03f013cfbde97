/*
 * Checks the mapping between image pixels and canvas pixels in both directions, for rectilinear,
 * spherical, cylindrical, planar and fisheye images. A forward mapper takes an image frame as
 * source and a canvas as target; a backward mapper starts at the canvas and ends in the image,
 * either pixel by pixel, by rows, or on a sparse grid with interpolation between. The tests first
 * compare against independent textbook projections, then run round trips, and then hold the faster
 * row paths to the results of the single-pixel path. The remaining ones cover poles, rays behind
 * the camera, lens limits and degenerate parameters. A pixel without a source has the mark -1 in
 * x, y and z, which the row tests rely on throughout.
 */
#include "engine/geometry/Mapper.h"

#include "ReferenceProjections.h"
#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OverlapMesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using QMRegistration::ImageDistortion;

// A canvas as the render set-up builds one: angles in degrees.
FrameGeometry canvasFrame(ProjectionKind kind, int w, int h, double panMin, double panMax, double tiltMin,
                          double tiltMax)
{
    FrameGeometry f;
    // The tilt limits go before the matrix and the pan limits after it. The same slots carry other
    // values for other kinds: a plane range for planar canvases, rotation and zoom for the little
    // planet.
    f.set(kind, w, h, 0.0, tiltMin * degToRad, tiltMax * degToRad, identityMatrix4(), nullptr, nullptr,
          panMin * degToRad, panMax * degToRad, 0.0);
    return f;
}

Mapper forwardMapper(const ImageParams& p, ImageSize s, const FrameGeometry& target)
{
    Mapper m;
    // The image is the source frame here, so its pixels become rays, which the target frame then
    // turns into canvas pixels.
    m.copySourceFrame(p.sourceFrame(s));
    m.setForwardTarget(target);
    return m;
}

Mapper backwardMapper(const ImageParams& p, ImageSize s, const FrameGeometry& canvas, bool wrap = false)
{
    Mapper m;
    // The roles swap: the canvas is the source of the rays and the image is the target. The frames
    // have to be those built for this direction, since they hold the inverse orientation.
    m.setBackwardFrames(canvas, p.targetFrame(s, true));
    m.wrapFlag = wrap;
    return m;
}

ImageParams rectilinearParams(double yaw, double pitch, double roll, double hfov)
{
    ImageParams p;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    p.hfov = hfov;
    return p;
}

bool isUnmapped(const SourceCoord& c)
{
    // The three values are compared together, because x or y alone may be -1 for a real position
    // just outside the image. A mapped z is a radius or 0, so it never equals -1.
    return c.x == -1 && c.y == -1 && c.z == -1;
}

TEST(Mapper, BackwardMatchesTextbookPinholeOnAngularCanvases)
{
    const ImageParams p = rectilinearParams(30, 20, 10, 60);
    const ImageSize size{1200, 800};
    const double f = p.focalLengthPixels(size);
    const reference::Quat camera = reference::cameraOrientation(30 * degToRad, 20 * degToRad, 10 * degToRad);
    // Pixel centres have whole coordinates, so the middle of 1200 columns is 599.5. The half
    // diagonal of 721.1 pixels is the unit of the z result.
    const double cx = 599.5, cy = 399.5, halfDiagonal = std::hypot(1200.0, 800.0) / 2;

    struct Case
    {
        const char* name;
        FrameGeometry canvas;
        // Gives the world direction of a canvas pixel from the reference formulas, without using
        // the code under test.
        std::function<reference::V3(double, double)> direction;
    };
    const reference::Equirect equirect{3600, 1800, 0, twoPi, -halfPi, halfPi};
    const reference::Cylinder cylinder{3600, 0, twoPi, -60 * degToRad};
    const Case cases[] = {
        {"spherical", canvasFrame(ProjectionKind::Spherical, 3600, 1800, 0, 360, -90, 90),
         [&](double x, double y) { return reference::directionOf(equirect.lonOf(x), equirect.latOf(y)); }},
        {"cylindrical", canvasFrame(ProjectionKind::Cylindrical, 3600, 1000, 0, 360, -60, 60),
         [&](double x, double y) {
             // The cylinder is read at the row's edge rather than its centre, which matches the
             // half row shift of the backward mapping.
             return reference::directionOf(cylinder.lonOf(x), cylinder.latOfRowEdge(y));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mapper m = backwardMapper(p, size, c.canvas);
        std::vector<SourceCoord> row(3600);
        int mappedCount = 0;
        // Odd strides that share no factor with the canvas size spread the samples over many
        // different column and row positions.
        for (int y = 3; y < c.canvas.height; y += 37) {
            m.mapRowBackward(row.data(), 0, 3600, 1, y);
            for (int x = 0; x < 3600; x += 11) {
                double u = 0, v = 0;
                const bool inFront = reference::gnomonicProject(camera, c.direction(x, y), f, u, v);
                const SourceCoord& got = row[x];
                // Only rays behind the camera are unmapped. A ray in front that misses the image
                // still gets coordinates, outside the frame, and the caller has to clip them.
                ASSERT_EQ(!isUnmapped(got), inFront) << x << "," << y;
                if (!inFront) continue;
                ++mappedCount;
                // Close to 90 degrees off the axis u and v grow without bound, so the permitted
                // error grows with the distance from the centre. Within one pixel of the centre it
                // stays at 1e-9.
                const double tolerance = 1e-9 * std::max(1.0, std::hypot(u, v));
                EXPECT_NEAR(got.x, cx + u, tolerance) << x << "," << y;
                EXPECT_NEAR(got.y, cy + v, tolerance) << x << "," << y;
                EXPECT_NEAR(got.z, std::hypot(u, v) / halfDiagonal, tolerance / halfDiagonal);
            }
        }
        // Guards against a pass in which nearly no pixel was compared.
        EXPECT_GT(mappedCount, 1000);
    }
}

// One image with the canvas it is mapped to and the canvas it is mapped back from. The two frames
// are the same for angular canvases and rays, but a planar canvas needs a separate inverse.
struct RoundTripCase
{
    const char* name;
    ImageParams params;
    ImageSize size;
    FrameGeometry forwardTarget;
    FrameGeometry backwardSource;
    bool wrap;
    double rowShift;      // the cylindrical canvas maps back half a row lower than forward
    double pixelsPerUnit; // image pixels per radian (or per plane unit) for the error bound
};

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 3600, 1800, 0, 360, -90, 90);
    const FrameGeometry cylinder = canvasFrame(ProjectionKind::Cylindrical, 3600, 1200, 0, 360, -65, 65);
    const FrameGeometry rays; // kind 0: the 3D ray itself

    auto add = [&](const char* name, const ImageParams& p, ImageSize s, const FrameGeometry& fwd,
                   const FrameGeometry& bwd, bool wrap, double rowShift) {
        RoundTripCase c{name, p, s, fwd, bwd, wrap, rowShift, 0.0};
        // Angular errors are judged in radians, so pixel errors are later divided by the focal
        // length in pixels. A flat image has no focal length and keeps its pixel error.
        c.pixelsPerUnit = p.projection == ProjectionKind::Planar2D ? 1.0 : p.focalLengthPixels(s);
        cases.push_back(c);
    };

    const ImageParams rect = rectilinearParams(30, 20, 10, 60);
    add("rectilinear on spherical", rect, {1200, 800}, sphere, sphere, false, 0.0);
    add("rectilinear on cylindrical", rect, {1200, 800}, cylinder, cylinder, false, 0.5);
    add("rectilinear to rays", rect, {1200, 800}, rays, rays, false, 0.0);

    // A portrait image with its viewpoint shifted and tilted, so the correction has to be undone
    // on the way back too.
    ImageParams corrected = rectilinearParams(-50, -35, 4, 75);
    corrected.vyaw = 6;
    corrected.vpitch = -4;
    corrected.vx = 0.08;
    corrected.vy = -0.05;
    corrected.vz = 0.25;
    add("viewpoint-corrected rectilinear on spherical", corrected, {1000, 1500}, sphere, sphere, false, 0.0);

    ImageParams spherical = rectilinearParams(200, -10, 5, 120);
    spherical.projection = ProjectionKind::Spherical;
    // Angular images need the wrap flag. In the image's own frame its left half lies at longitudes
    // just below a full turn, and without wrapping those pixels would come back a whole turn too
    // far right.
    add("spherical image on spherical", spherical, {1200, 600}, sphere, sphere, true, 0.0);
    add("spherical image to rays", spherical, {1200, 600}, rays, rays, true, 0.0);

    ImageParams cylindrical = rectilinearParams(90, 3, -2, 100);
    cylindrical.projection = ProjectionKind::Cylindrical;
    add("cylindrical image on spherical", cylindrical, {1000, 500}, sphere, sphere, true, 0.0);
    add("cylindrical image on cylindrical", cylindrical, {1000, 500}, cylinder, cylinder, true, 0.5);

    // A flat document on a flat canvas of plane range 100..300 x 50..250 at 400 pixels: plane to
    // pixels forward, pixels to plane backward.
    ImageParams planar = rectilinearParams(0.1, 0.2, 30, 2);
    planar.projection = ProjectionKind::Planar2D;
    // 400 pixels for a plane range of 200 units.
    const double k = 2.0;
    FrameGeometry planeToPixels, pixelsToPlane;
    // The right-hand matrix acts first: plane x = 150 becomes (150 - 100) * 2 = 100 pixels. The
    // second frame reverses both steps and their order, 100 / 2 + 100 = 150.
    planeToPixels.set(ProjectionKind::Planar2D, 0, 0, 0, 50, 250,
                      scalingMatrix4(k, k, 1) * translationMatrix4(-100, -50, 0), nullptr, nullptr, 100, 300,
                      0);
    pixelsToPlane.set(ProjectionKind::Planar2D, 0, 0, 0, 50, 250,
                      translationMatrix4(100, 50, 0) * scalingMatrix4(1 / k, 1 / k, 1), nullptr, nullptr, 100,
                      300, 0);
    add("planar image on planar canvas", planar, {400, 300}, planeToPixels, pixelsToPlane, false, 0.0);
    return cases;
}

TEST(Mapper, ForwardThenBackwardReturnsThePixelForEveryProjectionKind)
{
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        const Mapper fwd = forwardMapper(c.params, c.size, c.forwardTarget);
        const Mapper bwd = backwardMapper(c.params, c.size, c.backwardSource, c.wrap);
        double worst = 0.0;
        for (int j = 0; j <= 40; ++j)
            for (int i = 0; i <= 40; ++i) {
                // 41 samples each way, including the centres of the outermost pixels at 0 and size
                // - 1.
                const double x = (c.size.width - 1) * i / 40.0, y = (c.size.height - 1) * j / 40.0;
                Vec4 canvas(x, y, 0, 0);
                ASSERT_TRUE(fwd.mapForward(canvas)) << x << "," << y;
                // Only the cylindrical canvas has a shift other than 0. The third coordinate is
                // passed on because a ray target needs its depth, which canvas pixels do not.
                Vec4 image(canvas.x, canvas.y + c.rowShift, canvas.z, 0);
                ASSERT_TRUE(bwd.mapBackward(image)) << x << "," << y;
                worst = std::max(worst, std::hypot(image.x - x, image.y - y) / c.pixelsPerUnit);
            }
        EXPECT_LT(worst, 1e-9);
    }
}

TEST(Mapper, LittlePlanetIsStereographicAroundItsCentre)
{
    // Stereographic projection: the angle theta from the view centre lies at radius
    // 2k tan(theta / 2), here in units of the canvas' larger side.
    for (double zoom : {0.0, 50.0}) {
        for (double rotation : {0.0, 0.7, -halfPi}) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << " rotation " << rotation);
            FrameGeometry planet;
            // An odd size puts the middle exactly on pixel (400, 300). The zoom goes into the
            // first slot after the matrix, and the rotation into the one before it.
            planet.set(ProjectionKind::LittlePlanet, 801, 601, 0, 0.3, rotation, identityMatrix4(), nullptr,
                       nullptr, zoom, 0, 0);
            Mapper m;
            m.setBackwardFrames(planet, FrameGeometry());
            Vec4 centre(400, 300, 0, 0);
            ASSERT_TRUE(m.mapBackward(centre));
            // Angles are measured from the ray of the centre pixel, so the fixed 0.3 and the
            // rotation may turn the whole planet without changing the expected values.
            const reference::V3 axis{centre.x, centre.y, centre.z};
            // k is 0.02 at zoom 0 and 0.22 at zoom 50. At zoom 0 the left edge of the middle row
            // has g = 400 / 801 = 0.499, which gives 2 atan(0.499 / 0.04), about 171 degrees:
            // nearly the whole sphere fits.
            const double k = 0.004 * zoom + 0.02;
            for (int y = 0; y < 601; y += 50)
                for (int x = 0; x < 801; x += 50) {
                    Vec4 ray(x, y, 0, 0);
                    ASSERT_TRUE(m.mapBackward(ray));
                    const double g = std::hypot(x - 400.0, y - 300.0) / 801.0;
                    // The backward mapping into a plain ray frame must give unit vectors.
                    EXPECT_NEAR(std::hypot(std::hypot(ray.x, ray.y), ray.z), 1.0, 1e-12);
                    EXPECT_NEAR(reference::angleBetween({ray.x, ray.y, ray.z}, axis),
                                2 * std::atan(g / (2 * k)), 1e-7)
                        << x << "," << y;
                }
        }
    }
}

TEST(Mapper, FastPathsAgreeWithTheGeneralPath)
{
    const ImageSize size{1000, 700};
    Camera3D view;
    view.fovMin = 1;
    view.fovMax = 160;
    view.set(-10, 25, 5, 100);
    FrameGeometry viewRays;
    view.makeRayFrame(viewRays, 640, 480);
    FrameGeometry rotatedSphere = canvasFrame(ProjectionKind::Spherical, 1800, 900, 0, 360, -90, 90);
    // A matrix other than the identity keeps this canvas off the fast paths, so its rows go
    // through the general one.
    rotatedSphere.set(ProjectionKind::Spherical, 1800, 900, 0, -halfPi, halfPi,
                      rotationXMatrix4(0.3) * rotationYMatrix4(-0.2), nullptr, nullptr, 0, twoPi, 0);

    struct Case
    {
        const char* name;
        FrameGeometry canvas;
        int width;
        // A case with 0 demands equal doubles, so reordering the arithmetic in only one of the
        // paths is enough to fail it.
        double tolerance; // 0: bit for bit
        ProjectionKind image = ProjectionKind::Rectilinear;
        bool wrap = false;
    };
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 1800, 900, 0, 360, -90, 90);
    const FrameGeometry cylinder = canvasFrame(ProjectionKind::Cylindrical, 1800, 800, 0, 360, -70, 70);
    const Case cases[] = {
        {"spherical", sphere, 1800, 0.0},
        {"cylindrical", cylinder, 1800, 0.0},
        {"rectilinear view", viewRays, 640, 1e-9},
        {"rotated spherical (general path)", rotatedSphere, 1800, 0.0},
        {"spherical image, spherical", sphere, 1800, 0.0, ProjectionKind::Spherical},
        {"spherical image, cylindrical", cylinder, 1800, 0.0, ProjectionKind::Spherical, true},
        {"spherical image, rotated spherical", rotatedSphere, 1800, 0.0, ProjectionKind::Spherical},
        {"cylindrical image, spherical", sphere, 1800, 0.0, ProjectionKind::Cylindrical},
        {"spherical image, rectilinear view (general path)", viewRays, 640, 0.0, ProjectionKind::Spherical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageParams image = rectilinearParams(-20, 35, 15, 80);
        image.projection = c.image;
        const Mapper m = backwardMapper(image, size, c.canvas, c.wrap);
        std::vector<SourceCoord> row(c.width), grid(c.width);
        int mapped = 0;
        for (int y = 0; y < c.canvas.height; y += 13) {
            m.mapRowBackward(row.data(), 0, c.width, 1, y);
            // The buffer starts at column 5, so column x is at index x - 5. With a step of 8,
            // columns 5, 13, 21 and so on are computed, and those between receive the unmapped
            // mark.
            m.mapRowBackward(grid.data(), 5, c.width, 8, y);
            for (int x = 0; x < c.width; ++x) {
                // The input is the canvas pixel and the same variable is overwritten with the
                // source position.
                SourceCoord one{double(x), double(y), 0};
                m.mapBackward(one);
                mapped += !isUnmapped(one);
                if (c.tolerance == 0.0) {
                    EXPECT_EQ(row[x].x, one.x) << x << "," << y;
                    EXPECT_EQ(row[x].y, one.y);
                    EXPECT_EQ(row[x].z, one.z);
                } else {
                    EXPECT_NEAR(row[x].x, one.x, c.tolerance * std::max(1.0, std::fabs(one.x)));
                    EXPECT_NEAR(row[x].y, one.y, c.tolerance * std::max(1.0, std::fabs(one.y)));
                }
                // Columns before 5 were not part of the sparse row.
                if (x < 5) continue;
                const SourceCoord& g = grid[x - 5];
                if ((x - 5) % 8 == 0) {
                    EXPECT_EQ(g.x, row[x].x);
                } else {
                    EXPECT_TRUE(isUnmapped(g));
                }
            }
        }
        EXPECT_GT(mapped, 100);
    }
}

// A mesh moves what every path finds by the field at that place, once: the row paths (fast and
// general) and the point path agree, and unmapped pixels keep their mark.
TEST(Mapper, OverlapMeshMovesEveryPathAlike)
{
    const ImageSize size{1000, 700};
    // Fitted at half the size: the field scales with the image it is applied to.
    auto mesh = std::make_shared<OverlapMesh>(500, 350, 8, 6);
    for (int node = 0; node < mesh->nodeCount(); ++node) {
        // Nine nodes make up a row, so dx runs from 0.5 to 1.3 across it and dy changes only from
        // one row to the next. Mixed up axes or node order would then give different positions.
        mesh->dx(node) = 0.5 + 0.1 * (node % 9);
        mesh->dy(node) = -0.25 * (node / 9);
    }
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 1800, 900, 0, 360, -90, 90);
    FrameGeometry rotatedSphere = sphere;
    rotatedSphere.set(ProjectionKind::Spherical, 1800, 900, 0, -halfPi, halfPi,
                      rotationXMatrix4(0.3) * rotationYMatrix4(-0.2), nullptr, nullptr, 0, twoPi, 0);
    const struct
    {
        const char* name;
        FrameGeometry canvas;
        ProjectionKind image;
    } cases[] = {{"rectilinear image (fast path)", sphere, ProjectionKind::Rectilinear},
                 {"rectilinear image, rotated canvas (general path)", rotatedSphere, ProjectionKind::Rectilinear},
                 {"spherical image (angular path)", sphere, ProjectionKind::Spherical}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageParams image = rectilinearParams(-20, 35, 15, 80);
        image.projection = c.image;
        const Mapper plain = backwardMapper(image, size, c.canvas);
        // Copied from the plain mapper, so the mesh is the only difference between the two.
        Mapper moved = plain;
        moved.setOverlapMesh(mesh, size);
        std::vector<SourceCoord> before(1800), after(1800), sparse(1800);
        int inside = 0;
        for (int y = 0; y < 900; y += 17) {
            plain.mapRowBackward(before.data(), 0, 1800, 1, y);
            moved.mapRowBackward(after.data(), 0, 1800, 1, y);
            moved.mapRowBackward(sparse.data(), 0, 1800, 8, y);
            for (int x = 0; x < 1800; ++x) {
                SourceCoord one{double(x), double(y), 0};
                moved.mapBackward(one);
                EXPECT_EQ(after[x].x, one.x) << x << "," << y;
                EXPECT_EQ(after[x].y, one.y);
                // The sparse row starts at column 0, so here the index equals the column.
                if (x % 8 == 0) {
                    EXPECT_EQ(sparse[x].x, one.x);
                }
                // Displacing the mark would turn it into something that looks like a position near
                // (-1, -1), so unmapped pixels must bypass the mesh.
                if (isUnmapped(before[x])) {
                    EXPECT_TRUE(isUnmapped(after[x]));
                    continue;
                }
                double ex = before[x].x, ey = before[x].y;
                // The expected position is the plain result displaced once. A path that applied
                // the mesh twice, or looked it up at an already moved place, would miss it.
                mesh->displace(ex, ey, size.width, size.height);
                EXPECT_NEAR(after[x].x, ex, 1e-9);
                EXPECT_NEAR(after[x].y, ey, 1e-9);
                // Positions outside the image also pass the comparisons above, so this counts the
                // ones that really sample it.
                inside += before[x].x >= 0 && before[x].x < size.width && before[x].y >= 0 && before[x].y < size.height;
            }
        }
        EXPECT_GT(inside, 100);
    }
}

// The grid's rows against the pixel-by-pixel ones: the same coverage to the pixel (edges, poles,
// the image's own seam), within the tolerance where the mapping is smooth, the overlap mesh applied
// exactly, and bit for bit wherever a lens polynomial bends the mapping.
TEST(Mapper, GridRowsAgreeWithExactRowsWithinTheirTolerance)
{
    const ImageSize size{1000, 700};
    const FrameGeometry sphere = canvasFrame(ProjectionKind::Spherical, 1800, 900, 0, 360, -90, 90);
    const FrameGeometry cylinder = canvasFrame(ProjectionKind::Cylindrical, 1800, 800, 0, 360, -70, 70);
    FrameGeometry rotatedSphere = sphere;
    rotatedSphere.set(ProjectionKind::Spherical, 1800, 900, 0, -halfPi, halfPi,
                      rotationXMatrix4(0.3) * rotationYMatrix4(-0.2), nullptr, nullptr, 0, twoPi, 0);
    auto mesh = std::make_shared<OverlapMesh>(500, 350, 8, 6);
    for (int node = 0; node < mesh->nodeCount(); ++node) {
        mesh->dx(node) = 0.5 + 0.1 * (node % 9);
        mesh->dy(node) = -0.25 * (node / 9);
    }
    const struct
    {
        const char* name;
        FrameGeometry canvas;
        ProjectionKind image;
        bool lens = false;
        bool moved = false;
        bool wrap = false;
    } cases[] = {
        {"rectilinear image (fast path)", sphere, ProjectionKind::Rectilinear},
        {"rectilinear image, cylindrical canvas", cylinder, ProjectionKind::Rectilinear},
        {"rectilinear image, rotated canvas (general path)", rotatedSphere, ProjectionKind::Rectilinear},
        {"spherical image across its seam", sphere, ProjectionKind::Spherical, false, false, true},
        {"rectilinear image with an overlap mesh", sphere, ProjectionKind::Rectilinear, false, true},
        {"rectilinear image with a lens polynomial", sphere, ProjectionKind::Rectilinear, true},
    };
    // In source image pixels, for x and y separately.
    constexpr double tolerance = 0.001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageParams image = rectilinearParams(-20, 35, 15, 80);
        image.projection = c.image;
        // A full turn makes the image's own left and right edges meet inside the canvas rows,
        // where interpolating across the jump would give positions in the middle of the image.
        if (c.image == ProjectionKind::Spherical) image.hfov = 360;
        if (c.lens) {
            // The coefficients are small but not zero, which is enough to make the mapping bend
            // and to require exact results from the grid.
            image.distortion = std::make_unique<ImageDistortion>();
            image.distortion->a = 0.01;
            image.distortion->b = -0.03;
            image.distortion->c = 0.02;
            image.distortion->buildRadiusTable(size.width, size.height);
            image.distortion->findValidRadius(size.width, size.height);
        }
        Mapper m = backwardMapper(image, size, c.canvas, c.wrap);
        if (c.moved) m.setOverlapMesh(mesh, size);
        const int x0 = 5, x1 = 1795; // the last span runs on past the row
        // The row has 1790 entries, and the 7 spare ones let a span of 8 that begins on the last
        // entry, 1789, finish at 1796. A caller without that room would have its memory overrun.
        std::vector<SourceCoord> exact(x1 - x0), grid(x1 - x0 + 7);
        int mapped = 0;
        double worst = 0.0;
        for (int y = 0; y < c.canvas.height; y += 7) {
            m.mapRowBackward(exact.data(), x0, x1, 1, y);
            m.mapRowBackwardOnGrid(grid.data(), x0, x1, y, tolerance);
            for (int i = 0; i < x1 - x0; ++i) {
                // Coverage has no tolerance: a pixel gained or lost at an edge would show as a
                // fringe, however small the position error is.
                ASSERT_EQ(isUnmapped(exact[i]), isUnmapped(grid[i])) << x0 + i << "," << y;
                if (isUnmapped(exact[i])) continue;
                ++mapped;
                if (c.lens) {
                    // With the lens polynomial even the smallest interpolation error counts as a
                    // failure.
                    ASSERT_EQ(exact[i].x, grid[i].x) << x0 + i << "," << y;
                    ASSERT_EQ(exact[i].y, grid[i].y) << x0 + i << "," << y;
                }
                worst = std::max({worst, std::fabs(exact[i].x - grid[i].x), std::fabs(exact[i].y - grid[i].y)});
            }
        }
        // Ensures that the worst error was taken over a large part of the canvas.
        EXPECT_GT(mapped, 10000);
        EXPECT_LE(worst, tolerance);
    }
}

TEST(Mapper, SphericalCanvasRowsBeyondThePoleAreUnmapped)
{
    // Tilt -90..150 over 1200 rows: rows past latitude pi/2 exist but reach nothing.
    const FrameGeometry tall = canvasFrame(ProjectionKind::Spherical, 1440, 1200, 0, 360, -90, 150);
    const Mapper m = backwardMapper(rectilinearParams(0, 80, 0, 90), {800, 800}, tall);
    std::vector<SourceCoord> row(1440);
    m.mapRowBackward(row.data(), 0, 1440, 1, 1100);
    for (const SourceCoord& c : row) EXPECT_TRUE(isUnmapped(c));
    m.mapRowBackward(row.data(), 0, 1440, 1, 100);
    int mapped = 0;
    for (const SourceCoord& c : row) mapped += !isUnmapped(c);
    // Row 100 circles the zenith at about 20 degrees. The camera axis is 10 degrees from the
    // zenith, so no ray of the row is more than about 30 degrees off the axis and the whole row is
    // in front.
    EXPECT_EQ(mapped, 1440); // the zenith cap of a camera looking nearly straight up
}

TEST(Mapper, RaysBehindARectilinearImageHaveNoSourcePixel)
{
    const ImageParams p = rectilinearParams(0, 0, 0, 90);
    Mapper m;
    // A default frame as the source passes the given rays on unchanged, so the cases reach the
    // image projection directly.
    m.setBackwardFrames(FrameGeometry(), p.targetFrame({100, 100}, true));
    struct Case
    {
        Vec4 ray;
        bool mapped;
    };
    // The sign of the depth decides. A depth of exactly 0 has no projection and counts as behind,
    // while the tiny positive 1e-300 is still in front and must not be rounded away.
    const Case cases[] = {{{0.1, 0.2, 1, 0}, true},
                          {{0.1, 0.2, -1, 0}, false},
                          {{1, 0, 0, 0}, false},
                          {{0, 0, 1e-300, 0}, true}};
    for (const Case& c : cases) {
        Vec4 v = c.ray;
        EXPECT_EQ(m.mapBackward(v), c.mapped) << c.ray.x << "," << c.ray.y << "," << c.ray.z;
        if (!c.mapped) {
            EXPECT_EQ(v.x, -1);
            EXPECT_EQ(v.y, -1);
            EXPECT_EQ(v.z, -1);
        }
    }
}

TEST(Mapper, WrapFlagCentresAFullSphericalSourceImage)
{
    ImageParams pano;
    pano.projection = ProjectionKind::Spherical;
    pano.hfov = 360;
    const ImageSize size{3600, 1800};
    Mapper m;
    m.setBackwardFrames(FrameGeometry(), pano.targetFrame(size, true));
    // This is 270 degrees measured to the right, which is the same direction as 90 to the left.
    const double lon = 1.5 * pi; // 90 degrees left of the image centre
    Vec4 ray(std::sin(lon), 0, std::cos(lon), 0);

    Vec4 plain = ray;
    ASSERT_TRUE(m.mapBackward(plain));
    // At 10 pixels per degree, 270 degrees put the ray 2700 pixels right of the centre at 1799.5.
    // Wrapping subtracts the full 3600 and leaves it 900 to the left.
    EXPECT_NEAR(plain.x, 1799.5 + 2700, 1e-9); // beyond the right edge: no pixel to sample
    m.wrapFlag = true;
    Vec4 wrapped = ray;
    ASSERT_TRUE(m.mapBackward(wrapped));
    EXPECT_NEAR(wrapped.x, 1799.5 - 900, 1e-9);
    EXPECT_NEAR(wrapped.y, 899.5, 1e-9);
    // No lens radius applies to a spherical image, so z is 0. It still differs from the unmapped
    // mark.
    EXPECT_EQ(wrapped.z, 0.0);
}

TEST(Mapper, CylindricalCanvasMapsBackHalfARowLower)
{
    const FrameGeometry cylinder = canvasFrame(ProjectionKind::Cylindrical, 2000, 900, 0, 360, -50, 60);
    const ImageParams p = rectilinearParams(100, 10, 0, 50);
    const ImageSize size{600, 400};
    const Mapper fwd = forwardMapper(p, size, cylinder);
    const Mapper bwd = backwardMapper(p, size, cylinder);
    Vec4 canvas(321, 123, 0, 0);
    ASSERT_TRUE(fwd.mapForward(canvas));
    // The forward result is mapped back twice, once as it is and once half a row lower. Only the
    // second returns to the start.
    Vec4 same(canvas.x, canvas.y, 0, 0), lower(canvas.x, canvas.y + 0.5, 0, 0);
    bwd.mapBackward(same);
    bwd.mapBackward(lower);
    EXPECT_NEAR(lower.x, 321, 1e-9);
    EXPECT_NEAR(lower.y, 123, 1e-9);
    // The unshifted row misses by a visible amount, so callers that combine both directions on a
    // cylinder have to add the half row themselves.
    EXPECT_GT(std::fabs(same.y - 123), 0.1);
}

// The angles come from a rational approximation of the arc tangent: they must stay within a few
// units in the last place of the library's atan2 in every octant, at the reduction's boundaries
// (tan 3pi/8, 0.66) and next to the axes.
TEST(Mapper, RayAnglesAgreeWithTheLibraryArcTangent)
{
    std::vector<std::array<double, 3>> rays;
    // The values cover both signs, sizes close to 0, the reduction boundaries and their
    // reciprocals, and a negative zero in z, which the library's atan2 tells apart from a positive
    // one.
    for (double x : {1.0, -1.0, 0.3, -0.7, 1e-9, -1e-9, 2.41421356237309504880, 0.66, 1.0 / 0.66})
        for (double y : {0.0, 0.5, -0.5, 3.0, -1e-7, 0.66})
            for (double z : {1.0, -1.0, 0.66, -2.41421356237309504880, 1e-12, -0.0, 0.0, 0.4142135623730951})
                rays.push_back({x, y, z});
    // A fixed seed gives the same rays on each run, so a failure can be repeated.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 20000; ++k) rays.push_back({u(random), u(random), u(random)});
    for (const auto& r : rays) {
        double lon, lat;
        vectorToAngles(r[0], r[1], r[2], lon, lat);
        // The arc tangent measures from the x axis, but longitude starts at z and grows towards x,
        // hence halfPi - a, folded into one turn. For x = -1 and z = 0, a is pi and the longitude
        // becomes -pi/2 + 2 pi = 3 pi/2.
        double a = std::atan2(r[2], r[0]);
        if (a < 0.0) a += twoPi;
        double expectedLon = halfPi - a;
        if (expectedLon < 0.0) expectedLon += twoPi;
        const double expectedLat = std::atan2(r[1], std::sqrt(r[2] * r[2] + r[0] * r[0]));
        EXPECT_NEAR(lon, expectedLon, 2e-15) << r[0] << " " << r[1] << " " << r[2];
        // The bound grows slightly with the latitude, as rounding does, and keeps a fixed part for
        // values near 0.
        EXPECT_NEAR(lat, expectedLat, 1e-15 + 4e-16 * std::fabs(expectedLat)) << r[0] << " " << r[1] << " " << r[2];
    }
}

TEST(Mapper, DegenerateRayLooksStraightDown)
{
    double lon, lat;
    // With x and z both 0 the longitude has no meaning, but it must still be a fixed number:
    // atan2(0, 0) is 0, which gives pi/2. Since y points down, +y is latitude +pi/2.
    vectorToAngles(0, 1, 0, lon, lat);
    EXPECT_EQ(lon, halfPi);
    EXPECT_EQ(lat, halfPi);
    vectorToAngles(0, -1, 0, lon, lat);
    EXPECT_EQ(lat, -halfPi);

    // Forward into a spherical canvas from a source that passes rays through.
    Mapper m;
    m.setForwardTarget(canvasFrame(ProjectionKind::Spherical, 360, 180, 0, 360, -90, 90));
    Vec4 p(0, 1, 0, 0);
    ASSERT_TRUE(m.mapForward(p));
    // One pixel per degree and half a pixel for the centre: longitude 90 becomes 89.5, and
    // latitude 90, the bottom edge of the canvas, becomes 179.5.
    EXPECT_NEAR(p.x, 89.5, 1e-9);
    EXPECT_NEAR(p.y, 179.5, 1e-9);
}

// Lens models: the table-driven backward mapping inverts the polynomial to a small fraction of a
// pixel, never exactly, so these bounds are in pixels.
TEST(Mapper, LensModelsRoundTripAndKeepTheirReferenceRadius)
{
    ImageParams p = rectilinearParams(10, -5, 3, 65);
    const ImageSize size{1200, 800};
    p.distortion = std::make_unique<ImageDistortion>();
    ImageDistortion& d = *p.distortion;
    d.a = 0.01;
    d.b = -0.03;
    d.c = 0.02;
    d.d = -0.015;
    // The lens centre is shifted in units of the half short side. A positive shift moves it left
    // in x, as the point on the circle further down shows.
    d.shiftLandscape[0] = 0.01;
    d.shiftLandscape[1] = -0.02;
    d.buildRadiusTable(size.width, size.height);
    d.findValidRadius(size.width, size.height);

    const FrameGeometry rays;
    const Mapper fwd = forwardMapper(p, size, rays);
    const Mapper bwd = backwardMapper(p, size, rays);
    double worst = 0;
    for (int j = 0; j <= 20; ++j)
        for (int i = 0; i <= 20; ++i) {
            const double x = 1199.0 * i / 20, y = 799.0 * j / 20;
            Vec4 ray(x, y, 0, 0);
            fwd.mapForward(ray);
            Vec4 back(ray.x, ray.y, ray.z, 0);
            // The frame corners must map as well, so the valid radius found above has to reach at
            // least that far.
            ASSERT_TRUE(bwd.mapBackward(back));
            worst = std::max(worst, std::hypot(back.x - x, back.y - y));
        }
    EXPECT_LT(worst, 0.15);

    // The polynomial is normalised to 1 at one half short side from the shifted centre, so a point
    // there keeps its offset: with an unrotated camera its ray is (q, f).
    ImageParams level = rectilinearParams(0, 0, 0, 65);
    // Copies the coefficients together with the table already built for this size, and leaves the
    // orientation at zero so the ray can be read off directly.
    level.distortion = std::make_unique<ImageDistortion>(d);
    const Mapper straight = forwardMapper(level, size, rays);
    const double h = 399.5; // min(centreX, centreY)
    const double qx = h * std::cos(0.4), qy = h * std::sin(0.4);
    // With h = 399.5 the shifted centre lies at (599.5 - 3.995, 399.5 + 7.99) = (595.505, 407.49).
    // The point is h away from it, where the polynomial is 1, so the ray keeps the offset (qx,
    // qy).
    Vec4 onCircle(599.5 + qx - 0.01 * h, 399.5 + qy + 0.02 * h, 0, 0);
    straight.mapForward(onCircle);
    EXPECT_NEAR(onCircle.x, qx, 1e-9);
    EXPECT_NEAR(onCircle.y, qy, 1e-9);

    // The older model is normalised at the half short side measured from the centre.
    level.distortion->oldModel = true;
    const Mapper old = forwardMapper(level, size, rays);
    // This point is 399.5 above the frame centre rather than the shifted one. Only its y is
    // checked.
    Vec4 onAxis(599.5, 0.0, 0, 0);
    old.mapForward(onAxis);
    EXPECT_NEAR(onAxis.y, -399.5, 1e-9);
}

TEST(Mapper, FisheyeLensIsEquidistantAndClampedNearNinetyDegrees)
{
    ImageParams p = rectilinearParams(0, 0, 0, 180);
    const ImageSize size{1800, 1200};
    p.distortion = std::make_unique<ImageDistortion>();
    p.distortion->lensMode = 3;
    p.distortion->buildRadiusTable(size.width, size.height);
    const double f = p.focalLengthPixels(size); // 572.96
    const FrameGeometry rays;
    const Mapper fwd = forwardMapper(p, size, rays);
    const Mapper bwd = backwardMapper(p, size, rays);
    const reference::Quat camera = reference::cameraOrientation(0, 0, 0);

    // The angle off the axis is r / f, so 850 pixels are 1.484 radians or 85 degrees, still below
    // the cap tested further down.
    for (double r : {0.0, 100.0, 400.0, 850.0}) {
        for (double a : {0.3, 2.0, 4.0}) {
            const double u = r * std::cos(a), v = r * std::sin(a);
            Vec4 ray(899.5 + u, 599.5 + v, 0, 0);
            fwd.mapForward(ray);
            const reference::V3 expected = reference::equidistantRay(camera, u, v, f);
            EXPECT_LT(reference::angleBetween({ray.x, ray.y, ray.z}, expected), 1e-12) << r;

            Vec4 back(expected.x, expected.y, expected.z, 0);
            ASSERT_TRUE(bwd.mapBackward(back));
            // The way back goes through the radius table, which is less exact than the forward
            // formula, so a tenth of a pixel is allowed.
            EXPECT_NEAR(back.x, 899.5 + u, 0.1) << r;
            EXPECT_NEAR(back.y, 599.5 + v, 0.1) << r;
        }
    }

    // Beyond 0.999 * 90 degrees the tangent is taken at the cap: rays stay finite and in front.
    const double cap = 1.5692255304681018;
    // The cap lies at 1.5692 * 572.96 = 899.1 pixels. The two radii are one pixel past it and far
    // beyond it.
    for (double r : {cap * f + 1, 2 * f}) {
        Vec4 ray(899.5 + r, 599.5, 0, 0);
        fwd.mapForward(ray);
        ASSERT_TRUE(std::isfinite(ray.x));
        EXPECT_GT(ray.z, 0);
        // Past the cap the stretch factor stays at tan(cap) / cap and only r keeps growing. At r =
        // 2f the ratio is 2 * 636.6 / 1.5692, about 811.
        EXPECT_NEAR(ray.x / ray.z, r * std::tan(cap) / (cap * f), 1e-6 * ray.x / ray.z);
    }
}

TEST(Mapper, CircularFisheyeHasNoPixelsOutsideItsCircle)
{
    ImageParams p = rectilinearParams(0, 0, 0, 180);
    const ImageSize size{1800, 1200};
    p.distortion = std::make_unique<ImageDistortion>();
    p.distortion->lensMode = 4;
    p.distortion->buildRadiusTable(size.width, size.height);
    p.circleRadius = 0.8; // 480 pixels around (900, 600)
    const double f = p.focalLengthPixels(size);
    const Mapper bwd = backwardMapper(p, size, FrameGeometry());
    // At 572.96 pixels per radian these angles fall at radii 115, 458, 476, 487 and 688, so two of
    // them bracket the circle of 480 closely.
    for (double theta : {0.2, 0.8, 0.83, 0.85, 1.2}) {
        Vec4 ray(std::sin(theta), 0, std::cos(theta), 0);
        const bool inside = f * theta < 480 - 1; // the circle's centre is half a pixel off the frame's
        const bool mapped = bwd.mapBackward(ray);
        // Within two pixels of the rim the half pixel offset of the centre and the table's error
        // could decide either way, so such an angle would not be judged.
        if (std::fabs(f * theta - 480) > 2) {
            EXPECT_EQ(mapped, inside) << theta;
        }
    }
}

TEST(Mapper, DegenerateParametersGiveUnmappedOrFinitePixels)
{
    struct Case
    {
        const char* name;
        // Changes an otherwise ordinary image, so each case fails for its own reason and not
        // through a combination.
        std::function<void(ImageParams&)> edit;
        ImageSize size;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"hfov 0", [](ImageParams& p) { p.hfov = 0; }, {640, 480}},
        {"hfov 180", [](ImageParams& p) { p.hfov = 180; }, {640, 480}},
        {"hfov 360", [](ImageParams& p) { p.hfov = 360; }, {640, 480}},
        {"hfov negative", [](ImageParams& p) { p.hfov = -30; }, {640, 480}},
        {"hfov NaN", [nan](ImageParams& p) { p.hfov = nan; }, {640, 480}},
        {"yaw infinite", [inf](ImageParams& p) { p.yaw = inf; }, {640, 480}},
        {"pitch NaN", [nan](ImageParams& p) { p.pitch = nan; }, {640, 480}},
        {"zoom exponent huge", [](ImageParams& p) { p.vz = 1e308; }, {640, 480}},
        {"empty image", [](ImageParams&) {}, {0, 0}},
        {"one row", [](ImageParams&) {}, {640, 0}},
        {"spherical hfov 0",
         [](ImageParams& p) {
             p.projection = ProjectionKind::Spherical;
             p.hfov = 0;
         },
         {640, 320}},
        {"fisheye hfov NaN",
         [nan](ImageParams& p) {
             p.distortion = std::make_unique<ImageDistortion>();
             p.distortion->lensMode = 3;
             p.distortion->buildRadiusTable(640, 480);
             p.hfov = nan;
         },
         {640, 480}},
        {"lens table never built",
         [](ImageParams& p) { p.distortion = std::make_unique<ImageDistortion>(); },
         {640, 480}},
    };
    // The last canvas has no pixels at all, yet rows are still requested from it, which makes the
    // pixel-to-angle scale degenerate too.
    const FrameGeometry canvases[] = {
        canvasFrame(ProjectionKind::Spherical, 720, 360, 0, 360, -90, 90),
        canvasFrame(ProjectionKind::Cylindrical, 720, 300, 0, 360, -60, 60),
        canvasFrame(ProjectionKind::Spherical, 0, 0, 0, 360, -90, 90),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageParams p = rectilinearParams(10, 5, 0, 60);
        c.edit(p);
        for (const FrameGeometry& canvas : canvases) {
            const Mapper m = backwardMapper(p, c.size, canvas, true);
            std::vector<SourceCoord> row(720);
            // The rows go up to 315 and so run past the end of the canvas with 300 rows. Such a
            // row must also give marks or finite values.
            for (int y = 0; y < 360; y += 45)
                for (int step : {1, 8}) {
                    m.mapRowBackward(row.data(), 0, 720, step, y);
                    // A caller tells pixels apart by the mark alone, so a NaN, an infinity or a
                    // negative z without the mark would be taken for a position to sample.
                    for (const SourceCoord& s : row)
                        EXPECT_TRUE(isUnmapped(s) || (std::isfinite(s.x) && std::isfinite(s.y) && s.z >= 0));
                }
            const Mapper fwd = forwardMapper(p, c.size, canvas);
            // For an empty image each step gives the same pixel (0, 0), which is still a valid
            // call.
            for (double t = 0; t < 1; t += 0.1) {
                Vec4 v(t * c.size.width, t * c.size.height, 0, 0);
                fwd.mapForward(v); // must not crash; the result may be meaningless
            }
        }
    }
}

} // namespace
