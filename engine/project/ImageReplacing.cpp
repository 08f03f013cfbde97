/*
 * Puts the pixels of new files into the selected working images while each image keeps its
 * placement, edits and mask. replaceImages first reorders the paths by capture time, then loads
 * each file into a temporary ImageEntry and hands it to replaceImage. That call moves pixels, file
 * records and metadata into the existing entry and rebuilds the working copy, the thumbnail and
 * the caches that the project's stage calls for. The overlaps it touches are collected and blended
 * again once, after the loop.
 */
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/tempfiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace norv {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day comes last. 1970-01-01 becomes y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Rows of a load whose pixels nobody keeps: every row lands in one buffer of this call.
struct DiscardedRows
{
    std::vector<std::uint8_t> row;
    int height = 0;
};

void* discardedRow(void* user, int row, int)
{
    auto* rows = static_cast<DiscardedRows*>(user);
    // The same buffer serves every valid row, so each row overwrites the one before; a row outside
    // the image gets null.
    return row >= 0 && row < rows->height ? rows->row.data() : nullptr;
}

void discardedRowDone(void*, int) {}

// The EXIF data of a file. A description alone does not carry it, so the file is read with its
// rows dropped as they arrive.
bool readFileExif(const std::u16string& path, ExifInfo& exif)
{
    // The first call passes no row callbacks and only yields the size, which the row buffer and
    // the target of the second call need.
    ImageLoadResult info;
    if (!imageIoRegistry || !isReadableFile(path) ||
        !imageIoRegistry->loadImage(path, nullptr, nullptr, nullptr, info, nullptr, nullptr, nullptr, true, 0,
                                    nullptr, false) ||
        info.width <= 0 || info.height <= 0)
        return false;
    DiscardedRows rows;
    rows.row.assign(std::size_t(info.width) * 16, 0);
    rows.height = info.height;
    LoadTarget target;
    target.user = &rows;
    target.width = info.width;
    target.height = info.height;
    target.pixelType = 4;
    ImageLoadResult result;
    return imageIoRegistry->loadImage(path, discardedRow, discardedRowDone, &target, result, &exif, nullptr, nullptr,
                                      false, 0, nullptr, false);
}

// False for a null holder, a missing date or a text that does not parse, so callers need only one
// test.
bool captureTime(ExifInfo* exif, std::int64_t& ms)
{
    std::string text;
    return exif && exif->dateTimeOriginal(text) && parseExifDateTime(text, ms);
}

} // namespace

