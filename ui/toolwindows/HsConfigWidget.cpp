/*
 * Shows a hotspot's transparency and animation timing in a popup and writes each change of those
 * controls straight into the hotspot. The constructor builds the form and sets up the slider
 * labels; loadHotspot then attaches a hotspot and fills the controls, with loading_ keeping the
 * slots from writing back. Without a hotspot the slots do nothing. The hotspot, panorama and
 * window are plain pointers the popup does not own, so loadHotspot must replace them before they
 * go away. Size changes are handled at once while the popup is visible, otherwise when it is
 * shown.
 */
#include "ui/toolwindows/HsConfigWidget.h"

#include "engine/project/Hotspot.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/widgets/SliderPopupLabel.h"
#include "ui/widgets/SliderPopupLabelInt.h"

#include "ui_HsConfigWidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

// updateLinkColours finds these exact strings in the label texts and swaps them, so the two must
// differ and must not occur elsewhere in a label.
const QString lightLink = QStringLiteral("#303030");
const QString darkLink = QStringLiteral("#d0d0d0");

QString linkText(const QString& text, const char* target)
{
    // The label text is escaped, as it is placed inside markup; all three values go in with a
    // single arg call, so a percent sign in one is not taken for a placeholder.
    return QStringLiteral("<a href=\"%1\"><span style=\" text-decoration: underline; color:%2;\">%3</span></a>")
        .arg(QLatin1String(target), darkModeEnabled ? darkLink : lightLink, text.toHtmlEscaped());
}

} // namespace

HsConfigWidget::HsConfigWidget(QWidget* parent) : QWidget(parent, Qt::Popup)
{
    // Has to come first: the label and edit pointers used below are null until the form is built.
    buildForm();
    transparencyLabel->init(transparencyEdit, tr("Transparenz (regulär):"), 100, 0, QStringLiteral("%"));
    hoverTransparencyLabel->init(hoverTransparencyEdit, tr("Transparenz (onhover):"), 100, 0, QStringLiteral("%"));
    frameWidthLabel->init(frameWidthEdit, tr("Frame-Breite:"), 1024, 48, QString());
    frameHeightLabel->init(frameHeightEdit, tr("Frame-Höhe:"), 1024, 48, QString());
    framesLabel->init(framesEdit, tr("Frames:"), 10000, 10, QString());
    delayLabel->init(delayEdit, tr("Verzögerung:"), 0.0, 60.0, 0.0, QStringLiteral(" sek"));
    frameRateLabel->init(frameRateEdit, tr("Bildrate:"), 1.0, 60.0, 24.0, QStringLiteral(" fps"));
    iterationsLabel->init(iterationsEdit, tr("Wiederholungen:"), 256, 0, QString());
    // Set on the label and on the edit alike, so that the slider and the spin box show the same
    // sign; QSpinBox displays it in place of its minimum.
    iterationsLabel->specialValueText = QStringLiteral("∞");
    iterationsEdit->setSpecialValueText(QStringLiteral("∞"));
    updateLinkColours();
}

