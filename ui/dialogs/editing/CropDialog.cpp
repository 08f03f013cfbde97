/*
 * Edits the fisheye circles, which are stored in the image parameters as fractions of the image
 * size. Selecting an image puts a private copy of its pixels into workingImage for the renderer to
 * draw. Field slots write the parameters, pass them on through propagate() and repaint; changes
 * made in the renderer come back through circleChanged, which refreshes the fields with their
 * signals blocked so the two directions cannot loop. currentIndex, workingImage and the renderer's
 * image have to change together, which selectImage() does. showEvent() saves the circles that a
 * later restore depends on.
 */
#include "ui/dialogs/editing/CropDialog.h"

#include "ui/dialogs/editing/ImageThumbnail.h"
#include "ui/dialogs/editing/ScrollCanvasHost.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include "engine/project/FisheyeCircle.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/CropRenderer.h"
#include "engine/view/HandlerGeometry.h"
#include "engine/view/PanoDocument.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Shared by the thumbnails' backing and the strip's base colour, so the unused area of a picture
// merges with the strip.
constexpr QRgb viewBackground = 0xFF444444u;

// The desktop's icon theme wins; the bundled PNG of the same name is used only when the theme
// lacks it.
QIcon namedIcon(const char* name)
{
    const QString n = QString::fromLatin1(name);
    if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
    return QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/") + n + QStringLiteral(".png"));
}

// The object name is what connectSlotsByName() later matches with the on_..._clicked slots.
// Auto-default is turned off because a push button in a dialog otherwise takes the Enter key when
// focused, in place of the OK button.
QPushButton* viewButton(QWidget* parent, const char* name, const char* icon, const QString& tip)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(namedIcon(icon));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    b->setStatusTip(tip);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setMaximumWidth(25);
    return b;
}

// Display scale for a zoom step; a higher step means a smaller picture. Step 1 gives 15, step 14
// gives 2, step 15 gives 1/1, step 16 gives 1/2 and step 30 gives 1/16, so both branches meet at
// original size without a gap.
double stepScale(int step) { return step < 15 ? 16.0 - step : 1.0 / (step - 14); }

// The range is set before the value because a spin box clamps to its current range, whose default
// maximum of 99.99 would cut the radius field's initial 1000.
QDoubleSpinBox* field(QWidget* parent, const char* name, double minimum, double value)
{
    auto* f = new QDoubleSpinBox(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setRange(minimum, 100000);
    f->setDecimals(2);
    f->setValue(value);
    return f;
}

} // namespace

