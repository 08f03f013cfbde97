// Every window the screens program opens, checked for cut texts, overlapping or stray widgets and
// blank icon buttons at the platform's own font DPI and at 96, 120 and 144 DPI offscreen, and on a
// real X server at 96 and 144 DPI, where the desktop's font is not the offscreen platform's (its
// smaller pixel sizes show where the toolkit measures a text narrower than it draws it). The DPI
// is fixed when the application object starts, so each setting runs the window tour in a process
// of its own.

#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Tour
{
    bool finished = false;
    int exitCode = -1;
    QStringList windows;
    QMap<QString, QStringList> failures; // by window
};

// One run of the tour: offscreen with a font DPI ("" leaves it to the platform), or on a private
// X server of that DPI.
struct Setting
{
    const char* name;
    const char* dpi;
    bool xServer;
};

void PrintTo(const Setting& setting, std::ostream* os)
{
    *os << setting.name;
}

Tour runTour(const Setting& setting, const std::string& display)
{
    const QString dpi = QString::fromLatin1(setting.dpi);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    if (setting.xServer) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!dpi.isEmpty()) environment.insert(QStringLiteral("QT_FONT_DPI"), dpi);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setReadChannel(QProcess::StandardOutput);
    program.start(QStringLiteral(NORV_PROGRAM_DIR "/norv_ui_window_layout"), QStringList());
    Tour tour;
    tour.finished = program.waitForFinished(600000);
    tour.exitCode = program.exitCode();
    QString window;
    for (const QString& line : QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("window "))) {
            window = line.mid(7);
            tour.windows << window;
        } else if (line.startsWith(QLatin1String("failure "))) {
            tour.failures[window] << line.mid(8);
        }
    }
    return tour;
}

class WindowLayout : public testing::TestWithParam<Setting>
{
};

TEST_P(WindowLayout, EveryWindowShowsItsTextsWhole)
{
    const Setting setting = GetParam();
    std::unique_ptr<norv::testsupport::PrivateXServer> server;
    if (setting.xServer) {
        server = std::make_unique<norv::testsupport::PrivateXServer>("1920x1080x24", std::atoi(setting.dpi));
        if (server->display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb did not start";
    }
    const Tour tour = runTour(setting, server ? server->display : std::string());
    ASSERT_TRUE(tour.finished);
    EXPECT_EQ(tour.exitCode, 0) << "a window of the tour did not open";
    ASSERT_TRUE(tour.windows.contains(QStringLiteral("main-window")));
    ASSERT_TRUE(tour.windows.contains(QStringLiteral("size-dialog")));
    for (const char* window : {"web-export-1", "main-window-rendered", "document-2d", "tool-blend", "overview-popup"})
        EXPECT_TRUE(tour.windows.contains(QLatin1String(window))) << window << " is no longer in the tour";

    QStringList failures;
    for (auto it = tour.failures.cbegin(); it != tour.failures.cend(); ++it)
        for (const QString& failure : it.value()) failures << it.key() + QStringLiteral(": ") + failure;
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

// The platform's own setting first ("" leaves the font DPI to it).
INSTANTIATE_TEST_SUITE_P(FontDpi, WindowLayout,
                         testing::Values(Setting{"PlatformDefault", "", false}, Setting{"Dpi96", "96", false},
                                         Setting{"Dpi120", "120", false}, Setting{"Dpi144", "144", false},
                                         Setting{"XServerDpi96", "96", true}, Setting{"XServerDpi144", "144", true}),
                         [](const testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

} // namespace
