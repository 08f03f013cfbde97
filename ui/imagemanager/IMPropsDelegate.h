#pragma once

#include <QStyledItemDelegate>

class IMTreeWidget;

// Paints the image manager's cells as HTML (filling their colour placeholders), measures them,
// underlines the link under the mouse and reports link clicks through the view.
class IMPropsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit IMPropsDelegate(IMTreeWidget* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

public Q_SLOTS:
    void onViewportEntered();

private:
    IMTreeWidget* view;
};
