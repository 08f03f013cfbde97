/*
 * Lets the user size, place and select the sheets of a poster and then prints them. Every edit
 * goes into one PosterLayout, from which the fields, the sheet check boxes, the preview and the
 * print job are refreshed. Slots are bound by object name at the end of the constructor, and code
 * that fills the controls blocks their signals so that displayed, rounded values do not flow back
 * into the layout. The printer's device must be known before sizes make sense, so it is set in the
 * constructor, while the starting size waits for the first show.
 */
#include "ui/dialogs/output/PrintPosterDialog.h"

#include "engine/image/StreamImage.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "ui/dialogs/output/PosterPrinter.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/style/Icons.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Shared by all instances. While it is empty, settings are neither loaded nor saved.
QString PrintPosterDialog::settingsPath;

// The sheets as they will print: frames with shadows, printable areas, glue strips, cut marks
// and the image by nearest neighbour, at the window's zoom.
class PosterPreview : public QWidget
{
public:
    // Keeps a reference to the dialog and reads its layout, zoom and boxes directly, so it must
    // not be used after the dialog is gone.
    explicit PosterPreview(PrintPosterDialog& dialog) : QWidget(nullptr), dialog(dialog) {}

    int pageWidth = 0;  // one sheet in screen pixels
    int pageHeight = 0;
    static constexpr int margin = 4;

    // Derives the sheet size on screen from the viewport and the zoom, resizes the widget to hold
    // the whole grid and moves the check boxes along. Call it after a change of grid, zoom,
    // printer or viewport; for anything else a plain update() is enough.
    void updateScale(const QSize& viewport)
    {
        const PosterDevice& d = dialog.layout().device();
        if (!d.valid() || viewport.width() <= 0 || viewport.height() <= 0) {
            pageWidth = pageHeight = 0;
            resize(viewport);
            return;
        }
        // Device pixels per screen pixel at which one whole sheet fits, taken from the tighter
        // direction. For a page of 4960 x 7016 in a viewport of 660 x 250 it is 28.06, so the
        // sheet is 176 wide at zoom 100, or 168 after the 8 pixels are taken off, and 80 at zoom
        // 50.
        const double s = std::max(double(d.pageHeightPx) / viewport.height(), double(d.pageWidthPx) / viewport.width());
        pageWidth = std::max(1, int((1 / s) * d.pageWidthPx) * dialog.zoom / 100 - 8);
        pageHeight = std::max(1, int((1 / s) * d.pageHeightPx) * dialog.zoom / 100 - 8);
        const PosterLayout& l = dialog.layout();
        // Never smaller than the viewport, so the grey background fills it; when larger, the
        // scroll area shows scroll bars.
        resize(std::max(viewport.width(), (pageWidth + 9) * l.columns + margin),
               std::max(viewport.height(), (pageHeight + 9) * l.rows + margin));
        // Boxes are stored row by row, so the index gives column and row by remainder and
        // quotient. Each sits 2 pixels inside its sheet's corner.
        for (std::size_t i = 0; i < dialog.boxes.size(); ++i) {
            const int c = int(i) % l.columns, r = int(i) / l.columns;
            dialog.boxes[i]->move(origin(c, r) + QPoint(2, 2));
        }
        update();
    }

