/*
 * Edits the masks of a panorama's images in one or two panes, each working on a copy of an image
 * whose alpha channel shows the mask. Strokes and whole-image commands change the copy first;
 * commitEdit then derives the new bit mask, stores it in the image's entry and pushes the
 * difference onto the undo history. The hook set in the constructor works the other way and brings
 * an entry's mask back into the copies on show. Two panes with the same image share one copy.
 * runMaskDialog runs it all modally and, after OK, applies the masks to the working images.
 */
#include "ui/dialogs/editing/MaskDialog.h"
#include "ui/style/Icons.h"

#include "ui/dialogs/editing/ImageThumbnail.h"
#include "ui/dialogs/editing/MaskEditStep.h"
#include "ui/dialogs/editing/MaskFileCommands.h"
#include "ui/dialogs/editing/MaskOperations.h"
#include "ui/dialogs/editing/ScrollCanvasHost.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include "engine/geometry/Camera3D.h"
#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ImageMask.h"
#include "engine/image/ProgramObjects.h"
#include "engine/matching/Keypoint.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/MaskRenderer.h"
#include "engine/view/PanoDocument.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Commands for paneOperation, from the buttons and the keys. Paste, load, fill and delete can end
// in an undo step; copy and save leave the mask as it is.
enum Operation
{
    OpCopy,
    OpPaste,
    OpLoad,
    OpSave,
    OpFill,
    OpDelete,
};

// Opaque dark grey, the same shade that showEvent gives the strips as their base colour, so the
// tiles blend into them.
constexpr QRgb tileBackground = 0xFF303030u;

// The object name is more than a label: connectSlotsByName finds the click handler through it, so
// renaming a button cuts it off from its slot.
QPushButton* flatButton(QWidget* parent, const QString& name, const char* icon, const QString& tip)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setIcon(formIcon(QString::fromLatin1(icon)));
    b->setToolTip(tip);
    b->setStatusTip(tip);
    b->setFlat(true);
    // Without this, Enter could press one of these buttons instead of the default button, Ok.
    b->setAutoDefault(false);
    return b;
}

// Image scale for a zoom step; a higher step means a smaller picture. Step 1 gives 15, step 14
// gives 2, step 15 gives 1 (original size), step 16 gives 1/2 and step 30 gives 1/16.
double stepScale(int step) { return step <= 14 ? 16.0 - step : 1.0 / (step - 14); }

// A null panorama gives false, as dynamic_cast passes null through.
bool isMultiRow(const norv::PanoramaBase* p) { return dynamic_cast<const norv::PanoramaMultiRow*>(p) != nullptr; }

// The theme's redo icon, else the program's undo arrow turned the other way.
QIcon redoIcon()
{
    if (QIcon::hasThemeIcon(QStringLiteral("edit-redo")))
        return QIcon::fromTheme(QStringLiteral("edit-redo"));
    const QPixmap undo = formIcon(QStringLiteral("undo")).pixmap(QSize(64, 64));
    return undo.isNull() ? QIcon() : QIcon(undo.transformed(QTransform().scale(-1, 1)));
}

// A free function has no tr(), so the context is spelled out; it is the one the window title uses,
// and a single translation serves both.
QString pendingName()
{
    return QCoreApplication::translate("MaskDialog", "Maskierung bearbeiten");
}

} // namespace

