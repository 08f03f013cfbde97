/*
 * Shows a small picture of the current window's panorama with an outline around the visible part,
 * and turns clicks and drags on it into movement of that window's view. The layout step fits the
 * picture into the widget, the render step draws it into an image, and the outline is laid over
 * that image last, after the pixels under the old outline are put back. Windows with a 3D renderer
 * have their camera turned; others are moved through their scroll bars. Either way an update event
 * goes to the main window. The current window is looked up anew for each operation, so no pointer
 * to it is kept between events.
 */
#include "ui/document/PanoPreviewThumb.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/document/PopupOverviewDialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <new>

// Gives null when no window is current or the hook is not set, so callers test the result before
// using it.
MDIChildWin* overviewWindow()
{
    return documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr;
}

namespace {

void sendViewMoved()
{
    // A registered event target takes precedence over the main window.
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target) return;
    QEvent event(QEvent::Type(OverviewEvents::update));
    // The event is delivered before sendEvent returns, so it can live on the stack.
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

PanoPreviewThumb::PanoPreviewThumb(QWidget* parent, bool docked)
    : QWidget(parent), darkModeUsed(norv::programSettings.form.winDarkMode4), docked(docked)
{
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool PanoPreviewThumb::computeLayout()
{
    MDIChildWin* window = overviewWindow();
    norv::PanoramaBase* pano = window ? window->panorama() : nullptr;
    // A source size of 0 means that there is nothing to show; it stays so without a window, a
    // panorama or images.
    int sw = 0, sh = 0;
    if (pano && !pano->images.empty()) {
        if (window->renderer3D()) {
            // A multi-row project appears only from stage 2 on and outside the input images'
            // display mode. Its picture spans 360 by 180 degrees, hence the proportions of 2 to 1.
            if (window->document->projectState.stage >= 2 && window->document->projectState.displayMode != 0)
                sw = 800, sh = 400;
        } else if (pano->resultImage) {
            sw = pano->resultImage->width();
            sh = pano->resultImage->height();
        } else {
            int size[2] = {0, 0};
            pano->canvasSize(size);
            sw = size[0], sh = size[1];
        }
    }
    int w = 0, h = 0;
    if (sw > 0 && sh > 0) {
        // Two pixels on each side are kept free, which leaves room for the frame drawn just
        // outside the picture.
        const int aw = std::max(width() - 4, 1), ah = std::max(height() - 4, 1);
        // A source that fits is shown at its own size and never enlarged.
        if (sw <= aw && sh <= ah) {
            w = sw, h = sh;
        } else if (double(sw) / sh >= double(aw) / ah) {
            // The source is wider in proportion than the room, so the width decides. A source of
            // 3000 by 500 in a room of 200 by 100 becomes 200 by 33.
            w = aw;
            h = int(double(sh) * aw / sw);
        } else {
            h = ah;
            w = int(double(sw) * ah / sh);
        }
        // A very flat or narrow source would round to 0: 10000 by 10 in a width of 200 gives a
        // height of 0.2, which is raised to 1.
        w = std::clamp(w, 1, aw);
        h = std::clamp(h, 1, ah);
    }
    // An empty picture always asks for a redraw, so that the background replaces what was shown
    // before. A mere shift of the picture is not reported here; renderThumbnail checks for it.
    bool redraw = w != thumbWidth || h != thumbHeight || w == 0;
    thumbWidth = w;
    thumbHeight = h;
    thumbLeft = (width() - w) / 2;
    thumbRight = thumbLeft + w;
    thumbTop = (height() - h) / 2;
    thumbBottom = thumbTop + h;
    if (norv::programSettings.form.winDarkMode4 != darkModeUsed) {
        darkModeUsed = norv::programSettings.form.winDarkMode4;
        redraw = true;
    }
    return redraw;
}

bool PanoPreviewThumb::allocateBuffers()
{
    if (image.size() == size() && !savedPixels.empty()) return true;
    // Out of memory here must not leave the paint handler: nothing is drawn until the next size.
    try {
        // A side of 0 would give a null image, so each side is at least 1.
        image = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        // The outline needs at most twice the sum of width and height. For 200 by 100 that is 600
        // entries, and 1200 are provided.
        savedPixels.assign(std::size_t(std::max(height(), 1) + std::max(width(), 1)) * 4, 0);
    } catch (const std::bad_alloc&) {
        // Both buffers are emptied together, so updateViewRect sees the failure and leaves the
        // picture alone.
        image = QImage();
        savedPixels.clear();
        return false;
    }
    return !image.isNull();
}

void PanoPreviewThumb::renderThumbnail()
{
    // A picture allocated anew for a new widget size holds whatever memory it got: it is drawn
    // whole, even where the panorama's picture keeps its size and place.
    const QSize drawnSize = image.size();
    bool redraw = computeLayout();
    if ((redraw || image.isNull() || image.size() != size()) && !allocateBuffers()) return;
    redraw = redraw || image.size() != drawnSize || thumbLeft != drawnLeft || thumbTop != drawnTop;
    drawnLeft = thumbLeft;
    drawnTop = thumbTop;
    if (redraw) image.fill(QApplication::palette().window().color());
    // The saved pixels belong to the picture that is about to be replaced. Without this reset the
    // next outline would first paint old pixels into the new picture.
    rectDrawn = false;
    MDIChildWin* window = overviewWindow();
    if (window && thumbWidth > 0 && thumbHeight > 0) {
        if (redraw) {
            QPainter painter(&image);
            painter.setPen(palette().dark().color());
            // The frame runs one pixel outside the picture, dark at the left and top and light at
            // the right and bottom, which makes the picture look sunken.
            painter.drawLine(thumbLeft - 1, thumbBottom, thumbLeft - 1, thumbTop - 1);
            painter.drawLine(thumbLeft - 1, thumbTop - 1, thumbRight, thumbTop - 1);
            painter.setPen(palette().light().color());
            painter.drawLine(thumbRight, thumbTop - 1, thumbRight, thumbBottom);
            painter.drawLine(thumbRight, thumbBottom, thumbLeft - 1, thumbBottom);
        }
        const int rect[4] = {thumbLeft, thumbTop, thumbRight, thumbBottom};
        norv::RenderInQImage destination(&image);
        // The panorama cannot be null here, because computeLayout gives a size above 0 only for a
        // panorama with images.
        norv::renderStitchedThumbnail(*window->panorama(), rect, destination, thumbWidth, thumbHeight, image.width(),
                                      image.height());
        updateViewRect();
    } else {
        update();
    }
}

bool PanoPreviewThumb::extents(MDIChildWin* window, int& x, int& y, QSize& viewport) const
{
    x = window->scrollBarOperation(true, 3, 0);
    y = window->scrollBarOperation(false, 3, 0);
    // The size of the canvas includes the scroll bars, so the visible ones are taken off to get
    // the area that shows the document.
    viewport = window->canvas->size();
    if (window->canvas->verticalScrollBar()->isVisible())
        viewport.rwidth() -= window->canvas->verticalScrollBar()->width();
    if (window->canvas->horizontalScrollBar()->isVisible())
        viewport.rheight() -= window->canvas->horizontalScrollBar()->height();
    return x != 0 && y != 0;
}

void PanoPreviewThumb::updateViewRect()
{
    MDIChildWin* window = overviewWindow();
    if (!window || savedPixels.empty() || image.isNull() || thumbWidth <= 0 || thumbHeight <= 0) return;
    const int W = thumbWidth, H = thumbHeight, L = thumbLeft, T = thumbTop, R = thumbRight, B = thumbBottom;
    int left, top, right, bottom;
    if (norv::Renderer3D* r3 = window->renderer3D()) {
        const int mode = window->document->projectState.displayMode;
        if (mode != 1 && mode != 2) {
            rectDrawn = false;
            return;
        }
        double p = 0, t = 0, h = 0, v = 0;
        if (mode == 2 && window->flatView) {
            // The 2D view is given the window's current panorama and view state before it is
            // asked, so that its answer refers to them.
            window->flatView->panorama = dynamic_cast<norv::PanoramaMultiRow*>(window->panorama());
            window->flatView->viewState = window->viewState.get();
            if (!window->flatView->currentView(p, t, h, v)) return;
        } else {
            p = r3->camera->yaw;
            t = r3->camera->pitch;
            h = r3->camera->fov;
            const QSize vp = window->viewportSize();
            // The camera holds only the horizontal angle; the vertical one follows from the
            // viewport's proportions. An angle of 90 in 800 by 400 gives 2 * atan(0.5), about 53
            // degrees.
            v = 2 * std::atan(std::tan(h / 2 * M_PI / 180) * vp.height() / std::max(vp.width(), 1)) * 180 / M_PI;
        }
        // Pan 0 to 360 runs across the width, tilt 90 to -90 down the height. With a width of 360
        // and the left edge at 0, a view at pan 180 with an angle of 90 spans 135 to 225. A view
        // reaching past pan 0 or 360 is cut at the edge and not continued on the other side.
        left = std::clamp(int((p - h / 2) / 360 * W + 0.5 + L), L, R);
        top = std::clamp(int((90 - (v / 2 + t)) / 180 * H + 0.5 + T), T, B);
        right = int((p + h / 2) / 360 * W + 0.5 + L);
        right = right >= R ? R - 1 : std::max(right, L);
        bottom = std::max(std::min(int((90 - (t - v / 2)) / 180 * H + 0.5 + T), B - 1), T);
    } else {
        int X = 0, Y = 0;
        QSize vp;
        if (!extents(window, X, Y, vp)) return;
        // These are document pixels per picture pixel. A document 4000 wide in a picture of 200
        // gives 20, so scroll position 1000 with a viewport of 800 is outlined from 50 to 90,
        // counted from the picture's left edge.
        const double sx = double(X) / W, sy = double(Y) / H;
        const int x = window->scrollBarOperation(true, 1, 0), y = window->scrollBarOperation(false, 1, 0);
        left = int(L + x / sx + 0.5);
        top = int(T + y / sy + 0.5);
        right = int(L + (x + vp.width()) / sx + 0.5);
        bottom = int(T + (y + vp.height()) / sy + 0.5);
        // The outline includes its right and bottom pixels, so they may reach at most the last
        // column and row of the picture.
        right = std::max(std::min(right, R - 1), L);
        left = std::max(std::min(left, R - 1), L);
        bottom = std::max(std::min(bottom, B - 1), T);
        top = std::max(std::min(top, B - 1), T);
    }
    // An outline that has not moved needs neither new pixels nor a repaint.
    if (rectDrawn && left == rectLeft && top == rectTop && right == rectRight && bottom == rectBottom) return;
    auto pixel = [this](int x, int y) -> QRgb* {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return nullptr;
        return reinterpret_cast<QRgb*>(image.scanLine(y)) + x;
    };
    // The outline's pixels, in the order they are saved: the sides row by row, then top and
    // bottom column by column.
    auto walk = [&](int l, int t, int r, int b, auto&& visit) {
        // The counter also advances for pixels outside the image. Saving and restoring thus use
        // the same number for the same pixel, as long as both walk the same rectangle.
        std::size_t k = 0;
        for (int y = t + 1; y <= b - 1; ++y) {
            visit(pixel(l, y), k++);
            visit(pixel(r, y), k++);
        }
        for (int x = l; x <= r; ++x) {
            visit(pixel(x, t), k++);
            visit(pixel(x, b), k++);
        }
    };
    // The old outline is removed before the new one is saved. In the other order, pixels shared by
    // both would be saved in the outline's colour and stay in the picture.
    if (rectDrawn)
        walk(rectLeft, rectTop, rectRight, rectBottom, [&](QRgb* p, std::size_t k) {
            if (p && k < savedPixels.size()) *p = savedPixels[k];
        });
    walk(left, top, right, bottom, [&](QRgb* p, std::size_t k) {
        if (!p || k >= savedPixels.size()) return;
        savedPixels[k] = *p;
        *p = 0xFF000000u | rectColour;
    });
    rectDrawn = true;
    rectLeft = left, rectTop = top, rectRight = right, rectBottom = bottom;
    update();
}

void PanoPreviewThumb::paintEvent(QPaintEvent*)
{
    // A change of the widget's size is noticed here: the image no longer matches and is rendered
    // before it is copied.
    if (image.size() != size()) renderThumbnail();
    QPainter painter(this);
    if (image.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(0, 0, image);
}

void PanoPreviewThumb::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) renderThumbnail();
    QWidget::changeEvent(event);
}

bool PanoPreviewThumb::inside(int x, int y) const
{
    // The right and bottom edges lie just outside the picture, matching the way computeLayout sets
    // them.
    return x >= thumbLeft && x < thumbRight && y >= thumbTop && y < thumbBottom;
}

void PanoPreviewThumb::centreOn(MDIChildWin* window, int x, int y)
{
    int X = 0, Y = 0;
    QSize vp;
    extents(window, X, Y, vp);
    if (thumbWidth <= 0 || thumbHeight <= 0) return;
    // The coordinates count from the picture's corner, and the point ends up in the middle of the
    // viewport. With a document 4000 wide, a picture of 200 and a viewport of 800, x = 50 means
    // 1000 - 400 = 600.
    window->scrollBarOperation(true, 0, int(double(X) / thumbWidth * x - vp.width() / 2));
    window->scrollBarOperation(false, 0, int(double(Y) / thumbHeight * y - vp.height() / 2));
    sendViewMoved();
}

void PanoPreviewThumb::lookAt(MDIChildWin* window, int x, int y)
{
    norv::Renderer3D* r3 = window->renderer3D();
    if (!r3 || thumbWidth <= 0 || thumbHeight <= 0) return;
    // These angles are in radians, unlike the degrees updateViewRect reads from the camera. In a
    // picture of 200 by 100 the point (50, 25) gives a pan of 90 degrees and a tilt of 45 degrees
    // upwards.
    const double pan = double(x) / thumbWidth * 2 * M_PI, tilt = M_PI / 2 - double(y) / thumbHeight * M_PI;
    r3->setViewDirection(pan, tilt, window->viewState.get());
    r3->invalidate();
    window->invalidateView(2);
    sendViewMoved();
}

void PanoPreviewThumb::startDrag(MDIChildWin* window, int x, int y)
{
    dragStartX = x;
    dragStartY = y;
    // The view jumps to the pressed point first. The scroll positions are read back afterwards, so
    // the drag starts from the values the bars really took.
    centreOn(window, x - thumbLeft, y - thumbTop);
    dragStartScrollX = window->scrollBarOperation(true, 1, 0);
    dragStartScrollY = window->scrollBarOperation(false, 1, 0);
}

void PanoPreviewThumb::popupAction()
{
    // A docked thumbnail opens the popup, one that is not docked closes it if it is visible.
    if (!overviewPopup) return;
    if (docked)
        overviewPopup->show();
    else if (overviewPopup->isVisible())
        overviewPopup->close();
}

void PanoPreviewThumb::mousePressEvent(QMouseEvent* event)
{
    MDIChildWin* window = overviewWindow();
    if (!window) return;
    const int x = event->pos().x(), y = event->pos().y();
    if (event->button() == Qt::RightButton) {
        popupAction();
        return;
    }
    if (event->button() != Qt::LeftButton || !inside(x, y)) return;
    if (window->renderer3D()) {
        lookAt(window, x - thumbLeft, y - thumbTop);
    } else {
        // Set only for windows without a 3D renderer; it lets the drag go on when the pointer
        // leaves the picture.
        dragging = true;
        startDrag(window, x, y);
    }
}

void PanoPreviewThumb::mouseMoveEvent(QMouseEvent* event)
{
    MDIChildWin* window = overviewWindow();
    if (!window) return;
    const int x = event->pos().x(), y = event->pos().y();
    const bool over = thumbWidth > 0 && (inside(x, y) || dragging);
    setCursor(over ? Qt::SizeAllCursor : Qt::ArrowCursor);
    if (!(event->buttons() & Qt::LeftButton) || !over) return;
    if (window->renderer3D()) {
        lookAt(window, x - thumbLeft, y - thumbTop);
    } else if (dragStartX != INT_MAX) {
        // A start other than INT_MAX means that a drag is under way. The movement is measured from
        // its start and not from the last event, so rounding does not add up: 10 pixels in a
        // picture of 200 move a document of 4000 by 200.
        int X = 0, Y = 0;
        QSize vp;
        extents(window, X, Y, vp);
        window->scrollBarOperation(true, 0, dragStartScrollX + int(double(x - dragStartX) * X / thumbWidth));
        window->scrollBarOperation(false, 0, dragStartScrollY + int(double(y - dragStartY) * Y / thumbHeight));
        window->canvas->viewport()->update();
        sendViewMoved();
    } else {
        // Reached when the button was pressed beside the picture and the pointer then moved onto
        // it; the drag begins at this point.
        startDrag(window, x, y);
    }
}

void PanoPreviewThumb::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
    // INT_MAX marks that no drag has a starting point, which mouseMoveEvent tests before it uses
    // these values.
    dragStartX = dragStartY = INT_MAX;
}

void PanoPreviewThumb::mouseDoubleClickEvent(QMouseEvent*)
{
    if (overviewWindow()) popupAction();
}
