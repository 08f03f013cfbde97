#pragma once

#include "engine/image/PostProcessingSettings.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolboxBase.h"

#include <array>
#include <string>

class AccordionButton;
class DoubleSliderSpinBox;
class QLabel;

namespace norv {
class PanoramaBase;
}

// The HDR panel: chooses the project's HDR mode by opening the tone-mapping or the exposure-
// fusion section (closing the open one switches HDR off) and edits their values and the basic
// adjustments live in the panorama's settings. Cancel takes back the values (not the mode);
// presets go to "hdrSettings".
class ToolboxHDR : public ToolboxBase, public ToolPresetPanel
{
    Q_OBJECT
public:
    explicit ToolboxHDR(ToolboxDialog* owner);

    void styleChanged(QEvent* event) override;
    QWidget* widget() override { return contentWidget; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;
    void okButtonClicked(MDIChildWin* window) override;
    void resetButtonClicked(MDIChildWin* window) override;
    void cancelButtonClicked(MDIChildWin* window) override;

    QString presetFolder() const override { return QStringLiteral("hdrSettings"); }
    bool loadPreset(const QString& name) override;
    void savePreset() override;
    bool writePreset(const std::u16string& name, int categories);

    // Rewrites the status box for the panorama.
    void updateStatus(norv::PanoramaBase& panorama);

    // The seventeen value controls, in the order the document fills them.
    enum Control { Exposure, Compression, BlackPoint, WhitePoint, Sigma, Weighting, LightsSeparation,
                   ShadowsSeparation, Contrast, Lights, Midtones, Shadows, Saturation, Vibrance, Temperature, Tint,
                   Clarity, controlCount };
    static float fieldFromSlider(Control control, double v);
    static double sliderFromField(Control control, float f);
    static float& field(norv::PostProcessingSettings& settings, Control control);

    // The form.
    QWidget* contentWidget = nullptr;
    QLabel* hdrStatusLabel = nullptr;
    AccordionButton* hdrTonemappingAccordion = nullptr;
    AccordionButton* exposureFusionAccordion = nullptr;
    AccordionButton* postProcessingAccordion = nullptr;
    QWidget* hdrContentWidget = nullptr;
    QWidget* exposureFusionContentWidget = nullptr;
    QWidget* postProcessingContentWidget = nullptr;
    QWidget* lightSeparator = nullptr;
    QWidget* colorSeparator = nullptr;
    QWidget* claritySeparator = nullptr;
    QWidget* lightBox = nullptr;
    QWidget* colorBox = nullptr;
    QLabel* ppClarityLabel = nullptr;
    std::array<DoubleSliderSpinBox*, controlCount> controls{};

    norv::PostProcessingSettings settingsBackup;

public Q_SLOTS:
    void onHdrTonemappingAccordion_toggled(bool);
    void onExposureFusionAccordion_toggled(bool);
    void sigmaSlider_valueChanged(double v) { write(Sigma, v); }
    void efLightsSlider_valueChanged(double v) { write(LightsSeparation, v); }
    void efShadowsSlider_valueChanged(double v) { write(ShadowsSeparation, v); }
    void efWeightingSlider_valueChanged(double v) { write(Weighting, v); }
    void ppContrastSlider_valueChanged(double v) { write(Contrast, v); }
    void ppMidtonesSlider_valueChanged(double v) { write(Midtones, v); }
    void ppShadowsSlider_valueChanged(double v) { write(Shadows, v); }
    void ppLightsSlider_valueChanged(double v) { write(Lights, v); }
    void ppClaritySlider_valueChanged(double v) { write(Clarity, v); }
    void ppVibranceSlider_valueChanged(double v) { write(Vibrance, v); }
    void ppSaturationSlider_valueChanged(double v) { write(Saturation, v); }
    void ppColorTempSlider_valueChanged(double v) { write(Temperature, v); }
    void ppTintSlider_valueChanged(double v) { write(Tint, v); }
    void hdrExposureSlider_valueChanged(double v) { write(Exposure, v); }
    void hdrWhitePointSlider_valueChanged(double v) { write(WhitePoint, v); }
    void hdrBlackPointSlider_valueChanged(double v) { write(BlackPoint, v); }
    void hdrCompressionSlider_valueChanged(double v) { write(Compression, v); }

private:
    void buildForm();
    void write(Control control, double v);
    void applyFusionEnables(const norv::PostProcessingSettings& settings);
    // After a mode change by a section header.
    void modeChosen(MDIChildWin* window, int before);
};
