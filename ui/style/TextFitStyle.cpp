/*
 * Widens two measurements of the base style so that texts drawn with their full advance are not
 * cut: the title rectangle of a group box and the contents size of a choice box. Both overrides
 * work out the needed width from the font metrics and pass other cases through unchanged.
 * installTextFitStyle puts the style in place; a style derived from this one counts as installed
 * already.
 */
#include "ui/style/TextFitStyle.h"

#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>
#include <QStyleOptionComplex>

#include <algorithm>

namespace {

// A text as it is drawn: mnemonic marks taken out.
QString shownText(QString text)
{
    // "&&" stands for a real ampersand and is parked as \x01 while the single marks go: "R&&D
    // &Neu" becomes "R&D Neu".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

} // namespace

TextFitStyle::TextFitStyle(QStyle* base) : QProxyStyle(base)
{
    if (base) setObjectName(base->objectName());
}

QRect TextFitStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                   const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control != CC_GroupBox || subControl != SC_GroupBoxLabel || rect.isEmpty()) return rect;
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (!box || box->text.isEmpty()) return rect;
    // Two pixels beyond the advance, as the styles keep beyond the ink box; never past the box.
    const int needed = box->fontMetrics.horizontalAdvance(shownText(box->text)) + 2;
    if (needed <= rect.width()) return rect;
    // The title grows away from its leading edge. Left to right, with left 8 and 57 pixels needed,
    // the right edge becomes 8 + 57 - 1 = 64, as QRect's right is the last pixel inside.
    if (option->direction == Qt::RightToLeft)
        rect.setLeft(std::max(option->rect.left(), rect.right() + 1 - needed));
    else
        rect.setRight(std::min(option->rect.right(), rect.left() + needed - 1));
    return rect;
}

QSize TextFitStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                     const QWidget* widget) const
{
    QSize contents = contentsSize;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    if (type == CT_ComboBox && combo && !combo->isEditable() &&
        (combo->sizeAdjustPolicy() == QComboBox::AdjustToContents ||
         combo->sizeAdjustPolicy() == QComboBox::AdjustToContentsOnFirstShow)) {
        // The box measured its entries' ink; it draws them with their advance and a pixel of room
        // on each side.
        const QFontMetrics metrics = combo->fontMetrics();
        // An entry of advance 80 with a 16-pixel icon needs 80 + 2 + 16 + 4 = 102; the widest
        // entry decides, and the base style works from that width.
        for (int i = 0; i < combo->count(); ++i) {
            int width = metrics.horizontalAdvance(combo->itemText(i)) + 2;
            if (!combo->itemIcon(i).isNull()) width += combo->iconSize().width() + 4;
            contents.setWidth(std::max(contents.width(), width));
        }
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

void installTextFitStyle()
{
    if (qobject_cast<TextFitStyle*>(QApplication::style())) return;
    QStyle* current = QApplication::style();
    // A fresh base is made by name instead of wrapping the current style, because setStyle deletes
    // the old application style and the proxy would lose its base.
    QApplication::setStyle(new TextFitStyle(QStyleFactory::create(current->objectName())));
}
