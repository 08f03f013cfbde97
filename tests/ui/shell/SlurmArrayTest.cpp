// The Slurm job array of docs/batch.md, run on a real one-node Slurm cluster that the test configures and
// starts in a scratch folder of its own (munge for its authentication, ports found free on the
// loopback) and stops at the end: one Quillmere process per set, bounded by the job's allocation,
// which the node enforces as clusters do, in a memory control group per job (task/cgroup with
// ConstrainRAMSpace).

#include "tests/ScratchFolder.h"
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
#include <QStandardPaths>
#include <QTcpServer>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString jobScript = QStringLiteral(NORV_SOURCE_DIR "/docs/examples/stitch-array.sbatch");
const QString bandScript = QStringLiteral(NORV_SOURCE_DIR "/docs/examples/render-bands.sbatch");

int freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Runs a command to its end; its standard output, or empty when it failed.
QString run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments,
            const QString& folder, int* code = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, arguments);
    const bool finished = p.waitForFinished(60000);
    if (code) *code = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The memory control groups Slurm's task plug-in confines the jobs in, for this cluster alone.
// On cgroup v1: a group the test makes below its own memory group, bound at <folder>/cgroup/memory,
// which cgroup.conf names as the hierarchy's mount point, so that Slurm's groups are made below it,
// inside the test's own group and apart from any other cluster's. The binding is made in slurmd's
// own mount namespace: it ends with the node's last process whatever happens to the test, and the
// scratch folder never reaches into the hierarchy. On cgroup v2 with the memory controller, Slurm's
// v2 plug-in on the machine's hierarchy (untried here: this machine's v2 has no memory controller).
// `why` says why there are none.
class JobMemoryGroups
{
public:
    explicit JobMemoryGroups(const QString& clusterFolder) : folder(clusterFolder)
    {
        if (::geteuid() != 0) {
            why = "making and binding control groups needs root";
            return;
        }
        const QString ownGroups = readText("/proc/self/cgroup");
        for (const QString& line : ownGroups.split('\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(':');
            if (fields.size() < 3) continue;
            const QString controllers = ',' + fields[1] + ',', path = fields.mid(2).join(':');
            if (controllers.contains(",memory,") &&
                QFileInfo::exists("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes")) {
                relative =
                    (path == "/" ? QString() : path) + QStringLiteral("/norv-slurm-%1").arg(::getpid());
                group = "/sys/fs/cgroup/memory" + relative;
            }
        }
        if (!group.isEmpty()) {
            if (QStandardPaths::findExecutable("unshare").isEmpty())
                why = "unshare (util-linux) is missing";
            else if (::mkdir(group.toLocal8Bit().constData(), 0755) != 0)
                why = "cannot make a memory control group in " + QFileInfo(group).path();
            else if (!QDir().mkpath(folder + "/cgroup/memory"))
                why = "cannot make the mount point in " + folder;
            if (!why.isEmpty()) group.clear();
            return;
        }
        if (readText("/sys/fs/cgroup/cgroup.controllers")
                .split(QRegularExpression("\\s+"))
                .contains("memory")) {
            v2 = true;
            scopesBefore = stepScopes();
        } else
            why = "this machine has neither a cgroup v1 memory hierarchy nor cgroup v2 with the memory "
                  "controller";
    }

    ~JobMemoryGroups()
    {
        if (!group.isEmpty()) removeGroups(group);
        // v2: the scope the node made for its job steps.
        if (v2)
            for (const QString& scope : stepScopes())
                if (!scopesBefore.contains(scope)) removeGroups(scope);
    }

    JobMemoryGroups(const JobMemoryGroups&) = delete;
    JobMemoryGroups& operator=(const JobMemoryGroups&) = delete;

    bool available() const { return why.isEmpty(); }

    // cgroup.conf, beside slurm.conf.
    QString conf() const
    {
        if (v2)
            return "CgroupPlugin=cgroup/v2\nCgroupMountpoint=/sys/fs/cgroup\nIgnoreSystemd=yes\n"
                   "ConstrainRAMSpace=yes\nConstrainSwapSpace=no\nConstrainCores=no\nConstrainDevices=no\n";
        const bool swap = QFileInfo::exists(group + "/memory.memsw.limit_in_bytes");
        return "CgroupPlugin=cgroup/v1\nCgroupMountpoint=" + folder + "/cgroup\nCgroupAutomount=no\n" +
               "ConstrainRAMSpace=yes\nConstrainSwapSpace=" + (swap ? "yes" : "no") +
               "\nConstrainCores=no\nConstrainDevices=no\n";
    }

    // The program and arguments that start slurmd (`arguments`) with the hierarchy in its place.
    QStringList slurmd(const QStringList& arguments) const
    {
        if (group.isEmpty()) return QStringList{"slurmd"} + arguments;
        return QStringList{"unshare",
                           "--mount",
                           "--propagation",
                           "private",
                           "--",
                           "sh",
                           "-c",
                           "mount --bind \"$1\" \"$2\" && shift 2 && exec slurmd \"$@\"",
                           "sh",
                           group,
                           folder + "/cgroup/memory"} +
               arguments;
    }

    QString why;
    // v1: the test's group below the hierarchy's root, as /proc/<pid>/cgroup names the groups.
    QString relative;
    bool v2 = false;

private:
    // A group and the groups below it, deepest first; a group whose last process is still on its
    // way out is waited for a little.
    static void removeGroups(const QString& top)
    {
        QStringList folders;
        QDirIterator it(top, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) folders << it.next();
        std::sort(folders.begin(), folders.end(),
                  [](const QString& a, const QString& b) { return a.count('/') > b.count('/'); });
        folders << top;
        for (const QString& f : folders)
            for (int i = 0; ::rmdir(f.toLocal8Bit().constData()) != 0 && errno == EBUSY && i < 100; ++i)
                QThread::msleep(100);
    }

    static QStringList stepScopes()
    {
        QStringList scopes;
        for (const QString& name :
             QDir("/sys/fs/cgroup/system.slice").entryList({"*slurmstepd.scope"}, QDir::Dirs))
            scopes << "/sys/fs/cgroup/system.slice/" + name;
        return scopes;
    }

    QString folder, group;
    QStringList scopesBefore;
};

// munged, slurmctld and slurmd in the foreground as this process's children, so that the end of
// the test ends exactly them.
class SlurmCluster
{
public:
    explicit SlurmCluster(const ScratchFolder& home)
        : folder(QString::fromStdString(home.file("slurm"))), groups(folder)
    {
        QDir().mkpath(folder + "/state");
        QDir().mkpath(folder + "/spool");
        QDir().mkpath(folder + "/munge");
        QFile::setPermissions(folder + "/munge", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("SLURM_CONF", folder + "/slurm.conf");
        int code = -1;
        log += run(env, "mungekey", {"--create", "--keyfile=" + folder + "/munge/munge.key"}, folder, &code);
        if (code != 0) return;
        const QString socket = folder + "/munge/munge.socket";
        start("munged",
              {"munged", "-F", "-f", "--socket=" + socket, "--key-file=" + folder + "/munge/munge.key",
               "--pid-file=" + folder + "/munge/munged.pid", "--seed-file=" + folder + "/munge/seed",
               "--log-file=" + folder + "/munge/munged.log"});
        if (!waitFor([&] { return QFileInfo::exists(socket); })) return;

        const int controlPort = freePort(), nodePort = freePort();
        QFile conf(folder + "/slurm.conf");
        if (!conf.open(QIODevice::WriteOnly) || controlPort == 0 || nodePort == 0) return;
        QTextStream(&conf) << "ClusterName=quillmere\n"
                           << "SlurmctldHost=localhost(127.0.0.1)\n"
                           << "SlurmUser=root\nSlurmdUser=root\n"
                           << "SlurmctldPort=" << controlPort << "\nSlurmdPort=" << nodePort << "\n"
                           << "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" << socket << "\n"
                           << "StateSaveLocation=" << folder << "/state\nSlurmdSpoolDir=" << folder << "/spool\n"
                           << "SlurmctldPidFile=" << folder << "/slurmctld.pid\n"
                           << "SlurmdPidFile=" << folder << "/slurmd.pid\n"
                           << "SlurmctldLogFile=" << folder << "/slurmctld.log\n"
                           << "SlurmdLogFile=" << folder << "/slurmd.log\n"
                           << "ProctrackType=proctrack/linuxproc\n"
                           << "TaskPlugin=" << (groups.available() ? "task/cgroup" : "task/none") << "\n"
                           << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                           << "MpiDefault=none\nMailProg=/bin/true\n"
                           << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\n"
                           << "SelectTypeParameters=CR_CPU_Memory\nReturnToService=2\nMinJobAge=600\n"
                           << "NodeName=qmnode NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=4 "
                              "RealMemory=4096 State=UNKNOWN\n"
                           << "PartitionName=qm Nodes=qmnode Default=YES MaxTime=INFINITE State=UP\n";
        conf.close();
        if (groups.available()) {
            QFile groupConf(folder + "/cgroup.conf");
            if (!groupConf.open(QIODevice::WriteOnly)) return;
            groupConf.write(groups.conf().toUtf8());
        }
        start("slurmctld", {"slurmctld", "-D", "-i"});
        start("slurmd", groups.slurmd({"-D", "-N", "qmnode"}));
        ready = waitFor([&] { return run(env, "sinfo", {"-h", "-o", "%t"}, folder).trimmed() == "idle"; });
    }

    ~SlurmCluster()
    {
        // In the reverse order: the node, the controller, then the authentication they use.
        for (auto it = daemons.rbegin(); it != daemons.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(10000)) {
                (*it)->kill();
                (*it)->waitForFinished(5000);
            }
        }
    }

    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    // What the daemons said, for a failure's message.
    QString logs() const
    {
        QString text = log;
        for (const char* name : {"/slurmctld.log", "/slurmd.log", "/slurmd.out"}) {
            QFile f(folder + name);
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll().right(4000));
        }
        return text;
    }

