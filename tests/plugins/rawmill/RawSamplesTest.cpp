#include "RawTestHost.h"

#include "plugins/rawmill/RawmillLibRaw.h"

#include <gtest/gtest.h>

#include "DngFixture.h"
#include "tests/EnvironmentOverride.h"
#include "tests/support/RequiredReference.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
        NORV_SKIP_WITHOUT_REFERENCE() << "raw-identify (libraw-bin) is not installed";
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

// The DNG fixture and two camera samples with single bytes damaged: the header, the type, count
// and value of entries of the first directory and positions spread over the rest, each set to 0,
// to 255 or inverted. Every load ends, failing or delivering only into the rows it was given. The
// samples have no pixels and fail fast: every entry is damaged. A development of the fixture takes
// a tenth of a second: only the entries that lay out its pixels are, and the decoding paths take
// turns.
TEST(RawSamples, FilesWithFlippedBytesFailOrLoadInsideTheImage)
{
    TempFolder folder;
    std::vector<std::string> sources = {folder.file("fixture.dng")};
    ASSERT_TRUE(writeDng(sources[0], gradientDngSpec(64, 48)));
    const fs::path samples = rawtest::samplesFolder();
    for (const char* name : {"DNG.dng", "CanonRaw.cr2"})
        if (!samples.empty() && fs::exists(samples / name)) sources.push_back((samples / name).string());
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        std::ifstream in(source, std::ios::binary);
        const std::vector<unsigned char> original(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(original.size(), 64u);
        const bool little = original[0] == 'I';
        const auto number = [&](std::size_t at, int bytes) {
            std::size_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v = v << 8 | original[at + std::size_t(little ? bytes - 1 - i : i)];
            return v;
        };
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < 8; ++i) positions.push_back(i);
        const std::size_t ifd = number(4, 4);
        ASSERT_LT(ifd + 2, original.size());
        const std::size_t entries = number(ifd, 2);
        // Size, samples, compression, strips, colour-filter pattern, black and white levels.
        const std::set<std::size_t> layout = {256, 257, 258,   259,   273,   277,
                                              278, 279, 33421, 33422, 50714, 50717};
        for (std::size_t e = 0; e < entries && ifd + 14 + 12 * e <= original.size(); ++e)
            for (std::size_t i = 0; i < 12; ++i) {
                if (source == sources[0] && !layout.count(number(ifd + 2 + 12 * e, 2))) continue;
                const std::size_t at = ifd + 2 + 12 * e + i;
                // The type, the count and the value, at their low and high ends.
                if (i == (little ? 2 : 3) || i == (little ? 4 : 7) || i == (little ? 8 : 11) ||
                    i == (little ? 11 : 8))
                    positions.push_back(at);
            }
        for (std::size_t k = 1; k < 8; ++k) positions.push_back(original.size() * k / 8);
        const std::string file = folder.file("damaged" + fs::path(source).extension().string());
        const std::u16string path = utf16(file); // the records keep a pointer
        for (std::size_t n = 0; n < positions.size(); ++n) {
            std::vector<unsigned char> bytes = original;
            const unsigned char was = original[positions[n]];
            bytes[positions[n]] = n % 3 == 0 ? 0 : n % 3 == 1 ? 255 : static_cast<unsigned char>(~was);
            if (bytes[positions[n]] == was) continue;
            std::ofstream(file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            HostImage image(64, 48, 8);
            IORecord r = loadRecord(path, &image, 4096);
            r.rawEngine = int(n % 2);
            const std::int64_t result = plugin.call(11, &r);
            EXPECT_TRUE(result == 0 || result == 1) << "at " << positions[n] << " engine " << n % 2;
            EXPECT_TRUE(image.guardsIntact()) << "at " << positions[n] << " engine " << n % 2;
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

// What tells the sensor's size beyond the focal length reaches the host on both decoding paths,
// for the host's field of view: the 35-mm equivalent, the EXIF directory's focal-plane resolution as real Canon and Fuji files write it, the
// TIFF/EP twins in a primary directory, and nothing where a file has none.
TEST(RawSamples, SensorSizeTagsReachTheHost)
{
    const fs::path folder = rawtest::samplesFolder();
    TempFolder temp;
    DngSpec ep = gradientDngSpec(64, 48);
    ep.focalLength = 12;
    ep.focalPlaneX = 250; // 4 micrometre pixels, in mm
    ep.focalPlaneY = 250;
    ep.focalPlaneUnit = 4;
    ep.focalPlaneTiffEp = true;
    ASSERT_TRUE(writeDng(temp.file("tiff-ep.dng"), ep));
    DngSpec cm = ep;
    cm.focalPlaneX = 2500;
    cm.focalPlaneY = 2480;
    cm.focalPlaneUnit = 3;
    cm.focalPlaneTiffEp = false;
    cm.thumbWidth = 32; // the EXIF directory hangs off a thumbnail's directory
    cm.thumbHeight = 24;
    ASSERT_TRUE(writeDng(temp.file("exif-cm.dng"), cm));
    struct Row
    {
        std::string file;
        int focal35;   // 0: none delivered
        int planeTag;  // 0: none delivered
        double x, y;
        int unit;
    };
    const Row rows[] = {
        {(folder / "DNG.dng").string(), 0, 41486, 3456000.0 / 874, 2304000.0 / 582, 2},
        {(folder / "FujiFilm.raf").string(), 105, 41486, 630, 630, 3},
        {(folder / "Minolta.mrw").string(), 28, 0, 0, 0, 0},
        {(folder / "Nikon.nef").string(), 0, 0, 0, 0, 0},
        {temp.file("tiff-ep.dng"), 0, 37390, 250, 250, 4},
        {temp.file("exif-cm.dng"), 0, 41486, 2500, 2480, 3},
    };
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const Row& row : rows) {
        const std::u16string path = utf16(row.file); // the record keeps a pointer
        for (const int engine : {0, 1}) {
            SCOPED_TRACE(row.file + (engine ? " (classic path)" : " (library path)"));
            HostImage image(96, 64, 4);
            TagHolder tags;
            IORecord r = loadRecord(path, &image, 4, &tags);
            r.rawEngine = engine;
            plugin.call(11, &r); // the samples have no pixels: the tags come first
            ASSERT_NE(tags.find(37386), nullptr);
            const HostTag* focal35 = tags.find(41989);
            ASSERT_EQ(focal35 != nullptr, row.focal35 != 0);
            if (focal35) {
                EXPECT_EQ(focal35->values[0], row.focal35);
            }
            for (const int tag : {41486, 41487, 41488, 37390, 37391, 37392}) {
                const bool wanted = row.planeTag != 0 && tag >= row.planeTag && tag <= row.planeTag + 2;
                const HostTag* t = tags.find(tag);
                ASSERT_EQ(t != nullptr, wanted) << tag;
                if (!t)
                    continue;
                if (tag == row.planeTag + 2) {
                    EXPECT_EQ(t->values[0], row.unit);
                } else {
                    ASSERT_GT(t->values[1], 0);
                    EXPECT_NEAR(double(t->values[0]) / t->values[1], tag == row.planeTag ? row.x : row.y, 1e-6);
                }
            }
        }
    }
}
