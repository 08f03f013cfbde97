#include "engine/view/Renderer3D.h"

#include "ViewTestSupport.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/view/EditState.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QMatrix4x4>
#include <QRect>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/StudioLight.h"
#include "tests/support/RequiredReference.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace norv {
namespace {

using viewtest::FakeHost;
using viewtest::FakePanorama;

constexpr double pi = std::numbers::pi;

// The studio light scaled to the size of the scene's sphere, as the 8-bit picture the renderer
// samples; false when the photograph is not installed.
bool paintStudioLight(PanoImage& image)
{
    const cv::Mat tone = testsupport::toneMappedStudioLight();
    if (tone.empty()) return false;
    cv::Mat small, bytes;
    cv::resize(tone, small, cv::Size(image.width(), image.height()), 0, 0, cv::INTER_AREA);
    small.convertTo(bytes, CV_8UC3, 255.0);
    for (int y = 0; y < image.height(); ++y) {
        PixelRgba8* row = image.rowAs<PixelRgba8>(y);
        const cv::Vec3b* from = bytes.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.width(); ++x) row[x] = PixelRgba8{from[x][0], from[x][1], from[x][2], 0};
    }
    return true;
}

// The camera's turn, built here from the axes rather than taken from the geometry code: roll about
// the viewing axis z, then yaw about y (down), then pitch about x, applied to a camera ray as
// Rz(roll) Ry(yaw) Rx(pitch) r, each a right-handed rotation.
std::array<double, 3> turnRay(double yaw, double pitch, double roll, std::array<double, 3> r)
{
    auto about = [](int axis, double a, std::array<double, 3> v) {
        const int i = (axis + 1) % 3, j = (axis + 2) % 3; // x: (y, z); y: (z, x); z: (x, y)
        const double c = std::cos(a), s = std::sin(a), vi = v[i], vj = v[j];
        v[i] = c * vi - s * vj;
        v[j] = s * vi + c * vj;
        return v;
    };
    return about(2, roll, about(1, yaw, about(0, pitch, r)));
}

struct SphereScene
{
    FakeHost host;
    FakePanorama panorama;
    ViewState view;
    int previewMode = 1;
    int editMode = 0;
    QImage canvas;
    std::unique_ptr<Renderer3D> renderer;

    SphereScene(int canvasW, int canvasH) : canvas(canvasW, canvasH, QImage::Format_RGB32)
    {
        viewtest::ensureGuiApplication();
        panorama.projectKind = 2;
        panorama.state->stage = 5;
        panorama.state->displayMode = 1;
        ImageEntry* entry = panorama.addImage(1024, 512);
        entry->params.projection = ProjectionKind::Spherical;
        entry->params.hfov = 360.0;
        view.panorama = &panorama;
        view.projectState = panorama.state;
        view.viewportSize[0] = canvasW;
        view.viewportSize[1] = canvasH;
        renderer = std::make_unique<Renderer3D>(&panorama, &view, &canvas, 1.0, &previewMode, &editMode);
    }
};

