#include "engine/blend/FmbBlendHDR.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/HoleFill.h"
#include "engine/blend/LevelOps.h"
#include "engine/blend/LevelPixels.h"
#include "engine/geometry/Projection.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "platform/diskspace.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace norv::QMRenderer {
namespace {

// The collapse's share of the blend's fraction: measured at a twentieth of its time (a grid of
// 25 views of 10.7 MP 4 %, six views of 17 MP 5 to 10 %, behind a swapping sweep 3 %). A tenth
// let the fraction fall behind through the blend and race through its end.
constexpr double collapseShare = 0.05;

// The 8-bit view of a half or float level; the present pixels through the processor, if any.
bool displayImage(StreamImage& source, StreamImage& image, const BlendSettings& settings,
                  const PostProcessor* processor);
bool displayImage(StreamImage& source, tbaseImageData& image, const BlendSettings& settings,
                  const PostProcessor* processor);

std::int64_t pyramidPixels(int levels, int width, int height, bool wrap360)
{
    std::int64_t sum = 0;
    std::int64_t w = width, h = height;
    for (int k = 0; k < levels; ++k) {
        sum += w * h;
        w = std::max<std::int64_t>(1, wrap360 ? w / 2 : (w + 1) / 2);
        h = std::max<std::int64_t>(1, (h + 1) / 2);
    }
    return sum;
}

template <class Px>
void finishRows(StreamImage& image, const BlendSettings& s, ThreadPool& pool, int rowBegin, int rowEnd)
{
    using Pixel = typename Px::Pixel;
    const bool fill = s.fillGaps == 1 && s.background[3] <= 65279;
    auto body = [&](int y) {
        RowPin pin(image, y, false, currentWorkerIndex());
        auto* row = reinterpret_cast<Pixel*>(pin.data());
        for (int x = 0; x < image.width(); ++x) {
            Pixel& p = row[x];
            if constexpr (Px::code == PixelType::Rgba16Signed) {
                // Finished 16-bit results hold 0..65534 in the layout of unsigned 16-bit RGBA.
                auto* u = reinterpret_cast<std::uint16_t*>(&p);
                if (Px::valid(p)) {
                    for (int c = 0; c < 3; ++c) u[c] = std::uint16_t(std::max<int>(0, (&p.b)[c]) * 2);
                    u[3] = 0;
                } else if (fill) {
                    std::memcpy(u, s.background, 8);
                }
            } else if (Px::valid(p)) {
                // The levels blend opacity like colour, so along a seam it comes out partly
                // transparent although both sides cover the pixel; a covered pixel is opaque.
                if constexpr (Px::code == PixelType::RgbaHalf)
                    p.a = 0x3C00;
                else
                    p.a = 1.0f;
            } else if (fill) {
                const float b = float(s.background[0]) / 65280.0f, g = float(s.background[1]) / 65280.0f,
                            r = float(s.background[2]) / 65280.0f,
                            a = float(65280 - s.background[3]) / 65280.0f;
                if constexpr (Px::code == PixelType::RgbaHalf) {
                    floatToHalf(&p.b, b), floatToHalf(&p.g, g), floatToHalf(&p.r, r), floatToHalf(&p.a, a);
                } else {
                    p = {b, g, r, a};
                }
            }
        }
    };
    ThreadPool::parallelFor(pool, rowBegin, rowEnd, body, LoopSchedule::Chunks);
}

// Mixes a row with its mean: present pixels become pixel x x + mean x (1 - x) per colour channel
// (16-bit: the arithmetic mean; half and float: the root mean square). A row without present
// pixels stays as it is; opacity never changes.
template <class Px> void poleBlendRow(typename Px::Pixel* row, int width, float x)
{
    double sum[3] = {0, 0, 0};
    float fsum[3] = {0, 0, 0};
    int count = 0;
    for (int i = 0; i < width; ++i) {
        if (!Px::valid(row[i])) continue;
        ++count;
        for (int c = 0; c < 3; ++c) {
            if constexpr (Px::code == PixelType::Rgba16Signed) {
                fsum[c] += float(std::uint16_t((&row[i].b)[c]));
            } else {
                const float v = Px::channel(row[i], c);
                sum[c] += double(v) * v;
            }
        }
    }
    if (count == 0) return;
    float mean[3];
    for (int c = 0; c < 3; ++c) {
        if constexpr (Px::code == PixelType::Rgba16Signed)
            mean[c] = float(double(fsum[c]) / double(count));
        else
            mean[c] = float(std::sqrt(std::max(0.0, sum[c] / count)));
    }
    for (int i = 0; i < width; ++i) {
        if (!Px::valid(row[i])) continue;
        for (int c = 0; c < 3; ++c) {
            const float v = Px::channel(row[i], c) * x + mean[c] * (1.0f - x);
            if constexpr (Px::code == PixelType::Rgba16Signed)
                (&row[i].b)[c] = std::int16_t(std::uint16_t(int(v + 0.5f)));
            else if constexpr (Px::code == PixelType::RgbaHalf)
                floatToHalf(&(&row[i].b)[c], v);
            else
                (&row[i].b)[c] = v;
        }
    }
}

// Writes the empty pixel (as a fresh block of fill mode 2 reads) over an area of a level.
void emptyArea(StreamImage& image, const IntRect& area, ThreadPool& pool)
{
    if (area.empty()) return;
    const int bpp = image.bytesPerPixel();
    std::uint8_t empty[16] = {};
    if (image.pixelType() == PixelType::Rgba16Signed) empty[6] = empty[7] = 0xFF; // transparency 0xFFFF
    auto body = [&](int y) {
        RowPin pin(image, y, false, currentWorkerIndex());
        std::uint8_t* p = pin.data() + std::size_t(area.x0) * bpp;
        for (int x = area.x0; x < area.x1; ++x, p += bpp) std::memcpy(p, empty, std::size_t(bpp));
    };
    ThreadPool::parallelFor(pool, area.y0, area.y1, body, LoopSchedule::Chunks);
}

// Rows [first, end) of one image that a pass is about to use.
struct RowSpan
{
    StreamImage* image;
    int first, end;
};

// Brings the blocks under the spans into memory before the passes that use them, images in
// parallel. Out of core, a pass's workers would otherwise meet each block as it comes and wait,
// all of them, while one fills it or reads it back; images load apart, so here the loads of
// different images overlap. Read-only pins: a block that goes out again before its pass costs
// no swap write.
void preloadRows(std::vector<RowSpan>& spans, ThreadPool& pool)
{
    std::erase_if(spans, [](const RowSpan& s) {
        return !s.image || std::max(s.first, 0) >= std::min(s.end, s.image->height());
    });
    if (spans.empty()) return;
    auto body = [&](int i) {
        const RowSpan& span = spans[std::size_t(i)];
        StreamImage& image = *span.image;
        const int worker = currentWorkerIndex();
        const int step = std::max(1, image.rowsPerBlock);
        const int end = std::min(span.end, image.height());
        for (int r = std::max(span.first, 0); r < end; r = (r / step + 1) * step) {
            image.lockRow(r, true, worker);
            image.unlockRow(r, worker);
        }
    };
    ThreadPool::parallelFor(pool, 0, int(spans.size()), body, LoopSchedule::Indices);
}

} // namespace

FmbBlendHDR::FmbBlendHDR(const BlendSettings* settings, ProgressRange* status, std::vector<BlendMask>* seamMasks,
                         int exposuresPerGroup)
    : Blender(settings, status), exposuresPerGroup(std::max(1, exposuresPerGroup)), seamMasks(seamMasks)
{
}

FmbBlendHDR::~FmbBlendHDR()
{
    releaseLevels();
    // The widest row piece sizes the per-worker coordinate buffers; worth knowing after a blend.
    logPrintf("max_render_line %d", Projection::maxRenderedPieceWidth());
}

bool FmbBlendHDR::clearExposureLevels(bool withDetails)
{
    bool failed = false;
    for (auto& list : exposureLevels) failed |= list.clear();
    if (withDetails)
        for (auto& list : exposureDetails) failed |= list.clear();
    return failed;
}

void FmbBlendHDR::releaseLevels()
{
    bool failed = outputLevels.clear();
    failed |= clearExposureLevels(true);
    exposureLevels.clear();
    exposureDetails.clear();
    if (failed && status) status->error = true;
}

void FmbBlendHDR::prepare(const ProjectedExtent& extent, int w, int h, double fieldOfView)
{
    const bool changed = w != width || h != height || extent.kind != frame.kind;
    if (changed) releaseLevels();
    imageFieldOfView = fieldOfView;
    levelCount = prepareGeometry(extent, w, h, fieldOfView);
}

int FmbBlendHDR::workPixelType() const
{
    const int type = settings->workPixelType;
    if (type == PixelType::RgbaFloat) return type;
    // Detail maps and the exposure merge exist for half and float levels only.
    if (settings->hdrMode != 0) return PixelType::RgbaHalf;
    return type == PixelType::Rgba16Signed ? type : PixelType::RgbaHalf;
}

