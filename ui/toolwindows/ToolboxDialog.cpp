#include "ui/toolwindows/ToolboxDialog.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/HotspotsMouseHandler.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"
#include "ui/toolwindows/PanelScrollArea.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolSettingsDialog.h"
#include "ui/toolwindows/ToolboxAlign.h"
#include "ui/toolwindows/ToolboxAlignMr.h"
#include "ui/toolwindows/ToolboxBlend.h"
#include "ui/toolwindows/ToolboxDetails.h"
#include "ui/toolwindows/ToolboxExposure.h"
#include "ui/toolwindows/ToolboxFocal.h"
#include "ui/toolwindows/ToolboxGraphics.h"
#include "ui/toolwindows/ToolboxGridAlign.h"
#include "ui/toolwindows/ToolboxHDR.h"
#include "ui/toolwindows/ToolboxHorizon.h"
#include "ui/toolwindows/ToolboxHotspots.h"
#include "ui/toolwindows/ToolboxPostProcessing.h"
#include "ui/toolwindows/ToolboxRender.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <iterator>
#include <QGuiApplication>
#include <QLabel>
#include <QHBoxLayout>
#include <QLayout>
#include <QMainWindow>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The program's tool window for the engine's callbacks (set by installToolWindow).
ToolboxDialog* theToolWindow = nullptr;

// A button of the row; text buttons keep at least the row's common width and grow with their text.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, int minimumWidth)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumWidth(minimumWidth);
    return button;
}

// Which documents a page of the tool window is for.
enum class When
{
    Always,
    SingleRow,       // a single-row panorama or a flat document
    MultiRow,
    GridAsked,       // a multi-row panorama whose lens panel asked for the grid placement
    AlignedMultiRow, // an aligned multi-row panorama
    AlignedFlat,     // an aligned flat document
    Aligned,         // any other aligned project
};

// What the tool window shows in an edit mode: the panel, the title and the banner's text. The
// first page of the mode whose condition holds counts. The focal panel gives way to the grid
// placement when the lens panel asked for it, and the render panel shows only in its own step.
struct ModePage
{
    int mode;
    When when;
    ToolboxBase* ToolboxDialog::*panel;
    const char* title;
    const char* text;
};

bool holds(When when, int kind, int stage, bool gridAsked)
{
    switch (when)
    {
    case When::Always: return true;
    case When::SingleRow: return kind != 2;
    case When::MultiRow: return kind == 2;
    case When::GridAsked: return kind == 2 && gridAsked;
    case When::AlignedMultiRow: return stage >= 5 && kind == 2;
    case When::AlignedFlat: return stage >= 5 && kind == 1;
    case When::Aligned: return stage >= 5;
    }
    return false;
}

} // namespace

ToolboxDialog::ToolboxDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    // The frame's own sizes follow the DPI; the panels size from their layouts and the font.
    scaleWidgetForDpi(this, true);
    // A title but no close button: the tool ends through its own buttons.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    focal = new ToolboxFocal(this);
    align = new ToolboxAlign(this);
    blend = new ToolboxBlend(this);
    alignMr = new ToolboxAlignMr(this);
    exposure = new ToolboxExposure(this);
    details = new ToolboxDetails(this);
    horizon = new ToolboxHorizon(this);
    render = new ToolboxRender(this);
    hdr = new ToolboxHDR(this);
    postProcessing = new ToolboxPostProcessing(this);
    graphics = new ToolboxGraphics(this);
    hotspots = new ToolboxHotspots(this);
    gridAlign = new ToolboxGridAlign(this);
    for (ToolboxBase* panel : panels())
        if (QWidget* content = panel->widget())
            mainLayout->addWidget(content);
    setActivePanel(details);
    activeWindow = [] { return currentDocumentWindow(); };
    addDropShadow(Desc);
}

ToolboxDialog::~ToolboxDialog()
{
    if (documentToolWindow == this)
        documentToolWindow = nullptr;
    if (theToolWindow == this)
        theToolWindow = nullptr;
    for (ToolboxBase* panel : panels())
        delete panel;
}

std::vector<ToolboxBase*> ToolboxDialog::panels() const
{
    std::vector<ToolboxBase*> all;
    for (ToolboxBase* panel : {focal, blend, align, alignMr, exposure, details, horizon, graphics, hdr,
                               postProcessing, hotspots, render, static_cast<ToolboxBase*>(gridAlign)})
        if (panel)
            all.push_back(panel);
    return all;
}

bool ToolboxDialog::isOkPanel(const ToolboxBase* panel) const
{
    return !panel || panel == hotspots || panel == focal || panel == gridAlign || panel == hdr ||
           panel == postProcessing || panel == render;
}

bool ToolboxDialog::isWidePanel(const ToolboxBase* panel) const
{
    return panel && (panel == focal || panel == gridAlign || panel == render || panel == hdr || panel == postProcessing);
}

