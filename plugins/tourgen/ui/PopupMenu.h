#pragma once

// The popup of tourgen's slider label: a plain menu that holds the slider. Mouse moves go to the
// menu unchanged (the program's own popup forwards them to its document view; tourgen has none).

#include <QMenu>

class PopupMenu : public QMenu
{
    Q_OBJECT

public:
    explicit PopupMenu(QWidget* parent = nullptr);
    ~PopupMenu() override;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
