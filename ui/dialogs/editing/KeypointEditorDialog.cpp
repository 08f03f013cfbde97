/*
 * Runs a modal dialog for editing the control points that link pairs of panorama images. Edits go
 * to a working copy of the panorama's pair list, which is copied back on acceptance and before an
 * alignment or the removal of bad points; after such an operation a fresh copy is taken. Two panes
 * draw that copy through renderers, which report mouse actions back as numbered events and share
 * the marks held in the points' flags. The link table and the point table show flat row lists
 * holding indices into the copy, so these lists must be rebuilt whenever links or points are added
 * or removed.
 */
#include "ui/dialogs/editing/KeypointEditorDialog.h"

#include "ui/dialogs/editing/ImageThumbnail.h"
#include "ui/dialogs/editing/LinkSelectionModel.h"
#include "ui/dialogs/editing/ScrollCanvasHost.h"
#include "ui/document/PaintCanvas.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include "engine/matching/ImagePair.h"
#include "engine/host/HostCallbacks.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/PairMatching.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/LinkOperations.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/RegistrationAdapters.h"
#include "engine/registration/KeypointEditorPairs.h"
#include "engine/view/EditorRenderer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using norv::ControlPoint;
using norv::ImagePair;
using norv::QMRegistration::KeypointEditorPairs;

namespace {

// Remembered for the next opening in the same run of the program.
bool areaToolChosen = false;

// Bits of ControlPoint::flags, mirrored by the current and selected fields of the point rows. One
// point of a link is current, while several can be selected. Changing a mark is not an edit and
// leaves the working copy's modified flag alone.
constexpr std::uint8_t currentMark = 1;
constexpr std::uint8_t selectedMark = 2;

// Prefers an icon of the desktop theme and falls back to the PNG of the same name in the program's
// resources, so a name has to exist in the resources to show up on platforms without a theme.
QIcon namedIcon(const char* name)
{
    const QString n = QString::fromLatin1(name);
    if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
    return QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/") + n + QStringLiteral(".png"));
}

// The object name matters beyond styling: connectSlotsByName pairs it with the on_<name>_<signal>
// slots, so renaming a button here silently disconnects its slot.
QPushButton* toolButton(QWidget* parent, const char* name, const char* icon, const QString& tip, bool checkable)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(namedIcon(icon));
    b->setToolTip(tip);
    b->setStatusTip(tip);
    b->setCheckable(checkable);
    b->setFlat(true);
    // Push buttons inside a dialog are auto-default and would take the Enter key while focused;
    // switching that off leaves Enter to the default button.
    b->setAutoDefault(false);
    return b;
}

// Screen pixels per image pixel of a zoom index: 16 down to 2 for indices 0..14, then 1/(i-14).
double zoomScale(int index) { return index <= 14 ? 16.0 - index : 1.0 / (index - 14); }

// A number in the user's own notation (decimal comma under a German locale).
QString userNumber(double v) { return QLocale().toString(v, 'f', 2); }

// Rounds halves up for non-negative values by truncating after the addition: 12.5 becomes 13 and
// 12.4 becomes 12.
int roundToInt(double v) { return int(v + 0.5); }

} // namespace

// Runs from green at 0.4 to red at 2.0 without a jump at either end. A deviation of 1.4 gives red
// 159 and green 60; 2.0 itself gives 255 and 0, the same as the fixed colour above it.
QColor deviationColour(double x)
{
    // Written as a negated comparison so that NaN lands here too, together with the -1 that stands
    // for an unknown deviation.
    if (!(x >= 0.4)) return QColor(0, 160, 0);
    if (x > 2.0) return QColor(255, 0, 0);
    return QColor(int((x - 0.4) * 159.375 + 0.5), int(160 - (x - 0.4) * 100 + 0.5), 0);
}

// The order of the steps counts: the widgets come first, then the models, the working copy and the
// renderers that point into it. Slots found by name are connected last, so nothing set up here
// triggers them.
KeypointEditorDialog::KeypointEditorDialog(QWidget* parent, norv::PanoramaMultiRow* pano, int imageA, int imageB)
    : QDialog(parent), panorama(pano), initialLeft(imageA), initialRight(imageB)
{
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    // Masking off the alpha byte leaves exactly six hexadecimal digits, the form a style sheet
    // colour needs.
    const QString sheet = QStringLiteral("QTableView {selection-background-color: #%1; selection-color: white; }")
                              .arg(QString::asprintf("%06X", palette().color(QPalette::Highlight).rgb() & 0xFFFFFFu));
    linkView->setStyleSheet(sheet);
    kpView->setStyleSheet(sheet);
    keypointNumberLabel->setText(
        tr("<font color='red'>Eine Verknüpfung sollte aus mindestens 3 Kontrollpunkten bestehen!</font>"));

    linkModel = new QStandardItemModel(1, 3, this);
    linkView->setModel(linkModel);
    // Has to follow setModel, which installs a selection model of its own and would replace this
    // one.
    linkView->setSelectionModel(new LinkSelectionModel(linkModel, this));
    linkModel->setHorizontalHeaderLabels({tr("Verknüpfungen"), tr("Kontrollpunkte"), tr("Abweichung")});
    // Set before the signal is connected, so the sort slot does not run while the row lists are
    // still empty. Descending is the indicator state that the sort slots treat as smallest value
    // first.
    linkView->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    connect(linkView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &KeypointEditorDialog::onlinkView_sortIndicatorChanged);
    pointModel = new QStandardItemModel(1, 4, this);
    kpView->setModel(pointModel);
    pointModel->setHorizontalHeaderLabels({tr("Index"), tr("Position links"), tr("Position rechts"), tr("Abweichung")});
    kpView->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    connect(kpView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &KeypointEditorDialog::onkpView_sortIndicatorChanged);
    // setModel has already replaced the view's selection model at this point; connecting earlier
    // would attach the slots to an object the view no longer uses.
    connect(kpView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KeypointEditorDialog::onkpView_selectionChanged);
    connect(kpView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &KeypointEditorDialog::onkpView_currentChanged);
    auto* del = new QShortcut(QKeySequence::Delete, kpView);
    // Window context lets the Delete key work while the focus is on a picture or a button, not
    // just inside the point table.
    del->setContext(Qt::WindowShortcut);
    connect(del, &QShortcut::activated, this, &KeypointEditorDialog::onkpView_DEL);

    delLinkButton->setEnabled(false);
    // The list of registration images is handed to the working copy, and the renderers take a
    // pointer to that copy, so these three steps cannot be swapped.
    registrationImages = norv::registrationImages(panorama->images);
    newWorkingCopy();
    createRenderers();
    boldFont = linkView->font();
    boldFont.setWeight(75);
    scaleWidgetForDpi(this, false);
    if (areaToolChosen) {
        areaButton->setChecked(true);
        // Called by hand because the named slots are not connected yet. It sets the pointer mode
        // in both renderers, which therefore must exist already.
        on_areaButton_toggled(true);
    } else {
        pointButton->setChecked(true);
    }
    const double scale = logicalDpiX() / 96.0;
    smallFont = QFont(QStringLiteral("Tahoma"), 7, 75, false);
    // The pixel size overrides the point size given to the constructor and follows the screen: 11
    // pixels at 96 dpi, and 11 * 1.25 + 0.5 cut to 14 at 120 dpi.
    smallFont.setPixelSize(int(scale * 11 + 0.5));
    smallFont.setStyleStrategy(QFont::NoAntialias);
    // Connects the slots named on_<object>_<signal>. Those spelled without the first underscore,
    // such as onkpView_selectionChanged, do not match the pattern and are connected explicitly
    // above.
    QMetaObject::connectSlotsByName(this);
}

// The child widgets are deleted by the base class, after this class's renderers are gone. Filters
// and host pointers are therefore detached here, so a late event or paint cannot reach a destroyed
// renderer.
KeypointEditorDialog::~KeypointEditorDialog()
{
    for (QWidget* w : {static_cast<QWidget*>(leftImgPanel), static_cast<QWidget*>(rightImgPanel),
                       leftImgPanel->viewport(), rightImgPanel->viewport(), leftPanel, rightPanel})
        w->removeEventFilter(this);
    leftImgPanel->host = nullptr;
    rightImgPanel->host = nullptr;
    linkRows.clear();
    pointRows.clear();
}

