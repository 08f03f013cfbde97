// The batch mode as a cluster runs it: inside a memory control group of its own (as a scheduler
// enforces a job's memory), ended by a signal (a cancelled job, a time limit), on a node's scratch
// folder and on folders of pictures as cameras name them, through the real program on views cut
// from a photograph.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// The forest photograph at 2560 x 1600 (plasma-workspace-wallpapers), for views larger than the
// one at 1920 x 1200 gives.
const QString largeForest = QStringLiteral("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg");

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A memory control group the test makes for one run: in v1's memory hierarchy below the group the
// test itself is in, in v2 (where it has the memory controller) at the hierarchy's top; removed
// again at the end, once the run in it has ended. `folder` stays empty (and `why` says why) where this
// machine offers none.
struct MemoryGroup
{
    std::string folder, limitFile, why;

    // `inside`: a group below that one (a scheduler's step below its job), else below the test's.
    explicit MemoryGroup(std::uint64_t limitBytes, const MemoryGroup* inside = nullptr)
    {
        const std::string name =
            "/norv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++);
        std::istringstream lines(inside ? std::string() : readText("/proc/self/cgroup"));
        std::string parent = inside ? inside->folder : std::string();
        if (inside) limitFile = inside->limitFile;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t a = line.find(':'), b = line.find(':', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
            if ((',' + controllers + ',').find(",memory,") != std::string::npos &&
                QFileInfo::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
                parent = "/sys/fs/cgroup/memory" + (path == "/" ? std::string() : path);
                limitFile = "memory.limit_in_bytes";
            } else if (controllers.empty() && line.compare(0, a, "0") == 0 && parent.empty()) {
                // v2: a group with processes of its own cannot hand the controller on, so the
                // test's group is made beside the hierarchy's top when its own group holds it.
                if (readText("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
                    parent = "/sys/fs/cgroup";
                    limitFile = "memory.max";
                }
            }
        }
        if (parent.empty()) {
            why = "this machine has no memory control group hierarchy";
            return;
        }
        if (::mkdir((parent + name).c_str(), 0755) != 0) {
            why = "cannot make a control group in " + parent + " (not root, or not delegated)";
            return;
        }
        folder = parent + name;
        std::ofstream(folder + "/" + limitFile) << limitBytes;
        if (std::stoull("0" + readText(folder + "/" + limitFile)) != limitBytes) {
            why = "the group's limit cannot be set";
            ::rmdir(folder.c_str());
            folder.clear();
        }
    }
    ~MemoryGroup()
    {
        // Its last process has ended: the group goes (its page cache is handed to the parent).
        for (int i = 0; !folder.empty() && ::rmdir(folder.c_str()) != 0 && i < 50; ++i) QThread::msleep(100);
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    // How many of the group's processes the kernel ended for want of memory (v1's memory.oom_control,
    // v2's memory.events).
    int oomKills() const
    {
        std::istringstream lines(readText(folder + "/" + (limitFile == "memory.max" ? "memory.events" : "memory.oom_control")));
        std::string key;
        int count = 0;
        while (lines >> key >> count)
            if (key == "oom_kill") return count;
        return 0;
    }

    // The command that runs `commandLine` (a shell text) inside the group.
    QStringList wrap(const QString& commandLine) const
    {
        return {"sh", "-c",
                QStringLiteral("echo $$ > '%1/cgroup.procs' && %2")
                    .arg(QString::fromStdString(folder), commandLine)};
    }

    static int& counter()
    {
        static int n = 0;
        return n;
    }
};

// Runs a shell command line as the program's runs are run (no display, its own folders).
ProgramRun runShell(const ScratchFolder& home, const QStringList& command, int timeoutMs = 300000)
{
    QProcess process;
    prepareProgram(process, home);
    process.start(command.front(), command.mid(1));
    return finishRun(process, timeoutMs);
}

QString quoted(const QStringList& arguments)
{
    QStringList out;
    for (const QString& a : arguments) out << "'" + QString(a).replace("'", "'\\''") + "'";
    return out.join(' ');
}

QJsonObject lastJsonLine(const QString& err)
{
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.back().toUtf8()).object();
}

// A file system mounted for a test (mount's arguments, the mount point last), unmounted on every
// way out, before the scratch folder it is in goes; `made` is false where it cannot be (not root).
struct Mount
{
    explicit Mount(const QStringList& arguments)
        : at(arguments.back()), made(QProcess::execute("mount", arguments) == 0)
    {
    }
    ~Mount()
    {
        if (made) QProcess::execute("umount", {at});
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    const QString at;
    const bool made;
};

// What a running program writes on stderr, until it has written `text`, it ended, or `timeoutMs`.
QByteArray readErrorUntil(QProcess& process, const QByteArray& text, int timeoutMs)
{
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(text) && timer.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(20);
        err += process.readAllStandardError();
    }
    return err;
}

// Every file below a folder.
QStringList filesBelow(const std::string& folder)
{
    QStringList files;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
}

// A group's usage counts the page cache of what was read and written; a run inside a group whose
// cache fills most of its limit (here a file written just before, as a job's earlier step leaves
// it) has all the room the kernel gives back, and finishes. A group too small for any run is
// refused at once, naming its limit, with nothing left behind.
TEST(BatchControlGroup, ARunCountsOnlyWhatTheKernelCannotTakeBack)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    // Views of 1600 x 1200, so that the run asks for buffers the memory checks weigh.
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig =
        cutRig(home, largeForest, "rig", {"2", "2", "1600", "1200", "40", "7", "1", "0.2", "0.03"});
    ASSERT_EQ(rig.views.size(), 4);
    {
        MemoryGroup group(400ull << 20);
        if (group.folder.empty()) GTEST_SKIP() << group.why;
        const QStringList stitch =
            QStringList{program, "-a", "-f",        QString::number(rig.focal35, 'f', 4), "-x", "--progress",
                        "json",  "-o", "cached.jpg"} +
            rig.views;
        const ProgramRun run = runShell(
            home, group.wrap("dd if=/dev/zero of=fill bs=1M count=390 conv=fsync status=none && exec " +
                             quoted(stitch)));
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(lastJsonLine(run.err).value("event").toString(), "done") << run.err.toStdString();
        EXPECT_FALSE(cv::imread(home.file("cached.jpg")).empty());
    }
    // A scheduler passes the group's size on as --memory too (docs/batch.md's job script does): the
    // group is still what is named, with its exit code, not the value it gave.
    // A limit set on the job's group above the run's own (a step's group without one) binds as
    // well, and the message names the group that sets it, where the user raises it.
    struct Case
    {
        std::uint64_t mib;
        QStringList memory;
        bool onTheJobAbove;
    };
    for (const Case& c : {Case{48, {}, false}, Case{128, {}, false}, Case{48, {"--memory", "48M"}, false},
                          Case{128, {}, true}}) {
        const std::uint64_t mib = c.mib;
        const QStringList& memory = c.memory;
        SCOPED_TRACE(mib);
        SCOPED_TRACE(memory.join(' ').toStdString());
        SCOPED_TRACE(c.onTheJobAbove ? "on the job's group above" : "on the run's own group");
        ScratchFolder temp;
        MemoryGroup job(mib << 20);
        ASSERT_FALSE(job.folder.empty()) << job.why;
        std::unique_ptr<MemoryGroup> step;
        if (c.onTheJobAbove) {
            step = std::make_unique<MemoryGroup>(std::uint64_t(4) << 30, &job);
            ASSERT_FALSE(step->folder.empty()) << step->why;
        }
        const MemoryGroup& group = step ? *step : job;
        const QStringList stitch =
            QStringList{
                program, "-a",       "-x", "--progress", "json", "--temp", QString::fromStdString(temp.path),
                "-o",    "small.jpg"} +
            memory + rig.views;
        const ProgramRun run = runShell(home, group.wrap("exec " + quoted(stitch)), 60000);
        EXPECT_EQ(run.code, 5) << run.err.toStdString();
        const QJsonObject last = lastJsonLine(run.err);
        EXPECT_EQ(last.value("event").toString(), "failed");
        EXPECT_EQ(
            last.value("message").toString(),
            QStringLiteral("the control group's memory limit of %1 MiB (set by the group %2) is below the 256 MiB a "
                           "run needs; nothing was done")
                .arg(mib)
                .arg(QString::fromStdString(job.folder)))
            << run.err.toStdString();
        EXPECT_TRUE(filesBelow(temp.path).isEmpty()) << filesBelow(temp.path).join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("small.jpg"))));
    }
}

