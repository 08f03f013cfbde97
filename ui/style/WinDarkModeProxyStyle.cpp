/*
 * Draws check box and radio button indicators itself, with outlines lighter than the window
 * colour, and leaves other primitives to the Fusion base. The colours come from the option's
 * palette; the dark flag only turns off the etching of disabled text. drawPrimitive first works
 * out the pen, pressed and mark colours both shapes share, then draws one of them between save and
 * restore, so that its shift, pen and brush do not reach the caller's later drawing.
 */
#include "ui/style/WinDarkModeProxyStyle.h"

#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

// Keeps the pointer, not its value: styleHint reads the flag anew at each call, so the flag must
// live as long as the style.
WinDarkModeProxyStyle::WinDarkModeProxyStyle(const bool* darkMode)
    : TextFitStyle(QStyleFactory::create(QStringLiteral("Fusion"))), darkMode(darkMode)
{
}

int WinDarkModeProxyStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                     QStyleHintReturn* returnData) const
{
    if (hint == SH_EtchDisabledText && darkMode && *darkMode) return 0;
    return TextFitStyle::styleHint(hint, option, widget, returnData);
}

void WinDarkModeProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                          QPainter* painter, const QWidget* widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        TextFitStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette& pal = option->palette;
    const QColor outline =
        pal.window().style() == Qt::TexturePattern ? QColor(0, 0, 0, 160) : pal.window().color();
    QColor pen = outline.lighter(166);
    QColor focus = pal.highlight().color().darker(125);
    // The dark design's highlight has value 218, about 174 after darkening; being over 160, it is
    // rebuilt with an HSL lightness of 160.
    if (focus.value() > 160) focus.setHsl(focus.hue(), focus.saturation(), 160, 255);
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) pen = focus;
    const QColor pressed = mergedColors(pal.base().color(), pal.windowText().color());
    const QColor mark = pal.text().color().darker(120);

    painter->save();
    if (element == PE_IndicatorCheckBox) {
        if (qstyleoption_cast<const QStyleOptionButton*>(option)) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            // Half a pixel of shift puts the one-pixel outline on whole pixels instead of across
            // two; the rectangle gives up a pixel on each axis to stay inside, so 13 wide is drawn
            // as 12.
            painter->translate(0.5, 0.5);
            const QRect rect = option->rect.adjusted(0, 0, -1, -1);
            QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
            gradient.setColorAt(0, pal.base().color().darker(115));
            gradient.setColorAt(0.15, pal.base().color());
            gradient.setColorAt(1, pal.base().color());
            painter->setPen(pen);
            if (option->state & State_Sunken)
                painter->setBrush(pressed);
            else
                painter->setBrush(gradient);
            painter->drawRect(rect);
            // Margin of the mark, in proportion to the box: a width of 12 gives 1 + 0.13 x 12 =
            // 2.56, cut to 2 for the partial state.
            const double p = 1 + 0.13 * rect.width();
            if (option->state & State_NoChange) {
                QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
                QColor a = mark, b = mark, c = mark;
                a.setAlpha(80);
                b.setAlpha(140);
                c.setAlpha(180);
                fill.setColorAt(0, a);
                fill.setColorAt(1, b);
                painter->setBrush(fill);
                painter->setPen(QPen(c, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                const int inset = int(p);
                painter->drawRect(rect.adjusted(inset, inset, -inset, -inset));
            } else if (option->state & State_On) {
                const double h = rect.height();
                // The line is at least 1.5 pixels at 96 DPI but never over a fifth of the height:
                // 12 gives max(1.5, 1.56) = 1.56, below the cap of 2.4.
                const double width = std::min(std::max(dpiScaled(1.5), 0.13 * h), 0.2 * h);
                painter->setPen(QPen(mark, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                painter->setBrush(Qt::NoBrush);
                painter->translate(dpiScaled(-0.8), dpiScaled(0.5));
                QPainterPath path;
                // Points count from the box's corner and are moved to the box when drawn: for 12 x
                // 12 they are (3.88, 5.64), (6, 9.44) and (9.44, 2.56).
                path.moveTo(p + 0.11 * h, 0.47 * h);
                path.lineTo(0.5 * h, h - p);
                path.lineTo(h - p, p);
                painter->drawPath(path.translated(rect.topLeft()));
            }
        }
    } else {
        painter->setBrush((option->state & State_Sunken) ? QBrush(pressed) : pal.base());
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QPointF centre = QRectF(option->rect).center() + QPointF(1, 1);
        const int w = option->rect.width();
        // Integer arithmetic up to the assignment: an even width is first made odd, so 14 gives 15
        // / 2 - 1 = 6, and 13 gives 5.
        const double r = (w + (w + 1) % 2) / 2 - 1;
        painter->setPen(pen);
        painter->drawEllipse(centre, r, r);
        if (option->state & State_On) {
            QColor line = mark, fill = mark;
            line.setAlpha(200);
            fill.setAlpha(180);
            painter->setPen(line);
            painter->setBrush(fill);
            painter->drawEllipse(centre, r / 2.32, r / 2.32);
        }
    }
    painter->restore();
}
