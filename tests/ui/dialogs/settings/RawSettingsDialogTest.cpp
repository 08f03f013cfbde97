/*
 * Tests how the RAW settings dialog moves values between its controls and the global
 * norv::rawDevelopDefaults, and how its preview zooms, pans and paints. Each test sets the global
 * or the dialog's public members directly, drives the widgets as a user would, and then reads the
 * global or the widgets back. Because that global is shared by the whole program, every test first
 * creates a KeepRawDefaults, which puts the old values back at the end. Only the last test
 * develops a real file; the others name a path that does not exist or place a generated picture in
 * the dialog.
 */
#include "ui/dialogs/settings/RawSettingsDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"
#include "tests/ui/ShownToolBar.h"
#include "tests/ui/dialogs/settings/ModalDialog.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#ifdef NORV_RAWMILL_PLUGIN
#include "tests/plugins/rawmill/DngFixture.h"

#include <filesystem>
#include <unistd.h>
#endif

namespace {

// Turns the settings into a tuple, so that one EXPECT_EQ compares all of them. The order is that
// of the brace lists in the tests. Brightness is compared exactly, not within a tolerance.
auto fields(const norv::RawDevelopSettings& r)
{
    return std::make_tuple(r.bitDepthMode, r.cameraWhiteBalance, r.autoWhiteBalance, r.brightness,
                           r.outputColorSpace, r.noAutoBright, r.highlightMode);
}

// Restores the program's RAW defaults after a test.
struct KeepRawDefaults
{
    // The copy is taken at construction, so the guard has to be declared before a test changes the
    // defaults. Being declared first it is also destroyed last, after the dialog, and it still
    // restores when an ASSERT leaves the test early.
    norv::RawDevelopSettings saved = norv::rawDevelopDefaults;
    ~KeepRawDefaults() { norv::rawDevelopDefaults = saved; }
};

// Makes a uniform grey picture in which each byte, alpha included, is 0x80.
std::unique_ptr<norv::PanoImage> picture(int width, int height)
{
    auto image = std::make_unique<norv::PanoImage>(width, height, norv::PixelType::Rgba8);
    // Rows are filled one at a time through rowPointer, so nothing is assumed about padding
    // between them. Four bytes per pixel make 16000 bytes for a row 4000 wide; the cast comes
    // first so that the product is computed as size_t.
    for (int y = 0; y < height; ++y) std::memset(image->rowPointer(y), 0x80, std::size_t(width) * 4);
    return image;
}

} // namespace

// What the controls show for stored values, and what OK stores back.
TEST(RawSettingsDialog, ControlsAndStoredValues)
{
    KeepRawDefaults keep;
    // Stored values without an entry of their own are replaced on OK. Depth 2 shows entry 1 and
    // goes back as 1; colour spaces 0, 5 and 6 show entry 0 and go back as 1, while 7 and 3 have
    // entries 3 and 5 and survive. Highlight mode 9 ticks the box, but 5 leaves it clear and
    // becomes 0. The noAutoBright value ends as 1 whatever it was.
    const struct
    {
        norv::RawDevelopSettings stored;
        int depthEntry, colourEntry, slider;
        bool highlights;
        norv::RawDevelopSettings afterOk;
    } cases[] = {
        {{0, 1, 0, 1.0f, 0, 0, 0}, 0, 0, 100, false, {0, 1, 0, 1.0f, 1, 1, 0}},
        {{1, 0, 1, 1.5f, 5, 1, 5}, 1, 0, 150, false, {1, 0, 1, 1.5f, 1, 1, 0}},
        {{2, 1, 1, 0.5f, 6, 0, 9}, 1, 0, 50, true, {1, 1, 1, 0.5f, 1, 1, 9}},
        {{1, 1, 0, 1.0f, 7, 0, 0}, 1, 3, 100, false, {1, 1, 0, 1.0f, 7, 1, 0}},
        {{1, 1, 0, 1.0f, 3, 0, 0}, 1, 5, 100, false, {1, 1, 0, 1.0f, 3, 1, 0}},
    };
    for (const auto& c : cases) {
        norv::rawDevelopDefaults = c.stored;
        RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
        // open() returns at once, unlike exec(), so the test can go on to read and click the
        // controls.
        d.open();
        EXPECT_EQ(d.depthBox->currentIndex(), c.depthEntry);
        EXPECT_EQ(d.colorModeBox->currentIndex(), c.colourEntry);
        EXPECT_EQ(d.brightBar->value(), c.slider);
        EXPECT_EQ(d.reconstructHighlightsBox->isChecked(), c.highlights);
        EXPECT_EQ(d.cameraWBBox->isChecked(), c.stored.cameraWhiteBalance != 0);
        d.okButton->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(fields(norv::rawDevelopDefaults), fields(c.afterOk));
    }
}

