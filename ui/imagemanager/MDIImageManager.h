#pragma once

#include "ui/document/DocumentWindowHost.h"
#include "ui/imagemanager/ImageManagerHost.h"

#include "ui/imagemanager/ImageManageWidget.h"

#include <QPointer>

class ImageManageWidget;

// The image manager of one document window: the dock as the window drives it, and the window
// (with the main window behind it) as the dock asks of it. Deleting it takes the dock out.
class MDIImageManager : public DocumentImageManager, public ImageManagerHost
{
public:
    MDIImageManager(MDIChildWin* window, norv::PanoramaBase* panorama);
    ~MDIImageManager() override;

    ImageManageWidget* manager() const { return widget; }

    // ---- DocumentImageManager ----
    QDockWidget* dock() override;
    QWidget* contents() override;
    QWidget* view() override;
    void setEditMode(int mode, int subMode) override;
    void setCurrentImage(int index) override;
    int currentImage() const override;
    bool selectImages(const QList<int>& indices) override;
    void clearSelection() override;
    void selectAll() override;
    void refreshImageItem(int group, int position) override;
    void refreshImageItems(bool selectedOnly) override;
    void syncGroups() override;
    void storeDockGeometry() override;

    // ---- ImageManagerHost ----
    bool isActiveDocumentWindow() const override;
    QMainWindow* dockWindow() const override;
    bool applyManagerSelection(const std::vector<int>& imageIndices) override;
    void syncImageManagerSelection() override;
    int currentItem() const override;
    void setCurrentItem(int imageIndex) override;
    void invalidateView(int level) override;
    bool contextMenuEnabled() const override;
    void closeImageManager() override;
    void updateActions(int level) override;
    QAction* mainWindowAction(const QString& objectName) const override;
    QMenu* mainWindowMenu(const QString& objectName) const override;
    void refreshInputImageActions() override;
    void editImageAlignment(int imageIndex, int fieldCode) override;
    void editImageExposure(int imageIndex, int fieldCode) override;
    void realignMultiRowPanorama(int mode) override;
    bool editLensParameters(norv::PanoramaBase* panorama) override;

private:
    MDIChildWin* window;
    QPointer<ImageManageWidget> widget;
};

// Installs the image manager for every document window, and the active canvas for the slider
// popups; the main window calls it once when it is built.
void installImageManager();
