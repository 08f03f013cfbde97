/*
 * Edits a caller-owned tone curve with the mouse and paints it. A press or drag turns the pointer
 * into curve coordinates, hitTest() picks the point on a press, the handler writes the clamped
 * position into it, checkOrder() restores the order by x, and rebuildTable() refreshes the 256
 * outputs that draw() plots. Between events, selectedIndex holds the dragged point and
 * removedIndex the place of a dropped one. Kinds other than 1 and 2 are not editable and show only
 * the table's line.
 */
#include "ui/widgets/TCurveEdit.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr float nearDistance = 1.0f / 32.0f;

// The reach is a square: on a 258-pixel widget, 1/32 of the inner 256 pixels is 8 pixels each way.
bool near(const norv::CurvePoint& p, float x, float y)
{
    return std::fabs(p.x - x) <= nearDistance && std::fabs(p.y - y) <= nearDistance;
}

QPen gridPen(const QColor& colour, double width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

TCurveEdit::TCurveEdit(QWidget* parent) : QWidget(parent)
{
    // Not WA_PaintOnScreen: on X11 and offscreen a painter cannot begin on such a widget.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_NoSystemBackground);
    // paintEvent() covers the whole widget with the image, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizeIncrement(258, 258);
}

void TCurveEdit::setCurveKind(int kind)
{
    curveKind = kind;
    // Other kinds keep the table as it stands, and draw() still plots it.
    if ((kind == 1 || kind == 2) && curve)
        rebuildTable();
    update();
}

QPointF TCurveEdit::curvePosition(const QPoint& pointer) const
{
    // The result can leave 0..1, so callers clamp before storing: at width 258, pointer x 0 gives
    // -1/255. y is flipped, with 1 at the top.
    const float x = float(pointer.x()) / float(width() - 2) - 1.0f / 255.0f;
    const float y = 1.0f - float(pointer.y()) / float(height() - 2);
    return {x, y};
}

bool TCurveEdit::pointerOnPoint(float x, float y) const
{
    if (!curve)
        return false;
    return std::any_of(curve->points.begin(), curve->points.end(),
                       [&](const norv::CurvePoint& p) { return near(p, x, y); });
}

int TCurveEdit::hitTest(float x, float y)
{
    selectedIndex = -1;
    if (!curve || curve->points.empty())
        return -1;
    const auto& p = curve->points;
    const int n = int(p.size());
    if (x <= p[0].x) {
        selectedIndex = near(p[0], x, y) ? 0 : -1;
    } else if (x >= p[std::size_t(n - 1)].x) {
        selectedIndex = near(p[std::size_t(n - 1)], x, y) ? n - 1 : -1;
    } else {
        for (int i = 0; i + 1 < n; ++i) {
            const auto& a = p[std::size_t(i)];
            const auto& b = p[std::size_t(i + 1)];
            if (!(a.x <= x && x <= b.x))
                continue;
            // The nearer point by x is tried first, then the other end of the span. With points at
            // x 0.50 and 0.54 and the pointer at 0.51, the second is still taken if only its y is
            // within reach.
            const int nearer = (x - a.x < b.x - x) ? i : i + 1;
            const int other = nearer == i ? i + 1 : i;
            selectedIndex = -1;
            if (near(p[std::size_t(nearer)], x, y))
                selectedIndex = nearer;
            else if (near(p[std::size_t(other)], x, y))
                selectedIndex = other;
        }
    }
    return selectedIndex;
}

void TCurveEdit::checkOrder(int moved)
{
    auto& p = curve->points;
    const int n = int(p.size());
    // Two points swap places instead of one being dropped, so a drag cannot shrink the curve below
    // two points.
    if (n == 2) {
        auto& m = p[std::size_t(moved)];
        auto& o = p[std::size_t(1 - moved)];
        if (m.x == o.x) {
            // The moved point steps just left of the other, staying inside 0..1.
            m.x = std::max(0.0f, o.x - 1.0f / 255.0f);
            // Still equal only when the other point sits at 0; then that one moves to 1/255.
            if (m.x == o.x)
                o.x = std::min(1.0f, m.x + 1.0f / 255.0f);
        }
        if (p[0].x > p[1].x) {
            std::swap(p[0], p[1]);
            // The selection follows the dragged point to its new index.
            if (selectedIndex == 0 || selectedIndex == 1)
                selectedIndex = 1 - selectedIndex;
        }
        return;
    }
    if (n < 3)
        return;
    const float x = p[std::size_t(moved)].x;
    // An equal x already counts as passing, which keeps the x values distinct: between neighbours
    // at 0.25 and 0.5, a point dragged to exactly 0.5 is dropped.
    const bool passedLeft = moved > 0 && p[std::size_t(moved - 1)].x >= x;
    const bool passedRight = moved + 1 < n && p[std::size_t(moved + 1)].x <= x;
    if (passedLeft || passedRight) {
        p.erase(p.begin() + moved);
        selectedIndex = -1;
        removedIndex = moved;
    }
}

void TCurveEdit::rebuildTable()
{
    // Must run after each edit of the points, because draw() plots the table and not the points.
    norv::buildCurveLut(curveKind, curve->points, curve->table, 256);
}

void TCurveEdit::updateCursor(float x, float y)
{
    setCursor(pointerOnPoint(x, y) ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TCurveEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !editable())
        return;
    // A release leaves this index set; without the reset, a move in the new drag could bring back
    // the point dropped in the last one.
    removedIndex = -1;
    const QPointF at = curvePosition(event->pos());
    float x = float(at.x());
    float y = float(at.y());
    hitTest(x, y);
    auto& p = curve->points;
    if (selectedIndex < 0 && int(p.size()) < maxPoints) {
        p.push_back({x, y});
        std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        // Sorting may have moved the new point, so its index is looked up again.
        hitTest(x, y);
    }
    if (selectedIndex >= 0) {
        x = std::clamp(x, 0.0f, 1.0f);
        y = std::clamp(y, 0.0f, 1.0f);
        p[std::size_t(selectedIndex)] = {x, y};
        checkOrder(selectedIndex);
        rebuildTable();
    }
    updateCursor(x, y);
    update();
    Q_EMIT changed();
}

void TCurveEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!editable())
        return;
    const QPointF at = curvePosition(event->pos());
    float x = float(at.x());
    float y = float(at.y());
    // Done before the button check so the cursor also follows plain hovering, which mouse tracking
    // reports.
    updateCursor(x, y);
    if (!(event->buttons() & Qt::LeftButton))
        return;
    x = std::clamp(x, 0.0f, 1.0f);
    y = std::clamp(y, 0.0f, 1.0f);
    auto& p = curve->points;
    const int n = int(p.size());
    if (selectedIndex >= 0 && selectedIndex < n) {
        p[std::size_t(selectedIndex)] = {x, y};
        checkOrder(selectedIndex);
        rebuildTable();
    } else if (removedIndex >= 0 && removedIndex <= n) {
        const bool rightOfLeft = removedIndex == 0 || p[std::size_t(removedIndex - 1)].x < x;
        const bool leftOfRight = removedIndex == n || x < p[std::size_t(removedIndex)].x;
        // With points at 0, 0.5 and 1, dragging the middle one to 1 leaves removedIndex at 1;
        // moving back to 0.7 lies strictly between 0 and 1, so the point returns at index 1.
        if (rightOfLeft && leftOfRight) {
            p.insert(p.begin() + removedIndex, norv::CurvePoint{x, y});
            selectedIndex = removedIndex;
            rebuildTable();
        }
    }
    update();
    Q_EMIT changed();
}

void TCurveEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        selectedIndex = -1;
}

void TCurveEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        draw();
    QWidget::changeEvent(event);
}

void TCurveEdit::draw()
{
    // A style or palette change can arrive before the first paint, when the image is still null.
    if (!curve || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0xDDDDDD));

    QPen dashed = gridPen(QColor(0xA0A0A0), 1);
    dashed.setStyle(Qt::DashLine);
    painter.setPen(dashed);
    // The width's quarter spaces both sets of lines, so the grid relies on a square widget: 258
    // gives 64, 128 and 192.
    const int q = (w - 2) / 4;
    for (int k = 1; k <= 3; ++k) {
        painter.drawLine(1, k * q, w - 1, k * q);
        painter.drawLine(k * q, 1, k * q, h - 1);
    }
    QColor diagonal(0xA0A0A0);
    diagonal.setAlpha(128);
    dashed.setColor(diagonal);
    painter.setPen(dashed);
    painter.drawLine(1, h - 2, w - 2, 1);

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRgb channelColour = channelColours[std::clamp(channel, 0, 3)];
    // Blends the channel colour about half and half with the 221 grey of the background, rounded:
    // 0 becomes 111 and 255 becomes 238.
    auto mix = [](int component) { return (128 * 221 + component * 127 + 127) / 255; };
    const QColor curveColour(mix(qRed(channelColour)), mix(qGreen(channelColour)), mix(qBlue(channelColour)));
    painter.setPen(gridPen(curveColour, 1.5));
    auto tableX = [&](int i) { return double(i * (w - 2) / 255 + 1); };
    // Output 1 lands on row 1 and output 0 on row h - 1, the same scale as pointAt(), so marks and
    // line agree.
    auto tableY = [&](int i) { return (255.0 - curve->table[i] * 255.0) * (h - 2) / 255.0 + 1.0; };
    for (int i = 0; i < 255; ++i)
        painter.drawLine(QPointF(tableX(i), tableY(i)), QPointF(tableX(i + 1), tableY(i + 1)));

    const bool points = curveKind == 1 || curveKind == 2;
    auto pointAt = [&](const norv::CurvePoint& p) {
        return QPointF((w - 2) * double(p.x) + 1, h - 1 - (h - 2) * double(p.y));
    };
    if (points) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xDDDDDD));
        // Background discs, wider than the rings drawn later, cut a gap in the curve around each
        // point.
        for (const auto& p : curve->points)
            painter.drawEllipse(pointAt(p), 5.5 * scale, 5.5 * scale);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor base = QApplication::palette().color(QPalette::Base);
    const int grey = base.red() + base.green() + base.blue() >= 384 ? 85 : 170;
    painter.setPen(QColor(grey, grey, grey));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(0, h - 1, 0, 0);
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    painter.drawLine(w - 1, h - 1, 0, h - 1);

    // Drawn after the frame so that marks at the edges lie over it.
    if (points) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(gridPen(curveColour, 2));
        for (std::size_t i = 0; i < curve->points.size(); ++i) {
            painter.setBrush(int(i) == selectedIndex ? QBrush(QColor(0xEA9715)) : QBrush(Qt::NoBrush));
            painter.drawEllipse(pointAt(curve->points[i]), 3.5 * scale, 3.5 * scale);
        }
    }
}

void TCurveEdit::paintEvent(QPaintEvent*)
{
    if (image.size() != size())
        image = QImage(size(), QImage::Format_RGB32);
    // draw() returns early without a curve, and a new QImage has undefined pixels.
    if (!curve)
        image.fill(QColor(0xDDDDDD));
    draw();
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}
