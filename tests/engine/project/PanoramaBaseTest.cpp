/*
 * Tests what the panorama kinds share, through a minimal concrete kind: loading images, replacing,
 * turning, resetting and reloading them, laying them out on a canvas, caching copies in a
 * temporary folder, and deriving settings from pixels and metadata. TestPanorama owns the records
 * its base points to and makes the working copies. Tests that load image files use the
 * PanoramaLoad fixture, which supplies the format registry, collected messages and a scratch
 * folder. Host callbacks and settings are process globals, so a test that changes one puts the old
 * value back. Several metadata tests compare against exiftool and skip without it.
 */
#include "engine/project/PanoramaBase.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/BitMask.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/InertPanorama.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace norv {
namespace {

using test::plainImage;
using test::someMask;

using test::ErrorMessages;
using test::RegistryScope;

// The document's records, built before the panorama that points to them.
struct DocumentRecords
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// The least a panorama kind must add: a working copy at the project's working scale.
class TestPanorama : public DocumentRecords, public InertPanorama
{
public:
    // Bases are constructed in the order they are listed, so DocumentRecords must stay first: the
    // three addresses passed here then refer to finished objects. Were they members of this class,
    // they would be built after the base that receives them. Destruction runs the other way, so
    // the records outlive InertPanorama. The kind is set in the body, after the base has been
    // built.
    TestPanorama(int kind = 2) : InertPanorama(u"test", 7, &ownState, &ownSettings, &ownGeo) { projectKind = kind; }

    // Turns the loaded pixels before the working copy is made from them, so the copy inherits the
    // upright orientation. In the other order the two images would differ in width and height for
    // a quarter turn.
    void prepareLoadedImage(ImageEntry* entry, bool applyExifOrientation, bool) override
    {
        // Zero stands for no orientation. EXIF value 1 means already upright, so only values above
        // 1 cause a turn, and a file without EXIF data skips the whole condition before anything
        // is dereferenced.
        int orientation = 0;
        if (applyExifOrientation && entry->metadata.exif && entry->metadata.exif->orientation(orientation) &&
            orientation > 1)
            norv::applyExifOrientation(*entry->loadedImage, orientation);
        // Every image is prepared against the profile settled before preparation began.
        profileSettledWhenPrepared = profileSettledWhenPrepared && state->colourProfileAdopted;
        // The scale depends on the kind: 2 reads the multi-row setting, the others the single-row
        // one. The settings must therefore hold the final scale before the first image is
        // prepared.
        entry->makeWorkingCopy(projectKind == 2 ? settings->multiRowWorkingScale : settings->singleRowWorkingScale,
                               &colourContext->converter);
    }

