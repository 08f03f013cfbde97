// A tour written again over an older one, by the real program: the old tour stays whole until the
// new one is, whatever ends the run, and limits of the system end it with a message.

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/paths.h"
#include "plugins/tourgen/AppletExportState.h"
#include "plugins/tourgen/AppletSettingsBlob.h"
#include "tests/ScratchFolder.h"
#include "tests/support/ToneWave.h"
#include "tests/ui/shell/ProgramRun.h"
#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchRun.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace norv;
namespace fs = std::filesystem;

// Every entry under a folder (hidden ones and folders included) with its bytes; a folder's are
// empty.
using FolderState = std::map<std::string, std::string>;

FolderState stateOf(const std::string& folder, bool withBytes = true)
{
    FolderState state;
    std::error_code ec;
    // Read while a run writes: a file listed may be gone a moment later (a writer's temporary
    // name), so nothing here may look it up again by a path that must still exist.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        std::string& bytes = state[name];
        std::error_code gone;
        if (!it->is_regular_file(gone)) continue;
        if (withBytes) {
            bytes = readBytes(it->path().string());
        } else {
            struct stat st{};
            ::lstat(it->path().c_str(), &st);
            bytes = std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
        }
    }
    return state;
}

// How many entries were added, removed or changed.
std::size_t changes(const FolderState& before, const FolderState& now)
{
    std::size_t n = 0;
    for (const auto& [name, bytes] : now) {
        const auto it = before.find(name);
        n += it == before.end() || it->second != bytes;
    }
    for (const auto& [name, bytes] : before) n += !now.count(name);
    return n;
}

std::string differences(const FolderState& before, const FolderState& now)
{
    std::string text;
    for (const auto& [name, bytes] : now) {
        const auto it = before.find(name);
        if (it == before.end()) text += " +" + name;
        else if (it->second != bytes) text += " ~" + name;
    }
    for (const auto& [name, bytes] : before)
        if (!now.count(name)) text += " -" + name;
    return text.substr(0, 2000);
}

// The version folder of the tiles the page's viewer parameters name (all of them name one).
std::string pageVersion(const FolderState& tour)
{
    const std::string& params = tour.at("tour.js");
    const std::string head = "tour_tiles/";
    std::string version;
    for (std::size_t at = params.find(head); at != std::string::npos; at = params.find(head, at + 1)) {
        const std::size_t end = params.find('/', at + head.size());
        const std::string named = params.substr(at + head.size(), end - at - head.size());
        if (named.rfind("tour_", 0) == 0) continue; // the thumbnail, which the tile folder itself holds
        EXPECT_TRUE(version.empty() || version == named) << "the page names two versions";
        version = named;
    }
    return version;
}

// What the page uses and the user keeps: the tour's files, the tiles of the version the page names
// (that folder's name put as "@"), what else the tile folder holds; not the versions kept for the
// pages before.
FolderState pageState(const FolderState& tour)
{
    const std::string version = "tour_tiles/" + pageVersion(tour);
    FolderState used;
    for (const auto& [name, bytes] : tour) {
        if (name.rfind(version, 0) == 0) {
            used["tour_tiles/@" + name.substr(version.size())] = bytes;
            continue;
        }
        if (!std::regex_search(name, std::regex("^tour_tiles/v[0-9]+-[A-Za-z0-9]{6}(/|$)"))) used[name] = bytes;
    }
    return used;
}

using norv::testsupport::toneWave;

