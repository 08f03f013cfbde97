#include "engine/project/singlerow/DiskBlendingSR.h"

#include "engine/blend/DiskLevelKernels.h"
#include "engine/blend/DiskLevelOps.h"
#include "engine/blend/LevelOps.h"
#include "engine/blend/SeamOptimizer.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::singlerow {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

namespace {

constexpr std::uint16_t emptyAlpha = 0xFFFF;

// For levels whose every pixel is written before it is read: a block they take from the
// spare blocks of levels freed before keeps its old bytes instead of being zeroed, which would
// hand its pages back and fault them in again.
void leaveUnfilled(QMRenderer::StreamImageList& list)
{
    for (int i = 0; i < list.size(); ++i) list[i]->fillNewBlocks = false;
}

bool emptyPyramidPixel(const PixelRgba16Signed& p)
{
    return p.a >= 0xFF00;
}

// Whether pixel x of a pyramid row of `type` holds nothing (half: no positive opacity).
bool emptyAt(const std::uint8_t* row, int type, int x)
{
    if (type == PixelType::RgbaHalf) {
        const std::uint16_t a = reinterpret_cast<const PixelRgbaHalf*>(row)[x].a;
        return a == 0 || (a & 0x8000) != 0 || (a & 0x7C00) == 0x7C00;
    }
    return emptyPyramidPixel(reinterpret_cast<const PixelRgba16Signed*>(row)[x]);
}

} // namespace

DiskBlendingSR::DiskBlendingSR(PanoImage* left, PanoImage* right, const IntRect& leftBandRect,
                               const IntRect& rightBandRect, const QMRenderer::BlendSettings* settings,
                               QMRenderer::ProgressRange* status)
    : DiskBlending(settings, status), leftBand(&leftBandRect), rightBand(&rightBandRect), leftImage(left),
      rightImage(right)
{
    const int w = std::max(leftBandRect.x1 - leftBandRect.x0, 1), h = std::max(leftBandRect.y1 - leftBandRect.y0, 1);
    QMRenderer::ProjectedExtent cylinder;
    cylinder.kind = 2;
    cylinder.extent = PanoExtent{0.0, 360.0, -90.0, 90.0};
    prepare(cylinder, w, h);
    StreamImage::updateMemoryBudget();
    frame.extent = PanoExtent{0.0, 0.0, 0.0, 0.0};
    width = w;
    height = h;
    wrap360 = false;
    // Levels while both sides of the next level stay at 14 pixels or more; the seam is searched
    // at a level where the band is still wide enough to route around something.
    levelCount = 1;
    for (int lw = w, lh = h; levelCount < 30 && lw >= 14 && lh >= 14;) {
        lw = (lw + 1) / 2, lh = (lh + 1) / 2;
        if (lw < 14 || lh < 14) break;
        ++levelCount;
    }
    seamLevel = levelCount <= 2 ? 0 : levelCount == 3 ? 1 : 2;
}

DiskBlendingSR::DiskBlendingSR(int w, int h, const QMRenderer::BlendSettings* settings,
                               QMRenderer::ProgressRange* status, bool wrap)
    : DiskBlending(settings, status)
{
    QMRenderer::ProjectedExtent cylinder;
    cylinder.kind = 2;
    cylinder.extent = PanoExtent{0.0, wrap ? 360.0 : 180.0, -90.0, 90.0};
    prepare(cylinder, std::max(w, 1), std::max(h, 1));
    StreamImage::updateMemoryBudget();
    width = std::max(w, 1);
    height = std::max(h, 1);
    wrap360 = wrap;
    levelCount = 1;
    for (int lw = width, lh = height; levelCount < 8;) {
        lw = QMRenderer::halveWidth(lw, wrap360), lh = (lh + 1) / 2;
        if (lw < 8 || lh < 8) break;
        ++levelCount;
    }
    seamLevel = levelCount > 2 ? 1 : 0;
}

