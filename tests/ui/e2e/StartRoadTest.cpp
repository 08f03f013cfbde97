// The program's start is silent: from main's own start-up through the splash window and the task
// chooser to an empty document and the window's close, the toolkit prints no warning and no
// critical message (a form slot that matches no signal, a layout over-full, a missing resource).

#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"

#include <QDialogButtonBox>
#include <QMessageLogContext>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace road;

QStringList toolkitComplaints;
QtMessageHandler previousHandler = nullptr;

void collectComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform says so of the window requests it has no window manager to hand to
    // (size limits, raising a window). They are no complaint about the program.
    const bool offscreenNote = message.startsWith(QLatin1String("This plugin does not support "));
    if ((type == QtWarningMsg || type == QtCriticalMsg) && !offscreenNote) toolkitComplaints << message;
    if (previousHandler) previousHandler(type, context, message);
}

TEST(StartRoad, TheStartSaysNothing)
{
    ProgramEnvironment environment;
    toolkitComplaints.clear();
    previousHandler = qInstallMessageHandler(collectComplaints);
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) +
              std::vector<Step>{{"the empty document", [] { return idle() && imageCount() == 0; }, [] {}},
                                {"closing the window", [] { return idle(); }, [] { mainWindow->close(); }}});
    const int code = road.run({});
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(toolkitComplaints.isEmpty()) << toolkitComplaints.join(QLatin1Char('\n')).toStdString();
}

// A window manager (openbox, from scripts/setup) on `display` for one test: it reparents, maps
// and stacks the program's windows as a desktop's does, so requests about a window may meet it
// gone or moved. Ready once it has put its check window on the root window.
class WindowManager
{
public:
    explicit WindowManager(const std::string& display)
    {
        pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string check =
            "xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
        for (int i = 0; i < 200 && !ready; ++i) {
            ready = std::system(check.c_str()) == 0;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~WindowManager()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool ready = false;

private:
    pid_t pid = -1;
};

// The same start on an X server with a window manager, where the splash window and the other
// short-lived windows are reparented and mapped by it: the X connection reports no error (an
// XCB error is printed as a warning), without and with images on the command line.
class StartOnADesktop : public testing::TestWithParam<bool>
{
};

TEST_P(StartOnADesktop, TheStartSaysNothing)
{
    const bool withImages = GetParam();
    norv::testsupport::PrivateXServer server("1280x800x24");
    if (server.display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is missing";
    if (std::system("command -v openbox > /dev/null && command -v xprop > /dev/null") != 0)
        NORV_SKIP_WITHOUT_REFERENCE() << "scripts/setup installs openbox and x11-utils";
    WindowManager manager(server.display);
    ASSERT_TRUE(manager.ready) << "openbox did not take the display";
    ProgramEnvironment environment;
    environment.onXServer(server.display);
    const QStringList views = withImages ? cutRig(environment.home, forest, "views",
                                                  {"1", "2", "480", "360", "40", "7", "2", "0.1", "0.02"})
                                               .views
                                         : QStringList();
    toolkitComplaints.clear();
    previousHandler = qInstallMessageHandler(collectComplaints);
    // After the start, the preferences (a modal dialog under the pointer too) opened and closed a
    // few times: each closing is another chance for the frame to go mid-walk.
    std::vector<Step> preferences;
    for (int i = 0; i < 4; ++i)
        preferences =
            preferences +
            std::vector<Step>{{"\"Einstellungen...\"",
                               [] {
                                   return idle() && menuEntry(*mainWindow, {"Datei", "Einstellungen..."});
                               },
                               [] {
                                   menuEntry(*mainWindow, {"Datei", "Einstellungen..."})->trigger();
                               }},
                              {"the preferences' Abbrechen",
                               [] { return visibleWindow("PrefsDialog") != nullptr; },
                               [] {
                                   visibleWindow("PrefsDialog")
                                       ->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                       ->button(QDialogButtonBox::Cancel)
                                       ->click();
                               }}};
    Road road(
        chooserSteps(QStringLiteral("Panorama erstellen")) +
        std::vector<Step>{{"the document", [&] { return idle() && imageCount() == views.size(); }, [] {}}} +
        preferences +
        std::vector<Step>{{"closing the window", [] { return idle(); }, [] { mainWindow->close(); }}} +
        (withImages ? std::vector<Step>{{"declining to save",
                                         [] { return messageBox(QStringLiteral("speichern")) != nullptr; },
                                         [] {
                                             boxButton(messageBox(QStringLiteral("speichern")),
                                                       QMessageBox::No)
                                                 ->click();
                                         }}}
                    : std::vector<Step>{}));
    const int code = road.run(views);
    qInstallMessageHandler(previousHandler);
    EXPECT_EQ(code, 0);
    // The X connection's errors; the toolkit's own bookkeeping notes on a window manager's timing
    // ("setNetWmStateOnUnmappedWindow() called on mapped window") are another matter.
    const QStringList errors = toolkitComplaints.filter(QStringLiteral("XCB error"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Starts, StartOnADesktop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithImages" : "Empty");
                         });

} // namespace
