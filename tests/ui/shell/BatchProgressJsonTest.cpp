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
// fifth (20 s planned) took 40.2 s: the machine runs the plan at half its speed (the plan's own
// guess for the steps done weighing as 0.2 s of them). The step that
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
        return at(0.2, 0.5, done, 40.2, 40.2 + inStepSeconds);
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
        // so far took 65.2 s for 45 s of the plan (each with its share of the plan's guesses).
        {"a step running at twice the pace before", inStep(0.5, 25.0), 25.0 + 30.0 * 66.9 / 45.95, 3.0},
        // Half the step in 100 s: about 100 s of it left, not 50, and the rest slower too.
        {"a step running at half the pace before", inStep(0.5, 100.0), 100.0 + 30.0 * 141.9 / 45.95, 6.0},
        // The whole step (50 s of the plan) in 40 s after 40.2 s for the plan's first 20.
        {"a step at its end: the steps after it", inStep(1.0, 40.0), 30.0 * 81.9 / 70.95, 1e-9},
        // A step of 4 s at the run's end whose first lump came after 3.5 s: near its plan, not
        // the 90 s its first twenty-fifth would say.
        {"a short step that reports late", shortStep, 10.0 + 6.0, 4.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(remainingSeconds(c.pace), c.seconds, c.within) << c.what;
}

// A plan whose seconds are three times too many or too few (a quiet many-core machine, a busy
// one) for the steps of six views of 17 MP on fifteen threads: at a tenth, a quarter and half of
// the run the estimate holds within a quarter of the time left, each step met where the run
// really stands. The plan's own guesses weighed as seconds of its pace held a short run on a
// fast machine near the plan.
TEST(BatchProgressJson, APlanThreeTimesOffLearnsTheRunsPaceFromItsFirstTenth)
{
    const std::vector<std::string> stages = {"load", "align", "render", "write"};
    const StageShares plan =
        planShares(stages, {.views = 6, .inputPixels = 6 * 17.28e6, .threads = 15, .processors = 15});
    ASSERT_GT(plan.cost, 0.0);
    for (const double speed : {3.0, 1.0 / 3.0})
        for (const double part : {0.1, 0.25, 0.5}) {
            // Each planned second takes `speed` seconds of the clock, every step alike.
            const double wall = speed * plan.cost;
            RunPace p;
            p.plannedSeconds = plan.cost;
            p.elapsed = part * wall;
            p.whole = part;
            p.inStep = true;
            double start = 0.0;
            for (const double share : plan.shares) {
                if (part < start + share) {
                    p.stepStart = start;
                    p.stepShare = share;
                    p.stepDone = (part - start) / share;
                    p.stepBegan = start * wall;
                    break;
                }
                start += share;
            }
            const double left = wall - p.elapsed;
            EXPECT_NEAR(remainingSeconds(p), left, 0.25 * left) << "speed " << speed << ", at " << part;
        }
}

// The last tenth of a run whose blend swaps (six views of 17 MP at --memory 256M on four
// processors, its steps as its stage log timed them): the blend's end at its own pace, and the
// writing after it, which reads the swapped result back once in order, near the unbounded
// writing's time. Its plan counted the swap at twice that, and the estimate at nine tenths of the
// run was half again the time left.
TEST(BatchProgressJson, ASwappingRunsWritingIsPlannedNearItsTime)
{
    const std::vector<std::string> stages = {"load", "align", "render", "write"};
    const JobWork work{.views = 6, .inputPixels = 6 * 17.28e6, .memoryBytes = 256.0 * (1 << 20), .threads = 4,
                       .processors = 4};
    const StageShares plan = planShares(stages, work);
    ASSERT_EQ(plan.shares.size(), 4u);
    JobWork unbounded = work;
    unbounded.memoryBytes = 0;
    const StageShares free = planShares(stages, unbounded);
    const double writing = plan.cost * plan.shares[3], unboundedWriting = free.cost * free.shares[3];
    EXPECT_LT(writing, 1.4 * unboundedWriting);
    // The measured seconds: the load and the alignment 1.9, the render 16.5, the writing 0.6.
    const double alignEnd = 1.9, renderEnd = 18.4, wall = 19.0;
    for (const double part : {0.5, 0.9}) {
        RunPace p;
        p.plannedSeconds = plan.cost;
        p.elapsed = part * wall;
        p.inStep = true;
        p.stepStart = plan.shares[0] + plan.shares[1];
        p.stepShare = plan.shares[2];
        p.stepDone = (p.elapsed - alignEnd) / (renderEnd - alignEnd);
        p.stepBegan = alignEnd;
        p.firstBegan = 0.0;
        p.whole = p.stepStart + p.stepShare * p.stepDone;
        const double left = wall - p.elapsed;
        EXPECT_NEAR(remainingSeconds(p), left, 0.25 * left) << "at " << part;
    }
}

// The share each step gets follows the threads the run gets: the alignment of forty small views,
// nearly all of it shared out, weighs less against the registration on fifteen threads than on
// one, and a busy machine (load 30 on 15 processors) leaves the run fewer of them. Without an
// alignment a large set's load still has a share of its own.
TEST(BatchProgressJson, TheStepsSharesFollowTheThreadsTheRunGets)
{
    EXPECT_DOUBLE_EQ(threadsGot({.threads = 15, .processors = 15}), 15.0);
    EXPECT_DOUBLE_EQ(threadsGot({.threads = 15, .processors = 15, .otherLoad = 30}), 5.0);
    EXPECT_DOUBLE_EQ(threadsGot({.threads = 64, .processors = 4}), 4.0);
    const std::vector<std::string> stages = {"load", "align", "render", "write"};
    const JobWork small{.views = 40, .inputPixels = 40 * 0.3e6};
    JobWork quiet = small, busy = small, one = small;
    quiet.threads = busy.threads = 15;
    quiet.processors = busy.processors = one.processors = 15;
    busy.otherLoad = 30;
    one.threads = 1;
    // The registration's part of the alignment (the fifth): nearly all of it on one thread.
    const double onOne = planShares(stages, one).alignParts[4];
    const double onBusy = planShares(stages, busy).alignParts[4];
    const double onQuiet = planShares(stages, quiet).alignParts[4];
    EXPECT_LT(onOne, onBusy);
    EXPECT_LT(onBusy, onQuiet);
    EXPECT_LT(planShares(stages, quiet).cost, planShares(stages, one).cost / 3);

    const StageShares placed =
        planShares({"load", "render", "write"}, {.views = 6, .inputPixels = 6 * 17.28e6});
    for (const double share : placed.shares) EXPECT_GT(share, 0.0);
}

} // namespace
