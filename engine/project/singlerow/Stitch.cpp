/*
 * Takes a single-row panorama from its source images to the state in which it can be rendered, and
 * reworks seams afterwards. stitch() drives it: one pixel type for the row, source cache,
 * alignment, seam trimming, detail tiles, blending and exposure matching. The steps record their
 * progress in state->stage, and a later stitch() uses that to skip what is done. Overlap i joins
 * images i and i + 1, and the flags of that seam live in the placement of the right image. The
 * blend changes the working images themselves, so reworking a seam starts by reloading its bent
 * pixels from the warp cache.
 */
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/io/PathUtilities.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/RowAligner.h"
#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace norv::singlerow {

namespace {

// Without a host callback nothing is ever cancelled. The steps poll this between units of work, so
// a cancel takes effect at the next poll and not at once.
bool cancelled()
{
    return hostCallbacks->isCancelled && hostCallbacks->isCancelled();
}

void status(const char16_t* text)
{
    if (hostCallbacks->progressStatus) hostCallbacks->progressStatus(text);
}

void fraction(double value)
{
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(value);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count());
}

} // namespace

// Clears the host's cancel request, so that it does not stop the next run too, and resets the
// panorama. The constant false lets callers leave with "return failStitch()".
bool PanoramaSingleRow::failStitch()
{
    if (hostCallbacks->clearCancel) hostCallbacks->clearCancel();
    reset();
    return false;
}

// Puts a copy of the first image at the end of the row, so that the last and the first image get
// an ordinary overlap: A B C becomes A B C A', and the pair C-A' closes the circle. An entry
// passed as reuse must not be in the list yet; without one a new entry is made.
void PanoramaSingleRow::appendWrapAroundCopy(ImageEntry* reuse)
{
    ImageEntry* first = images.front();
    assert(!reuse || (reuse != first && indexOfEntry(images, reuse) < 0));
    ImageEntry* copy = reuse;
    if (copy)
        copy->copyContentFrom(*first);
    else
        copy = new ImageEntry(*first);
    if (imported || !copy->workingImage) {
        copy->workingImage = std::make_unique<PanoImage>(*first->workingImage);
    }
    // The copy repeats the first image's pixels as they are worked on (its edits applied), but
    // owns no cache file of the first image: deleting one must not delete the other's.
    PanoImage& working = *copy->workingImage;
    working.files.sourceCache = CachedImageFile{};
    working.files.warpedCache = CachedImageFile{};
    // The copy stands at the other end of the strip, so it starts with an empty placement and an
    // unwarped outline instead of the first image's position.
    working.resetPlacement();
    working.setUnwarpedOutline(working.width(), working.height());
    insertImageEntry(images, copy, int(images.size()));
    int size[2];
    canvasSize(size);
}

