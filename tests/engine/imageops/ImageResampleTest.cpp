/*
 * Checks resampling and corner warping through a temporary file, cropping, and the replay of an
 * operation list on in-memory images. Every test works inside a ScratchFolder and a TestHost,
 * created in that order because the host table has to hand out the folder's path before an
 * operation runs. Results are compared with pixels the test works out itself or with a copy taken
 * before the call, since the operations change their image in place. The effect-filter tests go
 * through replayCalls, which installs fake host slots and returns the log of calls, so the order
 * of the steps can be compared as a whole.
 */
#include "engine/imageops/ImageResample.h"
#include "engine/image/RowBodies.h"

#include "engine/host/HostCallbacks.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/image/PixelStorage.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/SamplerTable.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/imageops/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace norv;
using norv::test::fillRandom;
using norv::test::samePixels;
using norv::test::typeName;

// The host table of the engine with the temporary folder, progress and effect-filter slots of a
// test; restored when the scope ends.
struct TestHost
{
    // The lambdas put into the table capture nothing, so whatever they read or write has to be
    // static. These values outlive each TestHost, which is why the constructor clears both logs.
    static inline std::u16string folder;
    static inline std::vector<double> progress;
    static inline std::vector<std::string> calls;

    explicit TestHost(const std::string& tempFolder)
    {
        folder = platform::fromUtf8(tempFolder);
        progress.clear();
        calls.clear();
        // Starting from a copy of the current table keeps the slots that a test does not replace
        // as they were.
        table = *hostCallbacks;
        // The pointer goes into the static string and is good until folder is assigned again.
        table.tempFolder = [] { return folder.c_str(); };
        table.progressFraction = [](double f) { progress.push_back(f); };
        saved = hostCallbacks;
        // The global points at the member itself, not at a copy. A test can therefore still change
        // slots through host.table after construction, and the object must not go away while the
        // engine uses the table.
        hostCallbacks = &table;
    }
    // Puts back the pointer found on entry, so nested hosts have to end in reverse order.
    ~TestHost() { hostCallbacks = saved; }

    HostCallbacks table;
    HostCallbacks* saved;
};

// Counts the regular files directly in the folder; subfolders are neither counted nor entered.
int filesIn(const std::string& folder)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// The width shrinks from 23 to 10 while the height grows from 17 to 31, so one call covers both
// directions. Target column j is expected at x = (j + 0.5) * 23 / 10: column 0 reads x = 1.15 and
// column 9 reads x = 21.85.
TEST(ResampleThroughFile, SamplesPixelCentresOfTheOldImage)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData image(23, 17, type);
        fillRandom(image, 14);
        tbaseImageData original(image);
        // The reference values come from the copy's own sampler, set to bilinear here, because the
        // image is replaced by the call.
        original.samplerTable.setKind(int(InterpolationKind::Bilinear));
        ASSERT_TRUE(resampleThroughFile(image, 10, 31, {}));
        ASSERT_EQ(image.width(), 10);
        ASSERT_EQ(image.height(), 31);
        // Row 0 is sampled at y = 0.5 H / H', so the file's bottom-up order does not show.
        tbaseImageData expected(10, 31, type);
        const SampleFn sample = original.samplerTable.slots[std::size_t(samplerSlotOf(type))];
        for (int i = 0; i < 31; ++i)
            for (int j = 0; j < 10; ++j)
                sample(&original.samplerTable, (j + 0.5) * 23 / 10, (i + 0.5) * 17 / 31,
                       expected.rowPointer(i) + std::size_t(j) * expected.bytesPerPixel());
        EXPECT_TRUE(samePixels(image, expected));
    }
    EXPECT_EQ(filesIn(scratch.path), 0); // the temporary file is gone
}