    // Sheets are 9 pixels apart, which leaves room for the shadow. With a page width of 168,
    // column 1 starts at 4 + 177 = 181.
    QPoint origin(int column, int row) const
    {
        return {margin + column * (pageWidth + 9), margin + row * (pageHeight + 9)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
        const PosterLayout& l = dialog.layout();
        const PosterDevice& d = l.device();
        // Also protects the divisions by the page size below.
        if (!d.valid() || pageWidth <= 0)
            return; // without a printer nothing is drawn
        const double kx = double(pageWidth) / d.pageWidthPx;
        const double ky = double(pageHeight) / d.pageHeightPx;
        const PosterRect printable = l.printableRect();
        // Borrowed for its drawing methods; no job is started. No profile is passed, so no colour
        // transform is built on each repaint.
        PosterPrinter printer(l, dialog.image, dialog.postProcessor, nullptr, 0);
        for (int r = 0; r < l.rows; ++r)
            for (int c = 0; c < l.columns; ++c) {
                const QPoint o = origin(c, r);
                const int W = pageWidth, H = pageHeight;
                // The shadow is three pairs of lines to the right of and below the sheet, growing
                // lighter outwards towards the background.
                p.setPen(QColor(0x46, 0x46, 0x46));
                p.drawLine(o.x() + W, o.y() + 1, o.x() + W, o.y() + H);
                p.drawLine(o.x(), o.y() + H, o.x() + W, o.y() + H);
                p.setPen(QColor(0x58, 0x58, 0x58));
                p.drawLine(o.x() + W + 1, o.y() + 2, o.x() + W + 1, o.y() + H + 1);
                p.drawLine(o.x() + 1, o.y() + H + 1, o.x() + W + 1, o.y() + H + 1);
                p.setPen(QColor(0x6C, 0x6C, 0x6C));
                p.drawLine(o.x() + W + 2, o.y() + 4, o.x() + W + 2, o.y() + H + 2);
                p.drawLine(o.x() + 3, o.y() + H + 2, o.x() + W + 1, o.y() + H + 2);
                p.setPen(Qt::black);
                p.setBrush(Qt::white);
                p.drawRect(o.x() - 1, o.y() - 1, W, H);

                // The sheet drawn as the printer draws it, scaled into the preview.
                p.save();
                // From here on the painter works in the printer's device pixels with the sheet's
                // corner as origin, so the printing code can draw unchanged. The order matters:
                // scaling first would scale the offset as well.
                p.translate(o);
                p.scale(kx, ky);
                p.setClipRect(QRect(0, 0, d.pageWidthPx, d.pageHeightPx));
                // Pen width 0 is cosmetic: the line stays one screen pixel wide despite the
                // scaling.
                p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0, Qt::DashLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRect(printable.left, printable.top, printable.right - printable.left,
                                 printable.bottom - printable.top));
                if (dialog.glueStripsBox->isChecked())
                    printer.printGlueStrips(p, c, r);
                if (dialog.cutMarkersBox->isChecked())
                    printer.printCutMarks(p, c, r);
                drawImage(p, printer, c, r, kx, ky);
                p.restore();
            }
    }

private:
    // The sheet's image part sampled once per screen pixel.
    void drawImage(QPainter& p, const PosterPrinter& printer, int c, int r, double kx, double ky)
    {
        // Picks for each screen pixel one source pixel by integer proportion, reading only the
        // image rows it needs. With 4000 source columns on 200 screen pixels, x 150 takes column
        // 3000.
        const PosterLayout& l = dialog.layout();
        PosterRect s, d;
        l.pageRects(c, r, l.fillerPx(), s, d);
        if (s.left >= s.right || s.top >= s.bottom)
            return;
        // The part has the size it will occupy on the screen, at least 1 x 1, rather than the
        // printer's far larger size.
        const int w = std::max(1, int((d.right - d.left) * kx));
        const int h = std::max(1, int((d.bottom - d.top) * ky));
        QImage part(w, h, QImage::Format_RGB32);
        std::vector<std::uint8_t> row(std::size_t(s.right - s.left + 1) * 4);
        const int srcW = s.right - s.left + 1, srcH = s.bottom - s.top + 1;
        for (int y = 0; y < h; ++y) {
            const int sy = s.top + std::min(srcH - 1, int(std::int64_t(y) * srcH / h));
            // The source rectangle is inclusive and the row segment half-open, hence the + 1.
            printer.convertPrintRow(sy, row.data(), s.left, s.right + 1);
            auto* out = reinterpret_cast<QRgb*>(part.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int sx = std::min(srcW - 1, int(std::int64_t(x) * srcW / w));
                const std::uint8_t* px = &row[std::size_t(sx) * 4];
                // The row arrives as B, G, R, so the indices run backwards.
                out[x] = qRgb(px[2], px[1], px[0]);
            }
        }
        // Drawn in device pixels; the painter's scale brings it back to about w x h on the screen.
        p.drawImage(QRect(d.left, d.top, d.right - d.left, d.bottom - d.top), part);
    }

    PrintPosterDialog& dialog;
};

namespace {

QDoubleSpinBox* doubleBox(QWidget* parent, const char* name, double maximum)
{
    auto* box = new QDoubleSpinBox(parent);
    // The names given in these helpers are functional: connectSlotsByName looks for slots called
    // on_<name>_<signal>, so renaming a control here without its slot disconnects it silently.
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, maximum);
    box->setDecimals(2);
    return box;
}

QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& entries)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(entries);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& tip)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Without this, Enter pressed in a size field would trigger a button of the dialog.
    b->setAutoDefault(false);
    b->setToolTip(tip);
    b->setStatusTip(tip);
    return b;
}

// The parent has to be the dialog or one of its descendants, because connectSlotsByName searches
// only the dialog's children. A null icon gives a text-only action.
QAction* action(QObject* parent, const char* name, const QString& text, const char* icon)
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QString::fromLatin1(name));
    if (icon)
        a->setIcon(formIcon(QString::fromLatin1(icon)));
    return a;
}

// A view command of the tool bar: its picture alone, its meaning in the tool tip.
QAction* iconOnlyAction(QObject* parent, const char* name, const QString& tip, const char* icon)
{
    QAction* a = action(parent, name, QString(), icon);
    a->setToolTip(tip);
    a->setStatusTip(tip);
    return a;
}

} // namespace

