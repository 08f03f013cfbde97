#include "engine/blend/SeamPath.h"

#include "engine/blend/SeamRows.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

namespace norv::QMRenderer {

namespace {

constexpr float unreached = std::numeric_limits<float>::max();

struct PathNode
{
    float g = 0, h = 0, f = 0;
    std::int32_t x = 0, y = 0;
    std::int32_t steps = 1;
    std::uint8_t dir = 0;
    std::uint8_t closed = 0;
};

// Binary min-heap on f. Pop moves the hole down the smaller child (the right one on a tie) and
// refills it with the last node, so equal keys keep this heap's own order on every machine.
class NodeHeap
{
public:
    bool empty() const { return nodes.empty(); }
    const PathNode& top() const { return nodes.front(); }
    void push(const PathNode& n)
    {
        nodes.push_back(n);
        siftUp(nodes.size() - 1);
    }
    PathNode pop()
    {
        PathNode root = nodes.front();
        const std::size_t count = nodes.size();
        std::size_t hole = 0;
        for (;;) {
            const std::size_t left = 2 * hole + 1, right = left + 1;
            if (left >= count - 1) break; // the last node refills the hole, so it is no candidate
            std::size_t child = right;
            if (right >= count - 1 || nodes[left].f < nodes[right].f) child = left;
            nodes[hole] = nodes[child];
            hole = child;
        }
        if (hole != count - 1) {
            nodes[hole] = nodes[count - 1];
            nodes.pop_back();
            siftUp(hole);
        } else {
            nodes.pop_back();
        }
        return root;
    }

private:
    void siftUp(std::size_t i)
    {
        const PathNode n = nodes[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!(nodes[parent].f > n.f)) break;
            nodes[i] = nodes[parent];
            i = parent;
        }
        nodes[i] = n;
    }
    std::vector<PathNode> nodes;
};

float distance(int x0, int y0, int x1, int y1)
{
    const float dx = float(x1 - x0), dy = float(y1 - y0);
    return std::sqrt(dx * dx + dy * dy);
}

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
    return double(ns.count() / 1000000);
}

bool cutAllows(SeamPoint n, SeamPoint m, SeamPoint cut, SeamPoint start)
{
    if (std::abs(n.y - cut.y) > 1 || n.x < cut.x) return true;
    if (n.y == cut.y && m.y < cut.y) return true;
    if (n.y == cut.y - 1 && m.y <= cut.y - 1) return true;
    return n.y == cut.y + 1 && m == start;
}

// Follows the moves recorded in `code(p)` back from `from` to `to`; false when the marks do
// not lead there within one visit of every pixel.
template <class Code>
bool traceBack(SeamPoint from, SeamPoint to, bool atLeastOneStep, Code code, std::int64_t bound,
               std::vector<SeamPoint>& out, int width, int height)
{
    SeamPoint p = from;
    std::int64_t steps = 0;
    while (!(p == to) || (atLeastOneStep && steps == 0)) {
        if (steps++ > bound) return false;
        out.push_back(p);
        const int d = code(p) & 7;
        p.x -= seamMoveX[d];
        p.y -= seamMoveY[d];
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) return false;
    }
    out.push_back(to);
    return true;
}

} // namespace

float seamStepCost(int c, int x, int width, int mode)
{
    double step = double(c) + 0.4;
    if (mode == 1) {
        const double q = double(width) * 0.25;
        if (x < q)
            step += (q - x) * 2.0;
        else if (x > 3.0 * q)
            step += (x - 3.0 * q) * 2.0;
    }
    return float(step);
}

