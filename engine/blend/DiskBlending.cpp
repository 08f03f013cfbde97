/*
 * Joins groups of images into one picture by blending pyramids whose levels are StreamImages.
 * Group 0 is rendered as the base and split into band-pass levels. Every later group that draws
 * something becomes a layer pyramid, gets its mask decided at one seam level, has that mask spread
 * to the other levels, and is then mixed into the base level by level. Collapsing the base from
 * coarsest to finest yields level 0, which is handed out as the result. The four level lists are
 * members reused from group to group, so a layer must be blended completely before the next one is
 * rendered.
 */
#include "engine/blend/DiskBlending.h"

#include "engine/blend/DiskLevelKernels.h"
#include "engine/blend/DiskLevelOps.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/HoleFill.h"
#include "engine/blend/SeamOptimizer.h"
#include "engine/blend/SourcePass.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace norv::QMRenderer {

// Turns a finished signed row into its full-range form in place. The fourth channel is a
// transparency, so values below 0xFF00 mark a present pixel and 0 means opaque. The shift goes
// through an unsigned type to reach the upper half of the range: 0x7FFF becomes 0xFFFE, that is
// 65534. Absent pixels keep their bits so that a later gap fill can still recognise them. Running
// it twice on a row would double the colours twice.
void finishSignedRow(PixelRgba16Signed* p, int w)
{
    for (int x = 0; x < w; ++x)
        if (p[x].a < 0xFF00) {
            for (int c = 0; c < 3; ++c) (&p[x].b)[c] = std::int16_t(std::uint16_t((&p[x].b)[c]) << 1);
            p[x].a = 0;
        }
}

namespace {

// The passes run whole levels in bands of this many rows, top to bottom.
constexpr int bandRows = 64;

// Rounds the start down and the end up, so no coarse pixel touched by the fine rectangle is
// dropped: columns 3 to 6 become 1 to 3. The reach of the filter taps is not added here; callers
// widen the level 0 rectangle first with growByPyramidMargin.
IntRect halve(IntRect r) { return {r.x0 / 2, r.y0 / 2, (r.x1 + 1) / 2, (r.y1 + 1) / 2}; }

// A reduce over the whole fine level writes every coarse pixel (empty where nothing is
// present): only a partial one needs the coarse level emptied first, a serial pass that would
// also take the first touch of every fresh page on one thread.
bool coversLevel(const IntRect& r, const StreamImage& fine)
{
    return r.x0 <= 0 && r.y0 <= 0 && r.x1 >= fine.width() && r.y1 >= fine.height();
}

// Needed after halve because a 360-degree width rounds down while halve rounds the end up: a fine
// width of 5 gives an end of 3 on a coarse level only 2 wide. Only the far edges are cut, as
// halving a start that is not negative cannot make it negative.
IntRect clampTo(IntRect r, const StreamImage& level)
{
    r.x1 = std::min(r.x1, level.width());
    r.y1 = std::min(r.y1, level.height());
    return r;
}

// Finishing of a pyramid of one level, which no expansion finishes: 16-bit colour back to
// 0..65534 and opaque, half and float opaque, on present pixels.
void finishLevel(StreamImage& level)
{
    const int type = canonicalPixelType(level.pixelType());
    ThreadPool::parallelFor(
        poolMain, 0, level.height(),
        [&](int y) {
            RowPin pin(level, y, false, currentWorkerIndex());
            const int w = level.width();
            if (type == PixelType::Rgba16Signed) {
                finishSignedRow(pin.as<PixelRgba16Signed>(), w);
            } else if (type == PixelType::RgbaHalf) {
                // A half alpha counts as present when it is positive, not zero and neither
                // infinite nor NaN, tested on the raw bits. 0x3C00 is 1.0 in half format.
                auto* p = pin.as<PixelRgbaHalf>();
                for (int x = 0; x < w; ++x)
                    if ((p[x].a & 0x8000) == 0 && p[x].a != 0 && (p[x].a & 0x7C00) != 0x7C00) p[x].a = 0x3C00;
            } else if (type == PixelType::RgbaFloat) {
                // In float levels a NaN alpha also counts as present and becomes 1, unlike in half
                // levels.
                auto* p = pin.as<PixelRgbaFloat>();
                for (int x = 0; x < w; ++x)
                    if (p[x].a > 0.0f || std::isnan(p[x].a)) p[x].a = 1.0f;
            }
        },
        LoopSchedule::Strides);
}

// The gap colour in half and float results: the background as linear values, opaque.
void fillEmptyFloat(StreamImage& image, const std::uint16_t background[4])
{
    // Any type other than half is addressed as float pixels below, so callers must keep 16-bit
    // integer images away from this function, as run does.
    const int type = canonicalPixelType(image.pixelType());
    float v[3];
    // 65280 is 255 << 8, so a background channel of 255 in its high byte maps to exactly 1.0.
    for (int c = 0; c < 3; ++c) v[c] = float(background[c]) / 65280.0f;
    // The fourth background value is a transparency and is inverted here: 0 gives alpha 1, and
    // 65280 or more gives 0. The clamp keeps alpha from going negative.
    const float alpha = 1.0f - float(std::min<int>(background[3], 65280)) / 65280.0f;
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, false, currentWorkerIndex());
        for (int x = 0; x < image.width(); ++x) {
            if (type == PixelType::RgbaHalf) {
                PixelRgbaHalf& p = pin.as<PixelRgbaHalf>()[x];
                if ((p.a & 0x8000) == 0 && p.a != 0 && (p.a & 0x7C00) != 0x7C00) continue;
                floatToHalf(&p.b, v[0]), floatToHalf(&p.g, v[1]), floatToHalf(&p.r, v[2]), floatToHalf(&p.a, alpha);
            } else {
                PixelRgbaFloat& p = pin.as<PixelRgbaFloat>()[x];
                if (p.a > 0.0f || std::isnan(p.a)) continue;
                p = {v[0], v[1], v[2], alpha};
            }
        }
    }
}

