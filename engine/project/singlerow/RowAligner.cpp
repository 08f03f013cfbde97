/*
 * Estimates the focal length of a single row of photographs, bends the images for it and measures
 * how far neighbours overlap. align() runs these stages in that order, and configure() must come
 * first because they work through the settings pointer it stores. The estimate leaves its result
 * in settings->focalLength, where the bends pick it up. It comes either from matched features and
 * a registration or, as the fallback, from trial bends whose overlap is compared. The measured
 * overlap and vertical shift are kept in the placement of the right-hand image of a pair.
 * Cancelling is polled between steps through the host's callbacks.
 */
#include "engine/project/singlerow/RowAligner.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/DescriptorExtractor.h"
#include "engine/matching/HessianDetector.h"
#include "engine/matching/MatchGraph.h"
#include "engine/matching/PairMatching.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/image/Histogram.h"
#include "engine/registration/ExposureEqualisation.h"
#include "engine/registration/FeatureRegistration.h"
#include "engine/registration/LensDistortionFit.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/OverlapDifference.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/WarpMap.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <string>

namespace norv::singlerow {

namespace {

// Both the callback table and its entries are optional; without them the answer is false and the
// work runs to its end.
bool cancelled()
{
    return hostCallbacks && hostCallbacks->isCancelled && hostCallbacks->isCancelled();
}

void status(const std::u16string& text)
{
    if (hostCallbacks && hostCallbacks->progressStatus) hostCallbacks->progressStatus(text.c_str());
}

void fraction(double value)
{
    if (hostCallbacks && hostCallbacks->progressFraction) hostCallbacks->progressFraction(value);
}

void progressReset()
{
    if (hostCallbacks && hostCallbacks->progressReset) hostCallbacks->progressReset();
}

// A value out of range is replaced, not clamped: with limits 5 to 40 and fallback 10, a setting of
// 3 gives 10 and not 5.
int optionOr(int value, int low, int high, int fallback)
{
    return value < low || value > high ? fallback : value;
}

// Sum of the red, green and blue standard deviations of a reduced copy.
double spreadOf(PanoImage& image)
{
    image.histogram.compute(HistogramCircle{0.5, 0.5, -1.0}, nullptr);
    return image.histogram.channels[0].stdDev + image.histogram.channels[1].stdDev +
           image.histogram.channels[2].stdDev;
}

// Where the first column of a bent row that maps inside the source (sx >= 0) lies, and the
// source row it came from; x < 0 when no column does.
struct RowEdge
{
    int x = -1;
    double sy = 0.0;
};

// Completes the outline from its two left corners; the right ones are their mirror image. With
// width 100 and p0.x = 3, p1.x becomes 96. A corner that was not found falls back to the image's
// own corner.
void finishOutline(PanoImage& image, QuadPoint p0, QuadPoint p3, bool topFound, bool bottomFound, int width)
{
    const int height = image.height();
    if (!topFound) p0 = {0, 0};
    if (!bottomFound) p3 = {0, double(height - 1)};
    QuadPoint p1{width - p0.x - 1, p0.y};
    QuadPoint p2{width - p3.x - 1, p3.y};
    // Edges past the middle would cross over after mirroring, so the quad is kept at least one
    // pixel wide and, below, one pixel high.
    if (p1.x <= p0.x) p1.x = p0.x + 1;
    if (p2.x <= p3.x) p2.x = p3.x + 1;
    if (p3.y <= p0.y) p3.y = p2.y = p0.y + 1;
    const QuadPoint quad[4] = {p0, p1, p2, p3};
    for (int k = 0; k < 4; ++k) image.placement.quad[k] = image.placement.warpQuad[k] = quad[k];
}

// The sampler slot of a pixel type; 8- and 16-bit pixels also take the map's correction.
SamplerSlot slotOf(int pixelType)
{
    // Pixel types without a case of their own share the 8-bit slot, so a new deep type needs a
    // case here, or bendRow would treat its pixels as 8-bit ones.
    switch (canonicalPixelType(pixelType)) {
    case PixelType::Rgba16: return SamplerSlot::U16;
    case PixelType::RgbaHalf: return SamplerSlot::Half;
    case PixelType::RgbaFloat: return SamplerSlot::Float;
    default: return SamplerSlot::U8;
    }
}

// Fills `destination` row y from `source` through the map; returns the row's outline edge.
RowEdge bendRow(const PanoImage& source, PanoImage& destination, const WarpMap& map, int y)
{
    const SamplerSlot slot = slotOf(source.pixelType());
    const SampleFn sample = source.samplerTable.slot(slot);
    const SampleFn empty = emptySampleSlots[std::size_t(slot)];
    const std::size_t pixelBytes = std::size_t(destination.bytesPerPixel());
    RowEdge edge;
    std::uint8_t* row = destination.rowPointer(y);
    const int width = destination.width();
    // One buffer for both coordinates: the first `width` entries take the source x of the row, the
    // second `width` entries the source y.
    std::vector<double> sources(2 * std::size_t(width));
    map.toSourceRow(y, width, sources.data(), sources.data() + width);
    for (int x = 0; x < width; ++x) {
        const double sx = sources[std::size_t(x)], sy = sources[std::size_t(width + x)];
        // The map marks a column without a source by the pair (-1, -1). Both values must match: a
        // position with just one of them at -1 still counts as inside and is sampled.
        const bool inside = !(sx == -1.0 && sy == -1.0);
        std::uint8_t* out = row + pixelBytes * std::size_t(x);
        if (!inside) {
            empty(&source.samplerTable, sx, sy, out);
        } else {
            sample(&source.samplerTable, sx, sy, out);
            // The correction works on the pixel just written but takes the source position, since
            // it depends on where the light fell in the unbent photograph. Half and float pixels
            // pass uncorrected.
            if (slot == SamplerSlot::U8)
                map.correct8(out, sx, sy);
            else if (slot == SamplerSlot::U16)
                map.correct16(reinterpret_cast<std::uint16_t*>(out), sx, sy);
        }
        // Columns that map left of the source (sx < 0) are sampled but do not count for the
        // outline, so the edge is the first column that shows the picture itself.
        if (edge.x < 0 && inside && sx >= 0) {
            edge.x = x;
            edge.sy = sy;
        }
    }
    return edge;
}

// Bends `image` in place through `map`; rows in parallel unless `inOrder`. The outline comes
// from the rows' edges afterwards, as a top-to-bottom visit would find it: minima for the
// regular map, the first rows found for the wide-angle map.
void bend(PanoImage& image, const WarpMap& map, bool recordOutline, bool inOrder, bool reportProgress,
          const ProgressFn& progress)
{
    image.placement.photometricValue = 0;
    image.placement.warped = true;
    const int width = std::max(1, map.warpedWidth()), height = image.height();
    PanoImage destination(width, height, image.pixelType());
    // Set before the rows start, because bendRow fetches its sample function from this table,
    // possibly on several threads at once.
    image.samplerTable.setKind(int(InterpolationKind::Bilinear));
    // One slot per row, written just by the row's own task, so the parallel loop needs no lock and
    // the outline does not depend on which row finishes first.
    std::vector<RowEdge> edges(static_cast<std::size_t>(height));
    if (inOrder) {
        for (int y = 0; y < height; ++y) {
            if (reportProgress && progress && y % 20 == 0) progress(double(y) / height);
            edges[std::size_t(y)] = bendRow(image, destination, map, y);
        }
    } else {
        ThreadPool::parallelFor(
            poolMain, 0, height,
            [&](int y) { edges[std::size_t(y)] = bendRow(image, destination, map, y); }, LoopSchedule::Chunks,
            reportProgress ? progress : ProgressFn{});
    }
    if (recordOutline) {
        // Starting values outside the result: p0 begins below the last row and p3 at the
        // right-hand end, so the first suitable row replaces them and the minima work.
        QuadPoint p0{double(width), double(height)}, p3{double(width), 0};
        bool top = false, bottom = false;
        if (!inOrder) {
            for (int y = 0; y < height; ++y) {
                const RowEdge& e = edges[std::size_t(y)];
                if (e.x < 0) continue;
                // Rows come from the top, so the first suitable one sets p0.y and the later ones
                // fail y < p0.y. The corner therefore takes both coordinates from a single row.
                if (y < p0.y && e.sy >= 0) {
                    top = true;
                    p0.x = std::min(p0.x, double(e.x));
                    p0.y = std::min(p0.y, double(y));
                }
                // Keeps moving down, because p3.y is set two rows above the current one. If row 97
                // is the last to qualify, p3.y ends at 95, while p3.x is the smallest edge column
                // of the rows that qualified.
                if (y > p3.y && e.sy < height) {
                    bottom = true;
                    p3.x = std::min(p3.x, double(e.x));
                    p3.y = y - 2;
                }
            }
        } else {
            int lastRow = -1;
            for (int y = 0; y < height; ++y) {
                const RowEdge& e = edges[std::size_t(y)];
                if (e.x < 0) continue;
                lastRow = y;
                if (!top && e.sy >= 0) {
                    top = true;
                    p0 = {double(e.x), double(y)};
                }
                // The wide-angle bottom is the first row whose edge reaches below the source, less
                // two rows. When no row gets that far, the last row with an edge takes its place.
                if (!bottom && e.sy >= height) {
                    bottom = true;
                    p3 = {double(e.x), double(y - 2)};
                }
            }
            if (!bottom && lastRow >= 0) {
                bottom = true;
                p3 = {double(edges[std::size_t(lastRow)].x), double(lastRow - 2)};
            }
        }
        finishOutline(image, p0, p3, top, bottom, width);
    }
    // The bent pixels become the image's own (same pixel type): no copy back, and no fresh
    // memory for an image whose width changed.
    image.swapData(destination);
}

} // namespace

// Limits from the program's options. Values out of range are replaced by the defaults given here;
// a focal length that is not finite and positive leaves the one OverlapLimits starts with.
OverlapLimits OverlapLimits::fromProgramOptions()
{
    OverlapLimits limits;
    limits.minOverlap = optionOr(appSettings.minOverlap, 5, 40, 10);
    limits.maxOverlap = optionOr(appSettings.maxOverlap, 40, 95, 85);
    limits.maxVertOffset = optionOr(appSettings.maxVertOffset, 0, 30, 10);
    if (std::isfinite(appSettings.defaultFocalLength) && appSettings.defaultFocalLength > 0)
        limits.defaultFocalLength = appSettings.defaultFocalLength;
    return limits;
}

// Copies the lens part of the project's settings. Values that are not finite become 0 and the
// barrel distortion is held within -100 to 100, so the bends get finite numbers from here.
LensOptions LensOptions::fromSettings(const PanoramaSettings& s)
{
    LensOptions lens;
    lens.falloffMode = s.s1;
    lens.falloffStrength = std::isfinite(s.s2) ? s.s2 : 0.0;
    lens.falloffShape = std::isfinite(s.s3) ? s.s3 : 0.0;
    lens.barrelMode = s.s5;
    lens.barrelDistortion = std::clamp(s.s6, -100, 100);
    lens.keepDistortion = s.fixedLens;
    lens.keepVignetting = s.fixedVignetting;
    return lens;
}

std::unique_ptr<WarpMap> makeBendMap(bool wide, const PanoImage& image, double filmWidth, double filmHeight,
                                     double focal, double horizon, const LensOptions& lens, bool spherical,
                                     const ImageParams& params)
{
    // A mode of 0 switches its values off, whatever numbers are still stored beside it. The same
    // rule stands in align(), and the two must agree if their bends are to match.
    const double barrel = lens.barrelMode != 0 ? lens.barrelDistortion : 0.0;
    const double shape = lens.falloffMode != 0 ? lens.falloffShape : 0.0;
    const double strength = lens.falloffMode != 0 ? lens.falloffStrength : 0.0;
    return std::make_unique<WarpMap>(wide, image.width(), image.height(), filmWidth, filmHeight, focal, horizon, barrel,
                                     wide ? nullptr : params.distortion.get(), spherical, strength * 100, shape,
                                     image.bytesPerPixel() == 8, wide ? nullptr : params.colourCorrection.get());
}

// Keeps the pointer, not a copy: the settings must outlive the alignment, and the focal length
// estimate writes its result into them. Returns `skip` unchanged.
bool OldSingleRowAlign::configure(bool estimate, PanoramaSettings* panoramaSettings, bool wide, bool skip)
{
    estimateFocal = estimate;
    settings = panoramaSettings;
    wideAngle = wide;
    skipOverlapSearch = skip;
    return skip;
}

// Common path of both public bends: it builds the map for the image's present size, sets up the
// correction and replaces the pixels. The image changes in place and may come out with another
// width, so overlaps measured earlier no longer refer to the same columns.
bool OldSingleRowAlign::bendImage(PanoImage& image, bool wide, double focal, double barrel, double shape,
                                  double strength, bool recordOutline, bool reportProgress, const ProgressFn& progress,
                                  const QMRegistration::ImageDistortion* distortion, const ColourCorrection* correction)
{
    const double horizon = lens.useHorizon ? settings->horizon : 0.5;
    // The fraction of the film size is dropped before the map sees it: 35.9 counts as 35.
    const double filmWidth = std::trunc(settings->sensorWidth), filmHeight = std::trunc(settings->sensorHeight);
    WarpMap map;
    if (wide)
        map.buildWideAngle(image.width(), image.height(), filmWidth, filmHeight, focal, horizon, barrel,
                           settings->spherical);
    else
        map.buildRegular(image.width(), image.height(), filmWidth, filmHeight, focal, horizon, barrel,
                         settings->spherical, distortion);
    map.setUpCorrection(image.width(), image.height(), strength * 100, shape, image.bytesPerPixel() == 8,
                        wide ? nullptr : correction);
    // `wide` also selects the in-order pass and, with it, the wide-angle rule for the outline
    // corners.
    bend(image, map, recordOutline, wide, reportProgress, progress);
    return true;
}

// The regular bend, which can take an image's lens distortion and colour correction. The trial
// bends of the focal length search leave both out.
bool OldSingleRowAlign::warpImage(PanoImage& image, double focal, double barrel, double shape, double strength,
                                  bool recordOutline, bool reportProgress, ProgressFn progress,
                                  const QMRegistration::ImageDistortion* distortion, const ColourCorrection* correction)
{
    return bendImage(image, false, focal, barrel, shape, strength, recordOutline, reportProgress, progress, distortion,
                     correction);
}

// The wide-angle bend has no parameters for a distortion model or colour correction and passes
// null for both, so neither affects its pixels.
bool OldSingleRowAlign::warpImageWideAngle(PanoImage& image, double focal, double barrel, double shape,
                                           double strength, bool recordOutline, bool reportProgress,
                                           ProgressFn progress)
{
    return bendImage(image, true, focal, barrel, shape, strength, recordOutline, reportProgress, progress, nullptr,
                     nullptr);
}

// Runs the stages in their fixed order: focal length, bends, overlaps. The result is false when
// the estimate reports failure or the user cancels; images may then already be bent in part. An
// empty list counts as done.
bool OldSingleRowAlign::align(std::vector<ImageEntry*>& images, bool singleImage, bool estimateDistortion,
                              bool keepVignetting)
{
    if (estimateFocal && !estimateFocalLength(images, 0, int(images.size()) - 1, estimateDistortion, keepVignetting))
        return false;
    if (cancelled()) return false;
    if (images.empty()) return true;
    const int count = int(images.size());
    // These images keep their pixels and get an outline of their full size, so that later stages
    // find a valid one without a bend.
    if ((count == 1 && !singleImage) || lens.flatDocument) {
        for (ImageEntry* entry : images)
            if (PanoImage* image = entry->workingImage.get()) image->setUnwarpedOutline(image->width(), image->height());
    } else {
        status(shownText(QT_TRANSLATE_NOOP("norv", "Bilder verformen...")));
        // Read after the estimate on purpose: searchFocalLength sets lens.barrelDistortion to 0
        // when it finds a focal length, and the bends must use that value.
        const double barrel = lens.barrelMode != 0 ? lens.barrelDistortion : 0.0;
        const double shape = lens.falloffMode != 0 ? lens.falloffShape : 0.0;
        const double strength = lens.falloffMode != 0 ? lens.falloffStrength : 0.0;
        for (int i = 0; i < count; ++i) {
            fraction(double(i) / count);
            ImageEntry& entry = *images[std::size_t(i)];
            PanoImage* image = entry.workingImage.get();
            if (!image) continue;
            if (wideAngle)
                warpImageWideAngle(*image, settings->focalLength, barrel, shape, strength, true, false, {});
            else
                warpImage(*image, settings->focalLength, barrel, shape, strength, true, false, {},
                          entry.params.distortion.get(), entry.params.colourCorrection.get());
            // Leaves the loop instead of the method, so that the progress display is reset before
            // the cancel is reported.
            if (cancelled()) break;
        }
    }
    progressReset();
    if (cancelled()) return false;
    if (!singleImage) status(shownText(QT_TRANSLATE_NOOP("norv", "Bildüberlappungen ermitteln...")));
    // Comes after the bends, because overlap and shift are measured in the columns and rows of the
    // bent images.
    if (!skipOverlapSearch) {
        // One pair after another: each search spreads its own costs over the pool, which keeps
        // every core busy where a loop over the few pairs would leave most of them idle.
        for (int k = 0; k + 1 < count && !cancelled(); ++k) {
            PanoImage* a = images[std::size_t(k)]->workingImage.get();
            PanoImage* b = images[std::size_t(k) + 1]->workingImage.get();
            if (a && b) findOverlap(*a, *b, false);
            fraction(double(k + 1) / double(count - 1));
        }
    } else if (count > 1) {
        // Without a search the stored overlaps stay as they are; the images after the first are
        // just flagged as pending, as findOverlap does at its end.
        for (int i = 1; i < count; ++i)
            if (PanoImage* image = images[std::size_t(i)]->workingImage.get()) image->placement.overlapPending = true;
    }
    return !cancelled();
}

// Measures where `b` lies on `a`, from coarse to fine: a full search on small embossed copies,
// then repeated halving of the scale with the eight neighbours of the best position tried again.
// The overlap width and the vertical shift go into b's placement. When the small copies cannot be
// made it returns false and leaves both at 0.
bool OldSingleRowAlign::findOverlap(const PanoImage& a, PanoImage& b, bool reportProgress)
{
    b.placement.overlap = 0;
    b.placement.verticalShift = 0;
    // Chooses the reduction as a power of two from the smallest side. With a side of 1600 and a
    // search size of 100, m runs 800, 400, 200, 100, 50 and g ends at 16.
    int m = std::min({a.width(), a.height(), b.width(), b.height()}) / 2;
    int g = 1;
    while (m >= limits.overlapSearchSize) {
        g *= 2;
        m /= 2;
    }
    std::unique_ptr<PanoImage> ra, rb;
    try {
        ra = const_cast<PanoImage&>(a).reducedCopy(g);
        rb = b.reducedCopy(g);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ra || !rb) return false;
    // Taken before the embossing, which changes the pixels the deviations are computed from. The
    // flag goes to the fine rounds; the coarse search passes false.
    const bool spread = spreadOf(*ra) + spreadOf(*rb) > 300;
    embossImage(*ra);
    embossImage(*rb);

    const int d = std::min(ra->width(), rb->width());
    // Widths as a percentage of the narrower copy. For 100 columns with 10 and 85 percent this
    // gives 11 to 85. The 1 added rules out an empty overlap, and the maximum is raised to the
    // minimum so that at least one width is tried.
    const int minOverlap = d * limits.minOverlap / 100 + 1;
    const int maxOverlap = std::max(minOverlap, d * limits.maxOverlap / 100);
    const int l = std::min(ra->height(), rb->height()) * limits.maxVertOffset / 100;
    // For copies of equal height k equals l and the shifts run from -l to l. A taller left copy
    // extends the range by the difference: 120 rows against 100 with l = 10 gives -10 to 30.
    const int k = ra->height() - rb->height() + l;
    // k can fall below -l when the right copy is much taller, so the ends are sorted; otherwise
    // the range would be empty and the cost table would get a wrong size.
    const int lo = std::min(-l, k), hi = std::max(-l, k);
    // A candidate must cost less than 768 to be accepted. If none does, the start stays two
    // reduced columns before the right edge, with no vertical shift.
    double best = 768;
    int bestStart = ra->width() - 2, bestDy = 0;
    // Every candidate's cost is measured on the pool, then the candidates are taken in the
    // order of the search (rows, then widths), so the first of equal costs still wins.
    const int widths = maxOverlap - minOverlap + 1;
    std::vector<double> costs(std::size_t(hi - lo + 1) * std::size_t(widths));
    ThreadPool::parallelFor(
        poolMain, 0, int(costs.size()),
        [&](int index) {
            // Row by row layout, which the loop below must read back the same way: with 75 widths,
            // index 80 is the second shift and the sixth width.
            const int dy = lo + index / widths, w = minOverlap + index % widths;
            costs[std::size_t(index)] = overlapDifferenceCost(*ra, *rb, ra->width() - w, dy, false);
        },
        LoopSchedule::Strides,
        reportProgress ? ProgressFn([](double f) { fraction(0.25 + 0.25 * f); }) : ProgressFn{});
    for (int dy = lo; dy <= hi; ++dy)
        for (int w = minOverlap; w <= maxOverlap; ++w) {
            const double diff =
                costs[std::size_t(dy - lo) * std::size_t(widths) + std::size_t(w - minOverlap)];
            if (diff < best) {
                best = diff;
                bestStart = ra->width() - w;
                bestDy = dy;
            }
        }
    ra.reset();
    rb.reset();
    // Back to full-size pixels. p is the column of `a` where `b` begins, so the overlap is what
    // remains of `a` to the right of it.
    int p = bestStart * g, shift = bestDy * g;
    b.placement.overlap = a.width() - p;
    b.placement.verticalShift = shift;

    int levels = 0;
    for (int t = g; t > 1; t /= 2) ++levels;
    const int total = 5 * std::max(levels, 1), base = total / 4;
    int reports = 0;
    const auto report = [&] {
        if (reportProgress) fraction(double(base + reports) / double(base + total));
        ++reports;
    };
    // At the start of a round p and shift are full-size pixels in multiples of g. The round
    // measures at half that reduction and corrects them by at most one step of it, which leaves
    // them multiples of the new g.
    while (g > 1) {
        const int half = g / 2;
        // Both regions start `half` pixels early, which is one column at this scale. The two
        // margins cancel out, so dx = 0 stands for the position found so far and dx = -1 still has
        // pixels to compare.
        auto sa = const_cast<PanoImage&>(a).reducedRegion(IntRect{p - half, 0, a.width() + half, a.height()}, half, 0);
        auto sb = b.reducedRegion(IntRect{-half, 0, b.placement.overlap + half, b.height()}, half, 0);
        report();
        // Without the finer copies the position of the previous round stands; the overlap is still
        // flagged as pending and reported as found.
        if (!sa || !sb) break;
        best = 768;
        // Starts from the present position, so a round in which no cost stays below 768 changes
        // nothing.
        int bestDx = 0, bestRow = shift / half;
        // The nine costs on the pool, taken in the search's order as above.
        double near[9];
        ThreadPool::parallelFor(
            poolMain, 0, 9,
            [&](int index) {
                // Index 5 of the nine means the middle row and dx = 1. The loop below uses the
                // inverse formula.
                const int dy = shift / half - 1 + index / 3, dx = index % 3 - 1;
                // The 0.0 is just a filler for a column beyond the strip. It would beat real
                // costs, so the loop below must skip the same columns before comparing.
                near[index] = dx >= sa->width() ? 0.0 : overlapDifferenceCost(*sa, *sb, dx, dy, spread);
            },
            LoopSchedule::Indices);
        for (int dy = shift / half - 1; dy <= shift / half + 1; ++dy) {
            report();
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx >= sa->width()) continue;
                const double diff = near[(dy - shift / half + 1) * 3 + dx + 1];
                if (diff < best) {
                    best = diff;
                    bestDx = dx;
                    bestRow = dy;
                }
            }
        }
        p = (p / half + bestDx) * half;
        shift = bestRow * half;
        b.placement.overlap = a.width() - p;
        b.placement.verticalShift = shift;
        g = half;
    }
    b.placement.overlapPending = true;
    return true;
}

