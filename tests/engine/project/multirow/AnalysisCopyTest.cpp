// The reduced copy each image keeps from its load for the keypoint analysis: the analysis must give
// exactly the keypoints a reload of the file gives, whatever the sizes and orientations of the
// images, and a replaced image must be analysed from its new pixels.

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"

#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef NORV_TEST_PLUGIN_DIR

namespace norv {
namespace {

const std::string photoPath = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

// A JPEG of `picture` at `path`; orientation 6 stores it turned a quarter to the left with an EXIF
// block that tells readers to turn it back.
void writeView(const cv::Mat& picture, const std::string& path, int orientation)
{
    cv::Mat stored = picture;
    if (orientation == 6) cv::rotate(picture, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", stored, jpeg, {cv::IMWRITE_JPEG_QUALITY, 92}));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), 2); // SOI
    if (orientation != 0) {
        // One little-endian IFD with the orientation tag (0x0112, SHORT, 1 value).
        const unsigned char exif[] = {0xFF, 0xE1, 0x00, 34,   'E',  'x',  'i',  'f',  0,    0,    'I',  'I',
                                      0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                                      0x01, 0x00, 0x00, 0x00, std::uint8_t(orientation), 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00};
        out.write(reinterpret_cast<const char*>(exif), sizeof exif);
    }
    out.write(reinterpret_cast<const char*>(jpeg.data()) + 2, std::streamsize(jpeg.size() - 2));
}

// An ICC marker of bytes no colour library can read: the document falls back to sRGB and still
// converts every image that carries them.
void addUnreadableProfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::vector<char> marker = {char(0xFF), char(0xE2), 0, char(2 + 14 + 200)};
    const char tag[] = "ICC_PROFILE";
    marker.insert(marker.end(), tag, tag + sizeof tag); // with its NUL
    marker.push_back(1);                                // part 1 of 1
    marker.push_back(1);
    marker.insert(marker.end(), 200, 'A');
    bytes.insert(bytes.begin() + 2, marker.begin(), marker.end());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Project
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
    // The document id names the cache files: processes running side by side must not share it.
    PanoramaMultiRow panorama{u"copy", int(::getpid()), &state, &settings, &geo};

    // The copies are taken at the quality chosen when the files are loaded; the analysis runs at
    // quality 1. whole: every image is decoded into memory before it is reduced (pixels kept
    // for a render load no other way).
    explicit Project(const std::vector<std::string>& files, int qualityAtLoad = 1, bool whole = false)
    {
        panorama.keepLoadedPixelsForRender = whole;
        panorama.setAlignmentQuality(qualityAtLoad);
        std::vector<std::u16string> paths;
        for (const std::string& file : files) paths.push_back(utf8ToWide(file));
        loaded = panorama.loadImages(paths, true, nullptr, 0, true) && panorama.images.size() == files.size();
        panorama.setAlignmentQuality(1);
    }
    bool loaded = false;
};

void expectSameKeypoints(const QMMatching::KeypointList& a, const QMMatching::KeypointList& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (int k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        const QMMatching::Keypoint &p = a[k], &q = b[k];
        ASSERT_EQ(std::memcmp(&p.x, &q.x, sizeof p.x), 0);
        ASSERT_EQ(std::memcmp(&p.y, &q.y, sizeof p.y), 0);
        ASSERT_EQ(std::memcmp(&p.scale, &q.scale, sizeof p.scale), 0);
        ASSERT_EQ(std::memcmp(&p.response, &q.response, sizeof p.response), 0);
        ASSERT_EQ(std::memcmp(&p.orientation, &q.orientation, sizeof p.orientation), 0);
        ASSERT_EQ(bool(p.descriptor), bool(q.descriptor));
        if (p.descriptor) {
            ASSERT_EQ(std::memcmp(p.descriptor.get(), q.descriptor.get(),
                                  sizeof(float) * QMMatching::floatDescriptorLength),
                      0);
        }
    }
}

struct CopyCase
{
    const char* name;
    std::vector<int> widths; // of 3:2 views
    int orientation;
    int qualityAtLoad;
    bool copiesUsed; // every view's copy fits the common analysis scale, so no file is read again
};

// Views cut from a photograph, written as JPEG files into a scratch folder and read through the
// general image plug-in.
class PhotoViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(photoPath)) NORV_SKIP_WITHOUT_REFERENCE() << photoPath << " is missing (scripts/setup)";
        photo = cv::imread(photoPath);
        ASSERT_FALSE(photo.empty());
        registry = std::make_unique<ImageIoRegistry>(std::string(NORV_TEST_PLUGIN_DIR) + "/");
        previous = imageIoRegistry;
        imageIoRegistry = registry.get();
    }
    void TearDown() override
    {
        if (registry) imageIoRegistry = previous;
    }

    // 1200 x 800 pixels of the photograph from column x, reduced to width x (width * 2 / 3).
    cv::Mat cut(int x, int width) const
    {
        cv::Mat view;
        cv::resize(photo(cv::Rect(x, 200, 1200, 800)), view, cv::Size(width, width * 2 / 3), 0, 0, cv::INTER_AREA);
        return view;
    }

    // `count` JPEGs as a camera names them, IMG_<first>.JPG on, cut `step` columns apart.
    std::vector<std::string> writeViews(int first, int count, int step)
    {
        std::vector<std::string> files;
        for (int v = 0; v < count; ++v) {
            files.push_back(folder.file("IMG_" + std::to_string(10000 + first + v).substr(1) + ".JPG"));
            writeView(cut(v * step, 600), files.back(), 0);
        }
        return files;
    }

    cv::Mat photo;
    ScratchFolder folder;
    std::unique_ptr<ImageIoRegistry> registry;
    ImageIoRegistry* previous = nullptr;
};

