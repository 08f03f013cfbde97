/*
 * Runs the image format registry against real modules in temporary directories. The first tests
 * use the fake plug-in, whose call log and RAW counter live inside the module and are read through
 * its exported functions; they check binding, suffix lookup, the order in which readers are tried,
 * refusal and locking. The later tests are built only when a plug-in directory is configured, and
 * pass files made by command-line tools, or saved through a plug-in entry, through the registry
 * into images.
 */
#include "engine/io/ImageIoRegistry.h"

#include "engine/host/HostCallbacks.h"

#include "engine/image/BaseImage.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/PixelConverter.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/PathUtilities.h"
#include "platform/module.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace norv;

namespace {

const std::string fakePlugin = std::string(NORV_TEST_MODULE_DIR) + "/fake_image_plugin.pio";
const std::string noEntryPlugin = std::string(NORV_TEST_MODULE_DIR) + "/fake_no_entry.pio";

// Looks the function up in the module itself, because the log is a static there. This works only
// if loadModule hands back the instance the registry is already using; a second copy would have an
// empty log of its own. The text is copied into a string before it is returned.
std::string fakeLog()
{
    auto fn = reinterpret_cast<const char* (*)()>(
        platform::moduleSymbol(platform::loadModule(fakePlugin), "fakeCallLog"));
    return fn();
}

void resetFakeLog()
{
    reinterpret_cast<void (*)()>(platform::moduleSymbol(platform::loadModule(fakePlugin), "fakeResetLog"))();
}

// A directory that exists as long as the object does, so files written for a test disappear with
// it, even when an ASSERT leaves the test early.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/norv-registry-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed out.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::string path;
};

TEST(ImageIoRegistry, BindsEntriesInOrderAndDropsHighDynamicRangeFormats)
{
    // The accumulated log belongs to the whole process; remembering its length lets the test look
    // only at what this registry adds.
    const std::size_t logBefore = accumulatedLog().size();
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin, noEntryPlugin, "/nonexistent/common.pio"});
    const std::string log = accumulatedLog().substr(logBefore);
    // The module without entries is named once with the symbol it lacks; a missing file is not.
    EXPECT_NE(log.find(noEntryPlugin + " skipped: it exports no symbol IOEntry"), std::string::npos) << log;
    // First and last occurrence are the same, so exactly one module was reported as skipped.
    EXPECT_EQ(log.find("skipped"), log.rfind("skipped")) << log;
    EXPECT_EQ(log.find("nonexistent"), std::string::npos) << log;

    // Entries 1, 3, 4, 5 of the module; the OpenEXR entry took no index.
    ASSERT_EQ(registry.formatCount(), 4);
    EXPECT_EQ(registry.formatName(1), "BigTIFF");
    // Position 1 in the open filter is the entry for all files, so formats start at 2. The
    // save-only format gets 0 and takes no position, which is why RAW follows with 3 and PNG with
    // 4.
    EXPECT_EQ(registry.format(0)->openFilterIndex, 2);
    EXPECT_EQ(registry.format(1)->openFilterIndex, 0); // save only
    EXPECT_EQ(registry.format(2)->openFilterIndex, 3);
    EXPECT_EQ(registry.format(3)->openFilterIndex, 4);
    // Save positions start at 1 and count writable formats only; RAW cannot be written and gets
    // -1, so PNG comes third.
    EXPECT_EQ(registry.format(0)->saveIndex, 1);
    EXPECT_EQ(registry.format(1)->saveIndex, 2);
    EXPECT_EQ(registry.format(2)->saveIndex, -1);
    EXPECT_EQ(registry.format(3)->saveIndex, 3);
    EXPECT_EQ(registry.openFilter(),
              u"Alle Dateien (*.*)|*.*|Fake TIFF (*.tif;*.tiff)|*.tif;*.tiff|RAW (*.cr2;*.nef)|*.cr2;*.nef"
              u"|PNG (*.png)|*.png");
    EXPECT_EQ(registry.tiffIndex, 0);
    EXPECT_EQ(registry.bigTiffIndex, 1);
    EXPECT_EQ(registry.rawIndex, 2);
    EXPECT_EQ(registry.pngIndex, 3);
    // A well-known format that no module offers keeps the index -1.
    EXPECT_EQ(registry.jpegIndex, -1);
    EXPECT_EQ(registry.psbIndex, -1);
    EXPECT_EQ(registry.missingRequiredFormats(),
              (std::vector<std::string>{"Adobe Photoshop", "JPEG Image", "Windows Bitmap"}));
    EXPECT_FALSE(registry.canRead(1));
    EXPECT_FALSE(registry.canRead(-1));
    // With four formats, index 4 is the first one out of range. It and -1 must be answered with
    // false, not used to reach an entry.
    EXPECT_FALSE(registry.pluginFormatHasOptions(4));
    EXPECT_FALSE(registry.showPluginFormatOptions(-1, nullptr));
    std::uint8_t caps[ioCapabilitySize];
    ASSERT_TRUE(registry.queryFormatCapabilities(2, caps));
    EXPECT_EQ(caps[0], 1);         // readable
    // The block begins with the readable flag, and the reentrant flag lies 18 bytes further on.
    EXPECT_EQ(caps[546 - 528], 0); // not reentrant
    EXPECT_FALSE(registry.queryFormatCapabilities(-1, caps));
}

