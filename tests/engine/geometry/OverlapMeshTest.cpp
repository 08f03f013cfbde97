// The displacement field that refines overlaps: fitted to matches inside an overlap, zero outside
// it, and not bent by a wrong match.

#include "engine/geometry/OverlapMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace norv;

// An image of 640 x 420 on 16 x 12 cells whose right third overlaps its neighbour; matches
// there ask for a smooth parallax shift (more at the bottom, where a near wall stands).
struct RightThirdOverlap
{
    static constexpr int width = 640, height = 420, columns = 16, rows = 12;
    std::vector<bool> inside;
    std::vector<MeshSample> samples;

    static double wantX(double, double y) { return 2.0 + 6.0 * y / height; }
    static double wantY(double x, double) { return -1.0 + 0.002 * x; }

    RightThirdOverlap()
    {
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i) inside.push_back(i * double(width) / columns >= 2.0 * width / 3.0);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> x(2.0 * width / 3.0, width), y(0.0, height);
        std::normal_distribution<double> noise(0.0, 0.3);
        for (int k = 0; k < 400; ++k) {
            const double px = x(random), py = y(random);
            samples.push_back({px, py, wantX(px, py) + noise(random), wantY(px, py) + noise(random), 1.0});
        }
    }
};

// The RMS distance of the field from the wanted shift over the overlap.
double missOverTheOverlap(const OverlapMesh& mesh)
{
    const RightThirdOverlap o;
    double squares = 0.0;
    for (int k = 0; k < 200; ++k) {
        const double x = o.width * (0.72 + 0.27 * (k % 20) / 19.0), y = o.height * (0.05 + 0.9 * (k / 20) / 9.0);
        double dx = 0.0, dy = 0.0;
        mesh.displacementAt(x, y, dx, dy);
        squares += std::pow(dx - o.wantX(x, y), 2) + std::pow(dy - o.wantY(x, y), 2);
    }
    return std::sqrt(squares / 200);
}

TEST(OverlapMesh, FollowsTheMatchesInsideAndVanishesOutside)
{
    const RightThirdOverlap o;
    const OverlapMesh mesh = fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside);
    EXPECT_LT(missOverTheOverlap(mesh), 0.35);
    // Away from the overlap the global model holds exactly as it was.
    for (double x : {0.0, 100.0, 300.0})
        for (double y : {0.0, 200.0, 419.0}) {
            double dx = 1.0, dy = 1.0;
            mesh.displacementAt(x, y, dx, dy);
            EXPECT_LT(std::hypot(dx, dy), 0.02) << x << "," << y;
        }
    // The same field applied to the image at half its size moves by half as many pixels.
    double fx = 0.0, fy = 0.0, hx = 600.0 / 2, hy = 300.0 / 2;
    mesh.displacementAt(600.0, 300.0, fx, fy);
    mesh.displace(hx, hy, o.width / 2.0, o.height / 2.0);
    EXPECT_NEAR(hx, 300.0 + fx / 2, 1e-9);
    EXPECT_NEAR(hy, 150.0 + fy / 2, 1e-9);
}

TEST(OverlapMesh, WrongMatchesDoNotBendTheField)
{
    RightThirdOverlap o;
    // A tenth of the matches wrong by up to 25 px in any direction, scattered over the overlap.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(2.0 * o.width / 3.0, o.width), y(0.0, o.height), off(-25.0, 25.0);
    for (int k = 0; k < 40; ++k) o.samples.push_back({x(random), y(random), off(random), off(random), 1.0});
    EXPECT_LT(missOverTheOverlap(fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside)), 0.8);
}

// Matches that pull the middle of an upright edge sideways (a near post seen with parallax
// beside far matches that do not move) would bend it; a line kept straight moves along its
// length only as a straight line can.
TEST(OverlapMesh, KeepsALineStraightAgainstTheMatchesBesideIt)
{
    RightThirdOverlap o;
    o.samples.clear();
    const double lineX = 540.0;
    for (int k = 0; k < 60; ++k) {
        const double y = 20.0 + 380.0 * k / 59.0;
        // A bump of 6 px in the middle rows, nothing above and below.
        const double pull = std::abs(y - 210.0) < 70.0 ? 6.0 : 0.0;
        o.samples.push_back({lineX - 4.0, y, pull, 0.0, 1.0});
        o.samples.push_back({lineX + 4.0, y, pull, 0.0, 1.0});
    }
    // The largest distance of the moved line's points from the straight line through its ends.
    auto bend = [&](const OverlapMesh& mesh) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        mesh.displacementAt(lineX, 20.0, x0, y0);
        mesh.displacementAt(lineX, 400.0, x1, y1);
        double worst = 0.0;
        for (double y = 20.0; y <= 400.0; y += 10.0) {
            double dx = 0, dy = 0;
            mesh.displacementAt(lineX, y, dx, dy);
            const double t = (y - 20.0) / 380.0;
            worst = std::max(worst, std::fabs(dx - (x0 + t * (x1 - x0))));
        }
        return worst;
    };
    const double followed = bend(fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside));
    MeshFitOptions options;
    options.lines = {{lineX, 10.0, lineX, 410.0}};
    const double kept =
        bend(fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside, options));
    EXPECT_GT(followed, 2.0) << "the matches do not bend the field: the case tests nothing";
    EXPECT_LT(kept, 0.1);
}

// A window's short lintel that crosses a column of nodes, pulled across in its middle only (a
// tent of 8 px), and a long level row pulled along its length in its middle (parallax moving a
// façade sideways): the lintel stays straight however short, and the row is free to stretch
// while it stays straight.
TEST(OverlapMesh, HoldsShortLinesStraightAndLetsLinesStretch)
{
    RightThirdOverlap o;
    o.samples.clear();
    const MeshLine lintel{545.0, 200.0, 575.0, 200.0}, row{450.0, 100.0, 630.0, 100.0};
    for (double y = 170.0; y <= 230.0; y += 5.0)
        for (double x = 520.0; x <= 600.0; x += 10.0)
            o.samples.push_back({x, y, 0.0, 8.0 * std::max(0.0, 1.0 - std::fabs(x - 560.0) / 40.0), 1.0});
    for (double y = 90.0; y <= 110.0; y += 5.0)
        for (double x = 450.0; x <= 630.0; x += 10.0)
            o.samples.push_back({x, y, std::fabs(x - 550.0) < 30.0 ? 6.0 : 0.0, 0.0, 1.0});
    MeshFitOptions options;
    const OverlapMesh followed = fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside, options);
    options.lines = {lintel, row};
    const OverlapMesh kept = fitOverlapMesh(o.width, o.height, o.columns, o.rows, o.samples, o.inside, options);
    EXPECT_GT(lineBend(followed, lintel), 1.0) << "the matches do not bend the lintel: the case tests nothing";
    EXPECT_LT(lineBend(kept, lintel), 0.05);
    EXPECT_LT(lineBend(kept, row), 0.05);
    double dx = 0.0, dy = 0.0;
    kept.displacementAt(550.0, 100.0, dx, dy);
    EXPECT_GT(dx, 4.5) << "the row was held from stretching";
}

TEST(OverlapMesh, NoSamplesMoveNothing)
{
    const RightThirdOverlap o;
    const OverlapMesh mesh = fitOverlapMesh(o.width, o.height, o.columns, o.rows, {}, o.inside);
    EXPECT_EQ(mesh.largestDisplacement(), 0.0);
}

} // namespace
