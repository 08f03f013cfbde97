/*
 * Stores a row's cell values as short per-column lists of role and value, and keeps the tree of
 * rows in step with the model that shows it. Inserting, taking out and deleting a row look up the
 * model through the item's view and wrap the change of the child list in the model's begin and
 * finish calls; without a model the list is changed silently. Values written through setData raise
 * no signal, so whoever changes a shown cell must announce it through the model.
 */
#include "ui/imagemanager/IMTreeItem.h"

#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"

#include <QBuffer>
#include <QPixmap>
#include <QTextDocument>

#include <algorithm>

namespace {

// Null for a detached item, and also while the view has no model set, as during the view's
// destruction.
IMTreeModel* modelOf(IMTreeWidget* view)
{
    return view ? qobject_cast<IMTreeModel*>(view->model()) : nullptr;
}

} // namespace

IMTreeItem::IMTreeItem(int itemKind, void* user, int group)
    : kind(static_cast<unsigned char>(itemKind)), groupIndex(group)
{
    columnData.reserve(columnCount);
    setData(0, userRole, QVariant::fromValue(user));
    // Writing column 4 also grows the list to five columns; the model reads that length as the
    // column count for this row's children.
    setData(4, Qt::CheckStateRole, 0);
    // The cells' documents come with their first paint: most rows of a long list are never
    // painted, and a document costs as much as the rest of the row.
}

IMTreeItem::~IMTreeItem()
{
    IMTreeModel* model = modelOf(view);
    if (parent) {
        auto& siblings = parent->children;
        const auto at = std::find(siblings.begin(), siblings.end(), this);
        if (at != siblings.end()) {
            const int row = int(at - siblings.begin());
            // The begin call has to come before the erase, because the views still look up the old
            // rows while it runs.
            if (model)
                model->beginRemoveItemRow(parent, row);
            siblings.erase(at);
            if (model)
                model->finishRemove();
        }
    } else if (model && model->root() != this) {
        // Top-level items carry no parent pointer, so such an item searches the root's list for
        // itself. An item whose view was cleared beforehand skips this.
        auto& siblings = model->root()->children;
        const auto at = std::find(siblings.begin(), siblings.end(), this);
        if (at != siblings.end()) {
            model->beginRemoveRootRow(int(at - siblings.begin()));
            siblings.erase(at);
            model->finishRemove();
        }
    }
    // With parent and view cleared, a child's destructor neither edits the list being walked here
    // nor notifies the model, for which the removal of this row already covered the whole subtree.
    for (IMTreeItem* child : children) {
        child->parent = nullptr;
        child->view = nullptr;
        delete child;
    }
}

QString IMTreeItem::text(int column) const
{
    return data(column, Qt::DisplayRole).toString();
}

int IMTreeItem::checkState(int column) const
{
    return data(column, Qt::CheckStateRole).toInt();
}

void IMTreeItem::setCheckState(int column, int state)
{
    setData(column, Qt::CheckStateRole, state);
}

void IMTreeItem::setData(int column, int role, const QVariant& value)
{
    if (column < 0)
        return;
    if (column >= int(columnData.size()))
        columnData.resize(std::size_t(column + 1));
    // A role is stored at most once per column, which is why the lookups can stop at the first
    // match.
    for (auto& [storedRole, stored] : columnData[std::size_t(column)]) {
        if (storedRole == role) {
            if (!(stored == value))
                stored = value;
            return;
        }
    }
    columnData[std::size_t(column)].emplace_back(role, value);
}

bool IMTreeItem::hasData(int column, int role) const
{
    if (column < 0 || column >= int(columnData.size()))
        return false;
    const auto& roles = columnData[std::size_t(column)];
    return std::any_of(roles.begin(), roles.end(), [role](const auto& pair) { return pair.first == role; });
}

void IMTreeItem::removeData(int column, int role)
{
    if (column < 0 || column >= int(columnData.size()))
        return;
    auto& roles = columnData[std::size_t(column)];
    roles.erase(std::remove_if(roles.begin(), roles.end(), [role](const auto& pair) { return pair.first == role; }),
                roles.end());
}

QVariant IMTreeItem::data(int column, int role) const
{
    if (column < 0 || column >= int(columnData.size()))
        return {};
    for (const auto& [storedRole, stored] : columnData[std::size_t(column)]) {
        if (storedRole != role)
            continue;
        // The tool tip is filled in on each request, so the stored text keeps its placeholders and
        // a thumbnail set later takes effect by itself.
        if (role != Qt::ToolTipRole || !thumbnail)
            return stored;
        QString tip = stored.toString();
        // The picture's cell is 8 pixels wider than the picture: a thumbnail 160 pixels wide gives
        // 168.
        tip.replace(QStringLiteral("%1"), QString::number(thumbnail->width() + 8));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        thumbnail->save(&buffer, "PNG");
        tip.replace(QStringLiteral("\vth\v"),
                    QStringLiteral("<img src=\"data:image/png;base64,") + QString::fromLatin1(png.toBase64()) +
                        QStringLiteral("\"/>"));
        return tip;
    }
    return {};
}

IMTreeItem* IMTreeItem::child(int row) const
{
    if (row < 0 || row >= int(children.size()))
        return nullptr;
    return children[std::size_t(row)];
}

void IMTreeItem::setViewRecursive(IMTreeWidget* newView, int columns)
{
    // Only capacity is reserved for the columns; the number of stored columns, which the model
    // reports, stays as it was.
    view = newView;
    if (newView && int(columnData.capacity()) < columns)
        columnData.reserve(std::size_t(columns));
    for (IMTreeItem* child : children)
        child->setViewRecursive(newView, columns);
}

void IMTreeItem::insertChild(int row, IMTreeItem* item)
{
    // A row equal to the child count appends. A refused item stays with the caller, who gets no
    // sign of it.
    if (row < 0 || row > int(children.size()) || !item || item->view || item->parent)
        return;
    IMTreeModel* model = modelOf(view);
    if (!model) {
        item->parent = this;
        children.insert(children.begin() + row, item);
        return;
    }
    // Children of the root get a null parent, which is how the model's parent and indexForItem
    // recognise the top level.
    item->parent = model->root() == this ? nullptr : this;
    model->beginInsertItemRow(this, row);
    item->setViewRecursive(view, model->columnCount());
    children.insert(children.begin() + row, item);
    model->finishInsert();
}

IMTreeItem* IMTreeItem::takeChild(int row)
{
    if (row < 0 || row >= int(children.size()))
        return nullptr;
    IMTreeModel* model = modelOf(view);
    if (model)
        model->beginRemoveItemRow(this, row);
    IMTreeItem* item = children[std::size_t(row)];
    children.erase(children.begin() + row);
    // Clearing parent and view is what lets insertChild accept the item again.
    item->parent = nullptr;
    item->setViewRecursive(nullptr, 0);
    if (model)
        model->finishRemove();
    return item;
}

void* IMTreeItem::userPointer() const
{
    const QVariant value = data(0, userRole);
    if (value.canConvert<void*>())
        return value.value<void*>();
    return nullptr;
}

void IMTreeItem::setSelected(bool select)
{
    // The selection model's signal leads to im_selectionChanged, which sets the flag of the rows
    // that changed. The assignment at the end also covers detached items.
    if (view) {
        IMTreeModel* model = modelOf(view);
        if (model && view->selectionModel())
            view->selectionModel()->select(model->indexForItem(this, 0),
                                           (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                               QItemSelectionModel::Rows);
    }
    selected = select;
}

void IMTreeItem::setThumbnail(std::unique_ptr<QPixmap> picture)
{
    thumbnail = std::move(picture);
}