// A group's limit is the whole job's: the program, its libraries, the kernel's share of the group
// and the allocator's slack take their part of it beside the pixels. A job whose unbounded run
// takes nearly twice the group finishes inside it with the unbounded run's bytes and no process
// ended by the kernel, without --memory and with the group's size passed on as --memory (as a
// scheduler's job script does); the plan says what the pixels get. Taking the whole limit for the
// pixels, the run failed with the bound's exit code, or the kernel ended it.
// Swap files on a folder kept in memory (a tmpfs) are charged to the group that writes them: they
// count as memory, so a group too small for the job ends it with the bound's exit code and says
// why, leaving nothing, where the kernel ended it with its swap files left. One below the job's
// unbounded peak still finishes with its bytes: the blend goes group by group there (band by band
// it held every group's sources at once), the decoded views are not kept as swap, and the result
// is never held in half floats (it ended with the bound's exit code at 450 MiB).
TEST(BatchControlGroup, AJobFitsItsGroupBesideTheProgramAndTheKernel)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    // Unbounded, these six views of 3200 x 2400 peak at about 540 MiB.
    const Rig rig = cutRig(home, largeForest, "rig", {"2", "3", "3200", "2400", "40", "1", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 6);
    const QStringList stitch =
        QStringList{program, "-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "--threads", "2", "--progress",
                    "json"};
    const ProgramRun plain = runShell(home, QStringList{"sh", "-c", "exec " + quoted(stitch + QStringList{"-o", "plain.jpg"} + rig.views)});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    QFile plainFile(QString::fromStdString(home.file("plain.jpg")));
    ASSERT_TRUE(plainFile.open(QIODevice::ReadOnly));
    const QByteArray expected = plainFile.readAll();

    ScratchFolder scratch;
    const Mount mount({"-t", "tmpfs", "-o", "size=1g", "tmpfs", QString::fromStdString(scratch.path)});
    const bool memoryFolder = mount.made;
    struct Case
    {
        std::uint64_t mib;
        QStringList options;
        bool inMemory;
        int code;
    };
    for (const Case& c : {Case{300, {}, false, 0}, Case{400, {"--memory", "400M"}, false, 0}, Case{350, {}, true, 5},
                          Case{450, {}, true, 0}}) {
        SCOPED_TRACE(c.mib);
        SCOPED_TRACE(c.options.join(' ').toStdString());
        if (c.inMemory && !memoryFolder) continue;
        const QString temp = QString::fromStdString(c.inMemory ? scratch.path : home.file("temp"));
        QDir().mkpath(temp);
        const QString output = QStringLiteral("group%1.jpg").arg(c.mib);
        MemoryGroup job(c.mib << 20);
        if (job.folder.empty()) GTEST_SKIP() << job.why;
        // The run that does not fit runs in a step's group below the job's, which sets the limit
        // its message must name.
        std::unique_ptr<MemoryGroup> step;
        if (c.code != 0) {
            step = std::make_unique<MemoryGroup>(std::uint64_t(4) << 30, &job);
            ASSERT_FALSE(step->folder.empty()) << step->why;
        }
        const MemoryGroup& group = step ? *step : job;
        const QStringList bounded = stitch + c.options + QStringList{"--temp", temp, "-o", output};
        const ProgramRun plan = runShell(home, group.wrap("exec " + quoted(bounded + QStringList{"--dry-run"} + rig.views)));
        const QRegularExpressionMatch memory =
            QRegularExpression("memory: at most (\\d+) MiB \\(the control group's (\\d+) MiB less (\\d+) MiB").match(plan.out);
        EXPECT_TRUE(memory.hasMatch()) << plan.out.toStdString() << plan.err.toStdString();
        if (memory.hasMatch()) {
            EXPECT_EQ(memory.captured(2).toULongLong(), c.mib);
            EXPECT_LT(memory.captured(1).toULongLong(), c.mib - 60);
        }

        const ProgramRun run = runShell(
            home, group.wrap("exec /usr/bin/time -f %M -o peak " + quoted(bounded + rig.views)));
        EXPECT_EQ(job.oomKills(), 0) << "the kernel ended the run";
        // Its own resident peak leaves the kernel and the allocator room below the limit (taking
        // the whole limit for the pixels, it peaked above the limit itself).
        // (time's last line: a failed run's status comes first.)
        const QStringList timeLines = QString::fromStdString(readText(home.file("peak"))).split('\n', Qt::SkipEmptyParts);
        const long peakKiB = timeLines.isEmpty() ? 0 : timeLines.back().toLong();
        EXPECT_GT(peakKiB, 0);
        EXPECT_LT(peakKiB, long(c.mib - 40) * 1024) << "peak " << (peakKiB >> 10) << " MiB";
        EXPECT_EQ(run.code, c.code) << run.err.toStdString();
        const QJsonObject last = lastJsonLine(run.err);
        if (c.code == 0) {
            EXPECT_EQ(last.value("event").toString(), "done") << run.err.toStdString();
            QFile written(QString::fromStdString(home.file(output.toStdString())));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), expected) << "the group changed the panorama";
        } else {
            EXPECT_TRUE(last.value("message").toString().contains("keeps its files in memory")) << run.err.toStdString();
            EXPECT_TRUE(last.value("message").toString().contains(
                QStringLiteral("limit of %1 MiB allows (set by the group %2)").arg(c.mib).arg(QString::fromStdString(job.folder))))
                << run.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file(output.toStdString()))));
        }
        const QStringList left = filesBelow(temp.toStdString()).filter(QRegularExpression("^(?!.*/\\.instance\\.lock$)"));
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