    // Atomic because images may be prepared on more than one pool thread at once. It starts true,
    // so a load that prepares no image leaves it true.
    std::atomic<bool> profileSettledWhenPrepared{true};
};

// A pool of two workers that starts the highest index first: a load whose bodies wait for image
// 0 to settle the profile never finishes on it.
void reverseOrderTwoWorkers(int count, int, const std::function<void(int)>& body)
{
    // fetch_sub returns the value before the subtraction, so each index goes to exactly one
    // worker. With count 3 the workers draw 2, 1 and 0 between them, then -1 and -2 end the two
    // loops. A count of 0 starts at -1 and runs no body.
    std::atomic<int> next{count - 1};
    auto worker = [&] {
        for (int i = next.fetch_sub(1); i >= 0; i = next.fetch_sub(1)) body(i);
    };
    // Both threads use the counter and the body by reference, so both must be joined before this
    // function returns. The caller can also rely on all bodies having finished by then.
    std::thread a(worker), b(worker);
    a.join();
    b.join();
}

// Writes a JPEG of w x h whose grey level tells its number.
std::string writeJpeg(const ScratchFolder& dir, const std::string& name, int w, int h, int level)
{
    // The level is narrowed to one byte per channel, so callers pass 0 to 255. Equal red, green
    // and blue keep the picture grey, which lets a test recognise an image by a single channel.
    PanoImage image(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.rowAs<PixelRgba8>(y)[x] = {std::uint8_t(level), std::uint8_t(level), std::uint8_t(level), 0};
    const std::string path = dir.file(name);
    // ASSERT_TRUE may only be used in a function returning void, so a failed write is recorded
    // here and the path is returned all the same.
    EXPECT_TRUE(saveJpeg(image, path, 95));
    return path;
}

// Pins the state right after construction, before any load: the document number and name passed by
// TestPanorama have arrived, the lists are empty, and only the first of the two hotspot lists
// exists.
TEST(PanoramaBase, StartsEmptyWithOneHotspotListAndAShownGraphicsList)
{
    TestPanorama p(0);
    // The hotspot list is set up: not started, and the animation strips are reachable.
    EXPECT_EQ(p.hotspots->lastTick, -1.0);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/anims/BMPS/animations/1x/rings.png")));
    EXPECT_EQ(p.state->documentId, 7);
    EXPECT_EQ(p.projectName, u"test");
    EXPECT_TRUE(p.images.empty());
    EXPECT_EQ(p.extent.panMax, 0.0);
    // An assertion that ends the test, because the next two lines dereference the pointer.
    ASSERT_TRUE(p.graphics);
    EXPECT_EQ(p.graphics->selectedIndex, -1);
    EXPECT_TRUE(p.graphics->shown);
    EXPECT_TRUE(p.hotspots);
    EXPECT_FALSE(p.secondHotspots);
    // The panorama is a local variable here, so its 64-byte alignment has to come from the type
    // itself and not from a special allocation.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&p) % 64, 0u);
}

TEST(PanoramaBase, ProjectionFollowsKindAndSettings)
{
    struct Case
    {
        int kind;
        bool spherical;
        int cylindrical;
        int code;
    };
    // The spherical flag alone does not decide the code. Kind 2 expects 2 with the flag set and 4
    // without it, while the kind 0 rows expect 4 with it set and 2 without. Kind 1 has a code of
    // its own, 512.
    const Case cases[] = {{2, true, 1, 2}, {2, false, 0, 4}, {1, true, 1, 512}, {0, true, 0, 4}, {0, false, 1, 2}};
    for (const Case& c : cases) {
        TestPanorama p(c.kind);
        p.settings->spherical = c.spherical;
        p.settings->multiRowCylindrical = c.cylindrical;
        EXPECT_EQ(p.projectionCode(), c.code) << c.kind;
    }
}

TEST(PanoramaBase, CanvasLaysTheWorkingImagesOutAsAStrip)
{
    // The callback is a lambda without captures, which can reach local variables only if they are
    // static.
    static int refreshes = 0;
    // A copy of the installed table keeps the other callbacks working; only the one under test is
    // exchanged.
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* previous = hostCallbacks;
    table.refreshOverview = [] { ++refreshes; };
    hostCallbacks = &table;
    {
        // The inner scope destroys the panorama while the substitute table is still installed. The
        // old table comes back only after that.
        TestPanorama p(0);
        int size[2];
        // Cleared after construction, so that the count covers canvasSize alone.
        refreshes = 0;
        p.canvasSize(size);
        EXPECT_EQ(size[0], 0);
        EXPECT_EQ(refreshes, 0); // unchanged from (0, 0)
        // Each overlap and shift is relative to the image before it, so the first image has none
        // of either. The shifts add up along the strip.
        const int overlaps[] = {0, 20, 30};
        const int offsets[] = {0, 5, -12};
        for (int i = 0; i < 3; ++i) {
            auto* entry = new ImageEntry;
            entry->workingImage = plainImage(100, 40);
            entry->workingImage->placement.overlap = overlaps[i];
            entry->workingImage->placement.verticalShift = offsets[i];
            insertImageEntry(p.images, entry, i);
        }
        p.canvasSize(size);
        // Each image starts where the previous one ends, less its own overlap: 0, then 0 + 100 -
        // 20 = 80, then 80 + 100 - 30 = 150. The last one ends at 150 + 100 = 250.
        EXPECT_EQ(size[0], 250);
        // y: 0, 5, then -7, so everything moves down by 7: 7, 12, 0.
        EXPECT_EQ(size[1], 12 + 40);
        // The call also writes the positions back into each working image, not only the total
        // size.
        const int stripX[] = {0, 80, 150}, stripY[] = {7, 12, 0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.images[i]->workingImage->placement.stripX, stripX[i]) << i;
            EXPECT_EQ(p.images[i]->workingImage->placement.stripY, stripY[i]) << i;
        }
        // The size changed once, from (0, 0) to (250, 52), so the overview is refreshed once and
        // not per image.
        EXPECT_EQ(refreshes, 1);
    }
    hostCallbacks = previous;
}

TEST(PanoramaBase, FindsTheNthImageOfAGroup)
{
    TestPanorama p;
    const int groups[] = {0, 1, 1, 0, 1};
    for (int g : groups) {
        auto* e = new ImageEntry;
        e->group = g;
        // Position 99 lies past the end of the list, where the insertion appends. The indices
        // checked below depend on the entries standing in the order of the array.
        insertImageEntry(p.images, e, 99);
    }
    // Counting starts at 0 within the group. Group 1 sits at indices 1, 2 and 4, so its member 0
    // is image 1 and its member 2 is image 4. Group 0 sits at 0 and 3.
    EXPECT_EQ(p.findNthInGroup(1, 0), 1);
    EXPECT_EQ(p.findNthInGroup(1, 2), 4);
    EXPECT_EQ(p.findNthInGroup(0, 1), 3);
    // -1 answers both a number past the last member and a group that has no members.
    EXPECT_EQ(p.findNthInGroup(1, 3), -1);
    EXPECT_EQ(p.findNthInGroup(2, 0), -1);
}

// Shared ground for tests that read image files. A panorama local to a test body is destroyed
// before these members, so the registry, the message collector and the folder are still there
// while it cleans up.
class PanoramaLoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all, so the bodies can take the
        // image formats for granted.
        if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    }
    // Members are destroyed in reverse order of declaration, so as the first one the registry
    // scope ends last.
    RegistryScope registry;
    ErrorMessages messages;
    ScratchFolder dir;
};

// Runs the load on the least favourable schedule: image 6 starts first and image 0, whose profile
// the others are prepared against, last. The result must still have the order of the paths.
TEST_F(PanoramaLoad, TwoWorkersStartingAtTheEndLoadEveryImageInPathOrder)
{
    std::vector<std::u16string> paths;
    for (int i = 0; i < 7; ++i)
        paths.push_back(utf8ToWide(writeJpeg(dir, "img" + std::to_string(i) + ".jpg", 24 + i, 16, 20 + 30 * i)));
    TestPanorama p;
    // The loop has to be exchanged before loadImages, which hands its per-image work to it.
    p.imageLoop = reverseOrderTwoWorkers;
    EXPECT_TRUE(p.loadImages(paths, false, nullptr, 0, false));
    ASSERT_EQ(p.images.size(), paths.size());
    // The widths run from 24 to 30, one per file, so an image stored in the wrong place shows up
    // as a wrong width.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(p.images[i]->loadedImage->width(), 24 + int(i));
        // A single reference means that the load has let go of the entries and only the list still
        // holds them.
        EXPECT_EQ(p.images[i]->refCount.load(), 1);
        EXPECT_TRUE(p.images[i]->workingImage);
        EXPECT_TRUE(p.images[i]->thumbnail);
    }
    EXPECT_TRUE(p.profileSettledWhenPrepared);
    EXPECT_TRUE(p.state->colourProfileAdopted);
    EXPECT_EQ(p.state->stage, 1);
    EXPECT_TRUE(p.state->modified);
    EXPECT_TRUE(messages.texts().empty());
}

