#pragma once

#include "ui/toolwindows/ToolboxBase.h"

#include <vector>

class AccordionButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace norv::singlerow {
struct DetailTile;
class OverlapAlign;
} // namespace norv::singlerow

// The details panel of single-row projects: the selected tiles of the current overlap moved
// pixel by pixel against each other, reset, set to 0/0, stepped through in reading order, and
// the difference view. Offsets and the selection live in the overlap; the panel keeps nothing.
class ToolboxDetails : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxDetails(ToolboxDialog* owner);

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void styleChanged(QEvent* event) override;

    // Moves the selected tiles by one pixel: 0 up, 1 down, 2 left, 3 right.
    void moveTile(int direction);

    // The tile's place in reading order (tiles above it, then those left of it in its row).
    static int readingRank(const std::vector<norv::singlerow::DetailTile>& tiles, int index);
    // The tile before or after `index` in reading order, or -1.
    static int previousTile(const std::vector<norv::singlerow::DetailTile>& tiles, int index);
    static int nextTile(const std::vector<norv::singlerow::DetailTile>& tiles, int index);

    AccordionButton* detailsAccordion = nullptr;
    QGroupBox* detailsContentWidget = nullptr;
    QLabel* tileLabel2 = nullptr;
    QPushButton* tilePrevButton = nullptr;
    QPushButton* tileNextButton = nullptr;
    QLabel* tileLabel = nullptr;
    QPushButton* tilesNullButton = nullptr;
    QPushButton* tilesResetButton = nullptr;
    QCheckBox* tileDiffBox = nullptr;
    QPushButton* tileUpButton = nullptr;
    QPushButton* tileDownButton = nullptr;
    QPushButton* tileRightButton = nullptr;
    QPushButton* tileLeftButton = nullptr;
    QPushButton* tileResetButton = nullptr;

public Q_SLOTS:
    void tileDiffBoxClicked();
    void tilesNullButtonClicked();
    void tilesResetButtonClicked();
    void tileNextButtonClicked();
    void tilePrevButtonClicked();
    void tileLeftButtonClicked();
    void tileRightButtonClicked();
    void tileUpButtonClicked();
    void tileDownButtonClicked();
    void tileResetButtonClicked();

private:
    // The current overlap of the active single-row window, or null.
    norv::singlerow::OverlapAlign* currentOverlap() const;
    // Changes each selected tile (a move, or back to its first values), paints it and repaints
    // the screen area its old and new places cover.
    void changeSelectedTiles(int direction);
    // Paints every tile of the overlap again and repaints the whole view.
    void repaintAllTiles(norv::singlerow::OverlapAlign& overlap, bool refreshHost);
    void step(bool forward);

    QWidget* content_ = nullptr;
};
