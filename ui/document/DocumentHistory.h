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
namespace QMRenderer {
class StreamImage;
}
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
    // Records what opening the tool of edit mode `mode` changed (a rendered result it dropped
    // once the user agreed) as a step that the tool's Ok or "Fertig!" joins when it comes next:
    // opening a tool and confirming it is one action. Without a session of `mode` begun by the
    // command, the session starts here.
    void recordOpening(const QString& name, int mode);
    // A tool of edit mode `mode` is being opened: records the edits made before under
    // `pendingName`, then starts the tool's session, which what opening it drops belongs to.
    void beginSession(const QString& pendingName, int mode);
    // The tool was left without being confirmed: its steps stay as they were taken.
    void leaveSession() { sessionMode = -1; }
    // The tool of edit mode `mode` was confirmed (its Ok or "Fertig!", and what that ran, all
    // recorded): every step taken since it opened becomes one, named as the last of them. While
    // the panel is open Ctrl+Z still takes back one edit at a time; once confirmed, the tool is
    // one action. Does nothing without an open session of `mode`, or where a step of the session
    // keeps only what it recorded itself (a mask stroke) instead of the project's states.
    void endSession(int mode);
    // Records pending edits under `pendingName`, then adds `step` (its change already made).
    void push(HistoryStep* step, const QString& pendingName);
    // Records an edit made in the images' pixels, which the project's state does not hold, as one
    // step named `name`: `pixels` makes the pixel change again (true) or takes it back (false),
    // from what it kept of the edit, before the project's state goes back in place. Call record()
    // before the edit, so that the step starts where it began. When the project cannot be
    // described the steps before can no longer be put back over the change: they are forgotten.
    void recordPixelEdit(const QString& name, std::function<void(bool forward)> pixels);
    // Lets go of every step and state (and the images they hold) before the document goes.
    void release();
    // Forgets every step and takes the project as it stands as the saved start (a new or opened
    // project, a document made anew).
    void reset();
    // Forgets every step after a change the history cannot take back (one made in the images'
    // pixels); the changed state stays as it is.
    void forgetSteps();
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

    // One step for everything a command changes while it lives (an engine run, an editor with the
    // alignment after it), whatever the command records on the way while it repaints the window.
    // The edits made before it are recorded first under `pendingName`; its own are recorded as
    // `name` when it ends. Batches nest: the outermost one records.
    class Batch
    {
    public:
        Batch(DocumentHistory* history, const QString& pendingName, const QString& name);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // The step the batch records makes its change again through `redo` (true) when the
        // project state alone cannot (a stitch whose warped overlaps an undo dropped).
        void setRedo(std::function<void(bool forward)> redo) { pixels = std::move(redo); }
        // The batch ends the tool of edit mode `mode` (its Ok or "Fertig!"): its step joins the
        // step that opened the tool when that is the last one.
        void joinOpening(int mode) { openedMode = mode; }

    private:
        DocumentHistory* history;
        QString name;
        std::function<void(bool forward)> pixels;
        int openedMode = -1;
    };

Q_SIGNALS:
    void changed();

private:
    friend class HistoryStep;
    void stepApplied();
    void followCleanState();
    bool take(const QString& name, std::function<void(bool forward)> pixels, int joinedMode = -1);
    // Before a step goes onto the stack: the bound drops the oldest one (the menu tells the user
    // so), and the indices of the steps after it move down by one.
    void beforePush();

    QUndoStack stack;
    std::function<norv::PanoDocument*()> document;
    std::function<void()> afterApply;
    std::shared_ptr<norv::HistoryState> current;
    int dropped = 0;
    bool applying = false;
    int batches = 0;
    // The open tool's session: its edit mode (-1 without one) and the index of its first step.
    int sessionMode = -1;
    int sessionStart = 0;
    // Set while the session's steps are stepped over to be joined: nothing in the project changes.
    bool joining = false;
    // What the inner batches of the running outermost one make again (their setRedo), in order.
    std::function<void(bool forward)> innerPixels;
};

// The step that puts a whole project state back: before and after an edit. A step that leaves
// the document's result behind (a render undone, a tool's drop redone) keeps that result, moved
// out of the panorama and never copied, so that the way back has it again; a state whose result
// is gone otherwise gets it rendered again. An edit of the images' pixels brings its `pixels` to
// redo or undo the change in the pixels first.
class ProjectStateStep : public HistoryStep
{
public:
    ProjectStateStep(const QString& name, std::function<norv::PanoDocument*()> document,
                     std::shared_ptr<norv::HistoryState> before, std::shared_ptr<norv::HistoryState> after,
                     std::function<void(bool forward)> pixels = {});
    ~ProjectStateStep() override;

    // A tool's opening step and its Ok or "Fertig!" step share an id, and the stack merges them.
    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;

protected:
    void apply(bool forward) override;

private:
    friend class DocumentHistory;
    std::function<norv::PanoDocument*()> document;
    std::shared_ptr<norv::HistoryState> before, after;
    std::function<void(bool forward)> pixels;
    std::unique_ptr<norv::QMRenderer::StreamImage> parkedResult;
    int openedMode = -1; // the edit mode whose tool this step opened, waiting for its Ok
    int joinedMode = -1; // the edit mode whose tool this step ends
};
