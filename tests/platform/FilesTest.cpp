#include "platform/files.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

TEST(ReadWholeFile, ReportsWhyNothingWasRead)
{
    ScratchFolder dir;
    writeBytes(dir.file("small"), "12345");
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0); // no writer: a plain open would block
    struct Case
    {
        const char* name;
        std::string path;
        std::size_t limit;
        platform::ReadResult expected;
        std::string bytes;
    };
    const Case cases[] = {
        {"whole file", dir.file("small"), 5, platform::ReadResult::Ok, "12345"},
        {"over the limit", dir.file("small"), 4, platform::ReadResult::TooLarge, ""},
        {"missing", dir.file("none"), 100, platform::ReadResult::Missing, ""},
        {"missing parent", dir.file("none/x"), 100, platform::ReadResult::Missing, ""},
        {"a folder", dir.file("folder"), 100, platform::ReadResult::Failed, ""},
        {"a FIFO", dir.file("fifo"), 100, platform::ReadResult::Failed, ""},
        {"below a file", dir.file("small/x"), 100, platform::ReadResult::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "stale";
        EXPECT_EQ(platform::readWholeFile(c.path, c.limit, bytes), c.expected);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(WriteFileAtomically, ReplacesWholeOrNotAtAll)
{
    ScratchFolder dir;
    const std::string path = dir.file("settings");
    writeBytes(path, "old");
    ASSERT_TRUE(platform::writeFileAtomically(path, "new contents", 0600));
    EXPECT_EQ(readBytes(path), "new contents");

    // A folder that cannot take the temporary file: the old file stays as it was.
    if (::geteuid() != 0) { // permissions do not bind root
        ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);
        std::string error;
        EXPECT_FALSE(platform::writeFileAtomically(path, "lost", 0600, &error));
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
        EXPECT_EQ(readBytes(path), "new contents");
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomically, NewFileTakesItsModeUnderTheUmaskAndAReplacedOneKeepsItsOwn)
{
    ScratchFolder dir;
    auto modeOf = [](const std::string& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    const mode_t previous = ::umask(022);
    const std::string fresh = dir.file("fresh");
    EXPECT_TRUE(platform::writeFileAtomically(fresh, "a", 0666));
    EXPECT_EQ(modeOf(fresh), 0644u);

    const std::string kept = dir.file("kept");
    writeBytes(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    EXPECT_TRUE(platform::writeFileAtomically(kept, "new", 0600));
    EXPECT_EQ(modeOf(kept), 0640u);
    // The umask is the caller's still.
    EXPECT_EQ(::umask(previous), mode_t(022));
}

// A link at the target is followed only when it is the user's own and leads to their own file;
// any other link (one planted in a shared folder) is replaced itself and its target left alone.
TEST(WriteFileAtomically, FollowsOnlyTheUsersOwnLinksToTheirOwnFiles)
{
    ScratchFolder dir;
    const uid_t other = 65534; // nobody
    const bool root = ::geteuid() == 0; // only root can give a file to someone else
    struct Case
    {
        const char* name;
        bool linkIsOthers, targetIsOthers, followed;
    };
    const Case cases[] = {
        {"own link to own file", false, false, true},
        {"planted link", true, false, false},
        {"own link to another's file", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.linkIsOthers || c.targetIsOthers) && !root) continue;
        const std::string target = dir.file(std::string("target-") + c.name);
        const std::string link = dir.file(std::string("link-") + c.name);
        writeBytes(target, "precious");
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        if (c.linkIsOthers) {
            ASSERT_EQ(::lchown(link.c_str(), other, other), 0);
        }
        if (c.targetIsOthers) {
            ASSERT_EQ(::chown(target.c_str(), other, other), 0);
        }
        ASSERT_TRUE(platform::writeFileAtomically(link, "written", 0644));
        struct stat st{};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.followed);
        EXPECT_EQ(readBytes(target), c.followed ? "written" : "precious");
        EXPECT_EQ(readBytes(link), "written");
    }
}

// For writers handed a name: a new file of its own under a random name, then put in place as an
// atomic write would, keeping a replaced file's mode.
TEST(ReplaceWithFile, PutsAWrittenTemporaryInPlace)
{
    ScratchFolder dir;
    const std::string path = dir.file("pano.jpg");
    writeBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string error;
    const std::string first = platform::createTemporaryFile(path, ".jpg", 0666, &error);
    const std::string second = platform::createTemporaryFile(path, ".jpg", 0666, &error);
    ASSERT_FALSE(first.empty()) << error;
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.path, 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), ".jpg");
    EXPECT_EQ(readBytes(first), "");
    writeBytes(first, "new");
    ASSERT_TRUE(platform::replaceWithFile(first, path, &error)) << error;
    EXPECT_EQ(readBytes(path), "new");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(first));
    ::unlink(second.c_str());
    // A name that is no longer there fails and replaces nothing.
    EXPECT_FALSE(platform::replaceWithFile(first, path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readBytes(path), "new");
}

// A rename turns whatever has the name into the new file: a device node, a FIFO or a socket at the
// name is refused by every replacing writer and stays what it was, with nothing left beside it.
TEST(WriteFileAtomically, NeverRenamesOverWhatIsNotARegularFile)
{
    ScratchFolder dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0666), 0);
    std::vector<std::string> names{dir.file("pipe")};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        names.push_back(dir.file("full"));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        struct stat before{}, after{};
        ASSERT_EQ(::lstat(name.c_str(), &before), 0);
        std::string error;
        EXPECT_FALSE(platform::writeFileAtomically(name, "{}", 0644, &error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
        platform::AtomicFileWriter writer;
        EXPECT_FALSE(writer.open(name, 0644, &error));
        const std::string written = platform::createTemporaryFile(name, ".jpg", 0666, &error);
        ASSERT_FALSE(written.empty()) << error;
        EXPECT_FALSE(platform::replaceWithFile(written, name, &error));
        ASSERT_EQ(::lstat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), names.size()) << "a temporary file was left";
}

// Files written straight into a folder: a new or regular file is emptied and written; a link,
// a FIFO or a folder of that name is refused without blocking and left as it was.
TEST(OpenRegularFileForWriting, WritesOnlyRegularFilesOfThatName)
{
    ScratchFolder dir;
    writeBytes(dir.file("old"), "old bytes");
    writeBytes(dir.file("target"), "precious");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    for (const char* name : {"new", "old"}) {
        SCOPED_TRACE(name);
        std::FILE* file = platform::openRegularFileForWriting(dir.file(name));
        ASSERT_NE(file, nullptr);
        std::fputs("tile", file);
        std::fclose(file);
        EXPECT_EQ(readBytes(dir.file(name)), "tile");
    }
    for (const char* name : {"link", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        std::FILE* file = platform::openRegularFileForWriting(dir.file(name));
        EXPECT_EQ(file, nullptr);
        if (file) std::fclose(file);
    }
    EXPECT_EQ(readBytes(dir.file("target")), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
}

} // namespace
