/*
 * Aligns images by growing a model from its strongest pair: batches of linked images join at a
 * guessed start, a least-squares fit follows each batch, and a last fit covers the whole model.
 * Fits read and write the shared ImageParams in place, so one fit's result is the next one's
 * start, and a step that makes the error jump can be undone from a snapshot. A fit stores its
 * errors in the points' residuals, from which computeRms derives the pair and set RMS. An existing
 * alignment can also be refitted without growth, or the growth repeated over slices of the focal
 * range.
 */
#include "engine/registration/FeatureRegistration.h"

#include "engine/geometry/ImageParams.h"
#include "engine/matching/OutlierRemoval.h"
#include "engine/registration/BoundedMinimizer.h"
#include "engine/registration/MinimizePanoFeaturesTask.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace norv::QMRegistration {
namespace {

// What an undone step puts back. Other ImageParams fields and the lens groups are not part of the
// snapshot.
struct Orientation
{
    double yaw, pitch, roll, hfov;
};

// Entry i of the result belongs to image list[i], and no image numbers are stored, so the snapshot
// has a meaning only together with the list it was taken from.
std::vector<Orientation> backup(const std::vector<RegistrationImage>& images, const std::vector<int>& list, int n)
{
    std::vector<Orientation> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const ImageParams& p = *images[std::size_t(list[std::size_t(i)])].params;
        out.push_back({p.yaw, p.pitch, p.roll, p.hfov});
    }
    return out;
}

// The first b.size() entries of list must still be those backup saw. Images further along the list
// are left as they are.
void restore(std::vector<RegistrationImage>& images, const std::vector<int>& list, const std::vector<Orientation>& b)
{
    for (std::size_t i = 0; i < b.size(); ++i) {
        ImageParams& p = *images[std::size_t(list[i])].params;
        p.yaw = b[i].yaw;
        p.pitch = b[i].pitch;
        p.roll = b[i].roll;
        p.hfov = b[i].hfov;
    }
}

// Expects image to be one of the pair's two ends; for an image that is neither, the answer is
// imageA.
int otherImage(const ImagePair* p, int image)
{
    return p->imageA == image ? p->imageB : p->imageA;
}

} // namespace

// Works from the residuals meanPointError stored last, so it has to follow a fit to describe it.
// The set's RMS weighs points, not pairs: a pair with one residual of 3 and a pair with three
// residuals of 1 have RMS 3 and 1, and the set gets sqrt((9 + 3) / 4) = 1.73. Without points the
// result is 0.
void computeRms(ControlPointSet& set)
{
    double total = 0.0;
    std::int64_t count = 0;
    for (ImagePair* pair : set.pairs) {
        double sum = 0.0;
        for (const ControlPoint& c : pair->points)
            sum += c.residual * c.residual;
        pair->rmsResidual = pair->points.empty() ? 0.0 : std::sqrt(sum / double(pair->points.size()));
        total += sum;
        count += std::int64_t(pair->points.size());
    }
    set.rms = count ? std::sqrt(total / double(count)) : 0.0;
}

// Keeps the addresses of its arguments, not copies, so the images, lens groups, grid and presets
// must outlive this object.
FeatureRegistration::FeatureRegistration(std::vector<RegistrationImage>& i, std::vector<LensGroup>& l,
                                         GridPlacement* g, const AlignmentPresets& p)
    : images(&i), lensGroups(&l), grid(g), presets(&p)
{
}

// How many images may join a model of n before the next fit, growing with the model so that the
// number of fits stays low. The divisions are integer ones: 10 images allow 2 more, 15 allow 5 and
// 30 allow 7; with fine steps the same sizes allow 1, 2 and 3.
int FeatureRegistration::batchLimit(int n, bool fineSteps)
{
    if (fineSteps)
        return 1 + n / 15;
    return n < 15 ? 1 + (2 * n) / 15 : 4 + n / 10;
}

// Maps x in 0..1 into the span and then scales by its divisor: a span of 20 to 60 with divisor 100
// turns x = 0.5 into 0.4.
void FeatureRegistration::report(const ProgressSpan& span, double x) const
{
    if (progress)
        progress((span.start + (span.end - span.start) * x) / span.divisor);
}

