#include "engine/matching/AreaFiltration.h"
#include "engine/matching/EngineRandom.h"
#include "engine/matching/ImagePair.h"
#include "engine/matching/Ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace norv::QMMatching {
namespace {

// Points of image a mapped by a homography a -> b, every fifth one an outlier.
std::vector<ControlPoint> homographyMatches(const double h[9], int count, unsigned seed)
{
    engineSrand(seed);
    std::vector<ControlPoint> out;
    for (int i = 0; i < count; ++i) {
        ControlPoint c;
        c.xA = engineRand() % 640;
        c.yA = engineRand() % 480;
        const double w = h[6] * c.xA + h[7] * c.yA + h[8];
        c.xB = (h[0] * c.xA + h[1] * c.yA + h[2]) / w;
        c.yB = (h[3] * c.xA + h[4] * c.yA + h[5]) / w;
        if (i % 5 == 4) {
            c.xB += 40 + engineRand() % 100;
            c.yB -= 30 + engineRand() % 100;
        }
        c.angleA = 0.3;
        c.angleB = 0.25;
        c.weight = 1.0;
        out.push_back(c);
    }
    return out;
}

bool isOutlier(const ControlPoint& c, const double h[9])
{
    const double w = h[6] * c.xA + h[7] * c.yA + h[8];
    return std::hypot((h[0] * c.xA + h[1] * c.yA + h[2]) / w - c.xB, (h[3] * c.xA + h[4] * c.yA + h[5]) / w - c.yB) >
           1.0;
}

constexpr double perspective[9] = {0.9, 0.05, 30, -0.04, 0.95, 12, 0.0001, -0.00005, 1.0};

TEST(Ransac, HomographyKeepsExactlyTheConsistentMatches)
{
    auto pts = homographyMatches(perspective, 100, 4);
    std::vector<ControlPoint> out(pts.size());
    int inliers = -1, inside = -1;
    Ransac r(pts.data(), 100, pts.data(), 100, out.data(), &inliers, &inside, 640, 480, true);
    r.run(300, 2.0, 0.5, 1.5, 1.5);
    EXPECT_EQ(inliers, 80);
    EXPECT_GE(inside, 80);
    for (int i = 0; i < inliers; ++i)
        EXPECT_FALSE(isOutlier(out[std::size_t(i)], perspective));
    const double* m = r.bestModel();
    // Same up to scale.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i] / m[8], perspective[i], 1e-6 * std::max(1.0, std::fabs(perspective[i])));
}

TEST(Ransac, EveryExactHomographySamplePassesWhateverSignTheDecompositionPicks)
{
    auto pts = homographyMatches(perspective, 200, 8);
    engineSrand(12);
    int failed = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Ransac::SampleRecord s[4];
        for (int k = 0; k < 4; ++k) {
            const ControlPoint& c = pts[std::size_t((engineRand() % 40) * 5 + k)]; // inliers only
            s[k] = {c, c.xA, c.yA, c.xB, c.yB};
        }
        std::vector<ControlPoint> out(1);
        int a = 0, b = 0;
        Ransac r(pts.data(), 0, pts.data(), 0, out.data(), &a, &b, 640, 480, true);
        r.fitHomography(s, 1.5);
        failed += r.currentModel()[0] < -99;
        if (r.currentModel()[0] >= -99) {
            const double* m = r.currentModel();
            for (const auto& k : s)
                EXPECT_GT(m[6] * k.point.xA + m[7] * k.point.yA + m[8], 0.0);
        }
    }
    EXPECT_EQ(failed, 0);
}

TEST(Ransac, HomographyOfThreePointsOnALineIsNoModel)
{
    // Three of the four on one line leave the homography undetermined: a family of models, none
    // of them fixed by the sample, so the fit must give up rather than pick one.
    const double line[4][2] = {{10, 10}, {110, 60}, {210, 110}, {40, 300}}; // first three on a line
    const double square[4][2] = {{10, 10}, {300, 20}, {290, 280}, {20, 300}};
    struct Case
    {
        const double (*a)[2];
        const double (*b)[2];
    };
    for (const Case& c : {Case{line, square}, Case{square, line}, Case{line, line}}) {
        Ransac::SampleRecord s[4];
        for (int k = 0; k < 4; ++k) {
            ControlPoint p;
            p.xA = c.a[k][0];
            p.yA = c.a[k][1];
            p.xB = c.b[k][0];
            p.yB = c.b[k][1];
            s[k] = {p, p.xA, p.yA, p.xB, p.yB};
        }
        std::vector<ControlPoint> out(1);
        int a = 0, b = 0;
        Ransac r(nullptr, 0, nullptr, 0, out.data(), &a, &b, 640, 480, true);
        r.fitHomography(s, 1000.0);
        EXPECT_LT(r.currentModel()[0], -99);
    }
}

