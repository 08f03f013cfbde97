#include "ui/shell/BatchRun.h"

#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/InertPanorama.h"
#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchDocumentSteps.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <span>

#include <unistd.h>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
namespace fs = std::filesystem;

// The least a panorama kind must add; the batch run only looks at the stage and the result.
class StandInPanorama : public InertPanorama
{
public:
    explicit StandInPanorama(BatchDocument& d)
        : InertPanorama(u"batch", 1, &d.state, &d.settings, &d.geoLocation)
    {
        projectKind = 2;
    }
};

std::unique_ptr<StreamImage> greyPanorama(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        for (PixelRgba8& px : std::span(row.as<PixelRgba8>(), std::size_t(width))) px = {100, 110, 120, 0};
    }
    return image;
}

// Opens any project as a full sphere at the given stage, rendered when `rendered`.
std::function<int(const std::u16string&, BatchDocument&)> openAt(int stage, bool rendered)
{
    return [=](const std::u16string&, BatchDocument& d) {
        d.panorama = std::make_unique<StandInPanorama>(d);
        d.state.stage = stage;
        d.panorama->extent = {0, 360, -90, 90};
        if (rendered) d.panorama->resultImage = greyPanorama(800, 400);
        return 0;
    };
}

CommandLine projectLine(const std::string& jpeg, const std::string& tour)
{
    CommandLine line;
    line.projectMode = true;
    line.projectPath = QStringLiteral("/projects/p.qzp");
    line.quit = true;
    line.parameters.outputImagePath = platform::fromUtf8(jpeg);
    line.parameters.interactiveOutputPath = platform::fromUtf8(tour);
    return line;
}

// Writes a few bytes; fails after writing when `fail` is set, as a full disk would.
auto fakeImageWriter(bool fail, std::vector<std::u16string>* written = nullptr)
{
    return [=](StreamImage& image, const std::u16string& path, BatchDocument&) {
        writeBytes(platform::toUtf8(path), "JPEG " + std::to_string(image.width()));
        if (written) written->push_back(path);
        return !fail;
    };
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "-oi" of a rendered project runs the real web export, the project's hotspots included.
TEST(RunCommandLine, WritesTheInteractivePanoramaOfAProject)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    BatchSteps steps = availableBatchSteps();
    const auto open = openAt(12, true);
    steps.openProject = [&](const std::u16string& path, BatchDocument& d) {
        open(path, d);
        auto spot = std::make_unique<Hotspot>();
        spot->shape = static_cast<HotspotShape>(8); // a lens flare needs no picture file
        spot->x = 0.5;
        spot->y = 0.5;
        d.panorama->hotspots->append(std::move(spot));
        return 0;
    };
    CommandLine line = projectLine("", dir.file("tour.html"));
    line.parameters.interactiveTitle = u"Abend am See";
    EXPECT_EQ(runCommandLine(line, steps), batchSucceeded);
    EXPECT_TRUE(fs::exists(dir.file("tour.html")));
    EXPECT_NE(readBytes(dir.file("tour.html")).find("<title>Abend am See</title>"), std::string::npos);
    EXPECT_NE(readBytes(dir.file("tour.js")).find("\"text\": \"Abend am See\""), std::string::npos);
    EXPECT_NE(readBytes(dir.file("tour.js")).find("\"lensflare\""), std::string::npos);
}

// Several projects make one tour: refused before anything is opened when an image is asked for
// too, or when two scenes would share a page and a tile folder.
TEST(RunCommandLine, ScenesOfATourAreRefusedWithAnImageOrOneName)
{
    ScratchFolder dir;
    BatchSteps steps = availableBatchSteps();
    int opened = 0;
    steps.openProject = [&](const std::u16string&, BatchDocument&) { return ++opened, 1; };
    CommandLine line = projectLine(dir.file("pano.jpg"), dir.file("tour.html"));
    line.sceneProjectPaths = QStringList{"/projects/kueche.qzp"};
    EXPECT_EQ(runCommandLine(line, steps), batchUsageError);
    line.parameters.outputImagePath.clear();
    line.sceneProjectPaths = QStringList{"/projects/kueche.qzp", "/other/kueche.qzp"};
    EXPECT_EQ(runCommandLine(line, steps), batchUsageError);
    line.sceneProjectPaths = QStringList{"/projects/tour.qzp"};
    EXPECT_EQ(runCommandLine(line, steps), batchUsageError) << "the second scene's page would be the first's";
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(filesIn(dir.path).empty());
}

