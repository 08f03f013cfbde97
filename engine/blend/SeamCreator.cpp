#include "engine/blend/SeamCreator.h"

#include "engine/blend/DiskLevelKernels.h"
#include "engine/blend/DiskLevelOps.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/SeamCost.h"
#include "engine/blend/SeamOptimizer.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <emmintrin.h>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace norv::QMRenderer {

namespace {

float bandT(float v)
{
    if (v > 0.0f) return std::sqrt(std::sqrt(2.0f * v + 0.25f) - 0.5f);
    if (v < 0.0f) return -std::sqrt(std::sqrt(0.25f - 2.0f * v) - 0.5f);
    return 0.0f;
}

// bandT of four lanes, lane by lane the same operations (square roots are exact in either form;
// 0.25 - 2v of a negative v is 2|v| + 0.25), zero where bandT gives zero (NaN, either zero).
inline __m128 bandT4(__m128 v)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 a = _mm_andnot_ps(sign, v);
    const __m128 t = _mm_sqrt_ps(
        _mm_sub_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), a), _mm_set1_ps(0.25f))), _mm_set1_ps(0.5f)));
    const __m128 positive = _mm_cmpgt_ps(v, _mm_setzero_ps()), negative = _mm_cmplt_ps(v, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(positive, t), _mm_and_ps(negative, _mm_xor_ps(t, sign)));
}

bool halfPresent(std::uint16_t a) { return (a & 0x8000) == 0 && a != 0 && (a & 0x7C00) != 0x7C00; }

void differenceRow(int type, const std::uint8_t* c, const std::uint8_t* g, std::uint8_t* d, int width)
{
    if (type == PixelType::RgbaHalf) {
        // Whole rows decode and encode at once: the same values as pixel by pixel.
        const std::size_t n = 4 * std::size_t(std::max(width, 0));
        thread_local std::vector<float> fc, fg, fd;
        fc.resize(n), fg.resize(n), fd.resize(n);
        halfToFloatRow(reinterpret_cast<const std::uint16_t*>(c), fc.data(), n);
        halfToFloatRow(reinterpret_cast<const std::uint16_t*>(g), fg.data(), n);
        auto* pc = reinterpret_cast<const PixelRgbaHalf*>(c);
        auto* pg = reinterpret_cast<const PixelRgbaHalf*>(g);
        for (std::size_t x = 0; x < n / 4; ++x) {
            float* out = &fd[4 * x];
            if (!halfPresent(pc[x].a) || !halfPresent(pg[x].a)) {
                out[0] = out[1] = out[2] = out[3] = 0.0f;
                continue;
            }
            // Four lanes at once, the opacity's overwritten.
            _mm_storeu_ps(out, _mm_sub_ps(bandT4(_mm_loadu_ps(&fc[4 * x])), bandT4(_mm_loadu_ps(&fg[4 * x]))));
            out[3] = 1.0f;
        }
        floatToHalfRow(fd.data(), reinterpret_cast<std::uint16_t*>(d), n);
    } else if (type == PixelType::RgbaFloat) {
        auto* pc = reinterpret_cast<const PixelRgbaFloat*>(c);
        auto* pg = reinterpret_cast<const PixelRgbaFloat*>(g);
        auto* pd = reinterpret_cast<PixelRgbaFloat*>(d);
        for (int x = 0; x < width; ++x) {
            if (!(pc[x].a > 0.0f) || !(pg[x].a > 0.0f)) {
                pd[x] = {0, 0, 0, 0};
                continue;
            }
            for (int k = 0; k < 3; ++k) (&pd[x].b)[k] = std::fabs(bandT((&pc[x].b)[k]) - bandT((&pg[x].b)[k]));
            pd[x].a = 1.0f;
        }
    } else {
        auto* pc = reinterpret_cast<const PixelRgba16*>(c);
        auto* pg = reinterpret_cast<const PixelRgba16*>(g);
        auto* pd = reinterpret_cast<PixelRgba16*>(d);
        for (int x = 0; x < width; ++x) {
            if (pc[x].a >= 0xFF00 || pg[x].a >= 0xFF00) {
                pd[x] = {0, 0, 0, 0xFFFF};
                continue;
            }
            for (int k = 0; k < 3; ++k)
                (&pd[x].b)[k] = std::uint16_t(std::abs(int((&pc[x].b)[k]) - int((&pg[x].b)[k])));
            pd[x].a = 0;
        }
    }
}

void costRow(int type, const std::uint8_t* diff, const std::uint8_t* codes, std::uint8_t* cost, int width)
{
    for (int x = 0; x < width; ++x) {
        if ((codes[x] & 0xC0) != 0xC0) {
            cost[x] = 255;
            continue;
        }
        float d[3];
        if (type == PixelType::RgbaHalf) {
            const auto& p = reinterpret_cast<const PixelRgbaHalf*>(diff)[x];
            d[0] = halfToFloat(p.b), d[1] = halfToFloat(p.g), d[2] = halfToFloat(p.r);
        } else if (type == PixelType::RgbaFloat) {
            const auto& p = reinterpret_cast<const PixelRgbaFloat*>(diff)[x];
            d[0] = p.b, d[1] = p.g, d[2] = p.r;
        } else {
            const auto& p = reinterpret_cast<const PixelRgba16Signed*>(diff)[x];
            d[0] = float(p.b) / 32767.0f, d[1] = float(p.g) / 32767.0f, d[2] = float(p.r) / 32767.0f;
        }
        const float s = float((0.59 * std::fabs(d[1]) + 0.11 * std::fabs(d[2])) + 0.3 * std::fabs(d[0]));
        const float v = s * s * 255.0f;
        cost[x] = v > 254.0f ? 254 : std::uint8_t(std::max(v, 0.0f));
    }
}