TEST(Renderer3D, CameraViewOfASphereEqualsARemapThroughTheRectilinearMap)
{
    if (!std::filesystem::exists(testsupport::studioLight))
        NORV_SKIP_WITHOUT_REFERENCE() << "blender-data is not installed (scripts/setup)";
    // Stated error, per case, in 8-bit levels over all three channels. Measured mean / max:
    // 0.32 / 19, 0.09 / 10, 0.11 / 7. The maximum sits on the photograph's sharp edges, where the
    // renderer's exact mapping of every 8th pixel with interpolation in between puts a sample a
    // fraction of a pixel away from the map's; the widest view stretches that most. A map off by
    // one sphere pixel measures a mean of 1.8 to 4.9 and a maximum of 108 to 253.
    struct Case
    {
        double yaw, pitch, roll, fov;
        double mean;
        int worst;
    } cases[] = {{180, 0, 0, 115, 0.5, 24}, {30, 25, 0, 70, 0.2, 15}, {300, -60, 10, 100, 0.2, 12}};
    const int sphereW = 1024, sphereH = 512;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        const int W = 320, H = 200;
        SphereScene scene(W, H);
        PanoImage& sphere = *scene.panorama.images[0]->workingImage;
        ASSERT_TRUE(paintStudioLight(sphere)) << "could not read " << testsupport::studioLight;
        Renderer3D& r = *scene.renderer;
        r.camera->set(c.yaw, c.pitch, c.roll, c.fov);
        tbaseImageData target(W, H, PixelType::Rgba8);
        r.heldHalf = std::make_unique<tbaseImageData>(W, H, PixelType::RgbaHalf); // the render needs it
        const int area[4] = {0, 0, W, H};
        r.renderCameraView(area, target);

        // The reference map from the equirectangular formulas: each canvas pixel's pinhole ray
        // (x right, y down, z ahead), turned into the world, then longitude atan2(x, z) from
        // straight ahead at the picture's centre column and latitude atan2(y, |xz|) with the
        // picture's top row at -90 degrees (y down).
        const double t = std::tan(c.fov * pi / 360.0);
        const double d = pi / 180;
        cv::Mat mapX(H, W, CV_32F), mapY(H, W, CV_32F);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto ray = turnRay(c.yaw * d, c.pitch * d, c.roll * d,
                                         {(2.0 * x / W - 1) * t, (2.0 * y / H - 1) * t * H / W, 1.0});
                const double lon = std::atan2(ray[0], ray[2]);
                const double lat = std::atan2(ray[1], std::hypot(ray[0], ray[2]));
                mapX.at<float>(y, x) = float((lon / (2 * pi) + 0.5) * sphereW - 0.5);
                mapY.at<float>(y, x) = float((lat / pi + 0.5) * sphereH - 0.5);
            }
        const cv::Mat source(sphereH, sphereW, CV_8UC4, sphere.rowPointer(0));
        cv::Mat expected;
        cv::remap(source, expected, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);

        double sum = 0;
        int worst = 0, count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const PixelRgba8& got = target.rowAs<PixelRgba8>(y)[x];
                const cv::Vec4b want = expected.at<cv::Vec4b>(y, x);
                ASSERT_NE(got.a, 255) << "no image pixel at " << x << "," << y;
                for (int k = 0; k < 3; ++k) {
                    const int diff = std::abs(int((&got.b)[k]) - int(want[k]));
                    sum += diff;
                    worst = std::max(worst, diff);
                    ++count;
                }
            }
        EXPECT_LE(sum / count, c.mean);
        EXPECT_LE(worst, c.worst);
    }
}

// A photograph straight ahead fills the middle of the view, whatever its projection and
// wherever the camera looks; at a field of view of 80 degrees its top and bottom edges lie
// beyond the canvas.
TEST(Renderer3D, PhotographInFrontOfTheCameraShowsInTheView)
{
    struct Case
    {
        ProjectionKind projection;
        double yaw, pitch, fov;
    } cases[] = {{ProjectionKind::Rectilinear, 180, 0, 80},  {ProjectionKind::Rectilinear, 180, 0, 90},
                 {ProjectionKind::Rectilinear, 30, 20, 80},  {ProjectionKind::Cylindrical, 180, 0, 80},
                 {ProjectionKind::Spherical, 250, -30, 90}, {ProjectionKind::Spherical, 90, 0, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.projection) << " yaw " << c.yaw << " fov " << c.fov);
        SphereScene scene(360, 180);
        releaseImageList(scene.panorama.images);
        ImageEntry* entry = scene.panorama.addImage(64, 48);
        entry->params.projection = c.projection;
        entry->params.hfov = 60.0;
        entry->params.yaw = c.yaw;
        entry->params.pitch = c.pitch;
        for (int y = 0; y < 48; ++y)
            std::fill_n(entry->workingImage->rowAs<PixelRgba8>(y), 64, PixelRgba8{10, 200, 30, 0});
        Renderer3D& r = *scene.renderer;
        r.camera->set(c.yaw, c.pitch, 0, c.fov);
        const QRect all(0, 0, 360, 180);
        r.render(&scene.panorama, &scene.view, &scene.canvas, &all);
        // 25 degrees off the axis still lies on the image.
        const int off = int(std::lround(180 * std::tan(25 * pi / 180) / std::tan(c.fov * pi / 360)));
        for (int x : {180, 180 - off, 180 + off})
            EXPECT_EQ(scene.canvas.pixel(x, 90) & 0xFFFFFF, 0x1EC80Au) << x;
        // The image covers 60 of the view's 80 or 90 degrees: the edges of the view stay empty.
        EXPECT_EQ(scene.canvas.pixel(5, 90) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
    }
}