// Finds the place of each image in the strip and leaves the bent pixels in the working images.
// Imported rows count as bent already and just get a rectangular outline. Other rows go through
// the aligner and are then written to the warp cache, which the undo and reload steps read later.
bool PanoramaSingleRow::alignImages(bool fromProject)
{
    for (ImageEntry* entry : images)
        if (entry->workingImage && entry->mask.bitMask()) entry->mask.applyToAlpha(*entry->workingImage);
    if (imported) {
        for (ImageEntry* entry : images)
            if (PanoImage* image = entry->workingImage.get()) image->setUnwarpedOutline(image->width(), image->height());
    } else {
        std::unique_ptr<OldSingleRowAlign> aligner;
        if (state->legacySingleRowAligner)
            aligner = std::make_unique<OldSingleRowAlign>();
        else
            aligner = std::make_unique<SingleRowAlign>();
        // The first argument depends on the stage as it was on entry, so this call has to come
        // before the stage is moved to StageAlignerStarted.
        aligner->configure(state->stage <= StageSourceCached && projectKind != 1, settings, state->legacySingleRowAligner,
                           fromProject);
        aligner->lens = LensOptions::fromSettings(*settings);
        aligner->lens.flatDocument = projectKind == 1;
        state->stage = StageAlignerStarted;
        for (ImageEntry* entry : images) {
            if (!entry->params.colourCorrection) {
                entry->params.colourCorrection = std::make_unique<ColourCorrection>();
                entry->params.colourCorrection->reset();
            }
        }
        const bool aligned = aligner->align(images, false, !aligner->lens.keepDistortion, aligner->lens.keepVignetting);
        // The overlap-matching search drops the barrel term it measured without.
        settings->s6 = int(aligner->lens.barrelDistortion);
        // A fixed focal length of 0 or NaN bends every image into a sliver: that is no panorama.
        const double focal = settings->focalLength;
        // The negated test catches NaN and infinity as well as zero and negative values, since a
        // plain "focal <= 0" is false for NaN. A single image and project kind 1 pass without this
        // check.
        if (aligned && projectKind != 1 && images.size() > 1 && !(std::isfinite(focal) && focal > 0)) {
            if (hostCallbacks->showCritical)
                hostCallbacks->showCritical(shownText(QT_TRANSLATE_NOOP("norv", "Ungültige Brennweite!\nBitte geben Sie "
                                                                                "eine Brennweite größer als 0 ein."))
                                                .c_str(),
                                            errorTitle().toStdU16String().c_str());
            state->stage = StageWarped;
            return false;
        }
        if (!aligned) {
            state->stage = StageWarped;
            return false;
        }
    }
    if (imported && images.size() == 1) {
        PanoImage* image = images[0]->workingImage.get();
        // An imported image is not bent, so its source pixels are also its warped pixels and one
        // cache file can serve for both.
        image->files.warpedCache = image->files.sourceCache;
    } else if (!imported) {
        char prefix[96];
        // Process, document and instance numbers keep the cache names of parallel runs apart.
        // Process 6699, document 3 and instance 5 give "pan1a2b_3_5_wi_", as the first and last
        // number are written in hexadecimal.
        std::snprintf(prefix, sizeof prefix, "pan%llx_%d_%llx_wi_", (unsigned long long)appSettings.processId,
                      state->documentId, (unsigned long long)instanceSerial());
        // Without its warp cache an image could not come back after the render dropped it.
        if (!cacheWorkingImages(utf8ToWide(prefix), true)) return false;
    }
    state->stage = StageWarped;
    return true;
}