// The image, the post-processor and the profile bytes are only referenced, so they must outlive
// the dialog. Construction builds the controls, reads the settings, binds the slots and then
// applies the printer; that order is relied on at the end.
PrintPosterDialog::PrintPosterDialog(QWidget* parent, norv::QMRenderer::StreamImage& image,
                                     const norv::PostProcessor* postProcessor, int initialColumns,
                                     const std::uint8_t* iccProfile, std::size_t iccProfileSize)
    : QDialog(parent), image(image), postProcessor(postProcessor), iccProfile(iccProfile),
      iccProfileSize(iccProfileSize), initialColumns(initialColumns)
{
    setObjectName(QStringLiteral("PrintPosterDialog"));
    setWindowTitle(tr("Druckvorschau"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(680, 480);
    resize(680, 480);

    layout_ = std::make_unique<PosterLayout>(image.width(), image.height());
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Without an installed printer the poster goes to a PDF file.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        // PDF output also makes the device valid, so the preview and the print action work without
        // a printer. Its file name is asked for when printing.
        printer_->setOutputFormat(QPrinter::PdfFormat);
        printer_->setPageSize(QPageSize(QPageSize::A4));
    }

    printAction = action(this, "printAction", tr("Drucken"), "printer2");
    auto* printerSetupAction = action(this, "printerSetupAction", tr("Einrichten..."), "document_gear");
    // A tool button drops a trailing ellipsis from the text it takes; the bar shows it as written.
    printerSetupAction->setIconText(printerSetupAction->text());
    auto* pageSizeAction = iconOnlyAction(this, "pageSizeAction", tr("Ganzes Poster anzeigen"), "pagesize");
    auto* zoomInAction = iconOnlyAction(this, "zoomInAction", tr("Ansicht vergrößern"), "zoomin");
    auto* zoomOutAction = iconOnlyAction(this, "zoomOutAction", tr("Ansicht verkleinern"), "zoomout");
    auto* cancelAction = action(this, "cancelAction", tr("Schließen"), "exit");
    auto* selectAllPagesAction = action(this, "selectAllPagesAction", tr("Alle Seiten zum Drucken auswählen"), nullptr);
    auto* deselectPagesAction = action(this, "deselectPagesAction", tr("Auswahl aufheben"), nullptr);

    // The tool bar sits in the dialog's own layout: a tool bar host of its own would be a separate,
    // never shown window.
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("topToolbar"));
    toolBar->setFloatable(false);
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(24, 24));
    toolBar->addActions({printAction, printerSetupAction});
    toolBar->addSeparator();
    toolBar->addActions({pageSizeAction, zoomInAction, zoomOutAction});
    toolBar->addSeparator();
    toolBar->addAction(cancelAction);
    // Every command stays on the bar: none is hidden behind its overflow arrow.
    toolBar->setMinimumWidth(toolBar->sizeHint().width());

    preview = new PosterPreview(*this);
    previewArea = new QScrollArea(this);
    previewArea->setObjectName(QStringLiteral("previewArea"));
    previewArea->setMinimumSize(320, 256);
    previewArea->setWidget(preview);
    previewArea->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* contextMenu = new QMenu(this);
    contextMenu->addActions({selectAllPagesAction, deselectPagesAction});
    // The signal reports a position relative to the scroll area, while a popup needs screen
    // coordinates.
    connect(previewArea, &QWidget::customContextMenuRequested, this,
            [this, contextMenu](const QPoint& pos) { contextMenu->popup(previewArea->mapToGlobal(pos)); });

    auto* pageControl1 = new QTabWidget(this);
    pageControl1->setObjectName(QStringLiteral("pageControl1"));
    pageControl1->setDocumentMode(true);
    // The settings keep the height their rows need; the preview takes what is left.
    pageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* tabSheet1 = new QWidget;
    tabSheet1->setObjectName(QStringLiteral("tabSheet1"));
    auto* tabSheet2 = new QWidget;
    tabSheet2->setObjectName(QStringLiteral("tabSheet2"));
    pageControl1->addTab(tabSheet1, tr("Bild"));
    pageControl1->addTab(tabSheet2, tr("Einstellungen"));

    auto* sizeBox = new QGroupBox(tr("Größe"), tabSheet1);
    sizeBox->setObjectName(QStringLiteral("sizeBox"));
    widthEdit = doubleBox(sizeBox, "widthEdit", 19999);
    heightEdit = doubleBox(sizeBox, "heightEdit", 19999);
    // The entry index is passed on as PosterLayout::Unit, so millimetres must stay at 0 and inches
    // at 1.
    unitBox = comboBox(sizeBox, "unitBox", {tr("Millimeter"), tr("Zoll")});
    // The index is the layout's position number and counts downwards within left, centre and
    // right: 4 is the centre, 7 is right-middle (2 * 3 + 1). Reordering the entries would change
    // what a position means.
    positionBox = comboBox(sizeBox, "positionBox",
                           {tr("Links-oben"), tr("Links-Mitte"), tr("Links-unten"), tr("Mitte-oben"), tr("Zentriert"),
                            tr("Mitte-unten"), tr("Rechts-oben"), tr("Rechts-Mitte"), tr("Rechts-unten")});
    pagesLabel = new QLabel(tr("Seitenzahl: 99 x 99 Seiten"), sizeBox);
    pagesLabel->setObjectName(QStringLiteral("pagesLabel"));
    selectedLabel = new QLabel(tr("0 Seite(n) ausgewählt"), sizeBox);
    selectedLabel->setObjectName(QStringLiteral("selectedLabel"));
    auto* sizeGrid = new QGridLayout(sizeBox);
    auto* widthLabel = new QLabel(tr("Breite:"), sizeBox);
    widthLabel->setObjectName(QStringLiteral("widthLabel"));
    auto* heightLabel = new QLabel(tr("Höhe:"), sizeBox);
    heightLabel->setObjectName(QStringLiteral("heightLabel"));
    auto* positionLabel = new QLabel(tr("Position:"), sizeBox);
    positionLabel->setObjectName(QStringLiteral("positionLabel"));
    sizeGrid->addWidget(widthLabel, 0, 0);
    sizeGrid->addWidget(widthEdit, 0, 1);
    sizeGrid->addWidget(heightLabel, 0, 2);
    sizeGrid->addWidget(heightEdit, 0, 3);
    sizeGrid->addWidget(unitBox, 0, 4);
    sizeGrid->addWidget(button(sizeBox, "bigger10Button", tr("+10 %"), tr("Bild 10% vergrößern")), 0, 5);
    sizeGrid->addWidget(button(sizeBox, "smaller10Button", tr("-10 %"), tr("Bild 10% verkleinern")), 0, 6);
    sizeGrid->addWidget(pagesLabel, 0, 7);
    sizeGrid->addWidget(positionLabel, 1, 0);
    sizeGrid->addWidget(positionBox, 1, 1, 1, 2);
    sizeGrid->addWidget(button(sizeBox, "pageWidthButton", tr("Auf Seitenbreite"), tr("Seitenbreite komplett ausfüllen")), 1, 3);
    sizeGrid->addWidget(button(sizeBox, "pageHeightButton", tr("Auf Seitenhöhe"), tr("Seitenhöhe komplett ausfüllen")), 1, 4, 1, 2);
    sizeGrid->addWidget(selectedLabel, 1, 7);
    (new QVBoxLayout(tabSheet1))->addWidget(sizeBox);

    auto* borderBox = new QGroupBox(tr("Seitenränder"), tabSheet2);
    borderBox->setObjectName(QStringLiteral("borderBox"));
    borderUnitBox = comboBox(borderBox, "borderUnitBox", {tr("Millimeter"), tr("Zoll")});
    // The maximum of 1000 holds for millimetres; loadControls replaces it to suit the unit in use.
    leftBorderEdit = doubleBox(borderBox, "leftBorderEdit", 1000);
    rightBorderEdit = doubleBox(borderBox, "rightBorderEdit", 1000);
    topBorderEdit = doubleBox(borderBox, "topBorderEdit", 1000);
    bottomBorderEdit = doubleBox(borderBox, "bottomBorderEdit", 1000);
    auto* borderGrid = new QGridLayout(borderBox);
    borderGrid->addWidget(borderUnitBox, 0, 0, 2, 1);
    borderGrid->addWidget(new QLabel(tr("links:"), borderBox), 0, 1);
    borderGrid->addWidget(leftBorderEdit, 0, 2);
    borderGrid->addWidget(new QLabel(tr("rechts:"), borderBox), 0, 3);
    borderGrid->addWidget(rightBorderEdit, 0, 4);
    borderGrid->addWidget(new QLabel(tr("oben:"), borderBox), 1, 1);
    borderGrid->addWidget(topBorderEdit, 1, 2);
    borderGrid->addWidget(new QLabel(tr("unten:"), borderBox), 1, 3);
    borderGrid->addWidget(bottomBorderEdit, 1, 4);
    auto* markersBox = new QGroupBox(tr("Markierungen"), tabSheet2);
    markersBox->setObjectName(QStringLiteral("markersBox"));
    cutMarkersBox = new QCheckBox(tr("Schnittmarken"), markersBox);
    cutMarkersBox->setObjectName(QStringLiteral("cutMarkersBox"));
    glueStripsBox = new QCheckBox(tr("Kleberänder"), markersBox);
    glueStripsBox->setObjectName(QStringLiteral("glueStripsBox"));
    auto* markersLayout = new QVBoxLayout(markersBox);
    markersLayout->addWidget(cutMarkersBox);
    markersLayout->addWidget(glueStripsBox);
    auto* fillerBox = new QGroupBox(tr("Überfüllung"), tabSheet2);
    fillerBox->setObjectName(QStringLiteral("fillerBox"));
    // The limit matches the clamp in on_fillEdit_valueChanged.
    fillEdit = doubleBox(fillerBox, "fillEdit", 2);
    const QString fillTip = tr("Mit überlappenden Bereichen an den Klebestellen drucken, um weiße Ränder nach "
                               "Schneiden und Kleben zu vermeiden.");
    fillEdit->setToolTip(fillTip);
    fillEdit->setStatusTip(fillTip);
    auto* fillLayout = new QHBoxLayout(fillerBox);
    fillLayout->addWidget(new QLabel(tr("links und oben:"), fillerBox));
    fillLayout->addWidget(fillEdit);
    fillLayout->addWidget(new QLabel(tr("mm"), fillerBox));
    auto* settingsLayout = new QHBoxLayout(tabSheet2);
    settingsLayout->addWidget(borderBox);
    settingsLayout->addWidget(markersBox);
    settingsLayout->addWidget(fillerBox);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(toolBar);
    mainLayout->addWidget(previewArea, 1);
    mainLayout->addWidget(pageControl1);

    // Read before the printer is applied, so that stored borders are clamped to the actual page
    // and the fields then show the result.
    if (!settingsPath.isEmpty()) {
        platform::ProfileFile settings;
        settings.load(settingsPath.toStdString());
        layout_->readSettings(settings);
    }
    {
        // Marks and strips start switched on in each new dialog; they are not part of what the
        // layout reads.
        const QSignalBlocker a(cutMarkersBox), b(glueStripsBox);
        cutMarkersBox->setChecked(true);
        glueStripsBox->setChecked(true);
    }
    // Needs every named control to exist already. From here on a change of a control runs its
    // slot, so later code that fills controls has to block signals.
    QMetaObject::connectSlotsByName(this);
    // May cut the borders, so it comes before loadControls. The poster is not refitted here
    // because the dialog has not been shown yet.
    printerChanged();
    loadControls();
    printAction->setEnabled(canPrint());
}