// The two folders hold the same files, more than `atLeast` of them, byte for byte; but for the
// name of each export's tile version (new with every export, so "@" here, in names and in the
// files that name it) and the version's token (which names its own folder).
void expectSameFolders(const std::string& a, const std::string& b, std::size_t atLeast)
{
    const std::regex version("_tiles/v[0-9]+-[A-Za-z0-9]{6}/");
    const auto filesUnder = [&](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != ".quillmere-version")
                files[std::regex_replace(fs::relative(e.path(), folder).string(), version, "_tiles/@/")] =
                    fs::relative(e.path(), folder).string();
        return files;
    };
    const std::map<std::string, std::string> files = filesUnder(a), others = filesUnder(b);
    EXPECT_GT(files.size(), atLeast);
    std::vector<std::string> names, otherNames;
    for (const auto& [name, path] : files) names.push_back(name);
    for (const auto& [name, path] : others) otherNames.push_back(name);
    ASSERT_EQ(names, otherNames);
    for (const auto& [name, path] : files)
        EXPECT_EQ(std::regex_replace(readBytes(a + "/" + path), version, "_tiles/@/"),
                  std::regex_replace(readBytes(b + "/" + others.at(name)), version, "_tiles/@/"))
            << name;
}

// A tour alone of a flat document of one picture is cut from result rows made as its tiles need
// them: the run never holds a result image, and it writes the bytes (tiles, pages and scripts)
// a run that renders the result image writes.
TEST(RunCommandLine, ATourAloneOfAFlatDocumentNeverHoldsTheResult)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    static std::u16string temp;
    temp = platform::fromUtf8(dir.file("temp"));
    for (const char* folder : {"temp", "alone", "both"}) fs::create_directories(dir.file(folder));
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* previous = hostCallbacks;
    table.tempFolder = [] { return temp.c_str(); };
    hostCallbacks = &table;
    BatchSteps steps = availableBatchSteps();
    steps.openProject = [](const std::u16string&, BatchDocument& d) {
        auto row = std::make_unique<singlerow::PanoramaSingleRow>(u"flat", 0, &d.state, &d.settings, &d.geoLocation);
        row->projectKind = 1;
        auto* entry = new ImageEntry;
        // 2600 x 1300 of noise and a gradient: a tour of three levels, cut in bands.
        entry->workingImage = std::make_unique<PanoImage>(2600, 1300, PixelType::Rgba8);
        std::uint32_t state = 7;
        for (int y = 0; y < 1300; ++y)
            for (int x = 0; x < 2600; ++x) {
                state = state * 1103515245u + 12345u;
                std::uint8_t* p = entry->workingImage->rowPointer(y) + 4 * x;
                p[0] = std::uint8_t(x / 11 + (state >> 28));
                p[1] = std::uint8_t(y / 6 + (state >> 27));
                p[2] = std::uint8_t(state >> 24);
                p[3] = 0;
            }
        entry->workingImage->setUnwarpedOutline(2600, 1300);
        insertImageEntry(row->images, entry, 0);
        d.state.stage = 1;
        d.settings.exposureMatching = false;
        d.settings.autoCorrection = false;
        d.settings.whiteBalanceAuto = false;
        d.settings.whiteBalanceActive = false;
        d.settings.interpolation = 0;
        if (!row->stitch(false, false, nullptr, true)) return 1;
        d.panorama = std::move(row);
        return 0;
    };
    const auto exportTour = steps.exportInteractive;
    bool resultHeld = true, rowsMade = false;
    steps.exportInteractive = [&](BatchDocument& d, const std::u16string& path, const std::u16string& title,
                                  bool keep) {
        resultHeld = d.panorama->resultImage != nullptr;
        rowsMade = d.resultRows != nullptr;
        return exportTour(d, path, title, keep);
    };
    EXPECT_EQ(runCommandLine(projectLine("", dir.file("alone/tour.html")), steps), batchSucceeded);
    EXPECT_FALSE(resultHeld);
    EXPECT_TRUE(rowsMade);
    // With an image written too the result image is rendered, and the tour is cut from it.
    steps.saveImage = fakeImageWriter(false);
    EXPECT_EQ(runCommandLine(projectLine(dir.file("pano.jpg"), dir.file("both/tour.html")), steps), batchSucceeded);
    EXPECT_TRUE(resultHeld);
    hostCallbacks = previous;
    expectSameFolders(dir.file("alone"), dir.file("both"), 20);
}

