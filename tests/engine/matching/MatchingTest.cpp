#include "engine/matching/BinaryHashIndex.h"
#include "engine/matching/DescriptorKdTree.h"
#include "engine/matching/MatchCandidates.h"
#include "engine/matching/PairMatching.h"
#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::QMMatching {
namespace {

using namespace testing;

std::unique_ptr<Keypoint> keypointOf(int image)
{
    auto k = std::make_unique<Keypoint>();
    k->imageIndex = image;
    return k;
}

TEST(InsertMatchCandidate, KeepsOneEntryPerImageAndTracksTheRatio)
{
    auto a1 = keypointOf(1), a1b = keypointOf(1), b2 = keypointOf(2), c3 = keypointOf(3);
    MatchSlot list[2];
    EXPECT_TRUE(insertMatchCandidate(a1.get(), 0.3, list, 2));
    EXPECT_FALSE(insertMatchCandidate(a1.get(), 0.1, list, 2)); // already there
    // Same image, closer: replaces, ratio new / old.
    EXPECT_TRUE(insertMatchCandidate(a1b.get(), 0.2, list, 2));
    EXPECT_EQ(list[0].keypoint, a1b.get());
    EXPECT_DOUBLE_EQ(list[0].ratio, 0.2 / 0.3);
    // Same image, farther: the ratio rises to old / new when larger.
    EXPECT_FALSE(insertMatchCandidate(a1.get(), 0.25, list, 2));
    EXPECT_DOUBLE_EQ(list[0].ratio, 0.2 / 0.25);
    EXPECT_TRUE(insertMatchCandidate(b2.get(), 0.5, list, 2));
    EXPECT_EQ(list[1].imageIndex, 2);
    // Full: a third image displaces the farthest entry farther than itself.
    EXPECT_FALSE(insertMatchCandidate(c3.get(), 0.6, list, 2));
    EXPECT_TRUE(insertMatchCandidate(c3.get(), 0.4, list, 2));
    EXPECT_EQ(list[1].keypoint, c3.get());
    EXPECT_EQ(list[1].ratio, 0.0);
}

TEST(RatioAndCrossPasses, RatioAtTheLimitPassesAndFullListsDropTheirFarthest)
{
    KeypointList list;
    auto q = keypointOf(0);
    auto m1 = keypointOf(1), m2 = keypointOf(2), m3 = keypointOf(3);
    q->slots[0] = {m1.get(), 1, 0.2, 0.74};
    q->slots[1] = {m2.get(), 2, 0.3, 0.75};
    q->slots[2] = {m3.get(), 3, 0.3, 0.1};
    list.append(std::move(q));
    std::vector<KeypointList*> images{&list};
    crossInsertMatches(images, 3);
    EXPECT_FALSE(list[0].slots[0].empty());
    EXPECT_TRUE(list[0].slots[1].empty()); // first of the farthest
    EXPECT_FALSE(list[0].slots[2].empty());
    crossInsertMatches(images, 3); // not full any more: nothing changes
    EXPECT_FALSE(list[0].slots[2].empty());
    list[0].slots[1] = {m2.get(), 2, 0.3, 0.75};
    applyRatioFilter(images, 3, 0.74);
    EXPECT_FALSE(list[0].slots[0].empty());
    EXPECT_TRUE(list[0].slots[1].empty());
    // All distances equal: nothing to drop.
    list[0].slots[1] = {m2.get(), 2, 0.2, 0.0};
    list[0].slots[2] = {m3.get(), 3, 0.2, 0.0};
    crossInsertMatches(images, 3);
    EXPECT_FALSE(list[0].slots[1].empty());
}

// Keypoints with random unit descriptors in clusters, so near neighbours exist.
std::vector<std::unique_ptr<Keypoint>> randomDescriptors(int count, int images, unsigned seed)
{
    engineSrand(seed);
    std::vector<std::unique_ptr<Keypoint>> out;
    std::vector<float> centre(64);
    for (int i = 0; i < count; ++i) {
        if (i % images == 0)
            for (float& c : centre)
                c = float(engineRand() % 2001 - 1000) / 1000.0f;
        auto k = keypointOf(i % images);
        k->descriptor = std::make_unique<float[]>(64);
        float len = 0;
        for (int d = 0; d < 64; ++d) {
            k->descriptor[d] = centre[std::size_t(d)] + float(engineRand() % 201 - 100) / 1000.0f;
            len += k->descriptor[d] * k->descriptor[d];
        }
        for (int d = 0; d < 64; ++d)
            k->descriptor[d] /= std::sqrt(len);
        out.push_back(std::move(k));
    }
    return out;
}

TEST(DescriptorKdTree, SingleLeafAndOwnImage)
{
    auto k = keypointOf(0);
    k->descriptor = std::make_unique<float[]>(64);
    std::vector<Keypoint*> items{k.get()};
    DescriptorKdTree tree(0.74);
    tree.build(items);
    EXPECT_EQ(tree.root(), nullptr); // the tree is that one leaf
    EXPECT_EQ(tree.leafKeypoint(0), k.get());
    Keypoint q;
    q.descriptor = std::make_unique<float[]>(64);
    MatchSlot c[1];
    tree.search(q, c, 1, 0, 1.0, 10);
    EXPECT_TRUE(c[0].empty());
    tree.search(q, c, 1, 1, 1.0, 10);
    EXPECT_EQ(c[0].keypoint, k.get());
}

TEST(DescriptorKdTree, SplitsAtTheMedianAndIsTheSameEveryTimeAndOnAnyPool)
{
    auto keys = randomDescriptors(301, 3, 5);
    std::vector<Keypoint*> a, b;
    for (auto& k : keys)
        a.push_back(k.get());
    b = a;
    const std::vector<Keypoint*> given = a;
    DescriptorKdTree t1(0.74), t2(0.74);
    t1.build(a);
    engineSrand(999); // the caller's generator state does not matter
    t2.build(b);
    EXPECT_EQ(a, b);
    // Subtrees built on workers: the same order of keypoints and the same 300 inner nodes.
    for (int workers : {1, 2, 7}) {
        SCOPED_TRACE(workers);
        PrivatePool pool(workers);
        std::vector<Keypoint*> c = given;
        DescriptorKdTree t3(0.74);
        t3.build(c, &pool.pool);
        EXPECT_EQ(c, a);
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(t3.root()[i].split, t1.root()[i].split) << i;
            EXPECT_EQ(t3.root()[i].shape, t1.root()[i].shape) << i;
        }
    }
    const int dim = t1.dimensionRanking()[0]; // the root splits the most varied dimension
    int below = 0;
    for (Keypoint* k : a)
        below += k->descriptor[dim] < t1.root()->split;
    // The children only reorder within their halves: the root's halves stay split at the median.
    const float split = float(t1.root()->split);
    for (int i = 0; i < 301; ++i) {
        if (i < 150)
            EXPECT_LE(a[std::size_t(i)]->descriptor[dim], split);
        else
            EXPECT_GE(a[std::size_t(i)]->descriptor[dim], split);
    }
    EXPECT_LE(below, 150);
}