// Saves the layout however the dialog was closed, printed or not. The file is loaded again first
// and the layout's values are written into that content, so it is not built from the layout alone.
PrintPosterDialog::~PrintPosterDialog()
{
    if (!settingsPath.isEmpty()) {
        platform::ProfileFile settings;
        settings.load(settingsPath.toStdString());
        layout_->writeSettings(settings);
        settings.save(settingsPath.toStdString());
    }
}

bool PrintPosterDialog::canPrint() const
{
    return layout_->device().valid();
}

void PrintPosterDialog::printerChanged()
{
    // A copy, not a reference: setDevice overwrites the object that device() refers to, and the
    // comparison below would otherwise find no difference.
    const PosterDevice before = layout_->device();
    layout_->setDevice(PosterPrinter::deviceOf(*printer_));
    layout_->clampBorders();
    const PosterDevice& after = layout_->device();
    // The poster is held in device pixels, so its old size means something else on a page of
    // another size. It is refitted to the same number of sheets across.
    if (shownOnce && (after.pageWidthPx != before.pageWidthPx || after.pageHeightPx != before.pageHeightPx)) {
        layout_->fitToPages(layout_->columns, true);
        rebuildPageBoxes();
        refreshSizeFields();
    }
    if (printAction)
        printAction->setEnabled(canPrint());
    preview->updateScale(previewArea->viewport()->size());
}

