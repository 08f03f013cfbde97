#include "../document/DocumentFixture.h"

#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "tests/engine/image/StreamImagePixels.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/toolwindows/RenderOutputMath.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxRender.h"

#include "ui/widgets/AccordionButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <cmath>

namespace doctest {
namespace {

TEST(RenderOutputMath, InterpolationRowsSizesAndProposals)
{
    const int kinds[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12};
    for (int row = 0; row < 11; ++row)
    {
        EXPECT_EQ(renderoutput::interpolationKindOfRow(row), kinds[row]);
        EXPECT_EQ(renderoutput::interpolationRowOfKind(kinds[row]), row);
    }
    for (const int kind : {2, 5, 13, 255})
        EXPECT_EQ(renderoutput::interpolationRowOfKind(kind), 1) << kind;
    EXPECT_EQ(renderoutput::interpolationKindOfRow(-1), 1);

    const struct
    {
        std::int64_t w, h;
        bool disk;
    } sizes[] = {{40000, 25000, false}, {40001, 25000, false}, {40040, 25000, true}, {0, 0, false}};
    for (const auto& s : sizes)
        EXPECT_EQ(renderoutput::rendersToDisk(s.w, s.h), s.disk) << s.w;

    // 1000 megapixels at full size with the default 250 proposed: half the scale.
    EXPECT_DOUBLE_EQ(renderoutput::proposedScale(40000, 25000, 250), 0.5);
    EXPECT_DOUBLE_EQ(renderoutput::proposedScale(4000, 2500, 250), 1.0);
    EXPECT_DOUBLE_EQ(renderoutput::proposedScale(40000, 25000, 1), std::sqrt(10.0 / 1000.0)); // clamped to 10
    EXPECT_TRUE(renderoutput::proposesAdaptiveBlend(25000, 10000, 250));
    EXPECT_FALSE(renderoutput::proposesAdaptiveBlend(25100, 10000, 250));
    EXPECT_FALSE(renderoutput::proposesAdaptiveBlend(1000, 1000, 0));
}

TEST(RenderOutputMath, AspectPresetsNarrowTheCoveredExtentAboutItsCentre)
{
    norv::PanoExtent out;
    // 2:1 on a spherical crop of 300 x 180 degrees: the pan range stays, the tilts become 150.
    ASSERT_TRUE(renderoutput::aspectPresetExtent({10, 310, -80, 100}, true, 2.0, out));
    EXPECT_DOUBLE_EQ(out.panMin, 10);
    EXPECT_DOUBLE_EQ(out.panMax, 310);
    EXPECT_NEAR(out.tiltMax - out.tiltMin, 150, 1e-9);
    EXPECT_NEAR(out.tiltMin + out.tiltMax, 20, 1e-9);
    // 1:1 on 300 x 100: the tilts stay, the pan range becomes 100 about its centre.
    ASSERT_TRUE(renderoutput::aspectPresetExtent({0, 300, -40, 60}, true, 1.0, out));
    EXPECT_NEAR(out.panMin, 100, 1e-9);
    EXPECT_NEAR(out.panMax, 200, 1e-9);
    EXPECT_DOUBLE_EQ(out.tiltMin, -40);
    EXPECT_DOUBLE_EQ(out.tiltMax, 60);
    // Cylindrical: the height is measured in tangents, so the new tilts keep the ratio in tangents.
    ASSERT_TRUE(renderoutput::aspectPresetExtent({0, 360, -60, 60}, false, 4.0, out));
    const double w = 2 * M_PI, h = std::tan(out.tiltMax * M_PI / 180) - std::tan(out.tiltMin * M_PI / 180);
    EXPECT_NEAR(w / h, 4.0, 1e-9);
    EXPECT_NEAR(out.tiltMin, -out.tiltMax, 1e-9);
    // Nothing to change: no ratio, an empty side, the ratio already.
    EXPECT_FALSE(renderoutput::aspectPresetExtent({0, 360, -90, 90}, true, 0.0, out));
    EXPECT_FALSE(renderoutput::aspectPresetExtent({0, 0, -90, 90}, true, 2.0, out));
    EXPECT_FALSE(renderoutput::aspectPresetExtent({0, 360, -90, 90}, true, 2.0, out));
}

// The render panel over the rig's multi-row project, aligned by the program.
class RenderPanel : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        savedApp = norv::appSettings;
        placedMultiRow();
        ASSERT_GE(window->document->projectState.stage, 10);
        dialog.activeWindow = [this] { return window; };
        panel = dynamic_cast<ToolboxRender*>(dialog.render);
        ASSERT_TRUE(panel);
    }
    void TearDown() override
    {
        norv::appSettings = savedApp;
        restoreDialogSeams();
    }
    void show()
    {
        window->editState()->mode = norv::EditModeRender;
        dialog.setupForMode(norv::EditModeRender, 2);
        dialog.show();
        ASSERT_EQ(dialog.activePanel, dialog.render);
    }
    static void type(QSpinBox* box, int value)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        // As the box takes the text when it is left (Enter would also press the default button).
        box->interpretText();
    }
    norv::PanoramaMultiRow& multi() { return dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama()); }
    norv::PanoramaSettings& settings() { return window->document->settings; }
    void fullSize(int* w, int* h)
    {
        const double scale = settings().outputScale;
        settings().outputScale = 1.0;
        multi().outputSize(w, h);
        settings().outputScale = scale;
    }

    norv::AppSettings savedApp{};
    ToolboxDialog dialog{nullptr};
    ToolboxRender* panel = nullptr;
};

