#pragma once

#include "ui/toolwindows/ToolboxBase.h"

class AccordionButton;
class QComboBox;
class QGroupBox;
class QLabel;
class QSlider;
class QTimer;

namespace norv::singlerow {
class OverlapAlign;
class PanoramaSingleRow;
} // namespace norv::singlerow

// The blend panel of single-row projects: the blend band of the current overlap as a width (per
// cent of the overlap) and a position within the rest, and the project's blend method. A slider
// stores the band at once; the overlap is blended again 400 ms after the last change, or at once
// when the window hides, Ready is pressed or another item is selected.
class ToolboxBlend : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxBlend(ToolboxDialog* owner);
    ~ToolboxBlend() override;

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onHide() override;
    void readyButtonClicked() override;
    void itemSelected(int index, bool follow) override;

    // The band [s, e] of an overlap W pixels wide and the sliders (all integer arithmetic).
    static int widthFromBand(int s, int e, int w);
    static int positionFromBand(int s, int e, int w);
    static void bandFromWidth(int w, int widthValue, int positionValue, int& s, int& e);
    static void bandFromPosition(int w, int positionValue, int& s, int& e);

    bool blendPending() const;

    AccordionButton* blendAccordion = nullptr;
    QWidget* blendContentWidget = nullptr;
    QGroupBox* blendBox = nullptr;
    QLabel* blendStatus = nullptr;
    QSlider* blendWidthBar = nullptr;
    QLabel* blendWidthLabel = nullptr;
    QSlider* blendPosBar = nullptr;
    QLabel* blendPosLabel = nullptr;
    QLabel* blendMethodLabel = nullptr;
    QComboBox* blendMultibandBox = nullptr;
    QTimer* blendTimer = nullptr;

private Q_SLOTS:
    void blendMultibandBoxIndexChanged(int index);
    void blendWidthBarValueChanged(int value);
    void blendPosBarValueChanged(int value);
    void blendTimerUpdate();

private:
    // The current overlap of the active single-row window, or null.
    norv::singlerow::OverlapAlign* currentOverlap(norv::singlerow::PanoramaSingleRow** panorama = nullptr) const;
    // Shows the project's method in the combo box without asking.
    void showMethod(bool adaptive);

    QWidget* content_ = nullptr;
    bool updating_ = false;
};
