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

} // namespace