    QString folder;
    JobMemoryGroups groups;
    QProcessEnvironment env;
    bool ready = false;

private:
    void start(const QString& name, const QStringList& command)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(folder);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(folder + "/" + name + ".out");
        p->start(command.front(), command.mid(1));
        p->waitForStarted(10000);
        daemons.push_back(std::move(p));
    }

    template <class Test> bool waitFor(Test&& test)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            if (test()) return true;
            QThread::msleep(200);
        }
        return false;
    }

    QString log;
    std::vector<std::unique_ptr<QProcess>> daemons;
};

// The last object of a job's log: done or failed.
QJsonObject lastObject(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.back()).object();
}

struct JobEnd
{
    std::string state, exitCode;
};

// The state and exit code of each task of a job array (by task id) as Slurm reports them, once
// every one of its `tasks` has ended.
QMap<QString, JobEnd> waitForJob(const QProcessEnvironment& env, const QString& jobId, int tasks,
                                 const QString& folder)
{
    // Only a final state counts: a task that has exited is COMPLETING while its node cleans up,
    // and under load that lasts long enough to be read.
    static const QStringList finalStates = {"COMPLETED", "FAILED",        "CANCELLED", "TIMEOUT",
                                            "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE"};
    QMap<QString, JobEnd> ends;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 240000) {
        const QString shown = run(env, "scontrol", {"show", "job", jobId}, folder);
        ends.clear();
        QString task;
        for (const QString& field : shown.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
            if (field.startsWith("ArrayTaskId=")) task = field.mid(12);
            if (field.startsWith("JobState=")) ends[task].state = field.mid(9).toStdString();
            if (field.startsWith("ExitCode=")) ends[task].exitCode = field.mid(9).toStdString();
        }
        bool ended = ends.size() == tasks;
        for (const JobEnd& end : ends)
            ended = ended && finalStates.contains(QString::fromStdString(end.state));
        if (ended) break;
        QThread::msleep(500);
    }
    return ends;
}

