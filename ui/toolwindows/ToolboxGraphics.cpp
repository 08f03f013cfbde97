/*
 * Lets the user put pictures into a panorama and then move, turn, size, convert or remove them.
 * The graphic being edited is the current item of the active window's edit state, and the slots
 * look that window up anew instead of keeping it. A change in a field runs through editValue into
 * the graphic and then repaints the window; updateFromDocument goes the other way and sets
 * updating_ so that its own field changes are not written back. A graphic is either planar, held
 * as fractions of the panorama with its angle in radians, or spatial (flag set), held in degrees
 * in its entry's parameters. The form has to be built before its signals are connected and before
 * the section is given its content widget.
 */
#include "ui/toolwindows/ToolboxGraphics.h"

#include "engine/geometry/Camera3D.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/style/Icons.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The source texts are German and are looked up in the context "insertGraphicsWidget". Without a
// matching translation Qt returns the text unchanged, so changing a literal here also loses its
// existing translations.
QString trGraphics(const char* text) { return QCoreApplication::translate("insertGraphicsWidget", text); }

constexpr double pi = 3.14159265358979323846;

// The pixel size of a graphic's picture; false without one.
bool pictureSize(const norv::ImageEntry* entry, int& w, int& h)
{
    // On failure w and h are left untouched, so callers preset them. On success both are above
    // zero, which the ratio calculations further down rely on when they divide by them.
    if (!entry)
        return false;
    // The loaded image takes precedence; the working image is asked only when there is no loaded
    // one.
    const norv::PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
    if (!image || image->width() <= 0 || image->height() <= 0)
        return false;
    w = image->width();
    h = image->height();
    return true;
}

// Null for a panorama of another kind and also for a null pointer, so callers use the result both
// as a test for multi-row and as access to its preview scheme.
norv::PanoramaMultiRow* multiRowOf(norv::PanoramaBase* panorama)
{
    return dynamic_cast<norv::PanoramaMultiRow*>(panorama);
}

