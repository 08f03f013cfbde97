/*
 * Drives the post-processing panel through its sliders, buttons and curve editor, and compares the
 * result with the document's settings, the painted canvas and saved presets. The fixture renders a
 * document and enters the edit mode before a test body runs, so the panel is already active there.
 * A user's change travels from the control into the settings and on to a repaint; refreshing,
 * resetting and loading a preset bring settings back into the controls. Writing through pp()
 * bypasses the controls, so tests that do so refresh or reopen the panel where the controls or the
 * cancel state matter.
 */
#include "OutputPanelFixture.h"

#include "ui/toolwindows/ToolboxPostProcessing.h"
#include "ui/widgets/AccordionButton.h"

#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace doctest {
namespace {

using PP = ToolboxPostProcessing;

// Mean brightness and mean red minus blue of a picture.
struct Look
{
    // Mean of the three channels, on the 0 to 255 scale.
    double brightness = 0;
    // Positive when red outweighs blue, negative when blue outweighs red.
    double warmth = 0;
};

// Over the pixels where `where` is not the view's white background.
Look lookOf(const QImage& image, const QImage& where)
{
    Look l;
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            // The mask drops alpha. Callers pass the neutral canvas as `where`, so the same pixels
            // are measured however the adjustments change the picture; `where` must cover the size
            // of `image`.
            if ((where.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                continue;
            const QRgb p = image.pixel(x, y);
            l.brightness += qRed(p) + qGreen(p) + qBlue(p);
            l.warmth += qRed(p) - qBlue(p);
            ++n;
        }
    // The sum holds three channels per counted pixel, hence 3n. With nothing but background n is
    // 0, and the divisor of at least 1 leaves both means at 0.
    l.brightness /= 3.0 * double(std::max(n, 1L));
    l.warmth /= double(std::max(n, 1L));
    return l;
}

class PostProcessingPanel : public OutputPanelFixture
{
protected:
    // The order matters: the document must be rendered before the edit mode is entered, because
    // the tests read the canvas, and the panel pointer must be set before a test asks for a
    // control.
    void SetUp() override
    {
        OutputPanelFixture::SetUp();
        renderedMultiRow();
        panel = dynamic_cast<PP*>(dialog.postProcessing);
        ASSERT_TRUE(panel);
        enter(norv::EditModePostProcessing);
    }
    // The enumerator is the index into the panel's array, so the order of the two must agree.
    DoubleSliderSpinBox* control(PP::Control c) { return panel->controls[std::size_t(c)]; }

    PP* panel = nullptr;
};

TEST_F(PostProcessingPanel, EachControlWritesItsFieldAndTheDocumentFillsTheControlsWithoutWriting)
{
    EXPECT_EQ(dialog.windowTitle(), "Bild nachbearbeiten");
    EXPECT_EQ(dialog.activePanel, panel);
    // Contrast is stored as slider / 100, so 37 gives 0.37. Vibrance and saturation are factors
    // around 1, stored as 1 + slider / 100, so 30 gives 1.3 and -100 gives 0. The remaining fields
    // take the slider's number unchanged.
    const struct
    {
        PP::Control control;
        int value;
        // A pointer to member lets one loop check fields of different names.
        float norv::PostProcessingSettings::*field;
        float expected;
    } cases[] = {
        {PP::Contrast, 37, &norv::PostProcessingSettings::contrast, 0.37f},
        {PP::Contrast, -100, &norv::PostProcessingSettings::contrast, -1.0f},
        {PP::Lights, 12, &norv::PostProcessingSettings::lights, 12},
        {PP::Midtones, -40, &norv::PostProcessingSettings::midtones, -40},
        {PP::Shadows, 55, &norv::PostProcessingSettings::shadows, 55},
        {PP::Vibrance, 30, &norv::PostProcessingSettings::vibrance, 1.3f},
        {PP::Saturation, -100, &norv::PostProcessingSettings::saturation, 0.0f},
        {PP::Saturation, 100, &norv::PostProcessingSettings::saturation, 2.0f},
        {PP::Temperature, 25, &norv::PostProcessingSettings::temperature, 25},
        {PP::Tint, -7, &norv::PostProcessingSettings::tint, -7},
        {PP::RedLights, 10, &norv::PostProcessingSettings::lightsR, 10},
        {PP::GreenLights, 11, &norv::PostProcessingSettings::lightsG, 11},
        {PP::BlueLights, 12, &norv::PostProcessingSettings::lightsB, 12},
        {PP::RedMidtones, 13, &norv::PostProcessingSettings::midtonesR, 13},
        {PP::GreenMidtones, 14, &norv::PostProcessingSettings::midtonesG, 14},
        {PP::BlueMidtones, 15, &norv::PostProcessingSettings::midtonesB, 15},
        {PP::RedShadows, -16, &norv::PostProcessingSettings::shadowsR, -16},
        {PP::GreenShadows, -17, &norv::PostProcessingSettings::shadowsG, -17},
        {PP::BlueShadows, -18, &norv::PostProcessingSettings::shadowsB, -18},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(control(c.control)->objectName().toStdString());
        move(control(c.control), c.value);
        EXPECT_FLOAT_EQ(pp().*c.field, c.expected);
    }
    // Not a number and values below the range give the lower bound.
    EXPECT_EQ(PP::fieldFromSlider(PP::Contrast, std::numeric_limits<double>::quiet_NaN()), -1.0f);
    // Unclamped, -500 would give 1 - 5 = -4; a saturation factor stops at 0.
    EXPECT_EQ(PP::fieldFromSlider(PP::Saturation, -500), 0.0f);
    EXPECT_EQ(PP::fieldFromSlider(PP::Tint, 500), 100.0f);

    // A stored 0.125 shows as 13 and stays 0.125; filling the controls repaints nothing.
    pp().contrast = 0.125f;
    // Shown as (0.5 - 1) * 100 = -50, the inverse of the factor's scale.
    pp().vibrance = 0.5f;
    pp().shadowsB = 33;
    // Counted after the direct writes, so the comparison below covers only what refreshState
    // causes.
    int redraws = events.redraws;
    dialog.refreshState();
    EXPECT_EQ(control(PP::Contrast)->value(), 13);
    EXPECT_EQ(control(PP::Vibrance)->value(), -50);
    EXPECT_EQ(control(PP::BlueShadows)->value(), 33);
    // Had filling the slider written back, the rounded 13 would have turned this into 0.13.
    EXPECT_EQ(pp().contrast, 0.125f);
    EXPECT_EQ(events.redraws, redraws);
    // A user's change repaints the overview.
    move(control(PP::Tint), 3);
    EXPECT_EQ(events.redraws, redraws + 1);
}

TEST_F(PostProcessingPanel, PreviewFollowsTheControlsAndResetRestoresItExactly)
{
    const QImage neutral = paintedCanvas();
    const Look before = lookOf(neutral, neutral);
    // Guards the comparisons below: a blank canvas would equal itself after a reset and prove
    // nothing.
    ASSERT_GT(distinctColours(neutral), 50) << "the view shows the rendered panorama";

    move(control(PP::Shadows), 60);
    const Look shadowsUp = lookOf(paintedCanvas(), neutral);
    EXPECT_GT(shadowsUp.brightness, before.brightness + 2);
    // Shadows stay at 60, so this is measured against shadowsUp and shows what midtones add on
    // top.
    move(control(PP::Midtones), 40);
    EXPECT_GT(lookOf(paintedCanvas(), neutral).brightness, shadowsUp.brightness + 2);

    dialog.ResetButton->click();
    EXPECT_EQ(control(PP::Shadows)->value(), 0);
    // Compared pixel for pixel, unlike the thresholds of 2 levels above, so a reset that leaves
    // even a slight adjustment behind fails.
    EXPECT_TRUE(paintedCanvas() == neutral);

    move(control(PP::Temperature), 80);
    const Look warmer = lookOf(paintedCanvas(), neutral);
    EXPECT_GT(warmer.warmth, before.warmth + 2);
    // Goes straight from 80 to -80 without a reset; the result must still fall below the neutral
    // warmth, not just below the warmer picture.
    move(control(PP::Temperature), -80);
    EXPECT_LT(lookOf(paintedCanvas(), neutral).warmth, before.warmth - 2);

    dialog.ResetButton->click();
    EXPECT_TRUE(paintedCanvas() == neutral);
}

TEST_F(PostProcessingPanel, CancelRestoresTheSettingsAsShownEvenAfterReset)
{
    pp().clarity = 0.2f;
    pp().exposure = 1.5f;
    // SetUp has already shown the panel with the earlier settings. Hiding and entering again makes
    // 0.2 and 1.5 part of the state that Cancel has to bring back.
    dialog.hide();
    enter(norv::EditModePostProcessing);
    move(control(PP::Contrast), 50);
    dialog.ResetButton->click();
    // Reset also clears what this panel shows no control for.
    EXPECT_EQ(pp().clarity, 0.0f);
    EXPECT_EQ(pp().exposure, 0.0f);
    move(control(PP::Lights), 20);
    dialog.CancelButton->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(window->editState()->mode, norv::EditModeNone);
    // Neither the 50 set before the reset nor the 20 set after it survives; contrast and lights
    // return to their 0 from when the panel was shown.
    EXPECT_EQ(pp().contrast, 0.0f);
    EXPECT_EQ(pp().lights, 0.0f);
    EXPECT_EQ(pp().clarity, 0.2f);
    EXPECT_EQ(pp().exposure, 1.5f);
}

TEST_F(PostProcessingPanel, CurvesFollowTheEditorAndADoubleClickResetsOneChannel)
{
    // The section's buttons take clicks once it has opened.
    panel->curvesAccordion->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return panel->curveChannelRed->isEnabled(); }));
    // onShow pointed the editor at the RGB curve.
    ASSERT_EQ(panel->curveEdit->curve, &panel->editorCurves[0]);
    // Three points tell this curve from a straight one, which has two, so the size checks below
    // show whether it is still in place.
    const norv::ToneCurve lifted = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
    panel->editorCurves[0].points = lifted;
    // Stands in for dragging a point: the test changes the panel's curve itself, and the signal
    // makes the panel copy it into the settings.
    Q_EMIT panel->curveEdit->changed();
    EXPECT_EQ(pp().curveRgb.size(), 3u);

    // Another channel: the RGB curve stays as edited, the editor edits red.
    panel->curveChannelRed->click();
    EXPECT_EQ(panel->curveEdit->channel, 1);
    EXPECT_EQ(panel->curveEdit->curve, &panel->editorCurves[1]);
    panel->editorCurves[1].points = {{0, 0.1f}, {1, 1}};
    Q_EMIT panel->curveEdit->changed();
    EXPECT_EQ(pp().curveRgb.size(), 3u);
    ASSERT_EQ(pp().curveRed.size(), 2u);
    // The size alone would not do here, since a straight curve also has two points; the raised
    // start at 0.1 identifies the edit.
    EXPECT_FLOAT_EQ(pp().curveRed[0].y, 0.1f);
    panel->curveChannelBlue->click();
    panel->editorCurves[3].points = {{0, 0}, {0.5f, 0.3f}, {1, 1}};
    Q_EMIT panel->curveEdit->changed();
    // Gives the double click something outside the curves that it must leave alone.
    move(control(PP::Contrast), 20);

    // A double click on "Blau" straightens only the blue curve.
    QTest::mouseDClick(panel->curveChannelBlue, Qt::LeftButton);
    EXPECT_TRUE(norv::isIdentityCurve(pp().curveBlue));
    EXPECT_EQ(pp().curveRgb.size(), 3u);
    EXPECT_EQ(pp().curveRed.size(), 2u);
    EXPECT_FLOAT_EQ(pp().contrast, 0.2f);
    EXPECT_TRUE(norv::isIdentityCurve(panel->editorCurves[3].points));
}