// Puts each kind of unusable file at the front or in the middle of three paths and checks what
// remains, how many messages appear and their exact text.
TEST_F(PanoramaLoad, TheFirstUnusableFileStopsTheLoadWithOneMessage)
{
    const std::string good = writeJpeg(dir, "good.jpg", 20, 10, 100);
    // Opening a FIFO for reading normally blocks until a writer opens the other end. The loader
    // must therefore notice that this is no regular file before it reads, or the test would hang.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.jpg"));
    writeBytes(dir.file("noise.jpg"), "not an image at all");
    struct Case
    {
        const char* name;
        std::string bad;
        const char16_t* text;
    };
    // The texts are the message templates as the user sees them, with %ls in the place of the
    // path. Each row pairs a cause with its own template.
    const Case cases[] = {
        {"missing", dir.file("none.jpg"), u"Datei %ls nicht gefunden!"},
        // There, but not a file that can be read: not called missing.
        {"fifo", dir.file("pipe.jpg"), u"Fehler beim Laden von %ls !"},
        {"folder", dir.file("folder.jpg"), u"Fehler beim Laden von %ls !"},
        {"unknown format", dir.file("noise.jpg"), u"Unbekanntes Bildformat in Datei %ls !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool badFirst : {true, false}) {
            // The collector belongs to the fixture and lives through all rounds, so it is emptied
            // before each one.
            messages.texts().clear();
            TestPanorama p;
            // In this order the good file at index 2 is started before the bad one at index 0 or
            // 1. Its image must not be kept even though its loading may already be done.
            p.imageLoop = reverseOrderTwoWorkers;
            std::vector<std::u16string> paths = {utf8ToWide(good), utf8ToWide(c.bad), utf8ToWide(good)};
            if (badFirst) std::swap(paths[0], paths[1]);
            EXPECT_FALSE(p.loadImages(paths, false, nullptr, 0, false));
            // Images before the failure are added; the rest are not.
            EXPECT_EQ(p.images.size(), badFirst ? 0u : 1u);
            ASSERT_EQ(messages.texts().size(), 1u);
            // The expected text is built by putting the path of the bad file where the template
            // has its placeholder.
            std::u16string expected(c.text);
            expected.replace(expected.find(u"%ls"), 3, utf8ToWide(c.bad));
            EXPECT_EQ(messages.texts()[0], expected);
        }
    }
    // Quiet loads report nothing.
    messages.texts().clear();
    TestPanorama p;
    // The last argument silences the message only; the failure still comes back as the return
    // value.
    EXPECT_FALSE(p.loadImages({utf8ToWide(dir.file("none.jpg"))}, false, nullptr, 0, true));
    EXPECT_TRUE(messages.texts().empty());
}

// An empty list counts as a successful load and still moves the project to stage 1. At stage 2 a
// load is refused and adds nothing, even though the file is good.
TEST_F(PanoramaLoad, StageAndEmptyListsFollowTheRules)
{
    TestPanorama p;
    EXPECT_TRUE(p.loadImages({}, false, nullptr, 0, false));
    EXPECT_EQ(p.state->stage, 1);
    p.state->stage = 2;
    EXPECT_FALSE(p.loadImages({utf8ToWide(writeJpeg(dir, "a.jpg", 8, 8, 10))}, false, nullptr, 0, false));
    EXPECT_TRUE(p.images.empty());
}

TEST_F(PanoramaLoad, WorkingScalesComeFromTheFirstImage)
{
    // The first file has 1200 x 1000 = 1.2 million pixels, the second 600 x 400 = 0.24 million.
    const std::u16string big = utf8ToWide(writeJpeg(dir, "big.jpg", 1200, 1000, 90));
    const std::u16string small = utf8ToWide(writeJpeg(dir, "small.jpg", 600, 400, 90));
    {
        // Single-row with a 1-megapixel limit: 1.2 MP images are scaled by 1 / sqrt(1.2).
        TestPanorama p(0);
        ASSERT_TRUE(p.loadImages({big}, false, nullptr, 1, false));
        EXPECT_NEAR(p.settings->singleRowWorkingScale, 1.0 / std::sqrt(1.2), 1e-12);
        EXPECT_EQ(p.settings->maxMegapixels, 1);
        // The width is rounded to the nearest pixel: 1200 / 1.0954 is about 1095.45, and adding
        // 0.5 before the cut gives 1095.
        EXPECT_EQ(p.images[0]->workingImage->width(), int(1200 / std::sqrt(1.2) + 0.5));
        // A second load keeps the scale of the first.
        ASSERT_TRUE(p.loadImages({small}, false, nullptr, 5, false));
        // Neither the smaller image nor its higher limit of 5 may move the scale. Otherwise the
        // working copies of one project would come in different scales.
        EXPECT_NEAR(p.settings->singleRowWorkingScale, 1.0 / std::sqrt(1.2), 1e-12);
    }
    const int previousPreview = appSettings.previewSize;
    struct Case
    {
        int preview;
        double scale;
    };
    // The multi-row scale is the root of preview pixels over image pixels, and it never enlarges
    // here. For 240000 pixels, 60000 gives sqrt(0.25) = 0.5, while 1000000 would give about 2.04
    // and is held at 1.
    for (const Case c : {Case{60000, 0.5}, Case{1000000, 1.0}}) {
        appSettings.previewSize = c.preview;
        TestPanorama p(2);
        ASSERT_TRUE(p.loadImages({small}, false, nullptr, 0, false));
        EXPECT_DOUBLE_EQ(p.settings->multiRowWorkingScale, c.scale);
    }
    // The preview size is a process-wide setting, so later tests would inherit the last value of
    // the loop.
    appSettings.previewSize = previousPreview;
}

// Only the middle image is selected, and the images are not square, so a turn is visible in the
// width.
TEST(PanoramaBase, TurnsOnlyWhatItMayAndKeepsOtherMasks)
{
    TestPanorama p;
    for (int i = 0; i < 3; ++i) {
        auto* e = new ImageEntry;
        e->workingImage = plainImage(30, 10);
        e->thumbnail = plainImage(15, 5);
        e->mask.setBitMask(someMask());
        e->selected = i == 1;
        insertImageEntry(p.images, e, i);
    }
    // A refused angle touches nothing.
    EXPECT_FALSE(p.rotateImages(45, false));
    for (ImageEntry* e : p.images) {
        EXPECT_TRUE(e->mask.bitMask());
        EXPECT_EQ(e->workingImage->width(), 30);
    }
    // With true as second argument only selected images turn. A quarter turn swaps the sides: the
    // 30 x 10 working image becomes 10 wide and the 15 x 5 thumbnail 5 wide.
    EXPECT_TRUE(p.rotateImages(90, true));
    for (int i = 0; i < 3; ++i) {
        const ImageEntry* e = p.images[std::size_t(i)];
        const bool turned = i == 1;
        EXPECT_EQ(e->workingImage->width(), turned ? 10 : 30);
        EXPECT_EQ(e->thumbnail->width(), turned ? 5 : 15);
        // A turned image loses its bit mask, while the others keep theirs.
        EXPECT_EQ(bool(e->mask.bitMask()), !turned);
        // The turn is recorded as one edit, on the turned image alone.
        EXPECT_EQ(e->edits.size(), turned ? 1u : 0u);
    }
    p.state->stage = 2;
    // The angle is valid here; the stage is what makes the call fail.
    EXPECT_FALSE(p.rotateImages(90, false));
}