TEST(Ransac, SamplesFromAnotherListLeaveOutEveryTwinAmongThePoints)
{
    // The second pass draws from the first pass's inliers, a list of its own: a drawn sample's
    // copies among the points must not count again beside it.
    auto unique = homographyMatches(perspective, 50, 3);
    std::vector<ControlPoint> inliers;
    for (const auto& c : unique)
        if (!isOutlier(c, perspective))
            inliers.push_back(c);
    ASSERT_EQ(inliers.size(), 40u);
    std::vector<ControlPoint> pts = inliers;
    for (int k = 0; k < 5; ++k) {
        pts.push_back(inliers[std::size_t(k)]);
        pts.push_back(inliers[std::size_t(k)]);
    }
    const std::vector<ControlPoint> samples = inliers;
    std::vector<ControlPoint> out(pts.size());
    int found = 0, inside = 0;
    Ransac r(pts.data(), int(pts.size()), samples.data(), int(samples.size()), out.data(), &found, &inside, 640,
             480, true);
    r.run(200, 1.0, 0.5, 1.5, 1.5);
    // A sample with copies loses them (and its own record among the points) from its count;
    // one without copies reaches every point.
    EXPECT_EQ(found, int(pts.size()));
}

TEST(Ransac, SimilarityFromBToAWithAngleTest)
{
    // b = a rotated by 0.2 rad and scaled by 1/1.3, moved; keypoint angles differ by 0.2.
    const double t = 0.2, s = 1.3;
    engineSrand(2);
    std::vector<ControlPoint> pts;
    for (int i = 0; i < 60; ++i) {
        ControlPoint c;
        c.xB = engineRand() % 500;
        c.yB = engineRand() % 400;
        c.xA = s * (std::cos(t) * c.xB - std::sin(t) * c.yB) + 20;
        c.yA = s * (std::sin(t) * c.xB + std::cos(t) * c.yB) - 15;
        c.angleB = 1.0;
        c.angleA = 1.0 + t;
        if (i % 6 == 5)
            c.angleA += 1.2; // right place, wrong angle
        pts.push_back(c);
    }
    std::vector<ControlPoint> out(pts.size());
    int inliers = 0, inside = 0;
    Ransac r(pts.data(), 60, pts.data(), 60, out.data(), &inliers, &inside, 1000, 1000, false);
    r.run(100, 1.0, 0.3, 2.0, 1.5);
    EXPECT_EQ(inliers, 50);
    EXPECT_EQ(inside, 60);
    EXPECT_NEAR(r.modelAngle(), t, 1e-9);
    EXPECT_NEAR(r.bestModel()[0], s * std::cos(t), 1e-9);
    // A scale beyond the limit drops every trial.
    r.run(100, 1.0, 0.3, 1.2, 1.5);
    EXPECT_EQ(inliers, 0);
}

TEST(Ransac, DegenerateInputsFitNothing)
{
    auto pts = homographyMatches(perspective, 30, 1);
    std::vector<ControlPoint> out(30);
    out[0].xA = 777;
    int inliers = -1, inside = -1;
    {
        Ransac r(pts.data(), 30, pts.data(), 3, out.data(), &inliers, &inside, 640, 480, true);
        r.run(50, 2.0, 0.5, 1.5, 1.5);
        EXPECT_EQ(inliers, 0);
        EXPECT_EQ(inside, 0);
        EXPECT_EQ(out[0].xA, 777); // untouched
    }
    {
        Ransac r(pts.data(), 30, pts.data(), 30, out.data(), &inliers, &inside, 640, 480, true);
        r.run(50, 2.0, 0.5, 1.5, 0.9); // maxDenominator below 1
        EXPECT_EQ(inliers, 0);
    }
    // All matches at one place: the similarity falls back to the identity and finds no spread.
    std::vector<ControlPoint> same(10, pts[0]);
    Ransac r(same.data(), 10, same.data(), 10, out.data(), &inliers, &inside, 640, 480, false);
    r.run(20, 2.0, 0.5, 2.0, 1.5);
    EXPECT_LE(inliers, 10);
}

