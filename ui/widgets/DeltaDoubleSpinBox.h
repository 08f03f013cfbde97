#pragma once

#include <QDoubleSpinBox>

// A double spin box whose text puts "+" before positive values, for adjustments around zero.
class DeltaDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    QString textFromValue(double value) const override;
};
