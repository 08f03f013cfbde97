/*
 * Shows the RAW development settings beside a developed preview of one file. The settings live in
 * the program-wide norv::rawDevelopDefaults: showEvent copies them into the controls,
 * applyControls copies the controls back, and loadPreview develops the file by them, so
 * applyControls has to run first for a changed control to show in the picture. The zoom actions,
 * the wheel and the fit on resizing set zoom; render and fillRow turn zoom, scroll positions and
 * previewImage into canvas pixels. The free functions at the end run the dialog with a rollback
 * and move the defaults from and to the stored settings.
 */
#include "ui/dialogs/settings/RawSettingsDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"
#include "ui_RawSettingsDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Keeps the brightness slider and spin box from writing each other back.
bool brightnessSyncGuard = false;

// The position is the entry in colorModeBox, the value is the code kept in outputColorSpace, so
// the order has to match the form's entries.
constexpr int colourSpaceCodes[6] = {1, 2, 4, 7, 8, 3};

// Largest power of two not above z, for z > 0: 0.3 has a log2 of about -1.74, floored to -2, which
// gives 0.25.
double powerBelow(double z)
{
    return std::exp2(std::floor(std::log2(z)));
}
// Smallest power of two not below z, for z > 0: 1.5 has a log2 of about 0.58, raised to 1, which
// gives 2.
double powerAbove(double z)
{
    return std::exp2(std::ceil(std::log2(z)));
}

} // namespace

RawSettingsDialog::RawSettingsDialog(QWidget* parent, const std::u16string& path)
    : QDialog(parent), ui(std::make_unique<Ui::RawSettingsDialog>())
{
    // The form comes first because the tool bar is built into its tbWidget, and fitAction exists
    // only after buildToolBar.
    buildForm();
    buildToolBar();
    sourcePath = path;
    zoom = 1.0;
    wheelAccumulator = 0;
    // setChecked does not emit triggered, so this just switches fitting on; showEvent does the
    // first fit, once the file has been developed.
    fitAction->setChecked(true);
    colourContext = std::make_unique<norv::ColourContext>();
    busy = false;
    preview->host = this;
    preview->viewport()->installEventFilter(this);
    // INT_MAX marks that no drag is under way.
    lastDragX = lastDragY = INT_MAX;
    scaleWidgetForDpi(this, false);
}

// The form's widgets are destroyed by the base class, after this class's members are gone. The
// canvas loses its host and the filter here so that no late event or paint reaches a
// half-destroyed dialog.
RawSettingsDialog::~RawSettingsDialog()
{
    preview->viewport()->removeEventFilter(this);
    preview->host = nullptr;
}

// An entry outside 0 to 5, such as the -1 of a combo box with no selection, gives code 1.
int RawSettingsDialog::colourSpaceCode(int entry)
{
    return entry >= 0 && entry < 6 ? colourSpaceCodes[entry] : 1;
}

// Reverse lookup: code 3 gives entry 5. A code missing from the table gives entry 0, so the next
// applyControls replaces it with 1.
int RawSettingsDialog::colourSpaceEntry(int code)
{
    for (int i = 0; i < 6; ++i)
        if (colourSpaceCodes[i] == code) return i;
    return 0;
}

