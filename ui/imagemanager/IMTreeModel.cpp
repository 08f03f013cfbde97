/*
 * Presents the item tree to Qt's views. An index carries its IMTreeItem as internal pointer, so
 * getting from index to item is a cast, while indexForItem has to find the row among the siblings.
 * The root item is never given out as an index: it holds the top-level rows and, as its display
 * texts, the column titles. Items call the begin and finish methods around changes to their child
 * lists, and a tick made in the view arrives in setData, which stores it and sends the signals.
 */
#include "ui/imagemanager/IMTreeModel.h"

#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeWidget.h"

#include <QCoreApplication>

IMTreeModel::IMTreeModel(IMTreeWidget* view) : QAbstractItemModel(view), rootItem(new IMTreeItem(0, nullptr, 0))
{
    // The root needs the view so that insertChild and takeChild on it can find this model.
    rootItem->view = view;
    const char* const headers[IMTreeItem::columnCount] = {
        QT_TRANSLATE_NOOP("IMTreeModel", "Bild/Gruppe"),
        QT_TRANSLATE_NOOP("IMTreeModel", "Datei"),
        QT_TRANSLATE_NOOP("IMTreeModel", "Bildeigenschaften"),
        QT_TRANSLATE_NOOP("IMTreeModel", "Ausrichtung (yaw|pitch|roll)"),
        QT_TRANSLATE_NOOP("IMTreeModel", "Viewpoint-Korrektur"),
        QT_TRANSLATE_NOOP("IMTreeModel", "Belichtungs-Korrektur"),
    };
    // Writing the six titles also grows the root's column list to six, the column count reported
    // for the top level.
    for (int column = 0; column < IMTreeItem::columnCount; ++column)
        rootItem->setData(column, Qt::DisplayRole, QCoreApplication::translate("IMTreeModel", headers[column]));
}

IMTreeModel::~IMTreeModel()
{
    beginResetModel();
    // Clearing parent and view first keeps the items' destructors from calling back into this
    // model and from erasing themselves from the list being walked.
    for (IMTreeItem* item : rootItem->children) {
        item->parent = nullptr;
        item->view = nullptr;
        delete item;
    }
    rootItem->children.clear();
    endResetModel();
    rootItem->view = nullptr;
    delete rootItem;
}

IMTreeItem* IMTreeModel::itemForIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<IMTreeItem*>(index.internalPointer()) : nullptr;
}

QModelIndex IMTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // The limit is the number of columns the parent item stores: if a group stores five, column 5
    // of its images has no valid index.
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return {};
    IMTreeItem* parentItem = parent.isValid() ? itemForIndex(parent) : rootItem;
    if (!parentItem)
        return {};
    IMTreeItem* child = parentItem->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex IMTreeModel::parent(const QModelIndex& index) const
{
    IMTreeItem* item = itemForIndex(index);
    if (!item || item == rootItem || !item->parent)
        return {};
    return indexForItem(item->parent, 0);
}

int IMTreeModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, the usual Qt convention, which matches the column 0 index
    // returned by parent.
    if (parent.column() > 0)
        return 0;
    IMTreeItem* item = parent.isValid() ? itemForIndex(parent) : rootItem;
    return item ? item->childCount() : 0;
}

int IMTreeModel::columnCount(const QModelIndex& parent) const
{
    IMTreeItem* item = parent.isValid() ? itemForIndex(parent) : rootItem;
    return item ? item->columnsStored() : 0;
}

QVariant IMTreeModel::data(const QModelIndex& index, int role) const
{
    IMTreeItem* item = itemForIndex(index);
    return item ? item->data(index.column(), role) : QVariant();
}

bool IMTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    IMTreeItem* item = itemForIndex(index);
    if (role != Qt::CheckStateRole || !item)
        return false;
    // The old state is read before it is overwritten, and the signals go out once the new one is
    // stored. Going from 0 to 2 sends both signals; writing 2 over 2 sends only dataChanged.
    const int before = item->checkState(index.column());
    item->setData(index.column(), role, value);
    Q_EMIT dataChanged(index, index);
    if (before != value.toInt())
        Q_EMIT checkStateChanged(item, index.column());
    return false;
}

QVariant IMTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section, Qt::DisplayRole);
    return {};
}

Qt::ItemFlags IMTreeModel::flags(const QModelIndex& index) const
{
    IMTreeItem* item = itemForIndex(index);
    if (!item)
        return Qt::NoItemFlags;
    // Group rows lack the selectable flag, so they can be expanded but not selected.
    if (item->kind == 1)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

QModelIndex IMTreeModel::indexForItem(IMTreeItem* item, int column) const
{
    if (!item || item == rootItem)
        return {};
    const auto& siblings = item->parent ? item->parent->children : rootItem->children;
    const int count = int(siblings.size());
    // The remembered row is only a hint and is checked before use. If it says 3 and an earlier row
    // was taken out, position 3 holds another item or none, and the search finds 2. Searching from
    // the end finds a just appended item at the first step.
    if (item->cachedRow < 0 || item->cachedRow >= count || siblings[std::size_t(item->cachedRow)] != item) {
        item->cachedRow = -1;
        for (int row = count - 1; row >= 0; --row) {
            if (siblings[std::size_t(row)] == item) {
                item->cachedRow = row;
                break;
            }
        }
    }
    if (item->cachedRow < 0)
        return {};
    return createIndex(item->cachedRow, column, item);
}

void IMTreeModel::setHeaderText(int column, const QString& text)
{
    rootItem->setData(column, Qt::DisplayRole, text);
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void IMTreeModel::beginRemoveItemRow(IMTreeItem* item, int row)
{
    // For the root this is the invalid index, so the same call serves top-level rows.
    beginRemoveRows(indexForItem(item, 0), row, row);
}

void IMTreeModel::beginInsertItemRow(IMTreeItem* item, int row)
{
    beginInsertRows(indexForItem(item, 0), row, row);
}

void IMTreeModel::beginRemoveRootRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
}

void IMTreeModel::announceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    Q_EMIT dataChanged(topLeft, bottomRight);
}