// Pulls the present pixels of a row towards their common mean, in two passes: the first gathers
// the mean per channel, the second writes value * weight + mean * (1 - weight). Weight 1 leaves
// the row as it is, weight 0 makes it one colour. With rootMeanSquare the mean is the root of the
// averaged squares. Pixels rejected by counted neither add to the mean nor change.
template <class Pixel, class Load, class Store>
void poleBlend(Pixel* row, int width, float weight, bool rootMeanSquare, Load load, Store store,
               bool (*counted)(const Pixel&))
{
    double sums[3] = {0, 0, 0};
    float fsum[3] = {0, 0, 0};
    int count = 0;
    for (int x = 0; x < width; ++x) {
        if (!counted(row[x])) continue;
        ++count;
        for (int c = 0; c < 3; ++c) {
            const float v = load((&row[x].b)[c]);
            if (rootMeanSquare)
                sums[c] += double(v) * v;
            else
                fsum[c] += v;
        }
    }
    // A row without present pixels has no mean; leaving here also avoids the division by zero
    // below.
    if (count == 0) return;
    float mean[3];
    for (int c = 0; c < 3; ++c)
        mean[c] = rootMeanSquare ? float(std::sqrt(std::max(0.0, sums[c] / count))) : float(fsum[c] / double(count));
    for (int x = 0; x < width; ++x) {
        if (!counted(row[x])) continue;
        for (int c = 0; c < 3; ++c) store((&row[x].b)[c], load((&row[x].b)[c]) * weight + mean[c] * (1.0f - weight));
    }
}

} // namespace

// Only the pointer to the settings is kept and it is read again in later calls, so the settings
// must outlive the blender. A status may be null; if given, its error flag from an earlier job is
// cleared.
DiskBlending::DiskBlending(const BlendSettings* settings, ProgressRange* status) : Blender(settings, status)
{
    frame.kind = 4;
    frame.extent = PanoExtent{0.0, 360.0, -90.0, 90.0};
    if (status) status->error = false;
}

DiskBlending::~DiskBlending()
{
    clearLists();
}

bool DiskBlending::clearLists()
{
    bool lost = false;
    // The |= still calls clear() on each list after a loss has been found; a short-circuiting ||
    // would skip the remaining lists and keep their images alive.
    for (StreamImageList* l : {&resultLevels, &layerLevels, &maskLevels, &compareLevels}) lost |= l->clear();
    return lost;
}

void DiskBlending::prepare(const ProjectedExtent& extent, int w, int h, double fieldOfView)
{
    imageFieldOfView = fieldOfView;
    const std::int64_t pixels = std::int64_t(w) * std::int64_t(h);
    // The seam is searched on a coarser level as the output grows. Level 1 holds a quarter of the
    // pixels and level 2 a sixteenth, so 100 Mi pixels at level 1 and 400 Mi at level 2 both leave
    // about 25 Mi to search. An output of 20000 x 10000 has 200 million pixels and uses level 2.
    // The 64-bit product keeps large sizes from overflowing.
    seamLevel = pixels > 419430400 ? 3 : pixels > 104857600 ? 2 : 1;
    clearLists();
    if (status) status->error = false;
    levelCount = prepareGeometry(extent, w, h, fieldOfView);
}

