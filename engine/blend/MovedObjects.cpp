#include "engine/blend/MovedObjects.h"

#include "engine/blend/SeamOptimizer.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace norv::QMRenderer {

namespace {

// A label no object has: a core patch too small to be one.
template <class L>
constexpr L tooSmall = L(-1);

template <class L>
bool isObject(L l)
{
    return l != 0 && l != tooSmall<L>;
}

// A queue's or a stack's bytes counted against the memory bound before it grows, as OutsideHold
// counts a map's: a moved object can span most of an overlap, and the queue that grows it with it.
class GrowingHold
{
public:
    GrowingHold() = default;
    GrowingHold(const GrowingHold&) = delete;
    GrowingHold& operator=(const GrowingHold&) = delete;
    ~GrowingHold() { release(); }

    template <class T>
    void push(std::vector<T>& v, T value)
    {
        if (v.size() == v.capacity()) {
            const std::size_t more = std::max<std::size_t>(v.capacity() * 2, 4096);
            const std::int64_t bytes = std::int64_t(more * sizeof(T));
            if (bytes > held) StreamImage::holdOutsideOrRefuse(bytes - held), held = bytes;
            v.reserve(more);
        }
        v.push_back(value);
    }
    void release()
    {
        if (held) StreamImage::holdOutside(-held);
        held = 0;
    }

private:
    std::int64_t held = 0;
};

// Over the rows of a labels' box that hold an object: read(y) takes the row's values in, then
// visit(x, y, label) each of its objects' pixels.
template <class L, class Read, class Visit>
void eachObjectPixel(const std::vector<L>& labels, int width, int height, Read read, Visit visit)
{
    for (int y = 0; y < height; ++y) {
        const L* l = labels.data() + std::size_t(y) * std::size_t(width);
        if (std::none_of(l, l + width, [](L v) { return isObject(v); })) continue;
        read(y);
        for (int x = 0; x < width; ++x)
            if (isObject(l[x])) visit(x, y, l[x]);
    }
}

// Takes each value to the least of itself and its row neighbours' plus one, both ways: a row of
// distances to a set of pixels once each pixel holds the distance along its column.
void closeRow(std::int32_t* d, int w)
{
    for (int x = 1; x < w; ++x) d[x] = std::min(d[x], d[x - 1] + 1);
    for (int x = w - 1; x-- > 0;) d[x] = std::min(d[x], d[x + 1] + 1);
}

} // namespace

void MovedObjects::clear()
{
    narrowLabel.clear();
    narrowLabel.shrink_to_fit();
    wideLabel.clear();
    wideLabel.shrink_to_fit();
    labelHold.reset();
    found.clear();
    width = height = 0;
}

void MovedObjects::find(const std::vector<std::uint8_t>& core, const std::vector<std::uint8_t>& faint, int aw, int ah,
                        int clearance, const OverlapRect& area, StreamImage& codes,
                        const std::vector<std::uint8_t>& seen)
{
    clear();
    const std::size_t n = std::size_t(std::max(aw, 0)) * std::size_t(std::max(ah, 0));
    if (aw <= 0 || ah <= 0 || core.size() != n || faint.size() != n) return;
    // Most overlaps hold nothing that moved: they cost no maps over the box, which beside a large
    // overlap would outgrow the bound the run's memory was given.
    if (std::none_of(core.begin(), core.end(), [](std::uint8_t c) { return c != 0; })) return;
    box = area, width = aw, height = ah;
    const std::vector<std::uint8_t> none;
    const std::vector<std::uint8_t>& agreed = seen.size() == n ? seen : none;
    if (findWith(narrowLabel, core, faint, clearance, area, codes, agreed)) return;
    clear();
    box = area, width = aw, height = ah;
    findWith(wideLabel, core, faint, clearance, area, codes, agreed);
}