// Progress is row / height for rows 0, 5, 10 and so on. Five rows give just 0.0, twelve rows give
// 0, 5/12 and 10/12, and a final 1.0 is not reported.
TEST(ResampleThroughFile, ReportsEveryFifthRowAndRefusesNonsense)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    tbaseImageData image(1000, 10, PixelType::Rgba8);
    fillRandom(image, 1);
    std::vector<double> seen;
    auto record = [&](double f) { seen.push_back(f); };
    ASSERT_TRUE(resampleThroughFile(image, 500, 5, record));
    EXPECT_EQ(seen, std::vector<double>{0.0});
    seen.clear();
    ASSERT_TRUE(resampleThroughFile(image, 500, 12, record));
    EXPECT_EQ(seen, (std::vector<double>{0.0, 5.0 / 12, 10.0 / 12}));

    tbaseImageData before(image);
    EXPECT_TRUE(resampleThroughFile(image, 500, 12, record)); // its own size: nothing to do
    EXPECT_FALSE(resampleThroughFile(image, 0, 12, record));
    EXPECT_FALSE(resampleThroughFile(image, 12, -1, record));
    EXPECT_TRUE(samePixels(image, before));
    // Rgb8 is not among the computing types, so the call is refused for the type although the size
    // is valid.
    tbaseImageData rgb(4, 4, PixelType::Rgb8);
    EXPECT_FALSE(resampleThroughFile(rgb, 2, 2, {}));
    EXPECT_EQ(filesIn(scratch.path), 0);

    // Without a usable temporary folder nothing is written and the image stays as it was.
    TestHost::folder = platform::fromUtf8(scratch.file("missing/"));
    // The host lambda reads the static folder at each call, so the path assigned above already
    // applies to this host.
    EXPECT_FALSE(resampleThroughFile(image, 40, 40, {}));
    EXPECT_TRUE(samePixels(image, before));
}

TEST(ResampleThroughFile, RefusesASizeBeyondTheMemoryBudgetBeforeWritingRows)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    tbaseImageData image(64, 64, PixelType::Rgba8);
    fillRandom(image, 3);
    const tbaseImageData before(image);
    // The override is global and not part of TestHost. The outcomes are therefore kept in
    // variables and checked after the reset with 0, so the checks themselves run under the normal
    // budget.
    setImageMemoryBudgetOverride(1u << 20);
    // Growing by 4 MB does not fit the 1 MB budget: no row is sampled, nothing is written.
    std::vector<double> seen;
    const bool grown = resampleThroughFile(image, 1024, 1024, [&](double f) { seen.push_back(f); });
    // Shrinking needs no memory beyond what the image holds.
    const bool shrunk = resampleThroughFile(image, 32, 32, {});
    setImageMemoryBudgetOverride(0);
    EXPECT_FALSE(grown);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(shrunk);
    EXPECT_EQ(image.width(), 32);
    EXPECT_EQ(filesIn(scratch.path), 0);

    tbaseImageData again(before);
    setImageMemoryBudgetOverride(1u << 20);
    ImageOperationList list;
    // 2^20 on each side makes 2^40 pixels, or 2^42 bytes at four bytes each, a number that does
    // not fit into 32 bits.
    list.addResize(1 << 20, 1 << 20); // the largest size a project file may ask for
    const bool replayed = list.applyTo(&again, nullptr, 1.0);
    setImageMemoryBudgetOverride(0);
    EXPECT_FALSE(replayed);
    EXPECT_TRUE(samePixels(again, before));
}

TEST(WarpQuadThroughFile, TheImagesOwnCornersGiveItBack)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    for (int type : test::computingTypes) {
        SCOPED_TRACE(typeName(type));
        tbaseImageData image(16, 9, type);
        fillRandom(image, 6);
        const tbaseImageData before(image);
        // The corners go row by row here, first the two at y = 0 and then the two at y = 9, unlike
        // RotateFreeCorners, which goes around the picture. They lie on the outer edges, 0 to 16
        // and not 0 to 15, so each target pixel centre falls on a source pixel centre and the
        // bytes come back exactly.
        const WarpQuad identity{16, 9, {0, 0}, {16, 0}, {0, 9}, {16, 9}};
        ASSERT_TRUE(warpQuadThroughFile(image, identity, {}));
        EXPECT_TRUE(samePixels(image, before));
    }
}

