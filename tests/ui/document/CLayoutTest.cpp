#include "ui/document/CLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A widget that asks for w x h and takes whatever it gets.
class Hinted : public QWidget
{
public:
    Hinted(QWidget* parent, int w, int h) : QWidget(parent), hint(w, h) {}
    QSize sizeHint() const override { return hint; }
    QSize minimumSizeHint() const override { return hint; }
    QSize hint;
};

QWidget* fixed(QWidget* parent, int w, int h) { return new Hinted(parent, w, h); }

// Sides take their size hints across the layout; the centre takes the rest; all inside the
// rectangle the layout is given, wherever it starts.
TEST(CLayout, PlacesTheSidesAroundTheCentre)
{
    QWidget host;
    auto* layout = new CLayout(&host);
    QWidget* north = fixed(&host, 10, 20);
    QWidget* south1 = fixed(&host, 10, 30);
    QWidget* south2 = fixed(&host, 10, 5);
    QWidget* west = fixed(&host, 40, 10);
    QWidget* east = fixed(&host, 25, 10);
    QWidget* center = fixed(&host, 50, 60);
    layout->addWidget(center, CLayout::Center);
    layout->addWidget(north, CLayout::North);
    layout->addWidget(south1, CLayout::South);
    layout->addWidget(south2, CLayout::South);
    layout->addWidget(west, CLayout::West);
    layout->addWidget(east, CLayout::East);
    for (const QPoint origin : {QPoint(0, 0), QPoint(7, 11)}) {
        SCOPED_TRACE(origin.x());
        layout->setGeometry(QRect(origin, QSize(300, 200)));
        const int x = origin.x(), y = origin.y();
        EXPECT_EQ(north->geometry(), QRect(x, y, 300, 20));
        EXPECT_EQ(south1->geometry(), QRect(x, y + 170, 300, 30));
        EXPECT_EQ(south2->geometry(), QRect(x, y + 165, 300, 5));
        EXPECT_EQ(west->geometry(), QRect(x, y + 20, 40, 145));
        EXPECT_EQ(east->geometry(), QRect(x + 275, y + 20, 25, 145));
        EXPECT_EQ(center->geometry(), QRect(x + 40, y + 20, 235, 145));
    }
    // Heights of North, South and Center and widths of West, East and Center add up.
    EXPECT_EQ(layout->minimumSize(), QSize(40 + 25 + 50, 20 + 30 + 5 + 60));
}

TEST(CLayout, TakeAtOutsideTheListChangesNothing)
{
    QWidget host;
    auto* layout = new CLayout(&host);
    layout->addWidget(new QWidget(&host), CLayout::Center);
    EXPECT_EQ(layout->takeAt(-1), nullptr);
    EXPECT_EQ(layout->takeAt(1), nullptr);
    EXPECT_EQ(layout->itemAt(1), nullptr);
    EXPECT_EQ(layout->count(), 1);
    delete layout->takeAt(0);
    EXPECT_EQ(layout->count(), 0);
}

} // namespace