std::vector<int> DiskBlendingSR::panoramaSets(int n, bool wrap)
{
    std::vector<int> sets(std::size_t(std::max(n, 0)), -1);
    if (!wrap || n < 2) {
        for (int i = 0; i < n; ++i) sets[std::size_t(i)] = i % 2;
        return sets;
    }
    for (int i = 0; i < n; i += i + 3 == n ? 2 : i + 5 == n ? 4 : 3) sets[std::size_t(i)] = 0;
    sets[std::size_t(n - 1)] = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = pass + 1; i < n; i = pass == 0 && i + 4 == n ? n - 2 : i + 3)
            if (sets[std::size_t(i)] < 0) sets[std::size_t(i)] = pass + 1;
    // Whatever the steps left out (only very short rows) joins with the last set.
    for (int& s : sets)
        if (s < 0) s = 2;
    return sets;
}

std::uint8_t DiskBlendingSR::rampValue(int k, int width)
{
    if (k <= 0) return 255;
    if (k >= width - 1) return 0;
    const float step = width <= 3 ? 2.0f : 2.0f / float(width - 3);
    const float s = float(k - 1) * step;
    const float v = s <= 1.0f ? s * s / 2.0f : 1.0f - (2.0f - s) * (2.0f - s) / 2.0f;
    return std::uint8_t(std::trunc((1.0f - v) * 255.0f + 0.5f));
}

bool DiskBlendingSR::loadBand(PanoImage& image, const IntRect& band, StreamImage& level)
{
    const bool deep = image.pixelType() == PixelType::Rgba16;
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            RowPin pin(level, y, false, currentWorkerIndex());
            auto* out = pin.as<PixelRgba16Signed>();
            const std::uint8_t* row = image.rowPointer(band.y0 + y);
            for (int x = 0; x < width; ++x) {
                PixelRgba16Signed& p = out[x];
                if (deep) {
                    const auto* s = reinterpret_cast<const std::uint16_t*>(row) + 4 * (band.x0 + x);
                    p.b = std::int16_t(s[0] >> 1), p.g = std::int16_t(s[1] >> 1), p.r = std::int16_t(s[2] >> 1);
                    p.a = s[3];
                } else {
                    const std::uint8_t* s = row + 4 * (band.x0 + x);
                    p.b = std::int16_t(s[0] * 128), p.g = std::int16_t(s[1] * 128), p.r = std::int16_t(s[2] * 128);
                    p.a = std::uint16_t(s[3] * 256);
                }
            }
        },
        LoopSchedule::Chunks);
    return !level.ioError.load();
}

void DiskBlendingSR::writeBack(StreamImage& blended)
{
    const bool deep = leftImage->pixelType() == PixelType::Rgba16;
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            RowPin pin(blended, y, true, currentWorkerIndex());
            const auto* in = pin.as<PixelRgba16Signed>();
            std::uint8_t* rows[2] = {leftImage->rowPointer(leftBand->y0 + y), rightImage->rowPointer(rightBand->y0 + y)};
            const int columns[2] = {leftBand->x0, rightBand->x0};
            for (int x = 0; x < width; ++x) {
                if (emptyPyramidPixel(in[x])) continue;
                const int v[3] = {std::clamp<int>(in[x].b, 0, 32767), std::clamp<int>(in[x].g, 0, 32767),
                                  std::clamp<int>(in[x].r, 0, 32767)};
                for (int side = 0; side < 2; ++side) {
                    if (deep) {
                        auto* d = reinterpret_cast<std::uint16_t*>(rows[side]) + 4 * (columns[side] + x);
                        // Only where both images hold a pixel: a pixel one image lacks stays
                        // empty there, and the other keeps its own colour.
                        if (d[3] >= 0xFF00) continue;
                        for (int c = 0; c < 3; ++c) d[c] = std::uint16_t(v[c] * 2);
                    } else {
                        std::uint8_t* d = rows[side] + 4 * (columns[side] + x);
                        if (d[3] == 255) continue;
                        for (int c = 0; c < 3; ++c) d[c] = std::uint8_t(std::min((v[c] + 63) / 128, 255));
                    }
                }
            }
        },
        LoopSchedule::Chunks);
}