template <class L>
bool MovedObjects::findWith(std::vector<L>& labels, const std::vector<std::uint8_t>& core,
                            const std::vector<std::uint8_t>& faint, int clearance, const OverlapRect& area,
                            StreamImage& codes, const std::vector<std::uint8_t>& seen)
{
    // A patch of fewer clear pixels is noise or the thin band of an edge seen with parallax.
    constexpr std::int64_t objectCore = 12;
    // The core is worn by a pixel and the images' own edges are soft by about as much.
    constexpr int edgeReach = 3;
    const int aw = width, ah = height;
    const std::size_t n = std::size_t(aw) * std::size_t(ah);
    // The maps below span the whole box: they are the run's pixels too, so the image system
    // makes room for them within the memory bound (the labels until claim()): the codes, the
    // labels and the caller's two maps, 5 bytes a pixel (7 with wide labels), the queue of the
    // objects' pixels as it grows, and a few hundred rows of distances. Inside a memory group,
    // maps that cannot fit even with every image block on disk end the run with the bound's exit.
    // Maps of 20 bytes a pixel, distances over the whole box among them, came over a large
    // overlap (23 MP) to twice the pixels' share of a 400 MiB group.
    const OutsideHold maps(std::int64_t(n) * 3, true);
    labelHold.emplace(std::int64_t(n) * std::int64_t(sizeof(L)), true);
    std::vector<std::uint8_t> code(n);
    const int worker = currentWorkerIndex();
    for (int y = 0; y < ah; ++y) {
        RowPin row(codes, area.y0 + y, true, worker);
        std::copy_n(row.data() + area.x0, aw, code.data() + std::size_t(y) * std::size_t(aw));
    }
    auto neighbours = [aw, ah](std::int32_t i, auto&& visit) {
        const int x = i % aw, y = i / aw;
        if (x > 0) visit(i - 1);
        if (x + 1 < aw) visit(i + 1);
        if (y > 0) visit(i - aw);
        if (y + 1 < ah) visit(i + aw);
    };
    // Whether a pixel only `only` covers lies within the edge's reach (city blocks) of pixel i.
    auto near = [&](std::int32_t i, std::uint8_t only) {
        const int x = i % aw, y = i / aw;
        for (int dy = -edgeReach; dy <= edgeReach; ++dy) {
            if (y + dy < 0 || y + dy >= ah) continue;
            const int r = edgeReach - std::abs(dy);
            const std::uint8_t* row = code.data() + std::size_t(y + dy) * std::size_t(aw);
            for (int x1 = std::max(x - r, 0), x2 = std::min(x + r, aw - 1); x1 <= x2; ++x1)
                if (row[x1] == only) return true;
        }
        return false;
    };
    auto inOverlap = [&](std::int32_t i) { return code[std::size_t(i)] == SeamCode::both; };

    // Each connected part of the core is an object; where it runs up to what only one image
    // shows, the object continues there in that image alone. The front holds the objects'
    // pixels, each object's in the order its search took them.
    labels.assign(n, 0);
    GrowingHold frontHold, stackHold;
    std::vector<std::int32_t> stack, front;
    const std::size_t mostObjects = std::size_t(tooSmall<L>) - 1;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (labels[seed] || !core[seed] || !inOverlap(std::int32_t(seed))) continue;
        if (found.size() >= mostObjects) return false;
        Object object;
        const L id = L(found.size() + 1);
        bool first = false, second = false;
        const std::size_t begin = front.size();
        labels[seed] = id;
        stack.assign(1, std::int32_t(seed));
        while (!stack.empty()) {
            const std::int32_t i = stack.back();
            stack.pop_back();
            frontHold.push(front, i);
            const bool f = near(i, SeamCode::firstOnly), g = near(i, SeamCode::secondOnly);
            object.atFirst += f, object.atSecond += g;
            object.seen += !seen.empty() && seen[std::size_t(i)];
            first = first || f;
            second = second || g;
            neighbours(i, [&](std::int32_t j) {
                if (labels[std::size_t(j)] || !core[std::size_t(j)] || !inOverlap(j)) return;
                labels[std::size_t(j)] = id;
                stackHold.push(stack, j);
            });
        }
        object.core = std::int64_t(front.size() - begin);
        object.kept = object.core >= objectCore;
        if (!object.kept) {
            for (std::size_t k = begin; k < front.size(); ++k) labels[std::size_t(front[k])] = tooSmall<L>;
            front.resize(begin);
        }
        object.reach = first && second ? Reach::both
                       : first         ? Reach::first
                       : second        ? Reach::second
                                       : Reach::free;
        found.push_back(object);
    }
    stack = {};
    stackHold.release();
    // Each object takes what disagrees at all next to it (a figure's dark legs on a dark
    // ground disagree only faintly), then the overlap within the clearance of that, a pixel
    // going to the object nearest it: two copies of one person close together stay two objects.
    for (std::size_t head = 0; head < front.size(); ++head) {
        const std::int32_t i = front[head];
        neighbours(i, [&](std::int32_t j) {
            if (isObject(labels[std::size_t(j)]) || !faint[std::size_t(j)] || !inOverlap(j)) return;
            labels[std::size_t(j)] = labels[std::size_t(i)];
            frontHold.push(front, j);
        });
    }
    // The clearance, in rings: the front's pixels so far are its first, each ring's neighbours
    // not yet taken the next. A pixel taken is labelled, so the labels alone say what is taken.
    int ring = 0;
    for (std::size_t head = 0, ringEnd = front.size(); head < front.size(); ++head) {
        if (head == ringEnd) ++ring, ringEnd = front.size();
        if (ring >= clearance + 1) break;
        const std::int32_t i = front[head];
        neighbours(i, [&](std::int32_t j) {
            if (isObject(labels[std::size_t(j)]) || !inOverlap(j)) return;
            labels[std::size_t(j)] = labels[std::size_t(i)];
            frontHold.push(front, j);
        });
    }
    front = {};
    frontHold.release();

    // Each object's summed city-block distances to each side's own part. A pixel's distance is
    // the nearer of the nearest such pixel at or above its row, carried down row by row, and the
    // nearest at or below, carried up. The latter is kept at the first row of every strip of
    // about the root of the height in rows, and worked out again over a strip from the next
    // strip's row as the rows reach it: a few hundred rows of distances, never the box.
    // Without a part of its own, a side is as far as the box is wide and high.
    constexpr std::int32_t none = std::numeric_limits<std::int32_t>::max() / 2;
    const double far = double(aw) + double(ah);
    const int strip = std::max(1, int(std::ceil(std::sqrt(double(ah))))), strips = (ah + strip - 1) / strip;
    const std::size_t w = std::size_t(aw);
    const OutsideHold rows(std::int64_t(2 * (strips + strip + 1)) * std::int64_t(w * sizeof(std::int32_t)), true);
    constexpr std::uint8_t sides[2] = {SeamCode::firstOnly, SeamCode::secondOnly};
    // Row y's distances from `carried`, those of the row before it in the direction of travel.
    auto carry = [&](std::int32_t* d, const std::int32_t* carried, int y, std::uint8_t only) {
        const std::uint8_t* c = code.data() + std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x) d[x] = c[x] == only ? 0 : std::min(none, carried[x] + 1);
        closeRow(d, aw);
    };
    std::vector<std::int32_t> kept[2], below[2], above[2];
    for (int s = 0; s < 2; ++s) {
        kept[s].assign(std::size_t(strips) * w, none);
        below[s].assign(std::size_t(strip) * w, none);
        above[s].assign(w, none);
        std::vector<std::int32_t> row(w, none), next(w, none);
        for (int y = ah - 1; y >= 0; --y) {
            carry(row.data(), next.data(), y, sides[s]);
            if (y % strip == 0) std::copy(row.begin(), row.end(), kept[s].begin() + std::ptrdiff_t(std::size_t(y / strip) * w));
            std::swap(row, next);
        }
    }
    const std::vector<std::int32_t> beyond(w, none);
    for (int k = 0; k < strips; ++k) {
        const int y0 = k * strip, y1 = std::min(y0 + strip, ah);
        for (int s = 0; s < 2; ++s) {
            const std::int32_t* next = k + 1 < strips ? kept[s].data() + std::size_t(k + 1) * w : beyond.data();
            for (int y = y1 - 1; y >= y0; --y) {
                std::int32_t* d = below[s].data() + std::size_t(y - y0) * w;
                carry(d, next, y, sides[s]);
                next = d;
            }
        }
        for (int y = y0; y < y1; ++y) {
            for (int s = 0; s < 2; ++s) carry(above[s].data(), above[s].data(), y, sides[s]);
            const L* l = labels.data() + std::size_t(y) * w;
            const std::int32_t* b0 = below[0].data() + std::size_t(y - y0) * w;
            const std::int32_t* b1 = below[1].data() + std::size_t(y - y0) * w;
            for (std::size_t x = 0; x < w; ++x) {
                if (!isObject(l[x])) continue;
                Object& o = found[std::size_t(l[x] - 1)];
                const std::int32_t toFirst = std::min(above[0][x], b0[x]), toSecond = std::min(above[1][x], b1[x]);
                ++o.pixels;
                o.atEdge = o.atEdge || std::min(toFirst, toSecond) <= 1;
                o.towardFirst += toFirst < none ? toFirst : far;
                o.towardSecond += toSecond < none ? toSecond : far;
            }
        }
    }
    // What claim() would not use goes now: the labels stay beside the rest of the run's work
    // until the seam is routed.
    if (claimsNothing() && std::none_of(found.begin(), found.end(), agreedEmpty)) {
        labels = {};
        labelHold.reset();
    }
    return true;
}