TEST(CropImage, CutsTheQuadrilateralFromBothImages)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    tbaseImageData image(12, 8, PixelType::Rgba16);
    fillRandom(image, 3, 0.0);
    const tbaseImageData before(image);
    tbaseImageData second(6, 4, PixelType::Rgba8);
    fillRandom(second, 4, 0.0);
    const tbaseImageData secondBefore(second);

    // P0 top-left, P1 along the top, P2 opposite, P3 below P0: an axis-aligned 4 x 3 box.
    ASSERT_TRUE(cropImage(&image, &second, 2, 2, 6, 2, 6, 5, 2, 5));
    ASSERT_EQ(image.width(), 4);
    ASSERT_EQ(image.height(), 3);
    // An Rgba16 pixel takes 8 bytes: the box starts 2 pixels (16 bytes) into the old row and is 4
    // pixels (32 bytes) wide.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(image.rowPointer(y), before.rowPointer(y + 2) + 2 * 8, 4 * 8)) << y;
    // The second image is half as large, so the corners are halved for it: x runs from 1 to 3, a
    // width of 2, and y from 1 to 2.5, a height of 1.5.
    ASSERT_EQ(second.width(), 2);
    ASSERT_EQ(second.height(), 2); // 1.5 rounds up
    // One Rgba8 pixel is 4 bytes, so this compares two pixels starting at column 1 of old row 1.
    EXPECT_EQ(0, std::memcmp(second.rowPointer(0), secondBefore.rowPointer(1) + 4, 8));

    EXPECT_FALSE(cropImage(nullptr, nullptr, 0, 0, 1, 0, 1, 1, 0, 1));
    EXPECT_FALSE(cropImage(&image, nullptr, 1, 1, 0, 1, 0, 2, 1, 2)); // P1 and P2 both at x = 0
    // The refused crop must leave the size of the earlier, successful one.
    EXPECT_EQ(image.width(), 4);
}

TEST(ImageOperationListApply, AppliesRecordsInOrderToBothImages)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    tbaseImageData image(9, 5, PixelType::Rgba8);
    fillRandom(image, 12);
    tbaseImageData second(9, 5, PixelType::RgbaFloat);
    fillRandom(second, 13);
    tbaseImageData expectImage(image);
    tbaseImageData expectSecond(second);
    // The order counts: a quarter turn followed by a mirror differs from a mirror followed by the
    // same turn, so a replay in the wrong order would not match.
    ASSERT_TRUE(rotateImageByType(expectImage, 90, {}) && mirrorImage(expectImage));
    ASSERT_TRUE(rotateImageByType(expectSecond, 90, {}) && mirrorImage(expectSecond));

    ImageOperationList list;
    list.addRotation(90);
    list.toggleMirror();
    ImageOperation still;
    still.kind = ImageOperationKind::RotateFree; // an angle of 0 changes nothing
    list.append(still);
    ASSERT_TRUE(list.applyTo(&image, &second, 1.0));
    EXPECT_TRUE(samePixels(image, expectImage));
    EXPECT_TRUE(samePixels(second, expectSecond));
    // The second image is optional, as other tests show, but the first is not.
    EXPECT_FALSE(list.applyTo(nullptr, &second, 1.0));
}

TEST(ImageOperationListApply, ResizeFollowsTheScaleAndAFailedStepStops)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    tbaseImageData image(100, 80, PixelType::RgbaHalf);
    fillRandom(image, 2);
    ImageOperationList resize;
    // At scale 0.5 the sides become 400.5 and 300.5; the expected 401 and 301 show that halves
    // round up.
    resize.addResize(801, 601);
    ASSERT_TRUE(resize.applyTo(&image, nullptr, 0.5));
    EXPECT_EQ(image.width(), 401);
    EXPECT_EQ(image.height(), 301);

    // A turn by 45 degrees cannot be applied: nothing after it is either.
    tbaseImageData small(6, 4, PixelType::Rgba8);
    fillRandom(small, 5);
    const tbaseImageData before(small);
    ImageOperationList broken;
    ImageOperation odd;
    odd.kind = ImageOperationKind::Rotate;
    odd.degrees = 45;
    broken.append(odd);
    // The mirror would change the random pixels, so finding them unchanged shows that the replay
    // stopped at the record before it.
    broken.toggleMirror();
    EXPECT_FALSE(broken.applyTo(&small, nullptr, 1.0));
    EXPECT_TRUE(samePixels(small, before));

    ImageOperationList crop; // the crop command stores corners times 256
    ImageOperation c;
    c.kind = ImageOperationKind::Crop;
    // Divided by 256 these are (1, 1), (5, 1), (5, 3) and (1, 3), a box of 4 x 2 inside the 6 x 4
    // image.
    const std::int32_t corners[8] = {256, 256, 1280, 256, 1280, 768, 256, 768};
    std::copy(corners, corners + 8, c.corners);
    crop.append(c);
    ASSERT_TRUE(crop.applyTo(&small, nullptr, 1.0));
    EXPECT_EQ(small.width(), 4);
    EXPECT_EQ(small.height(), 2);
}