TEST_F(PostProcessingPanel, PresetsRoundTripByCategory)
{
    move(control(PP::Contrast), 30);
    move(control(PP::Saturation), -20);
    move(control(PP::RedMidtones), 40);
    pp().curveGreen = {{0, 0}, {0.25f, 0.5f}, {1, 1}};
    // A copy, not a reference: the resets below change pp() but must not change the expected
    // values.
    const norv::PostProcessingSettings saved = pp();

    const struct
    {
        const char* name;
        int categories;
    } presets[] = {{"light", presetLight}, {"colour", presetColor}, {"curves", presetCurves},
                   {"balance", presetBalance}, {"all", presetLight | presetColor | presetCurves | presetBalance}};
    for (const auto& p : presets)
    {
        // Must exist before the click, since its timer answers the dialog while the click is still
        // being handled. `offered` starts at -1, so a dialog that never appeared fails the check
        // too.
        PresetNameAnswer answer(p.name, p.categories);
        dialog.SaveButton->click();
        EXPECT_EQ(answer.offered, 108);
    }

    // Resets before loading, so a category the preset lacks must read neutral: contrast 0,
    // saturation 1, a two-point green curve, red midtones 0. The flags name the categories
    // expected to come back; "light" alone restores contrast 0.3 but leaves saturation at 1.
    const auto check = [&](const char* name, bool light, bool colour, bool curves, bool balance) {
        SCOPED_TRACE(name);
        dialog.ResetButton->click();
        ASSERT_TRUE(panel->loadPreset(QString::fromLatin1(name)));
        EXPECT_FLOAT_EQ(pp().contrast, light ? saved.contrast : 0.0f);
        EXPECT_FLOAT_EQ(pp().saturation, colour ? saved.saturation : 1.0f);
        EXPECT_EQ(pp().curveGreen.size(), curves ? 3u : 2u);
        EXPECT_FLOAT_EQ(pp().midtonesR, balance ? saved.midtonesR : 0.0f);
        // The controls show what was loaded.
        EXPECT_EQ(control(PP::Contrast)->value(), light ? 30 : 0);
        EXPECT_EQ(control(PP::RedMidtones)->value(), balance ? 40 : 0);
    };
    check("light", true, false, false, false);
    check("colour", false, true, false, false);
    check("curves", false, false, true, false);
    check("balance", false, false, false, true);
    check("all", true, true, true, true);
}