bool MovedObjects::agreedEmpty(const Object& o)
{
    // A third of a person's clear pixels: the rest may lie on a band the shots' levels part on
    // (a deck's bright planks where one shot clips), which the shots before disagreed on too.
    return o.kept && o.reach == Reach::free && 3 * o.seen >= o.core;
}

bool MovedObjects::claimsNothing() const
{
    // Objects that run into both sides' own parts are no moment of one image: a near object
    // seen with parallax from two points shows so along its whole outline, and a sky one shot
    // clips differs from the other's over the whole overlap's width. Those are left to the seam,
    // which passes where the images agree, and the rest are still claimed. But where besides one
    // such object others run into each side's own part, the overlap disagrees the way a near
    // scene seen from two points does, everywhere and into every part: claimed, its fragments
    // walled the seam off from where the images agree, and nothing is claimed. A near scene's
    // fragments that run into a side's own part are large beside what runs into both (a
    // stereo pair's: a third of it and more); a clipped sky band runs into both beside specks
    // of the shots' levels at its ends (a fiftieth), and the people inside the overlap are
    // still claimed.
    std::int64_t needFirst = 0, needSecond = 0, bothCore = 0;
    bool any = false;
    for (const Object& o : found) {
        if (!o.kept) continue;
        any = any || o.reach != Reach::both;
        if (o.reach == Reach::both) bothCore += o.core;
        if (o.reach == Reach::first) needFirst += o.core;
        if (o.reach == Reach::second) needSecond += o.core;
    }
    return !any || (bothCore > 0 && needFirst > 0 && needSecond > 0 && 4 * std::max(needFirst, needSecond) >= bothCore);
}