// Runs of one job share its memory group (a scheduler's tasks of one allocation, GNU parallel
// inside one job): each takes its share and follows what the others hold while it lasts, sending
// its blocks to its swap files when another joins, taking them back when one ends. Two and four
// runs of a job that peaks at about 690 MiB unbounded, in one group of 1000 MiB without --memory,
// started together and each after the one before is in its blend: every one finishes with the
// unbounded run's bytes, and the kernel ends none. Each sized its budget once, at its start, from
// what the others held then: the kernel ended one of two.
TEST(BatchControlGroup, RunsThatShareAGroupShareIt)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, largeForest, "rig", {"2", "3", "3200", "2400", "40", "1", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 6);
    const QStringList stitch = QStringList{program, "-a", "-f", QString::number(rig.focal35, 'f', 4), "-x",
                                           "--threads", "2", "--progress", "json"};
    const ProgramRun plain =
        runShell(home, QStringList{"sh", "-c", "exec " + quoted(stitch + QStringList{"-o", "plain.jpg"} + rig.views)});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    QFile plainFile(QString::fromStdString(home.file("plain.jpg")));
    ASSERT_TRUE(plainFile.open(QIODevice::ReadOnly));
    const QByteArray expected = plainFile.readAll();
    struct Case
    {
        int runs;
        bool apart; // each after the one before reaches its blend
    };
    for (const Case& c : {Case{2, false}, Case{2, true}, Case{4, false}, Case{4, true}}) {
        SCOPED_TRACE(c.runs);
        SCOPED_TRACE(c.apart ? "apart" : "together");
        MemoryGroup group(1000ull << 20);
        if (group.folder.empty()) GTEST_SKIP() << group.why;
        std::vector<std::unique_ptr<QProcess>> processes;
        std::vector<QByteArray> errors(c.runs);
        for (int i = 0; i < c.runs; ++i) {
            const QString temp = QString::fromStdString(home.file("temp" + std::to_string(i)));
            QDir().mkpath(temp);
            const QString output = QStringLiteral("together%1.jpg").arg(i);
            QFile::remove(QString::fromStdString(home.file(output.toStdString())));
            auto& process = processes.emplace_back(std::make_unique<QProcess>());
            prepareProgram(*process, home);
            const QStringList command =
                group.wrap("exec " + quoted(stitch + QStringList{"--temp", temp, "-o", output} + rig.views));
            process->start(command.front(), command.mid(1));
            ASSERT_TRUE(process->waitForStarted());
            if (c.apart && i + 1 < c.runs) errors[i] = readErrorUntil(*process, "\"stage\":\"blend\"", 300000);
        }
        for (int i = 0; i < c.runs; ++i) {
            SCOPED_TRACE(i);
            QProcess& process = *processes[i];
            ASSERT_TRUE(process.waitForFinished(600000));
            errors[i] += process.readAllStandardError();
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors[i].toStdString();
            EXPECT_EQ(process.exitCode(), 0) << errors[i].toStdString();
            QFile written(QString::fromStdString(home.file("together" + std::to_string(i) + ".jpg")));
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_TRUE(written.readAll() == expected) << "sharing the group changed the panorama";
        }
        EXPECT_EQ(group.oomKills(), 0) << "the kernel ended a run";
    }
}

