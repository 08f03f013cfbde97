#include "plugins/tourgen/AppletExport.h"
#include "plugins/tourgen/AppletSettingsBlob.h"

#include "ViewerExport.h"

#include "platform/paths.h"
#include "tests/ScratchFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tourgen;

struct Calls
{
    int begin = 0, end = 0, tiles = 0;
    int tilesResult = 1;
    int outputWidth = 0, tileLayout = 0;
    std::u16string folder, name, version;
    double panSpan = 0;
} calls;

int fakeWriteTiles(void*, int, const char16_t* folder, const char16_t*, const char16_t* name,
                   const char16_t* version, QJsonObject* node, int outputWidth, int, int, int tileLayout, int, double panSpan, double,
                   double, int, void*, void*, int, int*, int*)
{
    ++calls.tiles;
    calls.folder = folder;
    calls.name = name;
    calls.outputWidth = outputWidth;
    calls.tileLayout = tileLayout;
    calls.panSpan = panSpan;
    calls.version = version ? version : u"";
    const std::string tiles = platform::toUtf8(calls.folder + calls.name + u"_tiles/" + calls.version);
    std::filesystem::create_directories(tiles);
    writeBytes(tiles + "/" + platform::toUtf8(calls.name) + "_t_1_0_0.jpg", std::string(3000, 'j'));
    node->insert("image", QJsonObject{{"projection", "shperical"}});
    return calls.tilesResult;
}

// Plays the program's side: a record with its buffers, a program folder holding the viewer.
struct Harness
{
    ScratchFolder dir;
    char16_t output[appletPathCapacity] = {};
    char16_t result[appletPathCapacity] = {};
    std::u16string programFolder;
    AppletExportRecord record{};
    AppletExportState state;

    Harness()
    {
        calls = {};
        programFolder = platform::fromUtf8(dir.file("program/"));
        std::filesystem::create_directories(dir.file("program/QuillmereViewer"));
        writeBytes(dir.file("program/QuillmereViewer/quilloViewer.js"), "var quilloViewer = {};\n");
        std::filesystem::create_directories(dir.file("out"));
        record.width = 4000;
        record.height = 2000;
        record.panMax = 360;
        record.tiltMin = -90;
        record.tiltMax = 90;
        record.isFull360 = 1;
        record.isSpherical = 1;
        record.outputPath = output;
        record.resultPath = result;
        record.programFolder = programFolder.c_str();
        record.beginProgress = [](int) { ++calls.begin; };
        record.endProgress = [] { ++calls.end; };
        record.writeTiles = fakeWriteTiles;
        record.pageFullWindow = 1;
        record.jpegQuality = 80;
    }
    void setOutput(const std::string& path)
    {
        const std::u16string p = platform::fromUtf8(path);
        std::copy(p.begin(), p.end(), output);
        output[p.size()] = 0;
    }
    std::int64_t command(int c, void* in = nullptr)
    {
        void* io = in;
        exportApplet(state, c, &record, &io);
        return reinterpret_cast<std::int64_t>(io);
    }
    // A batch export with these settings, as a project carries them.
    std::int64_t silentExport(const std::string& path, const AppletSettings& settings)
    {
        const std::vector<std::uint8_t> blob = packAppletSettings(settings);
        command(appletCommandUnpackSettings, const_cast<std::uint8_t*>(blob.data()));
        return silentExport(path);
    }
    std::int64_t silentExport(const std::string& path)
    {
        record.silent = 1;
        setOutput(path);
        command(appletCommandDialog);
        return command(appletCommandExport);
    }
};

TEST(AppletExport, SilentExportWritesEveryFile)
{
    Harness h;
    ASSERT_EQ(h.silentExport(h.dir.file("out/tour.html")), appletExportDone);
    // The tiles in a version folder of their own inside the tile folder.
    ASSERT_FALSE(calls.version.empty());
    for (const std::string& f : std::vector<std::string>{"out/tour.html", "out/tour.js", "out/tour_controls.js", "out/quilloViewer.js",
                                "out/tour_tiles/" + platform::toUtf8(calls.version) + "/tour_t_1_0_0.jpg"})
        EXPECT_TRUE(std::filesystem::exists(h.dir.file(f))) << f;
    EXPECT_EQ(platform::toUtf8(h.result), h.dir.file("out/tour.html"));
    EXPECT_EQ(platform::toUtf8(h.output), h.dir.file("out/tour.html"));
    EXPECT_EQ(calls.begin, 1);
    EXPECT_EQ(calls.end, 1);
    EXPECT_EQ(calls.tiles, 1);
    EXPECT_EQ(calls.name, u"tour");
    // The tiles are made in a hidden sibling folder of the page, reached through its descriptor,
    // swapped in whole at the end, and gone then.
    EXPECT_EQ(platform::toUtf8(calls.folder).rfind("/proc/self/fd/", 0), 0u) << platform::toUtf8(calls.folder);
    for (const auto& entry : std::filesystem::directory_iterator(h.dir.file("out")))
        EXPECT_NE(entry.path().filename().string().rfind(".tour.new-", 0), 0u) << entry.path();
    EXPECT_EQ(calls.outputWidth, 4000);
    EXPECT_EQ(calls.tileLayout, 1);
    EXPECT_EQ(calls.panSpan, 360);
    // The view goes back to the record: the full sphere's default.
    EXPECT_EQ(h.record.viewHfov, 90);
    EXPECT_EQ(h.record.viewPan, 180);

    // The parameter file is a script whose right side is JSON with the tile set in its node.
    std::string params = readBytes(h.dir.file("out/tour.js"));
    const std::string prefix = "QuillmereViewerParams = ";
    ASSERT_EQ(params.rfind(prefix, 0), 0u);
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray::fromStdString(params.substr(prefix.size()))).object();
    const QJsonObject viewer = root["quillmereViewer"].toObject();
    EXPECT_EQ(viewer["version"].toString(), "4.2");
    EXPECT_EQ(viewer["node"].toObject()["id"].toString(), "tour");
    EXPECT_EQ(viewer["node"].toObject()["image"].toObject()["projection"].toString(), "shperical");
    EXPECT_EQ(viewer["include"].toArray()[0].toObject()["src"].toString(), "tour_controls.js");

    // A second export needs a second dialog step.
    EXPECT_EQ(h.command(appletCommandExport), appletExportDone);
    EXPECT_EQ(calls.tiles, 1);
}