// Finds a pair of neighbours with enough overlap near the middle of the row by bending them with a
// provisional focal length, restores the bent images and hands the pair to searchFocalLength. A
// focal length given as fixed (mode 2) is taken over directly. True does not mean that a new value
// was found, as finding no usable pair or the user declining also returns it.
bool OldSingleRowAlign::estimateFocalLength(std::vector<ImageEntry*>& images, int first, int last, bool, bool)
{
    if (settings->focalMode == 2) {
        settings->focalLength = settings->configuredFocalLength;
        return true;
    }
    first = std::max(first, 0);
    last = std::min(last, int(images.size()) - 1);
    const int d = last - first;
    if (d < 1) return true;
    // About a third of the pairs are tried. Seven images have d = 6 pairs, which gives tries = 2
    // and thus three attempts.
    const int tries = (d + 1) / 3;
    const int middle = first + d / 2;
    const double f0 = settings->focalMode != 0 ? settings->configuredFocalLength : limits.defaultFocalLength;
    double bestRatio = -1;
    int bestPair = -1;
    bool stop = false;
    for (int k = 0; k <= tries && !stop; ++k) {
        // Alternates around the middle pair: with middle = 3 the pairs starting at 3, 4 and 2
        // follow one another.
        const int h = k % 2 ? middle + (k + 1) / 2 : middle - k / 2;
        if (h < first || h + 1 > last) break;
        PanoImage* pair[2] = {images[std::size_t(h)]->workingImage.get(), images[std::size_t(h) + 1]->workingImage.get()};
        if (!pair[0] || !pair[1]) break;
        for (int j = 0; j < 2 && !stop; ++j) {
            // Successive pairs can share an image. One bent for an earlier attempt must not be
            // bent a second time.
            if (pair[j]->placement.warped) continue;
            status(QCoreApplication::translate("norv", "Bild %1 verformen...").arg(h + j + 1).toStdU16String());
            if (wideAngle)
                warpImageWideAngle(*pair[j], f0, 0, 0, 0, true, true, [](double f) { fraction(f); });
            else
                warpImage(*pair[j], f0, 0, 0, 0, true, true, [](double f) { fraction(f); });
            progressReset();
            stop = cancelled();
        }
        if (stop) break;
        status(QCoreApplication::translate("norv", "Überlappung Bild %1 und %2 suchen...")
                   .arg(h + 1)
                   .arg(h + 2)
                   .toStdU16String());
        findOverlap(*pair[0], *pair[1], true);
        progressReset();
        const int smaller = std::min(pair[0]->width(), pair[1]->width());
        const int overlap = pair[1]->placement.overlap;
        const double ratio = smaller > 0 ? double(overlap) / smaller : 0.0;
        // More than 18 percent of the narrower image ends the search: of 1000 columns 181 are
        // enough, 180 are not. The product is formed in 64 bits so that large widths cannot
        // overflow it.
        if (std::int64_t(overlap) * 100 > std::int64_t(smaller) * 18) {
            bestPair = h;
            bestRatio = ratio;
            stop = true;
        } else if (ratio > bestRatio) {
            bestRatio = ratio;
            bestPair = h;
        }
        if (cancelled()) stop = true;
    }
    if (cancelled()) return false;
    // The trial bends replaced the pixels, so these are loaded again and the flag is cleared: the
    // search must start from unbent images, and so must align() when it bends the row for good.
    for (ImageEntry* entry : images) {
        PanoImage* image = entry->workingImage.get();
        if (!image || !image->placement.warped) continue;
        image->reloadPixels(image->files.sourceCache, nullptr);
        image->placement.warped = false;
    }
    if (bestPair < 0) return true;
    // Small overlaps need the user's consent. Without a host to ask, the answer is no and the
    // focal length stays as it is.
    if (bestRatio < 0.18) {
        const bool yes = hostCallbacks && hostCallbacks->askYesNo &&
                         hostCallbacks->askYesNo(u"Nur sehr kleine Überlappungen gefunden!\n"
                                                 u"Trotzdem versuchen Brennweite zu bestimmen?",
                                                 u"Achtung") == hostButtonYes;
        if (!yes) return true;
    }
    // The result is not passed on: align() asks for a cancel itself, and a search without a result
    // leaves the focal length as it was.
    searchFocalLength(images, bestPair);
    return true;
}

