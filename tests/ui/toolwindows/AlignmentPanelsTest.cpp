/*
 * Drives the tool window's panels for exposure, blending, horizon, multi-row alignment and tile
 * details as a user would, and checks what lands in the project and what the controls then show. A
 * fixture opens a document and binds one dialog to it; a test prepares the model, enters a mode,
 * operates widgets and reads settings or image parameters back. Entering a mode also takes the
 * snapshot that Reset returns to, so values meant as the reset state must be set before.
 * Calculations that need no document are tested directly through the panels' static functions.
 */
#include "../document/DocumentFixture.h"
#include "../ModalAnswer.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/view/View3DAccess.h"
#include "engine/project/singlerow/OverlapAlign.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/toolwindows/ToolWindowSeams.h"
#include "ui/toolwindows/ToolboxAlignMr.h"
#include "ui/toolwindows/ToolboxBlend.h"
#include "ui/toolwindows/ToolboxDetails.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/ToolboxExposure.h"
#include "ui/toolwindows/ToolboxHorizon.h"
#include "ui/style/DarkMode.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/SliderPopupLabel.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <array>
#include <cmath>

namespace doctest {
namespace {

// The tool window over a document of the rig's images, the panel of one mode active.
class PanelOverDocument : public DocumentFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The lambda captures `this`, not the pointer, so the
        // dialog sees whatever `window` holds at the moment it asks, including a document the test
        // opens later.
        DocumentFixture::SetUp();
        dialog.activeWindow = [this] { return window; };
    }
    void singleRow(int images = 5)
    {
        // Leaves `images` images in a new document, numbered from 0 in code and from 1 in the
        // labels. The ASSERT needs a void function and, when it fails, leaves only this helper and
        // not the calling test.
        open(0);
        dropRig(images);
        ASSERT_EQ(window->panorama()->images.size(), std::size_t(images));
    }
    // Enters the mode at the stage the tool needs, so that Reset has its snapshot.
    void enter(int mode, int item, int stage)
    {
        // The stage is set before enterMode() and the panel is filled last, by refreshState(),
        // once mode and item are in place. Model changes made after this call reach the controls
        // only through another refreshState().
        window->document->projectState.stage = stage;
        ASSERT_TRUE(window->editState()->enterMode(mode, item));
        window->editState()->currentItem = item;
        dialog.setupForMode(mode, 1);
        dialog.refreshState();
    }
    // Types the number as the user's locale writes it.
    static void type(QAbstractSpinBox* box, const QString& text)
    {
        // Selecting everything first makes the typed text replace the old value instead of being
        // inserted into it. With a German locale "-1.5" is typed as "-1,5", since the spin box
        // would not read the point as a decimal separator. Enter commits the text even if the box
        // waits for the end of editing.
        box->selectAll();
        QString local = text;
        local.replace('.', QLocale().decimalPoint());
        QTest::keyClicks(box, local);
        QTest::keyClick(box, Qt::Key_Enter);
    }
    norv::ColourCorrection& correction(int image)
    {
        // The index counts from 0, so correction(1) belongs to the image the labels call "Bild 2".
        // The reference goes straight into the image's parameters: a test reads the stored value,
        // not a copy the panel might hold.
        return *window->panorama()->images[std::size_t(image)]->params.colourCorrection;
    }

    // Overlap objects between the images, as the stitch leaves them, each `width` columns wide
    // with the band over all of it.
    std::vector<norv::singlerow::OverlapAlign*> makeOverlaps(int width)
    {
        // The cast to a reference throws for a project that is not single-row, so singleRow() has
        // to come first. n images in a row have n - 1 overlaps, and overlap i joins images i and i
        // + 1.
        auto& pano = dynamic_cast<norv::singlerow::PanoramaSingleRow&>(*window->panorama());
        const int n = int(pano.images.size()) - 1;
        std::vector<norv::singlerow::OverlapAlign*> made;
        for (int i = 0; i < n; ++i)
        {
            norv::PanoImage* right = pano.images[std::size_t(i) + 1]->workingImage.get();
            right->placement.overlap = width;
            // Each image starts `width` columns before the one to its left ends, provided all are
            // equally wide. With images of 1000 columns and an overlap of 250 the starts are 750,
            // 1500, 2250 and so on.
            right->placement.stripX = (i + 1) * (right->width() - width);
            // The panorama owns the overlap objects. The returned raw pointers stay good while
            // `pano.overlaps` grows, because the vector then moves only the unique_ptrs and not
            // the objects they point to.
            pano.overlaps.push_back(std::make_unique<norv::singlerow::OverlapAlign>(
                pano.images[std::size_t(i)]->workingImage.get(), right, false, i, n));
            made.push_back(pano.overlaps.back().get());
        }
        return made;
    }
    // The mode set as entering it would, without the stitch steps that need a stitched strip.
    void enterWithSnapshot(int mode, int item)
    {
        // The order matters: the snapshot is captured for the mode and item just set and before
        // the panel can change anything. Bands, tiles and offsets a test prepares before this call
        // are therefore what Reset brings back. The project stage is left alone, so a test that
        // depends on it sets it itself.
        window->editState()->mode = mode;
        window->editState()->currentItem = item;
        window->editState()->snapshot.capture(mode);
        dialog.setupForMode(mode, 1);
        dialog.refreshState();
    }

