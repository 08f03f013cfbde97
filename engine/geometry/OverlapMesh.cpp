#include "engine/geometry/OverlapMesh.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace norv {

OverlapMesh::OverlapMesh(int fittedWidth, int fittedHeight, int columns, int rows)
    : width_(std::max(fittedWidth, 1)), height_(std::max(fittedHeight, 1)), columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)), dx_(std::size_t(nodeCount()), 0.0), dy_(std::size_t(nodeCount()), 0.0)
{
}

namespace {

// The cell of a point and its bilinear weights: node (i, j) gets (1-fx)(1-fy), and so on.
struct Cell
{
    int i = 0, j = 0;
    double fx = 0.0, fy = 0.0;
};

Cell cellOf(const OverlapMesh& mesh, double x, double y)
{
    const double u = std::clamp(x / mesh.fittedWidth() * mesh.columns(), 0.0, double(mesh.columns()));
    const double v = std::clamp(y / mesh.fittedHeight() * mesh.rows(), 0.0, double(mesh.rows()));
    Cell c;
    c.i = std::min(int(u), mesh.columns() - 1);
    c.j = std::min(int(v), mesh.rows() - 1);
    c.fx = u - c.i;
    c.fy = v - c.j;
    return c;
}

// A symmetric positive definite matrix whose entries lie within `band` of the diagonal (a grid's
// nodes couple only with the nodes of their own and the neighbouring cells), its lower band kept
// row by row: entry (r, c) for r - band <= c <= r.
class BandMatrix
{
public:
    BandMatrix(int n, int band) : n_(n), band_(band), values_(std::size_t(n) * std::size_t(band + 1), 0.0) {}

    // (r, c) with |r - c| <= band, either order.
    double& at(int r, int c)
    {
        if (c > r) std::swap(r, c);
        return values_[std::size_t(r) * std::size_t(band_ + 1) + std::size_t(c - r + band_)];
    }

    // Factorises in place (Cholesky, L L^T within the band); false when not positive definite.
    bool factorise()
    {
        for (int r = 0; r < n_; ++r) {
            const int first = std::max(0, r - band_);
            for (int c = first; c <= r; ++c) {
                double sum = at(r, c);
                for (int k = std::max(first, std::max(0, c - band_)); k < c; ++k) sum -= at(r, k) * at(c, k);
                if (c == r) {
                    if (!(sum > 0.0)) return false;
                    at(r, r) = std::sqrt(sum);
                } else {
                    at(r, c) = sum / at(c, c);
                }
            }
        }
        return true;
    }

    // Solves with the factors; b receives x.
    void solve(std::vector<double>& b)
    {
        for (int r = 0; r < n_; ++r) {
            double sum = b[std::size_t(r)];
            for (int k = std::max(0, r - band_); k < r; ++k) sum -= at(r, k) * b[std::size_t(k)];
            b[std::size_t(r)] = sum / at(r, r);
        }
        for (int r = n_ - 1; r >= 0; --r) {
            double sum = b[std::size_t(r)];
            for (int k = r + 1; k <= std::min(n_ - 1, r + band_); ++k) sum -= at(k, r) * b[std::size_t(k)];
            b[std::size_t(r)] = sum / at(r, r);
        }
    }

private:
    int n_, band_;
    std::vector<double> values_;
};

} // namespace

void OverlapMesh::displacementAt(double x, double y, double& outX, double& outY) const
{
    const Cell c = cellOf(*this, x, y);
    const int s = columns_ + 1;
    const int n00 = c.j * s + c.i, n10 = n00 + 1, n01 = n00 + s, n11 = n01 + 1;
    const double w00 = (1 - c.fx) * (1 - c.fy), w10 = c.fx * (1 - c.fy), w01 = (1 - c.fx) * c.fy, w11 = c.fx * c.fy;
    outX = w00 * dx_[std::size_t(n00)] + w10 * dx_[std::size_t(n10)] + w01 * dx_[std::size_t(n01)] +
           w11 * dx_[std::size_t(n11)];
    outY = w00 * dy_[std::size_t(n00)] + w10 * dy_[std::size_t(n10)] + w01 * dy_[std::size_t(n01)] +
           w11 * dy_[std::size_t(n11)];
}

void OverlapMesh::displace(double& x, double& y, double width, double height) const
{
    const double sx = width_ / width, sy = height_ / height;
    double ox = 0.0, oy = 0.0;
    displacementAt(x * sx, y * sy, ox, oy);
    x += ox / sx;
    y += oy / sy;
}

double OverlapMesh::largestDisplacement() const
{
    double largest = 0.0;
    for (std::size_t k = 0; k < dx_.size(); ++k) largest = std::max(largest, std::hypot(dx_[k], dy_[k]));
    return largest;
}

