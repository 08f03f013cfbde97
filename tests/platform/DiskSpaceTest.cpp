#include "platform/diskspace.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(DiskSpace, AnswersForFoldersAndRefusesWhatIsNotThere)
{
    const auto free = platform::freeDiskSpace(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(platform::freeDiskSpace("/no/such/folder/anywhere").has_value());
    EXPECT_FALSE(platform::freeDiskSpace("").has_value());
}

} // namespace
