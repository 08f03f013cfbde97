#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QString>

#include <memory>

class DocumentList;

namespace norv {
class ImageIoRegistry;
class PanoDocument;
}

// The program's main window. Owned by main; lives on the GUI thread.
class QuillmereQT : public QMainWindow
{
    Q_OBJECT

public:
    explicit QuillmereQT(QWidget* parent = nullptr);
    ~QuillmereQT() override;

    // When set (by main), the first show binds the image plug-ins from the program's "io" folder
    // and ends the program when a required format is missing. Windows made by tests leave it off.
    bool loadPluginsOnFirstShow = false;

    // Binds the image plug-ins from the program's "io" folder unless that was done, and ends the
    // program when a required format is missing. Runs on the first show when
    // loadPluginsOnFirstShow is set; command-line runs that never show the window call it.
    void loadPlugins();

    // Recomputes the actions, menus and tool bars from the current document.
    void updateActions(int reason);

    // Set once the temporary folder has been probed in this run.
    bool tempFolderCheckDone = false;

    // Set from construction until the start-up has run or a file-open request arrived (then no
    // start-up document is made).
    bool startupPending = true;
    // Running number of new documents.
    int documentCounter = 0;
    // The open documents (until document windows exist).
    std::unique_ptr<DocumentList> documents;

    // Loads a project file into a new document (a failure keeps a new, empty one), then updates
    // the actions. `fromProjectTypeDialog` is set when the project-type dialog asked for it.
    void loadProject(const QString& path, bool fromProjectTypeDialog);
    // Asks for a project file (starting in the last project folder) and loads it.
    void openProject(bool fromProjectTypeDialog);

    // A new, empty multi-row document "name"; after start-up it is followed by the project-type
    // dialog (when that is switched on). Queues the temporary-folder check once per run.
    norv::PanoDocument* createDocument(const QString& name);
    // Runs the project-type dialog modally when it is switched on.
    void runProjectTypeDialog();
    // Posts the start-up event unless a file-open request or the batch mode took its place.
    void postStartupEvent();
    // A command line of the window program is about to run: a project file takes the start-up's
    // place; an image list shows the splash window first and takes it too.
    void commandLineStarting(bool projectFile, bool images);

    // The task the project-type dialog chose for the current document: 0 multi-row, 1 single-row,
    // 2 document (the task selector's items).
    int taskModeIndex = 0;

public Q_SLOTS:
    // Probes the temporary folder for reading and writing and, when that fails, says so in a
    // critical box; with `offerPreferences` the preferences are then offered on their temporary-
    // folder page (once the event loop runs). Work goes on either way.
    void checkTempFolderAccess(bool offerPreferences);

protected:
    void showEvent(QShowEvent* event) override;
    // The main window's own events: the task choices (1704-1708), the project-type dialog
    // (1712), start-up (1713), the splash (1714), a file-open request (1752) and the load it
    // defers (1753).
    void customEvent(QEvent* event) override;

Q_SIGNALS:
    // The user should choose another temporary folder in the preferences.
    void temporaryFolderPreferencesRequested();

private:
    // Lives as long as the window; published as norv::imageIoRegistry while it exists.
    std::unique_ptr<norv::ImageIoRegistry> ioRegistry;
};

// The main window's event numbers (toolkit user events).
namespace MainWindowEvents {
inline constexpr int projectTypeDialog = 1712; // child event: the loaded document (unused)
inline constexpr int startup = 1713;           // child event: the document current when posted
inline constexpr int splash = 1714;            // child event: the current document
} // namespace MainWindowEvents

// Events that carry the path of a project file to the main window: OpenProjectEvent, posted on
// a file-open request of the system, and LoadProjectEvent, which the main window posts to itself
// so that the load runs once any dialog it closed has left its modal loop.
class ProjectPathEvent : public QEvent
{
public:
    static constexpr QEvent::Type openProjectType = QEvent::Type(1752);
    static constexpr QEvent::Type loadProjectType = QEvent::Type(1753);
    ProjectPathEvent(QEvent::Type type, QString path) : QEvent(type), path(std::move(path)) {}
    const QString path;
};

// The one main window, while it exists (set by main).
extern QuillmereQT* mainWindow;