// Walks the planned levels from the finest and sums what run allocates for them, so prepare must
// have set the size and levelCount. The seam level is clamped as in run, so its extra images are
// counted even for a shallow pyramid.
std::int64_t DiskBlending::estimateMemory(int) const
{
    const int bpp = bytesPerPixel(settings->workPixelType);
    const int seam = std::min(seamLevel, levelCount - 1);
    std::int64_t sum = 0;
    int w = width, h = height;
    for (int k = 0; k < levelCount; ++k) {
        const std::int64_t px = std::int64_t(w) * h;
        sum += px * (2 * bpp + 1); // result, layer, mask
        if (settings->useSeams && k >= seam) sum += px * bpp; // compare levels
        if (k == seam) {
            // Distance images (two floats), snapshot and code copy, the padded mask, cost image,
            // visit map and with seams the mask copy; the cost of a routed seam's detail cost.
            sum += px * 8 + 2 * px + std::int64_t(w + 2) * (h + 2);
            if (settings->useSeams) sum += 2 * px;
        }
        w = std::max(1, halveWidth(w, wrap360));
        h = std::max(1, (h + 1) / 2);
    }
    // Five percent of the sum and a fixed 256 MiB are added on top of the images.
    return sum + sum / 20 + (std::int64_t(256) << 20);
}

const ProgressRange& DiskBlending::progressRange() const
{
    // Stands in when there is no status: it has no callbacks, so report does nothing and
    // cancelled() is false, and kernels taking a reference need no null case.
    static const ProgressRange none;
    return status ? *status : none;
}

void DiskBlending::reportProgress(double v) const
{
    if (status) status->report(v);
}

void DiskBlending::growByPyramidMargin(IntRect& r) const
{
    // A 5-tap filter reaches 2 pixels to each side, which is 2, 4, 8 and so on in level 0 pixels
    // as the levels get coarser. The sum over all reductions is 2^levelCount - 2: five levels give
    // 2 + 4 + 8 + 16 = 30. One level has no reduction and needs no margin. The cap at 30 keeps the
    // shift within an int.
    const int m = levelCount <= 1 ? 0 : (1 << std::min(levelCount, 30)) - 2;
    r.x0 = std::max(0, r.x0 - m), r.y0 = std::max(0, r.y0 - m);
    r.x1 = std::min(width, r.x1 + m), r.y1 = std::min(height, r.y1 + m);
    // On a full turn the left and right sides are neighbours, so a rectangle touching one side
    // influences the other and takes the whole width.
    if (wrap360 && (r.x0 == 0 || r.x1 == width)) r.x0 = 0, r.x1 = width;
}

// Turns list[0] into a band-pass pyramid inside r: each level is reduced into the next coarser
// one, then the expansion of that coarser level is subtracted from it. The coarsest level keeps
// its plain low-pass colours, which collapse later starts from. r is in level 0 pixels and should
// already include the pyramid margin.
bool DiskBlending::buildResultPyramid(StreamImageList& list, IntRect r)
{
    for (int j = 1; j < list.size(); ++j) {
        StreamImage& fine = *list[j - 1];
        StreamImage& coarse = *list[j];
        if (!coversLevel(r, fine)) markLevelEmpty(coarse);
        // The subtraction runs one band behind the reduce: the coarse rows a band expands are
        // complete, and the reduce still reads fine rows that are not yet band-pass.
        for (int k = r.y0; k < r.y1 + bandRows; k += bandRows) {
            if (k < r.y1)
                reduceLevelStrips(fine, coarse, {r.x0, k, r.x1, std::min(r.y1, k + bandRows)}, wrap360,
                                  status);
            // The loop runs one band past the end so that the last rows are subtracted too. For
            // rows 0 to 100, k = 0 reduces 0-64, k = 64 reduces 64-100 and subtracts 0-64, and k =
            // 128 only subtracts 64-100.
            if (k - bandRows >= r.y0)
                expandSubtractLevel(fine, coarse, {r.x0, k - bandRows, r.x1, std::min(r.y1, k)}, wrap360,
                                    progressRange());
        }
        r = clampTo(halve(r), coarse);
    }
    return true;
}