TEST(DescriptorKdTree, RecallAgainstBruteForce)
{
    auto keys = randomDescriptors(3000, 4, 17);
    std::vector<Keypoint*> items;
    for (auto& k : keys)
        items.push_back(k.get());
    DescriptorKdTree tree(0.74);
    tree.build(items);
    int found = 0, queries = 0;
    for (int i = 0; i < 3000; i += 7) {
        const Keypoint& q = *keys[std::size_t(i)];
        Keypoint* best = nullptr;
        float bestD = 1e9f;
        for (auto& k : keys)
            if (k->imageIndex != q.imageIndex) {
                const float d = descriptorDistance(q.descriptor.get(), k->descriptor.get());
                if (d < bestD) {
                    bestD = d;
                    best = k.get();
                }
            }
        MatchSlot c[3];
        tree.search(q, c, 3, q.imageIndex, 10.0, 240);
        ++queries;
        for (const MatchSlot& s : c)
            found += s.keypoint == best;
    }
    // Approximate search with 8 % of the points as budget.
    EXPECT_GT(double(found) / queries, 0.9) << found << " of " << queries;
}

// With every leaf in the budget, a radius that prunes nothing and a slot for every other image,
// the search must leave exactly what offering every keypoint would: the same neighbours, the same
// distance bits and the same ratios. The shortcuts of the search (distance scans cut short,
// a radius kept until the list changes, descents walked ahead) may skip work, never a result.
TEST(DescriptorKdTree, ExhaustiveSearchEqualsOfferingEveryKeypoint)
{
    constexpr int images = 5;
    auto keys = randomDescriptors(1500, images, 23);
    std::vector<Keypoint*> items;
    for (auto& k : keys)
        items.push_back(k.get());
    DescriptorKdTree tree(1e-9); // the radius is the farthest candidate / 1e-9: nothing pruned
    tree.build(items);
    for (int i = 0; i < 1500; i += 11) {
        SCOPED_TRACE(i);
        const Keypoint& q = *keys[std::size_t(i)];
        MatchSlot expected[images - 1];
        for (auto& k : keys)
            if (k->imageIndex != q.imageIndex)
                insertMatchCandidate(k.get(), double(descriptorDistance(q.descriptor.get(), k->descriptor.get())),
                                     expected, images - 1);
        MatchSlot found[images - 1];
        tree.search(q, found, images - 1, q.imageIndex, 1e9, 1500);
        // One entry per image in both lists; the slot order follows the offer order.
        for (const MatchSlot& e : expected) {
            const MatchSlot* f = std::find_if(std::begin(found), std::end(found),
                                              [&](const MatchSlot& s) { return s.imageIndex == e.imageIndex; });
            ASSERT_NE(f, std::end(found)) << "image " << e.imageIndex;
            EXPECT_EQ(f->keypoint, e.keypoint);
            EXPECT_EQ(f->distance, e.distance);
            EXPECT_EQ(f->ratio, e.ratio);
        }
    }
}
TEST(BinaryHashIndex, ProbeMasksAndKeyBits)
{
    const auto& masks = BinaryHashIndex::probeMasks();
    ASSERT_EQ(masks.size(), 211u);
    EXPECT_EQ(masks[0], 0u);
    EXPECT_EQ(masks[1], 1u << 19);
    EXPECT_EQ(masks[2], (1u << 19) | (1u << 18));
    EXPECT_EQ(masks[20], (1u << 19) | 1u);
    EXPECT_EQ(masks[21], 1u << 18);
    EXPECT_EQ(masks[210], 1u);
    std::uint8_t d[32] = {};
    d[2] = 0x08;  // bit 19: last key bit of table 0, first of table 1
    d[31] = 0x80; // bit 255: beyond table 11 (bits 209..228)
    EXPECT_EQ(BinaryHashIndex::keyOf(d, 0), 1u << 19);
    EXPECT_EQ(BinaryHashIndex::keyOf(d, 1), 1u);
    EXPECT_EQ(BinaryHashIndex::keyOf(d, 11), 0u);
}