void MovedObjects::weigh(const Luminances& luminances)
{
    if (!luminances) return;
    if (!narrowLabel.empty())
        weighWith(narrowLabel, luminances);
    else if (!wideLabel.empty())
        weighWith(wideLabel, luminances);
}

template <class L>
void MovedObjects::weighWith(const std::vector<L>& labels, const Luminances& luminances)
{
    // A person pasted on a place shows a step against what lies round it; the shot that saw the
    // place empty continues its surroundings. Each side's rim (an object's outer pixels, its
    // clearance, where the two agree) against that side's own pixels inside where they
    // disagree, in log luminance so the shots' exposures cancel.
    constexpr float apart = 0.2f; // log luminance the two differ by inside an object
    struct Sums
    {
        double rimFirst = 0, rimSecond = 0, rimRatio = 0;
        std::int64_t rim = 0;
        double offFirst = 0, offSecond = 0;
        std::int64_t inside = 0;
    };
    std::vector<Sums> sums(found.size());
    std::vector<float> a(static_cast<std::size_t>(width)), b(static_cast<std::size_t>(width));
    auto logOf = [](float v) { return std::log(std::max(v, 1e-4f)); };
    auto labelAt = [&](int x, int y) {
        return x < 0 || y < 0 || x >= width || y >= height ? L(0) : labels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1)
            for (Sums& t : sums)
                if (t.rim) t.rimFirst /= double(t.rim), t.rimSecond /= double(t.rim), t.rimRatio /= double(t.rim);
        eachObjectPixel(
            labels, width, height, [&](int y) { luminances(box.y0 + y, box.x0, width, a.data(), b.data()); },
            [&](int x, int y, L id) {
                Sums& t = sums[std::size_t(id - 1)];
                const double la = logOf(a[std::size_t(x)]), lb = logOf(b[std::size_t(x)]);
                const bool rim = labelAt(x - 1, y) != id || labelAt(x + 1, y) != id || labelAt(x, y - 1) != id ||
                                 labelAt(x, y + 1) != id;
                if (pass == 0) {
                    if (rim) t.rimFirst += la, t.rimSecond += lb, t.rimRatio += la - lb, ++t.rim;
                } else if (t.rim && !rim && std::abs(la - lb - t.rimRatio) >= apart) {
                    t.offFirst += std::abs(la - t.rimFirst), t.offSecond += std::abs(lb - t.rimSecond), ++t.inside;
                }
            });
    }
    // One side plainly nearer its rim than the other (by a third) shows the place empty.
    constexpr std::int64_t enough = 12;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Sums& t = sums[i];
        Object& o = found[i];
        o.empty = -1;
        if (!o.kept || t.inside < enough) continue;
        if (3 * t.offFirst < 2 * t.offSecond) o.empty = 1;
        else if (3 * t.offSecond < 2 * t.offFirst) o.empty = 0;
    }
}

