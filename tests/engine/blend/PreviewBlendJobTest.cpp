#include "engine/blend/PreviewBlendJob.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

// A blend stand-in: paints the level (and a document tag) into the display image; can be held
// inside a render until the job aborts it, or made to throw.
class FakeStep : public PreviewStep
{
public:
    explicit FakeStep(int tag = 0) : tag(tag) {}
    int render(const PreviewRequest& request, int kind, int level, tbaseImageData& image,
               const std::atomic<int>& abort) override
    {
        {
            std::lock_guard lock(m);
            calls.push_back({kind, level});
            inside = true;
        }
        changed.notify_all();
        if (hold) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!abort.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fail) throw std::runtime_error("no memory for the levels");
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                PixelRgba8& p = image.rowAs<PixelRgba8>(y)[x];
                p.b = std::uint8_t(level), p.g = std::uint8_t(tag), p.r = std::uint8_t(request.blendKind), p.a = 0;
            }
        {
            std::lock_guard lock(m);
            inside = false;
            ++finished;
        }
        changed.notify_all();
        return previewUpdated;
    }
    struct Call
    {
        int kind, level;
    };
    std::vector<Call> snapshot()
    {
        std::lock_guard lock(m);
        return calls;
    }
    void waitInside()
    {
        std::unique_lock lock(m);
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return inside; });
    }
    int tag;
    std::atomic<bool> hold{false};
    std::atomic<bool> fail{false};
    std::mutex m;
    std::condition_variable changed;
    std::vector<Call> calls;
    bool inside = false;
    int finished = 0;
};

ProjectedExtent view() { return ProjectedExtent{4, PanoExtent{0, 360, -90, 90}}; }

int shownLevelOf(PreviewBlendJob& job)
{
    PreviewRequest r;
    int level = -1;
    job.copyShown(r, [&](const tbaseImageData& image) { level = image.rowAs<PixelRgba8>(0)[0].b; });
    return level;
}

TEST(PreviewBlendJob, RefinesLevelByLevelThenStops)
{
    FakeStep step;
    std::atomic<int> notified{0};
    PreviewBlendJob job(step, nullptr, [&](previewFinishStatus s) {
        EXPECT_EQ(s, previewUpdated);
        notified++;
    });
    EXPECT_EQ(job.request(0, 40, 30, view(), 8, nullptr), previewUpdated);
    EXPECT_EQ(shownLevelOf(job), 3);
    EXPECT_EQ(notified, 0); // synchronous renders do not notify
    for (int expected : {2, 1, 0}) {
        job.startNext(false);
        poolRender.waitAll();
        EXPECT_EQ(shownLevelOf(job), expected);
    }
    job.startNext(false);
    poolRender.waitAll();
    EXPECT_EQ(notified, 3);
    const auto calls = step.snapshot();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].kind, 3); // refinements blend again

    // Kind 5 after a level-0 result only converts again; a larger view starts at level 3 again,
    // blend kind 1 at level 0.
    EXPECT_EQ(job.request(5, 40, 30, view(), 8, nullptr), previewUpdated);
    EXPECT_EQ(step.snapshot().back().kind, 5);
    EXPECT_EQ(step.snapshot().back().level, 0);
    job.level = 1;
    EXPECT_EQ(job.request(2, 50, 30, view(), 8, nullptr), previewUpdated);
    EXPECT_EQ(step.snapshot().back().level, 3);
    EXPECT_EQ(job.request(2, 50, 30, view(), 1, nullptr), previewUpdated);
    EXPECT_EQ(step.snapshot().back().level, 0);
    EXPECT_EQ(job.request(2, 0, 30, view(), 8, nullptr), previewMismatch);
}

