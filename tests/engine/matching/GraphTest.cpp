/*
 * Follows the way from linked keypoints to control points: choosing candidate image pairs,
 * collecting them into components, removing outliers and matching again under a known alignment.
 * LinkedImages and pairOf build links and residuals by hand, so that counts, order and statistics
 * can be worked out exactly. Strip instead detects keypoints in overlapping crops of one scene,
 * where the true shift between two images is known. There matchImagePairs has to run before
 * matchPairs, which works from the links between the keypoints.
 */
#include "engine/matching/GuidedMatching.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/OutlierRemoval.h"
#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace norv {
namespace {

using namespace QMMatching;
using namespace QMMatching::testing;

// The infos point into the given lists, so the vector must outlive them and must not grow while
// they are in use.
std::vector<MatchImageInfo> infosOf(std::vector<KeypointList>& lists, int width, int height)
{
    std::vector<MatchImageInfo> out;
    for (KeypointList& l : lists) {
        MatchImageInfo m;
        m.keypoints = &l;
        m.width = width;
        m.height = height;
        m.hfov = 40;
        out.push_back(m);
    }
    return out;
}

// Images whose keypoints are linked by hand: links[i] = {image a, image b, count}.
struct LinkedImages
{
    LinkedImages(int images, const std::vector<std::array<int, 3>>& links) : lists(std::size_t(images))
    {
        for (const auto& l : links)
            for (int n = 0; n < l[2]; ++n) {
                auto ka = std::make_unique<Keypoint>();
                auto kb = std::make_unique<Keypoint>();
                ka->imageIndex = l[0];
                kb->imageIndex = l[1];
                // The steps of 7 and 13 scatter the points over the 300 x 200 image instead of
                // leaving them in one spot. Both ends of a link get the same position.
                ka->x = kb->x = float(n * 7 % 300);
                ka->y = kb->y = float(n * 13 % 200);
                // Only the keypoint of image a carries the link. It must be set before kb is moved
                // into its list, since kb.get() is null afterwards; the keypoint itself keeps its
                // address because only its ownership moves.
                ka->slots[0] = {kb.get(), l[1], 0.1, 0.0};
                lists[std::size_t(l[0])].append(std::move(ka));
                lists[std::size_t(l[1])].append(std::move(kb));
            }
    }
    std::vector<MatchImageInfo> infos() { return infosOf(lists, 300, 200); }
    std::vector<KeypointList> lists;
};

TEST(MatchGraph, CountsEachLinkOnce)
{
    LinkedImages li(2, {{0, 1, 5}});
    // Link three of them back from b as well.
    for (int i = 0; i < 3; ++i)
        li.lists[1][i].slots[1] = {li.lists[0].at(i), 0, 0.1, 0.0};
    auto lists = pointersTo(li.lists);
    // Eight slots point across now, but they join only five different keypoint pairs, and the
    // order of the two images must not matter.
    EXPECT_EQ(countPairMatches(lists, 0, 1), 5);
    EXPECT_EQ(countPairMatches(lists, 1, 0), 5);
}

TEST(MatchGraph, PartnerTablesKeepTheSixBestAndPairsAreBuiltOnce)
{
    // Image 0 links to 1..7 with 10..70 matches; 1 also links to 2.
    std::vector<std::array<int, 3>> links;
    // Image 0 has seven partners, one more than a table holds, and image 1 with its 10 matches is
    // the weakest of them.
    for (int b = 1; b <= 7; ++b)
        links.push_back({0, b, 10 * b});
    links.push_back({1, 2, 5});
    LinkedImages li(8, links);
    MatchGraph graph;
    const auto candidates = graph.selectPairs(li.infos(), nullptr);
    std::vector<std::pair<int, int>> made;
    for (const auto& c : candidates) {
        made.emplace_back(c->imageA, c->imageB);
        EXPECT_EQ(c->matchCount(), countPairMatches(pointersTo(li.lists), c->imageA, c->imageB));
    }
    // Sorted because the order of the candidates is not what is tested. A pair found in both
    // images' tables would show up here as a duplicate.
    std::sort(made.begin(), made.end());
    // 0-1 survives through image 1's own table although 0 keeps only its six best.
    EXPECT_EQ(made, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {1, 2}}));
}

