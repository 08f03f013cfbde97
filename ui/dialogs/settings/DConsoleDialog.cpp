/*
 * A console window with two text panes, controls for the image fusion parameters and a button that
 * runs a blur test. The spin boxes are filled from the shared parameters when the dialog is built,
 * and each later change is written back at once, with no OK step. The blur test works on copies of
 * the current document's first image and leaves the document unchanged. The window's position is
 * worked out each time it is shown.
 */
#include "ui/dialogs/settings/DConsoleDialog.h"

#include "engine/blend/LevelPixels.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/BinomialBlur.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "platform/profile.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/widgets/LineChart.h"
#include "ui_DConsoleDialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Active and inactive get the same colours, so the panes keep their look when the window loses the
// focus. Roles not set here stay as in the palette passed in.
QPalette consolePalette(QPalette p)
{
    const QColor green(0, 170, 0), placeholder(0, 170, 0, 128);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, green);
        p.setColor(group, QPalette::Text, green);
        p.setColor(group, QPalette::Base, Qt::black);
        p.setColor(group, QPalette::PlaceholderText, placeholder);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(240, 240, 240));
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, placeholder);
    return p;
}

} // namespace

DConsoleDialog::DConsoleDialog(QWidget* parent) : QDialog(parent)
{
    Ui::DConsoleDialog form;
    form.setupUi(this); // also connects the on_<name>_<signal> slots
    text = form.text;
    text2 = form.text2;
    chartView = form.chartView;
    comboBox = form.comboBox;
    gauss2p_Button = form.gauss2p_Button;
    pushButton = form.pushButton;
    clearButton = form.clearButton;
    exposureSpinBox = form.exposureSpinBox;
    saturationSpinBox = form.saturationSpinBox;
    contrastSpinBox = form.contrastSpinBox;
    sigmaSpinBox = form.sigmaSpinBox;
    // The desktop's own monospaced family stands in for the designed one, which is not there.
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QTextBrowser* pane : {text, text2}) {
        pane->setPalette(consolePalette(pane->palette()));
        pane->setFont(mono);
    }
    // Follows the loop because setting a text widget's font also resets the default font of its
    // document. Only the second pane gets the smaller size.
    QFont small = mono;
    small.setPointSizeF(7.8);
    text2->document()->setDefaultFont(small);

    norv::QMRenderer::FusionParameters& fusion = norv::QMRenderer::fusionParameters();
    // The slots are connected already, so a setValue that changes a box writes the value back as
    // the box holds it, rounded and limited to its range. The slots read the member pointers,
    // which must be set by now.
    sigmaSpinBox->setValue(fusion.sigma.load(std::memory_order_relaxed));
    exposureSpinBox->setValue(fusion.exposureWeight.load(std::memory_order_relaxed));
    saturationSpinBox->setValue(fusion.saturationWeight.load(std::memory_order_relaxed));
    contrastSpinBox->setValue(fusion.contrastWeight.load(std::memory_order_relaxed));
}

// Priority 0 goes to the first pane and any other value to the second. It writes to widgets
// directly, so it must be called on the GUI thread.
void DConsoleDialog::synchronousPrint(const QString& txt, int prio)
{
    (prio != 0 ? text2 : text)->append(txt);
}

void DConsoleDialog::on_clearButton_clicked()
{
    text->clear();
    text2->clear();
}

void DConsoleDialog::on_gauss2p_Button_clicked()
{
    // The hook may be unset and there may be no window or document; in each case the button does
    // nothing.
    MDIChildWin* window = documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
    if (!window || !window->document) return;
    runBlurTest(window->document->panorama.get());
}

void DConsoleDialog::on_sigmaSpinBox_valueChanged(double)
{
    norv::QMRenderer::setFusionSigma(float(sigmaSpinBox->value()));
}

void DConsoleDialog::on_exposureSpinBox_valueChanged(double)
{
    // Each weight is stored atomically but without ordering between them, so a reader on another
    // thread may briefly see a new exposure weight with an old contrast weight.
    norv::QMRenderer::fusionParameters().exposureWeight.store(float(exposureSpinBox->value()),
                                                              std::memory_order_relaxed);
}

void DConsoleDialog::on_saturationSpinBox_valueChanged(double)
{
    norv::QMRenderer::fusionParameters().saturationWeight.store(float(saturationSpinBox->value()),
                                                                std::memory_order_relaxed);
}

void DConsoleDialog::on_contrastSpinBox_valueChanged(double)
{
    norv::QMRenderer::fusionParameters().contrastWeight.store(float(contrastSpinBox->value()),
                                                              std::memory_order_relaxed);
}

void DConsoleDialog::showEvent(QShowEvent*)
{
    // Placed by the screen that held the main window's centre when the settings were saved.
    std::vector<norv::ScreenRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    platform::ProfileFile settings;
    // The file is read again on each show, so the screen follows the last saved settings and not
    // where the main window has been moved since.
    settings.load(norv::settingsFilePath());
    int index = norv::readWindowGeometry(settings, screens).screenIndex;
    // The saved screen may no longer be connected, in which case the first one is used. With no
    // screens at all the function returns before indexing the list.
    if (index < 0 || index >= int(screens.size())) index = 0;
    if (screens.empty()) return;
    const norv::ScreenRect& r = screens[std::size_t(index)];
    // Leaves about half the dialog's size free at the right and bottom. On a screen 1920 wide
    // starting at 0, a dialog 601 wide has cx = 300 and is placed at 1919 - 900 = 1019, so it ends
    // 300 pixels before the edge.
    const int cx = (width() - 1) / 2, cy = (height() - 1) / 2;
    move(r.x + r.width - 1 - 3 * cx, r.y + r.height - 1 - 3 * cy);
}

bool runBlurTest(norv::PanoramaBase* panorama)
{
    // An unsuitable project, or one whose first image has no loaded pixels, gives false without a
    // message.
    if (!panorama || panorama->projectKind != 2 || panorama->images.empty()) return false;
    const norv::PanoImage* source = panorama->images.front()->workingImage.get();
    if (!source || source->width() <= 0 || source->height() <= 0) return false;
    using norv::QMRenderer::StreamImage;
    try {
        auto a = std::make_unique<StreamImage>(source->width(), source->height(), source->pixelType(), false,
                                               StreamImage::FillOpaqueBlack);
        // The copy has the pixel type of the source, so one row length in bytes serves both. The
        // multiplication is done in size_t, not int.
        const std::size_t rowBytes = std::size_t(source->width()) * std::size_t(source->bytesPerPixel());
        const int worker = norv::currentWorkerIndex();
        for (int y = 0; y < source->height(); ++y) {
            // The pin lasts for one pass of the loop, so no more than one row is held by this copy
            // at a time.
            norv::QMRenderer::RowPin row(*a, y, false, worker);
            std::memcpy(row.data(), source->rowPointer(y), rowBytes);
        }
        // The second copy is made before any filtering, so the parallel and the serial blur start
        // from the same pixels.
        auto b = std::make_unique<StreamImage>(*a);
        const norv::BlurRect all{0, 0, source->width(), source->height()};
        // Only the result of the parallel run is returned. Both blurred images are discarded at
        // the end of the block.
        const bool filtered = norv::binomialBlurParallel(*a, all);
        norv::binomialBlurSerial(*b, all);
        return filtered;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported to the user and returned as false; other exceptions
        // pass on to the caller.
        askQuestion(
            nullptr, QMessageBox::Critical, QCoreApplication::translate("DConsoleDialog", "Fehler"),
            QCoreApplication::translate("DConsoleDialog", "Nicht ausreichend Speicher im System verfügbar!"),
            QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
}