// Copies the layout into the border and overlap fields. Signals are blocked because each field's
// slot would write back to the layout and reclamp it while the other fields still show old values.
void PrintPosterDialog::loadControls()
{
    const QSignalBlocker a(borderUnitBox), b(leftBorderEdit), c(rightBorderEdit), d(topBorderEdit),
        e(bottomBorderEdit), f(fillEdit);
    const double maximum = PosterLayout::borderMaximum(layout_->borderUnit);
    // The maximum goes before the values: a change from inches to millimetres would otherwise cut
    // 254 to the old limit of 40.
    for (QDoubleSpinBox* box : {leftBorderEdit, rightBorderEdit, topBorderEdit, bottomBorderEdit})
        box->setMaximum(maximum);
    borderUnitBox->setCurrentIndex(layout_->borderUnit);
    leftBorderEdit->setValue(layout_->borderLeft);
    rightBorderEdit->setValue(layout_->borderRight);
    topBorderEdit->setValue(layout_->borderTop);
    bottomBorderEdit->setValue(layout_->borderBottom);
    fillEdit->setValue(layout_->filler);
}

void PrintPosterDialog::showEvent(QShowEvent* event)
{
    // Runs once; a later show keeps the size and selection the user has set.
    if (!shownOnce) {
        shownOnce = true;
        if (parentWidget() && parentWidget()->window()) {
            QWidget* main = parentWidget()->window();
            // The dialog covers the main window and takes over its maximized state.
            setGeometry(main->geometry());
            if (main->isMaximized())
                setWindowState(windowState() | Qt::WindowMaximized);
        }
        loadControls();
        // The layout gets its size first, then the boxes follow the grid, then the fields show
        // both, and the zoom comes last because it depends on columns and rows.
        layout_->applyInitialSize(initialColumns);
        rebuildPageBoxes();
        refreshSizeFields();
        on_pageSizeAction_triggered();
    }
    QDialog::showEvent(event);
}