class AnalysisCopy : public PhotoViews, public ::testing::WithParamInterface<CopyCase>
{
};

// The views are analysed twice: from the copies kept at load, and with the copies dropped so that
// each file is read again. Both give the same keypoints to the bit.
TEST_P(AnalysisCopy, GivesTheKeypointsOfAReload)
{
    const CopyCase c = GetParam();
    std::vector<std::string> files;
    for (std::size_t v = 0; v < c.widths.size(); ++v) {
        files.push_back(folder.file("view" + std::to_string(v) + ".jpg"));
        writeView(cut(int(v) * 500, c.widths[v]), files.back(), c.orientation);
    }
    Project kept(files, c.qualityAtLoad), reloaded(files);
    ASSERT_TRUE(kept.loaded);
    ASSERT_TRUE(reloaded.loaded);
    for (ImageEntry* entry : kept.panorama.images) {
        ASSERT_TRUE(entry->analysisCopy);
        EXPECT_FALSE(entry->loadedImage->hasMemory());
        if (c.orientation == 6) {
            EXPECT_GT(entry->loadedImage->width(), entry->loadedImage->height());
        }
    }
    for (ImageEntry* entry : reloaded.panorama.images) entry->analysisCopy.reset();
    reloaded.panorama.analyseImages();
    // Where every copy fits, the files are not read again: they may be gone.
    if (c.copiesUsed) {
        for (const std::string& file : files) std::filesystem::remove(file);
    }
    kept.panorama.analyseImages();
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const ImageEntry& a = *kept.panorama.images[i];
        EXPECT_FALSE(a.analysisCopy) << "the copy is freed by the analysis";
        EXPECT_FALSE(a.loadedImage->hasMemory());
        EXPECT_GT(a.keypoints.size(), 20);
        expectSameKeypoints(a.keypoints, reloaded.panorama.images[i]->keypoints);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, AnalysisCopy,
    ::testing::Values(CopyCase{"OneSize", {900, 900, 900}, 0, 1, true},
                      // The largest view sets the common scale; the copies of the others do not
                      // fit it, so those views are read again.
                      CopyCase{"MixedSizes", {900, 1200, 900}, 0, 1, false},
                      // Another quality analyses at another size: no copy fits.
                      CopyCase{"QualityChangedAfterLoad", {900, 900}, 0, 0, false},
                      // Below the analysis size the copy is the whole image.
                      CopyCase{"Small", {450, 450}, 0, 1, true},
                      // Turned upright by their EXIF orientation on load and on reload alike.
                      CopyCase{"Turned", {900, 900}, 6, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Same size, type and pixels, each tagged with its own document's profile (two documents' built-in
// profiles may differ in their creation time).
bool sameImage(const PanoImage* a, const PanoImage* b, const IccProfileBuffer& profileA,
               const IccProfileBuffer& profileB)
{
    const auto tagged = [](const PanoImage* image, const IccProfileBuffer& profile) {
        return image->profile.size() == profile.size() &&
               (profile.empty() ||
                std::memcmp(image->profile.data(), profile.data(), std::size_t(profile.size())) == 0);
    };
    if (!a || !b || a->width() != b->width() || a->height() != b->height() || a->pixelType() != b->pixelType() ||
        !tagged(a, profileA) || !tagged(b, profileB))
        return false;
    const std::size_t rowBytes = std::size_t(a->width()) * std::size_t(a->bytesPerPixel());
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->rowPointer(y), b->rowPointer(y), rowBytes) != 0) return false;
    return true;
}

struct ReductionCase
{
    const char* name;
    int orientation;
    std::vector<bool> unreadableProfile; // per view
    bool deep;                           // 16-bit PNG files in place of JPEG
};

class LoadReduction : public PhotoViews, public ::testing::WithParamInterface<ReductionCase>
{
};

// The working copies, thumbnails and analysis copies a load makes from the rows as they are
// decoded are the ones a load of the whole images makes, to the bit, with the same profiles and
// reload records; where the rows cannot stand as decoded (a turn, a profile the document
// converts), the image is loaded whole and the copies are still the same.
TEST_P(LoadReduction, GivesTheCopiesOfAWholeLoad)
{
    const ReductionCase c = GetParam();
    std::vector<std::string> files;
    for (std::size_t v = 0; v < c.unreadableProfile.size(); ++v) {
        if (c.deep) {
            files.push_back(folder.file("view" + std::to_string(v) + ".png"));
            cv::Mat deep;
            cut(int(v) * 500, 930).convertTo(deep, CV_16UC3, 257.0);
            ASSERT_TRUE(cv::imwrite(files.back(), deep));
            continue;
        }
        files.push_back(folder.file("view" + std::to_string(v) + ".jpg"));
        writeView(cut(int(v) * 500, 930), files.back(), c.orientation);
        if (c.unreadableProfile[v]) addUnreadableProfile(files.back());
    }
    // Working copies of a size that shows their pixels (the program's settings are not read here).
    const int previewSize = appSettings.previewSize;
    appSettings.previewSize = 200000;
    Project reduced(files), whole(files, 1, true);
    appSettings.previewSize = previewSize;
    ASSERT_TRUE(reduced.loaded);
    ASSERT_TRUE(whole.loaded);
    const IccProfileBuffer& profileA = reduced.panorama.colourContext->documentProfiles.profileBytes;
    const IccProfileBuffer& profileB = whole.panorama.colourContext->documentProfiles.profileBytes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const ImageEntry& a = *reduced.panorama.images[i];
        const ImageEntry& b = *whole.panorama.images[i];
        EXPECT_FALSE(a.loadedImage->hasMemory());
        EXPECT_EQ(a.loadedImage->width(), b.loadedImage->width());
        EXPECT_EQ(a.loadedImage->height(), b.loadedImage->height());
        EXPECT_EQ(a.loadedImage->pixelType(), b.loadedImage->pixelType());
        EXPECT_EQ(a.loadedImage->profile.size(), profileA.size());
        EXPECT_EQ(b.loadedImage->profile.size(), profileB.size());
        const CachedImageFile &ra = a.loadedImage->files.sourceCache, &rb = b.loadedImage->files.sourceCache;
        EXPECT_TRUE(ra.path == rb.path && ra.exifOrientation == rb.exifOrientation && ra.width == rb.width &&
                    ra.height == rb.height);
        EXPECT_GT(a.workingImage->width(), 500);
        EXPECT_TRUE(sameImage(a.workingImage.get(), b.workingImage.get(), profileA, profileB));
        EXPECT_TRUE(sameImage(a.thumbnail.get(), b.thumbnail.get(), profileA, profileB));
        ASSERT_TRUE(a.analysisCopy && b.analysisCopy);
        EXPECT_TRUE(sameImage(a.analysisCopy->image.get(), b.analysisCopy->image.get(), profileA, profileB));
        EXPECT_EQ(a.analysisCopy->cacheWidth, b.analysisCopy->cacheWidth);
    }
    EXPECT_EQ(profileA.size(), profileB.size());
}