// Bends a small copy of the pair for one candidate after another and keeps the focal length with
// the lowest overlap cost. Phase 0 walks from the start value down, phase 1 from it up, and phase
// 2 refines around the best. It needs the overlap of the pair from findOverlap; an overlap of 0
// ends it with false.
bool OldSingleRowAlign::searchFocalLength(std::vector<ImageEntry*>& images, int index)
{
    if (index < 0 || int(images.size()) < index + 2) return false;
    PanoImage* a = images[std::size_t(index)]->workingImage.get();
    PanoImage* b = images[std::size_t(index) + 1]->workingImage.get();
    if (!a || !b) return false;
    minFocal = 10;
    maxFocal = 280;
    // In a project that is not spherical the lower limit rises as the horizon leaves the middle:
    // 10 at 0.5, 25 at 0 or 1.
    if (!settings->spherical) minFocal = 10 + 30 * std::fabs(0.5 - settings->horizon);
    double lower, upper, start;
    switch (settings->focalMode) {
    case 0:
        lower = minFocal;
        upper = 280;
        start = limits.defaultFocalLength;
        break;
    case 1: {
        double f = settings->configuredFocalLength;
        if (!std::isfinite(f)) f = limits.defaultFocalLength;
        f = std::clamp(f, minFocal, 280.0);
        settings->configuredFocalLength = f;
        // A tolerance in percent: 50 with 10 percent gives t = 5 and the range 45 to 55. The ends
        // are cut to whole numbers and kept within the limits, which then shrink to this range so
        // that the refinement cannot leave it.
        const double t = settings->focalPercent * f * 0.01;
        lower = std::max(double(int(f - t)), minFocal);
        upper = std::min(double(int(f + t)), maxFocal);
        minFocal = lower;
        maxFocal = upper;
        start = f;
        break;
    }
    default: return true;
    }
    if (b->placement.overlap == 0) return false;

    int m = std::min({a->width(), a->height(), b->width(), b->height()}) / 2;
    int c = 1;
    while (m >= limits.focalSearchSize) {
        c *= 2;
        m /= 2;
    }
    auto ra = a->reducedCopy(c);
    auto rb = b->reducedCopy(c);
    if (!ra || !rb) return false;
    // As in findOverlap, the deviations must be read before the embossing; the threshold here is
    // 260.
    useSpread = spreadOf(*ra) + spreadOf(*rb) > 260;
    embossImage(*ra);
    embossImage(*rb);
    // The copies are c times smaller, so the position found on the full-size pair is scaled down
    // with them.
    rb->placement.overlap = b->placement.overlap / c;
    rb->placement.verticalShift = b->placement.verticalShift / c;

    bestError = 1e10;
    // A negative focal length means that nothing has been measured yet; phase 2 and the final
    // store both test for it.
    bestFocal = -1;
    refineLow = refineHigh = 0;
    bestWindowLow = bestWindowHigh = bestWindowShift = 0;
    evaluationCount = 0;
    coarseEvaluationCount = 0;
    status(shownText(QT_TRANSLATE_NOOP("norv", "Brennweite abschätzen...")));
    int n = 0;
    // Counts the candidates for the progress display with roughly the steps of the search: 1 below
    // 80, then a twentieth, so 100 is followed by 105.
    for (int f = int(lower); f <= upper; f += f >= 80 ? f / 20 : 1) ++n;

    bool stopped = false;
    int evaluations = 0;
    for (phase = 0; phase < 3 && !stopped; ++phase) {
        if (phase == 2) {
            // Nothing was measured: there is no range to refine.
            if (bestFocal < 0) break;
            phaseStart = std::max(refineLow, minFocal);
            phaseEnd = std::min(refineHigh, maxFocal);
            if (phaseStart == phaseEnd) continue;
            // The refinement continues from the window that belonged to the best candidate, not
            // from where the last sweep left it.
            windowLow = bestWindowLow;
            windowHigh = bestWindowHigh;
            windowShift = bestWindowShift;
        } else {
            phaseStart = start;
            phaseEnd = phase == 0 ? lower : upper;
            // Both coarse sweeps leave from the same start value, so the second must drop the
            // drift that the first one gathered in the window.
            windowLow = -5;
            windowHigh = 5;
            windowShift = 0;
        }
        const bool up = phaseEnd >= phaseStart;
        // Copies of the limits: evaluateFocalLength rewrites refineLow and refineHigh whenever a
        // candidate improves, and the running loop must keep its range.
        const double first = phaseStart, last = phaseEnd;
        // A tenth of the range, but at least 0.25. The range 49.5 to 50.5 gives five candidates,
        // 97.5 to 102.5 gives eleven in steps of 0.5.
        const double refineStep = std::max((last - first) / 10, 0.25);
        for (currentFocal = first; up ? currentFocal <= last : currentFocal >= last;) {
            if (phase < 2)
                fraction(double(evaluations) / (n + n / 10));
            else
                fraction((currentFocal - first + n) / (last - first + n));
            evaluateFocalLength(*ra, *rb, currentFocal);
            ++evaluations;
            if (phase < 2) ++coarseEvaluationCount;
            if (cancelled()) {
                stopped = true;
                break;
            }
            if (phase < 2) {
                // From 80 upwards a step is 5 percent of the focal length, since the bend changes
                // less for the same difference: 100 leads to 105 or 95.
                if (currentFocal >= 80)
                    currentFocal = up ? currentFocal * 1.05 : currentFocal - currentFocal * 0.05;
                else
                    currentFocal += up ? 1 : -1;
            } else {
                currentFocal += refineStep;
            }
        }
    }
    phase = 3;
    evaluationCount = evaluations;
    // Without a measured candidate the project keeps its focal length: the bends that follow
    // need a positive one.
    if (bestFocal > 0 && std::isfinite(bestFocal)) {
        // The candidates were bent without barrel distortion, so the value found fits just such
        // bends; align() reads the 0 afterwards. This also holds after a cancel, when the best
        // value so far is stored.
        lens.barrelDistortion = 0;
        settings->focalLength = bestFocal;
        // The mode must be saved before the next line overwrites it with 2.
        settings->savedFocalMode = settings->focalMode;
        settings->focalMode = 2;
    }
    return !stopped;
}

