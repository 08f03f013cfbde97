#pragma once

#include <QItemSelection>
#include <QTreeView>

#include <vector>

class IMPropsDelegate;
class IMTreeItem;
class IMTreeModel;

// The image manager's tree view: it owns its model and delegate, reports the current and the
// selected items as items, and passes on link clicks from the cells.
class IMTreeWidget : public QTreeView
{
    Q_OBJECT
public:
    explicit IMTreeWidget(QWidget* parent = nullptr);
    ~IMTreeWidget() override;

    IMTreeModel* treeModel() const { return model_; }
    IMTreeItem* rootItem() const;
    int topLevelItemCount() const;
    IMTreeItem* topLevelItem(int row) const;
    void addTopLevelItem(IMTreeItem* item);
    IMTreeItem* childItem(int topLevelRow, int row) const;
    void insertChildItem(int topLevelRow, int row, IMTreeItem* item);
    IMTreeItem* takeChildItem(int topLevelRow, int row);
    void expandTopLevelItems();
    std::vector<IMTreeItem*> selectedItems() const;
    // The width that shows the visible columns whole: each as wide as its title and its widest
    // cell, with the frame and a vertical scroll bar.
    int widthShowingAllColumns() const;

Q_SIGNALS:
    void currentItemChanged(IMTreeItem* current, IMTreeItem* previous);
    void itemSelectionChanged();
    void itemLinkActivated(const QModelIndex& index, const QString& anchor);

public Q_SLOTS:
    void im_emitCurrentItemChanged(const QModelIndex& current, const QModelIndex& previous);
    void im_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

private:
    IMTreeModel* model_ = nullptr;
    IMPropsDelegate* delegate_ = nullptr;
};