// Only reduces, so all levels stay low-pass and can be compared as pictures; the subtraction is
// left to blendLayer.
bool DiskBlending::buildLayerPyramid(StreamImageList& list, int levels, IntRect r)
{
    for (int j = 1; j < std::min(levels, list.size()); ++j) {
        if (!coversLevel(r, *list[j - 1])) markLevelEmpty(*list[j]);
        for (int k = r.y0; k < r.y1; k += bandRows)
            reduceLevelStrips(*list[j - 1], *list[j], {r.x0, k, r.x1, std::min(r.y1, k + bandRows)}, wrap360,
                              status);
        r = clampTo(halve(r), *list[j]);
    }
    return true;
}

// Renders one group into layerLevels and reduces it on the way, leaving in L the level 0 rectangle
// that blending must cover: the clipped footprint plus the pyramid margin. An empty L with a true
// return means the group draws nothing; the coarser levels are then not prepared and the caller
// must skip the layer. False means that a render failed.
bool DiskBlending::renderLayerPyramid(LayerRenderer& renderer, int group, IntRect& L)
{
    StreamImage& level0 = *layerLevels[0];
    level0.discard();
    IntRect written = renderer.footprint(group, 0);
    written.x0 = std::max(written.x0, 0), written.y0 = std::max(written.y0, 0);
    written.x1 = std::min(written.x1, width), written.y1 = std::min(written.y1, height);
    L = written;
    if (written.empty()) return true;
    growByPyramidMargin(L);
    // The rectangles buildLayerPyramid reduces, level by level.
    const int levels = layerLevels.size();
    std::vector<IntRect> rects(std::size_t(std::max(levels, 1)));
    rects[0] = L;
    for (int j = 1; j < levels; ++j) {
        markLevelEmpty(*layerLevels[j]);
        rects[std::size_t(j)] = clampTo(halve(rects[std::size_t(j - 1)]), *layerLevels[j]);
    }
    // The layer is rendered in bands, and after each band every coarser level is reduced as far
    // as the finer rows under its taps are final, so level 0 is reduced while its rows are
    // still resident instead of being read back from swap. A coarse row depends only on the
    // finer rows under its taps (rows clamped at the level's edges), and the rows are split at
    // even fine rows: the pixels are those of the level-by-level build.
    std::vector<int> finalRows(std::size_t(std::max(levels, 1)), 0);
    // Bands as tall as an eighth of the memory budget holds (at least 16 rows): with memory to
    // spare the layer is rendered and reduced whole, with all rows in parallel.
    const std::int64_t rowBytes = std::int64_t(std::max(written.x1 - written.x0, 1)) * level0.bytesPerPixel();
    // With a budget of 8 GiB and rows of 20000 pixels at 8 bytes, an eighth of the budget holds
    // 6710 rows. The lower bound is the smaller of 16 and the footprint's height, because
    // std::clamp needs its lower bound not to exceed the upper one.
    const int rows = int(std::clamp<std::int64_t>(StreamImage::maxMemoryAllowed() / 8 / rowBytes,
                                                  std::min(16, written.y1 - written.y0),
                                                  std::max(written.y1 - written.y0, 1)));
    for (int y = written.y0;; y += rows) {
        const int end = std::min(written.y1, y + rows);
        RenderInStreamImage destination(&level0);
        if (!renderer.render(group, 0, destination, {written.x0, y, written.x1, end})) return false;
        // After the last band nothing more is drawn below the footprint, so all rows down to the
        // image's bottom edge are final. Without this the lowest coarse rows would wait for rows
        // that never come.
        finalRows[0] = end >= written.y1 ? level0.height() : end;
        for (int j = 1; j < levels; ++j) {
            StreamImage& fine = *layerLevels[j - 1];
            StreamImage& coarse = *layerLevels[j];
            const int F = finalRows[std::size_t(j - 1)];
            // Coarse row c reads fine rows 2c - 2 to 2c + 2, so it is ready once 2c + 2 is below
            // F. With F = 64 the count is 61 / 2 + 1 = 31: row 30 reads up to row 62, while row 31
            // would need row 64. Once the fine level is complete the remaining coarse rows follow
            // at once, as their taps are clamped at the edge.
            const int next = F >= fine.height() ? coarse.height() : F >= 3 ? (F - 3) / 2 + 1 : 0;
            const int first = finalRows[std::size_t(j)];
            if (next <= first) continue;
            const IntRect& r = rects[std::size_t(j - 1)];
            // Coarse rows first to next correspond to fine rows 2 * first to 2 * next, so
            // successive parts join without overlap: after 31 coarse rows the next part starts at
            // fine row 62.
            const IntRect part{r.x0, std::max(r.y0, 2 * first), r.x1, std::min(r.y1, 2 * next)};
            if (part.empty()) continue;
            reduceLevelStrips(fine, coarse, part, wrap360, status);
            finalRows[std::size_t(j)] = next;
        }
        if (end >= written.y1) break;
    }
    return true;
}

