/*
 * Keeps the two editors in step through one integer, position, which counts steps of 1/scale. A
 * change in either editor runs its handler, which moves the other editor; the first handler to
 * find position out of date updates it and emits valueChanged. Code that sets a value writes
 * position before it touches the editors, so the handlers find nothing new and stay silent.
 */
#include "ui/widgets/DoubleSliderSpinBox.h"

#include "ui/widgets/DeltaDoubleSpinBox.h"
#include "ui/widgets/DoubleClickSlider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

DoubleSliderSpinBox::DoubleSliderSpinBox(QWidget* parent) : QWidget(parent)
{
    spinBox = new DeltaDoubleSpinBox(this);
    slider = new DoubleClickSlider(Qt::Horizontal, this);
    spinBox->installEventFilter(this);
    slider->installEventFilter(this);
    slider->setTickPosition(QSlider::TicksAbove);
    spinBox->setDecimals(int(decimals));
    spinBox->setRange(minimum, maximum);
    slider->setRange(int(minimum * scale), int(maximum * scale));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(slider);
    layout->addWidget(spinBox);

    // Connected after the initial ranges are set, so those calls run neither handler.
    connect(slider, &QSlider::valueChanged, this, &DoubleSliderSpinBox::sliderValueChanged);
    connect(spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &DoubleSliderSpinBox::spinBoxValueChanged);
    // Focus given to the whole widget goes to the slider, and Tab then leads to the spin box.
    setFocusProxy(slider);
    setTabOrder(slider, spinBox);
}

std::int64_t DoubleSliderSpinBox::toPosition(double v) const
{
    // Rounds instead of truncating: 0.29 * 100 is slightly below 29 in binary and would otherwise
    // become 28.
    return std::int64_t(std::llround(v * scale));
}

void DoubleSliderSpinBox::configure(double m, double d, int tickInterval)
{
    decimals = 0;
    scale = 1;
    {
        // The range change may move the children's values; position is set right after.
        const QSignalBlocker spinBlock(spinBox);
        const QSignalBlocker sliderBlock(slider);
        spinBox->setRange(m, 100);
        spinBox->setSingleStep(1);
        spinBox->setDecimals(0);
        slider->setRange(int(m * scale), int(100 * scale));
        slider->setPageStep(int(scale * 10 + 0.5));
        slider->setSingleStep(int(scale + 0.5));
        slider->setTickInterval(tickInterval);
    }
    minimum = m;
    maximum = 100;
    defaultValue = d;
    // std::clamp needs m to be at most 100. The position still counts in the old scale until the
    // next line replaces it.
    const double shown = std::clamp(d, m, 100.0);
    position = toPosition(shown);
    spinBox->setValue(double(position) / scale);
    slider->setValue(int(position));
}

void DoubleSliderSpinBox::setValue(double v)
{
    v = std::clamp(v, minimum, maximum);
    position = toPosition(v);
    spinBox->setValue(double(position) / scale);
    slider->setValue(int(position));
}

void DoubleSliderSpinBox::sliderValueChanged(int p)
{
    // With scale 100, dragging to 25 sets the spin box to 0.25; its nested handler stores position
    // 25 and emits. Back here p equals position, so there is no second signal.
    const double v = p / scale;
    if (spinBox->value() != v)
        spinBox->setValue(v);
    if (p != position) {
        position = p;
        Q_EMIT valueChanged(v);
    }
}

void DoubleSliderSpinBox::spinBoxValueChanged(double x)
{
    const std::int64_t p = toPosition(x);
    if (slider->value() != p)
        slider->setValue(int(p));
    if (p != position) {
        position = p;
        Q_EMIT valueChanged(double(p) / scale);
    }
}

void DoubleSliderSpinBox::sliderDoubleClicked()
{
    setValue(defaultValue);
}

void DoubleSliderSpinBox::setTickPosition(int tickPosition)
{
    slider->setTickPosition(QSlider::TickPosition(tickPosition));
}

void DoubleSliderSpinBox::setOrientation(int) {}

bool DoubleSliderSpinBox::eventFilter(QObject* watched, QEvent* event)
{
    const bool rightPress = event->type() == QEvent::MouseButtonPress &&
                            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    if ((watched == slider || watched == spinBox) && (rightPress || event->type() == QEvent::ContextMenu)) {
        const std::int64_t before = position;
        // setValue is silent, so a reset by the user has to emit here. If a context-menu event
        // follows the right press, it finds the position unchanged and emits nothing.
        setValue(defaultValue);
        if (position != before)
            Q_EMIT valueChanged(double(position) / scale);
    }
    return QWidget::eventFilter(watched, event);
}
