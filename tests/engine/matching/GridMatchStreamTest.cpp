// The grid's matching taken as the views come (analysed in order, matched once their
// neighbours are there, their keypoints given up once no pair needs them) against the matching
// of the whole set at once: the same pairs in the same order, the same matches and points to the
// bit, however the views are handed over and on any number of workers.

#include "engine/matching/GridMatchStream.h"
#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace norv {
namespace {

using namespace QMMatching;
using namespace QMMatching::testing;

// The grid of the case at hand, row by row.
int rows = 0, columns = 0, views = 0;

// The eight cells around a view of the row-by-row grid, columns wrapping as a full turn does;
// -1 above the top and below the bottom row.
void neighboursOf(int image, int out[8])
{
    const int r = image / columns, c = image % columns;
    int e = 0;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
            if (dr == 0 && dc == 0)
                continue;
            const int rr = r + dr, cc = ((c + dc) % columns + columns) % columns;
            out[e++] = rr < 0 || rr >= rows ? -1 : rr * columns + cc;
        }
}

// Half-overlapping crops of one scene, detected once for each grid.
const std::vector<KeypointList>& gridKeypoints()
{
    static std::map<std::pair<int, int>, std::vector<KeypointList>> detected;
    std::vector<KeypointList>& lists = detected[{rows, columns}];
    if (lists.empty()) {
        const GreyImage scene = texturedScene(80 * (columns - 1) + 160, 60 * (rows - 1) + 120, 57);
        for (int i = 0; i < views; ++i)
            lists.push_back(hessianKeypoints(crop(scene, 80 * (i % columns), 60 * (i / columns), 160, 120)));
    }
    return lists;
}

struct GridRun
{
    GridRun() : lists(std::size_t(views))
    {
        rule.imageCount = views;
        rule.neighbours = neighboursOf;
        partners.resize(std::size_t(views));
        for (int i = 0; i < views; ++i) {
            int around[8];
            neighboursOf(i, around);
            for (int j : around)
                if (j >= 0 && j != i &&
                    std::find(partners[std::size_t(i)].begin(), partners[std::size_t(i)].end(), j) ==
                        partners[std::size_t(i)].end())
                    partners[std::size_t(i)].push_back(j);
        }
        for (KeypointList& l : lists) {
            MatchImageInfo m;
            m.keypoints = &l;
            m.width = 160;
            m.height = 120;
            m.hfov = 20;
            infos.push_back(m);
        }
    }
    void analyse(int i) { lists[std::size_t(i)].copyFrom(gridKeypoints()[std::size_t(i)]); }

    std::vector<KeypointList> lists;
    std::vector<MatchImageInfo> infos;
    std::vector<std::vector<int>> partners;
    PairGridRule rule;
    AlignmentPresets presets;
    MatchGraph graph;
};

void runWhole(GridRun& run, ThreadPool& pool)
{
    for (int i = 0; i < views; ++i)
        run.analyse(i);
    auto images = pointersTo(run.lists);
    matchImagePairs(run.presets, images, {}, {}, {}, pool, &run.partners);
    run.graph.matchPairs(run.infos, &run.rule, 40, false, run.presets, {}, {}, pool);
}

// A view the stream gave up reads as garbage from then on: any later read of its positions,
// descriptors or slots would change a pair.
void poison(KeypointList& list)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto& k : list.items) {
        k->x = k->y = k->orientation = nan;
        std::fill(k->descriptor.get(), k->descriptor.get() + floatDescriptorLength, nan);
        k->slots.release();
    }
}

