#include "platform/diskspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

TEST(DiskSpace, AnswersForFoldersAndRefusesWhatIsNotThere)
{
    const auto free = platform::freeDiskSpace(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(platform::freeDiskSpace("/no/such/folder/anywhere").has_value());
    EXPECT_FALSE(platform::freeDiskSpace("").has_value());
}

// A folder on a tmpfs or a ramfs keeps its files in memory; one on a disk, /proc and a missing
// folder do not. The mounts this machine has tell which is which.
TEST(DiskSpace, TellsAFolderKeptInMemory)
{
    // A folder mounted over again shows the last of its mounts.
    std::map<std::string, std::string> typeOf;
    std::ifstream mounts("/proc/mounts");
    std::string line, device, folder, type;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        if ((fields >> device >> folder >> type) && folder.find('\\') == std::string::npos) typeOf[folder] = type;
    }
    int checked = 0;
    for (const auto& [folder, type] : typeOf) {
        if (type != "tmpfs" && type != "ramfs" && type != "ext4" && type != "xfs") continue;
        SCOPED_TRACE(folder + " " + type);
        EXPECT_EQ(platform::isMemoryFileSystem(folder), type == "tmpfs" || type == "ramfs");
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_FALSE(platform::isMemoryFileSystem("/proc"));
    EXPECT_FALSE(platform::isMemoryFileSystem("/no/such/folder/anywhere"));
}

// What a folder's files hold is their allocated storage, not their lengths: a swap file written
// at a far slot holds only what was written. Sub-folders and links are not its files.
TEST(DiskSpace, CountsTheStorageAFoldersFilesHold)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("diskspace-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "inner");
    EXPECT_EQ(platform::folderFileBytes(folder.string()), 0u);
    {
        std::ofstream whole(folder / "whole", std::ios::binary);
        whole << std::string(1 << 20, 'x');
        std::ofstream sparse(folder / "sparse", std::ios::binary);
        sparse.seekp(std::streamoff(64) << 20);
        sparse << std::string(4096, 'y');
        std::ofstream inner(folder / "inner" / "file", std::ios::binary);
        inner << std::string(1 << 20, 'z');
    }
    std::filesystem::create_symlink(folder / "whole", folder / "link");
    const std::uint64_t bytes = platform::folderFileBytes(folder.string());
    EXPECT_GE(bytes, (1u << 20) + 4096u);
    EXPECT_LT(bytes, 2u << 20);
    EXPECT_EQ(platform::folderFileBytes((folder / "missing").string()), 0u);
    std::filesystem::remove_all(folder);
}

} // namespace
