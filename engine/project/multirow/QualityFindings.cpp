#include "engine/project/multirow/QualityFindings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace norv {

namespace {

// A part of the disagreement: its pixels (area indices), how the panorama shows them and where.
struct Part
{
    std::vector<std::int32_t> members;
    std::int64_t core = 0;
    std::int64_t firstShown = 0, secondShown = 0, bothShown = 0;
    bool touchesFirst = false, touchesSecond = false; // runs up to what only that image covers
    double cx = 0.0, cy = 0.0;                         // canvas pixels
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;                // canvas pixels
    bool cut = false, mixed = false;
    bool shownSecond = false;
    bool paired = false;
    bool doubled = false; // paired with another copy as one object shown twice
};

// How unlike `first` over the part's pixels is `second` at the same pixels moved by (dx, dy):
// the mean squared difference over the two variances summed, 0 for the same picture, about 1
// for two unrelated ones. Low when what one image shows at the part the other shows there. Not
// a number when too few pixels have both.
struct UnlikenessSums
{
    double su = 0, sv = 0, suu = 0, svv = 0, sd = 0;
    std::int64_t n = 0;

    void add(float u, float v)
    {
        if (!(u == u && v == v)) return;
        su += u, sv += v, suu += double(u) * u, svv += double(v) * v, sd += double(u - v) * double(u - v);
        ++n;
    }
    // Over a part of `pixels` pixels.
    double of(std::size_t pixels) const
    {
        if (n * 2 < std::int64_t(pixels) || n < 12) return std::nan("");
        const double mu = su / double(n), mv = sv / double(n);
        const double spread = suu / double(n) - mu * mu + svv / double(n) - mv * mv;
        if (spread <= 1e-10) return std::nan("");
        return sd / double(n) / spread;
    }
};

double unlikeness(const ObjectArea& a, const Part& p, bool firstHere, int dx, int dy)
{
    UnlikenessSums sums;
    for (const std::int32_t i : p.members) {
        const int x = a.x0 + i % a.w, y = a.y0 + i / a.w;
        sums.add(firstHere ? a.first(x, y) : a.second(x, y), firstHere ? a.second(x + dx, y + dy) : a.first(x + dx, y + dy));
    }
    return sums.of(p.members.size());
}

// The least unlikeness over shifts of two pixels round the centres' offset.
double leastUnlikeness(const ObjectArea& a, const Part& p, const Part& q, bool firstHere)
{
    const int dx = int(std::lround(q.cx - p.cx)), dy = int(std::lround(q.cy - p.cy));
    double best = std::nan("");
    for (int v = -2; v <= 2; ++v)
        for (int u = -2; u <= 2; ++u) {
            const double c = unlikeness(a, p, firstHere, dx + u, dy + v);
            if (c == c && !(best <= c)) best = c;
        }
    return best;
}

// Whether what the second image shows over the part is the first's picture moved by a few
// pixels: the images see the same things from two places (parallax), not an object one of them
// holds.
bool shiftedAlike(const ObjectArea& a, const Part& p)
{
    // Near things seen from two places a few centimetres apart lie up to some pixels apart on
    // the reduced canvas; a moved object's part matches no shift (measured: parallax 0.05, moved
    // and cut objects 1 and more).
    constexpr int reach = 16;
    constexpr double alike = 0.3;
    for (int v = -reach; v <= reach; ++v)
        for (int u = -reach; u <= reach; ++u)
            if (unlikeness(a, p, true, u, v) <= alike) return true;
    return false;
}

QualityFinding::Box boxOf(const Part& p)
{
    return {p.x0, p.y0, p.x1, p.y1};
}

QualityFinding::Box unite(const QualityFinding::Box& a, const QualityFinding::Box& b)
{
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

std::int64_t areaOf(const QualityFinding::Box& b)
{
    return std::int64_t(std::max(0, b.x1 - b.x0)) * std::int64_t(std::max(0, b.y1 - b.y0));
}

} // namespace

std::vector<QualityFinding> findObjects(const ObjectArea& a, std::vector<ShownPart>* shownParts)
{
    // A part of fewer pixels whose neighbours all disagree too is noise, JPEG or the thin band
    // of an edge seen with parallax. A part shown from each side by at least a tenth is cut.
    constexpr std::int64_t objectCore = 12;
    constexpr double cutShare = 0.05;
    // A part thinner than this (pixels over its longer side) is a line, not an object.
    constexpr double lineThickness = 3.0;
    // Two parts are copies of one object when one way of reading them is this alike and the
    // other way this much less.
    constexpr double maxUnlikeness = 0.7, unlikenessMargin = 0.1;
    // A copy of fewer pixels is too small to be told from the other's scene.
    constexpr std::size_t copyPixels = 60;
    constexpr double copyLengths = 6.0;
    // Parts of one object shown alike lie at most the smaller's length apart, and always this
    // far (pixels between their boxes).
    constexpr int objectGap = 4;
    // Copies of an object joined from parts are as wide and as tall as each other within the
    // first; any two copies lie at most the second's heights above or below each other.
    constexpr double copyExtent = 2.0, copyRise = 2.0;
    std::vector<QualityFinding> result;
    const int w = a.w, h = a.h;
    const std::size_t n = std::size_t(std::max(0, w)) * std::size_t(std::max(0, h));
    if (n == 0 || a.ratio.size() != n || a.only.size() != n || (!a.side.empty() && a.side.size() != n)) return result;
    std::vector<std::uint8_t> differs(n, 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float r = a.ratio[i];
        differs[i] = r == r && std::fabs(r - a.agreement) > a.threshold;
        any = any || differs[i];
    }
    if (!any) return result;
    const auto disagrees = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && differs[std::size_t(y) * w + x]; };
    const auto onlyAt = [&](int x, int y) -> int {
        return x >= 0 && y >= 0 && x < w && y < h ? a.only[std::size_t(y) * w + x] : 0;
    };