OverlapMesh fitOverlapMesh(int fittedWidth, int fittedHeight, int columns, int rows,
                           const std::vector<MeshSample>& samples, const std::vector<bool>& inside,
                           const MeshFitOptions& options)
{
    OverlapMesh mesh(fittedWidth, fittedHeight, columns, rows);
    const int n = mesh.nodeCount(), stride = mesh.columns() + 1;
    if (samples.empty()) return mesh;
    std::vector<double> weights(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) weights[k] = std::max(samples[k].weight, 0.0);
    double total = 0.0;
    for (double w : weights) total += w;
    if (!(total > 0.0)) return mesh;
    // Terms scale with the samples' weight a node, so the field's stiffness does not depend on
    // how many matches a pair has.
    const double perNode = total / n;
    const double smooth = options.smoothness * perNode;

    // Along each line the bilinear field is a polynomial piece per cell it crosses (linear on an
    // upright or level line, quadratic on a slanted one), with kinks where it crosses the grid.
    // Holding the field's component across the line on the chord of every three consecutive
    // points of {the ends, the crossings, the middle of each piece} makes it linear along the
    // whole line, exactly: the middles straighten the pieces, the crossings join their slopes.
    // The component along the line stays free (a row of windows may stretch as parallax pulls it
    // sideways), and a line shorter than a cell is held as a longer one is.
    struct Term
    {
        int node[12];
        double coefficient[12];
        double nx, ny; // across the line
    };
    std::vector<Term> lineTerms;
    for (const MeshLine& line : options.lines) {
        const double ex = line.x1 - line.x0, ey = line.y1 - line.y0;
        const double length = std::hypot(ex, ey);
        if (!(length > 1.0)) continue;
        std::vector<double> breaks{0.0, 1.0};
        const double u0 = line.x0 / mesh.fittedWidth() * mesh.columns(), u1 = line.x1 / mesh.fittedWidth() * mesh.columns();
        const double v0 = line.y0 / mesh.fittedHeight() * mesh.rows(), v1 = line.y1 / mesh.fittedHeight() * mesh.rows();
        for (int i = int(std::ceil(std::min(u0, u1))); i <= int(std::floor(std::max(u0, u1))); ++i)
            if (std::abs(u1 - u0) > 1e-9) breaks.push_back((i - u0) / (u1 - u0));
        for (int j = int(std::ceil(std::min(v0, v1))); j <= int(std::floor(std::max(v0, v1))); ++j)
            if (std::abs(v1 - v0) > 1e-9) breaks.push_back((j - v0) / (v1 - v0));
        std::sort(breaks.begin(), breaks.end());
        std::vector<double> ts;
        for (double t : breaks) {
            t = std::clamp(t, 0.0, 1.0);
            // Points closer than a tenth of a pixel say nothing their neighbour does not.
            if (!ts.empty() && (t - ts.back()) * length < 0.1) continue;
            if (!ts.empty()) ts.push_back(0.5 * (ts.back() + t));
            ts.push_back(t);
        }
        if (ts.size() < 3) continue;
        const double nx = -ey / length, ny = ex / length;
        for (std::size_t k = 1; k + 1 < ts.size(); ++k) {
            Term term{};
            term.nx = nx, term.ny = ny;
            const double t0 = ts[k - 1], t1 = ts[k], t2 = ts[k + 1];
            const double weight[3] = {-(t2 - t1) / (t2 - t0), 1.0, -(t1 - t0) / (t2 - t0)};
            for (int p = 0; p < 3; ++p) {
                const double t = ts[k - 1 + std::size_t(p)];
                const Cell c = cellOf(mesh, line.x0 + t * ex, line.y0 + t * ey);
                const int nodes[4] = {c.j * stride + c.i, c.j * stride + c.i + 1, (c.j + 1) * stride + c.i,
                                      (c.j + 1) * stride + c.i + 1};
                const double w[4] = {(1 - c.fx) * (1 - c.fy), c.fx * (1 - c.fy), (1 - c.fx) * c.fy,
                                     c.fx * c.fy};
                for (int q = 0; q < 4; ++q) {
                    term.node[4 * p + q] = nodes[q];
                    term.coefficient[4 * p + q] = weight[p] * w[q];
                }
            }
            lineTerms.push_back(term);
        }
    }
    // The two components are one system when lines tie them (unknown 2 * node + component);
    // three consecutive points lie in two neighbouring cells, whose nodes are at most two rows
    // and two columns apart.
    const int nodeBand = lineTerms.empty() ? stride + 1 : 2 * stride + 2;
    const int band = 2 * nodeBand + 1;
    const double lineWeight = options.lineStiffness * perNode;

    for (int pass = 0; pass < std::max(options.robustPasses, 1); ++pass) {
        BandMatrix a(2 * n, band);
        std::vector<double> b(std::size_t(2 * n), 0.0);
        // Terms that hold both components alike.
        auto both = [&](int p, int q, double value) {
            a.at(2 * p, 2 * q) += value;
            a.at(2 * p + 1, 2 * q + 1) += value;
        };
        for (std::size_t k = 0; k < samples.size(); ++k) {
            if (!(weights[k] > 0.0)) continue;
            const MeshSample& s = samples[k];
            const Cell c = cellOf(mesh, s.x, s.y);
            const int nodes[4] = {c.j * stride + c.i, c.j * stride + c.i + 1, (c.j + 1) * stride + c.i,
                                  (c.j + 1) * stride + c.i + 1};
            const double w[4] = {(1 - c.fx) * (1 - c.fy), c.fx * (1 - c.fy), (1 - c.fx) * c.fy, c.fx * c.fy};
            for (int p = 0; p < 4; ++p) {
                // The band keeps each pair of nodes once.
                for (int q = 0; q < 4; ++q)
                    if (nodes[q] <= nodes[p]) both(nodes[p], nodes[q], weights[k] * w[p] * w[q]);
                b[std::size_t(2 * nodes[p])] += weights[k] * w[p] * s.dx;
                b[std::size_t(2 * nodes[p] + 1)] += weights[k] * w[p] * s.dy;
            }
        }
        const auto link = [&](int p, int q) {
            both(p, p, smooth);
            both(q, q, smooth);
            both(q, p, -smooth);
        };
        for (int j = 0; j <= mesh.rows(); ++j)
            for (int i = 0; i <= mesh.columns(); ++i) {
                const int node = j * stride + i;
                if (i < mesh.columns()) link(node, node + 1);
                if (j < mesh.rows()) link(node, node + stride);
                const bool in = std::size_t(node) < inside.size() && inside[std::size_t(node)];
                both(node, node, (in ? options.insideAnchor : options.outsideAnchor) * perNode);
            }
        for (const Term& term : lineTerms) {
            int unknown[24];
            double coefficient[24];
            for (int p = 0; p < 12; ++p) {
                unknown[2 * p] = 2 * term.node[p], coefficient[2 * p] = term.coefficient[p] * term.nx;
                unknown[2 * p + 1] = 2 * term.node[p] + 1, coefficient[2 * p + 1] = term.coefficient[p] * term.ny;
            }
            for (int p = 0; p < 24; ++p)
                for (int q = 0; q < 24; ++q)
                    if (unknown[q] <= unknown[p] && unknown[p] - unknown[q] <= band)
                        a.at(unknown[p], unknown[q]) += lineWeight * coefficient[p] * coefficient[q];
        }
        if (!a.factorise()) throw std::runtime_error("mesh system not positive definite");
        a.solve(b);
        for (int node = 0; node < n; ++node) {
            mesh.dx(node) = b[std::size_t(2 * node)];
            mesh.dy(node) = b[std::size_t(2 * node + 1)];
        }
        if (pass + 1 >= options.robustPasses) break;
        // Matches the field cannot follow (a near edge beside the far scene, a wrong match) are
        // weighted down so they do not bend the field for the others.
        // The scale follows the residuals' median, so a field that cannot follow yet (a first
        // fit) is not taken for one whose every match is wrong.
        std::vector<double> residuals(samples.size());
        for (std::size_t k = 0; k < samples.size(); ++k) {
            double fx = 0.0, fy = 0.0;
            mesh.displacementAt(samples[k].x, samples[k].y, fx, fy);
            residuals[k] = std::hypot(fx - samples[k].dx, fy - samples[k].dy);
        }
        std::vector<double> sorted = residuals;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const double scale = std::max(options.robustScale, 2.0 * sorted[sorted.size() / 2]);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const double r = residuals[k] / scale;
            weights[k] = std::max(samples[k].weight, 0.0) / (1.0 + r * r);
        }
    }
    return mesh;
}