// The panorama must not be null and must outlive the dialog, which keeps the bare pointer. A null
// history is allowed. The first image is only noted here and opened in showEvent.
MaskDialog::MaskDialog(QWidget* parent, norv::PanoramaBase* pano, int firstImage,
                       DocumentHistory* documentHistory)
    : QDialog(parent), panorama(pano), history(documentHistory)
{
    // With a private history the rest of the class can use the pointer without checking it.
    if (!history) {
        ownHistory = std::make_unique<DocumentHistory>([] { return nullptr; }, [] {});
        history = ownHistory.get();
    }
    // Changes to another panorama are turned down with false. The lambda holds this, so the
    // destructor has to take it out again.
    setMaskDialogSeam([this](norv::PanoramaBase* p, int image, norv::MaskRect changed) {
        if (p != panorama) return false;
        maskRestored(image, changed);
        return true;
    });
    leftPane.left = true;
    rightPane.left = false;
    leftPane.requested = std::max(0, firstImage);
    buildForm();
    infoLabel->setStyleSheet(darkModeEnabled ? QStringLiteral("background-color: #2a2a2a")
                                             : QStringLiteral("background-color: white"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    // buildForm has to come first, as it creates the canvases used here. The slider callbacks let
    // the renderer read and set the brush size without knowing the widget.
    for (Pane* p : {&leftPane, &rightPane}) {
        p->host = std::make_unique<ScrollCanvasHost>(p->canvas);
        p->renderer = std::make_unique<norv::MaskRenderer>(panorama, p->host.get());
        p->renderer->slider.value = [this] { return brushSizeBar->value(); };
        p->renderer->slider.maximum = [this] { return brushSizeBar->maximum(); };
        p->renderer->slider.setValue = [this](int v) { brushSizeBar->setValue(v); };
        p->canvas->host = p->renderer.get();
        p->canvas->viewport()->installEventFilter(this);
        p->canvas->installEventFilter(this);
    }
    leftPanel->installEventFilter(this);
    rightPanel->installEventFilter(this);
    installEventFilter(this);
    // Stored settings may lie outside what the controls offer: the slider runs from 1 to 100, and
    // there are four colours and two shapes.
    auto& mask = norv::programSettings.mask;
    rightPanel->setVisible(mask.dualView);
    mask.brushSize = std::clamp(mask.brushSize, 1, 100);
    mask.colorIdx = std::clamp(mask.colorIdx, 0, 3);
    mask.brushShape = std::clamp(mask.brushShape, 0, 1);
    // This needs the object names given in buildForm. From here on, setting a control runs its
    // handler, and those handlers use the renderers, so the pane loop above must be done by now.
    QMetaObject::connectSlotsByName(this);
    brushSizeBar->setValue(mask.brushSize);
    brushShapeBox->setCurrentIndex(mask.brushShape);
    // The box already stands at entry 0 after being filled, and setting the same index sends no
    // signal, so the handler is called directly.
    on_brushShapeBox_currentIndexChanged(mask.brushShape);
    scaleWidgetForDpi(this, false);
    thumbnailFont = QFont(QStringLiteral("Tahoma"));
    thumbnailFont.setWeight(75);
    // 11 pixels at 96 dpi, scaled and rounded: 120 dpi gives 13.75 and so 14 pixels.
    thumbnailFont.setPixelSize(int(logicalDpiX() * 11 / 96.0 + 0.5));
    thumbnailFont.setStyleStrategy(QFont::NoAntialias);
    // Kept so that closeEvent can tell whether the user changed the option; without settings it
    // counts as off.
    initialOption = panorama->settings && panorama->settings->maskControlPoints;
    controlPointsBox->setChecked(initialOption);
    controlPointsBox->setVisible(isMultiRow(panorama));
    updateHistoryButtons();
}

// The canvases are child widgets and are destroyed after the members, so they outlive the
// renderers. Their host pointers are cleared and the event filters removed here, or late events
// could reach objects that are already gone.
MaskDialog::~MaskDialog()
{
    setMaskDialogSeam(nullptr);
    removeEventFilter(this);
    leftPanel->removeEventFilter(this);
    rightPanel->removeEventFilter(this);
    for (Pane* p : {&leftPane, &rightPane}) {
        p->canvas->viewport()->removeEventFilter(this);
        p->canvas->removeEventFilter(this);
        p->canvas->host = nullptr;
    }
}

// Creates the widgets and gives them the object names that the on_..._... slots are matched with.
// It fills in strip and canvas of both panes, so nothing may touch those before this has run.
void MaskDialog::buildForm()
{
    setObjectName(QStringLiteral("MaskDialog"));
    setWindowTitle(tr("Maskierung bearbeiten"));
    setMinimumSize(800, 560);
    setSizeGripEnabled(true);
    setWindowModality(Qt::ApplicationModal);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(this);
    infoLabel = new QLabel(
        tr("Mit einer Maske können Sie unerwünschte Bereiche von der Verwendung im Panorama ausschließen.\nSo lassen "
           "sich z.B. ein Stativ oder Personen und Objekte, die in einem Bild in den Überlappungsbereich ragen aus dem "
           "Panorama entfernen.\nSie können die Maske mit der Maus auftragen. Die linke Maustaste fügt Bereiche zur "
           "Maske hinzu, die rechte dient zum Löschen.\nÄndern Sie die Pinselgröße mit [Alt]+[Linke Maustaste nach "
           "links/rechts]."),
        this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setFrameShape(QFrame::Box);
    infoLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    infoLabel->setWordWrap(true);
    infoLabel->setMargin(4);
    outer->addWidget(infoLabel);

    auto* middle = new QHBoxLayout;
    outer->addLayout(middle, 1);
    auto* viewSide = new QVBoxLayout;
    middle->addLayout(viewSide, 1);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setChildrenCollapsible(false);
    viewSide->addWidget(splitter, 1);
    // The side is put in front of each name, so "CopyButton" becomes "leftCopyButton" and matches
    // on_leftCopyButton_clicked. The tips are only marked for translation here and translated when
    // the buttons are made.
    const struct
    {
        const char* icon;
        const char* name;
        const char* tip;
    } buttons[] = {{"copy", "CopyButton", QT_TR_NOOP("Kopieren")},        {"paste", "PasteButton", QT_TR_NOOP("Einfügen")},
                   {"open", "LoadButton", QT_TR_NOOP("Maske laden")},     {"save", "SaveButton", QT_TR_NOOP("Maske speichern")},
                   {"monitor_brush", "FillButton", QT_TR_NOOP("Alles maskieren")},
                   {"garbage_empty", "DeleteButton", QT_TR_NOOP("Maske löschen")}};
    for (Pane* p : {&leftPane, &rightPane}) {
        const QString side = p->left ? QStringLiteral("left") : QStringLiteral("right");
        auto* panel = new QWidget(splitter);
        panel->setObjectName(side + QStringLiteral("Panel"));
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(0, 0, 0, 0);
        p->strip = new QTableWidget(1, 0, panel);
        p->strip->setObjectName(side + QStringLiteral("ImgRow"));
        p->strip->horizontalHeader()->hide();
        p->strip->verticalHeader()->hide();
        // The icon is 4 pixels wider than high; makeTile turns that difference into a transparent
        // gap on the left.
        p->strip->setIconSize(QSize(80, 76));
        p->strip->horizontalHeader()->setDefaultSectionSize(88);
        p->strip->verticalHeader()->setDefaultSectionSize(84);
        p->strip->setFixedHeight(84 + 20);
        p->strip->setShowGrid(false);
        p->strip->setEditTriggers(QAbstractItemView::NoEditTriggers);
        p->strip->setSelectionMode(QAbstractItemView::SingleSelection);
        p->strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        p->strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        l->addWidget(p->strip);
        p->canvas = new ScrollCanvasWidget(panel);
        p->canvas->setObjectName(side + QStringLiteral("ImgPanel"));
        l->addWidget(p->canvas, 1);
        auto* bar = new QHBoxLayout;
        l->addLayout(bar);
        for (int i = 0; i < 6; ++i) {
            // Sets the two commands that replace the whole mask, fill and delete, apart on the
            // right.
            if (i == 4) bar->addStretch(1);
            bar->addWidget(flatButton(panel, side + QString::fromLatin1(buttons[i].name), buttons[i].icon,
                                      tr(buttons[i].tip)));
        }
        splitter->addWidget(panel);
        (p->left ? leftPanel : rightPanel) = panel;
    }
    auto* zoomBar = new QHBoxLayout;
    viewSide->addLayout(zoomBar);
    fitButton = flatButton(this, QStringLiteral("fitButton"), "fit_to_size", tr("Übersicht"));
    fitButton->setCheckable(true);
    rSizeButton = flatButton(this, QStringLiteral("rSizeButton"), "zoom11", tr("Originalgröße"));
    zoomInButton = flatButton(this, QStringLiteral("zoomInButton"), "zoomin", tr("Ansicht vergrößern"));
    zoomOutButton = flatButton(this, QStringLiteral("zoomOutButton"), "zoomout", tr("Ansicht verkleinern"));
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    singleViewButton = flatButton(this, QStringLiteral("singleViewButton"), "window", tr("Eine Ansicht"));
    singleViewButton->setCheckable(true);
    dualViewButton = flatButton(this, QStringLiteral("dualViewButton"), "window_split_hor", tr("Geteilte Ansicht"));
    dualViewButton->setCheckable(true);
    undoButton = flatButton(this, QStringLiteral("undoButton"), "undo", tr("Rückgängig"));
    redoButton = flatButton(this, QStringLiteral("redoButton"), "undo", tr("Wiederherstellen"));
    redoButton->setIcon(redoIcon());
    for (QWidget* w : {static_cast<QWidget*>(fitButton), static_cast<QWidget*>(rSizeButton),
                       static_cast<QWidget*>(zoomInButton), static_cast<QWidget*>(zoomOutButton),
                       static_cast<QWidget*>(zoomLabel)})
        zoomBar->addWidget(w);
    zoomBar->addStretch(1);
    zoomBar->addWidget(undoButton);
    zoomBar->addWidget(redoButton);
    zoomBar->addSpacing(16);
    // The main window's keys, for the steps of this dialog (the main window's menu is out of
    // reach while it is open).
    auto* undoKey = new QAction(this);
    undoKey->setShortcut(QKeySequence::Undo);
    connect(undoKey, &QAction::triggered, this, &MaskDialog::on_undoButton_clicked);
    auto* redoKey = new QAction(this);
    redoKey->setShortcuts({QKeySequence(int(Qt::CTRL) | int(Qt::SHIFT) | int(Qt::Key_Z)),
                           QKeySequence(int(Qt::CTRL) | int(Qt::Key_Y))});
    connect(redoKey, &QAction::triggered, this, &MaskDialog::on_redoButton_clicked);
    addActions({undoKey, redoKey});
    zoomBar->addWidget(singleViewButton);
    zoomBar->addWidget(dualViewButton);

    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setMinimumWidth(177);
    // The one tab's title is shown whole: the tools column widens to it.
    tabWidget->setUsesScrollButtons(false);
    tabWidget->setElideMode(Qt::ElideNone);
    auto* tab = new QWidget;
    auto* tl = new QVBoxLayout(tab);
    tl->addWidget(new QLabel(tr("Pinselgröße:"), tab));
    brushSizeBar = new QSlider(Qt::Horizontal, tab);
    brushSizeBar->setObjectName(QStringLiteral("brushSizeBar"));
    // A percentage, not pixels: updateBrushSize scales it by the size of the left image.
    brushSizeBar->setRange(1, 100);
    brushSizeBar->setPageStep(10);
    brushSizeBar->setTickPosition(QSlider::TicksBelow);
    brushSizeBar->setTickInterval(10);
    tl->addWidget(brushSizeBar);
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(tr("klein"), tab));
    ends->addStretch(1);
    ends->addWidget(new QLabel(tr("groß"), tab));
    tl->addLayout(ends);
    tl->addWidget(new QLabel(tr("Form:"), tab));
    brushShapeBox = new QComboBox(tab);
    brushShapeBox->setObjectName(QStringLiteral("brushShapeBox"));
    // The position is used as the brush's square value: 0 is round, 1 is square. Reordering the
    // entries would also change the meaning of the stored setting.
    brushShapeBox->addItems({tr("Rund"), tr("Quadratisch")});
    tl->addWidget(brushShapeBox);
    tl->addWidget(new QLabel(tr("Vorschaufarbe:"), tab));
    colorMaskBox = new QComboBox(tab);
    colorMaskBox->setObjectName(QStringLiteral("colorMaskBox"));
    // The order must match the tints in on_colorMaskBox_currentIndexChanged, and the index is what
    // the settings store.
    colorMaskBox->addItems({tr("Magenta"), tr("Rot"), tr("Grün"), tr("Blau")});
    tl->addWidget(colorMaskBox);
    tl->addStretch(1);
    tabWidget->addTab(tab, tr("Maskierungs-Werkzeug"));
    middle->addWidget(tabWidget);

    auto* bottom = new QHBoxLayout;
    outer->addLayout(bottom);
    controlPointsBox = new QCheckBox(tr("Keine Kontrollpunkte in maskierten Bereichen"), this);
    controlPointsBox->setObjectName(QStringLiteral("controlPointsBox"));
    controlPointsBox->setToolTip(tr("Es werden keine Kontrollpunkte in maskierten Bereichen angelegt. Vorhandene "
                                    "Kontrollpunkte werden gelöscht."));
    bottom->addWidget(controlPointsBox);
    bottom->addStretch(1);
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("Abbrechen"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);
}

// Judges light or dark by the sum of the three colour channels, at most 765, against 384, about
// half. White gives 765 and gets black text; a base of #303030 gives 144 and gets white text.
void MaskDialog::applyInfoLabelStyle()
{
    const QColor base = QApplication::palette().color(QPalette::Base);
    infoLabel->setStyleSheet(base.red() + base.green() + base.blue() >= 384
                                 ? QStringLiteral("background-color: white; color: black; ")
                                 : QStringLiteral("background-color: #2a2a2a; color: white; "));
}

void MaskDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyInfoLabelStyle();
    QDialog::changeEvent(event);
}

// Draws the strip picture of one image: thumbnail, number and, if it has a mask, an asterisk. A
// null image, or one without pixels in memory, leaves the plain background. The item belongs to
// nobody yet; the table that takes it by setItem becomes its owner.
QTableWidgetItem* MaskDialog::makeTile(const norv::PanoImage* image, const QString& label, int number, bool hasMask)
{
    const int w = leftPane.strip->iconSize().width(), h = leftPane.strip->iconSize().height();
    // With the 80 by 76 icon this is 4: the four leftmost columns stay transparent and the square
    // beside them holds the picture.
    const int m = std::max(w - h, 0);
    QImage tile(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = x < m ? 0u : tileBackground;
    }
    if (image && image->hasMemory()) drawImageThumbnail(panorama->colourContext.get(), *image, tile, tileBackground, m);
    drawThumbnailNumber(tile, thumbnailFont, m, number);
    if (hasMask) {
        QPainter painter(&tile);
        painter.setFont(thumbnailFont);
        const QRect box(m + 1, 1, w - m - 3, h - 3);
        const struct
        {
            int dx, dy;
            QRgb colour;
        } passes[] = {{-1, 0, 0x909090}, {0, -1, 0x909090}, {0, 1, 0x606060}, {1, 0, 0x000000}, {0, 0, 0xFFFFFF}};
        // The asterisk is drawn five times. Four grey or black copies, each shifted by one pixel,
        // form an outline, and the white one comes last so that it lies on top and stays readable
        // on any picture.
        for (const auto& p : passes) {
            painter.setPen(QColor(p.colour));
            painter.drawText(box.translated(p.dx, p.dy), Qt::AlignRight | Qt::TextWordWrap, QStringLiteral("*"));
        }
    }
    auto* item = new QTableWidgetItem(QIcon(QPixmap::fromImage(tile)), QString());
    item->setToolTip(label);
    return item;
}

// ---- Showing and closing ----

void MaskDialog::showEvent(QShowEvent* event)
{
    applyInfoLabelStyle();
    const int n = int(panorama->images.size());
    leftPane.strip->setColumnCount(n);
    rightPane.strip->setColumnCount(n);
    modifiedImages.assign(std::size_t(n), false);
    labels.clear();
    for (int i = 0; i < n; ++i) {
        const norv::ImageEntry* e = panorama->images[std::size_t(i)];
        // The name comes from the loaded image if there is one, else from the working image. The
        // part after the last slash is kept, giving a label such as "#3 (name.jpg)"; without
        // either image the brackets stay empty.
        const norv::PanoImage* source = e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
        labels << QStringLiteral("#%1 (%2)").arg(i + 1).arg(
            source ? QString::fromStdU16String(source->files.source.path).section(QLatin1Char('/'), -1) : QString());
        QTableWidgetItem* tile = makeTile(e->workingImage.get(), labels.back(), i + 1, e->mask.bitMask() != nullptr);
        // A table item can belong to only one table, so the second strip gets a clone.
        rightPane.strip->setItem(0, i, tile->clone());
        leftPane.strip->setItem(0, i, tile);
    }
    maskBackups.clear();
    maskBackups.resize(std::size_t(n));
    // An empty right pane gets just a third of the room: 900 pixels are split into 600 and 300.
    // Choosing an image there later evens out the halves.
    if (rightPanel->isVisible() && rightPane.requested < 0) {
        const int total = leftPanel->width() + rightPanel->width();
        splitter->setSizes({total * 2 / 3, total - total * 2 / 3});
    }
    showImage(leftPane, leftPane.requested);
    showImage(rightPane, rightPane.requested);
    updateZoom();
    // A real click, not setChecked, because the handler must run too: it sets fitMode, so the
    // dialog opens with the images fitted to the panes.
    if (!fitButton->isChecked()) fitButton->click();
    colorMaskBox->setCurrentIndex(norv::programSettings.mask.colorIdx);
    // Called directly because setCurrentIndex sends no signal if the index stays the same, and the
    // renderers would then miss their tint.
    on_colorMaskBox_currentIndexChanged(colorMaskBox->currentIndex());
    singleViewButton->setChecked(!norv::programSettings.mask.dualView);
    dualViewButton->setChecked(norv::programSettings.mask.dualView);
    for (QTableWidget* strip : {leftPane.strip, rightPane.strip}) {
        QPalette p = strip->palette();
        p.setColor(QPalette::Base, QColor(0x303030));
        p.setColor(QPalette::Highlight, QColor(0x3399FF));
        strip->setPalette(p);
    }
    QDialog::showEvent(event);
}

// The result is set first; close() then leads into closeEvent, where the clean-up is. The title
// bar's close button gets there directly, so the clean-up sits in one place for both ways.
void MaskDialog::done(int r)
{
    QDialog::done(r);
    close();
}

void MaskDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The event can arrive more than once, for instance through done(). The clean-up and the
    // question below must run a single time.
    if (closed) return;
    closed = true;
    // Emptying the panes commits a stroke still under way and frees the copies. It must happen
    // before modifiedImages is evaluated below, as such a stroke still sets its flag.
    showImage(leftPane, -1);
    showImage(rightPane, -1);
    labels.clear();
    const bool option = controlPointsBox->isChecked();
    norv::appSettings.maskControlPoints = option ? 1 : 0;
    if (panorama->settings) panorama->settings->maskControlPoints = option;
    const bool anyModified = std::find(modifiedImages.begin(), modifiedImages.end(), true) != modifiedImages.end();
    const bool optionChanged = option != initialOption;
    // Key points are gone through again in two cases: the option itself changed, or it is on and
    // masks of a multi-row panorama at stage 3 or later were edited. In the first case all images
    // are affected, in the second just the edited ones.
    if ((isMultiRow(panorama) && panorama->state && panorama->state->stage >= 3 && anyModified && option) ||
        optionChanged) {
        for (std::size_t i = 0; i < panorama->images.size(); ++i) {
            if (!optionChanged && !(i < modifiedImages.size() && modifiedImages[i])) continue;
            norv::ImageEntry* e = panorama->images[i];
            const norv::PanoImage* image0 = e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
            if (!image0) continue;
            // The mask may be null here, for an image without one. The last argument is true when
            // the option is now off.
            norv::QMMatching::maskKeypoints(e->keypoints, e->mask.bitMask(), image0->width(), image0->height(),
                                            !option);
        }
        // Asked once after the loop, not per image. The answer is what runMaskDialog returns to
        // its caller.
        realignAsked = true;
        realign = askQuestion(this, QMessageBox::Question, tr("Hinweis"),
                              tr("Die Änderung der Maskierung kann die Verteilung von Kontrollpunkten ändern. "
                                 "Panorama neu ausrichten?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    }
    norv::stopPreviewJob(panorama);
    maskBackups.clear();
    auto& mask = norv::programSettings.mask;
    // The controls' last state becomes the starting state of the next dialog.
    mask.colorIdx = colorMaskBox->currentIndex();
    mask.brushSize = brushSizeBar->value();
    mask.brushShape = brushShapeBox->currentIndex();
}

// ---- Panes ----

void MaskDialog::writeBack(Pane& pane)
{
    const int n = int(panorama->images.size());
    if (!pane.working || pane.current < 0 || pane.current >= n || !pane.entry) return;
    // Every edit reached the entry when it was made; only a stroke still under way is left.
    commitStroke(pane);
    refreshTile(pane.current);
}

// Redraws an image's tile in both strips. An open pane's copy is preferred as the picture, because
// the entry's working image does not get the new mask before the dialog has been accepted.
void MaskDialog::refreshTile(int index)
{
    if (index < 0 || index >= int(panorama->images.size())) return;
    const norv::ImageEntry* entry = panorama->images[std::size_t(index)];
    const norv::PanoImage* shown = entry->workingImage.get();
    for (const Pane* p : {&leftPane, &rightPane})
        if (p->current == index && p->working) shown = p->working.get();
    const bool hasMask = entry->mask.bitMask() != nullptr;
    for (Pane* p : {&leftPane, &rightPane}) {
        // Swapping the item is not a choice by the user, so the strip's signals are held back
        // meanwhile.
        const QSignalBlocker block(p->strip);
        p->strip->setItem(0, index, makeTile(shown, labels.value(index), index + 1, hasMask));
    }
}

// Turns what was painted since the last call into one undo step. Without a stroke the rectangle is
// empty and nothing happens, so callers may use it freely before anything that needs a settled
// mask: undo, redo, a whole-image command or a change of image.
void MaskDialog::commitStroke(Pane& pane)
{
    const norv::MaskRect stroke = pane.renderer->takeStroke();
    if (stroke.empty()) return;
    commitEdit(pane, stroke, pane.renderer->strokeMasked ? tr("Maske malen") : tr("Maske radieren"));
}

// Takes over an edit already made in the pane's copy. The changed rectangle limits what is read
// back from the alpha channel; the whole image as rectangle reads everything. The entry is changed
// and a step pushed only if the mask really differs.
void MaskDialog::commitEdit(Pane& pane, norv::MaskRect changed, const QString& name)
{
    const int n = int(panorama->images.size());
    if (!pane.working || !pane.entry || pane.current < 0 || pane.current >= n || changed.empty()) return;
    const norv::PanoImage& image = *pane.working;
    const norv::BitMask* old = pane.entry->mask.bitMask();
    const norv::MaskRect whole{0, 0, image.width(), image.height()};
    std::unique_ptr<norv::BitMask> next;
    // The working copy's alpha is the entry's mask outside what the edit touched, unless the mask
    // has another size or there is none (the copy may then show the picture's own transparency):
    // then the whole copy is read, as the first edit makes it the mask.
    if (old && old->width == image.width() && old->height == image.height() && changed != whole) {
        next = std::make_unique<norv::BitMask>(*old);
        norv::readTransparency(image, *next, changed);
        // A mask with nothing left in it is stored as no mask at all, so that the asterisk
        // vanishes from the tile and an emptied mask equals a deleted one.
        if (std::all_of(next->data.begin(), next->data.end(), [](std::uint8_t b) { return b == 0; }))
            next.reset();
    } else {
        next = norv::createTransparencyMask(image);
    }
    // The difference has to be taken before setBitMask, because old points into the entry's mask,
    // which is replaced there. Painting over an area that is already masked gives an empty
    // difference, and no step is added.
    norv::MaskDelta delta = norv::MaskDelta::between(old, next.get());
    if (delta.empty()) return;
    auto& backup = maskBackups[std::size_t(pane.current)];
    // Filled just at the first change of each image, so it keeps the mask from before the first
    // edit.
    if (!backup) backup = std::make_unique<norv::ImageMask>(pane.entry->mask);
    pane.entry->mask.setBitMask(std::move(next));
    if (pane.current < int(modifiedImages.size())) modifiedImages[std::size_t(pane.current)] = true;
    refreshTile(pane.current);
    history->push(new MaskEditStep(name, panorama, pane.current, std::move(delta), restartPreview), pendingName());
    // These counters cover this dialog's own steps in a history that may hold older ones. A new
    // step leaves nothing to redo.
    ++sessionDone;
    sessionUndone = 0;
    updateHistoryButtons();
}

// The counterpart of commitEdit: the entry's mask is already set, and the copies on show are
// brought into line with it. An empty rectangle stands for the whole image.
void MaskDialog::maskRestored(int index, norv::MaskRect changed)
{
    if (index < 0 || index >= int(panorama->images.size())) return;
    norv::ImageEntry& entry = *panorama->images[std::size_t(index)];
    const norv::BitMask* mask = entry.mask.bitMask();
    const norv::PanoImage* done = nullptr;
    for (Pane* p : {&leftPane, &rightPane}) {
        if (p->current != index || !p->working) continue;
        norv::PanoImage& image = *p->working;
        // Panes with the same image share one copy, which is written once; both canvases still
        // need their repaint.
        if (&image != done) {
            // A mask of another size does not match the copy pixel for pixel, so the rectangle
            // cannot be used and the mask is applied to the whole image.
            if (mask && (mask->width != image.width() || mask->height != image.height()))
                entry.mask.applyToAlpha(image);
            else
                norv::writeTransparency(mask, image,
                                        changed.empty() ? norv::MaskRect{0, 0, image.width(), image.height()}
                                                        : changed);
            done = &image;
        }
        p->canvas->viewport()->update();
    }
    // An undone edit counts as a change too, since the mask now differs from what it was a moment
    // ago.
    if (index < int(modifiedImages.size())) modifiedImages[std::size_t(index)] = true;
    refreshTile(index);
}

// Both conditions are needed: the history may hold steps from before the dialog opened, and these
// are out of reach here. With five older steps and no edit yet, undo stays disabled.
void MaskDialog::updateHistoryButtons()
{
    const bool canUndo = sessionDone > 0 && history->canUndo();
    const bool canRedo = sessionUndone > 0 && history->canRedo();
    undoButton->setEnabled(canUndo);
    redoButton->setEnabled(canRedo);
    undoButton->setToolTip(canUndo ? tr("Rückgängig: %1").arg(history->undoName()) : tr("Rückgängig"));
    redoButton->setToolTip(canRedo ? tr("Wiederherstellen: %1").arg(history->redoName())
                                   : tr("Wiederherstellen"));
    undoButton->setStatusTip(undoButton->toolTip());
    redoButton->setStatusTip(redoButton->toolTip());
}

void MaskDialog::on_undoButton_clicked()
{
    // An unfinished stroke first becomes a step of its own, and that step is then the one undone.
    for (Pane* p : {&leftPane, &rightPane}) commitStroke(*p);
    if (sessionDone == 0 || !history->canUndo()) return;
    history->undo(pendingName());
    --sessionDone;
    ++sessionUndone;
    updateHistoryButtons();
}

void MaskDialog::on_redoButton_clicked()
{
    // If this commits a stroke, commitEdit sets sessionUndone to 0 and the redo is dropped: the
    // new stroke has replaced the undone steps.
    for (Pane* p : {&leftPane, &rightPane}) commitStroke(*p);
    if (sessionUndone == 0 || !history->canRedo()) return;
    history->redo();
    --sessionUndone;
    ++sessionDone;
    updateHistoryButtons();
}

// Puts another image into a pane; -1 or any index out of range empties it. The old image is
// written back first, while current, entry and copy still belong together. Calling it with the
// index already shown does nothing.
void MaskDialog::showImage(Pane& pane, int index)
{
    if (index == pane.current) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    writeBack(pane);
    Pane& o = other(pane);
    pane.current = index;
    pane.working.reset();
    pane.entry = nullptr;
    const int n = int(panorama->images.size());
    if (index >= 0 && index < n) {
        // Sharing the copy makes a stroke in one pane appear in the other and keeps the two from
        // overwriting each other's edits.
        if (o.current == index && o.working) {
            pane.working = o.working;
            pane.entry = o.entry;
        } else {
            norv::ImageEntry* e = panorama->images[std::size_t(index)];
            // The loaded image is the first choice, except for an imported panorama that is not
            // multi-row, which uses the working image. The working image also steps in when no
            // loaded one exists.
            const norv::PanoImage* source = e->loadedImage.get();
            if (!isMultiRow(panorama) && panorama->isImportedPanorama()) source = e->workingImage.get();
            if (!source) source = e->workingImage.get();
            if (source) {
                auto copy = std::make_shared<norv::PanoImage>(*source);
                // The source may have its pixels swapped out; the copy then reads them itself and
                // the source stays as it is.
                if (!source->hasMemory()) copy->reloadPixels(copy->files.sourceCache, panorama->colourContext.get());
                // The copy must leave the entry's cache files in place when it goes.
                copy->files.sourceCache = norv::CachedImageFile();
                copy->files.warpedCache = norv::CachedImageFile();
                e->mask.applyToAlpha(*copy);
                pane.working = copy;
            }
            // Set even if no picture was found. The pane then has an entry but no copy, which is
            // why the edit methods check for both.
            pane.entry = e;
        }
    }
    const bool valid = index >= 0 && index < n;
    // The renderer holds a bare pointer, and the old copy may have been freed above, so this must
    // be replaced before anything is painted.
    pane.renderer->image = pane.working.get();
    pane.renderer->updateScrollBars();
    {
        // Without the blocker the strip would report the new cell and call back into this method
        // through its slot.
        const QSignalBlocker block(pane.strip);
        pane.strip->setCurrentCell(0, valid ? index : -1);
    }
    // A position far outside the image hides the cross, which belonged to the image shown before.
    if (!pane.left || rightPanel->isVisible()) o.renderer->crossPos[0] = o.renderer->crossPos[1] = -10000.0;
    updateBrushSize();
    updateZoom();
    QApplication::restoreOverrideCursor();
}

// The slider's percentage is taken of a tenth of the left image's diagonal. For 4000 by 3000
// pixels the diagonal is 5000 and the full size 500, so 20 on the slider gives 100. The result is
// at least 4; without a left image the full size is 200. Both panes get the same brush.
void MaskDialog::updateBrushSize()
{
    const double d = leftPane.working ? std::hypot(double(leftPane.working->width()), double(leftPane.working->height())) * 0.1
                                      : 200.0;
    const int size = int(std::max(4.0, brushSizeBar->value() * 0.01 * d));
    for (Pane* p : {&leftPane, &rightPane}) p->renderer->brush.setSize(size);
}

void MaskDialog::on_leftImgRow_currentCellChanged(int row, int column, int previousRow, int previousColumn)
{
    if (row == previousRow && column == previousColumn) return;
    showImage(leftPane, column);
    repaintCanvases();
}

void MaskDialog::on_rightImgRow_currentCellChanged(int row, int column, int previousRow, int previousColumn)
{
    if (row == previousRow && column == previousColumn) return;
    // The first image in the right pane ends its narrow start. The second part is computed as the
    // remainder, so an odd width loses no pixel: 901 becomes 450 and 451.
    if (rightPane.current < 0 && column >= 0) {
        const int total = leftPanel->width() + rightPanel->width();
        splitter->setSizes({total / 2, total - total / 2});
    }
    showImage(rightPane, column);
    repaintCanvases();
}

void MaskDialog::repaintCanvases()
{
    leftPane.canvas->viewport()->update();
    if (rightPanel->isVisible()) rightPane.canvas->viewport()->update();
}

void MaskDialog::on_colorMaskBox_currentIndexChanged(int index)
{
    static constexpr std::uint32_t tints[] = {0xFF00FF, 0xFF0000, 0x00FF00, 0x0000FF};
    // A combo box reports -1 when nothing is selected, and that must not index the table.
    if (index < 0 || index > 3) return;
    for (Pane* p : {&leftPane, &rightPane}) p->renderer->tint = tints[index];
    repaintCanvases();
}

void MaskDialog::on_okButton_clicked() { accept(); }

void MaskDialog::on_cancelButton_clicked() { reject(); }

// Only hides the pane: its image and copy stay, so the split view comes back as it was left.
void MaskDialog::on_singleViewButton_clicked()
{
    rightPanel->hide();
    norv::programSettings.mask.dualView = false;
    dualViewButton->setChecked(false);
}

void MaskDialog::on_dualViewButton_clicked()
{
    rightPanel->show();
    norv::programSettings.mask.dualView = true;
    singleViewButton->setChecked(false);
}

void MaskDialog::on_splitter_splitterMoved(int, int) {}

void MaskDialog::on_brushSizeBar_valueChanged(int) { updateBrushSize(); }

// Panes already using the shape are skipped, which makes the direct call in the constructor
// harmless.
void MaskDialog::on_brushShapeBox_currentIndexChanged(int index)
{
    if (index < 0 || index > 1) return;
    for (Pane* p : {&leftPane, &rightPane}) {
        if (p->renderer->brush.square == index) continue;
        const int size = p->renderer->brush.size();
        p->renderer->brush.square = index;
        // The size stays the same while the shape changes. Passing -1 in between makes the second
        // call a real change of size, so it cannot be taken for a repetition.
        p->renderer->brush.setSize(-1);
        p->renderer->brush.setSize(size);
    }
    repaintCanvases();
}

// Runs a whole-image command on the pane's copy and commits the result as one step. Nothing
// happens in an empty pane.
void MaskDialog::paneOperation(Pane& pane, int operation)
{
    if (!pane.working || pane.current < 0) return;
    // A stroke under way ends before the whole image changes.
    commitStroke(pane);
    bool modified = false;
    QString name;
    switch (operation) {
    case OpCopy: MaskOperations::copy(*pane.working, norv::programObjects().maskClipboard); break;
    case OpPaste:
        MaskOperations::paste(*pane.working, norv::programObjects().maskClipboard);
        modified = true;
        name = tr("Maske einfügen");
        break;
    case OpLoad:
        // Loading reports whether it changed the copy; if not, no step is made.
        modified = MaskFileCommands::load(this, *pane.working);
        name = tr("Maske laden");
        break;
    case OpSave: MaskFileCommands::save(this, parentWidget(), *pane.working, panorama); break;
    case OpFill:
        MaskOperations::fill(*pane.working);
        modified = true;
        name = tr("Alles maskieren");
        break;
    case OpDelete:
        MaskOperations::clear(*pane.working);
        modified = true;
        name = tr("Maske löschen");
        break;
    default: break;
    }
    // The full rectangle makes commitEdit read the whole copy. A command without effect, such as
    // filling twice, still adds no step, because the difference is empty.
    if (modified) commitEdit(pane, {0, 0, pane.working->width(), pane.working->height()}, name);
    pane.canvas->viewport()->update();
    if (other(pane).working == pane.working) other(pane).canvas->viewport()->update();
}

void MaskDialog::on_leftCopyButton_clicked() { paneOperation(leftPane, OpCopy); }
void MaskDialog::on_leftPasteButton_clicked() { paneOperation(leftPane, OpPaste); }
void MaskDialog::on_leftLoadButton_clicked() { paneOperation(leftPane, OpLoad); }
void MaskDialog::on_leftSaveButton_clicked() { paneOperation(leftPane, OpSave); }
void MaskDialog::on_leftFillButton_clicked() { paneOperation(leftPane, OpFill); }
void MaskDialog::on_leftDeleteButton_clicked() { paneOperation(leftPane, OpDelete); }
void MaskDialog::on_rightCopyButton_clicked() { paneOperation(rightPane, OpCopy); }
void MaskDialog::on_rightPasteButton_clicked() { paneOperation(rightPane, OpPaste); }
void MaskDialog::on_rightLoadButton_clicked() { paneOperation(rightPane, OpLoad); }
void MaskDialog::on_rightSaveButton_clicked() { paneOperation(rightPane, OpSave); }
void MaskDialog::on_rightFillButton_clicked() { paneOperation(rightPane, OpFill); }
void MaskDialog::on_rightDeleteButton_clicked() { paneOperation(rightPane, OpDelete); }

// ---- Zoom ----

void MaskDialog::updateZoom()
{
    double a = 0;
    if (fitMode) {
        // 100 serves as upper limit and as the sign that no visible pane has an image, in which
        // case the scale becomes 1. Otherwise the tightest ratio wins, so that both pictures fit
        // whole: a viewport of 900 by 700 with 4000 by 3000 pixels gives 0.225.
        a = 100.0;
        for (Pane* p : {&leftPane, &rightPane}) {
            if (!p->working || (!p->left && !rightPanel->isVisible())) continue;
            const QWidget* v = p->canvas->viewport();
            a = std::min({a, double(v->width()) / p->working->width(), double(v->height()) / p->working->height()});
        }
        if (a == 100.0) a = 1.0;
        zoomStep = 29;
        // Finds the first step smaller than the fitted scale, so that zooming by hand goes on from
        // there. For 0.225 this is step 19 (1/5); one step in then gives 1/4, one step out 1/6.
        for (int i = 0; i <= 29; ++i)
            if (stepScale(i) < a) {
                zoomStep = i;
                break;
            }
        fitButton->setChecked(true);
    } else {
        a = stepScale(zoomStep);
        fitButton->setChecked(false);
    }
    // The renderer takes the inverse, image pixels per screen pixel: a scale of 1/4 is passed as
    // 4.
    for (Pane* p : {&leftPane, &rightPane}) p->renderer->setZoom(1.0 / a);
    zoomLabel->setText(tr("Ansicht: %1%").arg(int(a * 100 + 0.5)));
    for (Pane* p : {&leftPane, &rightPane}) p->renderer->updateScrollBars();
}

// Negative enlarges, positive shrinks and 0 returns to original size, as low steps stand for large
// scales. Any of them ends fit mode. The limits 1 and 30 keep the scale between 15 and 1/16.
void MaskDialog::zoomBy(int step)
{
    fitButton->setChecked(false);
    fitMode = false;
    if (step < 0) zoomStep = std::max(1, zoomStep - 1);
    if (step > 0) zoomStep = std::min(30, zoomStep + 1);
    if (step == 0) zoomStep = 15;
    updateZoom();
    repaintCanvases();
}

void MaskDialog::on_zoomInButton_clicked() { zoomBy(-1); }
void MaskDialog::on_zoomOutButton_clicked() { zoomBy(1); }
void MaskDialog::on_rSizeButton_clicked() { zoomBy(0); }

void MaskDialog::on_fitButton_clicked()
{
    // Switching the button off keeps the step that the last fit found, so the view changes only a
    // little.
    fitMode = fitButton->isChecked();
    updateZoom();
    repaintCanvases();
}

// ---- Mouse and keys ----

void MaskDialog::updateLinkedCross(Pane& pane)
{
    Pane& o = other(pane);
    double image[2];
    pane.renderer->screenToImage(int(pane.renderer->pointerPos[0]), int(pane.renderer->pointerPos[1]), image);
    double cross[2] = {-10000.0, -10000.0};
    if (o.working && o.working == pane.working) {
        cross[0] = image[0];
        cross[1] = image[1];
    } else if (o.working && pane.working && isMultiRow(panorama) && panorama->state && panorama->state->stage > 4 &&
               pane.entry && o.entry) {
        const norv::ImageSize size{pane.working->width(), pane.working->height()};
        // The ray is built from coordinates measured from the image centre, hence the offset: in
        // an image 4001 pixels wide, x = 2000 becomes 0. The other image's parameters turn the ray
        // back into a pixel, if it hits that image.
        const norv::Vec4 ray = pane.entry->params.pixelToRay(size, image[0] - (size.width - 1) * 0.5,
                                                              image[1] - (size.height - 1) * 0.5);
        double x = 0, y = 0;
        if (norv::rayToImagePixel(o.entry->params, {o.working->width(), o.working->height()}, ray, x, y)) {
            cross[0] = x;
            cross[1] = y;
        }
    }
    o.renderer->crossPos[0] = cross[0];
    o.renderer->crossPos[1] = cross[1];
    if (o.left || rightPanel->isVisible()) o.canvas->viewport()->update();
}

// Handles mouse events of the viewports and key presses of the panels and canvases. Apart from the
// wheel it returns false, so the widgets still get their events afterwards.
bool MaskDialog::eventFilter(QObject* watched, QEvent* event)
{
    Pane* pane = nullptr;
    for (Pane* p : {&leftPane, &rightPane})
        if (watched == p->canvas->viewport()) pane = p;
    if (pane) {
        QWidget* viewport = pane->canvas->viewport();
        // Packs keys and buttons into the bits the renderer expects: Shift 1, Ctrl 2, left button
        // 4, right button 8, Alt 16. Dragging with Alt and the left button thus gives 20.
        const auto stateOf = [](const QMouseEvent* m) {
            int state = 0;
            if (m->modifiers() & Qt::ShiftModifier) state |= 1;
            if (m->modifiers() & Qt::ControlModifier) state |= 2;
            if (m->buttons() & Qt::LeftButton) state |= 4;
            if (m->buttons() & Qt::RightButton) state |= 8;
            if (m->modifiers() & Qt::AltModifier) state |= 16;
            return state;
        };
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            const int button = m->button() == Qt::LeftButton ? 1 : m->button() == Qt::RightButton ? 2 : 0;
            int dirty[4] = {-1, -1, -1, -1};
            pane->renderer->mousePress(m->pos().x(), m->pos().y(), dirty, stateOf(m), button);
            // The rectangle starts at -1 and is filled by the renderer; an extent above 1 means
            // that there is something to redraw. repaint() draws at once, so the stroke keeps up
            // with the pointer.
            if (dirty[2] > 1 || dirty[3] > 1) {
                viewport->repaint();
                Pane& o = other(*pane);
                if (o.working && o.working == pane->working && (o.left || rightPanel->isVisible()))
                    o.canvas->viewport()->repaint();
                if (pane->current >= 0 && pane->current < int(modifiedImages.size()))
                    modifiedImages[std::size_t(pane->current)] = true;
            }
            return false;
        }
        case QEvent::MouseButtonRelease:
            pane->renderer->mouseRelease(stateOf(static_cast<QMouseEvent*>(event)));
            // Committing on release makes one whole drag a single undo step.
            commitStroke(*pane);
            return false;
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            int dirty[4] = {-1, -1, -1, -1};
            pane->renderer->mouseMove(m->pos().x(), m->pos().y(), dirty, stateOf(m));
            // A move that leaves nothing to redraw ends here and keeps the old pointer position.
            if (dirty[2] <= 1 && dirty[3] <= 1) return false;
            pane->renderer->pointerPos[0] = m->pos().x();
            pane->renderer->pointerPos[1] = m->pos().y();
            // The pointer is in one pane at a time, so the brush outline in the other one is moved
            // out of sight.
            other(*pane).renderer->pointerPos[0] = other(*pane).renderer->pointerPos[1] = -10000.0;
            viewport->repaint();
            if ((m->buttons() & (Qt::LeftButton | Qt::RightButton)) && pane->current >= 0 &&
                pane->current < int(modifiedImages.size()))
                modifiedImages[std::size_t(pane->current)] = true;
            // Comes after pointerPos was set, as the cross is computed from it.
            updateLinkedCross(*pane);
            return false;
        }
        case QEvent::Leave:
            viewport->setCursor(Qt::ArrowCursor);
            // Takes the brush outline and both crosses out of view once the pointer is outside.
            pane->renderer->pointerPos[0] = pane->renderer->pointerPos[1] = -10000.0;
            for (Pane* p : {&leftPane, &rightPane}) p->renderer->crossPos[0] = p->renderer->crossPos[1] = -10000.0;
            viewport->repaint();
            if (other(*pane).working == pane->working) other(*pane).canvas->viewport()->update();
            return false;
        case QEvent::Resize:
            // In fit mode the scale depends on the viewport; otherwise this just adjusts the
            // scroll bars.
            updateZoom();
            return false;
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(event);
            if (w->buttons() & (Qt::LeftButton | Qt::RightButton)) return false;
            // Fine wheels and touchpads send small amounts, so these are summed up: four events of
            // 30 make one zoom step. The sum starts again at 0 after a step, so a single event of
            // 240 also zooms just once.
            wheelAccumulator += w->angleDelta().y();
            if (wheelAccumulator >= 120) {
                wheelAccumulator = 0;
                on_zoomInButton_clicked();
            } else if (wheelAccumulator <= -120) {
                wheelAccumulator = 0;
                on_zoomOutButton_clicked();
            }
            // Consumes the event, or the canvas would scroll as well.
            return true;
        }
        default:
            return false;
        }
    }
    if (event->type() != QEvent::KeyPress) return false;
    Pane* keyed = nullptr;
    // Copy, paste and delete are handled at the panel alone, so a key press that passes from the
    // canvas up to its panel runs them once.
    bool arrowsOnly = false;
    if (watched == leftPanel) keyed = &leftPane;
    if (watched == rightPanel) keyed = &rightPane;
    if (watched == leftPane.canvas) keyed = &leftPane, arrowsOnly = true;
    if (watched == rightPane.canvas) keyed = &rightPane, arrowsOnly = true;
    if (!keyed) return false;
    auto* k = static_cast<QKeyEvent*>(event);
    if (!arrowsOnly) {
        if (k->matches(QKeySequence::Copy) && !k->isAutoRepeat()) paneOperation(*keyed, OpCopy);
        if (k->matches(QKeySequence::Paste)) paneOperation(*keyed, OpPaste);
        if (k->matches(QKeySequence::Delete)) paneOperation(*keyed, OpDelete);
    }
    const int column = keyed->strip->currentColumn();
    // Changing the strip's current cell is enough: its signal leads to showImage through the slot.
    if (k->key() == Qt::Key_Left && column > 0) keyed->strip->setCurrentCell(0, column - 1);
    if (k->key() == Qt::Key_Right && column + 1 < keyed->strip->columnCount()) keyed->strip->setCurrentCell(0, column + 1);
    return false;
}