// The resident memory the process has held at most since the last resetPeakMemory, in bytes
// (0 where the system does not say).
std::int64_t peakMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// The resident memory now, in bytes; the peak starts again from here.
std::int64_t resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// A tour alone of a flat document opened from its project (the picture a JPEG) never holds the
// picture whole: the opening decodes none of it (its file may lack its pixel data then), and the
// tiles take its rows as they are decoded, band by band. Its memory stays far below the
// picture's, and it writes the bytes a run that holds the picture and renders the result writes.
TEST(RunCommandLine, ATourAloneOfAFlatDocumentNeverHoldsItsPicture)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    static std::u16string temp;
    temp = platform::fromUtf8(dir.file("temp"));
    for (const char* folder : {"temp", "alone", "both"}) fs::create_directories(dir.file(folder));
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* previousHost = hostCallbacks;
    table.tempFolder = [] { return temp.c_str(); };
    hostCallbacks = &table;
    ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    ImageIoRegistry* previousRegistry = imageIoRegistry;
    imageIoRegistry = &registry;

    // Tall, so that the bands the tiles are cut in are a small part of it: 80 MB of pixels.
    const int width = 2000, height = 10000;
    const std::int64_t pictureBytes = std::int64_t(width) * height * 4;
    {
        PanoImage picture(width, height, PixelType::Rgba8);
        std::uint32_t state = 11;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state = state * 1103515245u + 12345u;
                std::uint8_t* p = picture.rowPointer(y) + 4 * x;
                p[0] = std::uint8_t(x / 9 + (state >> 29));
                p[1] = std::uint8_t(y / 40 + (state >> 28));
                p[2] = std::uint8_t((x + y) / 50);
                p[3] = 0;
            }
        ASSERT_TRUE(saveJpeg(picture, dir.file("flat.jpg"), 85));
    }
    {
        // The project as the window saves it after importing a finished picture.
        BatchDocument d;
        auto row = std::make_unique<singlerow::PanoramaSingleRow>(u"flat", 0, &d.state, &d.settings, &d.geoLocation);
        row->projectKind = 1;
        ASSERT_TRUE(row->loadImages({platform::fromUtf8(dir.file("flat.jpg"))}, false, nullptr, -1, true));
        d.settings.exposureMatching = false;
        d.settings.autoCorrection = false;
        d.settings.whiteBalanceAuto = false;
        d.settings.whiteBalanceActive = false;
        ASSERT_TRUE(row->stitch(false, false, nullptr, true));
        ASSERT_TRUE(saveProject(dir.file("flat.qzp"), *row));
    }

    BatchSteps steps = availableBatchSteps();
    const auto openProject = steps.openProject;
    // The opening sees the file cut halfway through its pixel data, the tiles see it whole.
    const std::string jpeg = readBytes(dir.file("flat.jpg"));
    steps.openProject = [&](const std::u16string& path, BatchDocument& d) {
        writeBytes(dir.file("flat.jpg"), jpeg.substr(0, jpeg.size() / 2));
        const int opened = openProject(path, d);
        writeBytes(dir.file("flat.jpg"), jpeg);
        return opened;
    };
    const auto exportTour = steps.exportInteractive;
    bool pictureHeld = true, inFile = false;
    steps.exportInteractive = [&](BatchDocument& d, const std::u16string& path, const std::u16string& title,
                                  bool keep) {
        const bool done = exportTour(d, path, title, keep);
        const PanoImage* working = d.panorama->images.at(0)->workingImage.get();
        pictureHeld = working->hasMemory();
        inFile = working->pixelsLeftInFile;
        return done;
    };
    CommandLine line = projectLine("", dir.file("alone/tour.html"));
    line.projectPath = QString::fromStdString(dir.file("flat.qzp"));
    const std::int64_t before = resetPeakMemory();
    EXPECT_EQ(runCommandLine(line, steps), batchSucceeded);
    const std::int64_t peak = peakMemory() - before;
    EXPECT_FALSE(pictureHeld);
    EXPECT_TRUE(inFile);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow and quarantine make resident memory say nothing of the program's.
    if (before > 0) {
        EXPECT_LT(peak, pictureBytes / 2) << "peak " << peak << " bytes over " << before;
    }
