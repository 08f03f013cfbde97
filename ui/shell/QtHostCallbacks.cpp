/*
 * Connects the engine's callback table to the Qt user interface. Small adapters turn UTF-16 text
 * into QString and forward calls to the main window, the message boxes and the program-wide
 * progress functions. qtHostCallbacks collects them, and installQtHostCallbacks makes that table
 * the engine's current one, so it has to run before engine code can reach these windows. Two
 * helpers stand apart from the table: one maps cursor codes to cursors, the other carries out
 * numbered scroll bar operations.
 */
#include "ui/shell/QtHostCallbacks.h"

#include "ui/dialogs/settings/PanoImportDialog.h"

#include "engine/host/AppSettings.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/Folders.h"
#include "engine/image/HostMemory.h"
#include "engine/io/ImageIoRegistry.h"
#include "ui/QuillmereQT.h"
#include "ui/dialogs/hdr/HdrModeDialog.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/Translations.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QLabel>
#include <QScrollBar>
#include <QStatusBar>

#include <cstring>

void* encodeJpeg(const void* pixels, int width, int height, int* size)
{
    // Cleared first, so that each failure below returns null together with a size of 0.
    if (size) *size = 0;
    if (!pixels || width < 1 || height < 1 || !size) return nullptr;
    // Blue, green, red and a fourth byte: the toolkit's 32-bit RGB layout on this machine.
    const QImage image(static_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 85) || bytes.isEmpty()) return nullptr;
    // The byte array ends with this function, so its content moves to a block of its own. The
    // caller owns that block and gives it back through releaseJpeg.
    auto* data = new char[std::size_t(bytes.size())];
    std::memcpy(data, bytes.constData(), std::size_t(bytes.size()));
    *size = int(bytes.size());
    return data;
}

// Has to stay the counterpart of the new[] in encodeJpeg; a null pointer is allowed and does
// nothing.
void releaseJpeg(void* data)
{
    delete[] static_cast<char*>(data);
}

