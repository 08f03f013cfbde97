#pragma once

#include <QMainWindow>

#include <memory>

namespace norv {
class ImageIoRegistry;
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

public slots:
    // Probes the temporary folder for reading and writing and, when that fails, says so in a
    // critical box; with `offerPreferences` the preferences are then offered on their temporary-
    // folder page (once the event loop runs). Work goes on either way.
    void checkTempFolderAccess(bool offerPreferences);

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // The user should choose another temporary folder in the preferences.
    void temporaryFolderPreferencesRequested();

private:
    // Lives as long as the window; published as norv::imageIoRegistry while it exists.
    std::unique_ptr<norv::ImageIoRegistry> ioRegistry;
};

// The one main window, while it exists (set by main).
extern QuillmereQT* mainWindow;