// Creates the widgets and their layout without connecting anything. The constructor relies on the
// object names given here when it connects the slots by name.
void KeypointEditorDialog::buildForm()
{
    setObjectName(QStringLiteral("KeypointEditorDialog"));
    setWindowTitle(tr("Kontrollpunkte bearbeiten"));
    setWindowModality(Qt::ApplicationModal);
    // The least size comes from the layout, so the tool buttons and the tabs keep their texts.
    resize(916, 537);
    setSizeGripEnabled(true);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(this);

    infoLabel = new QLabel(this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setWordWrap(true);
    infoLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    infoLabel->setText(
        tr("Es können hier die Kontrollpunkte bearbeitet werden, welche die Bilder verbinden.") + QStringLiteral("<br>") +
        tr("Markieren Sie gemeinsame Elemente in zwei Bildern, um einen Kontrollpunkt einzufügen. Mit dem "
           "Flächen-Werkzeug können Sie gemeinsame Bereiche markieren, um Kontrollpunkte automatisch zu ergänzen.") +
        QStringLiteral("<br>") +
        tr("Mit \"Entf\" können bestehende Kontrollpunkte gelöscht werden. Schlecht platzierte Kontrollpunkte können "
           "durch Verschieben mit der Maus korrigiert werden."));
    infoLabel->setStyleSheet(darkModeEnabled ? QStringLiteral("background-color: #2a2a2a")
                                                   : QStringLiteral("background-color: white"));
    outer->addWidget(infoLabel);

    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);
    auto* viewSide = new QVBoxLayout;
    body->addLayout(viewSide, 1);
    auto* tools = new QHBoxLayout;
    viewSide->addLayout(tools);
    fitButton = toolButton(this, "fitButton", "fit_to_size", tr("Übersicht"), true);
    rSizeButton = toolButton(this, "rSizeButton", "zoom11", tr("Originalgröße"), false);
    zoomInButton = toolButton(this, "zoomInButton", "zoomin", tr("Ansicht vergrößern"), false);
    zoomOutButton = toolButton(this, "zoomOutButton", "zoomout", tr("Ansicht verkleinern"), false);
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    zoomLabel->setIndent(8);
    pointButton = toolButton(this, "pointButton", "cpoint",
                             tr("Punkte markieren, um einen neuen Kontrollpunkt hinzuzufügen oder zu selektieren"), true);
    pointButton->setText(tr("Punkt-Werkzeug"));
    pointButton->setFlat(false);
    areaButton = toolButton(this, "areaButton", "carea",
                            tr("Bereiche markieren, um Gruppen von Kontrollpunkten hinzuzufügen oder zu entfernen"), true);
    areaButton->setText(tr("Flächen-Werkzeug"));
    areaButton->setFlat(false);
    for (QWidget* w : {static_cast<QWidget*>(fitButton), static_cast<QWidget*>(rSizeButton),
                       static_cast<QWidget*>(zoomInButton), static_cast<QWidget*>(zoomOutButton),
                       static_cast<QWidget*>(zoomLabel)})
        tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(pointButton);
    tools->addWidget(areaButton);

    splitter_2 = new QSplitter(Qt::Horizontal, this);
    splitter_2->setObjectName(QStringLiteral("splitter_2"));
    viewSide->addWidget(splitter_2, 1);
    // Builds one pane, an image strip above a scrolling canvas, and returns the strip and the
    // canvas through the reference parameters so that the left and right sides stay identical.
    const auto makePanel = [this](const char* panelName, const char* rowName, const char* canvasName,
                                  QTableWidget*& strip, ScrollCanvasWidget*& canvas) {
        auto* panel = new QWidget(splitter_2);
        panel->setObjectName(QString::fromLatin1(panelName));
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(0, 0, 0, 0);
        strip = new QTableWidget(1, 0, panel);
        strip->setObjectName(QString::fromLatin1(rowName));
        strip->horizontalHeader()->hide();
        strip->verticalHeader()->hide();
        strip->setIconSize(QSize(80, 76));
        strip->horizontalHeader()->setDefaultSectionSize(88);
        strip->verticalHeader()->setDefaultSectionSize(84);
        // The 84 pixels of the single row plus room for the horizontal scroll bar, which is
        // permanently shown; without the extra height it would cover the thumbnails.
        strip->setFixedHeight(84 + 20);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        strip->setEditTriggers(QAbstractItemView::NoEditTriggers);
        strip->setSelectionMode(QAbstractItemView::SingleSelection);
        strip->setShowGrid(false);
        l->addWidget(strip);
        canvas = new ScrollCanvasWidget(panel);
        canvas->setObjectName(QString::fromLatin1(canvasName));
        l->addWidget(canvas, 1);
        splitter_2->addWidget(panel);
        return panel;
    };
    leftPanel = makePanel("leftPanel", "leftImgRow", "leftImgPanel", leftImgRow, leftImgPanel);
    rightPanel = makePanel("rightPanel", "rightImgRow", "rightImgPanel", rightImgRow, rightImgPanel);

    auto* side = new QVBoxLayout;
    body->addLayout(side);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // As wide as its texts need, at least the designed width; the pictures take the rest.
    tabWidget->setMinimumWidth(393);
    side->addWidget(tabWidget, 1);
    // Created without a parent; addTab later hands the page to the tab widget, which owns it from
    // then on.
    linkSheet = new QWidget;
    linkSheet->setObjectName(QStringLiteral("linkSheet"));
    auto* ll = new QVBoxLayout(linkSheet);
    auto* label_2 = new QLabel(tr("Verknüpfungen zwischen den Bildern"), linkSheet);
    label_2->setObjectName(QStringLiteral("label_2"));
    QFont bold = label_2->font();
    bold.setBold(true);
    label_2->setFont(bold);
    ll->addWidget(label_2);
    auto* label_3 = new QLabel(tr("Doppelklicken auf ein Bildpaar, um es im Editor zu öffnen"), linkSheet);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setWordWrap(true);
    ll->addWidget(label_3);
    linkView = new QTableView(linkSheet);
    linkView->setObjectName(QStringLiteral("linkView"));
    ll->addWidget(linkView, 1);
    delLinkButton = new QPushButton(namedIcon("garbage_empty"), tr("Verknüpfung löschen"), linkSheet);
    delLinkButton->setObjectName(QStringLiteral("delLinkButton"));
    delLinkButton->setIconSize(QSize(16, 16));
    ll->addWidget(delLinkButton);
    removeBadButton = new QPushButton(tr("Schlechte Kontrollpunkte entfernen"), linkSheet);
    removeBadButton->setObjectName(QStringLiteral("removeBadButton"));
    removeBadButton->setToolTip(tr("Schlechte Kontrollpunkte aus allen Bild-Verknüpfungen entfernen und Ausrichtung optimieren"));
    removeBadButton->setStatusTip(removeBadButton->toolTip());
    ll->addWidget(removeBadButton);
    newControlPointsButton = new QPushButton(tr("Alle Kontrollpunkte neu verteilen"), linkSheet);
    newControlPointsButton->setObjectName(QStringLiteral("newControlPointsButton"));
    newControlPointsButton->setToolTip(tr("Kontrollpunkte in allen Verknüpfungen neu verteilen"));
    newControlPointsButton->setStatusTip(newControlPointsButton->toolTip());
    ll->addWidget(newControlPointsButton);
    addImgLinksButton = new QPushButton(tr("Weitere Bild-Verknüpfungen suchen"), linkSheet);
    addImgLinksButton->setObjectName(QStringLiteral("addImgLinksButton"));
    addImgLinksButton->setToolTip(
        tr("Sucht anhand der aktuellen Ausrichtung weitere Bildverknüpfungen und ergänzt diese"));
    addImgLinksButton->setStatusTip(addImgLinksButton->toolTip());
    ll->addWidget(addImgLinksButton);
    tabWidget->addTab(linkSheet, tr("Bild-Verknüpfungen"));

    keypointSheet = new QWidget;
    keypointSheet->setObjectName(QStringLiteral("keypointSheet"));
    auto* kl = new QVBoxLayout(keypointSheet);
    cpInfoLabel = new QLabel(tr("Kontrollpunkte Bild 1 und 2"), keypointSheet);
    cpInfoLabel->setObjectName(QStringLiteral("cpInfoLabel"));
    cpInfoLabel->setFont(bold);
    kl->addWidget(cpInfoLabel);
    keypointNumberLabel = new QLabel(keypointSheet);
    keypointNumberLabel->setObjectName(QStringLiteral("keypointNumberLabel"));
    kl->addWidget(keypointNumberLabel);
    kpView = new QTableView(keypointSheet);
    kpView->setObjectName(QStringLiteral("kpView"));
    kl->addWidget(kpView, 1);
    delCPButton = new QPushButton(tr("Löschen"), keypointSheet);
    delCPButton->setObjectName(QStringLiteral("delCPButton"));
    delCPButton->setToolTip(tr("Ausgewählte Kontrollpunkte löschen"));
    delCPButton->setStatusTip(delCPButton->toolTip());
    kl->addWidget(delCPButton);
    tabWidget->addTab(keypointSheet, tr("Kontrollpunkte"));
    tabWidget->setCurrentIndex(0);

    alignButton = new QPushButton(tr("Ausrichtung aktualisieren"), this);
    alignButton->setObjectName(QStringLiteral("alignButton"));
    side->addWidget(alignButton);
    auto* buttons = new QHBoxLayout;
    side->addLayout(buttons);
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("Abbrechen"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    for (QTableView* v : {linkView, kpView}) {
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setAlternatingRowColors(true);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setShowGrid(false);
        v->horizontalHeader()->setSortIndicatorShown(true);
        v->verticalHeader()->setDefaultSectionSize(16);
        v->verticalHeader()->hide();
    }
    // Clicks do not select in the link table, because the highlighted row stands for the pair on
    // show and is set from code by selectLinkRow. The point table allows several rows for group
    // deletion.
    linkView->setSelectionMode(QAbstractItemView::NoSelection);
    kpView->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Couples each canvas with a renderer in both directions: the canvas draws through its host
// pointer, and the renderer reports back through notify and repaint. The working copy must already
// exist, as its address is stored here.
void KeypointEditorDialog::createRenderers()
{
    const double scale = logicalDpiX() / 96.0;
    leftHost = std::make_unique<ScrollCanvasHost>(leftImgPanel);
    rightHost = std::make_unique<ScrollCanvasHost>(rightImgPanel);
    leftRenderer = std::make_unique<norv::EditorRenderer>(panorama, leftHost.get(), scale, true);
    rightRenderer = std::make_unique<norv::EditorRenderer>(panorama, rightHost.get(), scale, false);
    for (auto* r : {leftRenderer.get(), rightRenderer.get()}) {
        r->pairs = pairs.get();
        ScrollCanvasWidget* canvas = r == leftRenderer.get() ? leftImgPanel : rightImgPanel;
        canvas->host = r;
        // The event filter passes arrow keys on after moving a point with them, so the canvas must
        // not scroll on the same key press.
        canvas->keyboardScrolling = false;
        r->notify = [this, r](int code, const double* values, int count) { editorEvent(r, code, values, count); };
        // Repaints at once instead of queueing an update, unlike repaintPanes.
        r->repaint = [canvas] { canvas->viewport()->repaint(); };
    }
    // Mouse, wheel and resize events arrive at the viewports, key presses at the canvases
    // themselves, so both kinds of widget need the filter.
    for (QWidget* w : {leftImgPanel->viewport(), rightImgPanel->viewport(), static_cast<QWidget*>(leftImgPanel),
                       static_cast<QWidget*>(rightImgPanel), leftPanel, rightPanel})
        w->installEventFilter(this);
}

// Takes a fresh copy of the panorama's pairs that counts as unedited. Assigning it destroys the
// previous copy, so rows and indices taken from that one have to be rebuilt by the caller.
void KeypointEditorDialog::newWorkingCopy()
{
    pairs = std::make_unique<KeypointEditorPairs>(panorama->matchGraph, registrationImages);
    pairs->copyFrom(panorama->matchGraph.pairs, pairs->pairs);
    pairs->modified = false;
    // During construction the renderers do not exist yet; later they still hold the address of the
    // replaced copy and must be pointed at the new one.
    for (auto* r : {leftRenderer.get(), rightRenderer.get()})
        if (r) r->pairs = pairs.get();
}

// The renderers lose their pointers before the copy is destroyed, so a repaint in between finds
// null rather than freed memory. Afterwards the null pointer tells the other methods that there is
// nothing to edit.
void KeypointEditorDialog::dropWorkingCopy()
{
    for (auto* r : {leftRenderer.get(), rightRenderer.get()})
        if (r) r->pairs = nullptr;
    pairs.reset();
}

// ---- Showing and closing ----

void KeypointEditorDialog::applyInfoLabelStyle()
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    // Compares the average brightness of the base colour with 128, since 384 is three times 128:
    // white gives 765 and takes the light style, while #2a2a2a gives 126 and takes the dark one.
    if (base.red() + base.green() + base.blue() >= 384)
        infoLabel->setStyleSheet(QStringLiteral("background-color: white; color: black; "));
    else
        infoLabel->setStyleSheet(QStringLiteral("background-color: #2a2a2a; color: white; "));
}

// Follows a switch between light and dark while the dialog is open, since the label's fixed style
// sheet colours would not adapt by themselves.
void KeypointEditorDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) applyInfoLabelStyle();
    QDialog::changeEvent(event);
}

