#pragma once

#include "ui/imagemanager/ImageManagerHost.h"

#include <QDockWidget>
#include <QLocale>
#include <QModelIndex>
#include <QVector>

#include <vector>

class IMTreeItem;
class IMTreeWidget;
class ManagerContent;
class QAction;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace norv {
class PanoramaBase;
}

// The image manager: a dock of one document window listing the project's images under their
// groups, with thumbnails and rich-text cells, the category box, the thumbnail sizes, the
// per-image and per-project optimisation flags and the re-optimisation commands. Rows follow the
// project through syncGroups / syncGroupImages / refreshImageItem(s) / updateContents, never by a
// second populate. Selection and current image go to and come from the document window through
// its ImageManagerHost, by image index.
class ImageManageWidget : public QDockWidget
{
    Q_OBJECT
public:
    // Category bits: 1 image properties (columns 1 and 2), 2 alignment (3), 4 exposure (5).
    static int categoriesOfBoxIndex(int index);

    explicit ImageManageWidget(norv::PanoramaBase* panorama, ImageManagerHost* host = nullptr);
    ~ImageManageWidget() override;

    // Modes 0 and 1 show the dock (extended selection), 2 to 13 hide it; then updateContents.
    void setEditMode(int mode, bool refresh);
    void storeDockGeometry();
    void applyThumbSize(bool rebuild);

    // Rows.
    void populate();
    IMTreeItem* createGroupItem(int group);
    IMTreeItem* createImageItem(int imageIndex);
    void refreshImageItem(int groupRow, int position);
    void refreshImageItems(bool onlySelected);
    void syncGroups();
    void syncGroupImages(int group);
    void updateContents(bool refreshImages, bool refreshGroups);

    // Cells.
    void fillImageItem(int imageIndex, IMTreeItem* item);
    void fillGroupItem(int group, IMTreeItem* item);

    // Selection exchange with the document window, by image index.
    bool selectImages(const std::vector<int>& imageIndices);
    bool setCurrentImage(int imageIndex);
    int currentImage() const;
    void editLensParameters();

    // The listed images (the stitched single-row copy of the first image is not listed), the
    // image index of the p-th listed image of a group (-1 when none), and an image's index.
    int listedImageCount() const;
    int imageIndexAt(int group, int position) const;
    int imageIndexOf(const IMTreeItem* item) const;
    int categories() const;

    IMTreeWidget* tree() const { return imageTree; }
    QComboBox* categoryBox() const { return columnsBox; }
    QToolButton* optimiseButton() const { return optimizeButton; }
    QMenu* parameterMenu() const { return prefsMenu; }
    QMenu* thumbnailMenu() const { return thumbMenu; }
    QMenu* optimisationMenu() const { return optimizeMenu; }
    QMenu* treeMenu() const { return contextMenu; }
    bool isAlignedView() const { return alignedView; }
    bool isPopulated() const { return populated; }
    bool isUpdating() const { return updating; }
    int thumbnailSize() const { return thumbSize; }
    int currentDockArea() const { return dockArea; }
    QAction* thumbSizeAction(int size) const { return thumbActions[size]; }
    QAction* parameterAction(int which) const { return paramActions[which]; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void on_imageTree_customContextMenuRequested(const QPoint& pos);
    void mDockLocationChanged(Qt::DockWidgetArea area);
    void on_imageTree_itemSelectionChanged();
    void on_imageTree_currentItemChanged(IMTreeItem* current, IMTreeItem* previous);
    void on_imageTree_collapsed(const QModelIndex& index);
    void on_imageTree_expanded(const QModelIndex& index);
    void on_columnsBox_currentIndexChanged(int index);
    void on_optimizeButton_clicked();
    void optimizeActionClicked();
    void optimizeMenu_aboutToShow();
    void tm_dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);
    void thumbSizeActionClicked();
    void thumbMenu_aboutToShow();
    void prefsMenuActionClicked();
    void prefsMenu_aboutToShow();
    void onItemLinkActivated(const QModelIndex& index, const QString& anchor);
    void onCheckStateChanged(IMTreeItem* item, int column);

private:
    void buildForm();
    void buildToolBar();
    void buildMenus();
    void updateOptimizeButton();
    bool activeAndVisible() const;
    int iconSide() const;
    void setCheckedFlags(IMTreeItem* item, int column, bool checked);
    void resizeAllColumns();
    void fitWidthToColumns();

    // Form objects.
    QAction* actionSelectiveParameters = nullptr;
    QAction* actionOneStepOptimize = nullptr;
    QAction* actionTwoStepOptimize = nullptr;
    QAction* actionFullRealign = nullptr;
    ManagerContent* dockWidgetContents = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* toolbarWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* propertiesWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QComboBox* columnsBox = nullptr;
    QToolButton* thumbButton = nullptr;
    IMTreeWidget* imageTree = nullptr;
    QWidget* bottomWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QToolButton* optimizeButton = nullptr;

    int propertyCategories = 1;
    int alignedCategories = 7;
    bool alignedView = false;
    QLocale locale;
    int thumbSize = 0;
    QToolBar* toolBar = nullptr;
    QMenu* contextMenu = nullptr;
    QMenu* thumbMenu = nullptr;
    QMenu* prefsMenu = nullptr;
    QMenu* optimizeMenu = nullptr;
    QAction* thumbActions[3] = {};
    QAction* paramActions[3] = {};
    int dockArea = 2;
    bool populated = false;
    bool updating = false;
    bool widthFitted = false;
    norv::PanoramaBase* panorama = nullptr;
    ImageManagerHost* host = nullptr;
    ImageManagerHost defaultHost;
};