#else
    (void)peak;
    (void)pictureBytes;
#endif

    // With an image written too the picture is decoded whole and the result rendered.
    steps.openProject = openProject;
    steps.saveImage = fakeImageWriter(false);
    line.parameters.outputImagePath = platform::fromUtf8(dir.file("pano.jpg"));
    line.parameters.interactiveOutputPath = platform::fromUtf8(dir.file("both/tour.html"));
    EXPECT_EQ(runCommandLine(line, steps), batchSucceeded);
    EXPECT_FALSE(inFile);

    // A picture damaged after its header shows itself only when the tiles read it: the run fails
    // naming the picture, without a guess at a full disk.
    static std::string said;
    said.clear();
    table.progressError = [](const char16_t* text, const char16_t*) {
        said += platform::toUtf8(text) + "\n";
        return 0;
    };
    table.showCritical = [](const char16_t* text, const char16_t*) {
        said += platform::toUtf8(text) + "\n";
        return 0;
    };
    steps.saveImage = availableBatchSteps().saveImage;
    line.parameters.outputImagePath.clear();
    line.parameters.interactiveOutputPath = platform::fromUtf8(dir.file("cut/tour.html"));
    fs::create_directories(dir.file("cut"));
    writeBytes(dir.file("flat.jpg"), jpeg.substr(0, jpeg.size() / 2));
    EXPECT_NE(runCommandLine(line, steps), batchSucceeded);
    writeBytes(dir.file("flat.jpg"), jpeg);
    EXPECT_NE(said.find("Fehler beim Laden von"), std::string::npos) << said;
    EXPECT_NE(said.find("flat.jpg"), std::string::npos) << said;
    EXPECT_EQ(said.find("Datenträger voll"), std::string::npos) << said;

    imageIoRegistry = previousRegistry;
    hostCallbacks = previousHost;
    expectSameFolders(dir.file("alone"), dir.file("both"), 50);
}

// "-oi" into a folder that does not exist ends at once with the write failure on stderr: nobody
// could answer a message box in a batch run (one that opens anyway is closed and counted here).
TEST(RunCommandLine, AnInteractivePanoramaThatCannotBeWrittenEndsTheRunAtOnce)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    BatchSteps steps = availableBatchSteps();
    steps.openProject = openAt(12, true);
    int boxes = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            ++boxes;
            box->close();
        }
    });
    closer.start(50);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCommandLine(projectLine("", dir.file("missing/tour.html")), steps), batchWriteFailed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes, 0);
    EXPECT_NE(err.find("missing/tour.html"), std::string::npos) << err;
}