// Strips and rows must be filled before a pair can be opened: opening a link indexes linkRows, and
// choosing an image needs the strip columns to exist.
void KeypointEditorDialog::showEvent(QShowEvent* event)
{
    applyInfoLabelStyle();
    showing = true;
    fillImageStrips();
    buildLinkRows();
    fillLinkTable();
    buildPointRows();
    fillPointTable();
    applyZoom();
    bool opened = false;
    for (int row = 0; row < int(linkRows.size()) && !opened; ++row) {
        const EditorLinkRow& r = linkRows[std::size_t(row)];
        if (!r.isLink) continue;
        // Without starting images the first link is opened. With a left image alone its first link
        // is taken, and with both the row in the left image's own group: for a left image 5 and a
        // right image 2, the entry under 5 is chosen, not the one under 2.
        if ((initialLeft < 0 && initialRight < 0) ||
            (r.image == initialLeft && (r.otherImage == initialRight || initialRight < 0))) {
            on_linkView_doubleClicked(linkModel->index(row, 0));
            opened = true;
        }
    }
    if (!opened) {
        // No link fits, so the images are shown unlinked. Changing the current cell fires the
        // strip's slot, which loads the image and updates the tables.
        if (initialLeft >= 0) {
            requestedLeft = initialLeft;
            leftImgRow->setCurrentCell(0, initialLeft);
        }
        if (initialRight >= 0) {
            requestedRight = initialRight;
            rightImgRow->setCurrentCell(0, initialRight);
        }
    }
    fitButton->click();
    for (QTableWidget* strip : {leftImgRow, rightImgRow}) {
        QPalette p = strip->palette();
        // The same grey that fills the thumbnails around their pictures, so strip and thumbnail
        // margins blend.
        p.setColor(QPalette::Base, QColor(0x303030));
        p.setColor(QPalette::Highlight, QColor(0x3399FF));
        strip->setPalette(p);
    }
    QDialog::showEvent(event);
    showing = false;
}

void KeypointEditorDialog::on_okButton_clicked() { accept(); }

void KeypointEditorDialog::on_cancelButton_clicked() { reject(); }

// The base class stores the result first, because closeEvent reads it to decide between keeping
// and discarding the edits. The explicit close makes the Ok and Cancel buttons pass through
// closeEvent like the window's close button.
void KeypointEditorDialog::done(int r)
{
    QDialog::done(r);
    close();
}

// Ends the editing on each way out. A close event can arrive more than once; the working copy
// dropped the first time serves as the sign that the work is done.
void KeypointEditorDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!pairs) return; // closed once already
    // The marks live in the flags of the points about to be copied back; clearing them keeps the
    // editor's selection out of the panorama.
    clearPointMarks(false);
    leftImgPanel->host = nullptr;
    rightImgPanel->host = nullptr;
    // Links whose points were all deleted go before the copy, so the panorama receives none
    // without points.
    pairs->removeEmptyPairs();
    if (result() == QDialog::Accepted) pairs->copyFrom(pairs->pairs, panorama->matchGraph.pairs);
    // The modified flag belongs to the working copy and has to be read before that is dropped. A
    // cancelled dialog reports no change.
    changed = result() == QDialog::Accepted && pairs->modified;
    dropWorkingCopy();
}

// ---- The link table ----

void KeypointEditorDialog::buildLinkRows()
{
    // Lists a heading for each image, followed by the links that touch it. A link between two
    // different images thus appears twice, once under each: three images with the links 1-2 and
    // 2-3 make three headings and four link rows. A link of an image with itself appears once.
    linkRows.clear();
    if (!pairs) return;
    for (int i = 0; i < int(panorama->images.size()); ++i) {
        EditorLinkRow heading;
        heading.image = i;
        linkRows.push_back(heading);
        for (int j = 0; j < int(pairs->pairs.size()); ++j) {
            const ImagePair& p = *pairs->pairs[std::size_t(j)];
            if (p.imageA != i && p.imageB != i) continue;
            EditorLinkRow row;
            row.isLink = true;
            row.image = i;
            row.otherImage = p.imageA == i ? p.imageB : p.imageA;
            row.deviation = p.rmsResidual;
            row.pointCount = p.pointCount();
            // An index into the working copy's list; it goes stale as soon as a link is erased,
            // which is why deletions are followed by a rebuild.
            row.linkIndex = j;
            linkRows.push_back(row);
        }
    }
}

void KeypointEditorDialog::fillLinkTable()
{
    if (linkModel->rowCount() > 1) linkModel->removeRows(1, linkModel->rowCount() - 1);
    linkModel->setRowCount(int(linkRows.size()));
    // Spans belong to row positions. Headings move when links come or go, and an old span would
    // swallow the cells of a link row that now stands there.
    linkView->clearSpans();
    for (int i = 0; i < int(linkRows.size()); ++i) {
        const EditorLinkRow& r = linkRows[std::size_t(i)];
        auto* first = new QStandardItem;
        first->setData(i, Qt::UserRole);
        if (r.isLink) {
            first->setText(QString::asprintf("  %d <-> %d", r.image + 1, r.otherImage + 1));
            linkModel->setItem(i, 0, first);
            linkModel->setItem(i, 1, new QStandardItem(QString::number(r.pointCount)));
            // A negative deviation means it has not been computed since the last change and is
            // shown as a dash. Zero is printed as a number but keeps the normal text colour.
            auto* dev = new QStandardItem(r.deviation >= 0 ? userNumber(r.deviation) + QLatin1Char('%')
                                                           : QStringLiteral("-"));
            if (r.deviation > 0) dev->setForeground(deviationColour(r.deviation));
            linkModel->setItem(i, 2, dev);
        } else {
            first->setText(tr("Verknüpfungen Bild %1").arg(r.image + 1));
            first->setFont(boldFont);
            const QBrush back(darkModeEnabled ? Qt::darkGray : Qt::gray);
            first->setBackground(back);
            linkModel->setItem(i, 0, first);
            linkModel->setItem(i, 1, new QStandardItem);
            linkModel->setItem(i, 2, new QStandardItem);
            linkView->setSpan(i, 0, 1, 3);
        }
    }
    linkView->resizeColumnsToContents();
}

// Highlights a row through the selection model, which works although the view itself ignores
// clicks. A row out of range clears the highlight.
void KeypointEditorDialog::selectLinkRow(int row)
{
    QItemSelectionModel* s = linkView->selectionModel();
    if (row >= 0 && row < linkModel->rowCount()) {
        s->clearSelection();
        const QModelIndex index = linkModel->index(row, 0);
        s->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without touching the selection made just before.
        s->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        s->clearSelection();
    }
}

// The row of the current link as shown (left image's group), selected; none clears the selection.
void KeypointEditorDialog::selectCurrentLinkRow(bool focus)
{
    for (int i = 0; i < int(linkRows.size()); ++i) {
        const EditorLinkRow& r = linkRows[std::size_t(i)];
        // The link index alone would match two rows, one in each image's group; comparing the
        // images in pane order picks the row under the left image.
        if (r.isLink && r.linkIndex == currentLink && r.image == shownLeft && r.otherImage == shownRight) {
            openedLinkRow = selectedLinkRow = i;
            selectLinkRow(i);
            if (focus) linkView->setFocus();
            return;
        }
    }
    // openedLinkRow keeps its value, so the two numbers differ and the next tab change looks for
    // the row again.
    selectedLinkRow = -1;
    linkView->selectionModel()->clearSelection();
}

// The arguments are ignored and the state is read from the header, so other methods call this with
// dummy values simply to sort again in the user's chosen order.
void KeypointEditorDialog::onlinkView_sortIndicatorChanged(int, Qt::SortOrder)
{
    const int column = linkView->horizontalHeader()->sortIndicatorSection();
    // The names are reversed against Qt: a descending indicator sorts the smallest value first
    // here. The point table uses the same convention.
    const bool increasing = linkView->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
    const auto key = [column](const EditorLinkRow& r) {
        return column == 0 ? double(r.otherImage) : column == 1 ? double(r.pointCount) : r.deviation;
    };
    // Sorts each stretch of links between two headings on its own, so a link stays below its
    // image. Under one heading the partners 5, 2, 4 become 2, 4, 5 while the headings keep their
    // places. The stable sort leaves equal values in their former order.
    auto run = linkRows.begin();
    while (run != linkRows.end()) {
        if (!run->isLink) {
            ++run;
            continue;
        }
        auto end = std::find_if(run, linkRows.end(), [](const EditorLinkRow& r) { return !r.isLink; });
        std::stable_sort(run, end, [&](const EditorLinkRow& a, const EditorLinkRow& b) {
            return increasing ? key(a) < key(b) : key(a) > key(b);
        });
        run = end;
    }
    fillLinkTable();
    // Row numbers have changed through sorting, so the row of the current link is searched again
    // instead of being kept.
    selectCurrentLinkRow(false);
}