void ToolboxDialog::buildForm()
{
    setObjectName(QStringLiteral("ToolboxDialog"));
    setWindowTitle(tr("Werkzeuge"));
    setMinimumWidth(306);

    auto* toplevelLayout = new QVBoxLayout(this);
    toplevelLayout->setObjectName(QStringLiteral("toplevelLayout"));
    toplevelLayout->setSpacing(0);
    toplevelLayout->setContentsMargins(0, 0, 0, 0);

    topWidget = new QWidget(this);
    topWidget->setObjectName(QStringLiteral("topWidget"));
    auto* verticalLayout = new QVBoxLayout(topWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    bannerWidget = new QWidget(topWidget);
    bannerWidget->setObjectName(QStringLiteral("bannerWidget"));
    auto* bannerLayout = new QVBoxLayout(bannerWidget);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    // The banner's gradient, drawn here rather than shipped as artwork; the label stretches it
    // under the description, which it holds in its own layout.
    backgroundLabel = new QLabel(bannerWidget);
    backgroundLabel->setObjectName(QStringLiteral("backgroundLabel"));
    backgroundLabel->setFrameShape(QFrame::NoFrame);
    backgroundLabel->setScaledContents(true);
    backgroundLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLinearGradient gradient(0, 0, 306, 75);
    gradient.setColorAt(0, QColor(38, 64, 98));
    gradient.setColorAt(1, QColor(92, 126, 160));
    QPixmap banner(306, 75);
    QPainter(&banner).fillRect(banner.rect(), gradient);
    backgroundLabel->setPixmap(banner);
    bannerLayout->addWidget(backgroundLabel);
    auto* descLayout = new QVBoxLayout(backgroundLabel);
    descLayout->setContentsMargins(4, 4, 5, 6);
    Desc = new QLabel(QStringLiteral("TextLabel"), backgroundLabel);
    Desc->setObjectName(QStringLiteral("Desc"));
    // The text wraps to the window's width and takes the lines it needs; its own wish for a width
    // would widen the window beyond the panel's.
    Desc->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Desc->setMinimumHeight(65);
    QPalette palette = Desc->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    Desc->setPalette(palette);
    Desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Desc->setWordWrap(true);
    descLayout->addWidget(Desc);
    verticalLayout->addWidget(bannerWidget);
    toplevelLayout->addWidget(topWidget);

    panelScroll = new PanelScrollArea(this);
    panelScroll->setObjectName(QStringLiteral("panelScroll"));
    auto* panelArea = new QWidget(panelScroll);
    panelArea->setObjectName(QStringLiteral("panelArea"));
    mainLayout = new QVBoxLayout(panelArea);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSizeConstraint(QLayout::SetNoConstraint);
    panelScroll->setWidget(panelArea);
    toplevelLayout->addWidget(panelScroll);

    bottomWidget = new QWidget(this);
    bottomWidget->setObjectName(QStringLiteral("bottomWidget"));
    toplevelLayout->addWidget(bottomWidget);
    buttonRow_ = new QHBoxLayout(bottomWidget);
    buttonRow_->setContentsMargins(10, 7, 5, 7);
    buttonRow_->setSpacing(5);

    prevButton = makeButton(bottomWidget, "prevButton", QStringLiteral("<<"), 31);
    prevButton->setToolTip(tr("Vorheriges Bild/Vorherige Überlappung"));
    prevButton->setStatusTip(prevButton->toolTip());
    nextButton = makeButton(bottomWidget, "nextButton", QStringLiteral(">>"), 31);
    nextButton->setToolTip(tr("Nächstes Bild/Nächste Überlappung"));
    nextButton->setStatusTip(nextButton->toolTip());
    ResetButton = makeButton(bottomWidget, "ResetButton", tr("Zurücksetzen"), 89);
    ResetButton->setAutoDefault(false);
    ReadyButton = makeButton(bottomWidget, "ReadyButton", tr("Fertig!"), 89);
    QFont bold = ReadyButton->font();
    bold.setWeight(QFont::Bold);
    ReadyButton->setFont(bold);
    ReadyButton->setDefault(true);
    LoadButton = makeButton(bottomWidget, "LoadButton", QString(), 25);
    LoadButton->setFlat(true);
    LoadButton->setIcon(formIcon(QStringLiteral("open")));
    LoadButton->setIconSize({16, 16});
    LoadButton->setToolTip(tr("Einstellung laden"));
    LoadButton->setStatusTip(LoadButton->toolTip());
    SaveButton = makeButton(bottomWidget, "SaveButton", QString(), 25);
    SaveButton->setFlat(true);
    SaveButton->setIcon(formIcon(QStringLiteral("save")));
    SaveButton->setIconSize({16, 16});
    SaveButton->setToolTip(tr("Diese Einstellung speichern"));
    SaveButton->setStatusTip(SaveButton->toolTip());
    CancelButton = makeButton(bottomWidget, "CancelButton", tr("Abbrechen"), 89);
    CancelButton->setAutoDefault(false);
    OkButton = makeButton(bottomWidget, "OkButton", tr("Ok"), 89);
    OkButton->setFont(bold);
    OkButton->setDefault(true);
    // One row for every panel: the navigation or the preset buttons on the left, the closing
    // buttons on the right; the panel decides which show and where Reset stands.
    for (QPushButton* b : {prevButton, nextButton, LoadButton, SaveButton})
        buttonRow_->addWidget(b);
    buttonRow_->addStretch(1);
    for (QPushButton* b : {ResetButton, CancelButton, ReadyButton, OkButton})
        buttonRow_->addWidget(b);

    setTabOrder(prevButton, nextButton);
    setTabOrder(nextButton, LoadButton);
    setTabOrder(LoadButton, SaveButton);
    setTabOrder(SaveButton, ResetButton);
    setTabOrder(ResetButton, CancelButton);
    setTabOrder(CancelButton, ReadyButton);
    setTabOrder(ReadyButton, OkButton);
    QMetaObject::connectSlotsByName(this);
}

MDIChildWin* ToolboxDialog::window() const { return activeWindow ? activeWindow() : nullptr; }

ToolboxBase* ToolboxDialog::focalOrGrid() const
{
    return gridRequested ? static_cast<ToolboxBase*>(gridAlign) : focal;
}

int ToolboxDialog::plannedTop() const
{
    QWidget* main = parentWidget();
    const QScreen* shown = main ? main->screen() : screen();
    const QRect area = shown ? shown->availableGeometry() : QRect();
    int top = main ? main->geometry().top() : area.top();
    if (auto* window = qobject_cast<QMainWindow*>(main); window && window->centralWidget())
        top = window->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
    return area.isValid() ? std::clamp(top, area.top(), area.bottom()) : top;
}

void ToolboxDialog::fitPanelsToScreen() { fitPanelsToScreen(isVisible() ? frameGeometry().top() : plannedTop()); }

void ToolboxDialog::fitPanelsToScreen(int top)
{
    QWidget* main = parentWidget();
    const QScreen* shown = isVisible() ? screen() : main ? main->screen() : screen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    // Until the window manager has framed the window, a title bar's height is kept free for it.
    const int frame = isVisible() ? frameGeometry().height() - height()
                                  : style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    int fixed = bottomWidget->sizeHint().height();
    if (!topWidget->isHidden())
        fixed += topWidget->sizeHint().height();
    // A few rows of a panel stay in sight however little room the screen has.
    const int least = fontMetrics().height() * 6;
    panelScroll->setRoom(std::max(area.bottom() + 1 - top - frame - fixed, least));
}

void ToolboxDialog::fitToSizeHint()
{
    ensurePolished();
    fitPanelsToScreen();
    if (layout())
        layout()->activate();
    const QSize hint = sizeHint();
    if (hint.isValid())
        resize(hint);
}

void ToolboxDialog::placeOnScreen(bool besideDocument)
{
    QWidget* main = parentWidget();
    const QScreen* shown = main ? main->screen() : screen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    QPoint at = pos();
    if (besideDocument && main)
    {
        // Over the right part of the document, level with its content: never over the main
        // window's menus and tool bars.
        const QRect m = main->geometry();
        at = QPoint(m.x() + (2 * m.width()) / 3 + m.width() / 9 - width() / 2, plannedTop());
    }
    const QSize outer = frameGeometry().size();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    move(at);
}

void ToolboxDialog::setupForMode(int mode, int sub)
{
    MDIChildWin* win = window();
    if (!win || !win->document)
        return;
    setActivePanel(nullptr);
    editMode = mode;
    subMode = sub;
    const norv::PanoDocument& doc = *win->document;
    const int kind = doc.panorama ? doc.panorama->projectKind : 0;
    const int stage = doc.projectState.stage;

    // Texts that two pages share.
    constexpr const char* exposureText =
        QT_TR_NOOP("Im oberen Teil des Fensters kann die automatische Korrektur sowie die Helligkeit des "
                   "Gesamtbildes eingestellt werden. Das Gleiche ist im unteren Teil für die Einzelbilder "
                   "möglich.");
    constexpr const char* renderTitle = QT_TR_NOOP("Panorama fertigstellen");
    static const ModePage pages[] = {
        {norv::EditModeFocal, When::SingleRow, &ToolboxDialog::focal,
         QT_TR_NOOP("Brennweite und Horizont einstellen"),
         QT_TR_NOOP("Um Bilder korrekt zusammenzufügen, müssen die Kamera-Brennweite, evtl. vorhandene "
                    "Linsenverzeichnung und die Lage des Horizonts beachtet werden.")},
        {norv::EditModeFocal, When::GridAsked, &ToolboxDialog::focal, QT_TR_NOOP("An Gitter ausrichten"),
         QT_TR_NOOP("Hier können Sie regelmäßige Anordnungen aus vielen Bildern vorsortieren, die z.B. "
                    "mit einem (motorisierten) Panoramakopf erstellt wurden. Ermöglicht das Ausrichten "
                    "auch dann, wenn einzelne Bilder keine Details für eine automatische Erkennung "
                    "aufweisen. Hilfreich insbesondere bei Gigapixel-Panoramen.")},
        {norv::EditModeFocal, When::Always, &ToolboxDialog::focal, QT_TR_NOOP("Vorgaben"),
         QT_TR_NOOP("Um Bilder korrekt zusammenzufügen, müssen die Kamera-Brennweite und evtl. "
                    "vorhandene Linsenverzeichnung beachtet werden.")},
        {norv::EditModeAlign, When::MultiRow, &ToolboxDialog::alignMr,
         QT_TR_NOOP("Bildausrichtung bearbeiten"),
         QT_TR_NOOP("Sie können mit der Maus ein Bild greifen und verschieben oder an den Ecken drehen.")},
        {norv::EditModeAlign, When::Always, &ToolboxDialog::align, QT_TR_NOOP("Bildausrichtung bearbeiten"),
         QT_TR_NOOP("Sie können durch einen Mausklick den Überlappungsbereich zweier Bilder auswählen "
                    "und diesen durch Ziehen mit der Maus verschieben.")},
        {norv::EditModeExposure, When::MultiRow, &ToolboxDialog::exposure,
         QT_TR_NOOP("Belichtung und Weißabgleich"), exposureText},
        {norv::EditModeExposure, When::Always, &ToolboxDialog::exposure, QT_TR_NOOP("Belichtung"),
         exposureText},
        {norv::EditModeRender, When::AlignedMultiRow, &ToolboxDialog::render, renderTitle,
         QT_TR_NOOP("An den Markierungslinien kann die Fläche des Panoramas eingestellt werden.\nDas "
                    "Panoramabild wird dann in hoher Qualität berechnet.")},
        {norv::EditModeRender, When::AlignedFlat, &ToolboxDialog::render, QT_TR_NOOP("Fertigstellen"),
         QT_TR_NOOP("An den Markierungslinien kann die Fläche des Bildes eingestellt werden. An den "
                    "Ecken kann der Bereich gedreht werden.\nDas Bild wird dann in hoher Qualität "
                    "berechnet.")},
        {norv::EditModeRender, When::Aligned, &ToolboxDialog::render, renderTitle,
         QT_TR_NOOP("An den Markierungslinien kann die Fläche des Panoramas eingestellt werden. An den "
                    "Ecken kann der Bereich gedreht werden.\nDas Panoramabild wird dann in hoher "
                    "Qualität berechnet.")},
        {norv::EditModeRender, When::Always, &ToolboxDialog::render, QT_TR_NOOP("Bild beschneiden"),
         QT_TR_NOOP("An den Markierungslinien kann die Fläche des Bildes eingestellt werden. An den "
                    "Ecken kann der Bereich gedreht werden.")},
        {norv::EditModeHotspots, When::Always, &ToolboxDialog::hotspots, QT_TR_NOOP("Hotspots bearbeiten"),
         QT_TR_NOOP("Hotspots werden in interaktive Panoramen eingebettet. Ein Hotspot ist eine Grafik "
                    "mit einer Verknüpfung auf eine Webseite oder ein anderes Panorama. Geben Sie als "
                    "URL die Ziel-Adresse und ggf. eine kurze Beschreibung an.")},
        {norv::EditModeHorizon, When::Always, &ToolboxDialog::horizon, QT_TR_NOOP("Horizont begradigen"),
         QT_TR_NOOP("Sie können mit der Maus das Panorama verschieben und drehen. Bringen Sie das "
                    "Panorama in eine Position, bei der alle vertikalen Elemente im Bild senkrecht "
                    "verlaufen und der Horizont auf der Markierung liegt.")},
        {norv::EditModeGraphics, When::Always, &ToolboxDialog::graphics, QT_TR_NOOP("Grafiken einfügen"),
         QT_TR_NOOP("Sie können hier Bilddateien, wie z.B. Logos, in das Panoramabild einfügen. Die "
                    "eingefügten Grafiken werden anschließend beim Berechnen/Zuschneiden in das Bild "
                    "integriert.")},
        {norv::EditModeDetails, When::Always, &ToolboxDialog::details, QT_TR_NOOP("Detailanpassungen"),
         QT_TR_NOOP("Korrigieren Sie Details, indem Sie eine Kachel im Überlappungsbereich markieren "
                    "und die Bildteile mit der Maus zueinander verschieben. Alternativ kann mit dem "
                    "Steuerkreuz im Dialog pixelgenau verschoben werden.")},
        {norv::EditModeBlend, When::Always, &ToolboxDialog::blend, QT_TR_NOOP("Überblendungen bearbeiten"),
         QT_TR_NOOP("Sie können den Überblendbereich durch Ziehen der Markierungslinien verändern. "
                    "Dadurch können z.B. Duplikate ausgeblendet werden, die etwa durch fahrende Autos "
                    "oder laufende Personen entstehen.")},
        {norv::EditModeHdr, When::Always, &ToolboxDialog::hdr, QT_TR_NOOP("HDR-Einstellungen bearbeiten"),
         QT_TR_NOOP("Erstelle hier HDR-Bilder mittels HDR/Tonemapping oder Exposure Fusion "
                    "(Belichtungsfusion). Wähle den Modus und konfiguriere die Einstellungen für die "
                    "ideale Darstellung.")},
        {norv::EditModePostProcessing, When::Always, &ToolboxDialog::postProcessing,
         QT_TR_NOOP("Bild nachbearbeiten"),
         QT_TR_NOOP("Verbessere und verfeinere die Darstellung des Bildes mit nicht-destruktiven "
                    "Filtern, um den bestmöglichen visuellen Eindruck zu erzielen.")},
    };
    const auto page = std::find_if(std::begin(pages), std::end(pages), [&](const ModePage& p) {
        return p.mode == mode && holds(p.when, kind, stage, gridRequested);
    });
    ToolboxBase* panel = nullptr;
    if (page != std::end(pages))
    {
        panel = this->*page->panel;
        if (page->panel == &ToolboxDialog::focal)
            panel = focalOrGrid();
        else if (page->panel == &ToolboxDialog::render && sub != 2)
            panel = nullptr;
        setWindowTitle(tr(page->title));
        Desc->setText(tr(page->text));
    }
    setActivePanel(panel);
    if (activePanel && activePanel->widget())
        activePanel->widget()->show();
    updateButtonLayout();
}

void ToolboxDialog::setActivePanel(ToolboxBase* panel)
{
    // The panel's width as the least; the layout widens the window when a text needs more.
    const bool wide = isWidePanel(panel);
    setMinimumWidth(int(logicalDpiX() * (wide ? 384 : 306) / 96.0));
    setMaximumWidth(QWIDGETSIZE_MAX);

    for (ToolboxBase* other : panels())
        if (other != panel && other->widget())
            other->widget()->hide();
    if (panel && panel->widget())
        panel->widget()->show();
    ToolboxBase* previous = activePanel;
    if (previous && previous == hdr && previous != panel)
        previous->onHide();
    activePanel = panel;
    if (panel && (panel == focal || panel == gridAlign))
    {
        panel->onActivate();
        if (MDIChildWin* win = window())
            panel->updateFromDocument(win->document.get());
    }
    fitToSizeHint();
}

void ToolboxDialog::updateButtonLayout()
{
    setMaximumHeight(16777215);
    ToolboxBase* panel = activePanel;
    const bool okPanel = isOkPanel(panel);
    const bool presets = panel && dynamic_cast<ToolPresetPanel*>(panel);
    OkButton->setVisible(okPanel);
    CancelButton->setVisible(okPanel);
    ReadyButton->setVisible(!okPanel);
    prevButton->setVisible(!okPanel);
    nextButton->setVisible(!okPanel);
    LoadButton->setVisible(presets);
    SaveButton->setVisible(presets);
    ResetButton->setVisible(!okPanel || (panel && (panel == render || panel == hdr || panel == postProcessing)));

    // Render keeps Reset at the far left; HDR and post-processing put it before Cancel.
    buttonRow_->removeWidget(ResetButton);
    buttonRow_->insertWidget(okPanel && panel == render ? 0 : buttonRow_->indexOf(CancelButton), ResetButton);
    if (panel && panel->widget())
        panel->widget()->show();
    bannerWidget->show();
    topWidget->show();
    setMinimumHeight(0);
    fitToSizeHint();
}

void ToolboxDialog::refreshState()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return;
    norv::PanoDocument& doc = *win->document;
    const int n = int(doc.panorama->images.size());
    const int c = doc.editState->currentItem;
    const int kind = doc.panorama->projectKind;
    if (stepsThroughPlacedImages())
    {
        // Multi-row images: the placed ones, counted in the image list.
        prevButton->setEnabled(neighbourImage(c, -1) >= 0);
        nextButton->setEnabled(neighbourImage(c, 1) >= 0);
    }
    else
    {
        // Multi-row items are images; single-row items are overlaps except in the exposure mode.
        const bool itemsAreImages = kind == 2 || doc.editState->mode == norv::EditModeExposure;
        prevButton->setEnabled(c > 0);
        nextButton->setEnabled(c >= 0 && c < n - (itemsAreImages ? 1 : 2));
    }
    if (activePanel)
        activePanel->updateFromDocument(&doc);
    fitPanelsToScreen();
    if (layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    setFixedSize(sizeHint());
    setSizeGripEnabled(false);
}

void ToolboxDialog::selectItem(int index, bool follow, int fieldCode)
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->editState)
        return;
    if (activePanel && activePanel == blend)
        blend->itemSelected(index, follow);
    norv::EditState& state = *win->document->editState;
    const bool multiRowDocument = win->document->panorama && win->document->panorama->projectKind == 2;
    if (multiRowDocument)
    {
        // The views show the whole sphere: they turn to the image rather than scroll a strip.
        if (state.setCurrentItem(index) && follow && state.mode != norv::EditModeGraphics)
            win->showImage(state.currentItem);
    }
    else if (state.mode != norv::EditModeGraphics)
    {
        if (state.setCurrentItem(index) && follow && state.mode != norv::EditModeExposure)
            win->scrollToOverlap(state.currentItem);
    }
    win->updateWindowTitle();
    win->invalidateView(6);
    refreshState();
    const bool multiRow = win->document->panorama && win->document->panorama->projectKind == 2;
    if (state.mode == norv::EditModeAlign && !multiRow && (fieldCode == 1 || fieldCode == 2))
    {
        auto* panel = static_cast<ToolboxAlign*>(align);
        QSpinBox* field = fieldCode == 1 ? panel->ovXEdit : panel->ovYEdit;
        field->setFocus();
        field->selectAll();
    }
}

