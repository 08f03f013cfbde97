#pragma once

// Runs the real program, as from a shell with no display, for the tests that check what a user
// sees of a whole run.

#include "tests/ScratchFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sched.h>

namespace {

const QString program = QStringLiteral(NORV_PROGRAM_DIR "/Quillmere");

// A taskset list of at most `count` of the processors this test was given (its own affinity,
// which a suite pinned to some cores narrows), never processors outside them: "0-3" on a run
// pinned to 4-7 would put the program where the suite may not go.
inline QString givenCpus(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < count; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus << QString::number(cpu);
    return cpus.isEmpty() ? QStringLiteral("0") : cpus.join(QLatin1Char(','));
}

struct ProgramRun
{
    int code = -1;
    QString out, err;
};

// Sets `process` up to run the program as from a shell with no display and messages in German,
// with `home` as its home, settings, temporary and current folder, without the environment
// variables in `unset`.
inline void prepareProgram(QProcess& process, const ScratchFolder& home, const QStringList& unset = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.file("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path));
    // The program's own, German texts, whatever locale the tests run under; a test of the
    // language choice sets its own.
    for (const char* name : {"LC_ALL", "LANGUAGE"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("de_DE.UTF-8"));
    for (const QString& name : unset) env.remove(name);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(home.path));
}

// Waits for a started run and collects what it said: code -2 when a signal ended it, -1 when it
// blocked (on a box, a display or a looping parameter file) and was killed.
inline ProgramRun finishRun(QProcess& process, int timeoutMs)
{
    ProgramRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs the real program as from a shell with no display: no DISPLAY, WAYLAND_DISPLAY or platform
// choice, and its own settings and temporary folders. `cpus` (a taskset list such as "0-1")
// limits the processors it may run on, and so its worker threads; `unset` names environment
// variables the run goes without; `addressSpaceKiB` (> 0) caps its address space as `ulimit -v`
// does; `fileSizeKiB` (> 0) caps the size of every file it writes as `ulimit -f` does (the program
// itself ignores the signal a write past it raises, so the write fails as on a full disk).
inline ProgramRun runProgram(const ScratchFolder& home, const QStringList& arguments, int timeoutMs = 60000,
                             const QString& cpus = {}, const QStringList& unset = {}, qint64 addressSpaceKiB = 0,
                             qint64 fileSizeKiB = 0)
{
    QProcess process;
    prepareProgram(process, home, unset);
    QStringList command{program};
    if (!cpus.isEmpty()) command = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), cpus} + command;
    if (addressSpaceKiB > 0)
        command = QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("ulimit -v \"$0\" && exec \"$@\""),
                              QString::number(addressSpaceKiB)} +
                  command;
    // The shell counts file sizes in blocks of 512 bytes.
    if (fileSizeKiB > 0)
        command = QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("ulimit -f \"$0\" && exec \"$@\""),
                              QString::number(fileSizeKiB * 2)} +
                  command;
    process.start(command.front(), command.mid(1) + arguments);
    return finishRun(process, timeoutMs);
}

// Runs the real program as runProgram does, in the locale `locale` gives ("LANG=C", …) in place
// of the German one the other runs have.
inline ProgramRun runProgramInLocale(const ScratchFolder& home, const QStringList& locale,
                                     const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess process;
    prepareProgram(process, home);
    QProcessEnvironment env = process.processEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    for (const QString& setting : locale)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    // Its standard error is read whole: under the leak checker, the list of suppressions it used
    // would be read as the program's own words.
    if (env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   env.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":print_suppressions=0"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return finishRun(process, timeoutMs);
}

} // namespace
