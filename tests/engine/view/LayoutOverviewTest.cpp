/*
 * Lays out images as thumbnails, hit-tests them and renders them, checking the geometry and pixels
 * against small documents built in memory. A document starts as unconnected images; aligning it
 * adds yaws, placed images and one component of neighbouring pairs, which the layout, the quality
 * banner and the link labels then read. The overview is driven in a fixed order: the thumbnail
 * scale first, then the layout or the rectangles, then hit tests on the result. The binding tests
 * put the same overview behind a renderer and compare its output and document size with the
 * panorama's own values.
 */
#include "engine/view/LayoutOverview.h"

#include "GuiApplication.h"
#include "ViewTestSupport.h"

#include "engine/image/PixelTypes.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/MultiRowViewBinding.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <gtest/gtest.h>

#include <cstring>

namespace norv {
namespace {

// As a base of Document these are constructed before its panorama member and destroyed after it,
// so the pointers the panorama is given stay valid for its whole life.
struct Records
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

// A multi-row document of `count` images of w x h whose working images are plain grey.
struct Document : Records
{
    Document(int count, int w, int h) : panorama(u"test", 1, &state, &settings, &geo)
    {
        // Some tests draw text, and Qt's fonts need a QGuiApplication to exist first.
        ensureGuiApplication();
        for (int i = 0; i < count; ++i) {
            auto* image = new PanoImage(w, h, PixelType::Rgba8);
            for (int y = 0; y < h; ++y)
                std::memset(image->rowPointer(y), 0x40, std::size_t(w) * 4);
            // The fill above set all four bytes to 0x40, so the fourth channel is cleared again,
            // leaving colour 0x404040 with alpha 0. The renderer test looks for exactly that grey.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image->rowAs<PixelRgba8>(y)[x].a = 0;
            auto* entry = new ImageEntry(image);
            entry->params.hfov = 40.0;
            insertImageEntry(panorama.images, entry, i);
        }
    }
    ~Document()
    {
        // The components hold raw pointers to pairs and placedImages holds raw pointers to entries
        // of the image list. Both are emptied before the entries are released, so that nothing
        // still refers to them.
        panorama.matchGraph.components.clear();
        panorama.placedImages.clear();
        releaseImageList(panorama.images);
    }
    // Places images 0 .. n-1 at the yaws and links neighbours in one component.
    void align(const std::vector<double>& yaws, const std::vector<double>& residuals)
    {
        // Tests that want the plain rows set stage 4 themselves; stage 5 together with the
        // component below is what the aligned tests work on.
        state.stage = 5;
        for (std::size_t i = 0; i < yaws.size(); ++i) {
            panorama.images[i]->params.yaw = yaws[i];
            panorama.placedImages.push_back(panorama.images[i]);
        }
        ControlPointSet component;
        // Expects at least one residual fewer than yaws: three yaws read residuals 0 and 1.
        // Writing i + 1 < size instead of i < size - 1 keeps an empty list from wrapping around
        // the unsigned size.
        for (std::size_t i = 0; i + 1 < yaws.size(); ++i) {
            auto pair = std::make_unique<ImagePair>();
            pair->imageA = int(i);
            pair->imageB = int(i + 1);
            pair->rmsResidual = residuals[i];
            // The component only borrows the pair. Its address has to be taken before the move on
            // the next line, which leaves the local pointer null but does not relocate the pair.
            component.pairs.push_back(pair.get());
            panorama.matchGraph.pairs.push_back(std::move(pair));
        }
        component.rms = 0.5;
        panorama.matchGraph.components.push_back(component);
    }
    PanoramaMultiRow panorama;
};

TEST(LayoutOverview, RowsBeforeAlignment)
{
    Document doc(8, 196, 100);
    doc.state.stage = 4;
    LayoutOverview overview(nullptr, 1.0);
    overview.thumbnailsPerRow = 4;
    // Must run before rectangles are asked for. Images 196 wide need no reduction, as 196 plus a
    // gap of 4 gives the 200 pixel column pitch used below.
    overview.updateThumbnailScale(&doc.panorama);
    EXPECT_EQ(overview.thumbnailScale, 1.0);
    // With four per row, image 5 is in column 1 of row 1 (5 = 1 x 4 + 1).
    int r[4];
    overview.thumbnailRect(r, &doc.panorama, 5, 0);
    // Centre (1 x 200 + 98 + 4, 4 + 1 x 200 + 98) = (302, 302).
    EXPECT_EQ((r[0] + r[2]) / 2, 302);
    EXPECT_EQ((r[1] + r[3]) / 2, 302);
    EXPECT_EQ(r[2] - r[0], 196);
    EXPECT_EQ(r[3] - r[1], 100);
    EXPECT_EQ(overview.imageAt(r[0], r[1], &doc.panorama, 0, 0), 5);
    EXPECT_EQ(overview.imageAt(r[2], r[1], &doc.panorama, 0, 0), -1); // right edge excluded
    // The last two arguments are added to the point before the test. The rectangle starts at (204,
    // 252), so (194, 257) with offsets 10 and -5 becomes (204, 252) again and hits image 5.
    EXPECT_EQ(overview.imageAt(r[0] - 10, r[1] + 5, &doc.panorama, 10, -5), 5);
}

// Three of the four images are linked, so image 3 belongs to no component and must land in the
// band above graphTop, while the linked ones lie below it.
TEST(LayoutOverview, AlignedLayoutIsDeterministicAndPlacesTheUnassignedAbove)
{
    Document doc(4, 120, 80);
    doc.align({0.0, 30.0, 60.0}, {0.3, 1.2});
    LayoutOverview overview(nullptr, 1.0);
    overview.updateThumbnailScale(&doc.panorama);
    overview.layout(&doc.panorama);
    ASSERT_EQ(overview.positions.size(), 3u);
    EXPECT_TRUE(overview.isLayoutCurrent(&doc.panorama));
    for (const LayoutPoint& p : overview.positions) {
        EXPECT_TRUE(std::isfinite(p.x));
        EXPECT_GT(p.y, overview.graphTop);
    }
    EXPECT_LT(overview.positions[0].x, overview.positions[2].x); // yaw order survives the relaxation
    ASSERT_EQ(overview.unassigned.size(), 1u);
    EXPECT_EQ(overview.unassigned[0], 3);
    // unassignedSlot is indexed by image number and gives the position in unassigned, so the two
    // lists are inverse to each other. unassignedCentres is indexed by that slot, not by the
    // image.
    EXPECT_EQ(overview.unassignedSlot[3], 0);
    EXPECT_GT(overview.graphTop, 0);
    EXPECT_GT(overview.layoutWidth, 0);
    const LayoutPoint c = overview.unassignedCentres[0];
    EXPECT_EQ(overview.imageAt(int(c.x), int(c.y), &doc.panorama, 0, 0), 3);
    const LayoutPoint p1 = overview.positions[1];
    EXPECT_EQ(overview.imageAt(int(p1.x), int(p1.y), &doc.panorama, 0, 0), 1);

    // A second overview running the same steps must give exactly equal coordinates, without a
    // tolerance, so the relaxation may not depend on random numbers or on state left by an earlier
    // run.
    LayoutOverview again(nullptr, 1.0);
    again.updateThumbnailScale(&doc.panorama);
    again.layout(&doc.panorama);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again.positions[i].x, overview.positions[i].x);
        EXPECT_EQ(again.positions[i].y, overview.positions[i].y);
    }
    // A new pair makes the graph stale.
    doc.panorama.matchGraph.components[0].pairs.pop_back();
    // The component went from two pairs to one while the pair itself is still owned by
    // matchGraph.pairs. The change in the component is therefore enough to invalidate the stored
    // layout.
    EXPECT_FALSE(overview.isLayoutCurrent(&doc.panorama));
}