std::int64_t FmbBlendHDR::windowBlockBytes() const
{
    // Small enough that the window of a level is a few blocks, large enough that a band's rows
    // take few block loads; never above the blocks of the output levels.
    constexpr std::int64_t small = 256 * 1024;
    if (outputLevels.empty()) return small;
    const StreamImage& level = *outputLevels[0];
    return std::max<std::int64_t>(1, std::min(small, std::int64_t(level.rowsPerBlock) * level.stride));
}

std::int64_t FmbBlendHDR::planBudget() const
{
    if (heldBudget <= 0) heldBudget = std::max<std::int64_t>(1, StreamImage::maxMemoryAllowed());
    return heldBudget;
}

int FmbBlendHDR::collapseBandRows() const
{
    if (!settings->banded) return height;
    const int rows = settings->bandRowsForSize(width, height, exposureCount);
    // Only the output levels are swept: a band of the finest level and the coarser rows its
    // expansion reads, about twice the band in all. Bands much below that budget cost more in
    // passes (each reads a few rows above the band again) than they save.
    const std::int64_t perRow = std::int64_t(width) * bytesPerPixel(workPixelType());
    const std::int64_t fit = planBudget() / 4 / std::max<std::int64_t>(perRow, 1);
    return int(std::min<std::int64_t>(rows, std::max<std::int64_t>(fit, 16)));
}

int FmbBlendHDR::bandRows() const
{
    if (!settings->banded) return height;
    const int rows = settings->bandRowsForSize(width, height, exposureCount);
    // The sweep touches a window of a band (and a few rows) in every exposure level, detail map
    // and output level. When the memory budget cannot hold that window a few times over, its
    // blocks would go out to swap and come back within one band: the band shrinks instead. The
    // results do not depend on the band height.
    const std::int64_t swept = std::int64_t(exposureCount) * sweptGroups;
    std::int64_t perRow = std::int64_t(width) * bytesPerPixel(workPixelType()) * (swept + 1);
    if (settings->hdrMode != 0) perRow += std::int64_t(width) * 4 * swept;
    const std::int64_t fit = planBudget() / 8 / std::max<std::int64_t>(perRow, 1);
    return int(std::min<std::int64_t>(rows, std::max<std::int64_t>(fit, 16)));
}

std::int64_t FmbBlendHDR::estimateMemory(int perGroup) const
{
    if (levelCount <= 0) return 0;
    const std::int64_t pixels = pyramidPixels(levelCount, width, height, wrap360);
    const std::int64_t p = bytesPerPixel(workPixelType());
    const std::int64_t exposures = std::max({perGroup, 1, settings->hdrMode == 3 ? 3 : 1});
    std::int64_t bytes = p * pixels * (1 + exposures);
    if (settings->hdrMode != 0) bytes += 4 * pixels * exposures;
    if (settings->useSeams && seamMasks)
        for (const BlendMask& m : *seamMasks)
            if (m.mask) bytes += pyramidPixels(levelCount, m.mask->width(), m.mask->height(), m.wrap360);
    return bytes;
}

std::int64_t FmbBlendHDR::estimateDisk(int perGroup, const std::vector<BlendGroup>* groups)
{
    // A run for some rows only touches the level rows its windows hold: at most the share of
    // every level that the rendered window is of its level.
    std::vector<int> heights;
    for (std::int64_t k = 0, h = height; k < levelCount; ++k, h = std::max<std::int64_t>(1, (h + 1) / 2))
        heights.push_back(int(h));
    const int S = std::clamp(settings->startLevel, 0, std::max(0, levelCount - 2));
    const RowWindows planned = planWindows(heights, S);
    const std::int64_t whole = estimateWholeDisk(perGroup, groups);
    if (planned.whole || heights.empty()) return whole;
    const double share = double(std::max(0, planned.rendered.second - planned.rendered.first)) /
                         double(std::max(1, heights[std::size_t(S)]));
    return std::int64_t(std::ceil(double(whole) * std::min(1.0, share))) + 4096;
}

std::int64_t FmbBlendHDR::estimateWholeDisk(int perGroup, const std::vector<BlendGroup>* groups)
{
    if (!settings->banded) return estimateMemory(perGroup);
    if (levelCount <= 0) return 0;
    std::int64_t masks = 0;
    if (settings->useSeams && seamMasks)
        for (const BlendMask& m : *seamMasks)
            if (m.mask) masks += pyramidPixels(levelCount, m.mask->width(), m.mask->height(), m.wrap360);
    const std::int64_t pyramid = bytesPerPixel(workPixelType()) * pyramidPixels(levelCount, width, height, wrap360);
    if (!convertsResult()) return pyramid + masks;
    // A swap slot holds a block's code, which can be a little longer than the block.
    const auto coded = [](std::int64_t bytes) { return bytes + bytes / 128 + 4096; };
    const std::int64_t resultStride = (std::int64_t(width) * bytesPerPixel(resultConversion.pixelType) + 15) / 16 * 16;
    if (groups) allocateLevels(*groups);
    const std::int64_t level0Block =
        groups ? outputLevels[0]->rowsPerBlock
               : std::max<std::int64_t>(1, StreamImage::maxBlockBytes / (std::int64_t(width) * bytesPerPixel(workPixelType())));
    // Converted rows wait beside the half rows until a whole block of them can go. Besides them
    // the disk never holds more than the output pyramid: a converted row takes no more than the
    // half row it replaces.
    const std::int64_t waiting = resultStride * std::min<std::int64_t>(height, level0Block + collapseBandRows());
    const std::int64_t whole = pyramid + waiting;
    if (!groups || !chooseBandOuter(groups->size()) || settings->fillGaps == 2) return coded(whole) + masks;
    // Band by band the collapse follows the blend, a few of the blend's bands behind, and further
    // behind the deeper the pyramid: it waits for the rows every coarser level's expansion reads,
    // which level k has final about 7 of its own rows (7 x 2^k rows of level 0) behind the
    // blend. Behind it the output rows are dropped, so each level holds only that lag, and the
    // whole blocks it spans, besides the rows converted: most at the end of the blend, all but
    // the lag. A pyramid of a dozen levels lags most of the output's height: then it holds nearly
    // the whole pyramid at the end of the blend.
    const int saved = sweptGroups;
    sweptGroups = int(groups->size());
    const std::int64_t lag = 2 * std::int64_t(bandRows()) + collapseBandRows() + (std::int64_t(16) << (levelCount - 1));
    sweptGroups = saved;
    std::int64_t windows = 0;
    for (int k = 0; k < levelCount; ++k) {
        const StreamImage& level = *outputLevels[k];
        const std::int64_t rows = (lag >> std::min(k, 62)) + 16 + 2 * std::int64_t(level.rowsPerBlock);
        windows += std::min<std::int64_t>(level.height(), rows) * level.stride;
    }
    const std::int64_t converted = resultStride * std::max<std::int64_t>(0, height - lag);
    return coded(std::min(whole, converted + waiting + windows)) + masks;
}

bool FmbBlendHDR::convertsResult() const
{
    if (resultConversion.pixelType == 0 || !resultConversion.convert || drawOverlays) return false;
    // The collapse of a pyramid rendered on level 0 finishes the result row by row, and so does
    // the expansion into level 0 of one rendered on level 1, following the collapse.
    return pyramidKind() && levelCount >= 2 && std::clamp(settings->startLevel, 0, levelCount - 2) <= 1 &&
           workPixelType() == PixelType::RgbaHalf;
}

void FmbBlendHDR::allocateLevels(const std::vector<BlendGroup>& groups)
{
    const int type = workPixelType();
    outputLevels.allocateLevels(levelCount, width, height, type, 0, -1, wrap360, StreamImage::FillEmptyBlack);
    for (int k = 0; k < outputLevels.size(); ++k) outputLevels[k]->discard();
    // As many layers as any group has exposure lists, and the three synthetic exposures of
    // single-image fusion, so no list index can run past the end.
    std::size_t lists = std::size_t(exposuresPerGroup);
    for (const BlendGroup& g : groups) lists = std::max(lists, g.lists.size());
    if (settings->hdrMode == 3) lists = std::max<std::size_t>(lists, 3);
    exposureCount = int(lists);
    exposureLevels.resize(lists);
    for (auto& list : exposureLevels) {
        list.allocateLevels(levelCount, width, height, type, 0, -1, wrap360, StreamImage::FillEmptyBlack);
        for (int k = 0; k < list.size(); ++k) list[k]->discard();
    }
    writtenAreas.assign(lists, std::vector<IntRect>(std::size_t(levelCount)));
    firstLevel = std::clamp(settings->startLevel, 0, std::max(0, levelCount - 2));
    if (settings->hdrMode != 0) {
        exposureDetails.resize(lists);
        for (auto& list : exposureDetails)
            list.allocateLevels(levelCount, width, height, PixelType::GrayFloat, 0, -1, wrap360, 0);
    } else {
        for (auto& list : exposureDetails) list.clear();
        exposureDetails.clear();
    }
    planRowWindows();
}

void FmbBlendHDR::planRowWindows()
{
    std::vector<int> heights;
    for (int k = 0; k < outputLevels.size(); ++k) heights.push_back(outputLevels[k]->height());
    windows = planWindows(heights, firstLevel);
}

