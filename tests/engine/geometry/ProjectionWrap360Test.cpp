#include "engine/geometry/ProjectionWrap360.h"

#include "RenderTestSupport.h"
#include "engine/geometry/RectilinearView.h"
#include "engine/image/PixelTypes.h"
#include "tests/engine/geometry/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::RecordingSink;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using norv::test::Panorama;

TEST(ProjectionWrap360, ConstructionDerivesThePanoramaConstants)
{
    struct Case
    {
        const char* name;
        int width, height;
        double pan, tiltMin, tiltMax;
        ProjectionKind kind;
        bool fullCircle;
        double horizonRow;
    };
    const Case cases[] = {
        {"full sphere", 720, 360, 360, -90, 90, ProjectionKind::Spherical, true, 180},
        {"359.9999 degrees still wraps", 720, 360, 359.9999, -90, 90, ProjectionKind::Spherical, true, 180},
        {"359.99 degrees does not", 720, 360, 359.99, -90, 90, ProjectionKind::Spherical, false, 180},
        {"lower half", 720, 180, 360, 0, 90, ProjectionKind::Spherical, true, 0},
        // Cylindrical rows are linear in the tangent: -tan(-20) / (tan(40) + tan(20)) of 400 rows.
        {"cylinder", 1000, 400, 120, -20, 40, ProjectionKind::Cylindrical, false,
         400 * std::tan(20 * degToRad) / (std::tan(40 * degToRad) + std::tan(20 * degToRad))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(c.width, c.height, c.pan, c.tiltMin, c.tiltMax, c.kind);
        const ProjectionWrap360& v = *p.view;
        EXPECT_EQ(v.fullCircle, c.fullCircle);
        EXPECT_NEAR(v.pixelsPerRadian, c.width / (c.pan * degToRad), 1e-9);
        EXPECT_NEAR(v.horizonRow, c.horizonRow, 1e-9);
        EXPECT_EQ(v.sourceWidth, c.width);
        EXPECT_EQ(v.sourceHeight, c.height);
        // The initial view: straight ahead at the left edge, 45 degrees, 100 x 100, zoom 1.
        EXPECT_EQ(v.camera.yaw, 0.0);
        EXPECT_EQ(v.camera.pitch, 0.0);
        EXPECT_EQ(v.camera.fov, 45.0);
        EXPECT_EQ(v.camera.fovMin, 1.0);
        EXPECT_EQ(v.camera.fovMax, 160.0);
        EXPECT_EQ(v.zoomFactor, 1.0);
        EXPECT_EQ(v.outputKind, 1);
        EXPECT_TRUE(v.constrainView);
    }

    // Without an image (or with an unknown source mode) the panorama counts as 1 x 1.
    double extent[4] = {0, twoPi, -halfPi, halfPi};
    tbaseImageProperties image(50, 20, PixelType::Rgba8, 0);
    for (int mode : {0, 2}) {
        ProjectionWrap360 v(mode == 0 ? nullptr : &image, mode, nullptr, extent, 4);
        EXPECT_EQ(v.sourceWidth, 1);
        EXPECT_EQ(v.sourceHeight, 1);
    }
}

TEST(ProjectionWrap360, SetViewClampsAndStoresThePitchNegated)
{
    struct Case
    {
        const char* name;
        double yaw, pitch, roll, fov;
        double cameraYaw, cameraPitch, cameraFov;
    };
    const Case cases[] = {
        {"plain", 30, 10, 0, 60, 30, -10, 60},
        {"yaw below 0 is clamped, not wrapped", -10, 0, 0, 60, 0, 0, 60},
        {"yaw above 360 is clamped", 400, 0, 0, 60, 360, 0, 60},
        {"fov above the limit", 30, 0, 0, 200, 30, 0, 160},
        {"fov below the limit", 30, 0, 0, 0.5, 30, 0, 1},
        {"pitch beyond the pole", 30, 120, 0, 60, 30, -90, 60},
        {"yaw not a number", nan, 0, 0, 60, 0, 0, 60},
        {"fov not a number", 30, 0, 0, nan, 30, 0, 1},
        {"infinite fov", 30, 0, 0, inf, 30, 0, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(720, 360, 360, -90, 90);
        ProjectionWrap360& v = *p.view;
        v.setOutputSize(201, 100);
        const double zoom = v.setView(c.yaw, c.pitch, c.roll, c.fov);
        EXPECT_EQ(v.camera.yaw, c.cameraYaw);
        EXPECT_EQ(v.camera.pitch, c.cameraPitch);
        EXPECT_EQ(v.camera.fov, c.cameraFov);
        // Source pixels per view pixel at the centre, with half the odd width taken as 100.
        EXPECT_DOUBLE_EQ(zoom, std::tan(c.cameraFov / 2 * degToRad) * (720 / twoPi) / 100);
        EXPECT_EQ(v.zoomFactor, zoom);
    }
}

TEST(ProjectionWrap360, PlanetZoomIsClampedAndKeepsTheFieldOfView)
{
    const struct
    {
        double zoom, expected;
    } cases[] = {{0, 1}, {150, 100}, {37.5, 37.5}, {nan, 1}, {inf, 100}, {-inf, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        Panorama p(720, 360, 360, -90, 90);
        ProjectionWrap360& v = *p.view;
        v.setView(10, 0, 5, 70);
        v.setPlanetView(100, -30, c.zoom);
        EXPECT_EQ(v.planetZoom, c.expected);
        EXPECT_EQ(v.camera.fov, 70);
        EXPECT_EQ(v.camera.roll, 0);
        EXPECT_EQ(v.camera.yaw, 100);
        EXPECT_EQ(v.camera.pitch, 30);
    }
}

// A view narrower than 2 pixels has no finite zoom (half its width is 0): sizes are clamped to 2,
// also when a caller wrote the fields directly.
TEST(ProjectionWrap360, ViewsNarrowerThanTwoPixelsAreTreatedAsTwo)
{
    Panorama p(720, 360, 360, -90, 90);
    ProjectionWrap360& v = *p.view;
    const double zoom = v.setOutputSize(1, 0);
    EXPECT_TRUE(std::isfinite(zoom));
    int w = 0, h = 0;
    v.outputSize(w, h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);

    v.outputWidth = 1;
    v.outputHeight = -3;
    EXPECT_TRUE(std::isfinite(v.setView(10, 0, 0, 60)));
    int first = -7, last = -7, count = -7;
    v.visibleRowRange(first, last, count);
    EXPECT_EQ(count, 2);
    double yaw = 0.2, pitch = 0.1, fov = 1.0;
    constrainRectilinearView(yaw, pitch, fov, v);
    EXPECT_TRUE(std::isfinite(yaw) && std::isfinite(pitch) && std::isfinite(fov));
}

// The exact coordinates the view's mapper gives a destination pixel.
SourceCoord exactly(const ProjectionWrap360& v, int x, int y)
{
    SourceCoord c{double(x), double(y), 0.0};
    v.mappers()[0].mapBackward(c);
    return c;
}

// A grid span of a tile render whose ends lie on both sides of the 0/360-degree seam must not be
// interpolated: the line between x = 3990 and x = 10 runs through the whole panorama. A rolled
// view turns the seam so that column spans cross it.
TEST(ProjectionWrap360, TileRenderMapsSpansAcrossTheSeamPixelByPixel)
{
    constexpr int width = 256, height = 128;
    const double fov = 2 * std::atan(2.5 * 128 / (4000 / twoPi)) * radToDeg; // 2.5 source pixels per pixel
    // Column 124 looks at longitude 0, so the grid span 120..128 ends near x = 3990 and x = 10.
    const double yaw = std::atan(4 * std::tan(fov / 2 * degToRad) / 128) * radToDeg;
    for (double roll : {0.0, 90.0}) {
        SCOPED_TRACE(roll);
        Panorama p(4000, 2000, 360, -90, 90);
        ProjectionWrap360& v = *p.view;
        v.setOutputSize(width, height);
        v.setView(yaw, 0, roll, fov);
        RecordingSink tiled(width, height);
        ASSERT_TRUE(v.renderView(tiled, width, height, true, false));

        int interpolated = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const SourceCoord got = tiled.at(x, y).coord, e = exactly(v, x, y);
                ASSERT_GE(got.z, 0.0) << x << "," << y;
                ASSERT_NEAR(got.x, e.x, 0.2) << x << "," << y;
                ASSERT_NEAR(got.y, e.y, 0.2) << x << "," << y;
                interpolated += got.x != e.x || got.y != e.y;
            }
        EXPECT_GT(interpolated, width * height / 2) << "the grid is still interpolated away from the seam";

        if (roll == 0.0) {
            const int y = 64; // an exactly mapped row
            EXPECT_NEAR(tiled.at(120, y).coord.x, 3990, 5);
            EXPECT_NEAR(tiled.at(128, y).coord.x, 10, 5);
            for (int x = 121; x < 128; ++x) {
                EXPECT_EQ(tiled.at(x, y).coord.x, exactly(v, x, y).x) << x;
                EXPECT_EQ(tiled.at(x, y).coord.y, exactly(v, x, y).y) << x;
            }
        }
    }
}

TEST(ProjectionWrap360, OutputKindsWithoutAProjectionRenderNothing)
{
    for (int kind : {16, 0, 512, -1}) {
        SCOPED_TRACE(kind);
        Panorama p(720, 360, 360, -90, 90);
        ProjectionWrap360& v = *p.view;
        v.setOutputKind(kind);
        RecordingSink sink(64, 32);
        EXPECT_TRUE(v.renderView(sink, 64, 32, false, false));
        EXPECT_TRUE(sink.calls.empty());
    }
    // Every view kind covers the whole destination.
    for (int kind : {1, 256, 2, 4, 8}) {
        SCOPED_TRACE(kind);
        Panorama p(720, 360, 360, -90, 90);
        ProjectionWrap360& v = *p.view;
        v.setOutputKind(kind);
        v.setView(200, 20, 0, 90);
        RecordingSink sink(64, 32);
        EXPECT_TRUE(v.renderView(sink, 64, 32, false, true));
        for (const RecordingSink::Pixel& px : sink.pixels) ASSERT_EQ(px.image, 0);
    }
}

// Degenerate panoramas and views map no pixel (or a finite one) and never hang.
TEST(ProjectionWrap360, DegenerateParametersRenderWithoutFailing)
{
    const double extents[][4] = {
        {0, 0, -halfPi, halfPi}, {nan, nan, nan, nan}, {0, twoPi, 0, 0}, {0, inf, -halfPi, halfPi}};
    for (const auto& e : extents) {
        tbaseImageProperties image(720, 360, PixelType::Rgba8, 0);
        for (int kind : {1, 256, 2, 4, 8}) {
            ProjectionWrap360 v(&image, 0, nullptr, e, 4);
            v.setOutputKind(kind);
            v.setView(nan, nan, nan, nan);
            v.setOutputSize(40, 30);
            RecordingSink sink(40, 30);
            EXPECT_TRUE(v.renderView(sink, 40, 30, true, true));
            for (const RecordingSink::Pixel& px : sink.pixels)
                if (px.image == 0 && px.coord.z >= 0.0) {
                    ASSERT_TRUE(std::isfinite(px.coord.x));
                    ASSERT_TRUE(std::isfinite(px.coord.y));
                }
            int first, last, count;
            v.visibleRowRange(first, last, count);
            EXPECT_TRUE(first >= 0 && last < 30 && count >= 2 && count == last - first + 1);
        }
    }
}

// The rows of a constrained rectilinear view that the panorama covers, at its centre column: the
// boundary rows are checked against the view's own map into the panorama. A view pitched up or
// down is cut only on the side that leaves the panorama.
TEST(ProjectionWrap360, VisibleRowRangeKeepsTheRowsThePanoramaCovers)
{
    // 360 x 60 degrees: 720 x 120 pixels, rows -30..30 degrees.
    struct Case
    {
        const char* name;
        double pitch, fov;
        bool topCut, bottomCut;
    };
    const Case cases[] = {
        {"inside", 0, 20, false, false},
        {"over the top edge", -25, 40, true, false},
        {"under the bottom edge", 25, 40, false, true},
        {"taller than the panorama", 0, 100, true, true},
    };
    constexpr int W = 200, H = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panorama p(720, 120, 360, -30, 30);
        ProjectionWrap360& v = *p.view;
        v.setOutputSize(W, H);
        v.setView(90, c.pitch, 0, c.fov);
        int first, last, count;
        v.visibleRowRange(first, last, count);
        EXPECT_EQ(count, last - first + 1);
        auto rowY = [&](int row) {
            double pt[2] = {W / 2.0, double(row)};
            rectilinearViewToPanorama(v, pt, 90 * degToRad, c.pitch * degToRad, v.camera.fov * degToRad, W,
                                      H);
            return pt[1];
        };
        if (c.topCut) {
            EXPECT_GT(first, 0);
            // The first row whose centre lies at or below the first panorama row's centre.
            EXPECT_GE(rowY(first), -1e-9);
            EXPECT_LT(rowY(first - 1), 0.0);
        } else {
            EXPECT_EQ(first, 0);
        }
        if (c.bottomCut) {
            EXPECT_LT(last, H - 1);
            EXPECT_LE(rowY(last), 119.0 + 1e-9);
            EXPECT_GT(rowY(last + 1), 119.0);
        } else {
            EXPECT_EQ(last, H - 1);
        }

        // Unconstrained, or a little planet: the whole view.
        for (int kind : {1, 8}) {
            v.constrainView = kind != 1;
            v.setOutputKind(kind);
            v.visibleRowRange(first, last, count);
            EXPECT_EQ(first, 0);
            EXPECT_EQ(last, H - 1);
            EXPECT_EQ(count, H);
        }
    }
}

} // namespace