// Runs the steps that state->stage shows as still open, polling for cancel between them. After the
// check for an empty project, each failure or cancel goes through failStitch(), so a false result
// from there on means the panorama has been reset.
bool PanoramaSingleRow::stitch(bool fullCircle, bool fromProject, const StoredDetails* stored, bool resetAligner,
                               ImageEntry* wrapCopy)
{
    if (state->stage < StageWarped && resetAligner) state->legacySingleRowAligner = false;
    normaliseFilmSize();
    if (state->stage == StageEmpty) return false;
    state->modified = true;
    // The setting is taken over only before the sources are cached. Later calls keep the value the
    // row was built with, whatever they pass.
    if (state->stage < StageSourceCached) settings->fullCircle = fullCircle;
    if (images.empty()) return failStitch();
    // Each image needs pixels in memory or in a file it can be read from. From StageWarped on,
    // missing pixels are accepted.
    for (const ImageEntry* entry : images)
        if (!entry->workingImage || (!entry->workingImage->hasMemory() && !pictureInFile(*entry))) {
            if (state->stage < StageWarped) return failStitch();
        }

    // Besides the full circle this needs at least two images and an early stage, so that a row
    // further along does not get a second copy. A row from a project is left as it was loaded.
    if (fullCircle && images.size() >= 2 && state->stage < StageSourceCached && !fromProject)
        appendWrapAroundCopy(wrapCopy);

    // One pixel type for the whole row: the pair search and the blend compare pixels directly.
    const int workingType = sixteenBit ? PixelType::Rgba16 : PixelType::Rgba8;
    const int workingBytes = sixteenBit ? 8 : 4;
    const PixelConverter* converter = colourContext ? &colourContext->converter : nullptr;
    for (ImageEntry* entry : images) {
        PanoImage* image = entry->workingImage.get();
        // Pixels still in the file must be brought into memory when their size is wrong, because
        // the conversion below skips images without memory.
        if (image && image->pixelsLeftInFile && image->bytesPerPixel() != workingBytes && !holdPicture(*entry))
            return failStitch();
        if (!image || !image->hasMemory() || image->bytesPerPixel() == workingBytes) continue;
        // The new image is complete before it replaces the old one: its constructor reads from
        // *image, which the assignment destroys.
        auto converted = std::make_unique<PanoImage>(*image, workingType, converter);
        entry->workingImage = std::move(converted);
    }

    if (state->stage < StageSourceCached && !cacheSourceImages()) return failStitch();
    if (cancelled()) return failStitch();

    if (state->stage <= 4 && !alignImages(fromProject)) return failStitch();
    if (cancelled()) return failStitch();
    int size[2];
    canvasSize(size);
    if (hostCallbacks->refreshView) hostCallbacks->refreshView();
    if (hostCallbacks->updateMainWindow) hostCallbacks->updateMainWindow();

    // A row that has just been aligned takes all the seam steps in one go. One that was already
    // past StageWarped enters the other branch and resumes at the first step its stage has not
    // reached.
    if (state->stage <= StageWarped) {
        if (!seamsAndDetails(stored)) return failStitch();
    } else {
        if (cancelled()) return failStitch();
        bool result = true;
        if (state->stage < StageOverlapsCreated) result = createOverlaps();
        if (cancelled()) return failStitch();
        if (state->stage < StageDetailsAligned) result = alignDetails(stored);
        if (!result || cancelled()) return failStitch();
        if (state->stage < StageBlendPrepared && !prepareBlend()) return failStitch();
    }
    if (cancelled()) return failStitch();

    // Exposure matching starts from neutral values: factor 1.0 for each correction and the full 0
    // to 255 range. Estimates of an earlier run would otherwise feed into the new one. The stage
    // test keeps a repeated stitch() from throwing away finished corrections.
    if (state->stage < StageReadyToRender) {
        state->stage = StageReadyToRender;
        for (ImageEntry* entry : images) {
            if (entry->workingImage) entry->workingImage->placement.exposureEstimated = false;
            if (entry->params.colourCorrection) entry->params.colourCorrection->exposure = 1.0;
        }
        settings->autoBlackPoint = 0;
        settings->autoWhitePoint = 255;
        if (images.size() >= 2) matchExposures();
    }
    updateAllImageCorrections();
    if (cancelled()) return failStitch();
    updateFieldOfView(0, 0);
    if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    return true;
}

// Gathers the settings the exposure model needs into a plain value, so the model does not depend
// on the project's settings object.
ExposureSettings PanoramaSingleRow::exposureSettings() const
{
    ExposureSettings e;
    e.fullCircle = settings->fullCircle;
    e.overallBrightness = settings->overallBrightness;
    e.correctionPercent = settings->correctionPercent;
    e.exposureMatching = settings->exposureMatching;
    e.autoCorrection = settings->autoCorrection;
    e.autoBlackPoint = settings->autoBlackPoint;
    e.autoWhitePoint = settings->autoWhitePoint;
    e.autoGain = settings->autoGain;
    e.matchingStrength = settings->matchingStrength;
    return e;
}

