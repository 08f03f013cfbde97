// The document window's commands: zoom, the input-image strip, the temporary-drive warning,
// dropped files, image tool tips, the keys of the Details and Hotspots tools and the image
// manager glue.

#include "ui/document/MDIChildWin.h"

#include "engine/geometry/Camera3D.h"
#include "engine/host/SettingsFile.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/ProjectDocumentFile.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/Renderer3D.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/view/ViewState.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/DocumentWindowCommands.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>
#include <QDockWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

constexpr int scrollSet = 0, scrollGet = 1;

// The override cursor and the progress window of a command, given back on every way out.
class BusyGuard
{
public:
    explicit BusyGuard(bool withProgress) : progress(withProgress)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (progress) progressBegin(0);
    }
    // Ends the progress window before the guard itself goes. Clearing the flag means the
    // destructor's later call does nothing, so one progressBegin is matched by exactly one
    // progressEnd.
    void endProgress()
    {
        if (progress) progressEnd();
        progress = false;
    }
    ~BusyGuard()
    {
        endProgress();
        QApplication::restoreOverrideCursor();
    }

private:
    bool progress;
};

} // namespace

// ---- Zoom ----

bool MDIChildWin::setZoom(int level)
{
    // The view state decides whether the level is accepted. On a refusal the zoom box, the title
    // and the canvas keep showing the old level.
    if (!viewState || !viewState->setZoom(level)) return false;
    // The index in the zoom box falls as the level rises: level 0 selects entry 18, level 3 entry
    // 15 and level -2 entry 20.
    if (documentWindowHost.setViewBoxIndex) documentWindowHost.setViewBoxIndex(18 - level);
    sendOverviewEvent(OverviewEvents::update);
    updateWindowTitle();
    invalidateView(2);
    return true;
}

void MDIChildWin::zoomToFit()
{
    if (!viewState) return;
    norv::PanoramaBase* pano = panorama();
    // In the 3D tab the fit changes the camera's opening instead of the zoom level, so the zoom
    // box below is left as it is.
    if (norv::Renderer3D* r3 = renderer3D(); r3 && pano && currentTabMode() == 1) {
        fitCamera(*r3);
        return;
    }
    if (pano && !pano->images.empty()) {
        if (!viewState->zoomToFit()) return;
        updateWindowTitle();
        invalidateView(2);
        sendOverviewEvent(OverviewEvents::update);
    }
    // Also reached when the project has no images, in which case the box is set to the unchanged
    // level.
    if (documentWindowHost.setViewBoxIndex) documentWindowHost.setViewBoxIndex(18 - viewState->zoomLevel);
}

void MDIChildWin::fitCamera(norv::Renderer3D& r3)
{
    // The order is left, right, bottom, top, in degrees. The values are starting values only: the
    // camera moves only if the hook exists and reports an extent.
    double extent[4] = {0.0, 360.0, -90.0, 90.0};
    if (!norv::imagesExtentForFit || !norv::imagesExtentForFit(*panorama(), extent)) return;
    const QSize view = viewportSize();
    // The height is a divisor below, so a viewport without area ends the fit here.
    if (view.isEmpty()) return;
    // The camera looks at the middle of the images; its horizontal angle takes their width, or
    // their height at the viewport's proportions, with a margin, as far as the camera can open.
    constexpr double degrees = 180.0 / 3.141592653589793;
    // The tangent of half the tilt grows without bound towards 180 degrees. A full sphere, from
    // -90 to 90, would land exactly there, so the height is held at 170.
    const double pan = extent[1] - extent[0], tilt = std::min(extent[3] - extent[2], 170.0);
    // Widths and heights relate through the tangents of half angles, not through the angles
    // themselves. For a tilt of 90 in a viewport of 1600 by 800, tan 45 is 1, the proportions make
    // it 2, and twice atan 2 gives about 127 degrees.
    const double tiltAsWidth =
        2.0 * std::atan(std::tan(tilt / 2.0 / degrees) * view.width() / view.height()) * degrees;
    norv::Camera3D& camera = *r3.camera;
    // The larger angle wins so that both directions fit. Images from pan 30 to 90 that need 50
    // degrees for their height give a camera at pan 60 with an opening of 60 * 1.1 = 66; the roll
    // is kept.
    camera.set((extent[0] + extent[1]) / 2.0, (extent[2] + extent[3]) / 2.0, camera.roll,
               std::max(pan, tiltAsWidth) * 1.1);
    updateWindowTitle();
    invalidateView(2);
    sendOverviewEvent(OverviewEvents::update);
}

