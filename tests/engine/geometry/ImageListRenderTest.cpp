/*
 * Renders small lists of synthetic photos through a fake render list and a recording sink, then
 * checks which image and which source coordinate landed on chosen canvas pixels. The tests build
 * on each other's ground: canvas frames first, then whole renders with their order records, boxes
 * and row releases, and last the pan and tilt extents that a list of images covers. The fake list
 * counts how often it is begun and released and the sink logs its calls, so the order of hook,
 * rendering and release can be checked as well as the pixels. Angles in the inputs and extents are
 * degrees, while the frames hold radians.
 */
#include "engine/geometry/ImageListRender.h"

#include "RenderTestSupport.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeRenderList;
using norv::test::RecordingSink;

// Only the orientation and field of view are set, in degrees. The other parameters keep their
// defaults, so the image is rectilinear and has no lens distortion.
ImageParams photo(double yaw, double pitch, double roll, double hfov)
{
    ImageParams p;
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    p.hfov = hfov;
    return p;
}

TEST(PanoramaFrames, SphericalCanvasGetsSquarePixels)
{
    // 4000 columns over 360 degrees give 0.09 degrees per pixel, and 1000 rows of that height
    // cover only 90 degrees. The frame therefore ends at -90 + 90 = 0, not at the requested 90.
    const FrameGeometry f = makePanoramaFrame(4000, 1000, {0, 360, -90, 90}, ProjectionKind::Spherical);
    EXPECT_DOUBLE_EQ(f.paramA, -halfPi);
    EXPECT_NEAR(f.paramB, 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(f.paramC, 0.0);
    EXPECT_DOUBLE_EQ(f.paramD, twoPi);
    EXPECT_TRUE(f.isIdentity);

    // Cylindrical canvases keep their extent.
    const FrameGeometry c = makePanoramaFrame(4000, 1000, {0, 360, -60, 60}, ProjectionKind::Cylindrical);
    EXPECT_NEAR(c.paramB, 60 * degToRad, 1e-15);
}

TEST(PanoramaFrames, Planar2DMapsPlaneToPixelsAndBack)
{
    // 400 pixels for 200 plane units make k = 2, and pixel centres add a half: x = (99.75 - 100) *
    // 2 + 0.5 = 0. The backward frame undoes this as (0 - 0.5) / 2 + 100 = 99.75.
    const PanoExtent plane{100, 300, 50, 250};
    Mapper forward;
    forward.setForwardTarget(makePanoramaFrame(400, 400, plane, ProjectionKind::Planar2D));
    Vec4 p(99.75, 49.75, 0, 1);
    ASSERT_TRUE(forward.mapForward(p));
    EXPECT_NEAR(p.x, 0.0, 1e-12);
    EXPECT_NEAR(p.y, 0.0, 1e-12);
    Vec4 q(100.0, 50.0, 0, 1);
    forward.mapForward(q);
    EXPECT_NEAR(q.x, 0.5, 1e-12); // k = 2

    Mapper backward;
    backward.setBackwardFrames(makePanoramaInverseFrame(400, 400, plane, ProjectionKind::Planar2D),
                               FrameGeometry());
    Vec4 pixel(0, 0, 0, 0);
    ASSERT_TRUE(backward.mapBackward(pixel));
    EXPECT_NEAR(pixel.x, 99.75, 1e-12);
    EXPECT_NEAR(pixel.y, 49.75, 1e-12);
}

TEST(RenderImageList, RendersEveryImageAndReportsItsOrderByTopRow)
{
    FakeRenderList list;
    list.add(photo(40, -40, 0, 50), {400, 300}); // looks down: lowest footprint
    list.add(photo(100, 60, 0, 50), {400, 300}); // looks up: topmost
    list.add(photo(200, 10, 0, 50), {400, 300});
    RecordingSink sink(720, 360, true);
    std::vector<ImageOrderRecord> order;
    IntRect area;
    int hookCalls = 0;
    // Starts at a value the check rejects, so the expected 0 can only come from the hook having
    // run before the sink received its first call.
    std::size_t callsAtHook = 1;
    renderImageList(list, sink, {720, 360}, &area, &order, {ProjectionKind::Spherical, {0, 360, -90, 90}}, {},
                    nullptr, [&](std::vector<ImageOrderRecord>* o, RenderList& l) {
                        ++hookCalls;
                        callsAtHook = sink.calls.size();
                        EXPECT_EQ(o, &order);
                        EXPECT_EQ(&l, &list);
                    });
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(callsAtHook, 0u);
    // The streaming render begins the list once with the flag set and releases its images once.
    // The in-memory variant, tested below, leaves the flag clear and releases nothing.
    EXPECT_EQ(list.beginCalls, 1);
    EXPECT_TRUE(list.streamFlag);
    EXPECT_EQ(list.releaseCalls, 1);

    ASSERT_EQ(order.size(), 3u);
    // The canvas has 2 pixels per degree, so the image centres lie at rows (90 - pitch) * 2: 60
    // for image 1, 160 for image 2 and 260 for image 0.
    EXPECT_EQ(order[0].image, 1);
    EXPECT_EQ(order[1].image, 2);
    EXPECT_EQ(order[2].image, 0);
    for (const ImageOrderRecord& r : order) {
        EXPECT_EQ(list.boxes[r.image], (IntRect{r.x0, r.y0, r.x1, r.y1}));
        for (std::uint8_t b : r.reserved) EXPECT_EQ(b, 0);
    }
    // Records are sorted by top row, so the first one gives the top of the area. The bottom needs
    // the maximum, because a record that starts earlier may still reach lower.
    EXPECT_EQ(area.y0, order[0].y0);
    EXPECT_EQ(area.y1, std::max({order[0].y1, order[1].y1, order[2].y1}));

    // Every image's centre pixel was rendered from that image, and rows were released in order.
    for (int i = 0; i < 3; ++i) {
        const ImageParams& p = list.imageParams(i);
        const int x = int(p.yaw * 2), y = int((90 - p.pitch) * 2);
        EXPECT_EQ(sink.at(x, y).image, i);
    }
    EXPECT_TRUE(std::is_sorted(sink.releases.begin(), sink.releases.end()));
}

TEST(RenderImageList, InMemoryRenderLeavesStreamImagesAlone)
{
    FakeRenderList list;
    list.add(photo(0, 0, 0, 60), {300, 200});
    RecordingSink sink(360, 180);
    IntRect area;
    renderImageListInMemory(list, sink, {360, 180}, &area, {ProjectionKind::Cylindrical, {0, 360, -60, 60}});
    EXPECT_FALSE(list.streamFlag);
    EXPECT_EQ(list.releaseCalls, 0);
    EXPECT_FALSE(area.empty());
    // A 60 degree view at yaw 0 covers longitudes 330 to 30, so the first and the last column both
    // belong to it.
    EXPECT_EQ(sink.at(0, 90).image, 0); // the image straddles the seam
    EXPECT_EQ(sink.at(359, 90).image, 0);
}

TEST(RenderImageList, FullSphericalSourceMapsOntoTheWholeCanvas)
{
    // An equirectangular panorama as a source image, centred on longitude 0: canvas column x shows
    // source column x + 180 (mod 360), on both sides of the source's centre.
    FakeRenderList list;
    ImageParams pano;
    pano.projection = ProjectionKind::Spherical;
    pano.hfov = 360;
    list.add(pano, {360, 180});
    RecordingSink sink(360, 180);
    renderImageList(list, sink, {360, 180}, nullptr, nullptr, {ProjectionKind::Spherical, {0, 360, -90, 90}});
    double worst = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 360; ++x) {
            const RecordingSink::Pixel& p = sink.at(x, y);
            ASSERT_EQ(p.image, 0) << x << "," << y;
            // An unmapped pixel carries -1 in z, so this rules out pixels that were written
            // without a source position.
            ASSERT_GE(p.coord.z, 0) << x << "," << y;
            const double expectedX = std::fmod(x + 180.0, 360.0);
            worst = std::max({worst, std::fabs(p.coord.x - expectedX), std::fabs(p.coord.y - y)});
        }
    EXPECT_LT(worst, 1e-9);
    // The entries get their boxes without an order too: the row releases read them.
    ASSERT_EQ(list.boxes.size(), 1u);
    // Boxes are half open: the right and bottom values are one past the last column and row.
    EXPECT_EQ(list.boxes[0], (IntRect{0, 0, 360, 180}));
}