class TourOutput : public ::testing::Test
{
protected:
    // A flat document of one picture, saved as a project, and its tour written once.
    static void SetUpTestSuite()
    {
        home = new ScratchFolder;
        ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
        ImageIoRegistry* previousRegistry = imageIoRegistry;
        imageIoRegistry = &registry;
        HostCallbacks* previousHost = hostCallbacks;
        installBatchHost();
        {
            // Large enough that its tiles take a while: 6000 x 3000 of noise and gradients.
            const int width = 6000, height = 3000;
            PanoImage picture(width, height, PixelType::Rgba8);
            std::uint32_t state = 5;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    state = state * 1103515245u + 12345u;
                    std::uint8_t* p = picture.rowPointer(y) + 4 * x;
                    p[0] = std::uint8_t(x / 23 + (state >> 28));
                    p[1] = std::uint8_t(y / 12 + (state >> 27));
                    p[2] = std::uint8_t((x + y) / 40);
                    p[3] = 0;
                }
            pictureSaved = saveJpeg(picture, home->file("flat.jpg"), 90);
        }
        if (pictureSaved) {
            BatchDocument d;
            auto row =
                std::make_unique<singlerow::PanoramaSingleRow>(u"flat", 0, &d.state, &d.settings, &d.geoLocation);
            row->projectKind = 1;
            projectSaved = row->loadImages({platform::fromUtf8(home->file("flat.jpg"))}, false, nullptr, -1, true) &&
                           row->stitch(false, false, nullptr, true) && saveProject(home->file("flat.qzp"), *row);
            // The same project with a logo and a sound, which the tour publishes beside its page.
            QImage logo(40, 20, QImage::Format_RGB32);
            logo.fill(QColor(200, 40, 40));
            tourgen::AppletSettings settings = tourgen::defaultAppletSettings(nullptr);
            settings.LogoImage = platform::fromUtf8(home->file("mark.png"));
            settings.Sound = platform::fromUtf8(home->file("tone.wav"));
            d.settings.exportSettingsBlob = tourgen::packAppletSettings(settings);
            writeBytes(home->file("tone.wav"), toneWave());
            projectSaved = projectSaved && logo.save(QString::fromStdString(home->file("mark.png"))) &&
                           saveProject(home->file("decorated.qzp"), *row);
        }
        hostCallbacks = previousHost;
        imageIoRegistry = previousRegistry;
        if (!projectSaved) return;
        fs::create_directories(home->file("tour/tour_tiles"));
        // What the user keeps beside the tour and in its tile folder stays through every export.
        writeBytes(home->file("tour/notes.txt"), "mine");
        writeBytes(home->file("tour/tour_tiles/mine.txt"), "mine too");
        first = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Alt", "-x"}, 300000);
    }

    static void TearDownTestSuite() { delete home; }

    void SetUp() override
    {
        ASSERT_TRUE(pictureSaved && projectSaved);
        ASSERT_EQ(first.code, 0) << first.err.toStdString();
        old = stateOf(tour());
        ASSERT_GT(old.size(), 50u);
        ASSERT_TRUE(old.count("tour_tiles/mine.txt"));
    }

    static std::string tour() { return home->file("tour"); }

    // Starts an export of `project` into the tour and lets it run until it is well inside the
    // tiles (a score of them written, or old ones gone) and `also` holds; fails when the run
    // ends first.
    static testing::AssertionResult exportUnderWay(QProcess& process, const char* project,
                                                   const std::function<bool()>& also = {})
    {
        prepareProgram(process, *home);
        process.start(program, {project, "-oi", "tour/tour.html", "-t", "Neu", "-x"});
        if (!process.waitForStarted()) return testing::AssertionFailure() << "the run did not start";
        const FolderState quick = stateOf(tour(), false);
        while (!process.waitForFinished(2))
            if (changes(quick, stateOf(tour(), false)) >= 20 && (!also || also())) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the run ended first: " << process.readAllStandardError().toStdString();
    }

    static inline ScratchFolder* home = nullptr;
    static inline bool pictureSaved = false, projectSaved = false;
    static inline ProgramRun first;
    FolderState old;
};

// A run ended by a signal while it writes the new tiles leaves the old tour as it was, byte for
// byte, and nothing of the new one.
TEST_F(TourOutput, ASignalDuringTheTilesLeavesTheOldTour)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess process;
        ASSERT_TRUE(exportUnderWay(process, "flat.qzp"));
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        const FolderState now = stateOf(tour());
        EXPECT_EQ(changes(old, now), 0u) << differences(old, now);
    }
}

// The logo and the sound a tour publishes go straight into the page's folder under names of their
// own: a signal during the tiles takes them with the rest of the new tour, and a run that ends
// well leaves them beside its page.
TEST_F(TourOutput, ASignalTakesTheLogoAndTheSoundWithTheNewTour)
{
    QProcess process;
    ASSERT_TRUE(exportUnderWay(process, "decorated.qzp",
                               [] { return fs::exists(tour() + "/mark.png") && fs::exists(tour() + "/tone.wav"); }));
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    const FolderState now = stateOf(tour());
    EXPECT_EQ(changes(old, now), 0u) << differences(old, now);

    fs::create_directories(home->file("decorated"));
    const ProgramRun whole =
        runProgram(*home, {"decorated.qzp", "-oi", "decorated/tour.html", "-t", "Neu", "-x"}, 300000);
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
    EXPECT_EQ(readBytes(home->file("decorated/tone.wav")), toneWave());
    EXPECT_TRUE(QImage(QString::fromStdString(home->file("decorated/mark.png"))).size() == QSize(40, 20));
}

