#pragma once

#include "ui/toolwindows/ToolboxBase.h"

class AccordionButton;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class SliderPopupLabel;

namespace norv {
struct ImageEntry;
}

// The alignment panel of multi-row projects: the current image's number and file name and its
// yaw, pitch and roll, each with a popup slider. A changed field reaches the image 700 ms later
// (one single-shot run per change); the viewpoint group is filled but kept hidden.
class ToolboxAlignMr : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxAlignMr(ToolboxDialog* owner);

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void styleChanged(QEvent* event) override;

    // Field changes whose delayed write has not run yet.
    int pendingUpdates() const { return pending_; }

    AccordionButton* alignMrAccordion = nullptr;
    QGroupBox* alignMrContentWidget = nullptr;
    QWidget* alignBox = nullptr;
    QLabel* alignMRLabel = nullptr;
    QLabel* positionLabel = nullptr;
    SliderPopupLabel* mrYawLabel = nullptr;
    QDoubleSpinBox* mrYawEdit = nullptr;
    SliderPopupLabel* mrPitchLabel = nullptr;
    QDoubleSpinBox* mrPitchEdit = nullptr;
    SliderPopupLabel* mrRollLabel = nullptr;
    QDoubleSpinBox* mrRollEdit = nullptr;
    QGroupBox* displacementBox = nullptr;
    SliderPopupLabel* vpYawLabel = nullptr;
    QDoubleSpinBox* vpYawEdit = nullptr;
    SliderPopupLabel* vpPitchLabel = nullptr;
    QDoubleSpinBox* vpPitchEdit = nullptr;
    SliderPopupLabel* vpXLabel = nullptr;
    QDoubleSpinBox* vpXEdit = nullptr;
    SliderPopupLabel* vpYLabel = nullptr;
    QDoubleSpinBox* vpYEdit = nullptr;
    SliderPopupLabel* vpZLabel = nullptr;
    QDoubleSpinBox* vpZEdit = nullptr;

public Q_SLOTS:
    void mrYawEditValueChanged(double value);
    void mrPitchEditValueChanged(double value);
    void mrRollEditValueChanged(double value);
    void valEditValueChanged(double value);
    void intTimerUpdate();
    void displacementBox_toggled(bool on);

private:
    // The render list's entry at the current item of the active multi-row window, or null.
    norv::ImageEntry* currentEntry() const;
    void startTimer();
    void repaintView();

    QWidget* content_ = nullptr;
    bool updating_ = false;
    int pending_ = 0;
};