// The graph's banner rates only what was measured: pairs without a control point (a script
// without any) are grey with no word, a good fit is green, and a good fit over a field of view
// the images could not measure is neither green nor "Sehr gut" alone.
TEST(LayoutOverview, TheBannerRatesOnlyWhatWasMeasured)
{
    Document doc(3, 120, 80);
    doc.align({0.0, 30.0, 60.0}, {0.1, 0.1});
    doc.panorama.matchGraph.components[0].rms = 0.2;
    LayoutOverview overview(nullptr, 1.0);
    // The component already has a low rms of 0.2, yet no pair has any points, so the grey must
    // come from the missing points and not from the deviation.
    EXPECT_EQ(LayoutOverview::qualityColour(&doc.panorama), 0xA0A0A0u);
    EXPECT_TRUE(overview.qualityText(&doc.panorama).endsWith(QStringLiteral(": -"))) << overview.qualityText(&doc.panorama).toStdString();

    // The component points at these same pair objects, so giving each 12 points here is visible
    // through it as well.
    for (const auto& pair : doc.panorama.matchGraph.pairs) pair->points.resize(12);
    EXPECT_EQ(LayoutOverview::qualityColour(&doc.panorama), 0x00FF00u);
    EXPECT_TRUE(overview.qualityText(&doc.panorama).endsWith(QStringLiteral("Sehr gut")));

    doc.panorama.guessedFieldNote = "the field of view is a guess";
    const std::uint32_t guessed = LayoutOverview::qualityColour(&doc.panorama);
    // Colours are 0x00RRGGBB, so the shift leaves the red part. Pure green has red 0; demanding at
    // least 128 rules it out without fixing the exact shade.
    EXPECT_GE(guessed >> 16, 128u) << std::hex << guessed;
    EXPECT_TRUE(overview.qualityText(&doc.panorama).endsWith(QStringLiteral("Sehr gut (Blickfeld geschätzt)")));
}

