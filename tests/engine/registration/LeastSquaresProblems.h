/*
 * Supplies a table of small least-squares problems with known answers, plus a helper that scores a
 * point. Each entry couples a start point with a function that writes its residuals into a
 * caller's buffer, and with the minima a solver may reach. A solver test runs from the start
 * point, then compares the sum of squares with the listed minima and, where minimisers are given,
 * the point itself.
 */
#pragma once

#include <cmath>
#include <functional>
#include <vector>

namespace norv::QMRegistration::test {

// Classic unconstrained least-squares test problems with their standard start points and the
// minima known from the literature (Moré, Garbow and Hillstrom, "Testing unconstrained
// optimization software", ACM TOMS 7, 1981). A problem may list several minima (a local one that
// a descent method from the standard start can reach); minima are sums of squares.
struct LeastSquaresProblem
{
    const char* name;
    // Its length is also the number of unknowns; no separate count is kept.
    std::vector<double> start;
    // Number of residuals. The function writes this many values without checking, so the buffer
    // must hold at least m.
    int m;
    std::function<void(const double* x, double* f)> residuals;
    // Where given, entry i belongs to entry i of the minima.
    std::vector<std::vector<double>> minimisers; // empty: the minimum is a set, only the value is known
    std::vector<double> minima;
    // Zero in the problems without minimisers, where there is no point to compare.
    double xTolerance; // relative
};

inline std::vector<LeastSquaresProblem> leastSquaresProblems()
{
    std::vector<LeastSquaresProblem> p;
    p.push_back({"Rosenbrock",
                 {-1.2, 1.0},
                 2,
                 [](const double* x, double* f) {
                     // At the start the residuals are -4.4 and 2.2, a sum of squares of 24.2.
                     f[0] = 10.0 * (x[1] - x[0] * x[0]);
                     f[1] = 1.0 - x[0];
                 },
                 {{1.0, 1.0}},
                 {0.0},
                 1e-6});
    p.push_back({"Freudenstein-Roth",
                 {0.5, -2.0},
                 2,
                 [](const double* x, double* f) {
                     // At (5, 4) the nested terms give 8 and 24, so both residuals vanish. The
                     // second listed point is only a local minimum, with a sum near 48.98.
                     f[0] = -13.0 + x[0] + ((5.0 - x[1]) * x[1] - 2.0) * x[1];
                     f[1] = -29.0 + x[0] + ((x[1] + 1.0) * x[1] - 14.0) * x[1];
                 },
                 {{5.0, 4.0}, {11.41277900, -0.8968052550}},
                 {0.0, 48.98425368},
                 1e-6});
    p.push_back({"Brown badly scaled",
                 {1.0, 1.0},
                 3,
                 [](const double* x, double* f) {
                     // The two unknowns differ by twelve orders of magnitude, hence the relative
                     // tolerance: 1e-6 allows an error of 1 in the first and 2e-12 in the second.
                     f[0] = x[0] - 1e6;
                     f[1] = x[1] - 2e-6;
                     f[2] = x[0] * x[1] - 2.0;
                 },
                 {{1e6, 2e-6}},
                 {0.0},
                 1e-6});
    p.push_back({"Beale",
                 {1.0, 1.0},
                 3,
                 [](const double* x, double* f) {
                     const double y[] = {1.5, 2.25, 2.625};
                     // At (3, 0.5) the products are 3 * 0.5, 3 * 0.75 and 3 * 0.875, exactly the
                     // three data values.
                     for (int i = 0; i < 3; ++i) f[i] = y[i] - x[0] * (1.0 - std::pow(x[1], i + 1));
                 },
                 {{3.0, 0.5}},
                 {0.0},
                 1e-6});
    p.push_back({"Helical valley",
                 {-1.0, 0.0, 0.0},
                 3,
                 [](const double* x, double* f) {
                     const double pi = 3.14159265358979323846;
                     double theta = std::atan(x[1] / x[0]) / (2.0 * pi);
                     // The arctangent of a quotient covers only half a turn; adding 0.5 reaches
                     // the other half. The start (-1, 0, 0) lies there: theta is 0.5 and the first
                     // residual -50.
                     if (x[0] < 0.0) theta += 0.5;
                     f[0] = 10.0 * (x[2] - 10.0 * theta);
                     f[1] = 10.0 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1.0);
                     f[2] = x[2];
                 },
                 {{1.0, 0.0, 0.0}},
                 {0.0},
                 1e-6});
    p.push_back({"Bard",
                 {1.0, 1.0, 1.0},
                 15,
                 [](const double* x, double* f) {
                     const double y[] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                                         0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
                     for (int i = 0; i < 15; ++i) {
                         // u climbs from 1 to 15 while v falls from 15 to 1, so w peaks at 8 in
                         // the middle.
                         const double u = i + 1, v = 15 - i, w = std::min(u, v);
                         f[i] = y[i] - (x[0] + u / (v * x[1] + w * x[2]));
                     }
                 },
                 {},
                 {8.214877306578e-3},
                 0.0});
    p.push_back({"Box 3D",
                 {0.0, 10.0, 20.0},
                 10,
                 [](const double* x, double* f) {
                     for (int i = 0; i < 10; ++i) {
                         const double t = 0.1 * (i + 1);
                         // Zero is reached at (1, 10, 1), at (10, 1, -1) and wherever the first
                         // two unknowns are equal and the third is 0, so no single point can be
                         // listed.
                         f[i] = std::exp(-t * x[0]) - std::exp(-t * x[1]) -
                                x[2] * (std::exp(-t) - std::exp(-10.0 * t));
                     }
                 },
                 {},
                 {0.0},
                 0.0});
    p.push_back({"Powell singular",
                 {3.0, -1.0, 0.0, 1.0},
                 4,
                 [](const double* x, double* f) {
                     f[0] = x[0] + 10.0 * x[1];
                     f[1] = std::sqrt(5.0) * (x[2] - x[3]);
                     // This residual and the next are squares, so their gradients vanish at the
                     // origin and the Jacobian loses rank there.
                     f[2] = (x[1] - 2.0 * x[2]) * (x[1] - 2.0 * x[2]);
                     f[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
                 },
                 {},
                 {0.0},
                 0.0}); // the minimiser is 0; its singular Hessian makes convergence slow
    p.push_back({"Wood",
                 {-3.0, -1.0, -3.0, -1.0},
                 6,
                 [](const double* x, double* f) {
                     f[0] = 10.0 * (x[1] - x[0] * x[0]);
                     f[1] = 1.0 - x[0];
                     // The square roots become plain weights of 90, 10 and 0.1 once the residuals
                     // are squared. The start gives a sum of 19192.
                     f[2] = std::sqrt(90.0) * (x[3] - x[2] * x[2]);
                     f[3] = 1.0 - x[2];
                     f[4] = std::sqrt(10.0) * (x[1] + x[3] - 2.0);
                     f[5] = (x[1] - x[3]) / std::sqrt(10.0);
                 },
                 {{1.0, 1.0, 1.0, 1.0}},
                 {0.0},
                 1e-6});
    p.push_back({"Kowalik-Osborne",
                 {0.25, 0.39, 0.415, 0.39},
                 11,
                 [](const double* x, double* f) {
                     const double y[] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                                         0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
                     const double u[] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
                     // For example, u = 1 at the start gives 0.25 * 1.39 / 1.805 = 0.1925 against
                     // the data value 0.1735.
                     for (int i = 0; i < 11; ++i)
                         f[i] =
                             y[i] - x[0] * (u[i] * u[i] + u[i] * x[1]) / (u[i] * u[i] + u[i] * x[2] + x[3]);
                 },
                 {},
                 {3.075056038492e-4},
                 0.0});
    return p;
}

// Returns the full sum, without the factor one half some solvers use, so it compares directly with
// the listed minima. The point needs as many entries as the problem's start.
inline double sumOfSquares(const LeastSquaresProblem& p, const std::vector<double>& x)
{
    std::vector<double> f(p.m);
    p.residuals(x.data(), f.data());
    double s = 0.0;
    for (double v : f) s += v * v;
    return s;
}

} // namespace norv::QMRegistration::test