void DiskBlendingSR::blockBorders(std::vector<std::uint16_t>& saved, bool restore)
{
    StreamImage& a = *resultLevels[seamLevel];
    StreamImage& b = *layerLevels[seamLevel];
    const int w = a.width(), h = a.height(), half = (w - 1) / 2;
    std::size_t k = 0;
    const auto touch = [&](StreamImage& level, int y, int x) {
        RowPin pin(level, y, false, currentWorkerIndex());
        std::uint16_t& alpha = pin.as<PixelRgba16Signed>()[x].a;
        if (restore) {
            alpha = saved[k++];
        } else {
            saved.push_back(alpha);
            alpha = emptyAlpha;
        }
    };
    for (int y = 0; y < h; ++y) {
        const bool edgeRow = y == 0 || y == h - 1;
        // A: the last column, and the right half of the first and last rows.
        for (int x = edgeRow ? std::min(w - 1, w - half) : w - 1; x < w; ++x) touch(a, y, x);
        // B: the first column, and the left half of the first and last rows.
        for (int x = 0; x < (edgeRow ? std::max(half, 1) : 1); ++x) touch(b, y, x);
    }
}

void DiskBlendingSR::cleanBorderLabels()
{
    using namespace QMRenderer;
    StreamImage& mask = *maskLevels[seamLevel];
    const int w = mask.width(), h = mask.height();
    const int c = std::min(1 << std::min(levelCount - seamLevel + 1, 30), w / 2 - 1);
    if (c <= 0) return;
    const int worker = currentWorkerIndex();
    for (int y = 0; y < h; ++y) {
        RowPin pin(mask, y, false, worker);
        std::uint8_t* m = pin.data();
        for (int x = 0; x < c; ++x)
            if (m[x] == SeamCode::secondOnly) m[x] = SeamCode::none;
        for (int x = w - c; x < w; ++x)
            if (m[x] == SeamCode::firstOnly) m[x] = SeamCode::none;
        // An emptied pixel leaves the pixels of both images above and below it to the image of
        // its own border.
        for (int dy : {-1, 1}) {
            if (y + dy < 0 || y + dy >= h) continue;
            RowPin other(mask, y + dy, false, worker);
            std::uint8_t* n = other.data();
            for (int x = 0; x < c; ++x)
                if (m[x] == SeamCode::none && n[x] == SeamCode::both) n[x] = SeamCode::firstOnly;
            for (int x = w - c; x < w; ++x)
                if (m[x] == SeamCode::none && n[x] == SeamCode::both) n[x] = SeamCode::secondOnly;
        }
    }
}