// A tour that is refused, or fails while its tiles are written, leaves nothing of its own and says
// the real cause: a link, or a folder another user made first (open to all, so that user could
// swap the tiles afterwards), in the tile folder's place is refused before the work; the
// thumbnail's name taken by a folder of the user's keeps the new tour from taking the old one's
// place, and the export fails taking everything it wrote along.
TEST(RunCommandLine, ARefusedOrFailedTourLeavesNothingOfItsOwn)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    BatchSteps steps = availableBatchSteps();
    steps.openProject = openAt(12, true);
    ScratchFolder good;
    ASSERT_EQ(runCommandLine(projectLine("", good.file("tour.html")), steps), batchSucceeded);
    // The one name of the tile folder itself that an export replaces: the thumbnail every page of
    // the folder names (the tiles go to a version folder of their own).
    const std::vector<std::string> tiles = filesIn(good.file("tour_tiles"));
    ASSERT_EQ(tiles.size(), 2u);
    const std::string takenTile = "tour_thumb.jpg";
    ASSERT_NE(std::find(tiles.begin(), tiles.end(), takenTile), tiles.end());

    ScratchFolder elsewhere;
    const struct
    {
        const char* name;
        std::function<bool(const ScratchFolder&)> plant; // false: the case cannot be set up here
        std::string says;
    } cases[] = {
        {"the tile folder is a link",
         [&](const ScratchFolder& dir) {
             fs::create_symlink(elsewhere.path, dir.file("tour_tiles"));
             return true;
         },
         "tour_tiles is not used"},
        // Only root can give a folder to another user; root is who CI runs as.
        {"another user's tile folder",
         [&](const ScratchFolder& dir) {
             fs::create_directory(dir.file("tour_tiles"));
             fs::permissions(dir.file("tour_tiles"), fs::perms::all);
             return ::geteuid() == 0 && ::chown(dir.file("tour_tiles").c_str(), 4242, 4242) == 0;
         },
         "tour_tiles is not used"},
        {"a tile's name is taken",
         [&](const ScratchFolder& dir) {
             fs::create_directories(dir.file("tour_tiles/" + takenTile));
             return true;
         },
         "tour_thumb.jpg (-oi) is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        if (!c.plant(dir)) continue;
        const std::vector<std::string> before = filesIn(dir.path);
        const std::vector<std::string> tilesBefore = filesIn(dir.file("tour_tiles"));
        testing::internal::CaptureStderr();
        // A folder that is not the user's, or a folder of the user's at the thumbnail's name, which
        // would stop the new tour from taking the old one's place, is refused before the work.
        const int code = runCommandLine(projectLine("", dir.file("tour.html")), steps);
        EXPECT_EQ(code, batchUsageError);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(filesIn(dir.path), before) << err;
        EXPECT_EQ(filesIn(dir.file("tour_tiles")), tilesBefore);
        EXPECT_TRUE(filesIn(elsewhere.path).empty());
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("Datenträger voll"), std::string::npos) << err;
    }
}

// The outputs are written in full or not at all, and the exit code says whether every one was.
TEST(RunCommandLine, ExitsWithSuccessOnlyWhenEveryOutputWasWritten)
{
    ScratchFolder dir;
    const std::string jpeg = dir.file("pano.jpg");
    BatchSteps steps;
    steps.openProject = openAt(12, true);

    std::vector<std::u16string> written;
    steps.saveImage = fakeImageWriter(false, &written);
    EXPECT_EQ(runCommandLine(projectLine(jpeg, ""), steps), batchSucceeded);
    EXPECT_EQ(readBytes(jpeg), "JPEG 800");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0], platform::fromUtf8(jpeg)); // a name of its own beside the target
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"pano.jpg"});

    // A failed write leaves the earlier file and nothing else, and names the file asked for.
    steps.saveImage = fakeImageWriter(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCommandLine(projectLine(jpeg, ""), steps), batchWriteFailed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write " + jpeg + "\n"), std::string::npos) << err;
    EXPECT_EQ(readBytes(jpeg), "JPEG 800");
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"pano.jpg"});
    fs::remove(jpeg);

    struct Case
    {
        const char* name;
        BatchSteps steps;
        std::string tour;
        int code;
    };
    BatchSteps unaligned;
    unaligned.openProject = openAt(5, false);
    unaligned.saveImage = fakeImageWriter(false);
    BatchSteps noRender = unaligned;
    noRender.openProject = openAt(10, false);
    BatchSteps noOpen;
    BatchSteps noExport = steps;
    noExport.saveImage = fakeImageWriter(false);
    BatchSteps loadFails = noExport;
    loadFails.openProject = [](const std::u16string&, BatchDocument&) { return 2; };
    const Case cases[] = {
        {"not aligned", unaligned, "", batchStitchFailed},
        {"aligned, and no render step", noRender, "", batchStitchFailed},
        {"no project files", noOpen, "", batchLoadFailed},
        {"the project does not load", loadFails, "", batchLoadFailed},
        // The JPEG is still written; the web page is not, so the run failed.
        {"no web export", noExport, dir.file("tour.html"), batchWriteFailed},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runCommandLine(projectLine(jpeg, c.tour), c.steps), c.code);
        fs::remove(jpeg);
        EXPECT_TRUE(filesIn(dir.path).empty());
    }
}