TEST(AppletExport, PageNamesFollowTheStemAndTheExtensionSetting)
{
    Harness h;
    AppletSettings s = defaultAppletSettings(&h.record);
    s.ExtensionJSON = true;
    s.outputScale = 55;
    const std::vector<std::uint8_t> blob = packAppletSettings(s);
    h.command(appletCommandUnpackSettings, const_cast<std::uint8_t*>(blob.data()));
    ASSERT_EQ(h.silentExport(h.dir.file("out/tour.night.html")), appletExportDone);
    EXPECT_TRUE(std::filesystem::exists(h.dir.file("out/tour.html")));
    EXPECT_TRUE(std::filesystem::exists(h.dir.file("out/tour.json")));
    EXPECT_TRUE(std::filesystem::exists(h.dir.file("out/tour_controls.json")));
    EXPECT_EQ(calls.outputWidth, 2200) << "4000 x 55 %";
    const std::u16string report =
        exportReport(h.state, platform::fromUtf8(h.dir.file("out/")), u"tour.html", u"tour.json",
                     u"tour_controls.json");
    EXPECT_NE(report.find(u"tour.html            ("), std::u16string::npos);
    EXPECT_NE(report.find(u"quilloViewer.js"), std::u16string::npos) << "the viewer is named by its file";
    EXPECT_NE(report.find(u"tour_controls.json"), std::u16string::npos) << "the skin file is listed too";
    EXPECT_NE(report.find(u"Bilddaten:             (2 KB)"), std::u16string::npos);
}

TEST(AppletExport, FailuresGiveTheirCodeAndNoPage)
{
    {
        SCOPED_TRACE("no dialog step");
        Harness h;
        EXPECT_EQ(h.command(appletCommandExport), appletExportDone);
        EXPECT_EQ(calls.tiles, 0);
    }
    {
        SCOPED_TRACE("interactive dialog answers as cancelled");
        Harness h;
        h.setOutput(h.dir.file("out/tour.html"));
        h.command(appletCommandDialog);
        EXPECT_EQ(h.output[0], 0);
        EXPECT_EQ(h.result[0], 0);
        EXPECT_EQ(h.command(appletCommandExport), appletExportDone);
        EXPECT_FALSE(std::filesystem::exists(h.dir.file("out/tour.html")));
    }
    {
        SCOPED_TRACE("viewer missing");
        Harness h;
        std::filesystem::remove(h.dir.file("program/QuillmereViewer/quilloViewer.js"));
        EXPECT_EQ(h.silentExport(h.dir.file("out/tour.html")), appletExportViewerMissing);
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.file("out")));
    }
    {
        SCOPED_TRACE("tiles failed");
        Harness h;
        calls.tilesResult = 0;
        EXPECT_EQ(h.silentExport(h.dir.file("out/tour.html")), appletExportWriteFailed);
        EXPECT_FALSE(std::filesystem::exists(h.dir.file("out/tour.html")));
        EXPECT_EQ(calls.end, 1) << "progress ends on failure too";
    }
    {
        SCOPED_TRACE("no tile writer");
        Harness h;
        h.record.writeTiles = nullptr;
        EXPECT_EQ(h.silentExport(h.dir.file("out/tour.html")), appletExportWriteFailed);
        EXPECT_FALSE(std::filesystem::exists(h.dir.file("out/tour.html")));
    }
    for (const char* bad : {"missing/tour.html", "out/.html"}) {
        SCOPED_TRACE(bad);
        Harness h;
        EXPECT_EQ(h.silentExport(h.dir.file(bad)), appletExportPageNotWritable);
        EXPECT_EQ(calls.tiles, 0);
    }
    {
        SCOPED_TRACE("a path without a folder would land in the current folder");
        Harness h;
        const std::filesystem::path start = std::filesystem::current_path();
        std::filesystem::current_path(h.dir.file("out"));
        EXPECT_EQ(h.silentExport("tour.html"), appletExportPageNotWritable);
        std::filesystem::current_path(start);
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.file("out")));
    }
    {
        SCOPED_TRACE("path longer than the record's buffers");
        Harness h;
        std::string deep = h.dir.file("out/");
        while (deep.size() < 250) deep += "verylongfoldername/";
        std::filesystem::create_directories(deep);
        EXPECT_EQ(h.silentExport(deep.substr(0, 255) + ".html"), appletExportPageNotWritable);
        EXPECT_EQ(calls.tiles, 0);
    }
}