TEST(ImageIoRegistryDeathTest, MissingRequiredFormatsEndTheProgramByName)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    // EXPECT_EXIT runs the call in a child process, so the exit with code 3 does not end the test
    // run; the pattern is matched against what the child wrote to stderr.
    EXPECT_EXIT(exitWhenFormatsMissing(registry, "/opt/q/io/"), testing::ExitedWithCode(3),
                "JPEG Image.*\n.*Windows Bitmap|Adobe Photoshop");
}

TEST(ImageIoRegistry, FindsReadersBySuffixWithoutCase)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    EXPECT_EQ(registry.findReaderBySuffix(u"/a/IMG.TIF"), 0);
    EXPECT_EQ(registry.findReaderBySuffix(u"/a/img.tiff"), 0);
    EXPECT_EQ(registry.findReaderBySuffix(u"/a/x.NEF"), 2);
    EXPECT_EQ(registry.findReaderBySuffix(u"/a/x.png"), 3);
    EXPECT_EQ(registry.findReaderBySuffix(u"/a/x.btf"), -1); // BigTIFF only writes
    // The dot belongs to a directory name, so the file itself has no suffix.
    EXPECT_EQ(registry.findReaderBySuffix(u"/a.b/noSuffix"), -1);
}

// The logs name the module's own entry numbers, not registry indices: 4 is PNG (index 3), 3 is RAW
// (index 2) and 0 is TIFF. Entry 1 was dropped and entry 2 only writes, so neither is asked to
// load.
TEST(ImageIoRegistry, LoadTriesTheSuffixFirstThenEveryOtherReaderOnce)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    TempDir dir;
    BaseImage image(8, 6, 4);
    ImageLoadResult result;

    // A file named .png that the PNG reader refuses: the TIFF reader takes it.
    const std::string misnamed = dir.write("photo.png", "FAKE 8 6");
    resetFakeLog();
    ASSERT_TRUE(registry.loadImage(utf8ToWide(misnamed), image, result, nullptr, nullptr));
    EXPECT_EQ(fakeLog(), "4:11,0:11");
    EXPECT_EQ(result.formatIndex, 0);
    EXPECT_EQ(result.width, 8);
    EXPECT_EQ(result.outHeight, 6);
    EXPECT_EQ(result.resolutionX, 300 << 16);
    // Row 5 is the last of 6, and byte 31 is the last of 8 pixels of 4 bytes, so the fill value
    // here shows that the plug-in reached the end of the image.
    EXPECT_EQ(image.rowPointer(5)[31], 7);

    // Nobody reads it (the TIFF reader answers 3000): every reader is asked once, the result cleared.
    const std::string bad = dir.write("bad.png", "FAIL");
    resetFakeLog();
    // The same result object still holds the successful load above, so the checks below also prove
    // that a failed load clears old values. The answer 3000 neither counts as success nor stops
    // the search.
    EXPECT_FALSE(registry.loadImage(utf8ToWide(bad), image, result, nullptr, nullptr));
    EXPECT_EQ(fakeLog(), "4:11,0:11,3:11");
    EXPECT_EQ(result.formatIndex, -1);
    EXPECT_EQ(result.width, 0);

    // Without a suffix every reader is tried in index order.
    const std::string bare = dir.write("bare", "FAIL");
    resetFakeLog();
    EXPECT_FALSE(registry.loadImage(utf8ToWide(bare), image, result, nullptr, nullptr));
    EXPECT_EQ(fakeLog(), "0:11,3:11,4:11");
}