// A JPEG holds at most 65,500 pixels a side: a wider panorama is scaled to it for a JPEG, with a
// warning, while a TIFF or PNG gets every pixel the render made.
TEST(RunCommandLine, OnlyAJpegIsScaledToItsLimit)
{
    ScratchFolder dir;
    BatchSteps steps;
    steps.openProject = [](const std::u16string&, BatchDocument& d) {
        d.panorama = std::make_unique<StandInPanorama>(d);
        d.state.stage = 12;
        d.panorama->resultImage = greyPanorama(70000, 4);
        return 0;
    };
    steps.saveImage = fakeImageWriter(false);
    for (const char* name : {"wide.tif", "wide.png", "wide.jpg"}) {
        SCOPED_TRACE(name);
        const std::string output = dir.file(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(runCommandLine(projectLine(output, ""), steps), batchSucceeded);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool jpeg = std::string(name).ends_with(".jpg");
        EXPECT_EQ(readBytes(output), jpeg ? "JPEG 65500" : "JPEG 70000");
        EXPECT_EQ(err.find("Warning: the panorama of 70000 x 4 pixels is written as 65500 x 4") != std::string::npos,
                  jpeg)
            << err;
    }
}

// The temporary output is a new file of its own: a link planted under the name the output's
// temporary used to have (".name.pid.partial.ext") or at the output itself does not redirect it.
TEST(RunCommandLine, PlantedLinksDoNotRedirectTheOutput)
{
    ScratchFolder dir, elsewhere;
    const std::string jpeg = dir.file("pano.jpg");
    const std::string victim = elsewhere.file("victim");
    writeBytes(victim, "precious");
    const std::string planted =
        dir.file(".pano.jpg." + std::to_string(QCoreApplication::applicationPid()) + ".partial.jpg");
    fs::create_symlink(victim, planted);
    BatchSteps steps;
    steps.openProject = openAt(12, true);
    steps.saveImage = fakeImageWriter(false);
    EXPECT_EQ(runCommandLine(projectLine(jpeg, ""), steps), batchSucceeded);
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_EQ(readBytes(jpeg), "JPEG 800");
    EXPECT_FALSE(fs::is_symlink(jpeg));

    // A link at the output that someone else made is replaced, not followed.
    if (::geteuid() == 0) {
        fs::remove(jpeg);
        fs::create_symlink(victim, jpeg);
        ASSERT_EQ(::lchown(jpeg.c_str(), 65534, 65534), 0);
        EXPECT_EQ(runCommandLine(projectLine(jpeg, ""), steps), batchSucceeded);
        EXPECT_EQ(readBytes(victim), "precious");
        EXPECT_FALSE(fs::is_symlink(jpeg));
    }
}

// -a: an image list is loaded, aligned, rendered and written, in that order.
TEST(RunCommandLine, RunsThePipelineInOrder)
{
    ScratchFolder dir;
    writeBytes(dir.file("a.jpg"), "");
    std::vector<std::string> order;
    BatchSteps steps;
    steps.newPanorama = [&](BatchTaskMode mode, BatchDocument& d) {
        EXPECT_EQ(mode, BatchTaskMode::Unchanged);
        order.push_back("new");
        d.panorama = std::make_unique<StandInPanorama>(d);
        return true;
    };
    steps.align = [&](BatchDocument& d, const BatchParameters& p) {
        EXPECT_EQ(p.focalLength, 28.0);
        order.push_back("align");
        d.state.stage = 10;
        return true;
    };
    steps.render = [&](BatchDocument& d, const BatchParameters& p) {
        EXPECT_EQ(p.outputScale, 0.5);
        order.push_back("render");
        d.panorama->resultImage = greyPanorama(64, 32);
        d.state.stage = 12;
        return true;
    };
    steps.saveImage = [&](StreamImage&, const std::u16string& path, BatchDocument&) {
        order.push_back("save");
        writeBytes(platform::toUtf8(path), "JPEG");
        return true;
    };
    const QString program = QStringLiteral("Quillmere");
    const QString out = QString::fromStdString(dir.file("pano.jpg"));
    // The images do not load (no format can read them): the run stops there.
    CommandLine line = parseCommandLine({program, "-a", "-f", "28", "-s", "0.5", "-o", out, "-i",
                                         QString::fromStdString(dir.path), "a.jpg", "-x"},
                                        {});
    ASSERT_TRUE(line.error.isEmpty());
    EXPECT_EQ(runCommandLine(line, steps), batchLoadFailed);
    EXPECT_EQ(order, std::vector<std::string>{"new"});
    EXPECT_EQ(platform::toUtf8(programSettings.recentFiles.importDir), dir.path);

    // From loaded images on: a loader that gives the panorama its images at once.
    order.clear();
    line.imagePaths.clear();
    line.projectMode = true;
    steps.openProject = [&](const std::u16string&, BatchDocument& d) {
        order.push_back("open");
        d.panorama = std::make_unique<StandInPanorama>(d);
        d.state.stage = 1;
        return 0;
    };
    EXPECT_EQ(runCommandLine(line, steps), batchSucceeded);
    EXPECT_EQ(order, (std::vector<std::string>{"open", "align", "render", "save"}));
    EXPECT_EQ(readBytes(dir.file("pano.jpg")), "JPEG");

    // A failed alignment writes nothing.
    fs::remove(dir.file("pano.jpg"));
    steps.align = [](BatchDocument&, const BatchParameters&) { return false; };
    EXPECT_EQ(runCommandLine(line, steps), batchStitchFailed);
    EXPECT_FALSE(fs::exists(dir.file("pano.jpg")));
}

// An output that is one of the inputs, however spelt, is refused before any work and the input
// stays as it was.
TEST(RunCommandLine, RefusesAnOutputThatIsAnInput)
{
    ScratchFolder dir;
    writeBytes(dir.file("a.jpg"), "photo a");
    writeBytes(dir.file("b.jpg"), "photo b");
    fs::create_symlink(dir.file("b.jpg"), dir.file("link.jpg"));
    bool started = false;
    BatchSteps steps;
    steps.newPanorama = [&](BatchTaskMode, BatchDocument& d) {
        started = true;
        d.panorama = std::make_unique<StandInPanorama>(d);
        return true;
    };
    steps.saveImage = fakeImageWriter(false);
    const QString folder = QString::fromStdString(dir.path);
    for (const QString& output : {folder + "/a.jpg", folder + "/./b.jpg", folder + "/link.jpg"}) {
        SCOPED_TRACE(output.toStdString());
        const CommandLine line = parseCommandLine({"Quillmere", "-a", "-i", folder, "a.jpg", "b.jpg", "-o", output, "-x"}, {});
        testing::internal::CaptureStderr();
        EXPECT_EQ(runCommandLine(line, steps), batchUsageError);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("is the input file"), std::string::npos) << err;
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(readBytes(dir.file("a.jpg")), "photo a");
    EXPECT_EQ(readBytes(dir.file("b.jpg")), "photo b");

    // A folder is no output, said at once in its own words.
    for (const char* option : {"-o", "-oi"})
        for (const QString& output : {QString("."), folder, folder + "/", folder + "/sub/"}) {
            SCOPED_TRACE(std::string(option) + " " + output.toStdString());
            const CommandLine line =
                parseCommandLine({"Quillmere", "-a", "-i", folder, "a.jpg", "b.jpg", option, output, "-x"}, {});
            testing::internal::CaptureStderr();
            EXPECT_EQ(runCommandLine(line, steps), batchUsageError);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("is a folder"), std::string::npos) << err;
            EXPECT_EQ(err.find(".tmp-"), std::string::npos) << err;
        }
    EXPECT_FALSE(started);

    // A project's images are inputs too.
    steps.openProject = [&](const std::u16string& path, BatchDocument& d) {
        openAt(12, true)(path, d);
        auto* image = new PanoImage(4, 4, PixelType::Rgba8);
        image->files.source.path = platform::fromUtf8(dir.file("a.jpg"));
        d.panorama->images.push_back(new ImageEntry(image));
        return 0;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCommandLine(projectLine(dir.file("a.jpg"), ""), steps), batchUsageError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readBytes(dir.file("a.jpg")), "photo a");
}