FmbBlendHDR::RowWindows FmbBlendHDR::planWindows(const std::vector<int>& heights, int S) const
{
    RowWindows plan;
    const int N = int(heights.size());
    if (N == 0) return plan;
    const auto H = [&](int k) { return heights[std::size_t(k)]; };
    const int b0 = std::clamp(resultRowsFirst, 0, height), b1 = std::clamp(resultRowsEnd, b0, height);
    plan.collapsed.resize(std::size_t(N));
    // Gaps interpolated from the coarsest level take its mean colour, which every row reaches.
    if ((b0 == 0 && b1 == height) || (pyramidKind() && settings->fillGaps == 2)) {
        for (int k = 0; k < N; ++k) plan.collapsed[std::size_t(k)] = {0, H(k)};
        plan.rendered = {0, H(S)};
        return plan;
    }
    plan.whole = false;
    // An expansion reads the coarse rows r / 2 - 1 to r / 2 + 1 for fine row r (clamped to the
    // level, as in any run).
    plan.collapsed[0] = {b0, b1};
    for (int k = 1; k < N; ++k) {
        const auto [first, end] = plan.collapsed[std::size_t(k - 1)];
        plan.collapsed[std::size_t(k)] = {std::max(0, first / 2 - 1), std::clamp((end - 1) / 2 + 2, 0, H(k))};
    }
    if (settings->hdrMode != 0) {
        // The detail maps gather the band-pass detail of every finer level upwards, so the
        // band-pass runs over every rendered row, and a row's Gaussian reaches as far as three
        // chains of 2^k rows summed over the levels (reduce, band-pass and collapse expansion),
        // under 4 x 2^levels, and a few rows for the kernels' own taps.
        const int reach = (4 << std::clamp(N, 1, 24)) + 8;
        const std::int64_t top0 = std::max(0, b0 - reach), end0 = std::min(height, b1 + reach);
        plan.rendered = {int(top0 * H(S) / height), int((end0 * H(S) + height - 1) / height)};
        return plan;
    }
    // Coarsest first: a level's Gaussian rows that the band-pass of its collapsed rows reads (the
    // rows themselves, and through the expansion the coarser level's collapsed rows, which its
    // window holds), and the finer rows the reduce into the coarser level's window reads: rows
    // 2r - 2 to 2r + 2 for coarse row r.
    std::pair<int, int> w{0, 0};
    for (int k = N - 1; k >= S; --k) {
        int first = plan.collapsed[std::size_t(k)].first, end = plan.collapsed[std::size_t(k)].second;
        if (k + 1 < N) first = std::min(first, 2 * w.first - 2), end = std::max(end, 2 * w.second + 1);
        w = {std::max(0, first), std::min(H(k), end)};
    }
    plan.rendered = w;
    return plan;
}

void FmbBlendHDR::buildMaskPyramid(BlendMask& m) const
{
    const std::vector<std::pair<int, int>> rows = maskRows(m);
    m.buildPyramid(levelCount, rows.empty() ? nullptr : &rows);
}

std::vector<std::pair<int, int>> FmbBlendHDR::maskRows(const BlendMask& m) const
{
    const int N = outputLevels.size(), S = firstLevel;
    if (windows.whole || !m.mask || N == 0) return {};
    const int count = m.pyramidLevels(levelCount);
    std::vector<int> heights{m.mask->height()};
    for (int i = 1; i < count; ++i) heights.push_back(std::max(1, (heights.back() + 1) / 2));
    // Per mask level the rows the blend samples: a blend row r of level k samples the mask level
    // it reads at r x 2^k / height of its height, and the row below.
    std::vector<std::pair<int, int>> need(std::size_t(count), {1 << 30, -(1 << 30)});
    for (int k = S; k < N; ++k) {
        // The rows of level k the blend merges through the mask: the collapsed ones, or with
        // detail maps every row the rendered window reaches.
        std::pair<int, int> r = windows.collapsed[std::size_t(k)];
        if (settings->hdrMode != 0)
            r = {std::max(0, (windows.rendered.first >> (k - S)) - 4),
                 std::min(outputLevels[k]->height(), (windows.rendered.second >> (k - S)) + 4)};
        if (r.first >= r.second) continue;
        const int i = m.maskLevelOf(k, levelCount);
        const double scale = std::ldexp(1.0, k) * heights[std::size_t(i)] / std::max(height, 1);
        auto& n = need[std::size_t(i)];
        n.first = std::min(n.first, int(std::floor(r.first * scale)) - 2);
        n.second = std::max(n.second, int(std::floor((r.second - 1) * scale)) + 3);
    }
    // Coarsest first, the finer rows each reduce reads: rows 2c - 2 to 2c + 2 for coarse row c.
    std::vector<std::pair<int, int>> rows(static_cast<std::size_t>(count));
    std::pair<int, int> w{0, 0};
    for (int i = count - 1; i >= 0; --i) {
        auto [first, end] = need[std::size_t(i)];
        if (w.first < w.second) first = std::min(first, 2 * w.first - 2), end = std::max(end, 2 * w.second + 1);
        w = {std::clamp(first, 0, heights[std::size_t(i)]), std::clamp(end, 0, heights[std::size_t(i)])};
        if (w.first > w.second) w = {0, 0};
        rows[std::size_t(i)] = w;
    }
    return rows;
}

std::pair<int, int> FmbBlendHDR::collapsedRows(int k, int first, int end) const
{
    if (std::size_t(k) >= windows.collapsed.size()) return {first, end};
    const auto [a, b] = windows.collapsed[std::size_t(k)];
    return {std::max(first, a), std::min(end, b)};
}

