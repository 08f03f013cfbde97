#pragma once

#include "ui/widgets/SliderPopupLabelBase.h"

class QSpinBox;

// The whole-number form of SliderPopupLabel: the slider's positions are the values themselves,
// from 0 to the maximum; `specialValueText`, when set, stands for the slider's minimum.
class SliderPopupLabelInt : public SliderPopupLabelBase
{
    Q_OBJECT
public:
    explicit SliderPopupLabelInt(QWidget* parent = nullptr);

    void init(QSpinBox* buddy, const QString& disabledText, int maximum, int value, const QString& suffix);

    // Set directly by the owner; empty by default.
    QString specialValueText;

public Q_SLOTS:
    void setValue(int value);
    void sValueChanged(int position) override;

protected:
    QWidget* buddyWidget() const override;
    int buddyPosition() const override;

private:
    QSpinBox* buddy = nullptr;
};