// The decimals come before the range because the spin box rounds its limits to the decimals set at
// that moment. The lower limit starts at 0; updateFromDocument lowers it to -90 for the tilt of a
// spatial graphic.
QDoubleSpinBox* makeEdit(QWidget* parent, const char* name, double maximum, double step, const QString& suffix)
{
    auto* edit = new QDoubleSpinBox(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDecimals(2);
    edit->setRange(0, maximum);
    edit->setSingleStep(step);
    edit->setSuffix(suffix);
    return edit;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, bool bold, bool right)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    if (bold)
    {
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
    }
    if (right)
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// The signals are connected only after buildForm, so filling the combo boxes there, which changes
// their current index, does not reach the slots.
ToolboxGraphics::ToolboxGraphics(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    buildForm();
    insertGraphicsAccordion->setContentWidget(insertGraphicsContentWidget, true, 0, sectionResizer(content_));
    connect(nadirButton, &QToolButton::clicked, this, &ToolboxGraphics::nadirButtonClicked);
    connect(zenithButton, &QToolButton::clicked, this, &ToolboxGraphics::zenithButtonClicked);
    connect(addLayerButton, &QToolButton::clicked, this, &ToolboxGraphics::addLayerButtonClicked);
    connect(delLayerButton, &QToolButton::clicked, this, &ToolboxGraphics::delLayerButtonClicked);
    connect(graphicsProjBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxGraphics::graphicsProjBoxIndexChanged);
    connect(typeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxGraphics::graphicsTypeBoxIndexChanged);
    connect(mrYawEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxGraphics::graphicsYawEditValueChanged);
    connect(mrPitchEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxGraphics::graphicsPitchEditValueChanged);
    connect(mrRollEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxGraphics::graphicsRollEditValueChanged);
    connect(mrSizeEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxGraphics::graphicsSizeEditValueChanged);

    lastUsedMenu = new QMenu(owner);
    lastUsedMenu->setObjectName(QStringLiteral("lastUsedMenu"));
    actionLastUsed = new QAction(trGraphics("zuletzt verwendet:"), lastUsedMenu);
    actionLastUsed->setObjectName(QStringLiteral("actionLastUsed"));
    // The first entry is only a heading for the list: disabled, so it cannot be chosen, and in
    // italics.
    actionLastUsed->setEnabled(false);
    QFont italic = actionLastUsed->font();
    italic.setItalic(true);
    actionLastUsed->setFont(italic);
    lastUsedMenu->addAction(actionLastUsed);
    // The addresses of the four members, so that one loop can create the actions and store them.
    // Their order is the order of the stored list, which lastUsedMenu_aboutToShow matches by
    // index.
    QAction** places[] = {&actionLastUsed1, &actionLastUsed2, &actionLastUsed3, &actionLastUsed4};
    for (int i = 0; i < 4; ++i)
    {
        *places[i] = new QAction(QString::number(i + 1), lastUsedMenu);
        (*places[i])->setObjectName(QStringLiteral("actionLastUsed%1").arg(i + 1));
        lastUsedMenu->addAction(*places[i]);
        connect(*places[i], &QAction::triggered, this, &ToolboxGraphics::lastUsedClicked);
    }
    // The numbers given as texts above are placeholders; the file names are filled in each time
    // the menu is about to open, so a changed list needs no update of the menu.
    connect(lastUsedMenu, &QMenu::aboutToShow, this, &ToolboxGraphics::lastUsedMenu_aboutToShow);
    addLayerButton->setMenu(lastUsedMenu);
    // With this mode the button itself still emits clicked and asks for a file, while only its
    // arrow opens the list.
    addLayerButton->setPopupMode(QToolButton::MenuButtonPopup);
}

// The menu is a child of the dialog and not of this object, so it would otherwise live on until
// the dialog goes. Deleting it also deletes its actions, and Qt takes it out of the dialog's
// children, so it is not deleted a second time.
ToolboxGraphics::~ToolboxGraphics() { delete lastUsedMenu; }

// Creates the widgets in two groups inside one collapsible section: the graphic's own settings,
// and the target projection, which updateFromDocument shows for multi-row panoramas only. The
// object names are set by hand.
void ToolboxGraphics::buildForm()
{
    content_->setObjectName(QStringLiteral("insertGraphicsWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(6);
    layout->setContentsMargins(4, 2, 4, 4);

    insertGraphicsAccordion = new AccordionButton(content_);
    insertGraphicsAccordion->setObjectName(QStringLiteral("insertGraphicsAccordion"));
    insertGraphicsAccordion->setMinimumHeight(27);
    insertGraphicsAccordion->setCheckable(true);
    insertGraphicsAccordion->setChecked(true);
    insertGraphicsAccordion->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    insertGraphicsAccordion->setArrowType(Qt::NoArrow);
    setSectionTitle(insertGraphicsAccordion, trGraphics("Grafiken einfügen"));
    layout->addWidget(insertGraphicsAccordion);

    insertGraphicsContentWidget = new QWidget(content_);
    insertGraphicsContentWidget->setObjectName(QStringLiteral("insertGraphicsContentWidget"));
    auto* inner = new QVBoxLayout(insertGraphicsContentWidget);
    inner->setSpacing(4);
    inner->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(insertGraphicsContentWidget);

    graphicsBox = new QGroupBox(insertGraphicsContentWidget);
    graphicsBox->setObjectName(QStringLiteral("graphicsBox"));
    graphicsBox->setMinimumSize(277, 309);
    auto* grid = new QGridLayout(graphicsBox);
    inner->addWidget(graphicsBox);

    addLayerButton = new QToolButton(graphicsBox);
    addLayerButton->setObjectName(QStringLiteral("addLayerButton"));
    addLayerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addLayerButton->setIcon(formIcon(QStringLiteral("import_img")));
    addLayerButton->setText(trGraphics("Grafikdatei laden..."));
    const QString addTip = trGraphics("Eine Grafikdatei (PNG, GIF, TIF, JPEG) laden und in das Panorama einfügen...");
    addLayerButton->setToolTip(addTip);
    addLayerButton->setStatusTip(addTip);
    delLayerButton = new QToolButton(graphicsBox);
    delLayerButton->setObjectName(QStringLiteral("delLayerButton"));
    delLayerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    delLayerButton->setIcon(formIcon(QStringLiteral("garbage_empty")));
    delLayerButton->setIconSize(QSize(16, 16));
    delLayerButton->setText(trGraphics("Entfernen"));
    addLayerButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(addLayerButton, 0, 0, 1, 4);
    grid->addWidget(delLayerButton, 1, 0, 1, 2, Qt::AlignLeft);

    grapicsNameLabel = makeLabel(graphicsBox, "grapicsNameLabel", trGraphics("Grafik x:"), true, false);
    grid->addWidget(grapicsNameLabel, 2, 0, 1, 4);
    positionLabel = makeLabel(graphicsBox, "positionLabel", trGraphics("Position:"), true, false);
    grid->addWidget(positionLabel, 3, 0, 1, 2);
    mrYawLabel = makeLabel(graphicsBox, "mrYawLabel", trGraphics("X:"), false, true);
    // X, Y and size start out in percent, which matches a planar graphic. The suffix also serves
    // as the record of the current unit: updateFromDocument compares it to decide whether labels
    // and ranges must be switched.
    mrYawEdit = makeEdit(graphicsBox, "mrYawEdit", 100, 0.1, QStringLiteral("%"));
    grid->addWidget(mrYawLabel, 4, 0);
    grid->addWidget(mrYawEdit, 4, 1);
    mrPitchLabel = makeLabel(graphicsBox, "mrPitchLabel", trGraphics("Y:"), false, true);
    mrPitchEdit = makeEdit(graphicsBox, "mrPitchEdit", 100, 0.1, QStringLiteral("%"));
    grid->addWidget(mrPitchLabel, 5, 0);
    grid->addWidget(mrPitchEdit, 5, 1);
    zenithButton = new QToolButton(graphicsBox);
    zenithButton->setObjectName(QStringLiteral("zenithButton"));
    zenithButton->setIcon(formIcon(QStringLiteral("nav_up_blue")));
    zenithButton->setToolTip(trGraphics("Grafik im Zenit platzieren, senkrecht nach oben"));
    nadirButton = new QToolButton(graphicsBox);
    nadirButton->setObjectName(QStringLiteral("nadirButton"));
    nadirButton->setIcon(formIcon(QStringLiteral("nav_down_blue")));
    nadirButton->setToolTip(trGraphics("Grafik im Nadir platzieren, senkrecht nach unten"));
    grid->addWidget(zenithButton, 4, 2);
    grid->addWidget(nadirButton, 5, 2);
    mrRollLabel = makeLabel(graphicsBox, "mrRollLabel", trGraphics("Roll:"), false, true);
    // The roll field stays in degrees for both kinds of graphic, so its range and suffix are not
    // switched later.
    mrRollEdit = makeEdit(graphicsBox, "mrRollEdit", 360, 1, QStringLiteral("°"));
    grid->addWidget(mrRollLabel, 6, 0);
    grid->addWidget(mrRollEdit, 6, 1);
    mrSizeLabel = makeLabel(graphicsBox, "mrSizeLabel", trGraphics("Größe:"), true, true);
    mrSizeEdit = makeEdit(graphicsBox, "mrSizeEdit", 100, 0.1, QStringLiteral("%"));
    grid->addWidget(mrSizeLabel, 7, 0);
    grid->addWidget(mrSizeEdit, 7, 1);
    projectionLabel = makeLabel(graphicsBox, "projectionLabel", trGraphics("Art der Projektion:"), false, false);
    grid->addWidget(projectionLabel, 8, 0, 1, 2);
    typeBox = new QComboBox(graphicsBox);
    typeBox->setObjectName(QStringLiteral("typeBox"));
    // The position of the entries has a meaning: index 0 is planar and index 1 spatial, both when
    // the box is filled from the graphic's flag and when graphicsTypeBoxIndexChanged reads it.
    typeBox->addItem(trGraphics("Planar (2D)"));
    typeBox->addItem(trGraphics("Räumlich (3D)"));
    const QString cylinderTip = trGraphics("Panorama wird auf eine Zylinderform projiziert.");
    typeBox->setToolTip(cylinderTip);
    typeBox->setStatusTip(cylinderTip);
    grid->addWidget(typeBox, 9, 0, 1, 3);
    // The empty fourth column takes the spare width, so the fields in the first three do not
    // stretch with the panel.
    grid->setColumnStretch(3, 1);

    graphicsPrBox = new QGroupBox(trGraphics("Ziel-Projektion des Panoramas"), insertGraphicsContentWidget);
    graphicsPrBox->setObjectName(QStringLiteral("graphicsPrBox"));
    graphicsPrBox->setMinimumWidth(277);
    const QString schemeTip = trGraphics("Schema der Projektion beim Erstellen und Betrachten");
    graphicsPrBox->setToolTip(schemeTip);
    graphicsPrBox->setStatusTip(schemeTip);
    auto* prLayout = new QHBoxLayout(graphicsPrBox);
    graphicsProjBox = new QComboBox(graphicsPrBox);
    graphicsProjBox->setObjectName(QStringLiteral("graphicsProjBox"));
    // Here index 0 stands for the spherical and index 1 for the cylindrical scheme;
    // graphicsProjBoxIndexChanged depends on this order.
    graphicsProjBox->addItem(trGraphics("Sphärisch"));
    graphicsProjBox->addItem(trGraphics("Zylindrisch"));
    graphicsProjBox->setToolTip(cylinderTip);
    graphicsProjBox->setStatusTip(cylinderTip);
    prLayout->addWidget(graphicsProjBox);
    inner->addWidget(graphicsPrBox);
    inner->addStretch();
    fitSectionHeight(insertGraphicsContentWidget);

    QWidget::setTabOrder(insertGraphicsAccordion, addLayerButton);
    QWidget::setTabOrder(addLayerButton, delLayerButton);
    QWidget::setTabOrder(delLayerButton, mrYawEdit);
    QWidget::setTabOrder(mrYawEdit, mrPitchEdit);
    QWidget::setTabOrder(mrPitchEdit, zenithButton);
    QWidget::setTabOrder(zenithButton, nadirButton);
    QWidget::setTabOrder(nadirButton, mrRollEdit);
    QWidget::setTabOrder(mrRollEdit, mrSizeEdit);
    QWidget::setTabOrder(mrSizeEdit, typeBox);
    QWidget::setTabOrder(typeBox, graphicsProjBox);
}

// Covers the number fields and their labels only. The type box and the two pole buttons follow
// further conditions and are switched in updateFromDocument.
void ToolboxGraphics::setEditGroupEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{mrYawEdit, mrPitchEdit, mrRollEdit, mrSizeEdit, mrYawLabel,
                                                      mrPitchLabel, mrRollLabel, mrSizeLabel})
        w->setEnabled(enabled);
}

// The largest size of a planar graphic as a fraction, where 1.0 is shown as 100 %. Pictures higher
// than wide get less, in proportion to their height: 400 x 800 has the ratio 2 and gives 0.5, or
// 0.25 in a multi-row panorama. Wide and square pictures give 1.0 or 0.5. A width of 0 counts as
// square.
double ToolboxGraphics::planarSizeLimit(int w, int h, bool multiRow)
{
    const double ratio = w > 0 ? double(h) / w : 1.0;
    return (multiRow ? 0.5 : 1.0) / std::max(ratio, 1.0);
}

// The upper end of the size field in percent, which is not the same as planarSizeLimit. A picture
// of 800 x 400 has the ratio 0.5, so the field goes up to 200, or to 100 in a full circle, while
// the limit is 100 %; editValue brings a larger entry down. The height must be above 0, as
// pictureSize ensures, because the ratio is a divisor here.
double ToolboxGraphics::planarSizeFieldMaximum(int w, int h, bool multiRow, bool full360)
{
    if (multiRow)
        return 50;
    const double ratio = w > 0 ? double(h) / w : 1.0;
    return (full360 ? 50.0 : 100.0) / std::min(ratio, 1.0);
}

// Keeps the vertical angle of view between 0.1 and 165 degrees by correcting the horizontal one.
// The two are linked through the tangent of the half angle and the side ratio. For a picture of
// 100 x 1000, 90 degrees across would be about 168.6 high; that is cut to 165 and converted back
// to about 74.4 across.
double ToolboxGraphics::limitedFieldOfView(double fov, int w, int h)
{
    if (w <= 0 || h <= 0)
        return fov;
    const double rad = pi / 180;
    double v = 2 * std::atan(std::tan(fov * rad / 2) * h / w) / rad;
    // The bounds are slightly wider than the clamp below, so a value that was just corrected is
    // not rejected again through rounding in the tangent and arctangent.
    if (v >= 0.099999 && v <= 165.00001)
        return fov;
    v = std::clamp(v, 0.1, 165.0);
    return 2 * std::atan(std::tan(v * rad / 2) * w / h) / rad;
}

// Fills the panel from the active window, not from the document passed in, and leaves it as it is
// when that window lacks a document, panorama or edit state.
void ToolboxGraphics::updateFromDocument(norv::PanoDocument*)
{
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const norv::PanoramaSettings& settings = win->document->settings;
    norv::PanoramaMultiRow* multi = multiRowOf(&panorama);
    const bool planarDocument = panorama.projectKind == 1;
    // Setting values, ranges and indices below emits the same signals as input by the user. The
    // slots return while this is set; otherwise rounded or clamped field values would be written
    // into the graphic.
    updating_ = true;

    if (multi)
    {
        graphicsPrBox->setVisible(true);
        graphicsProjBox->setCurrentIndex(multi->sphericalPreview ? 0 : 1);
        projectionLabel->setVisible(true);
        typeBox->setVisible(true);
    }
    else
    {
        graphicsPrBox->setVisible(false);
        projectionLabel->setVisible(!planarDocument);
        typeBox->setVisible(!planarDocument);
        // The pole buttons need a single-row panorama that closes the full circle and also reaches
        // both poles: tilts from -90 to 90 span 180 degrees and pass the test, with 0.1 degree of
        // tolerance.
        const bool poles =
            !planarDocument && settings.fullCircle && panorama.extent.tiltMax - panorama.extent.tiltMin > 179.9;
        nadirButton->setVisible(poles);
        zenithButton->setVisible(poles);
    }

    const int n = win->document->editState->currentItem;
    delLayerButton->setEnabled(n >= 0);
    // With no graphic selected the fields are reset and locked, so that no values of an earlier
    // graphic seem to be editable. The size field is locked too but keeps its number.
    if (n < 0)
    {
        grapicsNameLabel->setVisible(false);
        mrYawEdit->setValue(0);
        mrPitchEdit->setValue(0);
        mrRollEdit->setValue(0);
        if (mrYawEdit->isEnabled())
            setEditGroupEnabled(false);
        typeBox->setCurrentIndex(0);
        typeBox->setEnabled(false);
        projectionLabel->setEnabled(false);
        zenithButton->setEnabled(false);
        nadirButton->setEnabled(false);
    }
    else
    {
        grapicsNameLabel->setText(trGraphics("Grafik %1:").arg(n + 1));
        grapicsNameLabel->setVisible(true);
        if (!mrYawEdit->isEnabled())
            setEditGroupEnabled(true);
        zenithButton->setEnabled(true);
        nadirButton->setEnabled(true);
        norv::GraphicOverlayList* list = panorama.graphics.get();
        if (list && n < int(list->items.size()))
        {
            const auto& g = list->items[std::size_t(n)];
            if (g.flag && g.entry)
            {
                // Switches to degrees only if the previous graphic was shown in percent. The
                // ranges have to change before the values are set, since a spin box clamps to its
                // range: a tilt of -90 would become 0 in the percent range.
                if (mrYawEdit->suffix() != QStringLiteral("°"))
                {
                    for (QDoubleSpinBox* e : {mrYawEdit, mrPitchEdit, mrSizeEdit})
                        e->setSuffix(QStringLiteral("°"));
                    mrYawLabel->setText(QStringLiteral("Pan:"));
                    mrPitchLabel->setText(QStringLiteral("Tilt:"));
                    mrYawEdit->setRange(0, 360);
                    mrPitchEdit->setRange(-90, 90);
                    mrSizeEdit->setRange(0, 165);
                }
                const norv::ImageParams& p = g.entry->params;
                mrYawEdit->setValue(p.yaw);
                mrPitchEdit->setValue(p.pitch);
                mrRollEdit->setValue(p.roll);
                mrSizeEdit->setValue(p.hfov);
            }
            else
            {
                if (mrYawEdit->suffix() != QStringLiteral("%"))
                {
                    for (QDoubleSpinBox* e : {mrYawEdit, mrPitchEdit, mrSizeEdit})
                        e->setSuffix(QStringLiteral("%"));
                    mrYawLabel->setText(QStringLiteral("X:"));
                    mrPitchLabel->setText(QStringLiteral("Y:"));
                    mrYawEdit->setRange(0, 100);
                    mrPitchEdit->setRange(0, 100);
                    mrSizeEdit->setMinimum(0);
                }
                int w = 0, h = 0;
                // The maximum depends on the picture's proportions, so it is set for each planar
                // graphic and before the value. If the picture's size is not known, the former
                // maximum stays.
                if (pictureSize(g.entry.get(), w, h))
                    mrSizeEdit->setMaximum(planarSizeFieldMaximum(w, h, multi != nullptr, settings.fullCircle));
                // The stored fractions and radians become percent and degrees: an x of 0.25 is
                // shown as 25, an angle of pi / 2 as 90. editValue does the reverse.
                mrYawEdit->setValue(g.x * 100);
                mrPitchEdit->setValue(g.y * 100);
                mrRollEdit->setValue(g.angle * 180 / pi);
                mrSizeEdit->setValue(g.size * 100);
            }
            if (!planarDocument)
            {
                typeBox->setEnabled(true);
                projectionLabel->setEnabled(true);
            }
            typeBox->setCurrentIndex(g.flag ? 1 : 0);
        }
    }
    updating_ = false;
}

// Writes one field into the selected graphic: 0 is X or pan, 1 is Y or tilt, 2 is roll and
// anything else is the size. Nothing happens while the panel is being filled or when the selected
// index does not lie in the list.
void ToolboxGraphics::editValue(int which, double value)
{
    if (updating_)
        return;
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const int n = win->document->editState->currentItem;
    norv::GraphicOverlayList* list = panorama.graphics.get();
    if (n < 0 || !list || n >= int(list->items.size()))
        return;
    auto& g = list->items[std::size_t(n)];
    const bool multi = multiRowOf(&panorama) != nullptr;
    if (g.flag && g.entry)
    {
        // A spatial graphic holds its values in degrees, so they go in unconverted. Only the size
        // needs a check, as the field's 0 to 165 covers the horizontal angle and says nothing
        // about the vertical one.
        norv::ImageParams& p = g.entry->params;
        switch (which)
        {
        case 0: p.yaw = value; break;
        case 1: p.pitch = value; break;
        case 2: p.roll = value; break;
        default: {
            int w = 0, h = 0;
            double fov = value;
            if (pictureSize(g.entry.get(), w, h))
                fov = limitedFieldOfView(value, w, h);
            p.hfov = fov;
            if (std::abs(fov - value) > 1e-9)
            {
                // The field shows the corrected value; its own change runs this again with it.
                mrSizeEdit->setValue(fov);
                return;
            }
        }
        }
    }
    else
    {
        switch (which)
        {
        case 0: g.x = value * 0.01; break;
        case 1: g.y = value * 0.01; break;
        case 2: g.angle = value * pi / 180; break;
        default: {
            double size = value * 0.01;
            int w = 0, h = 0;
            if (pictureSize(g.entry.get(), w, h))
            {
                // A picture of 400 x 800 in a single-row panorama has the limit 0.5, so an entry
                // of 80 % is stored as 0.5 and the field goes back to 50.
                const double limit = planarSizeLimit(w, h, multi);
                if (size > limit + 1e-5)
                {
                    size = limit;
                    g.size = size;
                    const bool was = updating_;
                    // The graphic already has the corrected size, so the change of the field must
                    // not start another pass through this method.
                    updating_ = true;
                    mrSizeEdit->setValue(limit * 100);
                    updating_ = was;
                }
            }
            g.size = size;
        }
        }
    }
    win->invalidateView(6);
}

void ToolboxGraphics::graphicsYawEditValueChanged(double value) { editValue(0, value); }
void ToolboxGraphics::graphicsPitchEditValueChanged(double value) { editValue(1, value); }
void ToolboxGraphics::graphicsRollEditValueChanged(double value) { editValue(2, value); }
void ToolboxGraphics::graphicsSizeEditValueChanged(double value) { editValue(3, value); }

// Keeps four paths, newest first, with the empty places at the end. A graphic that was inserted
// goes to the front and pushes the fourth out; a path already in the list leaves the order
// unchanged. A path that could not be loaded is removed.
void ToolboxGraphics::updateLastUsed(std::u16string list[4], const std::u16string& path, bool inserted)
{
    if (inserted)
    {
        if (std::find(list, list + 4, path) != list + 4)
            return;
        for (int i = 3; i > 0; --i)
            list[i] = list[i - 1];
        list[0] = path;
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (list[i] == path)
            list[i].clear();
    // Moves the gaps to the end by pulling each following path forward. Three passes are needed in
    // the worst case: with only the fourth place filled, each pass moves that path by a single
    // place, from the fourth to the third, the second and the first.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 3; ++i)
            if (list[i].empty())
            {
                list[i] = list[i + 1];
                list[i + 1].clear();
            }
}

// Inserts the requested file, or asks for one if the path is empty, and returns the index of the
// new graphic or -1. The position and size come from what the window shows at the moment, so the
// graphic appears in view.
int ToolboxGraphics::insertGraphic(const QString& requested)
{
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return -1;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::PanoramaMultiRow* multi = multiRowOf(&panorama);

    // The middle of the panorama with a size of 20 %, used when neither view below can supply a
    // position.
    double u = 0.5, v = 0.5, s = 0.2;
    if (multi && win->currentTabMode() == 1)
    {
        if (norv::Renderer3D* r3d = win->renderer3D(); r3d && r3d->camera)
        {
            const QSize size = win->viewportSize();
            // In the 3D view the graphic goes to the panorama point seen in the middle of the
            // viewport. Its size follows the zoom: a fov of 90 gives 0.05.
            norv::screenToPanoramaCoords(*r3d->camera, size.width() / 2, size.height() / 2, u, v,
                                         multi->sphericalPreview);
            s = r3d->camera->fov / 1800;
        }
    }
    else if (win->viewState)
    {
        const norv::ViewState& view = *win->viewState;
        int canvas[2] = {0, 0};
        panorama.canvasSize(canvas);
        // At least 1, because both are divisors below.
        const double W = std::max(canvas[0], 1), H = std::max(canvas[1], 1);
        const int vw = view.viewportWidth(), vh = view.viewportHeight();
        double cx = view.screenToImageX(vw / 2);
        // If the view reaches past the right edge of the canvas, its middle could lie far right or
        // even outside, so the middle between the view's left edge and the canvas edge is taken.
        // With a canvas of 1000 shown on the first 500 of 800 screen pixels this gives 500 instead
        // of 800. The height is treated likewise.
        if (view.screenToImageX(vw) > W)
            cx = view.screenToImageX(int(view.imageToScreenX(int(W)) * 0.5));
        double cy = view.screenToImageY(vh / 2);
        if (view.screenToImageY(vh) > H)
            cy = view.screenToImageY(int(view.imageToScreenY(int(H)) * 0.5));
        u = cx / W;
        v = cy / H;
        // The bracket is the distance from the left edge of the view to the chosen point, about
        // half of the visible part, so the graphic gets a fifth of that part. With 200 to 600 of
        // 1000 visible, u is 0.4 and the size (0.4 - 0.2) * 0.4 = 0.08.
        s = (u - view.screenToImageX(0) / W) * 0.4;
    }
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);

    std::u16string path = requested.toStdU16String();
    int index = -1;
    bool chosen = !path.empty();
    // The file dialog comes from the host and may not be set; then, as after a cancelled dialog,
    // nothing is chosen and the index stays -1.
    if (!chosen && norv::hostCallbacks->pickBitmap)
        chosen = norv::hostCallbacks->pickBitmap(&path) != 0;
    if (chosen && !path.empty())
    {
        if (std::unique_ptr<norv::ImageEntry> loaded = norv::loadGraphic(path))
        {
            // The list is created with the first graphic that loads, so a failed file does not
            // leave an empty list behind.
            if (!panorama.graphics)
                panorama.graphics = std::make_unique<norv::GraphicOverlayList>();
            index = panorama.graphics->add(std::shared_ptr<norv::ImageEntry>(std::move(loaded)), path, u, v, s);
        }
    }
    // Also reached with -1 after a cancelled or failed choice, which then deselects the previous
    // graphic. The window's current image, the selected mark of the entries and the list's
    // selectedIndex are set together so that they agree.
    win->setCurrentImage(index);
    if (panorama.graphics)
    {
        for (std::size_t i = 0; i < panorama.graphics->items.size(); ++i)
            if (panorama.graphics->items[i].entry)
                panorama.graphics->items[i].entry->selected = int(i) == index;
        panorama.graphics->selectedIndex = index;
    }
    updateHost();
    // Called directly because the size from the view has not been checked against the picture's
    // proportions, and field changes made while updating_ is set skip that check. Without a
    // selected graphic editValue returns at once.
    graphicsSizeEditValueChanged(mrSizeEdit->value());
    // A cancelled dialog leaves the list of recent files alone, whereas a file that was chosen but
    // did not load is taken out of it.
    if (chosen && !path.empty())
        updateLastUsed(norv::programSettings.form.graphicsLastUsed, path, index >= 0);
    win->invalidateView(6);
    return index;
}

void ToolboxGraphics::delLayerButtonClicked()
{
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::GraphicOverlayList* list = win->document->panorama->graphics.get();
    const int n = win->document->editState->currentItem;
    if (list && n >= 0 && n < int(list->items.size()))
        list->items.erase(list->items.begin() + n);
    // Erasing moves the later graphics down by one, so the old index would now mean the next
    // graphic or lie past the end. The selection is therefore cleared in the list and in the
    // window.
    if (list)
        list->selectedIndex = -1;
    win->setCurrentImage(-1);
    updateHost();
    win->invalidateView(6);
}

// Turns the selected graphic from planar to spatial or back. The conversion needs the scheme and
// the angular range of the panorama to relate fractions to angles.
void ToolboxGraphics::graphicsTypeBoxIndexChanged(int index)
{
    if (updating_)
        return;
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const int n = win->document->editState->currentItem;
    if (panorama.projectKind == 1 || n < 0 || !panorama.graphics)
        return;
    bool spherical = win->document->settings.spherical;
    norv::PanoExtent extent = panorama.extent;
    if (norv::PanoramaMultiRow* multi = multiRowOf(&panorama))
    {
        spherical = multi->sphericalPreview;
        // A multi-row panorama does not use its stored extent here but the range of its preview:
        // the full circle with tilts up to 90 degrees in the spherical scheme and up to 70 in the
        // cylindrical one.
        extent = spherical ? norv::PanoExtent{0, 360, -90, 90} : norv::PanoExtent{0, 360, -70, 70};
    }
    // The panel is refilled after a change because the fields then need the other unit, labels and
    // ranges.
    if (norv::setSpatial(*panorama.graphics, n, index == 1, spherical, extent))
    {
        win->invalidateView(6);
        updateHost();
    }
}

void ToolboxGraphics::graphicsProjBoxIndexChanged(int index)
{
    if (updating_)
        return;
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoramaMultiRow* multi = multiRowOf(win->document->panorama.get());
    if (!multi)
        return;
    // Only a real change goes on. Choosing the scheme already in use, or an empty selection with
    // index -1, ends here.
    bool toSpherical;
    if (index == 0 && !multi->sphericalPreview)
        toSpherical = true;
    else if (index == 1 && multi->sphericalPreview)
        toSpherical = false;
    else
        return;
    // The graphics are converted while the panorama still has its old scheme, as both the old and
    // the new one are passed. The flag follows, and the scroll ranges and the renderer are brought
    // up to date only after that.
    if (multi->graphics)
        norv::setSphericalScheme(*multi->graphics, multi->sphericalPreview, toSpherical);
    multi->sphericalPreview = toSpherical;
    int size[2];
    multi->canvasSize(size);
    if (win->viewState)
        win->viewState->updateScrollRanges();
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(6);
    updateHost();
}

// Makes the selected graphic spatial, whatever it was before, and points it straight up or down
// with a width of 20 degrees. Its earlier direction, roll and size are overwritten.
void ToolboxGraphics::placeAtPole(bool zenith)
{
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const int n = win->document->editState->currentItem;
    norv::GraphicOverlayList* list = panorama.graphics.get();
    if (!list || n < 0 || n >= int(list->items.size()) || !list->items[std::size_t(n)].entry)
        return;
    auto& g = list->items[std::size_t(n)];
    g.flag = true;
    norv::ImageParams& p = g.entry->params;
    p.yaw = 180;
    p.pitch = zenith ? 90 : -90;
    p.roll = 0;
    p.hfov = 20;
    if (norv::PanoramaMultiRow* multi = multiRowOf(&panorama))
    {
        // The cylindrical preview is treated as ending at 70 degrees of tilt in
        // graphicsTypeBoxIndexChanged, so a graphic at 90 needs the spherical scheme. The other
        // graphics are converted along with it.
        if (!multi->sphericalPreview)
        {
            norv::setSphericalScheme(*list, multi->sphericalPreview, true);
            multi->sphericalPreview = true;
            int size[2];
            multi->canvasSize(size);
        }
        // Brings the pole into view: the 3D view turns towards it, taking radians, so that 180 and
        // 90 degrees become pi and pi / 2; any other view goes to the overview.
        norv::Renderer3D* r3d = win->renderer3D();
        if (win->currentTabMode() == 1 && r3d)
            r3d->setViewDirection(p.yaw * pi / 180, p.pitch * pi / 180, win->viewState.get());
        else
            overviewCommand(win);
    }
    updateHost();
    win->invalidateView(6);
}

void ToolboxGraphics::nadirButtonClicked() { placeAtPole(false); }
void ToolboxGraphics::zenithButtonClicked() { placeAtPole(true); }
void ToolboxGraphics::addLayerButtonClicked() { insertGraphic(QString()); }

void ToolboxGraphics::lastUsedMenu_aboutToShow()
{
    QAction* places[] = {actionLastUsed1, actionLastUsed2, actionLastUsed3, actionLastUsed4};
    for (int i = 0; i < 4; ++i)
    {
        const QString path = QString::fromStdU16String(norv::programSettings.form.graphicsLastUsed[i]);
        // The menu shows only the file name, and the action carries the full path as its data, so
        // files of the same name from different folders still load correctly. An unused place has
        // an empty name and is hidden.
        places[i]->setText(QFileInfo(path).fileName());
        places[i]->setData(path);
        places[i]->setVisible(!places[i]->text().isEmpty());
    }
}

// The four actions share this slot, so the sender tells which one was chosen. Its stored path goes
// straight to insertGraphic, which then does not open the file dialog.
void ToolboxGraphics::lastUsedClicked()
{
    for (QAction* a : {actionLastUsed1, actionLastUsed2, actionLastUsed3, actionLastUsed4})
        if (sender() == a)
        {
            insertGraphic(a->data().toString());
            return;
        }
}