std::unique_ptr<Keypoint> binaryKeypoint(int image, const std::uint8_t* bytes, int flipBits)
{
    auto k = keypointOf(image);
    k->binaryDescriptor = std::make_unique<std::uint8_t[]>(32);
    std::memcpy(k->binaryDescriptor.get(), bytes, 32);
    for (int b = 0; b < flipBits; ++b) {
        const int bit = (b * 37) % 256;
        k->binaryDescriptor[std::size_t(bit / 8)] ^= std::uint8_t(1u << (bit % 8));
    }
    return k;
}

TEST(BinaryHashIndex, FindsNeighboursOfOtherImagesOnceWithinTheLimit)
{
    std::uint8_t base[32];
    engineSrand(3);
    for (auto& b : base)
        b = std::uint8_t(engineRand());
    std::vector<std::unique_ptr<Keypoint>> keys;
    keys.push_back(binaryKeypoint(0, base, 0));  // the query
    keys.push_back(binaryKeypoint(0, base, 1));  // own image: never found
    keys.push_back(binaryKeypoint(1, base, 3));
    keys.push_back(binaryKeypoint(2, base, 10)); // exactly the limit
    keys.push_back(binaryKeypoint(2, base, 11)); // beyond it
    std::vector<Keypoint*> items;
    for (auto& k : keys)
        items.push_back(k.get());
    BinaryHashIndex index;
    index.build(items);
    int indices[4] = {-1, -1, -1, -1}, distances[4] = {257, 257, 257, 257};
    index.query(*keys[0], 10, indices, distances, 4);
    std::vector<std::pair<int, int>> found;
    for (int e = 0; e < 4; ++e)
        if (indices[e] >= 0)
            found.emplace_back(indices[e], distances[e]);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{2, 3}, {3, 10}}));
    // Into the slots only below the limit.
    matchBinaryNeighbours(10, items, 2);
    EXPECT_EQ(keys[0]->slots[0].keypoint, keys[2].get());
    EXPECT_TRUE(keys[0]->slots[1].empty());
}

struct MatchedScene
{
    std::vector<KeypointList> lists;
    int shiftX = 0;
};

// Two crops of one scene, 90 pixels apart.
MatchedScene twoCrops(bool corners)
{
    const GreyImage scene = texturedScene(420, 260, 31);
    MatchedScene m;
    m.shiftX = 90;
    const GreyImage a = crop(scene, 0, 0, 300, 260);
    const GreyImage b = crop(scene, 90, 0, 300, 260);
    m.lists.push_back(corners ? cornerKeypoints(a) : hessianKeypoints(a));
    m.lists.push_back(corners ? cornerKeypoints(b) : hessianKeypoints(b));
    return m;
}

