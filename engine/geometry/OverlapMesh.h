#pragma once

#include <vector>

namespace norv {

// A coarse displacement field over one source image: where the global camera model says a canvas
// point falls in the image, the render samples that position moved by the field. Nodes sit on a
// regular grid of `columns` x `rows` cells over the image at the size it was fitted for; between
// nodes the field is bilinear, so it is continuous and the render needs no seam handling. The
// field is zero wherever the image meets no other image, which keeps the panorama's geometry
// away from the overlaps exactly as the global model has it. Immutable once built: the images'
// parameters share one by pointer and render threads read it freely.
class OverlapMesh
{
public:
    OverlapMesh(int fittedWidth, int fittedHeight, int columns, int rows);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    int fittedWidth() const { return width_; }
    int fittedHeight() const { return height_; }
    int nodeCount() const { return (columns_ + 1) * (rows_ + 1); }
    // Node (i, j) at (i * width / columns, j * height / rows) in pixels of the fitted size.
    double nodeX(int i) const { return i * double(width_) / columns_; }
    double nodeY(int j) const { return j * double(height_) / rows_; }

    // The displacement at node index j * (columns + 1) + i, in pixels of the fitted size.
    double& dx(int node) { return dx_[std::size_t(node)]; }
    double& dy(int node) { return dy_[std::size_t(node)]; }
    double dx(int node) const { return dx_[std::size_t(node)]; }
    double dy(int node) const { return dy_[std::size_t(node)]; }

    // The displacement at a point given in pixels of the fitted size (clamped to the grid).
    void displacementAt(double x, double y, double& outX, double& outY) const;
    // Moves an image position given in pixels of an image of width x height (the same picture at
    // any reduction) by the field.
    void displace(double& x, double& y, double width, double height) const;

    // The largest displacement of any node, in pixels of the fitted size.
    double largestDisplacement() const;

private:
    int width_, height_, columns_, rows_;
    std::vector<double> dx_, dy_;
};

// One match's pull on an image: at (x, y) the field should equal (dx, dy), all in pixels of the
// fitted size, with a weight (0 drops it).
struct MeshSample
{
    double x = 0.0, y = 0.0;
    double dx = 0.0, dy = 0.0;
    double weight = 1.0;
};

// A straight line the image shows (an edge of a wall, a post, a kerb), from (x0, y0) to (x1, y1)
// in pixels of the fitted size.
struct MeshLine
{
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// How far a field moves the points of a straight line off a straight course: its component
// across the line less that component's best linear fit along it (a line may shift and turn, not
// bend), at its largest, in pixels of the fitted size.
double lineBend(const OverlapMesh& mesh, const MeshLine& line);

// How a field is fitted to its samples.
struct MeshFitOptions
{
    // Lines the field must keep straight: along each, the field's component across it may
    // change only linearly, so a straight line stays straight however the matches beside it
    // pull (a line that leaves the overlap, where the field vanishes, then keeps its place); the
    // component along it is free, so a line may stretch. `lineStiffness` weighs each point's
    // distance from the chord of its neighbours along a line (per unit of sample weight per
    // node): at 10^6 a line among matches pulling 20 px every way still bent by 0.7 pixels, at
    // 10^8 by 0.04.
    std::vector<MeshLine> lines;
    double lineStiffness = 1.0e8;
    // The weight of the first differences between neighbouring nodes (per unit of sample weight
    // per node): higher makes the field stiffer.
    double smoothness = 0.01;
    // The pull of a node towards zero: weak inside an overlap (it only settles nodes no match
    // reaches), strong outside, where the field must vanish.
    double insideAnchor = 0.005;
    double outsideAnchor = 1000.0;
    // Samples whose residual after a fit exceeds this (pixels), or twice the residuals' median
    // if that is more, are weighted down for the next fit (Cauchy weights); `robustPasses` fits
    // in all.
    double robustScale = 2.0;
    int robustPasses = 3;
};

// The field of least squared misfit to the samples plus the smoothness and anchor terms; inside
// (one flag a node, nodeCount() long) marks the nodes that lie in an overlap.
OverlapMesh fitOverlapMesh(int fittedWidth, int fittedHeight, int columns, int rows,
                           const std::vector<MeshSample>& samples, const std::vector<bool>& inside,
                           const MeshFitOptions& options = {});

} // namespace norv