// Measures one candidate: bends copies of the pair with it and returns the lowest cost within the
// search window, or -1 when the overlap is too small to compare. It also moves the window and
// records the best result, so the outcome depends on the order in which candidates are tried.
double OldSingleRowAlign::evaluateFocalLength(const PanoImage& a, const PanoImage& b, double f)
{
    // Copies, because the bend works in place and the next candidate needs the unbent pair again.
    PanoImage ca(a), cb(b);
    if (wideAngle) {
        warpImageWideAngle(ca, f, 0, 0, 0, false, false, {});
        warpImageWideAngle(cb, f, 0, 0, 0, false, false, {});
    } else {
        warpImage(ca, f, 0, 0, 0, false, false, {});
        warpImage(cb, f, 0, 0, 0, false, false, {});
    }
    const int ov = b.placement.overlap, vs = b.placement.verticalShift;
    if (ov <= 1) return -1;
    // Bending changes the width. The overlap is therefore counted back from the right edge of the
    // bent copy, and w - ov is the start column the window refers to.
    const int w = ca.width();
    double best = 196608;
    int dx = 0;
    for (int dy = vs - 1; dy <= vs + 1; ++dy)
        for (int s = windowLow + w - ov; s <= windowHigh + w - ov; ++s) {
            // At least three columns have to overlap for a comparison.
            if (s >= w - 2) continue;
            const double diff = overlapDifferenceCost(ca, cb, s, dy, useSpread);
            if (diff < best) {
                best = diff;
                // The move relative to the window's present centre. With the window at -3 to 7 and
                // a shift of 2, a best offset of 4 gives dx = 2, and the window goes on as -1 to 9
                // with shift 4. It thus follows the overlap from one focal length to the next.
                dx = s - (w - ov) - windowShift;
            }
        }
    windowLow += dx;
    windowHigh += dx;
    windowShift += dx;
    // Saved after the move, so that the refinement starts with the window centred on this
    // candidate's best position.
    if (best < bestError) {
        bestError = best;
        bestFocal = f;
        bestWindowLow = windowLow;
        bestWindowHigh = windowHigh;
        bestWindowShift = windowShift;
        // Half a coarse step to either side: 2.5 percent where the steps are 5 percent, otherwise
        // 0.5. A best value of 100 is refined from 97.5 to 102.5.
        if (f >= 80 && phase < 2) {
            refineLow = f * 0.975;
            refineHigh = f * 1.025;
        } else {
            refineLow = f - 0.5;
            refineHigh = f + 0.5;
        }
    }
    return best;
}

