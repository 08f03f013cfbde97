#pragma once

#include <QLayout>
#include <QList>
#include <QPair>

// A border layout: items on the West, North, South and East sides take their size hints across
// the layout, the Center item the rest. The document window puts its canvas in the centre and
// its tab bar at the bottom; the overview popup its thumbnail in the centre. Margins and spacing
// are 0. Owns its items.
class CLayout : public QLayout
{
public:
    enum Position
    {
        West = 0,
        North = 1,
        South = 2,
        East = 3,
        Center = 4,
    };

    explicit CLayout(QWidget* parent = nullptr);
    ~CLayout() override;

    // Appends the item on the West side.
    void addItem(QLayoutItem* item) override;
    void addWidget(QWidget* widget, Position position);
    void add(QLayoutItem* item, Position position);

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    QSize summedSize(bool hint) const;

    QList<QPair<QLayoutItem*, Position>> items;
};
