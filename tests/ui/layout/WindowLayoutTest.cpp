// Every window the screens program opens, checked for cut texts, overlapping or stray widgets and
// blank icon buttons at the platform's own font DPI and at 96, 120 and 144 DPI. The DPI is fixed
// when the application object starts, so each setting runs the window tour in a process of its own.

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Tour
{
    bool finished = false;
    int exitCode = -1;
    QStringList windows;
    QMap<QString, QStringList> failures; // by window
};

Tour runTour(const QString& dpi)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!dpi.isEmpty()) environment.insert(QStringLiteral("QT_FONT_DPI"), dpi);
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

class WindowLayout : public testing::TestWithParam<const char*>
{
};

TEST_P(WindowLayout, EveryWindowShowsItsTextsWhole)
{
    const Tour tour = runTour(QString::fromLatin1(GetParam()));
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
INSTANTIATE_TEST_SUITE_P(FontDpi, WindowLayout, testing::Values("", "96", "120", "144"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.param[0] ? std::string("Dpi") + info.param : std::string("PlatformDefault");
                         });

} // namespace
