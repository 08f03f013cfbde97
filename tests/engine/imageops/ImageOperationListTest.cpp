/*
 * Tests an editable list of image operations: how it merges new records, stores and reloads them
 * as bytes, and bounds their cost before they are applied. Small builders make single records for
 * the expected lists, and a byte writer spells out the stored form by hand, so the list's writer
 * and reader are each checked against bytes they did not produce. The reader tests then feed it
 * damaged or shortened input and look at both the return value and what stays in the list. The
 * progress test swaps a global callback table for a local copy and has to put the original back
 * before it ends.
 */
#include "engine/imageops/ImageOperationList.h"

#include "engine/host/HostCallbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace norv;

// This builder and the ones below set just the fields of their own kind and leave the rest at
// their defaults, because whole records are compared with == further down.
ImageOperation rotate(int degrees)
{
    ImageOperation r;
    r.kind = ImageOperationKind::Rotate;
    r.degrees = degrees;
    return r;
}
ImageOperation mirror()
{
    // A default-constructed record has to be a mirror. If the default kind changed, the tests that
    // expect a mirror would fail here first.
    return ImageOperation{};
}
ImageOperation resize(int w, int h)
{
    ImageOperation r;
    r.kind = ImageOperationKind::Resize;
    r.width = w;
    r.height = h;
    return r;
}
ImageOperation rotateFree(double angle, int crop)
{
    ImageOperation r;
    r.kind = ImageOperationKind::RotateFree;
    r.angle = angle;
    r.crop = crop;
    return r;
}
ImageOperation cropTo(std::initializer_list<std::int32_t> corners)
{
    ImageOperation r;
    r.kind = ImageOperationKind::Crop;
    // Nothing checks the length of the list against the array. Callers pass eight values, the
    // number of corner words that the stored form holds.
    std::copy(corners.begin(), corners.end(), r.corners);
    return r;
}
ImageOperation filter(int key, std::vector<std::uint8_t> settings)
{
    ImageOperation r;
    r.kind = ImageOperationKind::EffectFilter;
    r.filterKey = key;
    r.settings = std::move(settings);
    return r;
}

// The stored form written by hand, little-endian, as an older project file would hold it.
struct Stored
{
    std::string bytes;
    Stored& i32(std::int32_t v)
    {
        // Shifting the unsigned value puts the low byte first whatever the byte order of the
        // machine, and keeps negative numbers well defined: -512 is 0xFFFFFE00 and becomes 00 FE
        // FF FF.
        for (int i = 0; i < 4; ++i) bytes.push_back(char(std::uint32_t(v) >> (8 * i)));
        return *this;
    }
    Stored& f64(double v)
    {
        std::uint64_t b;
        // Copying the bits keeps the exact double, including NaN and infinity, which the refusal
        // cases below store.
        std::memcpy(&b, &v, 8);
        for (int i = 0; i < 8; ++i) bytes.push_back(char(b >> (8 * i)));
        return *this;
    }
};

// Gives back just the result of the read. Bytes left over go unnoticed here, so a test that cares
// about them makes its own reader and asks for remaining().
bool readList(const std::string& bytes, ImageOperationList& list)
{
    ByteReader in(bytes.data(), bytes.size());
    return list.read(in);
}

