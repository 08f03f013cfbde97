/*
 * Checks how the image manager's rows follow the project: the first fill, later additions,
 * removals and moves, and the rebuilding of cells. The tests change the project directly and then
 * call the manager, because the tree catches up when it is told to. Comparing item pointers,
 * markers and counted model signals shows whether a row was kept, moved or built again, which the
 * visible text would not reveal. Selection and stored contents have to survive or change along
 * with the rows.
 */
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"
#include "ui/imagemanager/ImageCells.h"
#include "ui/imagemanager/ImageManageWidget.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using test::ImagePlan;
using test::Project;
using test::RecordingHost;

namespace {

// The image indices of the rows under each group row.
std::vector<std::vector<int>> rows(const ImageManageWidget& manager)
{
    // Group rows without images give an empty inner list, so the position in the result equals the
    // position of the group row.
    std::vector<std::vector<int>> result;
    IMTreeWidget* tree = manager.tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        result.emplace_back();
        for (int p = 0; p < tree->topLevelItem(g)->childCount(); ++p)
            result.back().push_back(manager.imageIndexOf(tree->childItem(g, p)));
    }
    return result;
}

// Counts the structural notifications of a model.
struct ChangeCounter
{
    explicit ChangeCounter(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          resets(model, &QAbstractItemModel::modelReset), layouts(model, &QAbstractItemModel::layoutChanged)
    {
    }
    QSignalSpy inserted, removed, resets, layouts;
};

} // namespace