void PanoramaSingleRow::matchExposures()
{
    // The vector gets its full size before any address is taken. Growing it inside the loop could
    // move the records and leave the pointers in list dangling.
    std::vector<ExposureImage> records(images.size());
    std::vector<ExposureImage*> list;
    for (std::size_t i = 0; i < images.size(); ++i) {
        records[i].workingImage = images[i]->workingImage.get();
        records[i].correction = images[i]->params.colourCorrection.get();
        list.push_back(&records[i]);
    }
    std::vector<const OverlapHistograms*> measured;
    // A missing or unmeasured pair is entered as null and not left out, so that measured[i] still
    // belongs to images i and i + 1.
    for (const auto& pair : overlaps) measured.push_back(pair && pair->measured ? &pair->histograms : nullptr);
    SingleRowExposure model;
    model.matchNeighbourExposures(exposureSettings(), list, measured);
    for (std::size_t i = 0; i < images.size(); ++i)
        if (PanoImage* image = images[i]->workingImage.get()) image->placement.exposureEstimated = true;
}

// Cuts surplus overlap from both sides of the seam between images index and index + 1. The pending
// flag is cleared before the work, so a second call returns true without cutting again.
bool PanoramaSingleRow::trimSeam(int index)
{
    if (index < 0 || index + 1 >= int(images.size())) return false;
    PanoImage* a = images[std::size_t(index)]->workingImage.get();
    PanoImage* b = images[std::size_t(index) + 1]->workingImage.get();
    if (!a || !b) return false;
    if (!b->placement.overlapPending) return true;
    b->placement.overlapPending = false;
    const int o = b->placement.overlap;
    // Widths are taken without trims. A middle image has usually lost left columns to the previous
    // seam by now, and its reduced width would make the cut depend on the order of the seams.
    const int wA = a->width() + a->placement.trimLeft + a->placement.trimRight;
    const int wB = b->width() + b->placement.trimLeft + b->placement.trimRight;
    // What exceeds half of the narrower image is cut from each side. For an overlap of 600 and
    // widths of 1000, g = 600 - 500 = 100, both images lose 100 columns and an overlap of 400
    // remains.
    int g = o - std::min(wA, wB) / 2;
    if (g < 1) return false;
    // The two cuts together must not use up the overlap. With an overlap of 1100 and widths of
    // 1000, g would be 600; a third gives 366 and leaves 368 columns shared.
    if (o < 2 * g) g = o / 3;
    // At least one column of each image stays, which also keeps the values inside the range the
    // trim methods accept.
    const int h = std::min(g, a->width() - 1), l = std::min(g, b->width() - 1);
    if (h > 0) a->applyTrimRight(h);
    if (l > 0) b->applyTrimLeft(l);
    b->placement.overlap -= h + l;
    return true;
}

// Trims the seams from left to right. A seam that trimSeam() leaves untouched does not end the
// loop; a cancel does.
bool PanoramaSingleRow::trimAllSeams()
{
    state->stage = StageSeamsTrimmed;
    if (images.size() < 2) return false;
    for (int i = 0; i + 1 < int(images.size()); ++i) {
        if (cancelled()) return false;
        trimSeam(i);
    }
    if (cancelled()) return false;
    int size[2];
    canvasSize(size);
    return true;
}

// Creates one overlap object per neighbouring pair, or brings the existing ones up to date. A
// cancel while creating leaves the list short, which alignDetails() and prepareBlend() detect by
// comparing its size with n - 1.
void PanoramaSingleRow::refreshOverlapObjects()
{
    const int n = int(images.size());
    if (overlaps.empty()) {
        for (int i = 0; i + 1 < n; ++i) {
            overlaps.push_back(std::make_unique<OverlapAlign>(images[std::size_t(i)]->workingImage.get(),
                                                              images[std::size_t(i) + 1]->workingImage.get(),
                                                              settings->adaptiveBlending, i, n - 1));
            if (cancelled()) return;
        }
        return;
    }
    for (int i = 0; i + 1 < n && i < int(overlaps.size()); ++i) {
        OverlapAlign* pair = overlaps[std::size_t(i)].get();
        const SingleRowPlacement& b = images[std::size_t(i) + 1]->workingImage->placement;
        // Tiles are positions within one particular overlap. Once its size or vertical shift
        // differs from what the pair was set up with, they no longer fit and have to go.
        if (pair && (pair->resetOverlap != b.overlap || pair->resetShift != b.verticalShift)) {
            pair->tiles.clear();
            pair->reset();
        }
        if (cancelled()) return;
    }
}

