/*
 * Renders previews one at a time and moves their display images through a small cycle. request()
 * stops what runs, stores the new request and has startNext() take it; startNext() picks an image,
 * render() does the work at once or queues it, renderStep() calls the step, and onFinished() makes
 * the image the shown one or keeps it for reuse. A non-null inProgressImage means busy, so a
 * render that ends in any way has to clear it, through onFinished() or releaseInProgress().
 * `mutex` guards requests and images, cancelMutex only the cancellation, and neither is held while
 * a pool is waited on.
 */
#include "engine/blend/PreviewBlendJob.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <chrono>
#include <exception>

namespace norv::QMRenderer {

namespace {

// A count, not a flag: with two final renders at once, previews stay refused until the second
// scope has ended as well.
std::atomic<int> finalRenders{0};

} // namespace

FinalRenderScope::FinalRenderScope() { finalRenders.fetch_add(1); }
FinalRenderScope::~FinalRenderScope() { finalRenders.fetch_sub(1); }
bool FinalRenderScope::anyRunning() { return finalRenders.load() > 0; }

// A render queued on renderPool. If the pool drops it unrun (any job's cancellation drops every
// queued preview), its last copy gives the job's in-progress state back on destruction.
struct PreviewBlendJob::QueuedRender
{
    PreviewBlendJob* job = nullptr;
    int kind = 0;
    tbaseImageData* image = nullptr;
    PreviewRequest request;
    int level = 0;
    bool ran = false;
    // After a run `ran` is true and onFinished() has settled the state; releasing again here could
    // take away the image of a render started since.
    ~QueuedRender()
    {
        if (!ran && job) job->releaseInProgress();
    }
};

PreviewBlendJob::PreviewBlendJob(PreviewStep& step, const std::atomic<bool>* finalRenderFlag, Notify notify,
                                 ThreadPool& renderPool)
    : step(step), renderPool(renderPool), finalRenderFlag(finalRenderFlag), notify(std::move(notify))
{
}

PreviewBlendJob::~PreviewBlendJob()
{
    // Queued tasks hold a bare pointer to this job, so none may outlive it.
    cancelAndWait();
}

bool PreviewBlendJob::finalRenderRunning() const
{
    return (finalRenderFlag && finalRenderFlag->load()) || FinalRenderScope::anyRunning();
}

int PreviewBlendJob::request(int kind, int width, int height, const ProjectedExtent& extent, int blendKind,
                             const ColourContext* colourContext)
{
    if (width <= 0 || height <= 0) {
        lastStatus = previewMismatch;
        return previewMismatch;
    }
    const int pixels = width * height;
    // A larger view starts coarse again: after 100 x 100, a request for 200 x 100 sets level 3,
    // while an equal or smaller one keeps the current level.
    if (pixels > lastPixelCount) level = 3;
    lastPixelCount = pixels;
    const int requestLevel = blendKind == 1 ? 0 : level.load();
    cancelAndWait();
    {
        std::lock_guard lock(mutex);
        pending = PreviewRequest{false, kind, width, height, extent, blendKind, colourContext, requestLevel};
    }
    // Outside the lock: a dropped render gives its state back through the lock.
    renderPool.discardQueued();
    startNext(true);
    renderPool.waitAll();
    return lastStatus.load();
}

void PreviewBlendJob::startNext(bool synchronous)
{
    PreviewRequest request;
    tbaseImageData* image = nullptr;
    int renderLevel = 0;
    {
        std::lock_guard lock(mutex);
        // A render is queued or running; `pending` stays stored for a later call.
        if (inProgressImage) return;
        if (pending.empty) {
            // With nothing asked for, the shown request is repeated one level finer, until level 0
            // is shown. Kind 0 shown at level 3 comes back as kind 3 at level 2, so no new blender
            // is asked for.
            if (shown.empty || shown.level <= 0) return;
            pending = shown;
            pending.level -= 1;
            pending.kind = std::max(pending.kind, 3);
        }
        std::unique_ptr<tbaseImageData> display;
        if (!freeImages.empty()) {
            display = std::move(freeImages.back());
            freeImages.pop_back();
            if (display->width() != pending.width || display->height() != pending.height)
                display->resize(pending.width, pending.height);
        } else {
            display = std::make_unique<tbaseImageData>(pending.width, pending.height, PixelType::Rgba8);
        }
        image = display.get();
        inProgressImage = std::move(display);
        inProgress = pending;
        pending = PreviewRequest{};
        request = inProgress;
        // Kind 5 stays at level 0 when that is shown; otherwise it takes the request's level, and
        // renderStep() turns it into kind 3.
        renderLevel = request.kind == 5 ? (shownLevel.load() != 0 ? request.level : 0) : request.level;
    }
    // Called without the lock, since render() can reach onFinished() or releaseInProgress(), which
    // take it themselves.
    render(request.kind, image, request, renderLevel, synchronous);
}

bool PreviewBlendJob::render(int kind, tbaseImageData* image, const PreviewRequest& request, int renderLevel,
                             bool synchronous)
{
    if (finalRenderRunning()) {
        abort = 0;
        // No QueuedRender exists yet whose destructor would give the state back.
        releaseInProgress();
        return false;
    }
    cancelAndWait();
    abort = 0;
    if (synchronous) {
        double time = -1.0;
        int status = previewNotRendered;
        try {
            status = renderStep(kind, *image, request, time, renderLevel);
        } catch (const std::exception& e) {
            logPrintfAlways("preview render failed: %s", e.what());
        }
        onFinished(status, renderLevel, time, true);
        return true;
    }
    // Made in place: a temporary copy would give the state back when it dies.
    auto queued = std::make_shared<QueuedRender>();
    queued->kind = kind, queued->image = image, queued->request = request, queued->level = renderLevel;
    queued->job = this;
    renderPool.enqueue([queued] {
        queued->ran = true;
        PreviewBlendJob& job = *queued->job;
        double time = -1.0;
        int status = previewNotRendered;
        // Nothing may escape a pool task: a failed preview is a preview not rendered.
        try {
            status = job.renderStep(queued->kind, *queued->image, queued->request, time, queued->level);
        } catch (const std::exception& e) {
            logPrintfAlways("preview render failed: %s", e.what());
        } catch (...) {
            logPrintfAlways("preview render failed");
        }
        job.onFinished(status, queued->level, time, false);
    });
    return true;
}

int PreviewBlendJob::renderStep(int kind, tbaseImageData& image, const PreviewRequest& request, double& time,
                                int renderLevel)
{
    if (finalRenderRunning()) return previewNotRendered;
    // Whoever finds the flag already set leaves without clearing it, as it belongs to the running
    // step. `time` then keeps its -1, which onFinished() does not record.
    if (stepRunning.exchange(true)) return previewNotRendered;
    if (abort.load()) {
        stepRunning = false;
        return previewNotRendered;
    }
    if (kind == 4) kind = 3;
    if (kind == 5 && shownLevel.load() != 0) kind = 3;
    const auto started = std::chrono::steady_clock::now();
    int status = previewNotRendered;
    try {
        status = step.render(request, kind, renderLevel, image, abort);
    } catch (...) {
        stepRunning = false;
        throw;
    }
    // An abort that arrives during the step discards the result even if the step reported success,
    // and shownLevel stays as it was.
    if (abort.load())
        status = previewNotRendered;
    else if (status == previewUpdated)
        shownLevel = renderLevel;
    stepRunning = false;
    time = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    logPrintf("preview level %d: %.1f ms", renderLevel, time);
    return status;
}

void PreviewBlendJob::onFinished(int status, int renderLevel, double time, bool synchronous)
{
    {
        std::lock_guard lock(mutex);
        if (inProgressImage) {
            if (status != previewUpdated) {
                freeImages.push_back(std::move(inProgressImage));
            } else {
                if (shownImage) freeImages.push_back(std::move(shownImage));
                shownImage = std::move(inProgressImage);
                shown = inProgress;
                // The level really rendered, since startNext() counts down from it; for kind 5 it
                // can differ from the request's.
                shown.level = renderLevel;
            }
        }
        if (time > 0 && renderLevel == level && status == previewUpdated) {
            renderTimes.push_back(time);
            if (renderTimes.size() > 5) renderTimes.pop_front();
        }
        inProgressImage.reset();
        inProgress = PreviewRequest{};
    }
    lastStatus = status;
    // Outside the lock, so that the callback may call copyShown(), which takes the same mutex.
    if (!synchronous && notify && status == previewUpdated) notify(previewFinishStatus(status));
}

void PreviewBlendJob::releaseInProgress()
{
    {
        std::lock_guard lock(mutex);
        if (inProgressImage) freeImages.push_back(std::move(inProgressImage));
        inProgress = PreviewRequest{};
    }
    lastStatus = previewNotRendered;
}

int PreviewBlendJob::cancelAndWait()
{
    {
        std::unique_lock lock(cancelMutex);
        if (cancelling) {
            // The project may change only once the running render has stopped.
            cancelDone.wait(lock, [this] { return !cancelling; });
            return 0;
        }
        cancelling = true;
    }
    const int previous = abort.exchange(1);
    auto done = [this] {
        // abort is cleared before `cancelling`: the other way round, the next caller could set
        // abort to 1 and have it wiped by this one.
        abort = 0;
        {
            std::lock_guard lock(cancelMutex);
            cancelling = false;
        }
        cancelDone.notify_all();
    };
    try {
        // Waiting on a pool from one of its own workers would never end: waitAll refuses it.
        poolMain.waitAll();
        poolNested.waitAll();
        // Emptying the queue first leaves only running renders to wait for; dropped ones release
        // their state as they are destroyed.
        renderPool.discardQueued();
        renderPool.waitAll();
    } catch (...) {
        // If a failed wait left `cancelling` set, later callers would sleep for good.
        done();
        throw;
    }
    done();
    return previous;
}

bool PreviewBlendJob::copyShown(PreviewRequest& request, std::function<void(const tbaseImageData&)> reader) const
{
    std::lock_guard lock(mutex);
    if (!shownImage) return false;
    request = shown;
    // The reader must not call back into methods that lock `mutex`, nor keep the reference: once
    // the lock is gone the image may be recycled for another render.
    if (reader) reader(*shownImage);
    return true;
}

} // namespace norv::QMRenderer
