/*
 * Runs private file calls against a real scratch folder: exclusive creation, reads and writes at
 * an offset, and refusal to go through a symbolic link. The steps build on each other, since the
 * first file later serves as the link's target.
 */
#include "platform/tempfiles.h"
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class TempFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("norv_tempfiles_" + std::to_string(platform::currentProcessId()));
        // A folder left by a killed run with the same process id could still hold a swap file, and
        // the first exclusive create would fail.
        fs::remove_all(root);
        fs::create_directory(root);
    }
    void TearDown() override { fs::remove_all(root); }

    static unsigned mode(const fs::path& p)
    {
        struct stat info
        {
        };
        lstat(p.c_str(), &info);
        return info.st_mode & 0777;
    }

    fs::path root;
};

} // namespace

TEST_F(TempFiles, FilesAreCreatedExclusivelyAndNeverThroughLinks)
{
    const fs::path file = root / "swap";
    const int fd = platform::createPrivateFile(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(platform::createPrivateFile(file), -1);
    EXPECT_EQ(errno, EEXIST);

    const char text[] = "0123456789";
    ASSERT_TRUE(platform::writeFileAt(fd, 100, text, 10));
    char back[16] = {};
    // The write at offset 100 made the file 110 bytes long, so asking for 16 yields 110 - 100 =
    // 10.
    EXPECT_EQ(platform::readFileAt(fd, 100, back, 16), 10); // short only at the end of the file
    EXPECT_EQ(std::string(back, 10), "0123456789");
    platform::closeFile(fd);

    fs::create_symlink(file, root / "link");
    EXPECT_EQ(platform::createPrivateFile(root / "link"), -1);
    EXPECT_EQ(platform::openPrivateFile(root / "link"), -1);
    EXPECT_TRUE(platform::removeFile(root / "link"));
    EXPECT_TRUE(fs::exists(file)); // the link went, not its target
    EXPECT_TRUE(platform::removeFile(file));
    EXPECT_FALSE(platform::removeFile(file));
}
