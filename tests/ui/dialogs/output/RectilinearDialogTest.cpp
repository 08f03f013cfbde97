/*
 * Drives the dialog the way a user does, through fields, buttons, wheel and mouse events, and
 * checks labels, rendered pixels and stored settings. Most tests build a small gradient panorama,
 * hand it over with showWith, enter a view with typeView and then render or read the preview. The
 * current view is the static RectilinearDialog::currentView, and start values and last-used views
 * sit in global settings, so the fixture resets these before each of its tests. The dialog gets
 * the panorama as a bare pointer, so the tests create the panorama first and let it outlive the
 * dialog.
 */
#include "ui/dialogs/output/RectilinearDialog.h"

#include "engine/geometry/ProjectionWrap360.h"
#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/PanoDocument.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/document/PaintCanvas.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using norv::QMRenderer::ProjectionWrap360;
using norv::QMRenderer::StreamImage;

// Degrees to radians. The engine takes the panorama's extent in radians, while the dialog and
// setView work in degrees.
constexpr double rad = 3.14159265358979323846 / 180.0;

// An equirectangular panorama whose red and green channels tell the column and the row.
std::unique_ptr<StreamImage> gradientPanorama(int width, int height)
{
    // Both sides must be at least 2, because the gradients divide by width - 1 and height - 1.
    auto image = std::make_unique<StreamImage>(width, height, norv::PixelType::Rgba8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->lockRow(y, false, 0);
        for (int x = 0; x < width; ++x) {
            // Byte 0 mixes both coordinates and wraps at 256, changing by 7 per column and 3 per
            // row, so that a shift by a single pixel shows up in a byte comparison.
            row[4 * x] = std::uint8_t((x * 7 + y * 3) & 255);
            // Runs from 0 in the top row to 255 in the bottom one. With 360 rows, row 140 gives
            // 140 * 255 / 359 = 99, which a test turns back into a row.
            row[4 * x + 1] = std::uint8_t(y * 255 / (height - 1));
            row[4 * x + 2] = std::uint8_t(x * 255 / (width - 1));
            row[4 * x + 3] = 0;
        }
        image->unlockRow(y);
    }
    return image;
}

// Rendering adds to the last-used views and closing a dialog writes the app settings. Left in
// place, one test's traces would change the list counts and start values that the next test
// expects.
class RectilinearDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // All of appSettings is copied, but of programSettings only the four last-used places. A
        // test that changes another field of programSettings has to put it back itself.
        savedApp = norv::appSettings;
        for (int i = 0; i < 4; ++i) savedLastUsed[i] = norv::programSettings.form.projectionLastUsed[i];
        // Clears the places, so that the list counts in the tests start from nothing.
        for (auto& v : norv::programSettings.form.projectionLastUsed) v = norv::ViewPreset{};
        norv::appSettings.projectionInterpolation = 0;
        // With 0 here the valid-area box starts unchecked, and the view is not pulled inside the
        // panorama until a test asks for it.
        norv::appSettings.checkConstraints = 0;
        norv::appSettings.convergingVerticals = 0;
        // The view is static and outlives each dialog. Without the reset, a new dialog could start
        // from the view of an earlier test instead of the defaults. TearDown need not restore it,
        // since the next SetUp resets it anyway.
        RectilinearDialog::currentView = norv::ViewPreset{};
    }
    void TearDown() override
    {
        norv::appSettings = savedApp;
        for (int i = 0; i < 4; ++i) norv::programSettings.form.projectionLastUsed[i] = savedLastUsed[i];
    }

    // Types the view into the planar fields and takes it over at once, as the edit timer would.
    static void typeView(RectilinearDialog& dialog, double pan, double tilt, double hfov, int width, int height)
    {
        dialog.panEdit->setValue(pan);
        dialog.tiltEdit->setValue(tilt);
        dialog.hfovEdit->setValue(hfov);
        dialog.widthEdit->setValue(width);
        dialog.heightEdit->setValue(height);
        // A changed field starts the timer rather than applying the view at once. Spin boxes
        // report only real changes, so at least one value must differ from what the fields hold,
        // or this check can fail.
        EXPECT_TRUE(dialog.editTimer.isActive());
        // Calling the slot directly spares the wait, and currentView and the labels are up to date
        // when typeView returns.
        dialog.editTimerTimer();
    }

    // Hands the dialog the panorama with no project behind it, as the whole sphere or as a
    // cylindrical part 120 degrees wide and 60 high, and shows it (at `size` when given).
    static void showWith(RectilinearDialog& dialog, StreamImage* panorama, bool wholeSphere,
                         QSize size = QSize())
    {
        // The arguments are the width in degrees and then the lowest and highest tilt. Without a
        // stored view the pan starts at half the width, which is 180 here and 60 for the partial
        // panorama.
        if (wholeSphere)
            dialog.setPanorama(panorama, 360.0, -90.0, 90.0, true, true, nullptr, nullptr, nullptr, nullptr);
        else
            dialog.setPanorama(panorama, 120.0, -30.0, 30.0, false, false, nullptr, nullptr, nullptr, nullptr);
        // The size has to be set before the show, so that the first layout and the preview already
        // use it.
        if (size.isValid()) dialog.resize(size);
        dialog.show();
        // Delivers the pending show, resize and paint events, without which the geometry read by
        // the tests would not be settled.
        QApplication::processEvents();
    }

    norv::AppSettings savedApp;
    norv::ViewPreset savedLastUsed[4];
};

