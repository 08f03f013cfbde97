// The JSON log of a batch run as a scheduler's user reads it while a step runs long.

#include "ui/shell/BatchProgressJson.h"

#include "tests/ScratchFolder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A step that says nothing for nine seconds (a band of a blend, an encoder at work) still gets
// a line at least every four seconds, so the run is seen to be alive; the log ends with its last
// object. The host is installed in a child process of its own: it takes over stderr for good.
TEST(BatchProgressJson, ASilentStepStillGetsALineEveryFourSeconds)
{
    ScratchFolder folder;
    const std::string log = folder.file("log.jsonl");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(2);
        installJsonBatchHost();
        jsonPlanStages({"load", "render", "write"});
        jsonBeginStage("render");
        std::this_thread::sleep_for(std::chrono::milliseconds(9500));
        jsonFinish(0, {});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    QFile file(QString::fromStdString(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    std::vector<double> progress;
    QJsonObject last;
    for (const QByteArray& line : lines) {
        if (line.isEmpty()) continue;
        last = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(last.isEmpty()) << line.toStdString();
        if (last.value("event").toString() == "progress") {
            EXPECT_EQ(last.value("stage").toString(), "render");
            progress.push_back(last.value("elapsed").toDouble());
        }
    }
    EXPECT_EQ(last.value("event").toString(), "done");
    // The stage's own line at the start, then one at about 4 and 8 seconds.
    ASSERT_GE(progress.size(), 3u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i] - progress[i - 1], 4.6) << i;
    EXPECT_GE(progress.back(), 7.9);
}

// The estimate of the time left, from where a run stands. A plan of 100 s for the run whose first
// fifth (20 s planned) took 40.5 s: the machine runs the plan at half its speed. The step that
// runs is believed by its own pace once it has moved (a render at the plan's speed after an
// alignment at half of it, or the reverse), and the steps after it come at the pace of the run so
// far, the running step's part done counted with the steps before it.
TEST(BatchProgressJson, TheRunningStepKeepsItsOwnPaceAndTheRestThePaceOfTheRunSoFar)
{
    // A step of a run planned at 100 s, where it lies in the fraction, how far it is and when it
    // began.
    auto at = [](double start, double share, double done, double began, double elapsed) {
        RunPace p;
        p.plannedSeconds = 100.0;
        p.inStep = true;
        p.stepStart = start;
        p.stepShare = share;
        p.stepDone = done;
        p.stepBegan = began;
        p.elapsed = elapsed;
        p.whole = start + share * done;
        return p;
    };
    auto inStep = [&](double done, double inStepSeconds) {
        return at(0.2, 0.5, done, 40.5, 40.5 + inStepSeconds);
    };
    RunPace unplanned;
    unplanned.elapsed = 10.0;
    unplanned.whole = 0.25;
    const RunPace first = at(0.0, 0.3, 0.0, 0.0, 0.0);
    const RunPace shortStep = at(0.9, 0.04, 0.04, 90.0, 93.5);
    const struct
    {
        const char* what;
        RunPace pace;
        double seconds, within;
    } cases[] = {
        {"no plan: the run's own pace", unplanned, 30.0, 1e-9},
        {"the first step at its start: the plan", first, 100.0, 1e-9},
        // The step (50 s planned) and the 30 s after it, at the pace of the steps done.
        {"a step at its start: the plan at the pace before", inStep(0.0, 0.0), 160.0, 1e-9},
        // Half the step in 25 s where the pace before said 50: about 25 s of it left, and the run
        // so far took 65.5 s for 45 s of the plan (each with its share of the plan's guesses).
        {"a step running at twice the pace before", inStep(0.5, 25.0), 25.0 + 30.0 * 68.0 / 46.5, 3.0},
        // Half the step in 100 s: about 100 s of it left, not 50, and the rest slower too.
        {"a step running at half the pace before", inStep(0.5, 100.0), 100.0 + 30.0 * 143.0 / 46.5, 6.0},
        // The whole step (50 s of the plan) in 40 s after 40.5 s for the plan's first 20.
        {"a step at its end: the steps after it", inStep(1.0, 40.0), 30.0 * 83.0 / 71.5, 1e-9},
        // A step of 4 s at the run's end whose first lump came after 3.5 s: near its plan, not
        // the 90 s its first twenty-fifth would say.
        {"a short step that reports late", shortStep, 10.0 + 6.0, 4.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(remainingSeconds(c.pace), c.seconds, c.within) << c.what;
}

} // namespace
