#pragma once

#include <QMainWindow>

// The program's main window. Owned by main; lives on the GUI thread.
class QuillmereQT : public QMainWindow
{
    Q_OBJECT

public:
    explicit QuillmereQT(QWidget* parent = nullptr);

    // Recomputes the actions, menus and tool bars from the current document.
    void updateActions(int reason);

    // Set once the temporary folder has been probed in this run.
    bool tempFolderCheckDone = false;

public slots:
    // Probes the temporary folder for reading and writing and, when that fails, says so in a
    // critical box; with `offerPreferences` the preferences are then offered on their temporary-
    // folder page (once the event loop runs). Work goes on either way.
    void checkTempFolderAccess(bool offerPreferences);

signals:
    // The user should choose another temporary folder in the preferences.
    void temporaryFolderPreferencesRequested();
};

// The one main window, while it exists (set by main).
extern QuillmereQT* mainWindow;
