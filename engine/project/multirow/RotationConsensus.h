#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace norv {

// One control point of a pair as two unit rays, each through its own image's lens and field of
// view: `b` seen from the second image, `a` the same thing seen from the first.
struct RayMatch
{
    std::array<double, 3> a{}, b{};
    // The tolerance at this match, times the consensus's own: more where the lens, not yet
    // known, may bend the rays more (towards the corners).
    double scale = 1.0;
};

using Rotation3 = std::array<std::array<double, 3>, 3>;

// What one rotation carrying the second image's rays onto the first's holds of a pair's points.
struct RotationConsensus
{
    std::vector<char> inlier; // one per ray, 1 where the rotation holds it within the tolerance
    int count = 0;            // how many it holds
    double rms = 0.0;         // their misfit, radians
    Rotation3 rotation{};     // rays of B onto rays of A
};

// The largest set of matches that one rotation holds within `tolerance` radians, and of sets
// alike in size the one of least scatter (each point costs its squared misfit, at most the
// tolerance's square): a camera that only turned makes every point agree with one rotation; one
// that moved makes each layer of depth ask for its own, and the far layer, whose parallax is
// nil, the tightest. Deterministic: the hypotheses come from the program's own sequence. Empty
// (count 0) with fewer than 3 matches. Each match's misfit is measured in its own scale.
RotationConsensus rotationConsensus(const std::vector<RayMatch>& matches, double tolerance);

// The least-squares rotation carrying the rays of B onto those of A over the matches `use`
// selects (all when empty), refined from `rotation` as it comes by small turns; false when the
// selection leaves fewer than 2 matches or their rays do not fix a rotation.
bool fitRotation(const std::vector<RayMatch>& matches, const std::vector<char>& use, Rotation3& rotation);

// The small turn w (radians, about the three axes) that carries B's rays onto A's after `start`,
// least squares over the matches `use` selects: sum (I - r r^T) w = sum r x r'. False when fewer
// than `minimum` matches are selected or they do not fix it.
bool smallTurn(const std::vector<RayMatch>& matches, const std::vector<char>& use, const Rotation3& start,
               std::array<double, 3>& w, std::size_t minimum = 2);

Rotation3 identityRotation();

} // namespace norv