INSTANTIATE_TEST_SUITE_P(
    Views, LoadReduction,
    ::testing::Values(ReductionCase{"Untagged", 0, {false, false, false}, false},
                      ReductionCase{"Turned", 6, {false, false}, false},
                      // Every file, the first included, carries the profile the document cannot
                      // take as it is: the decoded rows are converted, so the files are read again.
                      ReductionCase{"UnreadableProfiles", 0, {true, true}, false},
                      ReductionCase{"UnreadableProfileOfTheSecond", 0, {false, true, false}, false},
                      ReductionCase{"Deep", 0, {false, false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A load for a render that keeps the views' pixels, with working images at the views' own size:
// the working image is those pixels, so the view holds no second and third copy of them (one for
// the analysis, one for the render) from the load on: the file stands for them until the analysis
// reads them back (a batch load holds none). The analysis of the working pixels gives the
// keypoints of a reload, as the copy did; the render decodes the file again.
TEST_F(PhotoViews, WorkingImageAtTheLoadedSizeIsTheOnlyCopyOfAView)
{
    std::vector<std::string> files;
    // Above the analysis size (reduced for it) and below it (analysed as it is).
    const std::vector<int> widths{900, 450, 900};
    for (std::size_t v = 0; v < widths.size(); ++v) {
        files.push_back(folder.file("view" + std::to_string(v) + ".jpg"));
        writeView(cut(int(v) * 500, widths[v]), files.back(), 0);
    }
    const int previewSize = appSettings.previewSize;
    appSettings.previewSize = 1 << 22;
    Project whole(files, 1, true), reloaded(files);
    appSettings.previewSize = previewSize;
    ASSERT_TRUE(whole.loaded);
    ASSERT_TRUE(reloaded.loaded);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const ImageEntry& e = *whole.panorama.images[i];
        ASSERT_TRUE(e.workingImage);
        EXPECT_EQ(e.workingImage->width(), widths[i]);
        EXPECT_FALSE(e.workingImage->hasMemory());
        EXPECT_TRUE(e.loadedPixelsInWorking);
        EXPECT_FALSE(e.loadedImage->hasMemory());
        EXPECT_FALSE(e.loadedImage->hasKeptPixels());
        ASSERT_TRUE(e.analysisCopy);
        EXPECT_FALSE(e.analysisCopy->image);
    }
    for (ImageEntry* entry : reloaded.panorama.images) entry->analysisCopy.reset();
    reloaded.panorama.analyseImages();
    whole.panorama.analyseImages();
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(whole.panorama.images[i]->keypoints.size(), 20);
        expectSameKeypoints(whole.panorama.images[i]->keypoints, reloaded.panorama.images[i]->keypoints);
    }
}

// The match slots are the matching's scratch: once the pairs are made, the keypoints the
// registration goes on reading (positions and descriptors) hold none, and a keypoint without
// them is smaller than its four slots were (it held them inline before, from the analysis to
// the end of the job).
TEST_F(PhotoViews, MatchedKeypointsKeepNoMatchSlots)
{
    EXPECT_LT(sizeof(QMMatching::Keypoint), QMMatching::matchSlotCount * sizeof(QMMatching::MatchSlot));
    std::vector<std::string> files;
    for (int v = 0; v < 3; ++v) {
        files.push_back(folder.file("IMG_004" + std::to_string(v) + ".JPG"));
        writeView(cut(v * 400, 600), files.back(), 0);
    }
    Project project(files);
    ASSERT_TRUE(project.loaded);
    project.panorama.analyseImages();
    project.panorama.matchImages();
    int matched = 0;
    for (const auto& pair : project.panorama.matchGraph.pairs) matched += pair->matchCount();
    EXPECT_GT(matched, 50);
    for (const ImageEntry* entry : project.panorama.images) {
        ASSERT_GT(entry->keypoints.size(), 20);
        for (const auto& k : entry->keypoints.items) {
            ASSERT_FALSE(k->slots.held());
            ASSERT_TRUE(k->descriptor);
        }
    }
}

// What a view holds at each status line of an alignment: working images with pixels and
// keypoints, summed over the views.
struct HeldAtStatus
{
    int pixels = 0;
    long long keypoints = 0;
};

std::vector<HeldAtStatus>& heldAtStatus()
{
    static std::vector<HeldAtStatus> list;
    return list;
}

const PanoramaMultiRow*& watchedPanorama()
{
    static const PanoramaMultiRow* panorama = nullptr;
    return panorama;
}

// The same views loaded twice at their own size (as the batch's small views have them) for an
// alignment and render straight after: `lean` as the batch runs them, `kept` keeping every
// view's pixels as the window does.
struct LeanAndKept
{
    explicit LeanAndKept(const std::vector<std::string>& files)
        : previewSize(std::exchange(appSettings.previewSize, 1 << 22)), lean(files, 1, true), kept(files, 1, true)
    {
        appSettings.previewSize = previewSize;
        // Loaded as the batch loads (each view's pixels left in its file), then held as the
        // window holds them.
        kept.panorama.keepLoadedPixelsForRender = false;
        kept.loaded = kept.loaded && kept.panorama.reloadAllSourcePixels();
    }
    int previewSize;
    Project lean, kept;
};

// Both rows of both images, byte for byte.
bool samePixels(const PanoImage& a, const PanoImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.pixelType() != b.pixelType() || !a.hasMemory() ||
        !b.hasMemory())
        return false;
    const std::size_t bytes = std::size_t(a.width()) * std::size_t(a.bytesPerPixel());
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.pixelStorage().rows[y], b.pixelStorage().rows[y], bytes) != 0) return false;
    return true;
}

