/*
 * Sets up the tree view with its own model, selection model and delegate, and translates between
 * rows or indexes and items for its callers. Groups are added as children of the root item, images
 * are addressed by group row and row within the group. Changes of the current row and of the
 * selection come from the selection model, pass through the im_ slots, where the items' selected
 * flags are updated, and leave as signals that carry items or tell listeners to ask for them.
 */
#include "ui/imagemanager/IMTreeWidget.h"

#include "ui/imagemanager/IMPropsDelegate.h"
#include "ui/imagemanager/IMSelectionModel.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <set>

IMTreeWidget::IMTreeWidget(QWidget* parent) : QTreeView(parent)
{
    model_ = new IMTreeModel(this);
    setModel(model_);
    // setModel installs a selection model of Qt's own, so the replacement has to come after it and
    // the connections below have to use the new one.
    auto* selection = new IMSelectionModel(model_, this);
    setSelectionModel(selection);

    delegate_ = new IMPropsDelegate(this);
    // Without tracking, mouse moves arrive only while a button is held, and neither the hovered
    // link nor viewportEntered would work.
    setMouseTracking(true);
    connect(this, &QAbstractItemView::viewportEntered, delegate_, &IMPropsDelegate::onViewportEntered);
    for (int column = 0; column < 6; ++column)
        setItemDelegateForColumn(column, delegate_);

    connect(selection, &QItemSelectionModel::currentChanged, this, &IMTreeWidget::im_emitCurrentItemChanged);
    connect(selection, &QItemSelectionModel::selectionChanged, this, &IMTreeWidget::im_selectionChanged);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(0x30, 0x30, 0x30));
    colours.setColor(QPalette::Highlight, QColor(0x33, 0x99, 0xFF));
    setPalette(colours);
    setUniformRowHeights(false);
    setExpandsOnDoubleClick(false);
    // The rules differ by open or closed and by hover. Each names both the has-siblings and the
    // !has-siblings case, so that a group without siblings gets its arrow too.
    setStyleSheet(
        "QTreeView::branch:has-children:!has-siblings:closed,QTreeView::branch:closed:has-children:has-siblings{ "
        "border-image:none; image: url(:/treeBranch/BMPS/png/branchClosed.png); }\n"
        "QTreeView::branch:open:has-children:!has-siblings,QTreeView::branch:open:has-children:has-siblings{ "
        "border-image: none; image: url(:/treeBranch/BMPS/png/branchOpen.png); }\n"
        "QTreeView::branch:has-children:!has-siblings:closed:hover,QTreeView::branch:closed:has-children:has-"
        "siblings:hover{\timage: url(:/treeBranch/BMPS/png/branchClosedHover.png);\t}\n"
        "QTreeView::branch:open:has-children:!has-siblings:hover,QTreeView::branch:open:has-children:has-siblings:"
        "hover{\timage: url(:/treeBranch/BMPS/png/branchOpenHover.png); }");
}

IMTreeWidget::~IMTreeWidget()
{
    // The pointer is fetched first because setModel(nullptr) swaps in another selection model.
    // Unsetting the model before deleting it also detaches the view from rows about to go, and the
    // delegate is taken off the columns before it is deleted.
    QItemSelectionModel* selection = selectionModel();
    setModel(nullptr);
    delete selection;
    delete model_;
    for (int column = 0; column < 6; ++column)
        setItemDelegateForColumn(column, nullptr);
    delete delegate_;
}

IMTreeItem* IMTreeWidget::rootItem() const
{
    return model_->root();
}

int IMTreeWidget::topLevelItemCount() const
{
    return model_->root()->childCount();
}

IMTreeItem* IMTreeWidget::topLevelItem(int row) const
{
    return model_->root()->child(row);
}

void IMTreeWidget::addTopLevelItem(IMTreeItem* item)
{
    IMTreeItem* root = model_->root();
    const int row = root->childCount();
    root->insertChild(row, item);
    // insertChild refuses a null or already attached item without saying so, hence the check that
    // the row really holds this item before its first column is spanned.
    if (item && root->child(row) == item)
        setFirstColumnSpanned(row, QModelIndex(), true);
}

IMTreeItem* IMTreeWidget::childItem(int topLevelRow, int row) const
{
    IMTreeItem* group = topLevelItem(topLevelRow);
    return group ? group->child(row) : nullptr;
}

void IMTreeWidget::insertChildItem(int topLevelRow, int row, IMTreeItem* item)
{
    // With a bad group row nothing happens and the item stays with the caller.
    if (IMTreeItem* group = topLevelItem(topLevelRow))
        group->insertChild(row, item);
}

IMTreeItem* IMTreeWidget::takeChildItem(int topLevelRow, int row)
{
    IMTreeItem* group = topLevelItem(topLevelRow);
    return group ? group->takeChild(row) : nullptr;
}

void IMTreeWidget::expandTopLevelItems()
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        expand(model_->index(row, 0));
}

std::vector<IMTreeItem*> IMTreeWidget::selectedItems() const
{
    std::vector<IMTreeItem*> items;
    std::set<IMTreeItem*> seen;
    // The selection lists one index per selected cell, so the set reduces them to one item per
    // row: two rows with six selected columns give twelve indexes and two items, in order of first
    // appearance.
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        IMTreeItem* item = model_->itemForIndex(index);
        if (item && seen.insert(item).second)
            items.push_back(item);
    }
    return items;
}

void IMTreeWidget::im_emitCurrentItemChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // An invalid index, such as when there was no current row before, becomes a null item.
    Q_EMIT currentItemChanged(model_->itemForIndex(current), model_->itemForIndex(previous));
}

void IMTreeWidget::im_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // The flags are updated before the signal goes out, so that listeners can rely on them.
    for (const QModelIndex& index : selected.indexes())
        if (IMTreeItem* item = model_->itemForIndex(index))
            item->selected = true;
    for (const QModelIndex& index : deselected.indexes())
        if (IMTreeItem* item = model_->itemForIndex(index))
            item->selected = false;
    Q_EMIT itemSelectionChanged();
}

int IMTreeWidget::widthShowingAllColumns() const
{
    const QHeaderView* columns = header();
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    // Rows inside collapsed groups are not laid out and do not count. A column with a title of 80
    // and a widest cell of 120 adds 120.
    for (int column = 0; column < columns->count(); ++column)
        if (!columns->isSectionHidden(column))
            width += std::max(sizeHintForColumn(column), columns->sectionSizeHint(column));
    return width;
}