TEST(LayoutOverview, LinkLabelsAreHitInclusiveOfTheirBorder)
{
    Document doc(3, 120, 80);
    doc.align({0.0, 40.0, 80.0}, {0.3, 2.5});
    QImage canvas(1200, 900, QImage::Format_RGB32);
    canvas.fill(0);
    LineDrawerQt drawer(&canvas);
    LayoutOverview overview(&canvas, 1.0);
    const int area[4] = {0, 0, 1200, 900};
    // No explicit layout call comes before this one: drawing has to bring the layout up to date
    // and fill linkLabels, one entry for each of the two pairs.
    overview.draw(&doc.panorama, nullptr, &canvas, area, &drawer);
    ASSERT_EQ(overview.linkLabels.size(), 2u);
    const LayoutOverview::LinkLabel label = overview.linkLabels[1];
    EXPECT_GT(label.right, label.left);
    int first = 0, second = 0;
    // Label 1 belongs to the pair of images 1 and 2, which come back through the reference
    // arguments. Unlike a thumbnail's, its right and bottom edges still count as hits, and one
    // pixel further misses and resets the image number to -1.
    EXPECT_EQ(overview.linkAt(label.right, label.bottom, &doc.panorama, first, second), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(overview.linkAt(label.right + 1, label.bottom, &doc.panorama, first, second), -1);
    EXPECT_EQ(first, -1);
    // The label box is filled white inside its frame.
    EXPECT_EQ(canvas.pixel(label.left + 2, label.top + 2) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(LayoutOverview, ThumbnailQuarterTurns)
{
    // Exact halves go to the even turn: 45 / 90 = 0.5 gives 0 and 135 / 90 = 1.5 gives 2. Negative
    // angles are wrapped into 0..3, so -90 becomes 3.
    EXPECT_EQ(quarterTurnForAngle(45.0), 0);
    EXPECT_EQ(quarterTurnForAngle(90.0), 1);
    EXPECT_EQ(quarterTurnForAngle(135.0), 2);
    EXPECT_EQ(quarterTurnForAngle(-135.0), 2);
    EXPECT_EQ(quarterTurnForAngle(-90.0), 3);

    // A 2 x 1 source (left red, right blue) turned clockwise into a 1 x 2 rectangle: the left
    // column becomes the top row.
    tbaseImageData image(2, 1, PixelType::Rgba8);
    // The pixel's fields are in the order blue, green, red, alpha, so 255 in third place is red.
    image.rowAs<PixelRgba8>(0)[0] = {0, 0, 255, 0};
    image.rowAs<PixelRgba8>(0)[1] = {255, 0, 0, 0};
    QImage canvas(1, 2, QImage::Format_RGB32);
    // The target reaches its rows through a plain callback and an untyped pointer, so the lambda
    // captures nothing and gets the canvas as its first argument.
    const ThumbnailTarget target{[](void* o, int y) { return static_cast<QImage*>(o)->scanLine(y); }, &canvas, 1, 2};
    const int rect[4] = {0, 0, 1, 2};
    drawThumbnail(image, target, rect, 1, 0x444444, nullptr);
    EXPECT_EQ(canvas.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(canvas.pixel(0, 1) & 0xFFFFFF, 0x0000FFu);
    // Three clockwise turns equal one anticlockwise turn, so the right, blue column now ends up on
    // top, over the earlier result.
    drawThumbnail(image, target, rect, 3, 0x444444, nullptr);
    EXPECT_EQ(canvas.pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
}


TEST(MultiRowViewBinding, TheRendererDrawsTheOverviewInDisplayModeZero)
{
    Document doc(6, 196, 100);
    doc.state.stage = 4;
    doc.state.displayMode = 0;
    for (ImageEntry* e : doc.panorama.images)
        e->workingImage = std::make_unique<PanoImage>(*e->loadedImage);
    ViewState view;
    view.panorama = &doc.panorama;
    view.projectState = &doc.state;
    view.viewportSize[0] = 900;
    view.viewportSize[1] = 600;
    int previewMode = 1, editMode = 0;
    QImage canvas(900, 600, QImage::Format_RGB32);
    const QRect all(0, 0, 900, 600);
    Renderer3D renderer(&doc.panorama, &view, &canvas, 1.0, &previewMode, &editMode);
    canvas.fill(0x123456);
    renderer.render(&doc.panorama, &view, &canvas, &all); // unbound: the mode falls back to the 3D view
    const QImage unbound = canvas.copy();

    FlatView2D flatView(&canvas, 1.0);
    LayoutOverview overview(&canvas, 1.0);
    // Until this call the renderer has no overview to use. Rendering once before and once after
    // it, on the same fill colour, shows that the thumbnails come from the binding.
    bindMultiRowViews(renderer, flatView, overview);
    canvas.fill(0x123456);
    renderer.render(&doc.panorama, &view, &canvas, &all);
    EXPECT_EQ(doc.panorama.overviewLayout[0], overview.thumbnailsPerRow);
    for (int image : {0, 4}) {
        int r[4];
        overview.thumbnailRect(r, &doc.panorama, image, 0);
        // A quarter of the way in, clear of the number label at the centre.
        const int x = r[0] + (r[2] - r[0]) / 4, y = (r[1] + r[3]) / 2;
        // The mask drops the top byte, which carries no colour in RGB32. The background 0x123456
        // differs from the thumbnail grey, so a match can only come from a drawn image.
        EXPECT_EQ(canvas.pixel(x, y) & 0xFFFFFF, 0x404040u) << image;
        EXPECT_NE(unbound.pixel(x, y) & 0xFFFFFF, 0x404040u) << image;
    }
}

// The size the document window scrolls over: the overview's in display mode 0 (thumbnails per
// row from the canvas width: 1000 / (196 + 4) = 5, never below 4), the panorama's own otherwise.
TEST(MultiRowViewBinding, DocumentSizeFollowsTheDisplayMode)
{
    Document doc(6, 196, 100);
    doc.state.stage = 4;
    ViewState view;
    view.panorama = &doc.panorama;
    view.projectState = &doc.state;
    int previewMode = 1, editMode = 0;
    QImage canvas(1000, 600, QImage::Format_RGB32);
    Renderer3D renderer(&doc.panorama, &view, &canvas, 1.0, &previewMode, &editMode);
    renderer.canvasWidth = 1000;
    FlatView2D flatView(&canvas, 1.0);
    LayoutOverview overview(&canvas, 1.0);
    bindMultiRowViews(renderer, flatView, overview);
    struct Case
    {
        // A width of 300 would fit only 300 / 200 = 1 thumbnail and is raised to 4. In modes 1 and
        // 2 a width of 1000 would give 5, so a remaining 4 shows that the overview was not
        // consulted.
        int displayMode, canvasWidth, perRow;
    } cases[] = {{0, 1000, 5}, {0, 300, 4}, {1, 1000, 4}, {2, 1000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayMode * 10000 + c.canvasWidth);
        doc.state.displayMode = c.displayMode;
        // The cases share one panorama, and the first leaves 5 here, so the value is reset each
        // time.
        doc.panorama.overviewLayout[0] = 4;
        renderer.canvasWidth = c.canvasWidth;
        int size[2] = {-1, -1}, own[2];
        renderer.documentSize(&view, size);
        EXPECT_EQ(doc.panorama.overviewLayout[0], c.perRow);
        // Read after documentSize, because that call may just have changed the thumbnails per row.
        doc.panorama.canvasSize(own);
        EXPECT_EQ(size[0], own[0]);
        EXPECT_EQ(size[1], own[1]);
    }
    // Not a multi-row panorama: no size.
    viewtest::FakePanorama single;
    // The view still refers to the multi-row document, so the zero size follows from the
    // renderer's own panorama. Starting from -1 shows that both values are really written.
    renderer.panorama = &single;
    int size[2] = {-1, -1};
    renderer.documentSize(&view, size);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 0);
}

TEST(DrawImageNumberLabel, ShowsIndexPlusOneAndSkipsFarLabels)
{
    ensureGuiApplication();
    // The label fonts have to be set up before boldLabelFont is used below.
    initLabelFonts(1.0);
    QImage canvas(100, 60, QImage::Format_RGB32);
    canvas.fill(0x000080);
    LineDrawerQt drawer(&canvas);
    QPainter painter(&canvas);
    painter.setFont(boldLabelFont());
    const int far[4] = {250, 10, 270, 30}; // more than 100 pixels right of the canvas
    drawImageNumberLabel(&painter, drawer, far, 0);
    const int near[4] = {40, 20, 60, 40};
    drawImageNumberLabel(&painter, drawer, near, 0);
    painter.end();
    // A white panel centred in the rectangle with dark text in it; the rest untouched.
    int light = 0, dark = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 40; x < 60; ++x) {
            const QRgb p = canvas.pixel(x, y);
            // White over the background gives red 255 x 159 / 256, about 158. The bare background
            // has red 0 but blue 128, so it counts neither as light nor, on the next line, as
            // dark; only text pixels do.
            light += qRed(p) > 120; // white blended at 159 of 256
            dark += qRed(p) < 60 && qBlue(p) < 60;
        }
    EXPECT_GT(light, 100);
    EXPECT_GT(dark, 3);
    EXPECT_EQ(canvas.pixel(5, 5) & 0xFFFFFF, 0x000080u);
    EXPECT_EQ(canvas.pixel(99, 20) & 0xFFFFFF, 0x000080u);
}

} // namespace
} // namespace norv