    // A member of the derived fixture, so it is built anew for each test and destroyed before the
    // members of the base fixture.
    ToolboxDialog dialog{nullptr};
};

// ---- Exposure and white balance ----

TEST(ToolboxExposureArithmetic, StoresInTheEnginesUnitsAndPrecision)
{
    // The overall brightness is stored in slider steps, 80 to one EV: the bar's 37 is kept as 37,
    // while the box's 0.46 EV becomes 0.46 * 80 = 36.8. The exact comparison on the next line pins
    // the single-precision product; a calculation in double would give a slightly different
    // number.
    EXPECT_EQ(ToolboxExposure::overallFromBar(37), 37.0);
    EXPECT_EQ(ToolboxExposure::overallFromBox(0.46), double(float(float(0.46) * 80.0f)));
    EXPECT_FLOAT_EQ(float(ToolboxExposure::overallFromBox(0.46)), 36.8f);
    EXPECT_DOUBLE_EQ(ToolboxExposure::matchingFromControl(40), 0.4);
    // Bars give EV as value / 80, boxes give EV directly. The image exposure is stored with the
    // sign turned: bar -80 is -1 EV and gives 2^1 = 2, bar 40 gives 2^-0.5, about 0.707. The white
    // balance gains keep the sign: bar 80 gives 2, bar -20 gives 2^-0.25.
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
    // The tolerance is relative, a millionth of the expected value, which leaves room for the
    // rounding of the values held in single precision.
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
    // Every setting the test later changes gets a known start value here, before enter() takes the
    // snapshot, so the checks after Reset can compare with exact numbers.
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
    // The label counts images from 1, so item 1 reads "Bild 2".
    EXPECT_EQ(panel->expImageLabel->text(), "Bild 2: 0.00 EV");
    EXPECT_FALSE(panel->whiteBalanceAccordion->isVisibleTo(panel->widget())); // single-row project
    EXPECT_FALSE(panel->expCorrAmBar->isEnabled());
    // click() toggles the box and emits clicked() as a mouse click does; setChecked() would change
    // the state without that signal.
    panel->expCorrCheck->click();
    EXPECT_TRUE(s.autoCorrection);
    EXPECT_TRUE(panel->expCorrAmBar->isEnabled());

    // Each row names a control, its input, the field it must write and the stored result. The
    // field is a function so that it is read after the edit and not when the table is built. Two
    // rows may share a field: the bar first stores 37, then the box overwrites it with -1.5 * 80 =
    // -120.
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
        // Sliders take the value directly, which emits valueChanged() as dragging does. Spin boxes
        // are typed into, so that parsing and committing the text are tested too.
        if (auto* slider = qobject_cast<QSlider*>(c.control))
            slider->setValue(c.typed.toInt());
        else
            type(static_cast<QAbstractSpinBox*>(c.control), c.typed);
        EXPECT_NEAR(c.field(), c.expected, 1e-5) << c.control->objectName().toStdString();
    }
    EXPECT_NEAR(correction(0).brightness, 1.0, 1e-6); // only the current image
    // The last exposure edit was +0.5 EV in the box, and a positive value carries its plus sign as
    // a prefix because a spin box does not show one itself.
    EXPECT_EQ(panel->expMatchBrightBox->prefix(), "+");
    EXPECT_TRUE(panel->expImageLabel->text().startsWith("Bild 2: "));
    EXPECT_NE(panel->expImageLabel->text(), "Bild 2: 0.00 EV");
    panel->expCorrCheck->click();
    EXPECT_FALSE(s.autoCorrection);
    EXPECT_FALSE(panel->expCorrAmBar->isEnabled());
    EXPECT_EQ(panel->expCorrAmBar->value(), 55); // the strength stays while the check is off

    // Reset goes back to the values of the moment the mode was entered: the correction returns to
    // 100, not to the typed 55. At 0 the brightness box also loses its sign prefix, which shows
    // that the controls were filled again.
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
    // 36.8 lies between two slider steps. The bar shows 36, cut off and not rounded to 37, and the
    // box shows 36.8 / 80 = 0.46. If filling the bar stored its value, the setting would drop to
    // 36, so the check on the setting itself is the point of this part.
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
    // Image 0 is the current one, yet image 4, the last of five, must also get 2^(-80/80) = 0.5.
    // Image 2 stays at 1, so the change is not simply spread over all images.
    EXPECT_FLOAT_EQ(correction(4).brightness, 0.5f);
    EXPECT_FLOAT_EQ(correction(2).brightness, 1.0f);
    // Now the last image is current, and refreshState() has to run for the panel to take that in.
    // Bar -40 is -0.5 EV and gives 2^0.5, about 1.414, which must arrive at image 0.
    window->editState()->currentItem = 4;
    dialog.refreshState();
    panel->expMatchBrightBar->setValue(-40);
    EXPECT_FLOAT_EQ(correction(0).brightness, std::exp2(0.5f));
    // Without the full circle the ends are independent: image 4 returns to 1 while image 0 keeps
    // 1.414.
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
    // A disabled slider still accepts setValue() and emits its signal, so ignoring the change is
    // up to the panel. Image 4, the last one edited, has to stay at 1.
    panel->expMatchBrightBar->setValue(120);
    EXPECT_FLOAT_EQ(correction(4).brightness, 1.0f);

    // The frame check box is program-wide and works without a document.
    panel->exposureNoBandBox->click();
    EXPECT_EQ(norv::appSettings.exposurePanelOption, 1);
    // From here the dialog finds no document. The second click also puts the program-wide option
    // back to 0, which matters because it outlives this test.
    dialog.activeWindow = [] { return static_cast<MDIChildWin*>(nullptr); };
    panel->exposureNoBandBox->click();
    EXPECT_EQ(norv::appSettings.exposurePanelOption, 0);
}

