#pragma once

#include "engine/image/PostProcessingSettings.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolboxBase.h"
#include "ui/widgets/TCurveEdit.h"

#include <array>

class AccordionButton;
class DoubleSliderSpinBox;
class QButtonGroup;
class QFrame;
class QLabel;
class QToolButton;
class TGradientBar;

namespace norv {
class PanoramaBase;
}

// The post-processing panel: light and colour, four tone curves and the three-range colour
// balance of the current panorama, written live into its settings; the preview follows every
// step. Cancel takes back everything since the panel was shown; presets go to "ppSettings".
class ToolboxPostProcessing : public ToolboxBase, public ToolPresetPanel
{
    Q_OBJECT
public:
    explicit ToolboxPostProcessing(ToolboxDialog* owner);
    ~ToolboxPostProcessing() override;

    void styleChanged(QEvent* event) override;
    QWidget* widget() override { return contentWidget; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;
    void okButtonClicked(MDIChildWin* window) override;
    void resetButtonClicked(MDIChildWin* window) override;
    void cancelButtonClicked(MDIChildWin* window) override;

    QString presetFolder() const override { return QStringLiteral("ppSettings"); }
    bool loadPreset(const QString& name) override;
    void savePreset() override;
    // Writes the chosen categories of the current panorama's settings; false without a document
    // or when the file cannot be written.
    bool writePreset(const std::u16string& name, int categories);

    // Copies the four curves of `settings` into the editor's buffers.
    void loadEditorCurves(const norv::PostProcessingSettings& settings);
    // Opens one section (0 light and colour, 1 tone curve, 2 colour balance).
    void openSection(int section);

    // The slider value shown for each control's field, and the field value a slider value gives
    // (clamped to the field's range; below the range or not a number gives the lower bound).
    enum Control { Contrast, Lights, Midtones, Shadows, Vibrance, Saturation, Temperature, Tint,
                   RedLights, GreenLights, BlueLights, RedMidtones, GreenMidtones, BlueMidtones,
                   RedShadows, GreenShadows, BlueShadows, controlCount };
    static float fieldFromSlider(Control control, double v);
    static double sliderFromField(Control control, float f);
    static float& field(norv::PostProcessingSettings& settings, Control control);

    // The form.
    QWidget* contentWidget = nullptr;
    AccordionButton* postProcessingAccordion = nullptr;
    AccordionButton* curvesAccordion = nullptr;
    AccordionButton* colorsAccordion = nullptr;
    QWidget* postProcessingContentWidget = nullptr;
    QWidget* curvesContentWidget = nullptr;
    QWidget* colorsContentWidget = nullptr;
    QWidget* lightSeparator = nullptr;
    QWidget* colorSeparator = nullptr;
    QWidget* lightsSeparator = nullptr;
    QWidget* midsSeparator = nullptr;
    QWidget* shadowsSeparator = nullptr;
    std::array<DoubleSliderSpinBox*, controlCount> controls{};
    QToolButton* curveChannelRGB = nullptr;
    QToolButton* curveChannelRed = nullptr;
    QToolButton* curveChannelGreen = nullptr;
    QToolButton* curveChannelBlue = nullptr;
    QButtonGroup* curveChannelsGroup = nullptr;
    TCurveEdit* curveEdit = nullptr;
    TGradientBar* vertGradient = nullptr;
    TGradientBar* horzGradient = nullptr;

    std::array<TCurve, 4> editorCurves;
    norv::PostProcessingSettings settingsSnapshot;

public Q_SLOTS:
    void ppContrastSlider_valueChanged(double v) { write(Contrast, v); }
    void ppMidtonesSlider_valueChanged(double v) { write(Midtones, v); }
    void ppShadowsSlider_valueChanged(double v) { write(Shadows, v); }
    void ppLightsSlider_valueChanged(double v) { write(Lights, v); }
    void ppSaturationSlider_valueChanged(double v) { write(Saturation, v); }
    void ppVibranceSlider_valueChanged(double v) { write(Vibrance, v); }
    void ppColorTempSlider_valueChanged(double v) { write(Temperature, v); }
    void ppTintSlider_valueChanged(double v) { write(Tint, v); }
    void redLightsBar_valueChanged(double v) { write(RedLights, v); }
    void greenLightsBar_valueChanged(double v) { write(GreenLights, v); }
    void blueLightsBar_valueChanged(double v) { write(BlueLights, v); }
    void redMidtonesBar_valueChanged(double v) { write(RedMidtones, v); }
    void greenMidtonesBar_valueChanged(double v) { write(GreenMidtones, v); }
    void blueMidtonesBar_valueChanged(double v) { write(BlueMidtones, v); }
    void redShadowsBar_valueChanged(double v) { write(RedShadows, v); }
    void greenShadowsBar_valueChanged(double v) { write(GreenShadows, v); }
    void blueShadowsBar_valueChanged(double v) { write(BlueShadows, v); }
    void curveChannel_toggled(bool);
    void curveEdit_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void write(Control control, double v);
    // After a change of the settings: the processor's tables, the view at `level` (the 3D
    // renderer invalidated first when asked) and the overview thumbnails.
    void refreshViews(MDIChildWin* window, bool invalidateRenderer, int level);
    void selectRgbChannel();
    int channelOf(const QAbstractButton* button) const;
    std::array<QToolButton*, 4> channelButtons() const;
};