TEST(RectilinearInterpolation, ListIndexAndKindMapBothWays)
{
    // Kinds 2 and 5 are left out, so row and kind drift apart: row 2 is kind 3, row 4 is kind 6
    // and row 10 is kind 12. The loop bound must follow the length of this array.
    const int kinds[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(RectilinearDialog::indexToInterpolationKind(i), kinds[i]);
        EXPECT_EQ(RectilinearDialog::interpolationKindToIndex(kinds[i]), i);
    }
    // Kinds the list does not offer show the normal bicubic.
    for (int kind : {2, 5, 13, -1}) EXPECT_EQ(RectilinearDialog::interpolationKindToIndex(kind), 1) << kind;
    // A row beyond the end of the list falls back to kind 1, just as an unknown kind falls back to
    // row 1.
    EXPECT_EQ(RectilinearDialog::indexToInterpolationKind(40), 1);
}

// The full-size render is the engine's view render of the same pan, tilt and angle of view, and
// its centre shows the panorama's pixel in that direction.
TEST_F(RectilinearDialogTest, RenderMatchesTheEnginesViewOfTheSameAngles)
{
    // Two pixels per degree in both directions, so angles turn into columns and rows by doubling
    // them.
    auto panorama = gradientPanorama(720, 360);
    RectilinearDialog dialog;
    showWith(dialog, panorama.get(), true);
    // No stored view: pan at half the range, the angle of view at most 90 degrees.
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, 180.0);
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.fov, 90.0);
    EXPECT_EQ(dialog.panoramaLabel->text(), "Ausgangsgröße: 720 x 360 Pixel");

    dialog.interpolationBox->setCurrentIndex(1); // "Bikubisch (normal)"
    typeView(dialog, 100.0, 20.0, 70.0, 320, 200);
    EXPECT_EQ(dialog.destLabel->text(), "Ergebnis: 320 x 200 Pixel");
    EXPECT_EQ(dialog.tabWidget->count(), 1) << "no result tab before the first render";
    dialog.renderButton->click();
    StreamImage* picture = dialog.renderedPicture();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width(), 320);
    ASSERT_EQ(picture->height(), 200);
    // The first render adds the result tab behind the input tab and brings it to the front.
    EXPECT_EQ(dialog.tabWidget->indexOf(dialog.resultSheet), 1);
    EXPECT_EQ(dialog.tabWidget->currentWidget(), dialog.resultSheet);

    // Left, right, bottom and top of the same whole sphere that showWith passes in degrees.
    const double extent[4] = {0.0, 360.0 * rad, -90.0 * rad, 90.0 * rad};
    ProjectionWrap360 engine(panorama.get(), 1, nullptr, extent, int(norv::ProjectionKind::Spherical));
    engine.setOutputKind(int(norv::ProjectionKind::Rectilinear));
    // The dialog runs with the valid-area option off, so the reference must not pull its view
    // inside the panorama either.
    engine.constrainView = false;
    engine.setView(100.0, 20.0, 0.0, 70.0);
    engine.setOutputSize(320, 200);
    // The test owns the reference image and frees it, while the rendered picture stays with the
    // dialog.
    std::unique_ptr<StreamImage> reference(engine.renderToStream(1));
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(reference->height(), 200);
    // The differing bytes are counted, all four channels included, and checked once. One
    // expectation per byte could print up to 320 * 4 * 200 = 256000 failures.
    int differing = 0;
    for (int y = 0; y < 200; ++y) {
        const std::uint8_t* a = picture->lockRow(y, true, 0);
        const std::uint8_t* b = reference->lockRow(y, true, 0);
        for (int x = 0; x < 320 * 4; ++x) differing += a[x] != b[x];
        picture->unlockRow(y);
        reference->unlockRow(y);
    }
    EXPECT_EQ(differing, 0);

    // Pan 100 is column 200 of 720 (red 70); the tilt of 20 degrees is 40 rows from the horizon.
    const std::uint8_t* centre = picture->lockRow(100, true, 0) + 4 * 160;
    // 200 * 255 / 719 is 70 in whole numbers. One step of this channel spans almost three columns,
    // and with an even width the centre falls between two pixels, hence the tolerance of 2.
    EXPECT_NEAR(centre[2], 200 * 255 / 719, 2);
    // Undoes the row gradient: a byte of 99 becomes 99 * 359 / 255 = 139.4, so row 139, which is
    // 41 rows from the horizon and within the tolerance.
    const int row = int(std::lround(centre[1] * 359 / 255.0));
    // The absolute value accepts 40 rows on either side of the horizon, so this checks the size of
    // the tilt but not its direction.
    EXPECT_NEAR(std::abs(row - 180), 40, 2);
    picture->unlockRow(100);
}