// Reads the first 19 characters and ignores what follows them. The result carries no time zone, so
// it serves for differences between times of the same clock; on false, milliseconds is left as it
// was.
bool parseExifDateTime(const std::string& text, std::int64_t& milliseconds)
{
    // "yyyy:MM:dd HH:mm:ss"
    if (text.size() < 19) return false;
    static const char pattern[] = "dddd:dd:dd dd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        const char c = text[std::size_t(i)];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    const auto number = [&](int at, int count) {
        int v = 0;
        for (int i = 0; i < count; ++i) v = v * 10 + (text[std::size_t(at + i)] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Second 60 passes as a leap second and counts into the next minute. The day is checked
    // against 31 whatever the month, so 2023:02:31 counts on to 3 March.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    milliseconds = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + std::int64_t(second) * 1000;
    return true;
}

// Reorders paths so that the i-th one suits the i-th selected working image. One image or file
// without a capture time ends the matching with paths unchanged, because they are written only in
// the last loop.
void matchReplacementsByDate(const PanoramaBase& panorama, std::vector<std::u16string>& paths)
{
    std::vector<std::int64_t> imageTimes;
    for (const ImageEntry* entry : panorama.images) {
        if (!entry->workingImage || !entry->selected) continue;
        std::int64_t ms = 0;
        if (!captureTime(entry->metadata.exif.get(), ms)) return;
        imageTimes.push_back(ms);
    }
    std::vector<std::pair<std::int64_t, std::u16string>> files;
    for (const std::u16string& path : paths) {
        ExifInfo exif;
        std::int64_t ms = 0;
        if (!readFileExif(path, exif) || !captureTime(&exif, ms)) return;
        files.emplace_back(ms, path);
    }
    const std::size_t count = std::min(imageTimes.size(), files.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Each image in turn takes the nearest file not yet given away, the earlier of equal ones.
        // Images at 0 s and 10 s with files at 11 s and 1 s swap the files to 1 s, 11 s. A file
        // 1000000000 ms (about 11.6 days) or more away is no match; without any match the file at
        // position i stays.
        std::int64_t best = 1000000000;
        std::size_t chosen = i;
        for (std::size_t k = i; k < count; ++k) {
            const std::int64_t difference = std::llabs(files[k].first - imageTimes[i]);
            if (difference < best) {
                best = difference;
                chosen = k;
            }
        }
        std::swap(files[i], files[chosen]);
    }
    for (std::size_t i = 0; i < files.size(); ++i) paths[i] = files[i].second;
}

// Returns the number of paths used up, unreadable ones included, or a negative code: -1 when
// replaceImage refuses, -2 when a file does not load, -3 on cancelling. Images replaced before a
// failure stay replaced.
int PanoramaBase::replaceImages(std::vector<std::u16string>& paths)
{
    hostCallbacks->progressFraction(0);
    matchReplacementsByDate(*this, paths);
    std::vector<int> touched;
    std::size_t n = 0;
    int failedPath = -1;
    int failedStatus = 2;
    int answer = 0;
    const auto replaceFrom = [&](const std::u16string& path, int index, std::unique_ptr<ImageEntry>& built) {
        built = std::make_unique<ImageEntry>(path, nullptr, settings->fileVersion, &colourContext->converter);
        if (built->loadStatus != 0) {
            failedStatus = built->loadStatus;
            return -2;
        }
        // The new pixels start opaque; replaceImage then applies the entry's own mask to the
        // working copy.
        built->loadedImage->makeOpaque();
        return replaceImage(built.get(), index, true, &touched);
    };
    // n moves on only at selected working images, so the n-th of them gets the n-th path.
    for (std::size_t b = 0; b < images.size() && n < paths.size(); ++b) {
        ImageEntry* entry = images[b];
        if (!entry->workingImage || !entry->selected) continue;
        if (hostCallbacks->isCancelled && hostCallbacks->isCancelled()) return -3;
        const std::u16string& path = paths[n];
        if (!isReadableFile(path)) {
            // An unreadable path uses up its image, which keeps its old pixels, and the loop goes
            // on. The first such path is kept for the report unless a later file fails to load.
            if (failedPath < 0) {
                failedPath = int(n);
                failedStatus = 1;
            }
            ++n;
            continue;
        }
        showLoadingStatus(path);
        std::unique_ptr<ImageEntry> replacement;
        answer = replaceFrom(path, int(b), replacement);
        if (answer == -2) failedPath = int(n);
        if (answer < 0) break;
        // In a closed single-row circle the first and the last image are one photograph.
        const int last = int(images.size()) - 1;
        // The file is loaded a second time for the twin because replaceImage has emptied the first
        // entry of its file records and metadata. With five images, replacing index 0 also
        // replaces index 4, and the reverse.
        if (projectKind != 2 && settings->fullCircle && images.size() > 1 && state->stage > 2 &&
            (b == 0 || int(b) == last)) {
            std::unique_ptr<ImageEntry> twin;
            answer = replaceFrom(path, b == 0 ? last : 0, twin);
            if (answer == -2) failedPath = int(n);
            if (answer < 0) break;
        }
        ++n;
        answer = 0;
    }
    if (failedPath >= 0) reportLoadError(paths[std::size_t(failedPath)], failedStatus);
    // Blending waits until all images are in, since neighbours share an overlap that would
    // otherwise be blended twice.
    if (!touched.empty() && state->stage > 7) reblendTouchedOverlaps(touched);
    hostCallbacks->progressFraction(0);
    int size[2];
    canvasSize(size);
    state->modified = true;
    return answer < 0 ? answer : int(n);
}

// Undoes what the pixel swap and the bending may have done to the placement, so the new photograph
// sits where the old one did.
void PanoramaBase::restoreReplacedPlacement(int index, const singlerow::SingleRowPlacement& saved)
{
    if (PanoImage* working = images[std::size_t(index)]->workingImage.get()) working->placement = saved;
}

// Returns 1, or -1 when an image is missing, the sizes differ or the conversion fails. The
// replacement is used up: its cache records and metadata go to the entry, and the caller should
// only destroy it afterwards.
int PanoramaBase::replaceImage(ImageEntry* replacement, int index, bool convertColour,
                               std::vector<int>* touchedOverlaps)
{
    ImageEntry* entry = images[std::size_t(index)];
    PanoImage* working = entry->workingImage.get();
    PanoImage* loaded = entry->loadedImage.get();
    PanoImage* r = replacement->loadedImage.get();
    if (!working || !loaded || !r) return -1;
    const singlerow::SingleRowPlacement savedPlacement = working->placement;

    // The loaded image at the size its source gives (the pixels are replaced below).
    const CachedImageFile& record = loaded->files.sourceCache;
    if (record.width > 0 && record.height > 0) {
        // EXIF orientations 5 to 8 include a quarter turn, so the sides swap: a 6000 x 4000 file
        // with orientation 6 is loaded as 4000 x 6000.
        const bool turned = record.exifOrientation >= 5 && record.exifOrientation <= 8;
        loaded->resize(turned ? record.height : record.width, turned ? record.width : record.height);
    }
    loaded->profile.clear();
    if (r->width() != loaded->width() || r->height() != loaded->height()) return -1;
    if (convertColour && colourContext) colourContext->convertToWorkingSpace(r->profile, *r);

    // Must come before the records are overwritten below, which would lose the paths of the old
    // cache files.
    deleteTemporaryCaches(loaded);
    if (!loaded->convertFrom(*r, colourContext->converter)) return -1;
    // The file records move: a cache file is deleted by exactly one image.
    loaded->files.source = r->files.source;
    loaded->files.sourceCache = std::move(r->files.sourceCache);
    loaded->files.warpedCache = std::move(r->files.warpedCache);
    // A move leaves plain members such as the sizes behind, so fresh records make sure r no longer
    // describes these files.
    r->files.sourceCache = CachedImageFile{};
    r->files.warpedCache = CachedImageFile{};
    loaded->profile = r->profile;

    // Sides round to the nearest pixel and stay at least 1: at scale 0.25, 4001 gives 1000 and
    // 4002 gives 1001.
    const double scale = settings->singleRowWorkingScale;
    auto scaled = r->scaledCopy(std::max(1, int(r->width() * scale + 0.5)), std::max(1, int(r->height() * scale + 0.5)),
                                {}, &colourContext->converter, working->pixelType());
    cacheRawOriginal(loaded, 0);
    // The old caches go; the new pixels are written under the same names below.
    const std::u16string cachePaths[2] = {working->files.sourceCache.path, working->files.warpedCache.path};
    deleteTemporaryCaches(working);
    working->swapData(*scaled);
    working->files.source = r->files.source;
    entry->keypoints.clear();
    scaled.reset();

    // Edits come first, then the mask, and the thumbnail and caches are made afterwards so that
    // they show both.
    entry->edits.applyTo(working, nullptr, 1.0);
    entry->mask.applyToAlpha(*working);
    std::swap(entry->metadata, replacement->metadata);
    replacement->metadata.reset();
    entry->thumbnail = makeThumbnail(working, &colourContext->converter);

    // Size and profile are updated in any case. The file is written only for a record that is no
    // source file and had a path before, and the path is set only once saving succeeds.
    const auto rewrite = [&](CachedImageFile& cache, const std::u16string& path) {
        cache.width = working->width();
        cache.height = working->height();
        cache.iccProfile = working->profile;
        // A file of its own, even where the old one was a second name of the other record's.
        if (!cache.isSourceFile && !path.empty() && saveBmp(working, wideToUtf8(path), true, &cache.digest))
            cache.path = path;
    };
    // rewrite saves what the working image holds at that moment, so the source cache has to be
    // written before the bending and the warped cache after it.
    if (state->stage >= 2) rewrite(working->files.sourceCache, cachePaths[0]);
    if (state->stage >= 5) {
        bendReplacedImage(index);
        rewrite(working->files.warpedCache, cachePaths[1]);
    }
    restoreReplacedPlacement(index, savedPlacement);
    if (state->stage >= 8 && touchedOverlaps) {
        // Overlap k lies between images k and k + 1, so replacing image 3 touches overlaps 2 and
        // 3, and an end image touches one. The search keeps a shared overlap from being listed
        // twice.
        const auto touch = [touchedOverlaps](int k) {
            if (std::find(touchedOverlaps->begin(), touchedOverlaps->end(), k) == touchedOverlaps->end())
                touchedOverlaps->push_back(k);
        };
        if (index - 1 >= 0) touch(index - 1);
        if (index + 1 < int(images.size())) touch(index);
    }
    state->modified = true;
    return 1;
}

} // namespace norv
