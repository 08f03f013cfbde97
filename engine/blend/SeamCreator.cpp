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
#include <cmath>
#include <stdexcept>
#include <vector>

namespace norv::QMRenderer {

namespace {

float bandT(float v)
{
    if (v > 0.0f) return std::sqrt(std::sqrt(2.0f * v + 0.25f) - 0.5f);
    if (v < 0.0f) return -std::sqrt(std::sqrt(0.25f - 2.0f * v) - 0.5f);
    return 0.0f;
}

bool halfPresent(std::uint16_t a) { return (a & 0x8000) == 0 && a != 0 && (a & 0x7C00) != 0x7C00; }

void differenceRow(int type, const std::uint8_t* c, const std::uint8_t* g, std::uint8_t* d, int width)
{
    if (type == PixelType::RgbaHalf) {
        auto* pc = reinterpret_cast<const PixelRgbaHalf*>(c);
        auto* pg = reinterpret_cast<const PixelRgbaHalf*>(g);
        auto* pd = reinterpret_cast<PixelRgbaHalf*>(d);
        for (int x = 0; x < width; ++x) {
            if (!halfPresent(pc[x].a) || !halfPresent(pg[x].a)) {
                pd[x] = {0, 0, 0, 0};
                continue;
            }
            for (int k = 0; k < 3; ++k)
                floatToHalf(&(&pd[x].b)[k], bandT(halfToFloat((&pc[x].b)[k])) - bandT(halfToFloat((&pg[x].b)[k])));
            pd[x].a = 0x3C00;
        }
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

int SeamCreator::reductionCountFor(std::int64_t p)
{
    if (p > 419430400) return 3;
    if (p > 104857600) return 2;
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
    // The phases of a run add up to a little above 1: the reported position stops at the end.
    status->report(std::clamp(phaseStart + (phaseEnd - phaseStart) * fraction, 0.0, 1.0));
}

std::unique_ptr<StreamImage> SeamCreator::buildCostImage(StreamImage& codes, const StreamImageList& composite,
                                                         const StreamImageList& group, int count,
                                                         const OverlapRect& area)
{
    const int W0 = composite[0]->width(), H0 = composite[0]->height();
    auto cost = std::make_unique<StreamImage>(W0, H0, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
    const int type = canonicalPixelType(composite[0]->pixelType());
    const int K = std::min(composite.size(), count - 1);
    ProgressFn pump;
    if (status && status->progress) pump = [this](double) { status->report(-1.0); };
    for (int i = 0; i < K; ++i) {
        StreamImage& c = *composite[i];
        StreamImage& g = *group[i];
        StreamImage& d = *differencePyramid[i];
        ThreadPool::parallelFor(
            poolMain, 0, d.height(),
            [&](int y) {
                const int worker = currentWorkerIndex();
                RowPin pc(c, y, true, worker), pg(g, y, true, worker), pd(d, y, false, worker);
                differenceRow(type, pc.data(), pg.data(), pd.data(), d.width());
            },
            LoopSchedule::Strides, pump);
    }
    for (int k = K - 2; k >= 0; --k)
        differencePyramid[k + 1]->pyramidOp(*differencePyramid[k],
                                            {0, 0, differencePyramid[k]->width(), differencePyramid[k]->height()}, 5,
                                            wrap360);
    StreamImage& d0 = *differencePyramid[0];
    ThreadPool::parallelFor(
        poolMain, 0, H0,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin pd(d0, y, true, worker), pc(codes, y, true, worker), po(*cost, y, false, worker);
            costRow(type, pd.data(), pc.data(), po.data(), W0);
        },
        LoopSchedule::Strides, pump);
    raiseCostWhereImagesDisagree(*cost, codes, composite, group, area);
    return cost;
}

void SeamCreator::raiseCostWhereImagesDisagree(StreamImage& cost, StreamImage& codes,
                                               const StreamImageList& composite, const StreamImageList& group,
                                               const OverlapRect& area)
{
    // Fine detail alone lets a seam slip through the plain inside of a near object that the two
    // shots see displaced against its background (parallax): the cut then steps at its edges or
    // shows it twice. The images themselves differ over the whole displaced object, so their
    // difference keeps the seam in what both shots see alike. The pyramids hold bands; as
    // collapsing is linear, the two luminances are collapsed side by side in the difference
    // pyramid.
    const int type = canonicalPixelType(composite[0]->pixelType());
    const int N = std::min(composite.size(), differencePyramid.size());
    if (N < 2) return;
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return;
    ProgressFn pump;
    if (status && status->progress) pump = [this](double) { status->report(-1.0); };
    // Each level's share of the area, with room for the expanding kernel's reach into the next.
    auto levelArea = [&](int i) {
        constexpr int margin = 4;
        const StreamImage& d = *differencePyramid[i];
        const int round = (1 << i) - 1;
        return PixelRect{std::max((area.x0 >> i) - margin, 0), std::max((area.y0 >> i) - margin, 0),
                         std::min(((area.x1 + round) >> i) + margin, d.width()),
                         std::min(((area.y1 + round) >> i) + margin, d.height())};
    };
    for (int i = 0; i < N; ++i) {
        StreamImage& c = *composite[i];
        StreamImage& g = *group[i];
        StreamImage& d = *differencePyramid[i];
        const PixelRect r = levelArea(i);
        ThreadPool::parallelFor(
            poolMain, r.y0, r.y1,
            [&](int y) {
                const int worker = currentWorkerIndex();
                RowPin pc(c, y, true, worker), pg(g, y, true, worker), pd(d, y, false, worker);
                for (int x = r.x0; x < r.x1; ++x) {
                    float a = 0.0f, b = 0.0f;
                    const bool both = pixelLuminance(type, pc.data(), x, a) && pixelLuminance(type, pg.data(), x, b);
                    storePair(type, pd.data(), x, both, a, b);
                }
            },
            LoopSchedule::Strides, pump);
    }
    for (int k = N - 2; k >= 0; --k) differencePyramid[k + 1]->pyramidOp(*differencePyramid[k], levelArea(k), 5, wrap360);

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
    ThreadPool::parallelFor(
        poolMain, area.y0, area.y1,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin pd(d0, y, true, worker), pc(codes, y, true, worker), po(cost, y, false, worker);
            std::uint8_t* out = po.data();
            for (int x = area.x0; x < area.x1; ++x)
                if ((pc.data()[x] & 0xC0) == 0xC0) out[x] = agreement.raise(out[x], logRatio(pd.data(), x));
        },
        LoopSchedule::Strides, pump);
}

bool SeamCreator::renderGroupPyramid(StreamImageList& list, int group, LayerRenderer& renderer)
{
    StreamImage& level0 = *list[0];
    level0.discard();
    IntRect rect = renderer.footprint(group, 0);
    rect.x0 = std::max(rect.x0, 0), rect.y0 = std::max(rect.y0, 0);
    rect.x1 = std::min(rect.x1, level0.width()), rect.y1 = std::min(rect.y1, level0.height());
    if (!rect.empty()) {
        RenderInStreamImage destination(&level0);
        if (!renderer.render(group, 0, destination, rect)) return false;
    }
    for (int i = 0; i + 1 < list.size(); ++i) {
        const PixelRect r{0, 0, list[i]->width(), list[i]->height()};
        list[i]->pyramidReduce(*list[i + 1], r, wrap360);
        list[i + 1]->pyramidOp(*list[i], r, 6, wrap360);
    }
    return true;
}

void SeamCreator::mergeGroup(StreamImageList& composite, StreamImageList& group, StreamImageList& masks)
{
    for (int i = 0; i < composite.size(); ++i) {
        StreamImage& c = *composite[i];
        const PixelRect r{0, 0, c.width(), c.height()};
        if (i + 1 < composite.size()) masks[i]->pyramidReduceGray(*masks[i + 1], r, wrap360);
        StreamImage& g = *group[i];
        if (g.width() != c.width() || g.height() != c.height()) continue;
        blendLevelStrips(c, g, *masks[i], {0, 0, c.width(), c.height()}, false, nullptr);
        reportPhase(double(i + 1) / composite.size());
    }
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

    std::function<void(double)> progress;
    if (status && status->progress) progress = [this](double f) { status->report(f); };
    SeamOptimizer optimiser(workWidth, workHeight, seamSettings.useSeams, progress);

    const double angularWidth = frame.kind == 1 ? frame.extent.tiltMax : frame.extent.panMax - frame.extent.panMin;
    int levels = 0, L = 0;
    planPyramidLevels(levels, L, workWidth, workHeight, wrap360, seamSettings.minLevelSize, angularWidth,
                      imageFieldOfView);
    StreamImageList composite, groupPyramid, maskPyramid;
    bool swapError = false;
    // Whichever way the call ends, the working images go; a lost swap write fails the run
    // rather than leave masks cut through damaged pixels.
    struct Cleanup
    {
        SeamCreator* self;
        StreamImageList* lists[3];
        bool* swapError;
        ~Cleanup()
        {
            for (StreamImageList* l : lists) *swapError |= l->clear();
            *swapError |= self->differencePyramid.clear();
        }
    } cleanup{this, {&composite, &groupPyramid, &maskPyramid}, &swapError};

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

    phaseStart = phaseEnd, phaseEnd += weightRender / n;
    if (!renderGroupPyramid(composite, 0, renderer)) return fail();
    phaseStart = phaseEnd, phaseEnd += weightAfterRender / n;
    reportPhase(1.0);

    const double a = 1.0 / (n - 1);
    for (int k = 1; k < n; ++k) {
        phaseStart = phaseEnd, phaseEnd += a * weightRender;
        if (!renderGroupPyramid(groupPyramid, k, renderer)) return fail();
        phaseStart = phaseEnd, phaseEnd += a * weightAfterRender;
        reportPhase(1.0);

        OverlapRect rect{0, 0, 0, 0};
        phaseStart = phaseEnd, phaseEnd += a * weightFindOverlap;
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

        phaseStart = phaseEnd, phaseEnd += a * weightOptimise;
        if (!seamSettings.useSeams) {
            optimiser.run(*maskPyramid[0], rect, wrap360, nullptr, nullptr, nullptr, nullptr, nullptr, k - 1, 0);
        } else {
            const int count = costLevelCount(*composite[0]);
            std::unique_ptr<StreamImage> cost = buildCostImage(*maskPyramid[0], composite, groupPyramid, count, rect);
            optimiser.run(*maskPyramid[0], rect, wrap360, nullptr, nullptr, nullptr, nullptr, cost.get(), k - 1, 0);
        }
        BlendMask mask(new StreamImage(*maskPyramid[0]), reductionCount, wrap360);
        mask.region = rect;
        masks.push_back(std::move(mask));

        phaseStart = phaseEnd, phaseEnd += a * weightMerge;
        mergeGroup(composite, groupPyramid, maskPyramid);
        if (anyIoError()) return fail();
        if (status && status->cancelled()) return false;
    }
    bool lost = false;
    for (StreamImageList* l : {&composite, &groupPyramid, &maskPyramid, &differencePyramid}) lost |= l->clear();
    return lost ? fail() : true;
}

} // namespace norv::QMRenderer