TEST_F(RectilinearDialogTest, ValidAreaPullsTheViewInAndCutsTheRows)
{
    // 120 degrees wide, 60 high, cylindrical: a partial panorama.
    auto panorama = gradientPanorama(600, 300);
    RectilinearDialog dialog;
    showWith(dialog, panorama.get(), false);
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, 60.0);
    EXPECT_FALSE(dialog.planarValidBox->isChecked());
    // A 400 x 600 view 60 degrees wide reaches atan(1.5 * tan 30) = about 41 degrees up and down,
    // more than the 30 the panorama covers. With the option off the full 600 rows stay.
    typeView(dialog, 60.0, 0.0, 60.0, 400, 600);
    EXPECT_EQ(dialog.destLabel->text(), "Ergebnis: 400 x 600 Pixel");

    // Taller than the panorama: only the covered rows remain.
    dialog.planarValidBox->setChecked(true);
    typeView(dialog, 60.0, 25.0, 60.0, 400, 600);
    // Pulled back inside the covered rows, and fewer rows than asked for.
    EXPECT_LT(RectilinearDialog::currentView.tilt, 25.0);
    int rows = 0;
    // The label is the only source for the cut height. The assertion stops the test if the text
    // does not match, as rows would stay 0 and the later comparisons would mislead.
    ASSERT_EQ(std::sscanf(dialog.destLabel->text().toUtf8().constData(), "Ergebnis: 400 x %d Pixel", &rows), 1);
    EXPECT_LT(rows, 600);
    EXPECT_GT(rows, 100);
    dialog.renderButton->click();
    ASSERT_NE(dialog.renderedPicture(), nullptr);
    // The height announced in the label and the one really rendered must agree, whatever the cut
    // came to.
    EXPECT_EQ(dialog.renderedPicture()->height(), rows);

    // Keystoning hides the area option and leaves the view unconstrained.
    dialog.keystoningBox->setChecked(true);
    EXPECT_TRUE(dialog.planarValidBox->isHidden());
    EXPECT_EQ(RectilinearDialog::currentView.projection, 256);
}