TEST_F(PanelOverDocument, MultiRowExposureShowsTheImageOfTheListAndEditsItsWhiteBalance)
{
    placedMultiRow();
    auto& multi = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama());
    norv::PanoramaSettings& s = window->document->settings;
    s.whiteBalanceAuto = false;
    ASSERT_GE(window->document->projectState.stage, 9);
    // The second placed image, current by its place in the image list as a click makes it.
    norv::ImageEntry& entry = *multi.placedImages[1];
    // The place among the placed images and the place in the image list can differ. Mode, current
    // item and labels use the list, so the index is looked up instead of taking the 1 from above.
    const int image = norv::indexOfEntry(multi.images, &entry);
    // The project's own stage is passed so that entering the mode does not set a placed panorama
    // back to an earlier one.
    enter(norv::EditModeExposure, image, window->document->projectState.stage);
    window->editState()->currentItem = image;
    dialog.refreshState();
    auto* panel = static_cast<ToolboxExposure*>(dialog.exposure);
    EXPECT_TRUE(panel->whiteBalanceAccordion->isVisibleTo(panel->widget()));
    const int number = image + 1;
    EXPECT_TRUE(panel->expImageLabel->text().startsWith(QString("Bild %1: ").arg(number)));
    EXPECT_EQ(panel->wbImageLabel->text(), QString("Bild %1: R/B 0.00/ 0.00 EV").arg(number));

    // The image's own red gain divides, so a brighter red setting shows as a red cut.
    panel->wbImgRedBar->setValue(80);
    EXPECT_FLOAT_EQ(entry.params.colourCorrection->referenceWhiteBalance[0], 2.0f);
    EXPECT_EQ(panel->wbImageLabel->text(), QString("Bild %1: R/B +1.00/ 0.00 EV").arg(number));
    EXPECT_EQ(panel->wbImgRedBox->prefix(), "+");
    // Bar -80 is -1 EV, so the global blue gain becomes 2^-1 = 0.5. The label of the single image
    // follows and now shows -1.00 for blue, since its figures take in the global gains as well as
    // the image's own.
    panel->wbGlobalBlueBar->setValue(-80);
    EXPECT_DOUBLE_EQ(s.whiteBalance[2], 0.5);
    EXPECT_EQ(panel->wbImageLabel->text(), QString("Bild %1: R/B +1.00/ -1.00 EV").arg(number));

    panel->wbMatchCheck->click();
    EXPECT_TRUE(s.whiteBalanceAuto);
    EXPECT_GE(window->document->projectState.stage, 10); // the exposure stage ran again
    EXPECT_TRUE(panel->wbMatchCheck->isChecked());

    // Reset covers the image's own gain, the global gain and the automatic switch together,
    // although the switch made the exposure stage run in between.
    dialog.ResetButton->click();
    EXPECT_EQ(entry.params.colourCorrection->referenceWhiteBalance[0], 1.0f);
    EXPECT_EQ(s.whiteBalance[2], 1.0);
    EXPECT_FALSE(s.whiteBalanceAuto);
}

// ---- Blend ----

TEST(ToolboxBlendMapping, BandAndSlidersFollowTheIntegerRules)
{
    // The worked example: W 250, width 33 and position 50.
    int s = 0, e = 0;
    // The band takes trunc(250 * 0.33 + 0.5) = 83 columns. That leaves 250 - 83 = 167 columns to
    // move in, and half of them, trunc(83.5 + 0.5), puts the start at 84 and the end at 167. Back
    // again, 83 / 250 is 33.2 and 84 / 167 is 50.3 percent, so both sliders return to their
    // values.
    ToolboxBlend::bandFromWidth(250, 33, 50, s, e);
    EXPECT_EQ(s, 84);
    EXPECT_EQ(e, 167);
    EXPECT_EQ(ToolboxBlend::widthFromBand(s, e, 250), 33);
    EXPECT_EQ(ToolboxBlend::positionFromBand(s, e, 250), 50);

    // The start s belongs to the band and the end e does not, so the width is e - s and a single
    // column reads 0 to 1. Width and position are percentages.
    const struct
    {
        int w, width, position, s, e;
    } fromWidth[] = {
        {250, 100, 50, 0, 250}, // the whole overlap: nowhere to move
        {1, 1, 100, 0, 1},      // one column is always the band
        {1, 100, 0, 0, 1},
        {100, 0, 0, 0, 1},      // never narrower than a column
        {7, 50, 100, 3, 7},     // b = trunc(3.5 + 0.5) = 4, s = trunc(3 + 0.5)
    };
    for (const auto& c : fromWidth)
    {
        ToolboxBlend::bandFromWidth(c.w, c.width, c.position, s, e);
        EXPECT_EQ(s, c.s) << c.w << " " << c.width << " " << c.position;
        EXPECT_EQ(e, c.e) << c.w << " " << c.width << " " << c.position;
    }
    // Moving keeps the band's width: 84 to 167 has 83 columns, so position 100 gives 167 to 250
    // and position 0 gives 0 to 83. A band as wide as the overlap stays where it is.
    const struct
    {
        int w, s0, e0, position, s, e;
    } fromPosition[] = {
        {250, 84, 167, 100, 167, 250},
        {250, 84, 167, 0, 0, 83},
        {250, 40, 40, 100, 249, 250}, // an empty band moves as one column
        {10, 0, 10, 50, 0, 10},
    };
    for (const auto& c : fromPosition)
    {
        // bandFromPosition() reads the old band from s and e and writes the new one to them, so
        // both must be loaded afresh for each case.
        s = c.s0, e = c.e0;
        ToolboxBlend::bandFromPosition(c.w, c.position, s, e);
        EXPECT_EQ(s, c.s) << c.s0 << " " << c.e0 << " " << c.position;
        EXPECT_EQ(e, c.e) << c.s0 << " " << c.e0 << " " << c.position;
    }
    // A band over the whole overlap has no room to move in, which would make the position a
    // division by zero; it is defined as 0.
    EXPECT_EQ(ToolboxBlend::positionFromBand(0, 250, 250), 0);
    EXPECT_EQ(ToolboxBlend::widthFromBand(0, 0, 250), 0); // the slider shows it as 1
}