bool FmbBlendHDR::blendGroup(int groupIndex, const BlendGroup& group, LayerRenderer& renderer,
                             const BlendMask* mask, double from, double to,
                             std::vector<StreamImageList>& levelLists,
                             std::vector<StreamImageList>& detailLists,
                             std::vector<std::vector<IntRect>>& written_,
                             const std::function<bool()>* bandDone, std::vector<int>* outputRows)
{
    const int hdr = settings->hdrMode;
    const int S = firstLevel;
    // The lists are rendered on level S; every rectangle below is in its pixels.
    const int levelWidth = outputLevels[S]->width(), levelHeight = outputLevels[S]->height();
    std::vector<int> lists; // exposure lists that reach the output
    IntRect area{levelWidth, levelHeight, 0, 0};
    for (int l = 0; l < int(group.lists.size()); ++l) {
        IntRect f = renderer.footprint(groupIndex, l);
        f = {std::max(f.x0, 0), std::max(f.y0, 0), std::min(f.x1, levelWidth), std::min(f.y1, levelHeight)};
        if (f.empty()) continue;
        lists.push_back(l);
        area = {std::min(area.x0, f.x0), std::min(area.y0, f.y0), std::max(area.x1, f.x1), std::max(area.y1, f.y1)};
    }
    if (lists.empty()) return true;
    if (!pyramidKind()) return renderStraight(groupIndex, lists, renderer, from, to);
    // Single-image fusion renders one list whose kernels write three exposures.
    const bool synthetic = hdr == 3 || hdr == 4;
    const int pyramids = hdr == 3 ? 3 : (synthetic ? 1 : int(lists.size()));
    const bool merge = (hdr == 1 || hdr == 2 || hdr == 3) && pyramids > 1;
    const bool details = !detailLists.empty();
    const int N = levelCount;
    const int rows = bandRows();

    std::vector<IntRect> rects(static_cast<std::size_t>(N));
    rects[std::size_t(S)] = area;
    if (wrap360) rects[std::size_t(S)].x0 = 0, rects[std::size_t(S)].x1 = levelWidth;
    for (int k = S + 1; k < N; ++k)
        rects[std::size_t(k)] = coarserRect(rects[std::size_t(k - 1)], outputLevels[k]->width(),
                                            outputLevels[k]->height(), wrap360);

    // The group is rendered band by band, and after each band every level advances as far as
    // its inputs are final: a coarse Gaussian row once the fine rows under its taps are, a
    // band-pass row once the coarse rows its expansion reads are (and, since band-pass values
    // replace the Gaussian ones in place, a coarse row only once the finer level has passed the
    // rows that read it). So the levels are swept once, top to bottom, a few rows behind the
    // render: under a small memory budget only this window of the exposure levels is touched,
    // and every pixel gets the value a level-by-level pass would give it.
    ThreadPool& workPool = pool ? *pool : poolMain;
    const std::size_t P = std::size_t(pyramids);
    std::vector<std::vector<IntRect>> stale(P, std::vector<IntRect>(std::size_t(N)));
    for (std::size_t p = 0; p < P; ++p) {
        for (int k = S; k < N; ++k) {
            const StreamImage& level = *levelLists[p][k];
            IntRect& written = written_[p][std::size_t(k)];
            stale[p][std::size_t(k)] = written;
            const IntRect& r = rects[std::size_t(k)];
            written = {std::max(r.x0 - 4, 0), std::max(r.y0 - 4, 0), std::min(r.x1 + 4, level.width()),
                       std::min(r.y1 + 4, level.height())};
            if (wrap360) written.x0 = 0, written.x1 = level.width();
            if (details) detailLists[p][k]->discard();
        }
    }
    if (status->cancelled()) return false;

    const auto H = [&](int k) { return outputLevels[k]->height(); };
    // What the previous group left in a level is emptied just before the sweep reaches its rows.
    std::vector<std::vector<int>> emptied(P, std::vector<int>(std::size_t(N), 0));
    auto emptyRows = [&](std::size_t p, int k, int end) {
        int& e = emptied[p][std::size_t(k)];
        end = std::min(end, H(k));
        if (end <= e) return;
        IntRect a = stale[p][std::size_t(k)];
        a.y0 = std::max(a.y0, e);
        a.y1 = std::min(a.y1, end);
        if (!a.empty()) emptyArea(*levelLists[p][k], a, workPool);
        e = end;
    };

    const auto sharpness = buildLevelFalloffTable(N);
    auto levelPass = [&](int k) {
        LevelPass pass;
        pass.output = outputLevels[k];
        pass.mask = mask;
        pass.level = k;
        pass.sharpness = sharpness[std::size_t(std::min(k, 17))];
        pass.detailWeight = 0.5f;
        pass.levelWidth = float(std::ldexp(double(width), -k));
        pass.levelHeight = float(std::ldexp(double(height), -k));
        pass.wrap360 = wrap360;
        pass.pool = pool;
        return pass;
    };
    // Detail maps weigh the band-pass in fusion (1, 3) and in every exposure merge.
    const bool useDetail = details && (merge || hdr == 1 || hdr == 3);
    LevelOp op;
    if (merge)
        op = useDetail ? LevelOp::SubtractDetail : LevelOp::Subtract;
    else if (hdr == 1 || hdr == 3)
        op = useDetail ? LevelOp::SubtractBlendDetail : LevelOp::SubtractBlend;
    else
        op = hdr == 4 ? LevelOp::SubtractFuseBlend : LevelOp::SubtractBlend;
    auto rowsOf = [](IntRect r, int y0, int y1) {
        r.y0 = std::max(r.y0, y0);
        r.y1 = std::min(r.y1, y1);
        return r;
    };

    // Per pyramid and level: the rows whose Gaussian values are final, and the rows band-passed;
    // per level the rows merged over the exposures.
    std::vector<std::vector<int>> gauss(P, std::vector<int>(std::size_t(N), 0)), passed = gauss;
    std::vector<int> merged(std::size_t(N), 0);
    auto advance = [&](int renderedEnd) -> bool {
        for (std::size_t p = 0; p < P; ++p) {
            StreamImageList& levels = levelLists[p];
            std::vector<int>& g = gauss[p];
            std::vector<int>& b = passed[p];
            g[std::size_t(S)] = std::max(g[std::size_t(S)], std::min(renderedEnd, H(S)));
            for (int k = S; k + 1 < N; ++k) {
                const int gk = g[std::size_t(k)], first = g[std::size_t(k + 1)];
                const int end = gk >= H(k) ? H(k + 1) : std::clamp((gk - 1) / 2, 0, H(k + 1));
                if (end <= first) continue;
                emptyRows(p, k + 1, end);
                const IntRect& r = rects[std::size_t(k)];
                const PixelRect reduce{r.x0 - 2, std::max(r.y0 - 2, 2 * first), r.x1 + 2,
                                       std::min(r.y1 + 2, 2 * end)};
                if (reduce.y0 < reduce.y1) levels[k]->pyramidReduce(*levels[k + 1], reduce, wrap360);
                g[std::size_t(k + 1)] = end;
            }
            for (int k = S; k < N; ++k) {
                int end = g[std::size_t(k)];
                if (k + 1 < N) {
                    const int gc = g[std::size_t(k + 1)];
                    end = std::min(end, gc >= H(k + 1) ? H(k) : std::max(0, 2 * gc - 2));
                }
                if (k > S) {
                    const int bf = b[std::size_t(k - 1)];
                    end = std::min(end, bf >= H(k - 1) ? H(k) : std::max(0, (bf - 1) / 2));
                }
                const int first = b[std::size_t(k)];
                if (end <= first) continue;
                if (status->cancelled()) return false;
                // Detail gathers upwards, so a coarse band-pass pixel is weighed by all finer detail.
                if (useDetail && k > S)
                    reduceDetail(*detailLists[p][k - 1], *detailLists[p][k], wrap360, pool, first, end);
                LevelPass pass = levelPass(k);
                pass.fine = levels[k];
                pass.coarse = k + 1 < N ? levels[k + 1] : nullptr;
                pass.detail = useDetail ? detailLists[p][k] : nullptr;
                IntRect part = rowsOf(rects[std::size_t(k)], first, end);
                // Without detail maps a band-pass row is read by the collapse alone: beyond the
                // rows it reads, a level keeps its Gaussian values, and the output its emptiness.
                if (hdr == 0) {
                    const auto [a, e] = collapsedRows(k, part.y0, part.y1);
                    part = rowsOf(part, a, e);
                }
                if (!part.empty() && !runLevelOp(pass, op, part, rows, status)) return false;
                b[std::size_t(k)] = end;
            }
        }
        if (!merge) return true;
        for (int k = S; k < N; ++k) {
            int end = H(k);
            for (std::size_t p = 0; p < P; ++p) end = std::min(end, passed[p][std::size_t(k)]);
            const int first = merged[std::size_t(k)];
            if (end <= first) continue;
            std::vector<StreamImage*> layers, detailMaps;
            for (std::size_t p = 0; p < P; ++p) {
                layers.push_back(levelLists[p][k]);
                detailMaps.push_back(details ? detailLists[p][k] : nullptr);
            }
            const IntRect part = rowsOf(rects[std::size_t(k)], first, end);
            if (!part.empty() && !mergeLevels(layers, detailMaps, levelPass(k), part, rows, status) &&
                status->cancelled())
                return false;
            merged[std::size_t(k)] = end;
        }
        return true;
    };

    // The rows the sweep has finished with (band-passed, merged, and read by no coarser reduce
    // any more) are dropped as whole blocks, so they neither go out to swap nor hold memory the
    // window ahead needs; they read as empty again, as the next group wants them. A banded
    // sweep always does so, even where everything fits the budget: kept whole, the exposure
    // levels were a second pyramid of the output's size beside the output levels, the largest
    // part of the render's peak. An unbanded blend drops only when the levels do not fit.
    const bool dropBehind =
        settings->banded || estimateMemory(exposureCount) > planBudget();
    // Swept in bands this way, an exposure level (and detail map) is in use only in a window a
    // band and a few rows high: the rows behind it are dropped and those ahead are fresh. So it
    // never needs the swap files: its window stays resident, in small blocks that hold it to
    // little more than the rows in use, and the output levels make room for it in the budget.
    // Whatever the previous group left in it reads as empty after the new layout, as wanted.
    const bool windowed = dropBehind && settings->banded;
    for (std::size_t p = 0; p < P; ++p)
        for (int k = 0; k < N; ++k)
            for (StreamImage* image : {levelLists[p][k], details ? detailLists[p][k] : nullptr}) {
                if (!image) continue;
                image->keptResident.store(windowed);
                image->relayoutBlocks(windowed ? windowBlockBytes() : 0);
            }
    std::vector<std::vector<int>> dropped(P, std::vector<int>(std::size_t(N), 0));
    auto dropFinished = [&]() {
        constexpr int margin = 8;
        for (std::size_t p = 0; p < P; ++p) {
            for (int k = S; k < N; ++k) {
                int done = passed[p][std::size_t(k)];
                if (merge) done = std::min(done, merged[std::size_t(k)]);
                if (done < H(k)) done -= margin;
                if (done <= dropped[p][std::size_t(k)]) continue;
                dropped[p][std::size_t(k)] = levelLists[p][k]->discardRowsAbove(done);
                if (!details) continue;
                // A detail row is read again by the reduce of the next coarser level.
                int detailDone = done;
                if (k + 1 < N && passed[p][std::size_t(k + 1)] < H(k + 1))
                    detailDone = std::min(detailDone, 2 * passed[p][std::size_t(k + 1)] - margin);
                if (detailDone > 0) detailLists[p][k]->discardRowsAbove(detailDone);
            }
        }
    };

    // Render the lists band by band, each band followed by the sweep.
    const int rendered = synthetic ? 1 : pyramids;
    std::vector<IntRect> footprints;
    for (int p = 0; p < rendered; ++p) footprints.push_back(renderer.footprint(groupIndex, lists[std::size_t(p)]));
    // Stepped band by band with the other groups, every group sweeps the same bands of the
    // whole level, so each output row takes the groups in their order.
    const int yFirst = bandDone ? std::max(0, windows.rendered.first) : area.y0,
              yEnd = bandDone ? std::min(levelHeight, windows.rendered.second) : area.y1;
    std::vector<RowSpan> preload;
    for (int y = yFirst; y < yEnd; y += rows) {
        const int bandEnd = std::min(yEnd, y + rows);
        for (std::size_t p = 0; p < P; ++p) emptyRows(p, S, bandEnd);
        if (dropBehind) {
            // The rows of every level this band's render and sweep reach, a few beyond.
            preload.clear();
            for (int k = S; k < N; ++k) {
                const int d = k - S, first = y >> d, end = (bandEnd >> d) + 3;
                const auto [outFirst, outEnd] = collapsedRows(k, first, end);
                preload.push_back({outputLevels[k], outFirst, outEnd});
                for (std::size_t p = 0; p < P; ++p) {
                    const int kept = std::max(first, dropped[p][std::size_t(k)]);
                    preload.push_back({levelLists[p][k], kept, end});
                    if (details) preload.push_back({detailLists[p][k], kept, end});
                }
            }
            preloadRows(preload, workPool);
        }
        for (int p = 0; p < rendered; ++p) {
            const IntRect& f = footprints[std::size_t(p)];
            const IntRect band{std::max(f.x0, 0), std::max(f.y0, y), std::min(f.x1, levelWidth),
                               std::min({f.y1, levelHeight, bandEnd})};
            if (band.empty()) continue;
            // The renderer's exposure weights go into the detail maps, where the band-pass
            // detail of every level is added to them.
            RenderInStreamImage destination(levelLists[std::size_t(p)][S],
                                            details ? detailLists[std::size_t(p)][S] : nullptr);
            if (hdr == 3) {
                destination.layers[0] = levelLists[1][S];
                destination.layers[1] = levelLists[2][S];
                if (details) {
                    destination.layers[3] = detailLists[1][S];
                    destination.layers[4] = detailLists[2][S];
                }
            }
            if (!renderer.render(groupIndex, lists[std::size_t(p)], destination, band)) {
                status->error = true;
                return false;
            }
            if (status->cancelled()) return false;
        }
        if (!advance(bandEnd)) return false;
        if (dropBehind) dropFinished();
        if (outputRows) {
            // The output rows this group will not write again.
            outputRows->assign(std::size_t(N), 0);
            for (int k = S; k < N; ++k) {
                int end = H(k);
                for (std::size_t p = 0; p < P; ++p)
                    end = std::min(end, merge ? merged[std::size_t(k)] : passed[p][std::size_t(k)]);
                (*outputRows)[std::size_t(k)] = end;
            }
        }
        if (bandDone) {
            if (!(*bandDone)()) return false;
        } else {
            status->report(from + (to - from) * double(bandEnd - area.y0) / std::max(1, area.y1 - area.y0));
        }
    }
    for (std::size_t p = 0; p < P; ++p) emptyRows(p, S, H(S));
    if (!advance(H(S))) return false;
    if (dropBehind) {
        dropFinished();
        // Dropped rows read as empty already: the next group need not empty them.
        for (std::size_t p = 0; p < P; ++p)
            for (int k = S; k < N; ++k) {
                IntRect& written = written_[p][std::size_t(k)];
                written.y0 = std::max(written.y0, dropped[p][std::size_t(k)]);
                if (written.y0 >= written.y1) written = {};
            }
    }
    return !status->cancelled();
}