// The list compares by the last-used-view rule: an empty place holds no view, and a field that
// is no number equals any value.
TEST_F(RectilinearDialogTest, LastUsedListComparesByTheViewRule)
{
    RectilinearDialog dialog;
    // A reference, so the check below sees what the dialog writes into the first place.
    const norv::ViewPreset& first = norv::programSettings.form.projectionLastUsed[0];
    RectilinearDialog::currentView = norv::ViewPreset{}; // the stored defaults of an empty place
    // The pushed view has the same field values as an empty place and must still be listed. A
    // comparison by values alone would take it for a duplicate and leave the count at 0.
    dialog.pushLastUsedView();
    EXPECT_TRUE(first.valid);
    EXPECT_EQ(dialog.lastUsedBox->count(), 1);
    // NaN is unequal even to itself, so a plain comparison would list this view a second time.
    RectilinearDialog::currentView.fov = std::numeric_limits<double>::quiet_NaN();
    dialog.pushLastUsedView();
    EXPECT_EQ(dialog.lastUsedBox->count(), 1);
    // The angle of view is still NaN but the pan now differs. NaN matches any value in its own
    // field only and does not make whole views equal.
    RectilinearDialog::currentView.pan = 30;
    dialog.pushLastUsedView();
    EXPECT_EQ(dialog.lastUsedBox->count(), 2);
}

TEST_F(RectilinearDialogTest, LastUsedViewsZoomWheelAndSettings)
{
    auto panorama = gradientPanorama(360, 180);
    RectilinearDialog dialog;
    showWith(dialog, panorama.get(), true, QSize(900, 700));
    typeView(dialog, 10.0, 0.0, 50.0, 40, 30);
    dialog.renderButton->click();
    dialog.renderButton->click();
    EXPECT_EQ(dialog.lastUsedBox->count(), 1) << "the same view is listed once";
    EXPECT_EQ(dialog.lastUsedBox->itemText(0), "Planar, 10°/0°, FoV: 50°");
    typeView(dialog, 20.0, 0.0, 50.0, 40, 30);
    dialog.renderButton->click();
    ASSERT_EQ(dialog.lastUsedBox->count(), 2);
    EXPECT_EQ(dialog.lastUsedBox->itemText(0), "Planar, 20°/0°, FoV: 50°");
    // The newest view is at row 0, so row 1 is the earlier one with pan 10. Choosing it writes
    // that view back to currentView.
    dialog.lastUsedBox->setCurrentIndex(1);
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, 10.0);

    // Result zoom from 7:1 to 1:10.
    for (int i = 0; i < 10; ++i) dialog.zoomInButton->click();
    EXPECT_EQ(dialog.zoomLabel->text(), "Ansicht: 7:1");
    for (int i = 0; i < 20; ++i) dialog.zoomOutButton->click();
    EXPECT_EQ(dialog.zoomLabel->text(), "Ansicht: 1:10");
    dialog.rSizeButton->click();
    EXPECT_EQ(dialog.zoomLabel->text(), "Ansicht: 1:1");

    // One wheel notch over the preview narrows the angle of view by 2 degrees.
    dialog.tabWidget->setCurrentWidget(dialog.previewSheet);
    QApplication::processEvents();
    dialog.renderPreview();
    const QRect view = dialog.previewViewRect();
    ASSERT_FALSE(view.isEmpty());
    const QPointF centre = view.center();
    const double before = RectilinearDialog::currentView.fov;
    // Qt counts wheel angles in eighths of a degree, and 120 of them (15 degrees) is one notch of
    // a common mouse.
    QWheelEvent notch(centre, QPointF(dialog.preview->mapToGlobal(centre.toPoint())), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(dialog.preview, &notch);
    // The view chosen from the list has 50 degrees, so one notch leaves 48.
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.fov, before - 2.0);
    // The preview keeps the target's aspect.
    EXPECT_NEAR(double(view.width()) / view.height(), 40.0 / 30.0, 0.05);

    // Closing stores the interpolation, the area option and the keystoning.
    dialog.interpolationBox->setCurrentIndex(10);
    dialog.planarValidBox->setChecked(true);
    // Hiding alone stores the settings, with no button needed.
    dialog.hide();
    EXPECT_EQ(norv::appSettings.projectionInterpolation, 12);
    EXPECT_EQ(norv::appSettings.checkConstraints, 1);
    EXPECT_EQ(norv::appSettings.convergingVerticals, 0);
}

