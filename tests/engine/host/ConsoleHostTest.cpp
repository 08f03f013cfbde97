/*
 * Checks the callback table used when there is no window: questions get a fixed answer at once,
 * messages go to stderr, and the remaining slots do nothing or report that nothing is there. The
 * tests call the slots through consoleHostCallbacks, as the engine would, and compare return
 * values with the captured error output. Progress is state shared by the whole process, so its
 * test walks one run from before its beginning to after its end, in order.
 */
#include "engine/host/ConsoleHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

using norv::consoleHostCallbacks;

namespace {

// One callback's return value together with what it wrote to stderr.
struct Reply
{
    int result;
    std::string printed;
};

// Runs the call between the start and the end of a stderr capture. The result is stored first
// because fetching the captured text ends the capture.
Reply captured(const std::function<int()>& call)
{
    testing::internal::CaptureStderr();
    const int result = call();
    return {result, testing::internal::GetCapturedStderr()};
}

TEST(ConsoleHost, AnswersWithoutWaitingAndPrintsTheMessages)
{
    const norv::HostCallbacks& h = consoleHostCallbacks;
    // Starts non-empty so that a cancelled picker must clear it: the hotspot case adds the path's
    // length to the result, and five letters left in place would give 5 instead of 0.
    std::u16string path = u"stale";
    struct Case
    {
        const char* name;
        std::function<int()> call;
        int expected;
        const char* printed;
    };
    // Callbacks without a plain int result are wrapped to give one. The JPEG case returns its size
    // variable when the encoder yields null, so 7 shows that the size was left untouched.
    const Case cases[] = {
        {"critical box", [&] { return h.showCritical(u"Nicht ausreichend Speicher!", u"Fehler"); }, norv::hostButtonOk,
         "Fehler: Nicht ausreichend Speicher!\n"},
        {"question with a null title takes Yes", [&] { return h.askYesNo(u"Bilder verschoben?", nullptr); },
         norv::hostButtonYes, "Bilder verschoben? [yes]\n"},
        {"null texts", [&] { return h.showCritical(nullptr, nullptr); }, norv::hostButtonOk, "\n"},
        {"error in a progress run", [&] { return h.progressError(u"Bild defekt", u"Fehler"); }, 0,
         "Fehler: Bild defekt\n"},
        {"hotspot picker is cancelled", [&] { return h.pickHotspotBitmap(&path) + int(path.size()); }, 0, ""},
        {"bitmap picker is cancelled", [&] { return h.pickBitmap(&path); }, 0, ""},
        {"moved folder not found", [&] { h.locateMovedFolder(u"/a/b.jpg", &path); return int(path.size()); }, 0, ""},
        {"no view to refresh", [&] { return h.refreshView(); }, 0, ""},
        {"no scroll bar", [&] { return h.scrollBar(nullptr, 1, 1, 0); }, 0, ""},
        {"no tool window", [&] { return int(h.isToolWindowVisible()); }, 0, ""},
        {"no import dialog", [&] { return int(h.isImportDialogVisible()); }, 0, ""},
        {"no RAW handler", [&] { return h.rawFormatIndex(); }, -1, ""},
        {"no JPEG handler", [&] { return h.jpegFormatIndex(); }, -1, ""},
        {"no JPEG encoder", [&] { int size = 7; return h.jpegEncode("\0\0\0\0", 1, 1, &size) ? 1 : size; }, 7, ""},
        {"no effect filters", [&] { return h.effectFilterAction(12); }, 0, ""},
        {"no effect descriptor",
         [&] { norv::EffectFilterParameters p{}; return int(h.effectFilterDescriptor(1801, &p)); }, 0, ""},
        {"HDR question takes the dialog's default, exposure fusion", [&] { return h.askHdrMode(); }, 1, ""},
        {"quiet log line", [&] { h.reserved("timing 3 ms", 0); return 0; }, 0, ""},
        {"forced log line", [&] { h.reserved("must keep", 1); return 0; }, 0, "must keep\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = captured(c.call);
        EXPECT_EQ(reply.result, c.expected);
        EXPECT_EQ(reply.printed, c.printed);
    }
    // The window slots do what they do without a document window.
    h.updateMainWindow();
    h.updateActions();
    h.refreshOverview();
    h.updateDocumentTitle();
    h.showStatus(u"hover");
    h.updateToolWindow();
    h.selectImage(3, 1, 0);
    h.setCursor(nullptr, 3);
    h.zoomIn();
    h.zoomOut();
    h.jpegRelease(nullptr);
    h.effectFilterInvoke(nullptr);
}

TEST(ConsoleHost, KeepsProgressOfTheProgressThreadOnly)
{
    const norv::HostCallbacks& h = consoleHostCallbacks;
    // No run may be active yet, or the status sent before progressBegin would be printed.
    EXPECT_FALSE(h.isProgressWindowVisible());
    // One capture spans the whole run, so the comparison at the end also proves that the ignored
    // status texts printed nothing.
    testing::internal::CaptureStderr();
    h.progressStatus(u"before any run"); // ignored, as without a window
    h.progressBegin(1);
    h.progressStatus(u"Bilder laden");
    h.progressFraction(0.25);
    // Joined before the fraction is read, so the worker's call has finished and 0.25 shows that
    // its 0.75 was dropped.
    std::thread([&] { h.progressFraction(0.75); }).join(); // a pool worker's callback
    EXPECT_EQ(norv::consoleProgress().fraction, 0.25);
    EXPECT_TRUE(norv::consoleProgress().cancellable);
    EXPECT_TRUE(h.isProgressWindowVisible());

    h.progressBegin(0); // nested: the run stays cancellable
    EXPECT_TRUE(norv::consoleProgress().cancellable);
    h.showProgressWindow(0);
    h.progressFraction(0.5); // hidden: not taken
    EXPECT_FALSE(h.isProgressWindowVisible());
    // Hiding the window sets the fraction to -1, so neither the earlier 0.25 nor the 0.5 sent
    // while hidden remains.
    EXPECT_EQ(norv::consoleProgress().fraction, -1.0);
    h.showProgressWindow(1);
    h.progressFraction(0.5);
    h.progressReset();
    EXPECT_EQ(norv::consoleProgress().fraction, 0.0);
    EXPECT_FALSE(h.isCancelled());
    h.clearCancel();
    // A single end closes the run although progressBegin was called twice; nested begins are not
    // counted.
    norv::consoleProgressEnd();
    h.progressStatus(u"after the run");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Status: Bilder laden\n");
    EXPECT_FALSE(norv::consoleProgress().running);
    EXPECT_FALSE(h.isProgressWindowVisible());
}

TEST(ConsoleHost, TempFolderIsPrivateAndEndsWithASeparator)
{
    const std::u16string folder = consoleHostCallbacks.tempFolder();
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    struct stat st;
    const std::string path(folder.begin(), folder.end()); // ASCII under the test's temporary folder
    // A failed call would leave st unfilled, so the checks below need this one to hold.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the permission bits and drops the file type; 0700 gives the owner full access
    // and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

} // namespace