// Builds, for each pair, a copy whose points are the hand-entered ones plus the matches that fit
// the current model. The result runs parallel to pairs, which is left unchanged, so the caller can
// still measure its error on the thinned points.
std::vector<std::unique_ptr<ImagePair>> FeatureRegistration::agreeingMatches(int k, const std::vector<int>& list,
                                                                             const std::vector<ImagePair*>& pairs,
                                                                             bool withDistortion) const
{
    std::vector<std::unique_ptr<ImagePair>> dense;
    std::vector<ImagePair*> candidates;
    for (const ImagePair* pair : pairs) {
        auto copy = std::make_unique<ImagePair>();
        copy->imageA = pair->imageA;
        copy->imageB = pair->imageB;
        // Points entered by hand have no match behind them and always count. The copies live
        // through the registration's runs: room for them exactly, not what growing leaves.
        const auto byHand = std::count_if(pair->points.begin(), pair->points.end(),
                                          [](const ControlPoint& c) { return (c.flags & 2) != 0; });
        copy->points.reserve(std::size_t(byHand) + pair->matches.size());
        for (const ControlPoint& c : pair->points)
            if (c.flags & 2)
                copy->points.push_back(c);
        copy->points.insert(copy->points.end(), pair->matches.begin(), pair->matches.end());
        candidates.push_back(copy.get());
        dense.push_back(std::move(copy));
    }
    // Both tasks measure errors at the images' present values and run no minimiser. This one
    // covers all candidate points, the next one the thinned points that set each pair's limit.
    MinimizePanoFeaturesTask errorsOfAll(*images, candidates, k, list.data(), withDistortion, *lensGroups, grid,
                                         *presets);
    errorsOfAll.computePointErrors();
    MinimizePanoFeaturesTask errorsOfThinned(*images, pairs, k, list.data(), withDistortion, *lensGroups, grid,
                                             *presets);
    errorsOfThinned.computePointErrors();
    // Offsets of the current pair in the two flat error arrays, which hold one entry per point,
    // pair after pair in the order of the pairs.
    std::size_t all = 0, thinned = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        // A match agrees when it is no further off than the thinned points' own scatter allows:
        // 2.5 times their RMS, never below a pixel, so that a pair fitted almost exactly still
        // takes its true matches, whose keypoints carry a pixel or so of noise.
        double sum = 0.0;
        const std::size_t n = pairs[p]->points.size();
        for (std::size_t i = 0; i < n; ++i)
            sum += errorsOfThinned.errors[thinned + i] * errorsOfThinned.errors[thinned + i];
        thinned += n;
        // Thinned points with an RMS of 0.2 would give 0.5, so the limit becomes 1; an RMS of 2
        // gives 5. A pair without thinned points also gets 1.
        const double limit = std::max(1.0, 2.5 * (n ? std::sqrt(sum / double(n)) : 0.0));
        std::vector<ControlPoint>& points = dense[p]->points;
        auto agrees = [&](const ControlPoint& c, std::size_t i) {
            return (c.flags & 2) || errorsOfAll.errors[all + i] <= limit;
        };
        // Counted first so that kept is allocated once at its exact size, as these copies stay
        // alive through the dense fit.
        std::size_t agreeing = 0;
        for (std::size_t i = 0; i < points.size(); ++i) agreeing += agrees(points[i], i) ? 1 : 0;
        std::vector<ControlPoint> kept;
        kept.reserve(agreeing);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (agrees(points[i], i)) kept.push_back(points[i]);
        // Has to advance by the unfiltered count, before points is replaced below, because the
        // error array still has an entry for each rejected match.
        all += points.size();
        // Fewer agreeing matches than thinned points means the matches no longer describe this
        // pair (points moved or added by hand, a pair refined since): keep its points.
        points = kept.size() >= n ? std::move(kept) : std::vector<ControlPoint>(pairs[p]->points);
    }
    return dense;
}

