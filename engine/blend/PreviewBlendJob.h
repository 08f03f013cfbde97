#pragma once

// The background preview of a document's views: a request is blended at a coarse pyramid level
// into an 8-bit display image, then refined one level after another on poolRender until full
// detail is shown. Every change of the project first stops the job (cancelAndWait). All state is
// per job, so two open documents preview independently; a final render of any document holds
// every preview back.

#include "engine/blend/BlendTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace norv {
class tbaseImageData;
}

namespace norv::QMRenderer {

enum previewFinishStatus : int
{
    previewUpdated = 0,     // the display image was updated
    previewNotRendered = 1, // refused (final render, a step running) or cancelled
    previewMismatch = 2     // the display image did not fit the blender's output
};

struct PreviewRequest
{
    bool empty = true;
    // How much is redone: <= 0 new blender, contexts and blend; 1 new contexts and blend; 2 and
    // 3, 4 blend; 5 blend again unless level 0 is shown, else convert again.
    int kind = 0;
    int width = 0;
    int height = 0;
    ProjectedExtent extent;
    int blendKind = 8;
    const ColourContext* colourContext = nullptr;
    int level = 0; // pyramid level the images are blended at
};

// One blend of a request into a display image (8-bit RGBA of the request's size). `abort` is
// polled between stages and by the blender's cancel callback. Returns a previewFinishStatus.
class PreviewStep
{
public:
    virtual ~PreviewStep() = default;
    virtual int render(const PreviewRequest& request, int kind, int level, tbaseImageData& image,
                       const std::atomic<int>& abort) = 0;
};

// Marks a final render for the lifetime of the scope: every preview of every document is
// refused meanwhile (they would compete for the pools and the memory budget).
class FinalRenderScope
{
public:
    FinalRenderScope();
    ~FinalRenderScope();
    FinalRenderScope(const FinalRenderScope&) = delete;
    FinalRenderScope& operator=(const FinalRenderScope&) = delete;
    static bool anyRunning();
};

class PreviewBlendJob
{
public:
    using Notify = std::function<void(previewFinishStatus)>;

    // `finalRenderFlag` is the project's own flag (may be null); `notify` runs on the render
    // pool's worker after a background render. Every document's job shares the render pool
    // (poolRender): a cancellation drops the renders any of them queued.
    PreviewBlendJob(PreviewStep& step, const std::atomic<bool>* finalRenderFlag, Notify notify,
                    ThreadPool& renderPool = poolRender);
    ~PreviewBlendJob();
    PreviewBlendJob(const PreviewBlendJob&) = delete;
    PreviewBlendJob& operator=(const PreviewBlendJob&) = delete;

    // From the GUI thread: replaces the pending request, renders it at once when nothing is in
    // progress, waits for the render worker and returns the last status. A size of 0 or less is
    // refused with previewMismatch.
    int request(int kind, int width, int height, const ProjectedExtent& extent, int blendKind,
                const ColourContext* colourContext);
    // Starts the pending request, or the shown one a level finer, unless a render runs.
    void startNext(bool synchronous);
    // Stops the job: queued renders are dropped, a running one is aborted and waited for. A
    // second caller waits until the first cancellation is complete. Never from a pool worker
    // (it waits for the pools). Returns the previous abort value.
    int cancelAndWait();

    // The shown result, read under the lock: copies the display image's pixels and request.
    bool copyShown(PreviewRequest& request, std::function<void(const tbaseImageData&)> reader) const;

    std::atomic<int> level{3};
    std::atomic<int> lastStatus{0};
    std::atomic<int> shownLevel{-1};
    // The last render durations in milliseconds (measured, logged; not fed back into `level`).
    std::deque<double> renderTimes;

private:
    struct QueuedRender;
    bool render(int kind, tbaseImageData* image, const PreviewRequest& request, int level, bool synchronous);
    int renderStep(int kind, tbaseImageData& image, const PreviewRequest& request, double& time, int level);
    void onFinished(int status, int level, double time, bool synchronous);
    // A render that will never call onFinished (dropped from the queue, refused) gives back
    // the in-progress state, so the next request can start.
    void releaseInProgress();
    bool finalRenderRunning() const;

    PreviewStep& step;
    ThreadPool& renderPool;
    const std::atomic<bool>* finalRenderFlag;
    Notify notify;
    std::atomic<int> abort{0};
    std::atomic<bool> stepRunning{false};
    int lastPixelCount = 0;

    mutable std::mutex mutex; // requests, display images
    PreviewRequest pending, inProgress, shown;
    std::unique_ptr<tbaseImageData> inProgressImage, shownImage;
    std::deque<std::unique_ptr<tbaseImageData>> freeImages;

    std::mutex cancelMutex;
    std::condition_variable cancelDone;
    bool cancelling = false; // guarded by cancelMutex
};

} // namespace norv::QMRenderer