void FmbBlendHDR::smoothPoles(StreamImage& coarse, float rowsTop, float rowsBottom, int rowBegin, int rowEnd)
{
    const int h = coarse.height(), worker = currentWorkerIndex();
    auto blendRow = [&](int row, float x) {
        if (row < rowBegin || row >= rowEnd) return;
        RowPin pin(coarse, row, false, worker);
        switch (coarse.pixelType()) {
        case PixelType::Rgba16Signed:
            poleBlendRow<Signed16Pixels>(reinterpret_cast<PixelRgba16Signed*>(pin.data()), coarse.width(), x);
            break;
        case PixelType::RgbaHalf:
            poleBlendRow<HalfPixels>(reinterpret_cast<PixelRgbaHalf*>(pin.data()), coarse.width(), x);
            break;
        case PixelType::RgbaFloat:
            poleBlendRow<FloatPixels>(reinterpret_cast<PixelRgbaFloat*>(pin.data()), coarse.width(), x);
            break;
        default: break;
        }
    };
    // The pole row becomes its mean; rows further away keep more of themselves.
    if (rowsTop > 0.0f) {
        const double step = 1.0 / (std::trunc(rowsTop) + 1.0 + 0.5);
        double s = 0.0;
        for (int i = 0; float(i) <= rowsTop && i < h; ++i, s = std::min(s + step, 1.0)) blendRow(i, float(s * s));
    }
    if (rowsBottom > 0.0f) {
        const double step = 1.0 / (std::trunc(rowsBottom) + 1.0 + 0.5);
        double s = 0.0;
        for (int i = h - 1; float(i) >= float(h - 1) - rowsBottom && i >= 0; --i, s = std::min(s + step, 1.0))
            blendRow(i, float(s * s));
    }
}

bool FmbBlendHDR::renderStraight(int groupIndex, const std::vector<int>& lists, LayerRenderer& renderer,
                                 double from, double to)
{
    const int S = firstLevel;
    StreamImage* level = outputLevels[S];
    const int levelWidth = level->width(), levelHeight = level->height(), rows = bandRows();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const IntRect f = renderer.footprint(groupIndex, lists[i]);
        RenderInStreamImage destination(level, exposureDetails.empty() ? nullptr : exposureDetails[i][S]);
        for (int y = std::max(f.y0, 0); y < std::min(f.y1, levelHeight); y += rows) {
            const IntRect band{std::max(f.x0, 0), y, std::min(f.x1, levelWidth),
                               std::min({f.y1, levelHeight, y + rows})};
            if (!renderer.render(groupIndex, lists[i], destination, band)) {
                status->error = true;
                return false;
            }
            if (status->cancelled()) return false;
            status->report(from + (to - from) * (double(i) + double(band.y1 - f.y0) / std::max(1, f.y1 - f.y0)) /
                                      double(lists.size()));
        }
    }
    return !status->cancelled();
}

void FmbBlendHDR::startCollapse(bool allowPoles)
{
    const int N = levelCount;
    CollapseSweep& c = sweep;
    c = CollapseSweep{};
    c.started = true;
    c.fill = settings->fillGaps == 2;
    // Pole bands of a spherical 360-degree output: a few degrees at the second-coarsest level,
    // narrowing towards the finer levels; level 0 has none.
    c.poleTop.assign(std::size_t(std::max(N, 1)), 0.0f);
    c.poleBottom = c.poleTop;
    if (allowPoles && settings->fillPoles && frame.kind == 4) {
        std::vector<int> widths, heights;
        for (int k = 0; k < N; ++k)
            widths.push_back(outputLevels[k]->width()), heights.push_back(outputLevels[k]->height());
        planPoleRows(frame, wrap360, imageFieldOfView, widths, heights, c.poleTop, c.poleBottom);
    }
    c.done.assign(std::size_t(std::max(N, 1)), 0);
    for (int k = 0; k < N; ++k) c.done[std::size_t(k)] = collapsedRows(k, 0, 0).first;
    c.doneRows = N > 0 ? c.done[std::size_t(std::clamp(firstLevel, 0, N - 1))] : 0;
    c.rows = collapseBandRows();
    c.outOfCore = estimateMemory(0) > planBudget();
}

