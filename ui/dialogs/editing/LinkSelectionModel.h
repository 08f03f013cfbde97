#pragma once

#include <QItemSelectionModel>

class KeypointEditorDialog;

// The link table's selection: heading rows are never selected.
class LinkSelectionModel : public QItemSelectionModel
{
    Q_OBJECT

public:
    // Owned by the dialog.
    LinkSelectionModel(QAbstractItemModel* model, KeypointEditorDialog* dialog);

    using QItemSelectionModel::select;

public Q_SLOTS:
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& topLeft, const QModelIndex& bottomRight);

private:
    KeypointEditorDialog* dialog;
};