void MDIChildWin::zoomToFitHeight()
{
    if (!viewState) return;
    norv::PanoramaBase* pano = panorama();
    if (pano && !pano->images.empty()) {
        // The view state is given the height of the whole canvas widget, not that of its viewport.
        // A refusal skips the repaint and the zoom box alike.
        if (!viewState->zoomToFitHeight(canvas->height())) return;
        updateWindowTitle();
        invalidateView(2);
        sendOverviewEvent(OverviewEvents::update);
    }
    if (documentWindowHost.setViewBoxIndex) documentWindowHost.setViewBoxIndex(18 - viewState->zoomLevel);
}

// ---- The input-image strip ----

int MDIChildWin::stripScreenX(int index) const
{
    // The index is not tested here: callers must have checked that a panorama exists and that the
    // index lies in its image list. An entry without a working image counts as lying at strip
    // position 0.
    const norv::PanoImage* image = panorama()->images[std::size_t(index)]->workingImage.get();
    const int x = image ? image->placement.stripX : 0;
    return viewState ? viewState->scaleLength(x) : x;
}

void MDIChildWin::scrollToOverlap(int index)
{
    norv::PanoramaBase* pano = panorama();
    // An overlap needs a following image, so the last index is refused: with three images only 0
    // and 1 pass.
    if (!pano || !viewState || index < 0 || index >= int(pano->images.size()) - 1) return;
    scrollBarOperation(false, scrollSet, 0);
    // The overlap begins at the left edge of the next image. A tenth of the viewport stays free
    // before it: an edge at 1000 in a viewport 800 wide scrolls to 920, and the edge appears 80
    // pixels from the left.
    scrollBarOperation(true, scrollSet, stripScreenX(index + 1) - viewportSize().width() / 10);
}

void MDIChildWin::scrollToImage(int index)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || !viewState || index < 0 || index >= int(pano->images.size())) return;
    // Same margin as for an overlap, but the vertical position is left alone.
    scrollBarOperation(true, scrollSet, stripScreenX(index) - viewportSize().width() / 10);
}

void MDIChildWin::showImage(int index)
{
    norv::PanoramaBase* pano = panorama();
    norv::Renderer3D* r3 = renderer3D();
    if (!pano || !r3 || !viewState || index < 0 || index >= int(pano->images.size())) return;
    const std::vector<norv::ImageEntry*>* placed = norv::placedImagesOf(*pano);
    // The renderers number only the placed images, so the index in the image list has to be
    // translated. If the second of three images is not placed, list index 2 becomes position 1; an
    // image that is not placed gives -1 and nothing moves.
    const int p = placed ? norv::indexOfEntry(*placed, pano->images[std::size_t(index)]) : -1;
    if (p < 0) return;
    const int mode = currentTabMode();
    if (mode == 1)
        r3->showImage(viewState.get(), p);
    else if (mode == 2 && flatView)
        flatView->showImage(p);
    else
        return;
    invalidateView(2);
    sendOverviewEvent(OverviewEvents::update);
}

int MDIChildWin::imageAtScrollPosition()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano) return 0;
    if (isMultiRow()) return currentItem();
    const int count = int(pano->images.size());
    const int n = viewState ? viewState->zoomLevel : 0;
    int x = scrollBarOperation(true, scrollGet, 0);
    x = n < 0 ? x / (1 - n) : x * (n + 1);
    for (int i = 0; i + 1 < count; ++i) {
        const norv::PanoImage* next = pano->images[std::size_t(i + 1)]->workingImage.get();
        if (next && next->placement.stripX > x) return i;
    }
    return 0;
}

// ---- Temporary disk space ----

