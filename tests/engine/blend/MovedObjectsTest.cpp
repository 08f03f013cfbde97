#include "SeamTestSupport.h"

#include "engine/blend/MovedObjects.h"
#include "engine/blend/SeamOptimizer.h"

#include <gtest/gtest.h>

#include <random>

using namespace seamtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A canvas 40 x 12: the first image alone in columns 0..9, both in 10..29, the second alone in
// 30..39; cores are filled rectangles [x0, x1) x [y0, y1) of clear disagreement.
struct Rect
{
    int x0, y0, x1, y1;
};

struct Case
{
    const char* name;
    std::vector<Rect> cores;
    std::uint8_t claimedAs[2]; // the codes the claim leaves at the first two cores' centres
    std::size_t objects;
    // How the shots of the panorama rank over the overlap: from column `split` on the second
    // side's shot against the first's by `right`, before it by `left`: 1 outranks (a row's middle
    // shot, overlapping twice what an end shot does), -1 is outranked, 0 alike (a pair), 2 nearly
    // alike (a row's two middle shots).
    int split = 0, left = 0, right = 0;
    // Where the first side shows what two of its shots agreed on when they were blended.
    std::vector<Rect> seen = {};
};

constexpr int W = 40, H = 12;

std::uint8_t at(StreamImage& image, int x, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    return pin.data()[x];
}