std::unique_ptr<BitMask> DiskBlendingSR::runOverlap()
{
    using namespace QMRenderer;
    const int type = leftImage->pixelType();
    if (type != rightImage->pixelType() || (type != PixelType::Rgba8 && type != PixelType::Rgba16)) return nullptr;
    if (!leftImage->hasMemory() || !rightImage->hasMemory()) return nullptr;
    const IntRect& l = *leftBand;
    const IntRect& r = *rightBand;
    if (l.empty() || l.x1 - l.x0 != r.x1 - r.x0 || l.y1 - l.y0 != r.y1 - r.y0) return nullptr;
    if (l.x0 < 0 || l.y0 < 0 || l.x1 > leftImage->width() || l.y1 > leftImage->height() || r.x0 < 0 || r.y0 < 0 ||
        r.x1 > rightImage->width() || r.y1 > rightImage->height())
        return nullptr;

    const bool adaptive = settings && settings->useSeams;
    const int n = levelCount;
    std::unique_ptr<BitMask> seam;
    try {
        // Level 0 is loaded whole and every coarser pixel comes from a reduce of the whole
        // level above: the levels need no fill.
        resultLevels.allocateLevels(n, width, height, PixelType::Rgba16Signed, 0, 0, false, StreamImage::FillOpaqueBlack);
        layerLevels.allocateLevels(n, width, height, PixelType::Rgba16Signed, 0, 0, false, StreamImage::FillOpaqueBlack);
        leaveUnfilled(resultLevels);
        leaveUnfilled(layerLevels);
        maskLevels.allocateLevels(n, width, height, PixelType::Gray8, 0, 0, false,
                                  StreamImage::FillOpaqueWhite);
        bool ok = loadBand(*leftImage, l, *resultLevels[0]) && loadBand(*rightImage, r, *layerLevels[0]);
        if (ok) {
            buildWholePyramid(resultLevels, true);
            buildWholePyramid(layerLevels, false);
        }
        if (ok && !(status && status->cancelled())) {
            SeamOptimizer optimiser(resultLevels[seamLevel]->width(), resultLevels[seamLevel]->height(), adaptive,
                                    nullptr);
            std::vector<std::uint16_t> saved;
            blockBorders(saved, false);
            OverlapRect S{0, 0, 0, 0};
            optimiser.findOverlap(*resultLevels[seamLevel], *layerLevels[seamLevel], *maskLevels[seamLevel], S);
            cleanBorderLabels();
            blockBorders(saved, true);
            const int sw = optimiser.width, sh = optimiser.height;
            if (S.x1 >= S.x0 && S.y1 >= S.y0) {
                const int E = 1 << std::min(n - seamLevel, 30);
                S.x0 = std::max(0, S.x0 - E), S.y0 = std::max(0, S.y0 - E);
                S.x1 = std::min(sw, S.x1 + E), S.y1 = std::min(sh, S.y1 + E);
            }
            StreamImage* images[4] = {nullptr, nullptr, nullptr, nullptr};
            if (adaptive) ghostInputs(seamLevel, PixelType::Rgba16Signed, images);
            optimiser.run(*maskLevels[seamLevel], S, 0, images[0], images[1], images[2], images[3], nullptr, 0, 1);
            buildMaskPyramid(maskLevels, {0, 0, sw, sh}, seamLevel);
            // The coarsest band always fades across the whole band.
            StreamImage& coarsest = *maskLevels[n - 1];
            for (int y = 0; y < coarsest.height(); ++y) {
                RowPin pin(coarsest, y, false, currentWorkerIndex());
                for (int x = 0; x < coarsest.width(); ++x) pin.data()[x] = rampValue(x, coarsest.width());
            }
            seam = std::make_unique<BitMask>(width, height);
            for (int y = 0; y < height; ++y) {
                RowPin pin(*maskLevels[0], y, true, currentWorkerIndex());
                for (int x = 0; x < width; ++x)
                    if (pin.data()[x] != 0) seam->setBit(x, y);
            }
            blendWholeLayer();
            collapse(resultLevels, false, 0, false);
            ok = !(status && status->cancelled()) && !resultLevels[0]->ioError.load();
            if (ok) writeBack(*resultLevels[0]);
        }
        if (!ok || (status && status->cancelled())) seam.reset();
    } catch (...) {
        for (StreamImageList* list : {&resultLevels, &layerLevels, &maskLevels, &compareLevels}) list->clear();
        throw;
    }
    bool lost = false;
    for (StreamImageList* list : {&resultLevels, &layerLevels, &maskLevels, &compareLevels}) lost |= list->clear();
    if (lost) {
        if (status) status->error = true;
        return nullptr;
    }
    return seam;
}