// Twenty-five views of 2800 x 1870 in a grid, long lenses, 1.4 GiB unbounded: the seams search
// the overlap of each group of views with the panorama so far for things that moved, in maps
// over its whole box (about 11 MP here). Held at 20 bytes a pixel, distances through the whole
// box among them, they were more than all a group of 256 MiB, the smallest a run takes, leaves
// the pixels with every image block swapped: the run ended with the bound's exit code after 12 s
// (as the job of 4000 x 2672 views did in a group of 400 MiB, and the kernel had ended it before).
// The job finishes in that group with the unbounded run's bytes, no process ended by the kernel,
// its temporary files removed.
TEST(BatchControlGroup, TheSeamMapsOfALargeOverlapFitASmallGroup)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig =
        cutRig(home, largeForest, "rig", {"5", "5", "2800", "1870", "12.87", "1", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 25);
    MemoryGroup group(std::uint64_t(256) << 20);
    if (group.folder.empty()) GTEST_SKIP() << group.why;
    const QStringList stitch{program, "-a", "-f", "159.5", "-x", "--threads", "2", "--progress", "json"};
    const ProgramRun plain = runShell(home, QStringList{"sh", "-c", "exec " + quoted(stitch + QStringList{"-o", "plain.jpg"} + rig.views)});
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    const QString temp = QString::fromStdString(home.file("temp"));
    QDir().mkpath(temp);
    // Swapping most of its pixels on two threads, it takes three to four times the unbounded run,
    // and a machine loaded by the rest of the suite several times that again (393 s at a load of 40).
    const ProgramRun run = runShell(
        home, group.wrap("exec " + quoted(stitch + QStringList{"--temp", temp, "-o", "grid.jpg"} + rig.views)), 960000);
    EXPECT_EQ(group.oomKills(), 0) << "the kernel ended the run";
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(lastJsonLine(run.err).value("event").toString(), "done") << run.err.toStdString();
    QFile expected(QString::fromStdString(home.file("plain.jpg"))), written(QString::fromStdString(home.file("grid.jpg")));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == expected.readAll()) << "the group changed the panorama";
    const QStringList left = filesBelow(temp.toStdString()).filter(QRegularExpression("^(?!.*/\\.instance\\.lock$)"));
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// A job whose views alone are several times --memory 256M (six of 4800 x 3600): the run stays
// within the bound and the program's own fixed footprint (its code, libraries and toolkit; the
// batch guide, docs/batch.md, states it), and its log keeps moving through the blend (whose second part, after the
// seams, counts too), with no two lines more than about four seconds apart.
TEST(BatchBounds, ASmallMemoryBoundHoldsOnAJobFarLargerThanIt)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig =
        cutRig(home, largeForest, "rig", {"2", "3", "4800", "3600", "40", "1", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 6);
    const ProgramRun run =
        runShell(home, QStringList{"/usr/bin/time", "-f", "%M", "-o", "peak", program, "-a", "-f",
                                   QString::number(rig.focal35, 'f', 4), "-x", "--memory", "256M",
                                   "--progress", "json", "-o", "bounded.jpg"} +
                           rig.views);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    const long peakKiB = std::stol("0" + readText(home.file("peak")));
    constexpr long footprintMiB = 48;
    EXPECT_GT(peakKiB, 0);
    EXPECT_LE(peakKiB, (256 + footprintMiB) * 1024) << "peak " << (peakKiB >> 10) << " MiB";

    double blendFraction = 0, elapsed = 0, widestGap = 0;
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event").toString() != "progress") continue;
        if (o.value("stage").toString() == "blend") blendFraction = o.value("fraction").toDouble();
        widestGap = std::max(widestGap, o.value("elapsed").toDouble() - elapsed);
        elapsed = o.value("elapsed").toDouble();
    }
    // The render, swapping at this bound, takes most of the run: its blend goes on past 0.8.
    EXPECT_GT(blendFraction, 0.8) << run.err.toStdString();
    EXPECT_LE(widestGap, 5.0) << run.err.toStdString();
    EXPECT_EQ(lastJsonLine(run.err).value("event").toString(), "done");
}

// A run that swaps (sixteen views of 1600 x 1068 at --memory 256M) works on the threads it was
// given and no more: its threads are sampled through the whole run, every two milliseconds, from
// /proc. A second of the run uses at most --threads processors (the main thread waits while the
// workers work). The blend's groups each keep their sweep on a thread of their own and take
// turns: one of them runnable at a time, two at a hand-over. All of them woke at each hand-over,
// up to nine runnable at once beside the pool's workers, more than two in a sample of a hundred.
TEST(BatchBounds, ASwappingRunWorksOnTheThreadsItWasGiven)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig =
        cutRig(home, largeForest, "rig", {"4", "4", "1600", "1068", "12.87", "1", "2", "0.33", "0.05"});
    ASSERT_EQ(rig.views.size(), 16);
    constexpr int threads = 2;
    QProcess process;
    prepareProgram(process, home);
    process.start(program, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "--threads",
                                       QString::number(threads), "--memory", "256M", "-o", "bounded.jpg"} +
                               rig.views);
    ASSERT_TRUE(process.waitForStarted());
    const std::string tasks = "/proc/" + std::to_string(process.processId()) + "/task";
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Per sample: the blend's group threads in state R. Per second: the processor time of all
    // threads, from their user and system ticks.
    std::map<int, int> runnableCounts;
    std::vector<double> processorsPerSecond;
    QElapsedTimer clock, second;
    clock.start();
    second.start();
    long ticksAtSecond = -1;
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 280000) {
        int runnable = 0;
        long ticks = 0;
        QDir folder(QString::fromStdString(tasks));
        for (const QString& task : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const std::string stat = readText(tasks + "/" + task.toStdString() + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state, skip;
            long user = 0, system = 0;
            fields >> state;
            for (int i = 0; i < 10; ++i) fields >> skip;
            fields >> user >> system;
            ticks += user + system;
            if (state == "R" && stat.find("(blend group)") != std::string::npos) ++runnable;
        }
        if (folder.exists()) ++runnableCounts[runnable];
        if (ticksAtSecond < 0) ticksAtSecond = ticks;
        if (second.elapsed() >= 1000 && folder.exists()) {
            processorsPerSecond.push_back(double(ticks - ticksAtSecond) / double(ticksPerSecond) /
                                          (double(second.restart()) / 1000.0));
            ticksAtSecond = ticks;
        }
        process.waitForFinished(2);
    }
    process.waitForFinished(20000);
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::string counts;
    int samples = 0, third = 0, beyond = 0;
    for (const auto& [count, times] : runnableCounts) {
        counts += " " + std::to_string(count) + ":" + std::to_string(times);
        samples += times;
        if (count == 3) third += times;
        if (count > 3) beyond += times;
    }
    ASSERT_GT(samples, 1000) << counts;
    EXPECT_GT(samples, runnableCounts[0]) << "no group thread seen at work";
    // A hand-over wakes one thread: a third is runnable only while the one handing over has not
    // yet gone to wait (on a loaded machine it may be kept from its last instructions a while),
    // or as the threads start together, each to wait for its first turn. A wake of all of them
    // shows as four and more, in one sample of a hundred.
    EXPECT_LE(third, samples / 100) << "runnable group threads:" << counts;
    EXPECT_LE(beyond, samples / 1000) << "runnable group threads:" << counts;
    for (const double processors : processorsPerSecond) EXPECT_LE(processors, threads + 0.25);
}

