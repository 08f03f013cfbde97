#include "platform/filelock.h"
#include "platform/folders.h"

#include "tests/EnvironmentOverride.h"
#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(UserFolders, FollowTheXdgRules)
{
    ScratchFolder dir;
    EnvironmentOverride env;
    env.set("HOME", dir.path.c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::homeFolder(), dir.path);
    EXPECT_EQ(platform::userConfigFolder(), dir.path + ".config/");
    EXPECT_EQ(platform::userDocumentsFolder(), dir.path + "Documents/");

    env.set("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(platform::userConfigFolder(), dir.path + ".config/");

    const std::string config = dir.file("conf");
    env.set("XDG_CONFIG_HOME", config.c_str());
    EXPECT_EQ(platform::userConfigFolder(), config + "/");
    std::filesystem::create_directory(config);
    writeBytes(config + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::userDocumentsFolder(), dir.path + "Dokumente/");
    writeBytes(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(platform::userDocumentsFolder(), "/srv/docs/");

    const std::string exe = platform::executableFolder();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(exe));
}

TEST(PrivateFolder, IsOwnedClosedAndNeverALink)
{
    ScratchFolder dir;
    struct stat st;
    const std::string fresh = dir.file("fresh");
    EXPECT_EQ(platform::makePrivateFolder(fresh), platform::PrivateFolder::Ready);
    ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder of ours that others could enter is narrowed.
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_EQ(platform::makePrivateFolder(open + "/"), platform::PrivateFolder::Ready);
    ASSERT_EQ(::lstat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A shared sticky folder (what /tmp is to a run as root) is never narrowed.
    const std::string sticky = dir.file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    EXPECT_EQ(platform::makePrivateFolder(sticky + "/"), platform::PrivateFolder::Foreign);
    ASSERT_EQ(::lstat(sticky.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // A link planted in place of the folder, or a file of that name, is refused.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::makePrivateFolder(link), platform::PrivateFolder::Foreign);
    writeBytes(dir.file("file"), "x");
    EXPECT_EQ(platform::makePrivateFolder(dir.file("file")), platform::PrivateFolder::Foreign);
    EXPECT_EQ(platform::makePrivateFolder(dir.file("no/parent")), platform::PrivateFolder::Failed);

    const std::string unique = platform::makeUniquePrivateFolder(dir.file("pano_temp-"));
    ASSERT_FALSE(unique.empty());
    EXPECT_EQ(unique.back(), '/');
    ASSERT_EQ(::lstat(unique.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(platform::makeFolders(dir.file("a/b/c/")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    EXPECT_FALSE(platform::makeFolders(dir.file("file/below")));
}

TEST(InstanceLock, OnlyALoneInstanceGetsItExclusively)
{
    ScratchFolder dir;
    const std::string path = dir.file(".instance.lock");
    platform::InstanceLock first, second;
    EXPECT_TRUE(first.tryExclusive(path));
    EXPECT_FALSE(second.tryExclusive(path));
    EXPECT_FALSE(second.holdShared(path)); // the first is still cleaning up
    EXPECT_TRUE(first.holdShared(path));
    EXPECT_TRUE(second.holdShared(path));
    EXPECT_FALSE(second.tryExclusive(path)); // both run: neither is alone
    first.release();
    EXPECT_TRUE(second.tryExclusive(path)); // the other one ended

    // Never through a planted link.
    const std::string link = dir.file("link.lock");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), link.c_str()), 0);
    platform::InstanceLock third;
    EXPECT_FALSE(third.tryExclusive(link));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target")));
}

// A run leaves no lock file behind: the last instance removes it while it holds it alone; the
// next instance makes it again, and a later one's exclusive hold still sees that one.
TEST(InstanceLock, TheLastInstanceRemovesTheFile)
{
    ScratchFolder dir;
    const std::string path = dir.file(".instance.lock");
    platform::InstanceLock first, second, third;
    ASSERT_TRUE(first.holdShared(path));
    ASSERT_TRUE(second.holdShared(path));
    EXPECT_FALSE(first.removeIfAlone(path)); // the second still runs
    EXPECT_TRUE(std::filesystem::exists(path));
    second.release();
    ASSERT_TRUE(first.holdShared(path));
    EXPECT_TRUE(first.removeIfAlone(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(second.holdShared(path)); // made again
    EXPECT_FALSE(third.tryExclusive(path)); // and seen
    second.release();
    EXPECT_TRUE(third.removeIfAlone(path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
