// The rotation one pair's points agree with, from rays as a camera that turned and moved sees them.

#include "engine/project/multirow/RotationConsensus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace norv;
using V3 = std::array<double, 3>;

V3 unit(const V3& v)
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

// Camera B turned by `yaw` degrees right of A (y down, z forward) and `pitch` up, standing
// `shift` metres to A's right; A at the origin. A match of a point at `depth` metres (0: far away)
// in direction `d` from A, with noise of `noise` radians in B's ray.
struct Pair
{
    double yaw, pitch, shift;
    Rotation3 turn() const // B's rays in A's frame
    {
        const double y = yaw * M_PI / 180, p = pitch * M_PI / 180;
        const Rotation3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
        const Rotation3 rp{{{1, 0, 0}, {0, std::cos(p), std::sin(p)}, {0, -std::sin(p), std::cos(p)}}};
        Rotation3 r{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) r[i][j] += ry[i][k] * rp[k][j];
        return r;
    }
    RayMatch match(const V3& d, double depth, double noise, std::mt19937& random) const
    {
        const Rotation3 r = turn();
        std::normal_distribution<double> gauss(0.0, noise);
        V3 seen = d; // from B's centre, in A's frame
        if (depth > 0) seen = unit({d[0] * depth - shift, d[1] * depth, d[2] * depth});
        V3 b{}; // into B's frame: r^T seen
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) b[i] += r[k][i] * seen[k];
        b = unit({b[0] + gauss(random), b[1] + gauss(random), b[2]});
        return {d, b};
    }
};

double degreesBetween(const Rotation3& p, const Rotation3& q)
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += p[k][i] * q[k][i];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
}

// A row's overlap: far things above, a kerb 2 to 4 m away below (or above, an awning), the camera
// 7 cm to the side. The far layer's points agree with the true turn to the noise; the near
// layer's ask for one about a degree off, with a scatter its changing distance gives. The
// consensus keeps the far layer alone, whichever half it is in, and its rotation is the turn.
TEST(RotationConsensus, KeepsTheFarLayerWhereTheCameraMovedBeforeNearThings)
{
    const double focal = 950; // pixels
    const Pair pair{24.0, 1.5, 0.07};
    for (const bool nearBelow : {true, false}) {
        SCOPED_TRACE(nearBelow ? "kerb" : "awning");
        std::mt19937 random(7);
        std::uniform_real_distribution<double> across(0.12, 0.2), down(-0.2, 0.2);
        std::vector<RayMatch> matches;
        std::vector<char> far;
        for (int i = 0; i < 30; ++i) {
            const bool isFar = i % 5 < 3; // 18 far, 12 near
            double y = std::abs(down(random)) * (isFar == nearBelow ? -1 : 1);
            const V3 d = unit({across(random), y, 1});
            const double depth = isFar ? 0 : 2.0 + 2.0 * (i % 7) / 6.0;
            matches.push_back(pair.match(d, depth, 0.3 / focal, random));
            far.push_back(isFar);
        }
        const RotationConsensus c = rotationConsensus(matches, 1.5 / focal);
        EXPECT_EQ(c.count, 18);
        EXPECT_EQ(c.inlier, far);
        EXPECT_LT(c.rms * focal, 0.6);
        // The rotation is the far layer's own least-squares one, which a narrow overlap ties
        // down to about a tenth of a degree at this noise.
        Rotation3 farOnly = c.rotation;
        ASSERT_TRUE(fitRotation(matches, far, farOnly));
        EXPECT_LT(degreesBetween(c.rotation, farOnly), 1e-4);
        EXPECT_LT(degreesBetween(c.rotation, pair.turn()), 0.15);
    }
}

// A camera that only turned: one rotation holds every point, the turn to the noise. Fewer than
// three matches hold nothing.
TEST(RotationConsensus, HoldsEveryPointOfACameraThatOnlyTurnedAndNothingOfTwo)
{
    const double focal = 950;
    const Pair pair{-30.0, -2.0, 0.0};
    std::mt19937 random(3);
    std::uniform_real_distribution<double> across(-0.2, -0.1), down(-0.3, 0.3);
    std::vector<RayMatch> matches;
    for (int i = 0; i < 40; ++i) matches.push_back(pair.match(unit({across(random), down(random), 1}), 0, 0.4 / focal, random));
    const RotationConsensus c = rotationConsensus(matches, 1.5 / focal);
    EXPECT_EQ(c.count, 40);
    EXPECT_LT(degreesBetween(c.rotation, pair.turn()), 0.01);
    Rotation3 fitted = identityRotation();
    ASSERT_TRUE(fitRotation(matches, {}, fitted));
    EXPECT_LT(degreesBetween(fitted, pair.turn()), 0.01);

    matches.resize(2);
    EXPECT_EQ(rotationConsensus(matches, 1.5 / focal).count, 0);
}

// A lens not yet known bends the corners' points by a few pixels: one rotation then holds the
// centre's points alone at the matches' noise, and every point once each match's tolerance grows
// with its radius as the lens's bend does.
TEST(RotationConsensus, AToleranceGrowingWithTheRadiusHoldsTheCornersOfAnUnknownLens)
{
    const double focal = 650, halfShort = 240; // pixels
    const Pair pair{-30.0, 1.0, 0.0};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> across(-0.45, -0.05), down(-0.35, 0.35);
    std::vector<RayMatch> matches;
    std::vector<char> centre;
    for (int i = 0; i < 40; ++i) {
        const V3 d = unit({across(random), down(random), 1});
        RayMatch m = pair.match(d, 0, 0.3 / focal, random);
        // B's ray pushed outwards by a barrel's 4 pixels at r = 1.5, growing with r^3.
        const double x = m.b[0] / m.b[2], y = m.b[1] / m.b[2];
        const double r = std::hypot(x, y) * focal / halfShort;
        const double push = 1.0 + 4.0 / (focal * std::hypot(x, y) + 1e-9) * std::pow(r / 1.5, 3);
        m.b = unit({x * push, y * push, 1});
        m.scale = 1.0 + r * r;
        matches.push_back(m);
        centre.push_back(r < 0.6);
    }
    EXPECT_EQ(rotationConsensus(matches, 1.5 / focal).count, 40);
    for (RayMatch& m : matches) m.scale = 1.0;
    const RotationConsensus plain = rotationConsensus(matches, 1.5 / focal);
    EXPECT_LT(plain.count, 34) << "held " << plain.count;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (centre[i]) {
            EXPECT_TRUE(plain.inlier[i]) << i;
        }
}

} // namespace
