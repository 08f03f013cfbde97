#pragma once

#include "ui/widgets/SliderPopupLabelBase.h"

class QDoubleSpinBox;

// The caption of a numeric field (normally a link) that pops up a slider in thousandths of the
// value under the field's spin box; moving the slider writes the spin box and reports the value.
// Inert until init. The library variant (the web export's settings) shows one decimal, computes
// positions / 1000 and never forwards mouse moves to a canvas.
class SliderPopupLabel : public SliderPopupLabelBase
{
    Q_OBJECT
public:
    explicit SliderPopupLabel(QWidget* parent = nullptr, bool libraryVariant = false);

    void init(QDoubleSpinBox* buddy, const QString& disabledText, double minimum, double maximum, double value,
              const QString& suffix);

    const QString& enabledCaption() const { return enabledText; }
    // Replaces the caption shown while the label is enabled (a theme's link colour).
    void setEnabledCaption(const QString& caption);
    int shownDecimals() const { return decimals; }

public Q_SLOTS:
    void setValue(double value);
    void sValueChanged(int position) override;

protected:
    QWidget* buddyWidget() const override;
    int buddyPosition() const override;
    bool forwardsToCanvas() const override { return !libraryVariant; }

private:
    int decimals = 3;
    QDoubleSpinBox* buddy = nullptr;
    bool libraryVariant = false;
};