// A filter that holds settings of three or four bytes and refuses others, as a real one refuses
// settings that are not its own.
struct FakeFilter
{
    static inline std::string held = "own";
    // Must not be 0, which the fake action slot gives back for a key that no filter has.
    static inline int menu = 1801;
};

// Replays a single effect record on a small image and returns the host calls in the order they
// came. The fake filter answers to key 7 alone. The replay has to report success in each case,
// also when the filter is unknown or refuses the settings, so the log is what tells the cases
// apart.
std::vector<std::string> replayCalls(std::vector<std::uint8_t> settings, int key)
{
    ScratchFolder scratch;
    TestHost host(scratch.path);
    TestHost::calls.clear();
    FakeFilter::held = "own";
    host.table.effectFilterAction = [](int k) {
        TestHost::calls.push_back("action " + std::to_string(k));
        return k == 7 ? FakeFilter::menu : 0;
    };
    // The descriptor hands out a pointer into held, without a copy. The next accepted invoke
    // overwrites those bytes, so a caller that wants to restore the old settings has to copy them
    // first.
    host.table.effectFilterDescriptor = [](int menu, EffectFilterParameters* out) {
        TestHost::calls.push_back("descriptor " + std::to_string(menu));
        *out = {7, std::uint32_t(FakeFilter::held.size()), FakeFilter::held.data()};
        return true;
    };
    host.table.effectFilterInvoke = [](EffectFilterParameters* p) {
        // Copied before held is assigned, since p->bytes may point into held itself. The size is
        // passed on because the bytes need not end in a zero.
        const std::string given(static_cast<const char*>(p->bytes), p->size);
        TestHost::calls.push_back("invoke " + std::to_string(p->key) + " " + given);
        if (given.size() == 3 || given.size() == 4) FakeFilter::held = given;
    };
    setEffectFilterRunner([](QMRenderer::StreamImage*, tbaseImageData* image, int menu) {
        TestHost::calls.push_back("run " + std::to_string(menu) + (image ? " image" : ""));
        return true;
    });
    ImageOperationList list;
    ImageOperation filter;
    filter.kind = ImageOperationKind::EffectFilter;
    filter.filterKey = key;
    filter.settings = std::move(settings);
    list.append(filter);
    tbaseImageData image(4, 4, PixelType::Rgba8);
    EXPECT_TRUE(list.applyTo(&image, nullptr, 1.0));
    // The runner is not part of the host table, so TestHost does not restore it and it is taken
    // back here.
    setEffectFilterRunner(nullptr);
    return TestHost::calls;
}

// The expected order is: find the filter by its key, read its own settings, hand over the
// record's, read back to see whether they were taken, run, and finally give the filter its own
// settings again.
TEST(ImageOperationListApply, EffectFilterRunsWithItsSettingsAndRestoresTheFiltersOwn)
{
    EXPECT_EQ(replayCalls({'m', 'i', 'n', 'e'}, 7),
              (std::vector<std::string>{"action 7", "descriptor 1801", "invoke 7 mine", "descriptor 1801",
                                        "run 1801 image", "invoke 7 own"}));
}

TEST(ImageOperationListApply, EffectRecordsOfUnknownFiltersOrRefusedSettingsAreNeverRun)
{
    // No filter has the key: nothing is asked of any filter.
    EXPECT_EQ(replayCalls({'m', 'i', 'n', 'e'}, 9), (std::vector<std::string>{"action 9"}));
    // The filter keeps its own settings: the run is skipped and the filter left as it was.
    EXPECT_EQ(replayCalls({'t', 'o', 'o', 'l', 'o', 'n', 'g'}, 7),
              (std::vector<std::string>{"action 7", "descriptor 1801", "invoke 7 toolong", "descriptor 1801",
                                        "invoke 7 own"}));
}

} // namespace
