/*
 * Drives the HDR settings panel through its sliders, accordion sections and dialog buttons, and
 * checks what arrives in the project. Slider moves are read back through pp() and section clicks
 * through hdrMode(): 0 is off, 2 tone mapping, 1 exposure fusion with bracket series and 3 fusion
 * without them. The status label and the sliders are checked in the other direction, from project
 * to panel. A test that changes the project directly does so before entering the HDR edit mode, or
 * follows it with a section click, a preset load or refreshState(), so that the panel takes up the
 * change.
 */
#include "OutputPanelFixture.h"

#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "ui/shell/BatchDocument.h"
#include "ui/toolwindows/ToolboxHDR.h"
#include "ui/widgets/AccordionButton.h"

#include <QLabel>
#include <QTest>

namespace doctest {
namespace {

using H = ToolboxHDR;

class HdrPanel : public OutputPanelFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, since the panel is taken from its dialog. A failed
        // cast ends the test here, before a test body can use a null panel.
        OutputPanelFixture::SetUp();
        panel = dynamic_cast<H*>(dialog.hdr);
        ASSERT_TRUE(panel);
    }
    // A count of 0 makes the fusion section choose mode 3, a count above 0 makes it choose mode 1.
    // The record is filled before the HDR mode is entered, so the panel opens on these numbers.
    // The reference cast throws if the project is not multi-row.
    void multiRowWithBrackets(int count, int size)
    {
        placedMultiRow();
        auto& record = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama()).bracketRecord;
        record.seriesCount = count;
        record.seriesSize = size;
        enter(norv::EditModeHdr);
    }
    // The enum value is the index into the panel's array, so the two must keep the same order.
    DoubleSliderSpinBox* control(H::Control c) { return panel->controls[std::size_t(c)]; }
    QString status() const { return panel->hdrStatusLabel->text(); }

    H* panel = nullptr;
};