// Where each step of a --progress json log begins: the fraction of its first line, by step, and
// whether the fraction ever fell.
struct StepStarts
{
    std::map<QString, double> start;
    QStringList order;
    bool fell = false;
    QString last;
};

StepStarts stepStarts(const QString& err)
{
    StepStarts steps;
    double fraction = 0;
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        steps.last = o.value("event").toString();
        if (steps.last != "progress") continue;
        steps.fell = steps.fell || o.value("fraction").toDouble() < fraction;
        fraction = o.value("fraction").toDouble();
        const QString stage = o.value("stage").toString();
        if (!steps.start.count(stage)) {
            steps.start[stage] = fraction;
            steps.order << stage;
        }
    }
    return steps;
}

// The remaining time of the steps to come is the plan's, at the pace of those done: it holds only
// while each step's share of the fraction is its share of the work. Fifteen small views spend most of their
// run matching and registering; three large ones most of theirs rendering. Fixed shares gave both
// the same align and render shares.
TEST(BatchProgress, EachStepsShareOfTheRunFollowsItsWork)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig many =
        cutRig(home, largeForest, "many", {"3", "5", "320", "240", "30", "7", "0", "0.2", "0.03"});
    const Rig few =
        cutRig(home, largeForest, "few", {"1", "3", "1600", "1200", "40", "7", "0", "0.2", "0.03"});
    // In German and in English: the steps are told apart whatever language the statuses come in,
    // so each step, and the blend inside the render, starts at the same fraction in both.
    std::map<QString, std::map<QString, double>> germanStarts;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "LANG=C" : "German");
        std::map<QString, double> align, render;
        for (const auto& [name, rig] : {std::pair{"many", many}, std::pair{"few", few}}) {
            SCOPED_TRACE(name);
            // One thread: the plan divides a step's parallel part by the threads the load leaves
            // the run, so on a machine as busy as a test run the shares would follow the load.
            const QStringList arguments = QStringList{"-a",
                                                      "-f",
                                                      QString::number(rig.focal35, 'f', 4),
                                                      "-x",
                                                      "--threads",
                                                      "1",
                                                      "--progress",
                                                      "json",
                                                      "-o",
                                                      QString(name) + ".jpg"} +
                                          rig.views;
            const ProgramRun run = english ? runProgramInLocale(home, {"LANG=C"}, arguments)
                                           : runProgram(home, arguments, 300000);
            ASSERT_EQ(run.code, 0) << run.err.toStdString();
            StepStarts steps = stepStarts(run.err);
            EXPECT_FALSE(steps.fell) << run.err.toStdString();
            EXPECT_EQ(steps.last, "done");
            for (const char* step : {"load", "align", "render", "write"})
                ASSERT_TRUE(steps.start.count(step)) << step << "\n" << run.err.toStdString();
            EXPECT_LT(steps.order.indexOf("load"), steps.order.indexOf("align"));
            EXPECT_LT(steps.order.indexOf("align"), steps.order.indexOf("render"));
            EXPECT_LT(steps.order.indexOf("render"), steps.order.indexOf("write"));
            if (!english)
                germanStarts[name] = steps.start;
            else
                for (const auto& [stage, fraction] : germanStarts[name])
                    EXPECT_NEAR(steps.start.count(stage) ? steps.start[stage] : -1.0, fraction, 0.02)
                        << stage.toStdString();
            align[name] = steps.start["render"] - steps.start["align"];
            render[name] = steps.start["write"] - steps.start["render"];
        }
        EXPECT_GT(align["many"], align["few"] + 0.1);
        EXPECT_GT(render["few"], render["many"] + 0.08);
    }
}

// On a job of many small views the analysis and the matching are most of the run: the fraction
// rises inside each of them as the views are analysed and the keypoints matched, so that an
// estimate can be made early. It stood at the analysis's first value until the matching began.
// Every line has an estimate, the first ones too: a tenth into such a run the log said nothing
// of the time left, as the estimate waited for half a second of work and a fiftieth of the run.
TEST(BatchProgress, TheFractionRisesInsideTheAnalysisAndTheMatchingOfManyViews)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, largeForest, "many", {"5", "8", "480", "360", "24", "7", "0", "0.2", "0.03"});
    ASSERT_EQ(rig.views.size(), 40);
    const ProgramRun run = runProgramInLocale(
        home, {"LANG=C"},
        // One thread: the analysis then lasts seconds on any machine, many times the gap between
        // two lines, so the lines inside it do not depend on how fast the machine is.
        QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "--threads", "1", "--progress", "json",
                    "-o", "rig.pto"} +
            rig.views,
        // On one thread, a loaded machine takes minutes over it.
        300000);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    std::map<QString, std::vector<double>> fractions;
    int withoutEstimate = 0;
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value("event").toString() != "progress") continue;
        fractions[o.value("stage").toString()].push_back(o.value("fraction").toDouble());
        if (!o.value("remaining").isDouble() || o.value("remaining").toDouble() < 0) ++withoutEstimate;
    }
    EXPECT_EQ(withoutEstimate, 0) << run.err.toStdString();
    for (const char* stage : {"analyse", "align"}) {
        SCOPED_TRACE(stage);
        const std::vector<double>& seen = fractions[stage];
        // A line as the step begins, and at least one more (a line comes at most every quarter of a
        // second) with the fraction moved on.
        EXPECT_GE(std::set<double>(seen.begin(), seen.end()).size(), 2u) << run.err.toStdString();
    }
    // Both are a large part of this run: together well over half of its fraction.
    EXPECT_GT(fractions["align"].back() - fractions["analyse"].front(), 0.5) << run.err.toStdString();
}