    std::vector<std::int32_t> label(n, -1), stack;
    std::vector<Part> parts;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (!differs[seed] || label[seed] >= 0) continue;
        Part p;
        p.x0 = w, p.y0 = h, p.x1 = 0, p.y1 = 0;
        const std::int32_t id = std::int32_t(parts.size());
        label[seed] = id;
        stack.assign(1, std::int32_t(seed));
        while (!stack.empty()) {
            const std::int32_t i = stack.back();
            stack.pop_back();
            p.members.push_back(i);
            const int x = i % w, y = i / w;
            bool inner = true;
            for (int v = -1; v <= 1; ++v)
                for (int u = -1; u <= 1; ++u) inner = inner && disagrees(x + u, y + v);
            p.core += inner;
            for (auto [u, v] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}, std::pair{2, 0},
                                std::pair{-2, 0}, std::pair{0, 2}, std::pair{0, -2}}) {
                const int o = onlyAt(x + u, y + v);
                p.touchesFirst = p.touchesFirst || o == 1;
                p.touchesSecond = p.touchesSecond || o == 2;
                if (std::abs(u) + std::abs(v) != 1 || !disagrees(x + u, y + v)) continue;
                const std::size_t j = std::size_t(y + v) * w + std::size_t(x + u);
                if (label[j] >= 0) continue;
                label[j] = id;
                stack.push_back(std::int32_t(j));
            }
            if (!a.side.empty()) {
                const std::int8_t s = a.side[std::size_t(i)];
                p.firstShown += s == 0 || s == 2, p.secondShown += s == 1 || s == 2, p.bothShown += s == 2;
            }
            p.cx += x, p.cy += y;
            p.x0 = std::min(p.x0, x), p.y0 = std::min(p.y0, y), p.x1 = std::max(p.x1, x + 1), p.y1 = std::max(p.y1, y + 1);
        }
        parts.push_back(std::move(p));
    }
    std::vector<Part*> kept;
    for (Part& p : parts) {
        if (p.core < objectCore) continue;
        const double count = double(p.members.size());
        p.cx = a.x0 + p.cx / count, p.cy = a.y0 + p.cy / count;
        p.x0 += a.x0, p.x1 += a.x0, p.y0 += a.y0, p.y1 += a.y0;
        // Mostly where the two are mixed, the part shows half-transparent.
        p.mixed = a.side.empty() || 2 * p.bothShown >= std::int64_t(p.members.size());
        const std::int64_t shown = p.firstShown + p.secondShown;
        p.shownSecond = p.secondShown > p.firstShown;
        if (!p.mixed && shown > 0) {
            const std::int64_t lesser = std::min(p.firstShown, p.secondShown);
            // Through the part, or the part shown from the side it does not continue on.
            p.cut = (lesser >= 4 && double(lesser) >= cutShare * double(shown)) ||
                    (p.touchesFirst != p.touchesSecond && (p.touchesFirst ? p.shownSecond : !p.shownSecond));
        }
        kept.push_back(&p);
    }
    const auto imagesOf = [&](const Part& p) {
        const int x = int(std::lround(p.cx)), y = int(std::lround(p.cy));
        std::vector<int> images{a.firstImage(x, y), a.secondImage(x, y)};
        std::erase(images, -1);
        std::sort(images.begin(), images.end());
        images.erase(std::unique(images.begin(), images.end()), images.end());
        return images;
    };
    const auto thin = [](const Part& p) {
        return double(p.members.size()) / double(std::max(p.x1 - p.x0, p.y1 - p.y0)) < lineThickness;
    };

    // Copies of one object: two whole parts where what one image shows at the first the other
    // shows at the second. Shown from the images that hold them (or mixed), the object is doubled.
    // A figure whose middle matches the scene behind it in luminance (a red coat before dark
    // leaves) falls apart into parts: those shown alike and no further apart than they are long
    // are tried as one object too, beside each part alone.
    struct Candidate
    {
        Part* part;                 // the part itself, or `joined`
        std::vector<Part*> of;      // the parts it is made of
        std::unique_ptr<Part> joined;
        int parallax = -1; // a joined one: 1 when its picture is the other's moved a little, -1 not yet told
    };
    std::vector<Candidate> candidates;
    std::vector<Part*> pairable;
    for (Part* p : kept) {
        if (p->cut || thin(*p)) continue;
        pairable.push_back(p);
        candidates.push_back({p, {p}, nullptr});
    }
    {
        const auto near = [&](const Part& p, const Part& q) {
            const int reach = std::max(objectGap, std::min(std::max(p.x1 - p.x0, p.y1 - p.y0),
                                                           std::max(q.x1 - q.x0, q.y1 - q.y0)));
            return std::max({p.x0 - q.x1, q.x0 - p.x1, p.y0 - q.y1, q.y0 - p.y1}) <= reach;
        };
        const auto alike = [](const Part& p, const Part& q) {
            return p.mixed == q.mixed && (p.mixed || p.shownSecond == q.shownSecond);
        };
        std::vector<int> cluster(pairable.size(), -1);
        int clusters = 0;
        for (std::size_t i = 0; i < pairable.size(); ++i) {
            if (cluster[i] >= 0) continue;
            cluster[i] = clusters;
            std::vector<std::size_t> open{i};
            while (!open.empty()) {
                const std::size_t k = open.back();
                open.pop_back();
                for (std::size_t j = 0; j < pairable.size(); ++j)
                    if (cluster[j] < 0 && alike(*pairable[k], *pairable[j]) && near(*pairable[k], *pairable[j]))
                        cluster[j] = clusters, open.push_back(j);
            }
            ++clusters;
        }
        for (int c = 0; c < clusters; ++c) {
            std::vector<Part*> of;
            for (std::size_t i = 0; i < pairable.size(); ++i)
                if (cluster[i] == c) of.push_back(pairable[i]);
            if (of.size() < 2) continue;
            auto joined = std::make_unique<Part>(*of.front());
            joined->cx *= double(joined->members.size()), joined->cy *= double(joined->members.size());
            for (std::size_t k = 1; k < of.size(); ++k) {
                const Part& q = *of[k];
                joined->members.insert(joined->members.end(), q.members.begin(), q.members.end());
                joined->core += q.core;
                joined->firstShown += q.firstShown, joined->secondShown += q.secondShown,
                    joined->bothShown += q.bothShown;
                joined->cx += q.cx * double(q.members.size()), joined->cy += q.cy * double(q.members.size());
                joined->x0 = std::min(joined->x0, q.x0), joined->y0 = std::min(joined->y0, q.y0);
                joined->x1 = std::max(joined->x1, q.x1), joined->y1 = std::max(joined->y1, q.y1);
            }
            joined->cx /= double(joined->members.size()), joined->cy /= double(joined->members.size());
            Part* part = joined.get();
            candidates.push_back({part, std::move(of), std::move(joined)});
        }
    }
    const auto alikeExtent = [](int u, int v) { return u <= copyExtent * v && v <= copyExtent * u; };
    const auto shareParts = [](const Candidate& x, const Candidate& y) {
        for (Part* p : x.of)
            if (std::find(y.of.begin(), y.of.end(), p) != y.of.end()) return true;
        return false;
    };
    struct Pairing
    {
        const Candidate *p, *q;
        double strength;
        bool doubled;
    };
    std::vector<Pairing> pairings;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            if (shareParts(candidates[i], candidates[j])) continue;
            Part &p = *candidates[i].part, &q = *candidates[j].part;
            if (p.members.size() < copyPixels || q.members.size() < copyPixels) continue;
            if (!p.mixed && p.shownSecond == q.shownSecond) continue; // one moment: once or not at all
            const double sizes = double(p.members.size()) / double(q.members.size());
            if (sizes > 3.0 || sizes < 1.0 / 3.0) continue;
            // Parts joined into one object are copies only of an object as wide and as tall:
            // specks of parallax along an outline joined are a band, not a figure.
            if ((candidates[i].joined || candidates[j].joined) &&
                (!alikeExtent(p.x1 - p.x0, q.x1 - q.x0) || !alikeExtent(p.y1 - p.y0, q.y1 - q.y0)))
                continue;
            // What walks or drives between two shots stays on its ground: its copies lie at most
            // a couple of its heights above or below each other. A band along the sky's edge is
            // no copy of one along the ground's.
            if (std::fabs(q.cy - p.cy) > copyRise * std::max(p.y1 - p.y0, q.y1 - q.y0)) continue;
            // What the shots see from two places along an outline matches the other's picture
            // moved a little; a moved figure's place shows something else in the other shot.
            // Told only of the joined ones that get this far: it tries a thousand shifts.
            bool parallax = false;
            for (Candidate* c : {&candidates[i], &candidates[j]}) {
                if (!c->joined) continue;
                if (c->parallax < 0) c->parallax = shiftedAlike(a, *c->part) ? 1 : 0;
                parallax = parallax || c->parallax == 1;
            }
            if (parallax) continue;
            // One object walks some lengths of itself between two shots, not across the picture:
            // two specks far apart that happen to look alike are no copies.
            const double length = std::max({p.x1 - p.x0, p.y1 - p.y0, q.x1 - q.x0, q.y1 - q.y0});
            if (std::hypot(q.cx - p.cx, q.cy - p.cy) > copyLengths * length) continue;
            const double firstAtP = leastUnlikeness(a, p, q, true), secondAtP = leastUnlikeness(a, p, q, false);
            const double f = firstAtP == firstAtP ? firstAtP : 2.0, s = secondAtP == secondAtP ? secondAtP : 2.0;
            if (std::min(f, s) > maxUnlikeness || std::fabs(f - s) < unlikenessMargin) continue;
            // The object stands in the first image at p (f lower) or in the second.
            const bool doubled = p.mixed || (f < s ? !p.shownSecond : p.shownSecond);
            pairings.push_back({&candidates[i], &candidates[j], -std::min(f, s), doubled});
        }
    std::stable_sort(pairings.begin(), pairings.end(),
                     [](const Pairing& x, const Pairing& y) { return x.strength > y.strength; });
    const auto anyPaired = [](const Candidate& c) {
        return std::any_of(c.of.begin(), c.of.end(), [](const Part* p) { return p->paired; });
    };
    for (const Pairing& c : pairings) {
        if (anyPaired(*c.p) || anyPaired(*c.q)) continue;
        for (const Candidate* side : {c.p, c.q})
            for (Part* p : side->of) p->paired = true, p->doubled = c.doubled;
        if (!c.doubled) continue;
        const Part &p = *c.p->part, &q = *c.q->part;
        QualityFinding f;
        f.kind = QualityFinding::Kind::doubledObject;
        f.places = {boxOf(p), boxOf(q)};
        f.box = unite(f.places[0], f.places[1]);
        f.pixels = std::int64_t(p.members.size() + q.members.size());
        f.images = imagesOf(p);
        for (int image : imagesOf(q))
            if (std::find(f.images.begin(), f.images.end(), image) == f.images.end()) f.images.push_back(image);
        std::sort(f.images.begin(), f.images.end());
        result.push_back(std::move(f));
    }
    for (Part* p : kept) {
        // Shown once here, or its place shown empty: another overlap may show it again.
        if (shownParts && !p->mixed && !p->cut && !p->doubled && !thin(*p) && p->members.size() >= copyPixels) {
            ShownPart s;
            for (const std::int32_t i : p->members) s.pixels.emplace_back(a.x0 + i % a.w, a.y0 + i / a.w);
            s.box = boxOf(*p);
            s.cx = p->cx, s.cy = p->cy;
            s.images = imagesOf(*p);
            shownParts->push_back(std::move(s));
        }
        if (p->paired) continue;
        QualityFinding f;
        if (p->mixed)
            f.kind = thin(*p) ? QualityFinding::Kind::lineStep : QualityFinding::Kind::ghostObject;
        else if (p->cut)
            f.kind = thin(*p) || shiftedAlike(a, *p) ? QualityFinding::Kind::lineStep : QualityFinding::Kind::cutObject;
        else
            continue; // whole from one side: shown once, or left out
        // A line the overlaps show apart wants the images moved, not a mask.
        if (f.kind == QualityFinding::Kind::lineStep) f.remedy = QualityFinding::Remedy::refineOverlaps;
        f.box = boxOf(*p);
        f.pixels = std::int64_t(p->members.size());
        f.images = imagesOf(*p);
        result.push_back(std::move(f));
    }
    return result;
}