bool ToolboxDialog::stepsThroughPlacedImages() const
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->panorama || !win->document->editState)
        return false;
    const int mode = win->document->editState->mode;
    return win->document->panorama->projectKind == 2 &&
           (mode == norv::EditModeAlign || mode == norv::EditModeExposure);
}

int ToolboxDialog::neighbourImage(int image, int step) const
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->panorama)
        return -1;
    norv::PanoramaBase& pano = *win->document->panorama;
    for (int i = image + step; i >= 0 && i < int(pano.images.size()); i += step)
        if (placedImageAt(pano, i))
            return i;
    return -1;
}

void ToolboxDialog::on_prevButton_clicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->editState)
        return;
    const int c = win->document->editState->currentItem;
    selectItem(stepsThroughPlacedImages() ? neighbourImage(c, -1) : c - 1, true, 0);
}

void ToolboxDialog::on_nextButton_clicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->editState)
        return;
    const int c = win->document->editState->currentItem;
    selectItem(stepsThroughPlacedImages() ? neighbourImage(c, 1) : c + 1, true, 0);
}

void ToolboxDialog::setVisible(bool visible)
{
    if (visible && !isVisible())
        showPending_ = true;
    else if (!visible && isVisible())
        hidePending_ = true;
    QDialog::setVisible(visible);
}