// Where two photographs overlap, the later one lies in front, unless the earlier one is hovered.
TEST(Renderer3D, LaterOrHoveredPhotographLiesInFront)
{
    SphereScene scene(200, 100);
    releaseImageList(scene.panorama.images);
    const PixelRgba8 colours[2] = {{255, 0, 0, 0}, {0, 0, 255, 0}};
    for (int i = 0; i < 2; ++i) {
        ImageEntry* e = scene.panorama.addImage(64, 48);
        e->params.hfov = 60;
        e->params.yaw = 170 + 20 * i;
        for (int y = 0; y < 48; ++y) std::fill_n(e->workingImage->rowAs<PixelRgba8>(y), 64, colours[i]);
    }
    Renderer3D& r = *scene.renderer;
    r.camera->set(180, 0, 0, 90);
    const QRect all(0, 0, 200, 100);
    struct Case
    {
        int hovered;
        std::uint32_t centre;
    } cases[] = {{-1, 0xFF0000u}, {0, 0x0000FFu}, {1, 0xFF0000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hovered);
        scene.view.hoveredImage = c.hovered;
        r.invalidate();
        r.render(&scene.panorama, &scene.view, &scene.canvas, &all);
        EXPECT_EQ(scene.canvas.pixel(100, 50) & 0xFFFFFF, c.centre); // in both
        EXPECT_EQ(scene.canvas.pixel(40, 50) & 0xFFFFFF, 0x0000FFu);  // only in the first
        EXPECT_EQ(scene.canvas.pixel(160, 50) & 0xFFFFFF, 0xFF0000u); // only in the second
    }
}

TEST(Renderer3D, OverlayProjectionEqualsQtPerspectiveWithTheViewportMapping)
{
    const int W = 640, H = 360;
    for (double fov : {40.0, 90.0, 140.0}) {
        const double vfov = 2 * std::atan(std::tan(fov * pi / 360) * H / W) * 180 / pi;
        QMatrix4x4 perspective;
        perspective.perspective(float(vfov), float(W) / H, 1.0f, 1e7f);
        for (const Vec4& p : {Vec4(0.3, -0.2, 1.5, 1), Vec4(-4, 3, 9, 1), Vec4(0, 0, 2, 1), Vec4(7, 1, 5, 1)}) {
            double X, Y;
            projectToCanvas(p, fov, W, H, X, Y);
            // Qt looks down -z with y up; this canvas looks down +z with y down.
            const QVector3D ndc = perspective.map(QVector3D(float(p.x), float(-p.y), float(-p.z)));
            EXPECT_NEAR(X, (ndc.x() + 1) * W / 2, 1e-3 * W);
            EXPECT_NEAR(Y, (1 - ndc.y()) * H / 2, 1e-3 * H);
        }
    }
}

