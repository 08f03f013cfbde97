#pragma once

#include <QMenu>

// A menu that shows the tool tip of the hovered entry (menus normally show none); the hotspot
// menus use it to preview each icon as a picture.
class TooltipMenu : public QMenu
{
    Q_OBJECT
public:
    using QMenu::QMenu;

protected:
    bool event(QEvent* event) override;
};
