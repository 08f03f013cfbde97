/*
 * Adds the sign to the base class's text, so zero and negative values keep its form.
 */
#include "ui/widgets/DeltaDoubleSpinBox.h"

QString DeltaDoubleSpinBox::textFromValue(double value) const
{
    const QString text = QDoubleSpinBox::textFromValue(value);
    return value > 0.0 ? QStringLiteral("+") + text : text;
}