TEST(PanoramaBase, ScalesTheResultToPositiveSizesOnly)
{
    TestPanorama p;
    EXPECT_FALSE(p.scaleResult(10, 10)); // no result yet
    p.resultImage = std::make_unique<QMRenderer::StreamImage>(40, 20, PixelType::RgbaHalf);
    // Covers zero and negative values, and a bad height next to a good width, so both sides must
    // be checked.
    for (auto [w, h] : {std::pair{0, 10}, std::pair{-3, 10}, std::pair{10, -1}})
        EXPECT_FALSE(p.scaleResult(w, h));
    // Asking for the present size succeeds but records no operation. Only a real change, as from
    // 40 x 20 to 20 x 10, is added to the list.
    EXPECT_TRUE(p.scaleResult(40, 20));
    EXPECT_EQ(p.resultOperations.size(), 0u);
    EXPECT_TRUE(p.scaleResult(20, 10));
    EXPECT_EQ(p.resultImage->width(), 20);
    EXPECT_EQ(p.resultImage->height(), 10);
    EXPECT_EQ(p.resultOperations.size(), 1u);
}

TEST(PanoramaBase, CachesArePrivateExclusiveAndGoWithThePanorama)
{
    ScratchFolder dir;
    // Static so that the capture-free callback can reach it. The string must also outlive the
    // returned pointer, since c_str() points into it.
    static std::u16string folder;
    folder = utf8ToWide(dir.path);
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* previous = hostCallbacks;
    table.tempFolder = [] { return folder.c_str(); };
    // The failing cache call further down may report an error, and the box must not wait for a
    // user.
    table.showCritical = [](const char16_t*, const char16_t*) { return hostButtonOk; };
    hostCallbacks = &table;
    const std::string source = dir.file("source.jpg");
    writeBytes(source, "a source file is never deleted");
    std::string cache0, cache1;
    {
        // The cache files go away with the panorama, so this scope ends before the checks on the
        // deleted files.
        TestPanorama p;
        for (int i = 0; i < 2; ++i) {
            auto* e = new ImageEntry;
            e->workingImage = plainImage(6, 4);
            // Both images name the same source file, which makes its survival at the end a real
            // check.
            e->workingImage->files.source.path = utf8ToWide(source);
            insertImageEntry(p.images, e, i);
        }
        ASSERT_TRUE(p.cacheWorkingImages(u"pan_test_", false));
        cache0 = wideToUtf8(p.images[0]->workingImage->files.sourceCache.path);
        cache1 = wideToUtf8(p.images[1]->workingImage->files.sourceCache.path);
        // Each copy is named once in the process: the image's place, then a number of its own.
        EXPECT_EQ(cache0.rfind(dir.file("pan_test_0_"), 0), 0u) << cache0;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the path begins with this prefix.
        EXPECT_EQ(cache1.rfind(dir.file("pan_test_1_"), 0), 0u) << cache1;
        EXPECT_NE(cache0, cache1);
        struct stat info;
        ASSERT_EQ(::stat(cache0.c_str(), &info), 0);
        // Read and write for the owner and nothing for others, so the copy of a user's picture
        // stays private in a shared temporary folder.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // This flag tells a copy made by the program from the user's own file.
        EXPECT_FALSE(p.images[0]->workingImage->files.sourceCache.isSourceFile);
        EXPECT_EQ(p.images[0]->workingImage->files.sourceCache.width, 6);
        // A name someone planted (here a link) is never written through: links at every name the
        // next copies of this process can take.
        for (int n = 0; n < 64; ++n)
            std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("pan_other_0_" + std::to_string(n) + ".bmp"));
        EXPECT_FALSE(p.cacheWorkingImages(u"pan_other_", true));
        // The links point to a file that does not exist, so writing through one of them would have
        // created it. Its absence shows that the name was refused, not followed.
        EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
    }
    EXPECT_FALSE(std::filesystem::exists(cache0));
    EXPECT_FALSE(std::filesystem::exists(cache1));
    // Cleaning up removes the cached copies only; the source named by both images stays.
    EXPECT_TRUE(std::filesystem::exists(source));
    hostCallbacks = previous;
}


