/*
 * Converts between the spin box's values and slider positions, where 1500 stands for 1.5. The base
 * class runs the popup and calls back into sValueChanged, which updates the read-out, the spin box
 * and the listeners.
 */
#include "ui/widgets/SliderPopupLabel.h"

#include <QDoubleSpinBox>
#include <QSlider>

SliderPopupLabel::SliderPopupLabel(QWidget* parent, bool library)
    : SliderPopupLabelBase(parent), libraryVariant(library)
{
}

void SliderPopupLabel::init(QDoubleSpinBox* spinBox, const QString& disabled, double minimum, double maximum,
                            double value, const QString& unit)
{
    buddy = spinBox;
    decimals = libraryVariant ? 1 : 3;
    // The decimals must be set before this, as they shape the sizing text: 999.999 gives 1000.0
    // with one decimal.
    buildPopup(disabled, unit, {int(minimum * 1000), int(maximum * 1000), 1000, 100, int(value * 1000)},
               QStringLiteral("%L1%2").arg(999.999, 0, 'f', decimals).arg(unit));
}

void SliderPopupLabel::setValue(double value)
{
    if (slider)
        slider->setValue(int(value * 1000));
}

void SliderPopupLabel::sValueChanged(int position)
{
    const double value = libraryVariant ? position / 1000.0 : position * 0.001;
    if (valueLabel)
        valueLabel->setText(QStringLiteral("%L1%2").arg(value, 0, 'f', decimals).arg(suffix));
    if (buddy)
        buddy->setValue(value);
    Q_EMIT valueChanged(value);
}

QWidget* SliderPopupLabel::buddyWidget() const
{
    return buddy;
}

int SliderPopupLabel::buddyPosition() const
{
    // The base calls this only after buddyWidget() returned non-null.
    return int(buddy->value() * 1000);
}

void SliderPopupLabel::setEnabledCaption(const QString& caption)
{
    enabledText = caption;
    // While disabled, the caption is only stored; the base shows it on enabling.
    if (isEnabled())
        setText(caption);
}