// A page named as one of the viewer's own files would write its parameters over that file: the
// export refuses before it writes anything, whatever the letters' case.
TEST(AppletExport, TheViewerFilesNamesAreRefused)
{
    for (const char* page : {"quilloViewer.html", "QUILLOVIEWERGALLERY.html"}) {
        SCOPED_TRACE(page);
        Harness h;
        EXPECT_EQ(h.silentExport(h.dir.file(std::string("out/") + page)), appletExportPageNotWritable);
        EXPECT_EQ(calls.tiles, 0);
        EXPECT_TRUE(std::filesystem::is_empty(h.dir.file("out")));
    }
}

TEST(AppletExport, BlobCommandsCarrySettingsAndView)
{
    Harness h;
    // Settings restored before the dialog step survive it; without command 6 the defaults return.
    AppletSettings s = defaultAppletSettings(&h.record);
    s.Title = u"Hafen";
    const std::vector<std::uint8_t> blob = packAppletSettings(s);
    h.command(appletCommandUnpackSettings, const_cast<std::uint8_t*>(blob.data()));
    h.command(appletCommandDialog);
    EXPECT_EQ(h.state.settings.Title, u"Hafen");
    h.command(appletCommandDialog);
    EXPECT_EQ(h.state.settings.Title, u"");
    EXPECT_TRUE(h.state.settings.AddGyro) << "the record is a full 360";

    auto* packed = reinterpret_cast<std::uint8_t*>(h.command(appletCommandPackSettings));
    ASSERT_NE(packed, nullptr);
    std::int32_t size;
    std::memcpy(&size, packed, 4);
    EXPECT_EQ(size, 330);
    h.command(appletCommandFreeSettings);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::int64_t size;
        double hfov, pan;
        bool loaded;
    } cases[] = {
        {"valid", 48, 70, 33, true},
        {"size with a high half", 48 + (std::int64_t(1) << 32), 70, 33, false},
        {"size 47", 47, 70, 33, false},
        {"NaN pan", 48, 70, nan, false},
        {"infinite hfov", 48, std::numeric_limits<double>::infinity(), 33, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppletViewBlob v{c.size, c.hfov, 120, 10, c.pan, -5};
        h.command(appletCommandUnpackView, &v);
        EXPECT_EQ(h.state.viewLoaded, c.loaded);
        h.command(appletCommandDialog);
        EXPECT_EQ(h.state.view.HFov, c.loaded ? 70 : 90);
        EXPECT_EQ(h.state.view.Pan, c.loaded ? 33 : 180);
    }
    AppletViewBlob v{48, 70, 120, 10, 33, -5};
    h.command(appletCommandUnpackView, &v);
    auto* back = reinterpret_cast<AppletViewBlob*>(h.command(appletCommandPackView));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, &v, sizeof v), 0);
    h.command(appletCommandFreeView);

    EXPECT_EQ(h.command(99, &h), 0) << "other commands answer null";
    void* unchanged = &h;
    exportApplet(h.state, appletCommandUnpackView, &h.record, nullptr); // io null: nothing happens
    EXPECT_EQ(unchanged, &h);
}

unsigned modeOf(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode) : 0u;
}

// Links someone else planted where the viewer files go are replaced, never written through.
TEST(AppletExport, PlantedLinksNeverRedirectTheViewerFiles)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can plant a link owned by someone else";
    Harness h;
    std::filesystem::create_directories(h.dir.file("victim"));
    const char* names[] = {"tour.js", "tour_controls.js", "quilloViewerGallery.js", "quilloViewer.js"};
    for (const char* name : names) {
        writeBytes(h.dir.file(std::string("victim/") + name), "precious");
        const std::string link = h.dir.file(std::string("out/") + name);
        ASSERT_EQ(::symlink(h.dir.file(std::string("victim/") + name).c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }
    AppletSettings s = defaultAppletSettings(&h.record);
    s.AddGallery = true;
    ASSERT_EQ(h.silentExport(h.dir.file("out/tour.html"), s), appletExportDone);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readBytes(h.dir.file(std::string("victim/") + name)), "precious");
        EXPECT_TRUE(S_ISREG(modeOf(h.dir.file(std::string("out/") + name))));
        EXPECT_FALSE(readBytes(h.dir.file(std::string("out/") + name)).empty());
    }
}