// Opens a link in the panes: the image whose group the row belongs to goes left, its partner
// right. The choice of row thus decides the sides. Headings and rows out of range are ignored.
void KeypointEditorDialog::on_linkView_doubleClicked(const QModelIndex& index)
{
    const int row = index.row();
    if (row < 0 || row >= int(linkRows.size()) || !linkRows[std::size_t(row)].isLink) return;
    // Done while the point rows still describe the previous link, whose points carry the marks.
    clearPointMarks(false);
    // Rectangles marked for another pair mean nothing on the new images; opening the same row
    // again keeps them.
    if (row != openedLinkRow) clearMarkedAreas();
    openedLinkRow = selectedLinkRow = row;
    requestedLeft = linkRows[std::size_t(row)].image;
    requestedRight = linkRows[std::size_t(row)].otherImage;
    applyRequestedImages();
    onlinkView_sortIndicatorChanged(0, Qt::AscendingOrder);
    repaintPanes();
    delLinkButton->setEnabled(currentLink >= 0);
    selectLinkRow(row);
}

void KeypointEditorDialog::on_tabWidget_currentChanged(int)
{
    // Moving, adding or deleting points changes a link's count and deviation without touching the
    // link table, so it is brought up to date when the tabs are switched.
    buildLinkRows();
    fillLinkTable();
    onlinkView_sortIndicatorChanged(0, Qt::AscendingOrder);
    if (openedLinkRow < 0 || openedLinkRow != selectedLinkRow) selectCurrentLinkRow(true);
    delLinkButton->setEnabled(currentLink >= 0);
    if (tabWidget->currentWidget() == keypointSheet) {
        const auto number = [](int image) { return image >= 0 ? QString::number(image + 1) : QStringLiteral("-"); };
        cpInfoLabel->setText(tr("Kontrollpunkte Bild %1 und %2").arg(number(shownLeft), number(shownRight)));
    }
}

// ---- The control-point table ----

int KeypointEditorDialog::findCurrentLink()
{
    // Looks up the pair of the two shown images in either stored order and records the order as a
    // side effect. A pair stored as 1 and 4 while 4 is on the left sets swapped, and the point
    // table then exchanges its two position columns. Returns -1 without a match.
    swapped = false;
    if (!pairs) return -1;
    for (int i = 0; i < int(pairs->pairs.size()); ++i) {
        const ImagePair& p = *pairs->pairs[std::size_t(i)];
        if (p.imageA == shownLeft && p.imageB == shownRight) return i;
        if (p.imageA == shownRight && p.imageB == shownLeft) {
            swapped = true;
            return i;
        }
    }
    return -1;
}

// Copies the current link's points into rows, marks included, so a selection survives the rebuild.
// It also looks up currentLink again, which makes it the way to refresh that index after links
// were added or erased.
void KeypointEditorDialog::buildPointRows()
{
    pointRows.clear();
    currentLink = findCurrentLink();
    if (currentLink < 0) return;
    const ImagePair& p = *pairs->pairs[std::size_t(currentLink)];
    for (int i = 0; i < p.pointCount(); ++i) {
        const ControlPoint& c = p.points[std::size_t(i)];
        EditorPointRow row;
        row.link = currentLink;
        row.point = i;
        row.xa = c.xA;
        row.ya = c.yA;
        row.xb = c.xB;
        row.yb = c.yB;
        row.residual = c.residual;
        row.current = (c.flags & currentMark) ? 1 : 0;
        row.selected = (c.flags & selectedMark) ? 1 : 0;
        pointRows.push_back(row);
    }
}

// Refills the table in the order of pointRows, so table row and list position agree afterwards.
// Selecting the current row fires the selection slots, which write the marks again.
void KeypointEditorDialog::fillPointTable()
{
    if (pointModel->rowCount() > 1) pointModel->removeRows(1, pointModel->rowCount() - 1);
    pointModel->setRowCount(int(pointRows.size()));
    int currentRow = -1;
    bool anySelected = false;
    for (int i = 0; i < int(pointRows.size()); ++i) {
        auto* first = new QStandardItem(QString::number(pointRows[std::size_t(i)].point + 1));
        // The zero-based point index, stored with the row. It is the means of getting from a
        // sorted table row back to the point, since the displayed number is one higher.
        first->setData(pointRows[std::size_t(i)].point, Qt::UserRole);
        pointModel->setItem(i, 0, first);
        updatePointRowCells(i, i);
        if (pointRows[std::size_t(i)].current) currentRow = i;
        anySelected = anySelected || pointRows[std::size_t(i)].selected;
    }
    kpView->resizeColumnsToContents();
    if (currentRow >= 0)
        kpView->selectRow(currentRow);
    else
        kpView->clearSelection();
    // The warning about too few points also shows when the two images have no link, as the list is
    // then empty.
    keypointNumberLabel->setVisible(pointRows.size() < 3);
    delCPButton->setEnabled(anySelected);
}

// Takes two positions: the table row to write and the entry of pointRows to read. Callers that
// find a table row through its stored point index pass different sources for them.
void KeypointEditorDialog::updatePointRowCells(int tableRow, int i)
{
    const EditorPointRow& r = pointRows[std::size_t(i)];
    // The left column belongs to the left pane, whichever end of the pair is stored first.
    const double lx = swapped ? r.xb : r.xa, ly = swapped ? r.yb : r.ya;
    const double rx = swapped ? r.xa : r.xb, ry = swapped ? r.ya : r.yb;
    pointModel->setItem(tableRow, 1, new QStandardItem(QString::asprintf("[%d/%d]", roundToInt(lx), roundToInt(ly))));
    pointModel->setItem(tableRow, 2, new QStandardItem(QString::asprintf("[%d/%d]", roundToInt(rx), roundToInt(ry))));
    auto* dev = new QStandardItem(r.residual > 0 ? userNumber(r.residual) + QLatin1Char('%') : QStringLiteral("-"));
    dev->setForeground(deviationColour(r.residual));
    pointModel->setItem(tableRow, 3, dev);
}

// Sorts the rows themselves and refills the table from them. The position columns compare the x
// coordinate alone, and equal values keep their former order.
void KeypointEditorDialog::onkpView_sortIndicatorChanged(int, Qt::SortOrder)
{
    const int column = kpView->horizontalHeader()->sortIndicatorSection();
    const bool increasing = kpView->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
    const bool s = swapped;
    const auto key = [column, s](const EditorPointRow& r) {
        switch (column) {
        case 0: return double(r.point);
        case 1: return s ? r.xb : r.xa;
        case 2: return s ? r.xa : r.xb;
        default: return r.residual;
        }
    };
    std::stable_sort(pointRows.begin(), pointRows.end(), [&](const EditorPointRow& a, const EditorPointRow& b) {
        return increasing ? key(a) < key(b) : key(a) > key(b);
    });
    int current = -1;
    // Rows have moved, but a point keeps its index in the link. Remembering that index allows the
    // current point to be marked and scrolled to again after the refill.
    for (const EditorPointRow& r : pointRows)
        if (r.current) current = r.point;
    fillPointTable();
    if (current >= 0) setCurrentPoint(current, true, 3, true);
}

// Finds where a point stands in pointRows after sorting, or -1. Point indices and row positions
// coincide only by chance, so code holding a point index must come through here.
int KeypointEditorDialog::pointRowOf(int point) const
{
    for (int i = 0; i < int(pointRows.size()); ++i)
        if (pointRows[std::size_t(i)].point == point) return i;
    return -1;
}

// Sets or removes the current mark in the row list and in the link's flags, which the renderers
// read. The scroll value works like two bits: 1 brings the point into view on the left, 2 on the
// right, 3 on both sides and 0 on neither.
void KeypointEditorDialog::setCurrentPoint(int point, bool on, int scroll, bool selectRow)
{
    if (point < 0 || point >= int(pointRows.size()) || !pairs) return;
    // The rows all come from one link, so the first one names it. The test above guarantees that
    // there is a first row.
    ImagePair& link = *pairs->pairs[std::size_t(pointRows.front().link)];
    // Taken before the marks are cleared; it prevents the panes from scrolling when the point was
    // current already.
    int previous = -1;
    for (int i = 0; i < link.pointCount(); ++i)
        if (link.points[std::size_t(i)].flags & currentMark) previous = i;
    const int row = pointRowOf(point);
    if (row < 0 || point >= link.pointCount()) return;
    // Clears the mark on the whole link first, so that at most one point is current. Removing a
    // mark touches just the one point.
    if (on)
        for (int i = 0; i < link.pointCount(); ++i) {
            link.points[std::size_t(i)].flags &= std::uint8_t(~currentMark);
            const int r = pointRowOf(i);
            if (r >= 0) pointRows[std::size_t(r)].current = 0;
        }
    pointRows[std::size_t(row)].current = on ? 1 : 0;
    if (on)
        link.points[std::size_t(point)].flags |= currentMark;
    else
        link.points[std::size_t(point)].flags &= std::uint8_t(~currentMark);
    if (scroll != 0 && point != previous) {
        if (scroll == 1 || scroll == 3) leftRenderer->ensureSelectionVisible();
        if (scroll == 2 || scroll == 3) rightRenderer->ensureSelectionVisible();
    }
    repaintPanes();
    if (selectRow)
        for (int i = 0; i < pointModel->rowCount(); ++i)
            if (pointModel->index(i, 0).data(Qt::UserRole).toInt() == point) {
                // Selecting the row calls the table's slots, which call this method again with
                // selectRow false, and that ends the recursion.
                kpView->selectRow(i);
                kpView->selectionModel()->setCurrentIndex(pointModel->index(i, 0), QItemSelectionModel::NoUpdate);
                break;
            }
}

// Keeps the row and the point's flag in step. Unlike the current mark it leaves other points
// alone, so several can be selected together.
void KeypointEditorDialog::setPointSelected(int point, bool on)
{
    if (point < 0 || point >= int(pointRows.size()) || !pairs) return;
    const int row = pointRowOf(point);
    if (row < 0) return;
    EditorPointRow& r = pointRows[std::size_t(row)];
    r.selected = on ? 1 : 0;
    ControlPoint& c = pairs->pairs[std::size_t(r.link)]->points[std::size_t(point)];
    if (on)
        c.flags |= selectedMark;
    else
        c.flags &= std::uint8_t(~selectedMark);
    repaintPanes();
}

// Removes both marks from the rows and from the working copy. The caller decides about the table's
// own selection, because clearing that fires the selection slot.
void KeypointEditorDialog::clearPointMarks(bool clearTableSelection)
{
    if (pairs)
        for (EditorPointRow& r : pointRows) {
            if (!r.current && !r.selected) continue;
            r.current = r.selected = 0;
            // The rows hold plain indices; checking both against the lists keeps a row that
            // outlived its link or point from reaching past the end.
            if (r.link < int(pairs->pairs.size()) && r.point < pairs->pairs[std::size_t(r.link)]->pointCount())
                pairs->pairs[std::size_t(r.link)]->points[std::size_t(r.point)].flags &=
                    std::uint8_t(~(currentMark | selectedMark));
        }
    if (clearTableSelection) kpView->clearSelection();
}

