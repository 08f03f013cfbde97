/*
 * Tests a tree of image rows at three levels: a single item that stores roles per column, the
 * model reached through its view, and the delegate that handles links in a cell's rich text. Two
 * helpers build detached rows, which the tests then hand to a view. The model test counts signals,
 * so a change that replaces row-by-row notification with a reset shows up as a wrong number. The
 * delegate test has to paint first, because it finds its mouse positions through the cell's render
 * cache. A last test checks that the branch pictures can be loaded from the resources.
 */
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/imagemanager/IMPropsDelegate.h"
#include "ui/imagemanager/ImageManageWidget.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"

#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Builds an image row, type 1, that carries `entry` as its user pointer. Column 0 gets no text;
// columns 1 to 5 share the same HTML, so any of them can be checked against one known string.
IMTreeItem* imageItem(void* entry, const QString& html = "<b>x</b>")
{
    auto* item = new IMTreeItem(1, entry, 0);
    for (int column = 1; column < 6; ++column)
        item->setData(column, Qt::DisplayRole, html);
    return item;
}

// Builds a group row, type 0, without an entry. Its text goes into column 0 alone, while the
// alignment is written to all six columns.
IMTreeItem* groupItem(int group, const QString& html)
{
    auto* item = new IMTreeItem(0, nullptr, group);
    for (int column = 0; column < 6; ++column)
        item->setData(column, Qt::TextAlignmentRole, int(Qt::AlignLeft));
    item->setData(0, Qt::DisplayRole, html);
    return item;
}

// The first point of a cell's document that lies on the link `anchor`.
QPointF pointOnAnchor(QTextDocument& document, const QString& anchor)
{
    const QSizeF size = document.size();
    // Samples a grid with a step of 2 pixels, row by row from the top left, which is fine enough
    // for a line of text. If no sample hits the link the result is (-1, -1), so callers must check
    // that x is not negative before using the point.
    for (int y = 1; y < int(size.height()); y += 2)
        for (int x = 1; x < int(size.width()); x += 2)
            if (document.documentLayout()->anchorAt(QPointF(x, y)) == anchor)
                return {double(x), double(y)};
    return {-1, -1};
}

} // namespace

TEST(IMTreeItem, StoresRolesPerColumnAndPutsTheThumbnailIntoTheToolTip)
{
    IMTreeItem item(1, nullptr, 0);
    // A check state that was never set reads as 0. A new item has storage for five columns, and
    // the write to column 5 below is what extends it to six.
    EXPECT_EQ(item.checkState(4), 0);
    EXPECT_EQ(item.columnsStored(), 5);
    item.setData(5, Qt::DisplayRole, "x");
    EXPECT_EQ(item.columnsStored(), 6);
    // Columns outside the stored range must be harmless: a write to -1 is dropped, and reads from
    // -1 or 9 give an empty text or 0.
    item.setData(-1, Qt::DisplayRole, "ignored");
    EXPECT_EQ(item.text(-1), "");
    EXPECT_EQ(item.checkState(9), 0);
    // The address of a local stands for an image entry; it is compared but not followed.
    int marker = 0;
    IMTreeItem image(1, &marker, 0);
    EXPECT_EQ(image.userPointer(), &marker);

    // The tool tip is stored as a template, with %1 for the cell width and \vth\v for the picture.
    // The \vlc\v mark is not filled in by the item and has to survive.
    const QString tip = "<td width=\"%1\">\vth\v \vlc\v</td>";
    item.setData(0, Qt::ToolTipRole, tip);
    EXPECT_EQ(item.data(0, Qt::ToolTipRole).toString(), tip); // no thumbnail: unchanged
    QPixmap picture(40, 30);
    picture.fill(Qt::red);
    // The tip is not set again after this, so reading it must combine the stored template with the
    // thumbnail. The picture is 40 pixels wide and the filled width reads 48, which is 8 more.
    item.setThumbnail(std::make_unique<QPixmap>(picture));
    const QString filled = item.data(0, Qt::ToolTipRole).toString();
    EXPECT_TRUE(filled.startsWith("<td width=\"48\"><img src=\"data:image/png;base64,"));
    EXPECT_TRUE(filled.endsWith("\"/> \vlc\v</td>"));
}