bool FmbBlendHDR::advanceCollapse(const std::vector<int>* finalRows)
{
    const int N = levelCount, S = firstLevel;
    CollapseSweep& c = sweep;
    if (N < 2 || S > N - 2) return true;
    const auto H = [&](int k) { return outputLevels[k]->height(); };
    // Clarity strengthens (or softens) every band-pass level as it is added back.
    const float clarity = settings->postProcessing.clarity;
    const float gain = std::isfinite(clarity) ? 1.0f + std::clamp(clarity, -0.5f, 0.5f) : 1.0f;
    const bool toneMap = settings->hdrMode == 2 || settings->hdrMode == 6;
    // One sweep from the top: each band of level S pulls the rows of the coarser levels its
    // expansion reads, coarsest first, so every level is read and rewritten once, a few rows
    // ahead of the finer one (a level's rows take their pole treatment as they are finished,
    // before the finer level reads them). The pixels are those of a level-by-level collapse.
    // Behind the blend, a band waits until the blend has finished every row it reads.
    std::vector<int> need(std::size_t(N), 0);
    std::vector<RowSpan> preload;
    const int endS = collapsedRows(S, 0, H(S)).second;
    while (c.doneRows < endS) {
        if (status->cancelled()) return false;
        const int b = std::min(c.doneRows + c.rows, endS);
        need[std::size_t(S)] = b;
        for (int k = S + 1; k < N; ++k) {
            const int n = need[std::size_t(k - 1)];
            need[std::size_t(k)] = n >= H(k - 1) ? H(k) : std::min(H(k), (n + 1) / 2 + 2);
            need[std::size_t(k)] = collapsedRows(k, 0, need[std::size_t(k)]).second;
        }
        if (finalRows)
            for (int k = S; k < N; ++k)
                if (need[std::size_t(k)] > (*finalRows)[std::size_t(k)]) return true;
        // The coarsest level is the blend's own; only its pole rows change.
        smoothPoles(*outputLevels[N - 1], c.poleTop[std::size_t(N - 2)], c.poleBottom[std::size_t(N - 2)],
                    c.done[std::size_t(N - 1)], need[std::size_t(N - 1)]);
        c.done[std::size_t(N - 1)] = std::max(c.done[std::size_t(N - 1)], need[std::size_t(N - 1)]);
        if (c.outOfCore) {
            preload.clear();
            for (int k = N - 2; k >= S; --k)
                preload.push_back({outputLevels[k], c.done[std::size_t(k)], need[std::size_t(k)]});
            preloadRows(preload, pool ? *pool : poolMain);
        }
        for (int k = N - 2; k >= S; --k) {
            const int first = c.done[std::size_t(k)], end = need[std::size_t(k)];
            if (end <= first) continue;
            LevelPass pass;
            pass.fine = outputLevels[k];
            pass.coarse = outputLevels[k + 1];
            pass.wrap360 = wrap360;
            pass.pool = pool;
            pass.bandGain = gain;
            if (k == S && S > 0) pass.postProcessor = postProcessor, pass.toneMap = toneMap;
            if (!runLevelOp(pass, c.fill ? LevelOp::AddFill : LevelOp::Add, {0, first, outputLevels[k]->width(), end},
                            c.rows, status))
                return false;
            if (k > S)
                smoothPoles(*outputLevels[k], c.poleTop[std::size_t(k - 1)], c.poleBottom[std::size_t(k - 1)], first,
                            end);
            // The finished rows are resident now; finished later, an out-of-core result
            // would be read back from swap once more.
            if (k == 0 && finishWhileCollapsing) {
                finishResult(*outputLevels[0], first, end);
                if (convertedResult) convertResultRows(first, end);
            }
            c.done[std::size_t(k)] = end;
        }
        if (S == 1 && finishWhileCollapsing && convertedResult && !expandFinishedResultRows()) return false;
        c.doneRows = b;
        if (dropCollapsedRows) {
            // A coarse row that no finer row of the sweep reads any more is done with: its
            // memory and its swap slot go now, not when the whole level goes. An expansion
            // reads the coarse rows from (r - 1) / 2 - 1 for fine row r.
            for (int k = S + 1; k < N; ++k) {
                const int fine = c.done[std::size_t(k - 1)];
                if (fine >= H(k - 1)) continue;
                const int unused = (fine - 1) / 2 - 2;
                if (unused > 0) outputLevels[k]->discardRowsAbove(unused);
            }
        }
        if (!finalRows) status->report(double(b) / std::max(1, endS));
    }
    return true;
}

bool FmbBlendHDR::collapse(bool allowPoles)
{
    const int N = levelCount, S = firstLevel;
    const bool toneMap = settings->hdrMode == 2 || settings->hdrMode == 6;
    status->offset = 1.0 - collapseShare;
    status->scale = collapseShare;
    if (pyramidKind()) {
        if (!sweep.started) {
            startCollapse(allowPoles);
            if (sweep.fill) fillPyramidHoles(*outputLevels[N - 1], wrap360, pool);
        }
        const bool ok = advanceCollapse(nullptr);
        sweep = CollapseSweep{};
        if (!ok) return false;
    }
    // The levels finer than the one the images were rendered on hold nothing of their own: they
    // become the expansion of the next coarser level.
    for (int k = S - 1; k >= 0; --k) {
        if (status->cancelled()) return false;
        LevelPass pass;
        pass.fine = outputLevels[k];
        pass.coarse = outputLevels[k + 1];
        pass.wrap360 = wrap360;
        pass.pool = pool;
        // A straight render has no band-pass levels: its look is given where it is first expanded.
        if (!pyramidKind() && k == S - 1) pass.postProcessor = postProcessor, pass.toneMap = toneMap;
        auto [first, end] = collapsedRows(k, 0, outputLevels[k]->height());
        // Rows the collapse expanded into the converted result already are gone.
        if (k == 0 && convertedResult) first = std::max(first, expandedRows);
        if (first < end && !runLevelOp(pass, LevelOp::Expand, {0, first, outputLevels[k]->width(), end}, bandRows(), status))
            return false;
    }
    return !status->cancelled();
}

bool FmbBlendHDR::expandFinishedResultRows()
{
    StreamImage& fine = *outputLevels[0];
    StreamImage& coarse = *outputLevels[1];
    const int collapsed = sweep.done[1];
    // Fine row r reads the coarse rows r / 2 - 1 to r / 2 + 1 (clamped): those below the last
    // collapsed row wait for it.
    const int ready = collapsed >= coarse.height() ? fine.height() : std::clamp(2 * collapsed - 2, 0, fine.height());
    auto [first, end] = collapsedRows(0, 0, fine.height());
    first = std::max(first, expandedRows);
    end = std::min(end, ready);
    if (first >= end) return true;
    LevelPass pass;
    pass.fine = &fine;
    pass.coarse = &coarse;
    pass.wrap360 = wrap360;
    pass.pool = pool;
    if (!runLevelOp(pass, LevelOp::Expand, {0, first, fine.width(), end}, sweep.rows, status)) return false;
    finishResult(fine, first, end);
    convertResultRows(first, end);
    expandedRows = end;
    // The coarse rows above the next fine row's first tap are read by nothing any more.
    if (dropCollapsedRows && end < fine.height() && (end >> 1) - 1 > 0) coarse.discardRowsAbove((end >> 1) - 1);
    return true;
}

void FmbBlendHDR::convertResultRows(int first, int end)
{
    StreamImage& level = *outputLevels[0];
    StreamImage& out = *convertedResult;
    end = std::min(end, level.height());
    if (first >= end) return;
    const int w = level.width();
    auto body = [&](int y) {
        const int worker = currentWorkerIndex();
        RowPin in(level, y, true, worker);
        RowPin row(out, y, false, worker);
        resultConversion.convert(in.data(), row.data(), w);
    };
    // Rows nobody reads are not converted: their blocks of the result are never made.
    const int from = std::max(first, resultRowsFirst), to = std::min(end, resultRowsEnd);
    if (from < to) ThreadPool::parallelFor(pool ? *pool : poolMain, from, to, body, LoopSchedule::Chunks);
    convertedRows = std::max(convertedRows, end);
    // The half rows are done with: their memory and their swap slots go now.
    level.discardRowsAbove(end);
}

void FmbBlendHDR::finishResult(StreamImage& image, int rowBegin, int rowEnd)
{
    ThreadPool& p = pool ? *pool : poolMain;
    rowEnd = std::min(rowEnd, image.height());
    if (rowBegin >= rowEnd) return;
    switch (image.pixelType()) {
    case PixelType::Rgba16Signed: finishRows<Signed16Pixels>(image, *settings, p, rowBegin, rowEnd); break;
    case PixelType::RgbaHalf: finishRows<HalfPixels>(image, *settings, p, rowBegin, rowEnd); break;
    case PixelType::RgbaFloat: finishRows<FloatPixels>(image, *settings, p, rowBegin, rowEnd); break;
    default: break;
    }
    // The last row wanted (of a run for some rows, the last of its window) finishes the result.
    if (rowEnd >= collapsedRows(0, 0, image.height()).second) resultFinished = true;
}

void FmbBlendHDR::buildGroups(const std::vector<BlendGroup>& groups, LayerRenderer& renderer)
{
    plannedGroups = &groups;
    groupRenderer = &renderer;
    withMasks = settings->useSeams && seamMasks && seamMasks->size() + 1 == groups.size();
    if (!outputLevels.empty())
        renderer.beginBlend(firstLevel, outputLevels[firstLevel]->width(), outputLevels[firstLevel]->height(),
                            blendKind);
}

bool FmbBlendHDR::blendBands()
{
    if (outputLevels.empty() || !plannedGroups || !groupRenderer) return false;
    const std::vector<BlendGroup>& groups = *plannedGroups;
    bandOuter = chooseBandOuter(groups.size());
    if (bandOuter) {
        // Every group is half-way at once: all masks are read side by side.
        if (withMasks)
            for (BlendMask& m : *seamMasks) buildMaskPyramid(m);
        return blendBandOuter();
    }
    bool ok = true;
    // Each group's share of the fraction by the images it renders: a group holds images that do
    // not overlap each other, so the first groups hold many and the last few. Equal shares held
    // the fraction back through the first groups and let it race through the last (a grid of 25
    // views of 10.7 MP: a third of the pace, then three times it), and the estimate with it.
    std::vector<double> imagesUpTo(groups.size());
    double images = 0;
    for (std::size_t a = 0; a < groups.size(); ++a) {
        for (const std::vector<int>& list : groups[a].lists) images += double(list.size());
        imagesUpTo[a] = images;
    }
    const double count = double(std::max<std::size_t>(groups.size(), 1));
    auto shareUpTo = [&](std::size_t a) {
        return (1.0 - collapseShare) * (images > 0 ? imagesUpTo[a] / images : double(a + 1) / count);
    };
    for (std::size_t a = 0; a < groups.size() && ok; ++a) {
        status->report(-1.0);
        // One group at a time reads one mask: its levels exist only while that group is
        // blended, so the masks of the groups to come hold no memory while the sources still
        // wait beside the growing output levels.
        BlendMask* mask = withMasks && a >= 1 ? &(*seamMasks)[a - 1] : nullptr;
        if (mask) buildMaskPyramid(*mask);
        ok = blendGroup(int(a), groups[a], *groupRenderer, mask, a > 0 ? shareUpTo(a - 1) : 0.0, shareUpTo(a),
                        exposureLevels, exposureDetails, writtenAreas, nullptr);
        if (mask && mask->levels.clear()) status->error = true;
        groupRenderer->groupFinished(int(a));
    }
    return ok && !status->cancelled();
}