void RawSettingsDialog::buildForm()
{
    // setupUi also connects the slots whose names start with on_ by object name, so renaming a
    // control or its slot breaks the link without a compile error.
    ui->setupUi(this);
    leftWidget = ui->leftWidget;
    tbWidget = ui->tbWidget;
    preview = ui->preview;
    colorModeLabel = ui->colorModeLabel;
    depthBox = ui->depthBox;
    colorModeBox = ui->colorModeBox;
    cameraWBBox = ui->cameraWBBox;
    autoWBBox = ui->autoWBBox;
    reconstructHighlightsBox = ui->reconstructHighlightsBox;
    brightBar = ui->brightBar;
    brightEdit = ui->brightEdit;
    previewButton = ui->previewButton;
    resetButton = ui->resetButton;
    okButton = ui->okButton;
    cancelButton = ui->cancelButton;
    // A close request only rejects: no close button in the title bar.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

void RawSettingsDialog::buildToolBar()
{
    // The bar lives in the strip's layout; a tool bar host window of its own would never be shown.
    auto* strip = new QHBoxLayout(tbWidget);
    strip->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(tbWidget);
    bar->setObjectName(QStringLiteral("zoomToolBar"));
    bar->setContextMenuPolicy(Qt::NoContextMenu);
    bar->setMinimumWidth(300);
    bar->setIconSize(QSize(16, 16));
    bar->setFloatable(false);
    bar->setMovable(false);
    strip->addWidget(bar);
    const auto action = [bar](const char* icon) {
        QAction* a = bar->addAction(formIcon(QString::fromLatin1(icon)), QString());
        return a;
    };
    fitAction = action("fit_to_size");
    fitAction->setCheckable(true);
    rSizeAction = action("zoom11");
    zoomInAction = action("zoomin");
    zoomOutAction = action("zoomout");
    zoomLabel = new QLabel(tr(" Ansicht: 100%"));
    zoomLabel->setMargin(8);
    bar->addWidget(zoomLabel);
    // Five pixels at 96 dpi, scaled and rounded: 144 dpi gives 7.5, which becomes 8. arg() below
    // fills all four %1 places with this one number.
    const int pad = int(logicalDpiX() * 5 / 96.0 + 0.5);
    bar->setStyleSheet(
        QStringLiteral("QToolBar QToolButton{ padding-left: %1; padding-right: %1; padding-top: %1; "
                       "padding-bottom: %1;   }")
            .arg(pad));
    // triggered fires for the user's action but not for setChecked, so the other zoom slots can
    // clear fitAction without starting fitAction_triggered.
    connect(fitAction, &QAction::triggered, this, &RawSettingsDialog::fitAction_triggered);
    connect(rSizeAction, &QAction::triggered, this, &RawSettingsDialog::rSizeAction_triggered);
    connect(zoomInAction, &QAction::triggered, this, &RawSettingsDialog::zoomInAction_triggered);
    connect(zoomOutAction, &QAction::triggered, this, &RawSettingsDialog::zoomOutAction_triggered);
}

// Develops the file by the stored defaults and fills the controls from the same values, so picture
// and controls agree when the dialog appears.
void RawSettingsDialog::showEvent(QShowEvent* event)
{
    loadPreview();
    const norv::RawDevelopSettings& raw = norv::rawDevelopDefaults;
    depthBox->setCurrentIndex(raw.bitDepthMode == 0 ? 0 : 1);
    cameraWBBox->setChecked(raw.cameraWhiteBalance != 0);
    autoWBBox->setChecked(raw.autoWhiteBalance != 0);
    brightBar->setValue(int(raw.brightness * 100.0f));
    // The box stands for mode 9 alone; another non-zero mode shows as unticked and is stored as 0
    // by applyControls.
    reconstructHighlightsBox->setChecked(raw.highlightMode == 9);
    colorModeBox->setCurrentIndex(colourSpaceEntry(raw.outputColorSpace));
    colorModeBox->setVisible(true);
    colorModeLabel->setVisible(true);
    fitToWindow();
    // fitToWindow returns early without an image, so the scroll bars and the zoom text are set
    // here for that case.
    updateScrollBars();
    QDialog::showEvent(event);
}

void RawSettingsDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
}

void RawSettingsDialog::applyControls()
{
    norv::RawDevelopSettings& raw = norv::rawDevelopDefaults;
    raw.autoWhiteBalance = autoWBBox->isChecked() ? 1 : 0;
    raw.cameraWhiteBalance = cameraWBBox->isChecked() ? 1 : 0;
    // The slider counts hundredths: 125 becomes 1.25.
    raw.brightness = float(brightBar->value()) * 0.01f;
    raw.bitDepthMode = depthBox->currentIndex();
    // No control exists for this flag; it is held at 1 here, on reset and when the stored settings
    // are read.
    raw.noAutoBright = 1;
    raw.highlightMode = reconstructHighlightsBox->isChecked() ? 9 : 0;
    raw.outputColorSpace = colourSpaceCode(colorModeBox->currentIndex());
}

void RawSettingsDialog::on_brightBar_valueChanged(int value)
{
    if (!brightnessSyncGuard) brightEdit->setValue(value * 0.01);
}

void RawSettingsDialog::on_brightEdit_valueChanged(double value)
{
    // setValue emits the slider's valueChanged before it returns, so holding the guard around this
    // one call is enough to keep the typed number from being overwritten.
    brightnessSyncGuard = true;
    brightBar->setValue(int(value * 100));
    brightnessSyncGuard = false;
}

// Sets each control together with its default, so the two agree without a call to applyControls.
// The picture keeps its earlier development until a new preview is asked for.
void RawSettingsDialog::on_resetButton_clicked()
{
    norv::RawDevelopSettings& raw = norv::rawDevelopDefaults;
    brightBar->setValue(100);
    raw.brightness = 1.0f;
    cameraWBBox->setChecked(true);
    raw.cameraWhiteBalance = 1;
    autoWBBox->setChecked(false);
    raw.autoWhiteBalance = 0;
    depthBox->setCurrentIndex(1);
    raw.bitDepthMode = 1;
    colorModeBox->setCurrentIndex(0);
    raw.outputColorSpace = 1;
    reconstructHighlightsBox->setChecked(false);
    raw.noAutoBright = 1;
    raw.highlightMode = 0;
}

