// The README's Slurm job array, run on a real one-node Slurm cluster that the test configures and
// starts in a scratch folder of its own (munge for its authentication, ports found free on the
// loopback) and stops at the end: one Quillmere process per set, bounded by the job's allocation.

#include "tests/ScratchFolder.h"
#include "tests/ui/shell/SampleRig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace {

const QString jobScript = QStringLiteral(NORV_SOURCE_DIR "/docs/examples/stitch-array.sbatch");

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

// munged, slurmctld and slurmd in the foreground as this process's children, so that the end of
// the test ends exactly them.
class SlurmCluster
{
public:
    explicit SlurmCluster(const ScratchFolder& home) : folder(QString::fromStdString(home.file("slurm")))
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
        start("munged", {"-F", "-f", "--socket=" + socket, "--key-file=" + folder + "/munge/munge.key",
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
                           << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                           << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                           << "MpiDefault=none\nMailProg=/bin/true\n"
                           << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\n"
                           << "SelectTypeParameters=CR_CPU_Memory\nReturnToService=2\nMinJobAge=600\n"
                           << "NodeName=qmnode NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=4 "
                              "RealMemory=4096 State=UNKNOWN\n"
                           << "PartitionName=qm Nodes=qmnode Default=YES MaxTime=INFINITE State=UP\n";
        conf.close();
        start("slurmctld", {"-D", "-i"});
        start("slurmd", {"-D", "-N", "qmnode"});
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
        for (const char* name : {"/slurmctld.log", "/slurmd.log"}) {
            QFile f(folder + name);
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll().right(4000));
        }
        return text;
    }

    QString folder;
    QProcessEnvironment env;
    bool ready = false;

private:
    void start(const QString& program, const QStringList& arguments)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(folder);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(folder + "/" + program + ".out");
        p->start(program, arguments);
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

TEST(SlurmArray, StitchesASetPerJobAndReportsTheFailedOne)
{
    for (const char* daemon : {"/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/sbin/munged"})
        ASSERT_TRUE(QFileInfo::exists(daemon)) << "scripts/setup installs slurm-wlm and munge";
    if (::geteuid() != 0) GTEST_SKIP() << "a Slurm node runs its jobs as root here";
    ASSERT_TRUE(QFileInfo::exists(forest)) << "scripts/setup installs plasma-workspace-wallpapers";

    ScratchFolder home;
    const QString work = QString::fromStdString(home.file("work"));
    QDir().mkpath(work + "/logs");
    // Two rigs of three views, and a set of featureless frames no alignment can place.
    double focal = 0;
    for (const char* seed : {"3", "11"}) {
        const Rig rig = cutRig(home, forest, QStringLiteral("work/sets/rig%1").arg(seed),
                               {"1", "3", "480", "360", "40", seed, "1", "0.2", "0.03"});
        ASSERT_EQ(rig.views.size(), 3);
        focal = rig.focal35;
    }
    QDir().mkpath(work + "/sets/sky");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(cv::imwrite((work + QStringLiteral("/sets/sky/%1.jpg").arg(i)).toStdString(),
                                cv::Mat(360, 480, CV_8UC3, cv::Scalar(200, 160, 120))));

    SlurmCluster cluster(home);
    ASSERT_TRUE(cluster.ready) << cluster.logs().toStdString();
    QProcessEnvironment env = cluster.env;
    env.insert("QUILLMERE", NORV_PROGRAM_DIR "/Quillmere");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("HOME", QString::fromStdString(home.path));
    // sbatch passes the submitting shell's environment on: the jobs speak German, as the checks read.
    for (const char* name : {"LC_ALL", "LANGUAGE"}) env.remove(name);
    env.insert("LC_MESSAGES", "de_DE.UTF-8");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("config")));
    QDir().mkpath(QString::fromStdString(home.file("scratch")));
    env.insert("SCRATCH", QString::fromStdString(home.file("scratch")));

    int code = -1;
    const QString submitted = run(env, "sbatch", {"--parsable", "--array=0-2", jobScript, "-f", QString::number(focal, 'f', 4)},
                                  work, &code);
    ASSERT_EQ(code, 0) << submitted.toStdString() << cluster.logs().toStdString();
    const QString arrayId = submitted.trimmed().section(';', 0, 0);

    // The array's states as Slurm reports them, once every task has ended.
    QMap<QString, QString> states, exitCodes; // by task id
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 240000) {
        const QString shown = run(env, "scontrol", {"show", "job", arrayId}, work);
        states.clear();
        exitCodes.clear();
        QString task;
        for (const QString& field : shown.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
            if (field.startsWith("ArrayTaskId=")) task = field.mid(12);
            if (field.startsWith("JobState=")) states[task] = field.mid(9);
            if (field.startsWith("ExitCode=")) exitCodes[task] = field.mid(9);
        }
        // Only a final state counts: a task that has exited is COMPLETING while its node cleans up,
        // and under load that lasts long enough to be read.
        static const QStringList finalStates = {"COMPLETED", "FAILED",        "CANCELLED", "TIMEOUT",
                                                "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE"};
        bool ended = states.size() == 3;
        for (const QString& state : states) ended = ended && finalStates.contains(state);
        if (ended) break;
        QThread::msleep(500);
    }
    // The sets in the job script's order: rig11, rig3, sky.
    EXPECT_EQ(states.value("0"), "COMPLETED") << cluster.logs().toStdString();
    EXPECT_EQ(states.value("1"), "COMPLETED");
    EXPECT_EQ(states.value("2"), "FAILED");
    EXPECT_EQ(exitCodes.value("2"), "3:0");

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

} // namespace
