/*
 * Passes calls both ways between a document window and its image manager dock. The calls from the
 * window go to the dock through a QPointer, which turns null once Qt has deleted the dock; they
 * then do nothing or return null, false or -1. The calls from the dock are answered from the
 * window itself or through the callbacks in documentWindowHost, which are tested before use.
 * installImageManager puts in place the factory that creates one such object per window, so it has
 * to run before a window asks for its manager.
 */
#include "ui/imagemanager/MDIImageManager.h"

#include "engine/view/EditState.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/imagemanager/IMTreeWidget.h"
#include "ui/imagemanager/ImageManageWidget.h"
#include "ui/widgets/PopupMenu.h"

#include <QMainWindow>
#include <QMenu>

// The dock gets this object as its host while it is still being built. The member window is
// declared before widget and so is already set if the dock's constructor asks the host something;
// widget itself is still null at that moment.
MDIImageManager::MDIImageManager(MDIChildWin* documentWindow, norv::PanoramaBase* panorama)
    : window(documentWindow), widget(new ImageManageWidget(panorama, this))
{
}

MDIImageManager::~MDIImageManager()
{
    // The dock may be closing itself when the window lets go of it: delete it from the loop.
    if (widget) {
        // Hiding takes effect at once, while the deletion waits for the event loop, so the dock
        // does not stay visible in between.
        widget->hide();
        widget->deleteLater();
    }
}

QDockWidget* MDIImageManager::dock()
{
    return widget;
}

QWidget* MDIImageManager::contents()
{
    return widget ? widget->widget() : nullptr;
}

QWidget* MDIImageManager::view()
{
    return widget ? widget->tree() : nullptr;
}

void MDIImageManager::setEditMode(int mode, int subMode)
{
    if (widget)
        widget->setEditMode(mode, subMode != 0);
}

void MDIImageManager::setCurrentImage(int index)
{
    if (widget)
        widget->setCurrentImage(index);
}

int MDIImageManager::currentImage() const
{
    return widget ? widget->currentImage() : -1;
}

bool MDIImageManager::selectImages(const QList<int>& indices)
{
    // The result is false both when the dock is gone and when the dock itself reports false.
    return widget && widget->selectImages(std::vector<int>(indices.begin(), indices.end()));
}

void MDIImageManager::clearSelection()
{
    if (widget)
        widget->tree()->clearSelection();
}

void MDIImageManager::selectAll()
{
    if (widget)
        widget->tree()->selectAll();
}

void MDIImageManager::refreshImageItem(int group, int position)
{
    if (widget)
        widget->refreshImageItem(group, position);
}

void MDIImageManager::refreshImageItems(bool selectedOnly)
{
    if (widget)
        widget->refreshImageItems(selectedOnly);
}

void MDIImageManager::syncGroups()
{
    if (widget)
        widget->syncGroups();
}

void MDIImageManager::storeDockGeometry()
{
    if (widget)
        widget->storeDockGeometry();
}

bool MDIImageManager::isActiveDocumentWindow() const
{
    // Without a host callback the window counts as the active one, so the dock works without a
    // main window around it.
    return !documentWindowHost.currentWindow || documentWindowHost.currentWindow() == window;
}

QMainWindow* MDIImageManager::dockWindow() const
{
    return window->innerWindow;
}

bool MDIImageManager::applyManagerSelection(const std::vector<int>& imageIndices)
{
    QList<int> indices;
    for (int index : imageIndices)
        indices << index;
    return window->applyManagerSelection(indices);
}

void MDIImageManager::syncImageManagerSelection()
{
    window->syncImageManagerSelection();
}

int MDIImageManager::currentItem() const
{
    norv::EditState* edit = window->editState();
    // A window without an edit state has no current item, reported as -1; setCurrentItem then
    // drops its value.
    return edit ? edit->currentItem : -1;
}

void MDIImageManager::setCurrentItem(int imageIndex)
{
    if (norv::EditState* edit = window->editState())
        edit->currentItem = imageIndex;
}

void MDIImageManager::invalidateView(int level)
{
    window->invalidateView(level);
}

bool MDIImageManager::contextMenuEnabled() const
{
    return window->contextMenuEnabled;
}

void MDIImageManager::closeImageManager()
{
    window->closeImageManager();
}

// The level from the dock is not used, since the host callback takes none.
void MDIImageManager::updateActions(int)
{
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
}

QAction* MDIImageManager::mainWindowAction(const QString& objectName) const
{
    QWidget* main = window->window();
    // QWidget::window() returns the widget itself when it is top-level. The comparison keeps the
    // search from running through the document window's own children when there is no main window
    // above it.
    return main && main != window ? main->findChild<QAction*>(objectName) : nullptr;
}

QMenu* MDIImageManager::mainWindowMenu(const QString& objectName) const
{
    // The host's own menu goes before the search by name, for this one menu only.
    if (objectName == QLatin1String("menuInputImages") && documentWindowHost.inputImagesMenu)
        return documentWindowHost.inputImagesMenu();
    QWidget* main = window->window();
    return main && main != window ? main->findChild<QMenu*>(objectName) : nullptr;
}

void MDIImageManager::refreshInputImageActions()
{
    // Emitting the signal runs the slots connected to it, as opening the menu would, without
    // showing the menu.
    if (QMenu* menu = mainWindowMenu("menuInputImages"))
        Q_EMIT menu->aboutToShow();
}

void MDIImageManager::editImageAlignment(int imageIndex, int fieldCode)
{
    if (documentWindowHost.editImageAlignment)
        documentWindowHost.editImageAlignment(window, imageIndex, fieldCode);
}

void MDIImageManager::editImageExposure(int imageIndex, int fieldCode)
{
    if (documentWindowHost.editImageExposure)
        documentWindowHost.editImageExposure(window, imageIndex, fieldCode);
}

void MDIImageManager::realignMultiRowPanorama(int mode)
{
    if (documentWindowHost.realignMultiRowPanorama)
        documentWindowHost.realignMultiRowPanorama(mode);
}

bool MDIImageManager::editLensParameters(norv::PanoramaBase* panorama)
{
    return documentWindowHost.editLensParameters && documentWindowHost.editLensParameters(window, panorama);
}

void installImageManager()
{
    imageManagerFactory = [](MDIChildWin* window, norv::PanoramaBase* panorama) -> std::unique_ptr<DocumentImageManager> {
        return std::make_unique<MDIImageManager>(window, panorama);
    };
    // The lookup runs at each call rather than once here, so it follows the window that is current
    // then; with no current window it gives null.
    PopupMenu::setActiveCanvasLookup([]() -> QAbstractScrollArea* {
        MDIChildWin* window = documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
        return window ? window->canvas : nullptr;
    });
}