// Each object is claimed for one side whole, all for one side (one moment): the side the
// objects that run up to a part only one image covers need most, by their clear pixels, else the
// side they lie nearer. An object across the other side's edge comes whole from its own side; one
// at both sides' parts is left to the seam, and does not stop the rest being claimed, unless objects run into
// each side's part and one into both (parallax everywhere); a core too small is noise. Where the
// sides' shots rank apart (a row's middle shot against its ends), each object comes from the
// side whose shot ranks higher over it, whichever side the moment would have chosen.
TEST(MovedObjects, ClaimsEveryObjectWholeForOneMoment)
{
    constexpr std::uint8_t F = SeamCode::firstOnly, S = SeamCode::secondOnly, B = SeamCode::both;
    const Case cases[] = {
        // Two copies of a walker nearer the first image's part: both the first's.
        {"two free copies", {{14, 2, 18, 8}, {21, 2, 24, 8}}, {F, F}, 2},
        // The same mirrored, nearer the second's part: both the second's.
        {"two free copies mirrored", {{16, 2, 19, 8}, {22, 2, 26, 8}}, {S, S}, 2},
        // A copy straddling the second's part decides for the free one too, though it lies
        // nearer the first's.
        {"a copy from the second's edge", {{14, 2, 18, 8}, {26, 2, 30, 8}}, {S, S}, 2},
        // Two pixels apart, within the clearance of each other: still two objects.
        {"close copies", {{14, 2, 18, 8}, {20, 2, 23, 8}}, {F, F}, 2},
        // One across each side's edge: each can only be whole from its own side, and is, rather
        // than cut (a car that crossed the whole overlap).
        {"copies from both edges", {{10, 2, 14, 8}, {26, 1, 30, 9}}, {F, S}, 2},
        // A car's two copies each touching a side's edge with only a tail (a wheel on dark
        // ground): comparable in size, each is a copy across its edge, whole from its own side.
        {"a car's copies touching both edges", {{13, 2, 21, 6}, {22, 2, 27, 6}, {12, 5, 13, 6}, {27, 5, 28, 6}}, {F, S}, 2},
        // A car that crossed the whole overlap, its copy across the second's edge with a front
        // wheel apart from the body (a dark tyre on dark ground): the copy from the first's edge
        // is the larger and decides the moment, and the wheel inside the other copy's box comes
        // with that copy from the second, not from the first, which would cut it out.
        {"a car's wheel apart from its copy across the second's edge",
         {{10, 1, 17, 7}, {23, 7, 27, 10}, {22, 1, 30, 5}, {28, 5, 30, 9}}, {F, S}, 3},
        // A copy from the first's edge and a speck of foliage at the second's: the copy
        // decides, and the free copy is still claimed.
        {"a speck at the other edge", {{10, 2, 14, 8}, {18, 2, 21, 8}, {27, 8, 30, 12}}, {F, F}, 3},
        // A band across the whole overlap (a sky one shot clipped) is left to the seam and the
        // copies below it are still claimed.
        {"a band above two copies", {{16, 3, 19, 8}, {22, 3, 26, 8}, {10, 0, 30, 2}}, {S, S}, 3},
        // The band, and copies from both edges besides: disagreement into every part, as a
        // near scene seen with parallax shows, and nothing is claimed.
        {"a band and copies from both edges", {{10, 3, 14, 8}, {26, 3, 30, 9}, {10, 0, 30, 2}}, {B, B}, 3},
        // Fewer than a dozen pixels: left to the seam.
        {"noise", {{14, 2, 17, 5}, {14, 2, 17, 5}}, {B, B}, 1},
        // Across the whole overlap: cannot be whole from either side.
        {"spanning", {{10, 4, 30, 8}, {10, 4, 30, 8}}, {B, B}, 1},
        // The copies nearer the first's part, but the second is the middle shot of a row: both
        // the second's, the moment of the shot that sees the most.
        {"two free copies, the second shot ranking higher", {{14, 2, 18, 8}, {21, 2, 24, 8}}, {S, S}, 2, 0, 1, 1},
        // The composite shows two shots, the one on the left outranking the group's shot, the
        // one on the right outranked: each copy from the shot that ranks higher over it.
        {"copies over two shots of the composite", {{14, 2, 18, 8}, {21, 2, 24, 8}}, {F, S}, 2, 20, -1, 1},
        // A copy straddling the second's edge, where the first's shot ranks higher: the
        // straddling one, which the first cannot hide, is the second's whole, and so is the free
        // copy beside it between the same two shots (the first's would show the walker twice).
        {"a copy from the second's edge, the first ranking higher", {{14, 2, 18, 8}, {26, 2, 30, 8}}, {S, S}, 2, 0, -1, -1},
        // The second's shot ranks a few hundredths above the first's, as a row's two middle
        // shots do: alike, and the moment decides (the copies lie nearer the first's part).
        {"two free copies, the shots ranking nearly alike", {{14, 2, 18, 8}, {21, 2, 24, 8}}, {F, F}, 2, 0, 2, 2},
        // A copy whose faint tail alone touches the second's part (1 of its 43 clear pixels),
        // where the first ranks higher: the first's, whole, like the other copy.
        {"a copy touching the second's edge with a fringe", {{14, 2, 18, 8}, {20, 2, 27, 8}, {27, 4, 28, 5}}, {F, F}, 2, 0, -1, -1},
        // A broad patch the shots' levels part on touches the second's part with a short tail
        // (6 of its 90 clear pixels), where the first ranks higher: the patch is the second's
        // whole, and the free copy still the first's (a patch like that made a row's outer shot
        // show its person over the middle shot, which showed the place empty).
        {"a broad patch touching the second's edge beside a copy", {{13, 2, 17, 8}, {20, 0, 27, 12}, {27, 5, 30, 7}}, {F, S}, 2, 0, -1, -1},
        // A thing that stood still whose outline the fit leaves a fraction of a pixel apart runs
        // across the second's edge with a short tail (6 of its 56 clear pixels, as a painted
        // rocket's outline did), where the first ranks higher: no copy cut by the edge, which runs
        // along it with its whole width, so the pair is not bound to the moment, and the free copy
        // still follows the ranks (bound, the first shot's copy showed beside the ranked one's).
        {"an outline across the second's edge beside a copy", {{14, 2, 18, 8}, {20, 0, 26, 8}, {26, 3, 30, 5}}, {F, S}, 2, 0, -1, -1},
        // A band across the whole overlap (a sky one shot clipped) is left to the seam whatever
        // the ranks, and the copies below it still follow them.
        {"a band above copies over two shots", {{14, 3, 18, 8}, {22, 3, 26, 8}, {10, 0, 30, 2}}, {F, S}, 3, 20, -1, 1},
        // Two rows of two, the shots ranking alike: the copies nearer the second's part, where the
        // second copy's place is one the first side's shots agreed on: the second holds that copy,
        // and the first shows its place empty, against the moment (which would show the second's
        // copy beside the first's, each seam of the grid having taken its own group's).
        {"a copy where the shots before agreed", {{16, 2, 19, 8}, {22, 2, 26, 8}}, {S, F}, 2, 0, 0, 0, {{21, 0, 27, 9}}},
        // Only part of a copy's place agreed on (its lower half, the rest a clipped band the
        // shots before disagreed on too): still the first's; a speck of it is not.
        {"a copy half on a place agreed on", {{16, 2, 19, 8}, {22, 2, 26, 8}}, {S, F}, 2, 0, 0, 0, {{22, 5, 26, 8}}},
        {"a copy with a speck agreed on", {{16, 2, 19, 8}, {22, 2, 26, 8}}, {S, S}, 2, 0, 0, 0, {{22, 7, 23, 8}}},
        // Disagreement into every part claims nothing, but the copy whose place the shots before
        // agreed on is still the first's.
        {"a copy agreed on beside a band and copies from both edges", {{22, 3, 25, 8}, {10, 3, 14, 8}, {26, 3, 30, 9}, {10, 0, 30, 2}}, {F, B}, 4, 0, 0, 0, {{21, 2, 26, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes codes(std::size_t(W) * H), core(std::size_t(W) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) codes[std::size_t(y) * W + x] = x < 10 ? F : x < 30 ? B : S;
        for (const Rect& r : c.cores)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) core[std::size_t(y) * W + x] = 1;
        auto mask = grayImage(W, H, codes);
        auto cost = grayImage(W, H, 17);
        MovedObjects moved;
        Bytes seen;
        if (!c.seen.empty()) seen.assign(core.size(), 0);
        for (const Rect& r : c.seen)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) seen[std::size_t(y) * W + x] = 1;
        moved.find(core, core, W, H, 2, OverlapRect{0, 0, W, H}, *mask, seen);
        EXPECT_EQ(moved.objects().size(), c.objects);
        MovedObjects::ShotRanks ranks;
        if (c.left || c.right)
            ranks = [&c](int, int x0, int count, std::int64_t* first, std::int64_t* second) {
                for (int i = 0; i < count; ++i) {
                    const int d = x0 + i < c.split ? c.left : c.right;
                    first[i] = 1000;
                    second[i] = d == 1 ? 2000 : d == -1 ? 500 : d == 2 ? 1030 : 1000;
                }
            };
        moved.claim(*mask, *cost, ranks);
        for (std::size_t k = 0; k < 2; ++k) {
            const Rect& r = c.cores[k];
            const int x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
            EXPECT_EQ(at(*mask, x, y), c.claimedAs[k]) << "core " << k;
            EXPECT_EQ(at(*cost, x, y), c.claimedAs[k] == B ? 17 : 255) << "core " << k;
        }
        // The clearance is claimed with the object, and nothing beyond it.
        if (c.claimedAs[0] != B) {
            const Rect& r = c.cores[0];
            EXPECT_EQ(at(*mask, r.x0 - 3, (r.y0 + r.y1) / 2), c.claimedAs[0]);
            EXPECT_EQ(at(*mask, r.x0, r.y1 + 2), c.claimedAs[0]);
            EXPECT_EQ(at(*mask, r.x0, r.y1 + 3), B) << "a pixel beyond the clearance was claimed";
        }
    }
}

// Two rows of two: each copy of a walker lies in its own shot and the next, so every seam has a
// copy on each side and each seam's moment shows another copy beside the one shown before. Once
// a seam of the run has shown a copy, the free upright objects of the seams after come from the
// side that sees their place as its surroundings: the other holds the copy. A run's first seam
// (a pair's only one) still shows the moment, beside a copy a shot's edge forces whole too.
TEST(MovedObjects, FreeCopiesComeFromTheSideThatSeesThePlaceEmptyOnceACopyIsShown)
{
    constexpr std::uint8_t F = SeamCode::firstOnly, S = SeamCode::secondOnly;
    struct Copy
    {
        Rect core;
        int holder;          // the side whose image shows the copy: 1 the first, 0 the second
        std::uint8_t claimedAs;
    };
    struct Seam
    {
        const char* name;
        std::vector<Copy> copies;
    };
    // In one run, in order.
    const Seam seams[] = {
        // The run's first: the copy across the first's edge decides the moment, and the free
        // copy follows it (taken from the other side, a car's rear upright beside its body left
        // a ghost).
        {"the first seam, a forced copy beside a free one", {{{10, 2, 14, 8}, 1, F}, {{21, 2, 24, 8}, 1, F}}},
        // A copy across the first's edge, whole from the first; the free one the first also
        // shows comes from the second, which sees the place empty (the moment took the first's).
        {"a forced copy beside a free one", {{{10, 2, 14, 8}, 1, F}, {{21, 2, 24, 8}, 1, S}}},
        // After a seam that showed a copy: each free copy from the side without it.
        {"free copies after one shown", {{{14, 2, 18, 8}, 0, F}, {{21, 2, 24, 8}, 1, S}}},
        // A car's copy, wider than tall, keeps the moment: its pale parts come apart from its
        // body, and turned alone the body was left out beside its rear.
        {"a car's copy after one shown", {{{14, 4, 26, 7}, 1, F}}},
    };
    MovedObjects moved;
    moved.beginRun();
    for (const Seam& seam : seams) {
        SCOPED_TRACE(seam.name);
        Bytes codes(std::size_t(W) * H), core(std::size_t(W) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) codes[std::size_t(y) * W + x] = x < 10 ? F : x < 30 ? SeamCode::both : S;
        for (const Copy& c : seam.copies)
            for (int y = c.core.y0; y < c.core.y1; ++y)
                for (int x = c.core.x0; x < c.core.x1; ++x) core[std::size_t(y) * W + x] = 1;
        auto mask = grayImage(W, H, codes);
        auto cost = grayImage(W, H, 17);
        moved.find(core, core, W, H, 2, OverlapRect{0, 0, W, H}, *mask);
        // A dark figure on a plain ground, a stop apart between the sides.
        moved.weigh([&seam](int y, int x0, int count, float* first, float* second) {
            for (int i = 0; i < count; ++i) {
                first[i] = 0.5f, second[i] = 0.25f;
                for (const Copy& c : seam.copies)
                    if (x0 + i >= c.core.x0 && x0 + i < c.core.x1 && y >= c.core.y0 && y < c.core.y1)
                        (c.holder ? first[i] : second[i]) *= 0.15f;
            }
        });
        moved.claim(*mask, *cost);
        for (std::size_t k = 0; k < seam.copies.size(); ++k) {
            const Rect& r = seam.copies[k].core;
            EXPECT_EQ(at(*mask, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2), seam.copies[k].claimedAs) << "copy " << k;
        }
    }
}

// The objects as a search through the whole box finds them: distances to each side's own part
// by a breadth-first walk over every pixel, labels and clearance by the same walks as the maps'
// own, all held over the box at once.
std::vector<MovedObjects::Object> wholeBoxObjects(const Bytes& core, const Bytes& faint, const Bytes& code, int w,
                                                 int h, int clearance)
{
    using Object = MovedObjects::Object;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    auto neighbours = [w, h](int i, auto&& visit) {
        const int x = i % w, y = i / w;
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - w);
        if (y + 1 < h) visit(i + w);
    };
    auto distanceTo = [&](std::uint8_t only) {
        std::vector<int> d(n, -1), queue;
        for (std::size_t i = 0; i < n; ++i)
            if (code[i] == only) d[i] = 0, queue.push_back(int(i));
        for (std::size_t head = 0; head < queue.size(); ++head)
            neighbours(queue[head], [&](int j) {
                if (d[std::size_t(j)] < 0) d[std::size_t(j)] = d[std::size_t(queue[head])] + 1, queue.push_back(j);
            });
        return d;
    };
    const std::vector<int> toFirst = distanceTo(SeamCode::firstOnly), toSecond = distanceTo(SeamCode::secondOnly);
    auto inside = [&](int i) { return code[std::size_t(i)] == SeamCode::both; };
    std::vector<int> label(n, 0), step(n, -1), front;
    std::vector<Object> found;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (label[seed] || !core[seed] || !inside(int(seed))) continue;
        const int id = int(found.size()) + 1;
        bool first = false, second = false;
        std::vector<int> members, stack{int(seed)};
        label[seed] = id;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            members.push_back(i);
            first = first || (toFirst[std::size_t(i)] >= 0 && toFirst[std::size_t(i)] <= 3);
            second = second || (toSecond[std::size_t(i)] >= 0 && toSecond[std::size_t(i)] <= 3);
            neighbours(i, [&](int j) {
                if (!label[std::size_t(j)] && core[std::size_t(j)] && inside(j)) label[std::size_t(j)] = id, stack.push_back(j);
            });
        }
        Object o;
        o.core = std::int64_t(members.size());
        o.kept = members.size() >= 12;
        for (const int i : members)
            if (!o.kept) label[std::size_t(i)] = -1;
        if (o.kept) front.insert(front.end(), members.begin(), members.end());
        o.reach = first && second ? MovedObjects::Reach::both
                  : first         ? MovedObjects::Reach::first
                  : second        ? MovedObjects::Reach::second
                                  : MovedObjects::Reach::free;
        found.push_back(o);
    }
    for (std::size_t head = 0; head < front.size(); ++head)
        neighbours(front[head], [&](int j) {
            if (label[std::size_t(j)] <= 0 && faint[std::size_t(j)] && inside(j))
                label[std::size_t(j)] = label[std::size_t(front[head])], front.push_back(j);
        });
    for (const int i : front) step[std::size_t(i)] = 0;
    for (std::size_t head = 0; head < front.size(); ++head) {
        const int i = front[head];
        if (step[std::size_t(i)] >= clearance + 1) continue;
        neighbours(i, [&](int j) {
            if (label[std::size_t(j)] > 0 || step[std::size_t(j)] >= 0 || !inside(j)) return;
            label[std::size_t(j)] = label[std::size_t(i)], step[std::size_t(j)] = step[std::size_t(i)] + 1;
            front.push_back(j);
        });
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (label[i] <= 0) continue;
        Object& o = found[std::size_t(label[i] - 1)];
        ++o.pixels;
        o.towardFirst += toFirst[i] >= 0 ? toFirst[i] : double(w + h);
        o.towardSecond += toSecond[i] >= 0 ? toSecond[i] : double(w + h);
    }
    return found;
}

