/*
 * Turns a tool button into a section header that opens and closes an attached content widget by
 * animating its height limits and opacity. A click toggles the button, toggleReaction picks the
 * icon and starts the shared animation group forward or backward, and stateReaction records the
 * outcome in collapsed once the group stops. openNow and closeNow set the end states directly,
 * with signals blocked. setContentWidget stores the open heights and showEvent applies them, so
 * the heights are settled only after the first show. A static title is a disabled, uncheckable
 * button.
 */
#include "ui/widgets/AccordionButton.h"

#include "ui/style/Base64SvgIconEngine.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace {

// A maximum height from here up counts as no bound: Qt's default of 16777215 gets no
// maximum-height animation, while 9999 does.
constexpr int unlimitedHeight = 10000;
constexpr int animationMs = 300;

// The six section icons, 36 x 24, drawn in "black", which the engine replaces by the text colour
// (the dots keep their own colours).
const char* const sectionIconSvg[6] = {
    // 2: chevron right
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<path d=\"M 17.122,24 13,20 21,12 13,4 17.122,0 29,12 Z\"/></svg>",
    // 3: chevron down
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<path d=\"M 8,8.122 12,4 20,12 28,4 32,8.122 20,20 Z\"/></svg>",
    // 4: double chevron right
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<path d=\"M 23.122,24 19,20 27,12 19,4 23.122,0 35,12 Z\"/>"
    "<path d=\"M 9.1220001,24 5,20 13,12 5,4 9.1220001,0 21.000001,12 Z\"/></svg>",
    // 5: double chevron left
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<path d=\"M 16.878,24 21,20 13,12 21,4 16.878,0 5,12 Z\"/>"
    "<path d=\"M 30.878,24 35,20 27,12 35,4 30.878,0 18.999999,12 Z\"/></svg>",
    // 6: green dot
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<circle cx=\"20\" cy=\"12\" r=\"10\" fill=\"#4ce000\" stroke=\"#39ac00\" stroke-width=\"2.47\" "
    "stroke-linecap=\"square\" stroke-linejoin=\"round\"/></svg>",
    // 7: red dot
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"36\" height=\"24\" viewBox=\"0 0 36 24\" fill=\"black\">"
    "<circle cx=\"20\" cy=\"12\" r=\"10\" fill=\"#e02500\" stroke=\"#ac1d00\" stroke-width=\"2.47\" "
    "stroke-linecap=\"square\" stroke-linejoin=\"round\"/></svg>",
};

} // namespace

void setSectionTitle(QToolButton* button, const QString& title)
{
    button->setText(QStringLiteral(" ") + title);
}

AccordionButton::AccordionButton(QWidget* parent) : QToolButton(parent), dpiSource(parent)
{
    setCheckable(true);
    // The button starts as a static title; setCollapsible(true) makes it clickable.
    setStatic(0);

    // Combinations run from 0 to 3, so -1 makes the next updateStyleSheet apply its sheet in any
    // case.
    appliedStyle = -1;
    updateStyleSheet();
    buildIcons(isDarkPalette());

    QFont bold = font();
    bold.setPointSizeF(double(float(bold.pointSizeF()) * 1.17f));
    bold.setWeight(75);
    setFont(bold);

    const int height = QFontMetrics(bold).capHeight();
    // The transparent 3:2 icon takes the same room as a 36 x 24 drawing: a cap height of 10 gives
    // 15 x 10. The minimum of 1 keeps the pixmap from being null.
    QPixmap spacer(height * 3 / 2 > 0 ? height * 3 / 2 : 1, height > 0 ? height : 1);
    spacer.fill(Qt::transparent);
    spacerIcon = QIcon(spacer);
    setIconSize(QSize(height * 3 / 2, height));
    setIcon(spacerIcon);
    setArrowType(Qt::NoArrow);
    // The title beside its icon: a tool button shows its icon alone by default.
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    staticIconKind = 4;
    setIconKind(4);
    expandedIconKind = 3;
    collapsedIconKind = 2;
    collapsed = false;
    heightsPending = false;
    expandedMaxHeight = 16777215;
    expandedMinHeight = 0;

    connect(this, &QToolButton::toggled, this, &AccordionButton::toggleReaction);
    connect(&animationGroup, &QAbstractAnimation::stateChanged, this, &AccordionButton::stateReaction);
    // The button filters its own events because a disabled button drops mouse presses in event(),
    // before its handlers see them.
    installEventFilter(this);
}

AccordionButton::~AccordionButton()
{
    removeEventFilter(this);
    animationGroup.stop();
}

