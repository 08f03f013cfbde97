/*
 * Shifts detail tiles of the current overlap, by one pixel per click, or sets them all back at
 * once. The overlap's selection, whose first entry names the leading tile, is the shared state:
 * the step buttons replace it, and the arrow and reset buttons act on it. A change goes into the
 * tile's dx and dy, paintBlock then draws the tile again, and after that the canvas and the
 * overview are refreshed. updateFromDocument fills the labels and enables the buttons from the
 * same selection, and styleChanged keeps the icons in step with dark mode.
 */
#include "ui/toolwindows/ToolboxDetails.h"

#include "engine/host/AppSettings.h"
#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/OverlapAlign.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditSnapshot.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString trForm(const char* text) { return QCoreApplication::translate("detailsWidget", text); }

norv::SnapshotTile snapshotOf(const norv::singlerow::DetailTile& t) { return {t.x0, t.y0, t.x1, t.y1, t.dx, t.dy}; }

} // namespace

ToolboxDetails::ToolboxDetails(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    content_->setObjectName(QStringLiteral("detailsWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(6);
    layout->setContentsMargins(4, 2, 4, 4);

    detailsAccordion = new AccordionButton(content_);
    detailsAccordion->setObjectName(QStringLiteral("detailsAccordion"));
    detailsAccordion->setMinimumHeight(27);
    detailsAccordion->setCheckable(true);
    detailsAccordion->setChecked(true);
    detailsAccordion->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsAccordion->setArrowType(Qt::NoArrow);
    setSectionTitle(detailsAccordion, trForm("Details bearbeiten"));
    layout->addWidget(detailsAccordion);

    detailsContentWidget = new QGroupBox(QString(), content_);
    detailsContentWidget->setObjectName(QStringLiteral("detailsContentWidget"));
    layout->addWidget(detailsContentWidget);
    QWidget* box = detailsContentWidget;

    auto* caption = new QLabel(trForm("Kachel verschieben:"), box);
    caption->setObjectName(QStringLiteral("label"));
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tileLabel2 = new QLabel(trForm("Bild 1 und 2, Kachel 1"), box);
    tileLabel2->setObjectName(QStringLiteral("tileLabel2"));
    QFont bold = tileLabel2->font();
    bold.setWeight(QFont::Bold);
    tileLabel2->setFont(bold);
    const auto button = [box](const char* name, const char* text, const char* tip) {
        auto* b = new QPushButton(trForm(text), box);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(trForm(tip));
        b->setStatusTip(b->toolTip());
        return b;
    };
    tilePrevButton = button("tilePrevButton", "Vorherige", "Vorherige Kachel");
    tileNextButton = button("tileNextButton", "Nächste", "Nächste Kachel");
    tileLabel = new QLabel(trForm("Offset X: 0 Y: 0 Pixel"), box);
    tileLabel->setObjectName(QStringLiteral("tileLabel"));
    tilesNullButton = button("tilesNullButton", "Alle Kacheln auf 0/0", "Alle Kacheln auf Nullstellung setzen");
    tilesResetButton = button("tilesResetButton", "Kacheln zurücksetzen",
                              "Alle Kacheln in aktueller Überlappung auf Ausgangsposition zurücksetzen");
    tileDiffBox = new QCheckBox(trForm("Differenz-Ansicht zeigen"), box);
    tileDiffBox->setObjectName(QStringLiteral("tileDiffBox"));
    // The cross of move buttons: the theme's arrows, else the style's own, so they never show blank.
    const auto arrow = [&button, box](const char* name, const char* tip, const char* icon, QStyle::StandardPixmap own) {
        QPushButton* b = button(name, "", tip);
        b->setText(QString());
        b->setIcon(QIcon::fromTheme(QLatin1String(icon), box->style()->standardIcon(own)));
        // A square of the icon's size and frame: the content is fixed.
        b->setFixedSize(32, 32);
        return b;
    };
    tileUpButton = arrow("tileUpButton", "Kachelpaar vertikal zueinander verschieben", "go-up", QStyle::SP_ArrowUp);
    tileLeftButton =
        arrow("tileLeftButton", "Kachelpaar horizontal zueinander verschieben", "go-previous", QStyle::SP_ArrowLeft);
    tileResetButton = arrow("tileResetButton", "Position des aktuellen Kachelpaares zurücksetzen", "edit-undo",
                            QStyle::SP_DialogResetButton);
    tileRightButton =
        arrow("tileRightButton", "Kachelpaar horizontal zueinander verschieben", "go-next", QStyle::SP_ArrowRight);
    tileDownButton =
        arrow("tileDownButton", "Kachelpaar vertikal zueinander verschieben", "go-down", QStyle::SP_ArrowDown);

    // The caption over the cross, the tile's name beside it; the tile commands in a column right
    // of the cross.
    auto* grid = new QGridLayout(box);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(tileLabel2, 0, 1);
    auto* cross = new QGridLayout();
    cross->setSpacing(2);
    cross->addWidget(tileUpButton, 0, 1);
    cross->addWidget(tileLeftButton, 1, 0);
    cross->addWidget(tileResetButton, 1, 1);
    cross->addWidget(tileRightButton, 1, 2);
    cross->addWidget(tileDownButton, 2, 1);
    cross->setRowStretch(3, 1);
    grid->addLayout(cross, 1, 0, Qt::AlignHCenter | Qt::AlignTop);
    auto* commands = new QVBoxLayout();
    auto* steps = new QHBoxLayout();
    steps->addWidget(tilePrevButton);
    steps->addWidget(tileNextButton);
    commands->addLayout(steps);
    commands->addWidget(tileLabel);
    commands->addWidget(tilesNullButton);
    commands->addWidget(tilesResetButton);
    commands->addWidget(tileDiffBox);
    commands->addStretch(1);
    grid->addLayout(commands, 1, 1);
    grid->setColumnStretch(1, 1);
    fitSectionHeight(detailsContentWidget);
    QWidget* order[] = {detailsAccordion, tilePrevButton,  tileNextButton,  tileUpButton,     tileRightButton,
                        tileDownButton,   tileLeftButton,  tileResetButton, tilesNullButton, tilesResetButton,
                        tileDiffBox};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    detailsAccordion->setContentWidget(detailsContentWidget, true, 0, sectionResizer(content_));
    // The icons start uninverted; the styleChanged call at the end of the constructor inverts them
    // if dark mode is on.
    tileUpButton->setProperty("dark", false);
    connect(tileDiffBox, &QCheckBox::clicked, this, &ToolboxDetails::tileDiffBoxClicked);
    connect(tilesNullButton, &QPushButton::clicked, this, &ToolboxDetails::tilesNullButtonClicked);
    connect(tilesResetButton, &QPushButton::clicked, this, &ToolboxDetails::tilesResetButtonClicked);
    connect(tileNextButton, &QPushButton::clicked, this, &ToolboxDetails::tileNextButtonClicked);
    connect(tilePrevButton, &QPushButton::clicked, this, &ToolboxDetails::tilePrevButtonClicked);
    connect(tileLeftButton, &QPushButton::clicked, this, &ToolboxDetails::tileLeftButtonClicked);
    connect(tileRightButton, &QPushButton::clicked, this, &ToolboxDetails::tileRightButtonClicked);
    connect(tileUpButton, &QPushButton::clicked, this, &ToolboxDetails::tileUpButtonClicked);
    connect(tileDownButton, &QPushButton::clicked, this, &ToolboxDetails::tileDownButtonClicked);
    connect(tileResetButton, &QPushButton::clicked, this, &ToolboxDetails::tileResetButtonClicked);
    styleChanged(nullptr);
}

// Counts the tiles that come earlier in reading order, by row and then from the left, so the list
// itself need not be sorted. With tiles at (0, 0), (100, 0) and (0, 100) the last has rank 2 and
// is shown as tile 3. An index outside the list gives 0.
int ToolboxDetails::readingRank(const std::vector<norv::singlerow::DetailTile>& tiles, int index)
{
    if (index < 0 || index >= int(tiles.size()))
        return 0;
    const norv::singlerow::DetailTile& c = tiles[std::size_t(index)];
    int rank = 0;
    for (int k = 0; k < int(tiles.size()); ++k)
        if (k != index && (tiles[std::size_t(k)].y0 < c.y0 || (tiles[std::size_t(k)].y0 == c.y0 && tiles[std::size_t(k)].x0 < c.x0)))
            ++rank;
    return rank;
}

// Looks in the same row first, taking the nearest tile to the left, and then in the rows above.
// Tiles share a row when their y0 is exactly equal. Returns -1 for an index outside the list or
// when no tile qualifies.
int ToolboxDetails::previousTile(const std::vector<norv::singlerow::DetailTile>& tiles, int index)
{
    if (index < 0 || index >= int(tiles.size()))
        return -1;
    const norv::singlerow::DetailTile& c = tiles[std::size_t(index)];
    int found = -1;
    for (int k = 0; k < int(tiles.size()); ++k)
    {
        const auto& t = tiles[std::size_t(k)];
        if (t.y0 == c.y0 && t.x0 < c.x0 && (found < 0 || t.x0 > tiles[std::size_t(found)].x0))
            found = k;
    }
    if (found >= 0)
        return found;
    // A candidate replaces the last one if it lies at least as low and at least as far right. From
    // (0, 200) with the list (0, 0), (100, 0), (0, 100), (100, 100), the choice moves to (100, 0),
    // skips (0, 100) and ends at (100, 100), the last tile of the row above.
    int bestTop = -1;
    int bestLeft = -1;
    for (int k = 0; k < int(tiles.size()); ++k)
    {
        const auto& t = tiles[std::size_t(k)];
        if (t.y0 < c.y0 && t.y0 >= bestTop && t.x0 >= bestLeft)
        {
            found = k;
            bestTop = t.y0;
            bestLeft = t.x0;
        }
    }
    return found;
}

// The mirror image of previousTile: the nearest tile to the right in the same row, else one from
// the rows below, else -1.
int ToolboxDetails::nextTile(const std::vector<norv::singlerow::DetailTile>& tiles, int index)
{
    if (index < 0 || index >= int(tiles.size()))
        return -1;
    const norv::singlerow::DetailTile& c = tiles[std::size_t(index)];
    int found = -1;
    for (int k = 0; k < int(tiles.size()); ++k)
    {
        const auto& t = tiles[std::size_t(k)];
        if (t.y0 == c.y0 && t.x0 > c.x0 && (found < 0 || t.x0 < tiles[std::size_t(found)].x0))
            found = k;
    }
    if (found >= 0)
        return found;
    // The large start values let the first tile below through; after that a candidate may lie
    // neither lower nor further right than the last. From (100, 0) with (0, 100), (100, 100) and
    // (0, 200) following, the first is taken and the other two are refused, so the step goes to
    // the start of the next row.
    int bestTop = 1000000;
    int bestLeft = 1000000;
    for (int k = 0; k < int(tiles.size()); ++k)
    {
        const auto& t = tiles[std::size_t(k)];
        if (t.y0 > c.y0 && t.y0 <= bestTop && t.x0 <= bestLeft)
        {
            found = k;
            bestTop = t.y0;
            bestLeft = t.x0;
        }
    }
    return found;
}

// Null unless the active window holds a single-row panorama of a kind other than 2 and the current
// item is an index into its overlaps. The slots for moving, resetting and stepping rely on this
// check. The overlap stays owned by the panorama.
norv::singlerow::OverlapAlign* ToolboxDetails::currentOverlap() const
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return nullptr;
    auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(win->document->panorama.get());
    const int i = win->document->editState->currentItem;
    if (!single || single->projectKind == 2 || i < 0 || i >= int(single->overlaps.size()))
        return nullptr;
    return single->overlaps[std::size_t(i)].get();
}

void ToolboxDetails::updateFromDocument(norv::PanoDocument*)
{
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    const int i = panelWindow(this)->document->editState->currentItem;
    const int count = int(overlap->tiles.size());
    // -1 stands for no selection, whether the list is empty or holds -1 itself.
    const int sel = overlap->selection.empty() ? -1 : overlap->selection.front();
    const bool selected = sel != -1;
    for (QWidget* w : {tileResetButton, tileLeftButton, tileRightButton, tileUpButton, tileDownButton})
        w->setEnabled(selected);
    tileNextButton->setEnabled(sel >= 0 && sel < count - 1);
    tilePrevButton->setEnabled(sel > 0);
    tileLabel->setEnabled(sel >= 0);
    const bool several = overlap->selection.size() > 1;
    // Keeps an index beyond the list from being read; the labels then show offset 0 and tile 1.
    // With several tiles selected there is no common offset or number, so neither is shown.
    const bool valid = sel >= 0 && sel < count;
    if (several)
        tileLabel->setText(tr("Offset X: -  Y: - Pixel"));
    else
        tileLabel->setText(formatText(tr("Offset X: %d  Y: %d Pixel"), valid ? overlap->tiles[std::size_t(sel)].dx : 0,
                                      valid ? overlap->tiles[std::size_t(sel)].dy : 0));
    if (several)
        tileLabel2->setText(formatText(tr("Bild %d und %d"), i + 1, i + 2));
    else
        tileLabel2->setText(formatText(tr("Bild %d und %d, Kachel %d"), i + 1, i + 2,
                                       (valid ? readingRank(overlap->tiles, sel) : 0) + 1));
    // setChecked does not emit clicked, the signal the slot is connected to, so showing the stored
    // option does not repaint the tiles.
    tileDiffBox->setChecked(norv::appSettings.detailsPanelOption != 0);
    styleChanged(nullptr);
}

// Inverting works on the icon's present look, so a second run for the same mode would turn the
// icons again. The property on the up button stands for all five buttons and lets repeated calls,
// such as those from updateFromDocument, pass without effect.
void ToolboxDetails::styleChanged(QEvent*)
{
    if (tileUpButton->property("dark").toBool() == darkModeEnabled)
        return;
    for (QPushButton* b : {tileUpButton, tileDownButton, tileLeftButton, tileRightButton, tileResetButton})
        invertButtonIcon(b);
    tileUpButton->setProperty("dark", darkModeEnabled);
}

void ToolboxDetails::moveTile(int direction) { changeSelectedTiles(direction); }

// Moves or resets the selected tiles: 0 and 1 raise and lower dy, 2 and 3 raise and lower dx, and
// another value restores the start tile. Returns without a change when nothing is selected or one
// of the overlap's two images is missing.
void ToolboxDetails::changeSelectedTiles(int direction)
{
    MDIChildWin* win = panelWindow(this);
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap || overlap->selection.empty() || overlap->selection.front() < 0 || !overlap->left || !overlap->right)
        return;
    // An empty box to grow from. If no tile adds its area, right and bottom stay 0 and the canvas
    // is not repainted.
    int left = 10000;
    int top = 10000;
    int right = 0;
    int bottom = 0;
    for (int index : overlap->selection)
    {
        if (index < 0 || index >= int(overlap->tiles.size()))
            continue;
        norv::singlerow::DetailTile& tile = overlap->tiles[std::size_t(index)];
        // A copy, because tile is a reference into the list and changes below, while the dirty
        // area is computed from both the old and the new state.
        const norv::singlerow::DetailTile before = tile;
        switch (direction)
        {
        case 0: ++tile.dy; break;
        case 1: --tile.dy; break;
        case 2: ++tile.dx; break;
        case 3: --tile.dx; break;
        // Copies the whole start tile, not just the offset. A tile without a counterpart in
        // startTiles stays as it is.
        default:
            if (index < int(overlap->startTiles.size()))
                tile = overlap->startTiles[std::size_t(index)];
            break;
        }
        overlap->paintBlock(index);
        if (win->viewState)
        {
            int area[4] = {0, 0, 0, 0};
            win->viewState->detailTileDirtyRect(*overlap->left, *overlap->right, overlap->width, area,
                                                snapshotOf(before), snapshotOf(tile));
            // Forms the union of the areas, held as left, top, right, bottom: {10, 20, 60, 70} and
            // {40, 10, 90, 50} give {10, 10, 90, 70}, repainted as 80 by 60 pixels in one go.
            left = std::min(left, area[0]);
            top = std::min(top, area[1]);
            right = std::max(right, area[2]);
            bottom = std::max(bottom, area[3]);
        }
    }
    if (overlap->selection.size() == 1 && overlap->selection.front() < int(overlap->tiles.size()))
    {
        const norv::singlerow::DetailTile& tile = overlap->tiles[std::size_t(overlap->selection.front())];
        tileLabel->setText(formatText(tr("Offset X: %d  Y: %d Pixel"), tile.dx, tile.dy));
    }
    else
    {
        tileLabel->setText(tr("Offset X: -  Y: - Pixel"));
    }
    if ((right > 1 || bottom > 1) && win->canvas)
        win->canvas->viewport()->repaint(left, top, right - left, bottom - top);
    sendOverviewRedraw();
}