bool PanoramaSingleRow::createOverlaps()
{
    state->stage = StageOverlapsCreated;
    if (images.size() < 2) return false;
    refreshOverlapObjects();
    return !cancelled();
}

// Gives each overlap its detail tiles, either the stored ones or newly searched ones. The parallel
// loop only sorts the pairs and copies stored tiles; the search runs afterwards for all remaining
// pairs together. Pairs that already have tiles keep them.
bool PanoramaSingleRow::alignDetails(const StoredDetails* stored)
{
    state->stage = StageDetailsAligned;
    const int n = int(images.size());
    if (n < 2) return false;
    status(shownText(QT_TRANSLATE_NOOP("norv", "Details anpassen...")).c_str());
    if (int(overlaps.size()) < n - 1) return false;
    std::atomic<bool> ok{true};
    // Each task writes only the slot of its own index, so no lock is needed. Slots that stay null
    // are removed before the search.
    std::vector<OverlapAlign*> toBuild(std::size_t(n - 1), nullptr);
    ThreadPool::parallelFor(
        poolMain, 0, n - 1,
        [&](int i) {
            if (!ok) return;
            PanoImage* b = images[std::size_t(i) + 1]->workingImage.get();
            if (projectKind == 1 || !b || b->placement.overlap == 0) return;
            OverlapAlign* pair = overlaps[std::size_t(i)].get();
            if (!pair) {
                ok = false;
                return;
            }
            // Stored tiles come from a file: each is clipped to the overlap and an offset larger
            // than the overlap is dropped, so no later step reads or paints outside it.
            if (stored && std::size_t(i) < stored->tiles.size() && !stored->tiles[std::size_t(i)].empty()) {
                pair->tiles.clear();
                for (DetailTile t : stored->tiles[std::size_t(i)]) {
                    // In an overlap 300 wide, a tile from x = -10 to 120 becomes 0 to 120, and one
                    // starting at 300 is left out as empty. If either offset is too large both are
                    // zeroed, but the tile itself stays.
                    t.x0 = std::max(t.x0, 0), t.y0 = std::max(t.y0, 0);
                    t.x1 = std::min(t.x1, pair->width), t.y1 = std::min(t.y1, pair->height);
                    if (t.x0 >= t.x1 || t.y0 >= t.y1) continue;
                    if (std::abs(t.dx) > pair->width || std::abs(t.dy) > pair->height) t.dx = t.dy = 0;
                    pair->tiles.push_back(t);
                }
                // prepareBlend() passes over seams marked as prepared, so the mark has to go for
                // the stored tiles to reach the picture.
                b->placement.detailsPrepared = false;
                if (std::size_t(i) < stored->bands.size()) {
                    const auto& band = stored->bands[std::size_t(i)];
                    // The right end is exclusive and may equal the width: with a width of 300, 50
                    // to 300 is accepted and 50 to 301 is not. A band that fails the test leaves
                    // the pair's own band in place.
                    if (band[0] >= 0 && band[0] < band[1] && band[1] <= pair->width) {
                        pair->blendX0 = band[0];
                        pair->blendX1 = band[1];
                    }
                }
                return;
            }
            if (pair->tiles.empty()) toBuild[std::size_t(i)] = pair;
        },
        LoopSchedule::Chunks);
    if (!ok) return false;
    // Every pair's tile search at once: a pair's tree alone would keep only a few cores busy.
    std::erase(toBuild, nullptr);
    OverlapAlign::buildTilesTogether(toBuild);
    fraction(0.5);
    return true;
}