TEST(RenderImageList, RowModeFollowsTheDestinationPixelSize)
{
    EXPECT_EQ(listRenderRowMode(4), 2);
    EXPECT_EQ(listRenderRowMode(8), 3);
    EXPECT_EQ(listRenderRowMode(16), 3);
}

TEST(ComputeImageExtent, AnglesOfCornersAndEdges)
{
    PanoExtent e;
    const ImageParams plain = photo(90, 0, 0, 60);
    // The inverted starting extent, with each minimum above its maximum, holds no angle yet. The
    // return value is false here because the pan range 60 to 120 does not cross 0.
    EXPECT_FALSE(computeImageExtent(plain, {600, 400}, {360, 0, 90, -90}, e));
    EXPECT_NEAR(e.panMin, 60, 1e-9);
    EXPECT_NEAR(e.panMax, 120, 1e-9);
    // The focal length is 300 / tan 30 = 519.6 pixels, so the middle of the top edge lies at
    // atan(200 / 519.6) = 21.05 degrees. A corner reaches only atan(200 / 600) = 18.4, so looking
    // at corners alone would understate the tilt.
    const double halfVertical = std::atan(200.0 / (300.0 / std::tan(30 * degToRad))) * radToDeg;
    EXPECT_NEAR(e.tiltMax, halfVertical, 1e-9);
    EXPECT_NEAR(e.tiltMin, -halfVertical, 1e-9);

    const ImageParams seam = photo(0, 0, 0, 20);
    // A range that crosses pan 0 is reported by the return value and by a minimum above the
    // maximum, here 350 and 10.
    EXPECT_TRUE(computeImageExtent(seam, {600, 400}, {360, 0, 90, -90}, e));
    EXPECT_NEAR(e.panMin, 350, 1e-9);
    EXPECT_NEAR(e.panMax, 10, 1e-9);

    const ImageParams up = photo(30, 80, 0, 60); // holds the zenith, tilt -90
    EXPECT_TRUE(computeImageExtent(up, {600, 600}, {360, 0, 90, -90}, e));
    EXPECT_EQ(e.panMin, 0);
    EXPECT_EQ(e.panMax, 360);
    EXPECT_EQ(e.tiltMin, -90);
    EXPECT_LT(e.tiltMax, 0);
}

