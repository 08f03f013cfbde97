// The program installed as any desktop program is: the Debian package built from the tree,
// unpacked by dpkg into a scratch root, every file where the desktop's specifications look for it
// and accepted by their checkers, the installed program opening a project in its window, and the
// manual page and the completion naming every option the usage names.

#include "tests/ScratchFolder.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/SampleRigRun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

struct Shell
{
    int code = -1;
    QString out, err;
};

// Runs a command line in sh, with the C locale (so the manual's hyphens stay ASCII) and what the
// caller adds to the environment.
Shell shell(const QString& command, const QStringList& environment = {}, int timeoutMs = 300000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    Shell result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + QString(path).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

// The options the usage text names: every word at the start of one of its lines that begins with
// a hyphen, and those it names in brackets as the same ("(also --help)").
QStringList usageOptions(const QString& usage)
{
    QStringList options;
    const QRegularExpression start(QStringLiteral("^(--?[a-z][-a-z]*)"), QRegularExpression::MultilineOption);
    for (auto it = start.globalMatch(usage); it.hasNext();) options << it.next().captured(1);
    const QRegularExpression also(QStringLiteral("\\(also (--?[a-z][-a-z]*)\\)"));
    for (auto it = also.globalMatch(usage); it.hasNext();) options << it.next().captured(1);
    options.removeDuplicates();
    return options;
}

// The words bash completes for `words` (the last one the word being completed) with the
// completion file `completion`, as an interactive shell with bash-completion does.
QStringList completions(const QString& completion, const QStringList& words, const QString& folder)
{
    QString array;
    for (const QString& word : words) array += quoted(word) + QLatin1Char(' ');
    const Shell run =
        shell(QStringLiteral("cd %1 && bash -c 'source /usr/share/bash-completion/bash_completion; "
                             "source \"$0\"; COMP_WORDS=(%2); COMP_CWORD=%3; "
                             "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; _quillmere; "
                             "printf \"%s\\n\" \"${COMPREPLY[@]}\"' %4")
                  .arg(quoted(folder), QString(array).replace(QLatin1String("'"), QLatin1String("'\\''")))
                  .arg(words.size() - 1)
                  .arg(quoted(completion)));
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    QStringList found = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    found.sort();
    return found;
}

QString manualText(const QString& page)
{
    const Shell man = shell(QStringLiteral("man -l %1").arg(quoted(page)), {QStringLiteral("MANWIDTH=1000")});
    EXPECT_EQ(man.code, 0) << man.err.toStdString();
    return man.out;
}

// The usage, the manual page made from it and the completion agree on the options.
TEST(Package, TheManualPageAndTheCompletionNameEveryOptionOfTheUsage)
{
    ScratchFolder home;
    const Shell usage =
        shell(QStringLiteral(NORV_PROGRAM_DIR "/Quillmere -h"),
              {QStringLiteral("HOME=") + QString::fromStdString(home.path),
               QStringLiteral("XDG_CONFIG_HOME=") + QString::fromStdString(home.file("config"))});
    ASSERT_EQ(usage.code, 0) << usage.err.toStdString();
    const QStringList options = usageOptions(usage.out);
    // The groups, each with its example.
    for (const char* group : {"\nstitch (", "\noutput (", "\nlimits (", "\ntours (", "\ninterchange ("})
        EXPECT_TRUE(usage.out.contains(QLatin1String(group))) << group;
    EXPECT_EQ(usage.out.count(QStringLiteral("  example: Quillmere ")), 6);
    for (const char* option :
         {"-a", "--memory", "--tour-format", "--lens-profile-into-lensfun", "--help", "--version"})
        EXPECT_TRUE(options.contains(QLatin1String(option))) << option;

    const QString manual = manualText(QStringLiteral(NORV_BUILD_DIR "/packaging/Quillmere.1"));
    EXPECT_TRUE(manual.contains(QLatin1String("QUILLMERE(1)"))) << manual.left(400).toStdString();
    const QSet<QString> manualWords = [&] {
        QSet<QString> words;
        const QRegularExpression word(QStringLiteral("(?<![\\w-])(--?[a-z][-a-z]*)"));
        for (auto it = word.globalMatch(manual); it.hasNext();) words << it.next().captured(1);
        return words;
    }();
    for (const QString& option : options) EXPECT_TRUE(manualWords.contains(option)) << option.toStdString();

    const QString completion = QStringLiteral(NORV_SOURCE_DIR "/packaging/quillmere.bash-completion");
    const QStringList offered =
        completions(completion, {"Quillmere", "-"}, QString::fromStdString(home.path));
    for (const QString& option : options) EXPECT_TRUE(offered.contains(option)) << option.toStdString();
    // Values, and files by their type whatever the case of their endings.
    EXPECT_EQ(completions(completion, {"Quillmere", "--progress", ""}, QString::fromStdString(home.path)),
              QStringList({"json", "text"}));
    EXPECT_EQ(completions(completion, {"Quillmere", "--tour-format", ""}, QString::fromStdString(home.path)),
              QStringList({"krpano", "marzipano", "pannellum"}));
    const QString files = QString::fromStdString(home.file("files"));
    QDir().mkpath(files + "/shots");
    for (const char* name : {"IMG_0042.JPG", "IMG_0043.CR2", "notes.txt", "hall.qzp", "set.pto"})
        writeBytes((files + "/" + name).toStdString(), "x");
    EXPECT_EQ(completions(completion, {"Quillmere", ""}, files),
              QStringList({"IMG_0042.JPG", "IMG_0043.CR2", "hall.qzp", "set.pto", "shots"}));
    EXPECT_EQ(completions(completion, {"Quillmere", "--template", ""}, files),
              QStringList({"hall.qzp", "set.pto", "shots"}));
}

// The package, unpacked by dpkg into a root of its own, puts every file where the desktop looks
// for it, passes the desktop's and the archive's checkers, and its program opens a project.
TEST(Package, InstallsAsADesktopProgram)
{
    ScratchFolder work;
    const QString folder = QString::fromStdString(work.path);
    const QString deb = folder + QStringLiteral("quillmere_" NORV_VERSION "_amd64.deb");
    const Shell pack =
        shell(QStringLiteral("cpack --config %1 -G DEB -B %2 >/dev/null && mv %2/quillmere_*_amd64.deb %3")
                  .arg(quoted(QStringLiteral(NORV_BUILD_DIR "/CPackConfig.cmake")),
                       quoted(folder + QStringLiteral("cpack")), quoted(folder)));
    ASSERT_EQ(pack.code, 0) << pack.err.toStdString();
    ASSERT_TRUE(QFile::exists(deb));

    // The libraries the program and its plug-ins link, as dpkg-shlibdeps found their packages.
    const Shell depends = shell(QStringLiteral("dpkg-deb -f %1 Depends").arg(quoted(deb)));
    for (const char* package :
         {"libqt5widgets5", "liblcms2-2", "libraw20", "liblensfun1", "libexiv2-27", "libtiff6", "xdg-utils"})
        EXPECT_TRUE(depends.out.contains(QLatin1String(package)))
            << package << ": " << depends.out.toStdString();
    const Shell lintian = shell(QStringLiteral("lintian --fail-on error %1").arg(quoted(deb)));
    EXPECT_EQ(lintian.code, 0) << lintian.out.toStdString() << lintian.err.toStdString();

    const QString root = folder + QStringLiteral("root");
    for (const char* part : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates"})
        QDir().mkpath(root + QLatin1String(part));
    writeBytes((root + QStringLiteral("/var/lib/dpkg/status")).toStdString(), "");
    // Unpacked, not configured: the only script, the archive's ldconfig call, is for the host.
    const Shell install =
        shell(QStringLiteral("dpkg --root=%1 --force-depends --force-not-root --log=/dev/null --unpack %2")
                  .arg(quoted(root), quoted(deb)));
    ASSERT_EQ(install.code, 0) << install.out.toStdString() << install.err.toStdString();

    const QString usr = root + QStringLiteral("/usr");
    for (const char* file : {"/bin/Quillmere",
                             "/lib/quillmere/Quillmere",
                             "/lib/quillmere/io/common.pio",
                             "/lib/quillmere/io/rawmill.pio",
                             "/lib/quillmere/filters.so",
                             "/lib/quillmere/tourgen.so",
                             "/lib/quillmere/QuillmereViewer/quilloViewer.js",
                             "/share/quillmere/quillmere_de.qm",
                             "/share/quillmere/quillmere_en.qm",
                             "/share/quillmere/camdb.dat",
                             "/share/quillmere/Quillmere Handbuch.pdf",
                             "/share/quillmere/QuillmereViewer/Dokumentation.pdf",
                             "/share/applications/quillmere.desktop",
                             "/share/mime/packages/quillmere.xml",
                             "/share/metainfo/de.corvane.Quillmere.metainfo.xml",
                             "/share/icons/hicolor/scalable/apps/quillmere.svg",
                             "/share/man/man1/Quillmere.1.gz",
                             "/share/bash-completion/completions/Quillmere",
                             "/share/doc/quillmere/copyright",
                             "/share/doc/quillmere/changelog.gz"})
        EXPECT_TRUE(QFileInfo::exists(usr + QLatin1String(file))) << file;
    EXPECT_EQ(QFileInfo(usr + QStringLiteral("/bin/Quillmere")).symLinkTarget(),
              usr + QStringLiteral("/lib/quillmere/Quillmere"));
    for (int size : {48, 128, 256}) {
        const QImage icon(usr + QStringLiteral("/share/icons/hicolor/%1x%1/apps/quillmere.png").arg(size));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }

    const Shell desktop = shell(QStringLiteral("desktop-file-validate %1")
                                    .arg(quoted(usr + "/share/applications/quillmere.desktop")));
    EXPECT_EQ(desktop.code, 0) << desktop.out.toStdString() << desktop.err.toStdString();
    const Shell appstream =
        shell(QStringLiteral("appstreamcli validate --no-net %1")
                  .arg(quoted(usr + "/share/metainfo/de.corvane.Quillmere.metainfo.xml")));
    EXPECT_EQ(appstream.code, 0) << appstream.out.toStdString() << appstream.err.toStdString();
    // The shared MIME database compiled from the package: the project by its ending and its
    // magic, a Hugin project by its ending.
    const Shell mime =
        shell(QStringLiteral("update-mime-database %1 && cat %1/globs2 %1/magic | tr -d '\\000'")
                  .arg(quoted(usr + "/share/mime")));
    EXPECT_EQ(mime.code, 0) << mime.err.toStdString();
    EXPECT_TRUE(mime.out.contains(QLatin1String("application/x-quillmere-project:*.qzp")))
        << mime.out.toStdString();
    EXPECT_TRUE(mime.out.contains(QLatin1String("application/x-ptoptimizer-script:*.pto")))
        << mime.out.toStdString();
    EXPECT_TRUE(mime.out.contains(QLatin1String("[60:application/x-quillmere-project]")))
        << mime.out.toStdString();
    const QString manual = manualText(usr + QStringLiteral("/share/man/man1/Quillmere.1.gz"));
    EXPECT_TRUE(manual.contains(QLatin1String("--tour-format <name>"))) << manual.left(400).toStdString();
    // Found by its name where the manual's folders are, as `man Quillmere` finds it.
    const Shell byName =
        shell(QStringLiteral("man Quillmere"),
              {QStringLiteral("MANPATH=") + usr + "/share/man", QStringLiteral("MANWIDTH=1000")});
    EXPECT_EQ(byName.code, 0) << byName.err.toStdString();
    EXPECT_EQ(byName.out, manual);

    // The installed program, started as the menu starts it: its plug-ins and data from their
    // installed places make a project of a camera's views, which it then opens in its window.
    const QString program = usr + QStringLiteral("/bin/Quillmere");
    const QString rig = folder + QStringLiteral("rig");
    QDir().mkpath(rig);
    const norv::testsupport::CutRigFile cut = norv::testsupport::runSampleRig(
        QStringLiteral(NORV_PROGRAM_DIR "/norv_sample_rig"), rig,
        {QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1200.jpg"), rig, "1", "3", "480",
         "360", "40", "7", "2", "0.33", "0.05"});
    QStringList views;
    for (const QString& line : cut.views) views << quoted(rig + "/" + line.section(' ', 0, 0));
    const QStringList environment{
        QStringLiteral("HOME=") + folder, QStringLiteral("XDG_CONFIG_HOME=") + folder + "config",
        QStringLiteral("XDG_RUNTIME_DIR=") + folder + "runtime", QStringLiteral("TMPDIR=") + folder};
    QDir().mkpath(folder + "runtime");
    QFile::setPermissions(folder + "runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Shell stitch = shell(QStringLiteral("cd %1 && %2 -a -f %3 -o project.qzp -x %4")
                                   .arg(quoted(folder), quoted(program), cut.head.value(5), views.join(' ')),
                               environment);
    ASSERT_EQ(stitch.code, 0) << stitch.err.toStdString();
    const Shell version = shell(quoted(program) + QStringLiteral(" --version"), environment);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("Quillmere " NORV_VERSION "\nQt ")))
        << version.out.toStdString();

    norv::testsupport::PrivateXServer x("1280x1024x24");
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start: run scripts/setup";
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.display));
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(folder);
    // Started as the menu starts it: the desktop entry's command, its %F the file opened.
    QFile entry(usr + QStringLiteral("/share/applications/quillmere.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString exec =
        QString::fromUtf8(entry.readAll()).section(QStringLiteral("\nExec="), 1).section('\n', 0, 0);
    QStringList command = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(command, QStringList({"Quillmere", "%F"}));
    command.replaceInStrings(QStringLiteral("%F"), folder + QStringLiteral("project.qzp"));
    window.start(usr + QStringLiteral("/bin/") + command.takeFirst(), command);
    ASSERT_TRUE(window.waitForStarted());
    QString title;
    for (int i = 0; i < 120 && title.isEmpty() && window.state() == QProcess::Running; ++i) {
        const Shell search =
            shell(QStringLiteral("xdotool search --name 'project\\.qzp\\]$' getwindowname %@"),
                  {QStringLiteral("DISPLAY=") + QString::fromStdString(x.display)}, 10000);
        title = search.out.trimmed();
        if (title.isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(title.startsWith(QLatin1String("Quillmere"))) << title.toStdString() << "\n"
                                                              << window.readAllStandardError().toStdString();
    window.kill();
    window.waitForFinished();
}

} // namespace