TEST(RawSettingsDialog, BrightnessPairAndReset)
{
    KeepRawDefaults keep;
    norv::rawDevelopDefaults = {1, 0, 1, 1.2f, 4, 1, 9};
    RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
    d.open();
    // 0.29 * 100 is slightly below 29 in binary floating point, hence 28. The edit must keep 0.29:
    // if the slider's change were written back, it would drop to 0.28.
    d.brightEdit->setValue(0.29); // the slider truncates: 28
    EXPECT_EQ(d.brightBar->value(), 28);
    EXPECT_DOUBLE_EQ(d.brightEdit->value(), 0.29);
    // In the other direction the slider does set the edit: 150 / 100 gives 1.5.
    d.brightBar->setValue(150);
    EXPECT_DOUBLE_EQ(d.brightEdit->value(), 1.5);
    // Stores the controls without closing the dialog, so the reset below can be tested on the same
    // instance.
    d.applyControls();
    EXPECT_FLOAT_EQ(norv::rawDevelopDefaults.brightness, 1.5f);

    // The starting values differ from the reset ones in all but depth and noAutoBright, so the
    // comparison shows that the reset really wrote them.
    d.resetButton->click(); // writes the defaults at once
    EXPECT_EQ(fields(norv::rawDevelopDefaults), fields(norv::RawDevelopSettings{1, 1, 0, 1.0f, 1, 1, 0}));
    EXPECT_EQ(d.brightBar->value(), 100);
    EXPECT_FALSE(d.autoWBBox->isChecked());
    EXPECT_EQ(d.depthBox->currentIndex(), 1);
}

// Cancel, also after a reset, leaves the defaults as they were; OK keeps what was chosen.
TEST(RawSettingsDialog, CancelChangesNothing)
{
    KeepRawDefaults keep;
    const norv::RawDevelopSettings before{0, 0, 1, 0.7f, 2, 1, 9};
    norv::rawDevelopDefaults = before;
    {
        // The helper has to exist before the dialog runs, because runRawSettingsDialog returns
        // only after the dialog has been closed from inside the callback.
        ModalDialog<RawSettingsDialog> cancel([](RawSettingsDialog& d) {
            // The reset has already overwritten the global here, so Cancel has to bring back the
            // values from before the dialog opened; merely not storing the controls would fail the
            // check below.
            d.resetButton->click();
            d.brightBar->setValue(10);
            d.cancelButton->click();
        });
        EXPECT_FALSE(runRawSettingsDialog(nullptr, QStringLiteral("/nowhere/shot.cr2")));
        EXPECT_EQ(cancel.count, 1);
    }
    EXPECT_EQ(fields(norv::rawDevelopDefaults), fields(before));
    ModalDialog<RawSettingsDialog> ok([](RawSettingsDialog& d) {
        d.autoWBBox->setChecked(false);
        d.okButton->click();
    });
    EXPECT_TRUE(runRawSettingsDialog(nullptr, QStringLiteral("/nowhere/shot.cr2")));
    // The value was 1 in "before", so 0 can only come from the OK path.
    EXPECT_EQ(norv::rawDevelopDefaults.autoWhiteBalance, 0);
}

// The settings' "Raw" values become the defaults at start-up and go back before saving.
TEST(RawSettingsDialog, DefaultsFromAndToTheSettings)
{
    KeepRawDefaults keep;
    // The KeepRawDefaults guard does not cover appSettings, so they are copied here and put back
    // by the last line. EXPECT failures do not leave the test, so that line is still reached.
    const norv::AppSettings saved = norv::appSettings;
    norv::appSettings.raw16Bit = 0;
    norv::appSettings.rawCameraWb = 0;
    norv::appSettings.rawAutoWb = 1;
    norv::appSettings.rawBrightness = 1.25f;
    norv::appSettings.rawColorProfile = 8;
    norv::appSettings.rawReconstructHighlights = 9;
    rawDefaultsFromSettings();
    // No application setting is given for noAutoBright; loading is expected to set it to 1.
    EXPECT_EQ(fields(norv::rawDevelopDefaults), fields(norv::RawDevelopSettings{0, 0, 1, 1.25f, 8, 1, 9}));
    norv::rawDevelopDefaults = {1, 1, 0, 0.5f, 2, 1, 0};
    rawDefaultsToSettings();
    EXPECT_EQ(norv::appSettings.raw16Bit, 1);
    EXPECT_EQ(norv::appSettings.rawCameraWb, 1);
    EXPECT_EQ(norv::appSettings.rawAutoWb, 0);
    EXPECT_FLOAT_EQ(norv::appSettings.rawBrightness, 0.5f);
    EXPECT_EQ(norv::appSettings.rawColorProfile, 2);
    EXPECT_EQ(norv::appSettings.rawReconstructHighlights, 0);
    norv::appSettings = saved;
}