void HsConfigWidget::buildForm()
{
    Ui::HsConfigWidget form;
    // The connections go by object name, so renaming a control in the form or its slot here
    // silently cuts the link between them. The form object itself may go at the end of this
    // function, since the widgets belong to the popup.
    form.setupUi(this); // also connects the on_<name>_<signal> slots
    hotspotProperties = form.hotspotProperties;
    generalPropertiesBox = form.generalPropertiesBox;
    spriteSheetPropertiesBox = form.spriteSheetPropertiesBox;
    animationPropertiesBox = form.animationPropertiesBox;
    transparencyLabel = form.transparencyLabel;
    transparencyEdit = form.transparencyEdit;
    hoverTransparencyLabel = form.hoverTransparencyLabel;
    hoverTransparencyEdit = form.hoverTransparencyEdit;
    frameWidthLabel = form.frameWidthLabel;
    frameWidthEdit = form.frameWidthEdit;
    frameHeightLabel = form.frameHeightLabel;
    frameHeightEdit = form.frameHeightEdit;
    framesLabel = form.framesLabel;
    framesEdit = form.framesEdit;
    frameRateLabel = form.frameRateLabel;
    frameRateEdit = form.frameRateEdit;
    delayLabel = form.delayLabel;
    delayEdit = form.delayEdit;
    iterationsLabel = form.iterationsLabel;
    iterationsEdit = form.iterationsEdit;
    mouseOverAnimBox = form.mouseOverAnimBox;
    updateButton = form.updateButton;
    updateRow = form.widget_2;

    // The labels are links in the colour of the design, so their texts are set here, not in the form.
    const struct
    {
        QLabel* label;
        QString text;
        const char* target;
    } links[] = {{transparencyLabel, tr("Transparenz (regulär):"), "#frameheight"},
                 {hoverTransparencyLabel, tr("Transparenz bei Mouseover:"), "#frameheight"},
                 {frameWidthLabel, tr("Frame-Breite:"), "#framewidth"},
                 {frameHeightLabel, tr("Frame-Höhe:"), "#frameheight"},
                 {framesLabel, tr("Frames:"), "#frameheight"},
                 {frameRateLabel, tr("Bildrate:"), "#framerate"},
                 {delayLabel, tr("Verzögerung:"), "#framerate"},
                 {iterationsLabel, tr("Wiederholungen:"), "#framerate"}};
    for (const auto& link : links)
        link.label->setText(linkText(link.text, link.target));
}

void HsConfigWidget::loadHotspot(norv::Hotspot* hotspot, norv::PanoramaBase* panorama, MDIChildWin* window)
{
    // Stored before the null check, so loading a null hotspot detaches the popup; the controls
    // then keep their old contents, but the slots no longer write.
    hotspot_ = hotspot;
    panorama_ = panorama;
    window_ = window;
    if (!hotspot)
        return;
    spriteSheetPropertiesBox->setVisible(false);
    // setValue and setChecked emit their change signals, and the slots would write back what the
    // controls made of the values, such as a frame rate rounded to the edit's decimals.
    loading_ = true;
    transparencyEdit->setValue(hotspot->transparency[0]);
    hoverTransparencyEdit->setValue(hotspot->transparency[1]);
    if (hotspot->shape == norv::HotspotShape::Animation)
    {
        animationPropertiesBox->setVisible(true);
        // 48 frames in a loop of 2 seconds show as 24 fps. Without a duration or frames there is
        // no rate to work out, and the edit keeps its former value.
        if (hotspot->loopDuration > 0 && hotspot->frameCount > 0)
            frameRateEdit->setValue(hotspot->frameCount / hotspot->loopDuration);
        // Called directly, because the check box's slot returns early while loading_ is set.
        showTimedRows(!hotspot->hoverOnly);
        delayEdit->setValue(hotspot->startDelay);
        iterationsEdit->setValue(std::max(hotspot->loopCount, 0));
        mouseOverAnimBox->setChecked(hotspot->hoverOnly);
        frameWidthEdit->setValue(hotspot->frameWidth);
        frameHeightEdit->setValue(hotspot->frameHeight);
        framesEdit->setValue(hotspot->frameCount);
    }
    else
    {
        animationPropertiesBox->setVisible(false);
    }
    loading_ = false;
}

void HsConfigWidget::restartAnimation()
{
    if (!hotspot_ || hotspot_->shape != norv::HotspotShape::Animation)
        return;
    // Resets the playing state only, not the settings; the delay is refilled from startDelay, so
    // the wait begins anew.
    hotspot_->currentFrame = 0;
    hotspot_->loopsPlayed = 0;
    hotspot_->elapsed = 0;
    hotspot_->delayLeft = hotspot_->startDelay;
}

void HsConfigWidget::showTimedRows(bool shown)
{
    for (QWidget* w : std::initializer_list<QWidget*>{delayEdit, iterationsEdit, delayLabel, iterationsLabel})
        w->setVisible(shown);
    // Without the two rows the check box and the button move up and the popup shrinks.
    if (isVisible())
    {
        adjustSize();
        if (QWidget* parent = parentWidget())
            parent->adjustSize();
    }
}

