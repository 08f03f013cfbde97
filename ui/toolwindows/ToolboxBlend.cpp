/*
 * Turns two percentage sliders into a pixel band on the current overlap and back. A slider change
 * goes through bandFromWidth or bandFromPosition, is stored in the overlap's blendX0 and blendX1,
 * and restarts blendTimer; blendTimerUpdate then does the slow part, blending and repainting.
 * updateFromDocument runs the other way, from the stored band to the sliders, with updating_ set
 * so that the slider slots stay out. The combo box acts on the whole project instead: after a
 * confirmation it stores the method and blends a single-row panorama again.
 */
#include "ui/toolwindows/ToolboxBlend.h"

#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/OverlapAlign.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString trForm(const char* text) { return QCoreApplication::translate("blendWidget", text); }

} // namespace

// The band's share of the overlap, rounded down: 50 to 150 in 200 pixels gives 50, and 100 of 300
// pixels gives 33. A width of zero yields 100 instead of a division by zero.
int ToolboxBlend::widthFromBand(int s, int e, int w) { return w > 0 ? (e - s) * 100 / w : 100; }

// The left edge as a share of the columns the band leaves free: 25 to 125 in 200 pixels leaves
// 100, so the position is 25. A band that fills the overlap leaves none, and 0 avoids dividing by
// zero.
int ToolboxBlend::positionFromBand(int s, int e, int w)
{
    const int rest = w - (e - s);
    return rest == 0 ? 0 : s * 100 / rest;
}

// Rounds to the nearest pixel, unlike the two functions above. With w 200, width 50 and position
// 25 the band is 100 pixels wide and starts at 25, so s is 25 and e is 125.
void ToolboxBlend::bandFromWidth(int w, int widthValue, int positionValue, int& s, int& e)
{
    int b = int(double(w * widthValue) * 0.01 + 0.5);
    // A small percentage may round to nothing: 1 % of 30 pixels is 0.3, which becomes one column.
    // The cut to w comes second so that an overlap of width 0 gets no column.
    if (b == 0)
        b = 1;
    if (b > w)
        b = w;
    s = int(double(positionValue * (w - b)) * 0.01 + 0.5);
    e = std::min(s + b, w);
}

// Keeps the band's width and moves its start. s and e are input as well as output, so the width
// has to be read before s is overwritten: 25 to 125 in 200 pixels at position 50 becomes 50 to
// 150. An empty band counts as one pixel.
void ToolboxBlend::bandFromPosition(int w, int positionValue, int& s, int& e)
{
    const int band = e == s ? 1 : e - s;
    s = int(double((w - band) * positionValue) * 0.01 + 0.5);
    e = std::min(s + band, w);
}