// The unnamed int is ignored. The content's limits are read here as the animations' end values, so
// they must be set beforehand, and zeroing them for a closed section has to come last.
void AccordionButton::setContentWidget(QWidget* widget, bool collapsible, int, std::function<void(int)> callback)
{
    content = widget;
    heightCallback = std::move(callback);
    setCollapsible(collapsible);
    heightsPending = content && !collapsed;
    if (!content)
        return;

    // A bound that is what the content's layout asks comes from the font already; other set
    // heights are in 96-DPI pixels.
    const bool fromLayout = content->layout() && content->maximumHeight() == content->sizeHint().height();
    // At 144 DPI the factor is 1.5, so a set height of 200 becomes 300; int() drops any fraction.
    // A bound that came from the layout keeps 1.0, or it would be scaled twice.
    const double dpiFactor = dpiSource && !fromLayout ? dpiSource->logicalDpiX() / 96.0 : 1.0;
    if (content->maximumHeight() < unlimitedHeight) {
        expandedMaxHeight = int(content->maximumHeight() * dpiFactor);
        maxHeightAnimation = new QPropertyAnimation(content, "maximumHeight");
        maxHeightAnimation->setStartValue(0);
        maxHeightAnimation->setEndValue(expandedMaxHeight);
        maxHeightAnimation->setDuration(animationMs);
        maxHeightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
        animationGroup.addAnimation(maxHeightAnimation);
    }
    expandedMinHeight = int(content->minimumHeight() * dpiFactor);
    minHeightAnimation = new QPropertyAnimation(content, "minimumHeight");
    minHeightAnimation->setStartValue(0);
    minHeightAnimation->setEndValue(expandedMinHeight);
    minHeightAnimation->setDuration(animationMs);
    minHeightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    animationGroup.addAnimation(minHeightAnimation);
    // The callback hears the animated steps only; openNow, closeNow and setContentHeights change
    // the height without it.
    connect(minHeightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (heightCallback)
            heightCallback(value.toInt());
    });

    opacityEffect = new QGraphicsOpacityEffect(content);
    opacityEffect->setOpacity(1.0);
    content->setGraphicsEffect(opacityEffect);
    content->setAutoFillBackground(true);
    auto* opacity = new QPropertyAnimation(opacityEffect, "opacity");
    opacity->setStartValue(0.1);
    opacity->setEndValue(1.0);
    opacity->setEasingCurve(QEasingCurve::InOutQuad);
    opacity->setDuration(animationMs);
    animationGroup.addAnimation(opacity);

    // A static title is unchecked too, so its bounded content is also squeezed to 0 here;
    // showEvent brings the stored heights back through setContentHeights.
    if (!isChecked()) {
        content->setMinimumHeight(0);
        if (content->maximumHeight() < unlimitedHeight)
            content->setMaximumHeight(0);
    }
}

void AccordionButton::setCollapsible(bool collapsible)
{
    if (collapsible) {
        setEnabled(true);
        setCheckable(true);
        setIconKind(isChecked() ? expandedIconKind : collapsedIconKind);
        return;
    }
    // Opening comes before setCheckable(false), because setChecked has no effect on an uncheckable
    // button.
    if (collapsed)
        openNow();
    setEnabled(false);
    setCheckable(false);
    setArrowType(Qt::NoArrow);
    setIconKind(0);
}

void AccordionButton::followLayout()
{
    // A laid-out content's bound is what its layout needs now (font, shown rows), not what it
    // needed when it was attached.
    if (!content || !content->layout() || !maxHeightAnimation)
        return;
    const int height = content->sizeHint().height();
    // Compared before the maximum changes. With a new layout height of 150, limits of 120 and 120
    // become 150 and 150, while 0 and 120 become 0 and 150.
    const bool fixed = expandedMinHeight == expandedMaxHeight;
    expandedMaxHeight = height;
    maxHeightAnimation->setEndValue(height);
    if (fixed) {
        expandedMinHeight = height;
        if (minHeightAnimation)
            minHeightAnimation->setEndValue(height);
    }
}

void AccordionButton::openNow()
{
    if (!content)
        return;
    followLayout();
    {
        // Without the blocker, setChecked would emit toggled and toggleReaction would animate what
        // is set directly here. The icon is therefore left as it is.
        const QSignalBlocker blocker(this);
        setChecked(true);
    }
    content->setEnabled(true);
    if (expandedMaxHeight < unlimitedHeight)
        content->setMaximumHeight(expandedMaxHeight);
    content->setMinimumHeight(expandedMinHeight);
    if (opacityEffect)
        opacityEffect->setOpacity(1.0);
    collapsed = false;
    open = true;
}

