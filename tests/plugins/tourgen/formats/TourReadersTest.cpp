// What a tour from elsewhere may reach: only its own folder's regular files. A link in it (a tile, a
// folder of tiles, an info picture, a source panorama) is refused by name, never followed into the
// user's files and published; a FIFO in a tour file's place is refused, not waited on.
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include "tests/ScratchFolder.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tourgen;
namespace fs = std::filesystem;

const std::string secret = "the user's private text, never a tile";

// One room of one 512-pixel tile a face under t/, its info spot's picture under media/.
TourGraph oneRoom(const ScratchFolder& dir)
{
    TourGraph g;
    g.firstScene = "flur";
    TourScene s;
    s.id = "flur";
    TourLevel level;
    level.faceSize = level.tileSize = 512;
    fs::create_directories(dir.file("t"));
    for (std::size_t f = 0; f < 6; ++f) {
        level.facePattern[f] = QStringLiteral("t/flur_%1.jpg").arg(QLatin1Char(tourFaceLetters[f]));
        QImage tile(512, 512, QImage::Format_RGB32);
        tile.fill(QColor(30 * int(f), 0, 0));
        EXPECT_TRUE(tile.save(QString::fromStdString(dir.file(level.facePattern[f].toStdString())), "JPG"));
    }
    s.levels.push_back(level);
    TourHotspot info;
    info.title = "Kamin";
    info.picture = "media/kamin.jpg";
    fs::create_directories(dir.file("media"));
    writeBytes(dir.file("media/kamin.jpg"), "jpeg");
    s.hotspots.push_back(info);
    g.scenes.push_back(s);
    return g;
}

// Whether any file below `folder` holds the secret.
bool published(const std::string& folder)
{
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (fs::is_symlink(e.symlink_status()) || !e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(secret) != std::string::npos && e.path().filename() != "secret.txt") return true;
    }
    return false;
}

TEST(TourReaders, ALinkInTheTourFolderIsNeverFollowed)
{
    const struct
    {
        const char* name;
        void (*plant)(const ScratchFolder& dir, const std::string& target);
    } cases[] = {
        {"a tile that is a link",
         [](const ScratchFolder& dir, const std::string& target) {
             fs::remove(dir.file("t/flur_f.jpg"));
             fs::create_symlink(target, dir.file("t/flur_f.jpg"));
         }},
        {"a folder of tiles that is a link",
         [](const ScratchFolder& dir, const std::string& target) {
             const fs::path elsewhere = fs::path(target).parent_path();
             for (const auto& e : fs::directory_iterator(dir.file("t")))
                 fs::copy_file(e.path(), elsewhere / e.path().filename(),
                               fs::copy_options::overwrite_existing);
             fs::remove_all(dir.file("t"));
             fs::create_directory_symlink(elsewhere, dir.file("t"));
         }},
        {"an info picture that is a link",
         [](const ScratchFolder& dir, const std::string& target) {
             fs::remove(dir.file("media/kamin.jpg"));
             fs::create_symlink(target, dir.file("media/kamin.jpg"));
         }},
    };
    for (const auto& c : cases)
        for (const TourFormat& format : tourFormats()) {
            SCOPED_TRACE(std::string(c.name) + ", " + format.name);
            ScratchFolder dir, victim;
            writeBytes(victim.file("secret.txt"), secret);
            const TourGraph g = oneRoom(dir);
            c.plant(dir, victim.file("secret.txt"));
            QString error;
            const bool written = format.write(g, QString::fromStdString(dir.path), "t", error);
            EXPECT_FALSE(published(dir.path)) << "the secret became a file of the tour";
            // krpano's form names the tiles where they lie and copies no picture: nothing to refuse.
            if (std::string(format.name) == "krpano") continue;
            EXPECT_FALSE(written);
            EXPECT_TRUE(
                error.contains(QString::fromUtf8("ist eine Verknüpfung oder keine gewöhnliche Datei")))
                << error.toStdString();
        }
}