double findSeamPath(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path, StreamImage& cost,
                    StreamImage& visit, bool closed, SeamPoint cut, int mode, SeamSearchBox* touched)
{
    const auto clockStart = std::chrono::steady_clock::now();
    path.clear();
    SeamSearchBox own;
    SeamSearchBox& box = touched ? *touched : own;
    box.add(start.x, start.y);
    box.add(end.x, end.y);
    const int W = visit.width(), H = visit.height();
    SeamRows costRows(cost, false), visitRows(visit, true);
    NodeHeap heap;
    PathNode first;
    first.g = seamStepCost(costRows.byte(start.x, start.y), start.x, W, mode);
    first.h = closed ? 0.0f : 0.4f * distance(start.x, start.y, end.x, end.y);
    first.f = first.g + first.h;
    first.x = start.x, first.y = start.y;
    first.closed = closed;
    heap.push(first);
    while (!heap.empty()) {
        const PathNode n = heap.pop();
        std::uint8_t& mark = visitRows.byteRef(n.x, n.y);
        if ((mark & 0x0F) != 0x0F) continue;
        const SeamPoint np{n.x, n.y};
        if (np == end && (!closed || n.steps > 1)) {
            mark = n.dir;
            std::vector<SeamPoint> reversed;
            if (traceBack(end, start, true, [&](SeamPoint p) { return visitRows.byte(p.x, p.y); },
                          std::int64_t(W) * H, reversed, W, H))
                path.assign(reversed.rbegin(), reversed.rend());
            return elapsedMs(clockStart);
        }
        if (!(closed && np == start)) mark = n.dir;
        for (int k = 1; k <= 8; ++k) {
            const int d = (n.dir + k) & 7;
            const SeamPoint m{n.x + seamMoveX[d], n.y + seamMoveY[d]};
            if (m.x < 0 || m.y < 0 || m.x >= W || m.y >= H) continue;
            if ((visitRows.byte(m.x, m.y) & 0x0F) != 0x0F) continue;
            const int c = costRows.byte(m.x, m.y);
            if (c == 255) continue;
            if (closed && !cutAllows(np, m, cut, start)) continue;
            PathNode next;
            next.g = n.g + seamStepCost(c, m.x, W, mode);
            next.h = closed ? 0.0f : 0.4f * distance(m.x, m.y, end.x, end.y);
            next.f = next.g + next.h;
            next.x = m.x, next.y = m.y;
            next.steps = n.steps + 1;
            next.dir = std::uint8_t(d);
            next.closed = closed;
            heap.push(next);
            box.add(m.x, m.y);
        }
    }
    return elapsedMs(clockStart);
}

namespace {

// Pops a front makes between two meetings of the fronts: few at first, so a meeting and with it
// the bound that stops the fronts is known early, more as the search grows.
constexpr int firstRoundPops = 64, lastRoundPops = 4096, parallelRoundPops = 1024;

// What both fronts of one search share; one record per search, so searches of different
// blends never meet. The fronts run in rounds: within a round each reads of the other only what
// the last meeting fixed (the other's settled pixels in the visit map, its heap top, the best
// meeting cost), so what a front does never depends on how far the other has got, and the
// path is the same on two threads as in turn on one.
struct SearchShared
{
    StreamImage* cost;
    StreamImage* visit;
    SeamPoint start, end;
    int mode;
    int width, height;
    float best = unreached;
    SeamPoint meeting;
    bool met = false;
};

class SearchFront
{
public:
    SearchFront(SearchShared& shared, StreamImage& ownMap, SeamPoint origin, SeamPoint target, bool forward)
        : shared(shared), ownMapImage(ownMap), origin(origin), target(target), forward(forward)
    {
    }

    // One round on the thread that runs it (rows are pinned for that thread): up to `pops`
    // steps with the other front's heap top and the best cost as the last meeting left them.
    void runRound(float otherTopNow, float bestNow, int pops)
    {
        SeamRows costRows(*shared.cost, false), visitRows(*shared.visit, true), ownRows(ownMapImage, true);
        rows = {&costRows, &visitRows, &ownRows};
        otherTop = otherTopNow;
        best = bestNow;
        settled.clear();
        pushed.clear();
        if (!started) {
            started = true;
            PathNode first;
            first.g = seamStepCost(costRows.byte(origin.x, origin.y), origin.x, shared.width, shared.mode);
            first.h = 0.4f * distance(origin.x, origin.y, target.x, target.y);
            first.f = first.g + first.h;
            first.x = origin.x, first.y = origin.y;
            float& cell = ownRows.floats(origin.y)[origin.x];
            if (first.g < cell) cell = first.g;
            heap.push(first);
        }
        for (int k = 0; k < pops && !done(); ++k) step();
        top = heap.empty() ? unreached : heap.top().f;
    }