TEST(Renderer3D, CameraAndViewDirection)
{
    SphereScene scene(200, 100);
    Renderer3D& r = *scene.renderer;
    EXPECT_DOUBLE_EQ(r.camera->yaw, 180);
    EXPECT_DOUBLE_EQ(r.camera->fov, 115);
    r.camera->set(359 + 2, 0, 0, 500);
    EXPECT_DOUBLE_EQ(r.camera->yaw, 1);
    EXPECT_DOUBLE_EQ(r.camera->fov, 165);
    r.setViewDirection(2 * pi, pi / 4, &scene.view);
    EXPECT_DOUBLE_EQ(r.camera->yaw, 360); // stored unwrapped
    EXPECT_DOUBLE_EQ(r.camera->pitch, 45);

    r.camera->fov = 90;
    double pan, tilt, hfov, vfov;
    ASSERT_TRUE(r.viewFromOtherMode(pan, tilt, hfov, vfov, &scene.view));
    EXPECT_NEAR(vfov, 53.13, 0.01);
    scene.panorama.state->displayMode = 0;
    EXPECT_FALSE(r.viewFromOtherMode(pan, tilt, hfov, vfov, &scene.view));

    scene.panorama.images[0]->params.yaw = 33;
    scene.panorama.images[0]->params.pitch = -12;
    r.showImage(&scene.view, 0);
    EXPECT_DOUBLE_EQ(r.camera->yaw, 33);
    EXPECT_DOUBLE_EQ(r.camera->pitch, -12);
    r.showImage(&scene.view, 1); // out of range: nothing
    EXPECT_DOUBLE_EQ(r.camera->yaw, 33);
}

TEST(Renderer3D, SphereGridMeridiansStopShortOfThePoles)
{
    SphereScene scene(300, 300);
    Renderer3D& r = *scene.renderer;
    ASSERT_EQ(r.sphereGrid.size(), 30u * 61u);
    EXPECT_NEAR(r.sphereGrid[0].y, -1.0, 1e-12);                  // ring 0 is a pole
    EXPECT_NEAR(r.sphereGrid[15 * 61 + 7].y, 0.0, 1e-12);         // ring 15 the equator
    // Looking straight down at the pole: no line may reach the canvas centre, where only the
    // meridians would meet.
    r.camera->set(0, -90, 0, 60);
    QImage canvas(300, 300, QImage::Format_RGB32);
    canvas.fill(0);
    r.drawSphereGrid(canvas);
    int drawn = 0, nearCentre = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if ((canvas.pixel(x, y) & 0xFFFFFF) != 0) {
                ++drawn;
                nearCentre += std::hypot(x - 150, y - 150) < 10;
            }
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(nearCentre, 0);
}

TEST(Renderer3D, HeldPictureIsRenderedAgainOnlyWhenTheViewChanges)
{
    SphereScene scene(160, 100);
    Renderer3D& r = *scene.renderer;
    r.validity = 6;
    const QRect all(0, 0, 160, 100);
    r.render(&scene.panorama, &scene.view, &scene.canvas, &all);
    ASSERT_TRUE(r.valid);
    const int whole[4] = {0, 0, 160, 100};
    EXPECT_FALSE(r.viewChanged(160, 100, whole, true));
    EXPECT_TRUE(r.viewChanged(161, 100, whole, true)); // a resized canvas
    scene.view.hoveredImage = 0;
    EXPECT_TRUE(r.viewChanged(160, 100, whole, true));
    EXPECT_FALSE(r.viewChanged(160, 100, whole, false));
    r.camera->set(10, 0, 0, 80);
    EXPECT_TRUE(r.viewChanged(160, 100, whole, false));
}

TEST(Renderer3D, WithoutPlacedPixelsOnlyTheBackgroundIsPainted)
{
    setViewColorScheme(1);
    SphereScene scene(64, 48);
    scene.panorama.images[0]->workingImage->release();
    scene.canvas.fill(0x123456);
    const QRect exposed(-5, 10, 200, 5); // reaches beyond the canvas
    scene.renderer->render(&scene.panorama, &scene.view, &scene.canvas, &exposed);
    EXPECT_EQ(scene.canvas.pixel(0, 10) & 0xFFFFFF, 0x444444u);
    EXPECT_EQ(scene.canvas.pixel(63, 14) & 0xFFFFFF, 0x444444u);
    EXPECT_EQ(scene.canvas.pixel(0, 9) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(scene.canvas.pixel(0, 15) & 0xFFFFFF, 0x123456u);
    setViewColorScheme(0);
}

TEST(Renderer3D, HoveredImageOutlineIsDrawnAroundItsImage)
{
    SphereScene scene(200, 150);
    // A second, small rectilinear image straight ahead of the camera.
    ImageEntry* small = scene.panorama.addImage(40, 30);
    small->params.yaw = 180;
    small->params.hfov = 20;
    Renderer3D& r = *scene.renderer;
    QImage canvas(200, 150, QImage::Format_RGB32);
    canvas.fill(0);
    r.camera->set(180, 0, 0, 60);
    r.drawImageOutline(canvas, *small, 1, 0xFF0000, false);
    // 20 of 60 degrees: the outline spans about a third of the width around the centre.
    int minX = 200, maxX = -1;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            if ((canvas.pixel(x, y) & 0xFFFFFF) != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    const double half = std::tan(10 * pi / 180) / std::tan(30 * pi / 180) * 100;
    EXPECT_NEAR(minX, 100 - half, 2.5);
    EXPECT_NEAR(maxX, 100 + half, 2.5);
}

} // namespace
} // namespace norv