void DiskBlendingSR::ghostInputs(int level, int pixelType, StreamImage* images[4])
{
    using namespace QMRenderer;
    // A's own colours at the seam level and below, rebuilt from its Laplacian levels, beside B's
    // Gaussian levels: the seam search steers away from whatever differs between the images.
    compareLevels.allocateLevels(levelCount, width, height, pixelType, level, 0, wrap360,
                                 StreamImage::FillEmptyBlack);
    copyTrailingLevels(compareLevels, resultLevels);
    for (int j = compareLevels.size() - 2; j >= 0; --j) {
        LevelPass pass;
        pass.fine = compareLevels[j], pass.coarse = compareLevels[j + 1];
        pass.wrap360 = wrap360; // off for an overlap's band
        runLevelOp(pass, LevelOp::Add, {0, 0, compareLevels[j]->width(), compareLevels[j]->height()}, 64,
                   nullptr);
    }
    const int m = std::min(width, height);
    int g = std::max(int(std::log2(m * 0.01 + 0.5)), level + 2);
    g = std::min(g, maskLevels.size() - 1);
    if (g > level) {
        images[0] = compareLevels[0], images[1] = layerLevels[level];
        images[2] = compareLevels[g - level], images[3] = layerLevels[g];
    }
}

void DiskBlendingSR::buildWholePyramid(QMRenderer::StreamImageList& list, bool bandPass)
{
    // A band is small and held in memory: each pass runs over a whole level at once, one loop
    // per level instead of one per band of rows. The reduce of a level reads only the level
    // above, as band by band, so the pixels are the same.
    static const QMRenderer::ProgressRange none;
    const QMRenderer::ProgressRange& range = status ? *status : none;
    for (int j = 1; j < list.size(); ++j) {
        StreamImage& fine = *list[j - 1];
        StreamImage& coarse = *list[j];
        const IntRect all{0, 0, fine.width(), fine.height()};
        QMRenderer::reduceLevelStrips(fine, coarse, all, false, status);
        if (bandPass) QMRenderer::expandSubtractLevel(fine, coarse, all, false, range);
    }
}

void DiskBlendingSR::blendWholeLayer()
{
    // As blendLayer, level by level over whole levels: each layer level becomes band-pass from
    // the coarser one (still Gaussian, it is converted after), then joins the result.
    static const QMRenderer::ProgressRange none;
    const QMRenderer::ProgressRange& range = status ? *status : none;
    const int last = resultLevels.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const IntRect all{0, 0, resultLevels[i]->width(), resultLevels[i]->height()};
        if (i < last) QMRenderer::expandSubtractLevel(*layerLevels[i], *layerLevels[i + 1], all, false, range);
        QMRenderer::blendLevelStrips(*resultLevels[i], *layerLevels[i], *maskLevels[i], all, false, status);
        layerLevels[i]->discard();
        maskLevels[i]->discard();
    }
}

void DiskBlendingSR::renderSet(StreamImage& level0, const PanoramaSources& sources, const std::vector<int>& members)
{
    // One pass over the rows for the whole set: each row is pinned once, starts empty (the level
    // is made without a fill, which would cost a call per pixel on every block's first touch) and
    // takes every image of the set in turn.
    PixelRgba16Signed empty{};
    empty.b = empty.g = empty.r = 0;
    empty.a = std::int16_t(emptyAlpha);
    const bool floating = sources.pixelType == PixelType::RgbaHalf;
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            if (status && status->cancelled()) return;
            RowPin pin(level0, y, false, currentWorkerIndex());
            if (floating) {
                // Empty: white without opacity.
                std::vector<PixelRgbaFloat> row(std::size_t(width), PixelRgbaFloat{1.0f, 1.0f, 1.0f, 0.0f});
                for (const int i : members) sources.renderRowFloat(i, y, row.data());
                auto* out = pin.as<PixelRgbaHalf>();
                for (int x = 0; x < width; ++x) rgbaFloatToHalf(row[std::size_t(x)], out[x]);
                return;
            }
            auto* row = pin.as<PixelRgba16Signed>();
            std::fill(row, row + width, empty);
            for (const int i : members) sources.renderRow(i, y, row);
        },
        LoopSchedule::Chunks);
    if (status) status->report(-1.0);
}