bool FmbBlendHDR::chooseBandOuter(std::size_t groups)
{
    if (!pyramidKind() || groups <= 1) return false;
    if (groupOrder == 2) return true;
    // Swap files kept in memory free little of it: going band by band, which keeps the sources of
    // every group in use at once to spare the output levels the swap, only adds the sources.
    if (StreamImage::swapFilesInMemory()) return false;
    return groupOrder == 0 && estimateMemory(exposureCount) > planBudget() &&
           sweepsFitTogether(int(groups));
}

bool FmbBlendHDR::sweepsFitTogether(int groups)
{
    // The window one pyramid's sweep touches: per level the band, the rows the sweep lags
    // behind the render, and a block above and below, as blocks are loaded whole.
    const int saved = sweptGroups;
    sweptGroups = groups;
    const int rows = bandRows();
    sweptGroups = saved;
    const int S = firstLevel;
    std::int64_t window = 0, exposureWindow = 0;
    for (int k = S; k < levelCount; ++k) {
        const StreamImage& level = *outputLevels[k];
        const int band = std::max(1, rows >> (k - S));
        auto touched = [&](std::int64_t blockRows) {
            return std::min<std::int64_t>(level.height(), band + 16 + 2 * std::max<std::int64_t>(1, blockRows)) *
                   level.stride;
        };
        window += touched(level.rowsPerBlock);
        // The exposure levels are laid out in the small blocks of a windowed sweep.
        exposureWindow += touched(settings->banded ? windowBlockBytes() / level.stride : level.rowsPerBlock);
    }
    const int bpp = bytesPerPixel(workPixelType());
    const double perPyramid = double(exposureWindow) * (exposureDetails.empty() ? 1.0 : 1.0 + 4.0 / bpp);
    return perPyramid * double(groups) * exposureCount + double(window) <=
           double(planBudget());
}

bool FmbBlendHDR::blendBandOuter()
{
    // Every group sweeps exposure levels of its own: they are all half-way at the same time.
    const std::vector<BlendGroup>& groups = *plannedGroups;
    const std::size_t G = groups.size();
    const int type = workPixelType();
    std::vector<std::vector<StreamImageList>> levels(G), details(G);
    std::vector<std::vector<std::vector<IntRect>>> written(G);
    for (std::size_t a = 0; a < G; ++a) {
        levels[a].resize(std::size_t(exposureCount));
        for (auto& list : levels[a])
            list.allocateLevels(levelCount, width, height, type, 0, -1, wrap360, StreamImage::FillEmptyBlack);
        if (!exposureDetails.empty()) {
            details[a].resize(std::size_t(exposureCount));
            for (auto& list : details[a])
                list.allocateLevels(levelCount, width, height, PixelType::GrayFloat, 0, -1, wrap360, 0);
        }
        written[a].assign(std::size_t(exposureCount), std::vector<IntRect>(std::size_t(levelCount)));
    }
    sweptGroups = int(G);
    // Each group's sweep keeps its state on a thread of its own and hands the turn on after
    // every band: the groups take turns in their order, one at a time, band after band, so
    // every output row takes the groups in the order a group-by-group blend gives it. Only one
    // of these threads (or the calling one) runs at any time; each starts the passes' parallel
    // loops as the calling thread would. Each waits on a signal of its own: one shared by all
    // woke every group at each hand-over, and a run of many groups then had them all runnable
    // at once beside the loop's workers, beyond the run's number of threads.
    std::mutex m;
    std::vector<std::condition_variable> turnGiven(G);
    std::condition_variable turnBack;
    int turn = -1;
    bool abort = false;
    std::vector<char> finished(G, 0), results(G, 1);
    std::exception_ptr failure;
    // Each group's output rows done, handed over with its turn.
    std::vector<std::vector<int>> outputRows(G, std::vector<int>(std::size_t(levelCount), 0));
    const bool collapseBehind = collapseDuringBlend && settings->fillGaps != 2;
    if (collapseBehind) startCollapse(true);
    std::vector<std::thread> threads;
    auto sweep = [&](std::size_t a) {
        // Named so that a look at the process's threads tells them from the pools' workers.
        pthread_setname_np(pthread_self(), "blend group");
        auto waitTurn = [&] {
            std::unique_lock lock(m);
            turnGiven[a].wait(lock, [&] { return turn == int(a); });
            return !abort;
        };
        const std::function<bool()> bandDone = [&] {
            {
                std::lock_guard lock(m);
                turn = -1;
            }
            turnBack.notify_one();
            return waitTurn();
        };
        bool ok = false;
        if (waitTurn()) {
            try {
                const BlendMask* mask = withMasks && a >= 1 ? &(*seamMasks)[a - 1] : nullptr;
                ok = blendGroup(int(a), groups[a], *groupRenderer, mask, 0.0, 1.0 - collapseShare, levels[a], details[a],
                                written[a], &bandDone, &outputRows[a]);
            } catch (...) {
                std::lock_guard lock(m);
                if (!failure) failure = std::current_exception();
            }
        }
        std::lock_guard lock(m);
        finished[a] = 1;
        results[a] = ok;
        turn = -1;
        turnBack.notify_one();
    };
    for (std::size_t a = 0; a < G; ++a) {
        try {
            threads.emplace_back(sweep, a);
        } catch (...) {
            // No thread: the groups started are ended at their first turn.
            failure = std::current_exception();
            abort = true;
            for (std::size_t b = a; b < G; ++b) finished[b] = 1, results[b] = 0;
            break;
        }
    }
    const int levelHeight = outputLevels[firstLevel]->height();
    const int rounds = (levelHeight + bandRows() - 1) / std::max(1, bandRows()) + 1;
    // Each round's share of the fraction by the groups' pixels in its band: where the rows of
    // views overlap, every group has work in the band, at the panorama's top and bottom only
    // some. Equal shares ran the fraction fast, slow and fast again through a rig of two rows
    // (six views of 17 MP at 256M: its middle at half the pace of its ends), and the estimate
    // with it. A band of no group's pixels still costs its hand-overs.
    std::vector<double> roundsUpTo(std::size_t(rounds) + 1, 0.0);
    {
        const int rows = std::max(1, bandRows());
        const int levelWidth = outputLevels[firstLevel]->width();
        std::vector<double> band(std::size_t(rounds), 0.0);
        double pixels = 0;
        for (std::size_t a = 0; a < G; ++a)
            for (int l = 0; l < int(groups[a].lists.size()); ++l) {
                const IntRect f = groupRenderer->footprint(int(a), l);
                const int x0 = std::max(f.x0, 0), x1 = std::min(f.x1, levelWidth);
                if (x1 <= x0) continue;
                for (int r = 0; r < rounds; ++r) {
                    const int y0 = std::max({f.y0, 0, r * rows}), y1 = std::min({f.y1, levelHeight, (r + 1) * rows});
                    if (y1 <= y0) continue;
                    band[std::size_t(r)] += double(x1 - x0) * double(y1 - y0);
                    pixels += double(x1 - x0) * double(y1 - y0);
                }
            }
        const double floor = 0.1 * pixels / rounds + 1.0;
        for (int r = 0; r < rounds; ++r)
            roundsUpTo[std::size_t(r) + 1] = roundsUpTo[std::size_t(r)] + band[std::size_t(r)] + floor;
    }
    // Behind the blend the collapse takes the last tenth of the fraction (what a collapse after
    // the blend reports) as it collapses rows, not at the end, where nothing of it is left.
    const int collapseEnd = collapseBehind ? collapsedRows(firstLevel, 0, levelHeight).second : 0;
    for (int round = 1;; ++round) {
        bool any = false;
        for (std::size_t a = 0; a < G; ++a) {
            std::unique_lock lock(m);
            if (finished[a]) continue;
            any = true;
            turn = int(a);
            turnGiven[a].notify_one();
            turnBack.wait(lock, [&] { return turn == -1; });
            if (finished[a] && !results[a]) abort = true;
        }
        if (!any) break;
        if (collapseBehind && !abort) {
            // Every group thread waits for its next turn: the output rows all of them have
            // finished are collapsed now, while their coarser rows are still in memory.
            std::vector<int> finalRows(std::size_t(levelCount), 0);
            for (int k = 0; k < levelCount; ++k) {
                int rows = outputLevels[k]->height();
                for (std::size_t a = 0; a < G; ++a)
                    if (!finished[a]) rows = std::min(rows, outputRows[a][std::size_t(k)]);
                finalRows[std::size_t(k)] = rows;
            }
            try {
                if (!advanceCollapse(&finalRows)) abort = true;
            } catch (...) {
                failure = std::current_exception();
                abort = true;
            }
        }
        const double collapsed = collapseEnd > 0 ? double(this->sweep.doneRows) / collapseEnd : 0.0;
        const double swept = roundsUpTo[std::size_t(std::min(round, rounds))] / roundsUpTo.back();
        status->report((1.0 - collapseShare) * std::min(1.0, swept) + collapseShare * std::min(1.0, collapsed));
    }
    for (std::thread& t : threads) t.join();
    sweptGroups = 1;
    bool failed = false;
    for (std::size_t a = 0; a < G; ++a) {
        groupRenderer->groupFinished(int(a));
        for (auto& list : levels[a]) failed |= list.clear();
        for (auto& list : details[a]) failed |= list.clear();
    }
    if (failure) std::rethrow_exception(failure);
    if (failed) status->error = true;
    return !abort && !failed && !status->cancelled();
}