// An alignment for a render that follows straight on (the batch) reads nothing of the views
// between the matching and the exposure stage but the pairs and, when it refines them, the
// keypoints: the working pixels wait in their cache files meanwhile, and without a refinement the
// keypoints go once the pairs are made. The alignment comes out the same to the bit as one that
// kept both, and every view's pixels come back from its file as the other holds them.
TEST_F(PhotoViews, AlignmentForARenderHoldsNoPixelsOrKeypointsWhileRegistering)
{
    const std::vector<std::string> files = writeViews(50, 3, 400);
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* const previous = hostCallbacks;
    table.progressStatus = [](const char16_t*) {
        HeldAtStatus held;
        for (const ImageEntry* entry : watchedPanorama()->images) {
            held.pixels += entry->workingImage && entry->workingImage->hasMemory() ? 1 : 0;
            held.keypoints += entry->keypoints.size();
        }
        heldAtStatus().push_back(held);
    };
    for (const bool refine : {false, true}) {
        SCOPED_TRACE(refine ? "refined" : "not refined");
        LeanAndKept both(files);
        Project &lean = both.lean, &kept = both.kept;
        ASSERT_TRUE(lean.loaded);
        ASSERT_TRUE(kept.loaded);

        std::vector<HeldAtStatus> seen[2];
        int results[2];
        Project* projects[2] = {&lean, &kept};
        hostCallbacks = &table;
        for (int p = 0; p < 2; ++p) {
            PanoramaSettings& s = projects[p]->settings;
            // A long lens: the views, cut side by side from one photograph, then differ by
            // rotations.
            s.focalMode = 2;
            s.configuredFocalLength = 200.0;
            heldAtStatus().clear();
            watchedPanorama() = &projects[p]->panorama;
            results[p] = projects[p]->panorama.align(true, true, refine, false);
            seen[p] = heldAtStatus();
        }
        hostCallbacks = previous;
        ASSERT_EQ(results[0], alignOk) << lean.panorama.alignmentMessage;
        ASSERT_EQ(results[1], alignOk) << kept.panorama.alignmentMessage;

        // The lean alignment holds no working pixels when its analysis starts (the load left them
        // in their files), none beside the keypoints (the first status line with keypoints is
        // the matching's) and, unless it refines, neither keypoints nor pixels at the
        // registration's; the other holds every view's pixels throughout and the keypoints from
        // the analysis on.
        ASSERT_GE(seen[0].size(), 3u);
        EXPECT_EQ(seen[0].front().pixels, 0);
        const auto matching =
            std::find_if(seen[0].begin(), seen[0].end(), [](const HeldAtStatus& h) { return h.keypoints > 0; });
        ASSERT_NE(matching, seen[0].end());
        EXPECT_EQ(matching->pixels, 0);
        EXPECT_EQ(std::any_of(matching, seen[0].end(),
                              [](const HeldAtStatus& h) { return h.pixels == 0 && h.keypoints == 0; }),
                  !refine);
        ASSERT_GE(seen[1].size(), 3u);
        for (const HeldAtStatus& h : seen[1]) EXPECT_EQ(h.pixels, 3);
        EXPECT_GT(seen[1].back().keypoints, 60);
        ASSERT_EQ(lean.panorama.placedImages.size(), 3u);
        ASSERT_EQ(kept.panorama.placedImages.size(), 3u);
        ASSERT_TRUE(lean.panorama.reloadAllSourcePixels());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            const ImageEntry &a = *lean.panorama.images[i], &b = *kept.panorama.images[i];
            EXPECT_EQ(a.keypoints.size(), refine ? b.keypoints.size() : 0);
            EXPECT_GT(b.keypoints.size(), 20);
            EXPECT_TRUE(samePixels(*a.workingImage, *b.workingImage));
            for (const auto& [x, y] :
                 {std::pair{a.params.yaw, b.params.yaw}, std::pair{a.params.pitch, b.params.pitch},
                  std::pair{a.params.roll, b.params.roll}, std::pair{a.params.hfov, b.params.hfov}})
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " against " << y;
            ASSERT_TRUE(a.params.colourCorrection && b.params.colourCorrection);
            EXPECT_EQ(a.params.colourCorrection->exposure, b.params.colourCorrection->exposure);
        }
    }
}

