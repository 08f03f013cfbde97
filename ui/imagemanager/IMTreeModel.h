#pragma once

#include <QAbstractItemModel>

#include <memory>

class IMTreeItem;
class IMTreeWidget;

// The two-level model of the image manager: group rows at the top, image rows under them, six
// columns of HTML cells. Only the check state can be set through it.
class IMTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit IMTreeModel(IMTreeWidget* view);
    ~IMTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Takes the check state only; reports false to its caller in every case.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex indexForItem(IMTreeItem* item, int column) const;
    IMTreeItem* itemForIndex(const QModelIndex& index) const;
    IMTreeItem* root() const { return rootItem; }
    void setHeaderText(int column, const QString& text);

    // The item's model-side notifications.
    void beginRemoveItemRow(IMTreeItem* item, int row);
    void beginInsertItemRow(IMTreeItem* item, int row);
    void beginRemoveRootRow(int row);
    void finishInsert() { endInsertRows(); }
    void finishRemove() { endRemoveRows(); }
    // Tells the views that the cells of the given rows changed.
    void announceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

Q_SIGNALS:
    void checkStateChanged(IMTreeItem* item, int column);

private:
    IMTreeItem* rootItem;
};