// Without a grid every view's keypoints are searched against all others, and spurious matches
// link nearly every pair of a large set: the candidates must still grow with the views (six
// partners a view at most), and the true neighbours, the best matched, must all be among them.
TEST(MatchGraph, CandidatesStayLinearInTheViewsAmidSpuriousLinks)
{
    constexpr int views = 400;
    std::vector<std::array<int, 3>> links;
    std::mt19937 rng(3);
    for (int i = 0; i < views; ++i) {
        if (i + 1 < views)
            links.push_back({i, i + 1, 40}); // the row's neighbours
        for (int k = 0; k < 30; ++k) {
            const int j = int(rng() % views);
            // Spurious links skip the image itself and its direct neighbours, so the true pairs
            // keep exactly 40 matches. Each spurious draw adds 1 to 3.
            if (j != i && j != i + 1 && j + 1 != i)
                links.push_back({i, j, 1 + int(rng() % 3)});
        }
    }
    LinkedImages li(views, links);
    MatchGraph graph;
    const auto candidates = graph.selectPairs(li.infos(), nullptr);
    // The 400 views draw up to 12000 spurious links, yet no more than 2400 candidates may come
    // out.
    EXPECT_LE(candidates.size(), std::size_t(6 * views));
    std::set<std::pair<int, int>> made;
    for (const auto& c : candidates) made.emplace(c->imageA, c->imageB);
    EXPECT_EQ(made.size(), candidates.size()); // each pair once
    for (int i = 0; i + 1 < views; ++i) EXPECT_TRUE(made.count({i, i + 1})) << i;
}