int residentWorkingImages(const PanoramaMultiRow& panorama)
{
    int held = 0;
    for (const ImageEntry* entry : panorama.images) held += entry->workingImage && entry->workingImage->hasMemory() ? 1 : 0;
    return held;
}

int& mostResident()
{
    static int most = 0;
    return most;
}

// A batch load leaves every view's pixels in its file, and the analysis reads each back only
// while it analyses it: at no progress tick do more views hold pixels than the pool has threads.
// The exposure's reduced copies read each parked
// view back for its own copy alone, the same bytes as copies of resident views; a view that
// cannot be read back gets no copy and is named. Keypoints and copies come out bit for bit those
// of views held in memory. Twice as many views as threads, cut side by side from a photograph.
TEST_F(PhotoViews, BatchLoadAnalysisAndExposureCopiesHoldAViewOnlyWhileReadingIt)
{
    const int threads = std::max(poolMain.threadCount(), imageOperationPool().threadCount()) + 1;
    const int count = 2 * threads + 2;
    const std::vector<std::string> files = writeViews(200, count, std::min(30, 1300 / count));
    LeanAndKept both(files);
    Project &lean = both.lean, &kept = both.kept;
    ASSERT_TRUE(lean.loaded);
    ASSERT_TRUE(kept.loaded);
    EXPECT_EQ(residentWorkingImages(lean.panorama), 0);
    EXPECT_EQ(residentWorkingImages(kept.panorama), int(files.size()));

    HostCallbacks table = *hostCallbacks;
    HostCallbacks* const previous = hostCallbacks;
    table.progressFraction = [](double) {
        mostResident() = std::max(mostResident(), residentWorkingImages(*watchedPanorama()));
    };
    hostCallbacks = &table;
    watchedPanorama() = &lean.panorama;
    mostResident() = 0;
    lean.panorama.analyseImages(true);
    hostCallbacks = previous;
    EXPECT_LE(mostResident(), threads);
    EXPECT_EQ(residentWorkingImages(lean.panorama), 0);
    // The same analysis of the views in memory, which it parks as well; back for the copies.
    kept.panorama.analyseImages(true);
    ASSERT_TRUE(kept.panorama.reloadAllSourcePixels());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(kept.panorama.images[i]->keypoints.size(), 20);
        expectSameKeypoints(lean.panorama.images[i]->keypoints, kept.panorama.images[i]->keypoints);
    }

    // The copies as the exposure makes them; the reads back counted as they happen.
    std::atomic<int> reading{0}, mostReading{0};
    const int unreadable = 3;
    const auto readBack = [&](ImageEntry& entry) {
        const int now = reading.fetch_add(1) + 1;
        int most = mostReading.load();
        while (now > most && !mostReading.compare_exchange_weak(most, now)) {
        }
        const bool read = &entry != lean.panorama.images[unreadable] && lean.panorama.reloadPixelsOf(&entry);
        reading.fetch_sub(1);
        return read;
    };
    std::vector<std::unique_ptr<PanoImage>> savedLean, savedKept;
    std::vector<int> unread;
    swapInReducedCopies(lean.panorama.images, 0.25, nullptr, savedLean, {}, {}, readBack, &unread);
    swapInReducedCopies(kept.panorama.images, 0.25, nullptr, savedKept);
    EXPECT_EQ(unread, std::vector<int>{unreadable});
    EXPECT_LE(mostReading.load(), threads);
    EXPECT_EQ(residentWorkingImages(lean.panorama), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const PanoImage* copy = lean.panorama.images[i]->thumbnail.get();
        ASSERT_TRUE(kept.panorama.images[i]->thumbnail);
        if (int(i) == unreadable) {
            EXPECT_FALSE(copy);
            continue;
        }
        ASSERT_TRUE(copy);
        EXPECT_TRUE(samePixels(*copy, *kept.panorama.images[i]->thumbnail));
    }
}

