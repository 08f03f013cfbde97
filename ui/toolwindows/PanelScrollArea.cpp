#include "ui/toolwindows/PanelScrollArea.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

#include <algorithm>

PanelScrollArea::PanelScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PanelScrollArea::setRoom(int height)
{
    keepPanelHeight();
    if (height == room_) return;
    room_ = height;
    updateGeometry();
}

void PanelScrollArea::keepPanelHeight()
{
    // Where the room is short the panel scrolls at its own height; squeezed to the least its
    // layout allows, its section headers would cut their titles.
    if (QWidget* panel = widget())
        panel->setMinimumHeight(panel->layout() ? panel->layout()->sizeHint().height() : 0);
}

QSize PanelScrollArea::sizeHint() const
{
    // The panel's own wish, not the scroll area's bounded default.
    const QSize inner = widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize(0, 0);
    if (inner.height() <= room_) return inner;
    return {inner.width() + verticalScrollBar()->sizeHint().width(), std::max(room_, 0)};
}

QSize PanelScrollArea::minimumSizeHint() const
{
    return sizeHint();
}

bool PanelScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        keepPanelHeight();
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}
