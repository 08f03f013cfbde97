/*
 * Calls the plug-in's entry directly, command by command, and checks both the returned number and
 * the bytes of the record. Records are often prefilled with a known pattern and compared whole
 * afterwards, so a write to an unexpected field fails the test just as a wrong answer does. Tests
 * that need files create them in a temporary folder, and the load and preview tests hand the
 * plug-in a HostImage whose row log shows whether pixels were delivered.
 */
#include "DngFixture.h"
#include "RawTestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace rawtest;

namespace {

// memset covers padding too, which lets the tests compare whole records with memcmp.
IORecord filledRecord(unsigned char fill)
{
    IORecord r;
    std::memset(&r, fill, sizeof r);
    return r;
}

} // namespace

TEST(RawmillEntry, AnswersTheCommandTable)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // Text answers come back as an address in the 64-bit result, so the string is copied while the
    // plug-in is still loaded.
    const auto text = [&](int command) {
        return std::string(reinterpret_cast<const char*>(plugin.call(command, nullptr)));
    };
    EXPECT_EQ(text(8), "Camera RAW (*.crw;*.cr2;*.cr3;*.dng;*.nef;*.mrw;*.pef;*.orf;*.arw;*.dcr;*.raw;*.raf;*.rw2;"
                       "*.3fr;*.rwl)|*.crw;*.cr2;*.cr3;*.dng;*.nef;*.mrw;*.pef;*.orf;*.arw;*.dcr;*.raw;*.raf;*.rw2;"
                       "*.3fr;*.rwl");
    EXPECT_EQ(text(9), "RAW Camera File");
    EXPECT_EQ(plugin.call(20, nullptr), 1);
    for (int command : {0, 1, 3, 4, 7, 10, 12, 19, 21, 24, 26, -1}) {
        SCOPED_TRACE(command);
        IORecord r = filledRecord(0x5A);
        EXPECT_EQ(plugin.call(command, &r), 0);
        const IORecord untouched = filledRecord(0x5A);
        EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    }
    // Commands that need a record refuse a null one instead of crashing.
    EXPECT_EQ(plugin.call(11, nullptr), 0);
    EXPECT_EQ(plugin.call(25, nullptr), 0);
    EXPECT_EQ(plugin.call(2, nullptr), 0);
}

TEST(RawmillEntry, CapabilityAnswerDependsOnTheEngineOnly)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    struct Case
    {
        int engine;
        unsigned char reentrant;
    };
    // Engines 0, 42 and -1 expect the last flag to be 1, while 1, 20 and 41 expect 0; 41 and 42
    // sit on either side of a change.
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{41, 0}, Case{42, 1}, Case{-1, 1}, Case{20, 0}}) {
        SCOPED_TRACE(c.engine);
        IORecord r = filledRecord(0x77);
        r.rawEngine = c.engine;
        // The expected record starts as a copy, engine included, and only bytes 528 to 546 are
        // patched: three 4-byte integers, then seven single-byte flags. A change anywhere else
        // makes the comparison fail.
        IORecord expected = r;
        EXPECT_EQ(plugin.call(25, &r), 1);
        auto* e = reinterpret_cast<unsigned char*>(&expected);
        const std::int32_t one = 1, types = 0x1004, none = 0;
        std::memcpy(e + 528, &one, 4);
        std::memcpy(e + 532, &types, 4);
        std::memcpy(e + 536, &none, 4);
        const unsigned char flags[7] = {1, 0, 1, 0, 0, 0, c.reentrant};
        std::memcpy(e + 540, flags, 7);
        EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
    }
}

TEST(RawmillEntry, ExportsOnlyTheEntry)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    EXPECT_NE(plugin.symbol("IOEntry"), nullptr);
    // The half-float switch of its private lib/2D copy and the library's classes stay inside.
    EXPECT_EQ(plugin.symbol("_ZN4norv10cpuHasF16cE"), nullptr);
    EXPECT_EQ(plugin.symbol("_ZN7rawmill12rawmillEntryEiP8IORecordPl"), nullptr);
}

TEST(RawmillEntry, LoadOfMissingOrForeignFileFailsCleanly)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    TempFolder folder;
    const std::string text = folder.file("note.dng");
    FILE* f = std::fopen(text.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a raw file at all", f);
    std::fclose(f);
    // Both engine values must refuse both files, and an empty rowsDone shows that no row was
    // reported before the failure.
    for (int engine : {0, 1}) {
        for (const std::string& name : {text, folder.file("missing.nef")}) {
            SCOPED_TRACE(name + " engine " + std::to_string(engine));
            HostImage image(8, 8, 4);
            const std::u16string path = utf16(name);
            IORecord r = loadRecord(path, &image, 4);
            r.rawEngine = engine;
            EXPECT_EQ(plugin.call(11, &r), 0);
            EXPECT_TRUE(image.rowsDone.empty());
        }
    }
    IORecord noName = loadRecord(u"", nullptr, 4);
    // The temporary string passed to loadRecord is gone by now, so its pointer must be replaced
    // before the call.
    noName.fileName = nullptr;
    EXPECT_EQ(plugin.call(11, &noName), 0);
}

TEST(RawmillEntry, PreviewCommandRunsOnTheDcrawPathOnly)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    TempFolder folder;
    const std::string file = folder.file("preview.dng");
    rawtest::DngSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.picture = [](int x, int y, float rgb[3]) { rawtest::gradientPicture(40, 30, x, y, rgb); };
    ASSERT_TRUE(rawtest::writeDng(file, spec));
    const std::u16string path = utf16(file);

    // With engine 0 the command must return 0 and leave every byte of the record as it was.
    IORecord library = filledRecord(0x33);
    library.fileName = path.c_str();
    library.rawEngine = 0;
    const IORecord before = library;
    EXPECT_EQ(plugin.call(2, &library), 0);
    EXPECT_EQ(std::memcmp(&library, &before, sizeof library), 0);

    // The callback lambda captures nothing, so it counts through a static, which is reset because
    // it would keep its value if the test ran again in the same process.
    static int identified;
    identified = 0;
    HostImage image(40, 30, 4);
    // Without an image the record's width and height start at 0, so the 40 and 30 checked below
    // must come from the plug-in. Rows travel through the save callbacks instead.
    IORecord r = loadRecord(path, nullptr, 0);
    r.rawEngine = 1;
    r.afterIdentify = [](int) { return ++identified; };
    r.saveRowPointer = HostImage::rowPointer;
    r.saveRowDone = HostImage::rowDone;
    r.saveRowUser = &image;
    EXPECT_EQ(plugin.call(2, &r), 1);
    EXPECT_EQ(identified, 1);
    EXPECT_EQ(r.width, 40);
    EXPECT_EQ(r.height, 30);
    EXPECT_EQ(r.pixelFormat, 4);
    EXPECT_EQ(image.rowsDone.size(), 30u);
    EXPECT_TRUE(image.guardsIntact());
}