// Applies the tile offsets and measures all overlaps in parallel, then blends the seams not yet
// marked as prepared. The first part reports progress from 0 to 0.5, blendOverlaps() the rest. It
// needs a complete overlap list, so refreshOverlapObjects() has to run before it.
bool PanoramaSingleRow::prepareBlend()
{
    state->stage = StageBlendPrepared;
    const int n = int(images.size());
    if (n < 2) return false;
    status(shownText(QT_TRANSLATE_NOOP("norv", "Überblenden...")).c_str());
    if (int(overlaps.size()) < n - 1) {
        if (hostCallbacks->progressReset) hostCallbacks->progressReset();
        return false;
    }
    std::atomic<bool> ok{true};
    ThreadPool::parallelFor(
        poolMain, 0, n - 1,
        [&](int i) {
            if (!ok) return;
            OverlapAlign& pair = *overlaps[std::size_t(i)];
            pair.antiGhost = settings->adaptiveBlending;
            if (!pair.applyOffsets()) ok = false;
            pair.measureOverlap();
        },
        LoopSchedule::Chunks, [](double f) { fraction(0.5 * f); }, 4);
    if (!ok) {
        if (hostCallbacks->progressReset) hostCallbacks->progressReset();
        return false;
    }
    std::vector<OverlapBlendJob> jobs;
    for (int i = 0; i + 1 < n; ++i) {
        OverlapAlign& pair = *overlaps[std::size_t(i)];
        pair.antiGhost = settings->adaptiveBlending;
        PanoImage* a = images[std::size_t(i)]->workingImage.get();
        PanoImage* b = images[std::size_t(i) + 1]->workingImage.get();
        // Blending writes into both images, so a seam that is already done must not be blended a
        // second time on top of its own result.
        if (a && b && !b->placement.detailsPrepared && b->placement.overlap > 0) {
            OverlapBlendJob job;
            job.pair = &pair, job.left = a, job.right = b;
            jobs.push_back(job);
        }
    }
    const bool result = blendOverlaps(jobs, n - 1);
    if (hostCallbacks->progressReset) hostCallbacks->progressReset();
    return result;
}

// Gives each job a wave number so that jobs of one wave never touch the same pixels. A job lands
// one wave after the latest earlier job it conflicts with, which keeps conflicting jobs in list
// order. For pairs A-B, B-C and C-D whose bands meet in B but not in C, the waves are 0, 1 and 0.
std::vector<int> PanoramaSingleRow::blendWaves(const std::vector<OverlapBlendJob>& jobs)
{
    const auto meet = [](const IntRect& p, const IntRect& q) {
        // The rectangles exclude their right and bottom ends, so bands that merely touch do not
        // conflict.
        return p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1;
    };
    std::vector<int> wave(jobs.size(), 0);
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (std::size_t e = 0; e < j; ++e) {
            const OverlapBlendJob& a = jobs[j];
            const OverlapBlendJob& b = jobs[e];
            bool conflict = false;
            for (const auto& [p, pb] : {std::pair{a.left, &a.leftBand}, std::pair{a.right, &a.rightBand}})
                for (const auto& [q, qb] : {std::pair{b.left, &b.leftBand}, std::pair{b.right, &b.rightBand}})
                    if (p == q) conflict |= !a.bandsKnown || !b.bandsKnown || meet(*pb, *qb);
            if (conflict) wave[j] = std::max(wave[j], wave[e] + 1);
        }
    return wave;
}

