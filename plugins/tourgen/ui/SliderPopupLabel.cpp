/*
 * Links a popup slider to a number field. init builds the popup and must run first. Clicking the
 * link copies the field's value to the slider and may open the popup; slider moves then go through
 * sValueChanged to the value text, the field and the valueChanged signal. Nothing here listens to
 * the field, so later edits in it reach the slider at the next click.
 */
#include "plugins/tourgen/ui/SliderPopupLabel.h"

#include "plugins/tourgen/ui/PopupMenu.h"

#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QSlider>
#include <QWidgetAction>

#include <cmath>

namespace {

double monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.elapsed());
}

// Slider positions are thousandths, cut toward zero: 2.5 becomes 2500. Values beyond int are
// clamped, since converting them would be undefined, and NaN gives 0; the negated comparison lets
// NaN reach that test.
int sliderUnits(double value)
{
    const double scaled = value * 1000;
    if (!(scaled > -2147483648.0)) return std::isnan(scaled) ? 0 : -2147483647 - 1;
    if (!(scaled < 2147483647.0)) return 2147483647;
    return int(scaled);
}

} // namespace

std::function<double()> SliderPopupLabel::nowMs = monotonicMs;

SliderPopupLabel::SliderPopupLabel(QWidget* parent) : QLabel(parent) {}

SliderPopupLabel::~SliderPopupLabel() = default;

void SliderPopupLabel::init(QDoubleSpinBox* buddyBox, const QString& disabled, double minimum, double maximum,
                            double value, const QString& unit)
{
    buddy = buddyBox;
    enabledText = text();
    disabledText = disabled;
    suffix = unit;
    decimals = 1;

    auto* container = new QWidget(this);
    slider = new QSlider(Qt::Horizontal, container);
    slider->setRange(sliderUnits(minimum), sliderUnits(maximum));
    slider->setPageStep(1000);
    slider->setSingleStep(100);
    slider->setValue(sliderUnits(value));
    slider->setMinimumWidth(360);
    // Connected after the range and start value are set, so init does not write to the field.
    connect(slider, &QSlider::valueChanged, this, &SliderPopupLabel::sValueChanged);

    valueLabel = new QLabel(container);
    valueLabel->setAlignment(Qt::AlignCenter);
    // Reserves room for a wide sample, which rounds to 1000.0 at one decimal, so shorter texts do
    // not shift the slider.
    valueLabel->setText(valueText(999.999));
    valueLabel->setMinimumWidth(valueLabel->sizeHint().width());

    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(slider);
    layout->addWidget(valueLabel);

    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(container);
    menu = new PopupMenu(this);
    menu->addAction(action);

    connect(this, &QLabel::linkActivated, this, &SliderPopupLabel::labelLinkActivated);
    connect(menu, &QMenu::aboutToHide, this, &SliderPopupLabel::aboutToHide);
    showStateText();
}

QString SliderPopupLabel::valueText(double value) const
{
    return QStringLiteral("%L1%2").arg(value, 0, 'f', decimals, QLatin1Char(' ')).arg(suffix);
}

void SliderPopupLabel::setValue(double value)
{
    if (slider) slider->setValue(sliderUnits(value));
}

void SliderPopupLabel::sValueChanged(int value)
{
    const double x = value / 1000.0;
    if (valueLabel) valueLabel->setText(valueText(x));
    if (buddy) buddy->setValue(x);
    Q_EMIT valueChanged(x);
}

void SliderPopupLabel::labelLinkActivated(const QString&)
{
    if (!slider || !buddy) return;
    slider->setValue(sliderUnits(buddy->value()));
    // setValue emits nothing when the position is unchanged, so this call refreshes the text
    // regardless. A field value outside the slider's range is written back clamped.
    sValueChanged(slider->value());
    // A press outside an open popup closes it. With the hide at 5000 ms and the press at 5003, the
    // click counts as closing and does not reopen it.
    if (std::fabs(pressTime - hideTime) < 100) return;
    if (menu) {
        menu->popup(buddy->mapToGlobal(QPoint(0, 0)));
        slider->setFocus();
    }
}

void SliderPopupLabel::aboutToHide()
{
    hideTime = nowMs();
}

void SliderPopupLabel::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    pressTime = nowMs();
}

void SliderPopupLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) showStateText();
}

void SliderPopupLabel::showStateText()
{
    // Before init the label keeps the form's text.
    if (!menu) return;
    setText(isEnabled() ? enabledText : disabledText);
}