TEST(PreviewBlendJob, AnyFinalRenderHoldsEveryPreviewBack)
{
    FakeStep step;
    std::atomic<bool> ownFinalRender{false};
    PreviewBlendJob job(step, &ownFinalRender, {});
    ASSERT_EQ(job.request(0, 20, 10, view(), 8, nullptr), previewUpdated);
    {
        FinalRenderScope otherDocument;
        EXPECT_EQ(job.request(3, 20, 10, view(), 8, nullptr), previewNotRendered);
        job.startNext(false);
        poolRender.waitAll();
    }
    ownFinalRender = true;
    EXPECT_EQ(job.request(3, 20, 10, view(), 8, nullptr), previewNotRendered);
    ownFinalRender = false;
    EXPECT_EQ(shownLevelOf(job), 3); // the shown image stays
    EXPECT_EQ(step.snapshot().size(), 1u);
    // Refused renders gave their state back: the job is not stuck.
    EXPECT_EQ(job.request(3, 20, 10, view(), 8, nullptr), previewUpdated);
}

TEST(PreviewBlendJob, ConcurrentCancelsBothWaitForTheRender)
{
    FakeStep step;
    PreviewBlendJob job(step, nullptr, {});
    ASSERT_EQ(job.request(0, 20, 10, view(), 8, nullptr), previewUpdated);
    step.hold = true;
    job.startNext(false);
    step.waitInside();
    std::atomic<int> returnedWhileInside{0};
    auto cancel = [&] {
        job.cancelAndWait();
        std::lock_guard lock(step.m);
        if (step.inside) returnedWhileInside++;
    };
    std::thread other(cancel);
    cancel();
    other.join();
    EXPECT_EQ(returnedWhileInside, 0);
    EXPECT_EQ(job.lastStatus, previewNotRendered); // aborted
    EXPECT_EQ(shownLevelOf(job), 3);
    step.hold = false;
}

TEST(PreviewBlendJob, FailedRenderAndTwoDocumentsAtOnce)
{
    FakeStep stepA(1), stepB(2);
    PreviewBlendJob a(stepA, nullptr, {}), b(stepB, nullptr, {});
    ASSERT_EQ(a.request(0, 30, 20, view(), 8, nullptr), previewUpdated);
    stepA.fail = true;
    a.startNext(false);
    poolRender.waitAll();
    EXPECT_EQ(a.lastStatus, previewNotRendered);
    stepA.fail = false;

    // Document A refines in the background while document B is asked for new views.
    std::thread refiner([&] {
        for (int i = 0; i < 4; ++i) {
            a.startNext(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.request(0, 24 + i, 16, view(), 8, nullptr), previewUpdated);
    refiner.join();
    poolRender.waitAll();
    PreviewRequest r;
    int tagA = -1, tagB = -1;
    a.copyShown(r, [&](const tbaseImageData& image) { tagA = image.rowAs<PixelRgba8>(0)[0].g; });
    b.copyShown(r, [&](const tbaseImageData& image) { tagB = image.rowAs<PixelRgba8>(0)[0].g; });
    EXPECT_EQ(tagA, 1);
    EXPECT_EQ(tagB, 2);
    EXPECT_EQ(r.width, 27);
}

// A refinement still queued when another document's job cancels is dropped unrun; the job it
// belonged to must not stay "in progress" for ever (its next request would then show nothing).
// The render pool here is never started, so the refinement stays queued until the drop.
TEST(PreviewBlendJob, QueuedRenderDroppedByAnotherJobsCancelFreesItsJob)
{
    ThreadPool idlePool;
    FakeStep stepA(1), stepB(2);
    PreviewBlendJob a(stepA, nullptr, {}, idlePool), b(stepB, nullptr, {}, idlePool);
    ASSERT_EQ(a.request(0, 30, 20, view(), 8, nullptr), previewUpdated);
    a.startNext(false);
    ASSERT_EQ(idlePool.pendingTasks(), 1);
    a.startNext(false); // still in progress: nothing more is queued
    EXPECT_EQ(idlePool.pendingTasks(), 1);

    b.cancelAndWait();
    EXPECT_EQ(idlePool.pendingTasks(), 0);
    EXPECT_EQ(stepA.snapshot().size(), 1u); // the refinement never ran
    EXPECT_EQ(shownLevelOf(a), 3);          // and the shown image stayed

    a.level = 2;
    EXPECT_EQ(a.request(3, 30, 20, view(), 8, nullptr), previewUpdated);
    EXPECT_EQ(shownLevelOf(a), 2);
    a.startNext(false); // and refines again
    EXPECT_EQ(idlePool.pendingTasks(), 1);
    a.cancelAndWait();
}

} // namespace