// Returns how many views were given up before the last quarter was handed over.
int runStreamed(GridRun& run, ThreadPool& pool, int step)
{
    GridMatchStream stream(run.graph, run.presets, run.infos, &run.rule, run.partners, 40, false);
    int released = 0, early = 0;
    for (int first = 0; first < views; first += step) {
        if (first < views - views / 4)
            early = released;
        const int last = std::min(views, first + step);
        for (int i = first; i < last; ++i)
            run.analyse(i);
        stream.match(last, pool);
        std::vector<int> done;
        stream.pair(pool, done);
        for (int i : done) {
            EXPECT_LT(i, last);
            poison(run.lists[std::size_t(i)]);
        }
        released += int(done.size());
    }
    std::vector<int> done;
    stream.finish(pool, done);
    EXPECT_EQ(released + int(done.size()), views);
    return early;
}

bool samePoints(const std::vector<ControlPoint>& a, const std::vector<ControlPoint>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ControlPoint)) == 0);
}

// A tall grid, and a sequence round one row. With two partners a view, most pairs are made from
// their later view's table, long after the earlier view's first pair: a view given up too early
// would lose them. Round a row the first view is the last one's neighbour: it waits for the last,
// the others do not.
TEST(GridMatchStream, GivesTheWholeSetsPairsWhileHoldingABandOfViews)
{
    PrivatePool one(1), four(4);
    for (const auto& [r, c] : {std::pair{12, 4}, std::pair{1, 24}})
        for (int per : {6, 2}) {
            rows = r;
            columns = c;
            views = r * c;
            GridRun whole;
            whole.graph.partnersPerImage = per;
            runWhole(whole, one.pool);
            ASSERT_EQ(whole.graph.components.size(), 1u);
            EXPECT_GE(whole.graph.pairs.size(), std::size_t(views / 3));
            if (per == 6 && rows > 1) {
                // Every view of the grid is tied to its neighbours across and down.
                EXPECT_GE(whole.graph.pairs.size(), std::size_t(rows * (columns - 1) + (rows - 1) * columns));
                EXPECT_EQ(MatchGraph::imageCountOf(&whole.graph.components.front()), views);
            }
            for (ThreadPool* pool : {&one.pool, &four.pool})
                for (int step : {1, 5, columns, views}) {
                    SCOPED_TRACE(::testing::Message() << rows << " x " << columns << ", " << per
                                                      << " partners, views handed over " << step << " at a time, "
                                                      << (pool == &one.pool ? 1 : 4) << " workers");
                    GridRun streamed;
                    streamed.graph.partnersPerImage = per;
                    const int givenUp = runStreamed(streamed, *pool, step);
                    if (step <= views / 4) {
                        EXPECT_GE(givenUp, views / 3);
                    }
                    ASSERT_EQ(streamed.graph.pairs.size(), whole.graph.pairs.size());
                    for (std::size_t p = 0; p < whole.graph.pairs.size(); ++p) {
                        const ImagePair &a = *whole.graph.pairs[p], &b = *streamed.graph.pairs[p];
                        SCOPED_TRACE(::testing::Message() << "pair " << a.imageA << "-" << a.imageB);
                        EXPECT_EQ(b.imageA, a.imageA);
                        EXPECT_EQ(b.imageB, a.imageB);
                        EXPECT_TRUE(samePoints(b.matches, a.matches));
                        EXPECT_TRUE(samePoints(b.points, a.points));
                        EXPECT_EQ(b.matchedPointCount, a.matchedPointCount);
                        EXPECT_EQ(b.initialCount, a.initialCount);
                        EXPECT_EQ(b.insideCount, a.insideCount);
                    }
                    ASSERT_EQ(streamed.graph.components.size(), whole.graph.components.size());
                    for (std::size_t k = 0; k < whole.graph.components.size(); ++k) {
                        const auto& sa = whole.graph.components[k].pairs;
                        const auto& sb = streamed.graph.components[k].pairs;
                        ASSERT_EQ(sa.size(), sb.size());
                        for (std::size_t p = 0; p < sa.size(); ++p) {
                            EXPECT_EQ(sb[p]->imageA, sa[p]->imageA);
                            EXPECT_EQ(sb[p]->imageB, sa[p]->imageB);
                        }
                    }
                }
        }
}

} // namespace
} // namespace norv