TEST(MatchGraph, GridPairsOnlyBetweenNeighboursEvenWithReachZero)
{
    // Images 0 and 3 are linked but do not touch in the grid, so they must not pair. Images 2 and
    // 3 touch but share no matches, so they give no pair either.
    LinkedImages li(4, {{0, 1, 20}, {0, 3, 20}, {1, 2, 20}});
    PairGridRule grid;
    grid.imageCount = 4;
    grid.reachFlag = true;
    grid.reach = 0;
    // A row of four: neighbours left and right only.
    grid.neighbours = [](int image, int out[8]) {
        // All eight places are written, with -1 where there is no neighbour.
        for (int k = 0; k < 8; ++k)
            out[k] = -1;
        out[0] = image > 0 ? image - 1 : -1;
        out[1] = image < 3 ? image + 1 : -1;
    };
    MatchGraph graph;
    const auto candidates = graph.selectPairs(li.infos(), &grid);
    std::vector<std::pair<int, int>> made;
    for (const auto& c : candidates)
        made.emplace_back(c->imageA, c->imageB);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

TEST(MatchGraph, SpreadNeedsATenthOfASideInBothImages)
{
    ImagePair p;
    p.sizeA[0] = p.sizeB[0] = 300;
    p.sizeA[1] = p.sizeB[1] = 200;
    // A pair without points has no spread.
    EXPECT_FALSE(hasSpread(p));
    auto add = [&](double x, double y) { p.addControlPoint(x, y, x, y, false, 0); };
    add(10, 10);
    add(39, 15);
    EXPECT_FALSE(hasSpread(p)); // x spans 29 < 30, y 5 < 20
    add(41, 15);
    // The y values still span only 5, so one side that is wide enough suffices.
    EXPECT_TRUE(hasSpread(p)); // x spans 31
    // The x values in image B are now 10, 39 and 12, a span of 29 again, while image A still spans
    // 31.
    p.points.back().xB = 12;
    EXPECT_FALSE(hasSpread(p)); // image B too narrow
}

// Adds a pair with one control point per residual and returns it. The graph owns the pair; it
// lives on the heap, so the pointer stays valid while further pairs are added, until the graph
// drops the pair.
ImagePair* pairOf(MatchGraph& g, int a, int b, std::vector<double> residuals, bool area = false)
{
    auto p = std::make_unique<ImagePair>();
    p->imageA = a;
    p->imageB = b;
    p->areaMatched = area;
    for (double r : residuals) {
        p->addControlPoint(r * 10, r, r, r, false, 0);
        // The residual is set directly, with no alignment behind it, so that later statistics
        // depend on the listed numbers alone.
        p->points.back().residual = r;
    }
    g.pairs.push_back(std::move(p));
    return g.pairs.back().get();
}

TEST(MatchGraph, KeepsTheLargestComponentWithItsRms)
{
    MatchGraph g;
    pairOf(g, 0, 1, {3, 4});
    pairOf(g, 5, 6, {1});
    pairOf(g, 1, 2, {0});
    pairOf(g, 6, 7, {1});
    pairOf(g, 7, 5, {1});
    g.buildComponents();
    // Both groups have three images and three points. The one that is kept has three pairs against
    // two.
    ASSERT_EQ(g.components.size(), 1u);
    const ControlPointSet& set = g.components[0];
    EXPECT_EQ(set.pairCount(), 3); // 5-6, 6-7, 7-5
    EXPECT_EQ(set.pairs[0]->imageA, 5);
    EXPECT_EQ(MatchGraph::imageCountOf(&set), 3);
    int images[4] = {9, 9, 9, 9};
    MatchGraph::imagesOf(&set, images, 4);
    // The images come in ascending order, and the place left over is filled with 0 instead of
    // keeping its 9.
    EXPECT_EQ(std::vector<int>(images, images + 4), (std::vector<int>{5, 6, 7, 0}));
    EXPECT_DOUBLE_EQ(set.rms, 1.0);
    EXPECT_DOUBLE_EQ(g.pairs[0]->rmsResidual, 0.0); // not in the kept component: untouched
    MatchGraph empty;
    empty.buildComponents();
    EXPECT_TRUE(empty.components.empty());
}

// A set's pairs come in the order of a walk from image to image, each image's pairs in pair order
// (the registration starts from that order), and a chain of fifty thousand views listed from its
// far end is walked to its other end as one set.
TEST(MatchGraph, ComponentPairsFollowTheWalkFromImageToImage)
{
    MatchGraph g;
    for (auto [a, b] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{1, 2}, std::pair{0, 3}, std::pair{1, 4}})
        pairOf(g, a, b, {1});
    g.buildComponents();
    ASSERT_EQ(g.components.size(), 1u);
    std::vector<std::pair<int, int>> walked;
    for (const ImagePair* p : g.components[0].pairs) walked.emplace_back(p->imageA, p->imageB);
    // Image 0 brings in 0-1 and 0-3. The walk goes on from 3, the image found last, with 2-3, then
    // from 2 with 1-2 and from 1 with 1-4. A walk that finished the images in the order found
    // would list 1-2 and 1-4 before 2-3.
    EXPECT_EQ(walked, (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {2, 3}, {1, 2}, {1, 4}}));

    MatchGraph chain;
    constexpr int views = 50000;
    // The pairs are added from the last view down, so pair 0-1 is the last in the graph and also
    // has to end the walk. A walk that called itself for each image would nest almost fifty
    // thousand calls here.
    for (int i = views - 2; i >= 0; --i) pairOf(chain, i, i + 1, {1});
    chain.buildComponents();
    ASSERT_EQ(chain.components.size(), 1u);
    EXPECT_EQ(chain.components[0].pairCount(), views - 1);
    EXPECT_EQ(chain.components[0].pairs.back()->imageA, 0);
}