// Carries the table's selection over to the point marks. Deselected rows are handled first, so the
// current mark set for a newly selected row is not removed again.
void KeypointEditorDialog::onkpView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    for (const QModelIndex& index : deselected.indexes()) {
        // A selection lists the cells of a row one by one, and the point index is stored in the
        // first column; the other cells would repeat the work without an index.
        if (index.column() != 0) continue;
        const int point = index.data(Qt::UserRole).toInt();
        setPointSelected(point, false);
        setCurrentPoint(point, false, 0, false);
    }
    const QModelIndex current = kpView->currentIndex();
    for (const QModelIndex& index : selected.indexes()) {
        if (index.column() != 0) continue;
        const int point = index.data(Qt::UserRole).toInt();
        setPointSelected(point, true);
        // Of several newly selected rows, the one holding the table's current index becomes the
        // current point; the others are merely selected.
        if (current.isValid() && pointModel->index(current.row(), 0).data(Qt::UserRole).toInt() == point)
            setCurrentPoint(point, true, 3, false);
    }
    delCPButton->setEnabled(std::any_of(pointRows.begin(), pointRows.end(),
                                        [](const EditorPointRow& r) { return r.selected != 0; }));
}

void KeypointEditorDialog::onkpView_currentChanged(const QModelIndex& current, const QModelIndex&)
{
    // Set by refillPoints: while rows are being replaced, the table's current index wanders
    // without the user having chosen a point.
    if (suppressCurrent) return;
    if (!current.isValid()) {
        setCurrentPoint(0, false, 0, false);
        return;
    }
    setCurrentPoint(pointModel->index(current.row(), 0).data(Qt::UserRole).toInt(), true, 3, false);
    // Mode 1 is the area tool. Picking a point in the table means working on single points, so the
    // tool changes along with it.
    if (leftRenderer->pointer.mode == 1) switchToPointTool();
    repaintPanes();
}

// The guard keeps the two toggled slots from answering these calls, as each would switch the other
// button in turn. The mode, the remembered choice and the marked areas are therefore set here
// directly.
void KeypointEditorDialog::switchToPointTool()
{
    toolGuard = true;
    areaButton->setChecked(false);
    pointButton->setChecked(true);
    toolGuard = false;
    areaToolChosen = false;
    leftRenderer->pointer.mode = rightRenderer->pointer.mode = 0;
    clearMarkedAreas();
}

void KeypointEditorDialog::onkpView_DEL() { deleteSelectedPoints(); }

void KeypointEditorDialog::on_delCPButton_clicked() { deleteSelectedPoints(); }

void KeypointEditorDialog::deleteSelectedPoints()
{
    std::vector<int> list;
    int firstRow = -1;
    const QModelIndexList rows = kpView->selectionModel()->selectedRows(0);
    for (const QModelIndex& index : rows) {
        if (firstRow < 0) firstRow = index.row();
        list.push_back(index.data(Qt::UserRole).toInt());
    }
    // removePoints works from the back of the list and relies on ascending order.
    std::sort(list.begin(), list.end());
    removePoints(list);
    if (leftRenderer->pointer.mode == 1) {
        clearMarkedAreas();
        repaintPanes();
    } else if (!rows.isEmpty()) {
        if (pointModel->rowCount() > 0 && !pointRows.empty())
            kpView->selectRow(std::min(firstRow, int(pointRows.size()) - 1));
        else
            repaintPanes();
    }
}

// Expects ascending point indices and removes from the highest down, since each removal shifts the
// points behind it: with 2 and 5, taking 2 first would turn 5 into 4. The rows keep the old
// numbering until the refill at the end.
void KeypointEditorDialog::removePoints(std::vector<int> list)
{
    if (!pairs) return;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const int row = pointRowOf(*it);
        if (row < 0) continue;
        ImagePair& link = *pairs->pairs[std::size_t(pointRows[std::size_t(row)].link)];
        if (*it >= link.pointCount()) continue;
        link.removeControlPoint(*it);
        // The stored deviation no longer describes the remaining points; -1 makes the table show a
        // dash until a new value is computed.
        link.rmsResidual = -1.0;
        pairs->modified = true;
    }
    if (currentLink >= 0 && currentLink < int(pairs->pairs.size()) &&
        pairs->pairs[std::size_t(currentLink)]->pointCount() == 0) {
        // A link without points is erased. Later links move down by one, so the stored indices,
        // those in the renderers included, are dropped instead of silently naming a neighbour.
        pairs->pairs.erase(pairs->pairs.begin() + currentLink);
        pairs->modified = true;
        currentLink = openedLinkRow = -1;
        leftRenderer->pairIndex = rightRenderer->pairIndex = -1;
    } else if (currentLink < 0) {
        openedLinkRow = -1;
        leftRenderer->pairIndex = rightRenderer->pairIndex = -1;
    }
    refillPoints();
}

// The point rows rebuilt from the current link, the table refilled in its sort order.
void KeypointEditorDialog::refillPoints()
{
    buildPointRows();
    kpView->setEnabled(false);
    // Keeps the current index, which changes as rows are replaced, from being taken as the user's
    // choice of a point.
    suppressCurrent = true;
    onkpView_sortIndicatorChanged(0, Qt::AscendingOrder);
    suppressCurrent = false;
    kpView->setEnabled(true);
    kpView->clearSelection();
    repaintPanes();
}

// ---- Image strips and panes ----

void KeypointEditorDialog::fillImageStrips()
{
    const int n = int(panorama->images.size());
    leftImgRow->setColumnCount(n);
    rightImgRow->setColumnCount(n);
    for (int i = 0; i < n; ++i) {
        const norv::ImageEntry* e = panorama->images[std::size_t(i)];
        // Prefers the loaded image and falls back to the working image; the pane renderers make
        // the same choice. With neither, the tooltip shows the number and an empty name.
        const norv::PanoImage* source = e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
        QString name;
        if (source) name = QString::fromStdU16String(source->files.source.path).section(QLatin1Char('/'), -1);
        const QString tip = QStringLiteral("#%1 (%2)").arg(i + 1).arg(name);
        const norv::PanoImage* preview = e->thumbnail ? e->thumbnail.get() : e->workingImage.get();
        QTableWidgetItem* item = makeImageStripItem(preview, tip, leftImgRow, i + 1);
        // A table item can belong to one table alone, so the right strip receives a copy.
        rightImgRow->setItem(0, i, item->clone());
        leftImgRow->setItem(0, i, item);
    }
}

// Composes the icon in a picture of the strip's icon size. An image without pixels in memory still
// yields a grey tile with its number, so strip columns and image indices stay aligned.
QTableWidgetItem* KeypointEditorDialog::makeImageStripItem(const norv::PanoImage* preview, const QString& tip,
                                                           QTableWidget* view, int number)
{
    const int w = view->iconSize().width(), h = view->iconSize().height();
    // The columns by which the icon is wider than high, 80 - 76 = 4 here; they stay transparent
    // and leave a square tile to their right.
    const int e = std::max(0, w - h);
    QImage picture(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = x < e ? 0x00303030u : 0xFF303030u;
    }
    if (preview && preview->hasMemory()) drawImageThumbnail(panorama->colourContext.get(), *preview, picture, 0xFF303030u, e);
    drawThumbnailNumber(picture, smallFont, e, number);
    auto* item = new QTableWidgetItem(QIcon(QPixmap::fromImage(picture)), QString());
    item->setToolTip(tip);
    return item;
}

void KeypointEditorDialog::on_leftImgRow_currentCellChanged(int, int currentColumn, int, int previousColumn)
{
    // Skips a change that keeps the column when that image is on show already. reshowCurrentPair
    // passes -1 as the previous column to get past this test.
    if (currentColumn == previousColumn && currentColumn == shownLeft) return;
    requestedLeft = currentColumn;
    applyRequestedImages();
    // applyRequestedImages looks up the link only when an image changed, so it is done again here,
    // before the tab change and the row search make use of it.
    currentLink = findCurrentLink();
    tabWidget->setCurrentWidget(linkSheet);
    buildLinkRows();
    fillLinkTable();
    selectCurrentLinkRow(false);
    delLinkButton->setEnabled(currentLink >= 0);
    repaintPanes();
}

// The counterpart for the right pane, with the same order of steps.
void KeypointEditorDialog::on_rightImgRow_currentCellChanged(int, int currentColumn, int, int previousColumn)
{
    if (currentColumn == previousColumn && currentColumn == shownRight) return;
    requestedRight = currentColumn;
    applyRequestedImages();
    currentLink = findCurrentLink();
    tabWidget->setCurrentWidget(linkSheet);
    buildLinkRows();
    fillLinkTable();
    selectCurrentLinkRow(false);
    delLinkButton->setEnabled(currentLink >= 0);
    repaintPanes();
}