// The numbers must match the switch in changeSelectedTiles. Left raises dx and right lowers it, up
// raises dy and down lowers it, so one click on left takes the offset from X 0 to X 1.
void ToolboxDetails::tileLeftButtonClicked() { moveTile(2); }
void ToolboxDetails::tileRightButtonClicked() { moveTile(3); }
void ToolboxDetails::tileUpButtonClicked() { moveTile(0); }
void ToolboxDetails::tileDownButtonClicked() { moveTile(1); }
// -1 matches none of the four directions and so reaches the default branch.
void ToolboxDetails::tileResetButtonClicked() { changeSelectedTiles(-1); }

// Expects the tiles to be changed already. Painting comes first so that the view is invalidated
// once the new pixels are in place.
void ToolboxDetails::repaintAllTiles(norv::singlerow::OverlapAlign& overlap, bool refreshHost)
{
    for (int k = 0; k < int(overlap.tiles.size()); ++k)
        overlap.paintBlock(k);
    if (refreshHost)
        updateHost();
    if (MDIChildWin* win = panelWindow(this))
        win->invalidateView(6);
    sendOverviewRedraw();
}

// Clears the offsets of every tile in the overlap, selected or not. startTiles is left alone, so
// the start positions can still be brought back.
void ToolboxDetails::tilesNullButtonClicked()
{
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    for (norv::singlerow::DetailTile& tile : overlap->tiles)
        tile.dx = tile.dy = 0;
    repaintAllTiles(*overlap, true);
}