TEST(ImageOperationList, TurnsAndMirrorsMergeWithTheLastRecord)
{
    struct Case
    {
        const char* name;
        std::vector<int> turns; // 0 toggles the mirror, -1 appends a resize
        std::vector<ImageOperation> expected;
    };
    // Turns add up modulo 360: 270 + 180 = 450 leaves 90, and a sum of 0 removes the record.
    // Merging looks at the last record alone, so in {-1, 90, -1, -1} the turn shields the first
    // resize while the final two become one.
    const Case cases[] = {
        {"four quarter turns cancel", {90, 90, 90, 90}, {}},
        {"270 then 180 leave 90", {270, 180}, {rotate(90)}},
        {"90 then 270 cancel", {90, 270}, {}},
        {"turn after a mirror stays separate", {0, 90}, {mirror(), rotate(90)}},
        {"mirror twice after a resize", {-1, 0, 0}, {resize(10, 20)}},
        {"a resize after a resize takes its place",
         {-1, 90, -1, -1},
         {resize(10, 20), rotate(90), resize(10, 20)}},
        {"mirror separates turns", {90, 0, 90}, {rotate(90), mirror(), rotate(90)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOperationList list;
        for (int t : c.turns) {
            if (t == 0)
                list.toggleMirror();
            else if (t < 0)
                list.addResize(10, 20);
            else
                list.addRotation(t);
        }
        EXPECT_EQ(list.operations(), c.expected);
    }
}

TEST(ImageOperationList, WritesTheStoredFormAndReadsItBack)
{
    ImageOperationList list;
    list.append(rotate(270));
    list.append(rotateFree(-0.125, 1));
    list.append(cropTo({256, -512, 1 << 20, 7, -1, 0, 3, 4}));
    list.append(resize(801, 601));
    list.append(filter(42, {}));
    list.append(filter(7, {1, 2, 3, 250}));
    list.append(mirror());
    std::string bytes;
    ASSERT_TRUE(list.write(&bytes));
    // A null target is reported as failure and not written through.
    EXPECT_FALSE(list.write(nullptr));

    // The stream opens with the record count, 7, then each record is its kind number followed by
    // that kind's fields. A mirror, kind 5, has no fields. A filter stores its settings length
    // before its key, with the raw bytes last and no padding.
    Stored expected;
    expected.i32(7).i32(0).i32(270);
    expected.i32(1).i32(0).f64(-0.125).i32(1).i32(0); // reserved fields written as zeros
    expected.i32(2).i32(256).i32(-512).i32(1 << 20).i32(7).i32(-1).i32(0).i32(3).i32(4);
    expected.i32(3).i32(801).i32(601);
    expected.i32(4).i32(0).i32(42); // an empty blob: 12 bytes
    expected.i32(4).i32(4).i32(7);
    expected.bytes += std::string("\x01\x02\x03\xFA", 4);
    expected.i32(5);
    EXPECT_EQ(bytes, expected.bytes);

    ImageOperationList back;
    ByteReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(back.read(in));
    // Success alone would not show a record read too short at the end, so the reader must also
    // have used up the whole buffer.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back.operations(), list.operations());
}

TEST(ImageOperationList, ReadingNormalisesTurnsAndMirrors)
{
    ImageOperationList a;
    // Four stored records collapse to none: 90 + 270 is a full turn, and the two mirrors after it
    // cancel each other.
    ASSERT_TRUE(readList(Stored().i32(4).i32(0).i32(90).i32(0).i32(270).i32(5).i32(5).bytes, a));
    EXPECT_TRUE(a.empty());

    ImageOperationList b;
    ASSERT_TRUE(readList(Stored().i32(2).i32(5).i32(0).i32(90).bytes, b));
    EXPECT_EQ(b.operations(), (std::vector<ImageOperation>{mirror(), rotate(90)}));

    // The reserved words of a free rotation carry nothing.
    ImageOperationList c;
    ASSERT_TRUE(readList(Stored().i32(1).i32(1).i32(-1).f64(0.5).i32(0).i32(12345).bytes, c));
    EXPECT_EQ(c.operations(), (std::vector<ImageOperation>{rotateFree(0.5, 0)}));
}

TEST(ImageOperationList, ReaderRefusesWhatNoProjectHolds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::string bytes;
        // Records read before the bad one stay in the list after a failed read, so a caller can't
        // take a non-empty list as a sign of success.
        std::size_t recordsKept;
    };
    // Each case spoils one value. In "unknown kind" the resize to 4 x 5 is kept, kind 9 stops the
    // read, and the mirror after it is never reached. In "filter length beyond the bytes" the
    // length is close to the largest 32-bit value, so it has to be refused by comparison with the
    // bytes left.
    const Case cases[] = {
        {"negative count", Stored().i32(-1).bytes, 0},
        {"count beyond the bytes left", Stored().i32(3).i32(5).i32(5).bytes, 0},
        // No size is known for another kind, so the bytes after it cannot be read.
        {"unknown kind", Stored().i32(3).i32(3).i32(4).i32(5).i32(9).i32(5).bytes, 1},
        {"turn by 45 degrees", Stored().i32(1).i32(0).i32(45).bytes, 0},
        {"turn by 360 degrees", Stored().i32(1).i32(0).i32(360).bytes, 0},
        {"free angle not a number", Stored().i32(1).i32(1).i32(0).f64(nan).i32(0).i32(0).bytes, 0},
        {"free angle infinite", Stored().i32(1).i32(1).i32(0).f64(inf).i32(0).i32(0).bytes, 0},
        {"resize to zero", Stored().i32(1).i32(3).i32(0).i32(10).bytes, 0},
        {"resize negative", Stored().i32(1).i32(3).i32(10).i32(-1).bytes, 0},
        {"resize beyond any image", Stored().i32(1).i32(3).i32(1 << 30).i32(10).bytes, 0},
        {"negative filter length", Stored().i32(1).i32(4).i32(-4).i32(1).bytes, 0},
        {"filter length beyond the bytes", Stored().i32(2).i32(5).i32(4).i32(0x7FFFFFF0).i32(1).i32(0).bytes, 1},
        {"record cut short", Stored().i32(2).i32(5).i32(3).i32(10).bytes, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOperationList list;
        EXPECT_FALSE(readList(c.bytes, list));
        EXPECT_EQ(list.size(), c.recordsKept);
    }
}

TEST(ImageOperationList, EveryTruncationFailsCleanly)
{
    ImageOperationList list;
    list.append(rotate(90));
    list.append(rotateFree(1.0, 1));
    list.append(filter(3, {9, 8, 7}));
    list.append(cropTo({1, 2, 3, 4, 5, 6, 7, 8}));
    std::string bytes;
    ASSERT_TRUE(list.write(&bytes));
    // The full form takes 4 + 8 + 24 + 15 + 36 = 87 bytes, so the cuts run from 0 to 86. The crop
    // comes last and needs its full 36 bytes, so even the longest cut loses at least that record.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        ImageOperationList back;
        EXPECT_FALSE(readList(bytes.substr(0, cut), back));
        EXPECT_LT(back.size(), list.size());
    }
}

TEST(ImageOperationList, AssignCopiesSettingsDeeply)
{
    ImageOperationList source;
    source.append(filter(5, {1, 2, 3}));
    source.addRotation(90);
    ImageOperationList copy;
    // The target starts with a record of its own, which assign must replace and not append to.
    copy.addResize(3, 3);
    copy.assign(source);
    EXPECT_EQ(copy.operations(), source.operations());
    // Emptying the source before looking at the copy shows that the copy holds its own settings
    // bytes.
    source.clear();
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.operations()[0].settings, (std::vector<std::uint8_t>{1, 2, 3}));
    // Assigning a list to itself must keep its records; clearing the target before copying would
    // lose both.
    copy.assign(copy);
    EXPECT_EQ(copy.size(), 2u);
}