std::vector<QualityFinding> findDoubledAcross(const std::vector<ShownPart>& parts, const ShownCanvas& canvas)
{
    // As one overlap's copies (findObjects): alike in size and extent. The panorama's picture at
    // the two is one object's when it is this alike, and the other image of either overlap,
    // which shows the place as it was, this much less. Copies in two rows of a grid lie a row
    // apart, so no ground is asked for: the match and the place as it was decide.
    constexpr double maxUnlikeness = 0.45, placeMargin = 0.3;
    constexpr double copySizes = 3.0, copyExtent = 2.0;
    // Parts the panorama takes from one image this close (pixels between their boxes) are tried
    // as one object too: a figure whose middle matches the scene behind it falls apart, and a
    // grid's seams each see a part of one place.
    constexpr int objectGap = 4;
    // Parts of one object's copies are not alike pixel for pixel (one copy's legs may match the
    // scene behind it and be no part): the search round the offsets of their centres, their
    // boxes' centres, tops and bottoms.
    constexpr int reach = 3;
    // Parallax as findObjects tells it (shiftedAlike).
    constexpr int parallaxReach = 16;
    constexpr double parallaxAlike = 0.3;
    const auto imageAt = [&](const ShownPart& p) { return canvas.image(int(std::lround(p.cx)), int(std::lround(p.cy))); };

    struct Candidate
    {
        ShownPart part;
        std::vector<std::size_t> of; // indices into parts
        int image = -1;              // what the panorama takes it from
    };
    std::vector<Candidate> candidates;
    std::vector<std::size_t> cluster(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) cluster[i] = i;
    const auto root = [&](std::size_t i) {
        while (cluster[i] != i) i = cluster[i] = cluster[cluster[i]];
        return i;
    };
    std::vector<int> images(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        images[i] = imageAt(parts[i]);
        if (images[i] >= 0) candidates.push_back({parts[i], {i}, images[i]});
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const QualityFinding::Box &p = parts[i].box, &q = parts[j].box;
            if (images[i] >= 0 && images[i] == images[j] &&
                std::max({p.x0 - q.x1, q.x0 - p.x1, p.y0 - q.y1, q.y0 - p.y1}) <= objectGap)
                cluster[root(j)] = root(i);
        }
    for (std::size_t r = 0; r < parts.size(); ++r) {
        if (root(r) != r || images[r] < 0) continue;
        Candidate c;
        c.image = images[r];
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (root(i) == r) c.of.push_back(i);
        if (c.of.size() < 2) continue;
        c.part.box = parts[c.of.front()].box;
        for (std::size_t i : c.of) {
            const ShownPart& p = parts[i];
            c.part.pixels.insert(c.part.pixels.end(), p.pixels.begin(), p.pixels.end());
            c.part.box = unite(c.part.box, p.box);
            c.part.images.insert(c.part.images.end(), p.images.begin(), p.images.end());
        }
        // One place seen by two seams comes twice.
        std::sort(c.part.pixels.begin(), c.part.pixels.end());
        c.part.pixels.erase(std::unique(c.part.pixels.begin(), c.part.pixels.end()), c.part.pixels.end());
        std::sort(c.part.images.begin(), c.part.images.end());
        c.part.images.erase(std::unique(c.part.images.begin(), c.part.images.end()), c.part.images.end());
        for (const auto& [x, y] : c.part.pixels) c.part.cx += x, c.part.cy += y;
        c.part.cx /= double(c.part.pixels.size()), c.part.cy /= double(c.part.pixels.size());
        candidates.push_back(std::move(c));
    }

    // How unlike what `here` gives over p's pixels is the panorama's picture at q's place.
    const auto unlikeAt = [&](const ShownPart& p, const ShownPart& q, const std::function<float(int, int)>& here,
                              const std::function<float(int, int)>& there) {
        const int dx = int(std::lround(q.cx - p.cx)), bx = (q.box.x0 + q.box.x1 - p.box.x0 - p.box.x1) / 2;
        const std::array<std::pair<int, int>, 4> offsets{
            std::pair{dx, int(std::lround(q.cy - p.cy))}, std::pair{bx, (q.box.y0 + q.box.y1 - p.box.y0 - p.box.y1) / 2},
            std::pair{bx, q.box.y0 - p.box.y0}, std::pair{bx, q.box.y1 - p.box.y1}};
        double best = std::nan("");
        for (const auto& [ox, oy] : offsets)
        for (int v = oy - reach; v <= oy + reach; ++v)
            for (int u = ox - reach; u <= ox + reach; ++u) {
                UnlikenessSums sums;
                for (const auto& [x, y] : p.pixels) sums.add(here(x, y), there(x + u, y + v));
                const double c = sums.of(p.pixels.size());
                if (c == c && !(best <= c)) best = c;
            }
        return best;
    };
    const auto unlike = [&](const ShownPart& p, const ShownPart& q, const std::function<float(int, int)>& here) {
        return unlikeAt(p, q, here, canvas.luminance);
    };
    // What the other image of the part's overlap, which the panorama does not show there, has
    // at the place against the panorama at the other copy.
    // Every image the seams saw at a part's place: a place two seams met comes as a part of
    // each, and either may name the image that shows it as it was. Without one the place is not
    // told (not a number), and no copy is named there.
    std::vector<std::vector<int>> placeImages(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = 0; j < parts.size(); ++j)
            if (root(i) == root(j)) placeImages[i].insert(placeImages[i].end(), parts[j].images.begin(), parts[j].images.end());
    const auto hiddenAt = [&](const Candidate& a) {
        std::vector<int> seen;
        for (std::size_t p : a.of) seen.insert(seen.end(), placeImages[p].begin(), placeImages[p].end());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::erase(seen, a.image);
        return seen;
    };
    const auto asItWas = [&](const Candidate& a, const Candidate& b) {
        double least = std::nan("");
        for (int image : hiddenAt(a)) {
            const double c = unlike(a.part, b.part, [&](int x, int y) { return canvas.imageLuminance(image, x, y); });
            if (c == c && !(least <= c)) least = c;
        }
        return least;
    };
    std::vector<int> parallax(candidates.size(), -1);
    const auto parallaxAt = [&](const Candidate& c) {
        int& known = parallax[std::size_t(&c - candidates.data())];
        if (known < 0) {
            known = 0;
            for (int image : hiddenAt(c)) {
                const auto other = [&](int x, int y) { return canvas.imageLuminance(image, x, y); };
                for (int v = -parallaxReach; v <= parallaxReach && !known; ++v)
                    for (int u = -parallaxReach; u <= parallaxReach && !known; ++u) {
                        UnlikenessSums sums;
                        for (const auto& [x, y] : c.part.pixels) sums.add(canvas.luminance(x, y), other(x + u, y + v));
                        const double alike = sums.of(c.part.pixels.size());
                        known = alike == alike && alike <= parallaxAlike;
                    }
                if (known) break;
            }
        }
        return known == 1;
    };
    const auto shareParts = [](const Candidate& x, const Candidate& y) {
        for (std::size_t p : x.of)
            if (std::find(y.of.begin(), y.of.end(), p) != y.of.end()) return true;
        return false;
    };
    struct Pairing
    {
        std::size_t i, j;
        double unlikeness;
    };
    std::vector<Pairing> pairings;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            const Candidate &cp = candidates[i], &cq = candidates[j];
            // One shot holds one moment: two copies taken from one image are two things.
            if (cp.image == cq.image || shareParts(cp, cq)) continue;
            const ShownPart &p = cp.part, &q = cq.part;
            if (p.pixels.size() < 60 || q.pixels.size() < 60) continue;
            const int pw = p.box.x1 - p.box.x0, ph = p.box.y1 - p.box.y0, qw = q.box.x1 - q.box.x0,
                      qh = q.box.y1 - q.box.y0;
            const double sizes = double(p.pixels.size()) / double(q.pixels.size());
            if (sizes > copySizes || sizes < 1.0 / copySizes) continue;
            if (pw > copyExtent * qw || qw > copyExtent * pw || ph > copyExtent * qh || qh > copyExtent * ph) continue;
            // Two places: one place seen by two overlaps is one copy.
            if (std::min(p.box.x1, q.box.x1) > std::max(p.box.x0, q.box.x0) &&
                std::min(p.box.y1, q.box.y1) > std::max(p.box.y0, q.box.y0))
                continue;
            const double shown = unlike(p, q, canvas.luminance);
            if (!(shown <= maxUnlikeness)) continue;
            const double was = std::min(asItWas(cp, cq), asItWas(cq, cp));
            if (!(was >= shown + placeMargin)) continue;
            // Seen from two places, a façade's outline is the other image's picture moved a
            // little (as findObjects tells parallax): no copy of anything. Told only of the
            // pairs that get this far, it tries a thousand shifts.
            if (parallaxAt(cp) || parallaxAt(cq)) continue;
            // What the other images hold at the two places alike is the object, left out at both:
            // a band of lake shown at either place matches as well as a car would.
            double behind = std::nan("");
            for (int hp : hiddenAt(cp))
                for (int hq : hiddenAt(cq)) {
                    const double c = unlikeAt(p, q, [&](int x, int y) { return canvas.imageLuminance(hp, x, y); },
                                              [&](int x, int y) { return canvas.imageLuminance(hq, x, y); });
                    if (c == c && !(behind <= c)) behind = c;
                }
            if (behind < shown + placeMargin) continue;
            pairings.push_back({i, j, shown});
        }
    std::stable_sort(pairings.begin(), pairings.end(),
                     [](const Pairing& x, const Pairing& y) { return x.unlikeness < y.unlikeness; });
    // Copies joined into objects, each part in one: a person shown three times is one finding
    // with three places.
    std::vector<int> group(parts.size(), -1);
    int groups = 0;
    const auto groupOf = [&](const Candidate& c, int& g) {
        g = -1;
        for (std::size_t p : c.of) {
            if (group[p] < 0) continue;
            if (g >= 0 && g != group[p]) return false;
            g = group[p];
        }
        return true;
    };
    for (const Pairing& c : pairings) {
        const Candidate &a = candidates[c.i], &b = candidates[c.j];
        int ga = -1, gb = -1;
        if (!groupOf(a, ga) || !groupOf(b, gb) || (ga >= 0 && ga == gb)) continue;
        int g = ga >= 0 ? ga : gb >= 0 ? gb : groups++;
        for (int& x : group)
            if (x >= 0 && (x == ga || x == gb)) x = g;
        for (const Candidate* side : {&a, &b})
            for (std::size_t p : side->of) group[p] = g;
    }
    std::vector<QualityFinding> result;
    for (int g = 0; g < groups; ++g) {
        QualityFinding f;
        f.kind = QualityFinding::Kind::doubledObject;
        // Each copy is what one image shows.
        std::vector<int> shownFrom;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (group[i] != g) continue;
            const auto at = std::find(shownFrom.begin(), shownFrom.end(), images[i]);
            if (at == shownFrom.end()) {
                shownFrom.push_back(images[i]);
                f.places.push_back(parts[i].box);
            } else {
                QualityFinding::Box& place = f.places[std::size_t(at - shownFrom.begin())];
                place = unite(place, parts[i].box);
            }
            f.pixels += std::int64_t(parts[i].pixels.size());
            for (int image : parts[i].images)
                if (std::find(f.images.begin(), f.images.end(), image) == f.images.end()) f.images.push_back(image);
        }
        if (f.places.size() < 2) continue;
        f.box = f.places.front();
        for (const QualityFinding::Box& place : f.places) f.box = unite(f.box, place);
        std::sort(f.images.begin(), f.images.end());
        result.push_back(std::move(f));
    }
    return result;
}