// One cluster serves every test here: starting one costs seconds.
class SlurmArray : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* daemon : {"/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/sbin/munged"})
            ASSERT_TRUE(QFileInfo::exists(daemon)) << "scripts/setup installs slurm-wlm and munge";
        if (::geteuid() != 0) GTEST_SKIP() << "a Slurm node runs its jobs as root here";
        ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";
        if (!shared) {
            home = std::make_unique<ScratchFolder>();
            shared = std::make_unique<SlurmCluster>(*home);
        }
        ASSERT_TRUE(shared->ready) << shared->logs().toStdString();
    }

    static void TearDownTestSuite()
    {
        shared.reset();
        home.reset();
    }

    SlurmCluster& cluster() const { return *shared; }

    // The environment sbatch passes on to a job submitted from it (`work` its folder), as a
    // user's shell on the login node would have it.
    QProcessEnvironment jobEnvironment(const QString& work) const
    {
        QProcessEnvironment env = shared->env;
        env.insert("QUILLMERE", NORV_PROGRAM_DIR "/Quillmere");
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("HOME", QString::fromStdString(home->path));
        // The jobs speak German, as the checks read.
        for (const char* name : {"LC_ALL", "LANGUAGE"}) env.remove(name);
        env.insert("LC_MESSAGES", "de_DE.UTF-8");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home->file("config")));
        QDir().mkpath(work + "/scratch");
        env.insert("SCRATCH", work + "/scratch");
        return env;
    }

    static inline std::unique_ptr<ScratchFolder> home;
    static inline std::unique_ptr<SlurmCluster> shared;
};