// Luminance of one pixel of a working image (band or base level); false where it is empty.
bool pixelLuminance(int type, const std::uint8_t* row, int x, float& luminance)
{
    float v[3];
    if (type == PixelType::RgbaHalf) {
        const auto& p = reinterpret_cast<const PixelRgbaHalf*>(row)[x];
        if (!halfPresent(p.a)) return false;
        v[0] = halfToFloat(p.b), v[1] = halfToFloat(p.g), v[2] = halfToFloat(p.r);
    } else if (type == PixelType::RgbaFloat) {
        const auto& p = reinterpret_cast<const PixelRgbaFloat*>(row)[x];
        if (!(p.a > 0.0f)) return false;
        v[0] = p.b, v[1] = p.g, v[2] = p.r;
    } else {
        const auto& p = reinterpret_cast<const PixelRgba16Signed*>(row)[x];
        if (p.a >= 0xFF00) return false;
        v[0] = float(p.b) / 32767.0f, v[1] = float(p.g) / 32767.0f, v[2] = float(p.r) / 32767.0f;
    }
    luminance = 0.11f * v[0] + 0.59f * v[1] + 0.3f * v[2];
    return true;
}

// Two luminances in the first two channels of a working pixel, present or empty.
void storePair(int type, std::uint8_t* row, int x, bool present, float first, float second)
{
    if (type == PixelType::RgbaHalf) {
        auto& p = reinterpret_cast<PixelRgbaHalf*>(row)[x];
        p = {0, 0, 0, 0};
        if (!present) return;
        floatToHalf(&p.b, first), floatToHalf(&p.g, second);
        p.a = 0x3C00;
    } else if (type == PixelType::RgbaFloat) {
        auto& p = reinterpret_cast<PixelRgbaFloat*>(row)[x];
        p = {0, 0, 0, 0};
        if (!present) return;
        p.b = first, p.g = second, p.a = 1.0f;
    } else {
        auto& p = reinterpret_cast<PixelRgba16Signed*>(row)[x];
        p = {0, 0, 0, 0xFFFF};
        if (!present) return;
        auto code = [](float v) { return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); };
        p.b = code(first), p.g = code(second), p.a = 0;
    }
}

float firstOfPair(int type, const std::uint8_t* row, int x, float& second)
{
    if (type == PixelType::RgbaHalf) {
        const auto& p = reinterpret_cast<const PixelRgbaHalf*>(row)[x];
        second = halfToFloat(p.g);
        return halfToFloat(p.b);
    }
    if (type == PixelType::RgbaFloat) {
        const auto& p = reinterpret_cast<const PixelRgbaFloat*>(row)[x];
        second = p.g;
        return p.b;
    }
    const auto& p = reinterpret_cast<const PixelRgba16Signed*>(row)[x];
    second = float(p.g) / 32767.0f;
    return float(p.b) / 32767.0f;
}

// One piece of work handed to a side thread while the caller does another. Whoever claims it
// first runs it: the side thread when it gets there, else the caller once its own part is done,
// so a side pool that is busy, stopped or the caller's own never holds the caller up for long.
class SideJob
{
public:
    explicit SideJob(std::function<void()> work) : work(std::move(work)) {}

    void runIfUnclaimed()
    {
        if (claimed.exchange(true)) return;
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        error = failure;
        done = true;
        finished.notify_all();
    }

    // Runs the job here unless the side thread has it and waits for it, ticking `pump`
    // meanwhile; rethrows what the job threw.
    void join(const std::function<void()>& pump)
    {
        runIfUnclaimed();
        waitDone(pump);
        if (error) std::rethrow_exception(error);
    }

    // For a pass that ends early: a job not begun never runs, one begun is waited for.
    void drop()
    {
        if (claimed.exchange(true)) waitDone({});
    }

private:
    void waitDone(const std::function<void()>& pump)
    {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [this] { return done; })) {
            if (!pump) continue;
            lock.unlock();
            pump();
            lock.lock();
        }
    }

    std::function<void()> work;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

// Rows [first, last) of one pyramid level.
struct LevelRows
{
    int first = 0;
    int last = 0;
};

// body(level, y) over the given rows of several levels as one loop: the few rows of the small
// levels share the workers with the large ones instead of each level waiting for its own start
// and end. Each row is written by one call, so the result is the same for any split.
template <class Body>
void forEachLevelRow(const std::vector<LevelRows>& rows, Body body, ProgressFn progress)
{
    std::vector<int> start(rows.size() + 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i)
        start[i + 1] = start[i] + std::max(rows[i].last - rows[i].first, 0);
    ThreadPool::parallelFor(
        poolMain, 0, start.back(),
        [&](int j) {
            const auto level =
                std::size_t(std::upper_bound(start.begin(), start.end(), j) - start.begin()) - 1;
            body(int(level), rows[level].first + j - start[level]);
        },
        LoopSchedule::Strides, std::move(progress));
}

} // namespace

SeamCreator::SeamCreator(ProgressRange* status, const ColourContext* colourContext, bool useSeams)
    : Blender(nullptr, status)
{
    settings = &seamSettings;
    seamSettings.useSeams = useSeams;
    seamSettings.workPixelType = PixelType::RgbaHalf;
    seamSettings.colourContext = colourContext;
    if (status) status->error = false;
}

SeamCreator::~SeamCreator()
{
    differencePyramid.clear();
}

// The seams are routed at a working size of at most about 6.5 MP (25 MP by the power of four
// above it). At camera sizes a seam routed at half the output's side cost as much processor time
// as the whole blend; at a quarter the cost still sees the features a seam must avoid (edges a
// few output pixels wide), the blend's finest levels still cross the seam within a few pixels,
// and the moved-object and consensus places found at this size are far larger than a working
// pixel. Where both sides agree the route may take another path through an overlap: neither
// shows.
int SeamCreator::reductionCountFor(std::int64_t p)
{
    if (p > 104857600) return 3;
    if (p > 26214400) return 2;
    return 1;
}

void SeamCreator::prepare(const ProjectedExtent& extent, int w, int h, double fieldOfView)
{
    imageFieldOfView = fieldOfView;
    levelCount = prepareGeometry(extent, w, h, fieldOfView);
    reductionCount = reductionCountFor(std::int64_t(w) * std::int64_t(h));
    int ww = w, wh = h;
    for (int i = 0; i < reductionCount; ++i) {
        ww = wrap360 ? std::max(1, ww / 2) : std::max(1, (ww + 1) / 2);
        wh = std::max(1, (wh + 1) / 2);
    }
    workWidth = ww;
    workHeight = wh;
}