int MDIChildWin::checkTempDiskSpace()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano) return 1;
    int needed = 0, available = 0;
    std::string location;
    // The estimate fills in both amounts, shown as MB in the message, and the place they refer to.
    // Exactly enough space counts as enough.
    pano->estimateTempDiskUse(&needed, &available, &location);
    if (needed <= available) return 1;
    QString text = QCoreApplication::translate(
        "MDIChildWin",
        "Auf Laufwerk %ls: ist möglicherweise nicht ausreichend Speicherplatz zum Zwischenspeichern von "
        "Panoramadaten verfügbar.\nEs werden ungefähr %d MB benötigt, %d MB stehen zur Verfügung.\nMöchten Sie "
        "ein temporäres Verzeichnis auf einem anderen Laufwerk zum Zwischenspeichern von Daten einstellen ?");
    // Linux has no drive letters: the temporary folder stands in their place.
    text.replace(text.indexOf(QLatin1String("%ls")), 3, QString::fromStdString(location));
    // Each search finds the first %d still in the text, so the needed amount has to be filled in
    // before the available one. Swapping these two lines would swap the numbers in the message.
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(needed));
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(available));
    const int answer =
        askQuestion(this, QMessageBox::Warning, QCoreApplication::translate("MDIChildWin", "Unzureichender Speicherplatz"),
                    text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Only an explicit yes gives 0; with any other answer the caller goes on with the present
    // folder.
    return answer == QMessageBox::Yes ? 0 : 1;
}

// ---- Dropped files ----

void MDIChildWin::dropFiles(const QList<QUrl>& urls)
{
    QStringList paths;
    // Addresses that are not local files are dropped silently. If none is left, the drop has no
    // effect.
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    if (paths.isEmpty()) return;
    // The comparison goes by UTF-16 code units, which fixes the order in which the images are
    // handed to the panorama: \"B\" comes before \"a\", and \"img10\" before \"img2\".
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.toStdU16String() < b.toStdU16String(); });
    // Every path is tested: a project file anywhere in the drop loads that project alone.
    for (const QString& path : paths)
        if (norv::isProjectFile(path.toStdString()) || norv::projectKindOfFile(path.toStdString()) == 2 ||
            norv::isTourFile(path.toStdString())) {
            if (documentWindowHost.loadProject) documentWindowHost.loadProject(path);
            return;
        }
    norv::PanoramaBase* pano = panorama();
    if (!pano) return;
    // This has to come before the images are loaded, since loading changes the project. The drop
    // gets its own history entry once loading is over.
    recordStep(this, pendingStepName(this));
    BusyGuard busyGuard(true);
    std::vector<std::u16string> files;
    for (const QString& path : paths) files.push_back(path.toStdU16String());
    // The import folder is remembered only if loading succeeds. The steps below run in either
    // case, so the view also matches the project after a failed load.
    if (pano->loadImages(files, norv::programSettings.enabled.exifAutoRotate, nullptr,
                         norv::programSettings.images.mpsr, false))
        norv::programSettings.recentFiles.importDir = norv::directoryOfPath(files.front());
    // The progress window goes before the views are rebuilt, while the wait cursor stays until the
    // guard leaves scope at the end of the method.
    busyGuard.endProgress();
    if (history) history->record(QCoreApplication::translate("QuillmereQT", "Bilder hinzufügen"));
    // The fit goes to whichever window is current now, and to this one if there is none. The steps
    // after it act on this window.
    MDIChildWin* current = documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
    (current ? current : this)->zoomToFitHeight();
    // The edit state enters the mode first, because setEditMode installs the handler, panel and
    // tabs for a mode that has already been entered.
    if (norv::EditState* edit = editState()) edit->enterMode(norv::EditModeImgSelect, -1);
    setEditMode(norv::EditModeImgSelect);
    updateScrollRanges();
    updateWindowTitle();
    updateActions();
    invalidateView(0);
    // A hidden manager is skipped. For a visible one the groups are brought up to date before the
    // selection is passed on, as in refreshImageManager.
    if (imageManager && imageManager->dock()->isVisible()) {
        imageManager->syncGroups();
        syncImageManagerSelection();
    }
}

// ---- Image tool tips ----

