/*
 * Shows and edits the yaw, pitch and roll of the current placed image of a multi-row project. The
 * constructor builds the widgets in code, and updateFromDocument copies the image's parameters
 * into them. An edit of an angle does not write at once: it starts a delayed call that compares
 * the fields with the image, stores what differs and has the view repainted. The updating_ flag
 * keeps values set by the program from starting that delay.
 */
#include "ui/toolwindows/ToolboxAlignMr.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/SliderPopupLabel.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString trForm(const char* text) { return QCoreApplication::translate("alignMrWidget", text); }

// styleChanged recolours captions by searching for this exact colour text, so a new colour here
// must be changed there too.
QString linkText(const char* target, const QString& text)
{
    return QStringLiteral("<a href=\"%1\" style=\"color: #303030;\">%2</a>").arg(QLatin1String(target), text);
}

} // namespace

ToolboxAlignMr::ToolboxAlignMr(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    content_->setObjectName(QStringLiteral("alignMrWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(6);
    layout->setContentsMargins(4, 2, 4, 4);

    alignMrAccordion = new AccordionButton(content_);
    alignMrAccordion->setObjectName(QStringLiteral("alignMrAccordion"));
    alignMrAccordion->setMinimumHeight(27);
    alignMrAccordion->setCheckable(true);
    alignMrAccordion->setChecked(true);
    alignMrAccordion->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    alignMrAccordion->setArrowType(Qt::NoArrow);
    setSectionTitle(alignMrAccordion, trForm("Bildausrichtung bearbeiten"));
    layout->addWidget(alignMrAccordion);

    alignMrContentWidget = new QGroupBox(trForm("Aktuelles Bild"), content_);
    alignMrContentWidget->setObjectName(QStringLiteral("alignMrContentWidget"));
    auto* inner = new QVBoxLayout(alignMrContentWidget);
    inner->setSpacing(2);
    inner->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(alignMrContentWidget);

    alignBox = new QWidget(alignMrContentWidget);
    alignBox->setObjectName(QStringLiteral("alignBox"));
    alignBox->setMinimumSize(288, 151);
    auto* grid = new QGridLayout(alignBox);
    alignMRLabel = new QLabel(trForm("Bild x:"), alignBox);
    alignMRLabel->setObjectName(QStringLiteral("alignMRLabel"));
    QFont bold = alignMRLabel->font();
    bold.setWeight(QFont::Bold);
    alignMRLabel->setFont(bold);
    positionLabel = new QLabel(trForm("Position:"), alignBox);
    positionLabel->setObjectName(QStringLiteral("positionLabel"));
    positionLabel->setFont(bold);
    positionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(alignMRLabel, 0, 0, 1, 2);
    grid->addWidget(positionLabel, 1, 0, 1, 2);

    // Creates one label and spin box pair and stores both in the members passed by reference. The
    // label's text is a link, and the suffix is added for angles but not for the three offsets.
    // Placing the pair in a grid is left to the loops below.
    const auto field = [](QWidget* parent, const char* labelName, const char* editName, const char* target,
                          const char* text, double minimum, double maximum, double step, bool degrees,
                          SliderPopupLabel*& label, QDoubleSpinBox*& edit) {
        label = new SliderPopupLabel(parent);
        label->setObjectName(QLatin1String(labelName));
        label->setTextFormat(Qt::RichText);
        label->setText(linkText(target, trForm(text)));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit = new QDoubleSpinBox(parent);
        edit->setObjectName(QLatin1String(editName));
        edit->setRange(minimum, maximum);
        edit->setDecimals(3);
        edit->setSingleStep(step);
        edit->setGroupSeparatorShown(false);
        if (degrees)
            edit->setSuffix(QStringLiteral("°"));
    };
    field(alignBox, "mrYawLabel", "mrYawEdit", "#yaw", "Yaw:", 0, 360, 0.1, true, mrYawLabel, mrYawEdit);
    field(alignBox, "mrPitchLabel", "mrPitchEdit", "#pitch", "Pitch:", -90, 90, 0.1, true, mrPitchLabel, mrPitchEdit);
    field(alignBox, "mrRollLabel", "mrRollEdit", "#roll", "Roll:", 0, 360, 0.1, true, mrRollLabel, mrRollEdit);
    // Rows 0 and 1 of the grid hold the image and position labels.
    int row = 2;
    for (auto [label, edit] : {std::pair{mrYawLabel, mrYawEdit}, std::pair{mrPitchLabel, mrPitchEdit},
                               std::pair{mrRollLabel, mrRollEdit}})
    {
        label->setCursor(Qt::PointingHandCursor);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row++, 1);
    }
    inner->addWidget(alignBox);

    displacementBox = new QGroupBox(trForm("Viewpoint-Korrektur:"), alignMrContentWidget);
    displacementBox->setObjectName(QStringLiteral("displacementBox"));
    displacementBox->setFlat(true);
    displacementBox->setCheckable(true);
    displacementBox->setMinimumSize(288, 167);
    auto* vpGrid = new QGridLayout(displacementBox);
    field(displacementBox, "vpYawLabel", "vpYawEdit", "#vpyaw", "VP-Yaw:", -180, 180, 0.1, true, vpYawLabel, vpYawEdit);
    field(displacementBox, "vpPitchLabel", "vpPitchEdit", "#vppitch", "VP-Pitch:", -180, 180, 0.1, true, vpPitchLabel,
          vpPitchEdit);
    field(displacementBox, "vpXLabel", "vpXEdit", "#vpx", "VP-X:", -2, 2, 0.01, false, vpXLabel, vpXEdit);
    field(displacementBox, "vpYLabel", "vpYEdit", "#vpy", "VP-Y:", -2, 2, 0.01, false, vpYLabel, vpYEdit);
    field(displacementBox, "vpZLabel", "vpZEdit", "#vpz", "VP-Z:", -2, 2, 0.01, false, vpZLabel, vpZEdit);
    // The viewpoint fields have a grid of their own, so counting starts again at 0.
    row = 0;
    for (auto [label, edit] : {std::pair{vpYawLabel, vpYawEdit}, std::pair{vpPitchLabel, vpPitchEdit},
                               std::pair{vpXLabel, vpXEdit}, std::pair{vpYLabel, vpYEdit}, std::pair{vpZLabel, vpZEdit}})
    {
        vpGrid->addWidget(label, row, 0);
        vpGrid->addWidget(edit, row++, 1);
    }
    inner->addWidget(displacementBox);
    QWidget* order[] = {alignMrAccordion, mrYawEdit, mrPitchEdit, mrRollEdit, displacementBox,
                        vpYawEdit,        vpPitchEdit, vpXEdit,   vpYEdit,    vpZEdit};
    // Each call links one widget to the next, so the ten entries are chained by nine calls made in
    // sequence.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    alignMrAccordion->setContentWidget(alignMrContentWidget, true, 0, sectionResizer(content_));
    // The bounds repeat those given to the spin boxes above; change both places together, or the
    // label and its field will work with different limits.
    mrYawLabel->init(mrYawEdit, trForm("Yaw:"), 0, 360, 0, QStringLiteral("°"));
    mrPitchLabel->init(mrPitchEdit, trForm("Pitch:"), -90, 90, 0, QStringLiteral("°"));
    mrRollLabel->init(mrRollEdit, trForm("Roll:"), 0, 360, 0, QStringLiteral("°"));
    // Hidden before the section is measured, because a layout leaves hidden widgets out of its
    // size hint. Measured while shown, the section would reserve at least 167 more pixels.
    displacementBox->hide();
    fitSectionHeight(alignMrContentWidget);
    // fitSectionHeight has fixed the height, so the minimum read here is the measured height. It
    // must run first.
    const int height = alignMrContentWidget->minimumHeight();
    alignMrAccordion->setContentHeights(height, height);
    // The captions were made with the dark link colour; this call adapts them to the current mode.
    styleChanged(nullptr);
    connect(mrYawEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ToolboxAlignMr::mrYawEditValueChanged);
    connect(mrPitchEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxAlignMr::mrPitchEditValueChanged);
    connect(mrRollEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ToolboxAlignMr::mrRollEditValueChanged);
    connect(displacementBox, &QGroupBox::toggled, this, &ToolboxAlignMr::displacementBox_toggled);
    updating_ = false;
    displacementBox->setChecked(false);
}

// Null unless the project kind is 2 and the current item is one of the placed images. The other
// methods rely on this one test before they touch an image's parameters.
norv::ImageEntry* ToolboxAlignMr::currentEntry() const
{
    MDIChildWin* win = panelWindow(this);
    if (!win || win->document->panorama->projectKind != 2)
        return nullptr;
    return placedImageAt(*win->document->panorama, win->document->editState->currentItem);
}

// The document passed in is not used: the panel shows the active window's document, and without a
// usable window it stays as it is.
void ToolboxAlignMr::updateFromDocument(norv::PanoDocument*)
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    // Each setValue below may emit valueChanged; with the flag set, startTimer returns at once and
    // nothing is scheduled.
    updating_ = true;
    QDoubleSpinBox* angles[] = {mrYawEdit, mrPitchEdit, mrRollEdit};
    QLabel* angleLabels[] = {mrYawLabel, mrPitchLabel, mrRollLabel};
    QDoubleSpinBox* viewpoint[] = {vpYawEdit, vpPitchEdit, vpXEdit, vpYEdit, vpZEdit};
    QLabel* viewpointLabels[] = {vpYawLabel, vpPitchLabel, vpXLabel, vpYLabel, vpZLabel};
    const int current = win->document->editState->currentItem;
    const bool any = current >= 0;
    // May be null although an item is current, namely when that image is not placed or the project
    // is of another kind.
    norv::ImageEntry* entry = currentEntry();
    alignMRLabel->setVisible(any);
    if (any)
    {
        // The shown number counts from 1: item 4 reads "Bild 5:". A current item without an entry
        // reads "Bild 0:".
        const int number = entry ? current + 1 : 0;
        QString text = formatText(tr("Bild %d:"), number);
        // The file name without its folders is appended when a working image exists; otherwise the
        // number stands alone.
        if (entry && entry->workingImage)
            text += QStringLiteral("   ") +
                    QFileInfo(QString::fromStdU16String(entry->workingImage->files.source.path)).fileName();
        alignMRLabel->setText(text);
    }
    // With nothing current the fields are zeroed as well as disabled, so they don't show the
    // values of the image before.
    for (QDoubleSpinBox* edit : angles)
        if (!any)
            edit->setValue(0);
    for (QDoubleSpinBox* edit : viewpoint)
        if (!any)
            edit->setValue(0);
    for (QWidget* w : angles)
        w->setEnabled(any);
    for (QWidget* w : angleLabels)
        w->setEnabled(any);
    for (QWidget* w : viewpoint)
        w->setEnabled(any);
    for (QWidget* w : viewpointLabels)
        w->setEnabled(any);
    if (any && entry)
    {
        const norv::ImageParams& p = entry->params;
        mrYawEdit->setValue(p.yaw);
        mrPitchEdit->setValue(p.pitch);
        mrRollEdit->setValue(p.roll);
        vpYawEdit->setValue(p.vyaw);
        vpPitchEdit->setValue(p.vpitch);
        vpXEdit->setValue(p.vx);
        vpYEdit->setValue(p.vy);
        vpZEdit->setValue(p.vz);
    }
    styleChanged(nullptr);
    updating_ = false;
}