QualityFinding::Box largestPart(const std::vector<std::uint8_t>& differs, int w, int h, int x0, int y0,
                                std::int64_t* pixels)
{
    // Two bands of a stepped line lie a couple of pixels apart; fewer pixels than this are the
    // renders' noise, JPEG's or an edge's interpolation.
    constexpr int gap = 2;
    constexpr std::int64_t least = 12;
    if (pixels) *pixels = 0;
    const std::size_t n = std::size_t(std::max(0, w)) * std::size_t(std::max(0, h));
    if (differs.size() != n || n == 0) return {};
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<std::int32_t> open;
    QualityFinding::Box best{0, 0, 0, 0};
    std::int64_t bestCount = 0;
    for (std::size_t seed = 0; seed < n; ++seed) {
        if (!differs[seed] || seen[seed]) continue;
        seen[seed] = 1;
        open.assign(1, std::int32_t(seed));
        QualityFinding::Box box{w, h, 0, 0};
        std::int64_t count = 0;
        while (!open.empty()) {
            const std::int32_t i = open.back();
            open.pop_back();
            const int x = i % w, y = i / w;
            ++count;
            box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1), std::max(box.y1, y + 1)};
            for (int v = std::max(0, y - gap); v <= std::min(h - 1, y + gap); ++v)
                for (int u = std::max(0, x - gap); u <= std::min(w - 1, x + gap); ++u) {
                    const std::size_t j = std::size_t(v) * std::size_t(w) + std::size_t(u);
                    if (!differs[j] || seen[j]) continue;
                    seen[j] = 1;
                    open.push_back(std::int32_t(j));
                }
        }
        if (count >= least && count > bestCount) best = box, bestCount = count;
    }
    if (bestCount == 0) return {};
    if (pixels) *pixels = bestCount;
    return {best.x0 + x0, best.y0 + y0, best.x1 + x0, best.y1 + y0};
}

