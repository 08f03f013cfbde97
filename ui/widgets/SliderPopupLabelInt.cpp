/*
 * Ties a popup slider of whole numbers to a spin box. init() stores the box before building the
 * popup; after that sValueChanged() passes a position unscaled to the label, the box and the
 * valueChanged signal.
 */
#include "ui/widgets/SliderPopupLabelInt.h"

#include <QSlider>
#include <QSpinBox>

SliderPopupLabelInt::SliderPopupLabelInt(QWidget* parent) : SliderPopupLabelBase(parent) {}

void SliderPopupLabelInt::init(QSpinBox* spinBox, const QString& disabled, int maximum, int value,
                               const QString& unit)
{
    buddy = spinBox;
    buildPopup(disabled, unit, {0, maximum, 10, 1, value}, QStringLiteral("%L1%2").arg(19999).arg(unit));
}

void SliderPopupLabelInt::setValue(int value)
{
    if (slider)
        slider->setValue(value);
}

void SliderPopupLabelInt::sValueChanged(int position)
{
    if (valueLabel) {
        // The %L1 form groups digits by locale: 1500 reads "1,500" plus the suffix in English.
        if (slider && position == slider->minimum() && !specialValueText.isEmpty())
            valueLabel->setText(specialValueText);
        else
            valueLabel->setText(QStringLiteral("%L1%2").arg(position).arg(suffix));
    }
    if (buddy)
        buddy->setValue(position);
    Q_EMIT valueChanged(double(position));
}

QWidget* SliderPopupLabelInt::buddyWidget() const
{
    return buddy;
}

int SliderPopupLabelInt::buddyPosition() const
{
    // Needs a non-null spin box from init().
    return buddy->value();
}