// Spreads the mask decided at one level to the whole pyramid: first expanded step by step down to
// level 0, then reduced step by step to the coarser levels. rect is given in pixels of the
// starting level, and that level's mask must be complete before the call.
bool DiskBlending::buildMaskPyramid(StreamImageList& masks, IntRect rect, int level)
{
    IntRect r = rect;
    for (int i = level; i >= 1; --i) {
        expandMaskLevel(*masks[i], *masks[i - 1], r);
        r = {r.x0 * 2, r.y0 * 2, std::min(masks[i - 1]->width(), 2 * r.x1 + 1),
             std::min(masks[i - 1]->height(), 2 * r.y1 + 1)};
    }
    // The expansions have left r in level 0 pixels, so the way to the coarser levels starts again
    // from the original rectangle.
    r = rect;
    for (int i = level + 1; i < std::min(levelCount, masks.size()); ++i) {
        reduceMaskLevel(*masks[i - 1], *masks[i], r, wrap360);
        r = clampTo(halve(r), *masks[i]);
    }
    return true;
}

// Mixes the layer into the result level by level, from the finest, through the masks. Each layer
// level but the coarsest is first made band-pass by subtracting its expanded coarser neighbour, to
// match the result levels; the coarsest is blended as it is. This uses up the layer, so anything
// that needs its plain colours, such as the seam search, must come before.
void DiskBlending::blendLayer(IntRect r, bool dither, bool keepMasks)
{
    const int last = resultLevels.size() - 1;
    for (int i = 0; i <= last; ++i) {
        // The blend runs one band behind the band-pass conversion of the layer level, which
        // reads only the unchanged coarser level: each level is swept once, top to bottom.
        for (int k = r.y0; k < r.y1 + bandRows; k += bandRows) {
            if (i < last && k < r.y1)
                expandSubtractLevel(*layerLevels[i], *layerLevels[i + 1],
                                    {r.x0, k, r.x1, std::min(r.y1, k + bandRows)}, wrap360, progressRange());
            if (k - bandRows >= r.y0)
                blendLevelStrips(*resultLevels[i], *layerLevels[i], *maskLevels[i],
                                 {r.x0, k - bandRows, r.x1, std::min(r.y1, k)}, dither, status);
        }
        r = halve(r);
        if (i < last) r = clampTo(r, *layerLevels[i + 1]);
        // Level i is no longer needed: its own subtraction and blend are done, and the finer level
        // that expanded from it was finished in the previous round. Going from coarse to fine
        // would break this.
        layerLevels[i]->discard();
        if (!keepMasks) maskLevels[i]->discard();
    }
}

// Hands each level to blendLevelRows as one job with dithering on. It makes no band-pass
// conversion itself and, unlike blendLayer, leaves the masks in place.
void DiskBlending::blendLayerByRows(IntRect r)
{
    for (int i = 0; i < resultLevels.size(); ++i) {
        r = clampTo(r, *resultLevels[i]);
        BlendLevelJob job;
        job.result = resultLevels[i], job.layer = layerLevels[i], job.mask = maskLevels[i];
        job.rect = r, job.dither = true;
        blendLevelRows(job, status);
        r = halve(r);
        layerLevels[i]->discard();
    }
}

// Rebuilds the picture in list[0] by adding each level, once complete, to the next finer one.
// Returns false only for an empty list.
bool DiskBlending::collapse(StreamImageList& list, bool smoothPoles, int fillMode, bool finishLast)
{
    const int n = list.size();
    if (n == 0) return false;
    // Filling the holes of the coarsest level first gives the filling expansions below a colour to
    // carry into the gaps of the finer levels.
    if (fillMode == 2 && n > 1) fillPyramidHoles(*list[n - 1], wrap360);
    double radius = 7.0;
    if (smoothPoles) smoothPoleRows(*list[n - 1], radius);
    for (int i = n - 2; i >= 0; --i) {
        const IntRect whole{0, 0, list[i]->width(), list[i]->height()};
        const bool finish = finishLast && i == 0;
        if (fillMode == 2)
            expandAddFillLevel(*list[i], *list[i + 1], whole, wrap360, progressRange(), finish);
        else
            expandAddLevel(*list[i], *list[i + 1], whole, wrap360, progressRange(), finish);
        // Poles are smoothed on the coarsest level and the two after it at most. It has to happen
        // after the coarser level was added and before this level is expanded further, so that the
        // smoothing reaches the finer levels.
        if (smoothPoles && i >= n - 3) smoothPoleRows(*list[i], radius);
    }
    // Only a pyramid of one level is left unfinished by the expansions.
    if (finishLast && n == 1) finishLevel(*list[0]);
    return true;
}