// A file that is there but cannot be read is not called missing, for a project or an image.
TEST(RunCommandLine, UnreadableFilesAreNotCalledMissing)
{
    ScratchFolder dir;
    fs::create_directory(dir.file("folder.qzp"));
    fs::create_directory(dir.file("folder.jpg"));
    BatchSteps steps;
    addDocumentSteps(steps);
    struct Case
    {
        const char* name;
        std::string path;
        const char* says;
    };
    for (const Case& c : {Case{"missing", dir.file("none.qzp"), "nicht gefunden"},
                          Case{"a folder", dir.file("folder.qzp"), "cannot read"}}) {
        SCOPED_TRACE(c.name);
        BatchDocument document;
        testing::internal::CaptureStderr();
        EXPECT_NE(steps.openProject(platform::fromUtf8(c.path), document), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
    }
    static std::string shown;
    HostCallbacks table = *hostCallbacks;
    table.progressError = [](const char16_t* text, const char16_t*) {
        shown = platform::toUtf8(text);
        return 0;
    };
    HostCallbacks* const previous = hostCallbacks;
    hostCallbacks = &table;
    reportLoadError(platform::fromUtf8(dir.file("folder.jpg")), 1);
    hostCallbacks = previous;
    EXPECT_EQ(shown.find("nicht gefunden"), std::string::npos) << shown;
    EXPECT_NE(shown.find("folder.jpg"), std::string::npos) << shown;
}

// Images that do not load end the run with the design's line; a missing -i folder is said, and
// relative paths then stay relative to where the program was started.
TEST(RunCommandLine, SaysWhyAnImageListIsNotLoaded)
{
    BatchSteps steps;
    steps.newPanorama = [](BatchTaskMode mode, BatchDocument& d) {
        EXPECT_EQ(mode, BatchTaskMode::Document);
        d.panorama = std::make_unique<StandInPanorama>(d);
        return true;
    };
    const CommandLine line =
        parseCommandLine({"Quillmere", "-md", "-i", "/nonexistent/folder", "missing.jpg", "-x"}, {});
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCommandLine(line, steps), batchLoadFailed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("/nonexistent/folder given with -i does not exist"), std::string::npos) << err;
    // No catalogue is installed in this process: the line is the program's own German.
    EXPECT_NE(err.find("\nFehler beim Laden der Bilder\n"), std::string::npos) << err;
    EXPECT_EQ(platform::toUtf8(programSettings.recentFiles.importDir),
              QDir::currentPath().toStdString() + "/");
}