// Fits the first k images of list to the pairs' points and returns the mean point error, or
// infinity when the solution is not finite. The error is measured on the thinned points even after
// a dense fit, so results of different calls compare. A final fit gets twice the iterations and
// the robust loss; the intermediate ones only have to bring the model close enough for the next
// batch.
double FeatureRegistration::optimizeImages(int k, const std::vector<int>& list, const std::vector<ImagePair*>& pairs,
                                           bool withDistortion, bool final)
{
    ++optimisationCount;
    MinimizerOptions options;
    options.maxIterations = final ? 100 : 50;
    options.useRobustLoss = final;
    options.robustLossScale = 2.0;
    auto fit = [&](const std::vector<ImagePair*>& fitted) {
        MinimizePanoFeaturesTask task(*images, fitted, k, list.data(), withDistortion, *lensGroups, grid, *presets);
        // The start values are brought within bounds before the minimiser sees them. After the
        // first run the same call decides whether a second one is needed, which then continues
        // from the values the task holds.
        task.enforceBounds();
        const std::vector<const RowIntervals*> patterns = task.columnPatterns();
        BoundedMinimizer minimizer;
        minimizer.minimize(task, options, patterns.data(), task.nonZeroCount, nullptr, progress);
        if (task.enforceBounds())
            minimizer.minimize(task, options, patterns.data(), task.nonZeroCount, nullptr, progress);
        // A solution that is not a number stays out of the images, which keep their start
        // values, and its error counts as unbounded so no caller takes it for a fit.
        if (!task.solutionIsFinite())
            return false;
        // The task works on its own solution until here; this loop is what moves the images.
        for (int s = 0; s < k; ++s)
            task.writeBackImage(s);
        return true;
    };
    if (!fit(pairs)) {
        ++failedSolutionCount;
        return std::numeric_limits<double>::infinity();
    }
    if (final && denseFinalFit) {
        // The thinned points spread the fit evenly over each overlap but leave most good matches
        // unused; once the model stands, every match that agrees with it joins the last fit, which
        // averages the keypoints' position noise over many more points.
        const std::vector<std::unique_ptr<ImagePair>> dense = agreeingMatches(k, list, pairs, withDistortion);
        std::vector<ImagePair*> densePairs;
        for (const auto& p : dense)
            densePairs.push_back(p.get());
        // The images then still hold the result of the first fit, which was written back before
        // the dense one began.
        if (!fit(densePairs)) {
            ++failedSolutionCount;
            return std::numeric_limits<double>::infinity();
        }
    }
    return meanPointError(k, list, pairs, withDistortion);
}

// Also refreshes the residual of each point, in another unit than the returned mean. The mean is
// in the task's own error unit, which the jump tests in alignIncrementally use; the residual is
// scaled by the first image's size, so that an error of 3 with sizeA[0] = 2000 is stored as 0.1.
double FeatureRegistration::meanPointError(int k, const std::vector<int>& list, const std::vector<ImagePair*>& pairs,
                                           bool withDistortion)
{
    MinimizePanoFeaturesTask task(*images, pairs, k, list.data(), withDistortion, *lensGroups, grid, *presets);
    task.computePointErrors();
    double sum = 0.0;
    // Rows follow the pairs and their points in the order the task was given them, so both loops
    // must keep that order.
    std::size_t row = 0;
    for (ImagePair* pair : pairs)
        for (ControlPoint& c : pair->points) {
            const double e = task.errors[row++];
            c.residual = e * 66.66666666666666 / pair->sizeA[0];
            sum += e;
        }
    return row ? sum / double(row) : 0.0;
}