TEST(Ransac, SameResultOnEveryThread)
{
    auto pts = homographyMatches(perspective, 120, 9);
    auto runOnce = [&] {
        std::vector<ControlPoint> out(pts.size());
        int inliers = 0, inside = 0;
        Ransac r(pts.data(), 120, pts.data(), 120, out.data(), &inliers, &inside, 640, 480, true);
        r.run(200, 0.5, 0.5, 1.5, 1.5);
        out.resize(std::size_t(inliers));
        std::vector<double> xs;
        for (const auto& c : out)
            xs.push_back(c.xA * 1000 + c.yA);
        return xs;
    };
    const auto here = runOnce();
    std::vector<double> there;
    std::thread([&] {
        engineSrand(5);
        there = runOnce();
    }).join();
    EXPECT_EQ(here, there);
}

// A pair of 320 x 240 shots, B turned so that its x + 150 is A's, and a figure that walked 40
// pixels between them: its many matches agree on their own shift, bunched where it stood. The
// scene's consensus is the one spread over the overlap, however few its matches; where the
// figure's is all there is, the pair says it cannot tell.
TEST(PairConsensus, TheSpreadSceneWinsOverTheLargerConsensusOfWhatMoved)
{
    struct Case
    {
        const char* name;
        int scene;          // the scene's matches
        int figure;         // the moved figure's
        ImagePair::Consensus::Kind kind;
        double shift;       // of the points kept, xA - xB
        int limbs = 0;      // matches on the figure that moved on their own (arms and legs)
    };
    const Case cases[] = {
        {"a textured scene", 60, 12, ImagePair::Consensus::single, 150},
        {"a bare scene behind a textured figure", 14, 30, ImagePair::Consensus::spread, 150},
        {"a figure before a bare scene", 0, 30, ImagePair::Consensus::unclear, 110},
        // A walker on a bare beach: a third of the scene's matches beside the figure's, and
        // as many again on its limbs, each agreeing with nothing.
        {"a walker before a bare beach", 12, 34, ImagePair::Consensus::spread, 150, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ControlPoint> matches;
        engineSrand(11);
        auto add = [&](double xA, double yA, double shift) {
            ControlPoint m;
            m.xA = xA, m.yA = yA, m.xB = xA - shift, m.yB = yA;
            m.angleA = m.angleB = 0.4;
            matches.push_back(m);
        };
        for (int i = 0; i < c.scene; ++i)
            add(160 + engineRand() % 150, 10 + engineRand() % 220, 150);
        for (int i = 0; i < c.figure; ++i)
            add(200 + engineRand() % 30, 80 + engineRand() % 60, 110);
        for (int i = 0; i < c.limbs; ++i)
            add(195 + engineRand() % 40, 70 + engineRand() % 80, engineRand() % 100);
        for (int i = 0; i < 6; ++i)
            add(160 + engineRand() % 150, 10 + engineRand() % 220, 220 + engineRand() % 60);
        const int size[2] = {320, 240};
        ImagePair pair;
        pair.initFromPoints(size, size, 1.0, 1.0, matches, nullptr, nullptr);
        pair.ransacFilter(true, false, AlignmentPresets{});
        EXPECT_EQ(pair.consensus.kind, c.kind) << pair.consensus.taken << " on " << pair.consensus.takenReach << ", " << pair.consensus.left << " on " << pair.consensus.leftReach << ", " << pair.pointCount() << " of " << pair.overlapCount;
        ASSERT_GE(pair.pointCount(), 4);
        for (const ControlPoint& p : pair.points)
            EXPECT_NEAR(p.xA - p.xB, c.shift, 1e-6);
        // The acceptance weighs the points against the overlap's matches, none of the figure's
        // place among them once it is told apart as a thing that moved; the matching keeps a
        // scene taken over such a thing at RANSAC's own share.
        if (c.kind == ImagePair::Consensus::spread) {
            EXPECT_GE(pair.pointCount(), 0.132 * pair.overlapCount + 3);
        }
    }
}

ControlPoint at(double x, double y, double weight = 1.0)
{
    ControlPoint c;
    c.xA = x;
    c.yA = y;
    c.xB = x + 1;
    c.yB = y;
    c.weight = weight;
    return c;
}

TEST(AreaFiltration, HullCornersAndInnerPoints)
{
    std::vector<ControlPoint> pts{at(0, 0),  at(10, 0), at(10, 10), at(0, 10), at(5, 5),
                                  at(5, 0),  at(0, 0),  at(3, 7),   at(10, 5)};
    AreaFiltration f(pts);
    f.computeHull(true);
    std::vector<std::pair<double, double>> corners;
    for (const auto& h : f.hull())
        corners.emplace_back(h.x, h.y);
    // Lower hull from the leftmost point, upper back; collinear points are no corners.
    EXPECT_EQ(corners, (std::vector<std::pair<double, double>>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    // (5, 5), (3, 7) are inner; (5, 0), (10, 5) lie on edges; the second (0, 0) is in neither list.
    EXPECT_EQ(f.inner().size(), 4u);
    int flagged = 0;
    for (const auto& c : pts)
        flagged += c.onHull;
    EXPECT_EQ(flagged, 5); // both copies of (0, 0)

    std::vector<ControlPoint> line{at(4, 1), at(4, 9), at(4, 5)};
    AreaFiltration v(line);
    v.computeHull(false);
    EXPECT_EQ(v.hull().size(), 2u);
}

TEST(AreaFiltration, ReducesTheHullByAreaAndFillsWithFullWeightFirst)
{
    std::vector<ControlPoint> pts;
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * std::numbers::pi * i / 12;
        pts.push_back(at(100 + 80 * std::cos(a), 100 + 80 * std::sin(a)));
    }
    for (int i = 0; i < 20; ++i)
        pts.push_back(at(80 + i * 2, 90 + (i % 5) * 4, i < 10 ? 0.56 : 1.0));
    std::vector<ControlPoint> copy = pts;
    AreaFiltration f(pts);
    f.filter(8);
    ASSERT_EQ(pts.size(), 8u);
    // The hull shrinks toward 8 / 4 corners but stops at a triangle (two corners have no area);
    // dropped corners are gone, and five inner points of full weight are drawn.
    int inner = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const bool onCircle = std::hypot(pts[i].xA - 100, pts[i].yA - 100) > 79;
        if (i < 3) {
            EXPECT_TRUE(onCircle);
        } else {
            EXPECT_FALSE(onCircle);
            EXPECT_EQ(pts[i].weight, 1.0);
            ++inner;
        }
    }
    EXPECT_EQ(inner, 5);
    // Same points, same result.
    AreaFiltration g(copy);
    g.filter(8);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(copy[i].xA, pts[i].xA);
}

TEST(AreaFiltration, NeverBelowATriangleAndLimitsAboveTheCountOnlyFilterRegions)
{
    std::vector<ControlPoint> tri{at(0, 0), at(50, 0), at(0, 50), at(10, 10), at(12, 9), at(9, 14)};
    AreaFiltration f(tri);
    f.filter(4);
    EXPECT_EQ(tri.size(), 4u);
    std::vector<ControlPoint> tri2{at(0, 0), at(50, 0), at(0, 50), at(10, 10), at(12, 9)};
    AreaFiltration g(tri2);
    g.filter(2);
    EXPECT_EQ(tri2.size(), 3u); // more than the limit: a triangle keeps its area

    std::vector<ControlPoint> pts{at(5, 5), at(50, 5), at(5, 50), at(20, 20)};
    const ImageRegion a{0, 0, 30, 30}, b{0, 0, 100, 100};
    AreaFiltration h(pts, &a, &b);
    h.filter(10);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].xA, 5);
    EXPECT_EQ(pts[1].xA, 20);
    EXPECT_EQ(pts[0].onHull, 0);
}

} // namespace
} // namespace norv::QMMatching
