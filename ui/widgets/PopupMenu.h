#pragma once

#include <QMenu>

#include <functional>

class QAbstractScrollArea;

// A menu that, while it is open over a document canvas, passes the mouse moves over the canvas's
// viewport on to the canvas, so the view keeps following the mouse under a slider popup.
class PopupMenu : public QMenu
{
    Q_OBJECT
public:
    explicit PopupMenu(QWidget* parent = nullptr);

    // Both null until a slider label pops the menu up (and null without a document window).
    QWidget* forwardViewport = nullptr;
    QWidget* forwardTarget = nullptr;

    // Where slider popups find the active document window's canvas; the main window installs
    // it. Without it, or when it answers null, popups forward nothing.
    static void setActiveCanvasLookup(std::function<QAbstractScrollArea*()> lookup);
    static QAbstractScrollArea* activeCanvas();

    // Pops the menu up at the anchor's top-left corner, forwarding to the active canvas when
    // asked (else to nothing).
    void popUpAt(QWidget* anchor, bool forwardToCanvas);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