void ToolboxDialog::showEvent(QShowEvent* event)
{
    if (!showPending_)
    {
        QDialog::showEvent(event);
        return;
    }
    showPending_ = false;
    MDIChildWin* win = window();
    if (win && win->document)
    {
        OkButton->setEnabled(true);
        topWidget->show();
        switch (editMode)
        {
        case norv::EditModeFocal:
            if (ToolboxBase* panel = focalOrGrid())
                panel->onShow();
            break;
        case norv::EditModeHorizon:
            if (horizon)
                horizon->onShow();
            break;
        case norv::EditModeExposure:
            if (exposure)
                exposure->onShow();
            break;
        case norv::EditModeHdr: {
            const auto screens = QGuiApplication::screens();
            if (!screens.isEmpty() && screens.first()->geometry().height() <= 800)
                topWidget->hide();
            if (hdr)
                hdr->onShow();
            break;
        }
        case norv::EditModePostProcessing:
            if (postProcessing)
                postProcessing->onShow();
            break;
        default:
            break;
        }
        if (subMode == 5 && hotspots)
            hotspots->onShow();
        if (subMode == 2 && render)
            render->onShow();
        settingsSnapshot = win->document->settings;
        refreshState();
    }
    QDialog::showEvent(event);
    // The window is placed below; the room is what it will have there.
    fitPanelsToScreen(plannedTop());
    if (layout())
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    setFixedSize(sizeHint());
    setSizeGripEnabled(false);
    // The presets panel first comes up beside the document like the others, not at the screen's
    // corner where a window starts.
    placeOnScreen(win && (editMode != norv::EditModeFocal || !placedOnce_));
    placedOnce_ = placedOnce_ || win;
    keepPreviewInSight(win);
}

