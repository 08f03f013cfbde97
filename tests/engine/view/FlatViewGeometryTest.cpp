#include "engine/view/FlatViewGeometry.h"

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/view/LineDrawer.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

TEST(FlatViewGeometry, VisibleExtentOfSphericalAndCylindricalCanvases)
{
    PanoExtent e;
    ASSERT_TRUE(flatViewVisibleExtent(4, {3600, 1800, 0, 0}, 900, 450, e, defaultFlatExtent(4)));
    EXPECT_DOUBLE_EQ(e.panMin, 0.0);
    EXPECT_DOUBLE_EQ(e.panMax, 90.0);
    EXPECT_DOUBLE_EQ(e.tiltMin, -90.0);
    EXPECT_DOUBLE_EQ(e.tiltMax, -45.0);

    // Cylinder: 10 pixels per degree of pan; the top row sits at tan(-70 deg) on the cylinder.
    const FlatCanvas cylinder{3600, 6000, 0, 0};
    ASSERT_TRUE(flatViewVisibleExtent(2, cylinder, 900, 450, e, defaultFlatExtent(2)));
    EXPECT_NEAR(e.tiltMin, -70.0, 1e-12);
    const double f = 3600.0 * radToDeg / 360.0;
    EXPECT_NEAR(e.tiltMax, std::atan(450.0 / f + std::tan(-70.0 * degToRad)) * radToDeg, 1e-12);
    EXPECT_GT(e.tiltMin, -90.0);

    EXPECT_FALSE(flatViewVisibleExtent(4, {3600, 1800, 0, 0}, 900, 450, e, PanoExtent{10, 10, -90, 90}));
}