// Whether the folder `web` holds the tour's first tile in a version folder of its tile folder.
bool holdsVersionedTile(const std::string& web)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(web + "/tour_tiles", ec), end; !ec && it != end; it.increment(ec))
        if (std::filesystem::is_regular_file(it->path() / "tour_t_1_0_0.jpg")) return true;
    return false;
}

// The pipes between the run and the other user: the run says when its tiles are due, and waits
// until the other has done what they would.
int tilesDue[2] = {-1, -1}, otherDone[2] = {-1, -1};

int tilesAfterTheOtherUser(void* image, int mode, const char16_t* folder, const char16_t* prefix, const char16_t* name,
    const char16_t* version,
                           QJsonObject* node, int outputWidth, int outputHeight, int isCylindrical, int tileLayout,
                           int quality, double panSpan, double tiltMin, double tiltMax, int isSpherical, void* colour,
                           void* post, int planet, int* widths, int* heights)
{
    char c = 't';
    if (::write(tilesDue[1], &c, 1) != 1 || ::read(otherDone[0], &c, 1) != 1) return 0;
    return fakeWriteTiles(image, mode, folder, prefix, name, version, node, outputWidth, outputHeight, isCylindrical, tileLayout,
                          quality, panSpan, tiltMin, tiltMax, isSpherical, colour, post, planet, widths, heights);
}

// Runs `body` in a child process as the user `uid` in the group `gid`; its result is the child's
// exit code (or -1).
template <class Body>
pid_t asUser(uid_t uid, gid_t gid, Body body)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int code = 99;
    if (::setgroups(1, &gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) code = body();
    ::_exit(code);
}