void ToolboxDialog::keepPreviewInSight(MDIChildWin* win)
{
    // On a small screen the render panel covers the middle of the document, where the fitted
    // preview lies: the view then fits it into the part the panel leaves in sight.
    if (!win || !win->canvas || editMode != norv::EditModeRender)
        return;
    QWidget* view = win->canvas;
    const QRect shown(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QRect panel = frameGeometry();
    const int covered = shown.right() + 1 - panel.left();
    const int least = 8 * fontMetrics().height();
    if (!panel.intersects(shown) || covered * 3 < shown.width() || shown.width() - covered < least)
        return;
    coveredWindow_ = win;
    win->canvas->setCoveredRight(covered);
    win->zoomToFit();
}

void ToolboxDialog::hideEvent(QHideEvent* event)
{
    if (coveredWindow_ && coveredWindow_->canvas)
    {
        // The whole view is in sight again: it fits the panorama to all of it.
        coveredWindow_->canvas->setCoveredRight(0);
        coveredWindow_->zoomToFit();
        coveredWindow_->invalidateView(2);
    }
    coveredWindow_ = nullptr;
    if (hidePending_)
    {
        hidePending_ = false;
        gridRequested = false;
        if (subMode == 5 && hotspots)
            hotspots->onHide();
        if (activePanel)
            activePanel->onHide();
    }
    QDialog::hideEvent(event);
    // The keys the open panel held back (Ctrl+M among them) work again at once, not only once
    // their menu was opened.
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
}

void ToolboxDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
    {
        if (activePanel)
            activePanel->styleChanged(event);
        return;
    }
    QDialog::changeEvent(event);
}