TEST(OutlierRemoval, RemovesFarResidualsAndDropsWeakAreaPairs)
{
    MatchGraph g;
    ImagePair* p = pairOf(g, 0, 1, {1, 1, 1, 1, 1, 1, 1, 30});
    ImagePair* small = pairOf(g, 1, 2, {1, 1, 1, 1, 1, 40}); // below 7 points: pass 1 leaves it
    ImagePair* weak = pairOf(g, 2, 3, {1, 1, 1}, true);
    ImagePair* strong = pairOf(g, 3, 4, {1, 1, 1, 1}, true);
    // The pairs form the chain 0-1-2-3-4, so all of them belong to the one component. It has to be
    // built first, since the removal works on a set of the graph.
    g.buildComponents();
    ControlPointSet* set = &g.components[0];
    // Without a set nothing is removed.
    EXPECT_EQ(removeOutlierControlPoints(nullptr, g, false), 0);
    const int removed = removeOutlierControlPoints(set, g, false);
    EXPECT_EQ(p->pointCount(), 7);
    for (const ControlPoint& c : p->points)
        EXPECT_LT(c.residual, 30);
    EXPECT_EQ(small->pointCount(), 5); // the per-pair pass takes the 40
    // Only the 30 and the 40 count as removed. The three points that vanish together with the weak
    // pair are not part of the number.
    EXPECT_EQ(removed, 2);
    // The area pair with four points stays and loses its mark, while the one with three points is
    // dropped.
    EXPECT_FALSE(strong->areaMatched);
    // The set keeps 3-4 although dropping 2-3 cuts it off from the other images; it is not split
    // again here.
    EXPECT_EQ(set->pairCount(), 3);
    EXPECT_EQ(g.pairs.size(), 3u);
    for (const auto& q : g.pairs)
        EXPECT_NE(q.get(), weak);

    MatchGraph zero;
    // Eight perfect points have no spread at all, and none of them may count as far from the rest.
    pairOf(zero, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0});
    zero.buildComponents();
    EXPECT_EQ(removeOutlierControlPoints(&zero.components[0], zero, true), 0);
}

TEST(OutlierRemoval, StatisticsOfSquaredResiduals)
{
    MatchGraph g;
    pairOf(g, 0, 1, {1, 2, 3});
    pairOf(g, 1, 2, {4});
    g.buildComponents();
    const ResidualStatistics st = computeResidualStatistics(g.components[0], 1.0);
    // The squares are 1, 4 and 9 for the first pair and 16 for the second.
    EXPECT_DOUBLE_EQ(st.mean[0], 14.0 / 3);
    EXPECT_DOUBLE_EQ(st.median[0], 4.0);
    EXPECT_DOUBLE_EQ(st.median[1], 16.0);
    EXPECT_DOUBLE_EQ(st.meanOfMedians, 10.0);
    // The overall mean runs over all four points, 30 / 4 = 7.5, so a pair with more points weighs
    // more. The mean of the two pair means would be about 10.3.
    EXPECT_DOUBLE_EQ(st.overallMean, 30.0 / 4);
    // A single point has a deviation of 0, not a division by zero.
    EXPECT_DOUBLE_EQ(st.sd[1], 0.0);
}

// Overlapping crops of one scene along a strip, with their infos.
struct Strip
{
    Strip(int count, int step)
    {
        // The scene is just wide enough for the last crop: four crops at step 110 need 300 + 330 =
        // 630 columns. The max covers a count of 0, with which graphOf makes an empty strip to
        // fill itself.
        const GreyImage scene = texturedScene(300 + step * std::max(count - 1, 0), 220, 51);
        for (int i = 0; i < count; ++i)
            lists.push_back(hessianKeypoints(crop(scene, step * i, 0, 300, 220)));
        this->step = step;
    }
    std::vector<MatchImageInfo> infos() { return infosOf(lists, 300, 220); }
    std::vector<KeypointList> lists;
    int step;
};

