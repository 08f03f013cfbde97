#include "ui/toolwindows/HsConfigWidget.h"

#include "engine/project/Hotspot.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/widgets/PlacedGrid.h"
#include "ui/widgets/SliderPopupLabel.h"
#include "ui/widgets/SliderPopupLabelInt.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString lightLink = QStringLiteral("#303030");
const QString darkLink = QStringLiteral("#d0d0d0");

QString linkText(const QString& text, const char* target)
{
    return QStringLiteral("<a href=\"%1\"><span style=\" text-decoration: underline; color:%2;\">%3</span></a>")
        .arg(QLatin1String(target), darkModeEnabled ? darkLink : lightLink, text.toHtmlEscaped());
}

template <class Label> Label* makeLabel(QWidget* parent, const char* name, const QString& text, const char* target,
                                        int y)
{
    auto* label = new Label(parent);
    label->setObjectName(QLatin1String(name));
    label->setText(linkText(text, target));
    label->setGeometry(4, y, 157, 20);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

template <class Spin> Spin* makeSpin(QWidget* parent, const char* name, int y)
{
    auto* spin = new Spin(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setGeometry(170, y, 79, 22);
    spin->setFrame(true);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    spin->setGroupSeparatorShown(false);
    return spin;
}

} // namespace

HsConfigWidget::HsConfigWidget(QWidget* parent) : QWidget(parent, Qt::Popup)
{
    buildForm();
    transparencyLabel->init(transparencyEdit, tr("Transparenz (regulär):"), 100, 0, QStringLiteral("%"));
    hoverTransparencyLabel->init(hoverTransparencyEdit, tr("Transparenz (onhover):"), 100, 0, QStringLiteral("%"));
    frameWidthLabel->init(frameWidthEdit, tr("Frame-Breite:"), 1024, 48, QString());
    frameHeightLabel->init(frameHeightEdit, tr("Frame-Höhe:"), 1024, 48, QString());
    framesLabel->init(framesEdit, tr("Frames:"), 10000, 10, QString());
    delayLabel->init(delayEdit, tr("Verzögerung:"), 0.0, 60.0, 0.0, QStringLiteral(" sek"));
    frameRateLabel->init(frameRateEdit, tr("Bildrate:"), 1.0, 60.0, 24.0, QStringLiteral(" fps"));
    iterationsLabel->init(iterationsEdit, tr("Wiederholungen:"), 256, 0, QString());
    iterationsLabel->specialValueText = QStringLiteral("∞");
    iterationsEdit->setSpecialValueText(QStringLiteral("∞"));
    updateLinkColours();
    QMetaObject::connectSlotsByName(this);
}

void HsConfigWidget::buildForm()
{
    setObjectName(QStringLiteral("hsConfigPopup"));
    setWindowTitle(tr("Form"));
    setMinimumWidth(306);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(8, 8, 8, 8);

    hotspotProperties = new QGroupBox(tr("Hotspot-Eigenschaften"), this);
    hotspotProperties->setObjectName(QStringLiteral("hotspotProperties"));
    hotspotProperties->setFlat(true);
    auto* inner = new QVBoxLayout(hotspotProperties);
    inner->setSpacing(4);
    inner->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(hotspotProperties);

    generalPropertiesBox = new QWidget(hotspotProperties);
    generalPropertiesBox->setObjectName(QStringLiteral("generalPropertiesBox"));
    transparencyLabel = makeLabel<SliderPopupLabelInt>(generalPropertiesBox, "transparencyLabel",
                                                       tr("Transparenz (regulär):"), "#frameheight", 20);
    transparencyEdit = makeSpin<QSpinBox>(generalPropertiesBox, "transparencyEdit", 18);
    transparencyEdit->setMaximum(100);
    transparencyEdit->setSuffix(QStringLiteral("%"));
    hoverTransparencyLabel = makeLabel<SliderPopupLabelInt>(generalPropertiesBox, "hoverTransparencyLabel",
                                                            tr("Transparenz bei Mouseover:"), "#frameheight", 48);
    hoverTransparencyEdit = makeSpin<QSpinBox>(generalPropertiesBox, "hoverTransparencyEdit", 46);
    hoverTransparencyEdit->setMaximum(100);
    hoverTransparencyEdit->setSuffix(QStringLiteral("%"));
    inner->addWidget(generalPropertiesBox);

    spriteSheetPropertiesBox = new QGroupBox(tr("Grafik ist SpriteSheet"), hotspotProperties);
    spriteSheetPropertiesBox->setObjectName(QStringLiteral("spriteSheetPropertiesBox"));
    spriteSheetPropertiesBox->setCheckable(true);
    frameWidthLabel = makeLabel<SliderPopupLabelInt>(spriteSheetPropertiesBox, "frameWidthLabel", tr("Frame-Breite:"),
                                                     "#framewidth", 24);
    frameWidthEdit = makeSpin<QSpinBox>(spriteSheetPropertiesBox, "frameWidthEdit", 22);
    frameWidthEdit->setMaximum(1024);
    frameHeightLabel = makeLabel<SliderPopupLabelInt>(spriteSheetPropertiesBox, "frameHeightLabel", tr("Frame-Höhe:"),
                                                      "#frameheight", 52);
    frameHeightEdit = makeSpin<QSpinBox>(spriteSheetPropertiesBox, "frameHeightEdit", 50);
    frameHeightEdit->setMaximum(1024);
    framesLabel =
        makeLabel<SliderPopupLabelInt>(spriteSheetPropertiesBox, "framesLabel", tr("Frames:"), "#frameheight", 80);
    framesEdit = makeSpin<QSpinBox>(spriteSheetPropertiesBox, "framesEdit", 78);
    framesEdit->setMaximum(10000);
    inner->addWidget(spriteSheetPropertiesBox);

    animationPropertiesBox = new QGroupBox(tr("Animation"), hotspotProperties);
    animationPropertiesBox->setObjectName(QStringLiteral("animationPropertiesBox"));
    frameRateLabel =
        makeLabel<SliderPopupLabel>(animationPropertiesBox, "frameRateLabel", tr("Bildrate:"), "#framerate", 24);
    frameRateLabel->setMouseTracking(true);
    frameRateEdit = makeSpin<QDoubleSpinBox>(animationPropertiesBox, "frameRateEdit", 22);
    frameRateEdit->setDecimals(2);
    frameRateEdit->setRange(1, 60);
    frameRateEdit->setSingleStep(0.1);
    frameRateEdit->setValue(25);
    frameRateEdit->setSuffix(QStringLiteral(" fps"));
    delayLabel = makeLabel<SliderPopupLabel>(animationPropertiesBox, "delayLabel", tr("Verzögerung:"), "#framerate", 52);
    delayEdit = makeSpin<QDoubleSpinBox>(animationPropertiesBox, "delayEdit", 50);
    delayEdit->setDecimals(2);
    delayEdit->setRange(0, 60);
    delayEdit->setSingleStep(0.1);
    delayEdit->setValue(0);
    delayEdit->setSuffix(QStringLiteral(" sek"));
    iterationsLabel = makeLabel<SliderPopupLabelInt>(animationPropertiesBox, "iterationsLabel", tr("Wiederholungen:"),
                                                     "#framerate", 80);
    iterationsEdit = makeSpin<QSpinBox>(animationPropertiesBox, "iterationsEdit", 78);
    iterationsEdit->setRange(0, 256);
    iterationsEdit->setValue(0);
    mouseOverAnimBox = new QCheckBox(tr("Animation bei Mouseover"), animationPropertiesBox);
    mouseOverAnimBox->setObjectName(QStringLiteral("mouseOverAnimBox"));
    mouseOverAnimBox->setGeometry(80, 108, 201, 20);
    auto* row = updateRow = new QWidget(animationPropertiesBox);
    row->setObjectName(QStringLiteral("widget_2"));
    row->setGeometry(0, 144, 288, 23);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setSpacing(0);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    updateButton = new QPushButton(tr("Neu starten"), row);
    updateButton->setObjectName(QStringLiteral("updateButton"));
    updateButton->setToolTip(tr("Animation neu starten"));
    rowLayout->addWidget(updateButton);
    rowLayout->addStretch();
    inner->addWidget(animationPropertiesBox);
    for (QWidget* box : {generalPropertiesBox, static_cast<QWidget*>(spriteSheetPropertiesBox),
                         static_cast<QWidget*>(animationPropertiesBox)})
        gridFromPlacement(box);

    setTabOrder(transparencyEdit, hoverTransparencyEdit);
    setTabOrder(hoverTransparencyEdit, spriteSheetPropertiesBox);
    setTabOrder(spriteSheetPropertiesBox, frameWidthEdit);
    setTabOrder(frameWidthEdit, frameHeightEdit);
    setTabOrder(frameHeightEdit, framesEdit);
    setTabOrder(framesEdit, frameRateEdit);
    setTabOrder(frameRateEdit, delayEdit);
    setTabOrder(delayEdit, iterationsEdit);
    setTabOrder(iterationsEdit, mouseOverAnimBox);
    setTabOrder(mouseOverAnimBox, updateButton);
}

void HsConfigWidget::loadHotspot(norv::Hotspot* hotspot, norv::PanoramaBase* panorama, MDIChildWin* window)
{
    hotspot_ = hotspot;
    panorama_ = panorama;
    window_ = window;
    if (!hotspot)
        return;
    spriteSheetPropertiesBox->setVisible(false);
    loading_ = true;
    transparencyEdit->setValue(hotspot->transparency[0]);
    hoverTransparencyEdit->setValue(hotspot->transparency[1]);
    if (hotspot->shape == norv::HotspotShape::Animation)
    {
        animationPropertiesBox->setVisible(true);
        if (hotspot->loopDuration > 0 && hotspot->frameCount > 0)
            frameRateEdit->setValue(hotspot->frameCount / hotspot->loopDuration);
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
    if (loading_ || !hotspot_ || hotspot_->frameCount < 1 || value <= 0)
        return;
    hotspot_->loopDuration = hotspot_->frameCount / value;
    hotspot_->frameDuration = hotspot_->loopDuration / hotspot_->frameCount;
}

void HsConfigWidget::on_delayEdit_valueChanged(double value)
{
    if (loading_ || !hotspot_)
        return;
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
    if (hotspot_->hoverOnly)
        hotspot_->currentFrame = 1;
}

void HsConfigWidget::updateLinkColours()
{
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
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        updateLinkColours();
    QWidget::changeEvent(event);
}

void HsConfigWidget::showEvent(QShowEvent* event)
{
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (QWidget* parent = parentWidget())
        parent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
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
