#include "GuiApplication.h"

#include "engine/blend/PreviewBlendJob.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/MultiRowViewBinding.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace norv {
namespace {

// Scroll bars of the one window the tests use: extents and values per axis (1 horizontal).
int scrollExtent[2] = {1, 1};
int scrollValue[2] = {0, 0};

int fakeScrollBar(MDIChildWin*, int horizontal, int operation, int value)
{
    const int a = horizontal ? 1 : 0;
    switch (operation) {
    case 0:
        scrollValue[a] = value;
        return 0;
    case 1:
        return scrollValue[a];
    case 2:
        scrollExtent[a] = value;
        return 0;
    default:
        return scrollExtent[a];
    }
}

struct Records
{
    Records() { ensureGuiApplication(); } // before the view makes its label fonts
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

struct FlatView2DTest : Records, ::testing::Test
{
    FlatView2DTest() : panorama(u"test", 1, &state, &settings, &geo), view2d(nullptr, 1.0)
    {
        saved = *hostCallbacks;
        hostCallbacks->scrollBar = fakeScrollBar;
        view.panorama = &panorama;
        view2d.panorama = &panorama;
        view2d.viewState = &view;
        view2d.editMode = &editMode;
        view2d.previewMode = &previewMode;
    }
    ~FlatView2DTest() override
    {
        *hostCallbacks = saved;
        panorama.placedImages.clear();
        releaseImageList(panorama.images);
    }
    void canvas(int dw, int dh, int sx, int sy)
    {
        scrollExtent[1] = dw;
        scrollExtent[0] = dh;
        scrollValue[1] = sx;
        scrollValue[0] = sy;
    }
    // On a spherical canvas: one 64 x 48 image of 60 degrees at yaw 180, green (R 30, G 200, B 10).
    void placeGreenImage()
    {
        settings.multiRowCylindrical = 0;
        auto* image = new PanoImage(64, 48, PixelType::Rgba8);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image->rowAs<PixelRgba8>(y)[x] = {10, 200, 30, 0};
        auto* entry = new ImageEntry(image);
        entry->workingImage = std::make_unique<PanoImage>(*image);
        entry->params.yaw = 180.0;
        entry->params.hfov = 60.0;
        insertImageEntry(panorama.images, entry, 0);
        panorama.placedImages.push_back(entry);
    }
    // The green image at stage 5 in a 360 x 180 view of the whole canvas.
    void greenImageIn360x180View()
    {
        placeGreenImage();
        state.stage = 5;
        view.projectState = &state;
        view.viewportSize[0] = 360;
        view.viewportSize[1] = 180;
        canvas(360, 180, 0, 0);
    }
    // The only graphic: flat, w x h opaque red pixels, at the canvas centre with the given size.
    void addRedGraphicAtTheCentre(int w, int h, double size)
    {
        panorama.graphics = std::make_unique<GraphicOverlayList>();
        GraphicOverlay g;
        g.entry = std::make_shared<ImageEntry>(new PanoImage(w, h, PixelType::Rgba8));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                g.entry->loadedImage->rowAs<PixelRgba8>(y)[x] = {0, 0, 255, 0};
        g.x = 0.5;
        g.y = 0.5;
        g.size = size;
        panorama.graphics->items.push_back(g);
    }
    HostCallbacks saved{};
    PanoramaMultiRow panorama;
    ViewState view;
    FlatView2D view2d;
    int editMode = 0;
    int previewMode = 1;
};

TEST_F(FlatView2DTest, CropEdgesKeepTheirLimitsAndMinimumSize)
{
    settings.multiRowCylindrical = 0;
    canvas(3600, 1800, 0, 0);
    panorama.extent = {100.0, 200.0, -30.0, 30.0};
    // Dragging the left edge moves pan min; past the right edge it stops 0.5 short of it.
    view2d.dragCropEdge(500.0, CropDragEdge::Left, 3600, 1800);
    EXPECT_NEAR(panorama.extent.panMin, 50.05, 1e-9);
    view2d.dragCropEdge(3000.0, CropDragEdge::Left, 3600, 1800);
    EXPECT_DOUBLE_EQ(panorama.extent.panMin, 199.5);
    // The drawn left side (corner 3 to corner 0) follows it.
    double a[2] = {0, 0}, b[2] = {0, 0};
    view2d.cropEdgeLine(3600, 1800, a, b, cropLineOf(CropDragEdge::Left));
    EXPECT_NEAR(a[0], 1995.0, 1e-6);
    EXPECT_NEAR(b[0], 1995.0, 1e-6);
    EXPECT_LT(a[1], b[1]); // from the top (tilt min) down to the bottom

    // A frame narrower than 0.5 degrees at pan 200 widens to the left.
    panorama.extent = {200.0, 200.2, -10.0, 10.0};
    view2d.dragCropEdge(2001.0, CropDragEdge::Right, 3600, 1800); // keeps pan max >= pan min + 0.5
    EXPECT_DOUBLE_EQ(panorama.extent.panMax, 200.5);
    panorama.extent = {359.8, 360.0, -10.0, 10.0};
    view2d.dragCropEdge(0.0, CropDragEdge::Top, 3600, 1800);
    EXPECT_DOUBLE_EQ(panorama.extent.panMin, 359.5);
    EXPECT_DOUBLE_EQ(panorama.extent.tiltMin, -89.95);

    settings.multiRowCylindrical = 1;
    panorama.extent = {0.0, 360.0, -30.0, 30.0};
    canvas(3600, 8000, 0, 0);
    view2d.dragCropEdge(-500.0, CropDragEdge::Top, 3600, 1800);
    EXPECT_DOUBLE_EQ(panorama.extent.tiltMin, -70.0);
    view2d.dragCropEdge(-500.0, CropDragEdge::Bottom, 3600, 1800);
    EXPECT_DOUBLE_EQ(panorama.extent.tiltMax, -65.0);
}

TEST_F(FlatView2DTest, CurrentViewAtTheTopOfASphericalCanvas)
{
    settings.multiRowCylindrical = 0;
    canvas(3600, 1800, 900, 0);
    QImage image(400, 300, QImage::Format_RGB32);
    view2d.canvasImage = &image;
    double pan = 0, tilt = 0, hfov = 0, vfov = 0;
    ASSERT_TRUE(view2d.currentView(pan, tilt, hfov, vfov));
    EXPECT_NEAR(hfov, 39.9, 1e-9);
    EXPECT_NEAR(pan, 90.0 + 39.9 / 2, 1e-9);
    EXPECT_NEAR(tilt + vfov / 2, 90.0, 1e-9); // the top latitude is 90
    view2d.setViewDirection(180.0 * degToRad, 0.0);
    EXPECT_EQ(scrollValue[1], 1800 - 200);
    EXPECT_EQ(scrollValue[0], 900 - 150);
}

TEST_F(FlatView2DTest, OwnRenderingMapsThePlacedImagesOverTheBackground)
{
    placeGreenImage();
    canvas(360, 180, 0, 0);
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    canvasImage.fill(0x123456);
    LineDrawerQt drawer(&canvasImage);

    state.stage = 4; // not aligned and not grid-placed: nothing drawn
    view2d.render(&canvasImage, &drawer);
    EXPECT_EQ(canvasImage.pixel(180, 90) & 0xFFFFFF, 0x123456u);

    state.stage = 5;
    view2d.render(&canvasImage, &drawer);
    EXPECT_EQ(canvasImage.pixel(200, 90) & 0xFFFFFF, 0x1EC80Au); // R 30, G 200, B 10 (beside the number label)
    EXPECT_EQ(canvasImage.pixel(20, 90) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
    EXPECT_TRUE(view2d.hasPicture);
    // Hovering changes no geometry: the held picture stays.
    view.hoveredImage = 0;
    view2d.viewImage->rowAs<PixelRgba8>(90)[180] = {1, 2, 3, 0};
    view2d.render(&canvasImage, &drawer);
    EXPECT_EQ(view2d.viewImage->rowAs<PixelRgba8>(90)[180].b, 1);
    // Scrolling by a pixel does.
    scrollValue[1] = 1;
    view2d.render(&canvasImage, &drawer);
    EXPECT_EQ(view2d.viewImage->rowAs<PixelRgba8>(90)[180].b, 10);
}

TEST_F(FlatView2DTest, BoundToThe3DRendererItDrawsModeTwoAndTheSharedPieces)
{
    greenImageIn360x180View();
    state.displayMode = 2;
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    const QRect all(0, 0, 360, 180);
    Renderer3D renderer(&panorama, &view, &canvasImage, 1.0, &previewMode, &editMode);
    renderer.camera->set(0, 0, 0, 60); // the 3D camera looks away from the image
    renderer.render(&panorama, &view, &canvasImage, &all);
    EXPECT_NE(canvasImage.pixel(200, 90) & 0xFFFFFF, 0x1EC80Au);

    LayoutOverview overview(nullptr, 1.0);
    bindMultiRowViews(renderer, view2d, overview);
    renderer.render(&panorama, &view, &canvasImage, &all);
    // The 2D view's map of the whole sphere: the image at yaw 180 around the centre.
    EXPECT_EQ(canvasImage.pixel(200, 90) & 0xFFFFFF, 0x1EC80Au);
    EXPECT_EQ(canvasImage.pixel(20, 90) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
    EXPECT_TRUE(view2d.hasPicture);

    // The 3D view itself labels the image at its centre with the shared number panel (dark text).
    state.displayMode = 1;
    renderer.showImageNumbers = true;
    renderer.camera->set(180, 0, 0, 60);
    auto darkAroundCentre = [&] {
        renderer.render(&panorama, &view, &canvasImage, &all);
        int dark = 0;
        for (int y = 80; y < 100; ++y)
            for (int x = 170; x < 190; ++x)
                dark += qGray(canvasImage.pixel(x, y)) < 100 && qGreen(canvasImage.pixel(x, y)) < 120;
        return dark;
    };
    EXPECT_GT(darkAroundCentre(), 0);
    renderer.drawNumberLabel = nullptr;
    renderer.invalidate();
    EXPECT_EQ(darkAroundCentre(), 0);

    // A flat graphic at the canvas centre (pan 180) shows in the 3D view's Graphics mode.
    addRedGraphicAtTheCentre(20, 20, 0.1);
    editMode = EditModeGraphics;
    renderer.invalidate();
    renderer.render(&panorama, &view, &canvasImage, &all);
    EXPECT_EQ(canvasImage.pixel(180, 90) & 0xFFFFFF, 0xFF0000u);
}

// The 3D view of a multi-row scene shows its image where the 2D view does, also when the
// image reaches beyond the canvas (the camera's fov 60 is narrower than the image's height).
TEST_F(FlatView2DTest, TheThreeDViewOfAMultiRowSceneShowsItsImage)
{
    greenImageIn360x180View();
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    const QRect all(0, 0, 360, 180);
    Renderer3D renderer(&panorama, &view, &canvasImage, 1.0, &previewMode, &editMode);
    LayoutOverview overview(nullptr, 1.0);
    bindMultiRowViews(renderer, view2d, overview);
    view2d.showImageNumbers = false;
    for (int displayMode : {2, 1}) {
        state.displayMode = displayMode;
        renderer.camera->set(180, 0, 0, 60);
        renderer.render(&panorama, &view, &canvasImage, &all);
        EXPECT_EQ(canvasImage.pixel(180, 90) & 0xFFFFFF, 0x1EC80Au) << displayMode;
    }
}

// Where two images overlap, the later one lies in front, unless the earlier one is hovered.
TEST_F(FlatView2DTest, LaterOrHoveredImageLiesInFront)
{
    settings.multiRowCylindrical = 0;
    state.stage = 5;
    const PixelRgba8 colours[2] = {{255, 0, 0, 0}, {0, 0, 255, 0}}; // blue, red
    for (int i = 0; i < 2; ++i) {
        auto* image = new PanoImage(64, 48, PixelType::Rgba8);
        for (int y = 0; y < 48; ++y) std::fill_n(image->rowAs<PixelRgba8>(y), 64, colours[i]);
        auto* entry = new ImageEntry(image);
        entry->workingImage = std::make_unique<PanoImage>(*image);
        entry->params.yaw = 170 + 20 * i;
        entry->params.hfov = 60.0;
        insertImageEntry(panorama.images, entry, i);
        panorama.placedImages.push_back(entry);
    }
    view2d.showImageNumbers = false;
    canvas(360, 180, 0, 0);
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    LineDrawerQt drawer(&canvasImage);
    // One pixel a degree: the images cover x 140..200 and 160..220.
    for (auto [hovered, centre] : {std::pair{-1, 0xFF0000u}, std::pair{0, 0x0000FFu}, std::pair{1, 0xFF0000u}}) {
        SCOPED_TRACE(hovered);
        view.hoveredImage = hovered;
        view2d.invalidate();
        view2d.render(&canvasImage, &drawer);
        EXPECT_EQ(canvasImage.pixel(180, 90) & 0xFFFFFF, centre);
        EXPECT_EQ(canvasImage.pixel(150, 90) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(canvasImage.pixel(210, 90) & 0xFFFFFF, 0xFF0000u);
    }
}

TEST_F(FlatView2DTest, GraphicsModeOutlinesTheSelectedFlatGraphic)
{
    settings.multiRowCylindrical = 0;
    state.stage = 5;
    editMode = EditModeGraphics;
    view2d.showImageNumbers = false;
    panorama.graphics = std::make_unique<GraphicOverlayList>();
    GraphicOverlay g;
    g.entry = std::make_shared<ImageEntry>(new PanoImage(100, 50, PixelType::Rgba8));
    g.entry->selected = true;
    g.x = 0.5;
    g.y = 0.5;
    g.size = 0.2;
    panorama.graphics->items.push_back(g);
    canvas(360, 180, 0, 0);
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    LineDrawerQt drawer(&canvasImage);
    view2d.render(&canvasImage, &drawer);
    // 72 x 36 pixels around the centre: the top edge at row 72 from column 144 to 216.
    EXPECT_EQ(canvasImage.pixel(180, 72) & 0xFFFFFF, ViewColours::accent & 0xFFFFFF);
    EXPECT_EQ(canvasImage.pixel(144, 90) & 0xFFFFFF, ViewColours::accent & 0xFFFFFF);
    EXPECT_NE(canvasImage.pixel(180, 90) & 0xFFFFFF, ViewColours::accent & 0xFFFFFF);
}

TEST_F(FlatView2DTest, GraphicsAndRenderModesShowTheGraphicsPixels)
{
    settings.multiRowCylindrical = 0;
    state.stage = 5;
    view2d.showImageNumbers = false;
    addRedGraphicAtTheCentre(100, 50, 0.2);
    struct Case
    {
        int mode, documentW, documentH, scrollX, scrollY;
        int insideX, outsideX; // on row 90 of the 360 x 180 view
    };
    // The whole canvas shown: 72 x 36 pixels around the centre. Twice the size scrolled to its
    // centre: 144 x 72 pixels around the view's centre.
    const Case cases[] = {{EditModeRender, 360, 180, 0, 0, 210, 220}, {EditModeGraphics, 720, 360, 180, 90, 245, 255},
                          {EditModeNone, 360, 180, 0, 0, -1, 180}};
    for (const Case& k : cases) {
        editMode = k.mode;
        canvas(k.documentW, k.documentH, k.scrollX, k.scrollY);
        QImage canvasImage(360, 180, QImage::Format_RGB32);
        LineDrawerQt drawer(&canvasImage);
        view2d.invalidate();
        view2d.render(&canvasImage, &drawer);
        if (k.insideX >= 0) {
            EXPECT_EQ(canvasImage.pixel(180, 90) & 0xFFFFFF, 0xFF0000u) << k.mode;
            EXPECT_EQ(canvasImage.pixel(k.insideX, 90) & 0xFFFFFF, 0xFF0000u) << k.mode;
        }
        EXPECT_NE(canvasImage.pixel(k.outsideX, 90) & 0xFFFFFF, 0xFF0000u) << k.mode;
    }
}

// A blend step that paints the whole preview one colour and records the extent it was asked for.
class PaintStep : public QMRenderer::PreviewStep
{
public:
    int render(const QMRenderer::PreviewRequest& request, int, int, tbaseImageData& image,
               const std::atomic<int>&) override
    {
        asked = request.extent.extent;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.rowAs<PixelRgba8>(y)[x] = {40, 50, 60, 0};
        return QMRenderer::previewUpdated;
    }
    PanoExtent asked;
};

TEST_F(FlatView2DTest, BlendedModesShowTheJobsPreviewOfTheVisiblePart)
{
    settings.multiRowCylindrical = 0;
    state.stage = 5;
    view2d.showImageNumbers = false;
    previewMode = 8;
    auto* image = new PanoImage(16, 12, PixelType::Rgba8);
    auto* entry = new ImageEntry(image);
    entry->workingImage = std::make_unique<PanoImage>(*image);
    insertImageEntry(panorama.images, entry, 0);
    panorama.placedImages.push_back(entry);
    PaintStep step;
    panorama.previewJob = std::make_unique<QMRenderer::PreviewBlendJob>(step, nullptr, nullptr);
    canvas(720, 360, 180, 90);
    QImage canvasImage(120, 90, QImage::Format_RGB32);
    canvasImage.fill(0);
    LineDrawerQt drawer(&canvasImage);
    view2d.render(&canvasImage, &drawer);
    poolRender.waitAll();
    EXPECT_EQ(canvasImage.pixel(60, 45) & 0xFFFFFF, 0x3C3228u);
    // The job was asked for exactly the visible part: pan 90..150, tilt -45..0.
    EXPECT_DOUBLE_EQ(step.asked.panMin, 90.0);
    EXPECT_DOUBLE_EQ(step.asked.panMax, 150.0);
    EXPECT_DOUBLE_EQ(step.asked.tiltMin, -45.0);
    EXPECT_DOUBLE_EQ(view2d.shownExtent.panMin, 90.0);
    panorama.previewJob->cancelAndWait();
}


TEST_F(FlatView2DTest, AlignmentHighlightAveragesOverlaps)
{
    settings.multiRowCylindrical = 0;
    state.stage = 5;
    view2d.showImageNumbers = false;
    for (const std::uint8_t red : {200, 100}) {
        auto* image = new PanoImage(64, 48, PixelType::Rgba8);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image->rowAs<PixelRgba8>(y)[x] = {0, 0, red, 0};
        auto* entry = new ImageEntry(image);
        entry->workingImage = std::make_unique<PanoImage>(*image);
        entry->params.yaw = 180.0;
        entry->params.hfov = 60.0;
        insertImageEntry(panorama.images, entry, int(panorama.images.size()));
        panorama.placedImages.push_back(entry);
    }
    canvas(360, 180, 0, 0);
    QImage canvasImage(360, 180, QImage::Format_RGB32);
    LineDrawerQt drawer(&canvasImage);
    view2d.render(&canvasImage, &drawer);
    const int single = qRed(canvasImage.pixel(200, 90));
    EXPECT_TRUE(single == 200 || single == 100) << single;
    view2d.averageOverlaps = true; // a changed value re-renders
    view2d.render(&canvasImage, &drawer);
    EXPECT_NEAR(qRed(canvasImage.pixel(200, 90)), 150, 1);
}

} // namespace
} // namespace norv