// Matches and pairs the same four images on the given pool and lists each control point with its
// pair, in the order the graph holds them. Comparing two results therefore also compares the
// order, and the coordinates to the bit.
std::vector<std::tuple<int, int, int, double, double>> graphOf(ThreadPool& pool)
{
    // Detection is single-threaded; detect once and match fresh copies.
    static const Strip detected(4, 110);
    Strip strip(0, 110);
    for (const KeypointList& l : detected.lists) {
        strip.lists.emplace_back();
        strip.lists.back().copyFrom(l);
    }
    // The pointers are taken only after all lists are added, because a growing vector moves its
    // elements.
    auto lists = pointersTo(strip.lists);
    AlignmentPresets presets;
    matchImagePairs(presets, lists, {}, {}, {}, pool);
    MatchGraph g;
    g.matchPairs(strip.infos(), nullptr, presets.maxPointsPerPair, false, presets, {}, {}, pool);
    std::vector<std::tuple<int, int, int, double, double>> out;
    for (const auto& p : g.pairs)
        for (const ControlPoint& c : p->points)
            out.emplace_back(p->imageA, p->imageB, p->initialCount, c.xA, c.xB);
    return out;
}

TEST(MatchGraph, MatchPairsLinksOverlappingNeighbours)
{
    Strip strip(4, 110);
    auto lists = pointersTo(strip.lists);
    AlignmentPresets presets;
    // Links the keypoints of the images; matchPairs below would find no pairs without it.
    matchImagePairs(presets, lists, {}, {}, {});
    MatchGraph g;
    EXPECT_EQ(g.matchPairs(strip.infos(), nullptr, presets.maxPointsPerPair, false, presets, {}, {}), 1);
    std::vector<std::pair<int, int>> made;
    for (const auto& p : g.pairs) {
        made.emplace_back(p->imageA, p->imageB);
        EXPECT_LE(p->pointCount(), presets.maxPointsPerPair);
        EXPECT_GE(p->initialCount, p->pointCount());
        // A scene point at column s lies at s - step * i in image i, so xA - xB is step times the
        // difference of the indices: 110 for direct neighbours and 220 for images two apart.
        const double shift = strip.step * (p->imageB - p->imageA);
        // Within the homography pass's error bound: 0.015 of the diagonal.
        for (const ControlPoint& c : p->points) {
            // The diagonal of 300 x 220 is about 372, and 0.015 of it is 5.58.
            EXPECT_NEAR(c.xA - c.xB, shift, 5.6);
            EXPECT_NEAR(c.yA, c.yB, 5.6);
        }
    }
    // Images two apart share 80 columns and may pair too; direct neighbours must.
    for (auto ab : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 3}})
        EXPECT_NE(std::find(made.begin(), made.end(), ab), made.end()) << ab.first << "-" << ab.second;
    ASSERT_EQ(g.components.size(), 1u);
    EXPECT_EQ(MatchGraph::imageCountOf(&g.components[0]), 4);
}

TEST(MatchGraph, ResultsDoNotDependOnTheNumberOfWorkers)
{
    PrivatePool one(1), two(2), seven(7);
    const auto a = graphOf(one.pool);
    // Two empty results would be equal too, so the first one must hold something.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, graphOf(two.pool));
    EXPECT_EQ(a, graphOf(seven.pool));
}

TEST(MatchGraph, ImagesWithoutMatchesGiveNoPairs)
{
    LinkedImages li(2, {});
    MatchGraph g;
    g.matchPairs(li.infos(), nullptr, 30, false, AlignmentPresets{}, {}, {});
    EXPECT_TRUE(g.pairs.empty());
    EXPECT_TRUE(g.components.empty());
}

// Describes one image of a pair whose alignment is a plain shift by dx. The mapping returns false
// for points that land outside the other image's columns: with dx = -120, x = 130 maps to 10,
// while x = 50 has no counterpart. The keypoint list is only pointed to and must outlive the
// result.
GuidedImage side(const KeypointList& list, double dx)
{
    GuidedImage g;
    g.keypoints = &list;
    g.width = 300;
    g.height = 220;
    g.toOther = [dx](double x, double y, double& u, double& v) {
        u = x + dx;
        v = y;
        return u >= 0 && u < 300;
    };
    return g;
}