// A run a signal ends (a cancelled job, a time limit, Ctrl+C, a closed terminal) ends its log with
// a failed object naming the signal, and leaves no temporary file and no output; two signals
// close together on a run spread over several cores end it too (one clean-up, not two that stop
// each other until only SIGKILL helps).
TEST(BatchControlGroup, ASignalEndsTheLogAndTheRun)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"2", "3", "960", "720", "40", "7", "2", "0.33", "0.05"});
    const auto start = [&](QProcess& process, const ScratchFolder& temp) {
        prepareProgram(process, home);
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral("taskset"),
                      QStringList{"-c", givenCpus(4), program, "-a", "-f", QString::number(rig.focal35, 'f', 4),
                                  "-x", "--progress", "json", "--temp", QString::fromStdString(temp.path),
                                  "-o", "ended.jpg"} +
                          rig.views);
        EXPECT_TRUE(process.waitForStarted());
        // At work: matching, its threads running.
        return readErrorUntil(process, "\"stage\":\"analyse\"", 60000);
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ScratchFolder temp;
        QProcess process;
        QByteArray err = start(process, temp);
        ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(20000)) << "the run did not end";
        err += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        const QJsonObject last = lastJsonLine(QString::fromUtf8(err));
        EXPECT_EQ(last.value("event").toString(), "failed") << err.toStdString();
        EXPECT_EQ(last.value("exit").toInt(), 128 + signal);
        const char* names[] = {"", "SIGHUP", "SIGINT", "", "", "", "", "",
                               "", "",       "",       "", "", "", "", "SIGTERM"};
        EXPECT_EQ(last.value("signal").toString(), QLatin1String(names[signal]));
        EXPECT_TRUE(filesBelow(temp.path).filter(QRegularExpression("\\.(swp|tmp|bmp)$")).isEmpty())
            << filesBelow(temp.path).join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("ended.jpg"))));
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ScratchFolder temp;
        QProcess process;
        const QByteArray err = start(process, temp);
        ASSERT_EQ(process.state(), QProcess::Running) << err.toStdString();
        const pid_t pid = pid_t(process.processId());
        // Within a microsecond or so of each other: the second comes while the first is handled.
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGINT);
        const bool ended = process.waitForFinished(20000);
        if (!ended) {
            ::kill(pid, SIGKILL);
            process.waitForFinished();
        }
        ASSERT_TRUE(ended) << "two signals froze the run";
        EXPECT_EQ(
            lastJsonLine(QString::fromUtf8(err + process.readAllStandardError())).value("event").toString(),
            "failed");
    }
}

// A log read through a pipe whose reader stops early (`| head`, a collector that died) costs the
// log, not the work: the run goes on to its output, exits 0 and takes its temporary files with
// it. It died of SIGPIPE at the first line after the reader had gone, its swap files left.
TEST(BatchControlGroup, ALogPipeClosedEarlyCostsNotTheWork)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    ScratchFolder temp;
    const Rig rig = cutRig(home, forest, "rig", {"2", "3", "960", "720", "40", "7", "2", "0.33", "0.05"});
    const QStringList stitch =
        QStringList{program, "-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "--memory", "256M",
                    "--progress", "json", "--temp", QString::fromStdString(temp.path), "-o", "piped.jpg"} +
        rig.views;
    // The reader takes the first few lines and goes; the program's own exit status is kept.
    const ProgramRun run = runShell(
        home, {"bash", "-c", quoted(stitch) + " 2>&1 | head -c 300 > head.txt; echo ${PIPESTATUS[0]} > status"});
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(QString::fromStdString(readText(home.file("status"))).trimmed(), "0");
    EXPECT_EQ(QFileInfo(QString::fromStdString(home.file("head.txt"))).size(), 300);
    EXPECT_FALSE(cv::imread(home.file("piped.jpg")).empty());
    // Only the lock of the private temporary folder stays, for the runs to come.
    const QStringList left = filesBelow(temp.path).filter(QRegularExpression("^(?!.*/\\.instance\\.lock$)"));
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// Two runs exporting tours into one web folder at once (the scenes of one site, made by an array
// job): the later waits for the earlier's export to end, saying so, and then writes its own page.
// It failed after its whole stitch, the folder's lock tried once. Here the test holds the lock as
// the other export would.
TEST(BatchFolders, AnExportWaitsForAnotherIntoTheSameWebFolder)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"1", "3", "480", "360", "40", "3", "1", "0.2", "0.03"});
    const QString web = QString::fromStdString(home.file("web"));
    ASSERT_TRUE(QDir().mkpath(web));
    const int lock = ::open(web.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    QProcess process;
    prepareProgram(process, home);
    process.setReadChannel(QProcess::StandardError);
    process.start(program, QStringList{"-a", "-f", QString::number(rig.focal35, 'f', 4), "-x", "--progress", "json",
                                       "-oi", web + "/b.html"} +
                               rig.views);
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err = readErrorUntil(process, "another export writes into the folder", 120000);
    // Still waiting a while later, its page not written.
    EXPECT_FALSE(process.waitForFinished(1500)) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(web + "/b.html"));
    ::close(lock);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(web + "/b.html")) << err.toStdString();
    EXPECT_TRUE(err.contains("{\"event\":\"message\"")) << err.toStdString();
    EXPECT_EQ(lastJsonLine(QString::fromUtf8(err)).value("event").toString(), "done") << err.toStdString();
}