bool MDIChildWin::showImageTooltip(QHelpEvent* event)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || !viewState || !editState() || editState()->mode != norv::EditModeImgSelect) return false;
    int size[2];
    std::vector<norv::ViewRect> rects;
    // The layout is computed with the current zoom and scroll state, and rectangle i belongs to
    // image i of the panorama's list. The loop below relies on that shared index.
    norv::thumbnailStripLayout(size, &rects, *pano, *viewState);
    const QPoint p = event->pos();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const norv::ViewRect& r = rects[i];
        // The right and bottom edges are outside, so a point on the border of two touching
        // thumbnails hits only one of them.
        if (p.x() < r.left || p.x() >= r.right || p.y() < r.top || p.y() >= r.bottom) continue;
        const norv::PanoImage* image = pano->images[i]->workingImage.get();
        // The working image's source path is preferred; the loaded image supplies it if the first
        // is missing or empty.
        QString path = image ? QString::fromStdU16String(image->files.source.path) : QString();
        if (path.isEmpty() && pano->images[i]->loadedImage)
            path = QString::fromStdU16String(pano->images[i]->loadedImage->files.source.path);
        // Shown as plain text whatever the file is called.
        QToolTip::showText(event->globalPos(), QStringLiteral("<nobr>%1</nobr>").arg(path.toHtmlEscaped()), canvas);
        return true;
    }
    // Between thumbnails an old tip must not linger. Ignoring the event leaves it open to other
    // receivers.
    QToolTip::hideText();
    event->ignore();
    return false;
}

// ---- Keys on the canvas ----

int MDIChildWin::keyEvent(QKeyEvent* key)
{
    using Key = DocumentToolWindow::PanelKey;
    // Without an edit state the mode counts as 0.
    const int mode = editState() ? editState()->mode : 0;
    Key action;
    if (mode == norv::EditModeDetails) {
        switch (key->key()) {
        case Qt::Key_0: action = Key::TileReset; break;
        case Qt::Key_Left: action = Key::TileLeft; break;
        case Qt::Key_Up: action = Key::TileUp; break;
        case Qt::Key_Right: action = Key::TileRight; break;
        case Qt::Key_Down: action = Key::TileDown; break;
        case Qt::Key_PageUp: action = Key::TileNext; break;
        case Qt::Key_PageDown: action = Key::TilePrevious; break;
        default: return false;
        }
    } else if (mode == norv::EditModeHotspots && key->key() == Qt::Key_Delete) {
        action = Key::DeleteHotspot;
    } else {
        return false;
    }
    // The key counts as handled even when there is no tool window to receive it, so the canvas
    // does not act on it either.
    if (documentToolWindow) documentToolWindow->panelKey(action);
    return true;
}

bool MDIChildWin::eventFilter(QObject* watched, QEvent* event)
{
    // For key presses on the canvas the result of keyEvent is the filter's answer: true keeps the
    // key from the canvas, false lets it through. The base class filter is not asked about these
    // keys.
    if (watched == canvas && event->type() == QEvent::KeyPress && panorama())
        return keyEvent(static_cast<QKeyEvent*>(event));
    // The tabs depend on the bar's width and font, so both changes fit them anew. The event then
    // takes its normal way.
    if (watched == DisplayModeTab && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitTabs();
    return QMdiSubWindow::eventFilter(watched, event);
}

// ---- Image manager glue ----

void MDIChildWin::openImageManager()
{
    norv::PanoramaBase* pano = panorama();
    // At most one manager exists per window, and an imported panorama gets none.
    if (imageManager || !pano || pano->isImportedPanorama() || !imageManagerFactory) return;
    imageManager = imageManagerFactory(this, pano);
    if (!imageManager) return;
    const auto& settings = norv::programSettings.imageManager;
    // The stored number uses Qt's dock area values: 1 left, 4 top, 8 bottom. Any other value,
    // including Qt's own 2, ends up on the right.
    const int area = settings.dockArea;
    const Qt::DockWidgetArea where = area == 1 ? Qt::LeftDockWidgetArea
                                     : area == 4 ? Qt::TopDockWidgetArea
                                     : area == 8 ? Qt::BottomDockWidgetArea
                                                 : Qt::RightDockWidgetArea;
    QDockWidget* dock = imageManager->dock();
    innerWindow->addDockWidget(where, dock);
    // Only the size across the dock area is restored: the width for the left and right sides, the
    // height for top and bottom. In the second case it is also set as the minimum height, which
    // resetMinDockSize later replaces.
    if (QWidget* contents = imageManager->contents()) {
        if (where == Qt::LeftDockWidgetArea || where == Qt::RightDockWidgetArea) {
            dock->resize(settings.width, dock->height());
            contents->resize(settings.width, contents->height());
        } else {
            contents->setMinimumHeight(settings.height);
            contents->resize(contents->width(), settings.height);
        }
    }
    if (QWidget* view = imageManager->view()) view->setFocus();
    imageManager->setEditMode(editMode, 0);
}

void MDIChildWin::closeImageManager()
{
    if (!imageManager) return;
    // The geometry has to be stored while the dock still sits in the window. Removing the dock
    // only hides it and does not delete it, so the manager is released last.
    imageManager->storeDockGeometry();
    if (QDockWidget* dock = imageManager->dock()) innerWindow->removeDockWidget(dock);
    imageManager.reset();
}

void MDIChildWin::resetMinDockSize()
{
    if (!imageManager) return;
    // Replaces the minimum height that openImageManager gave the contents, so a dock opened at a
    // saved height of 300 can be made lower again.
    if (QDockWidget* dock = imageManager->dock()) dock->setMinimumSize(156, 171);
    if (QWidget* contents = imageManager->contents()) contents->setMinimumSize(156, 171);
}

bool MDIChildWin::rotateImages(int angle, bool selectedOnly)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano) return false;
    pano->rotateImages(angle, selectedOnly);
    // The flag is passed on so that the manager refreshes the same set of images that was rotated.
    // The canvas is not repainted here.
    if (imageManager && imageManager->dock()->isVisible()) imageManager->refreshImageItems(selectedOnly);
    return true;
}