TEST(GuidedMatching, FindsTheAlignedCorrespondencesOnce)
{
    Strip strip(2, 120);
    // Image 1 starts 120 columns further right in the scene, so going from image 0 to image 1
    // subtracts 120 and going back adds it.
    const GuidedImage a = side(strip.lists[0], -120), b = side(strip.lists[1], 120);
    std::vector<ControlPoint> out;
    AlignmentPresets presets;
    guidedMatchPair(a, b, 0.01, out, presets);
    ASSERT_GT(out.size(), 30u);
    std::vector<std::pair<double, double>> seen;
    for (const ControlPoint& c : out) {
        EXPECT_NEAR(c.xA - c.xB, 120, 1.5);
        EXPECT_NEAR(c.yA, c.yB, 1.5);
        EXPECT_DOUBLE_EQ(c.weight, 1.0);
        seen.emplace_back(c.xA, c.yA);
    }
    // Sorting brings equal positions together, which is what adjacent_find needs to see a keypoint
    // used twice.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()); // each a keypoint once
    std::vector<ControlPoint> none;
    KeypointList empty;
    guidedMatchPair(a, side(empty, 0), 0.01, none, presets);
    EXPECT_TRUE(none.empty());
}

std::unique_ptr<Keypoint> described(float x, float y, float value)
{
    auto k = std::make_unique<Keypoint>();
    k->x = x;
    k->y = y;
    // The array starts out as zeros, so two of these descriptors differ in their first number
    // only. Against a query of value 0, the value given here is the distance.
    k->descriptor = std::make_unique<float[]>(64);
    k->descriptor[0] = value;
    return k;
}

TEST(GuidedMatching, NearestInRadiusRatioRules)
{
    AlignmentPresets presets; // guided limit 0.34, ratio 0.79
    auto q = described(0, 0, 0.0f);
    struct Case
    {
        const char* what;
        std::vector<std::array<float, 3>> points; // x, y, descriptor value
        int index;
    };
    // The radius is 10. Only a keypoint inside it can be the match, while a second one counts out
    // to 100 px and up to a distance of 0.68. In the second case 0.3 / 0.35 = 0.86 exceeds the
    // ratio of 0.79, so the match is rejected. In the fourth, 0.3 / 0.31 would fail as well, but
    // 101 px is too far to count.
    const Case cases[] = {
        {"single near candidate, no ratio test", {{5, 0, 0.3f}}, 0},
        {"second far away, within twice the limit", {{5, 0, 0.3f}, {50, 0, 0.35f}}, -1},
        {"second too different to count", {{5, 0, 0.2f}, {50, 0, 0.7f}}, 0},
        {"beyond ten radii ignored", {{5, 0, 0.3f}, {101, 0, 0.31f}}, 0},
        {"a zero best with a second fails", {{5, 0, 0.0f}, {50, 0, 0.3f}}, -1},
        {"a worse near one does not become the second", {{5, 0, 0.0f}, {6, 0, 0.3f}}, 0},
        {"far keypoint is never the match", {{50, 0, 0.0f}}, -1},
    };
    for (const Case& c : cases) {
        KeypointList list;
        for (const auto& p : c.points)
            list.append(described(p[0], p[1], p[2]));
        EXPECT_EQ(nearestInRadius(*q, 0, 0, list, 10, presets).index, c.index) << c.what;
    }
}

TEST(GuidedMatching, CameraMappingOfTheSameParametersIsTheIdentity)
{
    ImageParams p;
    const ImageSize size{300, 200};
    const PixelMapping m = cameraMapping(p, size, p, size);
    double u = 0, v = 0;
    // The point lies off the centre (150, 100) in both directions, so a mapping that mirrored the
    // image would end at about (180, 120) and fail.
    ASSERT_TRUE(m(120, 80, u, v));
    EXPECT_NEAR(u, 120, 0.6);
    EXPECT_NEAR(v, 80, 0.6);
}

} // namespace
} // namespace norv