int SeamCreator::costLevelCount(const StreamImage& level0) const
{
    const int m = std::min(width, height);
    int e = int(std::log10(m * 0.01 + 0.5) * 3.321928094887362);
    e = std::max(e, reductionCount + 2);
    const int f = int(std::pow(2.0, double(std::min(e, levelCount - 1) - reductionCount)));
    int count = 1, g = 1, a = (level0.width() + 1) / 2, b = (level0.height() + 1) / 2;
    while (a >= 20 && b >= 20) {
        ++count;
        g *= 2;
        a = (a + 1) / 2;
        b = (b + 1) / 2;
        if (g >= f) break;
    }
    return count;
}

void SeamCreator::reportPhase(double fraction) const
{
    if (!status) return;
    if (fraction < 0.0) {
        status->report(-1.0);
        return;
    }
    // Rounding may carry the last phase a hair past 1: the reported position stops at the end.
    status->report(std::clamp(phaseStart + (phaseEnd - phaseStart) * fraction, 0.0, 1.0));
}

std::unique_ptr<StreamImage> SeamCreator::buildCostImage(StreamImage& codes, const StreamImageList& composite,
                                                         const StreamImageList& group, int count,
                                                         const OverlapRect& area)
{
    const int W0 = composite[0]->width(), H0 = composite[0]->height();
    // Outside the overlap's box no pixel is in both images: the cost there is the fill.
    auto cost = std::make_unique<StreamImage>(W0, H0, PixelType::Gray8, true, StreamImage::FillOpaqueWhite);
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return cost;
    const int type = canonicalPixelType(composite[0]->pixelType());
    const int bytes = bytesPerPixel(type);
    const int K = std::min(composite.size(), count - 1);
    ProgressFn pump;
    if (status && status->progress) pump = [this](double) { status->report(-1.0); };
    // Only the box's share of each level (with the expanding kernel's reach) feeds a cost inside
    // the box; the rest of the canvas was differenced and collapsed for nothing.
    const std::vector<PixelRect> costAreas = levelAreas(K, area);
    std::vector<LevelRows> rows;
    for (const PixelRect& r : costAreas) rows.push_back({r.y0, r.y1});
    forEachLevelRow(
        rows,
        [&](int i, int y) {
            const PixelRect& r = costAreas[std::size_t(i)];
            const std::size_t offset = std::size_t(r.x0) * std::size_t(bytes);
            const int worker = currentWorkerIndex();
            RowPin pc(*composite[i], y, true, worker), pg(*group[i], y, true, worker),
                pd(*differencePyramid[i], y, false, worker);
            differenceRow(type, pc.data() + offset, pg.data() + offset, pd.data() + offset, r.x1 - r.x0);
        },
        pump);
    for (int k = K - 2; k >= 0; --k)
        differencePyramid[k + 1]->pyramidOp(*differencePyramid[k], costAreas[std::size_t(k)], 5, wrap360);
    // The raise takes the luminances of both images over the difference pyramid once the cost has
    // read it. A cost row reads its own row of level 0 only, so each level-0 row is costed and
    // then overwritten in one step, and the other levels' rows run in the same loop.
    const std::vector<PixelRect> areas = luminanceAreas(composite, area);
    movedObjects.clear();
    // Level 0's rows run over the box and, for the luminances, the kernel's margin round it.
    std::vector<LevelRows> costRows{{area.y0, area.y1}};
    if (!areas.empty()) costRows[0] = {areas[0].y0, areas[0].y1};
    for (std::size_t i = 1; i < areas.size(); ++i) costRows.push_back({areas[i].y0, areas[i].y1});
    auto storeLuminances = [&](int i, int y, int worker) {
        const PixelRect& r = areas[std::size_t(i)];
        RowPin pc(*composite[i], y, true, worker), pg(*group[i], y, true, worker),
            pd(*differencePyramid[i], y, false, worker);
        for (int x = r.x0; x < r.x1; ++x) {
            float a = 0.0f, b = 0.0f;
            const bool both = pixelLuminance(type, pc.data(), x, a) && pixelLuminance(type, pg.data(), x, b);
            storePair(type, pd.data(), x, both, a, b);
        }
    };
    StreamImage& d0 = *differencePyramid[0];
    const std::size_t offset = std::size_t(area.x0);
    forEachLevelRow(
        costRows,
        [&](int i, int y) {
            const int worker = currentWorkerIndex();
            if (i == 0) {
                if (y >= area.y0 && y < area.y1) {
                    RowPin pd(d0, y, true, worker), pc(codes, y, true, worker),
                        po(*cost, y, false, worker);
                    costRow(type, pd.data() + offset * std::size_t(bytes), pc.data() + offset, po.data() + offset,
                            area.x1 - area.x0);
                }
                if (!areas.empty() && y >= areas[0].y0 && y < areas[0].y1) storeLuminances(0, y, worker);
            } else {
                storeLuminances(i, y, worker);
            }
        },
        pump);
    if (!areas.empty()) raiseCostWhereImagesDisagree(*cost, codes, areas, area);
    return cost;
}

std::vector<PixelRect> SeamCreator::levelAreas(int levels, const OverlapRect& area) const
{
    std::vector<PixelRect> areas;
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return areas;
    // Each level's share of the area, with room for the expanding kernel's reach into the next.
    for (int i = 0; i < levels; ++i) {
        constexpr int margin = 4;
        const StreamImage& d = *differencePyramid[i];
        const int round = (1 << i) - 1;
        areas.push_back({std::max((area.x0 >> i) - margin, 0), std::max((area.y0 >> i) - margin, 0),
                         std::min(((area.x1 + round) >> i) + margin, d.width()),
                         std::min(((area.y1 + round) >> i) + margin, d.height())});
    }
    return areas;
}

std::vector<PixelRect> SeamCreator::luminanceAreas(const StreamImageList& composite,
                                                   const OverlapRect& area) const
{
    const int N = std::min(composite.size(), differencePyramid.size());
    if (N < 2) return {};
    return levelAreas(N, area);
}