// The event is not used and may be null, as in the calls from this class. Repeating the call is
// harmless: once a caption has the wanted colour, the search text no longer occurs in it.
void ToolboxAlignMr::styleChanged(QEvent*)
{
    const QString from = darkModeEnabled ? QStringLiteral("#303030") : QStringLiteral("#d0d0d0");
    const QString to = darkModeEnabled ? QStringLiteral("#d0d0d0") : QStringLiteral("#303030");
    for (SliderPopupLabel* label :
         {mrYawLabel, mrPitchLabel, mrRollLabel, vpYawLabel, vpPitchLabel, vpXLabel, vpYLabel, vpZLabel})
    {
        // Before an enabled caption has been set, the label's own text serves as the start.
        QString caption = label->enabledCaption();
        if (caption.isEmpty())
            caption = label->text();
        label->setEnabledCaption(caption.replace(from, to));
    }
}

// Every edit starts its own 700 ms shot and none is cancelled. Edits at 0, 300 and 600 ms fire at
// 700, 1000 and 1300: the first call stores what all the fields hold by then, and the later two
// find no difference and repaint nothing.
void ToolboxAlignMr::startTimer()
{
    if (updating_)
        return;
    // Counts the shots that have not fired yet.
    ++pending_;
    // With the panel as context object, a shot still waiting when the panel is destroyed is
    // dropped instead of using a dead pointer.
    QTimer::singleShot(700, this, [this] {
        --pending_;
        intTimerUpdate();
    });
}