TEST_F(RectilinearDialogTest, LittlePlanetTabAndFieldOfViewMode)
{
    auto panorama = gradientPanorama(360, 180);
    {
        // The inner scope ends the first dialog before the second one is built, since both work on
        // the same static view.
        RectilinearDialog dialog;
        showWith(dialog, panorama.get(), true);
        dialog.projectionWidget->setCurrentWidget(dialog.littlePlanetTab);
        EXPECT_EQ(RectilinearDialog::currentView.projection, 8);
        EXPECT_TRUE(dialog.qualityLabel->isHidden());
        dialog.lpZoomEdit->setValue(10.5);
        // typeView would also write the planar fields, so the timer's slot is called directly
        // here.
        dialog.editTimerTimer();
        // 10.5 is a tie: rounding half to even would give 10. The list entry below shows the same
        // 11.
        EXPECT_EQ(dialog.planetZoom->value(), 11) << "the slider shows the zoom rounded half up";
        dialog.widthEdit->setValue(64);
        dialog.heightEdit->setValue(64);
        dialog.editTimerTimer();
        dialog.renderButton->click();
        ASSERT_NE(dialog.renderedPicture(), nullptr);
        EXPECT_EQ(dialog.renderedPicture()->width(), 64);
        EXPECT_EQ(dialog.lastUsedBox->itemText(0), "LittlePlanet, 180°/90°, Zoom: 11");
    }
    RectilinearDialog dialog;
    dialog.setPanorama(panorama.get(), 360.0, -90.0, 90.0, true, true, nullptr, nullptr, nullptr, nullptr);
    // An 800 x 400 target, pan 30 and a wish for 150 degrees with limits of 20 and 100, so the
    // angle of view ends at 100.
    dialog.enterFieldOfViewMode(800, 400, 30.0, 0.0, 150.0, 20.0, 100.0);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), "Sichtfeld einstellen...");
    EXPECT_EQ(dialog.projectionWidget->indexOf(dialog.littlePlanetTab), -1);
    EXPECT_TRUE(dialog.renderButton->isHidden());
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.fov, 100.0) << "clamped to the viewer's limits";
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, 30.0);
    // The angle does not scale with the height, its tangent does. At 2:1 the vertical angle is 2 *
    // atan(tan 50 / 2), about 61.6 degrees, and not 50.
    EXPECT_EQ(dialog.vertFOVLabel->text(),
              QString("Vert. Bildwinkel (VFOV): %1").arg(2 * std::atan(std::tan(50 * rad) / 2) / rad, 0, 'f', 2));
}