int SeamCreator::clearanceRadius() const
{
    // The multi-band blend mixes the two shots across a seam through every level it uses, a
    // level more for each doubling of the output, while the raise's own edge is a few working
    // pixels whatever the size: a seam hugging a moved person left their colours smeared over
    // the other shot's side, and the other's over theirs. The seam keeps two working pixels
    // from them for each level the blend has beyond the working size's halvings: 10 to 12 at
    // 800 pixels a shot, 12 to 14 at 1600. A fixed share of the size was too close at 800 (1/64:
    // 5 pixels) and grows far faster than the blend's reach on large outputs, where a wider raise
    // only gives the routing more to go round. On a small canvas the levels' clearance is more
    // than the room beside a near object (a pole in an overlap of 20 working pixels: the seam
    // was pushed to the overlap's edge): it keeps within 1/24 of the working size's smaller side.
    const int room = std::max(1, std::min(workWidth, workHeight) / 24);
    return std::min(2 * std::max(levelCount - reductionCount, 1), room);
}

namespace {

// Each value becomes the largest (or smallest) within `radius` (a square), rows then columns;
// blocks of the window's length (prefix and suffix extremes) keep it linear in the radius. A
// pass filters up to 64 lines side by side (element i of lane l at i * step + l * laneStep), so
// the extremes are taken over whole stretches of lanes at once; strips of rows, then of
// columns, run on poolMain.
void squareFilter(std::vector<std::uint8_t>& v, int w, int h, int radius, bool largest)
{
    if (radius <= 0 || w <= 0 || h <= 0) return;
    constexpr int strip = 64;
    const std::size_t k = std::size_t(2 * radius + 1);
    const std::uint8_t none = largest ? 0 : 255;
    auto filterLanes = [&](std::uint8_t* base, int n, std::size_t step, int lanes, std::size_t laneStep) {
        const std::size_t m = std::size_t(n + 2 * radius), L = std::size_t(lanes);
        // Where nothing is raised, as over most of an overlap, either extreme leaves it so.
        bool any = false;
        for (std::size_t l = 0; l < L && !any; ++l)
            for (int i = 0; i < n && !any; ++i) any = base[std::size_t(i) * step + l * laneStep] != 0;
        if (!any) return;
        std::vector<std::uint8_t> padded(m * L, none), prefix(m * L), suffix(m * L);
        for (std::size_t l = 0; l < L; ++l)
            for (int i = 0; i < n; ++i)
                padded[std::size_t(i + radius) * L + l] = base[std::size_t(i) * step + l * laneStep];
        auto combine = [&](std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* q) {
            if (largest)
                for (std::size_t l = 0; l < L; ++l) out[l] = std::max(p[l], q[l]);
            else
                for (std::size_t l = 0; l < L; ++l) out[l] = std::min(p[l], q[l]);
        };
        for (std::size_t b = 0; b < m; b += k) {
            const std::size_t e = std::min(b + k, m);
            std::copy_n(&padded[b * L], L, &prefix[b * L]);
            for (std::size_t j = b + 1; j < e; ++j) combine(&prefix[j * L], &prefix[(j - 1) * L], &padded[j * L]);
            std::copy_n(&padded[(e - 1) * L], L, &suffix[(e - 1) * L]);
            for (std::size_t j = e - 1; j-- > b;) combine(&suffix[j * L], &suffix[(j + 1) * L], &padded[j * L]);
        }
        // The padding is not read again: it takes the result.
        for (int i = 0; i < n; ++i)
            combine(&padded[std::size_t(i) * L], &suffix[std::size_t(i) * L], &prefix[std::size_t(i + 2 * radius) * L]);
        for (std::size_t l = 0; l < L; ++l)
            for (int i = 0; i < n; ++i)
                base[std::size_t(i) * step + l * laneStep] = padded[std::size_t(i) * L + l];
    };
    ThreadPool::parallelFor(
        poolMain, 0, (h + strip - 1) / strip,
        [&](int s) {
            const int y0 = s * strip;
            filterLanes(v.data() + std::size_t(y0) * std::size_t(w), w, 1, std::min(strip, h - y0), std::size_t(w));
        },
        LoopSchedule::Strides);
    ThreadPool::parallelFor(
        poolMain, 0, (w + strip - 1) / strip,
        [&](int s) {
            const int x0 = s * strip;
            filterLanes(v.data() + x0, h, std::size_t(w), std::min(strip, w - x0), 1);
        },
        LoopSchedule::Strides);
}

// Grows the raise of what disagrees over a patch as broad as a person (a square of 11 x 11
// working pixels fits in it, or of about the radius when that is smaller, at least 3 x 3) by
// `radius` beyond its erosion, so the seam keeps clear of it. Lone raised pixels, which shots a
// stop apart show all over a dark overlap, and the thin bands of a near edge seen with parallax
// are not grown: grown, they closed the narrow ways where the shots agree, and the seam crossed
// what they disagree on instead.
void growRaise(std::vector<std::uint8_t>& v, int w, int h, int radius)
{
    // What is broad is the patch's own measure, not the clearance's: an erosion that grew with
    // the clearance cut a person's legs and head off their patch, and the seam hugged those.
    constexpr int broadPatch = 5;
    if (radius <= 0) return;
    std::vector<std::uint8_t> solid = v;
    const int e = std::min(radius / 2 + 1, broadPatch);
    squareFilter(solid, w, h, e, false);
    squareFilter(solid, w, h, e + radius, true);
    ThreadPool::parallelFor(
        poolMain, 0, h,
        [&](int y) {
            const std::size_t row = std::size_t(y) * std::size_t(w);
            for (std::size_t i = row; i < row + std::size_t(w); ++i) v[i] = std::max(v[i], solid[i]);
        },
        LoopSchedule::Strides);
}

} // namespace