void RawSettingsDialog::on_okButton_clicked()
{
    // The defaults must be written before accept(), because runRawSettingsDialog keeps whatever
    // they hold once the dialog was accepted.
    applyControls();
    accept();
}

void RawSettingsDialog::on_depthBox_currentIndexChanged(int)
{
    colorModeBox->setVisible(true);
    colorModeLabel->setVisible(true);
}

void RawSettingsDialog::on_previewButton_clicked()
{
    // A second click that arrives while the file is still being developed is dropped.
    if (busy) return;
    busy = true;
    previewImage.reset();
    // loadPreview works from the defaults and not from the controls, so the controls have to be
    // stored first.
    applyControls();
    loadPreview();
    repaintPreview();
    busy = false;
}

// Probes the file for its size and pixel type, then loads the pixels through a PanoImage. The
// failure paths run on to the end instead of returning, so the progress display and the wait
// cursor are ended for them too.
void RawSettingsDialog::loadPreview()
{
    // The old image goes first, so that two large images are not held at once and a failure leaves
    // none.
    previewImage.reset();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    progressBegin(0);
    norv::ImageLoadResult probe;
    const bool probed = norv::imageIoRegistry &&
                        norv::imageIoRegistry->loadImage(sourcePath, nullptr, nullptr, nullptr, probe,
                                                         nullptr, nullptr, nullptr, true, 0, nullptr, false);
    if (probed && probe.width > 0 && probe.height > 0) {
        norv::SourceImageFile source;
        source.path = sourcePath;
        source.loadResult = probe;
        source.sourcePixelType = probe.pixelType;
        source.keepDepth = true;
        try {
            auto image = std::make_unique<norv::PanoImage>(source);
            if (image->loadFromSource(&colourContext->converter, nullptr, &image->profile, nullptr, false)) {
                // The context gets the file's profile before the conversion. previewImage takes
                // the image only afterwards, so the painting code meets either a converted image
                // or none.
                colourContext->setProfile(image->profile.data(), image->profile.size());
                colourContext->convertToWorkingSpace(image->profile, *image);
                previewImage = std::move(image);
            }
        } catch (const std::bad_alloc&) {
            // Too large to hold: no preview, as for a file that cannot be developed.
        }
    }
    progressEnd();
    QApplication::restoreOverrideCursor();
}

void RawSettingsDialog::repaintPreview()
{
    preview->viewport()->update();
}

void RawSettingsDialog::fitToWindow()
{
    // The smaller ratio wins so that both sides fit, with 2 pixels to spare: a 4000 by 2000 image
    // in an 802 by 602 canvas gives min(600/2000, 800/4000) = 0.2. With fitting off, the zoom the
    // user chose stays.
    if (!fitAction->isChecked() || !previewImage) return;
    zoom = std::min(double(preview->height() - 2) / previewImage->height(),
                    double(preview->width() - 2) / previewImage->width());
    updateScrollBars();
    repaintPreview();
}

void RawSettingsDialog::fitAction_triggered()
{
    fitToWindow();
}

void RawSettingsDialog::rSizeAction_triggered()
{
    // Fitting has to go off, or the next resize would replace the zoom set here.
    fitAction->setChecked(false);
    zoom = 1;
    updateScrollBars();
    repaintPreview();
}

void RawSettingsDialog::zoomInAction_triggered()
{
    if (fitAction->isChecked() && zoom > 0) {
        if (zoom < 1)
            zoom = powerBelow(zoom);
        else if (zoom > 1)
            zoom = powerAbove(zoom) / 2;
    }
    fitAction->setChecked(false);
    // Doubling stops from 10 upwards: 8 still goes to 16, and 16 stays.
    if (zoom < 10) zoom *= 2;
    updateScrollBars();
    repaintPreview();
}

// Snaps upwards and then halves: 0.3 becomes 0.5 and then 0.25, 3 becomes 4 and then 2.
void RawSettingsDialog::zoomOutAction_triggered()
{
    if (fitAction->isChecked() && zoom > 0) {
        if (zoom < 1)
            zoom = powerBelow(zoom) * 2;
        else if (zoom > 1)
            zoom = powerAbove(zoom);
    }
    fitAction->setChecked(false);
    // Halving stops at 0.1 and below: 0.125 still goes to 0.0625, which then stays.
    if (zoom > 0.1) zoom /= 2;
    updateScrollBars();
    repaintPreview();
}