    // At a meeting, with no front running: the pixels this front settled in its round become
    // settled in the visit map, and the pixels it reached are tried as meeting points against
    // the other front's costs.
    void publish(StreamImage& otherMap)
    {
        SeamRows visitRows(*shared.visit, true), ownRows(ownMapImage, false), otherRows(otherMap, false);
        const std::uint8_t open = forward ? 0x08 : 0x80;
        for (const SeamPoint& p : settled) visitRows.byteRef(p.x, p.y) &= std::uint8_t(~open);
        for (const SeamPoint& p : pushed) {
            const float other = otherRows.floats(p.y)[p.x];
            if (!(std::fabs(other) < unreached)) continue;
            const float sum = std::fabs(ownRows.floats(p.y)[p.x]) + std::fabs(other);
            // Ties go to the upper, then the left pixel, so the meeting is a matter of cost alone.
            const bool earlier = p.y < shared.meeting.y || (p.y == shared.meeting.y && p.x < shared.meeting.x);
            if (sum < shared.best || (sum == shared.best && shared.met && earlier)) {
                shared.best = sum;
                shared.meeting = p;
                shared.met = true;
            }
        }
    }

    bool done() const { return reachedTarget || exhausted; }
    bool reachedTarget = false;
    bool exhausted = false;
    float top = unreached; // f of the heap's root after the last round
    SeamSearchBox reached; // every pixel this front pushed, the only ones it wrote beside its origin

private:
    struct Rows
    {
        SeamRows* cost = nullptr;
        SeamRows* visit = nullptr;
        SeamRows* own = nullptr;
    };

    std::atomic_ref<std::uint8_t> visitByte(int x, int y)
    {
        return std::atomic_ref<std::uint8_t>(rows.visit->byteRef(x, y));
    }

    // The other front writes its own nibble of the same bytes meanwhile.
    void writeNibble(int x, int y, int code)
    {
        auto byte = visitByte(x, y);
        std::uint8_t old = byte.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint8_t value =
                forward ? std::uint8_t((old & 0xF0) | code) : std::uint8_t((old & 0x0F) | (code << 4));
            if (byte.compare_exchange_weak(old, value, std::memory_order_relaxed)) return;
        }
    }

    // Open to this front: neither front had settled it at the last meeting, nor this front since.
    // A settled pixel's cost in the own map is negative.
    bool isOpen(int x, int y)
    {
        return (visitByte(x, y).load(std::memory_order_relaxed) & 0x88) == 0x88 && !(rows.own->floats(y)[x] < 0.0f);
    }

    void settle(const PathNode& n)
    {
        float& cell = rows.own->floats(n.y)[n.x];
        cell = -std::fabs(cell);
        settled.push_back({n.x, n.y});
    }

    void step()
    {
        const PathNode n = heap.pop();
        if (isOpen(n.x, n.y)) {
            if (n.x == target.x && n.y == target.y) {
                writeNibble(n.x, n.y, n.dir | 8);
                reachedTarget = true;
                return;
            }
            expand(n);
            settle(n);
        }
        if (heap.empty()) exhausted = true;
    }

    void expand(const PathNode& n)
    {
        static constexpr int forwardOrder[8] = {1, 2, 3, 4, 5, 6, 7, 0};
        static constexpr int backwardOrder[8] = {3, 2, 1, 0, 7, 6, 5, 4};
        const float t = 0.4f * distance(n.x, n.y, origin.x, origin.y);
        if (!(n.f < best) || !(n.g + otherTop - t < best)) return;
        const int* order = forward ? forwardOrder : backwardOrder;
        for (int k = 0; k < 8; ++k) {
            const int d = order[k];
            const int mx = n.x + seamMoveX[d], my = n.y + seamMoveY[d];
            if (mx < 0 || my < 0 || mx >= shared.width || my >= shared.height) continue;
            if (!isOpen(mx, my)) continue;
            const int c = rows.cost->byte(mx, my);
            if (c == 255) continue;
            PathNode m;
            m.g = n.g + seamStepCost(c, mx, shared.width, shared.mode);
            m.h = 0.4f * distance(mx, my, target.x, target.y);
            m.f = m.g + m.h;
            float& own = rows.own->floats(my)[mx];
            if (!(m.g < own)) continue;
            own = m.g;
            m.x = mx, m.y = my;
            m.steps = n.steps + 1;
            m.dir = std::uint8_t(d);
            heap.push(m);
            writeNibble(mx, my, d | 8);
            pushed.push_back({mx, my});
            reached.add(mx, my);
        }
    }