TEST_F(PanelOverDocument, TheBlendPanelWritesTheBandAndBlendsOnceWhenTheItemChanges)
{
    singleRow();
    const auto overlaps = makeOverlaps(250);
    ASSERT_EQ(overlaps[1]->width, 250);
    // The start band has 100 of 250 columns, which the width bar shows as 40. Its start, 50 of the
    // 150 free columns, is 33.3 percent and shows as 33.
    overlaps[1]->blendX0 = 50, overlaps[1]->blendX1 = 150;
    window->document->projectState.stage = 8;
    enterWithSnapshot(norv::EditModeBlend, 1);
    auto* panel = static_cast<ToolboxBlend*>(dialog.blend);
    ASSERT_EQ(dialog.activePanel, dialog.blend);
    EXPECT_EQ(panel->blendStatus->text(), "Bild 2 und 3:");
    EXPECT_EQ(panel->blendWidthBar->value(), 40);
    EXPECT_EQ(panel->blendPosBar->value(), 33);
    EXPECT_EQ(panel->blendWidthLabel->text(), "40");
    EXPECT_FALSE(panel->blendPending()); // filling the sliders stores nothing

    // The width bar makes the band 83 columns wide, then the position bar moves it to 84 to 167
    // without changing that width. The images are not blended yet; the edit is only marked as
    // pending.
    panel->blendWidthBar->setValue(33);
    panel->blendPosBar->setValue(50);
    EXPECT_EQ(overlaps[1]->blendX0, 84);
    EXPECT_EQ(overlaps[1]->blendX1, 167);
    EXPECT_TRUE(panel->blendPending());
    // At 100 percent the band fills the overlap, so the position bar has nothing to act on and is
    // disabled.
    panel->blendWidthBar->setValue(100);
    EXPECT_EQ(overlaps[1]->blendX0, 0);
    EXPECT_EQ(overlaps[1]->blendX1, 250);
    EXPECT_FALSE(panel->blendPosBar->isEnabled());

    // Selecting the next overlap blends the edited one first.
    dialog.nextButton->click();
    EXPECT_FALSE(panel->blendPending());
    EXPECT_EQ(window->editState()->currentItem, 2);
    EXPECT_EQ(panel->blendStatus->text(), "Bild 3 und 4:");
    EXPECT_EQ(overlaps[1]->blendX1, 250);

    // Overlap 2 is current by now, yet overlap 1 gets its band back: the snapshot holds more than
    // the current item.
    dialog.ResetButton->click();
    EXPECT_EQ(overlaps[1]->blendX0, 50);
    EXPECT_EQ(overlaps[1]->blendX1, 150);
}

TEST_F(PanelOverDocument, AnsweringNoKeepsTheBlendMethod)
{
    singleRow(3);
    makeOverlaps(100);
    window->document->settings.adaptiveBlending = false;
    enterWithSnapshot(norv::EditModeBlend, 0);
    auto* panel = static_cast<ToolboxBlend*>(dialog.blend);
    // The answer has to be in place before the index changes, because the question is modal and
    // would otherwise block the test inside setCurrentIndex().
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::No);
    panel->blendMultibandBox->setCurrentIndex(1);
    // Exactly one question: putting the box back to index 0 after the No must not be taken for a
    // new choice and ask again. The default button is Yes, so the No is the given answer and not
    // the default one.
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.text, "Soll das Überblend-Verfahren für alle Bildüberlappungen geändert werden?");
    EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
    EXPECT_FALSE(window->document->settings.adaptiveBlending);
    EXPECT_EQ(panel->blendMultibandBox->currentIndex(), 0);
}

// ---- Horizon ----

