#include "engine/blend/MovedObjects.h"

#include "engine/blend/SeamOptimizer.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>

namespace norv::QMRenderer {

void MovedObjects::clear()
{
    label.clear();
    label.shrink_to_fit();
    labelHold.reset();
    found.clear();
    width = height = 0;
}

void MovedObjects::find(const std::vector<std::uint8_t>& core, const std::vector<std::uint8_t>& faint, int aw, int ah,
                        int clearance, const OverlapRect& area, StreamImage& codes)
{
    // A patch of fewer clear pixels is noise or the thin band of an edge seen with parallax.
    constexpr std::int64_t objectCore = 12;
    // The core is worn by a pixel and the images' own edges are soft by about as much.
    constexpr std::int32_t edgeReach = 3;
    clear();
    const std::size_t n = std::size_t(std::max(aw, 0)) * std::size_t(std::max(ah, 0));
    if (aw <= 0 || ah <= 0 || core.size() != n || faint.size() != n) return;
    // Most overlaps hold nothing that moved: they cost no maps over the box, which beside a large
    // overlap would outgrow the bound the run's memory was given.
    if (std::none_of(core.begin(), core.end(), [](std::uint8_t c) { return c != 0; })) return;
    // The maps below span the whole box: they are the run's pixels too, so the image system
    // makes room for them within the memory bound (the labels until claim()). At most 13 bytes
    // a pixel at once (the codes, both distances, the steps), and a distance search's queue or
    // the objects' front beside them; the caller's two maps a byte each. Inside a memory group,
    // maps that cannot fit even with every image block on disk end the run with the bound's exit:
    // a large overlap's (23 MP) came to twice the pixels' share of a 400 MiB group, and the
    // kernel ended the run.
    const OutsideHold maps(std::int64_t(n) * 16, true);
    labelHold.emplace(std::int64_t(n) * std::int64_t(sizeof(std::int32_t)), true);
    box = area, width = aw, height = ah;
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
    // City-block distances to each side's own part, through the whole box.
    auto distanceTo = [&](std::uint8_t only) {
        std::vector<std::int32_t> d(n, -1), queue;
        for (std::size_t i = 0; i < n; ++i)
            if (code[i] == only) d[i] = 0, queue.push_back(std::int32_t(i));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::int32_t i = queue[head];
            neighbours(i, [&](std::int32_t j) {
                if (d[std::size_t(j)] >= 0) return;
                d[std::size_t(j)] = d[std::size_t(i)] + 1;
                queue.push_back(j);
            });
        }
        return d;
    };
    const std::vector<std::int32_t> toFirst = distanceTo(SeamCode::firstOnly),
                                    toSecond = distanceTo(SeamCode::secondOnly);
    // Without a part of its own, a side is as far as the box is wide.
    const double far = double(aw) + double(ah);
    auto inOverlap = [&](std::int32_t i) { return code[std::size_t(i)] == SeamCode::both; };

