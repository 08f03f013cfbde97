#include "platform/files.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(ReadWholeFile, ReportsWhyNothingWasRead)
{
    ScratchFolder dir;
    writeBytes(dir.file("small"), "12345");
    std::filesystem::create_directory(dir.file("folder"));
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

} // namespace
