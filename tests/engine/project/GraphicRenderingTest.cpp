/*
 * Renders small one-coloured pictures onto empty canvases and checks which pixels were covered.
 * The helpers build the picture, the overlay and the canvas, and most geometry checks then compare
 * the bounding box of the covered pixels with a size worked out by hand. Planar graphics take
 * their place from the overlay's fractions, spatial ones from the entry's camera. The last test
 * ties the 3D rendering to picking, so that a graphic is drawn where a click finds it.
 */
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/project/GraphicRendering.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norv {
namespace {

// A picture of width x height 8-bit pixels, all of one colour and transparency.
std::shared_ptr<ImageEntry> picture(int width, int height, std::uint8_t transparency)
{
    auto entry = std::make_shared<ImageEntry>();
    entry->loadedImage = std::make_unique<PanoImage>(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = entry->loadedImage->rowPointer(y) + 4 * x;
            p[0] = 10;
            p[1] = 20;
            p[2] = 30;
            // The fourth byte is transparency, not opacity: 0 covers fully and 255 leaves the
            // canvas as it was.
            p[3] = transparency;
        }
    return entry;
}

GraphicOverlayList::Overlay planarGraphic(std::shared_ptr<ImageEntry> entry, double x, double y, double size,
                                          double angle)
{
    GraphicOverlayList::Overlay g;
    g.entry = std::move(entry);
    g.x = x;
    g.y = y;
    g.size = size;
    g.angle = angle;
    return g;
}

// A canvas of every pixel empty: transparency at its maximum, or opacity 0 in half and float.
std::unique_ptr<PanoImage> emptyCanvas(int width, int height, int type = PixelType::Rgba8)
{
    auto canvas = std::make_unique<PanoImage>(width, height, type);
    // A pixel takes 4 bytes in Rgba8, 16 in RgbaFloat and 8 in the remaining types used here.
    // Filling with 0xFF gives 255 or 0xFFFF in each integer channel; zero bytes read as 0.0 in
    // float.
    for (int y = 0; y < height; ++y)
        std::memset(canvas->rowPointer(y), type == PixelType::RgbaFloat || type == PixelType::RgbaHalf ? 0 : 0xFF,
                    static_cast<std::size_t>(width) * (type == PixelType::Rgba8 ? 4 : type == PixelType::RgbaFloat ? 16 : 8));
    return canvas;
}

// The bounding box of the canvas pixels an 8-bit render covered.
IntRect coveredBox(const PanoImage& canvas)
{
    // The box starts inverted, so a canvas without a covered pixel returns x1 = -1, which the
    // tests read as nothing drawn. x1 and y1 are exclusive, which makes x1 - x0 the width in
    // pixels.
    IntRect box{canvas.width(), canvas.height(), -1, -1};
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.rowPointer(y)[4 * x + 3] != 255) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
    return box;
}

const PanoExtent sphere{0, 360, -90, 90};

TEST(GraphicRendering, PlanarGraphicTurnsAboutItsCentre)
{
    auto canvas = emptyCanvas(1000, 500);
    // The destination gets a raw pointer while the canvas keeps ownership, so the canvas must
    // outlive it.
    RenderInImgData destination(canvas.get());
    // Size is a fraction of the canvas width: 0.1 * 1000 gives 100 pixels, and the 2:1 picture is
    // then 50 high. The quarter turn swaps them to 50 x 100.
    const auto g = planarGraphic(picture(200, 100, 0), 0.5, 0.5, 0.1, halfPi);
    renderGraphicOverlay(destination, 12, 1000, 500, g, false, ProjectionKind::Spherical, sphere, {0, 0, 1000, 500});
    const IntRect box = coveredBox(*canvas);
    EXPECT_NEAR(box.x1 - box.x0, 50, 1);
    EXPECT_NEAR(box.y1 - box.y0, 100, 1);
    EXPECT_NEAR((box.x0 + box.x1) / 2.0, 500, 1);
    const std::uint8_t* centre = canvas->rowPointer(250) + 4 * 500;
    EXPECT_EQ(centre[0], 10);
    EXPECT_EQ(centre[2], 30);
    EXPECT_EQ(centre[3], 0);

    // Outside the clip rectangle nothing is drawn.
    auto clipped = emptyCanvas(1000, 500);
    RenderInImgData clippedDestination(clipped.get());
    // The graphic covers columns 475 to 525, so a clip that ends at column 300 must leave the
    // canvas untouched.
    renderGraphicOverlay(clippedDestination, 12, 1000, 500, g, false, ProjectionKind::Spherical, sphere,
                         {0, 0, 300, 500});
    EXPECT_EQ(coveredBox(*clipped).x1, -1);
}

TEST(GraphicRendering, WrapDrawsACopyAcrossTheSeam)
{
    GraphicOverlayList list;
    // The centre lies at column 0.98 * 400 = 392 and the width is 40, so the graphic spans 372 to
    // 412. The 12 columns past the right edge must reappear at columns 0 to 12.
    list.items.push_back(planarGraphic(picture(100, 100, 0), 0.98, 0.5, 0.1, 0.0));
    auto canvas = emptyCanvas(400, 200);
    RenderInImgData destination(canvas.get());
    renderGraphicOverlays(list, destination, 12, 400, 200, false, ProjectionKind::Spherical, sphere, {0, 0, 400, 200},
                          true);
    EXPECT_NE(canvas->rowPointer(100)[4 * 0 + 3], 255);   // the copy's right part at the left edge
    EXPECT_NE(canvas->rowPointer(100)[4 * 399 + 3], 255); // the original at the right edge
    // Column 200 lies between the two parts and shows that the wrap does not fill the row.
    EXPECT_EQ(canvas->rowPointer(100)[4 * 200 + 3], 255);
}

TEST(GraphicRendering, TransparentPixelsMarkOnlyFloatDestinations)
{
    // Every source pixel is fully transparent. The graphic spans 20 pixels around (50, 25), so the
    // centre probe is inside it and the probe at (2, 2) outside.
    const auto g = planarGraphic(picture(40, 40, 255), 0.5, 0.5, 0.2, 0.0);
    auto eightBit = emptyCanvas(100, 50);
    RenderInImgData d8(eightBit.get());
    renderGraphicOverlay(d8, 12, 100, 50, g, false, ProjectionKind::Spherical, sphere, {0, 0, 100, 50});
    EXPECT_EQ(coveredBox(*eightBit).x1, -1);

    auto floats = emptyCanvas(100, 50, PixelType::RgbaFloat);
    RenderInImgData dFloat(floats.get());
    renderGraphicOverlay(dFloat, 12, 100, 50, g, false, ProjectionKind::Spherical, sphere, {0, 0, 100, 50});
    const float* centre = reinterpret_cast<const float*>(floats->rowPointer(25)) + 4 * 50;
    // A value above 1 in the fourth channel tells a pixel the graphic reached from an empty one,
    // which stays 0.
    EXPECT_GE(centre[3], 1.001f);
    EXPECT_EQ(centre[0], 0.0f); // colour untouched by a transparent sample
    const float* outside = reinterpret_cast<const float*>(floats->rowPointer(2)) + 4 * 2;
    EXPECT_EQ(outside[3], 0.0f);
}

TEST(GraphicRendering, SignedSixteenBitDestinationsMatchSixteenBit)
{
    // Partial transparency and a slanted angle make the comparison cover blended pixels and
    // slanted edges, not just plain copies.
    const auto g = planarGraphic(picture(40, 40, 100), 0.5, 0.5, 0.2, 0.3);
    std::vector<std::uint16_t> results[2];
    const int types[2] = {PixelType::Rgba16, PixelType::Rgba16Signed};
    for (int i = 0; i < 2; ++i) {
        auto canvas = emptyCanvas(100, 50, types[i]);
        RenderInImgData destination(canvas.get());
        renderGraphicOverlay(destination, 12, 100, 50, g, false, ProjectionKind::Spherical, sphere, {0, 0, 100, 50});
        for (int y = 0; y < 50; ++y) {
            const std::uint16_t* row = reinterpret_cast<const std::uint16_t*>(canvas->rowPointer(y));
            // A row holds 100 pixels of 4 channels, hence 400 values. Both types are read as
            // unsigned, so the comparison is of raw bits.
            results[i].insert(results[i].end(), row, row + 400);
        }
    }
    EXPECT_EQ(results[0], results[1]);
    // The first channel of the centre pixel must have changed, otherwise two untouched canvases
    // would also compare equal.
    EXPECT_NE(results[0][4 * (25 * 100 + 50)], 0xFFFF);
}

TEST(GraphicRendering, SpatialGraphicIsRenderedWhereItLooks)
{
    // Position and size stay 0 because the flag set below makes the entry's yaw, pitch and field
    // of view decide the place.
    GraphicOverlayList::Overlay g = planarGraphic(picture(60, 40, 0), 0, 0, 0, 0);
    g.flag = true;
    g.entry->params.yaw = 90;
    g.entry->params.pitch = 0;
    g.entry->params.hfov = 30;
    auto canvas = emptyCanvas(360, 180);
    RenderInImgData destination(canvas.get());
    renderGraphicOverlay(destination, 12, 360, 180, g, false, ProjectionKind::Spherical, sphere, {0, 0, 360, 180});
    const IntRect box = coveredBox(*canvas);
    // The canvas has one pixel per degree: yaw 90 is column 90, a 30 degree field of view is about
    // 30 columns, and pitch 0 is row 90.
    EXPECT_NEAR((box.x0 + box.x1) / 2.0, 90, 2);
    EXPECT_NEAR(box.x1 - box.x0, 30, 2);
    EXPECT_NEAR((box.y0 + box.y1) / 2.0, 90, 2);
}

} // namespace
} // namespace norv

