#pragma once

#include "ui/toolwindows/ToolboxBase.h"

class AccordionButton;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace norv {
class ColourCorrection;
struct ImageEntry;
struct PanoramaSettings;
} // namespace norv

// The exposure and white-balance panel: the panorama's automatic and manual overall exposure,
// the matching of the images with its strength, the current image's brightness, and (multi-row
// projects) the global and per-image red/blue gains with their automatic matching. Sliders count
// 1/80 EV (the strengths percent), the spin boxes EV.
class ToolboxExposure : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxExposure(ToolboxDialog* owner);

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;

    // The values the controls store, in the engine's units and precision.
    static double overallFromBar(int v) { return double(v); }
    static double overallFromBox(double x) { return double(float(float(x) * 80.0f)); }
    static double matchingFromControl(int v) { return v * 0.01; }
    static float imageExposureFromBar(int v);
    static float imageExposureFromBox(double x);
    static double globalGainFromBar(int v);
    static double globalGainFromBox(double x);
    static float imageGainFromBar(int v);
    static float imageGainFromBox(double x);

    AccordionButton* exposureAccordion = nullptr;
    QWidget* exposureContentWidget = nullptr;
    QGroupBox* exposureBox = nullptr;
    QCheckBox* expCorrCheck = nullptr;
    QLabel* expAmLabel2 = nullptr;
    QSlider* expCorrAmBar = nullptr;
    QSpinBox* expCorrAmBox = nullptr;
    QLabel* expAmLabel2_2 = nullptr;
    QSlider* manualOverallEVBar = nullptr;
    QDoubleSpinBox* manualOverallEVBox = nullptr;
    QGroupBox* groupBox = nullptr;
    QCheckBox* expMatchCheck = nullptr;
    QLabel* expImageLabel = nullptr;
    QLabel* expMatchLabel2 = nullptr;
    QSlider* expMatchAmBar = nullptr;
    QSpinBox* expMatchAmBox = nullptr;
    QLabel* Label2 = nullptr;
    QSlider* expMatchBrightBar = nullptr;
    QDoubleSpinBox* expMatchBrightBox = nullptr;
    AccordionButton* whiteBalanceAccordion = nullptr;
    QWidget* whiteBalanceContentWidget = nullptr;
    QGroupBox* exposureBox_2 = nullptr;
    QSlider* wbGlobalRedBar = nullptr;
    QDoubleSpinBox* wbGlobalRedBox = nullptr;
    QSlider* wbGlobalBlueBar = nullptr;
    QDoubleSpinBox* wbGlobalBlueBox = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QCheckBox* wbMatchCheck = nullptr;
    QLabel* wbImageLabel = nullptr;
    QSlider* wbImgRedBar = nullptr;
    QDoubleSpinBox* wbImgRedBox = nullptr;
    QSlider* wbImgBlueBar = nullptr;
    QDoubleSpinBox* wbImgBlueBox = nullptr;
    QWidget* exposureNoBandWidget = nullptr;
    QCheckBox* exposureNoBandBox = nullptr;

private Q_SLOTS:
    void expCorrCheckClicked();
    void expMatchCheckClicked();
    void exposureNoBandBoxClicked();
    void expCorrAmBarValueChanged(int value);
    void expCorrAmBoxValueChanged(int value);
    void manualOverallEVBarValueChanged(int value);
    void manualOverallEVBoxValueChanged(double value);
    void expMatchAmBarValueChanged(int value);
    void expMatchAmBoxValueChanged(int value);
    void expMatchBrightBarValueChanged(int value);
    void expMatchBrightBoxValueChanged(double value);
    void wbMatchCheckClicked();
    void wbGlobalRedBarValueChanged(int value);
    void wbGlobalRedBoxValueChanged(double value);
    void wbGlobalBlueBarValueChanged(int value);
    void wbGlobalBlueBoxValueChanged(double value);
    void wbImgRedBarValueChanged(int value);
    void wbImgRedBoxValueChanged(double value);
    void wbImgBlueBarValueChanged(int value);
    void wbImgBlueBoxValueChanged(double value);

private:
    void buildForm();
    // The project's settings of the active window, or null (no window, or the panel is filling
    // its controls).
    norv::PanoramaSettings* settings() const;
    // The current image's entry (the render list's for multi-row projects), or null.
    norv::ImageEntry* currentEntry() const;
    // Rebuilds the corrections for `index` (-1, -2 all), repaints and refreshes the panel.
    void finishChange(int index);
    void storeImageExposure(float factor);
    void storeImageGain(int channel, float gain);

    QWidget* content_ = nullptr;
    // Set while the panel fills its controls: a control it sets then stores nothing.
    bool updating_ = false;
};