ToolboxBlend::ToolboxBlend(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    content_->setObjectName(QStringLiteral("blendWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 2, 4, 4);

    blendAccordion = new AccordionButton(content_);
    blendAccordion->setObjectName(QStringLiteral("blendAccordion"));
    blendAccordion->setMinimumHeight(27);
    blendAccordion->setCheckable(true);
    blendAccordion->setChecked(true);
    blendAccordion->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    blendAccordion->setArrowType(Qt::NoArrow);
    setSectionTitle(blendAccordion, trForm("Überblendungen bearbeiten"));
    layout->addWidget(blendAccordion);

    blendContentWidget = new QWidget(content_);
    blendContentWidget->setObjectName(QStringLiteral("blendContentWidget"));
    auto* inner = new QVBoxLayout(blendContentWidget);
    inner->setSpacing(4);
    inner->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(blendContentWidget);

    blendBox = new QGroupBox(trForm("Aktuelle Überlappung"), blendContentWidget);
    blendBox->setObjectName(QStringLiteral("blendBox"));
    auto* grid = new QGridLayout(blendBox);
    blendStatus = new QLabel(trForm("Bild x und y:"), blendBox);
    blendStatus->setObjectName(QStringLiteral("blendStatus"));
    QFont bold = blendStatus->font();
    bold.setWeight(QFont::Bold);
    blendStatus->setFont(bold);
    const auto label = [this](const char* name, const char* text) {
        auto* l = new QLabel(trForm(text), blendBox);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    const auto slider = [this](const char* name, int minimum) {
        auto* s = new QSlider(Qt::Horizontal, blendBox);
        s->setObjectName(QLatin1String(name));
        s->setRange(minimum, 100);
        s->setTickPosition(QSlider::TicksAbove);
        s->setTickInterval(5);
        return s;
    };
    blendWidthBar = slider("blendWidthBar", 1);
    blendPosBar = slider("blendPosBar", 0);
    blendWidthLabel = new QLabel(QStringLiteral("0"), blendBox);
    blendWidthLabel->setObjectName(QStringLiteral("blendWidthLabel"));
    blendPosLabel = new QLabel(QStringLiteral("0"), blendBox);
    blendPosLabel->setObjectName(QStringLiteral("blendPosLabel"));
    grid->addWidget(blendStatus, 0, 0, 1, 2);
    grid->addWidget(label("label6", "Breite Überblendung (%):"), 1, 0, 1, 2);
    grid->addWidget(blendWidthBar, 2, 0);
    grid->addWidget(blendWidthLabel, 2, 1);
    grid->addWidget(label("label7", "Position Überblendung:"), 3, 0, 1, 2);
    grid->addWidget(blendPosBar, 4, 0);
    grid->addWidget(blendPosLabel, 4, 1);
    inner->addWidget(blendBox);

    auto* methodRow = new QWidget(blendContentWidget);
    methodRow->setObjectName(QStringLiteral("widget"));
    auto* row = new QHBoxLayout(methodRow);
    blendMethodLabel = new QLabel(trForm("Überblenden:"), methodRow);
    blendMethodLabel->setObjectName(QStringLiteral("blendMethodLabel"));
    blendMethodLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString methodTip = trForm(
        "Das Standardvefahren bietet ein hochwertiges und sehr schnelles Überblenden, das adaptive Verfahren "
        "analysisiert den Bildinhalt und vermeidet Fehler bei bewegten Objekten (Geisterbilder)");
    blendMethodLabel->setToolTip(methodTip);
    blendMethodLabel->setStatusTip(methodTip);
    blendMultibandBox = new QComboBox(methodRow);
    blendMultibandBox->setObjectName(QStringLiteral("blendMultibandBox"));
    const QString boxTip = trForm(
        "Das Standardverfahren bietet ein hochwertiges und schnelles Überblenden, das adaptive Verfahren "
        "analysiert den Bildinhalt und vermeidet Fehler bei bewegten Objekten (Geisterbilder)");
    blendMultibandBox->setToolTip(boxTip);
    blendMultibandBox->setStatusTip(boxTip);
    row->addWidget(blendMethodLabel);
    row->addWidget(blendMultibandBox);
    inner->addWidget(methodRow);

    blendMultibandBox->addItem(tr("Statisches Multiband (Standard)"));
    blendMultibandBox->addItem(tr("Adaptives Multiband (Anti-Ghost)"));
    fitSectionHeight(blendContentWidget);
    blendAccordion->setContentWidget(blendContentWidget, true, 0, sectionResizer(content_));
    // Connected after the items are added: the first item changes the current index from -1 to 0,
    // which would otherwise bring up the question of blendMultibandBoxIndexChanged during
    // construction.
    connect(blendMultibandBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxBlend::blendMultibandBoxIndexChanged);
    connect(blendWidthBar, &QSlider::valueChanged, this, &ToolboxBlend::blendWidthBarValueChanged);
    connect(blendPosBar, &QSlider::valueChanged, this, &ToolboxBlend::blendPosBarValueChanged);
    // The timer repeats by default; blendTimerUpdate stops it on entry, so one pause leads to one
    // blend.
    blendTimer = new QTimer(this);
    blendTimer->setInterval(400);
    connect(blendTimer, &QTimer::timeout, this, &ToolboxBlend::blendTimerUpdate);
}

// Deleting the child timer here takes it off the panel's list of children, so the QObject
// destructor does not delete it a second time.
ToolboxBlend::~ToolboxBlend()
{
    blendTimer->stop();
    delete blendTimer;
}

bool ToolboxBlend::blendPending() const { return blendTimer->isActive(); }

// Overlap i lies between images i and i + 1, so the current item serves directly as index into
// overlaps. Other project types, projectKind 2 and an index outside the list give null. The out
// parameter is written on success alone, and the caller owns neither pointer.
norv::singlerow::OverlapAlign* ToolboxBlend::currentOverlap(norv::singlerow::PanoramaSingleRow** panorama) const
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return nullptr;
    auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(win->document->panorama.get());
    const int i = win->document->editState->currentItem;
    if (!single || single->projectKind == 2 || i < 0 || i >= int(single->overlaps.size()))
        return nullptr;
    if (panorama)
        *panorama = single;
    return single->overlaps[std::size_t(i)].get();
}

// Blocking the signals keeps this call from reaching blendMultibandBoxIndexChanged, which would
// ask about a change the user did not make.
void ToolboxBlend::showMethod(bool adaptive)
{
    const QSignalBlocker blocker(blendMultibandBox);
    blendMultibandBox->setCurrentIndex(adaptive ? 1 : 0);
}

void ToolboxBlend::updateFromDocument(norv::PanoDocument*)
{
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    MDIChildWin* win = panelWindow(this);
    const int i = win->document->editState->currentItem;
    // Percentages lose precision, so a write back from here would shift the band: 100 of 300
    // pixels shows as 33 %, which converts back to 99. The flag makes both slider slots return at
    // once.
    updating_ = true;
    blendStatus->setText(formatText(tr("Bild %d und %d:"), i + 1, i + 2));
    const int w = overlap->width;
    const int s = overlap->blendX0;
    const int e = overlap->blendX1;
    // A band as wide as the overlap has no room to move.
    blendPosBar->setEnabled(e - s < w);
    // An overlap without columns has no band to show.
    if (w >= 1)
    {
        blendWidthBar->setValue(widthFromBand(s, e, w));
        blendPosBar->setValue(positionFromBand(s, e, w));
    }
    blendWidthLabel->setText(QString::number(blendWidthBar->value()));
    blendPosLabel->setText(QString::number(blendPosBar->value()));
    showMethod(win->document->settings.adaptiveBlending);
    updating_ = false;
}

void ToolboxBlend::blendWidthBarValueChanged(int value)
{
    if (updating_)
        return;
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    blendWidthLabel->setText(QString::number(value));
    int s = 0;
    int e = 0;
    // The position comes from its slider, not from the stored band. At 100 % the band starts at 0,
    // yet narrowing it again returns to the place the slider still shows.
    bandFromWidth(overlap->width, value, blendPosBar->value(), s, e);
    blendPosBar->setEnabled(e - s < overlap->width);
    overlap->blendX0 = s;
    overlap->blendX1 = e;
    blendTimer->stop();
    blendTimer->start();
}

void ToolboxBlend::blendPosBarValueChanged(int value)
{
    if (updating_)
        return;
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    blendPosLabel->setText(QString::number(value));
    int s = overlap->blendX0;
    int e = overlap->blendX1;
    bandFromPosition(overlap->width, value, s, e);
    overlap->blendX0 = s;
    overlap->blendX1 = e;
    blendTimer->stop();
    blendTimer->start();
}

void ToolboxBlend::blendTimerUpdate()
{
    // Stopping first also clears the pending state for the callers that run this ahead of time, so
    // the same change is not blended twice.
    blendTimer->stop();
    norv::singlerow::PanoramaSingleRow* pano = nullptr;
    norv::singlerow::OverlapAlign* overlap = currentOverlap(&pano);
    MDIChildWin* win = panelWindow(this);
    if (!overlap || !win)
        return;
    const int i = win->document->editState->currentItem;
    if (i + 1 >= int(pano->images.size()))
        return;
    norv::PanoImage* left = pano->images[std::size_t(i)]->workingImage.get();
    norv::PanoImage* right = pano->images[std::size_t(i) + 1]->workingImage.get();
    if (!left || !right)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    overlap->restorePixels();
    sendOverviewRedraw();
    QApplication::restoreOverrideCursor();

    if (!win->viewState || !win->canvas)
        return;
    // The area to repaint is the overlap's columns, counted from the right image's left edge, and
    // the rows both images cover. With tops at 10 and 30 and heights of 500 those are rows 30 to
    // 510, turned into screen coordinates.
    const norv::ViewState& view = *win->viewState;
    const auto& l = left->placement;
    const auto& r = right->placement;
    const int x0 = view.imageToScreenX(r.stripX);
    const int x1 = view.imageToScreenX(r.stripX + r.overlap);
    const int y0 = view.imageToScreenY(std::max(l.stripY, r.stripY));
    const int y1 = view.imageToScreenY(std::min(l.stripY + left->height(), r.stripY + right->height()));
    if (x1 <= 0 && y1 <= 1)
        return;
    win->canvas->viewport()->repaint(x0, y0, x1 - x0 + 1, y1 - y0);
}

void ToolboxBlend::blendMultibandBoxIndexChanged(int index)
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    norv::PanoramaSettings& settings = win->document->settings;
    const auto answer = askQuestion(content_, QMessageBox::Question, tr("Hinweis"),
                                    tr("Soll das Überblend-Verfahren für alle Bildüberlappungen geändert werden?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
    {
        // The box already shows the new entry when this slot runs, so a refusal has to set it back
        // to the stored method.
        showMethod(settings.adaptiveBlending);
        return;
    }
    // Index 1 is the adaptive entry, by the order in which the constructor adds the items.
    settings.adaptiveBlending = index == 1;
    progressBegin(0);
    norv::PanoramaBase& pano = *win->document->panorama;
    // Without the first image's pixels the re-blend reloads every warped image and blends all
    // overlaps anew with the method.
    if (!pano.images.empty() && pano.images[0]->workingImage && pano.images[0]->workingImage->hasMemory())
        pano.images[0]->workingImage->release();
    // Other project types keep the new setting and get a fresh view, but nothing is blended for
    // them here.
    if (auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(&pano); single && pano.projectKind != 2)
    {
        single->reblend(false);
        single->selectOverlap(win->document->editState->currentItem);
    }
    sendOverviewRedraw();
    progressEnd();
    win->invalidateView(6);
}

// Without this the stored band and the blended pixels would differ until the timer fires. With no
// change waiting it does nothing.
void ToolboxBlend::onHide()
{
    if (blendTimer->isActive())
        blendTimerUpdate();
}

void ToolboxBlend::readyButtonClicked()
{
    if (blendTimer->isActive())
        blendTimerUpdate();
}

void ToolboxBlend::itemSelected(int, bool)
{
    if (blendTimer->isActive())
        blendTimerUpdate();
}
