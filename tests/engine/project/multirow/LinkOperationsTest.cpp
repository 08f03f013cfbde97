// The control-point editor's operations on all links, on a rig cut by pure rotation from a
// photograph and aligned: removing bad control points, redistributing every link's points and
// searching links between overlapping images that have none. Each is judged by the rig's truth.

#include "engine/project/multirow/LinkOperations.h"
#include "tests/engine/project/multirow/AlignedRig.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace norv {
namespace {

// The rig with the share of its control points near the truth.
struct AlignedRig : test::AlignedRig
{
    AlignedRig() : test::AlignedRig(u"links") {}

    // The share of all control points within `tolerance` pixels of the truth.
    double shareTrue(double tolerance) const
    {
        int good = 0, all = 0;
        for (const auto& p : panorama.matchGraph.pairs)
            for (const ControlPoint& c : p->points) {
                ++all;
                if (truthError(*p, c) < tolerance) ++good;
            }
        return all ? double(good) / all : 0.0;
    }
};

#define NEED_RIG(r)                                                                                              \
    if (!std::filesystem::exists(test::alignedRigPhoto()))                                     \
        NORV_SKIP_WITHOUT_REFERENCE() << "the wallpaper is missing (scripts/setup)";                           \
    ASSERT_TRUE((r).ready) << (r).panorama.alignmentMessage

bool hasPoint(const ImagePair& pair, double xA, double yA, double xB, double yB)
{
    for (const ControlPoint& c : pair.points)
        if (c.xA == xA && c.yA == yA && c.xB == xB && c.yB == yB) return true;
    return false;
}

// A point 60 pixels off on an aligned project goes, the good ones stay, and the optimisation
// after the removal fits what is left: written back by the editor (the stage drops to matched)
// or planted in the project without a new alignment (its residual not computed yet).
TEST(LinkOperations, RemovingBadControlPointsDropsAPointSixtyPixelsOff)
{
    for (bool writtenBack : {true, false}) {
        SCOPED_TRACE(writtenBack ? "written back" : "planted");
        AlignedRig r;
        NEED_RIG(r);
        ImagePair& pair = *r.mostPoints();
        ASSERT_GE(pair.pointCount(), 7);
        const ControlPoint good = pair.points[std::size_t(pair.pointCount() / 2)];
        const double xB = good.xB + 60.0 < r.rig.width ? good.xB + 60.0 : good.xB - 60.0;
        pair.addControlPoint(good.xA, good.yA, xB, good.yB, true, 0);
        const int before = pair.pointCount();
        if (writtenBack) r.state.stage = 3;

        const int removed = removeBadControlPoints(r.panorama);
        EXPECT_FALSE(hasPoint(pair, good.xA, good.yA, xB, good.yB));
        EXPECT_GE(removed, 1);
        // The pair's own statistics may take a few of its weakest good points too, not most.
        EXPECT_GE(pair.pointCount(), (before - 1) * 2 / 3);
        double worst = 0.0;
        for (const ImagePair* p : r.panorama.largestComponent()->pairs)
            for (const ControlPoint& c : p->points) worst = std::max(worst, c.residual);
        EXPECT_LT(worst, 1.0);
        EXPECT_LT(r.panorama.largestComponent()->rms, 0.5);
        EXPECT_GT(r.shareTrue(1.0), 0.97);
        EXPECT_EQ(r.state.stage, 10);
    }
}

// Every link's points spoilt (moved 25 pixels): the redistribution finds new ones on the truth,
// predicted from a good alignment or, when the spoilt points made it poor, by matching the whole
// images.
TEST(LinkOperations, RedistributingPutsEveryLinksPointsOnTheTruth)
{
    for (bool goodAlignment : {true, false}) {
        SCOPED_TRACE(goodAlignment ? "good alignment" : "poor alignment");
        AlignedRig r;
        NEED_RIG(r);
        std::vector<ImagePair*> links;
        for (auto& p : r.panorama.matchGraph.pairs) {
            links.push_back(p.get());
            // Every other point off, so neither the points nor the alignment are to be trusted.
            for (std::size_t i = 0; i < p->points.size(); i += 2) p->points[i].xB += 25.0;
        }
        if (!goodAlignment) {
            r.state.stage = 3;
            r.panorama.align(false, false, false, false);
            ASSERT_FALSE(alignmentIsGood(r.panorama)) << r.panorama.largestComponent()->rms;
        }
        ASSERT_LT(r.shareTrue(1.5), 0.6);
        std::vector<double> reported;
        redistributeControlPoints(r.panorama, links, [&](double x) { reported.push_back(x); });
        for (const ImagePair* p : links) EXPECT_GT(p->pointCount(), 3) << p->imageA << "-" << p->imageB;
        EXPECT_GT(r.shareTrue(1.5), 0.95);
        if (!goodAlignment) {
            ASSERT_FALSE(reported.empty());
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
            EXPECT_LE(reported.back(), 1.0);
        }
    }
}

// A link taken out of the project (all its points deleted in the editor and written back, the
// project aligned again) or left without points is found again under the alignment; with every
// overlapping pair linked nothing is added.
TEST(LinkOperations, SearchingFurtherLinksFindsAMissingNeighbourLink)
{
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "link deleted" : "link without points");
        AlignedRig r;
        NEED_RIG(r);
        ASSERT_NE(r.link(0, 1), nullptr);
        std::vector<ImagePair*> found;
        EXPECT_EQ(findFurtherLinks(r.panorama, found, {}), 0);
        EXPECT_TRUE(found.empty());

        const std::size_t links = r.panorama.matchGraph.pairs.size();
        auto& pairs = r.panorama.matchGraph.pairs;
        if (deleted) {
            pairs.erase(
                std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.get() == r.link(0, 1); }));
            r.state.stage = 3;
            ASSERT_EQ(r.panorama.align(false, false, false, false), alignOk);
            ASSERT_EQ(r.link(0, 1), nullptr);
        } else {
            r.link(0, 1)->points.clear();
        }

        std::vector<double> reported;
        const int count = findFurtherLinks(r.panorama, found, [&](double x) { reported.push_back(x); });
        ASSERT_EQ(count, 1);
        ASSERT_EQ(found.size(), 1u);
        ImagePair* link = r.link(0, 1);
        ASSERT_EQ(link, found.front());
        EXPECT_EQ(r.panorama.matchGraph.pairs.size(), links);
        EXPECT_GE(link->pointCount(), 6);
        for (const ControlPoint& c : link->points) EXPECT_LT(r.truthError(*link, c), 1.5);
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), 1.0);
    }
}

} // namespace
} // namespace norv