namespace {

// Text may be absent, as with the null title askForMovedImageFolder hands to askYesNo; it becomes
// a null QString.
QString fromWide(const char16_t* text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// The slots of the tool window, the import dialog and the effect filters keep the
// window-less behaviour until those windows serve them.
using namespace norv::windowlessHost;

int refreshView()
{
    return 0;
}

int pickHotspotBitmap(std::u16string* path)
{
    return pickHotspotBitmapFile(path) ? 1 : 0;
}

int pickOverlayBitmap(std::u16string* path)
{
    return pickBitmapFile(path) ? 1 : 0;
}

void zoomIn()
{
    if (mainWindow) mainWindow->on_actionZoomIn_triggered();
}

void zoomOut()
{
    if (mainWindow) mainWindow->on_actionZoomOut_triggered();
}

int askHdrModeQuestion()
{
    return hdrModeQuestion ? hdrModeQuestion() : defaultHdrModeAnswer();
}

void updateMainWindow()
{
    if (mainWindow)
        mainWindow->update();
}

void updateActions()
{
    if (mainWindow)
        mainWindow->updateActions(0);
}

void refreshOverview()
{
    if (!mainWindow)
        return;
    // sendEvent runs the handler before it returns, so the event can live on the stack. A posted
    // event would have to be allocated with new.
    QEvent event(static_cast<QEvent::Type>(overviewRedrawEventType));
    QCoreApplication::sendEvent(mainWindow, &event);
}

int showCritical(const char16_t* text, const char16_t* title)
{
    // The callback takes the text first and askQuestion the title first, so the two change places
    // here and in askYesNo.
    return askQuestion(mainWindow, QMessageBox::Critical, fromWide(title), fromWide(text), QMessageBox::Ok,
                       QMessageBox::Ok);
}

// The toolkit's button value is returned unchanged and compared with norv::hostButtonYes by
// callers such as askForMovedImageFolder, so the two values have to agree.
int askYesNo(const char16_t* text, const char16_t* title)
{
    return askQuestion(mainWindow, QMessageBox::Question, fromWide(title), fromWide(text),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
}

void showStatus(const char16_t* text)
{
    if (mainWindow)
        mainWindow->statusBar()->showMessage(fromWide(text));
}

// The lines are kept by logPrintf for the developer console; the window shows none of them.
void log(const char*, int) {}

void beginProgress(int cancellable)
{
    progressBegin(cancellable, nullptr);
}

void resetProgress()
{
    if (!progressWindow)
        return;
    progressWindow->progressBar()->setValue(0);
    progressWindow->statusLabel()->setText(QString());
}

void progressStatus(const char16_t* text)
{
    // A null text keeps the status line as it is.
    if (text)
        progressSetStatus(QString::fromStdU16String(shownStatus(text)));
}

void progressFraction(double fraction)
{
    // Thousandths, rounded to the nearest: 0.1236 becomes 124 of 1000. A negative fraction leaves
    // the bar alone and only counts towards the event processing.
    if (fraction >= 0)
        progressSetValue(int(fraction * 1000 + 0.5), 1000);
    else
        progressSetValue(-1, -1);
}

bool isCancelled()
{
    // Relaxed order is enough, since the flag publishes no other data; a worker merely has to
    // notice it at some later poll.
    return progressCancelled.load(std::memory_order_relaxed);
}

void showProgressWindow(int visible)
{
    // Unlike progressEnd, hiding keeps the window object and the progress state. While it is
    // hidden, progressSetValue neither moves the bar nor processes events.
    if (progressWindow)
        progressWindow->setVisible(visible != 0);
}

bool isProgressWindowVisible()
{
    return progressWindow && progressWindow->isVisible();
}

void clearCancel()
{
    progressCancelled.store(false, std::memory_order_relaxed);
}

int progressError(const char16_t* text, const char16_t* title)
{
    progressShowError(fromWide(text), fromWide(title));
    return 0;
}

// The registry's RAW and JPEG formats: RAW originals are cached as developed pixels, since
// developing them again costs far more than reading the cache.
int registryRawFormat()
{
    return norv::imageIoRegistry ? norv::imageIoRegistry->rawIndex : -1;
}

int registryJpegFormat()
{
    return norv::imageIoRegistry ? norv::imageIoRegistry->jpegIndex : -1;
}

} // namespace

// The entries are matched by position, so their order must follow the fields of
// norv::HostCallbacks. Swapping two of the same signature, such as zoomIn and zoomOut, would still
// compile.
norv::HostCallbacks qtHostCallbacks = {
    norv::hostAlloc,
    norv::hostReallocDiscard,
    norv::hostFree,
    refreshView,
    updateMainWindow,
    updateActions,
    refreshOverview,
    nothing, // updateDocumentTitle
    repaintPanoImportDialog,
    showCritical,
    askYesNo,
    showStatus,
    nothing, // updateToolWindow
    no,      // isToolWindowVisible
    isPanoImportDialogVisible,
    refreshPanoImportDialog,
    selectImage,
    encodeJpeg,
    releaseJpeg,
    registryRawFormat,
    registryJpegFormat,
    norv::tempFolderText,
    scrollBar,
    setCursor,
    effectFilterDescriptor,
    effectFilterAction,
    effectFilterInvoke,
    exitProcess,
    pickHotspotBitmap,
    pickOverlayBitmap,
    locateNothing,
    log,
    zoomIn,
    zoomOut,
    askHdrModeQuestion,
    beginProgress,
    resetProgress,
    progressStatus,
    progressFraction,
    isCancelled,
    showProgressWindow,
    isProgressWindowVisible,
    clearCancel,
    progressError,
    &norv::appSettings,
};

int defaultHdrModeAnswer()
{
    return 1; // the dialog starts with exposure fusion chosen
}

// A replaceable hook: when it is null, askHdrModeQuestion takes defaultHdrModeAnswer and asks
// nobody.
int (*hdrModeQuestion)() = askHdrModeInMainWindow;

void installQtHostCallbacks()
{
    // The engine keeps just a pointer; the table has static storage, so it stays valid while the
    // program runs.
    norv::hostCallbacks = &qtHostCallbacks;
}

std::optional<QCursor> cursorForCode(int code, const QCursor* ownCursors)
{
    // Indexed by codes 0 to 7; codes 1 and 2 both give the arrow.
    static const Qt::CursorShape shapes[] = {
        Qt::PointingHandCursor, Qt::ArrowCursor,   Qt::ArrowCursor,     Qt::SizeAllCursor,
        Qt::SizeHorCursor,      Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor,
    };
    if (code >= 0 && code <= 7)
        return QCursor(shapes[code]);
    // Code 8 takes ownCursors[0] and code 16 takes ownCursors[8], so a given array needs at least
    // nine cursors. Without an array these codes yield no cursor, like the unknown ones.
    if (code >= 8 && code <= 16)
        return ownCursors ? std::optional<QCursor>(ownCursors[code - 8]) : std::nullopt;
    switch (code) {
    case 17: return QCursor(Qt::CrossCursor);
    case 18: return QCursor(Qt::WhatsThisCursor);
    case 19: return QCursor(Qt::OpenHandCursor);
    case 20: return QCursor(Qt::ForbiddenCursor);
    case 21: return QCursor(Qt::ClosedHandCursor);
    }
    return std::nullopt;
}

// Operation 0 moves the bar, 1 reads its position, 2 sets the content size and 3 reads that size
// back. The setting operations and unknown numbers return 0.
int applyScrollBarOperation(QScrollBar& bar, int extent, int& contentSize, int operation, int value,
                            const std::function<void()>& repaint)
{
    switch (operation) {
    case 0:
        // Called once with the old position and once with the new one; an empty function is
        // skipped.
        if (repaint)
            repaint();
        bar.setValue(value);
        if (repaint)
            repaint();
        return 0;
    case 1:
        return bar.value();
    case 2:
        // The range covers the part that does not fit: content 1000 with extent 300 scrolls from 0
        // to 700. contentSize is kept apart because the range cannot always give it back: contents
        // of 200 and 250 would both end at 0.
        bar.setRange(0, value - extent); // QScrollBar treats a negative end as 0 .. 0
        bar.setPageStep(extent);
        contentSize = value;
        return 0;
    case 3:
        return contentSize;
    }
    return 0;
}