void ToolboxAlignMr::mrYawEditValueChanged(double) { startTimer(); }
void ToolboxAlignMr::mrPitchEditValueChanged(double) { startTimer(); }
void ToolboxAlignMr::mrRollEditValueChanged(double) { startTimer(); }

// Call this only after currentEntry has given an entry: that shows panelWindow finds a window,
// which is used here without a test. The renderer may be absent.
void ToolboxAlignMr::repaintView()
{
    MDIChildWin* win = panelWindow(this);
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(1);
}

void ToolboxAlignMr::intTimerUpdate()
{
    // Looked up when the shot fires, not when the edit was made, so a document closed or an item
    // deselected in between ends the call here.
    norv::ImageEntry* entry = currentEntry();
    if (!entry)
        return;
    norv::ImageParams& p = entry->params;
    // Each field is paired with a pointer to its stored angle, so the loop writes straight into
    // the entry. An angle that already matches is skipped, which spares the repaint.
    for (auto [edit, angle] : {std::pair{mrYawEdit, &p.yaw}, std::pair{mrPitchEdit, &p.pitch},
                               std::pair{mrRollEdit, &p.roll}})
        if (edit->value() != *angle)
        {
            *angle = edit->value();
            repaintView();
        }
}

void ToolboxAlignMr::valEditValueChanged(double)
{
    if (updating_)
        return;
    norv::ImageEntry* entry = currentEntry();
    if (!entry)
        return;
    updating_ = true;
    norv::ImageParams& p = entry->params;
    const double values[] = {vpYawEdit->value(), vpPitchEdit->value(), vpXEdit->value(), vpYEdit->value(),
                             vpZEdit->value()};
    double* stored[] = {&p.vyaw, &p.vpitch, &p.vx, &p.vy, &p.vz};
    bool changed = false;
    for (int k = 0; k < 5; ++k)
        changed = changed || *stored[k] != values[k];
    if (changed)
    {
        for (int k = 0; k < 5; ++k)
            *stored[k] = values[k];
        repaintView();
    }
    updating_ = false;
}

void ToolboxAlignMr::displacementBox_toggled(bool) {}