// Narrows a range to its five middle images, which bounds the cost of matching and registration: 0
// to 9 becomes 2 to 6. Shorter ranges stay as they are.
void featureWindow(int& first, int& last)
{
    if (last - first + 1 > 5) {
        first += (last - first - 4) / 2;
        last = first + 4;
    }
}

// Gives the limits for the registration. An upper limit of -1 means no range was set, and `focal`
// then stays unchanged. Equal limits hold the focal length fixed, which happens in mode 2 and also
// in mode 1 with 0 percent. Mode 1 with 50 and 10 percent gives 45 to 55.
void featureFocalRange(int focalMode, int percent, double& focal, double& lower, double& upper)
{
    lower = 8;
    upper = -1;
    if (focalMode != 1 && focalMode != 2) return;
    focal = focal < 10 ? 10 : std::min(focal, 1000.0);
    if (focalMode == 2) {
        lower = upper = focal;
        return;
    }
    const double t = percent * focal * 0.01;
    lower = std::max(focal - t, 10.0);
    upper = std::min(focal + t, 1000.0);
}

// Modes 1 and 128 share lens model 1, mode 2 has model 2, and the rest get model 0, which has no
// distortion terms.
int lensModelForBarrelMode(int barrelMode)
{
    if (barrelMode == 1 || barrelMode == 128) return 1;
    return barrelMode == 2 ? 2 : 0;
}