void MovedObjects::claim(StreamImage& mask, StreamImage& cost, const ShotRanks& ranks)
{
    const bool nothing = claimsNothing();
    if (nothing && std::none_of(found.begin(), found.end(), agreedEmpty)) return;
    if (!narrowLabel.empty())
        claimWith(narrowLabel, mask, cost, ranks, nothing);
    else
        claimWith(wideLabel, mask, cost, ranks, nothing);
}

template <class L>
std::vector<std::pair<std::int64_t, std::int64_t>> MovedObjects::preferByRank(const std::vector<L>& labels,
                                                                              const ShotRanks& ranks)
{
    // Each pixel of an object votes for the side whose shot ranks clearly higher there; an object
    // goes to a side that wins more than half of its pixels. Shots that rank within half of each
    // other rank alike: a row's two middle shots each overlap two others (ranks a few hundredths
    // apart on a hand-held row of four), where a row's end shot overlaps one (half the middle's),
    // and a near tie is no reason to take an overlap's objects from the other side than the moment.
    // Each object keeps the two ranks of its first such pixel: the pair of shots it lies between.
    std::vector<std::int64_t> votes(found.size(), 0), first(std::size_t(width), 0), second(std::size_t(width), 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs(found.size(), {-1, -1});
    eachObjectPixel(
        labels, width, height, [&](int y) { ranks(box.y0 + y, box.x0, width, first.data(), second.data()); },
        [&](int x, int, L id) {
            const std::int64_t a = first[std::size_t(x)], b = second[std::size_t(x)];
            if (a < 0 || b < 0 || 2 * std::max(a, b) <= 3 * std::min(a, b)) return;
            const std::size_t i = std::size_t(id - 1);
            votes[i] += a > b ? 1 : -1;
            if (pairs[i].first < 0) pairs[i] = {a, b};
        });
    for (std::size_t i = 0; i < found.size(); ++i) {
        Object& o = found[i];
        o.prefer = 2 * std::abs(votes[i]) > o.pixels ? int(votes[i] > 0) : -1;
    }
    return pairs;
}

template <class L>
void MovedObjects::claimWith(const std::vector<L>& labels, StreamImage& mask, StreamImage& cost,
                             const ShotRanks& ranks, bool agreedOnly)
{
    // One moment for all objects, so every person who walked comes from one shot: the side that
    // the objects reaching one side need, by their clear pixels (the grown clearance counts the
    // specks of fine foliage the shots' levels part on as much as a person), without any the
    // side whose own part they lie nearer, where the seam has the room to pass round them all.
    // Giving up on every object when some reached each side left a person who walked in from
    // one shot's edge and the copy of them inside the overlap to the seam, which kept both.
    std::int64_t needFirst = 0, needSecond = 0;
    double towardFirst = 0, towardSecond = 0;
    for (const Object& o : found) {
        if (!o.kept || o.reach == Reach::both) continue;
        if (o.reach == Reach::first) needFirst += o.core;
        if (o.reach == Reach::second) needSecond += o.core;
        towardFirst += o.towardFirst, towardSecond += o.towardSecond;
    }
    const int moment = needFirst != needSecond ? int(needFirst > needSecond) : int(towardFirst <= towardSecond);
    const Reach other = moment ? Reach::second : Reach::first;
    // Where the two sides' shots rank apart, the ranks decide object by object: each place then
    // shows the one shot that ranks highest among those covering it, the same shot for every
    // seam that meets the place. A pair's two shots rank alike, and the moment decides. An
    // object that runs across the edge of the side not chosen (a third and more of a person's
    // clear pixels lie along it) shows there whatever the seam does: it comes whole from its own
    // side rather than cut (a car that crossed the whole overlap stands across both shots'
    // edges), and the objects between the same two shots follow the moment. One that only touches that part with a fringe (a car's
    // faint shadow running to the edge: 8 of its 392 clear pixels) follows the ranks; without
    // them it is left to the seam unless it is as large as a quarter of what decided the moment
    // (the copies of a car across both edges, whose dark wheels on a dark ground leave 17 of 524
    // clear pixels along the edge, against a speck of moss beside a person).
    auto fringe = [](const Object& o) { return 20 * (o.reach == Reach::first ? o.atFirst : o.atSecond) < o.core; };
    // Between one pair of shots the objects show one moment, as without ranks: where one of them
    // has to come from the outranked shot (it runs along that shot's own part), the others there
    // come from the moment too. Taken from the ranked shot beside it, a person's other copy
    // showed twice, and the fragments of a near wall seen from two points each from another
    // shot walled the seam into cutting through the wall.
    if (ranks) {
        const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = preferByRank(labels, ranks);
        // Only an object that could be the other copy of one the ranks take binds the pair: one
        // that runs along the outranked shot's own part (a fifth of its clear pixels and more: a
        // copy the edge cuts runs along it with its whole width, as a figure walking in from the
        // edge does, where a thing that stood still and whose outline the fit leaves a fraction of
        // a pixel apart crosses it with a short stretch, a painted rocket with 77 of 505) and is
        // not a speck beside the free objects there (a quarter of the largest). The shots'
        // levels and the planks of a deck part in broad patches too, a few of them touching an
        // edge: binding on those took a row's outer shot, and its person, over the middle shot
        // that showed the place empty.
        auto largestFree = [&](const std::pair<std::int64_t, std::int64_t>& pair) {
            std::int64_t largest = 0;
            for (std::size_t j = 0; j < found.size(); ++j)
                if (found[j].kept && found[j].reach == Reach::free && found[j].prefer >= 0 && pairs[j] == pair)
                    largest = std::max(largest, found[j].core);
            return largest;
        };
        std::vector<std::pair<std::int64_t, std::int64_t>> bound;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Object& o = found[i];
            const int own = o.reach == Reach::first ? 1 : o.reach == Reach::second ? 0 : -1;
            if (!o.kept || o.prefer < 0 || own < 0 || own == o.prefer) continue;
            const std::int64_t along = own ? o.atFirst : o.atSecond;
            if (5 * along >= o.core && 4 * o.core >= largestFree(pairs[i])) bound.push_back(pairs[i]);
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            if (std::find(bound.begin(), bound.end(), pairs[i]) != bound.end()) found[i].prefer = -1;
    }
    for (Object& o : found) {
        const int own = o.reach == Reach::first ? 1 : o.reach == Reach::second ? 0 : -1;
        if (!o.kept || o.reach == Reach::both)
            o.side = -1;
        else if (o.prefer >= 0)
            o.side = own < 0 || own == o.prefer || fringe(o) ? o.prefer : own;
        else
            o.side = o.reach != other ? moment : fringe(o) && 4 * o.core < std::max(needFirst, needSecond) ? -1 : own;
    }
    // A place the first side shows as two of its shots agreed on, where the second disagrees,
    // holds what moved into the second: the first shows it empty, whatever the moment. In two rows
    // of two every shot ranks alike and each copy lies in its own shot and the next: each seam's
    // moment took its own group's copy where the shots before had shown the place empty, and a
    // person came out twice.
    for (Object& o : found)
        if (agreedEmpty(o) && (o.prefer < 0 || agreedOnly))
            o.side = 1;
        else if (agreedOnly)
            o.side = -1;
    // Each object's box, its clearance included, over the labels' box.
    std::vector<std::array<int, 4>> hull(found.size(), {width, height, -1, -1});
    for (int y = 0; y < height; ++y) {
        const L* l = labels.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            if (!isObject(l[x])) continue;
            std::array<int, 4>& b = hull[std::size_t(l[x] - 1)];
            b[0] = std::min(b[0], x), b[1] = std::min(b[1], y), b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
        }
    }
    // A seam after one that showed a copy shows the free objects from the side that sees their
    // place empty: in two rows of two every copy lies in its own shot and the next, each seam
    // has a copy on each side, and each seam's moment kept another copy beside the one shown
    // before. A pair's one seam keeps its moment: there a car's rear, upright on its own beside
    // the body that crossed the overlap, was taken from the other side and left a ghost.
    const bool shown = copyShown;
    std::vector<char> turned(found.size(), 0);
    std::int64_t largestFree = 0;
    for (const Object& o : found)
        if (o.kept && o.reach == Reach::free) largestFree = std::max(largestFree, o.core);
    for (std::size_t i = 0; i < found.size(); ++i) {
        Object& o = found[i];
        if (!shown || !o.kept || o.reach != Reach::free || o.atEdge || o.prefer >= 0 || o.empty < 0 || o.side == o.empty ||
            4 * o.core < largestFree || agreedEmpty(o) || agreedOnly)
            continue;
        // An upright figure's: a car's box is wider than tall, and its pale parts part from its
        // body into objects of their own, which the ring round the body does not decide: turned
        // alone, the body was left out beside its rear kept.
        if (hull[i][3] - hull[i][1] < hull[i][2] - hull[i][0]) continue;
        o.side = o.empty, turned[i] = 1;
    }
    for (const Object& o : found)
        if (o.kept && o.side >= 0 && o.empty >= 0 && o.side != o.empty) copyShown = true;
    // A part of a moved thing that disagrees on its own (a car's wheel over a trunk, apart from
    // the body by the dark tyre on dark ground) is a fragment of the object round it: where that
    // object comes whole from its own side, as a copy across the other shot's edge must, or from
    // the side that sees its place empty, the fragment comes from there too. Taken from the
    // moment, the wheel of a car that crossed the whole overlap was cut out of it. The object round it is a compact one (its box at most
    // three times its pixels: a band of the shots' levels across the overlap holds no fragments)
    // at least twice the fragment's clear pixels, and holds half the fragment's box.
    std::vector<std::size_t> hosts;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Object& o = found[i];
        const std::array<int, 4>& b = hull[i];
        const int own = o.reach == Reach::first ? 1 : o.reach == Reach::second ? 0 : -1;
        if (!o.kept || ((own < 0 || o.side != own) && !turned[i]) || b[2] < b[0]) continue;
        if (std::int64_t(b[2] - b[0] + 1) * (b[3] - b[1] + 1) <= 3 * o.pixels) hosts.push_back(i);
    }
    std::sort(hosts.begin(), hosts.end(), [&](std::size_t a, std::size_t b) { return found[a].core > found[b].core; });
    for (std::size_t i = 0; i < found.size(); ++i) {
        Object& o = found[i];
        const std::array<int, 4>& b = hull[i];
        if (!o.kept || o.reach != Reach::free || b[2] < b[0]) continue;
        const std::int64_t area = std::int64_t(b[2] - b[0] + 1) * (b[3] - b[1] + 1);
        for (const std::size_t h : hosts) {
            const Object& host = found[h];
            if (2 * o.core > host.core) break;
            const std::array<int, 4>& a = hull[h];
            const std::int64_t w = std::min(a[2], b[2]) - std::max(a[0], b[0]) + 1,
                               t = std::min(a[3], b[3]) - std::max(a[1], b[1]) + 1;
            if (w > 0 && t > 0 && 2 * w * t >= area) {
                o.side = host.side;
                break;
            }
        }
    }
    const int worker = currentWorkerIndex();
    for (int y = 0; y < height; ++y) {
        RowPin row(mask, box.y0 + y, false, worker), costRow(cost, box.y0 + y, false, worker);
        const L* l = labels.data() + std::size_t(y) * std::size_t(width);
        std::uint8_t* code = row.data() + box.x0;
        std::uint8_t* c = costRow.data() + box.x0;
        for (int x = 0; x < width; ++x) {
            if (!isObject(l[x]) || code[x] != SeamCode::both) continue;
            const int side = found[std::size_t(l[x] - 1)].side;
            if (side < 0) continue;
            code[x] = side ? SeamCode::firstOnly : SeamCode::secondOnly;
            c[x] = 255;
        }
    }
}

} // namespace norv::QMRenderer