void expectMostMatchesAgree(MatchedScene& m, double fraction)
{
    int matches = 0, good = 0;
    for (const auto& k : m.lists[0].items)
        for (const MatchSlot& s : k->slots)
            if (!s.empty()) {
                EXPECT_EQ(s.imageIndex, 1);
                ++matches;
                // Corner positions are as coarse as their pyramid level.
                const float tolerance = 2.0f * std::pow(1.33f, float(std::max(k->level, s.keypoint->level)));
                good += std::fabs(s.keypoint->x + float(m.shiftX) - k->x) < tolerance &&
                        std::fabs(s.keypoint->y - k->y) < tolerance;
            }
    EXPECT_GT(matches, 40);
    EXPECT_GT(good, matches * fraction) << good << " of " << matches;
}

TEST(MatchImagePairs, FloatPathMatchesOverlappingImages)
{
    MatchedScene m = twoCrops(false);
    auto images = pointersTo(m.lists);
    double lastProgress = -1;
    matchImagePairs(AlignmentPresets{}, images, {}, MatchProgressRange{0.25, 0.7, 1.0},
                    [&](double f) { lastProgress = f; });
    expectMostMatchesAgree(m, 0.9);
    EXPECT_NEAR(lastProgress, 0.7, 1e-9);
}

TEST(MatchImagePairs, BinaryPathMatchesOverlappingImages)
{
    MatchedScene m = twoCrops(true);
    auto images = pointersTo(m.lists);
    matchImagePairs(AlignmentPresets{}, images, {}, {}, {});
    // Binary descriptors with their looser ratio limit leave more for RANSAC to remove.
    expectMostMatchesAgree(m, 0.8);
}

TEST(MatchImagePairs, MaskedAndOutsideRegionKeypointsTakeNoPartInTheFloatPath)
{
    MatchedScene m = twoCrops(false);
    for (auto& k : m.lists[1].items)
        k->masked = k->x < 100 ? 1 : 0;
    auto images = pointersTo(m.lists);
    const std::vector<ImageRegion> regions{{0, 0, 300, 130}, {0, 0, 300, 260}};
    matchImagePairs(AlignmentPresets{}, images, regions, {}, {});
    int matches = 0;
    for (const auto& k : m.lists[0].items)
        for (const MatchSlot& s : k->slots)
            if (!s.empty()) {
                ++matches;
                EXPECT_LT(k->y, 130.0f);
                EXPECT_FALSE(s.keypoint->masked);
            }
    EXPECT_GT(matches, 5);
}

TEST(MatchImagePairs, FullyMaskedImagesMatchNothingOnEitherPath)
{
    for (bool corners : {false, true}) {
        MatchedScene m = twoCrops(corners);
        for (auto& k : m.lists[1].items)
            k->masked = 1;
        auto images = pointersTo(m.lists);
        matchImagePairs(AlignmentPresets{}, images, {}, {}, {});
        for (const KeypointList& l : m.lists)
            for (const auto& k : l.items)
                for (const MatchSlot& s : k->slots)
                    EXPECT_TRUE(s.empty()) << corners;
    }
}

TEST(MatchImagePairs, FewerThanTwoImagesOnlyResetsTheSlots)
{
    MatchedScene m = twoCrops(false);
    m.lists.pop_back();
    m.lists[0][0].slots[0].imageIndex = 5;
    m.lists[0][0].imageIndex = 9;
    auto images = pointersTo(m.lists);
    matchImagePairs(AlignmentPresets{}, images, {}, {}, {});
    EXPECT_EQ(m.lists[0][0].slots[0].imageIndex, -1);
    EXPECT_EQ(m.lists[0][0].imageIndex, 0);
}

// Four crops along a strip; the slots of every keypoint, as (image, index, distance, ratio).
std::vector<std::tuple<int, int, double, double>> stripMatches(bool corners, ThreadPool& pool,
                                                               const std::vector<std::vector<int>>* partners = nullptr)
{
    // Detection is single-threaded; detect once and match fresh copies.
    static const auto detected = [] {
        const GreyImage scene = texturedScene(600, 200, 41);
        std::vector<std::vector<KeypointList>> byKind(2);
        for (int i = 0; i < 4; ++i) {
            const GreyImage g = crop(scene, 100 * i, 0, 300, 200);
            byKind[0].push_back(hessianKeypoints(g));
            byKind[1].push_back(cornerKeypoints(g));
        }
        return byKind;
    }();
    std::vector<KeypointList> lists(4);
    for (int i = 0; i < 4; ++i)
        lists[std::size_t(i)].copyFrom(detected[corners ? 1 : 0][std::size_t(i)]);
    auto images = pointersTo(lists);
    matchImagePairs(AlignmentPresets{}, images, {}, {}, {}, pool, partners);
    std::vector<std::tuple<int, int, double, double>> out;
    for (const KeypointList& l : lists)
        for (const auto& k : l.items)
            for (const MatchSlot& s : k->slots) {
                int index = -1;
                if (s.keypoint)
                    for (int j = 0; j < lists[std::size_t(s.imageIndex)].size(); ++j)
                        if (lists[std::size_t(s.imageIndex)].at(j) == s.keypoint)
                            index = j;
                out.emplace_back(s.imageIndex, index, s.keypoint ? s.distance : 0.0, s.keypoint ? s.ratio : 0.0);
            }
    return out;
}