bool FmbBlendHDR::blendBands(const std::vector<BlendGroup>& groups, LayerRenderer& renderer)
{
    buildGroups(groups, renderer);
    return blendBands();
}

void FmbBlendHDR::releaseGroups()
{
    if (seamMasks)
        for (BlendMask& m : *seamMasks) m.levels.clear();
    withMasks = false;
    plannedGroups = nullptr;
    groupRenderer = nullptr;
}

bool FmbBlendHDR::collapseUnlessCancelled(bool allowPoles)
{
    if (status->cancelled() || outputLevels.empty()) return false;
    return collapse(allowPoles);
}

StreamImage* FmbBlendHDR::outputImage() const
{
    return outputLevels.empty() ? nullptr : outputLevels[0];
}

bool FmbBlendHDR::toDisplayImage(StreamImage& image) const
{
    StreamImage* level = outputImage();
    return level && displayImage(*level, image, *settings, displayProcessor());
}

bool FmbBlendHDR::toDisplayImage(tbaseImageData& image) const
{
    StreamImage* level = outputImage();
    return level && displayImage(*level, image, *settings, displayProcessor());
}

const PostProcessor* FmbBlendHDR::displayProcessor() const
{
    // Rendered on a coarser level, the collapse already post-processed the pixels (16-bit
    // levels excepted, which it does not process).
    if (firstLevel > 0 && outputLevels.size() > 0 && outputLevels[0]->pixelType() != PixelType::Rgba16Signed)
        return nullptr;
    return postProcessor;
}

bool FmbBlendHDR::run(StreamImage*& result, const std::vector<BlendGroup>& groups, LayerRenderer& renderer)
{
    result = nullptr;
    status->report(0.0);
    if (width < 1 || height < 1 || levelCount < 1) return false;
    allocateLevels(groups);
    sweep = CollapseSweep{};
    std::unique_ptr<StreamImage> converted;
    if (convertsResult())
        converted = std::make_unique<StreamImage>(width, height, resultConversion.pixelType, false);
    convertedResult = converted.get();
    convertedRows = 0;
    expandedRows = 0;
    struct Forget
    {
        StreamImage*& converted;
        ~Forget() { converted = nullptr; }
    } forget{convertedResult};
    // The collapse follows the blend: finishing rows as soon as every group has passed them.
    collapseDuringBlend = finishWhileCollapsing = dropCollapsedRows = true;
    resultFinished = false;
    bool ok = blendBands(groups, renderer);
    // What decides the run's disk, for the log of a large render.
    logPrintf("blend: %d levels, %s, bands of %d rows, collapse bands of %d, result %s", levelCount,
              bandOuter ? "band by band" : "group by group", bandRows(), collapseBandRows(),
              converted ? "converted row by row" : "in half floats");
    releaseGroups();
    // What the blend left of the collapse (all of it unless it went band by band).
    if (ok) ok = collapseUnlessCancelled(true);
    finishWhileCollapsing = false;
    dropCollapsedRows = false;
    collapseDuringBlend = false;
    sweep = CollapseSweep{};

    StreamImage* image = nullptr;
    if (ok && !status->cancelled()) {
        // The rows nobody wants were never collapsed: they are left as they are.
        const auto [first, end] = collapsedRows(0, 0, height);
        if (converted) {
            if (convertedRows < end) {
                finishResult(*outputLevels[0], std::max(first, convertedRows), end);
                convertResultRows(std::max(first, convertedRows), end);
            }
            image = converted.release();
        } else {
            image = outputLevels.take(0);
            if (!resultFinished) finishResult(*image, first, end);
        }
    }
    converted.reset();
    // Level 0 goes with the levels when the result was converted: a swap error of its rows
    // fails the run.
    releaseLevels();
    status->reset();
    if (image && image->ioError.load()) status->error = true;
    if (status->error) {
        delete image;
        image = nullptr;
    }
    if (image) finishWithOverlays(*image);
    result = image;
    return image != nullptr;
}

namespace {

// Converts the rows of a half or float level into 8-bit rows of the same size; withRow(y,
// worker, convert) hands convert the destination row y.
template <class WithRow>
bool displayRows(StreamImage& source, int width, int height, const BlendSettings& settings,
                 const PostProcessor* processor, WithRow&& withRow)
{
    if (width != source.width() || height != source.height()) return false;
    const int type = source.pixelType();
    if (type != PixelType::RgbaHalf && type != PixelType::RgbaFloat) return false;
    const PixelConverter* converter = settings.colourContext ? &settings.colourContext->converter : nullptr;
    const PixelRgbaFloat background{float(settings.background[0]) / 65280.0f, float(settings.background[1]) / 65280.0f,
                                    float(settings.background[2]) / 65280.0f,
                                    settings.background[3] > 65279 ? 0.0f
                                                                   : float(65280 - settings.background[3]) / 65280.0f};
    const bool toneMap = settings.hdrMode == 2 || settings.hdrMode == 6;
    auto body = [&](int y) {
        const int worker = currentWorkerIndex();
        RowPin in(source, y, true, worker);
        withRow(y, worker, [&](PixelRgba8* o) {
            for (int x = 0; x < width; ++x) {
                PixelRgbaFloat f;
                if (type == PixelType::RgbaHalf)
                    rgbaHalfToFloat(reinterpret_cast<const PixelRgbaHalf*>(in.data())[x], f);
                else
                    f = reinterpret_cast<const PixelRgbaFloat*>(in.data())[x];
                if (!(f.a > 0.0f)) {
                    f = background;
                } else {
                    f.a = 1.0f; // covered is opaque, as in the finished result
                    if (processor && toneMap)
                        processor->toneMapAndAdjust(f);
                    else if (processor)
                        processor->adjustOnly(f);
                }
                if (converter)
                    converter->floatToRgba8(f, o[x]);
                else
                    floatToRgba8Default(f, o[x]);
            }
        });
    };
    ThreadPool::parallelFor(poolMain, 0, height, body, LoopSchedule::Chunks);
    return true;
}

bool displayImage(StreamImage& source, StreamImage& image, const BlendSettings& settings,
                  const PostProcessor* processor)
{
    if (image.pixelType() != PixelType::Rgba8) return false;
    return displayRows(source, image.width(), image.height(), settings, processor,
                       [&](int y, int worker, auto&& convert) {
                           RowPin out(image, y, false, worker);
                           convert(reinterpret_cast<PixelRgba8*>(out.data()));
                       });
}

bool displayImage(StreamImage& source, tbaseImageData& image, const BlendSettings& settings,
                  const PostProcessor* processor)
{
    if (image.pixelType() != PixelType::Rgba8 || !image.hasMemory()) return false;
    return displayRows(source, image.width(), image.height(), settings, processor,
                       [&](int y, int, auto&& convert) { convert(image.rowAs<PixelRgba8>(y)); });
}

} // namespace

bool FmbBlendHDR::toDisplayImage(StreamImage& source, StreamImage& image, const BlendSettings& settings)
{
    return displayImage(source, image, settings, nullptr);
}

std::vector<float> equalisedExposureFactors(const std::vector<double>& exposures,
                                            const std::vector<std::vector<int>>& brackets)
{
    std::vector<float> factors(exposures.size(), 1.0f);
    for (std::size_t i = 0; i < exposures.size(); ++i) {
        const double v = exposures[i];
        factors[i] = (v == 0.0 || std::isnan(v)) ? 1.0f : float(1.0 / v);
    }
    bool bracketed = false;
    for (const auto& b : brackets) bracketed |= b.size() > 1;
    if (!bracketed) return factors;
    for (const auto& bracket : brackets) {
        float sum = 0.0f;
        int k = 0;
        for (int i : bracket) {
            if (i < 0 || std::size_t(i) >= exposures.size()) continue;
            sum += std::log2(float(exposures[std::size_t(i)]));
            ++k;
        }
        if (k == 0) continue;
        const float g = std::pow(2.0f, sum / float(k));
        for (int i : bracket)
            if (i >= 0 && std::size_t(i) < exposures.size()) factors[std::size_t(i)] = g == 0.0f ? 1.0f : 1.0f / g;
    }
    return factors;
}

bool blendFitsOnDisk(const std::string& swapFolder, std::int64_t estimate)
{
    const auto free = platform::freeDiskSpace(swapFolder);
    if (!free) return false;
    return std::int64_t(*free / 1024) > std::max<std::int64_t>(estimate, 0) / 1024;
}

} // namespace norv::QMRenderer