// The pixel -> angle mapping through the view frame inverts the extent's own formulas.
TEST(FlatViewGeometry, ViewPixelsMapToTheAnglesOfTheVisibleExtent)
{
    struct Case
    {
        const char* name;
        bool spherical;
        FlatCanvas canvas;
    };
    const Case cases[] = {{"spherical", true, {3600, 1800, 100, 300}}, {"cylindrical", false, {3600, 6000, 250, 2000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int projection = c.spherical ? 4 : 2;
        const PanoExtent full = defaultFlatExtent(projection);
        for (const double px : {0.0, 37.0, 399.0})
            for (const double py : {0.0, 120.0, 299.0}) {
                double lat = 0.0, lon = 0.0;
                ASSERT_TRUE(flatViewToPanorama(c.spherical, c.canvas, px, py, 400, 300, lat, lon, full));
                // The visible extent of a one-pixel viewport at (px, py) starts at that pixel.
                FlatCanvas at = c.canvas;
                at.scrollX += int(px);
                at.scrollY += int(py);
                PanoExtent e;
                ASSERT_TRUE(flatViewVisibleExtent(projection, at, 1, 1, e, full));
                EXPECT_NEAR(std::fabs(lon * radToDeg - (e.panMin + e.panMax) / 2) < 180 ? lon * radToDeg : lon * radToDeg - 360,
                            (e.panMin + e.panMax) / 2, 0.06);
                EXPECT_NEAR(lat * radToDeg, (e.tiltMin + e.tiltMax) / 2, 0.06); // rays point down with y
            }
    }
}

TEST(FlatViewGeometry, EdgeCursorSectors)
{
    struct Case
    {
        double a;
        int code;
    };
    const Case cases[] = {{0, 5}, {22.4, 5}, {22.5, 7}, {90, 4}, {135, 6}, {180, 5}, {225, 7}, {270, 4}, {315, 6}, {359, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(edgeCursorForAngle(c.a), c.code) << c.a;

    ImageEntry entry(new PanoImage(100, 50, PixelType::Rgba8));
    GraphicOverlay flat;
    flat.x = 0.5;
    flat.y = 0.5;
    flat.size = 0.2;
    const FlatCanvas canvas{1000, 500, 0, 0};
    EXPECT_EQ(graphicEdgeCursor(&entry, &flat, true, canvas, 50, 0, 1000, 500), 5);  // top edge
    EXPECT_EQ(graphicEdgeCursor(&entry, &flat, true, canvas, 0, 25, 1000, 500), 4);  // left edge
    EXPECT_EQ(graphicEdgeCursor(&entry, &flat, true, canvas, 99, 25, 1000, 500), 4); // right edge
    flat.angle = 45.0 * degToRad;
    const int turned = graphicEdgeCursor(&entry, &flat, true, canvas, 50, 0, 1000, 500);
    EXPECT_TRUE(turned == 6 || turned == 7) << turned;
    EXPECT_EQ(graphicEdgeCursor(nullptr, &flat, true, canvas, 50, 0, 1000, 500), 4);
}

TEST(FlatViewGeometry, PickPrefersTheNearerCentreOrTheSelectedImage)
{
    auto makeEntry = [](double yaw) {
        auto* e = new ImageEntry(new PanoImage(200, 150, PixelType::Rgba8));
        e->params.yaw = yaw;
        e->params.hfov = 60.0;
        return e;
    };
    std::vector<ImageEntry*> images = {makeEntry(10.0), makeEntry(30.0)};
    const FlatCanvas canvas{3600, 1800, 0, 0};
    const PanoExtent full = defaultFlatExtent(4);
    // Find the viewport pixel of yaw 12 on the equator by the extent: 10 pixels per degree.
    double u, v, u0, v0;
    double lat = 0.0, lon = 0.0;
    int px = 120, py = 900;
    ASSERT_TRUE(flatViewToPanorama(true, canvas, px, py, 3600, 1800, lat, lon, full));
    const int hit = flatViewPickImage(images, 2, 4, canvas, px, py, u, v, u0, v0, 3600, 1800, false, full);
    EXPECT_EQ(hit, 0) << lon * radToDeg;
    EXPECT_GE(u, 0.0);
    images[1]->selected = true;
    EXPECT_EQ(flatViewPickImage(images, 2, 4, canvas, px, py, u, v, u0, v0, 3600, 1800, true, full), 1);
    EXPECT_EQ(flatViewPickImage(images, 2, 4, canvas, 1800, py, u, v, u0, v0, 3600, 1800, true, full), -1);
    EXPECT_EQ(u, -1.0);

    // The image centre lands where its yaw says.
    int cx = 0, cy = 0;
    ASSERT_TRUE(flatViewImageCentre(true, canvas, full, 3600, 1800, images[0], 2, cx, cy));
    EXPECT_NEAR(cx, 100, 2);
    EXPECT_NEAR(cy, 900, 2);
    std::vector<PolygonPoint> outline;
    ASSERT_TRUE(flatViewImageOutline(4, full, canvas, images[0], 2, 3600, 1800, outline));
    EXPECT_EQ(outline.size(), 64u);
    for (ImageEntry* e : images)
        delete e;
}


// Rows of column x that the grid painted.
std::vector<int> gridRows(const QImage& image, int x)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0)
            rows.push_back(y);
    return rows;
}

TEST(FlatViewGrid, CylinderStopsAtSeventyDegreesAndThickensTheEquator)
{
    // Two pixels per degree of pan; the top of the canvas is tilt -70 (the cylinder's limit).
    QImage top(120, 80, QImage::Format_RGB32);
    top.fill(0);
    LineDrawerQt drawer(&top);
    drawFlatViewGrid(2, {720, 630, 0, 0}, 0xFFFFFF, drawer, 120, 80, nullptr);
    const std::vector<int> rows = gridRows(top, 5);
    ASSERT_FALSE(rows.empty());
    // The first latitude line is -66 degrees (-72 lies beyond the limit); x = 5 is between
    // meridians.
    const double E = 120.0 / (60.0 * degToRad);
    EXPECT_EQ(rows.front(), int(E * (std::tan(-66.0 * degToRad) - std::tan(-70.0 * degToRad)) - 0.5 + 0.5));

    // A view past the bottom of the canvas (tilt 67.4 to 72.1 degrees) shows no line: +72 lies
    // beyond the limit.
    QImage bottom(120, 80, QImage::Format_RGB32);
    bottom.fill(0);
    LineDrawerQt bottomDrawer(&bottom);
    const FlatCanvas low{720, 630, 0, 590};
    PanoExtent e;
    ASSERT_TRUE(flatViewVisibleExtent(2, low, 120, 80, e, defaultFlatExtent(2)));
    ASSERT_GT(e.tiltMax, 72.0);
    drawFlatViewGrid(2, low, 0xFFFFFF, bottomDrawer, 120, 80, nullptr);
    ASSERT_GT(e.tiltMin, 66.0);
    EXPECT_TRUE(gridRows(bottom, 5).empty());

    QImage middle(120, 80, QImage::Format_RGB32);
    middle.fill(0);
    LineDrawerQt middleDrawer(&middle);
    drawFlatViewGrid(2, {720, 630, 0, 275}, 0xFFFFFF, middleDrawer, 120, 80, nullptr);
    // The equator is two rows thick, every other latitude line one.
    const std::vector<int> lines = gridRows(middle, 5);
    int longest = 0, run = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        run = lines[i] == lines[i - 1] + 1 ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 2);
}

} // namespace
} // namespace norv