// Turns a horizontal field of view in degrees into millimetres: 90 degrees over 3600 pixels at 100
// pixels per millimetre is 0.5 / tan(45) * 3600 / 100 = 18. The negated range test also turns away
// NaN, and `focal` is written on success alone.
bool focalFromFieldOfView(double h, double width, double pixelsPerMm, double& focal)
{
    if (!(h > 0 && h < 180)) return false;
    const double value = 0.5 / std::tan(h * std::numbers::pi / 360) * width / pixelsPerMm;
    if (!std::isfinite(value) || !(value > 0)) return false;
    focal = value;
    return true;
}

// Brings the angles into their usual ranges without changing the view. A pitch beyond the pole is
// reflected, with yaw and roll turned by half a circle: yaw 10, pitch 100, roll 0 becomes yaw 190,
// pitch 80, roll 180.
void normaliseAngles(double& yaw, double& pitch, double& roll)
{
    const auto wrap = [](double a, double low) {
        double r = std::fmod(a - low, 360.0);
        // std::fmod keeps the sign of its first argument, so negative remainders are lifted by a
        // full turn.
        if (r < 0) r += 360;
        return r + low;
    };
    pitch = wrap(pitch, -180);
    if (pitch < -90 || pitch > 90) {
        pitch = pitch < -90 ? -180 - pitch : 180 - pitch;
        yaw -= 180;
        roll += 180;
    }
    yaw = wrap(yaw, 0);
    roll = wrap(roll, 0);
}

namespace {

// Keypoints and descriptors of one image, detected on a copy scaled by s, in the pixels of the
// image its keypoint list refers to (the loaded image when there is one).
void detectKeypoints(ImageEntry& entry, double s, const AlignmentPresets& presets)
{
    PanoImage* working = entry.workingImage.get();
    // Cleared before the early returns, so an image without pixels enters the matching with an
    // empty list and not with old keypoints.
    entry.keypoints.clear();
    if (!working || !working->hasMemory()) return;
    std::unique_ptr<PanoImage> scaled;
    PanoImage* detection = working;
    if (s < 1.0) {
        scaled = working->scaledCopy(int(working->width() * s), int(working->height() * s), {}, nullptr,
                                     working->pixelType());
        // If the scaled copy cannot be made, detection runs on the working image itself, which is
        // slower but gives coordinates in the same system.
        if (scaled) detection = scaled.get();
    }
    const PanoImage* reference = entry.loadedImage ? entry.loadedImage.get() : working;
    // Measured from the real widths instead of taken from s: the scaled size is cut to whole
    // pixels, and the working image may already be smaller than the loaded one. A copy of 1000 for
    // an image of 4000 gives 0.25, so x = 100 becomes 400.
    const double f = double(detection->width()) / double(std::max(reference->width(), 1));
    auto grey = detection->toGreyImage(false, nullptr);
    if (!grey) return;
    QMMatching::HessianKeypointDetector detector(*grey, presets, {});
    detector.collectKeypoints(entry.keypoints, {0, 0, detection->width(), detection->height()});
    // As many keypoints in every part of the image, as the multi-row alignment keeps: a
    // textured photograph gives thousands, which the matching would spend its time on.
    detector.thinByGrid(entry.keypoints, presets);
    QMMatching::DescriptorExtractor extractor(detector.scalePyramid());
    // Must run before the coordinates are scaled up below, because the descriptors are read from
    // the pyramid of the detection copy.
    extractor.compute(entry.keypoints, {});
    if (f < 1.0)
        for (int k = 0; k < entry.keypoints.size(); ++k) {
            entry.keypoints[k].x = float(entry.keypoints[k].x / f);
            entry.keypoints[k].y = float(entry.keypoints[k].y / f);
        }
}

// The size of the image that the keypoint coordinates refer to, by the same choice as in
// detectKeypoints. Without an image it is 1 x 1, which keeps later divisions by a size away from
// zero.
ImageSize referenceSize(const ImageEntry& entry)
{
    const PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    return image ? ImageSize{image->width(), image->height()} : ImageSize{1, 1};
}


// Every image's correction back to the defaults (created when missing).
void resetCorrections(std::vector<ImageEntry*>& images)
{
    for (ImageEntry* entry : images) {
        if (!entry->params.colourCorrection) entry->params.colourCorrection = std::make_unique<ColourCorrection>();
        entry->params.colourCorrection->reset();
    }
}

// The lens model of `from` for every other image; none when `from` has none.
void copyDistortion(std::vector<ImageEntry*>& images, const ImageEntry& from)
{
    const QMRegistration::ImageDistortion* model = from.params.distortion.get();
    for (ImageEntry* entry : images) {
        // The source entry is left out because the reset below would destroy the model being
        // copied.
        if (entry == &from) continue;
        entry->params.distortion.reset();
        if (!model) continue;
        const ImageSize size = referenceSize(*entry);
        entry->params.distortion = QMRegistration::makeLensDistortion(
            model->a, model->b, model->c, model->d, model->shiftPortrait, model->shiftLandscape, model->lensMode,
            model->oldModel, size.width, size.height);
    }
}

} // namespace

