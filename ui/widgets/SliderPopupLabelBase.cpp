/*
 * Builds the popup once and opens it from the label's link. A click copies the buddy's value into
 * the slider, refreshes through sValueChanged and then opens the menu, unless the popup has just
 * closed. That last check compares the time of the latest press with the time of the latest hide.
 */
#include "ui/widgets/SliderPopupLabelBase.h"

#include "engine/parallel/Stopwatch.h"
#include "ui/widgets/PopupMenu.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QSlider>
#include <QWidgetAction>

#include <cmath>

SliderPopupLabelBase::SliderPopupLabelBase(QWidget* parent) : QLabel(parent) {}

void SliderPopupLabelBase::buildPopup(const QString& disabledCaption, const QString& unit,
                                      const SliderSteps& steps, const QString& widestReadOut)
{
    // The label's caption must be set before this call, because it is what returns on enabling.
    enabledText = text();
    disabledText = disabledCaption;
    suffix = unit;

    auto* holder = new QWidget(this);
    slider = new QSlider(Qt::Horizontal, holder);
    slider->setRange(steps.minimum, steps.maximum);
    slider->setPageStep(steps.page);
    slider->setSingleStep(steps.single);
    // Set before the connection below, so building the popup does not run sValueChanged.
    slider->setValue(steps.value);
    slider->setMinimumWidth(360);
    connect(slider, &QSlider::valueChanged, this, &SliderPopupLabelBase::sValueChanged);

    valueLabel = new QLabel(holder);
    valueLabel->setAlignment(Qt::AlignCenter);
    valueLabel->setText(widestReadOut);
    valueLabel->setMinimumWidth(valueLabel->sizeHint().width());

    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(slider);
    layout->addWidget(valueLabel);
    auto* action = new QWidgetAction(this);
    // The action takes ownership of the holder, and with it the slider and the read-out.
    action->setDefaultWidget(holder);
    popup = new PopupMenu(this);
    popup->addAction(action);

    connect(this, &QLabel::linkActivated, this, &SliderPopupLabelBase::labelLinkActivated);
    connect(popup, &QMenu::aboutToHide, this, &SliderPopupLabelBase::aboutToHide);
    setText(isEnabled() ? enabledText : disabledText);
}

void SliderPopupLabelBase::labelLinkActivated(const QString&)
{
    if (!slider)
        return;
    QWidget* buddy = buddyWidget();
    if (buddy)
        slider->setValue(buddyPosition());
    // The slider signals only real changes, so this direct call also replaces the sizing text when
    // the value stayed the same.
    sValueChanged(slider->value());
    // A click on the link that closed the popup must not open it again.
    if (std::fabs(pressTimeMs - hideTimeMs) < 100.0)
        return;
    if (popup && buddy) {
        popup->popUpAt(buddy, forwardsToCanvas());
        // Focus moves once the popup is open, so the arrow keys work on the slider at once.
        slider->setFocus();
    }
}

void SliderPopupLabelBase::aboutToHide()
{
    hideTimeMs = norv::nowMs();
}

void SliderPopupLabelBase::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    // The link fires on release, so this time is already stored by then. A hide at 5000 ms and a
    // press at 5003 ms leave the popup closed; a press at 5400 ms opens it.
    pressTimeMs = norv::nowMs();
}

void SliderPopupLabelBase::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        setText(isEnabled() ? enabledText : disabledText);
}