TEST_F(HdrPanel, EachControlWritesItsFieldAndFusionValuesOnlyInTheFusionModes)
{
    multiRowWithBrackets(0, 1);
    EXPECT_EQ(dialog.windowTitle(), "HDR-Einstellungen bearbeiten");
    // Neutral settings.
    EXPECT_EQ(control(H::Sigma)->value(), 50);
    EXPECT_EQ(control(H::Weighting)->value(), 0);
    // The separations run backwards: 100 on the slider is 0 in the field, following 1 - value /
    // 100.
    EXPECT_EQ(control(H::LightsSeparation)->value(), 100);
    EXPECT_EQ(control(H::ShadowsSeparation)->value(), 100);
    EXPECT_EQ(control(H::Exposure)->value(), 0);

    // HDR off: the fusion values are refused, the others stored.
    move(control(H::Sigma), 20);
    // The field still holds its neutral 0.18, which the slider shows as 50, so the move to 20 was
    // not written.
    EXPECT_FLOAT_EQ(pp().sigma, 0.18f);
    panel->exposureFusionAccordion->click();
    ASSERT_EQ(hdrMode(), 3);
    // The section's controls are enabled once it has opened.
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->exposureFusionContentWidget->isEnabled(); }));

    // Member pointers let one loop check every field. Most scales are linear: exposure is value /
    // 20, so -30 gives -1.5; clarity is value / 200; weighting is (value + 100) / 200, so 20 gives
    // 0.6. Compression changes sign. Sigma is not linear: 0 gives 1.0, 58 gives 0.11642 and 100
    // gives 0.01.
    const struct
    {
        H::Control control;
        int value;
        float norv::PostProcessingSettings::*field;
        float expected;
    } cases[] = {
        {H::Exposure, 100, &norv::PostProcessingSettings::exposure, 5.0f},
        {H::Exposure, -30, &norv::PostProcessingSettings::exposure, -1.5f},
        {H::Compression, 100, &norv::PostProcessingSettings::compression, -1.0f},
        {H::Compression, -40, &norv::PostProcessingSettings::compression, 0.4f},
        {H::BlackPoint, 50, &norv::PostProcessingSettings::blackpoint, 0.5f},
        {H::BlackPoint, -50, &norv::PostProcessingSettings::blackpoint, -0.5f}, // kept by the processor
        {H::WhitePoint, 40, &norv::PostProcessingSettings::whitepoint, 40},
        {H::WhitePoint, -40, &norv::PostProcessingSettings::whitepoint, -40},
        {H::Sigma, 58, &norv::PostProcessingSettings::sigma, 0.11642f},
        {H::Sigma, 0, &norv::PostProcessingSettings::sigma, 1.0f},
        {H::Sigma, 100, &norv::PostProcessingSettings::sigma, 0.01f},
        {H::Weighting, -100, &norv::PostProcessingSettings::fusionBrightness, 0.0f},
        {H::Weighting, 100, &norv::PostProcessingSettings::fusionBrightness, 1.0f},
        {H::Weighting, 20, &norv::PostProcessingSettings::fusionBrightness, 0.6f},
        {H::LightsSeparation, 30, &norv::PostProcessingSettings::fusionLights, 0.7f},
        {H::ShadowsSeparation, 0, &norv::PostProcessingSettings::fusionShadows, 1.0f},
        {H::Contrast, 37, &norv::PostProcessingSettings::contrast, 0.37f},
        {H::Lights, -12, &norv::PostProcessingSettings::lights, -12},
        {H::Midtones, 8, &norv::PostProcessingSettings::midtones, 8},
        {H::Shadows, 9, &norv::PostProcessingSettings::shadows, 9},
        {H::Saturation, -100, &norv::PostProcessingSettings::saturation, 0.0f},
        {H::Vibrance, 100, &norv::PostProcessingSettings::vibrance, 2.0f},
        {H::Temperature, 33, &norv::PostProcessingSettings::temperature, 33},
        {H::Tint, -33, &norv::PostProcessingSettings::tint, -33},
        {H::Clarity, 100, &norv::PostProcessingSettings::clarity, 0.5f},
        {H::Clarity, -30, &norv::PostProcessingSettings::clarity, -0.15f},
    };
    // The order of the rows matters after the loop. The last Sigma row leaves 0.01 and the
    // LightsSeparation row leaves 0.7, and the weight check below is built from both: 1 / (2 *
    // 0.71 * 0.71), about 0.992.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(control(c.control)->objectName().toStdString() + " " + std::to_string(c.value));
        // A control already at the wanted value would not change and so would write nothing. It is
        // first moved one step down, which makes the next move a real change.
        move(control(c.control), c.value == control(c.control)->value() ? c.value - 1 : c.value);
        move(control(c.control), c.value);
        EXPECT_NEAR(pp().*c.field, c.expected, 1e-5);
    }
    // The fusion weights follow sigma and the separations.
    EXPECT_FLOAT_EQ(pp().lightsWeightFactor, 1.0f / (2 * (0.01f + 0.7f) * (0.01f + 0.7f)));
    // A stored 0.01 shows as divergence 100.
    dialog.refreshState();
    EXPECT_EQ(control(H::Sigma)->value(), 100);

    // The enables of the fusion sliders.
    const struct
    {
        int weighting;
        bool shadows, lights;
    } weights[] = {{-98, false, true}, {-97, true, true}, {97, true, true}, {98, true, false}};
    // The rows sit on both sides of the switch points: the shadows slider goes off between -97 and
    // -98, the lights slider between 97 and 98.
    for (const auto& w : weights)
    {
        SCOPED_TRACE(w.weighting);
        move(control(H::Weighting), w.weighting);
        EXPECT_EQ(control(H::ShadowsSeparation)->isEnabled(), w.shadows);
        EXPECT_EQ(control(H::LightsSeparation)->isEnabled(), w.lights);
    }
    // Weighting is still 98 from the last row. Sigma is disabled with separations of 1 and 0, and
    // raising shadows to 2 is enough to enable it again.
    move(control(H::LightsSeparation), 1);
    move(control(H::ShadowsSeparation), 0);
    EXPECT_FALSE(control(H::Sigma)->isEnabled());
    move(control(H::ShadowsSeparation), 2);
    EXPECT_TRUE(control(H::Sigma)->isEnabled());
}

