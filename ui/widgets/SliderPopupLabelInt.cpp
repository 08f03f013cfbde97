#include "ui/widgets/SliderPopupLabelInt.h"

#include "engine/parallel/Stopwatch.h"
#include "ui/widgets/PopupMenu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSlider>
#include <QSpinBox>
#include <QWidgetAction>

#include <cmath>

SliderPopupLabelInt::SliderPopupLabelInt(QWidget* parent) : QLabel(parent) {}

void SliderPopupLabelInt::init(QSpinBox* spinBox, const QString& disabled, int maximum, int value,
                               const QString& unit)
{
    buddy = spinBox;
    enabledText = text();
    disabledText = disabled;
    suffix = unit;

    auto* holder = new QWidget(this);
    slider = new QSlider(Qt::Horizontal, holder);
    slider->setRange(0, maximum);
    slider->setPageStep(10);
    slider->setSingleStep(1);
    slider->setValue(value);
    slider->setMinimumWidth(360);
    connect(slider, &QSlider::valueChanged, this, &SliderPopupLabelInt::sValueChanged);

    valueLabel = new QLabel(holder);
    valueLabel->setAlignment(Qt::AlignCenter);
    valueLabel->setText(QStringLiteral("%L1%2").arg(19999).arg(suffix));
    valueLabel->setMinimumWidth(valueLabel->sizeHint().width());

    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(slider);
    layout->addWidget(valueLabel);
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(holder);
    popup = new PopupMenu(this);
    popup->addAction(action);

    connect(this, &QLabel::linkActivated, this, &SliderPopupLabelInt::labelLinkActivated);
    connect(popup, &QMenu::aboutToHide, this, &SliderPopupLabelInt::aboutToHide);
    setText(isEnabled() ? enabledText : disabledText);
}

void SliderPopupLabelInt::setValue(int value)
{
    if (slider)
        slider->setValue(value);
}

void SliderPopupLabelInt::sValueChanged(int position)
{
    if (valueLabel) {
        if (slider && position == slider->minimum() && !specialValueText.isEmpty())
            valueLabel->setText(specialValueText);
        else
            valueLabel->setText(QStringLiteral("%L1%2").arg(position).arg(suffix));
    }
    if (buddy)
        buddy->setValue(position);
    Q_EMIT valueChanged(double(position));
}

void SliderPopupLabelInt::labelLinkActivated(const QString&)
{
    if (!slider)
        return;
    if (buddy)
        slider->setValue(buddy->value());
    sValueChanged(slider->value());
    if (std::fabs(pressTimeMs - hideTimeMs) < 100.0)
        return;
    if (popup && buddy) {
        popup->popUpAt(buddy, true);
        slider->setFocus();
    }
}

void SliderPopupLabelInt::aboutToHide()
{
    hideTimeMs = norv::nowMs();
}

void SliderPopupLabelInt::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    pressTimeMs = norv::nowMs();
}

void SliderPopupLabelInt::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        setText(isEnabled() ? enabledText : disabledText);
}