void ToolboxDialog::reject()
{
    if (window() && (editMode == norv::EditModeFocal || subMode == 2 || subMode == 3 || subMode == 5))
        on_CancelButton_clicked();
}

void ToolboxDialog::on_OkButton_clicked()
{
    if (MDIChildWin* win = window(); win && win->document)
    {
        const int mode = win->document->editState ? win->document->editState->mode : editMode;
        const QString panelName = pendingStepName(win);
        // The panel's edits become a step under the panel's name before Ok leaves its mode; the
        // lens panel's edits are part of what its Ok does.
        if (mode != norv::EditModeFocal)
            recordStep(win, panelName);
        if (subMode == 5)
        {
            // The placements end with the panel: the view leaves the hotspots' mode, so that what
            // the mode holds back (showing the hotspots) is offered again.
            if (auto* h = dynamic_cast<norv::HotspotsMouseHandler*>(win->mouseHandler.get()))
            {
                norv::DirtyRect dirty;
                h->focusOut(dirty);
            }
            if (win->editState() && win->editState()->mode != norv::EditModeNone)
            {
                win->editState()->enterMode(norv::EditModeNone, 0);
                win->setEditMode(norv::EditModeNone);
            }
            win->invalidateView(6);
        }
        if (mode == norv::EditModeFocal)
            presetsConfirmed(win->document.get());
        if (mode == norv::EditModeFocal && focalOrGrid())
        {
            // A changed lens aligns anew: the lens, the alignment dropped and the new one are one
            // step, and with the step that opened the panel when it dropped a result.
            const QString name = win->document->projectState.stage >= 2
                                     ? QCoreApplication::translate("QuillmereQT", "Panorama ausrichten")
                                     : pendingStepName(win);
            DocumentHistory::Batch step(win->history.get(), QString(), name);
            step.joinOpening(norv::EditModeFocal);
            focalOrGrid()->okButtonClicked(win);
        }
        if (mode == norv::EditModeHdr && hdr)
            hdr->okButtonClicked(win);
        if (mode == norv::EditModePostProcessing && postProcessing)
            postProcessing->okButtonClicked(win);
        if (subMode == 3)
            finishImageCropCommand(win, true);
        if (subMode == 2 && render)
        {
            // The crop and projection are a step of their own before the render's.
            const DocumentHistory::Batch step(win->history.get(), pendingStepName(win),
                                              QCoreApplication::translate("QuillmereQT", "Panorama rendern"));
            render->okButtonClicked(win);
        }
        // Whatever else the tool was used for, from its opening to this Ok, is one action.
        else if (win->history)
        {
            win->history->endSession(mode);
        }
        // An Ok that changed nothing leaves the project as it was: the history knows whether any
        // step since the save is left (switching documents finishes an open panel by its Ok, and
        // a save question after nothing changed would follow). A change marked before stays
        // marked. The presets' Ok is a confirmation the project keeps, so it counts as a change.
        if (!win->history || mode == norv::EditModeFocal || !win->history->isClean())
            win->document->projectState.modified = true;
    }
    hide();
}

void ToolboxDialog::on_ReadyButton_clicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document)
        return;
    // As with Ok: the edits are named after the panel, not after the mode "Fertig!" returns to;
    // so is what "Fertig!" itself does (the alignment run after the alignment or the graphics).
    const QString panelName = pendingStepName(win);
    recordStep(win, panelName);
    const int mode = win->document->editState ? win->document->editState->mode : editMode;
    finishPanel(win, panelName, mode);
    // The tool's opening, its edits and what its "Fertig!" ran are one action. The alignment
    // panel's placements stay a state of their own, ready to be rendered, before the alignment
    // its "Fertig!" runs on them.
    if (win->history && mode != norv::EditModeAlign)
        win->history->endSession(mode);
}