TEST_F(PanelOverDocument, HorizonTurnsTheFirstImageOfAStripByItsRoll)
{
    singleRow(3);
    // The sum wraps at 360: 300 + 90 = 390 gives 30, 90 + 270 gives 0 and not 360, and 359.5 + 90
    // gives 89.5.
    const struct
    {
        double roll;
        int degrees;
        double expected;
    } cases[] = {{300, 90, 30}, {10, 180, 190}, {90, 270, 0}, {0, 270, 270}, {359.5, 90, 89.5}};
    norv::PanoramaBase& pano = *window->panorama();
    for (const auto& c : cases)
    {
        // Both images get the same roll, so a turn that also reached the second one would show.
        pano.images[0]->params.roll = c.roll;
        pano.images[1]->params.roll = c.roll;
        ToolboxHorizon::rotatePanorama(pano, c.degrees);
        EXPECT_DOUBLE_EQ(pano.images[0]->params.roll, c.expected) << c.roll << " + " << c.degrees;
        EXPECT_EQ(pano.images[1]->params.roll, c.roll);
    }

    // Through the panel: "90° nach Rechts Drehen"; the strip has no automatic levelling.
    window->editState()->mode = norv::EditModeHorizon;
    dialog.setupForMode(norv::EditModeHorizon, 1);
    // isVisible() is true only when all parents are shown too, so the dialog must really be open
    // for these checks. Tests that leave it closed use isVisibleTo() instead.
    dialog.show();
    auto* panel = static_cast<ToolboxHorizon*>(dialog.horizon);
    EXPECT_FALSE(panel->horRotAutoItem->isVisible());
    EXPECT_FALSE(panel->horMetadataItem->isVisible()); // not an imported panorama
    pano.images[0]->params.roll = 300;
    panel->horRot90Item->click();
    EXPECT_DOUBLE_EQ(pano.images[0]->params.roll, 30);
    dialog.hide();
}

TEST_F(PanelOverDocument, HorizonTurnsAndLevelsAMultiRowPanorama)
{
    placedMultiRow();
    norv::PanoramaBase& pano = *window->panorama();
    // A copy of the angles as placed, in list order, to compare with after each turn.
    std::vector<std::array<double, 3>> aligned;
    for (const norv::ImageEntry* e : pano.images)
        aligned.push_back({e->params.yaw, e->params.pitch, e->params.roll});
    const auto unchanged = [&](double tolerance) {
        for (std::size_t i = 0; i < aligned.size(); ++i)
        {
            const norv::ImageParams& p = pano.images[i]->params;
            // The difference is taken around the circle: 359.9 and 0.1 degrees are 0.2 apart and
            // not 359.8.
            const auto angle = [](double a, double b) { return std::abs(std::remainder(a - b, 360.0)); };
            if (angle(p.yaw, aligned[i][0]) > tolerance || angle(p.pitch, aligned[i][1]) > tolerance ||
                angle(p.roll, aligned[i][2]) > tolerance)
                return false;
        }
        return true;
    };

    window->editState()->mode = norv::EditModeHorizon;
    dialog.setupForMode(norv::EditModeHorizon, 1);
    dialog.show();
    auto* panel = static_cast<ToolboxHorizon*>(dialog.horizon);
    EXPECT_TRUE(panel->horRotAutoItem->isVisible());

    // Limiting the drag disables the turns; showing the tool again frees it.
    panel->horMoveHorizontallyBox->click();
    EXPECT_EQ(norv::appSettings.horizonPanelOption, 1);
    EXPECT_TRUE(window->viewAccess->horizontalOnly);
    for (QPushButton* b : {panel->horRot90Item, panel->horRot180Item, panel->horRot270Item, panel->horRotAutoItem})
        EXPECT_FALSE(b->isEnabled());
    // Hiding and showing stands for closing and reopening the tool. It must undo the limit in the
    // check box, in the buttons and in the view alike; otherwise the turns below would click
    // disabled buttons and do nothing.
    dialog.hide();
    dialog.show();
    EXPECT_FALSE(panel->horMoveHorizontallyBox->isChecked());
    EXPECT_TRUE(panel->horRot270Item->isEnabled());
    EXPECT_FALSE(window->viewAccess->horizontalOnly);

    // Every image turns about the viewing axis; the opposite turn brings them back.
    panel->horRot270Item->click();
    // At least one angle must have moved by more than a degree. Without this check a button that
    // did nothing would pass the comparisons that follow.
    EXPECT_FALSE(unchanged(1.0));
    for (const norv::ImageEntry* e : pano.images)
        EXPECT_TRUE(e->params.pitch >= -90 && e->params.pitch <= 90);
    // 270 + 90 and 180 + 180 are both full circles, so all three angles of each image must come
    // back, apart from rounding.
    panel->horRot90Item->click();
    EXPECT_TRUE(unchanged(1e-6));
    panel->horRot180Item->click();
    panel->horRot180Item->click();
    EXPECT_TRUE(unchanged(1e-6));

    // Tipped on its side, the automatic horizon levels it again.
    panel->horRot90Item->click();
    panel->horRotAutoItem->click();
    for (std::size_t i = 0; i < aligned.size(); ++i)
        EXPECT_NEAR(pano.images[i]->params.pitch, aligned[i][1], 2.0) << i;
    dialog.hide();
}

