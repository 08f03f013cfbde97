#include "ui/widgets/SliderPopupLabel.h"

#include "engine/parallel/Stopwatch.h"
#include "ui/widgets/PopupMenu.h"

#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QSlider>
#include <QWidgetAction>

#include <cmath>

SliderPopupLabel::SliderPopupLabel(QWidget* parent, bool library) : QLabel(parent), libraryVariant(library) {}

void SliderPopupLabel::init(QDoubleSpinBox* spinBox, const QString& disabled, double minimum, double maximum,
                            double value, const QString& unit)
{
    buddy = spinBox;
    enabledText = text();
    disabledText = disabled;
    suffix = unit;
    decimals = libraryVariant ? 1 : 3;

    auto* holder = new QWidget(this);
    slider = new QSlider(Qt::Horizontal, holder);
    slider->setRange(int(minimum * 1000), int(maximum * 1000));
    slider->setPageStep(1000);
    slider->setSingleStep(100);
    slider->setValue(int(value * 1000));
    slider->setMinimumWidth(360);
    connect(slider, &QSlider::valueChanged, this, &SliderPopupLabel::sValueChanged);

    valueLabel = new QLabel(holder);
    valueLabel->setAlignment(Qt::AlignCenter);
    valueLabel->setText(QStringLiteral("%L1%2").arg(999.999, 0, 'f', decimals).arg(suffix));
    valueLabel->setMinimumWidth(valueLabel->sizeHint().width());

    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(slider);
    layout->addWidget(valueLabel);
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(holder);
    popup = new PopupMenu(this);
    popup->addAction(action);

    connect(this, &QLabel::linkActivated, this, &SliderPopupLabel::labelLinkActivated);
    connect(popup, &QMenu::aboutToHide, this, &SliderPopupLabel::aboutToHide);
    setText(isEnabled() ? enabledText : disabledText);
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

void SliderPopupLabel::labelLinkActivated(const QString&)
{
    if (!slider)
        return;
    if (buddy)
        slider->setValue(int(buddy->value() * 1000));
    sValueChanged(slider->value());
    // A click on the link that closed the popup must not open it again.
    if (std::fabs(pressTimeMs - hideTimeMs) < 100.0)
        return;
    if (popup && buddy) {
        popup->popUpAt(buddy, !libraryVariant);
        slider->setFocus();
    }
}

void SliderPopupLabel::aboutToHide()
{
    hideTimeMs = norv::nowMs();
}

void SliderPopupLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    pressTimeMs = norv::nowMs();
}

void SliderPopupLabel::setEnabledCaption(const QString& caption)
{
    enabledText = caption;
    if (isEnabled())
        setText(caption);
}

void SliderPopupLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        setText(isEnabled() ? enabledText : disabledText);
}