void ToolboxDetails::tilesResetButtonClicked()
{
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap)
        return;
    // Replaces the list as a whole, rectangles included. The selection keeps its indices, which
    // updateFromDocument checks against the new count.
    overlap->tiles = overlap->startTiles;
    repaintAllTiles(*overlap, true);
}

// Steps from the first selected tile and leaves the found one as the sole selection, so a group
// shrinks to one tile. When the search yields -1 the selection stays.
void ToolboxDetails::step(bool forward)
{
    norv::singlerow::OverlapAlign* overlap = currentOverlap();
    if (!overlap || overlap->selection.empty() || overlap->selection.front() == -1)
        return;
    const int c = overlap->selection.front();
    const int found = forward ? nextTile(overlap->tiles, c) : previousTile(overlap->tiles, c);
    if (found < 0)
        return;
    overlap->selection = {found};
    updateHost();
    if (MDIChildWin* win = panelWindow(this))
        win->invalidateView(6);
}

void ToolboxDetails::tileNextButtonClicked() { step(true); }
void ToolboxDetails::tilePrevButtonClicked() { step(false); }

void ToolboxDetails::tileDiffBoxClicked()
{
    // Both are set before the window is looked at, so the choice holds even with no project open.
    // The setting feeds the check box in updateFromDocument; the static flag is shared by all
    // overlaps.
    norv::appSettings.detailsPanelOption = tileDiffBox->isChecked() ? 1 : 0;
    norv::singlerow::OverlapAlign::differenceView = tileDiffBox->isChecked();
    MDIChildWin* win = panelWindow(this);
    // The cast fails for a null panorama too, so projectKind is read from an existing object.
    if (!win || !dynamic_cast<norv::singlerow::PanoramaSingleRow*>(win->document->panorama.get()) ||
        win->document->panorama->projectKind == 2)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (norv::singlerow::OverlapAlign* overlap = currentOverlap())
        for (int k = 0; k < int(overlap->tiles.size()); ++k)
            overlap->paintBlock(k);
    win->invalidateView(6);
    sendOverviewRedraw();
    QApplication::restoreOverrideCursor();
}