TEST_F(PostProcessingPanel, OneSectionOpenAtATimeAndSeparatorsFollowThePalette)
{
    EXPECT_TRUE(panel->postProcessingAccordion->isChecked());
    panel->curvesAccordion->click();
    EXPECT_TRUE(panel->curvesAccordion->isChecked());
    EXPECT_FALSE(panel->postProcessingAccordion->isChecked());
    EXPECT_FALSE(panel->colorsAccordion->isChecked());
    dialog.openPostProcessingSection(2);
    EXPECT_TRUE(panel->colorsAccordion->isChecked());
    EXPECT_FALSE(panel->curvesAccordion->isChecked());

    // The separator titles follow the palette once the tool window hears of a change: darker on
    // a light one, lighter on a dark one.
    const QPalette before = QApplication::palette();
    // Starts from the original palette on each call, so the colours do not build up. The event is
    // sent directly to the dialog, which handles it before the call returns, so the style sheets
    // can be checked at once.
    const auto paletteWith = [&](const QColor& colour) {
        QPalette palette = before;
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::Base, colour);
        QApplication::setPalette(palette);
        QEvent change(QEvent::PaletteChange);
        QApplication::sendEvent(&dialog, &change);
    };
    paletteWith(QColor(240, 240, 240));
    EXPECT_EQ(panel->lightSeparator->styleSheet(), "QWidget {font-weight: bold; color: #555555;}");
    paletteWith(QColor(40, 40, 40));
    EXPECT_EQ(panel->shadowsSeparator->styleSheet(), "QWidget {font-weight: bold; color: #AAAAAA; }");
    // The palette belongs to the whole application and would otherwise carry over into later tests
    // in the same process.
    QApplication::setPalette(before);
}

} // namespace
} // namespace doctest