// Checks accepted and refused texts against milliseconds since the start of 1970, with no time
// zone applied.
TEST(ExifDate, ParsesCaptureTimesAsUtc)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::int64_t ms;
    };
    // The leap day lies 18321 days after the epoch: 18321 x 86400 + 45296 seconds gives
    // 1582979696000 ms. Times before 1970 are valid and negative. A month of 13, dashes in the
    // date, a missing time and a blank date are refused.
    const Case cases[] = {
        {"1970:01:01 00:00:00", true, 0},
        {"2020:02:29 12:34:56", true, 1582979696000},
        {"1969:12:31 23:59:59", true, -1000},
        {"2020:13:01 00:00:00", false, 0},
        {"2020-01-01 00:00:00", false, 0},
        {"2020:01:01", false, 0},
        {"    :  :     :  :  ", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting value is not 0, so a parser that reports success without writing a result
        // fails the epoch row.
        std::int64_t ms = 7;
        EXPECT_EQ(parseExifDateTime(c.text, ms), c.ok);
        // After a refused text the output is left unchecked, so callers should look at the return
        // value first.
        if (c.ok) {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

// Replacement pairs the selected images, in list order, with the given paths. Image 0 is never
// selected here.
TEST_F(PanoramaLoad, ReplacesSelectedImagesInOrderAndStopsOnASizeMismatch)
{
    std::vector<std::u16string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(utf8ToWide(writeJpeg(dir, "p" + std::to_string(i) + ".jpg", 20, 10, 40)));
    TestPanorama p(0);
    ASSERT_TRUE(p.loadImages(paths, false, nullptr, 0, false));
    p.images[1]->selected = p.images[2]->selected = true;
    // A keypoint belongs to the old pixels. It is added so that the test can see it discarded
    // along with them.
    p.images[1]->keypoints.append(std::make_unique<QMMatching::Keypoint>());

    // Fewer paths than selected images: only the first selected image is replaced.
    std::vector<std::u16string> one = {utf8ToWide(writeJpeg(dir, "new.jpg", 20, 10, 200))};
    // One path for two selected images: the pairing ends with the shorter list, and the result is
    // 1.
    EXPECT_EQ(p.replaceImages(one), 1);
    EXPECT_EQ(p.images[1]->loadedImage->files.source.path, one[0]);
    EXPECT_EQ(p.images[1]->workingImage->files.source.path, one[0]);
    // JPEG is lossy, so wide limits are used instead of exact levels: the new picture was written
    // at 200, the old ones at 40.
    EXPECT_GT(p.images[1]->workingImage->rowAs<PixelRgba8>(0)[0].g, 150);
    EXPECT_LT(p.images[2]->workingImage->rowAs<PixelRgba8>(0)[0].g, 100);
    EXPECT_TRUE(p.images[1]->keypoints.empty());
    EXPECT_TRUE(messages.texts().empty());

    std::vector<std::u16string> wrongSize = {utf8ToWide(writeJpeg(dir, "wide.jpg", 30, 10, 200))};
    // The new file is 30 pixels wide where the image has 20. The answer is -1, and the image keeps
    // the source it had.
    EXPECT_EQ(p.replaceImages(wrongSize), -1);
    EXPECT_EQ(p.images[1]->loadedImage->files.source.path, one[0]);

    // A missing file is passed over and reported once as not found.
    std::vector<std::u16string> missing = {utf8ToWide(dir.file("gone.jpg")), one[0]};
    // The missing file uses up its turn: it is paired with image 1, and the good path still goes
    // to image 2. The result of 2 includes the pair that was passed over.
    EXPECT_EQ(p.replaceImages(missing), 2);
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], u"Datei " + missing[0] + u" nicht gefunden!");
    EXPECT_EQ(p.images[2]->loadedImage->files.source.path, one[0]);
}


// Capture dates written by exiftool, as a camera writes them.
TEST_F(PanoramaLoad, ReplacementsFollowTheCaptureDatesOfTheSelectedImages)
{
    // The version query serves as a test for the program: the shell returns a non-zero status when
    // it cannot be run.
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "exiftool is not installed";
    // One exiftool run for every file (its start-up dominates).
    const std::pair<const char*, const char*> files[] = {
        {"a.jpg", "2024:05:06 07:08:00"},  {"b.jpg", "2024:05:06 07:09:00"},  {"c.jpg", "2024:05:06 07:10:00"},
        {"r1.jpg", "2024:05:06 07:10:01"}, {"r2.jpg", "2024:05:06 07:08:00"}, {"r3.jpg", "2024:05:06 07:08:59"}};
    std::string arguments;
    std::vector<std::u16string> path;
    for (const auto& [name, date] : files) {
        path.push_back(utf8ToWide(writeJpeg(dir, name, 16, 8, 90)));
        // In an argument file each line is one argument, and -execute closes one command. That
        // lets a single process handle all files, each with its own date.
        arguments += std::string("-q\n-overwrite_original\n-DateTimeOriginal=") + date + "\n" + dir.file(name) +
                     "\n-execute\n";
    }
    writeBytes(dir.file("args"), arguments);
    ASSERT_EQ(std::system(("exiftool -@ " + dir.file("args") + " >/dev/null 2>&1").c_str()), 0);
    TestPanorama p;
    ASSERT_TRUE(p.loadImages({path[0], path[1], path[2]}, false, nullptr, 0, false));
    for (ImageEntry* e : p.images) e->selected = true;
    // The replacements are named after the image they belong to: r1 was taken one second after c,
    // r2 at the same time as a, and r3 one second before b.
    const std::u16string forC = path[3], forA = path[4], forB = path[5];
    // The paths are handed over in an order that matches none of the positions, so doing nothing
    // would fail the check.
    std::vector<std::u16string> paths = {forC, forA, forB};
    matchReplacementsByDate(p, paths);
    EXPECT_EQ(paths, (std::vector<std::u16string>{forA, forB, forC}));

    // One file without a date: the order stays as given.
    std::vector<std::u16string> undated = {forC, utf8ToWide(writeJpeg(dir, "plain.jpg", 16, 8, 90)), forA};
    const std::vector<std::u16string> given = undated;
    matchReplacementsByDate(p, undated);
    // A partial match could put pictures in the wrong places, so one undated file is enough to
    // leave the whole list alone.
    EXPECT_EQ(undated, given);
}


// The geotag comes from the first image that has one; the camera from the first image.
TEST_F(PanoramaLoad, TakesGeotagAndCameraFromTheImages)
{
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "exiftool is not installed";
    const std::string plain = writeJpeg(dir, "plain.jpg", 16, 8, 90);
    const std::string first = writeJpeg(dir, "first.jpg", 16, 8, 90);
    const std::string second = writeJpeg(dir, "second.jpg", 16, 8, 90);
    // The roles are split over the files: the first image has a camera but no position, and the
    // other two have different positions. Taking the tag from the wrong image therefore changes
    // the checked numbers.
    writeBytes(dir.file("args"),
               "-q\n-overwrite_original\n-Make=Corvane\n-Model=Q7\n-FocalLength=24\n" + plain + "\n-execute\n" +
                   "-q\n-overwrite_original\n-GPSLatitude=48.5\n-GPSLatitudeRef=N\n-GPSLongitude=9.25\n"
                   "-GPSLongitudeRef=W\n" + first + "\n-execute\n" +
                   "-q\n-overwrite_original\n-GPSLatitude=10\n-GPSLatitudeRef=S\n-GPSLongitude=20\n"
                   "-GPSLongitudeRef=E\n" + second + "\n-execute\n");
    ASSERT_EQ(std::system(("exiftool -@ " + dir.file("args") + " >/dev/null 2>&1").c_str()), 0);
    TestPanorama p;
    ASSERT_TRUE(p.loadImages({utf8ToWide(plain), utf8ToWide(first), utf8ToWide(second)}, false, nullptr, 0, false));
    EXPECT_TRUE(p.geoLocation->positionSet);
    // The position is that of the second image, the first one to carry any; the third would give
    // -10 and 20.
    EXPECT_NEAR(p.geoLocation->latitude, 48.5, 1e-6);
    // Western longitudes are stored as negative numbers, so 9.25 W becomes -9.25.
    EXPECT_NEAR(p.geoLocation->longitude, -9.25, 1e-6);
    EXPECT_EQ(p.geoLocation->exifMake, "Corvane");
    EXPECT_EQ(p.geoLocation->exifModel, "Q7");
    EXPECT_DOUBLE_EQ(p.geoLocation->focalLength, 24.0);
}


// What exiftool reports for each file (one run for all): the asked tags of each, "-" when missing.
std::vector<std::vector<std::string>> exiftoolFields(const std::vector<std::string>& files, const std::string& format,
                                                     const ScratchFolder& dir)
{
    // std::system gives back only a status, so the output is sent to a file and read from there.
    const std::string out = dir.file("exiftool.txt");
    // With -f a missing tag still prints a dash, which keeps the number of columns the same for
    // each file. The single quotes stop the shell from expanding the dollar signs of the format.
    std::string command = "exiftool -q -q -f -p '" + format + "'";
    for (const std::string& f : files) command += " '" + f + "'";
    std::vector<std::vector<std::string>> lines;
    // A failed run returns no rows. Callers check the row count first, so the failure surfaces
    // there.
    if (std::system((command + " > " + out + " 2>/dev/null").c_str()) != 0) return lines;
    std::ifstream in(out);
    std::string line, field;
    // One line of output is one file, in the order of the command line. Each line is then cut at
    // the bars into its fields.
    while (std::getline(in, line)) {
        std::istringstream split(line);
        lines.emplace_back();
        while (std::getline(split, field, '|')) lines.back().push_back(field);
    }
    return lines;
}

// Photographs of three cameras load in path order, upright, with the camera and the geotag of the
// first, as exiftool reads them.
TEST_F(PanoramaLoad, RealPhotographsBringTheirCameraAndGeotag)
{
    if (!test::goexifInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "golang-github-rwcarlsen-goexif-dev is not installed";
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "exiftool is not installed";
    const std::vector<std::string> files = {test::goexifFolder + "sample1.jpg",
                                            test::goexifFolder + "samples/geodegrees_as_string.jpg",
                                            test::goexifFolder + "samples/has-lens-info.jpg"};
    // The # after a tag asks exiftool for the plain value instead of a readable text, so
    // orientations can be compared and the other numbers parsed.
    const auto reported = exiftoolFields(
        files, "$ImageWidth|$ImageHeight|$Orientation#|$Make|$Model|$FocalLength#|$GPSLatitude#|$GPSLongitude#", dir);
    ASSERT_EQ(reported.size(), 3u);
    std::vector<std::u16string> paths;
    for (const std::string& f : files) paths.push_back(utf8ToWide(f));
    TestPanorama p;
    p.imageLoop = reverseOrderTwoWorkers;
    // Here the second argument is true: the images are to be turned upright by their EXIF
    // orientation while they load.
    ASSERT_TRUE(p.loadImages(paths, true, nullptr, 0, false));
    ASSERT_EQ(p.images.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        const auto& e = reported[i];
        ASSERT_EQ(e.size(), 8u);
        // Orientations 5 to 8 include a quarter turn, so width and height change places. A file of
        // 400 x 300 with orientation 6 must load as 300 x 400.
        const bool turned = e[2] == "5" || e[2] == "6" || e[2] == "7" || e[2] == "8";
        EXPECT_EQ(p.images[i]->loadedImage->width(), std::stoi(turned ? e[1] : e[0]));
        EXPECT_EQ(p.images[i]->loadedImage->height(), std::stoi(turned ? e[0] : e[1]));
        EXPECT_EQ(p.images[i]->loadedImage->files.source.path, paths[i]);
    }
    // Camera and geotag are the first image's.
    const auto& first = reported[0];
    EXPECT_EQ(p.geoLocation->exifMake, first[3]);
    EXPECT_EQ(p.geoLocation->exifModel, first[4]);
    EXPECT_NEAR(p.geoLocation->focalLength, std::stod(first[5]), 1e-9);
    EXPECT_TRUE(p.geoLocation->positionSet);
    EXPECT_NEAR(p.geoLocation->latitude, std::stod(first[6]), 1e-6);
    EXPECT_NEAR(p.geoLocation->longitude, std::stod(first[7]), 1e-6);
}


// A bracket made from one real photograph with exposure times written by exiftool: the loaded
// images carry the exposure values exiftool computes (its LightValue), two stops apart.
TEST_F(PanoramaLoad, ABracketOfOnePhotographKeepsItsExposureSteps)
{
    if (!test::goexifInstalled()) NORV_SKIP_WITHOUT_REFERENCE() << "golang-github-rwcarlsen-goexif-dev is not installed";
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) NORV_SKIP_WITHOUT_REFERENCE() << "exiftool is not installed";
    // Each time is about four times the one before, which is two stops. The step from 1/125 to
    // 1/30 is really a factor of 4.17, or 2.06 stops.
    const char* times[] = {"1/500", "1/125", "1/30"};
    std::string arguments;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.file("bracket" + std::to_string(i) + ".jpg"));
        // exiftool rewrites files in place, so it works on copies and leaves the installed sample
        // as it was.
        std::filesystem::copy_file(test::goexifFolder + "sample1.jpg", files.back());
        arguments += std::string("-q\n-overwrite_original\n-ISO=200\n-ExposureTime=") + times[i] + "\n" +
                     files.back() + "\n-execute\n";
    }
    writeBytes(dir.file("args"), arguments);
    ASSERT_EQ(std::system(("exiftool -@ " + dir.file("args") + " >/dev/null 2>&1").c_str()), 0);
    const auto reported = exiftoolFields(files, "$LightValue#", dir);
    ASSERT_EQ(reported.size(), 3u);

    std::vector<std::u16string> paths;
    for (const std::string& f : files) paths.push_back(utf8ToWide(f));
    TestPanorama p;
    ASSERT_TRUE(p.loadImages(paths, false, nullptr, 0, false));
    ASSERT_EQ(p.images.size(), 3u);
    double previous = 0.0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(times[i]);
        double ev = 0.0;
        // The assertion ends the test if no value can be derived, since the comparisons below
        // would then use the starting 0.
        ASSERT_TRUE(exposureValueFromExif(*p.images[std::size_t(i)]->metadata.exif, ev));
        EXPECT_NEAR(ev, std::stod(reported[std::size_t(i)][0]), 0.01);
        if (i > 0) {
            // A longer exposure has a lower exposure value, so the difference is taken as previous
            // minus current. The tolerance leaves room for the 2.06 stops of the last step.
            EXPECT_NEAR(previous - ev, 2.0, 0.1);
        }
        previous = ev;
    }
}


