/*
 * Opens the menu at an anchor and relays mouse moves to the canvas chosen at that moment. The
 * canvas comes from one lookup shared by all menus, and each popUpAt replaces both forwarding
 * pointers, so no target is carried over from an earlier popup.
 */
#include "ui/widgets/PopupMenu.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>

namespace {

std::function<QAbstractScrollArea*()>& canvasLookup()
{
    static std::function<QAbstractScrollArea*()> lookup;
    return lookup;
}

// Reaches a widget's own mouse-move handler (protected) through a member pointer, so the event
// goes to the canvas's handling directly, not through its event filters.
struct MouseMoveHandler : QWidget
{
    using QWidget::mouseMoveEvent;
};

} // namespace

PopupMenu::PopupMenu(QWidget* parent) : QMenu(parent) {}

void PopupMenu::setActiveCanvasLookup(std::function<QAbstractScrollArea*()> lookup)
{
    canvasLookup() = std::move(lookup);
}

QAbstractScrollArea* PopupMenu::activeCanvas()
{
    return canvasLookup() ? canvasLookup()() : nullptr;
}

void PopupMenu::popUpAt(QWidget* anchor, bool forwardToCanvas)
{
    QAbstractScrollArea* canvas = forwardToCanvas ? activeCanvas() : nullptr;
    forwardViewport = canvas ? canvas->viewport() : nullptr;
    forwardTarget = canvas;
    popup(anchor->mapToGlobal(QPoint(0, 0)));
}

void PopupMenu::mouseMoveEvent(QMouseEvent* event)
{
    // Only the viewport itself matches; over a child widget of it nothing is forwarded.
    if (forwardViewport && forwardTarget && QApplication::widgetAt(event->globalPos()) == forwardViewport) {
        // A new event is needed because the original's local position is relative to the menu.
        QMouseEvent moved(QEvent::MouseMove, forwardTarget->mapFromGlobal(event->globalPos()), event->globalPos(),
                          event->button(), event->buttons(), event->modifiers());
        // The call through the pointer is still virtual, so the canvas's own override runs.
        void (QWidget::*handler)(QMouseEvent*) = &MouseMoveHandler::mouseMoveEvent;
        (forwardTarget->*handler)(&moved);
    }
    QMenu::mouseMoveEvent(event);
}