void ToolboxDialog::finishPanel(MDIChildWin* win, const QString& panelName, int mode)
{
    DocumentHistory::Batch step(win->history.get(), panelName, panelName);
    // Opening the panel (a result it dropped) and its "Fertig!" with nothing between are one step.
    if (win->document->editState)
        step.joinOpening(mode);
    if (activePanel && activePanel == blend)
        blend->readyButtonClicked();
    // An imported panorama's straightening is turned into its picture and orientation, so that
    // the render step, which looks straight at the picture's middle, keeps it.
    norv::PanoramaBase* pano = win->document->panorama.get();
    if (activePanel && activePanel == horizon && pano && pano->isImportedPanorama())
    {
        auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(pano);
        if (single && single->importedPictureTurned())
        {
            // The turn is made in the picture's pixels, which the history's states do not hold:
            // its step keeps the pixels before and after it.
            norv::PanoImage* picture = single->images.front()->workingImage.get();
            std::shared_ptr<norv::tbaseImageData> unturned;
            if (picture && picture->hasMemory())
                unturned = std::make_shared<norv::tbaseImageData>(*picture);
            progressBegin(0);
            if (norv::hostCallbacks->progressStatus)
                norv::hostCallbacks->progressStatus(u"Projektion anwenden...");
            single->applyImportedTurn();
            progressEnd();
            if (unturned && picture->hasMemory())
            {
                auto turned = std::make_shared<norv::tbaseImageData>(*picture);
                // The step's states hold the entry; its picture is looked up when the step runs.
                norv::ImageEntry* entry = single->images.front();
                step.setRedo([entry, unturned, turned](bool forward) {
                    if (norv::PanoImage* now = entry->workingImage.get(); now && now->hasMemory())
                        now->convertFrom(forward ? *turned : *unturned, norv::defaultPixelConverter);
                });
            }
            else
            {
                win->history->forgetSteps();
            }
        }
    }
    // The stitch workflow goes on with what the panel changed; that step leaves the mode.
    if (subMode == 1)
        if (QWidget* main = parentWidget())
            if (QAction* stitch = main->findChild<QAction*>(QStringLiteral("actionStitchPartial")))
                stitch->trigger();
}

void ToolboxDialog::on_CancelButton_clicked()
{
    if (MDIChildWin* win = window(); win && win->document)
    {
        if (win->history)
            win->history->leaveSession();
        norv::PanoDocument& doc = *win->document;
        const int mode = doc.editState ? doc.editState->mode : editMode;
        if (editMode == norv::EditModeFocal)
        {
            // Only the lens settings go back; what the user confirmed elsewhere stays.
            norv::PanoramaSettings& s = doc.settings;
            const norv::PanoramaSettings& o = settingsSnapshot;
            s.focalLength = o.focalLength;
            s.configuredFocalLength = o.configuredFocalLength;
            s.focalMode = o.focalMode;
            s.savedFocalMode = o.savedFocalMode;
            s.focalPercent = o.focalPercent;
            s.sensorFormat = o.sensorFormat;
            s.sensorWidth = o.sensorWidth;
            s.sensorHeight = o.sensorHeight;
            s.spherical = o.spherical;
            s.horizon = o.horizon;
            std::copy(std::begin(o.singleRowOptions), std::end(o.singleRowOptions), s.singleRowOptions);
            std::copy(std::begin(o.geometryShorts), std::end(o.geometryShorts), s.geometryShorts);
            s.s1 = o.s1;
            s.s2 = o.s2;
            s.s3 = o.s3;
            s.vignettingMode = o.vignettingMode;
            s.s5 = o.s5;
            s.s6 = o.s6;
            s.lensMode = o.lensMode;
            s.quality = o.quality;
            s.autoOptimize = o.autoOptimize;
            win->invalidateView(6);
        }
        if (mode == norv::EditModeHdr && hdr)
            hdr->cancelButtonClicked(win);
        if (mode == norv::EditModePostProcessing && postProcessing)
            postProcessing->cancelButtonClicked(win);
        if (mode == norv::EditModeRender && render)
            render->cancelButtonClicked(win);
        if (mode == norv::EditModeFocal && focalOrGrid())
            focalOrGrid()->cancelButtonClicked(win);
        if (subMode == 5 && hotspots)
            hotspots->cancelButtonClicked(win);
        if (subMode == 3)
            finishImageCropCommand(win, false);
    }
    hide();
}

void ToolboxDialog::on_ResetButton_clicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->editState)
        return;
    norv::PanoDocument& doc = *win->document;
    const int mode = doc.editState->mode;
    if (mode == norv::EditModeHdr || mode == norv::EditModePostProcessing)
    {
        if (ToolboxBase* panel = mode == norv::EditModeHdr ? hdr : postProcessing)
            panel->resetButtonClicked(win);
        refreshState();
        return;
    }
    if (mode == norv::EditModeRender)
    {
        if (render)
            render->resetButtonClicked(win);
    }
    else
    {
        doc.editState->snapshot.restore();
        // The restored exposure values reach the images only through their corrections.
        if (mode == norv::EditModeExposure && doc.panorama)
            doc.panorama->updateImageCorrection(-1);
        if (mode == norv::EditModeBlend)
            selectItem(doc.editState->currentItem, true, 0);
        else if (mode == norv::EditModeGraphics)
            doc.editState->currentItem = -1;
    }
    if (doc.panorama)
    {
        int size[2] = {0, 0};
        doc.panorama->canvasSize(size);
    }
    win->invalidateView(6);
    refreshState();
}