void SeamCreator::raiseCostWhereImagesDisagree(StreamImage& cost, StreamImage& codes,
                                               const std::vector<PixelRect>& areas, const OverlapRect& area)
{
    // Fine detail alone lets a seam slip through the plain inside of a near object that the two
    // shots see displaced against its background (parallax): the cut then steps at its edges or
    // shows it twice. The images themselves differ over the whole displaced object, so their
    // difference keeps the seam in what both shots see alike. The pyramids hold bands; as
    // collapsing is linear, the two luminances are collapsed side by side in the difference
    // pyramid.
    const int type = canonicalPixelType(differencePyramid[0]->pixelType());
    ProgressFn pump;
    if (status && status->progress) pump = [this](double) { status->report(-1.0); };
    for (int k = int(areas.size()) - 2; k >= 0; --k)
        differencePyramid[k + 1]->pyramidOp(*differencePyramid[k], areas[std::size_t(k)], 5, wrap360);

    // The shots may differ in exposure: what the overlap as a whole shows is their agreement.
    StreamImage& d0 = *differencePyramid[0];
    auto logRatio = [type](const std::uint8_t* row, int x) {
        float b = 0.0f;
        const float a = firstOfPair(type, row, x, b);
        return LuminanceAgreement::logRatio(a, b);
    };
    LuminanceAgreement agreement;
    ThreadPool::parallelFor(
        poolMain, area.y0, area.y1,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin pd(d0, y, true, worker), pc(codes, y, true, worker);
            std::vector<std::int64_t> own(LuminanceAgreement::bins, 0);
            bool any = false;
            for (int x = area.x0; x < area.x1; ++x) {
                if ((pc.data()[x] & 0xC0) != 0xC0) continue;
                ++own[std::size_t(LuminanceAgreement::bin(logRatio(pd.data(), x)))];
                any = true;
            }
            if (any) agreement.merge(own);
        },
        LoopSchedule::Strides, pump);
    if (!agreement.settle()) return;
    const int aw = area.x1 - area.x0, ah = area.y1 - area.y0;
    std::vector<std::uint8_t> raised(std::size_t(aw) * std::size_t(ah), 0);
    ThreadPool::parallelFor(
        poolMain, area.y0, area.y1,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin pd(d0, y, true, worker), pc(codes, y, true, worker);
            std::uint8_t* row = raised.data() + std::size_t(y - area.y0) * std::size_t(aw);
            for (int x = area.x0; x < area.x1; ++x)
                if ((pc.data()[x] & 0xC0) == 0xC0) row[x - area.x0] = agreement.raise(0, logRatio(pd.data(), x));
        },
        LoopSchedule::Strides, pump);
    // The objects: what stays of the clear disagreement (a sixth of the full raise; less is a
    // shade the shots' tones differ in) once lone pixels are worn away. A thinner erosion than
    // the cost's broad patches: an object that stands mostly outside the other image leaves
    // only a sliver in the overlap, and that sliver decides its side.
    const int radius = clearanceRadius();
    std::vector<std::uint8_t> core(raised.size());
    for (std::size_t i = 0; i < raised.size(); ++i) core[i] = raised[i] >= 36;
    squareFilter(core, aw, ah, 1, false);
    // Where this seam's two sides disagree far more than the composite's shot did with the
    // other shot it was compared with: there the group shows what the shots before agreed was
    // not there. What they disagree on, kept for the seams after it.
    std::vector<std::uint8_t> seen;
    if (!agreedMap.empty()) {
        seen.assign(raised.size(), 0);
        seamAgreement.assign(raised.size(), 255);
        agreementArea = area;
        ThreadPool::parallelFor(
            poolMain, area.y0, area.y1,
            [&](int y) {
                RowPin pc(codes, y, true, currentWorkerIndex());
                const std::size_t row = std::size_t(y - area.y0) * std::size_t(aw);
                const std::uint8_t* then = agreedMap.data() + std::size_t(y) * std::size_t(workWidth);
                for (int x = area.x0; x < area.x1; ++x) {
                    if ((pc.data()[x] & 0xC0) != 0xC0) continue;
                    const std::size_t i = row + std::size_t(x - area.x0);
                    seamAgreement[i] = std::min<std::uint8_t>(raised[i], 254);
                    seen[i] = raised[i] >= then[x] + risenOverAgreed;
                }
            },
            LoopSchedule::Strides);
    }
    movedObjects.find(core, raised, aw, ah, radius, area, codes, seen);
    movedObjects.weigh([&d0, type](int y, int x0, int count, float* first, float* second) {
        RowPin pd(d0, y, true, currentWorkerIndex());
        for (int i = 0; i < count; ++i) first[i] = firstOfPair(type, pd.data(), x0 + i, second[i]);
    });
    growRaise(raised, aw, ah, radius);
    ThreadPool::parallelFor(
        poolMain, area.y0, area.y1,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin pc(codes, y, true, worker), po(cost, y, false, worker);
            std::uint8_t* out = po.data();
            const std::uint8_t* row = raised.data() + std::size_t(y - area.y0) * std::size_t(aw);
            for (int x = area.x0; x < area.x1; ++x)
                if ((pc.data()[x] & 0xC0) == 0xC0 && out[x] != 255)
                    out[x] = std::uint8_t(std::min(254, out[x] + row[x - area.x0]));
        },
        LoopSchedule::Strides, pump);
}

void SeamCreator::recordAgreement(StreamImage& mask)
{
    // The composite shows one of the seam's two sides at each pixel: where it kept its own, the
    // best agreement its shot had with another stays; where it took the group's, that is the
    // group's agreement with it.
    if (agreedMap.empty() || seamAgreement.empty()) return;
    const OverlapRect& a = agreementArea;
    const int aw = a.x1 - a.x0;
    ThreadPool::parallelFor(
        poolMain, a.y0, a.y1,
        [&](int y) {
            RowPin row(mask, y, true, currentWorkerIndex());
            const std::uint8_t* m = row.data();
            std::uint8_t* out = agreedMap.data() + std::size_t(y) * std::size_t(workWidth);
            const std::uint8_t* s = seamAgreement.data() + std::size_t(y - a.y0) * std::size_t(aw);
            for (int x = a.x0; x < a.x1; ++x) {
                const std::uint8_t v = s[x - a.x0];
                if (v == 255) continue;
                out[x] = m[x] < 128 ? v : std::min(out[x], v);
            }
        },
        LoopSchedule::Strides);
    seamAgreement = {};
}