double lineBend(const OverlapMesh& mesh, const MeshLine& line)
{
    const double length = std::hypot(line.x1 - line.x0, line.y1 - line.y0);
    if (!(length > 0.0)) return 0.0;
    const double nx = -(line.y1 - line.y0) / length, ny = (line.x1 - line.x0) / length;
    // A point every two pixels, at least 25: finer than the field's cells, so a kink between
    // two nodes shows.
    const int steps = std::max(24, int(length / 2.0));
    std::vector<double> across(std::size_t(steps) + 1);
    double st = 0.0, sa = 0.0, stt = 0.0, sta = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double t = double(k) / steps;
        double dx = 0.0, dy = 0.0;
        mesh.displacementAt(line.x0 + t * (line.x1 - line.x0), line.y0 + t * (line.y1 - line.y0), dx, dy);
        across[std::size_t(k)] = dx * nx + dy * ny;
        st += t, sa += across[std::size_t(k)], stt += t * t, sta += t * across[std::size_t(k)];
    }
    const double count = steps + 1.0;
    const double slope = (count * sta - st * sa) / (count * stt - st * st);
    const double offset = (sa - slope * st) / count;
    double largest = 0.0;
    for (int k = 0; k <= steps; ++k)
        largest = std::max(largest, std::abs(across[std::size_t(k)] - offset - slope * double(k) / steps));
    return largest;
}

} // namespace norv