// The maps are worked in strips of rows, the distances never over the whole box, and the
// labels narrow while the objects are few: each object, its size, its side's reach and its
// summed distances to each side's own part are what a search over the whole box finds. Boxes
// whose sides' own parts are scattered, one side with no part of its own, heights that are and
// are not whole strips, and more objects than two-byte labels name.
TEST(MovedObjects, ObjectsAndDistancesAreThoseOfTheWholeBox)
{
    constexpr std::uint8_t F = SeamCode::firstOnly, S = SeamCode::secondOnly, B = SeamCode::both;
    struct Box
    {
        const char* name;
        int w, h, clearance;
        double sideShare; // of pixels only one image covers, scattered in clumps
        bool noSecond;
        int lonePitch; // > 0: a lone core pixel every this many pixels each way (many objects)
    };
    const Box boxes[] = {{"scattered sides", 61, 37, 2, 0.02, false, 0},
                         {"whole strips", 49, 49, 3, 0.01, false, 0},
                         {"no second part", 40, 17, 1, 0.03, true, 0},
                         {"one row", 90, 1, 2, 0.05, false, 0},
                         {"wide clearance", 33, 70, 12, 0.01, false, 0},
                         {"more objects than two bytes name", 520, 520, 1, 0.001, false, 2}};
    std::mt19937 random(119);
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.name);
        const std::size_t n = std::size_t(b.w) * std::size_t(b.h);
        Bytes code(n, B), core(n, 0), faint(n, 0);
        std::uniform_int_distribution<int> px(0, b.w - 1), py(0, b.h - 1), size(1, 6);
        for (int k = 0; k < int(b.sideShare * double(n)) + 1; ++k) {
            const int x0 = px(random), y0 = py(random), s = size(random);
            const std::uint8_t side = b.noSecond || k % 2 ? F : S;
            for (int y = y0; y < std::min(y0 + s, b.h); ++y)
                for (int x = x0; x < std::min(x0 + s, b.w); ++x) code[std::size_t(y) * b.w + x] = side;
        }
        if (b.lonePitch > 0) {
            for (int y = 0; y < b.h; y += b.lonePitch)
                for (int x = 0; x < b.w; x += b.lonePitch) core[std::size_t(y) * b.w + x] = 1;
        }
        // Patches of clear disagreement of every size round the box, each with a faint rim.
        for (int k = 0; k < 12; ++k) {
            const int x0 = px(random), y0 = py(random), s = 2 * size(random);
            for (int y = std::max(y0 - 2, 0); y < std::min(y0 + s + 2, b.h); ++y)
                for (int x = std::max(x0 - 2, 0); x < std::min(x0 + s + 2, b.w); ++x) {
                    const bool inner = y >= y0 && y < y0 + s && x >= x0 && x < x0 + s;
                    core[std::size_t(y) * b.w + x] |= inner;
                    faint[std::size_t(y) * b.w + x] = 1;
                }
        }
        const auto expected = wholeBoxObjects(core, faint, code, b.w, b.h, b.clearance);
        if (b.lonePitch > 0) {
            EXPECT_GT(expected.size(), 65535u);
        }
        auto codes = grayImage(b.w, b.h, code);
        MovedObjects moved;
        moved.find(core, faint, b.w, b.h, b.clearance, OverlapRect{0, 0, b.w, b.h}, *codes);
        const auto& got = moved.objects();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].kept, expected[k].kept);
            EXPECT_EQ(got[k].reach, expected[k].reach);
            EXPECT_EQ(got[k].pixels, expected[k].pixels);
            EXPECT_EQ(got[k].core, expected[k].core);
            EXPECT_EQ(got[k].towardFirst, expected[k].towardFirst);
            EXPECT_EQ(got[k].towardSecond, expected[k].towardSecond);
        }
    }
}

} // namespace
