/*
 * Takes one document window and its image manager dock from opening to closing: the dock shows the
 * images by group, selections pass both ways, a new image reaches the rows, edits go out through
 * the window host, and the dock hides and closes. The steps share one window, one image list and
 * one tree, so later expectations build on the state left by earlier ones and the order of the
 * blocks matters.
 */
#include "engine/view/EditState.h"
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"
#include "ui/imagemanager/ImageManageWidget.h"
#include "ui/imagemanager/MDIImageManager.h"

#include <QMainWindow>
#include <QMenu>

#include <gtest/gtest.h>

TEST(MDIImageManager, TheDocumentWindowOpensTheDockAndExchangesTheSelection)
{
    installImageManager();
    MDIChildWin window(nullptr, "Test", 2);
    auto& images = window.document->panorama->images;
    // Images 0 and 1 go to group 0, images 2 and 3 to group 1. So childItem(1, 1) below is image 3
    // and childItem(0, 1) is image 1.
    for (int i = 0; i < 4; ++i)
        norv::insertImageEntry(images, test::makeEntry(test::inGroup(i < 2 ? 0 : 1), i), i);
    window.show();
    window.document->editState->mode = 1;
    window.openImageManager();
    ASSERT_NE(window.imageManager, nullptr);
    auto* dock = qobject_cast<ImageManageWidget*>(window.imageManager->dock());
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(window.innerWindow->dockWidgetArea(dock), Qt::RightDockWidgetArea);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->tree()->topLevelItemCount(), 2);

    // The user selects a row: the image's flag follows in the document.
    IMTreeWidget* tree = dock->tree();
    tree->selectionModel()->select(tree->treeModel()->indexForItem(tree->childItem(1, 1), 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(images[3]->selected);
    EXPECT_FALSE(images[0]->selected);
    // NoUpdate moves the current row without touching the selection, so this step tests the
    // current item apart from the selected flags.
    tree->selectionModel()->setCurrentIndex(tree->treeModel()->indexForItem(tree->childItem(0, 1), 0),
                                            QItemSelectionModel::NoUpdate);
    EXPECT_EQ(window.document->editState->currentItem, 1);

    // The document selects: the rows follow.
    images[3]->selected = false;
    images[0]->selected = true;
    window.syncImageManagerSelection();
    EXPECT_TRUE(tree->childItem(0, 0)->selected);
    EXPECT_FALSE(tree->childItem(1, 1)->selected);

    // A new image reaches the rows through the window.
    norv::insertImageEntry(images, test::makeEntry(test::inGroup(1), 9), 4);
    window.refreshImageManager();
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 3);

    // Links and the optimisation commands reach the main window through the window's host.
    const DocumentWindowHost saved = documentWindowHost;
    // Image 2 with field 2 and then mode 2 give {2, 2, 102}; the added 100 keeps a realign call
    // distinct from an alignment edit.
    std::vector<int> calls;
    documentWindowHost.editImageAlignment = [&](MDIChildWin* w, int image, int field) {
        EXPECT_EQ(w, &window);
        calls.insert(calls.end(), {image, field});
    };
    documentWindowHost.realignMultiRowPanorama = [&](int mode) { calls.push_back(100 + mode); };
    window.document->projectState.stage = 5;
    dock->updateContents(true, true);
    dock->setCurrentImage(2);
    Q_EMIT tree->itemLinkActivated(tree->treeModel()->indexForItem(tree->childItem(1, 0), 3), "pitch");
    dock->optimisationMenu()->actions().at(2)->trigger();
    // The replaced functions refer to locals of this test, so the saved host goes back before they
    // end.
    documentWindowHost = saved;
    EXPECT_EQ(calls, (std::vector<int>{2, 2, 102}));

    // Edit mode 3 hides the dock; closing it takes it out of the window.
    window.imageManager->setEditMode(3, 0);
    EXPECT_FALSE(dock->isVisible());
    window.closeImageManager();
    EXPECT_EQ(window.imageManager, nullptr);
}
