/*
 * Finds the rotation that carries one image's rays onto another's despite wrong matches.
 * rotationConsensus builds candidate rotations from pairs of matches, scores them with a capped
 * squared misfit, and then alternates between refitting the best one and choosing again the
 * matches it holds. The refit is fitRotation, which solves for a small turn with smallTurn,
 * applies it with turnBy and repeats. Rays are expected to be unit vectors, and the tolerance is
 * compared with the distance between their tips, which for small angles is nearly the angle in
 * radians.
 */
#include "engine/project/multirow/RotationConsensus.h"

#include "engine/matching/EngineRandom.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

using V3 = std::array<double, 3>;

V3 apply(const Rotation3& r, const V3& v)
{
    return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
            r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}

V3 cross(const V3& p, const V3& q)
{
    return {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
}

double norm(const V3& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The distance between A's ray and B's turned ray, divided by the match's scale: 0.01 at scale 2
// counts as 0.005. The scale must not be zero.
double misfit(const RayMatch& m, const Rotation3& r)
{
    const V3 p = apply(r, m.b);
    return norm({m.a[0] - p[0], m.a[1] - p[1], m.a[2] - p[2]}) / m.scale;
}

double det3(const double (&k)[3][3])
{
    return k[0][0] * (k[1][1] * k[2][2] - k[1][2] * k[2][1]) - k[0][1] * (k[1][0] * k[2][2] - k[1][2] * k[2][0]) +
           k[0][2] * (k[1][0] * k[2][1] - k[1][1] * k[2][0]);
}

// The frame of two rays: the first, the normal of their plane, and the third that completes them.
bool frameOf(const V3& first, const V3& second, Rotation3& columns)
{
    V3 n = cross(first, second);
    const double length = norm(n);
    // Parallel or opposite rays span no plane, so no frame exists. Written in this negated form,
    // the test turns away NaN as well.
    if (!(length > 1e-9)) return false;
    for (double& c : n) c /= length;
    const V3 t = cross(first, n);
    for (int i = 0; i < 3; ++i) {
        columns[std::size_t(i)][0] = first[std::size_t(i)];
        columns[std::size_t(i)][1] = n[std::size_t(i)];
        columns[std::size_t(i)][2] = t[std::size_t(i)];
    }
    return true;
}

// The rotation that carries B's first ray exactly onto A's and B's plane of the two onto A's.
bool rotationOfTwo(const RayMatch& p, const RayMatch& q, Rotation3& r)
{
    Rotation3 fa, fb;
    if (!frameOf(p.a, q.a, fa) || !frameOf(p.b, q.b, fb)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += fa[std::size_t(i)][std::size_t(k)] * fb[std::size_t(j)][std::size_t(k)];
            r[std::size_t(i)][std::size_t(j)] = s;
        }
    return true;
}

// r := exp([w]x) r, Rodrigues' formula.
void turnBy(const V3& w, Rotation3& r)
{
    const double angle = norm(w);
    // A zero turn has no axis to divide by, so r stays as it is.
    if (!(angle > 0.0)) return;
    const V3 k{w[0] / angle, w[1] / angle, w[2] / angle};
    const double s = std::sin(angle), c = 1.0 - std::cos(angle);
    const double kx[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
    Rotation3 e{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double kk = 0.0;
            for (int m = 0; m < 3; ++m) kk += kx[i][m] * kx[m][j];
            e[std::size_t(i)][std::size_t(j)] = (i == j ? 1.0 : 0.0) + s * kx[i][j] + c * kk;
        }
    // The product goes into a separate matrix because r is still being read while it is formed.
    Rotation3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m)
                out[std::size_t(i)][std::size_t(j)] += e[std::size_t(i)][std::size_t(m)] * r[std::size_t(m)][std::size_t(j)];
    r = out;
}

// The set one rotation holds and what it costs.
double costOf(const std::vector<RayMatch>& matches, const Rotation3& r, double tolerance, std::vector<char>* inlier)
{
    const double limit = tolerance * tolerance;
    double cost = 0.0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const double e = misfit(matches[i], r);
        cost += std::min(e * e, limit);
        if (inlier) (*inlier)[i] = e < tolerance ? 1 : 0;
    }
    return cost;
}

} // namespace

Rotation3 identityRotation()
{
    Rotation3 r{};
    for (std::size_t i = 0; i < 3; ++i) r[i][i] = 1.0;
    return r;
}