MovedObjects::ShotRanks SeamCreator::shotRanks(int group, const std::vector<BlendMask>& masks)
{
    struct Ranks
    {
        std::vector<std::vector<std::int64_t>> rank; // by group and shot, -1 not yet worked out
    };
    auto state = std::make_shared<Ranks>();
    for (const std::vector<IntRect>& shots : groupShots) state->rank.emplace_back(shots.size(), -1);
    auto overlap = [](const IntRect& a, const IntRect& b) {
        const std::int64_t w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
        return w > 0 && h > 0 ? w * h : 0;
    };
    auto rankOf = [this, state, overlap](int g, int s) {
        std::int64_t& r = state->rank[std::size_t(g)][std::size_t(s)];
        if (r >= 0) return r;
        const IntRect& box = groupShots[std::size_t(g)][std::size_t(s)];
        r = 0;
        for (std::size_t h = 0; h < groupShots.size(); ++h)
            for (std::size_t t = 0; t < groupShots[std::size_t(h)].size(); ++t)
                if (int(h) != g || int(t) != s) r += overlap(box, groupShots[h][t]);
        return r;
    };
    // The shots of group g whose boxes span row y; of those, the one whose box holds x (the
    // nearest centre where boxes of one group meet), -1 for none.
    auto rowShots = [this](int g, int y) {
        std::vector<int> list;
        const std::vector<IntRect>& shots = groupShots[std::size_t(g)];
        for (int s = 0; s < int(shots.size()); ++s)
            if (!shots[std::size_t(s)].empty() && shots[std::size_t(s)].y0 <= y && y < shots[std::size_t(s)].y1)
                list.push_back(s);
        return list;
    };
    auto shotAt = [this](int g, const std::vector<int>& list, int x, int y) {
        int best = -1;
        double nearest = 0;
        for (int s : list) {
            const IntRect& b = groupShots[std::size_t(g)][std::size_t(s)];
            if (x < b.x0 || x >= b.x1) continue;
            const double dx = x - 0.5 * (b.x0 + b.x1), dy = y - 0.5 * (b.y0 + b.y1), d = dx * dx + dy * dy;
            if (best < 0 || d < nearest) best = s, nearest = d;
        }
        return best;
    };
    const std::size_t base = maskBase;
    return [&masks, base, group, rankOf, rowShots, shotAt](int y, int x0, int count, std::int64_t* first,
                                                           std::int64_t* second) {
        const int worker = currentWorkerIndex();
        std::vector<std::vector<int>> lists;
        for (int g = 0; g <= group; ++g) lists.push_back(rowShots(g, y));
        std::vector<int> from(std::size_t(count), 0);
        std::vector<char> found(std::size_t(count), 0);
        // The last group before this one whose seam took the pixel: inside its overlap where its
        // mask leans to it, outside wherever its shots' boxes reach (nothing before it was
        // there); group 0 where none did.
        for (int g = group - 1; g >= 1; --g) {
            const std::size_t m = base + std::size_t(g - 1);
            if (m >= masks.size() || !masks[m].mask || lists[std::size_t(g)].empty()) continue;
            const OverlapRect& r = masks[m].region;
            const bool met = r.x1 >= r.x0 && r.y1 >= r.y0;
            RowPin row(*masks[m].mask, y, true, worker);
            for (int i = 0; i < count; ++i) {
                if (found[std::size_t(i)]) continue;
                const int x = x0 + i;
                const std::uint8_t v = row.data()[x];
                const bool inside = met && x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                const bool taken = !inside || v < 128;
                if (taken && shotAt(g, lists[std::size_t(g)], x, y) >= 0) from[std::size_t(i)] = g, found[std::size_t(i)] = 1;
            }
        }
        for (int i = 0; i < count; ++i) {
            const int x = x0 + i;
            const int s = shotAt(group, lists[std::size_t(group)], x, y);
            second[i] = s >= 0 ? rankOf(group, s) : -1;
            const int g = from[std::size_t(i)];
            const int c = shotAt(g, lists[std::size_t(g)], x, y);
            first[i] = c >= 0 ? rankOf(g, c) : -1;
        }
    };
}

bool SeamCreator::renderGroupPyramid(StreamImageList& list, int group, LayerRenderer& renderer,
                                     std::vector<IntRect>* present)
{
    StreamImage& level0 = *list[0];
    level0.discard();
    IntRect rect = renderer.footprint(group, 0);
    rect.x0 = std::max(rect.x0, 0), rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::min(rect.x1, level0.width()), rect.y1 = std::min(rect.y1, level0.height());
    if (!rect.empty()) {
        RenderInStreamImage destination(&level0);
        if (!renderer.render(group, 0, destination, rect)) return false;
    } else {
        rect = {};
    }
    if (present) present->assign(std::size_t(list.size()), IntRect{});
    // Outside the footprint's reach on each level every tap is empty, and the reduce of empty
    // taps writes the empty fill: a group that covers part of the canvas (a row of a two-row
    // rig) is reduced and band-passed over that reach only, the rest of each level emptied by a
    // discard of what the group before left there. The band-pass changes present pixels only.
    for (int i = 0; i + 1 < list.size(); ++i) {
        if (present) (*present)[std::size_t(i)] = rect;
        StreamImage& coarse = *list[i + 1];
        coarse.discard();
        if (rect.empty()) continue;
        const IntRect next = coarserRect(rect, coarse.width(), coarse.height(), wrap360);
        // The destination pixels whose doubled coordinates lie in the rectangle.
        list[i]->pyramidReduce(coarse, PixelRect{2 * next.x0, 2 * next.y0, 2 * next.x1, 2 * next.y1}, wrap360);
        coarse.pyramidOp(*list[i], PixelRect{rect.x0, rect.y0, rect.x1, rect.y1}, 6, wrap360);
        rect = next;
    }
    if (present && list.size() > 0) present->back() = rect;
    return true;
}

