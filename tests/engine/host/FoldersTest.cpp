#include "engine/host/Folders.h"

#include "platform/filelock.h"
#include "platform/paths.h"
#include "tests/EnvironmentOverride.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string wide(const std::string& s)
{
    return platform::fromUtf8(s);
}

std::string userSuffix()
{
    return "pano_temp-" + std::to_string(::getuid()) + "/";
}

// Points the temporary folder at a scratch folder for one test and restores the default after.
class TempFolderTest : public testing::Test
{
protected:
    TempFolderTest() { env->set("TMPDIR", system.path); }
    ~TempFolderTest() override
    {
        env.reset();
        norv::setupTempFolder(true, u"", nullptr);
    }
    ScratchFolder system; // stands for the system's temporary folder
    ScratchFolder chosen;
    std::unique_ptr<EnvironmentOverride> env = std::make_unique<EnvironmentOverride>();
};

TEST(CheckFolderWritable, ProbesByWritingReadingAndDeleting)
{
    ScratchFolder dir;
    writeBytes(dir.file("plain-file"), "x");
    struct Case
    {
        const char* name;
        std::string folder;
        int expected;
    };
    const Case cases[] = {
        {"usable, with separator", dir.path, 0},
        {"usable, without separator", dir.path.substr(0, dir.path.size() - 1), 0},
        {"missing folder", dir.file("missing"), 1},
        {"a file in place of the folder", dir.file("plain-file"), 1},
        {"no folder at all", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(norv::checkFolderWritable(wide(c.folder)), c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("QuillmereRW.txt"))); // the probe is gone
    if (::geteuid() != 0) { // permissions do not bind root
        ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);
        EXPECT_EQ(norv::checkFolderWritable(wide(dir.path)), 1);
    }
}