TEST(MatchImagePairs, ResultsDoNotDependOnTheNumberOfWorkers)
{
    for (bool corners : {false, true}) {
        PrivatePool one(1), two(2), seven(7);
        const auto a = stripMatches(corners, one.pool);
        EXPECT_EQ(a, stripMatches(corners, two.pool)) << corners;
        EXPECT_EQ(a, stripMatches(corners, seven.pool)) << corners;
    }
}

// Partners, as a shooting grid names them, are all an image is matched against: along the strip
// each crop overlaps the next but one too, and without partners matches it; with its neighbours
// as partners it matches them as well as before and nothing else, on any number of workers.
TEST(MatchImagePairs, PartnersAreTheOnlyImagesMatched)
{
    PrivatePool one(1), seven(7);
    const std::vector<std::vector<int>> chain{{1}, {0, 2}, {1, 3}, {2}};
    const auto all = stripMatches(false, one.pool);
    const auto neighbours = stripMatches(false, one.pool, &chain);
    EXPECT_EQ(neighbours, stripMatches(false, seven.pool, &chain));
    // The slots come four to a keypoint, in image order: keypoint k's are 4k .. 4k + 3.
    const auto countInto = [](const std::vector<std::tuple<int, int, double, double>>& slots, int from, int into,
                              const std::vector<int>& keypointsPerImage) {
        int count = 0, first = 0;
        for (int i = 0; i < from; ++i) first += 4 * keypointsPerImage[std::size_t(i)];
        for (int e = first; e < first + 4 * keypointsPerImage[std::size_t(from)]; ++e)
            count += std::get<0>(slots[std::size_t(e)]) == into;
        return count;
    };
    std::vector<int> sizes;
    {
        const GreyImage scene = texturedScene(600, 200, 41);
        for (int i = 0; i < 4; ++i) sizes.push_back(hessianKeypoints(crop(scene, 100 * i, 0, 300, 200)).size());
    }
    ASSERT_EQ(all.size(), neighbours.size());
    EXPECT_GT(countInto(all, 0, 2, sizes), 0);
    for (int from = 0; from < 4; ++from)
        for (int into = 0; into < 4; ++into) {
            const bool partner = std::find(chain[std::size_t(from)].begin(), chain[std::size_t(from)].end(), into) !=
                                 chain[std::size_t(from)].end();
            if (!partner) {
                EXPECT_EQ(countInto(neighbours, from, into, sizes), 0) << from << " into " << into;
            }
        }
    EXPECT_GE(countInto(neighbours, 0, 1, sizes), countInto(all, 0, 1, sizes));
    EXPECT_GT(countInto(neighbours, 0, 1, sizes), 40);
}

TEST(DownweightSky, SkyBlueAreasLowerTheWeight)
{
    // 20 x 10 working image for a 40 x 20 loaded image: left half sky blue, right half grey.
    std::vector<std::uint8_t> bgr(20 * 10 * 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint8_t* p = &bgr[std::size_t((y * 20 + x) * 3)];
            if (x < 10) {
                p[0] = 230; // blue
                p[1] = 170;
                p[2] = 120;
            } else {
                p[0] = p[1] = p[2] = 140;
            }
        }
    KeypointList list;
    for (float x : {6.0f, 34.0f}) {
        auto k = std::make_unique<Keypoint>();
        k->x = x;
        k->y = 10;
        list.append(std::move(k));
    }
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < 10; ++y) rows.push_back(bgr.data() + y * 60);
    downweightSkyKeypoints(AlignmentPresets{}, list, 40, 20, PixelView{rows.data(), 20, 10});
    EXPECT_FLOAT_EQ(list[0].weight, 0.06f);
    EXPECT_FLOAT_EQ(list[1].weight, 0.5f);
}

} // namespace
} // namespace norv::QMMatching