int exitCodeOf(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A page folder shared by a group (mode 0775, no sticky bit), where another member exchanges the
// run's staging folder for a link to the runner's private folder while the tiles are due: the
// private folder stays exactly as it was, and the run says what it did (the new tour whole in
// place, or a failure with the old one kept).
TEST(AppletExport, AnotherUserOfASharedFolderCannotTurnTheStagingFolderAgainstTheRunner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as two other users";
    const uid_t runner = 64101, other = 64102;
    const gid_t group = 64100;
    Harness h;
    ASSERT_EQ(::chmod(h.dir.path.c_str(), 0755), 0);
    const std::string web = h.dir.file("out"), secret = h.dir.file("private");
    std::filesystem::create_directories(secret);
    writeBytes(secret + "/brief.txt", "nur fuer mich");
    ASSERT_EQ(::chown(web.c_str(), runner, group), 0);
    ASSERT_EQ(::chmod(web.c_str(), 0775), 0);
    ASSERT_EQ(::chown(secret.c_str(), runner, runner), 0);
    ASSERT_EQ(::chown((secret + "/brief.txt").c_str(), runner, runner), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    ASSERT_EQ(::pipe(tilesDue), 0);
    ASSERT_EQ(::pipe(otherDone), 0);
    h.record.writeTiles = tilesAfterTheOtherUser;

    const pid_t run = asUser(runner, group, [&] {
        const std::int64_t result = h.silentExport(web + "/tour.html");
        // What the run reports is what stands in the folder.
        const bool whole = std::filesystem::is_regular_file(web + "/tour.html") &&
                           holdsVersionedTile(web);
        if (result == appletExportDone) return whole ? 0 : 10;
        return std::filesystem::exists(web + "/tour.html") ? 11 : 1;
    });
    const pid_t swap = asUser(other, group, [&] {
        char c = 0;
        if (::read(tilesDue[0], &c, 1) != 1) return 20;
        std::string staged;
        for (const auto& entry : std::filesystem::directory_iterator(web))
            if (entry.path().filename().string().rfind(".tour.new-", 0) == 0) staged = entry.path().string();
        const bool swapped = !staged.empty() && ::rename(staged.c_str(), (web + "/.weg").c_str()) == 0 &&
                             ::symlink(secret.c_str(), staged.c_str()) == 0;
        c = 'd';
        if (::write(otherDone[1], &c, 1) != 1) return 21;
        return swapped ? 0 : 22;
    });
    for (int fd : {tilesDue[0], tilesDue[1], otherDone[0], otherDone[1]}) ::close(fd);
    const int swapCode = exitCodeOf(swap);
    const int runCode = exitCodeOf(run);
    EXPECT_EQ(swapCode, 0) << "the other user could not exchange the staging folder";
    EXPECT_TRUE(runCode == 0 || runCode == 1) << "the run's report and the folder disagree: " << runCode;
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(secret)) kept.push_back(entry.path().filename());
    EXPECT_EQ(kept, std::vector<std::string>{"brief.txt"});
    EXPECT_EQ(readBytes(secret + "/brief.txt"), "nur fuer mich");
}

// The two real users of one group that share a page folder (scripts/setup makes them): the one
// whose export it is, and another member of the group.
struct SharedFolderUsers
{
    uid_t runner = 0, other = 0;
    gid_t group = 0;
};

std::optional<SharedFolderUsers> sharedFolderUsers()
{
    // Each look-up overwrites the last one's record.
    SharedFolderUsers users;
    const passwd* entry = ::getpwnam("quillrun");
    if (::geteuid() != 0 || !entry) return std::nullopt;
    users.runner = entry->pw_uid;
    if (!(entry = ::getpwnam("quillpeer"))) return std::nullopt;
    users.other = entry->pw_uid;
    const group* shared = ::getgrnam("quillshare");
    if (!shared) return std::nullopt;
    users.group = shared->gr_gid;
    return users;
}

// Runs a command as the other member of the group (its own process, through setpriv); true when
// it succeeded.
bool asOtherMember(std::vector<std::string> command)
{
    std::vector<std::string> all{"setpriv", "--reuid=quillpeer", "--regid=quillshare", "--clear-groups", "--"};
    all.insert(all.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execvp("setpriv", argv.data());
        ::_exit(127);
    }
    return exitCodeOf(pid) == 0;
}

// A page folder of the runner's that the group may write (mode 0775, no sticky bit), as a team's
// web folder is.
std::string sharedPageFolder(Harness& h, const SharedFolderUsers& users)
{
    const std::string web = h.dir.file("out");
    EXPECT_EQ(::chmod(h.dir.path.c_str(), 0755), 0);
    EXPECT_EQ(::chown(web.c_str(), users.runner, users.group), 0);
    EXPECT_EQ(::chmod(web.c_str(), 0775), 0);
    return web;
}

// An export of the page tour.html in `web` by the runner; its result code.
int exportAs(Harness& h, const SharedFolderUsers& users, const std::string& web)
{
    return exitCodeOf(asUser(users.runner, users.group, [&] { return int(h.silentExport(web + "/tour.html")); }));
}

// A folder of the runner's, private, with one file in it.
void makePrivateFolder(const std::string& folder, const std::string& file, const std::string& bytes,
                       const SharedFolderUsers& users)
{
    std::filesystem::create_directories(folder);
    writeBytes(folder + "/" + file, bytes);
    ASSERT_EQ(::chown(folder.c_str(), users.runner, users.group), 0);
    ASSERT_EQ(::chown((folder + "/" + file).c_str(), users.runner, users.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
}

int tilesThenKilled(void* image, int mode, const char16_t* folder, const char16_t* prefix, const char16_t* name,
    const char16_t* version,
                    QJsonObject* node, int outputWidth, int outputHeight, int isCylindrical, int tileLayout,
                    int quality, double panSpan, double tiltMin, double tiltMax, int isSpherical, void* colour,
                    void* post, int planet, int* widths, int* heights)
{
    fakeWriteTiles(image, mode, folder, prefix, name, version, node, outputWidth, outputHeight, isCylindrical, tileLayout,
                   quality, panSpan, tiltMin, tiltMax, isSpherical, colour, post, planet, widths, heights);
    ::raise(SIGKILL);
    return 0;
}

// A killed export leaves its hidden staging folder (a whole tour's tiles): the next export of the
// page takes it away. A folder of the user's that another member of the group renamed to a staging
// folder's name, the user's own and private, is no stage of an export's and stays as it is, and
// so does another page's stage.
TEST(AppletExport, TheNextExportRemovesOnlyTheStagingFoldersAnExportLeft)
{
    const std::optional<SharedFolderUsers> users = sharedFolderUsers();
    if (!users) GTEST_SKIP() << "needs root and the users quillrun and quillpeer of scripts/setup";
    Harness h;
    const std::string web = sharedPageFolder(h, *users);
    h.record.writeTiles = tilesThenKilled;
    exitCodeOf(asUser(users->runner, users->group, [&] { return int(h.silentExport(web + "/tour.html")); }));
    std::string stale;
    for (const auto& entry : std::filesystem::directory_iterator(web))
        if (entry.path().filename().string().rfind(".tour.new-", 0) == 0) stale = entry.path();
    ASSERT_FALSE(stale.empty()) << "the killed export left no staging folder";
    ASSERT_TRUE(holdsVersionedTile(stale));

    makePrivateFolder(web + "/originals", "IMG_0042.JPG", "Fotos", *users);
    ASSERT_TRUE(asOtherMember({"mv", web + "/originals", web + "/.tour.new-abcdef"}));
    std::filesystem::create_directories(web + "/.other.new-abc123");
    writeBytes(web + "/.other.new-abc123/t.jpg", "alt");

    h.record.writeTiles = fakeWriteTiles;
    const pid_t run = asUser(users->runner, users->group,
                             [&] { return h.silentExport(web + "/tour.html") == appletExportDone ? 0 : 1; });
    EXPECT_EQ(exitCodeOf(run), 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(readBytes(web + "/.tour.new-abcdef/IMG_0042.JPG"), "Fotos");
    EXPECT_EQ(modeOf(web + "/.tour.new-abcdef") & 0777, 0700u);
    EXPECT_EQ(readBytes(web + "/.other.new-abc123/t.jpg"), "alt") << "another page's";
}

// What the user keeps in the tour's tile folder stays there through a re-export; but a private
// folder of theirs that another member of the group renamed to the tiles' name is not published
// with the new tiles: the export refuses, and what was private stays private and in its place.
TEST(AppletExport, ARenamedPrivateFolderIsNeverPublishedAsTheTiles)
{
    const std::optional<SharedFolderUsers> users = sharedFolderUsers();
    if (!users) GTEST_SKIP() << "needs root and the users quillrun and quillpeer of scripts/setup";
    Harness h;
    const std::string web = sharedPageFolder(h, *users);
    const auto exportAsRunner = [&] { return exportAs(h, *users, web); };
    ASSERT_EQ(exportAsRunner(), int(appletExportDone));
    writeBytes(web + "/tour_tiles/liesmich.txt", "Kacheln der Tour");
    ASSERT_EQ(::chown((web + "/tour_tiles/liesmich.txt").c_str(), users->runner, users->group), 0);
    ASSERT_EQ(exportAsRunner(), int(appletExportDone));
    EXPECT_EQ(readBytes(web + "/tour_tiles/liesmich.txt"), "Kacheln der Tour") << "the user's own, carried over";

    makePrivateFolder(web + "/privat", "notiz1.txt", "nur fuer mich", *users);
    ASSERT_TRUE(asOtherMember({"mv", web + "/tour_tiles", web + "/alt"}));
    ASSERT_TRUE(asOtherMember({"mv", web + "/privat", web + "/tour_tiles"}));
    ASSERT_FALSE(asOtherMember({"cat", web + "/tour_tiles/notiz1.txt"}));
    EXPECT_EQ(exportAsRunner(), int(appletExportPageNotWritable));
    EXPECT_FALSE(asOtherMember({"cat", web + "/tour_tiles/notiz1.txt"})) << "the private note was published";
    EXPECT_EQ(readBytes(web + "/tour_tiles/notiz1.txt"), "nur fuer mich");
    EXPECT_EQ(modeOf(web + "/tour_tiles") & 0777, 0700u);
}

// A page a browser shows while the tour is exported again: the tiles it names are those it was
// exported with, read before the new tiles are written, while they are and after the new page is
// in place; the export after that takes them away (the page before it keeps its own). Each export
// writes tiles of its own number, so a page showing two exports' tiles is seen.
struct BrowsedTour
{
    static inline int round = 0;
    static inline std::vector<std::string> named; // the tiles of the page the browser has open
    static inline std::string web;
    static inline int mixed = 0, missing = 0;

    // What the browser has open: the tile files the page's parameters name.
    static std::vector<std::string> tilesOfPage()
    {
        const std::string params = readBytes(web + "/tour.js");
        std::vector<std::string> tiles;
        const std::regex tile(R"(tour_tiles/[^"]+\.jpg)");
        for (std::sregex_iterator it(params.begin(), params.end(), tile), end; it != end; ++it)
            tiles.push_back(web + "/" + it->str());
        return tiles;
    }
    // Reads the tiles from `from` to `to` of the open page, as it fetches them: each must be
    // there and of the export before this one.
    static void fetch(std::size_t from, std::size_t to)
    {
        for (std::size_t k = from; k < to && k < named.size(); ++k) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(named[k], ec)) ++missing;
            else if (readBytes(named[k]) != "export " + std::to_string(round - 1)) ++mixed;
        }
    }
    static int write(void*, int, const char16_t* folder, const char16_t*, const char16_t* name,
                     const char16_t* version, QJsonObject* node, int, int, int, int, int, double, double, double,
                     int, void*, void*, int, int*, int*)
    {
        const std::u16string v = version ? version : u"";
        const std::string id = platform::toUtf8(name), tiles = id + "_tiles/" + platform::toUtf8(v) + "/";
        std::filesystem::create_directories(platform::toUtf8(folder) + tiles);
        QJsonArray sources;
        for (const char face : std::string("fblrud"))
            for (int k = 0; k < 4; ++k) {
                const std::string file = tiles + id + "_t_1" + face + "_" + std::to_string(k / 2) + "_" +
                                         std::to_string(k % 2) + ".jpg";
                writeBytes(platform::toUtf8(folder) + file, "export " + std::to_string(round));
                sources.append(QString::fromStdString(file));
            }
        writeBytes(platform::toUtf8(folder) + tiles + id + "_thumb.jpg", "thumb " + std::to_string(round));
        // The browser goes on fetching the open page's tiles while the new ones are written.
        fetch(0, named.size() / 2);
        node->insert("image", QJsonObject{{"projection", "cubic"}, {"tiles", sources}});
        return 1;
    }
};

TEST(AppletExport, APageOpenWhileItsTourIsExportedAgainKeepsItsOwnTiles)
{
    Harness h;
    BrowsedTour::web = h.dir.file("out");
    h.record.writeTiles = BrowsedTour::write;
    // What the user keeps in the tile folder, and a folder there of a version's name with no
    // export's token, stay through every export.
    std::filesystem::create_directories(BrowsedTour::web + "/tour_tiles/v1-abcdef");
    writeBytes(BrowsedTour::web + "/tour_tiles/liesmich.txt", "Kacheln der Tour");
    writeBytes(BrowsedTour::web + "/tour_tiles/v1-abcdef/tour_t_1f_0_0.jpg", "mine");
    BrowsedTour::round = 0;
    ASSERT_EQ(h.silentExport(BrowsedTour::web + "/tour.html"), appletExportDone);
    std::vector<std::string> before;
    for (BrowsedTour::round = 1; BrowsedTour::round <= 30; ++BrowsedTour::round) {
        BrowsedTour::named = BrowsedTour::tilesOfPage();
        ASSERT_EQ(BrowsedTour::named.size(), 24u);
        ASSERT_EQ(h.silentExport(BrowsedTour::web + "/tour.html"), appletExportDone);
        BrowsedTour::fetch(BrowsedTour::named.size() / 2, BrowsedTour::named.size());
        // The page now in place shows this export's tiles, and its thumbnail is the folder's.
        for (const std::string& tile : BrowsedTour::tilesOfPage())
            EXPECT_EQ(readBytes(tile), "export " + std::to_string(BrowsedTour::round)) << tile;
        EXPECT_EQ(readBytes(BrowsedTour::web + "/tour_tiles/tour_thumb.jpg"),
                  "thumb " + std::to_string(BrowsedTour::round));
        // The page two exports back is gone with its tiles.
        for (const std::string& tile : before) EXPECT_FALSE(std::filesystem::exists(tile)) << tile;
        before = BrowsedTour::named;
    }
    EXPECT_EQ(BrowsedTour::mixed, 0) << "tiles of two exports on one page";
    EXPECT_EQ(BrowsedTour::missing, 0) << "tiles of the open page gone";
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(BrowsedTour::web + "/tour_tiles"))
        kept.push_back(entry.path().filename());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 5u) << "the two last versions, the thumbnail and the user's two";
    EXPECT_EQ(readBytes(BrowsedTour::web + "/tour_tiles/liesmich.txt"), "Kacheln der Tour");
    EXPECT_EQ(readBytes(BrowsedTour::web + "/tour_tiles/v1-abcdef/tour_t_1f_0_0.jpg"), "mine");
}

