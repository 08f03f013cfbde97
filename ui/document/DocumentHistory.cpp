#include "ui/document/DocumentHistory.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/HistoryState.h"
#include "engine/view/PanoDocument.h"
#include "ui/shell/ProgressDialog.h"

#include <algorithm>
#include <vector>

void HistoryStep::undo()
{
    // Stepped over to be joined with its neighbours: the project already stands where it ends.
    if (history && history->joining) return;
    // A step that runs the engine (a stitch made again) shows progress, and the window's updates
    // then must not take the half-made project as an edit of its own.
    if (history) history->applying = true;
    apply(false);
    if (history) history->stepApplied();
}

void HistoryStep::redo()
{
    // The change was made before the step reached the stack.
    if (!pushed) {
        pushed = true;
        return;
    }
    if (history) history->applying = true;
    apply(true);
    if (history) history->stepApplied();
}

ProjectStateStep::ProjectStateStep(const QString& name, std::function<norv::PanoDocument*()> document,
                                   std::shared_ptr<norv::HistoryState> before,
                                   std::shared_ptr<norv::HistoryState> after, std::function<void(bool)> pixels)
    : HistoryStep(name), document(std::move(document)), before(std::move(before)), after(std::move(after)),
      pixels(std::move(pixels))
{
}

ProjectStateStep::~ProjectStateStep() = default;

namespace {

// The ids of the steps that open and end a tool; other steps never merge (-1).
constexpr int toolStepId = 0x7000;

// `first` then `second` forwards, the other way round backwards.
std::function<void(bool)> bothInOrder(std::function<void(bool)> first, std::function<void(bool)> second)
{
    if (!first) return second;
    if (!second) return first;
    return [first = std::move(first), second = std::move(second)](bool forward) {
        if (forward) {
            first(true);
            second(true);
        } else {
            second(false);
            first(false);
        }
    };
}

} // namespace

int ProjectStateStep::id() const
{
    if (openedMode >= 0) return toolStepId + openedMode;
    if (joinedMode >= 0) return toolStepId + joinedMode;
    return -1;
}

bool ProjectStateStep::mergeWith(const QUndoCommand* other)
{
    const auto* ending = dynamic_cast<const ProjectStateStep*>(other);
    if (openedMode < 0 || !ending || ending->joinedMode != openedMode) return false;
    after = ending->after;
    pixels = bothInOrder(std::move(pixels), ending->pixels);
    setText(ending->text());
    openedMode = -1;
    return true;
}

void ProjectStateStep::apply(bool forward)
{
    norv::PanoDocument* d = document();
    if (!d || !d->panorama) return;
    norv::HistoryState& from = forward ? *before : *after;
    norv::HistoryState& to = forward ? *after : *before;
    // A result the step leaves behind (a render undone, a tool's drop made again) waits here for
    // the way back, moved and never copied.
    auto& result = d->panorama->resultImage;
    std::unique_ptr<norv::QMRenderer::StreamImage> leaving;
    if (result && from.result == result.get() && to.result != result.get()) leaving = std::move(result);
    if (!result && parkedResult && to.result == parkedResult.get()) result = std::move(parkedResult);
    if (leaving) parkedResult = std::move(leaving);
    if (pixels) pixels(forward);
    norv::applyHistoryState(to, *d);
    // A result that went outside the history (a tool dropped it once the user agreed) is
    // rendered again, as opening the project saved in that state would render it.
    if (to.result && !result && to.projectState.stage >= 12) {
        progressBegin(0);
        if (!norv::remakeHistoryResult(to, *d)) norv::logPrintf("history: the result could not be rendered again");
        progressEnd();
    }
}

DocumentHistory::DocumentHistory(std::function<norv::PanoDocument*()> document, std::function<void()> afterApply)
    : document(std::move(document)), afterApply(std::move(afterApply))
{
    stack.setUndoLimit(stepLimit);
    connect(&stack, &QUndoStack::indexChanged, this, [this] {
        // Ctrl+Z inside the open tool can reach back before it opened; the session then starts
        // at the step the user stands on.
        if (!joining) sessionStart = std::min(sessionStart, stack.index());
        followCleanState();
        Q_EMIT changed();
    });
}

DocumentHistory::~DocumentHistory()
{
    // The steps hold image entries of the document, which still exists here.
    stack.clear();
}

bool DocumentHistory::record(const QString& name)
{
    return take(name, {});
}

void DocumentHistory::recordOpening(const QString& name, int mode)
{
    if (applying || batches > 0) return;
    if (sessionMode != mode) {
        sessionMode = mode;
        sessionStart = stack.index();
    }
    if (!take(name, {})) return;
    if (auto* step = dynamic_cast<ProjectStateStep*>(const_cast<QUndoCommand*>(stack.command(stack.index() - 1))))
        step->openedMode = mode;
}

bool DocumentHistory::take(const QString& name, std::function<void(bool)> pixels, int joinedMode)
{
    norv::PanoDocument* d = applying || batches > 0 ? nullptr : document();
    if (!d) return false;
    std::shared_ptr<norv::HistoryState> now = norv::captureHistoryState(*d, current.get());
    if (!now) return false;
    if (!current) {
        current = std::move(now);
        return false;
    }
    if (now->sameProject(*current)) return false;
    beforePush();
    auto* step = new ProjectStateStep(name, document, current, now, std::move(pixels));
    step->history = this;
    step->joinedMode = joinedMode;
    current = std::move(now);
    stack.push(step);
    return true;
}