void RawSettingsDialog::updateScrollBars()
{
    // The translated text is a printf format, so a translation must keep the %.2f and the doubled
    // percent sign.
    zoomLabel->setText(QString::asprintf(tr(" Ansicht: %.2f%%").toUtf8().constData(), zoom * 100));
    int contentWidth = 1, contentHeight = 1;
    if (previewImage) {
        contentWidth = int(previewImage->width() * zoom);
        contentHeight = int(previewImage->height() * zoom);
    }
    const QSize view = preview->viewport()->size();
    // The range is what overhangs the viewport: 1000 scaled pixels in a view of 800 give 0 to 200,
    // and a picture that fits gives 0 to 0.
    preview->horizontalScrollBar()->setRange(0, std::max(0, contentWidth - view.width()));
    preview->horizontalScrollBar()->setPageStep(view.width());
    preview->verticalScrollBar()->setRange(0, std::max(0, contentHeight - view.height()));
    preview->verticalScrollBar()->setPageStep(view.height());
}

// Redraws the whole target, not just the exposed part. fillRow writes 32-bit values, so the target
// needs four bytes per pixel. The display transform comes last and also covers the background and
// the frame.
void RawSettingsDialog::render(QImage* target, QRect*)
{
    for (int y = 0; y < target->height(); ++y)
        fillRow(target->width(), y, reinterpret_cast<std::uint32_t*>(target->scanLine(y)));
    if (previewImage && colourContext)
        colourContext->applyDisplayTransform(*target, 0, 0, target->width(), target->height(), true);
}

// Maps each canvas pixel back into the image by dividing by zoom, without smoothing: at zoom 0.5,
// the pixel 10 to the right of the picture's left edge reads column 20.
void RawSettingsDialog::fillRow(int count, int y, std::uint32_t* row)
{
    const int W = previewImage ? previewImage->width() : 1, H = previewImage ? previewImage->height() : 1;
    const std::uint32_t background =
        0xFF000000u | std::uint32_t(norv::workingAreaBackground(norv::programSettings.form.workSpaceProfile));
    const std::uint32_t black = 0xFF000000u;
    const int sw = std::max(int(W * zoom), 1), sh = std::max(int(H * zoom), 1);
    const QSize view = preview->viewport()->size();
    // A picture smaller than the view is centred: 600 in 800 starts at 100. A larger one is
    // shifted by the scroll position, so a value of 50 puts its left edge at -50.
    const int ox = sw < view.width() ? (view.width() - sw) / 2 : -preview->horizontalScrollBar()->value();
    const int oy = sh < view.height() ? (view.height() - sh) / 2 : -preview->verticalScrollBar()->value();
    const double inv = 1 / zoom;
    const int ry = y - oy;
    const int r = int(ry * inv), rNext = int((ry + 1) * inv), rPrev = int((ry - 1) * inv);
    // True where the next or the previous canvas pixel falls inside the image. Pixels inside pass
    // as well, but the result is used just for those outside, which leaves a thin black line
    // around the picture.
    const auto frame = [](int next, int previous, int size) {
        return (next >= 0 && next <= size - 1) || (previous >= 1 && previous <= size - 1);
    };
    const bool rowFrame = frame(rNext, rPrev, H);
    const auto column = [&](int i, int& c, bool& isFrame) {
        const int x = i - ox;
        c = int(x * inv);
        isFrame = frame(int((x + 1) * inv), int((x - 1) * inv), W);
    };
    if (r >= 0 && r < H && previewImage) {
        const int type = norv::canonicalPixelType(previewImage->pixelType());
        const auto* pixels = static_cast<const std::uint8_t*>(previewImage->rowPointer(r));
        const norv::PixelConverter& converter = colourContext->converter;
        for (int i = 0; i < count; ++i) {
            int c = 0;
            bool isFrame = false;
            column(i, c, isFrame);
            if (c < 0 || c >= W) {
                row[i] = isFrame ? black : background;
                continue;
            }
            norv::PixelRgba8 p{};
            switch (type) {
            case norv::PixelType::Rgba8:
                std::memcpy(&p, pixels + std::size_t(c) * 4, 4);
                break;
            case norv::PixelType::Rgba16:
            case norv::PixelType::Rgba16Signed: {
                // The upper byte of each 16-bit channel is kept, so 0x80FF becomes 0x80; the
                // signed type goes through the same unsigned read.
                const auto* q = reinterpret_cast<const std::uint16_t*>(pixels) + std::size_t(c) * 4;
                p = {std::uint8_t(q[0] >> 8), std::uint8_t(q[1] >> 8), std::uint8_t(q[2] >> 8),
                     std::uint8_t(q[3] >> 8)};
                break;
            }
            case norv::PixelType::RgbaHalf:
                converter.halfToRgba8(reinterpret_cast<const norv::PixelRgbaHalf*>(pixels)[c], p);
                break;
            case norv::PixelType::RgbaFloat:
                converter.floatToRgba8(reinterpret_cast<const norv::PixelRgbaFloat*>(pixels)[c], p);
                break;
            // A type not listed leaves p at zero and is drawn black.
            default:
                break;
            }
            // Packs an opaque pixel and drops the image's alpha: 255, 128, 0 becomes 0xFFFF8000.
            row[i] = 0xFF000000u | (std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b;
        }
        return;
    }
    // In rows outside the picture a pixel is black only where both its row and its column touch
    // the image, which draws the top and bottom lines.
    for (int i = 0; i < count; ++i) {
        int c = 0;
        bool isFrame = false;
        column(i, c, isFrame);
        row[i] = rowFrame && isFrame ? black : background;
    }
}

// Adds dragging, fitting and wheel zoom to the canvas. Returning false lets the canvas see the
// event too; the wheel cases return true, so the view does not scroll while it zooms.
bool RawSettingsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != preview->viewport()) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            lastDragX = mouse->pos().x();
            lastDragY = mouse->pos().y();
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        lastDragX = lastDragY = INT_MAX;
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        preview->viewport()->setCursor(Qt::PointingHandCursor);
        if ((mouse->buttons() & Qt::LeftButton) && lastDragX != INT_MAX) {
            QScrollBar* h = preview->horizontalScrollBar();
            // The picture follows the pointer: moving from x 200 to 190 raises the scroll value by
            // 10. The position is stored again below, so each move adds just its own step.
            h->setValue(h->value() + lastDragX - mouse->pos().x());
            preview->viewport()->update();
            QScrollBar* v = preview->verticalScrollBar();
            v->setValue(v->value() + lastDragY - mouse->pos().y());
            preview->viewport()->update();
            lastDragX = mouse->pos().x();
            lastDragY = mouse->pos().y();
        }
        return false;
    }
    case QEvent::Resize:
        fitToWindow();
        repaintPreview();
        return false;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->buttons() & Qt::LeftButton) return true;
        if (wheel->angleDelta().isNull()) return true;
        // Fine-grained wheels send fractions of the usual 120 units per notch, so four events of
        // 30 make one zoom step. The sum restarts at zero, so a single event of 240 is one step as
        // well.
        wheelAccumulator += wheel->angleDelta().y();
        if (wheelAccumulator >= 120) {
            wheelAccumulator = 0;
            zoomInAction_triggered();
        } else if (wheelAccumulator <= -120) {
            wheelAccumulator = 0;
            zoomOutAction_triggered();
        }
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

