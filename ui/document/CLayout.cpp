/*
 * Docks items against the four edges of a rectangle and gives what is left to a centre item. Items
 * enter through add() into one list, whose order decides which of two items on the same side lies
 * nearer the edge. setGeometry() walks that list twice, because the side items need the height
 * that top and bottom leave over.
 */
#include "ui/document/CLayout.h"

#include <QWidget>

CLayout::CLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// The base class does not delete items, so they go here; takeAt() returns null once the list is
// empty, which ends the loop.
CLayout::~CLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CLayout::addItem(QLayoutItem* item) { add(item, West); }

void CLayout::addWidget(QWidget* widget, Position position)
{
    // Gives the widget the layout's parent widget and takes it out of any layout it was in.
    addChildWidget(widget);
    add(new QWidgetItem(widget), position);
}

void CLayout::add(QLayoutItem* item, Position position)
{
    items.append({item, position});
    invalidate();
}

Qt::Orientations CLayout::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

bool CLayout::hasHeightForWidth() const { return false; }

int CLayout::count() const { return int(items.size()); }

QLayoutItem* CLayout::itemAt(int index) const
{
    return index >= 0 && index < items.size() ? items.at(index).first : nullptr;
}

QLayoutItem* CLayout::takeAt(int index)
{
    if (index < 0 || index >= items.size()) return nullptr;
    QLayoutItem* item = items.takeAt(index).first;
    invalidate();
    return item;
}

QSize CLayout::minimumSize() const { return summedSize(false); }

QSize CLayout::sizeHint() const { return summedSize(true); }

// Side items count only in width, top and bottom ones only in height. A North 20 high, a West 30
// wide and a Center of 100 x 50 give 130 x 70.
QSize CLayout::summedSize(bool hint) const
{
    QSize total(0, 0);
    for (const auto& [item, position] : items) {
        const QSize size = hint ? item->sizeHint() : item->minimumSize();
        if (position == North || position == South || position == Center) total.rheight() += size.height();
        if (position == West || position == East || position == Center) total.rwidth() += size.width();
    }
    return total;
}

void CLayout::setGeometry(const QRect& r)
{
    QLayout::setGeometry(r);
    const int gap = spacing();
    int northHeight = 0, southHeight = 0, westWidth = 0, eastWidth = 0;
    QLayoutItem* center = nullptr;
    for (const auto& [item, position] : items) {
        if (position == North) {
            item->setGeometry(QRect(r.x(), r.y() + northHeight, r.width(), item->sizeHint().height()));
            northHeight += item->geometry().height() + gap;
        } else if (position == South) {
            // Placed provisionally first, since a widget's size limits may change the height that
            // geometry() then reports.
            item->setGeometry(QRect(r.x(), r.y(), r.width(), item->sizeHint().height()));
            southHeight += item->geometry().height() + gap;
            const QRect g = item->geometry();
            // The sum already holds this item and its gap, so one gap is added back. In a height
            // of 100 without gaps, Souths 20 and 10 high start at 80 and 70.
            item->setGeometry(QRect(r.x(), r.y() + r.height() - southHeight + gap, g.width(), g.height()));
        } else if (position == Center) {
            // The last Center in the list wins.
            center = item;
        }
    }
    const int centerHeight = r.height() - northHeight - southHeight;
    for (const auto& [item, position] : items) {
        if (position == West) {
            item->setGeometry(QRect(r.x() + westWidth, r.y() + northHeight, item->sizeHint().width(), centerHeight));
            westWidth += item->geometry().width() + gap;
        } else if (position == East) {
            item->setGeometry(QRect(r.x(), r.y(), item->sizeHint().width(), centerHeight));
            eastWidth += item->geometry().width() + gap;
            const QRect g = item->geometry();
            item->setGeometry(QRect(r.x() + r.width() - eastWidth + gap, r.y() + northHeight, g.width(), g.height()));
        }
    }
    if (center)
        center->setGeometry(
            QRect(r.x() + westWidth, r.y() + northHeight, r.width() - eastWidth - westWidth, centerHeight));
}