bool MDIChildWin::clearImageSelection()
{
    if (!panorama()) return false;
    // A hidden manager is cleared too, unlike in setCurrentImage, which passes the index only to a
    // visible one. The index -1 stands for no current image.
    if (imageManager) {
        imageManager->clearSelection();
        imageManager->setCurrentImage(-1);
    }
    editState()->deselectAll();
    return true;
}

bool MDIChildWin::setCurrentImage(int index)
{
    if (!panorama()) return false;
    if (imageManager && imageManager->dock()->isVisible()) imageManager->setCurrentImage(index);
    // The edit state takes the index whether or not a manager is open, since the panel only
    // mirrors it.
    editState()->currentItem = index;
    return true;
}

void MDIChildWin::syncImageManagerSelection()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || !imageManager || !imageManager->dock()->isVisible()) return;
    // The flags of the image entries are the source here and the manager follows them;
    // applyManagerSelection goes the opposite way.
    QList<int> selected;
    for (int i = 0; i < int(pano->images.size()); ++i)
        if (pano->images[std::size_t(i)]->selected) selected << i;
    imageManager->selectImages(selected);
    imageManager->setCurrentImage(currentItem());
}

bool MDIChildWin::applyManagerSelection(const QList<int>& indices)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano) return false;
    // A change reported by the manager counts as well, even if every entry already has the right
    // flag.
    bool changed = imageManager && imageManager->selectImages(indices);
    for (int i = 0; i < int(pano->images.size()); ++i) {
        // Every entry is compared, so images missing from the list lose their selection. With 0
        // and 2 selected and a list of 2 and 3, image 0 is cleared, 2 stays, 3 is set, and the
        // result is true.
        const bool selected = indices.contains(i);
        norv::ImageEntry* entry = pano->images[std::size_t(i)];
        if (entry->selected != selected) {
            entry->selected = selected;
            changed = true;
        }
    }
    return changed;
}

void MDIChildWin::refreshManagerRow(int index)
{
    if (!imageManager || !imageManager->dock()->isVisible()) return;
    norv::PanoramaBase* pano = panorama();
    // An index outside the list is passed on as -1 for both group and position.
    if (!pano || index < 0 || index >= int(pano->images.size())) {
        imageManager->refreshImageItem(-1, -1);
        return;
    }
    const int group = pano->images[std::size_t(index)]->group;
    int position = 0;
    // The manager addresses a row by its group and its place within the group, so the earlier
    // images of the same group are counted. With groups 0, 1, 0, 0 the image at index 3 is at
    // position 2 of group 0.
    for (int i = 0; i < index; ++i) position += pano->images[std::size_t(i)]->group == group;
    imageManager->refreshImageItem(group, position);
}

void MDIChildWin::refreshImageManager()
{
    if (!imageManager || !imageManager->dock()->isVisible()) return;
    imageManager->syncGroups();
    syncImageManagerSelection();
}