// Every file below a folder.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
}

TEST_F(SlurmArray, StitchesASetPerJobAndReportsTheFailedOne)
{
    const QString work = QString::fromStdString(home->file("work"));
    QDir().mkpath(work + "/logs");
    // Two rigs of three views, and a set of featureless frames no alignment can place.
    double focal = 0;
    for (const char* seed : {"3", "11"}) {
        const Rig rig = cutRig(*home, forest, QStringLiteral("work/sets/rig%1").arg(seed),
                               {"1", "3", "480", "360", "40", seed, "1", "0.2", "0.03"});
        ASSERT_EQ(rig.views.size(), 3);
        focal = rig.focal35;
    }
    QDir().mkpath(work + "/sets/sky");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(cv::imwrite((work + QStringLiteral("/sets/sky/%1.jpg").arg(i)).toStdString(),
                                cv::Mat(360, 480, CV_8UC3, cv::Scalar(200, 160, 120))));

    const QProcessEnvironment env = jobEnvironment(work);
    int code = -1;
    const QString submitted = run(env, "sbatch", {"--parsable", "--array=0-2", jobScript, "-f", QString::number(focal, 'f', 4)},
                                  work, &code);
    ASSERT_EQ(code, 0) << submitted.toStdString() << cluster().logs().toStdString();
    const QString arrayId = submitted.trimmed().section(';', 0, 0);

    const QMap<QString, JobEnd> ends = waitForJob(env, arrayId, 3, work);
    // The sets in the job script's order: rig11, rig3, sky.
    EXPECT_EQ(ends.value("0").state, "COMPLETED") << cluster().logs().toStdString();
    EXPECT_EQ(ends.value("1").state, "COMPLETED");
    EXPECT_EQ(ends.value("2").state, "FAILED");
    EXPECT_EQ(ends.value("2").exitCode, "3:0");

    for (const char* name : {"rig11", "rig3"}) {
        SCOPED_TRACE(name);
        const QString output = work + "/panoramas/" + name + ".jpg";
        EXPECT_FALSE(cv::imread(output.toStdString()).empty());
    }
    EXPECT_FALSE(QFileInfo::exists(work + "/panoramas/sky.jpg"));
    // Each job's log is its --progress json: done with the output, or failed with the message.
    const QJsonObject done = lastObject(work + "/logs/" + arrayId + "_0.jsonl");
    EXPECT_EQ(done.value("event").toString(), "done");
    EXPECT_TRUE(done.value("outputs").toVariant().toStringList().value(0).endsWith("panoramas/rig11.jpg"));
    const QJsonObject failed = lastObject(work + "/logs/" + arrayId + "_2.jsonl");
    EXPECT_EQ(failed.value("event").toString(), "failed");
    EXPECT_EQ(failed.value("exit").toInt(), 3);
    EXPECT_TRUE(failed.value("message").toString().contains(QString::fromUtf8("überlappen nicht")))
        << failed.value("message").toString().toStdString();
}

