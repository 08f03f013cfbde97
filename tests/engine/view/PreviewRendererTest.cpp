#include "engine/view/PreviewRenderer.h"

#include "ViewTestSupport.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/view/EditState.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QRect>
#include <gtest/gtest.h>

namespace norv {
namespace {

using viewtest::FakeHost;
using viewtest::FakePanorama;

void fillImage(PanoImage& image, PixelRgba8 p)
{
    for (int y = 0; y < image.height(); ++y) std::fill_n(image.rowAs<PixelRgba8>(y), image.width(), p);
}

PixelRgba8 at(const QImage& canvas, int x, int y) { return reinterpret_cast<const PixelRgba8*>(canvas.constScanLine(y))[x]; }

struct PreviewScene
{
    FakeHost host;
    FakePanorama panorama;
    EditState edit;
    ViewState view;
    QImage canvas{120, 60, QImage::Format_RGB32};
    std::unique_ptr<PreviewRenderer> renderer;

    PreviewScene()
    {
        viewtest::ensureGuiApplication();
        setViewColorScheme(0);
        edit.bind(&panorama, panorama.state);
        view.panorama = &panorama;
        view.editState = &edit;
        view.projectState = panorama.state;
        view.viewportSize[0] = 120;
        view.viewportSize[1] = 60;
        renderer = std::make_unique<PreviewRenderer>(&panorama, &canvas, 1.0);
    }
    void paint()
    {
        const QRect all(0, 0, canvas.width(), canvas.height());
        renderer->render(&panorama, &view, &canvas, &all);
    }
};

TEST(PreviewRenderer, OverlappingImagesMixUntilTheBlendDataExist)
{
    struct Case
    {
        int stage;
        PixelRgba8 overlap;
    } cases[] = {{5, {60, 80, 100, 0}}, {9, {20, 40, 60, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        PreviewScene s;
        ImageEntry* a = s.panorama.addImage(40, 20);
        ImageEntry* b = s.panorama.addImage(40, 20);
        fillImage(*a->workingImage, {20, 40, 60, 0});
        fillImage(*b->workingImage, {100, 120, 140, 0});
        b->workingImage->placement.stripX = 30;
        s.panorama.state->stage = c.stage;
        s.paint();
        const PixelRgba8 left = at(s.canvas, 10, 5), mid = at(s.canvas, 35, 5), right = at(s.canvas, 60, 5);
        EXPECT_EQ(left.b, 20);
        EXPECT_EQ(right.b, 100);
        EXPECT_EQ(mid.b, c.overlap.b);
        EXPECT_EQ(mid.g, c.overlap.g);
        EXPECT_EQ(mid.r, c.overlap.r);
        EXPECT_EQ(at(s.canvas, 100, 5).a, 255); // nothing drawn there: background, still empty
        EXPECT_EQ(at(s.canvas, 100, 5).b, 0xFF);
    }
}

TEST(PreviewRenderer, ImagesLandAtTheirStripPositionsAtTheZoom)
{
    PreviewScene s;
    ImageEntry* a = s.panorama.addImage(40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) a->workingImage->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), 7, 0};
    a->workingImage->placement.stripX = 10;
    a->workingImage->placement.stripY = 4;
    FakeHost::horizontal().value = 3;
    FakeHost::vertical().value = 1;
    s.paint();
    // Strip (x, y) lands on (x - 3, y - 1): image pixel (5, 2) is strip (15, 6).
    EXPECT_EQ(at(s.canvas, 12, 5).b, 5);
    EXPECT_EQ(at(s.canvas, 12, 5).g, 2);

    FakeHost::horizontal().value = 0;
    FakeHost::vertical().value = 0;
    s.view.zoomLevel = -1; // 2:1: each image pixel covers 2 x 2 canvas pixels
    s.paint();
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const PixelRgba8 p = at(s.canvas, 2 * (10 + 3) + dx, 2 * (4 + 1) + dy);
            EXPECT_EQ(p.b, 3);
            EXPECT_EQ(p.g, 1);
        }
}

TEST(PreviewRenderer, TransparentSourcePixelsNeverOverwrite)
{
    PreviewScene s;
    ImageEntry* a = s.panorama.addImage(40, 20);
    ImageEntry* b = s.panorama.addImage(40, 20);
    fillImage(*a->workingImage, {20, 40, 60, 0});
    fillImage(*b->workingImage, {100, 120, 140, 255});
    s.panorama.state->stage = 5;
    s.paint();
    EXPECT_EQ(at(s.canvas, 10, 5).b, 20);
    EXPECT_EQ(at(s.canvas, 10, 5).a, 0);
}

TEST(PreviewRenderer, ResultImageIsShownAtTheZoomAndOnlyInsideTheCanvas)
{
    PreviewScene s;
    s.panorama.resultImage = std::make_unique<QMRenderer::StreamImage>(200, 100, PixelType::Rgba8);
    for (int y = 0; y < 100; ++y) {
        QMRenderer::RowPin row(*s.panorama.resultImage, y, false, currentWorkerIndex());
        auto* p = reinterpret_cast<PixelRgba8*>(row.data());
        for (int x = 0; x < 200; ++x) p[x] = {std::uint8_t(x), std::uint8_t(y), 9, 0};
    }
    s.view.zoomLevel = 1; // 1:2
    const QRect beyond(-10, -10, 500, 500);
    s.renderer->render(&s.panorama, &s.view, &s.canvas, &beyond);
    EXPECT_EQ(at(s.canvas, 30, 20).b, 60);
    EXPECT_EQ(at(s.canvas, 30, 20).g, 40);
    // 100 canvas columns show the result; beyond them the background stays empty.
    EXPECT_EQ(at(s.canvas, 99, 5).b, 198);
    EXPECT_EQ(at(s.canvas, 110, 5).a, 255);
    s.panorama.resultImage.reset();
}

} // namespace
} // namespace norv