// The pairs of two matchings, point for point and bit for bit, in the same order.
void expectSamePairs(const MatchGraph& a, const MatchGraph& b)
{
    ASSERT_EQ(a.pairs.size(), b.pairs.size());
    const auto same = [](const std::vector<ControlPoint>& x, const std::vector<ControlPoint>& y) {
        return x.size() == y.size() &&
               (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(ControlPoint)) == 0);
    };
    for (std::size_t p = 0; p < a.pairs.size(); ++p) {
        const ImagePair &x = *a.pairs[p], &y = *b.pairs[p];
        SCOPED_TRACE(::testing::Message() << "pair " << x.imageA << "-" << x.imageB);
        EXPECT_EQ(y.imageA, x.imageA);
        EXPECT_EQ(y.imageB, x.imageB);
        EXPECT_TRUE(same(x.matches, y.matches));
        EXPECT_TRUE(same(x.points, y.points));
    }
    ASSERT_EQ(a.components.size(), b.components.size());
    for (std::size_t c = 0; c < a.components.size(); ++c) {
        ASSERT_EQ(a.components[c].pairs.size(), b.components[c].pairs.size());
        for (std::size_t p = 0; p < a.components[c].pairs.size(); ++p) {
            EXPECT_EQ(a.components[c].pairs[p]->imageA, b.components[c].pairs[p]->imageA);
            EXPECT_EQ(a.components[c].pairs[p]->imageB, b.components[c].pairs[p]->imageB);
        }
    }
}

