#include "ui/document/DocumentHistory.h"

#include "engine/view/HistoryState.h"
#include "engine/view/PanoDocument.h"

void HistoryStep::undo()
{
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
    apply(true);
    if (history) history->stepApplied();
}

ProjectStateStep::ProjectStateStep(const QString& name, std::function<norv::PanoDocument*()> document,
                                   std::shared_ptr<norv::HistoryState> before,
                                   std::shared_ptr<norv::HistoryState> after)
    : HistoryStep(name), document(std::move(document)), before(std::move(before)), after(std::move(after))
{
}

void ProjectStateStep::apply(bool forward)
{
    if (norv::PanoDocument* d = document()) norv::applyHistoryState(forward ? *after : *before, *d);
}

DocumentHistory::DocumentHistory(std::function<norv::PanoDocument*()> document, std::function<void()> afterApply)
    : document(std::move(document)), afterApply(std::move(afterApply))
{
    stack.setUndoLimit(stepLimit);
    connect(&stack, &QUndoStack::indexChanged, this, [this] {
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
    norv::PanoDocument* d = applying ? nullptr : document();
    if (!d) return false;
    std::shared_ptr<norv::HistoryState> now = norv::captureHistoryState(*d);
    if (!now) return false;
    if (!current) {
        current = std::move(now);
        return false;
    }
    if (now->sameProject(*current)) return false;
    // The bound drops the oldest step; the menu tells the user so.
    if (stack.count() == stepLimit && stack.index() == stack.count()) ++dropped;
    auto* step = new ProjectStateStep(name, document, current, now);
    step->history = this;
    current = std::move(now);
    stack.push(step);
    return true;
}

void DocumentHistory::push(HistoryStep* step, const QString& pendingName)
{
    record(pendingName);
    if (stack.count() == stepLimit && stack.index() == stack.count()) ++dropped;
    step->history = this;
    stack.push(step);
}

void DocumentHistory::reset()
{
    stack.clear();
    dropped = 0;
    current.reset();
    if (norv::PanoDocument* d = document()) current = norv::captureHistoryState(*d);
    stack.setClean();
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
    if (norv::PanoDocument* d = document()) current = norv::captureHistoryState(*d);
    if (afterApply) afterApply();
    applying = false;
}

void DocumentHistory::followCleanState()
{
    norv::PanoDocument* d = document();
    // A step beyond the bound that held the saved state makes the stack never clean again.
    if (d) d->projectState.modified = !stack.isClean();
}