// On a terminal progress is one line on stderr that updates in place and ends with the step; a
// message ends the line first. On a pipe each stage is one line, written once, without the
// percentages, and the message follows on a line of its own.
TEST(BatchHost, DrawsProgressAsTheOutputAllows)
{
    HostCallbacks* before = hostCallbacks;
    installBatchHost();
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        setBatchProgressOnTerminal(terminal);
        testing::internal::CaptureStderr();
        hostCallbacks->progressBegin(1);
        hostCallbacks->progressStatus(u"Rendering");
        for (double f : {0.0, 0.001, 0.5, 0.505}) hostCallbacks->progressFraction(f);
        hostCallbacks->progressStatus(u"Rendering");
        hostCallbacks->progressFraction(1.0);
        hostCallbacks->progressStatus(u"Saving");
        hostCallbacks->progressError(u"disk full", u"Fehler");
        batchProgressEnd();
        hostCallbacks->progressFraction(0.7); // no step runs: nothing drawn
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, terminal ? "\rRendering\rRendering 0%\rRendering 50%\rRendering 50%\rRendering 100%"
                                   "\rSaving 100%   \nFehler: disk full\n"
                                 : "Rendering\nSaving\nFehler: disk full\n");
    }
    setBatchProgressOnTerminal(false);
    hostCallbacks = before;
}

} // namespace