// The samples must outnumber the images by more than seven: five images need at least 13.
bool enoughPhotometricSamples(long long total, int imageCount)
{
    return total > imageCount + 7;
}

// Fits vignetting and response to brightness samples from the overlaps of a registered group. It
// stores them in the group's images and returns the first image's record, which the caller applies
// to the whole row. With too few samples the group becomes neutral and the record has response
// weights of 0.
QMRegistration::ImagePhotometry SingleRowAlign::estimateVignetting(const std::vector<ImageEntry*>& group,
                                                                   bool keepVignetting)
{
    const AlignmentPresets presets;
    const int n = int(group.size());
    std::vector<ImagePairIndex> pairs;
    findOverlappingPairs(group, pairs);
    int shortest = 10000000;
    for (const ImageEntry* entry : group)
        if (const PanoImage* w = entry->workingImage.get()) shortest = std::min({shortest, w->width(), w->height()});
    const double scale = double(presets.exposureWorkingSize) / double(std::max(shortest, 1));

    // Small 8-bit copies take the thumbnails' place for the sampling; the thumbnails come back
    // on every path.
    std::vector<std::unique_ptr<PanoImage>> saved;
    // From here on the thumbnails are the reduced copies, and `saved` holds the originals. A new
    // way out of this method has to call restore() first.
    const int reference = swapInReducedCopies(group, scale, nullptr, saved);
    const auto restore = [&] {
        for (int i = 0; i < n; ++i) group[std::size_t(i)]->thumbnail = std::move(saved[std::size_t(i)]);
    };

    const std::vector<QMRegistration::ExposureSample> samples =
        drawExposureSamples(group, pairs, presets.exposureSamplesPerPair, presets.exposureSampleSpacing,
                            presets.exposureMaxSamples);
    const long long total = static_cast<long long>(samples.size());
    QMRegistration::ImagePhotometry result;
    if (!enoughPhotometricSamples(total, n)) {
        for (ImageEntry* entry : group) setNeutralPhotometry(*entry);
        restore();
        std::fill(std::begin(result.responseWeights), std::end(result.responseWeights), 0.0);
        return result;
    }
    // The fit starts from the default response and the vignetting already stored in an image, if
    // it has a correction.
    std::vector<QMRegistration::ImagePhotometry> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        QMRegistration::ImagePhotometry& r = records[std::size_t(i)];
        std::copy(defaultResponseWeights, defaultResponseWeights + 5, r.responseWeights);
        if (const ColourCorrection* c = group[std::size_t(i)]->params.colourCorrection.get()) {
            std::copy(std::begin(c->vignetting), std::end(c->vignetting), r.vignetting);
            r.hasVignetting = true;
        }
        r.isReference = i == reference;
    }
    const QMRegistration::ProgressSpan span{0.85, 0.98, 1.0};
    QMRegistration::equalizeExposure(samples.data(), int(samples.size()), records.data(), n, n >= 3, keepVignetting,
                                     false, &span, [](double x) { fraction(x); });
    // The exposures found serve the fit alone. They are set back to 1 before the records are
    // stored or returned, so that the later exposure stage does not find them applied already.
    for (QMRegistration::ImagePhotometry& r : records) r.exposureFactor = 1.0f;
    for (int i = 0; i < n; ++i) setPhotometry(*group[std::size_t(i)], records[std::size_t(i)]);
    restore();
    logPrintf("single-row vignetting: %lld samples, coefficients %.4f %.4f %.4f\n", total,
              double(records.front().vignetting[0]), double(records.front().vignetting[1]),
              double(records.front().vignetting[2]));
    return records.front();
}

// Tries the estimate by features first and falls back to the trial bends of the older method when
// the images do not suit it or the registration is poor. Without an overlap search there is
// nothing to estimate.
bool SingleRowAlign::estimateFocalLength(std::vector<ImageEntry*>& images, int first, int last,
                                         bool estimateDistortion, bool keepVignetting)
{
    if (skipOverlapSearch) return true;
    const int mode = settings->focalMode;
    // A known focal length needs no estimate, unless falloff mode 1 asks for the vignetting: that
    // is fitted after the registration, which then runs with the focal length held fixed.
    if ((mode == 2 || (mode == 1 && settings->focalPercent == 0)) && lens.falloffMode != 1) {
        settings->focalLength = settings->configuredFocalLength;
        return true;
    }
    first = std::max(first, 0);
    last = std::min(last, int(images.size()) - 1);
    // The fallback below also works with this narrowed range.
    featureWindow(first, last);
    bool usable = last > first;
    // Checks the whole row and not just the window, because the lens model and photometry found
    // are applied to the whole row.
    for (ImageEntry* entry : images) {
        const PanoImage* image = entry->workingImage.get();
        const PanoImage* firstImage = images.front()->workingImage.get();
        // One registration needs one image size, and keypoints of images not bent yet.
        usable = usable && image && firstImage && image->width() == firstImage->width() &&
                 image->height() == firstImage->height() && !image->placement.warped;
    }
    if (usable && estimateFocalByFeatures(images, first, last, estimateDistortion, keepVignetting)) return true;
    // A failed attempt may leave lens models behind, and align() would bend with them although the
    // older method measured its focal length without any.
    for (ImageEntry* entry : images) entry->params.distortion.reset();
    return OldSingleRowAlign::estimateFocalLength(images, first, last, estimateDistortion, keepVignetting);
}