TEST(IMTreeModel, InsertsRemovesAndReportsCheckStatesThroughTheModel)
{
    IMTreeWidget view;
    IMTreeModel* model = view.treeModel();
    // In Warning mode the tester logs broken model rules and does not fail the test, so the
    // expectations below decide the result.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model->columnCount(), 6);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Datei");

    // The spies are connected before the first insertion, so the count of 5 further down is two
    // group rows plus three image rows.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    view.addTopLevelItem(groupItem(0, "g0"));
    view.addTopLevelItem(groupItem(1, "g1"));
    int entries[3] = {};
    for (int i = 0; i < 3; ++i)
        view.insertChildItem(0, i, imageItem(&entries[i]));
    EXPECT_EQ(inserted.count(), 5);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 3);
    EXPECT_EQ(model->rowCount(model->index(0, 1)), 0); // only column 0 has children
    EXPECT_TRUE(view.isFirstColumnSpanned(0, QModelIndex()));

    // Refused: a bad row, and an item that is already in the tree.
    IMTreeItem* first = view.childItem(0, 0);
    // Group 0 has three children, so row 9 lies beyond its end. Neither refused call may send an
    // insertion signal, and `first` must not show up under the second group.
    view.insertChildItem(0, 9, imageItem(nullptr));
    view.insertChildItem(1, 0, first);
    EXPECT_EQ(inserted.count(), 5);
    EXPECT_EQ(view.topLevelItem(1)->childCount(), 0);

    // A group row is only enabled; an image row is selectable and checkable too.
    const QModelIndex group = model->index(0, 0);
    // The index is taken in column 3 on purpose: its parent must still be the group's index in
    // column 0, and indexForItem must give the same index back.
    const QModelIndex image = model->index(1, 3, group);
    // 0x20 is the enabled flag. 0x31 adds 0x01 for selectable and 0x10 for user checkable.
    EXPECT_EQ(int(model->flags(group)), 0x20);
    EXPECT_EQ(int(model->flags(image)), 0x31);
    EXPECT_EQ(model->parent(image), group);
    EXPECT_EQ(model->indexForItem(view.childItem(0, 1), 3), image);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy checks(model, &IMTreeModel::checkStateChanged);
    // setData returns false even when it accepts the check state, so success is seen in the
    // signals. dataChanged comes for each accepted call, checkStateChanged when the value differs:
    // 1 and 1 here, then 2 and 1 after the repeated call.
    EXPECT_FALSE(model->setData(image, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(checks.count(), 1);
    EXPECT_FALSE(model->setData(image, Qt::Checked, Qt::CheckStateRole)); // same value
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(checks.count(), 1);
    EXPECT_FALSE(model->setData(image, "text", Qt::DisplayRole)); // other roles refused
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(view.childItem(0, 1)->text(3), "<b>x</b>");

    // Taking a row out and deleting a group notify row by row, never by a reset.
    IMTreeItem* taken = view.takeChildItem(0, 1);
    // A taken row has lost its links to view and parent and belongs to the caller, who deletes it
    // below.
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->view, nullptr);
    EXPECT_EQ(taken->parent, nullptr);
    delete taken;
    // Deleting an item that is still in the tree must take it out of the model too. The group goes
    // with its two remaining images in one notification, which with the taken row makes 2.
    delete view.topLevelItem(0);
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(view.topLevelItemCount(), 1);
    EXPECT_EQ(resets.count(), 0);

    // selectedItems mirrors the selection and the items' flags.
    view.insertChildItem(0, 0, imageItem(&entries[0]));
    // Index 0 now means the former second group, since the first one was deleted above.
    view.insertChildItem(0, 1, imageItem(&entries[1]));
    // Selecting through the item has to reach both the view's list and the item's own flag, while
    // the neighbouring row stays unselected.
    view.childItem(0, 1)->setSelected(true);
    ASSERT_EQ(view.selectedItems().size(), 1u);
    EXPECT_EQ(view.selectedItems()[0], view.childItem(0, 1));
    EXPECT_TRUE(view.childItem(0, 1)->selected);
    EXPECT_FALSE(view.childItem(0, 0)->selected);
}