void mergeFindings(std::vector<QualityFinding>& findings)
{
    for (std::size_t i = 0; i < findings.size(); ++i)
        for (std::size_t j = i + 1; j < findings.size();) {
            QualityFinding &a = findings[i], &b = findings[j];
            const QualityFinding::Box common{std::max(a.box.x0, b.box.x0), std::max(a.box.y0, b.box.y0),
                                             std::min(a.box.x1, b.box.x1), std::min(a.box.y1, b.box.y1)};
            const std::int64_t shared = common.x1 > common.x0 && common.y1 > common.y0 ? areaOf(common) : 0;
            // Alike boxes only: a small one inside a large one is another thing there, and
            // merged it would frame a place many times its size.
            if (a.kind != b.kind || shared * 2 < std::max(areaOf(a.box), areaOf(b.box))) {
                ++j;
                continue;
            }
            a.box = unite(a.box, b.box);
            a.pixels = std::max(a.pixels, b.pixels);
            for (int image : b.images)
                if (std::find(a.images.begin(), a.images.end(), image) == a.images.end()) a.images.push_back(image);
            std::sort(a.images.begin(), a.images.end());
            if (a.places.empty()) a.places = b.places;
            findings.erase(findings.begin() + std::ptrdiff_t(j));
        }
}

} // namespace norv
