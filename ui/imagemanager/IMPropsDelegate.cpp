/*
 * Draws tree cells as rich text and makes the links in them react to the mouse. paint() leaves
 * each cell's QTextDocument and text position in the item's render cache; editorEvent() looks up
 * the link under the mouse in that same document, stores it as the hover anchor and announces the
 * change, so that the next paint underlines it. A cell therefore has to be painted once before its
 * links respond. sizeHint() measures with a document of its own and caches only the result.
 */
#include "ui/imagemanager/IMPropsDelegate.h"

#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

namespace {

// Colour markers in the cell's HTML, replaced in paint() according to the row's state. sizeHint()
// measures the text with them still in place.
const QString leftColour = QStringLiteral("\vlc\v");
const QString rightColour = QStringLiteral("\vrc\v");

QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

IMPropsDelegate::IMPropsDelegate(IMTreeWidget* treeView) : QStyledItemDelegate(treeView), view(treeView) {}

// Takes back the hand cursor that editorEvent() may have set over a link.
void IMPropsDelegate::onViewportEntered()
{
    view->unsetCursor();
}

void IMPropsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    IMTreeItem* item = view->treeModel()->itemForIndex(index);
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    QString html = cell.text;
    // With the text removed the style draws just the rest of the cell, such as background,
    // selection and check box; the HTML is drawn over it further down.
    cell.text.clear();
    QStyle* style = styleOf(cell);
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    QString lensLinks = QStringLiteral("#818181");
    QString otherLinks = QStringLiteral("#757575");
    // On a selected or hovered cell the markers and the classed links all take the palette's
    // highlighted text colour instead of the fixed greys.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        const QString highlighted = option.palette.color(QPalette::Active, QPalette::HighlightedText).name();
        html.replace(leftColour, highlighted);
        html.replace(rightColour, highlighted);
        lensLinks = otherLinks = highlighted;
    } else {
        if (item && item->kind == 0) {
            painter->save();
            painter->fillRect(option.rect, QColor(0x56, 0x56, 0x56, 160));
            painter->restore();
        }
        html.replace(leftColour, QStringLiteral("#bbbbbb"));
        html.replace(rightColour, QStringLiteral("#eeeeee"));
    }

    const int column = index.column();
    if (item && column >= 0 && column < IMTreeItem::columnCount) {
        CellRenderCache& cache = item->renderCache[column];
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget);
        const QPoint mouse = view->viewport()->mapFromGlobal(QCursor::pos());
        // The hover state alone is not enough: the mouse may be over the cell but outside its
        // text, where no link can be hit.
        if (!(option.state & QStyle::State_MouseOver) || !textRect.contains(mouse) ||
            !(option.state & QStyle::State_Enabled)) {
            // The mouse left the cell: drop its underline and let the group row show its titles.
            const bool repaint = !cache.hoverAnchor.isEmpty() && item->kind == 0;
            cache.hoverAnchor.clear();
            // Announcing from within a paint does not loop, because the anchor is already cleared
            // and the next paint finds it empty.
            if (repaint)
                view->treeModel()->announceChanged(index, index);
        }
        // editorEvent() subtracts this to turn a mouse position into document coordinates.
        cache.textTopLeft = textRect.topLeft();

        QString css = QStringLiteral("a {color: #eeeeee; text-decoration: none;}\n");
        css += "a.lens, a.vign { color: " + lensLinks + "; text-decoration: none; }\n";
        css += "a.vp {color: " + otherLinks + "; text-decoration: none;}\n";
        css += "a.wbred {color: " + otherLinks + "; text-decoration: none;}\n";
        css += "a.wbblue {color: " + otherLinks + "; text-decoration: none;}\n";
        // Comes last in the style sheet so that it wins over the class rules above. The anchor is
        // the link's href used as a class name, so a link is underlined only if its class and href
        // are the same text.
        if (!cache.hoverAnchor.isEmpty())
            css += "a." + cache.hoverAnchor + " {color: #eeeeee; text-decoration: underline;}\n";
        if (!cache.document)
            cache.document = std::make_unique<QTextDocument>();
        // Has to precede setHtml(): a default style sheet does not affect content that is already
        // there.
        cache.document->setDefaultStyleSheet(css);
        cache.document->setHtml(html);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->translate(textRect.topLeft());
        // The painter is already translated, so the clip is given from (0, 0) with the size of the
        // text area.
        painter->setClipRect(textRect.translated(-textRect.topLeft()), Qt::ReplaceClip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.cursorPosition = -1;
        cache.document->documentLayout()->draw(painter, context);
        painter->restore();
    }

    if (item && item->kind == 1) {
        painter->save();
        painter->setPen(QColor(0x68, 0x68, 0x68));
        const QRect r = option.rect;
        painter->drawLine(r.left(), r.top() + 2, r.left(), r.bottom() - 2);
        // One pixel past the cell, where the next column begins: a cell from x 100, 50 wide, has
        // right() 149 and its line at 150.
        painter->drawLine(r.right() + 1, r.top() + 2, r.right() + 1, r.bottom() - 2);
        painter->restore();
    }
}