// The node confines each job to a memory control group of its --mem, as clusters do, and the
// job script passes the same size on as --memory. A job given a little more than the least the
// batch guide (docs/batch.md) gives for any job (256 MiB), half of what it takes unbounded, finishes inside that group
// with the unbounded run's bytes, swapping (the run's process stands in the job's group, whose
// limit is the allocation); one far below what any run needs is refused at once with the bound's
// exit code, naming its group's limit, and leaves nothing in its scratch folder.
TEST_F(SlurmArray, AJobFinishesInsideTheMemoryGroupOfItsAllocation)
{
    if (!cluster().groups.available()) GTEST_SKIP() << cluster().groups.why.toStdString();
    // Records where the job's process stands (its memory group and the limit of it and of each
    // group above it), then becomes the program.
    const QString recorder = QString::fromStdString(home->file("record-group"));
    writeBytes(recorder.toStdString(), "#!/bin/sh\n"
                                       "p=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup)\n"
                                       "root=/sys/fs/cgroup/memory limit=memory.limit_in_bytes\n"
                                       "[ -n \"$p\" ] || { p=$(sed -n 's/^0:://p' /proc/self/cgroup); "
                                       "root=/sys/fs/cgroup limit=memory.max; }\n"
                                       "while [ -n \"$p\" ] && [ \"$p\" != / ]; do\n"
                                       "    echo \"$p $(cat \"$root$p/$limit\")\"; p=${p%/*}\n"
                                       "done > \"$NORV_GROUP_RECORD/$SLURM_JOB_ID\"\n"
                                       "exec \"$NORV_QUILLMERE\" \"$@\"\n");
    ASSERT_EQ(::chmod(recorder.toLocal8Bit().constData(), 0755), 0);

    struct Job
    {
        int mib;
        std::string state, exitCode;
        QString work = {}, id = {};
    };
    // Unbounded, the run of these six views of 3200 x 2400 peaks at about 540 MiB.
    std::vector<Job> jobs{{272, "COMPLETED", "0:0"}, {48, "FAILED", "5:0"}};
    const QString largeForest = QStringLiteral("/usr/share/wallpapers/Path/contents/images/2560x1600.jpg");
    ASSERT_TRUE(QFileInfo::exists(largeForest)) << "scripts/setup installs plasma-workspace-wallpapers";
    const Rig rig = cutRig(*home, largeForest, "mem256/sets/rig",
                           {"2", "3", "3200", "2400", "40", "3", "1", "0.2", "0.03"});
    ASSERT_EQ(rig.views.size(), 6);
    QProcessEnvironment plainEnv = QProcessEnvironment::systemEnvironment();
    plainEnv.insert("HOME", QString::fromStdString(home->path));
    plainEnv.insert("TMPDIR", QString::fromStdString(home->path));
    plainEnv.remove("DISPLAY");
    int plainCode = -1;
    const QString plainSaid =
        run(plainEnv, NORV_PROGRAM_DIR "/Quillmere",
            {"-a", "-x", "--threads", "2", "-f", QString::number(rig.focal35, 'f', 4), "-o", "plain.jpg", "mem256/sets/rig"},
            QString::fromStdString(home->path), &plainCode);
    ASSERT_EQ(plainCode, 0) << plainSaid.toStdString();
    for (Job& job : jobs) {
        job.work = QString::fromStdString(home->file(QStringLiteral("mem%1").arg(job.mib).toStdString()));
        QDir().mkpath(job.work + "/logs");
        QDir().mkpath(job.work + "/records");
        QDir().mkpath(job.work + "/sets/rig");
        for (const QString& view : rig.views)
            QFile::copy(view, job.work + "/sets/rig/" + QFileInfo(view).fileName());
    }
    for (Job& job : jobs) {
        QProcessEnvironment env = jobEnvironment(job.work);
        env.insert("QUILLMERE", recorder);
        env.insert("NORV_QUILLMERE", NORV_PROGRAM_DIR "/Quillmere");
        env.insert("NORV_GROUP_RECORD", job.work + "/records");
        int code = -1;
        const QString submitted = run(env, "sbatch",
                                      {"--parsable", "--array=0-0", QStringLiteral("--mem=%1M").arg(job.mib),
                                       jobScript, "-f", QString::number(rig.focal35, 'f', 4)},
                                      job.work, &code);
        ASSERT_EQ(code, 0) << submitted.toStdString() << cluster().logs().toStdString();
        job.id = submitted.trimmed().section(';', 0, 0);
    }
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.mib);
        const JobEnd end = waitForJob(cluster().env, job.id, 1, job.work).value("0");
        EXPECT_EQ(end.state, job.state) << cluster().logs().toStdString();
        EXPECT_EQ(end.exitCode, job.exitCode);
        const QString log = job.work + "/logs/" + job.id + "_0.jsonl";
        const QJsonObject last = lastObject(log);

        // The record is named by the task's own job id, as is Slurm's group of the job.
        const QStringList records = QDir(job.work + "/records").entryList(QDir::Files);
        ASSERT_EQ(records.size(), 1) << readText(log).toStdString();
        const QStringList groups =
            readText(job.work + "/records/" + records[0]).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(groups.isEmpty());
        // Inside the test's own group, in Slurm's group of that job, bound to its allocation.
        EXPECT_TRUE(groups[0].startsWith(cluster().groups.relative + "/")) << groups[0].toStdString();
        const auto jobGroup = std::find_if(groups.begin(), groups.end(), [&](const QString& g) {
            return g.section(' ', 0, 0).endsWith("/job_" + records[0]);
        });
        ASSERT_NE(jobGroup, groups.end()) << groups.join('\n').toStdString();
        EXPECT_EQ(jobGroup->section(' ', 1).toULongLong(), std::uint64_t(job.mib) << 20);

        // Nothing of the run's is left but the lock of its private temporary folder, which stays
        // for the runs to come.
        const QStringList left =
            filesBelow(job.work + "/scratch").filter(QRegularExpression("^(?!.*/\\.instance\\.lock$)"));
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        if (job.state == "COMPLETED") {
            EXPECT_EQ(last.value("event").toString(), "done") << readText(log).toStdString();
            QFile bounded(job.work + "/panoramas/rig.jpg"), plain(QString::fromStdString(home->file("plain.jpg")));
            ASSERT_TRUE(bounded.open(QIODevice::ReadOnly) && plain.open(QIODevice::ReadOnly));
            EXPECT_TRUE(bounded.readAll() == plain.readAll()) << "the job's bound changed the panorama";
        } else {
            EXPECT_EQ(last.value("event").toString(), "failed") << readText(log).toStdString();
            EXPECT_TRUE(last.value("message").toString().contains(QStringLiteral("%1 MiB").arg(job.mib)))
                << last.value("message").toString().toStdString();
            EXPECT_FALSE(QFileInfo::exists(job.work + "/panoramas/rig.jpg"));
        }
    }
}