TEST(ImageManagerRows, PopulateMakesAGroupRowPerGroupNumber)
{
    // Group 1 has no images but still gets a row, because a group's number is used as its row
    // number. Without the empty row, group 2 would end up in row 1.
    Project project(2, {test::inGroup(0), test::inGroup(0), test::inGroup(2)});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    // Attached before populate, so the tester watches the whole tree being built.
    QAbstractItemModelTester tester(manager.tree()->treeModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    manager.populate();
    EXPECT_EQ(rows(manager), (std::vector<std::vector<int>>{{0, 1}, {}, {2}}));
    EXPECT_TRUE(manager.isPopulated());
    manager.populate(); // only once
    EXPECT_EQ(manager.tree()->topLevelItemCount(), 3);
    IMTreeItem* row = manager.tree()->childItem(0, 1);
    EXPECT_EQ(row->columnsStored(), 6);
    EXPECT_TRUE(row->text(1).contains("IMG_1001.jpg"));
    EXPECT_FALSE(row->data(0, Qt::DecorationRole).isNull());
    ASSERT_NE(row->thumbnailPicture(), nullptr);
    // The width is again the picture's width plus 8: a thumbnail 32 pixels wide gives 40.
    EXPECT_TRUE(row->data(1, Qt::ToolTipRole).toString().contains("<td width=\"40\""));

    // A project without images gets no group row at all, not even an empty group 0.
    Project empty(2);
    ImageManageWidget none(empty.panorama(), &host);
    none.populate();
    EXPECT_EQ(none.tree()->topLevelItemCount(), 0);
}

TEST(ImageManagerRows, AStitchedFullCircleListsItsCopyOfTheFirstImageOnce)
{
    // The ninth image takes the part of the copy that closes the circle. Eight rows are expected,
    // while the count of the group's values stays at 9.
    Project project(0, std::vector<ImagePlan>(9));
    project.panorama()->settings->fullCircle = true;
    // Circle and stage are both set before populate, since the tree is filled once and reads them
    // then.
    project.panorama()->state->stage = 5;
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.populate();
    ASSERT_EQ(manager.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(manager.tree()->topLevelItem(0)->childCount(), 8);
    GroupValues values; // the group still counts the copy
    EXPECT_EQ(collectGroupValues(project.panorama(), 0, values), 9);
}

TEST(ImageManagerRows, AddingRemovingAndReorderingChangeOnlyTheRowsConcerned)
{
    Project project(2, {test::inGroup(0), test::inGroup(0), test::inGroup(0), test::inGroup(1)});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    QAbstractItemModelTester tester(manager.tree()->treeModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    manager.populate();
    // Connected after populate, so the rows of the first fill are not counted.
    ChangeCounter counter(manager.tree()->treeModel());
    // Keeps the item pointers to tell a moved row from one that was built again with the same
    // contents.
    std::vector<IMTreeItem*> before;
    for (int p = 0; p < 3; ++p)
        before.push_back(manager.tree()->childItem(0, p));

    // Reverse the first group: the existing rows move, none is rebuilt.
    auto& images = project.images();
    // The project now lists the former images 2, 1 and 0. The row indices still read 0, 1, 2,
    // because they are looked up in the new order, so the pointers below have to prove the move.
    std::reverse(images.begin(), images.begin() + 3);
    manager.syncGroups();
    EXPECT_EQ(rows(manager), (std::vector<std::vector<int>>{{0, 1, 2}, {3}}));
    EXPECT_EQ(manager.tree()->childItem(0, 0), before[2]);
    EXPECT_EQ(manager.tree()->childItem(0, 2), before[0]);
    // A move is reported as one removal and one insertion. The two counts must match; how many
    // moves are needed is left open.
    EXPECT_EQ(counter.inserted.count(), counter.removed.count()); // moves only

    // One image more in a new group 2: one group row and one image row.
    counter.inserted.clear();
    counter.removed.clear();
    // Group 2 does not exist yet, so its group row comes first and the image row second, which
    // makes two insertions and no removal.
    project.add(test::inGroup(2));
    manager.syncGroups();
    EXPECT_EQ(rows(manager), (std::vector<std::vector<int>>{{0, 1, 2}, {3}, {4}}));
    EXPECT_EQ(counter.inserted.count(), 2);
    EXPECT_EQ(counter.removed.count(), 0);

    // Removing the image of group 1 and the one of group 2: the rows go, group row 2 with them.
    counter.inserted.clear();
    // Erasing from the vector drops just the pointers, so they are saved first. The entries are
    // released after they have left the project, which therefore never lists a released image.
    norv::ImageEntry* gone = images[3];
    norv::ImageEntry* gone2 = images[4];
    images.erase(images.begin() + 3, images.end());
    norv::releaseImageEntry(gone);
    norv::releaseImageEntry(gone2);
    manager.syncGroups();
    EXPECT_EQ(rows(manager), (std::vector<std::vector<int>>{{0, 1, 2}}));
    EXPECT_EQ(counter.inserted.count(), 0);
    EXPECT_EQ(counter.removed.count(), 2); // group row 2 with its image, and group 1's image
    EXPECT_EQ(counter.resets.count(), 0);
    EXPECT_EQ(counter.layouts.count(), 0);
}

TEST(ImageManagerRows, RefreshKeepsTheSelectionWithoutTellingTheDocument)
{
    Project project(2, {{}, {}, {}});
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.show();
    // The selection is made before the rebuild and its record in the host cleared, so any later
    // entry would come from the refresh itself.
    manager.selectImages({1});
    host.selections.clear();
    const int marker = Qt::UserRole + 7; // set on the old row only (its address may be reused)
    manager.tree()->childItem(0, 1)->setData(0, marker, true);
    // The row is replaced by a new item, which loses the marker. Its selection has to be carried
    // over without being reported as a choice of the user.
    manager.refreshImageItem(0, 1);
    IMTreeItem* rebuilt = manager.tree()->childItem(0, 1);
    EXPECT_FALSE(rebuilt->hasData(0, marker));
    EXPECT_TRUE(rebuilt->selected);
    EXPECT_TRUE(host.selections.empty());
    manager.refreshImageItem(5, 0); // no such row: nothing
    // Refreshing all rows must keep the selection as well, and must not extend it to the
    // neighbouring row.
    manager.refreshImageItems(true);
    EXPECT_TRUE(manager.tree()->childItem(0, 1)->selected);
    EXPECT_FALSE(manager.tree()->childItem(0, 0)->selected);
}

TEST(ImageManagerRows, FallingBackToStageTwoRebuildsTheImageCells)
{
    Project project(2, {{}, {}});
    project.align();
    RecordingHost host;
    ImageManageWidget manager(project.panorama(), &host);
    manager.populate();
    // Brings the panel to the aligned view, which gives the alignment cell its yaw link.
    manager.updateContents(false, false);
    EXPECT_TRUE(manager.tree()->childItem(0, 0)->text(3).contains("href=\"yaw\""));
    // Nothing else tells the panel about the lower stage. The next updateContents has to notice
    // it, leave the aligned view and build the image cells again; otherwise the old links would
    // stay.
    project.panorama()->state->stage = 2;
    manager.updateContents(false, false);
    EXPECT_FALSE(manager.isAlignedView());
    EXPECT_FALSE(manager.tree()->childItem(0, 0)->text(3).contains("href=\"yaw\""));
}
