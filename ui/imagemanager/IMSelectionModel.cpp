/*
 * Both overloads hand straight on to QItemSelectionModel, so selecting behaves exactly as it does
 * in the base class.
 */
#include "ui/imagemanager/IMSelectionModel.h"

void IMSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel::select(selection, command);
}

void IMSelectionModel::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel::select(index, command);
}
