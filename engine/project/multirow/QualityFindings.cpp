#include "engine/project/multirow/QualityFindings.h"

#include <algorithm>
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
};

// How unlike `first` over the part's pixels is `second` at the same pixels moved by (dx, dy):
// the mean squared difference over the two variances summed, 0 for the same picture, about 1
// for two unrelated ones. Low when what one image shows at the part the other shows there. Not
// a number when too few pixels have both.
double unlikeness(const ObjectArea& a, const Part& p, bool firstHere, int dx, int dy)
{
    double su = 0, sv = 0, suu = 0, svv = 0, sd = 0;
    std::int64_t n = 0;
    for (const std::int32_t i : p.members) {
        const int x = a.x0 + i % a.w, y = a.y0 + i / a.w;
        const float u = firstHere ? a.first(x, y) : a.second(x, y);
        const float v = firstHere ? a.second(x + dx, y + dy) : a.first(x + dx, y + dy);
        if (!(u == u && v == v)) continue;
        su += u, sv += v, suu += double(u) * u, svv += double(v) * v, sd += double(u - v) * double(u - v);
        ++n;
    }
    if (n * 2 < std::int64_t(p.members.size()) || n < 12) return std::nan("");
    const double mu = su / double(n), mv = sv / double(n);
    const double spread = suu / double(n) - mu * mu + svv / double(n) - mv * mv;
    if (spread <= 1e-10) return std::nan("");
    return sd / double(n) / spread;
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

std::vector<QualityFinding> findObjects(const ObjectArea& a)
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
            for (Part* p : side->of) p->paired = true;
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
