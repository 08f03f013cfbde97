/*
 * Draws the document into the viewport's back-buffer, copies that to the screen and passes input
 * to the window's mouse handler. A scroll only asks for a repaint: paintEvent() reads the bars,
 * compares them with the window's last scroll position and tells the overview when they differ. A
 * resize runs the other way, writing the viewport size into the view state before the window works
 * out its scroll ranges. Renderer, view state and handler belong to the MDIChildWin and may each
 * be null.
 */
#include "ui/document/PanoScrollCanvas.h"

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/EditState.h"
#include "engine/view/MouseEventRouting.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "engine/view/ViewState.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PaintCanvas.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

PanoScrollCanvas::PanoScrollCanvas(QWidget* parent, MDIChildWin* window)
    : QAbstractScrollArea(parent), window(window), paintCanvas(new PaintCanvas)
{
    // From here on the scroll area owns the canvas, and paint, mouse and wheel events on it arrive
    // in this class's handlers.
    setViewport(paintCanvas);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_MouseTracking);
    // Move events reach the viewport first, so tracking has to be on there too, or moves without a
    // pressed button would be lost.
    paintCanvas->setAttribute(Qt::WA_MouseTracking);
    setAcceptDrops(true);
    extentX = horizontalScrollBar()->maximum();
    extentY = verticalScrollBar()->maximum();
}

QSize PanoScrollCanvas::viewportSize() const { return viewport()->size(); }

void PanoScrollCanvas::setCoveredRight(int pixels)
{
    if (pixels == covered_) return;
    // Stored before the margins change: they can resize the viewport, and resizeEvent() then
    // places the fill from this value.
    covered_ = pixels;
    setViewportMargins(0, 0, pixels, 0);
    placeCoverFill();
}

void PanoScrollCanvas::placeCoverFill()
{
    // The canvas paints no background of its own: the margin beside the viewport gets a plain
    // filled widget, not the pixels left there.
    if (covered_ <= 0) {
        if (coverFill_) coverFill_->hide();
        return;
    }
    if (!coverFill_) {
        coverFill_ = new QWidget(this);
        coverFill_->setAutoFillBackground(true);
    }
    // QRect::right() is the last column inside, hence the + 1: a viewport from x 0, 800 wide, ends
    // at 799, and a fill for 200 covered pixels spans 800 to 999.
    const QRect shown = viewport()->geometry();
    coverFill_->setGeometry(shown.right() + 1, shown.top(), covered_, shown.height());
    coverFill_->show();
}

bool PanoScrollCanvas::hasPanorama() const { return window && window->document && window->document->panorama; }

void PanoScrollCanvas::paintEvent(QPaintEvent* event)
{
    if (paintSuppressed) return;
    // Returns before the back-buffer is drawn, since the lines invert the pixels already there.
    // White turns a channel of 0x20 into 0xDF, and a second pass gives 0x20 back. The flag clears
    // itself, so the following paint is a full one again.
    if (xorLinesPending) {
        QPainter painter(viewport());
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(Qt::white);
        painter.drawLine(xorLines[0], xorLines[1]);
        painter.drawLine(xorLines[2], xorLines[3]);
        xorLinesPending = false;
        return;
    }
    QRect exposed = event->rect();
    // The renderer draws into this buffer, so its size has to be right before render() runs.
    paintCanvas->ensureImageSize();
    if (hasPanorama()) {
        const int sy = verticalScrollBar()->value(), sx = horizontalScrollBar()->value();
        // The new position is stored before the event goes out. sendEvent() runs the receiver at
        // once, so it already sees the new values, and a paint it causes finds no difference and
        // sends nothing more.
        if (sx != window->lastScrollX || sy != window->lastScrollY) {
            window->lastScrollX = sx;
            window->lastScrollY = sy;
            // The overview thumbnail follows the scrolling.
            QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
            if (target) {
                QEvent moved{QEvent::Type(OverviewEvents::update)};
                QCoreApplication::sendEvent(target, &moved);
            }
        }
        if (window->renderer && window->viewState) {
            norv::PanoramaBase* panorama = window->document->panorama.get();
            window->renderer->render(panorama, window->viewState.get(), &paintCanvas->backBuffer, &exposed);
            // The input overview of a multi-row project lays itself out for the canvas while it
            // draws: the scroll ranges follow once the paint is over.
            if (window->renderer3D() && window->document->projectState.displayMode == 0) {
                int size[2];
                panorama->canvasSize(size);
                // The window is the context object of the queued call, so Qt drops the call if the
                // window is destroyed first.
                if (size[0] != extentX || size[1] != extentY)
                    QMetaObject::invokeMethod(window, [w = window] { w->updateScrollRanges(); }, Qt::QueuedConnection);
            }
        }
    }
    QPainter painter(viewport());
    painter.drawImage(0, 0, paintCanvas->backBuffer);
}