// The batch guide's (docs/batch.md) GNU parallel example as written, on a folder of sets whose pictures carry the names
// cameras give them (IMG_0042.JPG): each set is stitched, its log ends with done.
TEST(BatchFolders, TheReadmeExampleStitchesCameraFolders)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    QString focal;
    for (const char* seed : {"3", "11"}) {
        const QString set = QStringLiteral("sets/rig%1").arg(seed);
        const Rig rig = cutRig(home, forest, set, {"1", "3", "480", "360", "40", seed, "1", "0.2", "0.03"});
        ASSERT_EQ(rig.views.size(), 3);
        focal = QString::number(rig.focal35, 'f', 4);
        for (int i = 0; i < rig.views.size(); ++i)
            ASSERT_TRUE(QFile::rename(
                rig.views[i], QFileInfo(rig.views[i]).absolutePath() +
                                  QStringLiteral("/IMG_%1.JPG").arg(42 + i, 4, 10, QLatin1Char('0'))));
    }
    // The command as docs/batch.md gives it, the lens's focal length added (the views carry no camera
    // data), with the program found on the search path.
    const QString command = QStringLiteral("export PATH='" NORV_PROGRAM_DIR "':$PATH && mkdir -p out logs && "
                                           "parallel -j4 --joblog stitch.log "
                                           "'Quillmere -a -x -f %1 --threads 2 --memory 3G --progress json "
                                           "-o out/{/}.jpg {} 2> logs/{/}.jsonl' "
                                           "::: sets/*")
                                .arg(focal);
    const ProgramRun run = runShell(home, {"sh", "-c", command});
    EXPECT_EQ(run.code, 0) << run.err.toStdString() << run.out.toStdString();
    for (const char* name : {"rig3", "rig11"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(cv::imread(home.file(std::string("out/") + name + ".jpg")).empty());
        QFile log(QString::fromStdString(home.file(std::string("logs/") + name + ".jsonl")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(lastJsonLine(QString::fromUtf8(log.readAll())).value("event").toString(), "done");
    }
    // The panorama written into its own set's folder, the folder named twice: each picture is
    // taken once (said), and the same command run again does not take the panorama for a picture.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const ProgramRun again = runProgram(home, {"-a", "-x", "-f", focal, "-o", "sets/rig3/pano.jpg", "sets/rig3",
                                                   QString::fromStdString(home.file("sets/rig3/"))});
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_TRUE(again.err.contains("is given twice")) << again.err.toStdString();
        EXPECT_FALSE(cv::imread(home.file("sets/rig3/pano.jpg")).empty());
    }
}

// A temporary folder that cannot hold a run's first files, or cannot be written at all, is found
// before any work, with the exit code of its kind and a message that names it.
TEST(BatchFolders, ATemporaryFolderThatCannotServeIsRefusedBeforeWork)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig");
    const QStringList stitch =
        QStringList{"-a", "-f",     QString::number(rig.focal35, 'f', 4), "-x", "--progress", "json",
                    "-o", "out.jpg"} +
        rig.views;

    const ProgramRun proc = runProgram(home, QStringList{"--temp", "/proc"} + stitch);
    EXPECT_EQ(proc.code, 1) << proc.err.toStdString();
    EXPECT_EQ(lastJsonLine(proc.err).value("message").toString(), "--temp: cannot write in the folder /proc");

    // A node's small scratch, nearly full.
    const std::string scratch = home.file("scratch");
    QDir().mkpath(QString::fromStdString(scratch));
    if (QProcess::execute("mount",
                          {"-t", "tmpfs", "-o", "size=8m", "tmpfs", QString::fromStdString(scratch)}) != 0)
        GTEST_SKIP() << "cannot mount a small folder here (not root)";
    const ProgramRun full = runProgram(home, QStringList{"--temp", QString::fromStdString(scratch)} + stitch);
    QProcess::execute("umount", {QString::fromStdString(scratch)});
    EXPECT_EQ(full.code, 5) << full.err.toStdString();
    const QJsonObject last = lastJsonLine(full.err);
    EXPECT_EQ(last.value("event").toString(), "failed");
    EXPECT_TRUE(last.value("message").toString().startsWith(QStringLiteral("the temporary folder ")))
        << full.err.toStdString();
    EXPECT_TRUE(last.value("message").toString().contains(QStringLiteral("has less than 16 MiB free")))
        << full.err.toStdString();
    EXPECT_FALSE(full.err.contains(QStringLiteral("\"stage\":\"align\""))) << "the work began";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("out.jpg"))));
}

// A node's scratch on a disk too small for the run, found only on the way: the run ends with the
// bound's exit code and says which folder, as a folder too small from the start does, with
// nothing left in it, at whichever stage the disk filled. Filled by the blend's swap files it
// ended with the render's exit code; by the alignment's working copies, with the alignment's (3).
TEST(BatchFolders, ATemporaryFolderThatFillsDuringTheRunIsTheBoundsExit)
{
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    struct Case
    {
        const char* stage; // the last stage the run reaches
        int diskMiB;
        QStringList layout;
        QString focal35;
    };
    // At --memory 256M the six views swap about 330 MB by the end of their blend; the twenty-five
    // views' working copies of the alignment take more than 40 MB.
    const Case cases[] = {
        {"blend", 300, {"2", "3", "3200", "2400", "40", "1", "2", "0.33", "0.05"}, {}},
        {"align", 40, {"5", "5", "2800", "1870", "12.87", "1", "2", "0.33", "0.05"}, "159.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const Rig rig = cutRig(home, largeForest, QStringLiteral("rig-%1").arg(c.stage), c.layout);
        // A disk of its own, as a node's scratch is.
        const QString image = QString::fromStdString(home.file(std::string("scratch-") + c.stage + ".img"));
        const QString scratch = QString::fromStdString(home.file(std::string("scratch-") + c.stage));
        QDir().mkpath(scratch);
        {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(c.diskMiB) << 20));
        }
        ASSERT_EQ(QProcess::execute("mkfs.ext4", {"-q", "-F", image}), 0) << "e2fsprogs makes the disk";
        const Mount mount({"-o", "loop", image, scratch});
        if (!mount.made) GTEST_SKIP() << "cannot mount a small disk here (not root, or no loop device)";
        const QString focal = c.focal35.isEmpty() ? QString::number(rig.focal35, 'f', 4) : c.focal35;
        const ProgramRun run = runProgram(home,
                                          QStringList{"-a", "-f", focal, "-x", "--memory", "256M", "--progress",
                                                      "json", "--temp", scratch, "-o", "out.jpg"} +
                                              rig.views,
                                          300000);
        EXPECT_EQ(run.code, 5) << run.err.toStdString();
        const QJsonObject last = lastJsonLine(run.err);
        EXPECT_EQ(last.value("event").toString(), "failed");
        EXPECT_TRUE(last.value("message").toString().contains(QStringLiteral(" given with --temp ran out of space")))
            << run.err.toStdString();
        // It got as far as the stage: the folder was not too small from the start.
        EXPECT_TRUE(run.err.contains(QStringLiteral("\"stage\":\"%1\"").arg(c.stage))) << run.err.toStdString();
        if (std::string(c.stage) == "align") {
            EXPECT_FALSE(run.err.contains(QStringLiteral("\"stage\":\"blend\"")));
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file("out.jpg"))));
        const QStringList left =
            filesBelow(scratch.toStdString()).filter(QRegularExpression("^(?!.*/(\\.instance\\.lock|lost\\+found/.*)$)"));
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

