/*
 * Rebuilds a coordinate layout as a grid in one pass over the container's direct child widgets.
 * Their geometry is copied and sorted from top to bottom, the left edges are grouped into columns,
 * and each widget then gets a row and a column span. Only after that is the layout created and
 * filled, from the copies. The container must not have a layout yet, since Qt refuses a second
 * one.
 */
#include "ui/widgets/PlacedGrid.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QWidget>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// Left edges this close form one column: the forms align their fields by eye, not to the pixel.
constexpr int columnTolerance = 4;

struct Placed
{
    QWidget* widget;
    QRect rect;
    int row = 0;
    int column = 0;
    int span = 1;
};

bool isIconOnly(QWidget* w)
{
    // The text is read once, while the grid is built, so captions must be set before that.
    auto* button = qobject_cast<QAbstractButton*>(w);
    return button && button->text().isEmpty();
}

} // namespace

QGridLayout* gridFromPlacement(QWidget* container, QMargins margins)
{
    std::vector<Placed> placed;
    for (QObject* child : container->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow())
            placed.push_back({w, w->geometry()});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top() : a.rect.left() < b.rect.left();
    });

    std::vector<int> starts;
    {
        std::vector<int> lefts;
        for (const Placed& p : placed)
            lefts.push_back(p.rect.left());
        std::sort(lefts.begin(), lefts.end());
        // The distance is measured from the column's first edge, so close edges cannot chain into
        // one wide column: 10, 13 and 16 give the starts 10 and 16.
        for (int x : lefts)
            if (starts.empty() || x - starts.back() > columnTolerance)
                starts.push_back(x);
    }
    const auto columnOf = [&starts](int x) {
        int c = 0;
        while (c + 1 < int(starts.size()) && starts[std::size_t(c) + 1] <= x + columnTolerance)
            ++c;
        return c;
    };

    // Rows: a widget whose middle lies within the current row's band joins it, unless its cells
    // are taken already.
    std::map<std::pair<int, int>, bool> taken;
    int row = -1;
    int bandTop = 0;
    int bandBottom = -1;
    for (Placed& p : placed)
    {
        p.column = columnOf(p.rect.left());
        // The subtraction cancels the tolerance in columnOf, so a further column counts only if
        // the widget's last pixel reaches its start. With starts 10, 100 and 200, a widget from 10
        // to 195 ends in column 1 and spans 2. The max keeps very narrow widgets at one column.
        const int last = std::max(p.column, columnOf(p.rect.right() - columnTolerance));
        p.span = last - p.column + 1;
        const int middle = p.rect.center().y();
        bool fits = row >= 0 && middle >= bandTop && middle <= bandBottom;
        for (int c = p.column; fits && c <= last; ++c)
            fits = !taken[{row, c}];
        if (!fits)
        {
            ++row;
            bandTop = p.rect.top();
            bandBottom = p.rect.bottom();
        }
        // Only the bottom can grow, because the sort lets no later widget start higher.
        bandBottom = std::max(bandBottom, p.rect.bottom());
        p.row = row;
        for (int c = p.column; c <= last; ++c)
            taken[{row, c}] = true;
    }

    auto* grid = new QGridLayout(container);
    int l, t, r, b;
    grid->getContentsMargins(&l, &t, &r, &b);
    grid->setContentsMargins(margins.left() < 0 ? l : margins.left(), margins.top() < 0 ? t : margins.top(),
                             margins.right() < 0 ? r : margins.right(), margins.bottom() < 0 ? b : margins.bottom());
    int right = 0;
    for (const Placed& p : placed)
    {
        right = std::max(right, p.rect.right() + 1);
        // An icon button keeps its own small size; everything else fills its cell.
        const Qt::Alignment alignment = isIconOnly(p.widget) ? Qt::AlignLeft | Qt::AlignVCenter : Qt::Alignment();
        grid->addWidget(p.widget, p.row, p.column, 1, p.span, alignment);
    }
    for (std::size_t c = 0; c < starts.size(); ++c)
    {
        // Starts 10 and 100 with a right end of 300 give the stretches 90 and 200.
        const int end = c + 1 < starts.size() ? starts[c + 1] : right;
        grid->setColumnStretch(int(c), std::max(1, end - starts[c]));
    }
    // The spacer row takes the spare height and keeps the rows at the top; without children it is
    // row 0.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row + 1, 0);
    return grid;
}