TEST_F(RectilinearDialogTest, PreviewIsFramedAndShowsTheBackgroundBeyondThePanorama)
{
    // The fixture does not save this field, so the test keeps the old value and puts it back at
    // the end.
    const int savedScheme = norv::programSettings.form.workSpaceProfile;
    norv::programSettings.form.workSpaceProfile = 1;
    auto panorama = gradientPanorama(600, 300);
    RectilinearDialog dialog;
    showWith(dialog, panorama.get(), false, QSize(900, 700));
    // Looking at the panorama's left edge: the left half of the view has no pixels.
    typeView(dialog, 0.0, 0.0, 60.0, 400, 300);
    // Pan 0 with a 60 degree view looks from -30 to 30, and the panorama begins at 0. So the left
    // half is background and the right half is picture.
    const QRect view = dialog.previewViewRect();
    ASSERT_GT(view.width(), 20);
    // The painted buffer is read directly, so the result does not depend on what a window system
    // shows.
    const QImage& canvas = dialog.preview->backBuffer;
    const int y = view.center().y();
    // The mask drops the alpha byte. The point lies two pixels inside the view to keep clear of
    // the frame.
    EXPECT_EQ(canvas.pixel(view.left() + 2, y) & 0xffffff, 0x444444u);
    const QRgb inside = canvas.pixel(view.right() - 2, y);
    EXPECT_NE(inside & 0xffffff, 0x444444u);
    // The row gradient gives 150 * 255 / 299 = 127 at the horizon, so a bound of 100 leaves room
    // for small shifts.
    EXPECT_GT(qGreen(inside), 100) << "a row near the horizon";
    // Read from the palette, so the check holds under any desktop theme. The frame lies one pixel
    // outside the view rectangle.
    const QRgb frame = dialog.previewSheet->palette().color(QPalette::Shadow).rgb();
    EXPECT_EQ(canvas.pixel(view.left() - 1, y), frame);
    EXPECT_EQ(canvas.pixel(view.left() + 5, view.top() - 1), frame);
    // White around the frame, on the side where the fitted view leaves room.
    const QPoint outside = view.top() >= 3 ? QPoint(view.center().x(), view.top() - 3) : QPoint(view.left() - 3, y);
    ASSERT_TRUE(canvas.rect().contains(outside));
    EXPECT_EQ(canvas.pixel(outside) & 0xffffff, 0xffffffu);
    EXPECT_NEAR(double(view.width()) / view.height(), 4.0 / 3.0, 0.02);
    norv::programSettings.form.workSpaceProfile = savedScheme;
}

TEST_F(RectilinearDialogTest, DragTurnsTheViewTowardsThePointerOnlyFromInsideTheView)
{
    auto panorama = gradientPanorama(360, 180);
    RectilinearDialog dialog;
    showWith(dialog, panorama.get(), true, QSize(900, 700));
    // Starts close to both limits, one degree before the pan wraps and ten before the tilt ends,
    // so a single step can show the pan's wrap and that the tilt stays in range.
    typeView(dialog, 359.0, 80.0, 90.0, 400, 300);
    const QRect view = dialog.previewViewRect();
    ASSERT_FALSE(view.isEmpty());
    const QPoint press = view.center();

    // A press outside the view, or with the right button, starts no drag.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(view.left() - 5, -5), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
    dialog.previewMouseDown(&outside);
    // The running refresh timer is the sign that a drag has begun.
    EXPECT_FALSE(dialog.refreshTimer.isActive());
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(press), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    dialog.previewMouseDown(&right);
    EXPECT_FALSE(dialog.refreshTimer.isActive());

    QMouseEvent left(QEvent::MouseButtonPress, QPointF(press), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    dialog.previewMouseDown(&left);
    EXPECT_TRUE(dialog.refreshTimer.isActive());
    // With the timer stopped, the steps below come from the test's own calls and not from the
    // event loop.
    dialog.refreshTimer.stop();
    // The pointer 300 pixels right and below: the pan turns on past 360 from 0 again, and the tilt
    // goes down and stops at 90 (how far each turns depends on the time between the steps).
    QCursor::setPos(dialog.preview->mapToGlobal(press + QPoint(300, 300)));
    if (dialog.preview->mapFromGlobal(QCursor::pos()) != press + QPoint(300, 300))
        GTEST_SKIP() << "the platform does not move the pointer";
    // The turn grows with the time since the last step. Without a wait it could be too small to
    // move the pan away from 359.
    QTest::qWait(60);
    dialog.previewPanAction();
    const double pan = RectilinearDialog::currentView.pan;
    EXPECT_GE(pan, 0.0);
    EXPECT_LT(pan, 360.0);
    EXPECT_NE(pan, 359.0);
    EXPECT_LE(RectilinearDialog::currentView.tilt, 90.0);
    EXPECT_GT(RectilinearDialog::currentView.tilt, 80.0);
    // The last button argument is the state after the event, so a release reports no button held.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(press), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    dialog.previewMouseUp(&release);
    const double afterRelease = RectilinearDialog::currentView.pan;
    dialog.previewPanAction();
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, afterRelease) << "no turning without a drag";
}

