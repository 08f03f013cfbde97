#include "engine/blend/StackConsensus.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace norv::QMRenderer {

namespace {

float medianOf(std::vector<float>& values)
{
    if (values.empty()) return 0.0f;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const float upper = values[mid];
    if (values.size() % 2 != 0) return upper;
    const float lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    return 0.5f * (lower + upper);
}

// Median of a handful of values, in place.
float smallMedian(float* v, int n)
{
    std::sort(v, v + n);
    return n % 2 != 0 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
}

// The noise of the stack: its statistics hold for the many pixels that show the scene, so a
// passer-by in a few percent of the samples moves them little. Floors keep a stack without noise
// (identical renders) from treating a resampling difference as a person.
constexpr float seedDeviations = 10.0f;
constexpr float growDeviations = 4.0f;
constexpr float seedFloor = 0.06f;
constexpr float growFloor = 0.03f;
constexpr std::size_t maxSamples = 400000;

} // namespace

std::vector<std::vector<std::uint8_t>> findMinorityPixels(const std::vector<StackLayer>& layers, int width,
                                                          int height, int grow, StackConsensusStats* stats)
{
    const int n = int(layers.size());
    std::vector<std::vector<std::uint8_t>> maps(static_cast<std::size_t>(n));
    StackConsensusStats local;
    StackConsensusStats& s = stats ? *stats : local;
    s = {};
    if (n < 3 || width < 1 || height < 1) return maps;
    const std::size_t N = std::size_t(width) * std::size_t(height);
    for (const StackLayer& l : layers)
        if (l.present.size() != N || l.rgb.size() != 3 * N) return maps;

    std::vector<std::uint8_t> count(N, 0);
    std::vector<std::size_t> stacked;
    for (std::size_t p = 0; p < N; ++p) {
        int c = 0;
        for (const StackLayer& l : layers) c += l.present[p] != 0;
        count[p] = std::uint8_t(std::min(c, 255));
        if (c >= 3) stacked.push_back(p);
    }
    s.stackedPixels = std::int64_t(stacked.size());
    if (stacked.empty()) return maps;
    const std::size_t step = std::max<std::size_t>(1, stacked.size() * std::size_t(n) / maxSamples);

    // Logs of the channels, with an offset of a twentieth of the stack's typical level so the
    // noise of the darkest pixels does not swamp the comparison.
    std::vector<float> samples;
    for (std::size_t i = 0; i < stacked.size(); i += step)
        for (const StackLayer& l : layers)
            if (l.present[stacked[i]])
                samples.push_back((l.rgb[3 * stacked[i]] + l.rgb[3 * stacked[i] + 1] + l.rgb[3 * stacked[i] + 2]) / 3);
    const float epsilon = std::max(0.05f * medianOf(samples), 1e-4f);
    const auto logOf = [epsilon](float v) { return std::log(std::max(v, 0.0f) + epsilon); };

    std::vector<float> offsets(std::size_t(n) * 3, 0.0f);
    // The per-pixel median, on the sampled pixels the gains are measured on.
    std::vector<float> median(3 * stacked.size());
    {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < stacked.size(); i += step) {
            const std::size_t p = stacked[i];
            for (int c = 0; c < 3; ++c) {
                int m = 0;
                for (int g = 0; g < n; ++g)
                    if (layers[std::size_t(g)].present[p])
                        v[std::size_t(m++)] = logOf(layers[std::size_t(g)].rgb[3 * p + std::size_t(c)]);
                median[3 * i + std::size_t(c)] = smallMedian(v.data(), m);
            }
        }
    }
    // Each layer's own gain against the consensus (an exposure the matching left over).
    for (int g = 0; g < n; ++g)
        for (int c = 0; c < 3; ++c) {
            samples.clear();
            const StackLayer& l = layers[std::size_t(g)];
            for (std::size_t i = 0; i < stacked.size(); i += step)
                if (l.present[stacked[i]])
                    samples.push_back(logOf(l.rgb[3 * stacked[i] + std::size_t(c)]) - median[3 * i + std::size_t(c)]);
            offsets[std::size_t(3 * g + c)] = medianOf(samples);
        }

    // The departure of every layer from the consensus: how far (largest over the channels) it is
    // from the k-th nearest of the other layers, k the number of others it needs beside it to
    // make a strict majority of the layers there. A layer that agrees with that many others shows
    // the scene; the median itself would pull a layer that shows the scene away from it whenever
    // the passer-by's layer sits on the other side of it (a third of the time with three).
    const float none = -1.0f;
    std::vector<std::vector<float>> departure(static_cast<std::size_t>(n), std::vector<float>(N, none));
    constexpr int blockPixels = 4096;
    const int blocks = int((stacked.size() + blockPixels - 1) / blockPixels);
    ThreadPool::parallelFor(
        poolMain, 0, blocks,
        [&](int block) {
            std::vector<float> values(static_cast<std::size_t>(3 * n)), distances(static_cast<std::size_t>(n));
            std::vector<int> members(static_cast<std::size_t>(n));
            const std::size_t end = std::min(stacked.size(), std::size_t(block + 1) * blockPixels);
            for (std::size_t i = std::size_t(block) * blockPixels; i < end; ++i) {
                const std::size_t p = stacked[i];
                int m = 0;
                for (int g = 0; g < n; ++g) {
                    if (!layers[std::size_t(g)].present[p]) continue;
                    for (int c = 0; c < 3; ++c)
                        values[std::size_t(3 * m + c)] =
                            logOf(layers[std::size_t(g)].rgb[3 * p + std::size_t(c)]) - offsets[std::size_t(3 * g + c)];
                    members[std::size_t(m++)] = g;
                }
                const int k = m / 2; // others needed for a strict majority
                for (int a = 0; a < m; ++a) {
                    int d = 0;
                    for (int b = 0; b < m; ++b) {
                        if (b == a) continue;
                        float worst = 0.0f;
                        for (int c = 0; c < 3; ++c)
                            worst = std::max(worst,
                                             std::fabs(values[std::size_t(3 * a + c)] - values[std::size_t(3 * b + c)]));
                        distances[std::size_t(d++)] = worst;
                    }
                    std::nth_element(distances.begin(), distances.begin() + (k - 1), distances.begin() + d);
                    departure[std::size_t(members[std::size_t(a)])][p] = distances[std::size_t(k - 1)];
                }
            }
        },
        LoopSchedule::Indices);
    for (int g = 0; g < n; ++g) {
        std::vector<float>& d = departure[std::size_t(g)];
        std::vector<float> smooth(N, none);
        for (std::size_t p : stacked) {
            if (d[p] < 0.0f) continue;
            const int x = int(p % std::size_t(width)), y = int(p / std::size_t(width));
            float sum = 0.0f;
            int m = 0;
            for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy)
                for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
                    const float v = d[std::size_t(yy) * std::size_t(width) + std::size_t(xx)];
                    if (v >= 0.0f) sum += v, ++m;
                }
            smooth[p] = sum / float(m);
        }
        d = std::move(smooth);
    }
    samples.clear();
    for (std::size_t i = 0; i < stacked.size(); i += step)
        for (int g = 0; g < n; ++g)
            if (departure[std::size_t(g)][stacked[i]] >= 0.0f) samples.push_back(departure[std::size_t(g)][stacked[i]]);
    const float centre = medianOf(samples);
    for (float& v : samples) v = std::fabs(v - centre);
    const float spread = 1.4826f * medianOf(samples);
    const float seed = std::max(centre + seedDeviations * spread, seedFloor);
    const float reach = std::max(centre + growDeviations * spread, growFloor);
    s.threshold = seed;

    // Where passers-by overlap, no strict majority agrees: two of four frames show the scene and
    // the other two two different people. The frames that agree within the noise are then the
    // scene when they outnumber every other group of agreeing frames and are two at least; they
    // do not depart there, and the others may all be left out. `allowed` is how many layers a
    // pixel may lose.
    std::vector<std::uint8_t> allowed(N, 0);
    // Where two groups of agreeing frames are as large as each other (one person walked on
    // between the two frames that show them, and their places overlap: those two agree as well
    // as the scene's two do), the place is tied; the tie is broken once the regions are known.
    constexpr std::uint8_t tiedPlace = 1, tieBroken = 2;
    std::vector<std::uint8_t> tie(N, 0);
    bool anyTie = false;
    // Per pixel where the scene was told by its frames' agreement, those frames (one bit a layer,
    // for stacks of up to 64): they are never left out there.
    std::vector<std::uint64_t> sceneFrames(N, 0);
    for (std::size_t p : stacked) allowed[p] = std::uint8_t(std::max((int(count[p]) - 1) / 2, 0));
    {
        std::vector<float> values(static_cast<std::size_t>(3 * n));
        std::vector<int> members(static_cast<std::size_t>(n)), group(static_cast<std::size_t>(n)),
            sizes(static_cast<std::size_t>(n));
        for (std::size_t p : stacked) {
            int seeds = 0, m = 0;
            // Counted as the regions will be: every frame that departs a little.
            for (int g = 0; g < n; ++g) seeds += departure[std::size_t(g)][p] > reach;
            if (seeds == 0 || seeds <= int(allowed[p])) continue;
            for (int g = 0; g < n; ++g) {
                if (!layers[std::size_t(g)].present[p]) continue;
                for (int c = 0; c < 3; ++c)
                    values[std::size_t(3 * m + c)] =
                        logOf(layers[std::size_t(g)].rgb[3 * p + std::size_t(c)]) -
                        offsets[std::size_t(3 * g + c)];
                members[std::size_t(m)] = g;
                group[std::size_t(m)] = m;
                ++m;
            }
            // Groups of frames that agree within a clear departure, joined pair by pair. The
            // others agree with each other within three (the noise of a dark coat's channels is
            // large in logs): two frames showing one person at one place then count as a group,
            // and the place stays theirs to dispute.
            auto root = [&](int a) {
                while (group[std::size_t(a)] != a) a = group[std::size_t(a)];
                return a;
            };
            auto distance = [&](int a, int b) {
                float worst = 0.0f;
                for (int c = 0; c < 3; ++c)
                    worst = std::max(
                        worst, std::fabs(values[std::size_t(3 * a + c)] - values[std::size_t(3 * b + c)]));
                return worst;
            };
            auto largestGroup = [&](float tolerance, int skip, int& size) {
                for (int a = 0; a < m; ++a) group[std::size_t(a)] = a;
                for (int a = 0; a < m; ++a)
                    for (int b = a + 1; b < m; ++b)
                        if ((skip < 0 || (root(a) != skip && root(b) != skip)) && distance(a, b) <= tolerance)
                            group[std::size_t(root(b))] = root(a);
                std::fill(sizes.begin(), sizes.begin() + m, 0);
                for (int a = 0; a < m; ++a) ++sizes[std::size_t(root(a))];
                int best = 0;
                for (int a = 1; a < m; ++a)
                    if (sizes[std::size_t(a)] > sizes[std::size_t(best)]) best = a;
                size = sizes[std::size_t(best)];
                return best;
            };
            int first = 0, second = 0;
            const int largest = largestGroup(seed, -1, first);
            std::vector<int> scene(group.begin(), group.begin() + m);
            // The others, with the scene's frames kept apart.
            for (int a = 0; a < m; ++a) group[std::size_t(a)] = a;
            int others = 0;
            {
                std::vector<int> rest;
                for (int a = 0; a < m; ++a) {
                    int r = a;
                    while (scene[std::size_t(r)] != r) r = scene[std::size_t(r)];
                    if (r != largest) rest.push_back(a);
                }
                for (std::size_t i = 0; i < rest.size(); ++i) {
                    int joined = 1;
                    for (std::size_t j = 0; j < rest.size(); ++j)
                        joined += j != i && distance(rest[i], rest[j]) <= 3.0f * seed;
                    others = std::max(others, joined);
                }
                second = others;
            }
            if (std::max(first, second) >= 2 && first <= second) tie[p] = tiedPlace, anyTie = true;
            if (first < 2 || first <= second) continue;
            for (int a = 0; a < m; ++a) group[std::size_t(a)] = scene[std::size_t(a)];
            allowed[p] = std::uint8_t(m - first);
            for (int a = 0; a < m; ++a)
                if (root(a) == largest) {
                    const int g = members[std::size_t(a)];
                    departure[std::size_t(g)][p] = 0.0f;
                    if (g < 64) sceneFrames[p] |= std::uint64_t(1) << g;
                }
        }
    }

    // Clear departures, grown through their neighbours that depart a little, then by `grow`.
    std::vector<std::vector<std::uint8_t>> flagged(static_cast<std::size_t>(n));
    for (int g = 0; g < n; ++g) {
        const std::vector<float>& d = departure[std::size_t(g)];
        std::vector<std::uint8_t> f(N, 0);
        std::deque<std::size_t> queue;
        for (std::size_t p : stacked)
            if (d[p] > seed) f[p] = 1, queue.push_back(p);
        if (queue.empty()) continue;
        while (!queue.empty()) {
            const std::size_t p = queue.front();
            queue.pop_front();
            const int x = int(p % std::size_t(width)), y = int(p / std::size_t(width));
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height) continue;
                const std::size_t q = std::size_t(ny[k]) * std::size_t(width) + std::size_t(nx[k]);
                if (!f[q] && d[q] > reach) f[q] = 1, queue.push_back(q);
            }
        }
        if (grow > 0) {
            // A square grown as two passes of a running maximum.
            std::vector<std::uint8_t> rows(N, 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t v = 0;
                    for (int xx = std::max(0, x - grow); xx <= std::min(width - 1, x + grow) && !v; ++xx)
                        v = f[std::size_t(y) * std::size_t(width) + std::size_t(xx)];
                    rows[std::size_t(y) * std::size_t(width) + std::size_t(x)] = v;
                }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t v = 0;
                    for (int yy = std::max(0, y - grow); yy <= std::min(height - 1, y + grow) && !v; ++yy)
                        v = rows[std::size_t(yy) * std::size_t(width) + std::size_t(x)];
                    f[std::size_t(y) * std::size_t(width) + std::size_t(x)] = v;
                }
        }
        flagged[std::size_t(g)] = std::move(f);
    }

    // Only a minority is left out, and never where fewer than two would keep the place. The
    // regions are taken strongest first: a region is left out where it keeps the layers left out
    // of each pixel a minority, and kept whole when that fails over most of it (a smaller
    // disagreement that overlaps a passer-by already taken) or when most of its clear departures
    // are no minority themselves (two of four show somebody at the same place: the median there
    // is no scene at all, and nobody can say which layers show it).
    const auto minority = [&](std::size_t p, int k) { return k <= int(allowed[p]); };
    std::vector<std::uint8_t> contested(N, 0);
    for (std::size_t p : stacked) {
        int seeds = 0;
        for (int g = 0; g < n; ++g) seeds += departure[std::size_t(g)][p] > seed;
        contested[p] = seeds > 0 && !minority(p, seeds);
    }
    struct Region
    {
        int layer;
        double strength;
        std::vector<std::size_t> pixels;
    };
    std::vector<Region> regions;
    for (int g = 0; g < n; ++g) {
        std::vector<std::uint8_t>& f = flagged[std::size_t(g)];
        if (f.empty()) continue;
        for (std::size_t start = 0; start < N; ++start) {
            if (f[start] != 1) continue;
            Region r{g, 0.0, {start}};
            f[start] = 2;
            for (std::size_t i = 0; i < r.pixels.size(); ++i) {
                const std::size_t p = r.pixels[i];
                r.strength += std::max(departure[std::size_t(g)][p], 0.0f);
                const int x = int(p % std::size_t(width)), y = int(p / std::size_t(width));
                const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height) continue;
                    const std::size_t q = std::size_t(ny[k]) * std::size_t(width) + std::size_t(nx[k]);
                    if (f[q] == 1) f[q] = 2, r.pixels.push_back(q);
                }
            }
            r.strength /= double(r.pixels.size());
            regions.push_back(std::move(r));
        }
        std::fill(f.begin(), f.end(), std::uint8_t(0));
    }
    std::stable_sort(regions.begin(), regions.end(),
                     [](const Region& a, const Region& b) { return a.strength > b.strength; });
    const auto showsScene = [&](int layer, std::size_t p) {
        return layer < 64 && (sceneFrames[p] >> layer & 1) != 0;
    };
    if (anyTie) {
        // A tie is broken by what the tied frames show elsewhere. A passer-by's frame departs
        // from the scene as a clear minority beside the overlap, over the same connected region;
        // the scene's frames depart only where the tie is. So at a tied place the frames whose
        // region there is a minority's over a good part of its clear departures are left out,
        // when the frames that remain are two at least and agree with each other (within three clear
        // departures, as the others' groups are told: one noisy pixel must not keep a trace). Where no frame
        // shows anything elsewhere (two frames with somebody standing at one place) the tie stays
        // and nobody is left out.
        std::vector<std::uint64_t> elsewhere(N, 0);
        for (const Region& r : regions) {
            if (r.layer >= 64) continue;
            const std::vector<float>& d = departure[std::size_t(r.layer)];
            std::size_t clear = 0, free = 0;
            for (std::size_t p : r.pixels)
                if (d[p] > seed) ++clear, free += !contested[p];
            if (clear == 0 || 8 * free < clear) continue;
            for (std::size_t p : r.pixels)
                if (tie[p]) elsewhere[p] |= std::uint64_t(1) << r.layer;
        }
        std::vector<float> values(static_cast<std::size_t>(3 * n));
        for (std::size_t p : stacked) {
            if (tie[p] != tiedPlace || elsewhere[p] == 0) continue;
            int kept = 0, left = 0;
            bool agree = true;
            for (int g = 0; g < n && agree; ++g) {
                if (!layers[std::size_t(g)].present[p]) continue;
                if (g >= 64) {
                    agree = false;
                    break;
                }
                if (elsewhere[p] >> g & 1) {
                    ++left;
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    values[std::size_t(3 * kept + c)] =
                        logOf(layers[std::size_t(g)].rgb[3 * p + std::size_t(c)]) - offsets[std::size_t(3 * g + c)];
                for (int b = 0; b < kept && agree; ++b)
                    for (int c = 0; c < 3; ++c)
                        agree &= std::fabs(values[std::size_t(3 * kept + c)] - values[std::size_t(3 * b + c)]) <=
                                 3.0f * seed;
                ++kept;
            }
            if (!agree || kept < 2 || left == 0) continue;
            tie[p] = tieBroken;
            contested[p] = 0;
            allowed[p] = std::uint8_t(left);
            for (int g = 0; g < n; ++g)
                if (layers[std::size_t(g)].present[p] && !(elsewhere[p] >> g & 1)) {
                    departure[std::size_t(g)][p] = 0.0f;
                    sceneFrames[p] |= std::uint64_t(1) << g;
                }
        }
    }
    // The regions' own departing pixels are placed first, every region's, and the margins they
    // were grown by after: where two passers-by meet, one's margin must not use up the place
    // the other's body needs (at four frames one may be left out of a pixel).
    std::vector<std::uint8_t> out(N, 0);
    std::vector<const Region*> taken;
    for (const Region& r : regions) {
        const std::vector<float>& d = departure[std::size_t(r.layer)];
        std::size_t disputed = 0, refused = 0;
        for (std::size_t p : r.pixels) {
            // A scene's frame departed where a tie was broken for it: that region is no one's.
            disputed += contested[p] || (tie[p] == tieBroken && showsScene(r.layer, p));
            refused += count[p] >= 3 && d[p] > reach && !minority(p, out[p] + 1);
        }
        if (2 * disputed > r.pixels.size() || 2 * refused > r.pixels.size()) continue;
        taken.push_back(&r);
        std::vector<std::uint8_t>& f = flagged[std::size_t(r.layer)];
        for (std::size_t p : r.pixels) {
            if (d[p] <= reach || count[p] < 3 || !layers[std::size_t(r.layer)].present[p] ||
                !minority(p, out[p] + 1) || showsScene(r.layer, p))
                continue;
            f[p] = 1;
            ++out[p];
            ++s.excludedPixels;
        }
    }
    for (const Region* r : taken) {
        std::vector<std::uint8_t>& f = flagged[std::size_t(r->layer)];
        for (std::size_t p : r->pixels) {
            if (f[p] || count[p] < 3 || !layers[std::size_t(r->layer)].present[p] ||
                !minority(p, out[p] + 1) || showsScene(r->layer, p))
                continue;
            f[p] = 1;
            ++out[p];
            ++s.excludedPixels;
        }
    }
    for (int g = 0; g < n; ++g) {
        std::vector<std::uint8_t>& f = flagged[std::size_t(g)];
        if (!f.empty() && std::find(f.begin(), f.end(), std::uint8_t(1)) != f.end())
            maps[std::size_t(g)] = std::move(f);
    }
    return maps;
}

