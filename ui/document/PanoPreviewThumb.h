#pragma once

#include <QImage>
#include <QWidget>

#include <climits>
#include <vector>

class MDIChildWin;

// A small picture of the current document's panorama with a rectangle marking the part the
// document window shows; a press or drag in it moves the view there. The main window docks one
// in its thumbnail tool bar; the overview popup holds another (not docked). A right or double
// click on the docked one opens the popup, on the popup's one closes it. GUI thread.
class PanoPreviewThumb : public QWidget
{
public:
    PanoPreviewThumb(QWidget* parent, bool docked);

    // The docked one as wide as it may grow: it gives way only where the window has no room.
    QSize sizeHint() const override { return docked ? maximumSize() : QWidget::sizeHint(); }

    // Lays the picture out again and redraws picture, frame and view rectangle.
    void renderThumbnail();
    // Moves the view rectangle to the current view (restoring the pixels under the old one).
    void updateViewRect();

    // The view-rectangle colour, the same in every theme.
    static constexpr QRgb rectColour = 0xFF2A00;

    std::vector<QRgb> savedPixels;
    bool rectDrawn = false;
    int rectLeft = 0, rectTop = 0, rectRight = 0, rectBottom = 0;
    int thumbWidth = 0, thumbHeight = 0;
    int thumbLeft = 0, thumbTop = 0, thumbRight = 0, thumbBottom = 0;
    // Where the picture's frame was last drawn.
    int drawnLeft = -1, drawnTop = -1;
    bool darkModeUsed;
    int dragStartX = INT_MAX, dragStartY = INT_MAX;
    int dragStartScrollX = INT_MAX, dragStartScrollY = INT_MAX;
    bool dragging = false;
    bool docked;
    QImage image;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Whether the picture must be redrawn completely.
    bool computeLayout();
    bool allocateBuffers();
    bool inside(int x, int y) const;
    // Document extents X and Y (0 when none) and the canvas viewport without visible scroll bars.
    bool extents(MDIChildWin* window, int& x, int& y, QSize& viewport) const;
    void centreOn(MDIChildWin* window, int x, int y);
    void lookAt(MDIChildWin* window, int x, int y);
    void startDrag(MDIChildWin* window, int x, int y);
    void popupAction();
};

// The current document window the overview follows (through the document window host).
MDIChildWin* overviewWindow();