// Mean brightness over the pixels that are not the view's white background in `where`.
double brightness(const QImage& image, const QImage& where)
{
    // The mask ignores alpha and must be at least as large as the image, since both are read at
    // the same coordinates. The result is the mean over the three channels, so one pixel of 30,
    // 60, 90 gives 60. With nothing but background it is 0 instead of a division by zero.
    double sum = 0;
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((where.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
            {
                const QRgb p = image.pixel(x, y);
                sum += qRed(p) + qGreen(p) + qBlue(p);
                ++n;
            }
    return n ? sum / (3.0 * double(n)) : 0;
}

TEST_F(HdrPanel, ToneMappingExposureBrightensThePreviewAndResetRestoresIt)
{
    renderedMultiRow();
    enter(norv::EditModeHdr);
    panel->hdrTonemappingAccordion->click();
    ASSERT_EQ(hdrMode(), 2);
    const QImage toneMapped = settledCanvas();
    ASSERT_GT(distinctColours(toneMapped), 50) << "the view shows the rendered panorama";
    // The image is its own mask here and masks the later one too, so both means cover the same
    // pixels even if exposure turns some of them white.
    const double before = brightness(toneMapped, toneMapped);

    move(control(H::Exposure), 40);
    EXPECT_GT(brightness(settledCanvas(), toneMapped), before + 2);

    dialog.ResetButton->click();
    EXPECT_EQ(control(H::Exposure)->value(), 0);
    // Compared pixel for pixel with no tolerance. This works because Reset keeps mode 2 and puts
    // back just the values.
    EXPECT_TRUE(settledCanvas() == toneMapped);
}

// Saved while the panel is open and the preview still refines a change, the project keeps what the
// panel shows: opened again, its look is the window's.
TEST_F(HdrPanel, SavedWithThePanelOpenTheProjectKeepsWhatItShows)
{
    renderedMultiRow();
    enter(norv::EditModeHdr);
    panel->hdrTonemappingAccordion->click();
    move(control(H::Exposure), 40);
    move(control(H::Compression), -30);
    // Neither OK nor a wait for the canvas comes between the moves and the save, so the values
    // must already be in the project's settings.
    norv::PanoramaBase& shown = *window->panorama();
    const std::string path = data.file("hdr-open.qzp");
    std::string error;
    ASSERT_TRUE(norv::saveProject(path, shown, &error)) << error;

    BatchDocument reopened;
    // The new panorama points at the state, settings and location of the batch document, so the
    // opened values are read from reopened.settings below.
    reopened.panorama = std::make_unique<norv::PanoramaMultiRow>(u"p", 0, &reopened.state, &reopened.settings,
                                                                 &reopened.geoLocation);
    reopened.panorama->projectKind = 2;
    norv::ProjectOpening opening;
    ASSERT_EQ(norv::openProject(path, *reopened.panorama, {}, opening), norv::ProjectOpenResult::Ok) << opening.error;
    const norv::PostProcessingSettings& a = shown.settings->postProcessing;
    const norv::PostProcessingSettings& b = reopened.settings.postProcessing;
    EXPECT_EQ(reopened.settings.hdrMode, 2);
    EXPECT_FLOAT_EQ(b.exposure, a.exposure);
    EXPECT_FLOAT_EQ(b.compression, a.compression);
    // Guards the comparisons above: had the moves been refused, two neutral zeros would be equal
    // as well. By the slider scales these are 2.0 and 0.3.
    EXPECT_NE(a.exposure, 0.0f);
    EXPECT_NE(a.compression, 0.0f);
}

TEST_F(HdrPanel, TheSectionsChooseTheModeAndTheStatusNamesIt)
{
    multiRowWithBrackets(0, 1);
    EXPECT_EQ(hdrMode(), 0);
    EXPECT_TRUE(status().contains("HDR deaktiviert"));

    panel->exposureFusionAccordion->click();
    EXPECT_EQ(hdrMode(), 3);
    EXPECT_TRUE(status().contains("Exposure Fusion auf Einzelbildern aktiv"));
    EXPECT_TRUE(status().contains("<b>Keine Belichtungsreihen gefunden</b>"));

    // Opening the other section switches straight to its mode; closing it switches HDR off.
    panel->hdrTonemappingAccordion->click();
    EXPECT_EQ(hdrMode(), 2);
    // The sections exclude each other, so one click both closes fusion and moves from mode 3 to 2
    // without passing through a second click.
    EXPECT_FALSE(panel->exposureFusionAccordion->isChecked());
    EXPECT_TRUE(status().contains("HDR/Tonemapping aktiv"));
    panel->hdrTonemappingAccordion->click();
    EXPECT_EQ(hdrMode(), 0);

    // With brackets fusion is mode 1 and the status counts them.
    auto& record = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama()).bracketRecord;
    // The record changes while the panel is open and no refresh follows. The next click on the
    // section must read the new count to arrive at mode 1 instead of 3.
    record.seriesCount = 1;
    record.seriesSize = 3;
    panel->exposureFusionAccordion->click();
    EXPECT_EQ(hdrMode(), 1);
    EXPECT_TRUE(status().contains("Exposure Fusion aktiv"));
    EXPECT_TRUE(status().contains("Eine Belichtungsreihe aus 3 Bildern"));
    // Writing the record does not update the label, hence the refresh. The wording changes from
    // "Eine" for one series to a number with "bis zu" for several.
    record.seriesCount = 4;
    dialog.refreshState();
    EXPECT_TRUE(status().contains("4 Belichtungsreihen aus bis zu 3 Bildern"));

    // A mode set elsewhere opens its section when the panel is refreshed.
    hdrMode() = 2;
    dialog.refreshState();
    EXPECT_TRUE(panel->hdrTonemappingAccordion->isChecked());
    EXPECT_FALSE(panel->exposureFusionAccordion->isChecked());
    // Opening the section from a refresh must not act like a user's click, which could change the
    // mode that was just set.
    EXPECT_EQ(hdrMode(), 2);

    // OK keeps the mode in the project.
    dialog.OkButton->click();
    EXPECT_EQ(window->document->settings.hdrMode, 2);
    EXPECT_EQ(window->editState()->mode, norv::EditModeNone);
}

TEST_F(HdrPanel, OnASingleRowProjectFusionChangesNothing)
{
    open(0);
    dropRig(3);
    enter(norv::EditModeHdr);
    panel->exposureFusionAccordion->click();
    EXPECT_EQ(hdrMode(), 0);
    move(control(H::LightsSeparation), 40);
    // The neutral value. Had the move been accepted, 40 would have stored 0.6.
    EXPECT_EQ(pp().fusionLights, 0.0f);
    panel->hdrTonemappingAccordion->click();
    EXPECT_EQ(hdrMode(), 2);
    move(control(H::Contrast), 20);
    EXPECT_FLOAT_EQ(pp().contrast, 0.2f);
}

TEST_F(HdrPanel, AnImportedPanoramaOffersToneMappingOnly)
{
    open(0);
    dropRig(2);
    dynamic_cast<norv::singlerow::PanoramaSingleRow&>(*window->panorama()).imported = true;
    // Fusion is set beforehand so that entering the panel has something to correct: mode 3 is not
    // available here and falls back to 0.
    hdrMode() = 3;
    enter(norv::EditModeHdr);
    EXPECT_EQ(hdrMode(), 0);
    EXPECT_FALSE(panel->exposureFusionAccordion->isVisibleTo(panel->contentWidget));
    EXPECT_FALSE(control(H::Clarity)->isEnabled());
    EXPECT_FALSE(panel->ppClarityLabel->isEnabled());
    EXPECT_TRUE(status().contains("Importiertes HDR-Panorama"));
    EXPECT_TRUE(status().contains("Tonemapping verfügbar"));
    panel->hdrTonemappingAccordion->click();
    EXPECT_EQ(hdrMode(), 2);
    PresetNameAnswer answer("imported", presetLight);
    dialog.SaveButton->click();
    // Clarity is missing from the offered categories, in line with its disabled slider. An
    // ordinary multi-row project in the same mode offers it.
    EXPECT_EQ(answer.offered, presetToneMapping | presetLight | presetColor);
}

TEST_F(HdrPanel, CancelAndResetLeaveTheMode)
{
    multiRowWithBrackets(0, 1);
    // Exposure is moved while HDR is still off. It is not a fusion value, so it is stored as 1.0
    // and Reset has something to clear.
    move(control(H::Exposure), 20);
    panel->hdrTonemappingAccordion->click();
    move(control(H::Tint), 20);
    dialog.ResetButton->click();
    EXPECT_EQ(pp().exposure, 0.0f);
    EXPECT_EQ(pp().tint, 0.0f);
    EXPECT_EQ(hdrMode(), 2);
    move(control(H::Contrast), 50);
    dialog.CancelButton->click();
    EXPECT_EQ(pp().contrast, 0.0f);
    EXPECT_EQ(pp().exposure, 0.0f);
    // The mode was 0 when the panel was entered and 2 was chosen afterwards. Cancel takes back the
    // values but not that choice.
    EXPECT_EQ(hdrMode(), 2);

    // Cancel goes back to the values held when the panel was shown, not to neutral ones.
    pp().clarity = 0.25f;
    enter(norv::EditModeHdr);
    // Reset first sets clarity to neutral, so the 0.25 expected below can come only from the
    // values kept on entry.
    dialog.ResetButton->click();
    dialog.CancelButton->click();
    EXPECT_EQ(pp().clarity, 0.25f);
}

TEST_F(HdrPanel, PresetsRoundTripByCategoryAndMode)
{
    multiRowWithBrackets(0, 1);
    panel->hdrTonemappingAccordion->click();
    move(control(H::Contrast), 40);
    move(control(H::Exposure), 60);
    move(control(H::Saturation), 10);
    {
        // The answer object has to exist when Save is clicked, and its offered mask is read after
        // the click. The block ends it before the next preset gets its own.
        PresetNameAnswer answer("light", presetLight);
        dialog.SaveButton->click();
        EXPECT_EQ(answer.offered, presetToneMapping | presetLight | presetColor | presetClarity);
    }
    {
        PresetNameAnswer answer("tone", presetToneMapping);
        dialog.SaveButton->click();
    }
    panel->hdrTonemappingAccordion->click();
    panel->exposureFusionAccordion->click();
    ASSERT_EQ(hdrMode(), 3);
    move(control(H::Sigma), 10);
    {
        PresetNameAnswer answer("fusion", presetFusion);
        dialog.SaveButton->click();
        EXPECT_EQ(answer.offered, presetFusion | presetLight | presetColor | presetClarity);
    }

    // Reset leaves mode 3 on and its section open, so the following click closes the section and
    // brings the mode to 0.
    dialog.ResetButton->click();
    panel->exposureFusionAccordion->click();
    ASSERT_EQ(hdrMode(), 0);
    // Light only: the mode and the four light values, nothing else.
    ASSERT_TRUE(panel->loadPreset("light"));
    EXPECT_EQ(hdrMode(), 2);
    EXPECT_TRUE(panel->hdrTonemappingAccordion->isChecked());
    EXPECT_FLOAT_EQ(pp().contrast, 0.4f);
    EXPECT_EQ(control(H::Contrast)->value(), 40);
    // Exposure was 60 on the slider when "light" was saved, but it belongs to the tone mapping
    // category and stays neutral. The same goes for saturation, a colour value.
    EXPECT_EQ(pp().exposure, 0.0f);
    EXPECT_FLOAT_EQ(pp().saturation, 1.0f);

    ASSERT_TRUE(panel->loadPreset("tone"));
    EXPECT_FLOAT_EQ(pp().exposure, 3.0f);
    EXPECT_EQ(control(H::Exposure)->value(), 60);

    // A fusion preset loads as mode 1 once brackets exist.
    auto& record = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama()).bracketRecord;
    // The series size is still 1, so the count alone decides that the preset, saved in mode 3,
    // comes back as mode 1.
    record.seriesCount = 2;
    ASSERT_TRUE(panel->loadPreset("fusion"));
    EXPECT_EQ(hdrMode(), 1);
    EXPECT_TRUE(panel->exposureFusionAccordion->isChecked());
    EXPECT_EQ(control(H::Sigma)->value(), 10);

    // A preset whose file has gone switches HDR off and keeps the values.
    ASSERT_TRUE(panel->loadPreset("gone"));
    EXPECT_EQ(hdrMode(), 0);
    // This 0.4 came from the "light" preset and has also survived loading "tone" and "fusion".
    // Loading "gone" returned true although there was nothing to load.
    EXPECT_FLOAT_EQ(pp().contrast, 0.4f);
}

} // namespace
} // namespace doctest