// Detects and matches keypoints in the window, registers its images from scratch and converts the
// first group image's field of view into millimetres. The caller must have checked that the
// window's images exist and share one size. On false settings->focalLength is unchanged, but the
// window's angles, field of view and lens models have been overwritten.
bool SingleRowAlign::estimateFocalByFeatures(std::vector<ImageEntry*>& images, int first, int last,
                                             bool estimateDistortion, bool keepVignetting)
{
    status(shownText(QT_TRANSLATE_NOOP("norv", "Brennweite abschätzen...")));
    // The estimate always works with the default presets, whatever the user tuned for
    // multi-row projects.
    const AlignmentPresets presets;
    std::vector<ImageEntry*> window(images.begin() + first, images.begin() + last + 1);
    // One scale for the whole window, set by the largest image: with a working size of 1000 and a
    // longest side of 4000, s is 0.25.
    double s = 1.0;
    for (ImageEntry* entry : window) {
        const PanoImage* image = entry->workingImage.get();
        const int side = std::max(image->width(), image->height());
        if (side > presets.hessianWorkingSize) s = std::min(s, double(presets.hessianWorkingSize) / side);
    }
    ThreadPool::parallelFor(
        poolMain, 0, int(window.size()), [&](int i) { detectKeypoints(*window[std::size_t(i)], s, presets); },
        LoopSchedule::Chunks, [](double f) { fraction(0.25 * f); });

    // `lists`, `infos` and `registration` follow the order of `window`, so the image numbers in
    // the graph's pairs can be used directly as indices into it.
    std::vector<QMMatching::KeypointList*> lists;
    std::vector<MatchImageInfo> infos(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
        ImageEntry& entry = *window[i];
        // The registration starts every image from scratch.
        entry.params.yaw = entry.params.pitch = entry.params.roll = 0.0;
        entry.params.hfov = 45.0;
        entry.params.distortion.reset();
        lists.push_back(&entry.keypoints);
        const ImageSize size = referenceSize(entry);
        infos[i].keypoints = &entry.keypoints;
        infos[i].width = size.width;
        infos[i].height = size.height;
        infos[i].hfov = entry.params.hfov;
        infos[i].lensType = 1;
    }
    const ProgressFn host = [](double x) { fraction(x); };
    QMMatching::matchImagePairs(presets, lists, {}, {0.25, 0.5, 1.0}, host);
    MatchGraph graph;
    graph.matchPairs(infos, nullptr, presets.maxPointsPerPair, false, presets, {0.5, 0.7, 1.0}, host);
    QMMatching::releaseMatchSlots(lists);

    // The focal range in millimetres and pixels per millimetre of the film diagonal.
    const double filmWidth = settings->sensorWidth > 0 ? settings->sensorWidth : 36.0;
    const double filmHeight = settings->sensorHeight > 0 ? settings->sensorHeight : 24.0;
    const ImageSize size0 = referenceSize(*window.front());
    // Pixels per millimetre from the diagonals, so portrait and landscape images give the same
    // value: 6000 x 4000 on 36 x 24 film is 7211 / 43.27, about 166.7. The same k later turns the
    // result back into millimetres.
    const double k = std::hypot(size0.width, size0.height) / std::hypot(filmWidth, filmHeight);
    double F = settings->focalMode != 0 ? settings->configuredFocalLength : limits.defaultFocalLength;
    double lower = 8, upper = -1;
    featureFocalRange(settings->focalMode, settings->focalPercent, F, lower, upper);
    QMRegistration::LensGroup lensGroup;
    // Lens model 0 has no distortion terms, which would otherwise trade off against the focal
    // length.
    lensGroup.lensMode = estimateDistortion ? lensModelForBarrelMode(lens.barrelMode) : 0;
    lensGroup.focalPixels = F * k;
    lensGroup.minFocalPixels = lower * k;
    // A maximum of 0 stands for the missing range, which featureFocalRange reports as -1.
    lensGroup.maxFocalPixels = upper > 0 ? upper * k : 0.0;
    lensGroup.pixelsPerMm = k;
    // With equal limits the focal length is given, and the registration solves for the rest.
    lensGroup.optimiseFocal = !(upper > 0 && upper == lower);
    std::vector<QMRegistration::LensGroup> lenses{lensGroup};
    std::vector<QMRegistration::RegistrationImage> registration(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
        const ImageSize size = referenceSize(*window[i]);
        registration[i].width = size.width;
        registration[i].height = size.height;
        registration[i].params = &window[i]->params;
    }
    graph.buildComponents();
    // Starts as a failure, so a graph without a usable component fails the test below.
    double residual = 10000;
    bool whole = false;
    if (!graph.components.empty() && graph.components.front().pairCount() > 0) {
        ControlPointSet& set = graph.components.front();
        QMRegistration::FeatureRegistration run(registration, lenses, nullptr, presets);
        run.run(set, {0.7, 0.85, 1.0}, host, graph, false, false, true, false, false);
        residual = set.rms;
        // A component that leaves out an image of the window is not accepted, however small its
        // residual.
        whole = MatchGraph::imageCountOf(&set) == int(window.size());
    }
    bool ok = whole && residual < 0.8;
    double focal = 0;
    std::vector<ImageEntry*> group;
    if (ok) {
        // The group's images in the order its pairs name them; the first one gives the focal length.
        for (const ImagePair* pair : graph.components.front().pairs) {
            if (!pair) continue;
            for (const int index : {pair->imageA, pair->imageB}) {
                if (index < 0 || index >= int(window.size())) continue;
                ImageEntry* entry = window[std::size_t(index)];
                if (std::find(group.begin(), group.end(), entry) == group.end()) group.push_back(entry);
            }
        }
        // Uses the same reference size and the same k as the limits above, so that the conversion
        // there and back agrees.
        ok = !group.empty() && focalFromFieldOfView(group.front()->params.hfov, referenceSize(*group.front()).width, k,
                                                    focal);
    }
    // The tidying up to the log line runs for good and bad solutions alike. `group` had to be
    // collected before it, because the pairs are gone afterwards.
    for (ImageEntry* entry : window) normaliseAngles(entry->params.yaw, entry->params.pitch, entry->params.roll);
    graph.clearPairs();
    for (ImageEntry* entry : window) entry->keypoints.clear();
    logPrintf("single-row focal estimate: residual %.3f, %s, focal %.3f mm\n", residual, whole ? "all images" : "a part",
              focal);
    // The photometric model of a good solution holds for the whole row (each image at exposure
    // 1: the exposure stage matches the exposures later); otherwise every correction starts over.
    if (ok && lens.falloffMode == 1) {
        status(shownText(QT_TRANSLATE_NOOP("norv", "Vignettierung abschätzen...")));
        const QMRegistration::ImagePhotometry r = estimateVignetting(group, keepVignetting);
        // Covers the images outside the window too; they took no part in the fit but share its
        // record.
        for (ImageEntry* entry : images) setPhotometry(*entry, r);
    } else {
        resetCorrections(images);
    }
    // Comes after the corrections were reset, so the fallback starts without the photometry of a
    // rejected solution.
    if (!ok) return false;
    settings->focalLength = focal;
    // The registration gave lens models to the window alone. The rest of the row needs the same
    // one before align() bends it.
    copyDistortion(images, *window.front());
    return true;
}

} // namespace norv::singlerow