// No pixels are shifted; the whole viewport is drawn again from the new bar values. update() lets
// several scroll steps merge into one paint.
void PanoScrollCanvas::scrollContentsBy(int, int) { viewport()->update(); }

void PanoScrollCanvas::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeCoverFill();
    if (!window) return;
    // The view state gets the new size first, then the ranges are worked out, and only after that
    // is the overview told to redraw.
    if (window->viewState) {
        const QSize size = viewportSize();
        window->viewState->viewportSize[0] = size.width();
        window->viewState->viewportSize[1] = size.height();
        window->updateScrollRanges();
    }
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (target) {
        QEvent redraw{QEvent::Type(OverviewEvents::redraw)};
        QCoreApplication::sendEvent(target, &redraw);
    }
}

// Needs a window, but not a mouse handler. An event the routing turns down causes no repaint.
// repaint() paints before it returns, so the result of a drag step is on screen before the next
// event is handled.
void PanoScrollCanvas::forward(QEvent* event)
{
    norv::DirtyRect dirty;
    if (!window->mouseHandler || !norv::routeMouseEvent(*window->mouseHandler, *event, dirty)) return;
    if (dirty.wanted()) viewport()->repaint();
}

void PanoScrollCanvas::mousePressEvent(QMouseEvent* event)
{
    if (window->isVisible() && hasPanorama()) forward(event);
}

// Unlike press and move, a release is passed on without a panorama too, so that an action begun
// earlier can still end.
void PanoScrollCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (window->isVisible()) forward(event);
}

void PanoScrollCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (window->isVisible() && hasPanorama()) forward(event);
}

void PanoScrollCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (window->isVisible() && hasPanorama()) forward(event);
}

// Wheel events without a rotation are dropped. The base class is not called, so the wheel does not
// move the scroll bars by Qt's own rules.
void PanoScrollCanvas::wheelEvent(QWheelEvent* event)
{
    if (!event->angleDelta().isNull()) forward(event);
}

void PanoScrollCanvas::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    forward(event);
    if (documentWindowHost.updateActions) documentWindowHost.updateActions();
}

void PanoScrollCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    if (!hasPanorama()) return;
    QMenu* menu = window->contextMenuEnabled && documentWindowHost.inputImagesMenu ? documentWindowHost.inputImagesMenu()
                                                                                    : nullptr;
    // popup() returns at once and does not wait for a choice. Without a menu the event is ignored,
    // which offers it to the parent widget.
    if (menu)
        menu->popup(event->globalPos());
    else
        event->ignore();
}

void PanoScrollCanvas::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && fileDialogDepth == 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void PanoScrollCanvas::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && fileDialogDepth == 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void PanoScrollCanvas::dropEvent(QDropEvent* event)
{
    // Checked again although dragEnterEvent() and dragMoveEvent() did so, because the depth can
    // change while the drag is under way.
    if (fileDialogDepth != 0) {
        event->ignore();
        return;
    }
    window->dropFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

bool PanoScrollCanvas::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    // The scroll area has no handler of its own for the viewport's enter and leave, so they are
    // caught here and then still go to the base class.
    case QEvent::Enter:
    case QEvent::Leave:
        forward(event);
        break;
    case QEvent::ToolTip: {
        norv::EditState* edit = window->editState();
        // Only this case uses up the event; otherwise the base class handles the tooltip as usual.
        if (edit && edit->mode == norv::EditModeImgSelect && window->tooltipsEnabled) {
            window->showImageTooltip(static_cast<QHelpEvent*>(event));
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