    // Each connected part of the core is an object; where it runs up to what only one image
    // shows, the object continues there in that image alone.
    label.assign(n, 0);
    std::vector<std::int32_t> stack, front;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (label[seed] || !core[seed] || !inOverlap(std::int32_t(seed))) continue;
        Object object;
        const std::int32_t id = std::int32_t(found.size()) + 1;
        bool first = false, second = false;
        std::vector<std::int32_t> members;
        label[seed] = id;
        stack.assign(1, std::int32_t(seed));
        while (!stack.empty()) {
            const std::int32_t i = stack.back();
            stack.pop_back();
            members.push_back(i);
            first = first || (toFirst[std::size_t(i)] >= 0 && toFirst[std::size_t(i)] <= edgeReach);
            second = second || (toSecond[std::size_t(i)] >= 0 && toSecond[std::size_t(i)] <= edgeReach);
            neighbours(i, [&](std::int32_t j) {
                if (label[std::size_t(j)] || !core[std::size_t(j)] || !inOverlap(j)) return;
                label[std::size_t(j)] = id;
                stack.push_back(j);
            });
        }
        object.kept = std::int64_t(members.size()) >= objectCore;
        if (!object.kept)
            for (const std::int32_t i : members) label[std::size_t(i)] = -1;
        else
            front.insert(front.end(), members.begin(), members.end());
        object.reach = first && second ? Reach::both
                       : first         ? Reach::first
                       : second        ? Reach::second
                                       : Reach::free;
        found.push_back(object);
    }
    // Each object takes what disagrees at all next to it (a figure's dark legs on a dark
    // ground disagree only faintly), then the overlap within the clearance of that, a pixel
    // going to the object nearest it: two copies of one person close together stay two objects.
    for (std::size_t head = 0; head < front.size(); ++head) {
        const std::int32_t i = front[head];
        neighbours(i, [&](std::int32_t j) {
            if (label[std::size_t(j)] > 0 || !faint[std::size_t(j)] || !inOverlap(j)) return;
            label[std::size_t(j)] = label[std::size_t(i)];
            front.push_back(j);
        });
    }
    std::vector<std::int32_t> step(n, -1);
    for (const std::int32_t i : front) step[std::size_t(i)] = 0;
    for (std::size_t head = 0; head < front.size(); ++head) {
        const std::int32_t i = front[head];
        if (step[std::size_t(i)] >= clearance + 1) continue;
        neighbours(i, [&](std::int32_t j) {
            if (label[std::size_t(j)] > 0 || step[std::size_t(j)] >= 0 || !inOverlap(j)) return;
            label[std::size_t(j)] = label[std::size_t(i)];
            step[std::size_t(j)] = step[std::size_t(i)] + 1;
            front.push_back(j);
        });
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (label[i] <= 0) continue;
        Object& o = found[std::size_t(label[i] - 1)];
        ++o.pixels;
        o.towardFirst += toFirst[i] >= 0 ? toFirst[i] : far;
        o.towardSecond += toSecond[i] >= 0 ? toSecond[i] : far;
    }
}

void MovedObjects::claim(StreamImage& mask, StreamImage& cost)
{
    if (found.empty()) return;
    // One moment for all objects: the side that the objects reaching one side need, by their
    // size; without any, the side whose own part they lie nearer, where the seam has the room
    // to pass round them all.
    std::int64_t needFirst = 0, needSecond = 0;
    double towardFirst = 0, towardSecond = 0;
    for (const Object& o : found) {
        if (!o.kept) continue;
        if (o.reach == Reach::first) needFirst += o.pixels;
        if (o.reach == Reach::second) needSecond += o.pixels;
        towardFirst += o.towardFirst, towardSecond += o.towardSecond;
    }
    // Objects that run into both sides' own parts are no moment of one image: a near object
    // seen with parallax from two points shows so along its whole outline. Those are left to
    // the seam, which passes where the images agree.
    bool both = false;
    for (const Object& o : found) both = both || (o.kept && o.reach == Reach::both);
    if ((needFirst > 0 && needSecond > 0) || both) return;
    const int moment = needFirst != needSecond ? int(needFirst > needSecond) : int(towardFirst <= towardSecond);
    for (Object& o : found)
        o.side = !o.kept                    ? -1
                 : o.reach == Reach::first  ? 1
                 : o.reach == Reach::second ? 0
                 : o.reach == Reach::free   ? moment
                                            : -1;
    const int worker = currentWorkerIndex();
    for (int y = 0; y < height; ++y) {
        RowPin row(mask, box.y0 + y, false, worker), costRow(cost, box.y0 + y, false, worker);
        const std::int32_t* l = label.data() + std::size_t(y) * std::size_t(width);
        std::uint8_t* code = row.data() + box.x0;
        std::uint8_t* c = costRow.data() + box.x0;
        for (int x = 0; x < width; ++x) {
            if (l[x] <= 0 || code[x] != SeamCode::both) continue;
            const int side = found[std::size_t(l[x] - 1)].side;
            if (side < 0) continue;
            code[x] = side ? SeamCode::firstOnly : SeamCode::secondOnly;
            c[x] = 255;
        }
    }
}

} // namespace norv::QMRenderer