    SearchShared& shared;
    StreamImage& ownMapImage;
    SeamPoint origin, target;
    bool forward;
    bool started = false;
    float otherTop = unreached;
    float best = unreached;
    NodeHeap heap;
    Rows rows;
    std::vector<SeamPoint> settled; // this round's
    std::vector<SeamPoint> pushed;  // this round's
};

} // namespace

double findSeamPathBidirectional(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path,
                                 StreamImage& cost, StreamImage& visit, int mode, StreamImage& map1,
                                 StreamImage& map2, const OverlapRect& area, SeamSearchBox* touched)
{
    path.clear();
    SearchShared shared;
    shared.cost = &cost;
    shared.visit = &visit;
    shared.start = start;
    shared.end = end;
    shared.mode = mode;
    shared.width = visit.width();
    shared.height = visit.height();
    const float initialTop = 0.4f * distance(start.x, start.y, end.x, end.y);

    const auto clockStart = std::chrono::steady_clock::now();
    // The fronts never enter a pixel outside `area` (its visit byte is 0), so the maps need
    // resetting only there.
    const int x0 = std::max(area.x0, 0), x1 = std::min(area.x1, shared.width);
    const int y0 = std::max(area.y0, 0), y1 = std::min(area.y1, shared.height);
    const int worker = currentWorkerIndex();
    for (StreamImage* map : {&map1, &map2})
        for (int y = y0; y < y1; ++y) {
            RowPin pin(*map, y, false, worker);
            float* row = pin.as<float>();
            for (int x = x0; x < x1; ++x) row[x] = unreached;
        }

    SearchFront fronts[2] = {
        SearchFront(shared, map1, start, end, true),
        SearchFront(shared, map2, end, start, false),
    };
    fronts[0].top = fronts[1].top = initialTop;
    for (int pops = firstRoundPops;; pops = std::min(2 * pops, lastRoundPops)) {
        const float tops[2] = {fronts[0].top, fronts[1].top};
        const float best = shared.best;
        // Short rounds cost less in turn than handing one to a worker; either way gives the same path.
        if (pops < parallelRoundPops) {
            for (int i = 0; i < 2; ++i) fronts[i].runRound(tops[1 - i], best, pops);
        } else {
            ThreadPool::parallelFor(
                poolMain, 0, 2, [&](int i) { fronts[i].runRound(tops[1 - i], best, pops); }, LoopSchedule::Indices);
        }
        if (fronts[0].reachedTarget) {
            shared.meeting = end, shared.met = true;
            break;
        }
        if (fronts[1].reachedTarget) {
            shared.meeting = start, shared.met = true;
            break;
        }
        fronts[0].publish(map2);
        fronts[1].publish(map1);
        if (fronts[0].exhausted || fronts[1].exhausted) break;
    }
    if (touched) {
        touched->add(start.x, start.y);
        touched->add(end.x, end.y);
        touched->add(fronts[0].reached);
        touched->add(fronts[1].reached);
    }

    if (shared.met) {
        SeamRows visitRows(visit, false);
        const std::int64_t bound = std::int64_t(shared.width) * shared.height;
        std::vector<SeamPoint> back;
        const bool forwardOk = traceBack(shared.meeting, start, false,
                                         [&](SeamPoint p) { return visitRows.byte(p.x, p.y) & 0x0F; }, bound,
                                         back, shared.width, shared.height);
        std::vector<SeamPoint> ahead;
        const bool backwardOk = traceBack(shared.meeting, end, false,
                                          [&](SeamPoint p) { return visitRows.byte(p.x, p.y) >> 4; }, bound,
                                          ahead, shared.width, shared.height);
        if (forwardOk && backwardOk) {
            path.assign(back.rbegin(), back.rend());
            path.insert(path.end(), ahead.begin() + 1, ahead.end());
        }
    }
    return elapsedMs(clockStart);
}

} // namespace norv::QMRenderer