// Zoom steps from a fitted view snap to powers of two; zoom stays within 1/16 and 16.
TEST(RawSettingsDialog, ZoomSteps)
{
    KeepRawDefaults keep;
    RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
    // A fitted 0.3 lies between 0.25 and 0.5, so a step goes to the neighbour on its side; 3 goes
    // to 4 or 2 likewise. A fitted 4 stays at 4 on zooming in, whereas a fitted 1 goes on to 2.
    // Without fitting, a step doubles or halves the zoom until it reaches 16 or 0.0625, where it
    // stays.
    const struct
    {
        double start;
        bool fitted;
        bool in;
        double result;
    } cases[] = {
        {0.3, true, true, 0.5}, {0.3, true, false, 0.25},      {4, true, true, 4},
        {3, true, true, 4},     {3, true, false, 2},           {8, false, true, 16},
        {16, false, true, 16},  {0.125, false, false, 0.0625}, {0.0625, false, false, 0.0625},
        {1, true, true, 2},     {1, true, false, 0.5},
    };
    for (const auto& c : cases) {
        d.zoom = c.start;
        // setChecked emits toggled but not triggered, so this prepares the state without acting as
        // a click on the fit button.
        d.fitAction->setChecked(c.fitted);
        (c.in ? d.zoomInAction : d.zoomOutAction)->trigger();
        EXPECT_DOUBLE_EQ(d.zoom, c.result) << c.start << (c.in ? " in" : " out");
        // Each step ends the fitted mode, even one that leaves the zoom unchanged.
        EXPECT_FALSE(d.fitAction->isChecked());
    }
    // The last case left the zoom at 0.5, so reaching 1 shows that the action had an effect.
    d.rSizeAction->trigger();
    EXPECT_EQ(d.zoom, 1);
    EXPECT_EQ(d.zoomLabel->text(), QString(" Ansicht: 100.00%"));
}

// The wheel zooms a step per 120 units, not while the left button is held; dragging pans.
// The zoom tool bar is part of the shown dialog, every button on it reachable.
TEST(RawSettingsDialog, ZoomToolBarIsInTheDialog)
{
    KeepRawDefaults keep;
    RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
    // The size matters: a QToolBar that is too narrow moves the buttons that do not fit into its
    // extension menu.
    d.resize(802, 504);
    d.show();
    for (QAction* action : {d.fitAction, d.rSizeAction, d.zoomInAction, d.zoomOutAction})
        expectToolButtonShown(&d, action);
}

TEST(RawSettingsDialog, WheelAndDrag)
{
    KeepRawDefaults keep;
    RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
    d.resize(802, 504);
    d.show();
    // Placed in the dialog directly, so no file or plug-in is needed. At zoom 1 the picture is far
    // larger than the viewport, which gives both scroll bars room to move.
    d.previewImage = picture(4000, 3000);
    d.rSizeAction->trigger();
    QWidget* viewport = d.preview->viewport();
    const auto wheel = [&](int delta, Qt::MouseButtons buttons) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), buttons,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    // Half a step must only be remembered; the second 60 completes 120 and doubles the zoom.
    wheel(60, Qt::NoButton);
    EXPECT_EQ(d.zoom, 1);
    wheel(60, Qt::NoButton);
    EXPECT_EQ(d.zoom, 2);
    wheel(120, Qt::LeftButton);
    EXPECT_EQ(d.zoom, 2);
    // This also shows that the 120 sent with the button held was dropped. Had it been added to the
    // remainder, -120 would only cancel it and the zoom would stay at 2.
    wheel(-120, Qt::NoButton);
    EXPECT_EQ(d.zoom, 1);

    // Read after the zoom steps, since those can move the scroll bars too.
    const int h = d.preview->horizontalScrollBar()->value(), v = d.preview->verticalScrollBar()->value();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    // The pointer goes 30 left and 20 up, so the picture follows it and the scroll bars grow by
    // the same amounts. A move event reports no button of its own; the held one is in the buttons
    // argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 80), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_EQ(d.preview->horizontalScrollBar()->value(), h + 30);
    EXPECT_EQ(d.preview->verticalScrollBar()->value(), v + 20);
    d.hide();
}

