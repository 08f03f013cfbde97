#pragma once

#include <QWidget>

class MDIChildWin;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class SliderPopupLabel;
class SliderPopupLabelInt;

namespace norv {
class PanoramaBase;
struct Hotspot;
} // namespace norv

// The properties popup of a picture or animated hotspot: its transparency, normal and under the
// mouse, and for an animation the frame rate, delay, iterations and whether it plays only under
// the mouse. Writes straight into the hotspot; the hotspot panel's Cancel takes it back.
class HsConfigWidget : public QWidget
{
    Q_OBJECT
public:
    explicit HsConfigWidget(QWidget* parent);

    // Points the popup at a hotspot and fills the controls from it.
    void loadHotspot(norv::Hotspot* hotspot, norv::PanoramaBase* panorama, MDIChildWin* window);
    void updateLinkColours();

    norv::Hotspot* hotspot() const { return hotspot_; }

    QGroupBox* hotspotProperties = nullptr;
    QWidget* generalPropertiesBox = nullptr;
    QGroupBox* spriteSheetPropertiesBox = nullptr;
    QGroupBox* animationPropertiesBox = nullptr;
    SliderPopupLabelInt* transparencyLabel = nullptr;
    QSpinBox* transparencyEdit = nullptr;
    SliderPopupLabelInt* hoverTransparencyLabel = nullptr;
    QSpinBox* hoverTransparencyEdit = nullptr;
    SliderPopupLabelInt* frameWidthLabel = nullptr;
    QSpinBox* frameWidthEdit = nullptr;
    SliderPopupLabelInt* frameHeightLabel = nullptr;
    QSpinBox* frameHeightEdit = nullptr;
    SliderPopupLabelInt* framesLabel = nullptr;
    QSpinBox* framesEdit = nullptr;
    SliderPopupLabel* frameRateLabel = nullptr;
    QDoubleSpinBox* frameRateEdit = nullptr;
    SliderPopupLabel* delayLabel = nullptr;
    QDoubleSpinBox* delayEdit = nullptr;
    SliderPopupLabelInt* iterationsLabel = nullptr;
    QSpinBox* iterationsEdit = nullptr;
    QCheckBox* mouseOverAnimBox = nullptr;
    QPushButton* updateButton = nullptr;
    QWidget* updateRow = nullptr;

public Q_SLOTS:
    void on_transparencyEdit_valueChanged(int value);
    void on_hoverTransparencyEdit_valueChanged(int value);
    void on_frameRateEdit_valueChanged(double value);
    void on_delayEdit_valueChanged(double value);
    void on_iterationsEdit_valueChanged(int value);
    void on_mouseOverAnimBox_stateChanged(int state);
    void on_updateButton_clicked();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void restartAnimation();
    // Shows or hides the delay and iteration rows and closes the section up around them.
    void showTimedRows(bool shown);

    norv::Hotspot* hotspot_ = nullptr;
    norv::PanoramaBase* panorama_ = nullptr;
    MDIChildWin* window_ = nullptr;
    bool loading_ = false;
};
