#include "RawTestHost.h"

#include "plugins/rawmill/RawmillLibRaw.h"

#include <gtest/gtest.h>

#include "DngFixture.h"
#include "tests/EnvironmentOverride.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <ctime>

using namespace rawtest;
namespace fs = std::filesystem;

// Camera files whose image data was removed: real metadata and thumbnails, no pixels (see the
// README beside them).
namespace {

std::vector<fs::path> sampleFiles()
{
    std::vector<fs::path> files;
    const fs::path folder = rawtest::samplesFolder();
    std::error_code missing;
    if (!fs::is_directory(folder, missing))
        return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The lines of the library's identification tool as key -> value.
std::map<std::string, std::string> identify(const fs::path& file)
{
    std::map<std::string, std::string> fields;
    std::string out;
    runCommand("raw-identify -v '" + file.string() + "' 2>/dev/null", out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || line[0] == '\t' || line[0] == ' ')
            continue;
        fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

} // namespace

TEST(RawSamples, IdentifyAsTheLibraryToolDoesAndFailCleanlyWithoutPixels)
{
    const std::vector<fs::path> files = sampleFiles();
    ASSERT_FALSE(files.empty()) << "the RAW metadata samples are missing from " << samplesFolder();
    if (!toolExists("raw-identify"))
        GTEST_SKIP() << "raw-identify (libraw-bin) is not installed";
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    int identified = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto fields = identify(file);
        const std::u16string path = utf16(file.string());
        IORecord info = loadRecord(path, nullptr, 0);
        info.infoOnly = 1;
        const std::int64_t known = plugin.call(11, &info);
        if (!fields.count("Output size")) {
            EXPECT_EQ(known, 0);
            continue;
        }
        ++identified;
        ASSERT_EQ(known, 1);
        int w = 0, h = 0;
        std::sscanf(fields.at("Output size").c_str(), "%d x %d", &w, &h);
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);

        // A small load takes the tags (and the thumbnail when it is whole); the full load has no
        // pixels to decode. Either way no row is written out of place and nothing crashes.
        HostImage image(96, 64, 4);
        TagHolder tags;
        IORecord r = loadRecord(path, &image, 4, &tags);
        const std::int64_t small = plugin.call(11, &r);
        EXPECT_TRUE(image.guardsIntact());
        EXPECT_FALSE(image.refusedRow);
        const HostTag* make = tags.find(271);
        const HostTag* model = tags.find(272);
        ASSERT_NE(make, nullptr);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(fields.at("Camera").rfind(make->text + " " + model->text, 0), 0u) << fields.at("Camera");
        if (const HostTag* iso = tags.find(34855))
            EXPECT_EQ(iso->values[0], std::atoi(fields.at("ISO speed").c_str()));
        else
            ADD_FAILURE() << "no ISO tag";
        double aperture = 0;
        std::sscanf(fields.at("Aperture").c_str(), "f/%lf", &aperture);
        ASSERT_NE(tags.find(33437), nullptr);
        EXPECT_NEAR(tags.find(33437)->values[0] / 100.0, aperture, 0.051);
        double focal = 0;
        std::sscanf(fields.at("Focal length").c_str(), "%lf", &focal);
        ASSERT_NE(tags.find(37386), nullptr);
        EXPECT_NEAR(tags.find(37386)->values[0] / 100.0, focal, 0.051);
        double reciprocal = 0;
        ASSERT_EQ(std::sscanf(fields.at("Shutter").c_str(), "1/%lf", &reciprocal), 1);
        ASSERT_NE(tags.find(33434), nullptr);
        EXPECT_EQ(tags.find(33434)->values[0], 1);
        EXPECT_NEAR(tags.find(33434)->values[1], reciprocal, 0.51);

        HostImage full(w / 16, h / 16, 4);
        IORecord whole = loadRecord(path, &full, 4);
        whole.maxWidth = full.width;
        whole.maxHeight = full.height;
        const std::int64_t developed = plugin.call(11, &whole);
        // A load either delivers every row or fails having written none: never a partial image
        // reported as success.
        EXPECT_EQ(full.rowsDone.size(), developed ? std::size_t(whole.outHeight) : 0u);
        EXPECT_EQ(image.rowsDone.size(), small ? std::size_t(r.outHeight) : 0u);
        EXPECT_TRUE(full.guardsIntact());
        EXPECT_FALSE(full.refusedRow);
    }
    EXPECT_GE(identified, 5);
}