// Brings the panes in line with requestedLeft and requestedRight: it swaps pixel memory, hands the
// images to the renderers, moves the strips along and rebuilds the point rows. An index out of
// range empties its pane and is stored as -1.
void KeypointEditorDialog::applyRequestedImages()
{
    const int n = int(panorama->images.size());
    const auto valid = [n](int i) { return i >= 0 && i < n ? i : -1; };
    // Pixels that cannot come back from a cache stay in memory: releasing them would lose them.
    const auto release = [this, valid](int i) {
        if (valid(i) < 0) return;
        const norv::PanoImage* image = panorama->images[std::size_t(i)]->loadedImage.get();
        if (image && !image->files.sourceCache.path.empty()) panorama->releaseImagePixels(i);
    };
    bool changedImage = false;
    if (requestedLeft != shownLeft) {
        // An image about to appear on the other side is kept. Going from images 1 and 2 to 2 and 3
        // frees 1 here; below, 2 is spared because shownLeft already holds its new value, and just
        // 3 has to be loaded.
        if (shownLeft >= 0 && shownLeft != requestedRight) release(shownLeft);
        shownLeft = valid(requestedLeft);
        panorama->reloadImagePixels(shownLeft);
        changedImage = true;
    }
    if (requestedRight != shownRight) {
        if (shownRight >= 0 && shownRight != shownLeft) release(shownRight);
        shownRight = valid(requestedRight);
        panorama->reloadImagePixels(shownRight);
        changedImage = true;
    }
    const auto imageOf = [this](int i) -> const norv::PanoImage* {
        if (i < 0) return nullptr;
        const norv::ImageEntry* e = panorama->images[std::size_t(i)];
        return e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
    };
    // Either shown image lacking keypoints is enough to start the analysis.
    const bool noKeypoints = (shownLeft >= 0 && panorama->images[std::size_t(shownLeft)]->keypoints.empty()) ||
                             (shownRight >= 0 && panorama->images[std::size_t(shownRight)]->keypoints.empty());
    if (noKeypoints) panorama->analyseImages();
    for (auto* r : {leftRenderer.get(), rightRenderer.get()}) {
        const int index = r == leftRenderer.get() ? shownLeft : shownRight;
        const norv::PanoImage* image = imageOf(index);
        const bool newImage = r->image != image;
        r->image = image;
        r->imageIndex = index;
        if (newImage) {
            // A half-finished point is given in pixels of the former image and would land on an
            // unrelated spot in the new one; -1 stands for none.
            r->pointer.pendingPoint[0] = r->pointer.pendingPoint[1] = -1;
            r->updateScrollBars();
        }
    }
    {
        // Moving the strips' current cells would otherwise call the slots that lead back into this
        // method.
        const QSignalBlocker a(leftImgRow), b(rightImgRow);
        leftImgRow->setCurrentCell(0, shownLeft);
        rightImgRow->setCurrentCell(0, shownRight);
    }
    if (changedImage) {
        buildPointRows();
        onkpView_sortIndicatorChanged(0, Qt::AscendingOrder);
        // buildPointRows has just determined currentLink, so the renderers receive the index that
        // matches the images now shown.
        leftRenderer->pairIndex = rightRenderer->pairIndex = currentLink;
    }
}

// Gives both panes one common scale, either the fitted one or that of zoomIndex. The renderers
// take the reciprocal, image pixels per screen pixel.
void KeypointEditorDialog::applyZoom()
{
    if (!leftRenderer || !rightRenderer) return;
    double a = 1.0;
    if (fitMode) {
        fitButton->setChecked(true);
        bool any = false;
        double fit = 100.0;
        for (auto* r : {leftRenderer.get(), rightRenderer.get()}) {
            if (!r->image || r->image->width() <= 0 || r->image->height() <= 0) continue;
            const ScrollCanvasWidget* c = r == leftRenderer.get() ? leftImgPanel : rightImgPanel;
            // The smallest ratio over both images and both directions wins, so the two pictures
            // fit completely at the same scale. Without an image the scale stays at 1.
            fit = std::min({fit, double(c->viewport()->width()) / r->image->width(),
                            double(c->viewport()->height()) / r->image->height()});
            any = true;
        }
        if (any) {
            a = fit;
            zoomIndex = 29;
            // Finds the first step smaller than the fitted scale, as a starting point for the zoom
            // buttons. A fit of 0.4 gives index 17 (one third), so zooming in from there leads to
            // index 16, one half.
            for (int i = 0; i <= 29; ++i)
                if (zoomScale(i) < a) {
                    zoomIndex = i;
                    break;
                }
        }
    } else {
        a = zoomScale(zoomIndex);
        fitButton->setChecked(false);
    }
    leftRenderer->setZoom(1.0 / a);
    rightRenderer->setZoom(1.0 / a);
    zoomLabel->setText(tr("Ansicht: %1%").arg(int(a * 100 + 0.5)));
    leftRenderer->updateScrollBars();
    rightRenderer->updateScrollBars();
}

// A negative step enlarges, because low indices stand for large scales, and 0 means original size,
// index 15. The limits 1 and 30 correspond to 1500% and one sixteenth. Manual zooming ends the
// fitted mode.
void KeypointEditorDialog::zoomBy(int step)
{
    fitButton->setChecked(false);
    fitMode = false;
    if (step < 0 && zoomIndex > 1) --zoomIndex;
    if (step > 0 && zoomIndex < 30) ++zoomIndex;
    if (step == 0) zoomIndex = 15;
    applyZoom();
    // Changing the scale can push the marked point out of view, so both panes bring it back.
    leftRenderer->ensureSelectionVisible();
    rightRenderer->ensureSelectionVisible();
    repaintPanes();
}

void KeypointEditorDialog::on_zoomInButton_clicked() { zoomBy(-1); }

void KeypointEditorDialog::on_zoomOutButton_clicked() { zoomBy(1); }

void KeypointEditorDialog::on_rSizeButton_clicked() { zoomBy(0); }

void KeypointEditorDialog::on_fitButton_clicked()
{
    fitMode = fitButton->isChecked();
    applyZoom();
    repaintPanes();
}

// Point and area button behave as a pair: releasing one presses the other, so one tool is chosen
// at a time. The guard stops the second button's slot from answering the change made here.
void KeypointEditorDialog::on_pointButton_toggled(bool)
{
    if (toolGuard) return;
    const bool p = pointButton->isChecked();
    leftRenderer->pointer.mode = rightRenderer->pointer.mode = p ? 0 : 1;
    areaToolChosen = !p;
    toolGuard = true;
    areaButton->setChecked(!p);
    toolGuard = false;
    repaintPanes();
}

// The mirror image of the point button's slot. The constructor also calls it directly to restore
// the remembered tool.
void KeypointEditorDialog::on_areaButton_toggled(bool)
{
    if (toolGuard) return;
    const bool a = areaButton->isChecked();
    leftRenderer->pointer.mode = rightRenderer->pointer.mode = a ? 1 : 0;
    areaToolChosen = a;
    toolGuard = true;
    pointButton->setChecked(!a);
    toolGuard = false;
    repaintPanes();
}

// Queues the repaints, so several calls within one operation cost a single redraw.
void KeypointEditorDialog::repaintPanes()
{
    leftImgPanel->viewport()->update();
    rightImgPanel->viewport()->update();
}

// Four values of -1 stand for no area, which is what addPointsInMarkedAreas tests for.
void KeypointEditorDialog::clearMarkedAreas()
{
    for (auto* r : {leftRenderer.get(), rightRenderer.get()})
        if (r) std::fill(std::begin(r->pointer.area), std::end(r->pointer.area), -1);
}

// Feeds the viewports' mouse events to the renderer of the same side and turns the wheel into
// zooming. Returning false lets the canvas handle the event as well; true ends it here.
bool KeypointEditorDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool leftView = watched == leftImgPanel->viewport(), rightView = watched == rightImgPanel->viewport();
    if (leftView || rightView) {
        norv::EditorRenderer* r = leftView ? leftRenderer.get() : rightRenderer.get();
        QWidget* viewport = leftView ? leftImgPanel->viewport() : rightImgPanel->viewport();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            norv::DirtyRect dirty;
            if (event->type() == QEvent::MouseButtonPress) {
                const int button = m->button() == Qt::LeftButton    ? norv::ButtonLeft
                                   : m->button() == Qt::RightButton ? norv::ButtonRight
                                                                    : 0;
                r->mousePress(m->pos().x(), m->pos().y(), dirty, button);
            } else {
                int state = 0;
                if (m->modifiers() & Qt::ShiftModifier) state |= norv::ModShift;
                if (m->modifiers() & Qt::ControlModifier) state |= norv::ModCtrl;
                if (m->buttons() & Qt::LeftButton) state |= norv::ModLeftHeld;
                if (m->buttons() & Qt::RightButton) state |= norv::ModRightHeld;
                r->mouseMove(m->pos().x(), m->pos().y(), dirty, state);
            }
            // The rectangle's right and bottom edges are part of it, hence the added 1: from 10 to
            // 19 makes a width of 10. Just this part is redrawn, which keeps dragging quick.
            if (dirty.wanted()) viewport->repaint(QRect(dirty.left, dirty.top, dirty.right - dirty.left + 1,
                                                        dirty.bottom - dirty.top + 1));
            return false;
        }
        case QEvent::MouseButtonRelease:
            r->mouseRelease();
            return false;
        case QEvent::MouseButtonDblClick:
            // Consumed, so neither the renderer nor the canvas sees the second press of a double
            // click.
            return true;
        case QEvent::Leave:
            r->pointer.mouseOver = false;
            viewport->repaint();
            return false;
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(event);
            // Zooming while a button is held would move the picture under a running drag.
            if (w->buttons() & (Qt::LeftButton | Qt::RightButton)) return false;
            if (w->angleDelta().isNull()) return true;
            // Fine-grained wheels and touchpads send fractions of the usual 120 per notch. They
            // are summed up: three events of 40 make one zoom step, at the third. The sum is then
            // reset, so a single large event also makes one step.
            wheelAccumulator += w->angleDelta().y();
            if (wheelAccumulator >= 120) {
                wheelAccumulator = 0;
                on_zoomInButton_clicked();
            } else if (wheelAccumulator <= -120) {
                wheelAccumulator = 0;
                on_zoomOutButton_clicked();
            }
            return true;
        }
        case QEvent::Resize:
            // In fitted mode the scale depends on the viewport's size; otherwise this renews the
            // scroll bar ranges.
            applyZoom();
            return false;
        default:
            return false;
        }
    }
    if ((watched == leftImgPanel || watched == rightImgPanel) && event->type() == QEvent::KeyPress)
        nudgeWithArrowKey(static_cast<QKeyEvent*>(event), watched == rightImgPanel);
    return false;
}