void DiskBlendingSR::writeJoinMask(const PanoramaSources& sources, const std::vector<int>& sets, int joining)
{
    // The overlaps between the joining set and the images already there; the mask keeps the
    // present side (255), so an overlap whose left image joins is inverted.
    std::vector<std::pair<int, bool>> seams;
    for (int k = 0; k + 1 < sources.imageCount; ++k) {
        const int left = sets[std::size_t(k)], right = sets[std::size_t(k) + 1];
        if (left < joining && right == joining) seams.emplace_back(k, false);
        if (left == joining && right < joining) seams.emplace_back(k, true);
    }
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            const int worker = currentWorkerIndex();
            RowPin a(*resultLevels[0], y, true, worker), b(*layerLevels[0], y, true, worker);
            RowPin m(*maskLevels[0], y, false, worker);
            const int type = sources.pixelType;
            const std::uint8_t* pa = a.data();
            const std::uint8_t* pb = b.data();
            std::uint8_t* mask = m.data();
            for (int x = 0; x < width; ++x)
                mask[x] = emptyAt(pb, type, x) ? 255 : emptyAt(pa, type, x) ? 0 : openSeam;
            if (!sources.seamRow) return;
            std::vector<std::uint8_t> seam(static_cast<std::size_t>(width));
            for (const auto& [k, inverted] : seams) {
                // Only the columns an overlap reaches, not the whole row for each overlap.
                int from = 0, to = width;
                if (sources.seamColumns) sources.seamColumns(k, y, from, to);
                from = std::clamp(from, 0, width), to = std::clamp(to, from, width);
                std::fill(seam.begin() + from, seam.begin() + to, std::uint8_t(1));
                sources.seamRow(k, y, seam.data());
                for (int x = from; x < to; ++x) {
                    const std::uint8_t v = seam[std::size_t(x)];
                    if (v == 1 || emptyAt(pa, type, x) || emptyAt(pb, type, x)) continue;
                    mask[x] = inverted ? std::uint8_t(255 - v) : v;
                }
            }
        },
        LoopSchedule::Chunks);
}

void DiskBlendingSR::smoothMaskLevel(StreamImage& level)
{
    // Every pixel that is not 255 becomes the 1-2-1 weighted mean of itself and those of its
    // eight neighbours that are not 255, all read from the level before this pass: a copy of
    // it, so the rows can be smoothed in parallel.
    const int w = level.width(), h = level.height();
    const std::size_t stride = std::size_t(w);
    std::vector<std::uint8_t> before(stride * std::size_t(h));
    ThreadPool::parallelFor(
        poolMain, 0, h,
        [&](int y) {
            RowPin pin(level, y, true, currentWorkerIndex());
            std::memcpy(before.data() + stride * std::size_t(y), pin.data(), stride);
        },
        LoopSchedule::Chunks);
    ThreadPool::parallelFor(
        poolMain, 0, h,
        [&](int y) {
            const std::uint8_t* rows[3] = {before.data() + stride * std::size_t(std::max(y - 1, 0)),
                                           before.data() + stride * std::size_t(y),
                                           before.data() + stride * std::size_t(std::min(y + 1, h - 1))};
            RowPin pin(level, y, false, currentWorkerIndex());
            std::uint8_t* out = pin.data();
            for (int x = 0; x < w; ++x) {
                if (rows[1][x] == 255) continue;
                int sum = 0, weight = 0;
                for (int dy = 0; dy < 3; ++dy) {
                    if ((dy == 0 && y == 0) || (dy == 2 && y == h - 1)) continue;
                    for (int dx = -1; dx <= 1; ++dx) {
                        int xx = x + dx;
                        if (wrap360) xx = (xx + w) % w; // a whole turn: the edges are neighbours
                        if (xx < 0 || xx >= w) continue;
                        const int v = rows[dy][xx];
                        if (v == 255) continue;
                        const int k = (dy == 1 ? 2 : 1) * (dx == 0 ? 2 : 1);
                        sum += k * v, weight += k;
                    }
                }
                out[x] = std::uint8_t((sum + weight / 2) / weight);
            }
        },
        LoopSchedule::Chunks);
}