// A small JPEG whose XMP packet carries a Photo Sphere pose.
QString writePoseJpeg(const QString& path, double pitch, double roll)
{
    // Builds the file by hand: Qt encodes a plain image, and the packet is inserted as an APP1
    // segment right after the two bytes that start a JPEG. The caller passes pitch and roll and
    // gets its path back.
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    // The heading is fixed at 33, unlike the yaw of 20 the test sets, so using it would be
    // noticed. arg() writes the numbers with a decimal point in any locale, as the packet needs.
    const QByteArray packet = QString("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                                      "GPano:PoseHeadingDegrees=\"33\" GPano:PosePitchDegrees=\"%1\" "
                                      "GPano:PoseRollDegrees=\"%2\"/></rdf:RDF></x:xmpmeta>")
                                  .arg(pitch)
                                  .arg(roll)
                                  .toLatin1();
    // The zero byte ends the identifier by which readers recognise an XMP segment. It is added as
    // a single character, since inside the literal it would end the string.
    const QByteArray body = QByteArray("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    // The segment's length counts its own two bytes but not the marker before it, and is written
    // high byte first. A body of 300 bytes gives 302, written as 1 and 46. It has to stay below
    // 65536 to fit.
    const int length = body.size() + 2;
    QByteArray file = jpeg.left(2);
    file += char(0xFF);
    file += char(0xE1);
    file += char(length >> 8);
    file += char(length & 0xFF);
    file += body;
    file += jpeg.mid(2);
    // The file is closed, and its data written out, when `out` goes out of scope on return, so the
    // caller can open it at once.
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(file);
    return path;
}

TEST_F(PanelOverDocument, AnImportedPanoramaLevelsFromItsPhotoSpherePose)
{
    ScratchFolder folder;
    const QString path = writePoseJpeg(QString::fromStdString(folder.file("pano.jpg")), 12.5, 4.0);
    open(0);
    window->dropFiles({QUrl::fromLocalFile(path)});
    // Lets work queued by the drop run before the images are counted.
    QApplication::processEvents();
    auto& pano = dynamic_cast<norv::singlerow::PanoramaSingleRow&>(*window->panorama());
    ASSERT_EQ(pano.images.size(), 1u);
    window->editState()->mode = norv::EditModeHorizon;
    dialog.setupForMode(norv::EditModeHorizon, 1);
    dialog.refreshState();
    auto* panel = static_cast<ToolboxHorizon*>(dialog.horizon);
    EXPECT_FALSE(panel->horMetadataItem->isVisibleTo(panel->widget())); // not imported yet

    // Marks the panorama as imported. The button appears only after the refresh, as the panel does
    // not watch the project for this.
    pano.setImportedPanorama(360.0, 0.5);
    dialog.refreshState();
    ASSERT_TRUE(panel->horMetadataItem->isVisibleTo(panel->widget()));
    norv::ImageParams& params = pano.images[0]->params;
    params.yaw = 20;
    panel->horMetadataItem->click();
    EXPECT_NEAR(params.pitch, 12.5, 1e-9);
    // Compared around the circle, because 4 and 364 degrees are the same roll.
    EXPECT_NEAR(std::remainder(params.roll - 4.0, 360.0), 0.0, 1e-9);
    EXPECT_NEAR(std::remainder(params.yaw - 20.0, 360.0), 0.0, 1e-9); // the heading is not used
}

// ---- Multi-row alignment ----

// Lets the delayed writes of the alignment panel run.
void waitForWrites(const ToolboxAlignMr& panel)
{
    // Waits up to 200 * 20 ms, 4 seconds, but stops as soon as nothing is pending. qWait() keeps
    // the event loop running, without which the delayed writes would never start.
    for (int k = 0; k < 200 && panel.pendingUpdates() > 0; ++k)
        QTest::qWait(20);
    ASSERT_EQ(panel.pendingUpdates(), 0);
}

TEST_F(PanelOverDocument, TheMultiRowAlignmentPanelWritesTheAnglesLaterAndResetRestoresThem)
{
    placedMultiRow();
    auto& multi = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama());
    norv::ImageEntry& entry = *multi.placedImages[2];
    // More decimals than the field shows: 123.45678 appears as 123.457. The difference tells later
    // whether a value came from the field or from the project.
    entry.params.yaw = 123.45678;
    entry.params.pitch = 10.0;
    entry.params.roll = 2.5;
    const int image = norv::indexOfEntry(multi.images, &entry);
    enter(norv::EditModeAlign, image, 5);
    auto* panel = static_cast<ToolboxAlignMr*>(dialog.alignMr);
    ASSERT_EQ(dialog.activePanel, dialog.alignMr);
    const int number = image + 1;
    const QString file = QFileInfo(QString::fromStdU16String(entry.workingImage->files.source.path)).fileName();
    EXPECT_EQ(panel->alignMRLabel->text(), QString("Bild %1:   %2").arg(number).arg(file));
    EXPECT_EQ(panel->mrYawEdit->value(), 123.457);
    EXPECT_EQ(panel->pendingUpdates(), 0); // filling the fields writes nothing
    EXPECT_FALSE(panel->displacementBox->isVisible());

    // A typed pitch reaches the image later, and the shown yaw with it.
    type(panel->mrPitchEdit, "-12.5");
    EXPECT_GE(panel->pendingUpdates(), 1);
    EXPECT_EQ(entry.params.pitch, 10.0);
    // The delayed write takes all the fields as shown, so the untouched yaw becomes the rounded
    // 123.457. The roll of 2.5 fits the field exactly and does not change.
    waitForWrites(*panel);
    EXPECT_EQ(entry.params.pitch, -12.5);
    EXPECT_EQ(entry.params.yaw, 123.457);
    EXPECT_EQ(entry.params.roll, 2.5);

    // Changed and changed back before the write: the image keeps its value.
    panel->mrRollEdit->setValue(40);
    panel->mrRollEdit->setValue(2.5);
    waitForWrites(*panel);
    EXPECT_EQ(entry.params.roll, 2.5);

    // The yaw returns with all its decimals, so the snapshot was taken from the image and not from
    // the rounded field.
    dialog.ResetButton->click();
    EXPECT_EQ(entry.params.yaw, 123.45678);
    EXPECT_EQ(entry.params.pitch, 10.0);
    EXPECT_EQ(panel->mrPitchEdit->value(), 10.0);

    // Without a current image the fields show 0 and take nothing.
    window->editState()->currentItem = -1;
    dialog.refreshState();
    EXPECT_FALSE(panel->alignMRLabel->isVisibleTo(panel->widget()));
    for (QDoubleSpinBox* edit : {panel->mrYawEdit, panel->mrPitchEdit, panel->mrRollEdit, panel->vpZEdit})
    {
        EXPECT_EQ(edit->value(), 0.0);
        EXPECT_FALSE(edit->isEnabled());
    }
    EXPECT_FALSE(panel->mrYawLabel->isEnabled());

    // The image editor's command hands the tool window the image by its place in the image list.
    DocumentToolWindow* previousTool = documentToolWindow;
    documentToolWindow = &dialog;
    showToolWindowImage(window->document.get(), image);
    documentToolWindow = previousTool;
    EXPECT_EQ(window->editState()->currentItem, image);
    EXPECT_TRUE(panel->mrYawEdit->isEnabled());
    EXPECT_EQ(panel->alignMRLabel->text(), QString("Bild %1:   %2").arg(number).arg(file));
}

