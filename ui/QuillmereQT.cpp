#include "ui/QuillmereQT.h"

#include "engine/host/Folders.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/host/SettingsFile.h"
#include "engine/view/PanoDocument.h"
#include "ui/shell/FormatText.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/SplashDialog.h"

#include <QChildEvent>
#include <QDir>
#include <QFileDialog>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

QuillmereQT* mainWindow = nullptr;

QuillmereQT::QuillmereQT(QWidget* parent) : QMainWindow(parent), documents(std::make_unique<DocumentList>())
{
    setWindowTitle(QStringLiteral("Quillmere"));
    resize(1024, 700);
}

QuillmereQT::~QuillmereQT()
{
    if (norv::imageIoRegistry == ioRegistry.get())
        norv::imageIoRegistry = nullptr;
}

void QuillmereQT::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (loadPluginsOnFirstShow)
        loadPlugins();
}

void QuillmereQT::customEvent(QEvent* event)
{
    const int type = event->type();
    if (type == TaskEvents::singleRow || type == TaskEvents::document || type == TaskEvents::multiRow) {
        if (documents->items.empty()) return;
        taskModeIndex = type == TaskEvents::singleRow ? 1 : type == TaskEvents::document ? 2 : 0;
        updateActions(0);
    } else if (type == TaskEvents::importPanoImage) {
        updateActions(0);
    } else if (type == TaskEvents::openProject) {
        updateActions(0);
        openProject(true);
    } else if (type == MainWindowEvents::projectTypeDialog) {
        runProjectTypeDialog();
    } else if (type == MainWindowEvents::startup) {
        if (!static_cast<QChildEvent*>(event)->child())
            createDocument(tr("Neues Panorama ") + QString::number(documentCounter + 1));
        if (startupPending && splashWindow) splashWindow->exec();
        startupPending = false;
        runProjectTypeDialog();
    } else if (type == MainWindowEvents::splash) {
        if (splashWindow) splashWindow->exec();
    } else if (event->type() == ProjectPathEvent::openProjectType) {
        startupPending = false;
        // A project handed over by the system replaces the task choice.
        if (ProjectTypeDialog* dialog = openProjectTypeDialog) {
            openProjectTypeDialog = nullptr;
            dialog->reject();
            dialog->deleteLater();
        }
        // The load waits for the event loop, so it never runs inside another modal loop's call.
        QCoreApplication::postEvent(this, new ProjectPathEvent(ProjectPathEvent::loadProjectType,
                                                               static_cast<ProjectPathEvent*>(event)->path));
    } else if (event->type() == ProjectPathEvent::loadProjectType) {
        loadProject(static_cast<ProjectPathEvent*>(event)->path, false);
    }
}

void QuillmereQT::loadProject(const QString& path, bool fromProjectTypeDialog)
{
    ++documentCounter;
    const bool loaded = loadProjectDocument(*documents, path, documentCounter);
    updateActions(0);
    // A choice of the task chooser that came to nothing offers the chooser again.
    if (!loaded && fromProjectTypeDialog)
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(MainWindowEvents::projectTypeDialog)));
}

void QuillmereQT::commandLineStarting(bool projectFile, bool images)
{
    if (images) {
        QChildEvent splash(QEvent::Type(MainWindowEvents::splash), nullptr);
        QCoreApplication::sendEvent(this, &splash);
    }
    if (projectFile || images) startupPending = false;
}

void QuillmereQT::openProject(bool fromProjectTypeDialog)
{
    const QString folder = QString::fromStdU16String(norv::programSettings.recentFiles.loadProjDir);
    const QString path = QFileDialog::getOpenFileName(this, QString(), folder,
                                                      tr("Panorama Projekt (*.qzp);;Alle Dateien (*.*)"));
    if (!path.isEmpty()) loadProject(QDir::toNativeSeparators(path), fromProjectTypeDialog);
}

norv::PanoDocument* QuillmereQT::createDocument(const QString& name)
{
    auto document = std::make_unique<norv::PanoDocument>(name.toStdU16String(), documentCounter + 1, 2,
                                                         norv::PanoDocument::PreviewFinished());
    norv::PanoDocument* created = document.get();
    documents->items.push_back(std::move(document));
    if (!startupPending) runProjectTypeDialog();
    ++documentCounter;
    if (!tempFolderCheckDone) QTimer::singleShot(0, this, [this] {
            if (!tempFolderCheckDone) checkTempFolderAccess(true);
        });
    return created;
}

void QuillmereQT::runProjectTypeDialog()
{
    if (!norv::programSettings.form.showProjectDialog || openProjectTypeDialog) return;
    auto* dialog = new ProjectTypeDialog(this, this);
    openProjectTypeDialog = dialog;
    dialog->exec();
    // A file-open request may have rejected and taken the dialog already.
    if (openProjectTypeDialog == dialog) {
        openProjectTypeDialog = nullptr;
        delete dialog;
    }
}

void QuillmereQT::postStartupEvent()
{
    if (!startupPending) return;
    QCoreApplication::postEvent(this, new QChildEvent(QEvent::Type(MainWindowEvents::startup), nullptr));
}

void QuillmereQT::loadPlugins()
{
    if (ioRegistry)
        return;
    // The plug-ins are bound from the program's own folder only, never from a search path.
    const std::string ioFolder = QCoreApplication::applicationDirPath().toStdString() + "/io/";
    ioRegistry = std::make_unique<norv::ImageIoRegistry>(ioFolder);
    norv::exitWhenFormatsMissing(*ioRegistry, ioFolder);
    norv::imageIoRegistry = ioRegistry.get();
}

void QuillmereQT::updateActions(int)
{
    // Without document windows every action keeps the state the form gives it.
}

void QuillmereQT::checkTempFolderAccess(bool offerPreferences)
{
    tempFolderCheckDone = true;
    const std::u16string folder = norv::tempFolder();
    if (norv::checkFolderWritable(folder) == 0)
        return;
    QMessageBox::critical(this, tr("Fehler!"),
                          fillPlaceholder(tr("Lesen/Schreiben in den temporären Ordner\n %ls nicht möglich!\n Bitte "
                                             "prüfen oder anderen Ordner auswählen!"),
                                          QString::fromStdU16String(folder)),
                          QMessageBox::Ok);
    if (offerPreferences)
        QTimer::singleShot(0, this, [this] { Q_EMIT temporaryFolderPreferencesRequested(); });
}
