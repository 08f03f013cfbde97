#include "tests/ui/support/LayoutCheck.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionHeader>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The protected size hints the widgets compute their own room from.
class TabBarProbe : public QTabBar
{
public:
    static QSize tabHint(const QTabBar* bar, int index) { return (bar->*(&TabBarProbe::tabSizeHint))(index); }
};

class ItemViewProbe : public QAbstractItemView
{
public:
    static QStyleOptionViewItem options(const QAbstractItemView* view)
    {
        return (view->*(&ItemViewProbe::viewOptions))();
    }
};

// A button's text as it is drawn: mnemonic marks taken out.
QString shownText(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QString widgetName(const QWidget* widget)
{
    if (!widget->objectName().isEmpty()) return widget->objectName();
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (const QWidget* parent = widget->parentWidget()) {
        int index = 0;
        for (const QObject* sibling : parent->children()) {
            if (sibling == widget) break;
            if (sibling->isWidgetType() && sibling->metaObject() == widget->metaObject()) ++index;
        }
        if (index > 0) name += QStringLiteral("[%1]").arg(index);
    }
    return name;
}

// How far a line's box may exceed its widget's height before glyphs are cut.
constexpr int verticalSlack = 2;

class Checker
{
public:
    Checker(QWidget* window, const QString& windowName) : window_(window), windowName_(windowName) {}

    QStringList run()
    {
        visit(window_, widgetName(window_));
        return failures_;
    }

private:
    void fail(const QString& path, const QString& text, const QString& problem)
    {
        QString line = windowName_ + QStringLiteral(": ") + path;
        if (!text.isEmpty()) line += QStringLiteral(" \"") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('"');
        failures_ << line + QStringLiteral(": ") + problem;
    }

    static QString lacks(const QSize& needed, const QSize& has)
    {
        return QStringLiteral("text needs %1x%2 px, has %3x%4").arg(needed.width()).arg(needed.height()).arg(has.width()).arg(has.height());
    }

    void visit(QWidget* widget, const QString& path)
    {
        if (widget->width() <= 0 || widget->height() <= 0) {
            // Squashed to nothing: a text in it cannot be read; anything else shows nothing.
            if (!textOf(widget).isEmpty()) fail(path, textOf(widget), QStringLiteral("has no room (%1x%2)").arg(widget->width()).arg(widget->height()));
            return;
        }
        checkText(widget, path);
        QList<QWidget*> shown;
        for (QObject* object : widget->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow() || !child->isVisible()) continue;
            shown << child;
        }
        // Sub-windows of a workspace and the pages of a scroll area move freely under their frame.
        // A tab widget's bar reaches into its page's frame by design, and a tab bar's scroll buttons
        // stand on each other.
        const bool freeChildren = qobject_cast<QMdiArea*>(widget->parentWidget()) || qobject_cast<QTabWidget*>(widget) ||
                                  qobject_cast<QTabBar*>(widget) ||
                                  (widget->parentWidget() && qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) &&
                                   static_cast<QAbstractScrollArea*>(widget->parentWidget())->viewport() == widget);
        if (!freeChildren) {
            const QRect inside = widget->rect();
            for (QWidget* child : shown) {
                if (!inside.contains(child->geometry()))
                    fail(path + QLatin1Char('/') + widgetName(child), textOf(child),
                         QStringLiteral("lies outside its parent (%1,%2 %3x%4 in %5x%6)")
                             .arg(child->x()).arg(child->y()).arg(child->width()).arg(child->height())
                             .arg(inside.width()).arg(inside.height()));
            }
            for (int i = 0; i < shown.size(); ++i) {
                if (qobject_cast<QSizeGrip*>(shown[i])) continue; // sits in the corner on purpose
                for (int j = i + 1; j < shown.size(); ++j) {
                    if (qobject_cast<QSizeGrip*>(shown[j])) continue;
                    if (backdrop(shown[i]) || backdrop(shown[j])) continue;
                    if (shown[i]->geometry().intersects(shown[j]->geometry()))
                        fail(path + QLatin1Char('/') + widgetName(shown[i]), textOf(shown[i]),
                             QStringLiteral("overlaps %1 \"%2\"").arg(widgetName(shown[j]), textOf(shown[j])));
                }
            }
        }
        for (QWidget* child : shown) visit(child, path + QLatin1Char('/') + widgetName(child));
    }

    // A label without a text is a picture or a coloured field other widgets may stand on.
    static bool backdrop(const QWidget* widget)
    {
        auto* label = qobject_cast<const QLabel*>(widget);
        return label && label->text().trimmed().isEmpty();
    }

    static QString textOf(const QWidget* widget)
    {
        if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return shownText(button->text());
        if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title();
        return QString();
    }

    void checkText(QWidget* widget, const QString& path)
    {
        if (auto* label = qobject_cast<QLabel*>(widget)) return checkLabel(label, path);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) return checkButton(button, path);
        if (auto* box = qobject_cast<QGroupBox*>(widget)) return checkGroup(box, path);
        if (auto* bar = qobject_cast<QTabBar*>(widget)) return checkTabs(bar, path);
        if (auto* list = qobject_cast<QListView*>(widget)) return checkList(list, path);
        if (auto* header = qobject_cast<QHeaderView*>(widget)) return checkHeader(header, path);
        if (auto* combo = qobject_cast<QComboBox*>(widget)) checkCombo(combo, path);
        // Entry fields and choice boxes: a line of their font fits their height.
        if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
            const int needed = widget->fontMetrics().height();
            if (needed - verticalSlack > widget->height())
                fail(path, QString(), QStringLiteral("field needs %1 px high, has %2").arg(needed).arg(widget->height()));
        }
    }

    // The room a text needs by its font: the widest line, and its lines' height less a little,
    // since a line's box holds more than its glyphs (a line of Windows sizes still fails).
    void needRoom(const QString& path, const QString& text, const QSize& needed, const QSize& has)
    {
        if (needed.width() > has.width() || needed.height() - verticalSlack > has.height())
            fail(path, text, lacks(needed, has));
    }

    static QSize textSize(const QFontMetrics& metrics, const QString& text)
    {
        return metrics.size(Qt::TextShowMnemonic, text);
    }

    void checkLabel(QLabel* label, const QString& path)
    {
        const QString text = label->text();
        if (text.trimmed().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull()) return;
        if (label->toolTip() == text) return; // elided on purpose, whole in the tool tip
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        const bool rich = label->textFormat() == Qt::RichText ||
                          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        QSize needed;
        if (!rich && label->wordWrap()) {
            // Drawn as the style draws an item's text: wrapped at words into the room's width.
            const QRect wrapped = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                                     Qt::TextWordWrap | int(label->alignment()), text);
            needed = QSize(std::min(wrapped.width(), room.width()), wrapped.height());
        } else if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            if (label->wordWrap()) {
                QTextOption option = document.defaultTextOption();
                option.setWrapMode(QTextOption::WordWrap);
                document.setDefaultTextOption(option);
                document.setTextWidth(room.width());
            }
            needed = QSize(int(std::ceil(document.idealWidth())), int(std::ceil(document.size().height())));
            if (label->wordWrap()) needed.setWidth(std::min(needed.width(), room.width()));
        } else {
            needed = label->fontMetrics().size(0, text);
        }
        needRoom(path, text, needed, room.size());
    }

    void checkButton(QAbstractButton* button, const QString& path)
    {
        const QString text = shownText(button->text());
        const char* kind = button->metaObject()->className();
        const bool plainKind = qstrcmp(kind, "QPushButton") == 0 || qstrcmp(kind, "QToolButton") == 0;
        if (text.isEmpty()) {
            // Buttons of classes of their own paint their face themselves (colour swatches).
            auto* tool = qobject_cast<QToolButton*>(button);
            if (!plainKind || (tool && tool->arrowType() != Qt::NoArrow)) return;
            const QIcon icon = button->icon();
            if (icon.isNull() || icon.pixmap(button->iconSize()).isNull())
                fail(path, button->toolTip(), QStringLiteral("shows neither text nor icon"));
            return;
        }
        const QFontMetrics metrics = button->fontMetrics();
        QSize needed = textSize(metrics, button->text());
        const bool withIcon = !button->icon().isNull();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        QRect room;
        if (qobject_cast<QCheckBox*>(button)) {
            room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
            if (withIcon) needed.rwidth() += option.iconSize.width() + 4;
        } else if (qobject_cast<QRadioButton*>(button)) {
            room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
            if (withIcon) needed.rwidth() += option.iconSize.width() + 4;
        } else if (auto* tool = qobject_cast<QToolButton*>(button)) {
            const Qt::ToolButtonStyle style = tool->toolButtonStyle();
            if (style == Qt::ToolButtonIconOnly && withIcon) return;
            room = tool->rect().adjusted(3, 3, -3, -3);
            if (withIcon && style == Qt::ToolButtonTextBesideIcon) needed.rwidth() += option.iconSize.width() + 4;
            if (withIcon && style == Qt::ToolButtonTextUnderIcon) needed.rheight() += option.iconSize.height() + 4;
        } else if (auto* push = qobject_cast<QPushButton*>(button)) {
            // The push button's own hint has a least width of the style's; the text's room is the
            // style's contents rectangle.
            if (push->isDefault() || push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->menu()) option.features |= QStyleOptionButton::HasMenu;
            room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
            if (withIcon) needed.rwidth() += option.iconSize.width() + 4;
            if (push->menu()) needed.rwidth() += push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
        } else {
            return;
        }
        needRoom(path, text, needed, room.size());
    }

    void checkGroup(QGroupBox* box, const QString& path)
    {
        if (box->title().isEmpty()) return;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
        QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        if (box->isCheckable())
            title |= box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, box);
        // As for a line of text, the title's box may reach a little past the frame before a glyph is
        // cut (a style centring the title on a taller check indicator puts it at y = -1).
        if (!box->rect().adjusted(0, -verticalSlack, 0, verticalSlack).contains(title))
            fail(path, box->title(), QStringLiteral("title needs %1 px, has %2").arg(title.right() + 1).arg(box->width()));
        // The style draws the title clipped to its label rectangle, which some styles size from
        // the text's ink box rather than its advance: at some pixel sizes the last letter is cut.
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const int advance = box->fontMetrics().horizontalAdvance(shownText(box->title()));
        if (advance > label.width())
            fail(path, box->title(), QStringLiteral("title text needs %1 px, its label has %2").arg(advance).arg(label.width()));
        for (QObject* object : box->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && child->isVisible() && child->geometry().intersects(title))
                fail(path + QLatin1Char('/') + widgetName(child), textOf(child),
                     QStringLiteral("covers the title \"%1\"").arg(box->title()));
        }
    }

    // A choice box draws its current entry clipped to its field, so every entry must fit there:
    // any of them may become the current one.
    void checkCombo(QComboBox* combo, const QString& path)
    {
        // Its line edit scrolls; boxes of classes of their own paint their face themselves, as the
        // toolkit's file dialog's folder box does (it elides its path).
        if (combo->isEditable() || qstrcmp(combo->metaObject()->className(), "QComboBox") != 0) return;
        if (qobject_cast<QFileDialog*>(combo->window()) && combo->objectName() == QLatin1String("lookInCombo")) return;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.frame = combo->hasFrame();
        option.iconSize = combo->iconSize();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        const QFontMetrics metrics = combo->fontMetrics();
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            if (text.isEmpty()) continue;
            int needed = metrics.horizontalAdvance(text) + 2; // the label keeps a pixel on each side
            if (!combo->itemIcon(i).isNull()) needed += combo->iconSize().width() + 4;
            if (needed > field.width())
                fail(path, text, QStringLiteral("entry needs %1 px, the field has %2").arg(needed).arg(field.width()));
        }
    }

    // Column and row headers: each section shown holds its title and sort mark, unless the view
    // scrolls it out of sight (the user reaches it by scrolling) or the user may drag it wider
    // and it elides with a tool tip.
    void checkHeader(QHeaderView* header, const QString& path)
    {
        QAbstractItemModel* model = header->model();
        if (!model) return;
        const bool horizontal = header->orientation() == Qt::Horizontal;
        for (int logical = 0; logical < header->count(); ++logical) {
            if (header->isSectionHidden(logical)) continue;
            const QString text = model->headerData(logical, header->orientation(), Qt::DisplayRole).toString();
            if (text.isEmpty()) continue;
            const int position = header->sectionViewportPosition(logical);
            const int size = header->sectionSize(logical);
            const int extent = horizontal ? header->viewport()->width() : header->viewport()->height();
            if (position < 0 || position + size > extent) continue; // partly scrolled away
            QStyleOptionHeader option;
            option.initFrom(header);
            option.section = logical;
            option.text = text;
            option.orientation = header->orientation();
            const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
            QFont font = header->font();
            const QVariant own = model->headerData(logical, header->orientation(), Qt::FontRole);
            if (own.canConvert<QFont>()) font = qvariant_cast<QFont>(own);
            const QFontMetrics metrics(font);
            int needed = horizontal ? metrics.horizontalAdvance(text) + 2 * margin : metrics.height();
            if (horizontal && header->isSortIndicatorShown() && header->sortIndicatorSection() == logical)
                needed += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, &option, header) + margin;
            if (needed > size)
                fail(path, text, QStringLiteral("section needs %1 px, has %2").arg(needed).arg(size));
        }
    }

    void checkTabs(QTabBar* bar, const QString& path)
    {
        const bool vertical = bar->shape() == QTabBar::RoundedWest || bar->shape() == QTabBar::RoundedEast ||
                              bar->shape() == QTabBar::TriangularWest || bar->shape() == QTabBar::TriangularEast;
        for (int i = 0; i < bar->count(); ++i) {
            if (!bar->isTabVisible(i)) continue;
            const QString text = shownText(bar->tabText(i));
            const QRect rect = bar->tabRect(i);
            if (!bar->rect().contains(rect)) {
                fail(path, text, QStringLiteral("tab lies outside its bar"));
                continue;
            }
            const QSize hint = TabBarProbe::tabHint(bar, i);
            const int needed = vertical ? hint.height() : hint.width();
            const int has = vertical ? rect.height() : rect.width();
            if (!text.isEmpty() && needed > has) fail(path, text, QStringLiteral("tab needs %1 px, has %2").arg(needed).arg(has));
        }
    }

    void checkList(QListView* list, const QString& path)
    {
        QAbstractItemModel* model = list->model();
        if (!model || list->viewMode() != QListView::ListMode) return;
        const QStyleOptionViewItem options = ItemViewProbe::options(list);
        const QRect room = list->viewport()->rect();
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, list->modelColumn(), list->rootIndex());
            if (list->isRowHidden(row)) continue;
            const QRect rect = list->visualRect(index);
            if (!rect.intersects(room)) continue;
            QStyleOptionViewItem option = options;
            option.rect = rect;
            const QSize needed = list->itemDelegate(index)->sizeHint(option, index);
            if (rect.left() + needed.width() > room.right() + 1)
                fail(path, index.data().toString(),
                     QStringLiteral("item needs %1 px, has %2").arg(needed.width()).arg(room.right() + 1 - rect.left()));
        }
    }

    QWidget* window_;
    QString windowName_;
    QStringList failures_;
};

} // namespace

QStringList layoutFailures(QWidget* window, const QString& windowName)
{
    return Checker(window, windowName).run();
}
