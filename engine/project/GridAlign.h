#pragma once

#include "engine/registration/MetadataAlign.h"

#include <cstdint>
#include <vector>

namespace norv {

struct ImageEntry;
struct ControlPointSet;
class GridCells;

// The shooting pattern of a panorama taken row by row on a tripod head: rows x columns of
// images from firstImage on, in rows or columns, optionally serpentine, from one corner. It lays
// the images out before matching, limits matching to grid neighbours and places the images
// matching left unconnected from their placed neighbours. The grid holds
// n = min(imageCount - firstImage, rows * columns) images. Used on the GUI thread.
class GridAlign
{
public:
    GridAlign();
    virtual ~GridAlign();
    GridAlign(const GridAlign&) = delete;
    GridAlign& operator=(const GridAlign&) = delete;

    // Whether unconnected images are placed by their metadata instead of the grid.
    virtual bool useMetadata() const { return metadataPlacement; }
    virtual void setUseMetadata(bool use) { metadataPlacement = use; }

    // The reset values; empties the saved placed list and orientations.
    void reset();
    // Keeps the parameters, every image's orientation and field of view and the placed list, so
    // that the grid tool can put them back when it is cancelled.
    void saveState();
    // Puts back the parameters saveState kept (the images' orientations come back through
    // layout with the grid disabled and restore set).
    void restoreParameters();

    // The grid block of a project file (124 bytes, little-endian, packed to 4 bytes: the members
    // from `enabled` to `panelLast`). Reading sets the panel's second int to 1 when it holds 0;
    // writing leaves the padding bytes 0.
    static constexpr int blockSize = 124;
    void readBlock(const std::uint8_t* block);
    void writeBlock(std::uint8_t* block) const;

    // Index arithmetic, each a few operations (a loop over the images asks for thousands of
    // cells). cellOf gives (-1, -1) for an image outside the grid or a disabled grid; imageAt
    // gives -1 for a cell that holds no image.
    void cellOf(int image, int imageCount, int* row, int* column) const;
    int imageAt(int imageCount, int row, int column) const;
    int rowCount(int imageCount) const;
    int columnCount(int imageCount) const;
    // Left, right, upper and lower neighbour, -1 where none.
    void neighbours(int image, int imageCount, int out[4]) const;
    // The eight neighbours (left, right, up, down, up-left, up-right, down-left, down-right),
    // left and right wrapping around the row; -1 where none.
    void neighboursWrapped(int image, int imageCount, int out[8]) const;
    int gridImageCount(int imageCount) const;
    bool isGridImage(int image, int imageCount) const;

    double horizontalStepFor(double hfov, int imageCount) const;
    double verticalStepFor(double vfov) const;

    // Lays the grid images out for a field of view of hfov x vfov degrees and appends them to
    // `placed` (which is emptied first, when given). A disabled grid with `restore` puts back
    // what saveState kept.
    void layout(const std::vector<ImageEntry*>& images, std::vector<ImageEntry*>* placed, double hfov, double vfov,
                bool restore);
    // Places the unmatched grid images around `anchor` (an image matched into `component`): one
    // beside a matched image from its matched neighbours, one whose neighbours matched nothing
    // either (a row of sky) from the nearest matched image in the grid, turned by the yaw and
    // pitch steps the matched images show, so a whole band of such frames costs one pass.
    // Appends nothing (the caller has put every grid image into the placed list); with nothing
    // matched, every image keeps its orientation. Returns how many were placed from a
    // neighbour and how many from the step.
    struct UnmatchedPlacement
    {
        int fromNeighbours = 0;
        int fromStep = 0;
    };
    UnmatchedPlacement placeUnmatched(const std::vector<ImageEntry*>& images, const ControlPointSet& component,
                                      ImageEntry* anchor);
    // Turns every image in yaw so that the grid's middle columns face centreYaw; only when every
    // grid image is placed and every used column holds one.
    void recentre();

    // Levels the placed images (`placed`, the images that the orientation turns) by the grid's
    // rows: the head turned about its vertical axis from one column to the next, so the axis that
    // carries a view onto its right-hand neighbour is the panorama's down, whatever the views'
    // field or how alike their own axes are. Turns them as one body; false (nothing turned) when
    // no two neighbours in a row are placed, the metadata placed them, or most views would stand
    // off the grid (the rows the grid names are not the fit's).
    bool levelByRows(std::vector<ImageEntry*>& placed) const;
    // The grid images that do not stand where the grid says, once levelled: each cell's place is
    // the grid's first cell plus its row and column times the median steps between placed
    // neighbours, and a view more than half its field away from it, or a grid whose steps run
    // against its rows and columns or leave no overlap, is off. Empty when every view stands
    // where the head pointed (or when there is too little to say).
    std::vector<int> imagesOffTheGrid() const;