// Finds the images near the batch by walking the model's pairs outwards from the added ones, fits
// those with the rest held, and returns the error of the whole model so that the caller can
// compare it with earlier fits.
double FeatureRegistration::optimizeBatch(int n, const std::vector<int>& list, const std::vector<ImagePair*>& modelPairs,
                                          const std::vector<int>& added)
{
    // A fit of the whole model at every batch would cost all its points again each time, and on a
    // grid the batches are the model's border, so their number grows with its side: the whole
    // alignment would grow as n^1.5. Yet a batch moves the images near it, and the images further
    // out barely: held still, they leave the last fit of every image, which always runs, at the
    // same minimum (measured to 1e-13 degrees on grids of 200 and 1,000 views).
    std::vector<std::vector<int>> links(images->size());
    for (const ImagePair* p : modelPairs) {
        links[std::size_t(p->imageA)].push_back(p->imageB);
        links[std::size_t(p->imageB)].push_back(p->imageA);
    }
    std::vector<int> depth(images->size(), -1);
    std::vector<int> local;
    // The depth test keeps an image that is listed twice from entering the queue twice.
    for (int c : added)
        if (depth[std::size_t(c)] < 0) {
            depth[std::size_t(c)] = 0;
            local.push_back(c);
        }
    // A breadth-first walk over a list that grows while it is read, hence the index instead of
    // iterators. With batchReach = 2 the neighbours of the batch and their neighbours are
    // collected, and the images at depth 2 are not expanded further.
    for (std::size_t i = 0; i < local.size(); ++i)
        if (depth[std::size_t(local[i])] < batchReach)
            for (int j : links[std::size_t(local[i])])
                if (depth[std::size_t(j)] < 0) {
                    depth[std::size_t(j)] = depth[std::size_t(local[i])] + 1;
                    local.push_back(j);
                }
    // Images before this mark in local keep their own flags in the fit; those appended later come
    // behind it and have their angles held.
    const std::size_t freeCount = local.size();
    // Once half the model would be free, a local fit saves little, so everything is fitted: with
    // 20 images, 10 free ones are enough. A negative batchReach turns local fits off.
    if (batchReach < 0 || 2 * freeCount >= std::size_t(n))
        return optimizeImages(n, list, modelPairs, false, false);
    ++localBatchFits;
    std::vector<ImagePair*> pairs;
    for (ImagePair* p : modelPairs) {
        const bool freeA = depth[std::size_t(p->imageA)] >= 0, freeB = depth[std::size_t(p->imageB)] >= 0;
        if (!freeA && !freeB)
            continue;
        pairs.push_back(p);
        const int other = freeA ? p->imageB : p->imageA;
        if (depth[std::size_t(other)] < 0) {
            depth[std::size_t(other)] = batchReach + 1;
            local.push_back(other);
        }
    }
    // The frame's angles and every lens stay where they stood: they belong to the whole model,
    // whose far images this fit does not see. They are set free again however the fit ends.
    struct Held
    {
        std::vector<RegistrationImage>& images;
        std::vector<LensGroup>& lenses;
        std::vector<std::pair<int, std::int32_t>> flags;
        std::vector<char> focal;
        // Runs on each way out of the function, an exception included, and after the return value
        // has been worked out. The focal flags are matched by index, so no lens group may be added
        // or removed while the fit runs.
        ~Held()
        {
            for (const auto& [image, f] : flags)
                images[std::size_t(image)].optimiseFlags = f;
            for (std::size_t g = 0; g < focal.size(); ++g)
                lenses[g].optimiseFocal = focal[g];
        }
    } held{*images, *lensGroups, {}, {}};
    for (std::size_t i = freeCount; i < local.size(); ++i) {
        std::int32_t& flags = (*images)[std::size_t(local[i])].optimiseFlags;
        held.flags.emplace_back(local[i], flags);
        // Bits 1, 2 and 4 are yaw, pitch and roll, as in the start value table of
        // alignIncrementally. The other bits pass through: 15 becomes 8.
        flags &= ~std::int32_t(1 | 2 | 4);
    }
    for (LensGroup& lens : *lensGroups) {
        held.focal.push_back(lens.optimiseFocal);
        lens.optimiseFocal = false;
    }
    const double fitted = optimizeImages(int(local.size()), local, pairs, false, false);
    // The local fit's own error covers just the pairs it was given, so the error is measured again
    // over all model pairs, which refreshes their residuals too. Infinity is handed on unchanged.
    return std::isfinite(fitted) ? meanPointError(n, list, modelPairs, false) : fitted;
}

// Each pass picks the outside image with the largest summed strength of its pairs into the model,
// so two pairs of 30 and 25 beat a single one of 50. Images chosen here do not count as part of
// the model for later passes, so apart from grid images each pick has a direct link to it. Null
// entries in remaining are pairs already taken.
std::vector<int> FeatureRegistration::chooseNextImages(int count, const std::vector<int>& list,
                                                       const std::vector<ImagePair*>& remaining, int limit) const
{
    std::vector<char> inList(images->size(), 0), chosen(images->size(), 0);
    for (int i = 0; i < count; ++i)
        inList[std::size_t(list[std::size_t(i)])] = 1;
    std::vector<int> out;
    std::vector<std::int64_t> weight(images->size(), 0);
    for (int pass = 0; pass < limit; ++pass) {
        if (gridActive())
            for (const ImagePair* p : remaining) {
                if (!p)
                    continue;
                // Grid images join without a link to the model, since the layout gives them a
                // place. They all come in during the first pass and do not count against limit.
                for (int image : {p->imageA, p->imageB})
                    if (grid->isGridImage(image) && !inList[std::size_t(image)] && !chosen[std::size_t(image)]) {
                        chosen[std::size_t(image)] = 1;
                        out.push_back(image);
                    }
            }
        std::fill(weight.begin(), weight.end(), 0);
        std::vector<int> order;
        for (const ImagePair* p : remaining) {
            // Keeps just the pairs that cross the model's border: with both ends inside or both
            // outside there is nothing to choose.
            if (!p || bool(inList[std::size_t(p->imageA)]) == bool(inList[std::size_t(p->imageB)]))
                continue;
            const int c = inList[std::size_t(p->imageA)] ? p->imageB : p->imageA;
            if (chosen[std::size_t(c)])
                continue;
            if (weight[std::size_t(c)] == 0)
                order.push_back(c);
            weight[std::size_t(c)] += p->strength();
        }
        int best = -1;
        // The strict comparison gives a tie to the image met first, which keeps the choice
        // repeatable. An image whose pairs have no strength is not picked.
        for (int c : order)
            if (weight[std::size_t(c)] > 0 && (best < 0 || weight[std::size_t(c)] > weight[std::size_t(best)]))
                best = c;
        if (best < 0)
            break;
        chosen[std::size_t(best)] = 1;
        out.push_back(best);
    }
    return out;
}