void AccordionButton::closeNow()
{
    if (!content)
        return;
    open = false;
    if (opacityEffect)
        opacityEffect->setOpacity(0.0);
    if (expandedMaxHeight < unlimitedHeight)
        content->setMaximumHeight(0);
    content->setMinimumHeight(0);
    collapsed = true;
    {
        const QSignalBlocker blocker(this);
        setChecked(false);
    }
    // A widget squeezed to height 0 could still take keyboard focus; a disabled one cannot.
    content->setEnabled(false);
    heightsPending = false;
}

void AccordionButton::runForward()
{
    // For a stopped group the direction decides where start() begins: forward at 0 ms, backward at
    // 300 ms. A run that was cut short is not resumed from its midpoint.
    animationGroup.setDirection(QAbstractAnimation::Forward);
    animationGroup.start();
}

void AccordionButton::runBackward()
{
    animationGroup.setDirection(QAbstractAnimation::Backward);
    animationGroup.start();
}

void AccordionButton::expand(bool immediately)
{
    if (!collapsed || !content)
        return;
    // A checkable, unchecked header emits toggled here and opens animated through the toggle
    // reaction; the immediate values below are then overtaken by that animation.
    followLayout();
    // When toggleReaction calls this, the button is already checked and no second toggled follows.
    // Otherwise the nested expand(false) starts the group, and the runForward below finds it
    // running and changes nothing.
    setChecked(true);
    content->setEnabled(true);
    heightsPending = true;
    open = true;
    // Unchecking a sibling runs its own toggleReaction, which closes it animated. The list must
    // not hold this button, which is checked by now and would close itself again.
    for (AccordionButton* sibling : siblings) {
        if (sibling && sibling->isChecked()) {
            sibling->animationGroup.stop();
            sibling->setChecked(false);
        }
    }
    if (immediately) {
        if (expandedMaxHeight < unlimitedHeight)
            content->setMaximumHeight(expandedMaxHeight);
        content->setMinimumHeight(expandedMinHeight);
        if (opacityEffect)
            opacityEffect->setOpacity(1.0);
        collapsed = false;
    } else {
        runForward();
    }
}

void AccordionButton::collapse(bool immediately)
{
    if (collapsed || !content)
        return;
    heightsPending = false;
    open = false;
    if (!immediately) {
        runBackward();
        return;
    }
    if (expandedMaxHeight < unlimitedHeight)
        content->setMaximumHeight(0);
    content->setMinimumHeight(0);
    if (opacityEffect)
        opacityEffect->setOpacity(0.0);
    // Set before setChecked(false): with no animation running, toggleReaction then only swaps the
    // icon and does not start a closing run.
    collapsed = true;
    setChecked(false);
    content->setEnabled(false);
}

void AccordionButton::setStatic(int variant)
{
    styleVariant = static_cast<unsigned char>(variant);
    if (collapsed)
        openNow();
    setEnabled(false);
    setCheckable(false);
    setArrowType(Qt::NoArrow);
    setIconKind(0);
    updateStyleSheet();
}

// Takes pixels as they are, with no DPI factor. For a collapsed section the values are only stored
// for the next opening, where followLayout may replace them with the layout's height.
void AccordionButton::setContentHeights(int minimum, int maximum)
{
    expandedMinHeight = minimum;
    expandedMaxHeight = maximum;
    if (minHeightAnimation)
        minHeightAnimation->setEndValue(minimum);
    if (maxHeightAnimation && maximum < unlimitedHeight)
        maxHeightAnimation->setEndValue(maximum);
    if (content && !collapsed) {
        if (maximum < unlimitedHeight)
            content->setMaximumHeight(maximum);
        content->setMinimumHeight(minimum);
    }
}

void AccordionButton::setIconKind(int kind)
{
    if (kind == 0) {
        setIcon(spacerIcon);
    } else if (kind >= 2 && kind <= 7) {
        // Kinds 2 to 7 map to entries 0 to 5, so kind 3, chevron down, is icons[1]. A kind outside
        // the range, such as 1, changes neither the icon nor iconKind.
        setIcon(icons[kind - 2]);
    } else {
        return;
    }
    iconKind = kind;
}

