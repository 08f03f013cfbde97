/*
 * Guards the table through which engine and plug-ins reach the host: the position of its slots,
 * its completeness, and the log functions that end in one of them. It also checks how the progress
 * thread is recognised. The installed table, the numeric locale and the progress thread test are
 * global to the process, so a test that changes one puts it back before later tests run.
 */
#include "engine/host/AppSettings.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/HostCallbacks.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using norv::HostCallbacks;

namespace {

TEST(HostCallbacks, SlotsKeepTheirPositions)
{
    // Plug-ins and the engine rely on these positions; a slot moved by an edit breaks them.
    struct Case
    {
        const char* name;
        std::size_t offset;
        int slot;
    };
    // Not each slot needs a row: a slot inserted or removed between two listed ones shifts the
    // later one and fails its check.
    const Case cases[] = {
        {"alloc", offsetof(HostCallbacks, alloc), 0},
        {"free", offsetof(HostCallbacks, free), 2},
        {"refreshView", offsetof(HostCallbacks, refreshView), 3},
        {"showCritical", offsetof(HostCallbacks, showCritical), 9},
        {"askYesNo", offsetof(HostCallbacks, askYesNo), 10},
        {"selectImage", offsetof(HostCallbacks, selectImage), 16},
        {"jpegEncode", offsetof(HostCallbacks, jpegEncode), 17},
        {"tempFolder", offsetof(HostCallbacks, tempFolder), 21},
        {"scrollBar", offsetof(HostCallbacks, scrollBar), 22},
        {"effectFilterInvoke", offsetof(HostCallbacks, effectFilterInvoke), 26},
        {"exit", offsetof(HostCallbacks, exit), 27},
        {"reserved", offsetof(HostCallbacks, reserved), 31},
        {"askHdrMode", offsetof(HostCallbacks, askHdrMode), 34},
        {"progressBegin", offsetof(HostCallbacks, progressBegin), 35},
        {"progressFraction", offsetof(HostCallbacks, progressFraction), 38},
        {"isCancelled", offsetof(HostCallbacks, isCancelled), 39},
        {"progressError", offsetof(HostCallbacks, progressError), 43},
        {"settings", offsetof(HostCallbacks, settings), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots are one pointer wide, so with 8-byte pointers askYesNo in slot 10 must lie at
        // offset 80.
        EXPECT_EQ(c.offset, std::size_t(c.slot) * sizeof(void*));
    }
}

TEST(HostCallbacks, ConsoleTableIsInstalledAndComplete)
{
    // Stops here on null, because the next lines dereference the pointer.
    ASSERT_NE(norv::hostCallbacks, nullptr);
    EXPECT_EQ(norv::hostCallbacks, &norv::consoleHostCallbacks);
    EXPECT_EQ(norv::hostCallbacks->settings, &norv::appSettings);
    // Every function slot is filled: the engine calls them without checking.
    const void* const* slots = reinterpret_cast<const void* const*>(norv::hostCallbacks);
    // Slots 0 to 44, the last being settings; the bound has to grow when a slot is appended.
    for (int i = 0; i < 45; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(slots[i], nullptr);
    }
}

// Replaces the installed table by a copy whose log slot records its calls.
class LogCapture
{
public:
    // Copies the whole table, so the other slots keep working while the log slot is replaced.
    LogCapture() : table_(*norv::hostCallbacks), previous_(norv::hostCallbacks)
    {
        active = this;
        // A slot is a plain function pointer, which a lambda with captures cannot become. The
        // lambda therefore finds its object through the static active, and one capture at a time
        // can exist.
        table_.reserved = [](const char* text, int forced) { active->lines.push_back({text, forced}); };
        norv::hostCallbacks = &table_;
    }
    ~LogCapture()
    {
        // The old table must be back before table_ is destroyed, or hostCallbacks would point at a
        // dead copy.
        norv::hostCallbacks = previous_;
        active = nullptr;
    }
    std::vector<std::pair<std::string, int>> lines;

private:
    static inline LogCapture* active = nullptr;
    HostCallbacks table_;
    HostCallbacks* previous_;
};

TEST(LogPrintf, FormatsInTheCLocaleAndReachesTheLogSlot)
{
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // German writes a decimal comma, so formatting that followed the process locale would give
    // "12,5".
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    {
        LogCapture capture;
        norv::logPrintf("load images: %.1f ms", 12.5);
        norv::logPrintfAlways("previewRender %.0f ms", 3.0);
        // Restored before the ASSERT, which leaves the function at once when it fails.
        std::setlocale(LC_NUMERIC, before.c_str());
        ASSERT_EQ(capture.lines.size(), 2u);
        EXPECT_EQ(capture.lines[0], std::make_pair(std::string("load images: 12.5 ms"), 0));
        EXPECT_EQ(capture.lines[1], std::make_pair(std::string("previewRender 3 ms"), 1));
    }
    // Searched rather than compared whole, since earlier tests may have logged too. The lines are
    // here although the log slot was replaced, so the log is gathered apart from that slot.
    const std::string log = norv::accumulatedLog();
    EXPECT_NE(log.find("load images: 12.5 ms\npreviewRender 3 ms\n"), std::string::npos);
    // Without the locale the formatting checks pass trivially, so the test reports a skip instead
    // of a success.
    if (!german)
        NORV_SKIP_WITHOUT_REFERENCE() << "the German locale is not installed; the C-locale check did not run";
}

TEST(ProgressThread, IsTheStartingThreadUnlessThePoolsTellOtherwise)
{
    EXPECT_TRUE(norv::onProgressThread()); // the test main started the engine on this thread
    // Starts as true so that the worker's own answer must turn it to false.
    bool onWorker = true;
    std::thread([&] { onWorker = norv::onProgressThread(); }).join();
    EXPECT_FALSE(onWorker);

    // An installed test decides alone: it makes even the starting thread answer false. Null brings
    // back the comparison with the starting thread.
    norv::setProgressThreadTest([] { return false; });
    EXPECT_FALSE(norv::onProgressThread());
    norv::setProgressThreadTest(nullptr);
    EXPECT_TRUE(norv::onProgressThread());
}

} // namespace