// A picture smaller than the canvas sits in the middle with a one-pixel black frame on the
// working-area background; without a picture the canvas is background.
TEST(RawSettingsDialog, CanvasRows)
{
    KeepRawDefaults keep;
    RawSettingsDialog d(nullptr, u"/nowhere/shot.cr2");
    d.resize(802, 504);
    d.show();
    const QSize view = d.preview->viewport()->size();
    // Canvas pixels are opaque 0xAARRGGBB values, so the alpha byte is added to the background
    // colour before comparing.
    const std::uint32_t background =
        0xFF000000u | std::uint32_t(norv::workingAreaBackground(norv::programSettings.form.workSpaceProfile));
    std::vector<std::uint32_t> row(std::size_t(view.width()));
    d.fillRow(view.width(), 0, row.data());
    EXPECT_EQ(row[0], background);

    d.previewImage = picture(40, 30);
    d.rSizeAction->trigger();
    // The same centring as the canvas uses. In a view 600 wide, ox is 280: the picture covers
    // columns 280 to 319, the frame lies at 279 and 320, and the background starts at 278 and 321.
    const int ox = (view.width() - 40) / 2, oy = (view.height() - 30) / 2;
    d.fillRow(view.width(), oy + 5, row.data());
    // The picture's own alpha is 0x80, yet the canvas shows the grey at full opacity instead of
    // blending it with the background.
    EXPECT_EQ(row[std::size_t(ox)], 0xFF808080u);
    EXPECT_EQ(row[std::size_t(ox + 39)], 0xFF808080u);
    EXPECT_EQ(row[std::size_t(ox - 1)], 0xFF000000u);
    EXPECT_EQ(row[std::size_t(ox + 40)], 0xFF000000u);
    EXPECT_EQ(row[std::size_t(ox - 2)], background);
    d.fillRow(view.width(), oy - 1, row.data()); // the frame row above
    EXPECT_EQ(row[std::size_t(ox + 10)], 0xFF000000u);
    // The frame row ends next to the picture and does not run across the whole canvas.
    EXPECT_EQ(row[std::size_t(ox - 5)], background);
    d.fillRow(view.width(), oy - 3, row.data());
    EXPECT_EQ(row[std::size_t(ox + 10)], background);
    d.hide();
}

#ifdef NORV_RAWMILL_PLUGIN
// A generated DNG developed through the RAW plug-in: the preview has the file's size, in the
// depth the settings ask for, and the preview button develops it again with the controls.
TEST(RawSettingsDialog, PreviewDevelopsThroughTheRawPlugIn)
{
    KeepRawDefaults keep;
    // Loads just the plug-in under test, and rawIndex is not negative once a RAW reader has been
    // found. The global pointer below refers to this local object, so the old pointer has to go
    // back before the test returns.
    norv::ImageIoRegistry registry(std::vector<std::string>{NORV_RAWMILL_PLUGIN});
    ASSERT_GE(registry.rawIndex, 0);
    norv::ImageIoRegistry* previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("raw-preview-" + std::to_string(::getpid()) + ".dng"))
            .string();
    ASSERT_TRUE(rawtest::writeDng(file, rawtest::gradientDngSpec(96, 64)));

    norv::rawDevelopDefaults = {1, 1, 0, 1.0f, 1, 1, 0};
    {
        // The dialog lives in a block of its own, so it is gone before its file is removed and the
        // registry is switched back.
        RawSettingsDialog d(nullptr, std::u16string(file.begin(), file.end()));
        d.resize(802, 504);
        d.show();
        ASSERT_NE(d.previewImage, nullptr);
        EXPECT_EQ(d.previewImage->width(), 96);
        EXPECT_EQ(d.previewImage->height(), 64);
        EXPECT_EQ(d.previewImage->pixelType(), norv::PixelType::Rgba16);
        EXPECT_TRUE(d.fitAction->isChecked());
        EXPECT_GT(d.zoom, 1); // fitted to a canvas larger than 96 x 64

        d.depthBox->setCurrentIndex(0);
        // Preview stores the controls in the defaults before developing, without waiting for OK;
        // that is why bitDepthMode is already 0 below.
        d.previewButton->click();
        ASSERT_NE(d.previewImage, nullptr);
        EXPECT_EQ(d.previewImage->pixelType(), norv::PixelType::Rgba8);
        EXPECT_EQ(norv::rawDevelopDefaults.bitDepthMode, 0);
        QImage canvas(d.preview->viewport()->size(), QImage::Format_RGB32);
        QRect all = canvas.rect();
        d.render(&canvas, &all);
        // The fitted picture is centred, so the middle pixel lies inside it.
        const QColor middle = canvas.pixelColor(canvas.width() / 2, canvas.height() / 2);
        EXPECT_GT(middle.red() + middle.green() + middle.blue(), 0); // the picture, not the frame
        d.hide();
    }
    std::filesystem::remove(file);
    norv::imageIoRegistry = previous;
}
#endif
