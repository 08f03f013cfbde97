/*
 * Tests the rotate dialog from its arithmetic up to the finished picture. The geometry function
 * decides where the turned image lies in the preview and whether a crop is possible, and the row
 * function paints single rows from a shared preview state. The dialog tests drive the real
 * widgets: a changed angle starts a new pass of the preview worker, which ends with the rendered
 * signal and also decides whether the crop box is enabled. Since the passes run on another thread,
 * these tests wait for that signal before they look at a snapshot.
 */
#include "ui/dialogs/editing/CallbackPreview.h"
#include "ui/dialogs/editing/CallbackPreviewThread.h"
#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/dialogs/editing/RotatePreview.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

#include <QCheckBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace norv;

namespace {

TEST(RotatePreviewGeometryTest, AngleZeroCentresWithoutEnlargingAndScalesLargeImagesToFit)
{
    // Small: placed at its own size, centred.
    RotatePreviewGeometry g = rotatePreviewGeometry(100, 50, 400, 360, 0);
    // The free space is split evenly: (400 - 100) / 2 = 150 at the left and (360 - 50) / 2 = 155
    // at the top.
    EXPECT_EQ(g.x0, 150);
    EXPECT_EQ(g.x1, 250);
    EXPECT_EQ(g.y0, 155);
    EXPECT_EQ(g.y1, 205);
    EXPECT_DOUBLE_EQ(g.ux, 100);
    EXPECT_DOUBLE_EQ(g.vy, 50);
    EXPECT_TRUE(g.cropPossible);
    // Large: fitted into 398 x 358 inside the frame.
    g = rotatePreviewGeometry(3980, 1000, 400, 360, 0);
    // The width limits the scale: 398 / 3980 = 0.1, so the height of 1000 shrinks to 100, and a
    // border of 1 pixel stays free on each side.
    EXPECT_EQ(g.x0, 1);
    EXPECT_EQ(g.x1, 399);
    EXPECT_NEAR(g.vy, 100, 1e-9);
}

TEST(RotatePreviewGeometryTest, CropTestFailsWhereTheCropWouldLeaveTooLittle)
{
    struct Case
    {
        int width, height;
        double degrees;
        bool possible;
    };
    const Case cases[] = {{200, 200, 45, false}, {200, 200, 10, true}, {300, 100, 30, false}, {300, 200, 90, true}};
    for (const Case& c : cases) {
        const auto g = rotatePreviewGeometry(c.width, c.height, 400, 360, c.degrees * M_PI / 180);
        EXPECT_EQ(g.cropPossible, c.possible) << c.width << "x" << c.height << " at " << c.degrees;
    }
}

// Without pixels to turn (none given, or an image whose memory is gone) every row is the
// background, never what the row buffer held before.
TEST(RotatePreviewRowTest, WithoutPixelsEveryRowIsTheBackground)
{
    tbaseImageData empty(40, 30, PixelType::Rgba8);
    empty.release();
    RotatePreviewState& state = rotatePreviewState();
    // The preview state is shared by the whole process, so it is copied here and put back at the
    // end for the tests that follow.
    const RotatePreviewState before = state;
    const tbaseImageData* const images[] = {nullptr, &empty};
    for (const tbaseImageData* image : images) {
        state.image = image;
        state.previewWidth = 16;
        state.previewHeight = 8;
        state.background = 0x00405060;
        for (int row : {0, 3, 7}) {
            std::uint32_t pixels[16];
            // The filler differs from the background, so a pixel that the row function leaves
            // unwritten is noticed.
            std::fill_n(pixels, 16, 0xDEADBEEFu);
            rotatePreviewRow(row, pixels);
            for (std::uint32_t pixel : pixels) ASSERT_EQ(pixel, 0x00405060u) << "row " << row;
        }
    }
    state = before;
}

class RotateDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The settings are program-wide and another test switches rotCrop on, so each test starts
        // from the same values.
        programSettings.form.rotCrop = false;
        programSettings.form.rotShowRaster = false;
    }
};