TEST_F(RenderPanel, ControlsReachTheProjectAndResetRestoresTheOpeningValues)
{
    show();
    panel->resetFOVButton->click();
    const norv::PanoExtent covered = multi().extent;
    const double openedScale = settings().outputScale;
    int fullW = 0, fullH = 0;
    fullSize(&fullW, &fullH);
    ASSERT_GT(fullW, 100);
    EXPECT_EQ(panel->pixelXEdit->value(), int(fullW * openedScale));
    EXPECT_TRUE(panel->projectionContainer->isVisibleTo(panel->contentWidget));
    EXPECT_TRUE(panel->renderSaveWidget->isHidden()); // far below the direct-render limit
    EXPECT_TRUE(dialog.OkButton->isEnabled());

    // Size controls: percent, slider, pixel width (clamped to the full width).
    type(panel->cropSizeEdit, 50);
    EXPECT_DOUBLE_EQ(settings().outputScale, 0.5);
    EXPECT_EQ(panel->cropSizeBar->value(), 50);
    panel->cropSizeBar->setValue(40);
    EXPECT_DOUBLE_EQ(settings().outputScale, 0.4);
    EXPECT_EQ(panel->cropSizeEdit->value(), 40);
    type(panel->pixelXEdit, fullW / 2);
    EXPECT_NEAR(settings().outputScale, double(fullW / 2) / fullW, 1e-12);
    EXPECT_EQ(panel->cropSizeBar->value(), int(std::trunc(settings().outputScale * 100)));
    type(panel->pixelXEdit, fullW + 500);
    EXPECT_DOUBLE_EQ(settings().outputScale, 1.0);
    EXPECT_EQ(panel->pixelXEdit->value(), fullW);
    EXPECT_TRUE(panel->renderSizeAccordion->text().startsWith(" Ausgabegröße: "));
    EXPECT_TRUE(panel->renderSizeAccordion->text().endsWith(" Megapixel"));

    // Projection and extent.
    panel->cropProjectionBox->setCurrentIndex(1);
    EXPECT_EQ(settings().multiRowCylindrical, 1);
    EXPECT_TRUE(panel->equirectangularButton->isHidden());
    panel->cropProjectionBox->setCurrentIndex(0);
    EXPECT_EQ(settings().multiRowCylindrical, 0);
    panel->equirectangularButton->click();
    EXPECT_EQ(multi().extent.panMax - multi().extent.panMin, 360.0);
    EXPECT_EQ(multi().extent.tiltMax - multi().extent.tiltMin, 180.0);
    EXPECT_TRUE(panel->cropFovInfo->text().startsWith("Sichtfeld: 360.0° x 180.0°")) << panel->cropFovInfo->text().toStdString();
    panel->aspectRatioBox->setCurrentIndex(panel->aspectRatioBox->findText("1:1"));
    EXPECT_NEAR((multi().extent.panMax - multi().extent.panMin) / (multi().extent.tiltMax - multi().extent.tiltMin),
                1.0, 1e-9);
    EXPECT_EQ(panel->aspectRatioBox->currentIndex(), 0); // the refresh shows the current ratio again

    // "maximale Überdeckung" with the cylindrical projection chosen keeps it.
    panel->cropProjectionBox->setCurrentIndex(1);
    panel->aspectRatioBox->setCurrentIndex(1);
    EXPECT_EQ(settings().multiRowCylindrical, 1);
    EXPECT_EQ(panel->cropProjectionBox->currentIndex(), 1);

    ASSERT_EQ(window->editState()->mode, norv::EditModeRender);
    ASSERT_TRUE(dialog.ResetButton->isEnabled());
    dialog.ResetButton->click();
    EXPECT_EQ(settings().multiRowCylindrical, 0);
    EXPECT_DOUBLE_EQ(settings().outputScale, openedScale);
    EXPECT_NEAR(multi().extent.panMin, covered.panMin, 1e-9);
    EXPECT_NEAR(multi().extent.panMax, covered.panMax, 1e-9);
    EXPECT_NEAR(multi().extent.tiltMin, covered.tiltMin, 1e-9);
    EXPECT_NEAR(multi().extent.tiltMax, covered.tiltMax, 1e-9);
    EXPECT_EQ(panel->cropProjectionBox->currentIndex(), 0);
}