void HsConfigWidget::on_transparencyEdit_valueChanged(int value)
{
    // An unchanged value ends here and so causes no redraw.
    if (loading_ || !hotspot_ || hotspot_->transparency[0] == value)
        return;
    hotspot_->transparency[0] = value;
    if (window_)
        window_->invalidateView(6);
}

void HsConfigWidget::on_hoverTransparencyEdit_valueChanged(int value)
{
    if (loading_ || !hotspot_)
        return;
    hotspot_->transparency[1] = value;
}

void HsConfigWidget::on_frameRateEdit_valueChanged(double value)
{
    // Both values are divisors below, so a hotspot without frames or a rate of 0 must not get
    // through.
    if (loading_ || !hotspot_ || hotspot_->frameCount < 1 || value <= 0)
        return;
    // 48 frames at 12 fps give a loop of 4 seconds and 1/12 second a frame. The loop duration is
    // set first, since the frame duration is derived from it.
    hotspot_->loopDuration = hotspot_->frameCount / value;
    hotspot_->frameDuration = hotspot_->loopDuration / hotspot_->frameCount;
}

void HsConfigWidget::on_delayEdit_valueChanged(double value)
{
    if (loading_ || !hotspot_)
        return;
    // A delay already running is not touched; restartAnimation copies the new value into
    // delayLeft.
    hotspot_->startDelay = value;
}

void HsConfigWidget::on_iterationsEdit_valueChanged(int value)
{
    if (loading_ || !hotspot_)
        return;
    hotspot_->loopCount = value;
}

void HsConfigWidget::on_mouseOverAnimBox_stateChanged(int)
{
    if (loading_ || !hotspot_)
        return;
    const bool hover = mouseOverAnimBox->isChecked();
    hotspot_->hoverOnly = hover;
    showTimedRows(!hover);
    if (panorama_)
        restartAnimation();
}

void HsConfigWidget::on_updateButton_clicked()
{
    if (!hotspot_ || !panorama_)
        return;
    restartAnimation();
    // Must follow the restart, which sets the frame to 0; an animation that plays only under the
    // mouse is put on frame 1 instead.
    if (hotspot_->hoverOnly)
        hotspot_->currentFrame = 1;
}

void HsConfigWidget::updateLinkColours()
{
    // Looks for the other design's colour, so a label already in the right one is left alone and
    // repeated calls change nothing.
    const QString from = darkModeEnabled ? lightLink : darkLink;
    const QString to = darkModeEnabled ? darkLink : lightLink;
    for (QLabel* label : std::initializer_list<QLabel*>{transparencyLabel, hoverTransparencyLabel, frameWidthLabel,
                                                        frameHeightLabel, delayLabel, frameRateLabel, iterationsLabel})
    {
        QString text = label->text();
        if (text.contains(from))
            label->setText(text.replace(from, to));
    }
}

void HsConfigWidget::changeEvent(QEvent* event)
{
    // darkModeEnabled must already hold the new design when this event arrives, as the colours are
    // chosen from it.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        updateLinkColours();
    QWidget::changeEvent(event);
}

void HsConfigWidget::showEvent(QShowEvent* event)
{
    // Ties the popup to its layout's size hint, so it follows when rows are shown or hidden.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (QWidget* parent = parentWidget())
        parent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Sized from the inside out, first the boxes, then the popup, then its parent, because each
    // size depends on what it contains.
    for (QWidget* w : std::initializer_list<QWidget*>{hotspotProperties, generalPropertiesBox, animationPropertiesBox,
                                                      spriteSheetPropertiesBox})
        w->adjustSize();
    adjustSize();
    if (QWidget* parent = parentWidget())
    {
        parent->resize(0, 0);
        parent->adjustSize();
    }
    QWidget::showEvent(event);
}