TEST(ComputeImageExtent, DegenerateImagesContributeNothingOrFiniteAngles)
{
    // The return value is ignored, since only finite, bounded angles are required. The one range
    // -90 to 360 serves pan and tilt alike.
    for (double hfov : {0.0, 180.0, -30.0, std::nan("")})
        for (ImageSize size : {ImageSize{600, 400}, ImageSize{0, 0}}) {
            PanoExtent e;
            computeImageExtent(photo(10, 5, 0, hfov), size, {360, 0, 90, -90}, e);
            for (double v : {e.panMin, e.panMax, e.tiltMin, e.tiltMax}) {
                EXPECT_TRUE(std::isfinite(v)) << hfov << " " << size.width;
                EXPECT_GE(v, -90.0);
                EXPECT_LE(v, 360.0);
            }
        }
}

TEST(ComputeRenderExtent, UnitesTheImagesExtents)
{
    FakeRenderList none;
    // Filled with other numbers to show that an empty list still overwrites the result, leaving
    // the inverted extent.
    PanoExtent e{1, 2, 3, 4};
    computeRenderExtent(none, e);
    EXPECT_EQ(e.panMin, 360);
    EXPECT_EQ(e.panMax, 0);
    EXPECT_EQ(e.tiltMin, 90);
    EXPECT_EQ(e.tiltMax, -90);

    FakeRenderList two;
    two.add(photo(90, 0, 0, 60), {600, 400});
    two.add(photo(150, 20, 0, 40), {600, 400});
    computeRenderExtent(two, e);
    EXPECT_NEAR(e.panMin, 60, 1e-9);
    // The second image spans 130 to 170 at its own horizon, but pitching it up by 20 degrees
    // spreads its upper corners to about 173.
    EXPECT_GT(e.panMax, 150);
    EXPECT_LT(e.panMax, 180);

    two.add(photo(0, 0, 0, 20), {600, 400}); // 350..10 degrees
    computeRenderExtent(two, e);
    // One minimum and one maximum cannot describe a union that crosses pan 0, so the result widens
    // to the full circle.
    EXPECT_EQ(e.panMin, 0);
    EXPECT_EQ(e.panMax, 360);
}

} // namespace