TEST_F(RenderPanel, OkStoresTheOptionsAndRendersTheSamePixelsAsTheBatchStep)
{
    settings().fillColour = 0x00123456;
    show();
    panel->resetFOVButton->click();
    type(panel->cropSizeEdit, 60);
    // A stored kind without a row shows bicubic; the options a row stands for are what OK stores.
    panel->interpolationBox->setCurrentIndex(4);
    panel->blendMethodBox->setCurrentIndex(0);
    panel->completionBox->setCurrentIndex(1); // "Umgebung interpolieren" keeps the stored colour
    panel->completionColour = 0xABCDEF;
    dialog.OkButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(settings().interpolation, 6);
    EXPECT_EQ(norv::appSettings.interpolation, 6);
    EXPECT_FALSE(settings().adaptiveBlending);
    EXPECT_EQ(settings().fillMode, 2);
    EXPECT_EQ(settings().fillColour, 0x00123456);
    EXPECT_EQ(settings().outputPixelType, 0x100000);
    EXPECT_EQ(window->editState()->mode, norv::EditModeNone);
    ASSERT_TRUE(window->panorama()->resultImage);
    const std::vector<std::uint64_t> fromPanel =
        norv::QMRenderer::readAll<std::uint64_t>(*window->panorama()->resultImage);
    const int width = window->panorama()->resultImage->width();

    // The batch mode's render step on the same project and settings: the same pixels.
    window->panorama()->resultImage.reset();
    ASSERT_TRUE(renderPanoramaForOutput(*window->panorama(), 0.6, false));
    EXPECT_EQ(window->panorama()->resultImage->width(), width);
    EXPECT_TRUE(norv::QMRenderer::readAll<std::uint64_t>(*window->panorama()->resultImage) == fromPanel);
}

// The render's own boxes (the overlap refinement, removing passers-by): shown for a multi-row
// project, off at first, what OK stores and the reopened panel shows.
TEST_F(RenderPanel, TheRenderOptionBoxesAreStoredAndShownAgain)
{
    const struct
    {
        QCheckBox* ToolboxRender::*box;
        bool norv::PanoramaSettings::*setting;
    } boxes[] = {{&ToolboxRender::refineOverlapsBox, &norv::PanoramaSettings::refineOverlaps},
                 {&ToolboxRender::removePassersByBox, &norv::PanoramaSettings::removePassersBy}};
    for (const auto& row : boxes)
    {
        QCheckBox* box = panel->*row.box;
        SCOPED_TRACE(box->text().toStdString());
        show();
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        dialog.OkButton->click();
        EXPECT_TRUE(settings().*row.setting);
        show();
        EXPECT_TRUE(box->isChecked());
        box->setChecked(false);
        dialog.OkButton->click();
        EXPECT_FALSE(settings().*row.setting);
    }
    // A fused render never votes: the box is not offered, and OK keeps what was chosen before.
    settings().removePassersBy = true;
    settings().hdrMode = 1;
    show();
    EXPECT_FALSE(panel->removePassersByBox->isVisible());
    dialog.OkButton->click();
    EXPECT_TRUE(settings().removePassersBy);
    settings().hdrMode = 0;
    settings().removePassersBy = false;
}

// The kind chosen in the panel is the one the settings keep, the reopened panel shows and the
// render samples with: bilinear and bicubic renders of the same project differ.
TEST_F(RenderPanel, TheChosenInterpolationIsKeptShownAndRendered)
{
    std::vector<std::vector<std::uint64_t>> renders;
    for (const int row : {0, 1}) {
        const int kind = renderoutput::interpolationKindOfRow(row);
        show();
        panel->resetFOVButton->click();
        type(panel->cropSizeEdit, 40);
        panel->interpolationBox->setCurrentIndex(row);
        dialog.OkButton->click();
        ASSERT_TRUE(window->panorama()->resultImage);
        EXPECT_EQ(settings().interpolation, kind) << row;
        EXPECT_EQ(norv::appSettings.interpolation, kind) << row;
        renders.push_back(norv::QMRenderer::readAll<std::uint64_t>(*window->panorama()->resultImage));

        // The batch mode's render step keeps the kind too.
        window->panorama()->resultImage.reset();
        ASSERT_TRUE(renderPanoramaForOutput(*window->panorama(), settings().outputScale, false));
        EXPECT_EQ(settings().interpolation, kind) << row;
        EXPECT_TRUE(norv::QMRenderer::readAll<std::uint64_t>(*window->panorama()->resultImage) == renders.back())
            << row;

        show();
        EXPECT_EQ(panel->interpolationBox->currentIndex(), row);
        dialog.CancelButton->click();
    }
    ASSERT_EQ(renders[0].size(), renders[1].size());
    EXPECT_FALSE(renders[0] == renders[1]);
}