void SeamCreator::mergeGroup(StreamImageList& composite, StreamImageList& group, StreamImageList& masks,
                             const std::vector<IntRect>& present)
{
    // A level's blend needs only its own mask: once the masks are reduced, all levels blend in
    // one loop, so the small levels fill the workers the large ones leave idle at their ends.
    std::vector<BlendLevelJob> jobs;
    std::vector<LevelRows> rows;
    for (int i = 0; i < composite.size(); ++i) {
        StreamImage& c = *composite[i];
        const PixelRect r{0, 0, c.width(), c.height()};
        if (i + 1 < composite.size()) masks[i]->pyramidReduceGray(*masks[i + 1], r, wrap360);
        StreamImage& g = *group[i];
        if (g.width() != c.width() || g.height() != c.height()) continue;
        // Where the group's level is empty the blend keeps the composite as it is.
        const IntRect p = std::size_t(i) < present.size() ? present[std::size_t(i)] : IntRect{0, 0, c.width(), c.height()};
        const IntRect where{std::max(p.x0, 0), std::max(p.y0, 0), std::min(p.x1, c.width()),
                            std::min(p.y1, c.height())};
        if (where.empty()) continue;
        jobs.push_back({&c, &g, &*masks[i], where, false});
        rows.push_back({where.y0, where.y1});
    }
    ProgressFn progress;
    if (status && status->progress) progress = [this](double f) { reportPhase(f); };
    forEachLevelRow(rows, [&](int j, int y) { blendLevelRow(jobs[std::size_t(j)], y); }, progress);
    reportPhase(1.0);
}