void DocumentHistory::push(HistoryStep* step, const QString& pendingName)
{
    record(pendingName);
    beforePush();
    step->history = this;
    stack.push(step);
}

void DocumentHistory::recordPixelEdit(const QString& name, std::function<void(bool)> pixels)
{
    norv::PanoDocument* d = applying || batches > 0 ? nullptr : document();
    std::shared_ptr<norv::HistoryState> now = d && current ? norv::captureHistoryState(*d, current.get()) : nullptr;
    if (!now) {
        forgetSteps();
        return;
    }
    beforePush();
    auto* step = new ProjectStateStep(name, document, current, now, std::move(pixels));
    step->history = this;
    current = std::move(now);
    stack.push(step);
}

void DocumentHistory::beforePush()
{
    if (stack.count() < stepLimit || stack.index() != stack.count()) return;
    ++dropped;
    sessionStart = std::max(sessionStart - 1, 0);
}

void DocumentHistory::beginSession(const QString& pendingName, int mode)
{
    if (applying || batches > 0) return;
    record(pendingName);
    sessionMode = mode;
    sessionStart = stack.index();
}

void DocumentHistory::endSession(int mode)
{
    if (mode < 0 || mode != sessionMode) return;
    sessionMode = -1;
    const int start = std::clamp(sessionStart, 0, stack.index()), end = stack.index();
    if (applying || batches > 0 || end - start < 2) return;
    std::vector<ProjectStateStep*> steps;
    for (int i = start; i < end; ++i) {
        auto* step = dynamic_cast<ProjectStateStep*>(const_cast<QUndoCommand*>(stack.command(i)));
        if (!step) return;
        steps.push_back(step);
    }
    std::function<void(bool)> pixels;
    for (const ProjectStateStep* step : steps) pixels = bothInOrder(std::move(pixels), step->pixels);
    auto* joined = new ProjectStateStep(steps.back()->text(), document, steps.front()->before, steps.back()->after,
                                        std::move(pixels));
    joined->history = this;
    // A result one of the steps keeps for the way back (a render its forward step dropped) is
    // needed by the joined step only where it stands at either end.
    for (ProjectStateStep* step : steps)
        if (step->parkedResult && !joined->parkedResult &&
            (step->parkedResult.get() == joined->before->result || step->parkedResult.get() == joined->after->result))
            joined->parkedResult = std::move(step->parkedResult);
    const bool savedAtEnd = stack.cleanIndex() == end;
    // What the window does on the stack's signals meanwhile records nothing: the project stays.
    joining = applying = true;
    stack.setIndex(start);
    stack.push(joined); // deletes the steps it joins
    if (savedAtEnd) stack.setClean();
    joining = applying = false;
    followCleanState();
    Q_EMIT changed();
}

void DocumentHistory::release()
{
    sessionMode = -1;
    stack.clear();
    current.reset();
    dropped = 0;
}

void DocumentHistory::reset()
{
    sessionMode = -1;
    stack.clear();
    dropped = 0;
    current.reset();
    if (norv::PanoDocument* d = document()) current = norv::captureHistoryState(*d);
    stack.setClean();
    Q_EMIT changed();
}

void DocumentHistory::forgetSteps()
{
    norv::PanoDocument* d = document();
    const bool wasChanged = d && d->projectState.modified;
    sessionMode = -1;
    stack.clear();
    dropped = 0;
    current.reset();
    if (d) current = norv::captureHistoryState(*d);
    // A cleared stack counts as clean; a changed project must keep something to save.
    if (wasChanged) stack.resetClean();
    if (d) d->projectState.modified = wasChanged;
    Q_EMIT changed();
}

void DocumentHistory::markSaved(const QString& pendingName)
{
    record(pendingName);
    stack.setClean();
    Q_EMIT changed();
}

void DocumentHistory::undo(const QString& pendingName)
{
    // An edit not yet recorded becomes the step that is undone, so nothing is lost.
    record(pendingName);
    if (stack.canUndo()) stack.undo();
}

void DocumentHistory::redo()
{
    if (stack.canRedo()) stack.redo();
}

void DocumentHistory::stepApplied()
{
    applying = true;
    // What the window does on its refresh (an open panel showing the values again, a view made
    // anew) belongs to the state the step put back, not to a new step.
    if (afterApply) afterApply();
    if (norv::PanoDocument* d = document()) current = norv::captureHistoryState(*d, current.get());
    applying = false;
}

void DocumentHistory::followCleanState()
{
    norv::PanoDocument* d = document();
    // A step beyond the bound that held the saved state makes the stack never clean again.
    if (d) d->projectState.modified = !stack.isClean();
}

DocumentHistory::Batch::Batch(DocumentHistory* history, const QString& pendingName, const QString& name)
    : history(history), name(name)
{
    if (!history) return;
    // Without a name the edits made before belong to the batch's step.
    if (!pendingName.isNull()) history->record(pendingName);
    ++history->batches;
}

DocumentHistory::Batch::~Batch()
{
    if (!history) return;
    --history->batches;
    // An inner batch's change becomes part of the outermost one's step, with what makes it again.
    std::function<void(bool)> all = bothInOrder(std::move(history->innerPixels), std::move(pixels));
    history->innerPixels = {};
    if (history->batches > 0) {
        history->innerPixels = std::move(all);
        return;
    }
    history->take(name, std::move(all), openedMode);
}