TEST(IMPropsDelegate, LinksUnderlineShowTheHandAndReportClicksExceptTheHoverOnlyOnes)
{
    IMTreeWidget view;
    view.resize(700, 300);
    view.addTopLevelItem(groupItem(0, "<a class=\"lens\" href=\"lens_sr\">Objektiv</a> "
                                      "<a class=\"focal1\" href=\"focal1\">Brennweite</a>"));
    view.show();
    view.grab(); // paints: places and lays out the cell document
    IMTreeItem* group = view.topLevelItem(0);
    CellRenderCache& cache = group->renderCache[0];
    // Mouse positions below are offsets from this corner, so the test stops here if the cell has
    // not been placed.
    ASSERT_GE(cache.textTopLeft.x(), 0);

    auto* delegate = qobject_cast<IMPropsDelegate*>(view.itemDelegateForColumn(0));
    ASSERT_NE(delegate, nullptr);
    QSignalSpy links(&view, &IMTreeWidget::itemLinkActivated);
    // Connected after the first paint, so the counts cover just the changes caused by the mouse
    // events.
    QSignalSpy changed(view.treeModel(), &QAbstractItemModel::dataChanged);
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled;
    const QModelIndex index = view.treeModel()->index(0, 0);

    // Sends a move and then a left button release at a point given in document coordinates,
    // shifted by the place where the text was painted. The move sets the hover first, as with a
    // real mouse. The result is that of the release: true when the click was used.
    auto release = [&](QPointF inDocument) {
        const QPointF at = inDocument + QPointF(cache.textTopLeft);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        delegate->editorEvent(&move, view.treeModel(), option, index);
        QMouseEvent up(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        return delegate->editorEvent(&up, view.treeModel(), option, index);
    };

    const QPointF onLensSr = pointOnAnchor(*cache.document, "lens_sr");
    ASSERT_GE(onLensSr.x(), 0);
    // The lens_sr link reacts to hovering alone: the anchor is remembered and one change is
    // announced, but the arrow stays, the release is not consumed and no link signal is sent.
    EXPECT_FALSE(release(onLensSr));
    EXPECT_EQ(cache.hoverAnchor, "lens_sr");
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(links.count(), 0);
    EXPECT_EQ(changed.count(), 1); // the hover changed once

    const QPointF onFocal = pointOnAnchor(*cache.document, "focal1");
    ASSERT_GE(onFocal.x(), 0);
    EXPECT_TRUE(release(onFocal));
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    ASSERT_EQ(links.count(), 1);
    // Argument 1 of the signal is the anchor; argument 0 is the index of the cell.
    EXPECT_EQ(links.at(0).at(1).toString(), "focal1");

    // The next paint with the mouse outside clears the group row's hover and asks for a repaint.
    changed.clear();
    view.viewport()->update();
    view.grab();
    EXPECT_TRUE(cache.hoverAnchor.isEmpty());
    EXPECT_GE(changed.count(), 1);
}

TEST(IMTreeWidget, BranchPicturesAreBuiltIn)
{
    test::Project project(2, {test::inGroup(0)});
    ImageManageWidget manager(project.panorama()); // makes the resources available
    // A QPixmap made from a path that does not exist is null, so a renamed or missing resource
    // fails here with its name in the message.
    for (const char* name : {"branchClosed", "branchOpen", "branchClosedHover", "branchOpenHover"})
        EXPECT_FALSE(QPixmap(QStringLiteral(":/treeBranch/BMPS/png/%1.png").arg(name)).isNull()) << name;
    EXPECT_FALSE(manager.findChild<QToolButton*>("thumbButton")->icon().isNull());
}