// A new tour that fails on the way (its picture damaged after its header, found only when the
// tiles read it) leaves the old tour as it was; a new tour that succeeds replaces it whole and
// keeps what the user put beside it.
TEST_F(TourOutput, AFailedExportLeavesTheOldTourAndASuccessfulOneReplacesIt)
{
    const std::string jpeg = readBytes(home->file("flat.jpg"));
    writeBytes(home->file("flat.jpg"), jpeg.substr(0, jpeg.size() / 2));
    const ProgramRun failed = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Neu", "-x"}, 300000);
    writeBytes(home->file("flat.jpg"), jpeg);
    EXPECT_EQ(failed.code, batchWriteFailed) << failed.err.toStdString();
    const FolderState now = stateOf(tour());
    EXPECT_EQ(changes(old, now), 0u) << differences(old, now);

    const ProgramRun again = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Neu", "-x"}, 300000);
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    const FolderState replaced = stateOf(tour());
    EXPECT_NE(replaced.at("tour.html").find("<title>Neu</title>"), std::string::npos);
    EXPECT_EQ(replaced.at("notes.txt"), "mine");
    EXPECT_EQ(replaced.at("tour_tiles/mine.txt"), "mine too");
    for (const auto& [name, bytes] : replaced) EXPECT_NE(name.front(), '.') << name;
    // The same tiles as the first run's (the picture is the same) in a version of their own, and
    // no others.
    const std::string before = pageVersion(old), after = pageVersion(replaced);
    EXPECT_NE(after, before);
    EXPECT_EQ(pageState(replaced).size(), pageState(old).size()) << differences(pageState(old), pageState(replaced));
    for (const auto& [name, bytes] : pageState(old))
        if (name.rfind("tour_tiles/@/", 0) == 0) {
            EXPECT_EQ(pageState(replaced).count(name), 1u) << name;
        }
    // The page before keeps every tile it names, byte for byte, through this export; the next one
    // takes them away, and keeps this one's.
    for (const auto& [name, bytes] : old)
        if (name.rfind("tour_tiles/" + before + "/", 0) == 0) {
            EXPECT_EQ(replaced.at(name), bytes) << name;
        }
    const ProgramRun back = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Alt", "-x"}, 300000);
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
    const FolderState third = stateOf(tour());
    EXPECT_FALSE(fs::exists(tour() + "/tour_tiles/" + before));
    for (const auto& [name, bytes] : replaced)
        if (name.rfind("tour_tiles/" + after + "/", 0) == 0) {
            EXPECT_EQ(third.at(name), bytes) << name;
        }
    EXPECT_EQ(third.at("tour_tiles/mine.txt"), "mine too");
}

// Two runs into one page at once: the second refuses with a message and writes nothing; the first
// writes its tour whole.
TEST_F(TourOutput, ASecondExportIntoTheSamePageRefuses)
{
    QProcess process;
    ASSERT_TRUE(exportUnderWay(process, "flat.qzp"));
    // The first run holds still while the second runs from start to end.
    ::kill(pid_t(process.processId()), SIGSTOP);
    const ProgramRun second = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Zweit", "-x"}, 300000);
    ::kill(pid_t(process.processId()), SIGCONT);
    ASSERT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(second.code, batchWriteFailed) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QStringLiteral("schreibt gerade ein anderer Export"))) << second.err.toStdString();
    EXPECT_FALSE(second.err.contains(QStringLiteral("Datenträger voll"))) << "a guess that contradicts the message";
    const FolderState now = stateOf(tour());
    EXPECT_NE(now.at("tour.html").find("<title>Neu</title>"), std::string::npos);
    EXPECT_EQ(pageState(now).size(), pageState(old).size()) << differences(pageState(old), pageState(now));
    const ProgramRun back = runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Alt", "-x"}, 300000);
    ASSERT_EQ(back.code, 0) << back.err.toStdString();
}