// The host of a test with its own temporary folder, RAW format index and silent boxes.
class TempFolderHost
{
public:
    // Both members read the global before the body changes it: one keeps the pointer for later,
    // the other copies the table. The installed table lives inside this object, so the host must
    // outlive each panorama that calls back through it.
    explicit TempFolderHost(const std::string& path) : previous(hostCallbacks), table(*hostCallbacks)
    {
        folder() = utf8ToWide(path);
        table.tempFolder = [] { return folder().c_str(); };
        // Makes 7 the RAW format for these tests; the RAW copy test marks its first image with the
        // same number.
        table.rawFormatIndex = [] { return 7; };
        table.showCritical = [](const char16_t*, const char16_t*) { return hostButtonOk; };
        hostCallbacks = &table;
    }
    // Restores the table that was current at construction, so nested hosts must end in reverse
    // order.
    ~TempFolderHost() { hostCallbacks = previous; }
    // A function-local static gives the capture-free callback something to reach. It is shared, so
    // a second host would change the folder of the first.
    static std::u16string& folder()
    {
        static std::u16string text;
        return text;
    }

private:
    HostCallbacks* previous;
    HostCallbacks table;
};

// Gives two images the same orientation of 6 and different source formats, to show that only the
// RAW one gets a file of its own.
TEST(PanoramaBase, RawOriginalsGetAPrivateCopyThatGoesWithThePanorama)
{
    ScratchFolder dir;
    // Declared after the folder and before the panorama, so at the end the panorama goes first,
    // then the host, then the folder.
    TempFolderHost host(dir.path);
    std::string rawCache;
    {
        TestPanorama p;
        auto* raw = new ImageEntry;
        raw->workingImage = plainImage(6, 4);
        raw->workingImage->files.source.loadResult.formatIndex = 7; // read through the RAW format
        auto* jpeg = new ImageEntry;
        jpeg->workingImage = plainImage(6, 4);
        jpeg->workingImage->files.source.loadResult.formatIndex = 2;
        insertImageEntry(p.images, raw, 0);
        insertImageEntry(p.images, jpeg, 1);
        ASSERT_TRUE(p.cacheRawOriginal(raw->workingImage.get(), 6));
        // Success does not imply a new file: for this format the call only fills in the record.
        ASSERT_TRUE(p.cacheRawOriginal(jpeg->workingImage.get(), 6));
        const CachedImageFile& rawRecord = raw->workingImage->files.sourceCache;
        rawCache = wideToUtf8(rawRecord.path);
        EXPECT_FALSE(rawRecord.isSourceFile);
        // The 6 passed in is not kept for the RAW copy: its record says 0, so no turn is left to
        // apply when it is read back.
        EXPECT_EQ(rawRecord.exifOrientation, 0);
        EXPECT_EQ(rawRecord.width, 6);
        EXPECT_EQ(rawCache.rfind(dir.path + "pan", 0), 0u);
        EXPECT_NE(rawCache.find("_ffs_"), std::string::npos);
        struct stat info;
        ASSERT_EQ(::stat(rawCache.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Other formats are read again from their source, turned by the recorded orientation.
        const CachedImageFile& jpegRecord = jpeg->workingImage->files.sourceCache;
        EXPECT_TRUE(jpegRecord.isSourceFile);
        EXPECT_TRUE(jpegRecord.path.empty());
        EXPECT_EQ(jpegRecord.exifOrientation, 6);
    }
    EXPECT_FALSE(std::filesystem::exists(rawCache));
}

// Runs the same steps on an ordinary and an imported panorama. The first goes back to its loaded
// state, the second must come through unchanged.
TEST(PanoramaBase, ResetReturnsToLoadedImagesUnlessImported)
{
    ScratchFolder dir;
    TempFolderHost host(dir.path);
    struct Imported : TestPanorama
    {
        bool isImportedPanorama() override { return true; }
    };
    for (bool imported : {false, true}) {
        SCOPED_TRACE(imported);
        std::unique_ptr<TestPanorama> p = imported ? std::make_unique<Imported>() : std::make_unique<TestPanorama>();
        auto* e = new ImageEntry;
        e->workingImage = plainImage(6, 4);
        e->params.yaw = 33.0;
        insertImageEntry(p->images, e, 0);
        ASSERT_TRUE(p->cacheWorkingImages(u"pan_reset_", false));
        const std::string cache = wideToUtf8(e->workingImage->files.sourceCache.path);
        // Each field gets a value that differs from its reset value, so one that reset forgets
        // would show.
        p->state->stage = 12;
        p->state->displayMode = 2;
        p->state->storedOption = 9;
        p->settings->outputScale = 0.25;
        p->extent.panMax = 360.0;
        p->resultOperations.addResize(10, 10);
        p->reset();
        EXPECT_EQ(p->state->stage, imported ? 12 : 1);
        EXPECT_EQ(p->state->displayMode, imported ? 2 : 0);
        EXPECT_EQ(p->state->storedOption, imported ? 9 : 3);
        EXPECT_EQ(p->settings->outputScale, imported ? 0.25 : 1.0);
        EXPECT_EQ(p->extent.panMax, imported ? 360.0 : 0.0);
        EXPECT_EQ(p->resultOperations.size(), imported ? 1u : 0u);
        // The entry is still in use after the reset: the image itself stays, and only its
        // alignment goes back to 0.
        EXPECT_EQ(e->params.yaw, imported ? 33.0 : 0.0);
        // Resetting also deletes the cached copy of an ordinary panorama, while an imported one
        // still needs its file.
        EXPECT_EQ(std::filesystem::exists(cache), imported);
    }
}

TEST(PanoramaBase, EstimatesTemporaryDiskUseFromTheWorkingImages)
{
    ScratchFolder dir;
    TempFolderHost host(dir.path);
    TestPanorama p;
    for (int i = 0; i < 2; ++i) {
        auto* e = new ImageEntry;
        // 1024 x 512 pixels at 4 bytes each.
        e->workingImage = plainImage(1024, 512); // 2 MiB each
        insertImageEntry(p.images, e, i);
    }
    int needed = -1, free = -1;
    std::string where;
    p.estimateTempDiskUse(&needed, &free, &where);
    // (4 MiB x 3 + 4 MiB x 6 / 10) / 1 MiB = 14, and the blender's share for 60 % of the
    // 2048 x 512 canvas: its levels and a margin of 256 MiB.
    EXPECT_GT(needed, 14 + 256);
    // The canvas share is kept as a bound and not as an exact number: under 64 MiB for this small
    // strip.
    EXPECT_LT(needed, 14 + 256 + 64);
    EXPECT_GT(free, 0);
    EXPECT_EQ(where, dir.path);

    // The blender's share grows with the canvas; without images only the margin-free zero is left.
    for (int i = 0; i < 6; ++i) {
        auto* e = new ImageEntry;
        e->workingImage = plainImage(1024, 512);
        insertImageEntry(p.images, e, int(p.images.size()));
    }
    int more = -1;
    // Null is allowed for outputs the caller does not want.
    p.estimateTempDiskUse(&more, nullptr, nullptr);
    // Eight images hold 16 MiB, for which the first part comes to 48 + 9.6, cut to 57. Taking off
    // 4 x 14 = 56 leaves the blender's share to within one MiB, and it must be larger than for two
    // images.
    EXPECT_GT(more - 4 * 14, needed - 14);
    releaseImageList(p.images);
    p.estimateTempDiskUse(&needed, nullptr, nullptr);
    // With no images the margin is dropped too, so an empty project asks for no space.
    EXPECT_EQ(needed, 0);
}


TEST(PanoramaBase, SingleRowColourSettingsComeFromTheProjectSettings)
{
    TestPanorama p(0);
    // A null entry is answered with -1.
    EXPECT_EQ(p.applySingleRowColourSettings(nullptr), -1.0f);
    ImageEntry e;
    // Set on the image itself and not in the project, so it must survive the call.
    e.params.colourCorrection->brightness = 1.5f;
    p.settings->autoCorrection = true;
    p.settings->correctionPercent = 50.0;
    p.settings->autoGain = 3.0;           // m = 3 x 0.5 + 0.5 = 2
    p.settings->overallBrightness = 80.0; // 2^-1
    p.settings->exposureMatching = false;
    const double whiteBalance[3] = {2.0, 1.0, 0.5};
    std::copy(std::begin(whiteBalance), std::end(whiteBalance), p.settings->whiteBalance);
    p.settings->autoBlackPoint = 12;
    p.settings->autoWhitePoint = 240;
    const float combined = p.applySingleRowColourSettings(&e);
    const ColourCorrection& c = *e.params.colourCorrection;
    // The gain of 2 times the brightness factor of 2^-1 gives 1.
    EXPECT_FLOAT_EQ(c.globalExposure, 1.0f);
    EXPECT_FLOAT_EQ(c.correctionStrength, 0.0f);
    EXPECT_FLOAT_EQ(c.brightness, 1.5f); // kept
    // The user's white balance is stored as reciprocals: 2 becomes 0.5, and 0.5 becomes 2.
    EXPECT_FLOAT_EQ(c.userWhiteBalance[0], 0.5f);
    EXPECT_FLOAT_EQ(c.userWhiteBalance[2], 2.0f);
    EXPECT_EQ(c.blackPoint, 12);
    EXPECT_EQ(c.whitePoint, 240);
    // The returned value combines the global exposure with the image's own brightness: 1 x 1.5.
    EXPECT_FLOAT_EQ(combined, 1.5f);
}

TEST(PanoramaBase, ProposesSaveFormatsFromTheProjectAndTheOptions)
{
    RegistryScope registry;
    if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
    const ImageIoRegistry& r = *imageIoRegistry;
    // An index below 0 marks a format that is not registered. The expected values in the table are
    // taken from these indices, so the test stops here if one is absent.
    ASSERT_TRUE(r.pngIndex >= 0 && r.jpegIndex >= 0 && r.tiffIndex >= 0 && r.bmpIndex >= 0);
    const ProgramSettings::Export kept = programSettings.exportFormats;
    struct Case
    {
        const char* name;
        int stored, option, pixelType, hdrOption;
        int save, hdr;
    };
    // A stored index wins. With -1 stored, the option decides, and option 0 leaves it to the pixel
    // type: JPEG for the 8-bit row, TIFF for the 16-bit row. The bitmap row shows that an explicit
    // option also holds for 16 bits. The HDR choice follows its own option separately.
    const Case cases[] = {
        {"stored", r.pngIndex, 0, 4, 0, r.pngIndex, r.tiffIndex},
        {"8-bit", -1, 0, 4, 1, r.jpegIndex, r.hdrReservedIndex[0]},
        {"16-bit", -1, 0, 4096, 2, r.tiffIndex, r.hdrReservedIndex[1]},
        {"option PNG", -1, 4, 4, 0, r.pngIndex, r.tiffIndex},
        {"option bitmap", -1, 5, 4096, 0, r.bmpIndex, r.tiffIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPanorama p;
        p.state->saveFormatIndex = c.stored;
        programSettings.exportFormats.ldrOutputFormat = c.option;
        programSettings.exportFormats.hdrOutputFormat = c.hdrOption;
        // Starting at -2, which is neither a valid index nor the -1 for none, shows an output that
        // was never written.
        int save = -2, hdr = -2;
        p.defaultFormatIndices(c.pixelType, &save, &hdr);
        EXPECT_EQ(save, c.save);
        EXPECT_EQ(hdr, c.hdr);
    }
    // The export options are global, so the saved copy is put back for the tests that follow.
    programSettings.exportFormats = kept;
}


// A reload reads the files again and drops what was done since: the yaw of 12 returns to 0, while
// order and sources stay.
TEST_F(PanoramaLoad, ReloadsEveryImageFromItsSourceOnlyWhenLoaded)
{
    std::vector<std::u16string> paths = {utf8ToWide(writeJpeg(dir, "r0.jpg", 20, 10, 40)),
                                         utf8ToWide(writeJpeg(dir, "r1.jpg", 22, 10, 80))};
    TestPanorama p;
    ASSERT_TRUE(p.loadImages(paths, false, nullptr, 0, false));
    p.images[0]->params.yaw = 12.0;
    // Cleared by hand, since loading has already set it; only then can the check below show that
    // the reload marks the project as changed.
    p.state->modified = false;
    EXPECT_TRUE(p.reloadAllImages());
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_EQ(p.images[1]->loadedImage->width(), 22);
    EXPECT_EQ(p.images[0]->loadedImage->files.source.path, paths[0]);
    EXPECT_EQ(p.images[0]->params.yaw, 0.0);
    EXPECT_TRUE(p.state->modified);
    p.state->stage = 2;
    // Refused at stage 2, and the images already in the list are left in place.
    EXPECT_FALSE(p.reloadAllImages());
    EXPECT_EQ(p.images.size(), 2u);
}

} // namespace
} // namespace norv
