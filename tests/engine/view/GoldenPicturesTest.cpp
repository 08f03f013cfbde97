/*
 * Draws three small pictures into QImage canvases and compares them pixel by pixel with stored
 * PNGs. The crop and mask tests put a computed checker image into a document, set the renderer's
 * state by hand and render the full canvas once; the grid test draws straight through a line
 * drawer and needs no document. Each test ends in expectGolden, which in update mode overwrites
 * the reference instead of checking it, so such a run proves nothing about the drawing.
 */
#include "DialogTestDocument.h"
#include "FakeCanvasHost.h"

#include "engine/image/PixelTypes.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/CropRenderer.h"
#include "engine/view/FlatViewGeometry.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/MaskRenderer.h"
#include "engine/view/ViewColours.h"
#include "tests/engine/project/InertPanorama.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace norv {
namespace {

// Small pictures of the renderers' own examples, compared with the stored PNGs: a channel may
// differ by 2 and at most 1 % of the pixels may differ more (antialiasing rounding). With
// NORV_UPDATE_GOLDEN=1 the pictures are written instead.
void expectGolden(const QImage& picture, const char* name)
{
    const std::string path = std::string(NORV_VIEW_GOLDEN_DIR) + "/" + name + ".png";
    // Both pictures are brought to RGB32 before the comparison, so alpha plays no part and a PNG
    // loaded in another format still compares channel by channel.
    const QImage shown = picture.convertToFormat(QImage::Format_RGB32);
    if (std::getenv("NORV_UPDATE_GOLDEN")) {
        ASSERT_TRUE(shown.save(QString::fromStdString(path)));
        return;
    }
    QImage stored(QString::fromStdString(path));
    ASSERT_FALSE(stored.isNull()) << path;
    stored = stored.convertToFormat(QImage::Format_RGB32);
    // The loops below read both pictures at the same coordinates, so differing sizes must end the
    // check here.
    ASSERT_EQ(stored.size(), shown.size());
    int far = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb a = shown.pixel(x, y), b = stored.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            far += d > 2;
        }
    // Integer division rounds the allowance down: 48 x 40 = 1920 pixels allow 19 outliers, 120 x
    // 80 = 9600 allow 96.
    EXPECT_LE(far, shown.width() * shown.height() / 100) << name;
}

using Document = DialogTestDocument;

std::unique_ptr<PanoImage> checkerImage(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Squares of four pixels: (4, 0) gives 1 + 0, odd, so 200; (4, 4) gives 1 + 1, even,
            // so 90. The ramps fit a byte at the sizes used here (39 * 6 = 234, 31 * 7 = 217);
            // from x = 43 on the first would wrap.
            const std::uint8_t v = ((x / 4 + y / 4) % 2) ? 200 : 90;
            image->rowAs<PixelRgba8>(y)[x] = {v, std::uint8_t(x * 6), std::uint8_t(y * 7), 0};
        }
    return image;
}

TEST(GoldenPictures, CropDialogRing)
{
    setViewColorScheme(1);
    Document doc;
    auto image = checkerImage(32, 24);
    // Taken before release(), which leaves the unique_ptr null; the renderer must be given the
    // same image the entry holds.
    const tbaseImageData* shown = image.get();
    auto* entry = new ImageEntry(image.release());
    entry->params.circleCentreX = 0.55;
    entry->params.circleCentreY = 0.5;
    entry->params.circleRadius = 0.8;
    insertImageEntry(doc.panorama.images, entry, 0);
    FakeCanvasHost host(48, 40);
    CropRenderer renderer(&doc.panorama, &host);
    renderer.setImage(shown, 0);
    // QImage leaves new pixels uninitialised and nothing fills them here, so a repeatable picture
    // needs render to write the whole exposed rectangle, including the part the 32 x 24 image does
    // not reach.
    QImage canvas(48, 40, QImage::Format_RGB32);
    QRect exposed(0, 0, 48, 40);
    renderer.render(&canvas, &exposed);
    expectGolden(canvas, "crop_ring");
}

TEST(GoldenPictures, MaskCheckerboardBrushAndCross)
{
    setViewColorScheme(1);
    Document doc;
    auto image = checkerImage(40, 32);
    tbaseImageData* shown = image.get();
    insertImageEntry(doc.panorama.images, new ImageEntry(image.release()), 0);
    FakeCanvasHost host(48, 40);
    MaskRenderer renderer(&doc.panorama, &host);
    renderer.image = shown;
    renderer.tint = 0xFF00FF;
    renderer.brush.setSize(-1);
    renderer.brush.setSize(12);
    renderer.brush.stamp(*shown, 20, 16, true);
    // The stamp was made at size 12 in the middle of the 40 x 32 image; rendering happens with the
    // brush at size 10.
    renderer.brush.setSize(-1);
    renderer.brush.setSize(10);
    renderer.pointerPos[0] = 30;
    renderer.pointerPos[1] = 20;
    renderer.crossPos[0] = 10;
    renderer.crossPos[1] = 30;
    QImage canvas(48, 40, QImage::Format_RGB32);
    QRect exposed(0, 0, 48, 40);
    renderer.render(&canvas, &exposed);
    expectGolden(canvas, "mask_overlay");
}

TEST(GoldenPictures, CylindricalGridAndSeamCrossingOutline)
{
    // Two pixels per degree of pan: a view of pan 0..60 around the equator of the cylinder.
    QImage canvas(120, 80, QImage::Format_RGB32);
    canvas.fill(0x202020);
    LineDrawerQt drawer(&canvas);
    // 720 pixels for 360 degrees are two per degree, so 120 columns show 60 degrees. The equator
    // lies at 630 / 2 = 315, which the offset of 275 puts on row 40, the middle of the 80 rows.
    const FlatCanvas cylinder{720, 630, 0, 275};
    drawFlatViewGrid(2, cylinder, 0xC0C0C0, drawer, 120, 80, nullptr);
    // An image straddling longitude 0 (yaw 350, 50 degrees wide): only its part right of the seam
    // shows, and no edge runs across the view to its other half.
    ImageEntry entry(new PanoImage(60, 40, PixelType::Rgba8));
    entry.params.yaw = 350.0;
    entry.params.hfov = 50.0;
    drawImageOutline(2, defaultFlatExtent(2), cylinder, &entry, 2, 0xFFFF00, false, drawer, 120, 80);
    expectGolden(canvas, "grid_outline");
}

} // namespace
} // namespace norv
