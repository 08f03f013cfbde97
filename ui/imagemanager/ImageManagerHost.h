#pragma once

#include <QString>

#include <vector>

class QAction;
class QMainWindow;
class QMenu;

namespace norv {
class PanoramaBase;
}

// What the image manager dock asks of the document window that holds it and of the main window:
// the selection and current image exchange, the commands its links and buttons start, and the
// main window's actions its menus show. The document window implements it (answering for the
// main window too); every answer has a harmless default so a dock works without one.
class ImageManagerHost
{
public:
    virtual ~ImageManagerHost() = default;

    // ---- The document window ----
    // The dock's document window is the main window's active sub-window.
    virtual bool isActiveDocumentWindow() const { return true; }
    // The inner main window whose dock area holds the dock; null when none.
    virtual QMainWindow* dockWindow() const { return nullptr; }
    // The manager's selection changed: the window hands the list back to selectImages and sets
    // the images' selected flags; true when anything changed.
    virtual bool applyManagerSelection(const std::vector<int>& imageIndices)
    {
        (void)imageIndices;
        return false;
    }
    // Hands the window's selected images and current image to the manager (on its show).
    virtual void syncImageManagerSelection() {}
    // The document's current item (the edit state's) and its change by the manager.
    virtual int currentItem() const { return -1; }
    virtual void setCurrentItem(int imageIndex) { (void)imageIndex; }
    virtual void invalidateView(int level) { (void)level; }
    // While set, the tree's context menu is the main window's input-image menu.
    virtual bool contextMenuEnabled() const { return false; }
    // Removes and deletes the dock (after its storeDockGeometry).
    virtual void closeImageManager() {}

    // ---- The main window ----
    virtual void updateActions(int level) { (void)level; }
    // A main-window action or menu by object name; null when there is none.
    virtual QAction* mainWindowAction(const QString& objectName) const
    {
        (void)objectName;
        return nullptr;
    }
    virtual QMenu* mainWindowMenu(const QString& objectName) const
    {
        (void)objectName;
        return nullptr;
    }
    // Refreshes the enabled state of the input-image actions before the dock's own menu shows.
    virtual void refreshInputImageActions() {}
    // Edit mode 3 (alignment) or 4 (exposure) for the image, focusing the field of the code.
    virtual void editImageAlignment(int imageIndex, int fieldCode)
    {
        (void)imageIndex;
        (void)fieldCode;
    }
    virtual void editImageExposure(int imageIndex, int fieldCode)
    {
        (void)imageIndex;
        (void)fieldCode;
    }
    // 0 one-step, 1 two-step, 2 full realignment of the active multi-row panorama.
    virtual void realignMultiRowPanorama(int mode) { (void)mode; }
    // Runs the lens-parameter dialog modally and applies it; true when accepted.
    virtual bool editLensParameters(norv::PanoramaBase* panorama)
    {
        (void)panorama;
        return false;
    }
    // True while an application-modal window is open (the optimise commands then do nothing).
    virtual bool modalWindowOpen() const;
};
