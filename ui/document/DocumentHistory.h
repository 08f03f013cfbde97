#pragma once

#include <QObject>
#include <QString>
#include <QUndoCommand>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace norv {
class HistoryState;
class PanoDocument;
} // namespace norv

class DocumentHistory;

// One step of a document's history. The history has already made the change when it takes the
// step, so the first redo the stack runs on push is skipped; every later undo and redo calls
// apply(). Subclasses (a mask stroke's changed pixels, for instance) restore only what they
// recorded and leave the rest of the project alone.
class HistoryStep : public QUndoCommand
{
public:
    explicit HistoryStep(const QString& name) : QUndoCommand(name) {}
    void undo() final;
    void redo() final;

protected:
    // forward true: the state after the step; false: before it.
    virtual void apply(bool forward) = 0;

private:
    friend class DocumentHistory;
    DocumentHistory* history = nullptr;
    bool pushed = false;
};

// The undo history of one document window: its steps, the last 100 of them, with the window's
// changed state following the step the project was saved at. A step is recorded by record() after
// an edit (the project now and as the last step left it), or handed in whole by push(). Owned by
// the document window; GUI thread only.
class DocumentHistory : public QObject
{
    Q_OBJECT

public:
    static constexpr int stepLimit = 100;

    // `document` gives the window's current document (it may be replaced); `afterApply` brings the
    // window up to date after an undo or redo has changed the project.
    DocumentHistory(std::function<norv::PanoDocument*()> document, std::function<void()> afterApply);
    ~DocumentHistory() override;

    // Records what the project changed since the last step as one step named `name` (German, as
    // the menu shows it). Returns false and adds nothing when nothing changed, when the project
    // cannot be described, or while an undo or redo runs. The first call only takes the project
    // as the history's start.
    bool record(const QString& name);
    // Records pending edits under `pendingName`, then adds `step` (its change already made).
    void push(HistoryStep* step, const QString& pendingName);
    // Forgets every step and takes the project as it stands as the saved start (a new or opened
    // project, a document made anew).
    void reset();
    // The project was saved as it stands now: undoing back to here leaves nothing to save.
    void markSaved(const QString& pendingName);

    void undo(const QString& pendingName);
    void redo();
    bool canUndo() const { return stack.canUndo(); }
    bool canRedo() const { return stack.canRedo(); }
    QString undoName() const { return stack.undoText(); }
    QString redoName() const { return stack.redoText(); }
    // How many of the oldest steps the bound has dropped since the last reset.
    int droppedSteps() const { return dropped; }
    int stepCount() const { return stack.count(); }
    bool isClean() const { return stack.isClean(); }

Q_SIGNALS:
    void changed();

private:
    friend class HistoryStep;
    void stepApplied();
    void followCleanState();

    QUndoStack stack;
    std::function<norv::PanoDocument*()> document;
    std::function<void()> afterApply;
    std::shared_ptr<norv::HistoryState> current;
    int dropped = 0;
    bool applying = false;
};

// The step that puts a whole project state back: before and after an edit.
class ProjectStateStep : public HistoryStep
{
public:
    ProjectStateStep(const QString& name, std::function<norv::PanoDocument*()> document,
                     std::shared_ptr<norv::HistoryState> before, std::shared_ptr<norv::HistoryState> after);

protected:
    void apply(bool forward) override;

private:
    std::function<norv::PanoDocument*()> document;
    std::shared_ptr<norv::HistoryState> before, after;
};