// The image is 4 pixels wide and the plug-in reports an output width of 5 while answering 1 for
// success. The registry has to compare the reported size with the allowed one itself; the other
// readers do not accept the text either, so the whole load fails.
TEST(ImageIoRegistry, RefusesAPluginThatDeliversMoreThanItWasAskedFor)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    TempDir dir;
    BaseImage image(4, 4, 4);
    ImageLoadResult result;
    const std::size_t logBefore = accumulatedLog().size();
    EXPECT_FALSE(
        registry.loadImage(utf8ToWide(dir.write("over.tif", "OVER")), image, result, nullptr, nullptr));
    EXPECT_NE(accumulatedLog().substr(logBefore).find("refused"), std::string::npos);
    EXPECT_EQ(result.formatIndex, -1);
}

// The fake RAW reader reports pixel format 1024 each time, so the expected types can only come
// from the registry, which derives them from the settings. Modes 1 and 2 both give 4096 and are
// stored as mode 1; the other settings, here the brightness, pass through unchanged.
TEST(ImageIoRegistry, RawLoadsReportTheDevelopmentDepth)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    TempDir dir;
    const std::u16string raw = utf8ToWide(dir.write("shot.cr2", "RAW"));
    struct Case
    {
        int mode, pixelType, storedMode;
    };
    for (const Case& c : {Case{0, 4, 0}, Case{1, 4096, 1}, Case{2, 4096, 1}, Case{3, 0x400000, 3}}) {
        SCOPED_TRACE(c.mode);
        RawDevelopSettings settings;
        settings.bitDepthMode = c.mode;
        settings.brightness = 1.5f;
        ImageLoadResult result;
        // No image is given, so this only asks for information and no rows are delivered.
        ASSERT_TRUE(registry.loadImage(raw, nullptr, nullptr, nullptr, result, nullptr, &settings, nullptr,
                                       true, 0, nullptr, false));
        EXPECT_EQ(result.pixelType, c.pixelType);
        EXPECT_EQ(result.raw.bitDepthMode, c.storedMode);
        EXPECT_EQ(result.raw.brightness, 1.5f);
        EXPECT_EQ(result.formatIndex, 2);
    }
}

// Six threads make 24 loads through one registry, and the plug-in keeps each open for at least 5
// milliseconds. Overlapping loads would push the recorded maximum above 1, so the value 1 shows
// that the registry lets them in one at a time.
TEST(ImageIoRegistry, SerialisesLoadsOfFormatsThatAreNotReentrant)
{
    ImageIoRegistry registry(std::vector<std::string>{fakePlugin});
    TempDir dir;
    const std::u16string raw = utf8ToWide(dir.write("shot.nef", "RAW"));
    // This also sets the recorded maximum back to zero, which matters because the module keeps it
    // across tests.
    resetFakeLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                ImageLoadResult result;
                registry.loadImage(raw, nullptr, nullptr, nullptr, result, nullptr, nullptr, nullptr, true, 0,
                                   nullptr, false);
            }
        });
    // The maximum is final only when all threads have finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(reinterpret_cast<int (*)()>(
                  platform::moduleSymbol(platform::loadModule(fakePlugin), "fakeMaxConcurrentRaw"))(),
              1);
}

#ifdef NORV_TEST_PLUGIN_DIR

// Gives an empty string when the program is not installed, which the tests use to decide whether
// to skip.
std::string tool(const char* name)
{
    const std::string path = std::string("/usr/bin/") + name;
    return std::filesystem::exists(path) ? path : std::string();
}