// Sums the 3 x 3 normal equations over the selected matches and solves them by Cramer's rule. A
// use list that is not empty must be as long as matches. Rely on w only when the result is true.
bool smallTurn(const std::vector<RayMatch>& matches, const std::vector<char>& use, const Rotation3& start, V3& w,
               std::size_t minimum)
{
    double m[3][3] = {}, v[3] = {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (!use.empty() && !use[i]) continue;
        const V3 r = apply(start, matches[i].b);
        const V3& q = matches[i].a;
        ++count;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                m[a][b] += (a == b ? 1.0 : 0.0) - r[std::size_t(a)] * r[std::size_t(b)];
        const V3 rq = cross(r, q);
        for (int a = 0; a < 3; ++a) v[a] += rq[std::size_t(a)];
    }
    // One ray leaves the turn about itself open, so two matches are required even if the caller
    // asks for fewer.
    if (count < std::max<std::size_t>(minimum, 2)) return false;
    const double det = det3(m);
    const double n = double(count);
    // The entries of m grow with the count and the determinant with its cube, so the limit does
    // too. Rays along x and y sum to diag(1, 1, 2), determinant 2, and pass; two along x give
    // diag(0, 2, 2), determinant 0, and fail.
    if (!(std::fabs(det) > 1e-12 * n * n * n)) return false;
    for (int c = 0; c < 3; ++c) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t[i][j] = j == c ? v[i] : m[i][j];
        w[std::size_t(c)] = det3(t) / det;
    }
    return std::isfinite(w[0] + w[1] + w[2]);
}

// Solves again after each turn because the equations hold only for small angles. It stops once a
// turn falls below 1e-12, or after 8 steps, which still counts as success. On failure, rotation
// may already hold earlier steps.
bool fitRotation(const std::vector<RayMatch>& matches, const std::vector<char>& use, Rotation3& rotation)
{
    for (int step = 0; step < 8; ++step) {
        V3 w;
        if (!smallTurn(matches, use, rotation, w)) return false;
        turnBy(w, rotation);
        if (norm(w) < 1e-12) break;
    }
    return true;
}

RotationConsensus rotationConsensus(const std::vector<RayMatch>& matches, double tolerance)
{
    RotationConsensus best;
    const std::size_t n = matches.size();
    best.inlier.assign(n, 0);
    if (n < 3 || !(tolerance > 0.0)) return best;
    // Two rays too close together tie the turn about them down poorly.
    const double apart = 20.0 * tolerance;
    constexpr std::size_t hypotheses = 600;
    std::vector<std::pair<std::size_t, std::size_t>> samples;
    // Up to 35 matches (595 pairs) every pair is tried; from 36 (630 pairs) on, 600 are drawn at
    // random.
    if (n * (n - 1) / 2 <= hypotheses) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) samples.emplace_back(i, j);
    } else {
        // The fixed seed makes the same matches give the same samples, and so the same result.
        engineSrand(1);
        while (samples.size() < hypotheses) {
            const std::size_t i = std::size_t(engineRand()) % n, j = std::size_t(engineRand()) % n;
            if (i != j) samples.emplace_back(i, j);
        }
    }
    double bestCost = 0.0;
    bool found = false;
    for (const auto& [i, j] : samples) {
        if (norm(cross(matches[i].a, matches[j].a)) < apart) continue;
        Rotation3 r;
        if (!rotationOfTwo(matches[i], matches[j], r)) continue;
        const double cost = costOf(matches, r, tolerance, nullptr);
        // Only a strictly lower cost replaces the best, so on a tie the earlier sample stays.
        if (found && !(cost < bestCost)) continue;
        found = true;
        bestCost = cost;
        best.rotation = r;
    }
    // With no usable pair, the count stays 0 and the rotation stays all zeros, which is not the
    // identity; callers should look at the count first.
    if (!found) return best;
    // The set the best hypothesis holds, the rotation fitted to it, and again with what that
    // rotation holds, until the set stays.
    costOf(matches, best.rotation, tolerance, &best.inlier);
    for (int round = 0; round < 4; ++round) {
        Rotation3 refined = best.rotation;
        if (!fitRotation(matches, best.inlier, refined)) break;
        std::vector<char> held(n, 0);
        costOf(matches, refined, tolerance, &held);
        // A refit that holds fewer matches is dropped. Rotation and inlier set are replaced
        // together below, so they belong to each other whichever way the loop ends.
        if (std::count(held.begin(), held.end(), char(1)) < std::count(best.inlier.begin(), best.inlier.end(), char(1)))
            break;
        best.rotation = refined;
        const bool same = held == best.inlier;
        best.inlier = std::move(held);
        if (same) break;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (best.inlier[i]) {
            // Uses the scaled misfit, so the resulting rms is in the same measure as the
            // tolerance.
            const double e = misfit(matches[i], best.rotation);
            sum += e * e;
            ++best.count;
        }
    best.rms = best.count ? std::sqrt(sum / best.count) : 0.0;
    return best;
}

} // namespace norv