// Brings the check boxes in line with the grid. An unchanged grid keeps its boxes and thus the
// user's selection; a changed one gets new boxes, all checked.
void PrintPosterDialog::rebuildPageBoxes()
{
    layout_->updatePageGrid();
    if (layout_->columns == boxColumns && layout_->rows == boxRows) {
        refreshLabels();
        return;
    }
    boxColumns = layout_->columns;
    boxRows = layout_->rows;
    for (QCheckBox* box : boxes)
        delete box;
    boxes.clear();
    // Row by row, the order in which PosterPrinter::print indexes its selection and updateScale
    // places the boxes.
    for (int r = 0; r < layout_->rows; ++r)
        for (int c = 0; c < layout_->columns; ++c) {
            auto* box = new QCheckBox(preview);
            box->setToolTip(tr("Diese Seite drucken"));
            box->setChecked(true);
            // A child added to a parent that is already visible stays hidden until it is shown.
            box->show();
            // Connected by hand, since boxes made here have no object name and come after
            // connectSlotsByName. Checking the box before this avoids a call for each new one.
            connect(box, &QCheckBox::stateChanged, this, &PrintPosterDialog::checkBox_stateChanged);
            boxes.push_back(box);
        }
    // Gives the new boxes their places and the widget its new size.
    preview->updateScale(previewArea->viewport()->size());
    refreshLabels();
}

int PrintPosterDialog::selectedPageCount() const
{
    return int(std::count_if(boxes.begin(), boxes.end(), [](QCheckBox* box) { return box->isChecked(); }));
}

void PrintPosterDialog::refreshLabels()
{
    pagesLabel->setText(tr("Seitenzahl: %1 x %2 Seiten").arg(layout_->columns).arg(layout_->rows));
    selectedLabel->setText(tr("%1 Seite(n) ausgewählt").arg(selectedPageCount()));
}

// Without the blockers, setting the width would run its slot and feed the value, rounded to two
// decimals, back through enterWidth, changing the poster slightly at each refresh.
void PrintPosterDialog::refreshSizeFields()
{
    const QSignalBlocker a(widthEdit), b(heightEdit), c(positionBox);
    const int unit = unitBox->currentIndex();
    widthEdit->setValue(layout_->shownWidth(unit));
    heightEdit->setValue(layout_->shownHeight(unit));
    positionBox->setCurrentIndex(layout_->position);
    refreshLabels();
}

// Call after any change to the poster's size or borders. The second step is needed for an
// unchanged grid, where rebuildPageBoxes returns before it touches the preview.
void PrintPosterDialog::layoutChanged()
{
    rebuildPageBoxes();
    preview->updateScale(previewArea->viewport()->size());
}

void PrintPosterDialog::on_unitBox_currentIndexChanged(int)
{
    // Only the display changes; the poster itself stays in device pixels.
    refreshSizeFields();
}

void PrintPosterDialog::on_borderUnitBox_currentIndexChanged(int index)
{
    // Converting rounds the borders to hundredths, which can shift them slightly, so after the
    // fields are reloaded the change is handled like an edit.
    layout_->setBorderUnit(index);
    loadControls();
    borderEdited();
}

// Common path of all border edits. Borders are clamped first, since the grid depends on them, and
// the poster is then aligned again within the new grid.
void PrintPosterDialog::borderEdited()
{
    // The typed value was cut, so the fields must show the value in force.
    if (layout_->clampBorders())
        loadControls();
    layout_->updatePageGrid();
    layout_->applyPosition(layout_->position);
    layoutChanged();
}

void PrintPosterDialog::on_leftBorderEdit_valueChanged(double value)
{
    // The value is in the layout's current border unit, which loadControls keeps equal to the unit
    // box.
    layout_->borderLeft = value;
    borderEdited();
}