// A rig's template written by the batch itself (-o rig.qzp, the program's own project file) places
// the next set of the rig on the canvas aligning that set gives: the same size and crop.
TEST(BatchTemplate, TheBatchWritesATemplateThatGivesTheAlignedCanvas)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig first = cutRig(home, forest, "first", {"2", "3", "480", "360", "40", "7", "0", "0.33", "0.05"});
    const Rig second = cutRig(home, forest, "second", {"2", "3", "480", "360", "40", "7", "0", "0.6", "0.1"});
    const QString focal = QString::number(first.focal35, 'f', 4);
    const ProgramRun made =
        runProgram(home, QStringList{"-a", "-f", focal, "-o", "rig.qzp", "-x"} + first.views, 300000);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(home.file("rig.qzp"))));

    const ProgramRun aligned =
        runProgram(home, QStringList{"-a", "-f", focal, "-o", "aligned.jpg", "-x"} + second.views, 300000);
    ASSERT_EQ(aligned.code, 0) << aligned.err.toStdString();
    const ProgramRun placed =
        runProgram(home,
                   QStringList{"-a", "--template", QString::fromStdString(home.file("rig.qzp")), "-o",
                               "placed.jpg", "-x"} +
                       second.views,
                   300000);
    ASSERT_EQ(placed.code, 0) << placed.err.toStdString();
    const cv::Mat a = cv::imread(home.file("aligned.jpg")), b = cv::imread(home.file("placed.jpg"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(b.cols, a.cols, a.cols / 50 + 2);
    EXPECT_NEAR(b.rows, a.rows, a.rows / 50 + 2);
    expectSimilarityOfPhotograph(home.file("placed.jpg"), second);
}

// A template the batch wrote, as a script or as its own project, places the same views on the
// canvas and crop that aligning them gives, without aligning again (no -a).
TEST(BatchTemplate, ATemplateOfEitherFormatKeepsTheAlignedCanvas)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"2", "3", "480", "360", "40", "7", "0", "0.33", "0.05"});
    const QString focal = QString::number(rig.focal35, 'f', 4);
    const ProgramRun aligned =
        runProgram(home, QStringList{"-a", "-f", focal, "-o", "aligned.jpg", "-x"} + rig.views, 300000);
    ASSERT_EQ(aligned.code, 0) << aligned.err.toStdString();
    const cv::Mat a = cv::imread(home.file("aligned.jpg"));
    ASSERT_FALSE(a.empty());
    for (const char* format : {"pto", "qzp"}) {
        SCOPED_TRACE(format);
        const QString made = QStringLiteral("rig.") + format,
                      placed = QStringLiteral("placed-") + format + ".jpg";
        const ProgramRun writing =
            runProgram(home, QStringList{"-a", "-f", focal, "-o", made, "-x"} + rig.views, 300000);
        ASSERT_EQ(writing.code, 0) << writing.err.toStdString();
        const ProgramRun placing =
            runProgram(home,
                       QStringList{"--template", QString::fromStdString(home.file(made.toStdString())), "-o",
                                   placed, "-x"} +
                           rig.views,
                       300000);
        ASSERT_EQ(placing.code, 0) << placing.err.toStdString();
        const cv::Mat b = cv::imread(home.file(placed.toStdString()));
        ASSERT_FALSE(b.empty());
        EXPECT_NEAR(b.cols, a.cols, a.cols / 50 + 2);
        EXPECT_NEAR(b.rows, a.rows, a.rows / 50 + 2);
        expectSimilarityOfPhotograph(home.file(placed.toStdString()), rig);
    }
}

// A compute node: home, settings folder and TMPDIR read-only for the job's user, no runtime folder
// named. Every line of a --progress json run is JSON, and it writes nothing but its output and
// what goes below --temp (no runtime folder in TMPDIR, no settings folder, no ~/Documents).
TEST(BatchFolders, AReadOnlyNodeGetsJsonAndNothingWrittenElsewhere)
{
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
    if (::geteuid() != 0) GTEST_SKIP() << "the run takes another user's identity (setpriv), which needs root";
    ScratchFolder home;
    const Rig rig = cutRig(home, forest, "rig", {"1", "3", "480", "360", "40", "3", "1", "0.2", "0.03"});
    const std::string node = home.file("node");
    for (const char* folder : {"home", "tmp", "temp", "out"})
        QDir().mkpath(QString::fromStdString(node + "/" + folder));
    // The job's user (nobody) may read the views and the node's folders, and write only --temp
    // and the output's folder.
    ASSERT_EQ(::chmod(home.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0755), 0);
    for (const char* folder : {"home", "tmp"}) ASSERT_EQ(::chmod((node + "/" + folder).c_str(), 0555), 0);
    for (const char* folder : {"temp", "out"})
        ASSERT_EQ(::chown((node + "/" + folder).c_str(), 65534, 65534), 0);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", QString::fromStdString(node + "/home"));
    env.insert("TMPDIR", QString::fromStdString(node + "/tmp"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(node));
    process.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program, "-a",
                                         "-f", QString::number(rig.focal35, 'f', 4), "-x", "--progress",
                                         "json", "--temp", QString::fromStdString(node + "/temp"), "-o",
                                         QString::fromStdString(node + "/out/pano.jpg")} +
                                 rig.views);
    ASSERT_TRUE(process.waitForFinished(300000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QJsonDocument::fromJson(line.toUtf8()).isObject()) << "not JSON: " << line.toStdString();
    EXPECT_EQ(lastJsonLine(err).value("event").toString(), "done") << err.toStdString();
    EXPECT_TRUE(filesBelow(node + "/home").isEmpty() &&
                QDir(QString::fromStdString(node + "/home")).isEmpty())
        << filesBelow(node + "/home").join(' ').toStdString();
    EXPECT_TRUE(QDir(QString::fromStdString(node + "/tmp")).isEmpty());
    EXPECT_EQ(QDir(QString::fromStdString(node + "/out")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"pano.jpg"});
}

} // namespace
