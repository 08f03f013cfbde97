/*
 * Shows the active action's tool tip on a ToolTip event, hides it otherwise, then lets QMenu
 * handle the event.
 */
#include "ui/toolwindows/TooltipMenu.h"

#include <QHelpEvent>
#include <QToolTip>

bool TooltipMenu::event(QEvent* event)
{
    const QAction* active = activeAction();
    if (event->type() == QEvent::ToolTip && active)
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), active->toolTip());
    else
        QToolTip::hideText();
    return QMenu::event(event);
}
