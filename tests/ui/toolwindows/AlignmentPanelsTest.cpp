#include "../document/DocumentFixture.h"

#include "engine/photometric/ColourCorrection.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxExposure.h"
#include "ui/widgets/AccordionButton.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <cmath>

namespace doctest {
namespace {

// The tool window over a document of the rig's images, the panel of one mode active.
class PanelOverDocument : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        dialog.activeWindow = [this] { return window; };
    }
    void singleRow(int images = 5)
    {
        open(0);
        dropRig(images);
        ASSERT_EQ(window->panorama()->images.size(), std::size_t(images));
    }
    // Enters the mode at the stage the tool needs, so that Reset has its snapshot.
    void enter(int mode, int item, int stage)
    {
        window->document->projectState.stage = stage;
        ASSERT_TRUE(window->editState()->enterMode(mode, item));
        window->editState()->currentItem = item;
        dialog.setupForMode(mode, 1);
        dialog.refreshState();
    }
    // Types the number as the user's locale writes it.
    static void type(QAbstractSpinBox* box, const QString& text)
    {
        box->selectAll();
        QString local = text;
        local.replace('.', QLocale().decimalPoint());
        QTest::keyClicks(box, local);
        QTest::keyClick(box, Qt::Key_Enter);
    }
    norv::ColourCorrection& correction(int image)
    {
        return *window->panorama()->images[std::size_t(image)]->params.colourCorrection;
    }

    ToolboxDialog dialog{nullptr};
};

// ---- Exposure and white balance ----

