#include "ui/QuillmereQT.h"

#include "engine/host/Folders.h"
#include "engine/io/ImageIoRegistry.h"
#include "ui/shell/FormatText.h"
#include "ui/shell/ProjectLoading.h"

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
    if (event->type() == ProjectPathEvent::openProjectType) {
        startupPending = false;
        // The load waits for the event loop, so it never runs inside another modal loop's call.
        QCoreApplication::postEvent(this, new ProjectPathEvent(ProjectPathEvent::loadProjectType,
                                                               static_cast<ProjectPathEvent*>(event)->path));
    } else if (event->type() == ProjectPathEvent::loadProjectType) {
        loadProject(static_cast<ProjectPathEvent*>(event)->path, false);
    }
}

void QuillmereQT::loadProject(const QString& path, bool)
{
    ++documentCounter;
    loadProjectDocument(*documents, path, documentCounter);
    updateActions(0);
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
        QTimer::singleShot(0, this, [this] { emit temporaryFolderPreferencesRequested(); });
}