// An image row's first column keeps the standard size. In other rows the columns after the first
// ask for a width of only 8 and take the first column's height; that call recurses just once, as
// it asks for column 0. The remaining cells are measured as HTML, and image rows are never lower
// than their first column.
QSize IMPropsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    IMTreeItem* item = view->treeModel()->itemForIndex(index);
    const int column = index.column();
    const bool imageRow = item && item->kind == 1;
    if (imageRow && column == 0)
        return QStyledItemDelegate::sizeHint(option, index);
    if (item && !imageRow && column != 0)
        return {8, sizeHint(option, index.sibling(index.row(), 0)).height()};

    int minimumHeight = 0;
    int extraWidth = 0;
    if (imageRow) {
        minimumHeight = QStyledItemDelegate::sizeHint(option, index.sibling(index.row(), 0)).height();
        if (column == 4 || ((column == 3 || column == 5) && item->hasData(column, Qt::CheckStateRole))) {
            // The check indicator and its margins: the size of the cell without its text.
            QStyleOptionViewItem empty = option;
            initStyleOption(&empty, index);
            empty.text.clear();
            extraWidth = styleOf(empty)->sizeFromContents(QStyle::CT_ItemViewItem, &empty, QSize(), empty.widget).width();
        }
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    QSizeF documentSize;
    qreal idealWidth = 0;
    CellRenderCache* cache = item && column >= 0 && column < IMTreeItem::columnCount ? &item->renderCache[column] : nullptr;
    // The measurement is reused while the text is unchanged. A null string means nothing was
    // measured yet, which is why a null cell text is stored below as an empty, non-null one.
    if (cache && !cache->measuredHtml.isNull() && cache->measuredHtml == cell.text) {
        documentSize = cache->measuredSize;
        idealWidth = cache->measuredIdealWidth;
    } else {
        QTextDocument document;
        document.setHtml(cell.text);
        documentSize = document.size();
        idealWidth = document.idealWidth();
        if (cache) {
            cache->measuredHtml = cell.text.isNull() ? QStringLiteral("") : cell.text;
            cache->measuredSize = documentSize;
            cache->measuredIdealWidth = idealWidth;
        }
    }
    const int textHeight = styleOf(cell)->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget).height();
    // The tallest of the three wins: 18 for the style, 25.6 for the document and 22 as minimum
    // give 25.
    const int height = std::max({textHeight, int(documentSize.height()), minimumHeight});
    return {int(idealWidth + extraWidth), height};
}

bool IMPropsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    IMTreeItem* item = view->treeModel()->itemForIndex(index);
    const bool pointer = event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease;
    // The cached document exists only after a paint; without it there is nothing to search for
    // links.
    if (item && index.column() >= 0 && index.column() < IMTreeItem::columnCount &&
        item->renderCache[index.column()].document && (option.state & QStyle::State_Enabled) && pointer) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        CellRenderCache& cache = item->renderCache[index.column()];
        // Event and text position share the viewport's coordinates: a mouse at (130, 48) over text
        // starting at (103, 40) is at (27, 8) in the document.
        const QPointF at = mouse->localPos() - QPointF(cache.textTopLeft);
        const QString anchor = cache.document->documentLayout()->anchorAt(at);
        const QString before = cache.hoverAnchor;
        cache.hoverAnchor = anchor;
        // Only a change of link causes a repaint, not every mouse move within one.
        if (anchor != before)
            view->treeModel()->announceChanged(index, index);
        // The single-row lens and vignetting links only expand their values on hover.
        if (anchor.isEmpty() || anchor == QLatin1String("lens_sr") || anchor == QLatin1String("vign_sr")) {
            view->unsetCursor();
        } else {
            view->setCursor(Qt::PointingHandCursor);
            if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
                Q_EMIT view->itemLinkActivated(index, anchor);
                // The click is used up here, so the base class does not treat it as a click on the
                // cell as well.
                return true;
            }
        }
    }
    if (event->type() == QEvent::MouseMove)
        return false;
    // A release that hit no active link ends up here, so the base class can still toggle a check
    // box.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