// Moves the current point of the link by one image pixel in the focused pane, or the pane's
// half-finished point when none is current. Other keys are ignored.
void KeypointEditorDialog::nudgeWithArrowKey(QKeyEvent* event, bool rightPane)
{
    if (currentLink < 0 || !pairs) return;
    const int image = rightPane ? shownRight : shownLeft;
    norv::EditorRenderer* r = rightPane ? rightRenderer.get() : leftRenderer.get();
    const ImagePair& link = *pairs->pairs[std::size_t(currentLink)];
    int point = -1;
    for (int i = 0; i < link.pointCount(); ++i)
        if (link.points[std::size_t(i)].flags & currentMark) point = i;
    int dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return;
    }
    if (point >= 0 && image >= 0) {
        const ControlPoint& c = link.points[std::size_t(point)];
        double x, y;
        // When an image is linked with itself, both ends carry the same image index and the pane
        // decides: the left one holds the first end.
        const bool firstEnd = link.imageA == link.imageB ? !rightPane : link.imageA == image;
        if (firstEnd) {
            x = c.xA;
            y = c.yA;
        } else if (link.imageB == image) {
            x = c.xB;
            y = c.yB;
        } else {
            return;
        }
        movePoint(point, image, x + dx, y + dy, !rightPane);
        int at[2];
        r->pointer.warpCursorToPoint(point, at);
        return;
    }
    double* m = r->pointer.pendingPoint;
    if (image < 0 || !r->image || m[0] < 0 || m[1] < 0) return;
    // Each step is taken while it stays inside the picture, so the mark stops at 0 and at width -
    // 1 or height - 1.
    if (dx < 0 && m[0] > 0) m[0] -= 1;
    if (dy < 0 && m[1] > 0) m[1] -= 1;
    if (dx > 0 && m[0] < r->image->width() - 1) m[0] += 1;
    if (dy > 0 && m[1] < r->image->height() - 1) m[1] += 1;
    (rightPane ? rightImgPanel : leftImgPanel)->viewport()->update();
}

// Moves one end of a point in both the row and the working copy. Called for each step of a drag,
// it rewrites the point's table cells in place and does not sort, so the row stays where it is.
void KeypointEditorDialog::movePoint(int point, int image, double x, double y, bool leftPane)
{
    const int row = pointRowOf(point);
    if (row < 0 || !pairs) {
        (image == shownLeft ? leftImgPanel : rightImgPanel)->viewport()->update();
        return;
    }
    EditorPointRow& r = pointRows[std::size_t(row)];
    ImagePair& link = *pairs->pairs[std::size_t(r.link)];
    ControlPoint& c = link.points[std::size_t(point)];
    const bool self = link.imageA == link.imageB;
    // The image index tells which end is meant, except for an image linked with itself, where the
    // pane has to decide.
    const bool firstEnd = self ? leftPane : link.imageA == image;
    if (firstEnd) {
        r.xa = c.xA = x;
        r.ya = c.yA = y;
    } else {
        r.xb = c.xB = x;
        r.yb = c.yB = y;
    }
    // The old deviation belonged to the old position; both the point and its link go back to
    // unknown.
    r.residual = c.residual = -1.0;
    link.rmsResidual = -1.0;
    pairs->modified = true;
    for (int i = 0; i < pointModel->rowCount(); ++i)
        if (pointModel->index(i, 0).data(Qt::UserRole).toInt() == point) updatePointRowCells(i, row);
    if (self)
        (leftPane ? leftImgPanel : rightImgPanel)->viewport()->update();
    else
        (image == shownLeft ? leftImgPanel : rightImgPanel)->viewport()->update();
}

// Receives the renderers' events. The meaning of the values depends on the code: for 0 they are
// point, on or off, and scroll sides; for 1 point, image, x, y and left pane. The count is tested
// before they are read.
void KeypointEditorDialog::editorEvent(norv::EditorRenderer*, int code, const double* v, int count)
{
    switch (code) {
    case 0:
        if (count >= 3) setCurrentPoint(int(v[0]), v[1] != 0, int(v[2]), true);
        break;
    case 1:
        if (count >= 5) movePoint(int(v[0]), int(v[1]), v[2], v[3], v[4] != 0);
        break;
    case 3: {
        const double* l = leftRenderer->pointer.pendingPoint;
        const double* r = rightRenderer->pointer.pendingPoint;
        // A point needs its position in both pictures; after the first click nothing is added yet
        // and the pending mark stays.
        if (l[0] < 0 || r[0] < 0 || shownLeft < 0 || shownRight < 0 || !pairs) break;
        norv::QMRegistration::ControlPointSelection s;
        s.imageA = shownLeft;
        s.imageB = shownRight;
        s.xA = l[0];
        s.yA = l[1];
        s.xB = r[0];
        s.yB = r[1];
        // Clear the other marks first: one current point per link.
        const int link = pairs->findOrAddPair(shownLeft, shownRight);
        for (ControlPoint& c : pairs->pairs[std::size_t(link)]->points) c.flags &= std::uint8_t(~currentMark);
        // The new point arrives with both marks set; the row rebuild copies them, and the table
        // then selects and shows the point.
        pairs->addPoint(s, false, currentMark | selectedMark);
        leftRenderer->pointer.pendingPoint[0] = leftRenderer->pointer.pendingPoint[1] = -1;
        rightRenderer->pointer.pendingPoint[0] = rightRenderer->pointer.pendingPoint[1] = -1;
        buildPointRows();
        onkpView_sortIndicatorChanged(0, Qt::AscendingOrder);
        // The first point between two images creates a new link, so the renderers need the index
        // just found by buildPointRows.
        leftRenderer->pairIndex = rightRenderer->pairIndex = currentLink;
        delLinkButton->setEnabled(currentLink >= 0);
        repaintPanes();
        break;
    }
    case 4:
        clearPointMarks(true);
        break;
    case 6:
        addPointsInMarkedAreas();
        break;
    case 8:
        if (count >= 6) {
            const int area[4] = {int(v[2]), int(v[3]), int(v[4]), int(v[5])};
            selectPointsInArea(area, int(v[0]));
        }
        break;
    default:
        break;
    }
}

// Selects the points that have an end inside the rectangle on the given image, edges included, and
// deselects the others. The corners may come in either order, depending on the direction of the
// drag.
void KeypointEditorDialog::selectPointsInArea(const int a[4], int image)
{
    if (pointRows.empty() || !pairs) return;
    const int x0 = std::min(a[0], a[2]), x1 = std::max(a[0], a[2]);
    const int y0 = std::min(a[1], a[3]), y1 = std::max(a[1], a[3]);
    ImagePair& link = *pairs->pairs[std::size_t(pointRows.front().link)];
    QItemSelection on, off;
    for (int i = 0; i < int(pointRows.size()); ++i) {
        EditorPointRow& r = pointRows[std::size_t(i)];
        const bool inA = image == link.imageA && x0 <= r.xa && r.xa <= x1 && y0 <= r.ya && r.ya <= y1;
        const bool inB = image == link.imageB && x0 <= r.xb && r.xb <= x1 && y0 <= r.yb && r.yb <= y1;
        r.selected = inA || inB ? 1 : 0;
        ControlPoint& c = link.points[std::size_t(r.point)];
        c.flags = r.selected ? std::uint8_t(c.flags | selectedMark) : std::uint8_t(c.flags & ~selectedMark);
        if (r.current) c.flags &= std::uint8_t(~currentMark);
    }
    // Collects the table rows in two selections and applies each in one go, so the selection slot
    // runs per group and not per point.
    for (int t = 0; t < pointModel->rowCount(); ++t) {
        const int row = pointRowOf(pointModel->index(t, 0).data(Qt::UserRole).toInt());
        if (row < 0) continue;
        (pointRows[std::size_t(row)].selected ? on : off)
            .select(pointModel->index(t, 0), pointModel->index(t, 3));
    }
    kpView->selectionModel()->select(on, QItemSelectionModel::Select);
    kpView->selectionModel()->select(off, QItemSelectionModel::Deselect);
    repaintPanes();
}

// ---- Operations on links ----

bool KeypointEditorDialog::alignmentIsGood() { return norv::alignmentIsGood(*panorama); }

// The working copy into the panorama; the stage drops to "matched" when it was edited.
void KeypointEditorDialog::writeBack()
{
    // From here until newWorkingCopy there is no working copy, so a caller has to follow up with
    // refreshAfterWriteBack before anything is edited or shown.
    pairs->removeEmptyPairs();
    pairs->copyFrom(pairs->pairs, panorama->matchGraph.pairs);
    // Read before the copy that holds the flag is destroyed.
    const bool modified = pairs->modified;
    dropWorkingCopy();
    if (modified && panorama->state) panorama->state->stage = 3;
}

// The engine may have changed points, deviations and links, so a new copy is taken and both row
// lists are rebuilt from it.
void KeypointEditorDialog::refreshAfterWriteBack()
{
    changed = false;
    newWorkingCopy();
    buildLinkRows();
    fillLinkTable();
    buildPointRows();
    fillPointTable();
}

// Runs both strip slots with the columns already current; the previous column of -1 keeps them
// from returning early. The tables, the renderers' link index and the buttons are then set for the
// new working copy.
void KeypointEditorDialog::reshowCurrentPair()
{
    const int right = rightImgRow->currentColumn(), left = leftImgRow->currentColumn();
    on_rightImgRow_currentCellChanged(0, right, -1, -1);
    on_leftImgRow_currentCellChanged(0, left, -1, -1);
    // The write-back may have dropped empty links before the current one.
    buildPointRows();
    fillPointTable();
    leftRenderer->pairIndex = rightRenderer->pairIndex = currentLink;
    delLinkButton->setEnabled(currentLink >= 0);
    show();
    repaintPanes();
}