TEST(ToolboxExposureArithmetic, StoresInTheEnginesUnitsAndPrecision)
{
    EXPECT_EQ(ToolboxExposure::overallFromBar(37), 37.0);
    EXPECT_EQ(ToolboxExposure::overallFromBox(0.46), double(float(float(0.46) * 80.0f)));
    EXPECT_FLOAT_EQ(float(ToolboxExposure::overallFromBox(0.46)), 36.8f);
    EXPECT_DOUBLE_EQ(ToolboxExposure::matchingFromControl(40), 0.4);
    const struct
    {
        double stored, expected;
    } cases[] = {
        {ToolboxExposure::imageExposureFromBar(-80), 2.0},
        {ToolboxExposure::imageExposureFromBar(40), std::exp2(-0.5)},
        {ToolboxExposure::imageExposureFromBox(1.25), std::exp2(-1.25)},
        {ToolboxExposure::globalGainFromBar(80), 2.0},
        {ToolboxExposure::globalGainFromBar(-20), std::exp2(-0.25)},
        {ToolboxExposure::globalGainFromBox(-1.0), 0.5},
        {ToolboxExposure::imageGainFromBar(40), std::sqrt(2.0)},
        {ToolboxExposure::imageGainFromBox(1.5), std::exp2(1.5)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.stored, c.expected, 1e-6 * c.expected);
    // The per-image values are single precision, the global gains double.
    EXPECT_EQ(ToolboxExposure::imageExposureFromBox(0.1), std::exp2(-float(0.1)));
    EXPECT_EQ(ToolboxExposure::globalGainFromBox(0.1), std::exp2(0.1));
}

TEST_F(PanelOverDocument, TheExposurePanelWritesTheProjectAndResetRestoresIt)
{
    singleRow();
    norv::PanoramaSettings& s = window->document->settings;
    s.overallBrightness = 0;
    s.correctionPercent = 100;
    s.matchingStrength = 1.0;
    s.autoCorrection = false;
    s.exposureMatching = true;
    s.whiteBalance[0] = s.whiteBalance[1] = s.whiteBalance[2] = 1.0;
    window->panorama()->updateImageCorrection(-1);
    enter(norv::EditModeExposure, 1, 9);
    auto* panel = static_cast<ToolboxExposure*>(dialog.exposure);
    ASSERT_EQ(dialog.activePanel, dialog.exposure);
    EXPECT_EQ(panel->expImageLabel->text(), "Bild 2: 0.00 EV");
    EXPECT_FALSE(panel->whiteBalanceAccordion->isVisibleTo(panel->widget())); // single-row project
    EXPECT_FALSE(panel->expCorrAmBar->isEnabled());
    panel->expCorrCheck->click();
    EXPECT_TRUE(s.autoCorrection);
    EXPECT_TRUE(panel->expCorrAmBar->isEnabled());

    const struct
    {
        QWidget* control;
        QString typed;
        std::function<double()> field;
        double expected;
    } cases[] = {
        {panel->manualOverallEVBar, "37", [&] { return s.overallBrightness; }, 37.0},
        {panel->manualOverallEVBox, "-1.5", [&] { return s.overallBrightness; }, -120.0},
        {panel->expCorrAmBox, "55", [&] { return s.correctionPercent; }, 55.0},
        {panel->expMatchAmBar, "40", [&] { return s.matchingStrength; }, 0.4},
        {panel->expMatchBrightBar, "-80", [&] { return double(correction(1).brightness); }, 2.0},
        {panel->expMatchBrightBox, "0.5", [&] { return double(correction(1).brightness); }, std::exp2(-0.5)},
        {panel->wbGlobalRedBar, "80", [&] { return s.whiteBalance[0]; }, 2.0},
        {panel->wbGlobalBlueBox, "-1", [&] { return s.whiteBalance[2]; }, 0.5},
        {panel->wbImgRedBar, "40", [&] { return double(correction(1).referenceWhiteBalance[0]); }, std::sqrt(2.0)},
        {panel->wbImgBlueBox, "1.5", [&] { return double(correction(1).referenceWhiteBalance[2]); }, std::exp2(1.5)},
    };
    for (const auto& c : cases)
    {
        if (auto* slider = qobject_cast<QSlider*>(c.control))
            slider->setValue(c.typed.toInt());
        else
            type(static_cast<QAbstractSpinBox*>(c.control), c.typed);
        EXPECT_NEAR(c.field(), c.expected, 1e-5) << c.control->objectName().toStdString();
    }
    EXPECT_NEAR(correction(0).brightness, 1.0, 1e-6); // only the current image
    EXPECT_EQ(panel->expMatchBrightBox->prefix(), "+");
    EXPECT_TRUE(panel->expImageLabel->text().startsWith("Bild 2: "));
    EXPECT_NE(panel->expImageLabel->text(), "Bild 2: 0.00 EV");
    panel->expCorrCheck->click();
    EXPECT_FALSE(s.autoCorrection);
    EXPECT_FALSE(panel->expCorrAmBar->isEnabled());
    EXPECT_EQ(panel->expCorrAmBar->value(), 55); // the strength stays while the check is off

    dialog.ResetButton->click();
    EXPECT_EQ(s.overallBrightness, 0.0);
    EXPECT_EQ(s.correctionPercent, 100.0);
    EXPECT_DOUBLE_EQ(s.matchingStrength, 1.0);
    EXPECT_FALSE(s.autoCorrection);
    EXPECT_EQ(s.whiteBalance[0], 1.0);
    EXPECT_EQ(s.whiteBalance[2], 1.0);
    EXPECT_EQ(correction(1).brightness, 1.0f);
    EXPECT_EQ(correction(1).referenceWhiteBalance[0], 1.0f);
    EXPECT_EQ(correction(1).referenceWhiteBalance[2], 1.0f);
    EXPECT_EQ(panel->manualOverallEVBar->value(), 0);
    EXPECT_EQ(panel->manualOverallEVBox->prefix(), "");
}

TEST_F(PanelOverDocument, ExposureRefreshStoresNothingAndAFullCircleKeepsItsEndsEqual)
{
    singleRow();
    norv::PanoramaSettings& s = window->document->settings;
    s.overallBrightness = 36.8; // a value the slider cannot show
    s.fullCircle = true;
    window->panorama()->updateImageCorrection(-1);
    enter(norv::EditModeExposure, 0, 9);
    auto* panel = static_cast<ToolboxExposure*>(dialog.exposure);
    EXPECT_EQ(panel->manualOverallEVBar->value(), 36);
    EXPECT_EQ(panel->manualOverallEVBox->value(), 0.46);
    EXPECT_EQ(panel->manualOverallEVBox->prefix(), "+");
    EXPECT_EQ(s.overallBrightness, 36.8);

    // The first and the last image of a full circle share their brightness, both ways.
    panel->expMatchBrightBar->setValue(80);
    EXPECT_FLOAT_EQ(correction(4).brightness, 0.5f);
    EXPECT_FLOAT_EQ(correction(2).brightness, 1.0f);
    window->editState()->currentItem = 4;
    dialog.refreshState();
    panel->expMatchBrightBar->setValue(-40);
    EXPECT_FLOAT_EQ(correction(0).brightness, std::exp2(0.5f));
    s.fullCircle = false;
    panel->expMatchBrightBar->setValue(0);
    EXPECT_FLOAT_EQ(correction(0).brightness, std::exp2(0.5f));

    // No current image: the image controls show 0, disabled, and the labels are empty.
    window->editState()->currentItem = -1;
    dialog.refreshState();
    EXPECT_EQ(panel->expImageLabel->text(), "");
    EXPECT_EQ(panel->expMatchBrightBar->value(), 0);
    EXPECT_FALSE(panel->expMatchBrightBox->isEnabled());
    EXPECT_FALSE(panel->Label2->isEnabled());
    panel->expMatchBrightBar->setValue(120);
    EXPECT_FLOAT_EQ(correction(4).brightness, 1.0f);

    // The frame check box is program-wide and works without a document.
    panel->exposureNoBandBox->click();
    EXPECT_EQ(norv::appSettings.exposurePanelOption, 1);
    dialog.activeWindow = [] { return static_cast<MDIChildWin*>(nullptr); };
    panel->exposureNoBandBox->click();
    EXPECT_EQ(norv::appSettings.exposurePanelOption, 0);
}

} // namespace
} // namespace doctest
