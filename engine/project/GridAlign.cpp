#include "engine/project/GridAlign.h"

#include "engine/project/ImageEntry.h"

namespace norv {

GridAlign::GridAlign() { reset(); }

GridAlign::~GridAlign() = default;

void GridAlign::reset()
{
    savedPlaced.clear();
    savedOrientations.clear();
}

void GridAlign::saveState() {}

void GridAlign::restoreParameters() {}

void GridAlign::cellOf(int, int, int* row, int* column) const
{
    *row = -1;
    *column = -1;
}

int GridAlign::imageAt(int, int, int) const { return -1; }

int GridAlign::rowCount(int) const { return 0; }

int GridAlign::columnCount(int) const { return 0; }

void GridAlign::neighbours(int, int, int out[4]) const
{
    for (int i = 0; i < 4; ++i) out[i] = -1;
}

void GridAlign::neighboursWrapped(int, int, int out[8]) const
{
    for (int i = 0; i < 8; ++i) out[i] = -1;
}

int GridAlign::gridImageCount(int) const { return 0; }

bool GridAlign::isGridImage(int, int) const { return false; }

double GridAlign::horizontalStepFor(double, int) const { return 0.0; }

double GridAlign::verticalStepFor(double) const { return 0.0; }

void GridAlign::layout(const std::vector<ImageEntry*>&, std::vector<ImageEntry*>*, double, double, bool) {}

void GridAlign::placeUnmatched(const std::vector<ImageEntry*>&, const ControlPointSet&, ImageEntry*) {}

void GridAlign::recentre() {}

void GridAlign::estimateSteps(const std::vector<ImageEntry*>&, const std::vector<bool>&, ImageEntry*, double) {}

void GridAlign::placeFromNeighbours(const std::vector<ImageEntry*>&, int, const std::vector<char>&, const double*) {}

} // namespace norv
