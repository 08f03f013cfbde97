#pragma once

#include <QAbstractScrollArea>
#include <QPoint>

class MDIChildWin;
class PaintCanvas;

// The scrollable canvas of a document window. It paints through the window's renderer into its
// viewport's back-buffer, hands mouse, wheel, enter, leave and focus events to the window's
// current mouse handler, takes dropped files and shows the input-images context menu. The scroll
// bars hold the scroll position; extentX and extentY the document size they scroll over.
class PanoScrollCanvas : public QAbstractScrollArea
{
    Q_OBJECT

public:
    PanoScrollCanvas(QWidget* parent, MDIChildWin* window);

    PaintCanvas* canvas() const { return paintCanvas; }
    // The viewport's size without the scroll bars.
    QSize viewportSize() const;
    // Keeps the viewport out of the canvas's right `pixels`, which a tool window covers, so that
    // the view fits and centres what it shows in the part left in sight (0: the whole canvas).
    void setCoveredRight(int pixels);
    int coveredRight() const { return covered_; }

    MDIChildWin* window;
    PaintCanvas* paintCanvas;
    // Nothing is painted until the window has finished building.
    bool paintSuppressed = true;
    // The next paint only draws the rubber-band segments xorLines[0]-[1] and [2]-[3] in XOR
    // (drawing them twice restores the screen).
    bool xorLinesPending = false;
    QPoint xorLines[4];
    int extentX = 0;
    int extentY = 0;

protected:
    int covered_ = 0;
    QWidget* coverFill_ = nullptr;
    void placeCoverFill();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool hasPanorama() const;
    // Hands the event to the handler and repaints what it reports.
    void forward(QEvent* event);
};