void AccordionButton::updateStyleSheet()
{
    const bool dark = isDarkPalette();
    const int combination = (dark ? 1 : 0) + (styleVariant != 0 ? 2 : 0);
    if (combination == appliedStyle)
        return;
    // Stored before setStyleSheet, which itself causes a StyleChange event: changeEvent then calls
    // back into this method, and the check above ends the recursion.
    appliedStyle = combination;
    const QString colour = dark ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
    if (styleVariant == 0)
        setStyleSheet("AccordionButton{ background:none; color:" + colour + ";} AccordionButton:disabled{ color:" +
                      colour + ";}");
    else
        setStyleSheet(QString());
    buildIcons(dark);
}

void AccordionButton::buildIcons(bool dark)
{
    if (iconsBuilt && iconsDark == dark)
        return;
    for (int i = 0; i < 6; ++i)
        icons[i] = QIcon(new Base64SvgIconEngine(QString::fromLatin1(QByteArray(sectionIconSvg[i]).toBase64())));
    iconsDark = dark;
    iconsBuilt = true;
    // The button holds its own copy of the QIcon, so a rebuilt one has to be set again. Kind 0 is
    // the transparent spacer, which does not depend on the palette.
    if (iconKind >= 2)
        setIcon(icons[iconKind - 2]);
}

void AccordionButton::toggleReaction(bool checked)
{
    // Stopping first settles collapsed through stateReaction. A closing run cut short counts as
    // collapsed, so expand gets past its guard; an opening run cut short counts as open, so it can
    // be closed again.
    animationGroup.stop();
    if (!content) {
        heightsPending = false;
        open = false;
        return;
    }
    if (checked) {
        setIconKind(expandedIconKind);
        expand(false);
    } else {
        setIconKind(collapsedIconKind);
        if (!collapsed) {
            heightsPending = false;
            open = false;
            runBackward();
        }
    }
}

void AccordionButton::stateReaction(QAbstractAnimation::State newState, QAbstractAnimation::State oldState)
{
    if (newState == oldState)
        return;
    // Also reached when stop() cuts a run short, so the direction decides, not the height reached.
    if (newState == QAbstractAnimation::Stopped)
        collapsed = animationGroup.direction() == QAbstractAnimation::Backward;
    // While opening, collapsed is still true, so the content stays disabled until the run ends;
    // while closing it stays enabled until the end.
    if (content)
        content->setEnabled(!collapsed);
}

void AccordionButton::showEvent(QShowEvent* event)
{
    if (content) {
        if (!keepClosedAtShow)
            setCollapsible(isCheckable());
        // A collapsible section has to be checked to be open at show. The isEnabled() test spares
        // static titles, which are unchecked but disabled.
        if (keepClosedAtShow || (!isChecked() && isEnabled()) || !isVisible())
            closeNow();
        else if (collapsed)
            openNow();
        // Puts the stored, DPI-scaled heights on the content, since setContentWidget only recorded
        // them.
        if (!collapsed)
            setContentHeights(expandedMinHeight, expandedMaxHeight);
    }
    QToolButton::showEvent(event);
}

void AccordionButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateStyleSheet();
    QToolButton::changeEvent(event);
}

bool AccordionButton::event(QEvent* event)
{
    // A new application palette reaches a styled widget as this event, not always as a change.
    if (event->type() == QEvent::ApplicationPaletteChange)
        updateStyleSheet();
    return QToolButton::event(event);
}

bool AccordionButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        const QEvent::Type type = event->type();
        // Hover events are swallowed so that a title that cannot be toggled does not light up
        // under the mouse.
        if (!isCheckable() && content &&
            (type == QEvent::HoverEnter || type == QEvent::HoverLeave || type == QEvent::HoverMove))
            return true;
        // An uncheckable button emits pressed and clicked from these handlers but not toggled, so
        // a click on a static title does not move its content.
        if (!isEnabled()) {
            // A disabled header still takes clicks; the event then goes on as usual.
            if (type == QEvent::MouseButtonPress)
                mousePressEvent(static_cast<QMouseEvent*>(event));
            else if (type == QEvent::MouseButtonRelease)
                mouseReleaseEvent(static_cast<QMouseEvent*>(event));
        }
    }
    return QToolButton::eventFilter(watched, event);
}

void AccordionButton::paintEvent(QPaintEvent* event)
{
    if (isEnabled() || styleVariant != 0) {
        QToolButton::paintEvent(event);
        return;
    }
    // A static title: painted as if enabled, so it does not look greyed out.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // Only the drawing option is marked enabled; the button itself stays disabled.
    option.state |= QStyle::State_Enabled;
    option.activeSubControls |= QStyle::SC_ToolButton;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