// Filled by the plain callback below, which has no other way to hand its values back to the test.
// It outlives a single test, so it is cleared before use.
std::vector<double> reported;
void recordFraction(double f)
{
    reported.push_back(f);
}

TEST(ImageOperationList, PercentProgressSkipsEveryTenthAndTruncates)
{
    // Starting from a copy of the current table keeps the other callbacks in place while one is
    // replaced.
    HostCallbacks table = *hostCallbacks;
    table.progressFraction = recordFraction;
    HostCallbacks* saved = hostCallbacks;
    hostCallbacks = &table;
    reported.clear();
    // 0.0, 0.5 and 1.0 give 0, 50 and 100 percent, multiples of ten, and are dropped. 0.375 is cut
    // to 37 percent and 0.999 to 99, not rounded up to 100.
    for (double f : {0.0, 0.375, 0.5, 0.999, 1.0}) reportPercentToHost(f);
    reportProgressToHost(0.25);
    // The local table dies with this test, so the global pointer must be restored before the
    // function returns.
    hostCallbacks = saved;
    EXPECT_EQ(reported, (std::vector<double>{0.37, 0.99, 0.25}));
}

// The sizes a replay would give, checked before it runs: each step's size must fit the output
// formats (a side of 65,535, 2 GB of pixels without alpha), turns swap the sides and a free
// rotation without crop grows to its bounding box.
TEST(ImageOperationList, SizesAreBoundedByTheOutputFormatsBeforeAReplay)
{
    const ImageOperation turn = rotate(90);
    // An eighth of a full circle in radians, 45 degrees, where a long strip gets its largest
    // bounding box.
    const ImageOperation free = rotateFree(std::acos(-1.0) / 4, 0);
    struct Case
    {
        const char* name;
        std::vector<ImageOperation> records;
        int width, height, bytesPerPixel;
        bool fits;
    };
    // Four bytes per pixel count as three without alpha, eight as six: 25000 x 25000 x 3 is 1.875
    // GB and fits, 30000 x 30000 x 3 is 2.7 GB and does not. The 46000 x 100 strip turns into a
    // square of about 46100 / 1.414 = 32600 a side, over 3 GB.
    const Case cases[] = {
        {"no edit", {}, 1000, 500, 4, true},
        {"largest JPEG side", {resize(65535, 100)}, 1000, 500, 4, true},
        {"a side beyond it", {resize(65536, 100)}, 1000, 500, 4, false},
        {"30000 x 30000 of 8-bit colour", {resize(30000, 30000)}, 1000, 500, 4, false},
        {"25000 x 25000 of 8-bit colour", {resize(25000, 25000)}, 1000, 500, 4, true},
        {"25000 x 25000 of 16-bit colour", {resize(25000, 25000)}, 1000, 500, 8, false},
        {"turned to a side beyond it", {turn}, 100, 70000, 4, false},
        {"a resize before the turn", {resize(100, 100), turn}, 100, 70000, 4, true},
        {"free rotation grows a strip into a square too large", {free}, 46000, 100, 4, false},
        {"free rotation of a small picture", {free}, 5000, 4000, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOperationList list;
        for (const ImageOperation& r : c.records) list.append(r);
        EXPECT_EQ(list.sizesFitOutputFormats(c.width, c.height, c.bytesPerPixel), c.fits);
    }
}

// The work of a whole list is bounded too: what a user's edits of a result cost (turns, a free
// rotation, a tenfold enlargement, a single large resize) passes; sizes far above both the
// rendered and the final one, however often, do not.
TEST(ImageOperationList, TheWorkOfAReplayIsBoundedBeforeItRuns)
{
    const ImageOperation turn = rotate(90);
    const ImageOperation free = rotateFree(0.3, 0);
    const ImageOperation mirrored = mirror();
    struct Case
    {
        const char* name;
        std::vector<ImageOperation> records;
        bool fits;
    };
    // Both lists end at or below the rendered 2000 x 1000, so their large middle steps are
    // justified by neither the first size nor the last.
    std::vector<ImageOperation> pairs, pair = {resize(15000, 15000), resize(2000, 1000)};
    for (int i = 0; i < 50; ++i) pairs.insert(pairs.end(), {resize(15000, 15000), resize(100, 100)});
    // Size alone does not decide: 18600 x 18600 is 346 million pixels and passes because it is the
    // final size, while a detour of 225 million fails because it starts and ends at 2 million.
    const Case cases[] = {
        {"turns, mirror and a free rotation", {turn, mirrored, free, turn, mirrored}, true},
        {"ten times as wide and high", {resize(20000, 10000), turn}, true},
        {"a single resize to 18600 x 18600", {resize(18600, 18600)}, true},
        {"half and back", {resize(1000, 500), resize(2000, 1000), resize(1000, 500)}, true},
        {"one detour through 15000 x 15000", pair, false},
        {"fifty detours", pairs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageOperationList list;
        for (const ImageOperation& r : c.records) list.append(r);
        EXPECT_EQ(list.replayWorkFits(2000, 1000), c.fits);
    }
}

} // namespace