// Output is discarded, so the returned status is the only sign of failure; 0 means the command
// succeeded.
int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::vector<std::uint8_t> srgbProfile()
{
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call has no buffer and only fills in the size; the second writes the profile.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// Photographs made by other programs, with a colour profile and camera EXIF, load through the
// program's own plug-in into in-memory images with both.
TEST(ImageIoRegistry, LoadsRealPhotographsWithTheirProfileAndExif)
{
    const std::string convert = tool("convert"), exiftool = tool("exiftool");
    if (convert.empty() || exiftool.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "ImageMagick or exiftool is not installed";
    TempDir dir;
    const std::vector<std::uint8_t> profile = srgbProfile();
    std::ofstream(dir.path + "/srgb.icc", std::ios::binary)
        .write(reinterpret_cast<const char*>(profile.data()), std::streamsize(profile.size()));

    ImageIoRegistry registry(std::string(NORV_TEST_PLUGIN_DIR) + "/");
    // "RAW Camera File" comes from rawmill.pio, which sits beside the general plug-in when built.
    const bool rawmillBuilt = std::filesystem::exists(std::string(NORV_TEST_PLUGIN_DIR) + "/rawmill.pio");
    // The expected list depends on what was built: without the RAW module just that one format is
    // missing.
    EXPECT_EQ(registry.missingRequiredFormats(),
              rawmillBuilt ? std::vector<std::string>{} : std::vector<std::string>{"RAW Camera File"});
    for (const char* suffix : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(suffix);
        const std::string file = dir.path + "/photo." + suffix;
        ASSERT_EQ(
            run(convert + " -size 320x200 gradient:orange-navy -profile " + dir.path + "/srgb.icc " + file),
            0);
        ASSERT_EQ(run(exiftool +
                      " -q -overwrite_original -Make=Corvane -Model=Q7 -FocalLength=24 -ExposureTime=1/125"
                      " -FNumber=8 -ISO=200 -DateTimeOriginal='2024:05:06 07:08:09' " +
                      file),
                  0);

        // First the size, as the program asks before it allocates.
        ImageLoadResult info;
        // All image and holder pointers are null here; only the size is needed, and it then
        // determines the image allocated below.
        ASSERT_TRUE(registry.loadImage(utf8ToWide(file), nullptr, nullptr, nullptr, info, nullptr, nullptr,
                                       nullptr, true, 0, nullptr, false));
        ASSERT_EQ(info.width, 320);
        ASSERT_EQ(info.height, 200);

        BaseImage image(info.width, info.height, 4);
        ExifInfo exif;
        ImageLoadResult result;
        ASSERT_TRUE(registry.loadImage(utf8ToWide(file), image, result, &exif, &image.profile));
        // The suffix has to lead to the matching reader, not to another one that happens to accept
        // the file.
        EXPECT_EQ(result.formatIndex, std::string(suffix) == "jpg"   ? registry.jpegIndex
                                      : std::string(suffix) == "png" ? registry.pngIndex
                                                                     : registry.tiffIndex);
        EXPECT_EQ(result.outWidth, 320);
        // The holder must have the size of the profile embedded by the convert command.
        EXPECT_EQ(image.profile.size(), int(profile.size()));
        std::string make, model, date;
        ASSERT_TRUE(exif.makeAndModel(make, model));
        EXPECT_EQ(make, "Corvane");
        EXPECT_EQ(model, "Q7");
        double focal = 0, t = 0, ev = 0;
        EXPECT_TRUE(exif.focalLength(focal));
        EXPECT_EQ(focal, 24);
        std::string text;
        EXPECT_TRUE(exif.exposureTime(t, text));
        EXPECT_EQ(text, "1/125 s");
        EXPECT_TRUE(exif.dateTimeOriginal(date));
        EXPECT_EQ(date, "2024:05:06 07:08:09");
        EXPECT_TRUE(exposureValueFromExif(exif, ev));
        // The formula is log2(N² · 100 / (t · ISO)). With f/8, 1/125 s and ISO 200 this is
        // log2(6400 / 1.6) = log2(4000), about 11.97.
        EXPECT_NEAR(ev, std::log2(64.0 * 100 / (1.0 / 125 * 200)), 1e-9);
        std::size_t rawLength = 0;
        EXPECT_NE(exif.rawTiff(rawLength), nullptr);
        // A TIFF header alone takes 8 bytes, so a longer block has content after it.
        EXPECT_GT(rawLength, 8u);
        // Orange at the top row, navy at the bottom (B, G, R, T).
        EXPECT_GT(image.rowPointer(0)[2], 200);
        EXPECT_LT(image.rowPointer(199)[2], 40);
        EXPECT_EQ(image.rowPointer(100)[3], 0);

        // No packet in these files.
        EXPECT_EQ(registry.readXmpPacket(utf8ToWide(file)), "empty");
    }
}

TEST(ImageIoRegistry, ReadsTheXmpPacketOfAFile)
{
    const std::string exiftool = tool("exiftool"), convert = tool("convert");
    if (convert.empty() || exiftool.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "ImageMagick or exiftool is not installed";
    TempDir dir;
    const std::string file = dir.path + "/drone.jpg";
    ASSERT_EQ(run(convert + " -size 16x16 xc:gray " + file), 0);
    ASSERT_EQ(run(exiftool +
                  " -q -overwrite_original -XMP-GPano:PoseRollDegrees=1.5 -XMP-GPano:PosePitchDegrees=-3 " +
                  file),
              0);
    ImageIoRegistry registry(std::string(NORV_TEST_PLUGIN_DIR) + "/");
    const std::string packet = registry.readXmpPacket(utf8ToWide(file));
    EXPECT_NE(packet.find("PoseRollDegrees"), std::string::npos);
    // The same file under a wrong name is still found by the other readers.
    std::filesystem::copy_file(file, dir.path + "/drone.png");
    EXPECT_NE(registry.readXmpPacket(utf8ToWide(dir.path + "/drone.png")).find("PosePitchDegrees"),
              std::string::npos);
}

// A float image written through the host's save record and read back: as floats it keeps its
// values; into 8-bit rows the host's converter encodes it and the image gets the working profile.
TEST(ImageIoRegistry, FloatImagesTravelThroughTheHostsConverter)
{
    ImageIoRegistry registry(std::string(NORV_TEST_PLUGIN_DIR) + "/");
    ASSERT_GE(registry.tiffIndex, 0);
    TempDir dir;
    const std::u16string file = utf8ToWide(dir.path + "/linear.tif");
    BaseImage source(16, 8, 0x400000);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // A pixel has four floats, so pixel x starts at float 4 * x of its row.
            float* p = reinterpret_cast<float*>(source.rowPointer(y)) + 4 * x;
            p[0] = p[1] = p[2] = x < 8 ? 0.214f : 1.0f; // mid grey and white, linear
            p[3] = 1.0f;
        }
    const SaveSource from{&source, 16, 8, 0x400000, imageRowPointer, imageRowDone};
    IORecord save;
    initIORecordForWrite(save, &from, nullptr, 0, file.c_str(), nullptr, nullptr, nullptr, nullptr, 72.0,
                         &defaultPixelConverter, nullptr);
    // Set after the initialiser has filled the record and before the entry is called, so the
    // plug-in sees the float format.
    save.writePixelFormat = 0x400000;
    std::int64_t result = 0;
    // The save calls the plug-in's entry directly with the record built above. The result starts
    // at 0, so an entry that does not answer fails the check.
    registry.entry(registry.tiffIndex)(IoCommand::Save, &save, &result);
    ASSERT_EQ(result, 1);

    BaseImage floats(16, 8, 0x400000);
    ImageLoadResult r;
    ASSERT_TRUE(registry.loadImage(file, floats, r, nullptr, nullptr, &defaultPixelConverter));
    EXPECT_EQ(r.pixelType, 0x400000);
    // Second channel of pixel 2, in the grey half. The comparison is exact because a float file
    // read into a float image must not be converted on the way.
    EXPECT_EQ(reinterpret_cast<float*>(floats.rowPointer(3))[4 * 2 + 1], 0.214f);

    BaseImage bytes(16, 8, 4);
    ASSERT_TRUE(registry.loadImage(file, bytes, r, nullptr, &bytes.profile, &defaultPixelConverter));
    EXPECT_FALSE(bytes.profile.empty());
    // Linear 0.214 is about 0.5 in sRGB encoding, and 0.5 times 255 rounds to 128. Pixel 12 on the
    // next line lies in the white half, where one step of rounding is allowed.
    EXPECT_NEAR(bytes.rowPointer(3)[4 * 2 + 1], 128, 2); // sRGB code of linear 0.214
    EXPECT_GE(bytes.rowPointer(3)[4 * 12 + 1], 254);
}

#endif

} // namespace
