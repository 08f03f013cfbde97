/*
 * Filters selection changes for the link table cell by cell, so that cells in heading rows are
 * deselected whatever the command and link rows get it unchanged.
 */
#include "ui/dialogs/editing/LinkSelectionModel.h"

#include "ui/dialogs/editing/KeypointEditorDialog.h"

LinkSelectionModel::LinkSelectionModel(QAbstractItemModel* model, KeypointEditorDialog* owner)
    : QItemSelectionModel(model, owner), dialog(owner)
{
}

void LinkSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    // The loop below would do nothing here, and a command such as Clear would be lost.
    if (selection.isEmpty()) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    for (const QModelIndex& index : selection.indexes()) {
        // Column 0 carries the position in linkRows.
        const int row = model()->index(index.row(), 0).data(Qt::UserRole).toInt();
        const bool link = dialog && row >= 0 && row < int(dialog->linkRows.size()) && dialog->linkRows[std::size_t(row)].isLink;
        QItemSelectionModel::select(QItemSelection(index, index), link ? command : QItemSelectionModel::Deselect);
    }
}

void LinkSelectionModel::select(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    select(QItemSelection(topLeft, bottomRight), QItemSelectionModel::Select);
}
