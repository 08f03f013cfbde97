/*
 * Connects the callback slots of the engine to the document windows. One installer fills the hooks
 * of the 3D view and the web export and takes effect once; the other writes its slots into the
 * table it is given on each call. The handlers for repaint, title and zoom ask for the current
 * window each time they run, so they follow the active window. With no window, repaint and title
 * do nothing and scroll bar calls go to the windowless host. The globals that the document windows
 * share are defined here too.
 */
#include "ui/document/DocumentHooks.h"

#include "engine/host/ConsoleHost.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"
#include "engine/webexport/WebExportHost.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/document/DocumentWindowCommands.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QApplication>
#include <QScreen>

DocumentWindowHost documentWindowHost;
DocumentToolWindow* documentToolWindow = nullptr;
ImageManagerFactory imageManagerFactory;
int fileDialogDepth = 0;

namespace {

const std::vector<norv::ImageEntry*>* placedImages(norv::PanoramaBase& panorama)
{
    // A multi-row panorama answers with its placed list even while that is empty; there is no
    // fallback to `images`. The pointer leads into the panorama and is valid only as long as that
    // lives.
    if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&panorama)) return &multi->placedImages;
    return &panorama.images;
}

bool placedExtent(const norv::PanoramaBase& panorama, double extent[4])
{
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&panorama);
    if (!multi || multi->placedImages.empty()) return false;
    norv::PanoExtent e;
    norv::computePanoramaExtent(multi->placedImages, e, multi->settings ? multi->settings->multiRowCylindrical : 0,
                                multi->colourContext.get(), false);
    // An empty or reversed span cannot be fitted: the caller gets false and `extent` keeps its old
    // contents.
    if (e.panMax <= e.panMin || e.tiltMax <= e.tiltMin) return false;
    extent[0] = e.panMin;
    extent[1] = e.panMax;
    extent[2] = e.tiltMin;
    extent[3] = e.tiltMax;
    return true;
}

double mainWindowDpiScale()
{
    if (QWidget* window = documentMainWindow()) return window->logicalDpiX() / 96.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
}

// Widgets of the web export's dialogs are laid out for 96 DPI.
void scaleExportWidget(void* widget, int move)
{
    auto* w = static_cast<QWidget*>(widget);
    const double s = mainWindowDpiScale();
    if (!w || s == 1.0) return;
    // Adding 0.5 before the cut to int rounds to the nearest pixel: 15 at scale 1.25 is 18.75 and
    // becomes 19.
    if (move) w->move(int(w->x() * s + 0.5), int(w->y() * s + 0.5));
    w->resize(int(w->width() * s + 0.5), int(w->height() * s + 0.5));
}

MDIChildWin* current()
{
    // Calling an empty std::function throws, so the member is tested first.
    return documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
}

int scrollBar(MDIChildWin* window, int horizontal, int operation, int value)
{
    if (!window) return norv::windowlessHost::scrollBar(window, horizontal, operation, value);
    return window->scrollBarOperation(horizontal != 0, operation, value);
}

void setCursor(MDIChildWin* window, int code)
{
    if (!window) return;
    if (const auto cursor = cursorForCode(code)) window->canvas->viewport()->setCursor(*cursor);
}

int refreshView()
{
    // Level 6 just repaints; invalidateView invalidates the renderers for levels below 6.
    if (MDIChildWin* window = current()) window->invalidateView(6);
    return 0;
}

void updateDocumentTitle()
{
    if (MDIChildWin* window = current()) window->updateWindowTitle();
}

void zoomIn() { zoomInCommand(current()); }
void zoomOut() { zoomOutCommand(current()); }

} // namespace

void installDocumentViewHooks()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    norv::placedImagesOf = placedImages;
    norv::imagesExtentForFit = placedExtent;
    norv::webExportUiHooks.dpiScale = mainWindowDpiScale;
    norv::webExportUiHooks.scaleWidget = scaleExportWidget;
    norv::webExportUiHooks.endProgress = [] { progressEnd(); };
    // A parent window that is already set is kept.
    if (!norv::webExportUiHooks.mainWindow) norv::webExportUiHooks.mainWindow = documentMainWindow();
}

void installDocumentHostSlots(norv::HostCallbacks& table)
{
    table.scrollBar = scrollBar;
    table.setCursor = setCursor;
    table.refreshView = refreshView;
    table.updateDocumentTitle = updateDocumentTitle;
    table.zoomIn = zoomIn;
    table.zoomOut = zoomOut;
}