// Evens out the rows next to a pole of a full-turn spherical output, where a whole row shows
// nearly one point. The radius is in degrees and is turned into rows with the level's scale. It
// shrinks to two thirds after each smoothed level, so 7 degrees become 4.67 and then 3.11.
void DiskBlending::smoothPoleRows(StreamImage& level, double& radius) const
{
    if (!(frame.kind == 4 && wrap360)) return;
    const int rows = level.height();
    const double b = double(rows) / (frame.extent.panMax - frame.extent.panMin) * radius;
    // Under a tenth of a row there is nothing to smooth; the radius is left unshrunk for the next
    // finer level.
    if (b < 0.1) return;
    radius = radius * 2.0 / 3.0;
    const double m = std::min(double(rows - 1), b);
    // The step by which the share of the original row grows away from the pole. A level of 90 rows
    // over 360 degrees with radius 7 gives b = 1.75, so g = 1 / 3.5 = 0.286. Row 0 becomes its
    // mean, and row 1 keeps sqrt(0.286) = 0.53 of itself.
    const float g = 1.0f / (float(std::ceil(m)) + 1.0f + 0.5f);
    const int type = canonicalPixelType(level.pixelType());
    auto blendRowAt = [&](int i, float f) {
        RowPin pin(level, i, false, currentWorkerIndex());
        const float x = std::sqrt(f);
        const int w = level.width();
        if (type == PixelType::Rgba16 || type == PixelType::Rgba16Signed) {
            poleBlend<PixelRgba16>(
                pin.as<PixelRgba16>(), w, x, false, [](std::uint16_t v) { return float(v); },
                [](std::uint16_t& d, float v) { d = std::uint16_t(v + 0.5f); },
                [](const PixelRgba16& p) { return p.a < 0xFF00; });
        } else if (type == PixelType::RgbaHalf) {
            poleBlend<PixelRgbaHalf>(
                pin.as<PixelRgbaHalf>(), w, x, true, [](std::uint16_t v) { return halfToFloat(v); },
                [](std::uint16_t& d, float v) { floatToHalf(&d, v); },
                [](const PixelRgbaHalf& p) { return (p.a & 0x8000) == 0 && p.a != 0 && (p.a & 0x7C00) != 0x7C00; });
        } else if (type == PixelType::RgbaFloat) {
            poleBlend<PixelRgbaFloat>(
                pin.as<PixelRgbaFloat>(), w, x, true, [](float v) { return v; }, [](float& d, float v) { d = v; },
                [](const PixelRgbaFloat& p) { return p.a > 0.0f || std::isnan(p.a); });
        }
    };
    if (frame.extent.tiltMin <= -89.99) {
        float f = 0.0f;
        for (int i = 0; i <= m; ++i, f = std::min(1.0f, f + g)) blendRowAt(i, f);
    }
    if (frame.extent.tiltMax >= 89.99) {
        float f = 0.0f;
        for (int i = rows - 1; i >= 0 && i >= rows - 1 - m; --i, f = std::min(1.0f, f + g)) blendRowAt(i, f);
    }
}

// Copies levels pairwise with both lists aligned at their coarsest ends: with 8 source and 7
// destination levels, destination 0 takes source 1. It stops at the first pair that differs in
// size or pixel type, and copies nothing if the destination has more levels. Returns the height of
// the last level copied, or 0.
int copyTrailingLevels(StreamImageList& destination, const StreamImageList& source)
{
    const int n = destination.size(), d = source.size() - n;
    int rows = 0;
    for (int i = 0; i < n && d + i >= 0; ++i) {
        StreamImage& from = *source[d + i];
        StreamImage& to = *destination[i];
        if (from.width() != to.width() || from.height() != to.height() || from.pixelType() != to.pixelType()) break;
        for (int y = 0; y < to.height(); ++y) {
            RowPin a(from, y, true, currentWorkerIndex()), b(to, y, false, currentWorkerIndex());
            std::memcpy(b.data(), a.data(), std::size_t(to.width()) * std::size_t(to.bytesPerPixel()));
        }
        rows = to.height();
    }
    return rows;
}