// A batch alignment of a grid analyses and matches its rows in one pass, giving each view's
// keypoints up once its pairs are made, where the two steps hold every view's from the analysis
// to the end of the matching: the pairs come out the same, point for point and in the same
// order, and so does the alignment from them. Twelve rows of four views cut from a photograph,
// each half the next one's width and a third of its height apart.
TEST_F(PhotoViews, GridRowsAnalysedAndMatchedInOnePassGiveTheTwoStepsPairs)
{
    constexpr int rows = 12, columns = 4;
    std::vector<std::string> files;
    for (int v = 0; v < rows * columns; ++v) {
        files.push_back(folder.file("IMG_" + std::to_string(10000 + 101 + v).substr(1) + ".JPG"));
        cv::Mat view;
        cv::resize(photo(cv::Rect(200 * (v % columns), 100 * (v / columns), 400, 300)), view, cv::Size(200, 150), 0, 0,
                   cv::INTER_AREA);
        writeView(view, files.back(), 0);
    }
    const auto onGrid = [](Project& project, bool inOnePass) {
        PanoramaMultiRow& pano = project.panorama;
        project.settings.focalMode = 2;
        project.settings.configuredFocalLength = 200.0;
        pano.matchInGridOrder = inOnePass;
        pano.gridAlign.enabled = true;
        pano.gridAlign.rows = rows;
        pano.gridAlign.columns = columns;
        pano.placeImagesInGrid();
    };
    {
        LeanAndKept both(files);
        Project &pass = both.lean, &steps = both.kept;
        steps.panorama.keepLoadedPixelsForRender = true;
        ASSERT_TRUE(pass.loaded);
        ASSERT_TRUE(steps.loaded);
        onGrid(pass, true);
        onGrid(steps, true);
        ASSERT_TRUE(pass.panorama.analyseAndMatchInGridOrder());
        steps.panorama.analyseImages(true);
        steps.panorama.matchImages(true);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(pass.panorama.images[i]->keypoints.size(), 0) << i;
            EXPECT_GT(steps.panorama.images[i]->keypoints.size(), 20) << i;
        }
        ASSERT_EQ(pass.panorama.matchGraph.components.size(), 1u);
        EXPECT_GE(pass.panorama.matchGraph.components.front().pairs.size(), std::size_t(rows * (columns - 1)));
        expectSamePairs(pass.panorama.matchGraph, steps.panorama.matchGraph);
    }
    LeanAndKept both(files);
    Project &pass = both.lean, &steps = both.kept;
    steps.panorama.keepLoadedPixelsForRender = true;
    onGrid(pass, true);
    onGrid(steps, false);
    ASSERT_EQ(pass.panorama.align(true, true, false, false), alignOk) << pass.panorama.alignmentMessage;
    ASSERT_EQ(steps.panorama.align(true, true, false, false), alignOk) << steps.panorama.alignmentMessage;
    expectSamePairs(pass.panorama.matchGraph, steps.panorama.matchGraph);
    ASSERT_EQ(pass.panorama.placedImages.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const ImageParams &a = pass.panorama.images[i]->params, &b = steps.panorama.images[i]->params;
        for (const auto& [x, y] : {std::pair{a.yaw, b.yaw}, std::pair{a.pitch, b.pitch}, std::pair{a.roll, b.roll},
                                   std::pair{a.hfov, b.hfov}})
            EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " against " << y;
    }
}

// The most working images with pixels at any status line or progress tick of the seam stage.
int& mostHeldWhileSeaming()
{
    static int most = 0;
    return most;
}

void countHeldWhileSeaming(bool seaming)
{
    if (!seaming) return;
    int held = 0;
    for (const ImageEntry* entry : watchedPanorama()->images)
        held += entry->workingImage && entry->workingImage->hasMemory() ? 1 : 0;
    mostHeldWhileSeaming() = std::max(mostHeldWhileSeaming(), held);
}

bool& seaming()
{
    static bool on = false;
    return on;
}