// Gives the newest image, list[count - 1], a start beside the neighbour it shares its strongest
// model pair with. The offset is a fraction of the neighbour's field of view: with hfov 60, an
// offset of 0.5 moves yaw and pitch by +30. Without a pair, image 0 serves as the neighbour.
void FeatureRegistration::placeFromNeighbour(int count, const std::vector<int>& list,
                                             const std::vector<ImagePair*>& modelPairs, double offset)
{
    const int c = list[std::size_t(count - 1)];
    const ImagePair* best = nullptr;
    for (const ImagePair* p : modelPairs)
        if ((p->imageA == c || p->imageB == c) && (!best || p->strength() > best->strength()))
            best = p;
    const int neighbour = best ? otherImage(best, c) : 0;
    ImageParams& target = *(*images)[std::size_t(c)].params;
    const ImageParams& from = *(*images)[std::size_t(neighbour)].params;
    // A grid image keeps its angles and takes over just the field of view.
    if (gridActive() && grid->isGridImage(c)) {
        target.hfov = from.hfov;
        return;
    }
    target.yaw = from.yaw + offset * from.hfov;
    target.pitch = from.pitch + offset * from.hfov;
    target.roll = from.roll;
    target.hfov = from.hfov;
}

// The graph owns the pair, the set merely points to it. Erasing it from the graph destroys it, so
// the caller must have dropped its own pointers to it, or not read through them again.
void FeatureRegistration::removePair(ControlPointSet& set, MatchGraph& graph, ImagePair* pair)
{
    set.pairs.erase(std::remove(set.pairs.begin(), set.pairs.end(), pair), set.pairs.end());
    auto it = std::find_if(graph.pairs.begin(), graph.pairs.end(),
                           [pair](const std::unique_ptr<ImagePair>& p) { return p.get() == pair; });
    if (it != graph.pairs.end())
        graph.pairs.erase(it);
}

