#include "ui/dialogs/editing/CallbackPreview.h"
#include "ui/dialogs/editing/CallbackPreviewThread.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The callback is a plain function, so its record lives here; the worker writes it, the test reads
// it after the worker has finished a pass (the queued signal orders the two).
struct RowLog
{
    std::mutex lock;
    std::vector<int> rows;
    std::function<void(int)> hook; // runs on the worker after a row is logged
};
RowLog* rowLog = nullptr;

int logRow(int row, std::uint32_t* pixels)
{
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> guard(rowLog->lock);
        rowLog->rows.push_back(row);
        hook = rowLog->hook;
    }
    // Filling the row shows any use of a freed image to AddressSanitizer.
    for (int x = 0; x < 4; ++x) pixels[x] = 0x00102030u + std::uint32_t(row);
    if (hook) hook(row);
    return 0;
}

class CallbackPreviewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        rowLog = &log;
        CallbackPreviewThread::setResumeRow(0);
        preview = std::make_unique<CallbackPreview>();
        preview->resize(4, 6);
        preview->setRowCallback(logRow);
    }
    void TearDown() override
    {
        preview.reset();
        rowLog = nullptr;
    }
    std::vector<int> takeRows()
    {
        std::lock_guard<std::mutex> guard(log.lock);
        return std::exchange(log.rows, {});
    }

    RowLog log;
    std::unique_ptr<CallbackPreview> preview;
};

TEST_F(CallbackPreviewTest, PassRendersRowZeroThenEveryRowAndResetsTheResumeRow)
{
    QSignalSpy rendered(preview.get(), &CallbackPreview::rendered);
    preview->restart(); // not started yet: nothing
    ASSERT_FALSE(preview->worker()->isRunning());

    preview->startPreview();
    ASSERT_TRUE(rendered.wait(10000));
    EXPECT_EQ(takeRows(), (std::vector<int>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(CallbackPreviewThread::resumeRow(), 0);
    EXPECT_EQ(preview->snapshot().pixel(0, 3), 0xFF102033u);

    preview->stopPreview();
    preview->restart(); // after a hide: nothing
    EXPECT_FALSE(preview->worker()->isRunning());
}

TEST_F(CallbackPreviewTest, RestartsDuringAPassGiveOnePassResumingWhereTheOldOneStopped)
{
    QSignalSpy rendered(preview.get(), &CallbackPreview::rendered);
    std::atomic<bool> once{false};
    log.hook = [&](int row) {
        if (row == 3 && !once.exchange(true)) {
            preview->restart();
            preview->restart();
        }
    };
    preview->startPreview();
    // The abandoned pass still reports, so its partly renewed image is shown; then the new one.
    while (rendered.count() < 2) ASSERT_TRUE(rendered.wait(10000));
    EXPECT_EQ(takeRows(), (std::vector<int>{0, 0, 1, 2, 3, /* new pass */ 0, 3, 4, 5, 0, 1, 2}));
    EXPECT_EQ(CallbackPreviewThread::resumeRow(), 0);
}

TEST_F(CallbackPreviewTest, ResizeBetweenPassesGivesANewImageAndZeroHeightRendersNothing)
{
    QSignalSpy rendered(preview.get(), &CallbackPreview::rendered);
    preview->startPreview();
    ASSERT_TRUE(rendered.wait(10000));
    takeRows();

    preview->resize(7, 2);
    preview->restart();
    ASSERT_TRUE(rendered.wait(10000));
    EXPECT_EQ(takeRows(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(preview->snapshot().size(), QSize(7, 2));

    preview->resize(7, 0);
    preview->restart();
    ASSERT_TRUE(rendered.wait(10000));
    EXPECT_TRUE(takeRows().empty());
}

TEST_F(CallbackPreviewTest, DestroyingTheWidgetMidPassStopsAfterTheRowInProgress)
{
    preview->resize(4, 50);
    QSignalSpy rendered(preview.get(), &CallbackPreview::rendered);
    std::mutex gate;
    std::condition_variable changed;
    bool reached = false;
    CallbackPreviewThread* worker = preview->worker();
    // The worker holds row 10 until the widget's destructor has asked it to stop.
    log.hook = [&](int row) {
        if (row != 10) return;
        {
            std::lock_guard<std::mutex> guard(gate);
            reached = true;
        }
        changed.notify_all();
        while (!worker->isStopRequested()) std::this_thread::yield();
    };
    preview->startPreview();
    {
        std::unique_lock<std::mutex> guard(gate);
        changed.wait(guard, [&] { return reached; });
    }
    preview.reset();
    EXPECT_EQ(takeRows(), (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(rendered.count(), 0);
}

} // namespace
