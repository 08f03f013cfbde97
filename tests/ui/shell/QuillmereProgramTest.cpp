#include "ui/shell/CommandLine.h"

#include "tests/ScratchFolder.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

const QString program = QStringLiteral(NORV_PROGRAM_DIR "/Quillmere");

struct ProgramRun
{
    int code = -1;
    QString out, err;
};

// Runs the real program as from a shell with no display: no DISPLAY, WAYLAND_DISPLAY or platform
// choice, and its own settings and temporary folders.
ProgramRun runProgram(const ScratchFolder& home, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.file("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(home.path));
    process.start(program, arguments);
    ProgramRun run;
    // A run that blocked (on a box, a display or a looping parameter file) fails here.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(QuillmereProgram, PrintsTheUsageAndExitsWithoutADisplay)
{
    ScratchFolder home;
    const ProgramRun run = runProgram(home, {"-h"});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, usageLines(program).join(QString()));
    EXPECT_TRUE(run.out.startsWith(
        "\nQuillmere command-line options:\n------------------------------------\nUsage: " + program +
        " [option] ... [file(s)] ...\n\n"));
    EXPECT_TRUE(run.out.contains(
        "\n-x            Quit automatically\n\n-P <file>     Provide all parameters via text "
        "file\n\n\nfile(s): "));
}

// Runs that end on their own never wait for anyone, and say why they fail.
TEST(QuillmereProgram, FailsClearlyWithoutBlocking)
{
    ScratchFolder home;
    writeBytes(home.file("a.jpg"), "");
    writeBytes(home.file("p.qzp"), "QZPF0");
    writeBytes(home.file("self.txt"), "-x -P self.txt");
    struct Case
    {
        const char* name;
        QStringList arguments;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"a parameter file naming itself", {"-P", "self.txt"}, 1, "includes itself"},
        {"a bad scale", {"-a", "-s", "2", "a.jpg", "-o", "out.jpg", "-x"}, 1, "-s needs a scale"},
        {"nothing to stitch", {"-o", "out.jpg", "-x"}, 1, "no project file or input images"},
        {"a project file", {"p.qzp", "-o", "out.jpg", "-x"}, 2, "Opening project files is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram(home, c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("out.jpg"))));
    }
}

} // namespace