void ToolboxDialog::on_LoadButton_clicked()
{
    auto* presets = dynamic_cast<ToolPresetPanel*>(activePanel);
    if (!presets)
        return;
    ToolSettingsDialog dialog(activePanel->widget(), presets->presetFolder());
    if (dialog.exec() == QDialog::Accepted && dialog.settings->currentRow() != -1 && dialog.settings->currentItem())
        presets->loadPreset(dialog.settings->currentItem()->text());
}

void ToolboxDialog::on_SaveButton_clicked()
{
    if (auto* presets = dynamic_cast<ToolPresetPanel*>(activePanel))
        presets->savePreset();
}

void ToolboxDialog::setExposureNoBandVisible(bool visible)
{
    if (auto* panel = dynamic_cast<ToolboxExposure*>(exposure))
        panel->exposureNoBandWidget->setVisible(visible);
}

void ToolboxDialog::accept()
{
    if (ReadyButton->isVisible())
        ReadyButton->click();
    else
        OkButton->click();
}

void ToolboxDialog::readyOrCancel()
{
    if (ReadyButton->isVisible())
        ReadyButton->click();
    else
        CancelButton->click();
}

void ToolboxDialog::cancel() { CancelButton->click(); }

void ToolboxDialog::finish()
{
    if (activePanel && activePanel == render)
        cancel();
    else
        accept();
}

void ToolboxDialog::panelKey(PanelKey key)
{
    if (key == PanelKey::DeleteHotspot && hotspots) {
        static_cast<ToolboxHotspots*>(hotspots)->delHSButtonClicked();
        return;
    }
    auto* tiles = dynamic_cast<ToolboxDetails*>(details);
    if (!tiles || activePanel != details)
        return;
    switch (key)
    {
    case PanelKey::TileLeft: tiles->moveTile(2); break;
    case PanelKey::TileUp: tiles->moveTile(0); break;
    case PanelKey::TileRight: tiles->moveTile(3); break;
    case PanelKey::TileDown: tiles->moveTile(1); break;
    case PanelKey::TileNext: tiles->tileNextButtonClicked(); break;
    case PanelKey::TilePrevious: tiles->tilePrevButtonClicked(); break;
    case PanelKey::TileReset: tiles->tileResetButtonClicked(); break;
    default: break;
    }
}

void ToolboxDialog::openPostProcessingSection(int section)
{
    if (auto* panel = dynamic_cast<ToolboxPostProcessing*>(postProcessing))
        panel->openSection(section);
}

void ToolboxDialog::resumeStitchAfterPresets(int stitchSubMode)
{
    if (auto* panel = dynamic_cast<ToolboxFocal*>(focal))
        panel->stitchPending = true;
    subMode = stitchSubMode;
}

void ToolboxDialog::activate()
{
    raise();
    activateWindow();
}

namespace {

// A value field of the panels keeps Ctrl+Z and Ctrl+Shift+Z only while the user is typing into
// it: once its value is taken (Return, Tab) the keys undo and redo the document's steps, as their
// menu entries say, instead of emptying the field behind the document's back.
class PanelFieldKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* spin = qobject_cast<QAbstractSpinBox*>(watched);
        if (auto* edit = qobject_cast<QLineEdit*>(watched))
            spin = qobject_cast<QAbstractSpinBox*>(edit->parentWidget());
        auto* panel = spin ? qobject_cast<ToolboxDialog*>(spin->window()) : nullptr;
        if (!panel || !panel->parentWidget())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        if (!undo && !key->matches(QKeySequence::Redo))
            return false;
        // The field shows its value as taken: nothing typed waits in it.
        bool taken = false;
        if (auto* real = qobject_cast<QDoubleSpinBox*>(spin))
            taken = real->cleanText() == real->textFromValue(real->value());
        else if (auto* whole = qobject_cast<QSpinBox*>(spin))
        {
            bool number = false;
            taken = whole->locale().toInt(whole->cleanText(), &number) == whole->value() && number;
        }
        if (!taken)
            return false;
        QAction* action = panel->parentWidget()->findChild<QAction*>(undo ? QStringLiteral("actionUndo")
                                                                           : QStringLiteral("actionRedo"));
        if (action && action->isEnabled())
            action->trigger();
        return true;
    }
};

} // namespace

ToolboxDialog* installToolWindow(QWidget* mainWindow)
{
    auto* dialog = new ToolboxDialog(mainWindow);
    qApp->installEventFilter(new PanelFieldKeys(dialog));
    theToolWindow = dialog;
    documentToolWindow = dialog;
    qtHostCallbacks.updateToolWindow = [] {
        if (theToolWindow)
            theToolWindow->refreshState();
    };
    qtHostCallbacks.isToolWindowVisible = [] { return theToolWindow && theToolWindow->isVisible(); };
    qtHostCallbacks.selectImage = [](int index, int follow, int field) {
        if (theToolWindow)
            theToolWindow->selectItem(index, follow != 0, field);
    };
    // The presets and render commands enter their mode, which shows this window with the lens or
    // the render panel; the presets command first puts the project's EXIF choice on the panel.
    showPresetsPanel = [enter = showPresetsPanel](norv::PanoDocument* document) {
        if (theToolWindow && document)
            if (auto* focal = dynamic_cast<ToolboxFocal*>(theToolWindow->focal))
                focal->exifButton->setChecked(document->settings.singleRowOptions[1]);
        if (enter)
            enter(document);
    };
    showRenderPanel = [enter = showRenderPanel](norv::PanoDocument* document) {
        if (enter)
            enter(document);
        if (theToolWindow && document && theToolWindow->isVisible())
            theToolWindow->activate();
    };
    return dialog;
}