// ---- Details ----

// Four tiles in list order A (0, 0), B (50, 0), C (0, 100), D (50, 100), 50 x 100 each.
std::vector<norv::singlerow::DetailTile> fourTiles()
{
    // The first four numbers are the left, top, right and bottom edges. Neighbours share an edge,
    // so the tiles form two full rows of two, and here list order equals reading order.
    return {{0, 0, 50, 100, 0, 0}, {50, 0, 100, 100, 0, 0}, {0, 100, 50, 200, 0, 0}, {50, 100, 100, 200, 0, 0}};
}

TEST(ToolboxDetailsOrder, StepsAndRanksInReadingOrder)
{
    const auto tiles = fourTiles();
    // The rank counts the tiles that come earlier in reading order, so it starts at 0. nextTile()
    // and previousTile() return a place in the list, or -1 at either end.
    EXPECT_EQ(ToolboxDetails::readingRank(tiles, 2), 2); // C: A and B lie in an earlier row
    EXPECT_EQ(ToolboxDetails::readingRank(tiles, 3), 3);
    EXPECT_EQ(ToolboxDetails::nextTile(tiles, 1), 2);     // from B down to C, not D
    EXPECT_EQ(ToolboxDetails::previousTile(tiles, 2), 1); // from C up to B
    EXPECT_EQ(ToolboxDetails::nextTile(tiles, 0), 1);
    EXPECT_EQ(ToolboxDetails::previousTile(tiles, 3), 2);
    EXPECT_EQ(ToolboxDetails::previousTile(tiles, 0), -1); // nothing before the first
    EXPECT_EQ(ToolboxDetails::nextTile(tiles, 3), -1);     // nor after the last
    // List order does not matter: D listed first is still the last.
    const std::vector<norv::singlerow::DetailTile> shuffled = {tiles[3], tiles[0], tiles[2], tiles[1]};
    // D is at place 0 here but still has rank 3. Its predecessor C is found at place 2, which
    // shows that the result is a place in this list and not a rank.
    EXPECT_EQ(ToolboxDetails::readingRank(shuffled, 0), 3);
    EXPECT_EQ(ToolboxDetails::nextTile(shuffled, 0), -1);
    EXPECT_EQ(ToolboxDetails::previousTile(shuffled, 0), 2);
}

