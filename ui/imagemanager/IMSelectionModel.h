#pragma once

#include <QItemSelectionModel>

// The selection model of the image manager's tree; select is a slot here.
class IMSelectionModel : public QItemSelectionModel
{
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;

public Q_SLOTS:
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
};