bool StackConsensus::build(const std::vector<BlendGroup>& groups, LayerRenderer& workRenderer, int workWidth,
                           int workHeight, const ProgressRange* status)
{
    maps.clear();
    stats = {};
    width = workWidth;
    height = workHeight;
    const int n = int(groups.size());
    if (n < 3 || width < 1 || height < 1) return true;
    const std::size_t N = std::size_t(width) * std::size_t(height);
    std::vector<StackLayer> layers(static_cast<std::size_t>(n));
    for (int g = 0; g < n; ++g) {
        if (status && status->cancelled()) return false;
        StackLayer& layer = layers[std::size_t(g)];
        layer.rgb.assign(3 * N, 0.0f);
        layer.present.assign(N, 0);
        IntRect rect = workRenderer.footprint(g, 0);
        rect.x0 = std::max(rect.x0, 0), rect.y0 = std::max(rect.y0, 0);
        rect.x1 = std::min(rect.x1, width), rect.y1 = std::min(rect.y1, height);
        if (rect.empty()) continue;
        StreamImage image(width, height, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        RenderInStreamImage destination(&image);
        if (!workRenderer.render(g, 0, destination, rect)) return false;
        workRenderer.groupFinished(g);
        if (image.ioError.load()) return false;
        for (int y = rect.y0; y < rect.y1; ++y) {
            const RowPin pin(image, y, true, currentWorkerIndex());
            const auto* row = pin.as<const PixelRgbaHalf>();
            for (int x = rect.x0; x < rect.x1; ++x) {
                const PixelRgbaHalf& px = row[x];
                const float a = halfToFloat(px.a);
                if (!(a > 0.5f)) continue;
                const std::size_t p = std::size_t(y) * std::size_t(width) + std::size_t(x);
                layer.present[p] = 1;
                layer.rgb[3 * p] = halfToFloat(px.r) / a;
                layer.rgb[3 * p + 1] = halfToFloat(px.g) / a;
                layer.rgb[3 * p + 2] = halfToFloat(px.b) / a;
            }
        }
        if (status) status->report(-1.0);
    }
    maps = findMinorityPixels(layers, width, height, 2, &stats);
    return true;
}

bool StackConsensus::active() const
{
    for (const std::vector<std::uint8_t>& m : maps)
        if (!m.empty()) return true;
    return false;
}

bool StackConsensus::excluded(int group, float u, float v) const
{
    if (group < 0 || std::size_t(group) >= maps.size()) return false;
    const std::vector<std::uint8_t>& m = maps[std::size_t(group)];
    if (m.empty()) return false;
    const int x = std::clamp(int(u * float(width)), 0, width - 1);
    const int y = std::clamp(int(v * float(height)), 0, height - 1);
    return m[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0;
}

void ConsensusLayerRenderer::beginBlend(int level, int width, int height, int blendKind)
{
    levelWidth = width;
    levelHeight = height;
    inner.beginBlend(level, width, height, blendKind);
}

bool ConsensusLayerRenderer::render(int group, int list, RenderInStreamImage& destination, const IntRect& rect)
{
    if (prefetch) inner.prefetch = prefetch;
    if (!inner.render(group, list, destination, rect)) return false;
    if (std::size_t(group) >= consensus.maps.size() || consensus.maps[std::size_t(group)].empty()) return true;
    const int type = canonicalPixelType(destination.pixelType());
    if (type != PixelType::RgbaHalf && type != PixelType::RgbaFloat) return true;
    const float sx = 1.0f / float(std::max(levelWidth, 1)), sy = 1.0f / float(std::max(levelHeight, 1));
    for (int y = rect.y0; y < rect.y1; ++y) {
        std::uint8_t* row = destination.lockRow(y, 0);
        if (!row) continue;
        const float v = (float(y) + 0.5f) * sy;
        for (int x = rect.x0; x < rect.x1; ++x) {
            if (!consensus.excluded(group, (float(x) + 0.5f) * sx, v)) continue;
            if (type == PixelType::RgbaHalf)
                reinterpret_cast<PixelRgbaHalf*>(row)[x] = {0, 0, 0, 0};
            else
                reinterpret_cast<PixelRgbaFloat*>(row)[x] = {0, 0, 0, 0};
        }
        destination.unlockRow(y);
    }
    return true;
}

} // namespace norv::QMRenderer