// The banded render of docs/batch.md: the plan, an array of band tasks waiting for it and the assembly
// waiting for every band (sbatch --dependency=afterok), each a job of its own on the node; the
// output has the bytes of the plan rendered by one process, and no part is left.
TEST_F(SlurmArray, RendersOnePanoramaInBandsOfJobsChainedByAfterok)
{
    const QString work = QString::fromStdString(home->file("bands"));
    QDir().mkpath(work + "/logs");
    const Rig rig = cutRig(*home, forest, QStringLiteral("bands/shots"));
    ASSERT_EQ(rig.views.size(), 6);
    const QProcessEnvironment env = jobEnvironment(work);
    const auto submit = [&](const QStringList& arguments) {
        int code = -1;
        const QString out = run(env, "sbatch", QStringList{"--parsable"} + arguments, work, &code);
        EXPECT_EQ(code, 0) << out.toStdString() << cluster().logs().toStdString();
        return out.trimmed().section(';', 0, 0);
    };
    const QString plan = submit({bandScript, "plan", "plan.qzp", "shots"});
    const QString bands =
        submit({"--dependency=afterok:" + plan, "--array=1-3", bandScript, "band", "plan.qzp", "out.tif", "3"});
    const QString assemble = submit({"--dependency=afterok:" + bands, bandScript, "assemble", "plan.qzp", "out.tif", "3"});
    ASSERT_FALSE(plan.isEmpty() || bands.isEmpty() || assemble.isEmpty());

    const QMap<QString, JobEnd> joined = waitForJob(env, assemble, 1, work);
    ASSERT_EQ(joined.size(), 1);
    EXPECT_EQ(joined.first().state, "COMPLETED") << cluster().logs().toStdString();
    const QMap<QString, JobEnd> banded = waitForJob(env, bands, 3, work);
    for (const char* task : {"1", "2", "3"}) EXPECT_EQ(banded.value(task).state, "COMPLETED") << task;

    int code = -1;
    const QString said = run(env, NORV_PROGRAM_DIR "/Quillmere", {"plan.qzp", "-o", "single.tif", "-x"}, work, &code);
    ASSERT_EQ(code, 0) << said.toStdString();
    QFile single(work + "/single.tif"), out(work + "/out.tif");
    ASSERT_TRUE(single.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(single.readAll() == out.readAll()) << "the bands' output differs from the whole render";
    for (const QString& file : filesBelow(work)) EXPECT_FALSE(file.contains(".band-")) << file.toStdString();
    EXPECT_EQ(lastObject(work + "/logs/render-bands_" + assemble + ".jsonl").value("event").toString(), "done");
}

} // namespace