// Starts from the strongest pair, adds images batch by batch with a fit after each, and ends with
// a fit that includes distortion. With check set, a batch that makes the error jump is redone one
// pair at a time, and pairs dropped there leave the set and graph for good.
void FeatureRegistration::alignIncrementally(ControlPointSet& set, const ProgressSpan& span, Progress callback,
                                             MatchGraph& graph, bool check, bool fineSteps, bool removeOutliers)
{
    progress = std::move(callback);
    if (set.pairs.empty())
        return;
    std::vector<RegistrationImage>& list_ = *images;
    // A working copy whose entries are set to null when taken, so that indices stay valid during
    // the growth while set.pairs stays complete.
    std::vector<ImagePair*> remaining = set.pairs;
    const bool gridOn = gridActive();
    int start = -1;
    auto strongest = [&](bool gridOnly) {
        for (int i = 0; i < int(remaining.size()); ++i) {
            const ImagePair* p = remaining[std::size_t(i)];
            if (gridOnly && !(grid->isGridImage(p->imageA) && grid->isGridImage(p->imageB)))
                continue;
            if (start < 0 || p->strength() > remaining[std::size_t(start)]->strength())
                start = i;
        }
    };
    if (gridOn)
        strongest(true);
    // Falls back to all pairs when no pair joins two grid images.
    if (start < 0)
        strongest(false);
    ImagePair* first = remaining[std::size_t(start)];
    remaining[std::size_t(start)] = nullptr;
    std::vector<ImagePair*> modelPairs{first};
    std::vector<int> list{first->imageA, first->imageB};
    std::vector<char> inModel(list_.size(), 0);
    inModel[std::size_t(first->imageA)] = inModel[std::size_t(first->imageB)] = 1;
    int n = 2;

    RegistrationImage& a = list_[std::size_t(first->imageA)];
    // An index out of range selects group 0, so there must be at least one lens group.
    const LensGroup& lens =
        (*lensGroups)[std::size_t(a.lensGroupIndex >= 0 && a.lensGroupIndex < int(lensGroups->size()) ? a.lensGroupIndex
                                                                                                      : 0)];
    const double f = lens.focalPixels * a.focalFactor;
    std::vector<std::int32_t> savedFlags;
    if (gridOn) {
        // Flags are saved for each image, grid or not, because they are put back by image index
        // before the final fit.
        for (RegistrationImage& image : list_) {
            savedFlags.push_back(image.optimiseFlags);
        }
        // Bit 4 is roll, which stays fixed for grid images while the model grows.
        for (int i = 0; i < int(list_.size()); ++i)
            if (grid->isGridImage(i))
                list_[std::size_t(i)].optimiseFlags &= ~4;
        if (grid->layoutImages)
            grid->layoutImages(fieldOfViewFromFocal(a.width, f, lens.lensMode),
                               fieldOfViewFromFocal(a.height, f, lens.lensMode));
    }
    // The start image's free angles start at 1 degree (off the exact zero, where the finite
    // differences would have no scale), its free viewpoint values at 0.
    struct StartValue
    {
        int bit;
        double ImageParams::*field;
        double value;
    };
    static constexpr StartValue angles[] = {{1, &ImageParams::yaw, 1.0}, {2, &ImageParams::pitch, 1.0},
                                            {4, &ImageParams::roll, 1.0}};
    static constexpr StartValue viewpoint[] = {{8, &ImageParams::vyaw, 0.0},   {16, &ImageParams::vpitch, 0.0},
                                               {64, &ImageParams::vx, 0.0},    {128, &ImageParams::vy, 0.0},
                                               {256, &ImageParams::vz, 0.0}};
    ImageParams& pa = *a.params;
    // A grid image starts from its place in the layout, which these angles would overwrite.
    if (!(gridOn && grid->isGridImage(first->imageA)))
        for (const StartValue& v : angles)
            if (a.optimiseFlags & v.bit)
                pa.*v.field = v.value;
    pa.hfov = fieldOfViewFromFocal(a.width, f, lens.lensMode);
    for (const StartValue& v : viewpoint)
        if (a.optimiseFlags & v.bit)
            pa.*v.field = v.value;
    placeFromNeighbour(2, list, modelPairs, 0.5);
    double e = optimizeImages(2, list, modelPairs, false, false);

    int taken = 0;
    const int total = set.pairCount();
    for (;;) {
        report(span, total ? double(taken) / total : 0.0);
        // With a grid, all images still outside may join at once, because the layout already
        // supplies starting places.
        const int limit = gridOn ? int(list_.size()) - n : batchLimit(n, fineSteps);
        const std::vector<int> candidates = chooseNextImages(n, list, remaining, limit);
        if (candidates.empty())
            break;
        const int added = int(candidates.size());
        std::vector<ImagePair*> batchPairs;
        std::vector<int> brought;
        list.resize(std::size_t(n));
        for (int c : candidates) {
            list.push_back(c);
            inModel[std::size_t(c)] = 1;
            ++n;
            int count = 0;
            // Takes each pair whose two ends are now in the model, links to earlier images of the
            // same batch included. The number is noted in brought so that a redo can cut
            // batchPairs up again: counts of 3 and 2 give entries 0 to 2 to the first image and 3
            // to 4 to the second.
            for (ImagePair*& p : remaining)
                if (p && inModel[std::size_t(p->imageA)] && inModel[std::size_t(p->imageB)]) {
                    modelPairs.push_back(p);
                    batchPairs.push_back(p);
                    p = nullptr;
                    ++taken;
                    ++count;
                }
            brought.push_back(count);
            placeFromNeighbour(n, list, modelPairs, 0.5);
        }
        std::vector<Orientation> saved;
        // Taken after the new images were placed and before the fit, so a restore returns the old
        // images to their last fit and the new ones to their starts.
        if (check)
            saved = backup(list_, list, n);
        const double grown = optimizeBatch(n, list, modelPairs, candidates);
        // Compares errors per image, each against its own model size, and lets anything up to 10
        // pass. If 9 images had e = 5 and one joins, the limit is 2.2 * 5 / 10 * 11 = 12.1, so
        // 12.5 leads to a redo and 12 does not. An infinite error from a failed fit leads to one
        // as well.
        if (!(check && grown / (n + 1) > 2.2 * e / (n - added + 1) && grown > 10.0)) {
            e = grown;
            continue;
        }
        // Redo the batch pair by pair, dropping pairs that still make the error jump.
        restore(list_, list, saved);
        // The batch's pairs were appended last, so cutting the tail removes exactly those.
        modelPairs.resize(modelPairs.size() - batchPairs.size());
        taken -= int(batchPairs.size());
        // The batch's images stay in list behind position n, and each ++n below brings the next
        // one back in the same order.
        n -= added;
        for (int c : candidates)
            inModel[std::size_t(c)] = 0;
        bool lastDropped = false;
        int examined = 0;
        std::size_t offset = 0;
        for (int ci = 0; ci < added; ++ci) {
            const int c = candidates[std::size_t(ci)];
            inModel[std::size_t(c)] = 1;
            ++n;
            std::vector<ImagePair*> pending(batchPairs.begin() + std::ptrdiff_t(offset),
                                            batchPairs.begin() + std::ptrdiff_t(offset) + brought[std::size_t(ci)]);
            offset += std::size_t(brought[std::size_t(ci)]);
            int kept = 0;
            for (int j = 0; j < brought[std::size_t(ci)]; ++j) {
                int pick = -1;
                for (int q = 0; q < int(pending.size()); ++q)
                    if (pending[std::size_t(q)] &&
                        (pick < 0 ||
                         pending[std::size_t(q)]->strength() > pending[std::size_t(pick)]->strength()))
                        pick = q;
                ImagePair* p = pending[std::size_t(pick)];
                pending[std::size_t(pick)] = nullptr;
                modelPairs.push_back(p);
                ++taken;
                // The first attempt placed the image at +0.5; the redo starts it on the other side
                // of its neighbour. The snapshot comes after this, so undoing a pair returns the
                // image to this start.
                placeFromNeighbour(n, list, modelPairs, -0.5);
                const std::vector<Orientation> before = backup(list_, list, n);
                const double redone = optimizeImages(n, list, modelPairs, false, false);
                ++examined;
                // The last pair of an image that has kept none stays whatever its error, or the
                // image would be in the model with nothing to hold it.
                const bool mustKeep = j == brought[std::size_t(ci)] - 1 && kept == 0;
                // Here the error is compared with e directly, without the model size: with e = 5 a
                // result of 12 drops the pair, with e = 2 a result of 9 keeps it because it is not
                // above 10.
                if (!mustKeep && redone > 2.2 * e && redone > 10.0) {
                    restore(list_, list, before);
                    // The pointer must leave modelPairs before the pair is destroyed, as later
                    // fits read through that list.
                    modelPairs.pop_back();
                    --taken;
                    removePair(set, graph, p);
                    lastDropped = true;
                } else {
                    ++kept;
                    e = redone;
                    lastDropped = false;
                }
            }
        }
        // After a drop the images hold restored start values instead of a fit of the kept pairs,
        // and without any examined pair nothing was fitted at all. In both cases e would not
        // describe the present model.
        if (lastDropped || examined == 0)
            e = optimizeImages(n, list, modelPairs, false, false);
    }
    // Frees the grid images' roll again, so that the final fit can adjust it.
    if (gridOn)
        for (std::size_t i = 0; i < list_.size(); ++i)
            list_[i].optimiseFlags = savedFlags[i];
    optimizeImages(n, list, modelPairs, true, true);
    computeRms(set);
    if (removeOutliers) {
        removeOutlierControlPoints(&set, graph, lensGroups->front().lensMode == 4);
        // The image list is built anew from the set, because the removal works on set and graph
        // and the lists from the growth may no longer match them. The size of at least 1 gives
        // data() an element even for an empty set.
        std::vector<int> all(std::size_t(std::max(1, MatchGraph::imageCountOf(&set))));
        const int k = MatchGraph::imageCountOf(&set);
        MatchGraph::imagesOf(&set, all.data(), k);
        optimizeImages(k, all, set.pairs, true, true);
        computeRms(set);
    }
}