bool SeamCreator::createSeams(const std::vector<BlendGroup>& groups, LayerRenderer& renderer,
                              std::vector<BlendMask>& masks)
{
    const int n = int(groups.size());
    if (n < 2) return true;
    const int type = canonicalPixelType(seamSettings.workPixelType);
    if (type != PixelType::Rgba16Signed && type != PixelType::RgbaHalf && type != PixelType::RgbaFloat)
        throw std::invalid_argument("seam masks: unsupported working pixel type");
    phaseStart = 0.0, phaseEnd = 0.0;
    // The sources are loaded by now: the budget leaves room for them.
    StreamImage::updateMemoryBudget();

    // The optimiser may run on poolSpare (below): it ticks the progress only from this thread.
    const std::thread::id caller = std::this_thread::get_id();
    std::function<void(double)> progress;
    if (status && status->progress)
        progress = [this, caller](double f) {
            if (std::this_thread::get_id() == caller) status->report(f);
        };
    SeamOptimizer optimiser(workWidth, workHeight, seamSettings.useSeams, progress);

    const double angularWidth = frame.kind == 1 ? frame.extent.tiltMax : frame.extent.panMax - frame.extent.panMin;
    int levels = 0, L = 0;
    planPyramidLevels(levels, L, workWidth, workHeight, wrap360, seamSettings.minLevelSize, angularWidth,
                      imageFieldOfView);
    StreamImageList composite, groupPyramid, nextPyramid, maskPyramid;
    bool swapError = false;
    // Whichever way the call ends, the working images go; a lost swap write fails the run
    // rather than leave masks cut through damaged pixels.
    struct Cleanup
    {
        SeamCreator* self;
        StreamImageList* lists[4];
        bool* swapError;
        ~Cleanup()
        {
            for (StreamImageList* l : lists) *swapError |= l->clear();
            *swapError |= self->differencePyramid.clear();
            self->agreedMap = {}, self->seamAgreement = {};
            self->agreedHold.reset();
        }
    } cleanup{this, {&composite, &groupPyramid, &nextPyramid, &maskPyramid}, &swapError};

    // Every group's shots before the first seam, so each seam ranks its shots among all of them:
    // ranked among the shots so far, a row's first seam found its two shots alike and took the
    // first shot's copy of a person the middle shot, seen by all of them, outranks later.
    groupShots.assign(std::size_t(n), {});
    movedObjects.beginRun();
    maskBase = masks.size();
    for (int g = 0; g < n; ++g) {
        groupShots[std::size_t(g)] = renderer.imageFootprints(g, 0);
        renderer.groupFinished(g);
    }
    // A pair has no seam after its first: nothing to compare with later.
    agreedMap.clear(), agreedHold.reset(), seamAgreement.clear();
    if (n > 2 && seamSettings.useSeams) {
        agreedHold.emplace(std::int64_t(workWidth) * workHeight, true);
        agreedMap.assign(std::size_t(workWidth) * std::size_t(workHeight), 255);
    }
    composite.allocateLevels(L, workWidth, workHeight, type, 0, 0, wrap360, StreamImage::FillEmptyBlack);
    groupPyramid.allocateLevels(L, workWidth, workHeight, type, 0, 0, wrap360, StreamImage::FillEmptyBlack);
    maskPyramid.allocateLevels(L, workWidth, workHeight, PixelType::Gray8, 0, 0, wrap360, StreamImage::FillOpaqueBlack);
    differencePyramid.allocateLevels(L, workWidth, workHeight, type, 0, 0, wrap360, StreamImage::FillEmptyBlack);

    auto fail = [&] {
        if (status) status->error = true;
        return false;
    };
    auto anyIoError = [&] {
        for (StreamImageList* l : {&composite, &groupPyramid, &maskPyramid, &differencePyramid})
            for (int i = 0; i < l->size(); ++i)
                if ((*l)[i]->ioError.load()) return true;
        return false;
    };

    // Every phase's weight counted against the whole run: two renders on their own, a seam for
    // each later group, and a render's hand-over before every seam but the last. Each group's
    // phases weigh as the root of the images it holds: a group holds images that do not overlap
    // each other, so the first groups hold many and the last few, and equal weights held the
    // fraction back through the first seams and let it race through the last (a grid of 25 views
    // of 10.7 MP in twelve groups: the first seams at 4 s a group, the last at 1 s). A lone view
    // meets the composite on all its sides, one of many on a few: weighed by the images
    // themselves, the last seams lagged as the first had.
    std::vector<double> weight(std::size_t(n), 1.0);
    double images = 0;
    for (int g = 0; g < n; ++g) {
        double count = 0;
        for (const std::vector<int>& list : groups[std::size_t(g)].lists) count += double(list.size());
        weight[std::size_t(g)] = std::sqrt(std::max(count, 0.25));
        images += weight[std::size_t(g)];
    }
    for (double& w : weight) w = w * n / images;
    double total = (weight[0] + weight[1]) * weightGroupRender;
    for (int k = 1; k < n; ++k) {
        total += weight[std::size_t(k)] * (weightFindOverlap + weightOptimise + weightMerge);
        if (k + 1 < n) total += weight[std::size_t(k + 1)] * (weightRender + weightAfterRender);
    }
    const double a = 1.0 / total;
    phaseStart = phaseEnd, phaseEnd += a * weight[0] * weightGroupRender;
    if (!renderGroupPyramid(composite, 0, renderer)) return fail();
    reportPhase(1.0);

    phaseStart = phaseEnd, phaseEnd += a * weight[1] * weightGroupRender;
    // Per level of the group pyramid (and of the next one): where the group has pixels.
    std::vector<IntRect> groupPresent, nextPresent;
    if (!renderGroupPyramid(groupPyramid, 1, renderer, &groupPresent)) return fail();
    reportPhase(1.0);

    // Rendering a group needs nothing of the seams before it, while routing a seam is mostly
    // one thread's work: the next group is rendered on the pool meanwhile, the seam is cut on
    // poolSpare. Neither touches what the other writes, so the masks are the same either way.
    const bool overlapRender = n > 2;
    if (overlapRender)
        nextPyramid.allocateLevels(L, workWidth, workHeight, type, 0, 0, wrap360,
                                   StreamImage::FillEmptyBlack);
    std::function<void()> pump;
    if (status && status->progress) pump = [this] { status->report(-1.0); };

    for (int k = 1; k < n; ++k) {
        OverlapRect rect{0, 0, 0, 0};
        phaseStart = phaseEnd, phaseEnd += a * weight[std::size_t(k)] * weightFindOverlap;
        maskPyramid[0]->discard();
        optimiser.findOverlap(*composite[0], *groupPyramid[0], *maskPyramid[0], rect);
        const int W0 = composite[0]->width(), H0 = composite[0]->height();
        // Without overlap the box stays empty, so the group is simply shown where it is.
        if (rect.x1 >= rect.x0 && rect.y1 >= rect.y0) {
            const int G = reductionCount < levelCount ? 1 << (levelCount - reductionCount) : 1;
            rect.x0 = std::max(0, rect.x0 - G), rect.y0 = std::max(0, rect.y0 - G);
            rect.x1 = std::min(rect.x1 + G, W0), rect.y1 = std::min(rect.y1 + G, H0);
            if (wrap360 && (rect.x0 == 0 || rect.x1 == W0)) rect.x0 = 0, rect.x1 = W0;
        }
        if (status && status->cancelled()) return false;

        phaseStart = phaseEnd, phaseEnd += a * weight[std::size_t(k)] * weightOptimise;
        // Whichever way this pass ends, the side jobs (which use its locals) have finished first.
        struct Join
        {
            std::shared_ptr<SideJob> job;
            ~Join()
            {
                if (job) job->drop();
            }
        };
        auto launch = [&](Join& join, std::function<void()> work, bool aside) {
            join.job = std::make_shared<SideJob>(std::move(work));
            if (aside && poolSpare.isRunning())
                poolSpare.enqueue([job = join.job] { job->runIfUnclaimed(); });
        };
        // The distance seam and the contours need the codes with the moved objects claimed for
        // their sides, which the cost finds; the routing runs while the next group is rendered.
        std::unique_ptr<StreamImage> codes, cost;
        if (seamSettings.useSeams) codes = std::make_unique<StreamImage>(*maskPyramid[0]);
        Join finished;
        if (codes) {
            cost = buildCostImage(*codes, composite, groupPyramid, costLevelCount(*composite[0]), rect);
            movedObjects.claim(*maskPyramid[0], *cost, shotRanks(k, masks));
        }
        codes.reset();
        optimiser.beginRun(*maskPyramid[0], rect, wrap360, seamSettings.useSeams, 0);
        const bool renderNext = overlapRender && k + 1 < n;
        // The difference pyramid is not read again before the next group's cost: its blocks take
        // that group's render, so the second group pyramid costs no memory of its own.
        if (renderNext)
            for (int i = 0; i < differencePyramid.size(); ++i) differencePyramid[i]->discard();
        launch(
            finished, [&] { optimiser.finishRun(nullptr, nullptr, nullptr, nullptr, cost.get()); },
            renderNext);
        bool nextRendered = true;
        if (renderNext) nextRendered = renderGroupPyramid(nextPyramid, k + 1, renderer, &nextPresent);
        finished.job->join(pump);
        recordAgreement(*maskPyramid[0]);
        if (seamCut) seamCut(k, *maskPyramid[0], cost.get(), rect);
        cost.reset();
        BlendMask mask(new StreamImage(*maskPyramid[0]), reductionCount, wrap360);
        mask.region = rect;
        masks.push_back(std::move(mask));

        phaseStart = phaseEnd, phaseEnd += a * weight[std::size_t(k)] * weightMerge;
        mergeGroup(composite, groupPyramid, maskPyramid, groupPresent);
        if (anyIoError()) return fail();
        if (status && status->cancelled()) return false;
        if (k + 1 == n) break;

        phaseStart = phaseEnd, phaseEnd += a * weight[std::size_t(k + 1)] * weightRender;
        if (renderNext) {
            if (!nextRendered) return fail();
            std::swap(groupPyramid, nextPyramid);
            std::swap(groupPresent, nextPresent);
            // The group just merged is not read again: its blocks serve the next difference
            // pyramid, which leaves them to the render after it.
            for (int i = 0; i < nextPyramid.size(); ++i) nextPyramid[i]->discard();
        } else if (!renderGroupPyramid(groupPyramid, k + 1, renderer, &groupPresent)) {
            return fail();
        }
        phaseStart = phaseEnd, phaseEnd += a * weight[std::size_t(k + 1)] * weightAfterRender;
        reportPhase(1.0);
    }
    bool lost = false;
    for (StreamImageList* l : {&composite, &groupPyramid, &nextPyramid, &maskPyramid, &differencePyramid})
        lost |= l->clear();
    return lost ? fail() : true;
}

} // namespace norv::QMRenderer
