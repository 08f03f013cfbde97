#pragma once

#include <QItemSelectionModel>

class KeypointEditorDialog;

// The link table's selection: heading rows are never selected.
class LinkSelectionModel : public QItemSelectionModel
{
    Q_OBJECT

public:
    LinkSelectionModel(QAbstractItemModel* model, KeypointEditorDialog* dialog)
        : QItemSelectionModel(model), dialog(dialog)
    {
    }

    using QItemSelectionModel::select;

public Q_SLOTS:
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& topLeft, const QModelIndex& bottomRight);

private:
    KeypointEditorDialog* dialog;
};