TEST_F(PanelOverDocument, TheDetailsPanelMovesSelectedTilesAndResetsThem)
{
    singleRow(3);
    const auto overlaps = makeOverlaps(100);
    norv::singlerow::OverlapAlign& o = *overlaps[1];
    o.tiles = fourTiles();
    o.tiles[3].dx = 4; // a tile the alignment moved
    // Copied after the offset of 4 was set, so the start state includes what the alignment did.
    // That separates the two commands tested below: one sets offsets to 0, the other goes back to
    // this state.
    o.startTiles = o.tiles;
    o.selection = {2};
    enterWithSnapshot(norv::EditModeDetails, 1);
    auto* panel = static_cast<ToolboxDetails*>(dialog.details);
    ASSERT_EQ(dialog.activePanel, dialog.details);
    EXPECT_EQ(panel->tileLabel2->text(), "Bild 2 und 3, Kachel 3");
    EXPECT_EQ(panel->tileLabel->text(), "Offset X: 0  Y: 0 Pixel");
    EXPECT_TRUE(panel->tilePrevButton->isEnabled());
    EXPECT_TRUE(panel->tileNextButton->isEnabled());

    // Buttons and keys move the selected tile by a pixel.
    const struct
    {
        std::function<void()> press;
        int dx, dy;
    } moves[] = {{[&] { panel->tileUpButton->click(); }, 0, 1},
                 {[&] { panel->tileLeftButton->click(); }, 1, 1},
                 {[&] { panel->tileLeftButton->click(); }, 2, 1},
                 {[&] { dialog.panelKey(DocumentToolWindow::PanelKey::TileRight); }, 1, 1},
                 {[&] { dialog.panelKey(DocumentToolWindow::PanelKey::TileDown); }, 1, 0},
                 {[&] { panel->tileDownButton->click(); }, 1, -1}};
    for (const auto& m : moves)
    {
        m.press();
        EXPECT_EQ(o.tiles[2].dx, m.dx);
        EXPECT_EQ(o.tiles[2].dy, m.dy);
    }
    EXPECT_EQ(panel->tileLabel->text(), "Offset X: 1  Y: -1 Pixel");
    EXPECT_EQ(o.tiles[0].dx, 0); // not selected

    // "0" puts the selected tile back; Page Up steps on in reading order.
    dialog.panelKey(DocumentToolWindow::PanelKey::TileReset);
    EXPECT_EQ(o.tiles[2], o.startTiles[2]);
    // The step goes from tile index 2 to 3, whose label shows the 4 pixels it started with.
    dialog.panelKey(DocumentToolWindow::PanelKey::TileNext);
    EXPECT_EQ(o.selection, std::vector<int>{3});
    EXPECT_EQ(panel->tileLabel->text(), "Offset X: 4  Y: 0 Pixel");
    EXPECT_FALSE(panel->tileNextButton->isEnabled()); // the last of the list

    // Two tiles move together; the labels no longer name one.
    o.selection = {0, 1};
    // The selection was changed directly in the overlap, so the panel has to be told.
    dialog.refreshState();
    panel->tileRightButton->click();
    EXPECT_EQ(o.tiles[0].dx, -1);
    EXPECT_EQ(o.tiles[1].dx, -1);
    EXPECT_EQ(panel->tileLabel->text(), "Offset X: -  Y: - Pixel");
    EXPECT_EQ(panel->tileLabel2->text(), "Bild 2 und 3");

    // This clears the offset of every tile, even the 4 pixels from the alignment on a tile that is
    // not selected; the reset after it brings those back.
    panel->tilesNullButton->click();
    for (const auto& t : o.tiles)
        EXPECT_TRUE(t.dx == 0 && t.dy == 0);
    panel->tilesResetButton->click(); // every tile, selected or not
    EXPECT_EQ(o.tiles, o.startTiles);

    // Nothing selected: nothing to move, and the labels show tile 1 at 0/0.
    o.selection.clear();
    dialog.refreshState();
    for (QPushButton* b : {panel->tileUpButton, panel->tileResetButton, panel->tileNextButton, panel->tilePrevButton})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(panel->tileLabel->isEnabled());
    EXPECT_EQ(panel->tileLabel2->text(), "Bild 2 und 3, Kachel 1");
    // Keys do not pass through the disabled buttons, so the panel itself must cope with an empty
    // selection.
    dialog.panelKey(DocumentToolWindow::PanelKey::TileLeft);
    EXPECT_EQ(o.tiles, o.startTiles);

    // The difference view is program-wide and read by the painting of the tiles.
    panel->tileDiffBox->click();
    EXPECT_EQ(norv::appSettings.detailsPanelOption, 1);
    EXPECT_TRUE(norv::singlerow::OverlapAlign::differenceView);
    // The second click also turns the static flag off again, so tests that run later do not start
    // in the difference view.
    panel->tileDiffBox->click();
    EXPECT_FALSE(norv::singlerow::OverlapAlign::differenceView);
}

// ---- Themes ----

TEST(AlignmentPanelThemes, LinksAndIconsFollowTheDarkTheme)
{
    ToolboxDialog dialog{nullptr};
    auto* align = static_cast<ToolboxAlignMr*>(dialog.alignMr);
    auto* details = static_cast<ToolboxDetails*>(dialog.details);
    // The theme flag is global, so its value is kept and put back at the end. The checks in
    // between are all EXPECTs, which carry on after a failure and so always reach that last line.
    const bool before = darkModeEnabled;
    darkModeEnabled = true;
    // Changing the flag alone repaints nothing; each panel picks up the theme when styleChanged()
    // is called. No document is needed for this.
    align->styleChanged(nullptr);
    details->styleChanged(nullptr);
    EXPECT_TRUE(align->mrYawLabel->text().contains("#d0d0d0"));
    EXPECT_TRUE(align->vpZLabel->enabledCaption().contains("#d0d0d0"));
    EXPECT_TRUE(details->tileUpButton->property("dark").toBool());
    details->styleChanged(nullptr); // already dark: the icons are not inverted twice
    EXPECT_TRUE(details->tileUpButton->property("dark").toBool());
    darkModeEnabled = false;
    // Going back to light must undo both the link colour and the inverted icons, not just leave
    // out a further change.
    align->styleChanged(nullptr);
    details->styleChanged(nullptr);
    EXPECT_TRUE(align->mrYawLabel->text().contains("#303030"));
    EXPECT_FALSE(details->tileUpButton->property("dark").toBool());
    darkModeEnabled = before;
}

} // namespace
} // namespace doctest