// The picture replaced by a FIFO after the run opened it, before the tiles read it again: the
// read fails at once with a message, never waits for a writer that does not come, and the old
// tour stays as it was.
TEST_F(TourOutput, APictureReplacedByAFifoFailsTheRunInsteadOfHangingIt)
{
    const std::string picture = home->file("flat.jpg"), kept = home->file("flat.kept.jpg");
    ASSERT_EQ(::link(picture.c_str(), kept.c_str()), 0);
    const std::string fifo = home->file("flat.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    QProcess process;
    prepareProgram(process, *home);
    process.start(program, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Neu", "-x"});
    ASSERT_TRUE(process.waitForStarted());
    const pid_t pid = pid_t(process.processId());
    // The staging folder's tile folder is made after the picture was read for the project and
    // before the tiles read it again.
    const auto tilesStaged = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(tour(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind(".tour.new-", 0) == 0 && fs::exists(it->path() / "tour_tiles"))
                return true;
        return false;
    };
    bool staged = false;
    while (!process.waitForFinished(1))
        if ((staged = tilesStaged())) break;
    ASSERT_TRUE(staged) << "the run ended first: " << process.readAllStandardError().toStdString();
    ::kill(pid, SIGSTOP);
    // Where the run has the picture open already (a slow start), the FIFO would come too late.
    bool open = false;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        open = open || fs::read_symlink(it->path(), ec) == fs::path(picture);
    const bool replaced = !open && ::rename(fifo.c_str(), picture.c_str()) == 0;
    ::kill(pid, SIGCONT);
    // A watchdog, not a measure: a run that waits on the FIFO is ended here and fails below.
    const bool ended = process.waitForFinished(120000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    ::rename(kept.c_str(), picture.c_str());
    ::unlink(fifo.c_str());
    if (open) GTEST_SKIP() << "the run had opened the picture again before it could be replaced";
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(ended) << "the run waits on the FIFO";
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("flat.jpg"))) << err.toStdString();
    const FolderState now = stateOf(tour());
    EXPECT_EQ(changes(old, now), 0u) << differences(old, now);
}

// The staged tile folder swapped for a link to another of the user's folders while the tiles are
// written (as someone who may write the folder above it could do): no tile goes through the link,
// the link never takes the old tiles' place, and the run fails with the old tour as it was.
TEST_F(TourOutput, ATileFolderSwappedForALinkMidExportGetsNothing)
{
    const std::string elsewhere = home->file("elsewhere");
    fs::create_directories(elsewhere);
    writeBytes(elsewhere + "/private.txt", "private");
    const FolderState elsewhereBefore = stateOf(elsewhere);
    QProcess process;
    ASSERT_TRUE(exportUnderWay(process, "flat.qzp"));
    ::kill(pid_t(process.processId()), SIGSTOP);
    std::string staged;
    for (const auto& entry : fs::directory_iterator(tour()))
        if (entry.path().filename().string().rfind(".tour.new-", 0) == 0) staged = entry.path().string();
    const bool swapped = !staged.empty() && ::rename((staged + "/tour_tiles").c_str(), (staged + "/moved").c_str()) == 0 &&
                         ::symlink(elsewhere.c_str(), (staged + "/tour_tiles").c_str()) == 0;
    ::kill(pid_t(process.processId()), SIGCONT);
    ASSERT_TRUE(process.waitForFinished(300000));
    ASSERT_TRUE(swapped) << "no staged tile folder in " << tour();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), batchWriteFailed) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("tour.html"))) << err.toStdString();
    const FolderState elsewhereNow = stateOf(elsewhere);
    EXPECT_EQ(changes(elsewhereBefore, elsewhereNow), 0u) << differences(elsewhereBefore, elsewhereNow);
    const FolderState now = stateOf(tour());
    EXPECT_EQ(changes(old, now), 0u) << differences(old, now);
}

// Under a cap on its address space, where threads may not be had, a tour run ends with the
// program's message or succeeds; it never aborts, and it leaves the old tour as it was when it
// fails.
TEST_F(TourOutput, AThreadThatCannotBeMadeIsAMessageNotAnAbort)
{
    for (const qint64 capKiB : {300000, 400000, 500000}) {
        SCOPED_TRACE(capKiB);
        const ProgramRun run =
            runProgram(*home, {"flat.qzp", "-oi", "tour/tour.html", "-t", "Alt", "-x"}, 300000, {}, {}, capKiB);
        ASSERT_NE(run.code, -2) << "ended by a signal: " << run.err.toStdString();
        if (run.code != 0) {
            EXPECT_TRUE(run.err.contains(QStringLiteral("Nicht ausreichend Systemressourcen")) ||
                        run.err.contains(QStringLiteral("Nicht ausreichend Speicher")))
                << run.err.toStdString();
            const FolderState now = stateOf(tour());
            EXPECT_EQ(changes(old, now), 0u) << differences(old, now);
        }
    }
}

} // namespace