bool runRawSettingsDialog(QWidget* parent, const QString& path)
{
    // Copied by value before the dialog opens, because the preview and reset buttons write the
    // defaults while it is open.
    const norv::RawDevelopSettings before = norv::rawDevelopDefaults;
    RawSettingsDialog dialog(parent, path.toStdU16String());
    if (dialog.exec() == QDialog::Accepted) return true;
    norv::rawDevelopDefaults = before;
    return false;
}

void rawDefaultsFromSettings()
{
    const norv::AppSettings& a = norv::appSettings;
    norv::RawDevelopSettings& raw = norv::rawDevelopDefaults;
    raw.bitDepthMode = a.raw16Bit;
    raw.cameraWhiteBalance = a.rawCameraWb ? 1 : 0;
    raw.autoWhiteBalance = a.rawAutoWb ? 1 : 0;
    raw.brightness = a.rawBrightness;
    raw.outputColorSpace = a.rawColorProfile;
    raw.noAutoBright = 1;
    raw.highlightMode = a.rawReconstructHighlights;
}

void rawDefaultsToSettings()
{
    norv::AppSettings& a = norv::appSettings;
    const norv::RawDevelopSettings& raw = norv::rawDevelopDefaults;
    a.raw16Bit = raw.bitDepthMode == 0 ? 0 : 1;
    a.rawCameraWb = raw.cameraWhiteBalance != 0;
    a.rawAutoWb = raw.autoWhiteBalance != 0;
    a.rawBrightness = raw.brightness;
    a.rawColorProfile = raw.outputColorSpace;
    // Keeps the stored mode within 0 to 9: a 12 would be saved as 9.
    a.rawReconstructHighlights = std::clamp(raw.highlightMode, 0, 9);
}