TEST_F(RenderPanel, ReopenedAfterARenderItShowsThatRendersExtentAndResetIgnoresIt)
{
    show();
    panel->resetFOVButton->click();
    const norv::PanoExtent covered = multi().extent;
    panel->aspectRatioBox->setCurrentIndex(panel->aspectRatioBox->findText("1:1"));
    panel->cropProjectionBox->setCurrentIndex(1);
    const norv::PanoExtent rendered = multi().extent;
    dialog.OkButton->click();
    ASSERT_TRUE(window->panorama()->resultImage);

    // Something else changes the extent and projection; the panel opened again shows the render's.
    multi().extent = norv::PanoExtent{0, 360, -90, 90};
    settings().multiRowCylindrical = 0;
    show();
    EXPECT_EQ(settings().multiRowCylindrical, 1);
    EXPECT_EQ(panel->cropProjectionBox->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(multi().extent.panMin, rendered.panMin);
    EXPECT_DOUBLE_EQ(multi().extent.panMax, rendered.panMax);
    EXPECT_DOUBLE_EQ(multi().extent.tiltMin, rendered.tiltMin);
    EXPECT_DOUBLE_EQ(multi().extent.tiltMax, rendered.tiltMax);

    dialog.ResetButton->click();
    EXPECT_EQ(settings().multiRowCylindrical, 0);
    EXPECT_NEAR(multi().extent.panMax - multi().extent.panMin, covered.panMax - covered.panMin, 1e-9);
    EXPECT_NEAR(multi().extent.tiltMax - multi().extent.tiltMin, covered.tiltMax - covered.tiltMin, 1e-9);
}

TEST_F(RenderPanel, CancelKeepsTheChosenColourOutOfTheProject)
{
    settings().fillColour = 0x00112233;
    show();
    panel->completionBox->setCurrentIndex(0);
    EXPECT_TRUE(panel->completionColorButton->isEnabled());
    panel->completionColour = 0x445566;
    dialog.CancelButton->click();
    EXPECT_EQ(settings().fillColour, 0x00112233);
    EXPECT_FALSE(window->panorama()->resultImage);
}

// A source photograph of the project is refused as the panel's output, as by every other writer.
TEST_F(RenderPanel, RefusesASourcePhotographAsItsOutput)
{
    const QString source = QString::fromStdU16String(window->panorama()->sourceFiles().front());
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        SaveImageChoice choice;
        choice.accepted = true;
        choice.ldrPath = source;
        return choice;
    };
    show();
    ModalAnswer refusal = ModalAnswer::clicking(QMessageBox::Ok);
    EXPECT_FALSE(panel->chooseOutputFiles());
    EXPECT_NE(refusal.text.indexOf("ist ein Quellbild dieses Projekts"), -1) << refusal.text.toStdString();
    EXPECT_TRUE(panel->imgFileName->text() != source);
}

TEST_F(RenderPanel, TheDirectRenderWritesTheChosenFileAndKeepsNoResult)
{
    ScratchFolder home;
    QString target = QString::fromStdString(home.file("direct.jpg"));
    int asked = 0;
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        SaveImageChoice choice;
        choice.accepted = asked != 2;
        choice.ldrPath = target;
        return choice;
    };
    show();
    // A JPEG cannot hold a side of 70000 pixels: the files are asked for again, and a cancel there
    // renders and writes nothing.
    ASSERT_TRUE(panel->chooseOutputFiles());
    panel->renderToDisk(70000, 100);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(QFileInfo::exists(target));

    target = QString::fromStdString(home.file("direct.png"));
    panel->resetFOVButton->click();
    type(panel->cropSizeEdit, 50);
    ASSERT_TRUE(panel->chooseOutputFiles());
    EXPECT_EQ(panel->imgFileName->text(), target);
    int w = 0, h = 0;
    multi().outputSize(&w, &h);
    panel->renderToDisk(w, h);
    EXPECT_FALSE(window->panorama()->resultImage);
    const QImage written(target);
    ASSERT_FALSE(written.isNull());
    // The file holds the panorama the in-memory render gives at the same settings.
    ASSERT_TRUE(renderPanoramaForOutput(*window->panorama(), 0.5, false, true));
    EXPECT_EQ(written.width(), window->panorama()->resultImage->width());
    EXPECT_EQ(written.height(), window->panorama()->resultImage->height());
}

} // namespace
} // namespace doctest