namespace norv {
namespace {

TEST(Renderer3D, PlacedGraphicsShowWhereTheCameraLooks)
{
    SphereScene scene(200, 100);
    Renderer3D& r = *scene.renderer;
    scene.panorama.graphics = std::make_unique<GraphicOverlayList>();
    auto picture = std::make_shared<ImageEntry>();
    picture->workingImage = std::make_unique<PanoImage>(30, 20, PixelType::Rgba8);
    for (int y = 0; y < 20; ++y) std::fill_n(picture->workingImage->rowAs<PixelRgba8>(y), 30, PixelRgba8{0, 0, 255, 0});
    picture->params.yaw = 180;
    picture->params.hfov = 20;
    scene.panorama.graphics->items.push_back({});
    scene.panorama.graphics->items.back().entry = picture;
    scene.panorama.graphics->items.back().flag = true;
    r.camera->set(180, 0, 0, 90);
    QImage canvas(200, 100, QImage::Format_RGB32);
    canvas.fill(0);
    r.drawGraphics(canvas, scene.panorama, scene.view);
    EXPECT_EQ(canvas.pixel(100, 50) & 0xFFFFFF, 0xFF0000u); // red, straight ahead
    EXPECT_EQ(canvas.pixel(5, 5) & 0xFFFFFF, 0u);            // outside the 20 degrees
}

// A graphic placed by position (not like an image) is outlined where its picture lies: 0.1 of
// the turn (36 degrees) wide around longitude 180, seen straight ahead with a 90 degree view.
TEST(Renderer3D, GraphicPlacedByPositionIsOutlinedAroundItsPicture)
{
    SphereScene scene(200, 100);
    Renderer3D& r = *scene.renderer;
    GraphicOverlay g;
    g.entry = std::make_shared<ImageEntry>(new PanoImage(40, 20, PixelType::Rgba8));
    g.x = 0.5;
    g.y = 0.5;
    g.size = 0.1;
    r.camera->set(180, 0, 0, 90);
    QImage canvas(200, 100, QImage::Format_RGB32);
    canvas.fill(0);
    r.drawGraphicOutline(canvas, g, 0xFF0000, false);
    int minX = 200, maxX = -1, minY = 100, maxY = -1;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if ((canvas.pixel(x, y) & 0xFFFFFF) != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // The picture's sides 18 degrees either side of the axis: x = 100 (1 -+ tan 18); top and
    // bottom around the horizon.
    const double side = 100 * std::tan(18 * pi / 180);
    EXPECT_NEAR(minX, 100 - side, 2.5);
    EXPECT_NEAR(maxX, 100 + side, 2.5);
    EXPECT_NEAR(minY + maxY, 100, 2.5);
    EXPECT_GT(maxY - minY, 10);
    // Looking the other way, nothing of it shows.
    canvas.fill(0);
    r.camera->set(0, 0, 0, 90);
    r.drawGraphicOutline(canvas, g, 0xFF0000, false);
    for (int y = 0; y < 100; ++y) EXPECT_EQ(canvas.scanLine(y)[0] | canvas.scanLine(y)[100], 0) << y;
}

} // namespace
} // namespace norv