void PrintPosterDialog::on_rightBorderEdit_valueChanged(double value)
{
    layout_->borderRight = value;
    borderEdited();
}

void PrintPosterDialog::on_topBorderEdit_valueChanged(double value)
{
    layout_->borderTop = value;
    borderEdited();
}

void PrintPosterDialog::on_bottomBorderEdit_valueChanged(double value)
{
    layout_->borderBottom = value;
    borderEdited();
}

// Entering a width also changes the height. Only the other field is rewritten, so the text being
// typed is not disturbed.
void PrintPosterDialog::on_widthEdit_valueChanged(double value)
{
    layout_->enterWidth(value, unitBox->currentIndex());
    // Unblocked, the new height would run on_heightEdit_valueChanged and compute the width again
    // from a rounded number.
    const QSignalBlocker blocker(heightEdit);
    heightEdit->setValue(layout_->shownHeight(unitBox->currentIndex()));
    layoutChanged();
}

// Mirror of the width slot, with the roles of the two fields exchanged.
void PrintPosterDialog::on_heightEdit_valueChanged(double value)
{
    layout_->enterHeight(value, unitBox->currentIndex());
    const QSignalBlocker blocker(widthEdit);
    widthEdit->setValue(layout_->shownWidth(unitBox->currentIndex()));
    layoutChanged();
}

void PrintPosterDialog::on_bigger10Button_clicked()
{
    layout_->biggerBy10();
    // The grid has to be recomputed before the labels and the zoom read columns and rows.
    layoutChanged();
    refreshSizeFields();
    on_pageSizeAction_triggered();
}

void PrintPosterDialog::on_smaller10Button_clicked()
{
    layout_->smallerBy10();
    layoutChanged();
    refreshSizeFields();
    on_pageSizeAction_triggered();
}

void PrintPosterDialog::on_pageWidthButton_clicked()
{
    // Scales the poster to fill the sheets it now has across; the number of rows follows from
    // that.
    layout_->fitToPages(layout_->columns, true);
    layoutChanged();
    refreshSizeFields();
    on_pageSizeAction_triggered();
}

void PrintPosterDialog::on_pageHeightButton_clicked()
{
    // The same in the other direction: the current number of rows is filled.
    layout_->fitToPages(layout_->rows, false);
    layoutChanged();
    refreshSizeFields();
    on_pageSizeAction_triggered();
}

void PrintPosterDialog::on_positionBox_currentIndexChanged(int index)
{
    // An index of -1, which a combo box reports for no selection, becomes 0.
    layout_->position = std::clamp(index, 0, 8);
    layout_->applyPosition(layout_->position);
    preview->update();
}

void PrintPosterDialog::on_cutMarkersBox_stateChanged(int)
{
    preview->update();
}

void PrintPosterDialog::on_glueStripsBox_stateChanged(int)
{
    preview->update();
}

void PrintPosterDialog::on_cancelAction_triggered()
{
    reject();
}

void PrintPosterDialog::on_zoomInAction_triggered()
{
    // The limit is tested before doubling, so the zoom can end above it: from 33 it goes through
    // 66, 132 and 264 to 528.
    if (zoom < 400)
        zoom *= 2;
    preview->updateScale(previewArea->viewport()->size());
}

void PrintPosterDialog::on_zoomOutAction_triggered()
{
    // Integer halving with a floor: 33 becomes 16 and then 12. Zooming in again gives 24, so the
    // steps do not always retrace.
    zoom = std::max(12, zoom / 2);
    preview->updateScale(previewArea->viewport()->size());
}

void PrintPosterDialog::on_pageSizeAction_triggered()
{
    const PosterDevice& d = layout_->device();
    const QSize v = previewArea->viewport()->size();
    if (d.valid() && v.width() > 0 && v.height() > 0) {
        // At zoom 100 a single sheet fits, so n sheets in the tighter direction need about 100 /
        // n. For 3 x 2 sheets of 4960 x 7016 in a viewport of 660 x 250, the height is tighter
        // (56.1 against 22.5), n is 2 and the zoom 50.
        const int n = double(layout_->columns) * d.pageWidthPx / v.width() >
                              double(layout_->rows) * d.pageHeightPx / v.height()
                          ? layout_->columns
                          : layout_->rows;
        zoom = std::max(12, int(100.0 / n));
    }
    preview->updateScale(v);
}