    // Writes the mean yaw and pitch steps between matched horizontal and vertical neighbours
    // into the estimates, measured about `up` (the configured steps where no pair exists).
    void estimateSteps(const std::vector<ImageEntry*>& images, const std::vector<bool>& matched, ImageEntry* anchor,
                       double hfov, const double up[3]);

    bool enabled = false;
    int rows = 1;
    int columns = 1;
    int horizontalStepMode = 0; // 0 from the overlap, 1 fixed step, 2 the columns over 360 degrees
    int verticalStepMode = 0;   // 0 from the overlap, else the fixed step
    double horizontalOverlap = 50.0; // percent
    double horizontalStep = 1.0;     // degrees
    double verticalOverlap = 50.0;
    double verticalStep = 1.0;
    double centreYaw = 180.0;
    double centrePitch = 0.0;
    double roll = 0.0;
    int firstImage = 0;
    int order = 0;       // 0 rows first, else columns first
    int serpentine = 0;  // 1: every second row (column) runs back
    int startCorner = 0; // 0 top left, 1 bottom left, 2 top right, 3 bottom right
    bool metadataPlacement = false;
    bool placedByMetadata = false;
    // Kept for the grid panel and the overview views; the alignment only resets, saves and
    // restores them.
    std::int32_t panelInts[2] = {0, 2};
    std::int64_t panelValues[2] = {0, 0};
    std::int32_t panelLast = 0;
    double estimatedHorizontalStep = 0.0;
    double estimatedVerticalStep = 0.0;

    std::vector<ImageEntry*>* imageList = nullptr;  // the panorama's, set by its constructor
    std::vector<ImageEntry*>* placedList = nullptr; // the panorama's placed list, when it has one
    ImageEntry* anchor = nullptr;

    // Rows and columns of at least 1 and a first image not negative; any other grid has no cells.
    bool validShape() const;
    long long cellCount() const; // rows × columns of a valid shape, else 0

private:
    struct SavedOrientation
    {
        double yaw, pitch, roll, hfov;
    };
    bool placeFromNeighbours(const std::vector<ImageEntry*>& images, const GridCells& cells, int candidate,
                             const std::vector<bool>& placed, const double up[3]);
    void copyAnchorLens(const std::vector<ImageEntry*>& images, int candidate) const;

    std::vector<std::uint8_t> parameterBackup;
    std::vector<ImageEntry*> savedPlaced;
    std::vector<SavedOrientation> savedOrientations;
};

// The cells of a grid for one image count, worked out once: the image in every cell and the
// cell of every image, so that a neighbour is a look-up in a table. Its answers are those of the
// grid's own index arithmetic; a pass over every image builds one of these instead of asking the
// grid per image.
class GridCells
{
public:
    GridCells(const GridAlign& grid, int imageCount);
    int rows() const { return rowCount; }
    int columns() const { return columnCount; }
    int firstImage() const { return first; }
    int imageCount() const { return int(imageRows.size()); } // the grid images
    // -1 outside the used rows and columns or for an empty cell.
    int imageAt(int row, int column) const
    {
        return row < 0 || column < 0 || row >= rowCount || column >= columnCount
                   ? -1
                   : cellImages[std::size_t(row) * std::size_t(columnCount) + std::size_t(column)];
    }
    // False (and -1, -1) for an image outside the grid.
    bool cellOf(int image, int* row, int* column) const;
    // As GridAlign::neighbours and GridAlign::neighboursWrapped.
    void neighbours(int image, int out[4]) const;
    void neighboursWrapped(int image, int out[8]) const;

private:
    int first = 0;
    int rowCount = 0, columnCount = 0;
    int wrapColumns = 1; // the grid's columns, round which a row wraps
    std::vector<int> cellImages;
    std::vector<int> imageRows, imageColumns;
};

// The grid with the metadata placement's state: what a project keeps.
class MetadataOrGridAlign : public GridAlign
{
public:
    ~MetadataOrGridAlign() override = default;
    QMRegistration::MetadataAlignState metadata;
};

} // namespace norv