bool PanoramaSingleRow::blendOverlaps(std::vector<OverlapBlendJob>& jobs, int overlapCount)
{
    // Overlaps whose bands share no pixel of any image blend the same in any order, so they run
    // at once (each band's own passes are too small to fill the pool alone).
    for (OverlapBlendJob& job : jobs) job.bandsKnown = job.pair->blendBands(job.leftBand, job.rightBand);
    const std::vector<int> wave = blendWaves(jobs);
    // A band's pyramids take up to 26 bytes a pixel (two 8-byte levels and the mask, a third
    // more for the coarser levels, and the anti-ghost copies): as many bands at once as a
    // quarter of the memory budget holds, at most four.
    std::int64_t largest = 1;
    for (const OverlapBlendJob& job : jobs)
        if (job.bandsKnown)
            largest = std::max<std::int64_t>(largest, std::int64_t(job.leftBand.x1 - job.leftBand.x0) *
                                                          (job.leftBand.y1 - job.leftBand.y0) * 26);
    // A run bounded in its threads takes the jobs one after the other, each on the pool alone.
    const int most = platform::threadCap() > 0
                         ? 1
                         : int(std::clamp<std::int64_t>(QMRenderer::StreamImage::maxMemoryAllowed() / 4 / largest, 1, 4));

    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    const int waves = jobs.empty() ? 0 : *std::max_element(wave.begin(), wave.end()) + 1;
    for (int w = 0; w < waves && !stop; ++w) {
        std::vector<std::size_t> members;
        for (std::size_t j = 0; j < jobs.size(); ++j)
            if (wave[j] == w) members.push_back(j);
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::mutex failureMutex;
        // Takes the wave's jobs one by one; the calling thread is one of the takers and the only
        // one that reports progress or asks for cancel.
        const auto take = [&](bool caller) {
            // The shared counter hands each job to exactly one thread. After a stop, jobs already
            // running are finished but no new ones are taken.
            for (std::size_t k; !stop && (k = next++) < members.size();) {
                OverlapBlendJob& job = jobs[members[k]];
                try {
                    job.pair->blendOverlap();
                    job.right->placement.detailsPrepared = true;
                } catch (...) {
                    // An exception that left a helper thread would end the program. The first one
                    // is kept here and thrown again by the calling thread after the wave.
                    std::lock_guard lock(failureMutex);
                    if (!failure) failure = std::current_exception();
                    stop = true;
                }
                ++done;
                if (caller) {
                    // The count runs on across the waves: 3 of 4 overlaps done gives 0.5 + 0.5 *
                    // 0.75 = 0.875.
                    fraction(0.5 + 0.5 * double(done) / double(overlapCount));
                    if (cancelled()) stop = true;
                }
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < std::min<int>(most, int(members.size())); ++t) {
            try {
                helpers.emplace_back([&] {
                    // A thread without a worker index of its own (none left) leaves its share
                    // to the others.
                    std::optional<EngineThreadRegistration> registration;
                    try {
                        registration.emplace();
                    } catch (const std::system_error&) {
                        return;
                    }
                    take(false);
                });
            } catch (const std::system_error&) {
                break; // no thread to spare: the others take its share
            }
        }
        take(true);
        // All helpers must be joined before the rethrow. They use local variables of this loop,
        // and destroying a std::thread that is still joinable terminates the program.
        for (std::thread& helper : helpers) helper.join();
        if (failure) std::rethrow_exception(failure);
    }
    return !stop && !cancelled();
}

// Trims, aligns and blends all seams in one pass for a freshly warped row. A single image has no
// seam and goes straight to StageBlendPrepared.
bool PanoramaSingleRow::seamsAndDetails(const StoredDetails* stored)
{
    int size[2];
    if (images.size() < 2) {
        state->stage = StageBlendPrepared;
        canvasSize(size);
        return true;
    }
    if (state->stage < StageSeamsTrimmed) {
        state->stage = StageSeamsTrimmed;
        for (int i = 0; i + 1 < int(images.size()) && !cancelled(); ++i) trimSeam(i);
        canvasSize(size);
        if (cancelled()) {
            if (hostCallbacks->clearCancel) hostCallbacks->clearCancel();
            reset();
            return false;
        }
        const auto t0 = std::chrono::steady_clock::now();
        // This must follow the trimming, because the pairs are set up from the overlap that
        // trimSeam() has just reduced.
        refreshOverlapObjects();
        const bool ok = !cancelled() && alignDetails(stored);
        logPrintf("AlignDetails: %.0f ms", millisecondsSince(t0));
        const auto t1 = std::chrono::steady_clock::now();
        if (ok) prepareBlend();
        logPrintf("WarpNBlend: %.0f ms", millisecondsSince(t1));
        state->stage = StageBlendPrepared;
    }
    if (cancelled()) {
        if (hostCallbacks->clearCancel) hostCallbacks->clearCancel();
        reset();
        return false;
    }
    return true;
}

// Makes one overlap editable and ends editing on the others, so at most one pair is being edited.
// Selecting the pair that is already being edited changes nothing.
bool PanoramaSingleRow::selectDetailOverlap(int index)
{
    if (index < 0 || index >= int(overlaps.size()) || !overlaps[std::size_t(index)]) return false;
    for (int k = 0; k < int(overlaps.size()); ++k)
        if (k != index && overlaps[std::size_t(k)] && overlaps[std::size_t(k)]->isEditing())
            overlaps[std::size_t(k)]->endTileEditing();
    OverlapAlign& pair = *overlaps[std::size_t(index)];
    if (pair.isEditing()) return true;
    PanoImage* a = images[std::size_t(index)]->workingImage.get();
    PanoImage* b = images[std::size_t(index) + 1]->workingImage.get();
    // A blended seam has its tile offsets and its blend baked into the pixels. Both halves are
    // reloaded first, with the trims kept, so that editing starts from the bent pixels. Clearing
    // the mark makes the next prepareBlend() blend this seam again.
    if (b->placement.detailsPrepared) {
        a->undoTrimRight(true, colourContext.get());
        b->undoTrimLeft(true, colourContext.get());
        pair.beginTileEditing();
        b->placement.detailsPrepared = false;
    }
    return true;
}

bool PanoramaSingleRow::selectOverlap(int index)
{
    if (index < 0 || index >= int(overlaps.size()) || !overlaps[std::size_t(index)]) return false;
    for (int k = 0; k < int(overlaps.size()); ++k)
        if (k != index && overlaps[std::size_t(k)]) {
            // Pixels kept for an earlier selection are released, so only the selected pair holds
            // such copies.
            overlaps[std::size_t(k)]->keptLeft.reset();
            overlaps[std::size_t(k)]->keptRight.reset();
        }
    // Reloading both halves first keeps applyAndKeep() from working on pixels that already contain
    // an earlier blend.
    images[std::size_t(index)]->workingImage->undoTrimRight(true, colourContext.get());
    images[std::size_t(index) + 1]->workingImage->undoTrimLeft(true, colourContext.get());
    OverlapAlign& pair = *overlaps[std::size_t(index)];
    pair.applyAndKeep();
    pair.restorePixels();
    return true;
}

// Drops the result image so that it has to be made anew. If the first image has lost its pixels,
// the whole row is reloaded, trimmed and blended again. Before StageOverlapsCreated there is
// nothing to redo.
bool PanoramaSingleRow::reblend(bool keepColourTables)
{
    if (state->stage < StageOverlapsCreated) return true;
    resultImage.reset();
    bool result = true;
    if (!images.empty() && !(images[0]->workingImage && images[0]->workingImage->hasMemory())) {
        result = reloadWarpedImages(true);
        trimAllSeams();
        int size[2];
        canvasSize(size);
        refreshOverlapObjects();
        // trimAllSeams() has set the stage back to StageSeamsTrimmed. The tiles are still there,
        // so the stage is moved past the detail search before blending.
        state->stage = StageDetailsAligned;
        prepareBlend();
    }
    if (keepColourTables) return result;
    for (ImageEntry* entry : images)
        if (entry->workingImage) entry->workingImage->placement.colourTableValid = false;
    // Setting the stage back makes the next stitch() go through prepareBlend() and the exposure
    // matching again, without a new tile search. With keepColourTables the method returns before
    // this and leaves both stage and tables alone.
    state->stage = StageDetailsAligned;
    return result;
}

} // namespace norv::singlerow