// buildForm() has to run first, since the renderer's host, the event filter and the slot
// connections all need the widgets it creates. The panorama is only pointed to and has to outlive
// the dialog.
CropDialog::CropDialog(QWidget* parent, norv::PanoramaBase* pano, int initial)
    : QDialog(parent), panorama(pano), initialImage(initial)
{
    buildForm();
    infoLabel->setStyleSheet(darkModeEnabled ? QStringLiteral("background-color: #2a2a2a")
                                             : QStringLiteral("background-color: white"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    host = std::make_unique<ScrollCanvasHost>(imgPanel);
    cropRenderer = std::make_unique<norv::CropRenderer>(panorama, host.get());
    // Refreshes the fields when the renderer reports a changed circle. The fields' signals are
    // blocked meanwhile, so values rounded to two decimals are not written back over the exact
    // parameters.
    cropRenderer->circleChanged = [this] { updateCircleEdits(); };
    imgPanel->host = cropRenderer.get();
    imgPanel->viewport()->installEventFilter(this);
    scaleWidgetForDpi(this, false);
    thumbnailFont = QFont(QStringLiteral("Tahoma"));
    thumbnailFont.setWeight(75);
    // Scales 11 pixels at 96 dpi and rounds to the nearest pixel: at 144 dpi this is 16.5 + 0.5,
    // so 17.
    thumbnailFont.setPixelSize(int(11 * logicalDpiX() / 96.0 + 0.5));
    thumbnailFont.setStyleStrategy(QFont::NoAntialias);
    // Connects by object name, so it has to follow buildForm(), and renaming a widget without its
    // slot silently cuts the connection. The initial field values were set before this point and
    // therefore triggered no slot.
    QMetaObject::connectSlotsByName(this);
}

CropDialog::~CropDialog()
{
    // The renderer and host members are destroyed before the base class deletes the child widgets.
    // Taking out the filter and the canvas's pointer here keeps the viewport from reaching a
    // destroyed renderer in between.
    imgPanel->viewport()->removeEventFilter(this);
    imgPanel->host = nullptr;
}

// Builds the whole layout in code. The object names are part of the behaviour, as the automatic
// slot connections depend on them.
void CropDialog::buildForm()
{
    setObjectName(QStringLiteral("CropDialog"));
    setWindowTitle(tr("Zuschneiden - Fischaugen-Bild"));
    setWindowModality(Qt::ApplicationModal);
    resize(869, 480);
    setSizeGripEnabled(true);
    setContextMenuPolicy(Qt::PreventContextMenu);
    auto* outer = new QVBoxLayout(this);
    infoLabel = new QLabel(tr("Kreisförmige Fischaugenbilder enthalten Bereiche, die vor der Verarbeitung entfernt "
                              "werden sollten.\nSie können hier den automatisch ermittelten Zuschnitt bearbeiten."),
                           this);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    infoLabel->setFrameShape(QFrame::Box);
    infoLabel->setWordWrap(true);
    infoLabel->setMargin(4);
    outer->addWidget(infoLabel);

    imgRow = new QTableWidget(1, 0, this);
    imgRow->setObjectName(QStringLiteral("imgRow"));
    imgRow->horizontalHeader()->hide();
    imgRow->verticalHeader()->hide();
    imgRow->setShowGrid(false);
    imgRow->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imgRow->setSelectionMode(QAbstractItemView::SingleSelection);
    imgRow->setIconSize(QSize(80, 76));
    imgRow->horizontalHeader()->setMinimumSectionSize(84);
    imgRow->horizontalHeader()->setDefaultSectionSize(88);
    imgRow->verticalHeader()->setDefaultSectionSize(84);
    imgRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    imgRow->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    imgRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One row of 84 pixels plus 20 for the horizontal scroll bar, which is always shown, so the
    // height does not vary with the number of images.
    imgRow->setFixedHeight(84 + 20);
    outer->addWidget(imgRow);

    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);
    auto* viewSide = new QVBoxLayout;
    body->addLayout(viewSide, 1);
    auto* tools = new QHBoxLayout;
    viewSide->addLayout(tools);
    fitButton = viewButton(this, "fitButton", "fit_to_size", tr("Übersicht"));
    fitButton->setCheckable(true);
    rSizeButton = viewButton(this, "rSizeButton", "zoom11", tr("Originalgröße"));
    zoomInButton = viewButton(this, "zoomInButton", "zoomin", tr("Ansicht vergrößern"));
    zoomOutButton = viewButton(this, "zoomOutButton", "zoomout", tr("Ansicht verkleinern"));
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    for (QWidget* w : {static_cast<QWidget*>(fitButton), static_cast<QWidget*>(rSizeButton),
                       static_cast<QWidget*>(zoomInButton), static_cast<QWidget*>(zoomOutButton),
                       static_cast<QWidget*>(zoomLabel)})
        tools->addWidget(w);
    tools->addStretch(1);
    imgPanel = new ScrollCanvasWidget(this);
    imgPanel->setObjectName(QStringLiteral("imgPanel"));
    imgPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewSide->addWidget(imgPanel, 1);

    auto* side = new QVBoxLayout;
    body->addLayout(side);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    tabWidget->setDocumentMode(true);
    // As drawn, or wider where its fields' texts need it at the desktop's font.
    tabWidget->setMinimumWidth(177);
    tabWidget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* tab_1 = new QWidget;
    tab_1->setObjectName(QStringLiteral("tab_1"));
    auto* grid = new QGridLayout(tab_1);
    auto* label = new QLabel(tr("Mittelpunkt"), tab_1);
    label->setObjectName(QStringLiteral("label"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    grid->addWidget(label, 0, 0, 1, 2);
    auto* label_2 = new QLabel(tr("X:"), tab_1);
    label_2->setObjectName(QStringLiteral("label_2"));
    cxEdit = field(tab_1, "cxEdit", -100000, 0);
    grid->addWidget(label_2, 1, 0);
    grid->addWidget(cxEdit, 1, 1);
    auto* label_3 = new QLabel(tr("Y:"), tab_1);
    label_3->setObjectName(QStringLiteral("label_3"));
    cyEdit = field(tab_1, "cyEdit", -100000, 0);
    grid->addWidget(label_3, 2, 0);
    grid->addWidget(cyEdit, 2, 1);
    auto* label_4 = new QLabel(tr("Radius"), tab_1);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setFont(bold);
    grid->addWidget(label_4, 3, 0, 1, 2);
    radiusEdit = field(tab_1, "radiusEdit", 1, 1000);
    auto* label_5 = new QLabel(tr("Pixel"), tab_1);
    label_5->setObjectName(QStringLiteral("label_5"));
    grid->addWidget(radiusEdit, 4, 0);
    grid->addWidget(label_5, 4, 1);
    auto* label_6 = new QLabel(tr("Bildgröße:"), tab_1);
    label_6->setObjectName(QStringLiteral("label_6"));
    grid->addWidget(label_6, 5, 0, 1, 2);
    sizeLabel = new QLabel(tab_1);
    sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    grid->addWidget(sizeLabel, 6, 0, 1, 2);
    imgCheckBox = new QCheckBox(tr("Nur dieses Bild"), tab_1);
    imgCheckBox->setObjectName(QStringLiteral("imgCheckBox"));
    imgCheckBox->setToolTip(tr("Änderung nur auf dieses Bild anwenden"));
    imgCheckBox->setStatusTip(imgCheckBox->toolTip());
    grid->addWidget(imgCheckBox, 7, 0, 1, 2);
    grid->setRowStretch(8, 1);
    tabWidget->addTab(tab_1, tr("Kreisförmiges Zuschneiden"));
    side->addWidget(tabWidget, 1);
    resetAllButton = new QPushButton(tr("Alle zurücksetzen"), this);
    resetAllButton->setObjectName(QStringLiteral("resetAllButton"));
    removeButton = new QPushButton(tr("Entfernen"), this);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    okButton = new QPushButton(tr("Ok"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("Abbrechen"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    for (QPushButton* b : {resetAllButton, removeButton, okButton, cancelButton}) side->addWidget(b);

    QWidget* order[] = {imgRow,       tabWidget,   cxEdit,       cyEdit,         radiusEdit,
                        imgCheckBox,  fitButton,   rSizeButton,  zoomInButton,   zoomOutButton,
                        resetAllButton, removeButton, okButton, cancelButton};
    // Links each widget to the one before it, so the 14 entries need 13 calls and the array order
    // is the tab order.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // Opens at the drawn size, or larger where the layout needs it.
    resize(size().expandedTo(minimumSizeHint()));
}

// ---- Showing and closing ----

void CropDialog::showEvent(QShowEvent* event)
{
    // The strip comes first because selectImage() below sets its current cell, which needs the
    // columns to exist.
    fillImageStrip();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    norv::detectFisheyeCircles(panorama->images);
    QApplication::restoreOverrideCursor();
    // Taken after detection, so a restore returns to the circles as detection left them. The list
    // is rebuilt in image order, because restoreCircles() pairs entries by index.
    savedCircles.clear();
    for (const norv::ImageEntry* e : panorama->images)
        savedCircles.push_back({e->params.circleCentreX, e->params.circleCentreY, e->params.circleRadius});
    selectImage(initialImage);
    updateZoom();
    // click() rather than setChecked(), because only a click emits clicked and so runs
    // on_fitButton_clicked(), which turns fitMode on.
    if (!fitButton->isChecked()) fitButton->click();
    QPalette p = imgRow->palette();
    p.setColor(QPalette::Base, QColor(viewBackground));
    p.setColor(QPalette::Highlight, QColor(0x3399FF));
    imgRow->setPalette(p);
    QDialog::showEvent(event);
}

// The base call hides the dialog and sets the result; close() then leads to closeEvent(), so
// accepting and rejecting detach the canvas just as the window's close button does.
void CropDialog::done(int r)
{
    QDialog::done(r);
    close();
}

// Accepts the event without the base class, whose version would call reject(). After the close
// button exec() therefore returns its initial result, Rejected, and runCropDialog() restores the
// circles. Without the host pointer the canvas no longer reaches the renderer, and the empty label
// list stops selectImage() from rebuilding thumbnails.
void CropDialog::closeEvent(QCloseEvent* event)
{
    imgPanel->host = nullptr;
    imageLabels.clear();
    event->accept();
}

// Works by position, so it gives up when nothing was saved or the number of images has changed. It
// touches the parameters only; the caller has to refresh fields and canvas.
void CropDialog::restoreCircles()
{
    if (savedCircles.empty() || savedCircles.size() != panorama->images.size()) return;
    for (std::size_t i = 0; i < savedCircles.size(); ++i) {
        norv::ImageParams& p = panorama->images[i]->params;
        p.circleCentreX = savedCircles[i][0];
        p.circleCentreY = savedCircles[i][1];
        p.circleRadius = savedCircles[i][2];
    }
}

// ---- The strip ----

void CropDialog::fillImageStrip()
{
    const int n = int(panorama->images.size());
    imgRow->setColumnCount(n);
    imageLabels.clear();
    for (int i = 0; i < n; ++i) {
        const norv::ImageEntry* e = panorama->images[std::size_t(i)];
        // The name comes from the loaded image where there is one, but from the working image for
        // an imported panorama or when nothing is loaded. With neither, the label has an empty
        // name.
        const norv::PanoImage* named = panorama->isImportedPanorama() || !e->loadedImage ? e->workingImage.get()
                                                                                         : e->loadedImage.get();
        const QString file =
            named ? QString::fromStdU16String(named->files.source.path).section(QLatin1Char('/'), -1).left(1024)
                  : QString();
        imageLabels << QStringLiteral("#%1 (%2)").arg(i + 1).arg(file);
        // The table takes ownership of the item and deletes the one it replaces, so the strip can
        // be refilled without freeing anything here.
        imgRow->setItem(0, i, makeThumbnail(e->workingImage.get(), imageLabels.back(), i + 1));
    }
}

// Returns a new item that the caller has to hand to the table. An image that is null or has no
// pixels in memory still gets its backing and number, so the strip keeps one picture per image.
QTableWidgetItem* CropDialog::makeThumbnail(const norv::PanoImage* image, const QString& label, int number)
{
    const int w = imgRow->iconSize().width(), h = imgRow->iconSize().height();
    // The surplus width becomes a transparent strip on the left, leaving a square for the picture:
    // an 80 x 76 icon gives e = 4.
    const int e = std::max(0, w - h);
    QImage picture(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = x < e ? 0u : viewBackground;
    }
    if (image && image->hasMemory()) drawImageThumbnail(panorama->colourContext.get(), *image, picture, viewBackground, e);
    drawThumbnailNumber(picture, thumbnailFont, e, number);
    auto* item = new QTableWidgetItem(QIcon(QPixmap::fromImage(picture)), QString());
    item->setToolTip(label);
    return item;
}

// A column of -1, which the table reports when it has no current cell, is passed on and clears the
// selection.
void CropDialog::on_imgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn)
{
    if (currentRow == previousRow && currentColumn == previousColumn) return;
    selectImage(currentColumn);
    imgPanel->viewport()->update();
}

// An index outside the list is allowed and leaves no image, an unselected strip and disabled
// fields. Choosing the current index again does nothing, so it cannot be used to reload an image.
void CropDialog::selectImage(int index)
{
    if (index == currentIndex) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int n = int(panorama->images.size());
    // Redraws the thumbnail of the image being left. This has to happen before currentIndex
    // changes, and the label check covers the time after closing, when the list is empty.
    if (workingImage && currentIndex >= 0 && currentIndex < n && currentIndex < imageLabels.size())
        imgRow->setItem(0, currentIndex,
                        makeThumbnail(panorama->images[std::size_t(currentIndex)]->workingImage.get(),
                                      imageLabels[currentIndex], currentIndex + 1));
    currentIndex = index;
    // Frees the old copy before the next one is made, so two private full-size copies are not held
    // at once.
    workingImage.reset();
    if (index >= 0 && index < n) {
        norv::ImageEntry* entry = panorama->images[std::size_t(index)];
        if (entry->loadedImage) {
            workingImage = std::make_unique<norv::PanoImage>(*entry->loadedImage);
            if (!entry->loadedImage->hasMemory()) {
                // The pixels are read through the copy's sourceCache, so this has to come before
                // that member is cleared below. The edits are applied only to pixels reloaded
                // here; an image already in memory is copied as it stands.
                workingImage->reloadPixels(workingImage->files.sourceCache, panorama->colourContext.get());
                entry->edits.applyTo(workingImage.get(), nullptr, 1.0);
            }
            // The copy must never delete the document's cache files.
            workingImage->files.sourceCache = norv::CachedImageFile();
            workingImage->files.warpedCache = norv::CachedImageFile();
            entry->mask.applyToAlpha(*workingImage);
        }
    }
    const bool valid = index >= 0 && index < n;
    // The renderer gets a plain pointer while workingImage keeps ownership, so each replacement of
    // the copy has to be followed by this call.
    cropRenderer->setImage(workingImage.get(), valid ? index : -1);
    {
        // Moving the current cell would otherwise emit currentCellChanged and enter this function
        // again through the strip's slot.
        const QSignalBlocker block(imgRow);
        imgRow->setCurrentCell(0, valid ? index : -1);
    }
    updateCircleEdits();
    QApplication::restoreOverrideCursor();
}

// ---- Circle fields ----

void CropDialog::updateCircleEdits()
{
    // Without the blockers, setValue() would run the valueChanged slots, which write the
    // parameters and copy them to other images.
    const QSignalBlocker a(cxEdit), b(cyEdit), c(radiusEdit);
    const int n = int(panorama->images.size());
    if (workingImage && currentIndex >= 0 && currentIndex < n) {
        const norv::ImageParams& p = panorama->images[std::size_t(currentIndex)]->params;
        const int w = workingImage->width(), h = workingImage->height();
        tabWidget->setEnabled(true);
        cxEdit->setValue(w * p.circleCentreX);
        cyEdit->setValue(h * p.circleCentreY);
        // The centre is a fraction of width and height, the radius a fraction of half the shorter
        // side. For 6000 x 4000 with centre 0.5, 0.5 and radius 0.9 the fields show 3000, 2000 and
        // 0.9 * 4000 / 2 = 1800.
        radiusEdit->setValue(p.circleRadius * std::min(w, h) / 2.0);
        sizeLabel->setText(tr("%1 x %2 Pixel").arg(w).arg(h));
    } else {
        tabWidget->setEnabled(false);
        cxEdit->setValue(0);
        cyEdit->setValue(0);
        radiusEdit->setValue(1);
        sizeLabel->setText(tr("- x - Pixel"));
    }
}

// Needs a valid currentIndex, which the field slots check first. The sizes compared are those of
// the entries' own working images, not of the dialog's copy, and images of another size or without
// a working image keep their circles.
void CropDialog::propagate()
{
    cropRenderer->onlyThisImage = imgCheckBox->isChecked();
    if (imgCheckBox->isChecked()) return;
    const norv::ImageEntry* selected = panorama->images[std::size_t(currentIndex)];
    if (!selected->workingImage) return;
    const int w = selected->workingImage->width(), h = selected->workingImage->height();
    for (norv::ImageEntry* e : panorama->images) {
        if (e == selected || !e->workingImage || e->workingImage->width() != w || e->workingImage->height() != h)
            continue;
        e->params.circleCentreX = selected->params.circleCentreX;
        e->params.circleCentreY = selected->params.circleCentreY;
        e->params.circleRadius = selected->params.circleRadius;
    }
}

void CropDialog::repaintCanvas()
{
    imgPanel->viewport()->update();
    // repaint() draws at once instead of waiting for the event loop, so the circle keeps up while
    // a value is being changed quickly.
    imgPanel->viewport()->repaint();
}

// Inverse of the conversion in updateCircleEdits(): 3000 in an image 6000 wide is stored as 0.5. A
// value outside the image is kept, so a centre may be negative or above 1.
void CropDialog::on_cxEdit_valueChanged(double value)
{
    if (!workingImage || currentIndex < 0 || currentIndex >= int(panorama->images.size())) return;
    panorama->images[std::size_t(currentIndex)]->params.circleCentreX = value / workingImage->width();
    propagate();
    repaintCanvas();
}

void CropDialog::on_cyEdit_valueChanged(double value)
{
    if (!workingImage || currentIndex < 0 || currentIndex >= int(panorama->images.size())) return;
    panorama->images[std::size_t(currentIndex)]->params.circleCentreY = value / workingImage->height();
    propagate();
    repaintCanvas();
}

void CropDialog::on_radiusEdit_valueChanged(double value)
{
    if (!workingImage || currentIndex < 0 || currentIndex >= int(panorama->images.size())) return;
    // Pixels back to a fraction of half the shorter side: 1800 in a 6000 x 4000 image gives 1800 *
    // 2 / 4000 = 0.9.
    panorama->images[std::size_t(currentIndex)]->params.circleRadius =
        value * 2.0 / std::min(workingImage->width(), workingImage->height());
    propagate();
    repaintCanvas();
}

void CropDialog::on_okButton_clicked() { accept(); }

void CropDialog::on_cancelButton_clicked() { reject(); }

// Puts back the circles of all images, whatever the check box says. The field refresh is silent,
// so no slot runs and the canvas has to be updated here.
void CropDialog::on_resetAllButton_clicked()
{
    restoreCircles();
    updateCircleEdits();
    imgPanel->viewport()->update();
}

void CropDialog::on_removeButton_clicked()
{
    // Acts on the whole image list, not only the selected image, and leaves savedCircles alone, so
    // a reset or a rejected run can still bring the circles back.
    norv::resetFisheyeCircles(panorama->images);
    updateCircleEdits();
    imgPanel->viewport()->update();
}

// ---- Zoom ----

void CropDialog::updateZoom()
{
    if (!cropRenderer) return;
    if (fitMode) {
        fitButton->setChecked(true);
        double factor = 1.0;
        if (workingImage) {
            // The smaller ratio makes the whole image fit, with 100 as the upper limit. A 600 x
            // 300 viewport and a 2000 x 1000 image give 0.3, shown as 30%.
            factor = std::min({double(imgPanel->viewport()->width()) / workingImage->width(), 100.0,
                               double(imgPanel->viewport()->height()) / workingImage->height()});
            zoomStep = 29;
            // Finds the first step smaller than the fitted scale, so that leaving fit mode
            // continues from nearby: 0.3 gives step 18 (1/4), from which zooming in leads to 1/3
            // and zooming out to 1/5. Below 1/15 the preset 29 stays.
            for (int s = 0; s <= 29; ++s)
                if (stepScale(s) < factor) {
                    zoomStep = s;
                    break;
                }
        }
        // The renderer takes the reciprocal of the display scale: 0.25 on screen is passed as 4.
        cropRenderer->setZoom(1.0 / factor);
        zoomLabel->setText(tr("Ansicht: %1%").arg(int(factor * 100 + 0.5)));
    } else {
        cropRenderer->setZoom(1.0 / stepScale(zoomStep));
        zoomLabel->setText(tr("Ansicht: %1%").arg(int(stepScale(zoomStep) * 100 + 0.5)));
        fitButton->setChecked(false);
    }
    cropRenderer->updateScrollBars();
}

// Negative zooms in, positive zooms out, zero returns to original size at step 15. fitMode has to
// be off before updateZoom(), which would otherwise compute the fitted scale again and discard the
// step. Zooming out ends at step 30, a scale of 1/16.
void CropDialog::zoomBy(int step)
{
    fitButton->setChecked(false);
    fitMode = false;
    if (step < 0 && zoomStep > 1) --zoomStep;
    if (step > 0 && zoomStep < 30) ++zoomStep;
    if (step == 0) zoomStep = 15;
    updateZoom();
    imgPanel->viewport()->update();
}

void CropDialog::on_zoomInButton_clicked() { zoomBy(-1); }

void CropDialog::on_zoomOutButton_clicked() { zoomBy(1); }

void CropDialog::on_rSizeButton_clicked() { zoomBy(0); }

void CropDialog::on_fitButton_clicked()
{
    // The button has already toggled itself. Switching fit off shows the step that the last fit
    // left in zoomStep.
    fitMode = fitButton->isChecked();
    updateZoom();
    imgPanel->viewport()->update();
}

// ---- The canvas ----

bool CropDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != imgPanel->viewport()) return false;
    QWidget* viewport = imgPanel->viewport();
    // Refreshed on every viewport event, so a drag follows the check box even if no field has
    // changed since it was toggled.
    cropRenderer->onlyThisImage = imgCheckBox->isChecked();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() != Qt::LeftButton) break;
        cropRenderer->mousePress(m->pos().x(), m->pos().y());
        if (viewport->width() > 1 || viewport->height() > 1) viewport->repaint();
        break;
    }
    case QEvent::MouseButtonRelease:
        cropRenderer->mouseRelease();
        break;
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        int state = 0;
        if (m->modifiers() & Qt::ShiftModifier) state |= norv::ModShift;
        if (m->modifiers() & Qt::ControlModifier) state |= norv::ModCtrl;
        if (m->buttons() & Qt::LeftButton) state |= norv::ModLeftHeld;
        if (m->buttons() & Qt::RightButton) state |= norv::ModRightHeld;
        // With the corners left at -1 both differences are 0 and nothing is repainted. They are
        // inclusive, hence the + 1: corners 10, 20 and 30, 40 repaint 21 x 21 pixels.
        int dirty[4] = {-1, -1, -1, -1};
        cropRenderer->mouseMove(m->pos().x(), m->pos().y(), dirty, state);
        if (dirty[2] - dirty[0] > 1 || dirty[3] - dirty[1] > 1)
            viewport->repaint(QRect(dirty[0], dirty[1], dirty[2] - dirty[0] + 1, dirty[3] - dirty[1] + 1));
        break;
    }
    case QEvent::Leave:
        cropRenderer->mouseLeave();
        viewport->repaint();
        break;
    case QEvent::Resize:
        // The fitted scale depends on the viewport's size, and at a fixed step the scroll bars
        // still have to be adjusted.
        updateZoom();
        break;
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(event);
        if ((w->buttons() & (Qt::LeftButton | Qt::RightButton)) || w->angleDelta().y() == 0) break;
        // A usual wheel notch is 120, while finer devices send less, so three events of 40 make
        // one step. Clearing the sum afterwards limits one event to a single step, however large
        // its delta.
        wheelAccumulator += w->angleDelta().y();
        if (wheelAccumulator >= 120) {
            wheelAccumulator = 0;
            on_zoomInButton_clicked();
        } else if (wheelAccumulator <= -120) {
            wheelAccumulator = 0;
            on_zoomOutButton_clicked();
        }
        break;
    }
    default:
        break;
    }
    // The event is not consumed, so the viewport still handles it after the renderer has seen it.
    return false;
}

// Returns false without opening anything when there is no document, panorama or image; a start
// index out of range falls back to the first image.
bool runCropDialog(QWidget* parent, norv::PanoDocument* document, int image)
{
    if (!document || !document->panorama || document->panorama->images.empty()) return false;
    const int n = int(document->panorama->images.size());
    CropDialog dialog(parent, document->panorama.get(), image >= 0 && image < n ? image : 0);
    if (QWidget* main = parent ? parent->window() : nullptr) {
        dialog.setGeometry(main->geometry());
        if (main->isMaximized()) dialog.setWindowState(Qt::WindowMaximized);
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Edits are already in the parameters while the dialog is open, so accepting needs no further
    // step and only a rejected run has work to do.
    if (!accepted) dialog.restoreCircles();
    return accepted;
}