// Needs a preceding prepare. On success the caller owns the image in result; in every other case
// result is null and the return is false. Rendering failures and swap errors set the status error,
// while a cancel alone does not.
bool DiskBlending::run(StreamImage*& result, const std::vector<BlendGroup>& groups, LayerRenderer& renderer)
{
    result = nullptr;
    if (groups.empty()) return false;
    levelCount = prepareGeometry(frame, width, height, imageFieldOfView);
    // The seam is cut at an existing level, however few the plan gives.
    const int seam = std::min(seamLevel, levelCount - 1);
    const int type = settings->workPixelType;
    resultLevels.allocateLevels(levelCount, width, height, type, 0, 0, wrap360, StreamImage::FillEmptyBlack);
    layerLevels.allocateLevels(levelCount, width, height, type, 0, 0, wrap360, StreamImage::FillEmptyBlack);
    maskLevels.allocateLevels(levelCount, width, height, PixelType::Gray8, 0, 0, wrap360, StreamImage::FillOpaqueWhite);
    if (settings->useSeams)
        compareLevels.allocateLevels(levelCount, width, height, type, seam, 0, wrap360, StreamImage::FillEmptyBlack);
    reportProgress(0.0);

    // Every render opens the stream sources it needs first through the source pass, as many at
    // once as the memory budget allows; the caller's own prefetch comes back after the run.
    struct PrefetchScope
    {
        LayerRenderer& renderer;
        SourcePrefetch saved;
        // Runs on every way out of run, so the caller's renderer gets its own prefetch back after
        // failures and cancels too.
        ~PrefetchScope() { renderer.prefetch = std::move(saved); }
    } prefetchScope{renderer, std::move(renderer.prefetch)};
    renderer.prefetch = [](const std::vector<SourceTile>& tiles, std::vector<SamplerContext>& images,
                           int flag) { sourcePass(tiles, images, flag, nullptr); };

    auto renderGroup = [&](StreamImage& level0, int group, IntRect& written) {
        level0.discard();
        written = renderer.footprint(group, 0);
        written.x0 = std::max(written.x0, 0), written.y0 = std::max(written.y0, 0);
        written.x1 = std::min(written.x1, width), written.y1 = std::min(written.y1, height);
        if (written.empty()) return true;
        RenderInStreamImage destination(&level0);
        return renderer.render(group, 0, destination, written);
    };

    IntRect base;
    bool ok = renderGroup(*resultLevels[0], 0, base);
    bool cancel = false;
    if (ok) {
        reportProgress(0.02);
        std::function<void(double)> progress;
        if (status && status->progress) progress = [this](double f) { status->report(f); };
        SeamOptimizer optimiser(resultLevels[seam]->width(), resultLevels[seam]->height(), settings->useSeams,
                                progress);
        growByPyramidMargin(base);
        if (!base.empty()) buildResultPyramid(resultLevels, base);
        reportProgress(0.05);
        double p = 0.05;
        std::size_t remaining = 0;
        for (const BlendGroup& g : groups) remaining += g.lists.empty() ? 0 : g.lists[0].size();
        // Group 0 is already rendered, so only the later groups share the remaining progress.
        if (!groups[0].lists.empty()) remaining -= groups[0].lists[0].size();
        for (int g = 1; g < int(groups.size()) && ok && !cancel; ++g) {
            const std::size_t count = groups[std::size_t(g)].lists.empty() ? 0 : groups[std::size_t(g)].lists[0].size();
            // Each group gets a part of the progress up to 0.98 in proportion to its image count.
            // With later groups of 3 and 1 images the first gets 0.93 * 3 / 4 = 0.6975 and moves p
            // to 0.7475; the second gets the remaining 0.2325.
            const double X = remaining > 0 ? (0.98 - p) * double(count) / double(remaining) : 0.0;
            remaining -= std::min(remaining, count);
            IntRect L;
            if (!renderLayerPyramid(renderer, g, L)) {
                ok = false;
                break;
            }
            if ((cancel = cancelled())) break;
            reportProgress(p + 0.17 * X);
            if (L.empty()) {
                p += X;
                continue;
            }
            if ((cancel = cancelled())) break;
            reportProgress(p + 0.47 * X);

            OverlapRect S{0, 0, 0, 0};
            optimiser.findOverlap(*resultLevels[seam], *layerLevels[seam], *maskLevels[seam], S);
            const int sw = resultLevels[seam]->width(), sh = resultLevels[seam]->height();
            if (S.x1 >= S.x0 && S.y1 >= S.y0) {
                // The overlap is widened by the reach of the levels coarser than the seam level,
                // counted in seam-level pixels: 8 levels with the seam at level 1 give 128.
                const int E = seam < levelCount ? 1 << std::min(levelCount - seam, 30) : 1;
                S.x0 = std::max(0, S.x0 - E), S.y0 = std::max(0, S.y0 - E);
                S.x1 = std::min(sw, S.x1 + E), S.y1 = std::min(sh, S.y1 + E);
                if (wrap360 && (S.x0 == 0 || S.x1 == sw)) S.x0 = 0, S.x1 = sw;
            }
            if ((cancel = cancelled())) break;
            reportProgress(p + 0.49 * X);

            StreamImage* images[4] = {nullptr, nullptr, nullptr, nullptr};
            if (settings->useSeams) {
                // Apart from the coarsest, the result levels hold band-pass differences, which
                // cannot be compared with a picture. The copy is collapsed down to the seam level
                // to get real colours, while the result itself stays ready for blending. The layer
                // levels are still low-pass here because blendLayer has not run yet.
                copyTrailingLevels(compareLevels, resultLevels);
                for (int j = compareLevels.size() - 2; j >= 0; --j)
                    expandAddLevel(*compareLevels[j], *compareLevels[j + 1],
                                   {0, 0, compareLevels[j]->width(), compareLevels[j]->height()}, wrap360,
                                   progressRange(), false);
                reportProgress(p + 0.55 * X);
                const int m = std::min(width, height);
                // The factor 3.3219 turns log10 into log2, so G is roughly the level where the
                // shorter side is 100 to 200 pixels. For 10000 pixels, log2(100.5) = 6.65 gives
                // level 6, about 156 pixels. It is at least two levels above the seam level unless
                // the pyramid ends sooner.
                int G = std::max(seam + 2, int(std::log10(m * 0.01 + 0.5) * 3.321928094887362));
                G = std::min(G, maskLevels.size() - 1);
                // A pyramid too shallow for a coarser pair keeps the distance seam.
                if (G > seam) {
                    // compareLevels starts at the seam level, so its entry G - seam pairs with
                    // layer level G.
                    images[0] = compareLevels[0], images[1] = layerLevels[seam];
                    images[2] = compareLevels[G - seam], images[3] = layerLevels[G];
                }
            }
            if ((cancel = cancelled())) break;
            optimiser.run(*maskLevels[seam], S, wrap360, images[0], images[1], images[2], images[3], nullptr, g, 0);
            if ((cancel = cancelled())) break;
            reportProgress(p + 0.76 * X);
            if (S.x1 >= S.x0 && S.y1 >= S.y0)
                buildMaskPyramid(maskLevels, {S.x0, S.y0, S.x1, S.y1}, seam);
            else
                buildMaskPyramid(maskLevels, {0, 0, sw, sh}, seam);
            if ((cancel = cancelled())) break;
            reportProgress(p + 0.9 * X);
            blendLayer(L, false, false);
            if ((cancel = cancelled())) break;
            p += X;
            reportProgress(p);
        }
        if (ok && !cancel) {
            reportProgress(0.98);
            collapse(resultLevels, true, settings->fillGaps, true);
            cancel = cancelled();
        }
    }
    StreamImage* image = nullptr;
    // The image is taken out before clearLists, which deletes everything the lists still hold.
    if (ok && !cancel) image = resultLevels.take(0);
    const bool lost = clearLists();
    if (status) status->reset();
    // The taken image is no longer in a list, so clearLists cannot report its swap errors and they
    // are checked here.
    if (lost || !ok || (image && image->ioError.load())) {
        if (status) status->error = true;
        delete image;
        return false;
    }
    // Reached without an image only after a cancel, which is not reported as an error.
    if (!image) return false;
    // Interpolated gaps were already filled during the collapse. The background colour is put in
    // only now, on the finished pixels, so it cannot spread into the picture through the coarser
    // levels.
    if (settings->fillGaps == 1) {
        if (canonicalPixelType(image->pixelType()) == PixelType::Rgba16Signed)
            fillEmptyWithPixel(*image, settings->background);
        else
            fillEmptyFloat(*image, settings->background);
    } else {
        markLevelOpaque(*image);
    }
    finishWithOverlays(*image);
    result = image;
    return true;
}

} // namespace norv::QMRenderer