// A render straight after the alignment (the batch) reads each view's working pixels back from
// its cache file only while its own group's seam layer, or its own image on the quality canvas,
// is drawn: never all five views at once, where a run that keeps them holds every one from the
// first seam to the last. Its seam masks wait for the blend in their swap files, however small.
// The panorama comes out the same to the bit.
TEST_F(PhotoViews, RenderAfterAlignmentHoldsAViewsPixelsOnlyWhileDrawingIt)
{
    const std::vector<std::string> files = writeViews(60, 5, 340);
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* const previous = hostCallbacks;
    table.progressStatus = [](const char16_t* text) {
        seaming() = text && std::u16string(text) == u"\u00dcberblenden/Rendern (1/2)...";
        countHeldWhileSeaming(seaming());
    };
    table.progressFraction = [](double) { countHeldWhileSeaming(seaming()); };

    LeanAndKept both(files);
    Project &lean = both.lean, &kept = both.kept;
    ASSERT_TRUE(lean.loaded);
    ASSERT_TRUE(kept.loaded);
    lean.panorama.parkedMaskBytes = 0;
    Project* projects[2] = {&lean, &kept};
    int most[2] = {0, 0};
    hostCallbacks = &table;
    for (int p = 0; p < 2; ++p) {
        PanoramaSettings& s = projects[p]->settings;
        s.focalMode = 2;
        s.configuredFocalLength = 200.0;
        s.adaptiveBlending = true;
        s.measureQuality = true;
        watchedPanorama() = &projects[p]->panorama;
        const int aligned = projects[p]->panorama.align(true, true, false, false);
        EXPECT_EQ(aligned, alignOk) << projects[p]->panorama.alignmentMessage;
        mostHeldWhileSeaming() = 0;
        seaming() = false;
        EXPECT_TRUE(projects[p]->panorama.createResultImage());
        seaming() = false;
        most[p] = mostHeldWhileSeaming();
    }
    hostCallbacks = previous;
    ASSERT_EQ(lean.panorama.placedImages.size(), 5u);
    ASSERT_EQ(kept.panorama.placedImages.size(), 5u);

    EXPECT_EQ(most[1], 5);
    // At most one group's views for the seams (two here) and one more for the canvas drawn beside them.
    EXPECT_LE(most[0], 3);

    ASSERT_TRUE(lean.panorama.resultImage && kept.panorama.resultImage);
    const QMRenderer::StreamImage &a = *lean.panorama.resultImage, &b = *kept.panorama.resultImage;
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    ASSERT_EQ(a.pixelType(), b.pixelType());
    const std::size_t rowBytes = std::size_t(a.width()) * std::size_t(bytesPerPixel(a.pixelType()));
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        QMRenderer::RowPin pa(const_cast<QMRenderer::StreamImage&>(a), y, true, currentWorkerIndex());
        QMRenderer::RowPin pb(const_cast<QMRenderer::StreamImage&>(b), y, true, currentWorkerIndex());
        differing += std::memcmp(pa.data(), pb.data(), rowBytes) != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    ASSERT_TRUE(lean.panorama.renderQuality && kept.panorama.renderQuality);
    EXPECT_EQ(lean.panorama.renderQuality->overlaps.size(), kept.panorama.renderQuality->overlaps.size());
    EXPECT_EQ(lean.panorama.renderQuality->seams.size(), kept.panorama.renderQuality->seams.size());
}

// An image replaced by another file (here: new pixels under the same name, which the copy's record
// alone cannot tell apart) is analysed from its new pixels, even after they were released again.
TEST_F(PhotoViews, ReplacedImageIsAnalysedFromItsNewPixels)
{
    const std::string first = folder.file("first.jpg"), second = folder.file("second.jpg");
    writeView(cut(0, 900), first, 0);
    writeView(cut(600, 900), second, 0);
    Project project({first, second});
    ASSERT_TRUE(project.loaded);
    ASSERT_TRUE(project.panorama.images[0]->analysisCopy);

    writeView(cut(1300, 900), first, 0);
    project.panorama.images[0]->selected = true;
    std::vector<std::u16string> replacement{utf8ToWide(first)};
    ASSERT_EQ(project.panorama.replaceImages(replacement), 1);
    EXPECT_FALSE(project.panorama.images[0]->analysisCopy);
    project.panorama.releaseImagePixels(0);
    project.panorama.analyseImages();

    Project fresh({first, second});
    ASSERT_TRUE(fresh.loaded);
    fresh.panorama.analyseImages();
    EXPECT_GT(project.panorama.images[0]->keypoints.size(), 20);
    expectSameKeypoints(project.panorama.images[0]->keypoints, fresh.panorama.images[0]->keypoints);
    expectSameKeypoints(project.panorama.images[1]->keypoints, fresh.panorama.images[1]->keypoints);
}

} // namespace
} // namespace norv

#endif
