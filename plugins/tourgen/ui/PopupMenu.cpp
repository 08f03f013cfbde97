/*
 * Implements a QMenu whose overrides only call the base class.
 */
#include "plugins/tourgen/ui/PopupMenu.h"

PopupMenu::PopupMenu(QWidget* parent) : QMenu(parent) {}

PopupMenu::~PopupMenu() = default;

void PopupMenu::mouseMoveEvent(QMouseEvent* event)
{
    QMenu::mouseMoveEvent(event);
}