// Refits all the set's images from their present values, with no growth and no new placement, and
// a second time after outliers have been removed.
void FeatureRegistration::reoptimize(ControlPointSet& set, const ProgressSpan& span, Progress callback,
                                     MatchGraph& graph, bool removeOutliers, bool final)
{
    progress = std::move(callback);
    if (set.pairs.empty())
        return;
    // Reads the images from the set on each call, since the outlier removal in between may change
    // which ones it still contains.
    auto once = [&] {
        const int k = MatchGraph::imageCountOf(&set);
        std::vector<int> list(std::size_t(std::max(1, k)));
        MatchGraph::imagesOf(&set, list.data(), k);
        optimizeImages(k, list, set.pairs, true, final);
        computeRms(set);
    };
    report(span, 0.33);
    once();
    report(span, 0.66);
    if (removeOutliers) {
        removeOutlierControlPoints(&set, graph, lensGroups->front().lensMode == 4);
        once();
    }
}

// Either refits or aligns; after an alignment that stays poor with a short lens, it repeats the
// growth over slices of the first lens group's focal range and finishes with the best slice.
void FeatureRegistration::run(ControlPointSet& set, const ProgressSpan& span, Progress callback, MatchGraph& graph,
                              bool check, bool fineSteps, bool removeOutliers, bool focalSearch, bool reoptimise)
{
    if (reoptimise) {
        // In this mode fineSteps is passed as final, so it selects the robust fit with more
        // iterations instead of the batch size.
        reoptimize(set, span, std::move(callback), graph, removeOutliers, fineSteps);
        return;
    }
    // The callback is copied, not moved, because the search below hands it over again.
    alignIncrementally(set, span, callback, graph, check, fineSteps, removeOutliers);
    LensGroup& lens = lensGroups->front();
    // The search needs a focal length of 17 mm or less and a set RMS of at least 0.2, which is an
    // error of about 6 for sizeA[0] = 2000. Both comparisons are written negated so that a NaN
    // also ends here.
    if (!focalSearch || lens.lensMode != 2 || !(lens.focalPixels / lens.pixelsPerMm <= 17.0) || !(set.rms >= 0.2))
        return;
    computeRms(set);
    double best = set.rms;
    const double lo = lens.minFocalPixels, hi = lens.maxFocalPixels, f0 = lens.focalPixels, range = hi - lo;
    // Slice edges, closer together at the short end. A range of 1000 to 2000 is cut at 1060, 1160,
    // 1320 and 1580, and the trials start from the middles 1030, 1110, 1240, 1450 and 1790.
    static constexpr double fractions[6] = {0.0, 0.06, 0.16, 0.32, 0.58, 1.0};
    int chosen = -1;
    for (int i = 0; i < 5; ++i) {
        lens.minFocalPixels = lo + range * fractions[i];
        lens.maxFocalPixels = lo + range * fractions[i + 1];
        lens.focalPixels = 0.5 * (lens.minFocalPixels + lens.maxFocalPixels);
        // Checking and outlier removal are off, so no trial drops a pair or a point and all of
        // them are judged on the same set.
        alignIncrementally(set, span, callback, graph, false, fineSteps, false);
        computeRms(set);
        // Must be tested before best is lowered. A slice that merely equals the best so far is not
        // taken.
        if (set.rms < best)
            chosen = i;
        best = std::min(best, set.rms);
    }
    if (chosen >= 0) {
        lens.minFocalPixels = lo + range * fractions[chosen];
        lens.maxFocalPixels = lo + range * fractions[chosen + 1];
        lens.focalPixels = 0.5 * (lens.minFocalPixels + lens.maxFocalPixels);
    } else {
        lens.minFocalPixels = lo;
        lens.maxFocalPixels = hi;
        lens.focalPixels = f0;
    }
    // Needed whichever branch was taken, because the images still hold the result of the last
    // slice tried.
    alignIncrementally(set, span, callback, graph, false, fineSteps, false);
    computeRms(set);
    // The narrowed bounds served this search alone, so the lens group gets its own range and focal
    // length back.
    lens.minFocalPixels = lo;
    lens.maxFocalPixels = hi;
    lens.focalPixels = f0;
}

} // namespace norv::QMRegistration