// The versions an export removes are only those its token names: in a tile folder the group may
// write, another member's version with a token naming its folder as an export's would, and a link
// of a version's name to the runner's private folder stay as they are, and so does what the link
// leads to.
TEST(AppletExport, OnlyTheExportsOwnVersionsAreRemoved)
{
    const std::optional<SharedFolderUsers> users = sharedFolderUsers();
    if (!users) GTEST_SKIP() << "needs root and the users quillrun and quillpeer of scripts/setup";
    Harness h;
    const std::string web = sharedPageFolder(h, *users);
    const auto exportAsRunner = [&] { return exportAs(h, *users, web); };
    ASSERT_EQ(exportAsRunner(), int(appletExportDone));
    ASSERT_EQ(::chmod((web + "/tour_tiles").c_str(), 0775), 0);
    std::string own;
    for (const auto& entry : std::filesystem::directory_iterator(web + "/tour_tiles"))
        if (entry.is_directory()) own = entry.path().filename();
    ASSERT_FALSE(own.empty());
    makePrivateFolder(h.dir.file("privat"), "tour_t_1_0_0.jpg", "nur fuer mich", *users);
    // The other member's own version, with a token naming its folder as an export's would.
    const std::string foreign = web + "/tour_tiles/v0-fremdx";
    ASSERT_TRUE(asOtherMember({"sh", "-c",
                               "mkdir '" + foreign + "' && echo fremd > '" + foreign +
                                   "/tour_t_1_0_0.jpg' && printf 'quillmere tiles %s %s\\ntour\\n0\\n' "
                                   "$(stat -c '%d %i' '" + foreign + "') > '" + foreign + "/.quillmere-version'"}));
    ASSERT_TRUE(asOtherMember({"ln", "-s", h.dir.file("privat"), web + "/tour_tiles/v0-linkxx"}));
    for (int round = 0; round < 3; ++round) ASSERT_EQ(exportAsRunner(), int(appletExportDone));
    EXPECT_FALSE(std::filesystem::exists(web + "/tour_tiles/" + own)) << "the runner's own first version stays";
    EXPECT_EQ(readBytes(foreign + "/tour_t_1_0_0.jpg"), "fremd\n");
    EXPECT_TRUE(std::filesystem::is_symlink(web + "/tour_tiles/v0-linkxx"));
    EXPECT_EQ(readBytes(h.dir.file("privat/tour_t_1_0_0.jpg")), "nur fuer mich");
}