bool DiskBlendingSR::runPanorama(StreamImage*& result, const PanoramaSources& sources)
{
    using namespace QMRenderer;
    result = nullptr;
    const int type = sources.pixelType == PixelType::RgbaHalf ? PixelType::RgbaHalf : PixelType::Rgba16Signed;
    if (sources.imageCount <= 0 || !(type == PixelType::RgbaHalf ? bool(sources.renderRowFloat) : bool(sources.renderRow)))
        return false;
    if (sources.imageCount == 1) levelCount = 1;
    const int n = levelCount;
    const IntRect whole{0, 0, width, height};
    bool ok = true;
    try {
        // Every pixel of every level is written before it is read (level 0 by the set renders
        // and the mask rows, the others by the pyramid passes over the whole output), so the
        // levels need no fill.
        resultLevels.allocateLevels(n, width, height, type, 0, 0, wrap360, StreamImage::FillOpaqueBlack);
        layerLevels.allocateLevels(n, width, height, type, 0, 0, wrap360, StreamImage::FillOpaqueBlack);
        maskLevels.allocateLevels(n, width, height, PixelType::Gray8, 0, 0, wrap360, StreamImage::FillOpaqueBlack);
        for (StreamImageList* list : {&resultLevels, &layerLevels, &maskLevels}) leaveUnfilled(*list);
        const auto cancelled = [&] { return status && status->cancelled(); };
        const std::vector<int> sets = panoramaSets(sources.imageCount, wrap360);
        const int lastSet = *std::max_element(sets.begin(), sets.end());
        const auto membersOf = [&](int set) {
            std::vector<int> members;
            for (int i = 0; i < sources.imageCount; ++i)
                if (sets[std::size_t(i)] == set) members.push_back(i);
            return members;
        };
        if (status) status->report(0.0);
        renderSet(*resultLevels[0], sources, membersOf(0));
        buildResultPyramid(resultLevels, whole);
        ok = !cancelled();
        // Each later set is joined to what is there: its own pyramid, the mask from the seams
        // between it and the images already in, carried to every level and softened, blended.
        const double share = 0.9 / (lastSet + 1);
        for (int set = 1; ok && set <= lastSet; ++set) {
            if (status) status->report(share * set);
            renderSet(*layerLevels[0], sources, membersOf(set));
            if (!(ok = !cancelled())) break;
            writeJoinMask(sources, sets, set);
            buildLayerPyramid(layerLevels, n, whole);
            decideOpenSeams();
            buildMaskPyramid(maskLevels, whole, 0);
            for (int i = 1; i < n; ++i)
                for (int pass = 0; pass < (i >= 4 ? 3 : i >= 2 ? 2 : 1); ++pass) smoothMaskLevel(*maskLevels[i]);
            if (status) status->report(share * (set + 0.8));
            blendLayer(whole, false, false);
            ok = !cancelled();
        }
        if (status) status->report(0.9);
        if (ok) {
            collapse(resultLevels, false, settings && settings->fillGaps == 2 ? 2 : 0, true);
            if (status) status->report(0.95);
            ok = !cancelled();
        }
        if (ok) result = resultLevels.take(0);
    } catch (...) {
        for (StreamImageList* list : {&resultLevels, &layerLevels, &maskLevels, &compareLevels}) list->clear();
        throw;
    }
    bool lost = false;
    for (StreamImageList* list : {&resultLevels, &layerLevels, &maskLevels, &compareLevels}) lost |= list->clear();
    if (lost || (result && result->ioError.load())) {
        if (status) status->error = true;
        delete result;
        result = nullptr;
        return false;
    }
    return result != nullptr;
}

} // namespace norv::singlerow
