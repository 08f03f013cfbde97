#include "platform/termination.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A child registers `staging` for removal, lets `between` run, and is ended by SIGTERM; the
// result is the signal that ended it (0 when it ended otherwise).
template <class Between>
int endedBySignalAfter(const fs::path& staging, Between between)
{
    const pid_t child = ::fork();
    if (child == 0) {
        platform::installTerminationCleanup();
        platform::removeFolderOnTermination(staging.string());
        between();
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

// The signal's clean-up takes the registered folder with it; a folder of the same user renamed
// into its place meanwhile (what another user of a shared page folder can do) is left alone,
// and so is a link put there.
TEST(Termination, ASignalRemovesTheRegisteredFolderAndNothingPutInItsPlace)
{
    ScratchFolder dir;
    const fs::path web = dir.file("web"), staging = web / ".tour.new-abc", published = web / "tour";
    fs::create_directories(staging / "tiles");
    writeFile(staging / "tiles" / "0.jpg", "tile");

    EXPECT_EQ(endedBySignalAfter(staging, [] {}), SIGTERM);
    EXPECT_FALSE(fs::exists(staging)) << "the registered folder was left";

    struct Case
    {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"a folder renamed into its place", false}, Case{"a link put in its place", true}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(staging / "tiles");
        fs::create_directories(published / "tiles");
        writeFile(published / "tour.html", "the published tour");
        writeFile(published / "tiles" / "0.jpg", "published tile");
        const int ended = endedBySignalAfter(staging, [&] {
            fs::rename(staging, web / ".weg");
            if (c.link)
                fs::create_directory_symlink(published, staging);
            else
                fs::rename(published, staging);
        });
        EXPECT_EQ(ended, SIGTERM);
        const fs::path kept = c.link ? published : staging;
        EXPECT_TRUE(fs::is_regular_file(kept / "tour.html"));
        EXPECT_TRUE(fs::is_regular_file(kept / "tiles" / "0.jpg"));
        fs::remove_all(web);
    }
}

// A run of thousands of views keeps a swap file for each: every one registered goes with the
// signal, the three-thousandth as the first (the table held a thousand, and the rest stayed on
// disk), and those forgotten on the way stay.
TEST(Termination, ASignalRemovesEveryFileOfARunOfThousands)
{
    ScratchFolder dir;
    constexpr int files = 3000;
    const auto name = [&](int i) { return fs::path(dir.file("swap-" + std::to_string(i))); };
    for (int i = 0; i < files; ++i)
        writeFile(name(i), "pixels");
    const pid_t child = ::fork();
    if (child == 0) {
        platform::installTerminationCleanup();
        for (int i = 0; i < files; ++i)
            platform::removeOnTermination(name(i).string());
        // Renamed into place, or removed by the run: forgotten.
        for (int i = 0; i < files; i += 500)
            platform::keepOnTermination(name(i).string());
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    int left = 0, kept = 0;
    for (int i = 0; i < files; ++i)
        (i % 500 == 0 ? kept : left) += fs::exists(name(i)) ? 1 : 0;
    EXPECT_EQ(left, 0) << "registered files left after the signal";
    EXPECT_EQ(kept, files / 500) << "forgotten files removed";
}