TEST_F(TempFolderTest, IsAPrivateFolderInTheChosenBase)
{
    int fellBack = 0;
    ASSERT_TRUE(norv::setupTempFolder(true, u"/ignored", &fellBack));
    EXPECT_EQ(fellBack, 0);
    EXPECT_EQ(norv::tempFolder(), wide(system.path + userSuffix()));
    EXPECT_EQ(norv::tempBaseFolder(), wide(system.path));
    struct stat st;
    ASSERT_EQ(::lstat(platform::toUtf8(norv::tempFolder()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A chosen base that does not exist yet is created, with or without a final separator.
    const std::string base = chosen.file("work/temp");
    ASSERT_TRUE(norv::setupTempFolder(false, wide(base), &fellBack));
    EXPECT_EQ(fellBack, 0);
    EXPECT_EQ(norv::tempFolder(), wide(base + "/" + userSuffix()));
    EXPECT_EQ(norv::checkFolderWritable(norv::tempFolder()), 0);
}

TEST_F(TempFolderTest, FallsBackToTheSystemFolder)
{
    writeBytes(chosen.file("a-file"), "x");
    struct Case
    {
        const char* name;
        std::u16string base;
    };
    const Case cases[] = {
        {"below a file", wide(chosen.file("a-file/temp"))},
        {"relative", u"relative/temp"},
        {"empty", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fellBack = 0;
        EXPECT_TRUE(norv::setupTempFolder(false, c.base, &fellBack));
        EXPECT_EQ(fellBack, 1);
        EXPECT_EQ(norv::tempFolder(), wide(system.path + userSuffix()));
    }
    // Not even the system folder works: the folder is set all the same, and the caller told.
    env->set("TMPDIR", chosen.file("a-file"));
    int fellBack = 0;
    EXPECT_FALSE(norv::setupTempFolder(true, u"", &fellBack));
    EXPECT_EQ(norv::tempFolder(), wide(chosen.file("a-file/") + userSuffix()));
}

TEST_F(TempFolderTest, NeverUsesAFolderPlantedByAnotherUser)
{
    // Someone made our usual name a link to their folder: a fresh private folder is used.
    const std::string planted = system.path + userSuffix();
    ASSERT_EQ(::symlink(chosen.path.c_str(), planted.substr(0, planted.size() - 1).c_str()), 0);
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    const std::string folder = platform::toUtf8(norv::tempFolder());
    EXPECT_NE(folder, planted);
    EXPECT_EQ(folder.rfind(system.path + "pano_temp-", 0), 0u) << folder;
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The run sets its folder up again once its settings are read: the same fresh folder, and
    // the run's end removes it, so no run leaves one behind.
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    EXPECT_EQ(platform::toUtf8(norv::tempFolder()), folder);
    std::size_t fresh = 0;
    for (const auto& e : std::filesystem::directory_iterator(system.path))
        fresh += e.path().filename().string().rfind("pano_temp-", 0) == 0 && !e.is_symlink();
    EXPECT_EQ(fresh, 1u);
    norv::removeFreshTempFolders();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(TempFolderTest, TextStaysValidWhenTheFolderChanges)
{
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    const char16_t* first = norv::tempFolderText();
    const std::u16string firstValue = first;
    ASSERT_TRUE(norv::setupTempFolder(false, wide(chosen.path), nullptr));
    const char16_t* second = norv::tempFolderText();
    EXPECT_EQ(std::u16string(second), wide(chosen.path + userSuffix()));
    EXPECT_EQ(std::u16string(first), firstValue); // a caller still holding the old text is safe
}

TEST_F(TempFolderTest, OnlyALoneInstanceCleansLeftoverImages)
{
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    const std::string folder = platform::toUtf8(norv::tempFolder());
    for (const char* name : {"a.bmp", "b.jpg", "c.txt", "E.JPG"})
        writeBytes(folder + name, "x");
    std::filesystem::create_directory(folder + "sub.jpg");
    writeBytes(folder + "sub.jpg/d.jpg", "x");

    platform::InstanceLock other; // a second instance working in the same folder
    ASSERT_TRUE(other.holdShared(folder + ".instance.lock"));
    norv::cleanTempFolderIfFirstInstance();
    EXPECT_TRUE(std::filesystem::exists(folder + "a.bmp"));
    EXPECT_TRUE(std::filesystem::exists(folder + "b.jpg"));

    other.release(); // the other instance ended
    norv::cleanTempFolderIfFirstInstance();
    EXPECT_FALSE(std::filesystem::exists(folder + "a.bmp"));
    EXPECT_FALSE(std::filesystem::exists(folder + "b.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder + "c.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder + "E.JPG"));
    EXPECT_TRUE(std::filesystem::exists(folder + "sub.jpg/d.jpg"));

    // This instance now holds the folder: a later one must not clean it.
    platform::InstanceLock later;
    EXPECT_FALSE(later.tryExclusive(folder + ".instance.lock"));
}

// Another instance may hold the folder's lock exclusively for a moment while it cleans; an
// instance starting then must wait for its shared hold, or a third one later deletes its images.
// A run that crashed or was killed leaves its swap files; the next lone instance removes them,
// but never its own nor other files.
TEST_F(TempFolderTest, LoneInstanceRemovesSwapFilesOfEndedRuns)
{
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    const std::string folder = platform::toUtf8(norv::tempFolder());
    char own[64];
    std::snprintf(own, sizeof own, "%llx_7f00a000_0", (unsigned long long)::getpid());
    const std::string names[] = {"2f3c_55d0e8a0_0", "2f3c_55d0e8a0_12", own, "2f3c_55d0e8a0_x", "notes_1_2"};
    for (const std::string& name : names)
        writeBytes(folder + name, "x");
    norv::cleanTempFolderIfFirstInstance();
    EXPECT_FALSE(std::filesystem::exists(folder + "2f3c_55d0e8a0_0"));
    EXPECT_FALSE(std::filesystem::exists(folder + "2f3c_55d0e8a0_12"));
    EXPECT_TRUE(std::filesystem::exists(folder + own));
    EXPECT_TRUE(std::filesystem::exists(folder + "2f3c_55d0e8a0_x"));
    EXPECT_TRUE(std::filesystem::exists(folder + "notes_1_2"));
}

// The end of a run lets every folder it held go, the system's (taken before the settings named
// another) as well as the one named: neither keeps a lock file of the run. One that another
// instance still holds stays, and still keeps a cleaning instance out.
TEST_F(TempFolderTest, TheRunsEndLeavesNoLockFileOfItsOwn)
{
    ASSERT_TRUE(norv::setupTempFolder(true, u"", nullptr));
    const std::string first = platform::toUtf8(norv::tempFolder());
    ASSERT_TRUE(norv::setupTempFolder(false, wide(chosen.path), nullptr));
    const std::string named = platform::toUtf8(norv::tempFolder());
    ASSERT_NE(first, named);
    ASSERT_TRUE(std::filesystem::exists(first + ".instance.lock"));
    platform::InstanceLock other;
    ASSERT_TRUE(other.holdShared(named + ".instance.lock"));
    norv::releaseTempFolder();
    EXPECT_FALSE(std::filesystem::exists(first + ".instance.lock"));
    EXPECT_TRUE(std::filesystem::exists(named + ".instance.lock"));
    platform::InstanceLock cleaner;
    EXPECT_FALSE(cleaner.tryExclusive(named + ".instance.lock"));
    other.release();
    EXPECT_TRUE(cleaner.removeIfAlone(named + ".instance.lock"));
}

TEST_F(TempFolderTest, StartingWhileAnotherCleansStillTakesTheSharedHold)
{
    const std::string folder = system.path + "/" + userSuffix();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string lockFile = folder + ".instance.lock";
    platform::InstanceLock cleaner;
    ASSERT_TRUE(cleaner.tryExclusive(lockFile));
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cleaner.holdShared(lockFile); // the cleaning ends: back to a shared hold
    });
    const bool ready = norv::setupTempFolder(true, u"", nullptr);
    done.join();
    ASSERT_TRUE(ready);
    cleaner.release();
    platform::InstanceLock later;
    EXPECT_FALSE(later.tryExclusive(lockFile)); // this instance holds the folder
}

TEST(UserDataFolders, LieInTheOrganisationsConfigurationFolder)
{
    ScratchFolder home;
    EnvironmentOverride env;
    env.set("HOME", home.path);
    env.set("XDG_CONFIG_HOME", home.file("config"));
    const std::u16string savedData = norv::userDataFolder, savedDocs = norv::documentsFolder,
                         savedProgram = norv::programFolder;

    norv::setupUserDataFolders();
    const std::string data = home.file("config/Corvane/Quillmere3/");
    EXPECT_EQ(norv::userDataFolder, wide(data));
    EXPECT_EQ(norv::settingsFilePath(), data + "Quillmere.INI");
    EXPECT_EQ(norv::documentsFolder, wide(home.file("Documents/")));
    EXPECT_FALSE(norv::programFolder.empty());
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A new account has no documents folder yet: it is made, so that saves proposed there work.
    EXPECT_TRUE(std::filesystem::is_directory(home.file("Documents")));
    // A documents folder that cannot be made gives way to the home folder.
    writeBytes(home.file("config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"/proc/no-documents\"\n");
    norv::setupUserDataFolders();
    EXPECT_EQ(norv::documentsFolder, wide(home.path));

    norv::userDataFolder = savedData;
    norv::documentsFolder = savedDocs;
    norv::programFolder = savedProgram;
}

} // namespace

// The data the program ships lies beside it in a build tree, and under share/quillmere where an
// install put the program into lib/quillmere; a lib/quillmere without that share stays as it is.
TEST(ShippedDataFolder, IsBesideTheProgramOrUnderShareInAnInstall)
{
    ScratchFolder root;
    for (const char* folder : {"usr/lib/quillmere", "usr/share/quillmere", "opt/lib/quillmere", "build/bin"})
        std::filesystem::create_directories(root.file(folder));
    struct Case
    {
        const char* program;
        const char* data;
    };
    const Case cases[] = {{"usr/lib/quillmere/", "usr/share/quillmere/"},
                          {"opt/lib/quillmere/", "opt/lib/quillmere/"},
                          {"build/bin/", "build/bin/"}};
    for (const Case& c : cases)
        EXPECT_EQ(norv::shippedDataFolder(wide(root.file(c.program))), wide(root.file(c.data))) << c.program;
}