// A project's logo and sound: only a picture (re-encoded) or a playable sound goes out, never
// readable by more people than its source, never over a file of the page's folder that this run
// did not write, and a FIFO is left out instead of hanging the export. The batch run says what it
// copied and what it left out.
TEST(AppletExport, LogoAndSoundPublishOnlyWhatTheyShould)
{
    struct Case
    {
        const char* name;
        const char* logo;  // source file name in src/, empty for none
        const char* sound; // source file name in src/, empty for none
        const char* logoOut;
        const char* soundOut;
        unsigned mode; // expected mode of what went out
    };
    const Case cases[] = {
        {"private picture and sound", "logo.png", "theme.mp3", "logo-1.png", "theme-1.mp3", 0600},
        {"group-readable", "shared.jpg", "shared.ogg", "shared.jpg", "shared.ogg", 0640},
        {"picture under another extension", "mark.gif", "", "mark.png", "", 0644},
        {"no picture, no sound type", "secret.txt", "id_rsa", "", "", 0},
        {"a sound's name over other bytes", "", "notes.mp3", "", "", 0},
        {"FIFOs", "pipe.png", "pipe.mp3", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.record.convertImageFile = viewertest::fakeConvert;
        std::filesystem::create_directories(h.dir.file("src"));
        // The page's folder already holds source photographs under the names a copy would take.
        writeBytes(h.dir.file("out/logo.png"), "the user's photograph");
        writeBytes(h.dir.file("out/theme.mp3"), "the user's recording");
        struct Source
        {
            std::string name;
            unsigned mode;
        };
        const Source sources[] = {{"logo.png", 0600}, {"theme.mp3", 0600}, {"shared.jpg", 0640},
                                  {"shared.ogg", 0640}, {"mark.gif", 0644}, {"secret.txt", 0600},
                                  {"id_rsa", 0600}};
        for (const Source& f : sources) {
            writeBytes(h.dir.file("src/" + f.name), "picture " + f.name);
            ASSERT_EQ(::chmod(h.dir.file("src/" + f.name).c_str(), f.mode), 0);
        }
        // The sounds hold sounds: two MPEG-1 layer III frames, a Vorbis stream.
        std::string frame(417, '\0');
        frame.replace(0, 4, "\xFF\xFB\x90\x00", 4);
        const std::string sounds[][2] = {{"theme.mp3", frame + frame},
                                         {"shared.ogg", readBytes("/usr/share/sounds/freedesktop/stereo/bell.oga")}};
        for (const auto& [name, bytes] : sounds) {
            ASSERT_FALSE(bytes.empty()) << name;
            writeBytes(h.dir.file("src/" + name), bytes);
        }
        writeBytes(h.dir.file("src/notes.mp3"), "my notes");
        // Not a picture by its bytes, though named like one.
        writeBytes(h.dir.file("src/secret.txt"), "top secret");
        for (const char* fifo : {"pipe.png", "pipe.mp3"})
            ASSERT_EQ(::mkfifo(h.dir.file(std::string("src/") + fifo).c_str(), 0600), 0);

        AppletSettings s = defaultAppletSettings(&h.record);
        if (*c.logo) s.LogoImage = platform::fromUtf8(h.dir.file(std::string("src/") + c.logo));
        if (*c.sound) s.Sound = platform::fromUtf8(h.dir.file(std::string("src/") + c.sound));
        testing::internal::CaptureStderr();
        const auto result = h.silentExport(h.dir.file("out/tour.html"), s);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, appletExportDone);
        EXPECT_EQ(readBytes(h.dir.file("out/logo.png")), "the user's photograph");
        EXPECT_EQ(readBytes(h.dir.file("out/theme.mp3")), "the user's recording");
        EXPECT_EQ(platform::toUtf8(h.state.settings.logoFileName), c.logoOut);
        EXPECT_EQ(platform::toUtf8(h.state.settings.soundFileName), c.soundOut);
        for (const auto& [source, out] : {std::pair{c.logo, c.logoOut}, std::pair{c.sound, c.soundOut}}) {
            if (!*source) continue;
            if (*out) {
                EXPECT_EQ(modeOf(h.dir.file(std::string("out/") + out)) & 07777, c.mode) << out;
                EXPECT_NE(said.find(std::string(source) + " copied to " + h.dir.file(std::string("out/") + out)),
                          std::string::npos)
                    << said;
            } else {
                EXPECT_FALSE(std::filesystem::exists(h.dir.file(std::string("out/") + source))) << source;
                EXPECT_NE(said.find(std::string(source) + " left out"), std::string::npos) << said;
            }
        }
        if (*c.logoOut) {
            EXPECT_EQ(readBytes(h.dir.file(std::string("out/") + c.logoOut)).rfind("converted picture", 0), 0u);
        }
        if (*c.soundOut) {
            EXPECT_EQ(readBytes(h.dir.file(std::string("out/") + c.soundOut)),
                      readBytes(h.dir.file(std::string("src/") + c.sound)));
        }
        const std::string params = readBytes(h.dir.file("out/tour.js"));
        EXPECT_EQ(params.find("secret") == std::string::npos, true);
    }
}

} // namespace