// Checks the selection and the printer, settles the output name, prints and then reports. Each
// return before the print call leaves the target file as it was.
void PrintPosterDialog::on_printAction_triggered()
{
    if (selectedPageCount() == 0) {
        askQuestion(this, QMessageBox::Information, tr("Hinweis"), tr("Es ist keine Seite zum Drucken ausgewählt!"),
                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (!canPrint())
        return;
    // Printing to a PDF file needs its name; the process's folder is left alone.
    if (printer_->outputFormat() == QPrinter::PdfFormat && printer_->outputFileName().isEmpty()) {
        const QString name = QFileDialog::getSaveFileName(this, tr("Drucken"), QString(), tr("PDF (*.pdf)"),
                                                          nullptr, QFileDialog::DontUseNativeDialog);
        if (name.isEmpty())
            return;
        printer_->setOutputFileName(name);
    }
    // A file is printed into a new file beside it and put in place only when whole: the old file
    // stays until then, and a link planted under its name is replaced, never written through.
    const QString target = printer_->outputFormat() == QPrinter::PdfFormat ? printer_->outputFileName() : QString();
    std::string temporary;
    if (!target.isEmpty()) {
        // Asked before the temporary file is created, so a refusal leaves nothing behind to
        // remove.
        if (sourceProject && refusedAsSourceFile(this, *sourceProject, target))
            return;
        temporary = platform::createTemporaryFile(target.toStdString(), ".pdf", 0666);
        if (temporary.empty()) {
            askQuestion(this, QMessageBox::Critical, tr("Fehler"), tr("Fehler beim Drucken"), QMessageBox::Ok,
                        QMessageBox::Ok);
            return;
        }
        // The printer writes to the temporary name only for the duration of the print call.
        printer_->setOutputFileName(QString::fromStdString(temporary));
    }
    std::vector<bool> checked;
    // The same row order as the boxes, as PosterPrinter::print expects.
    for (QCheckBox* box : boxes)
        checked.push_back(box->isChecked());
    PosterPrinter poster(*layout_, image, postProcessor, iccProfile, iccProfileSize);
    poster.cutMarks = cutMarkersBox->isChecked();
    poster.glueStrips = glueStripsBox->isChecked();
    PosterPrinter::Result result = poster.print(*printer_, checked);
    if (!target.isEmpty()) {
        // Restored whatever the result, so the next print starts from the user's name and does not
        // ask for one again.
        printer_->setOutputFileName(target);
        // An incomplete file is deleted. If the finished file cannot be put in place, the user
        // gets the same message as for a failed image.
        if (result != PosterPrinter::Result::Printed)
            std::remove(temporary.c_str());
        else if (!platform::replaceWithFile(temporary, target.toStdString()))
            result = PosterPrinter::Result::ImageFailed;
    }
    // The other two failures need no message here: an empty selection and a missing device were
    // both dealt with before printing.
    if (result == PosterPrinter::Result::StartFailed)
        askQuestion(this, QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("failed StartDoc"),
                    QMessageBox::Ok, QMessageBox::Ok);
    else if (result == PosterPrinter::Result::ImageFailed)
        askQuestion(this, QMessageBox::Critical, tr("Fehler"), tr("Fehler beim Drucken"), QMessageBox::Ok,
                    QMessageBox::Ok);
}

// The system dialog edits printer_ directly. Its selection and page range options are off, because
// the check boxes decide which sheets print.
void PrintPosterDialog::on_printerSetupAction_triggered()
{
    QPrintDialog dialog(printer_.get(), this);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (dialog.exec() == QDialog::Accepted)
        printerChanged();
}

void PrintPosterDialog::on_selectAllPagesAction_triggered()
{
    for (QCheckBox* box : boxes) {
        // Blocked so that the count is refreshed once at the end instead of after each box.
        const QSignalBlocker blocker(box);
        box->setChecked(true);
    }
    refreshLabels();
}

void PrintPosterDialog::on_deselectPagesAction_triggered()
{
    for (QCheckBox* box : boxes) {
        const QSignalBlocker blocker(box);
        box->setChecked(false);
    }
    refreshLabels();
}

void PrintPosterDialog::on_fillEdit_valueChanged(double value)
{
    // The overlap alters what the sheets show but not their number, so a repaint is enough.
    layout_->filler = std::clamp(value, 0.0, 2.0);
    preview->update();
}

void PrintPosterDialog::checkBox_stateChanged(int)
{
    refreshLabels();
}

// Blocks until the dialog is closed, so the arguments need to live only that long. Settings are
// saved when the dialog goes out of scope.
void runPosterPrintDialog(QWidget* parent, norv::QMRenderer::StreamImage& image,
                          const norv::PostProcessor* postProcessor, int initialColumns,
                          const std::uint8_t* iccProfile, std::size_t iccProfileSize,
                          const norv::PanoramaBase* sourceProject)
{
    PrintPosterDialog dialog(parent, image, postProcessor, initialColumns, iccProfile, iccProfileSize);
    // Must be set before exec(), because the print command reads it. With a null project the
    // comparison with the source files is skipped.
    dialog.setSourceProject(sourceProject);
    dialog.exec();
}