#include "engine/geometry/Camera3D.h"
#include "engine/project/GraphicPlacement.h"

namespace norv {
namespace {

// The 3D view shows a planar graphic where picking finds it: the camera that picks the
// picture's centre at the screen centre sees the picture centred there, also when the picture
// straddles the horizon.
TEST(GraphicRendering, ThreeDimensionalViewShowsTheGraphicWherePickingFindsIt)
{
    // The picture is 18 degrees wide and about 12 high, so at 0.5 it crosses the horizon and at
    // 0.6 it lies wholly below.
    for (const double y : {0.5, 0.6}) {
        SCOPED_TRACE(y);
        GraphicOverlayList list;
        list.items.push_back(planarGraphic(picture(60, 40, 0), 0.25, y, 0.05, 0.0));
        Camera3D camera;
        // The camera looks at the picture's centre: yaw 0.25 * 360 = 90, and for y = 0.6 the pitch
        // is -18, since y grows downward and pitch upward.
        camera.set(90, (0.5 - y) * 180, 0, 90);
        camera.width = 200;
        camera.height = 150;
        double hx, hy, hx2, hy2;
        ASSERT_EQ(pick3D(list, camera, 100, 75, hx, hy, hx2, hy2, 200, 150, true, 2.0), 0);
        // Picking answers in picture pixels, so the centre of the 60 x 40 picture is (30, 20).
        EXPECT_NEAR(hx, 30, 1);
        EXPECT_NEAR(hy, 20, 1);

        auto canvas = emptyCanvas(200, 150);
        RenderInImgData destination(canvas.get());
        renderGraphicOverlay3D(camera, destination, list.items[0], true);
        const IntRect box = coveredBox(*canvas);
        EXPECT_NEAR((box.x0 + box.x1) / 2.0, 100, 1.5);
        EXPECT_NEAR((box.y0 + box.y1) / 2.0, 75, 1.5);
        // A 90 degree view 200 pixels wide has a focal length of 100 pixels. The graphic's 0.05 *
        // 360 = 18 degrees reach 9 to either side, so its width is 2 * 100 * tan(9 degrees), about
        // 31.7 pixels.
        EXPECT_NEAR(box.x1 - box.x0, 200 * std::tan(9 * degToRad), 2);
    }
}

} // namespace
} // namespace norv