TEST_F(RotateDialogTest, SpinBoxAndDialFollowEachOtherAndWrap)
{
    RotateDialog dialog;
    dialog.show();
    auto* edit = dialog.findChild<QDoubleSpinBox*>("degEdit");
    auto* dial = dialog.findChild<QDial*>("degControl");
    edit->setValue(12.34);
    // The dial counts in hundredths of a degree: 12.34 becomes 1234, and 4500 on the dial is 45.0
    // in the spin box.
    EXPECT_EQ(dial->value(), 1234);
    dial->setValue(4500);
    EXPECT_DOUBLE_EQ(edit->value(), 45.0);
    EXPECT_DOUBLE_EQ(dialog.angle(), 45.0);
    edit->setValue(360);
    // 360 is itself an accepted value; only the step beyond it wraps to 0.
    edit->stepUp();
    EXPECT_DOUBLE_EQ(edit->value(), 0.0);
    dialog.hide();

    // Every show starts at 0 degrees.
    edit->setValue(30);
    dialog.show();
    EXPECT_DOUBLE_EQ(dialog.angle(), 0.0);
    EXPECT_EQ(dial->value(), 0);
}

TEST_F(RotateDialogTest, PreviewShowsTheTurnedImageAndTheCropBoxFollowsTheCropTest)
{
    // A square image, red left half and blue right half, with one transparent corner.
    tbaseImageData image(40, 40, PixelType::Rgba8);
    // The colour is stored blue first, so {0, 0, 255, 0} is red. A fourth value of 0 is opaque,
    // and 255 is transparent.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            image.rowAs<PixelRgba8>(y)[x] = x < 20 ? PixelRgba8{0, 0, 255, 0} : PixelRgba8{255, 0, 0, 0};
    image.rowAs<PixelRgba8>(0)[0].a = 255;

    programSettings.form.rotCrop = true;
    RotateDialog dialog;
    dialog.setImage(&image, nullptr);
    // The spy must exist before the dialog is shown, or the signal of the first pass could be
    // missed.
    QSignalSpy rendered(dialog.preview(), &CallbackPreview::rendered);
    dialog.show();
    ASSERT_TRUE(rendered.wait(10000));
    const QSize size = dialog.preview()->size();
    QImage shown = dialog.preview()->snapshot();
    const int cx = size.width() / 2, cy = size.height() / 2;
    EXPECT_EQ(shown.pixel(cx - 10, cy) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shown.pixel(cx + 10, cy) & 0xFFFFFFu, 0x0000FFu);
    // The 40-pixel image is centred at its own size, so its corner pixel (0,0) appears 20 pixels
    // left of and above the centre.
    EXPECT_EQ(shown.pixel(cx - 20, cy - 20) & 0xFFFFFFu, rotatePreviewState().fill); // transparent pixel
    // The crop verdict reaches the dialog as a posted event, so the queue is emptied before the
    // box is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("cropBox")->isEnabled());

    // Half a turn swaps the halves; 45 degrees makes cropping impossible.
    rendered.clear();
    // The spy was cleared just before, so the loop below counts only passes that end after this
    // change and does not wait if one has already ended.
    dialog.findChild<QDoubleSpinBox*>("degEdit")->setValue(180);
    while (rendered.count() == 0) ASSERT_TRUE(rendered.wait(10000));
    shown = dialog.preview()->snapshot();
    EXPECT_EQ(shown.pixel(cx - 10, cy) & 0xFFFFFFu, 0x0000FFu);
    rendered.clear();
    dialog.findChild<QDoubleSpinBox*>("degEdit")->setValue(45);
    while (rendered.count() == 0) ASSERT_TRUE(rendered.wait(10000));
    // The verdict was posted before the pass ended, so it has arrived.
    EXPECT_FALSE(dialog.findChild<QCheckBox*>("cropBox")->isEnabled());
    // Cropping was switched on in the settings, yet a disabled box must not pass the request on to
    // the caller.
    EXPECT_FALSE(dialog.cropRequested());
    dialog.hide();
    // Hiding the dialog has to stop the worker, since the image it reads belongs to the caller.
    EXPECT_FALSE(dialog.preview()->worker()->isRunning());
}

} // namespace