// Marzipano's application of source panoramas: a picture that is a link is not cut into tiles.
TEST(TourReaders, ASourcePanoramaThatIsALinkIsNotCut)
{
    ScratchFolder dir, victim;
    QImage pano(512, 256, QImage::Format_RGB32);
    pano.fill(Qt::gray);
    ASSERT_TRUE(pano.save(QString::fromStdString(victim.file("private.jpg")), "JPG"));
    fs::create_symlink(victim.file("private.jpg"), dir.file("IMG_0042.JPG"));
    writeBytes(dir.file("data.js"), R"(var APP_DATA = {"scenes": [{"id": "0-img_0042", "name": "IMG_0042",
        "levels": [{"width": 512}], "initialViewParameters": {"yaw": 0, "pitch": 0, "fov": 1.2},
        "linkHotspots": [], "infoHotspots": []}], "name": "Haus"};)");
    TourGraph g;
    QString error;
    EXPECT_FALSE(marzipanoFormat().read(QString::fromStdString(dir.file("data.js")), g, error));
    EXPECT_TRUE(error.contains("is a link or no regular file")) << error.toStdString();
}

// A FIFO with no writer in the tour file's place: each reader refuses it at once.
TEST(TourReaders, AFifoInPlaceOfATourFileIsRefused)
{
    ScratchFolder dir;
    for (const TourFormat& format : tourFormats()) {
        SCOPED_TRACE(format.name);
        const std::string file = dir.file(std::string("fifo_") + format.name);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        TourGraph g;
        QString error;
        EXPECT_FALSE(format.read(QString::fromStdString(file), g, error));
        EXPECT_TRUE(error.contains("cannot be read")) << error.toStdString();
    }
}

// The stage of a format's folder that an export killed by a signal left (its token names a
// process that no longer runs) is removed by the next export of that folder; a stage whose export
// still runs, one of another machine's and a folder without the token stay.
TEST(TourReaders, TheNextExportRemovesStagesAKilledOneLeft)
{
    ScratchFolder dir;
    const TourGraph g = oneRoom(dir);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // A process that has ended: its number names no process now.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const auto stage = [&](const std::string& name, const std::string& token) {
        fs::create_directories(dir.file(name + "/tiles"));
        writeBytes(dir.file(name + "/tiles/0.jpg"), "tile");
        if (!token.empty()) writeBytes(dir.file(name + "/.quillmere-tour"), token);
    };
    const std::string line = "Quillmere tour\nstaged by process ";
    stage(".t_pannellum.new-dead", line + std::to_string(child) + " on " + host + "\n");
    stage(".t_pannellum.new-dead.old", line + std::to_string(child) + " on " + host + "\n");
    stage(".t_pannellum.new-live", line + std::to_string(::getpid()) + " on " + host + "\n");
    stage(".t_pannellum.new-away", line + std::to_string(child) + " on another-machine\n");
    stage(".t_pannellum.new-mine", "");
    QString error;
    ASSERT_TRUE(pannellumFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
    EXPECT_FALSE(fs::exists(dir.file(".t_pannellum.new-dead")));
    EXPECT_FALSE(fs::exists(dir.file(".t_pannellum.new-dead.old")));
    for (const char* kept : {".t_pannellum.new-live", ".t_pannellum.new-away", ".t_pannellum.new-mine"})
        EXPECT_TRUE(fs::exists(dir.file(std::string(kept) + "/tiles/0.jpg"))) << kept;
}

// While a form is written its stage is registered with the host's clean-up, so a signal removes
// it (a killed export left it for good), and let go once it is in place.
std::vector<std::string> registeredStages, keptStages;
int creations = 0;

TEST(TourReaders, AStageIsRegisteredWithTheHostsCleanUpWhileItIsWritten)
{
    ScratchFolder dir;
    const TourGraph g = oneRoom(dir);
    const AppletTerminationHooks hooks{[](const char* path) { registeredStages.push_back(path); },
                                       [](const char* path) { keptStages.push_back(path); },
                                       [] { return ++creations > 0; }, [] { --creations; },
                                       [](const char*) {}};
    QString error;
    {
        const formats::StageTerminationScope scope(&hooks);
        ASSERT_TRUE(pannellumFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
    }
    ASSERT_EQ(registeredStages.size(), 1u);
    EXPECT_NE(registeredStages[0].find("/.t_pannellum.new-"), std::string::npos) << registeredStages[0];
    EXPECT_EQ(keptStages, registeredStages);
    EXPECT_EQ(creations, 0);
    EXPECT_FALSE(fs::exists(registeredStages[0]));
    EXPECT_TRUE(fs::exists(dir.file("t_pannellum/tour.json")));
}

} // namespace