TEST_F(RectilinearDialogTest, SavedViewGoesThroughTheSaveDialogAndTheViewIsKeptForTheNextOpening)
{
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    // A negative index means that the plug-in was not found, and then nothing could be saved.
    if (registry.jpegIndex < 0) GTEST_SKIP() << "the image plug-ins are not built";
    norv::ImageIoRegistry* const previousRegistry = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    const auto savedExport = norv::programSettings.exportFormats;
    const bool savedUseImport = norv::programSettings.enabled.useImportAsExportDir;
    norv::programSettings.enabled.useImportAsExportDir = false;
    // A value to recognise later: saving only the image must leave the HDR colour space as it was.
    norv::programSettings.exportFormats.hdrOutputColorspace = 5;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // viewSaveFolder returns a reference, so this sets the folder from which the save dialog takes
    // its proposal.
    viewSaveFolder() = folder.path() + "/";

    auto panorama = gradientPanorama(360, 180);
    norv::PanoDocument document(u"view", 1, 2, norv::PanoDocument::PreviewFinished());
    ASSERT_NE(document.panorama, nullptr);
    const int hdrFormatBefore = document.projectState.hdrSaveFormatIndex;
    {
        RectilinearDialog dialog;
        dialog.setPanorama(panorama.get(), 360.0, -90.0, 90.0, true, true, nullptr, document.panorama.get(),
                           &document, nullptr);
        dialog.show();
        QApplication::processEvents();
        typeView(dialog, 30.0, -10.0, 80.0, 48, 32);
        dialog.renderButton->click();
        ASSERT_NE(dialog.renderedPicture(), nullptr);

        // The save dialog proposes "unbenannt" in the view folder; Save writes the image only.
        QString proposed;
        QTimer answer;
        // The click on the save button does not return until the modal dialog closes, so the
        // answer has to come from a timer inside its event loop. It fires each millisecond until
        // the save dialog is the active one.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* save = qobject_cast<SaveAsImageDialog*>(QApplication::activeModalWidget());
            if (!save) return;
            // Stopped before the click, so the timer cannot answer a second time while the save is
            // running.
            answer.stop();
            // Copied now, because the save dialog may be gone once the click below has closed it.
            proposed = save->ldrImgFileName->text();
            save->buttonBox->button(QDialogButtonBox::Save)->click();
        });
        answer.start(1);
        dialog.saveButton->click();
        EXPECT_EQ(proposed, folder.path() + "/unbenannt.jpg");
        EXPECT_TRUE(QFileInfo::exists(proposed));
        EXPECT_EQ(document.projectState.saveFormatIndex, registry.jpegIndex);
        EXPECT_EQ(document.projectState.hdrSaveFormatIndex, hdrFormatBefore);
        EXPECT_EQ(norv::programSettings.exportFormats.hdrOutputColorspace, 5);
        EXPECT_EQ(viewSaveFolder(), folder.path() + "/");
        // Closing stores the view in the project's settings, which is checked after the dialog is
        // gone.
        dialog.hide();
    }
    ASSERT_TRUE(document.panorama->settings->view.valid);
    RectilinearDialog again;
    // This dialog is never shown. setPanorama alone has to bring back the view and the size of the
    // target.
    again.setPanorama(panorama.get(), 360.0, -90.0, 90.0, true, true, nullptr, document.panorama.get(), &document,
                      nullptr);
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.pan, 30.0);
    EXPECT_DOUBLE_EQ(RectilinearDialog::currentView.tilt, -10.0);
    EXPECT_EQ(again.widthEdit->value(), 48);

    // Must happen before the end of the test, because the registry is a local and the global
    // pointer would then refer to a destroyed object.
    norv::imageIoRegistry = previousRegistry;
    norv::programSettings.exportFormats = savedExport;
    norv::programSettings.enabled.useImportAsExportDir = savedUseImport;
}

} // namespace