void KeypointEditorDialog::updateAlignment(bool optionB, bool keepOrientations)
{
    if (!pairs) return;
    progressBegin(0, this);
    // The alignment works on the panorama's own pairs, so the edits must be in there first. The
    // new deviations come back with the fresh copy taken afterwards.
    writeBack();
    panorama->align(false, optionB, false, keepOrientations);
    refreshAfterWriteBack();
    progressEnd();
    reshowCurrentPair();
    if (norv::hostCallbacks && norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
}

void KeypointEditorDialog::on_alignButton_clicked() { updateAlignment(false, false); }

void KeypointEditorDialog::on_delLinkButton_clicked()
{
    if (currentLink < 0 || !pairs) return;
    // Removes the link from the working copy; the panorama keeps it until the next write-back.
    // Later links move down by one, which makes the stored row and link indices void.
    pairs->pairs.erase(pairs->pairs.begin() + currentLink);
    pairs->modified = true;
    currentLink = openedLinkRow = selectedLinkRow = -1;
    leftRenderer->pairIndex = rightRenderer->pairIndex = -1;
    linkView->selectionModel()->clearSelection();
    buildLinkRows();
    fillLinkTable();
    kpView->clearSelection();
    buildPointRows();
    fillPointTable();
    delLinkButton->setEnabled(currentLink >= 0);
    leftRenderer->pairIndex = rightRenderer->pairIndex = currentLink;
    repaintPanes();
}

void KeypointEditorDialog::on_removeBadButton_clicked()
{
    if (!pairs) return;
    // The third click still runs the removal and then leaves the button disabled, as the count
    // reaches 3 there.
    if (++removeBadCount > 2) removeBadButton->setEnabled(false);
    progressBegin(0, this);
    writeBack();
    norv::removeBadControlPoints(*panorama);
    refreshAfterWriteBack();
    progressEnd();
    reshowCurrentPair();
}

void KeypointEditorDialog::on_newControlPointsButton_clicked()
{
    if (!pairs) return;
    progressBegin(0, this);
    if (pairs->pairs.empty()) {
        progressEnd();
        return;
    }
    // Works on the links of the working copy in place, through plain pointers that stay valid as
    // long as the list keeps its elements. The alignment that follows writes the result back.
    std::vector<ImagePair*> links;
    for (auto& p : pairs->pairs) links.push_back(p.get());
    norv::redistributeControlPoints(*panorama, links, [](double x) {
        if (norv::hostCallbacks && norv::hostCallbacks->progressFraction) norv::hostCallbacks->progressFraction(x);
    });
    progressEnd();
    buildLinkRows();
    fillLinkTable();
    buildPointRows();
    fillPointTable();
    repaintPanes();
    // Set before the alignment, whose write-back reads the flag to decide whether the project's
    // stage has to drop.
    pairs->modified = true;
    updateAlignment(true, true);
}

void KeypointEditorDialog::on_addImgLinksButton_clicked()
{
    if (!pairs) return;
    // The search looks for image pairs the project does not link, under its alignment. A link
    // deleted here stays in the project until the working copy is written back, and would never
    // be looked for: pending edits are written back and aligned first, as every other operation
    // on all links does with them.
    if (pairs->modified) updateAlignment(false, false);
    progressBegin(0, this);
    const norv::ControlPointSet* set = panorama->largestComponent();
    // Counted after pending edits were aligned, so the difference taken at the end reflects the
    // search alone.
    const int before = set ? set->pairCount() : 0;
    std::vector<ImagePair*> found;
    const int count = norv::findFurtherLinks(*panorama, found, [](double x) {
        if (norv::hostCallbacks && norv::hostCallbacks->progressFraction) norv::hostCallbacks->progressFraction(x);
    });
    progressEnd();
    // The engine adds the new links to the panorama's list; the working copy takes them too, so
    // that the write-back keeps them.
    for (const ImagePair* p : found) pairs->pairs.push_back(std::make_unique<ImagePair>(*p));
    if (!found.empty()) pairs->modified = true;
    if (count > 0) updateAlignment(true, false);
    // Fetched again, since the alignment in between can have replaced the set the old pointer
    // named.
    set = panorama->largestComponent();
    // Reports by how many links the largest connected group grew, not how many were found: 12
    // before and 14 after give 2. A group that did not grow, or shrank, leads to the message that
    // nothing could be linked.
    const int added = (set ? set->pairCount() : 0) - before;
    const QString text = added == 1  ? tr("Es wurde eine Bildverknüpfung ergänzt.")
                         : added > 1 ? tr("Es wurden %1 Bildverknüpfungen ergänzt.").arg(added)
                                     : tr("Es konnten keine weiteren Bilder verknüpft werden.");
    askQuestion(this, QMessageBox::Information, tr("Information"), text, QMessageBox::Ok, QMessageBox::Ok);
    buildLinkRows();
    fillLinkTable();
    buildPointRows();
    fillPointTable();
    repaintPanes();
}

// Creates points from the rectangles marked in both panes. With one of them still missing it
// returns and leaves the other standing, so the user can mark the second.
void KeypointEditorDialog::addPointsInMarkedAreas()
{
    int l[4], r[4];
    std::copy(std::begin(leftRenderer->pointer.area), std::end(leftRenderer->pointer.area), l);
    std::copy(std::begin(rightRenderer->pointer.area), std::end(rightRenderer->pointer.area), r);
    // Orders the corners whatever the direction of the drag: 300, 200, 100, 50 becomes 100, 50,
    // 300, 200. Four values of -1 stay as they are and are still recognised below.
    for (int* a : {l, r}) {
        if (a[0] > a[2]) std::swap(a[0], a[2]);
        if (a[1] > a[3]) std::swap(a[1], a[3]);
    }
    const auto none = [](const int* a) { return a[0] == -1 && a[1] == -1 && a[2] == -1 && a[3] == -1; };
    if (none(l) || none(r) || !pairs) return;
    // Areas within one image, or without an image on one side, give no pair to match and are
    // discarded.
    if (shownLeft == shownRight || shownLeft < 0 || shownRight < 0) {
        clearMarkedAreas();
        repaintPanes();
        return;
    }
    progressBegin(0, this);
    matchMarkedAreas(shownLeft, shownRight, l, r);
    progressEnd();
    clearMarkedAreas();
    buildLinkRows();
    fillLinkTable();
    buildPointRows();
    onkpView_sortIndicatorChanged(0, Qt::AscendingOrder);
    leftRenderer->pairIndex = rightRenderer->pairIndex = currentLink;
    delLinkButton->setEnabled(currentLink >= 0);
    kpView->clearSelection();
    repaintPanes();
}

// Tries two ways in turn. Under a good alignment the pair is refined inside the two regions; if
// that is not possible or yields no points, the features inside the regions are matched afresh.
// The points found are then merged into the working copy without doubling existing ones.
void KeypointEditorDialog::matchMarkedAreas(int left, int right, const int la[4], const int ra[4])
{
    const bool good = alignmentIsGood();
    norv::ImageEntry& a = *panorama->images[std::size_t(left)];
    norv::ImageEntry& b = *panorama->images[std::size_t(right)];
    if (a.keypoints.empty() || b.keypoints.empty()) panorama->analyseImages();
    const auto sizeOf = [](const norv::ImageEntry& e) {
        const norv::PanoImage* image = e.loadedImage ? e.loadedImage.get() : e.workingImage.get();
        return image ? norv::ImageSize{image->width(), image->height()} : norv::ImageSize{1, 1};
    };
    const norv::ImageSize sa = sizeOf(a), sb = sizeOf(b);
    const norv::QMMatching::ImageRegion regionA{la[0], la[1], la[2], la[3]};
    const norv::QMMatching::ImageRegion regionB{ra[0], ra[1], ra[2], ra[3]};
    const norv::ControlPointSet* set = panorama->largestComponent();
    norv::logPrintf("RMSER: %.2f", set ? set->rms : -1.0);
    norv::logPrintf("Areas: [%d %d], [%d %d]  --  [%d %d], [%d %d]", la[0], la[1], la[2], la[3], ra[0], ra[1], ra[2],
                    ra[3]);
    ImagePair result;
    bool found = false;
    if (good) {
        result.imageA = left;
        result.imageB = right;
        // A refinement that succeeds without points counts as a failure and leads to feature
        // matching.
        found = panorama->refinePair(result, &regionA, &regionB, {}, 0.02) && result.pointCount() > 0;
    }
    if (!found && panorama->presets) {
        // Feature matching between the two areas alone: keypoints outside them take no part.
        const std::vector<norv::QMMatching::KeypointList*> lists{&a.keypoints, &b.keypoints};
        norv::QMMatching::matchImagePairs(*panorama->presets, lists, {regionA, regionB}, {0.0, 1.0, 1.0}, {});
        const int sizeA[2] = {sa.width, sa.height}, sizeB[2] = {sb.width, sb.height};
        ImagePair fresh;
        // The lists were passed as left and right, so 0 and 1 make the left image the first end of
        // the points, the same as in the refined result.
        fresh.init(lists, 0, 1, sizeA, sizeB, a.params.focalLengthPixels(sa), b.params.focalLengthPixels(sb),
                   norv::countPairMatches(lists, 0, 1), a.params.distortion.get(), b.params.distortion.get());
        // Comes after init, which takes its matches from these lists.
        norv::QMMatching::releaseMatchSlots(lists);
        fresh.ransacFilter(false, panorama->settings->lensMode == 4, *panorama->presets);
        // Recorded between the two filters: it counts the points that passed RANSAC, before the
        // area filter reduces them.
        fresh.matchedPointCount = fresh.pointCount();
        fresh.areaFilter(panorama->presets->maxPointsPerPair);
        result.points = fresh.points;
        found = result.pointCount() > 0;
    }
    if (!found) return;
    currentLink = findCurrentLink();
    const int first = currentLink >= 0 ? pairs->pairs[std::size_t(currentLink)]->imageA : left;
    // A snapshot of the points from before the merge; new points are compared with these and not
    // with one another.
    const std::vector<EditorPointRow> existing = currentLink >= 0 ? pointRows : std::vector<EditorPointRow>();
    // Compares whole pixels by cutting off the fraction: 10.2 and 10.9 are the same, 10.9 and 11.0
    // are not.
    const auto same = [](double x0, double y0, double x1, double y1) { return int(x0) == int(x1) && int(y0) == int(y1); };
    for (const ControlPoint& c : result.points) {
        bool duplicate = false;
        for (const EditorPointRow& row : existing) {
            // The found points have the left image first, while the stored pair may have it
            // second; the ends are crossed in that case. Agreement at one end is enough to reject
            // a point, so a pixel is not tied to two partners.
            if (first == shownLeft)
                duplicate = same(row.xa, row.ya, c.xA, c.yA) || same(row.xb, row.yb, c.xB, c.yB);
            else
                duplicate = same(row.xb, row.yb, c.xA, c.yA) || same(row.xa, row.ya, c.xB, c.yB);
            if (duplicate) break;
        }
        if (duplicate) continue;
        // Asked for here and not before the loop, so a link is created when there is a point to
        // put into it.
        const int link = pairs->findOrAddPair(shownLeft, shownRight);
        ImagePair& p = *pairs->pairs[std::size_t(link)];
        p.rmsResidual = -1.0;
        pairs->modified = true;
        // The coordinates are stored in the pair's own order: if the pair has the left image as
        // its second end, both positions are exchanged.
        if (p.imageA == left)
            p.addControlPoint(c.xA, c.yA, c.xB, c.yB, false, 0);
        else
            p.addControlPoint(c.xB, c.yB, c.xA, c.yA, false, 0);
    }
}