namespace {

// The DNG fixture with its image data pointed at the end of the file: a camera file whose
// metadata is whole and whose pixels are missing.
bool writeDngWithoutData(const std::string& path)
{
    if (!writeDng(path, gradientDngSpec(64, 48)))
        return false;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char head[8];
    f.read(reinterpret_cast<char*>(head), 8);
    const std::uint32_t ifd = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
    f.seekg(ifd);
    unsigned char count[2];
    f.read(reinterpret_cast<char*>(count), 2);
    for (int i = 0; i < (count[0] | count[1] << 8); ++i) {
        unsigned char entry[12];
        f.seekg(std::streamoff(ifd + 2 + 12 * i));
        f.read(reinterpret_cast<char*>(entry), 12);
        if ((entry[0] | entry[1] << 8) == 273) {
            // The data now starts at the directory, a few hundred bytes before the file's end.
            f.seekp(std::streamoff(ifd + 2 + 12 * i + 8));
            f.write(reinterpret_cast<const char*>(head + 4), 4);
            return bool(f);
        }
    }
    return false;
}

} // namespace

// Files without their image data fail on both decoding paths; none reports an image made of
// whatever the decoder's buffers held. The camera samples have no image data at all.
TEST(RawSamples, FilesWithoutImageDataFailOnBothPaths)
{
    TempFolder folder;
    std::vector<std::string> files = {folder.file("nodata.dng")};
    ASSERT_TRUE(writeDngWithoutData(files[0]));
    const fs::path samples = rawtest::samplesFolder();
    for (const char* name : {"DNG.dng", "Nikon.nef"})
        if (!samples.empty() && fs::exists(samples / name))
            files.push_back((samples / name).string());
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const std::string& file : files) {
        const std::u16string path = utf16(file); // the records keep a pointer
        IORecord info = loadRecord(path, nullptr, 0);
        info.infoOnly = 1;
        ASSERT_EQ(plugin.call(11, &info), 1);
        for (const int engine : {0, 1}) {
            SCOPED_TRACE(file + " engine " + std::to_string(engine));
            // Full size, so no embedded thumbnail stands in for the image.
            HostImage image(info.width, info.height, 8);
            IORecord r = loadRecord(path, &image, 4096);
            r.rawEngine = engine;
            EXPECT_EQ(plugin.call(11, &r), 0);
            EXPECT_TRUE(image.guardsIntact());
        }
    }
}

// A cut PhaseOne file declares a directory of four billion entries at the end of the file; reading
// past the end must end the load with an error instead of looping.
TEST(RawSamples, CutFileEndsWithAnErrorInsteadOfLooping)
{
    const fs::path folder = rawtest::samplesFolder();
    ASSERT_TRUE(fs::exists(folder / "PhaseOne.iiq")) << "the RAW metadata samples are missing";
    std::ifstream in(folder / "PhaseOne.iiq", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    TempFolder temp;
    const std::string whole = temp.file("whole.iiq"), cut = temp.file("cut.iiq");
    std::ofstream(whole, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() * 6 / 10));
    const std::u16string wholePath = utf16(whole), cutPath = utf16(cut); // the records keep pointers
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const int engine : {0, 1}) {
        SCOPED_TRACE(engine);
        IORecord info = loadRecord(wholePath, nullptr, 0);
        info.infoOnly = 1;
        info.rawEngine = engine;
        EXPECT_EQ(plugin.call(11, &info), 1);
        IORecord damaged = loadRecord(cutPath, nullptr, 0);
        damaged.infoOnly = 1;
        damaged.rawEngine = engine;
        EXPECT_EQ(plugin.call(11, &damaged), 0);
    }
}

// The camera writes its own local time; 02:30 on the night the clocks go forward does not exist
// in the process's zone, and going through that zone moved it to 03:30.
TEST(RawSamples, CaptureTimeInTheLocalClockChangeGapIsKept)
{
    EnvironmentOverride env;
    env.set("TZ", "Europe/Berlin");
    ::tzset();
    TempFolder folder;
    const std::string file = folder.file("spring.dng");
    DngSpec spec = gradientDngSpec(64, 48);
    spec.dateTime = "2026:03:29 02:30:00";
    ASSERT_TRUE(writeDng(file, spec));
    const std::u16string path = utf16(file); // the record keeps a pointer
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const int engine : {0, 1}) {
        SCOPED_TRACE(engine);
        HostImage image(64, 48, 4);
        TagHolder tags;
        IORecord r = loadRecord(path, &image, 4, &tags);
        r.rawEngine = engine;
        ASSERT_EQ(plugin.call(11, &r), 1);
        for (const int tag : {36867, 306}) {
            const HostTag* t = tags.find(tag);
            ASSERT_NE(t, nullptr) << tag;
            EXPECT_EQ(t->text, "2026:03:29 02:30:00") << tag;
        }
    }
    env.set("TZ", nullptr);
    ::tzset();
}