// Returns whether the user agreed to re-align the panorama, which the caller then has to do.
// Without a document or panorama it returns false and shows nothing.
bool runMaskDialog(QWidget* parent, norv::PanoDocument* document, int image, DocumentHistory* history,
                   std::function<void()> restartPreview)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase* panorama = document->panorama.get();
    std::vector<bool> hadMask;
    // Noted before the dialog runs, because afterwards a removed mask could not be told from one
    // that never existed.
    for (const norv::ImageEntry* e : panorama->images) hadMask.push_back(e->mask.bitMask() != nullptr);
    MaskDialog dialog(parent, panorama, std::max(0, image), history);
    // Set before exec(), since the undo steps pushed during editing take it along.
    dialog.restartPreview = std::move(restartPreview);
    if (QWidget* main = parent ? parent->window() : nullptr) {
        dialog.setGeometry(main->geometry());
        if (main->isMaximized()) dialog.setWindowState(Qt::WindowMaximized);
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        for (std::size_t i = 0; i < panorama->images.size(); ++i) {
            norv::ImageEntry* e = panorama->images[i];
            if (!e->workingImage) continue;
            // Three cases: a mask is applied; where one was removed, the alpha it left in the
            // working image is reset; an image that had none before or after is left alone, which
            // preserves its own transparency.
            if (e->mask.bitMask())
                e->mask.applyToAlpha(*e->workingImage);
            else if (i < hadMask.size() && hadMask[i])
                e->workingImage->makeOpaque();
        }
        document->projectState.modified = true;
    }
    return dialog.realign;
}
