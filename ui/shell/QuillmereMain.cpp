#include "engine/EngineStartup.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/CameraDatabase.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/termination.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/QuillmereMain.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/dialogs/settings/DConsoleDialog.h"
#include "ui/dialogs/settings/RawSettingsDialog.h"
#include "ui/document/DocumentHooks.h"
#include "ui/mainwindow/EffectFilterHost.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/BatchProgressJson.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/BatchRun.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/DialogKeeper.h"
#include "ui/shell/LanguageChoice.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/PanoApplication.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/shell/SplashDialog.h"
#include "ui/shell/StartupSettings.h"
#include "ui/shell/Translations.h"
#include "ui/style/DpiScaling.h"

#include <QApplication>
#include <QPrinterInfo>

#include <QDir>

#include <clocale>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

// A run that only answers on the console and ends needs no display: without one it uses the
// toolkit's offscreen platform rather than failing to start. A run that would open the window
// cannot go on without one: false (the toolkit would abort the process without a useful word).
bool chooseOffscreenWithoutDisplay(int argc, char** argv, const ProjectFileTest& isProjectFile)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!isQuittingRun(arguments, isProjectFile)) return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// The toolkit warns on every start where the session sets no runtime folder (a batch run from a
// service or a container) and then uses a folder of its own, which is all this program needs:
// that warning is dropped, every other message goes where the toolkit would send it.
QtMessageHandler toolkitMessages = nullptr;

void filterToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // A run reporting in JSON lets nothing else onto stderr: the line becomes a message object.
    if (jsonBatchHostInstalled()) {
        platform::writeStderr((message + QLatin1Char('\n')).toStdString());
        return;
    }
    if (toolkitMessages) toolkitMessages(type, context, message);
}

// The language the settings ask for; the preferences list it by its locale.
void installLanguage(const QString& catalogueFolder)
{
    platform::ProfileFile settings;
    settings.load(norv::settingsFilePath());
    installTranslators(QString::fromStdU16String(norv::readStartupLanguage(settings)), catalogueFolder);
}

// What a run that ends on its own binds from the program's own folder (never from a search path):
// the image formats, and the effect filters that replay a project's stored effects. The window
// binds the same itself when it exists.
class BatchPlugins
{
public:
    BatchPlugins()
    {
        const std::string ioFolder = QCoreApplication::applicationDirPath().toStdString() + "/io/";
        io = std::make_unique<norv::ImageIoRegistry>(ioFolder);
        norv::exitWhenFormatsMissing(*io, ioFolder);
        norv::imageIoRegistry = io.get();
        startEffectFilters(nullptr, nullptr);
    }
    ~BatchPlugins()
    {
        stopEffectFilters();
        if (norv::imageIoRegistry == io.get()) norv::imageIoRegistry = nullptr;
    }
    BatchPlugins(const BatchPlugins&) = delete;
    BatchPlugins& operator=(const BatchPlugins&) = delete;

private:
    std::unique_ptr<norv::ImageIoRegistry> io;
};

// Where the session names no runtime folder, the toolkit makes one of its own in TMPDIR and
// leaves it there. A run that ends on its own gets a private one in its temporary folder instead,
// gone with the run.
class BatchRuntimeFolder
{
public:
    explicit BatchRuntimeFolder(const QString& tempFolder)
    {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
        const std::string base = tempFolder.isEmpty() ? platform::toUtf8(platform::systemTempFolder())
                                                      : QDir(tempFolder).absolutePath().toStdString() + "/";
        folder = platform::makeUniquePrivateFolder(base + "quillmere-runtime-");
        if (folder.empty()) return;
        folder.pop_back();
        platform::removeFolderOnTermination(folder);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(folder));
    }
    ~BatchRuntimeFolder()
    {
        if (folder.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        platform::keepOnTermination(folder);
    }
    BatchRuntimeFolder(const BatchRuntimeFolder&) = delete;
    BatchRuntimeFolder& operator=(const BatchRuntimeFolder&) = delete;

private:
    std::string folder;
};

} // namespace

int runQuillmere(int argc, char** argv, const StartupDriver& driver)
{
    // Ctrl+C, a kill or a closed terminal ends the run without leaving its temporary files and
    // half-written outputs behind.
    platform::installTerminationCleanup();
    BatchSteps steps = availableBatchSteps();
    std::optional<BatchRuntimeFolder> runtimeFolder;
    {
        // A control group too small for any run is refused before the toolkit and the engine
        // take their share of it.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        const CommandLine early = parseCommandLine(arguments, steps.isProjectFile);
        // A run reporting in JSON does so from its first line: the toolkit's and the settings'
        // words at start-up become message objects too.
        if (early.progress == BatchProgressFormat::Json && (early.quit || !early.error.isEmpty()))
            installBatchHost(early.progress);
        // The group comes before the command line's own faults: a scheduler derives --memory from
        // the group it made, so the value's refusal would hide the cause and its exit code.
        if (early.quit && !early.help && !early.version && !controlGroupFitsRun())
            return finishBatchRun(batchBoundExceeded, early);
        if (const int bad = firstNonUtf8Argument(argc, argv); early.quit && bad > 0) {
            platform::writeStderr(QStringLiteral("Error: the argument %1 (%2) is not UTF-8, in which file names are "
                                                 "read here; rename the file or folder in UTF-8. Nothing was done\n")
                                      .arg(bad)
                                      .arg(QString::fromUtf8(argv[bad]))
                                      .toStdString());
            return finishBatchRun(batchUsageError, early);
        }
        if (early.quit) runtimeFolder.emplace(early.tempFolder);
    }
    toolkitMessages = qInstallMessageHandler(filterToolkitMessages);
    if (!chooseOffscreenWithoutDisplay(argc, argv, steps.isProjectFile)) {
        platform::writeStderr("Error: there is no display (DISPLAY is not set) to show the window on; "
                              "-x runs without one\n");
        return batchUsageError;
    }
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    // The organisation names the per-user folder that holds the settings file.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    PanoApplication app(argc, argv);
    // Numbers in files and logs are written in the "C" locale whatever the user's locale;
    // QApplication has just set LC_NUMERIC from the environment.
    std::setlocale(LC_NUMERIC, "C");

    // The catalogues are shipped data: beside the program in a build, under share/ in an install.
    const QString dataFolder = QString::fromStdU16String(norv::shippedDataFolder(
        (QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdU16String()));
    scanTranslations(dataFolder);
    // A run that ends on its own writes nothing but its outputs and temporary files.
    norv::setupUserDataFolders(!isQuittingRun(QCoreApplication::arguments(), steps.isProjectFile));
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments(), steps.isProjectFile);
    // Before anything is said: the usage and a refused command line speak the user's language too.
    installLanguage(dataFolder);
    // The usage, and a run that ends on its own with a command line that cannot be run, are
    // answered at once: neither needs the engine's pools, colour tables, camera data, settings or
    // plug-ins, which cost more than the answer.
    // An option the program does not know ends even a run that would open the window: what the
    // caller meant by it cannot be guessed.
    if (commandLine.help || commandLine.version || !commandLine.error.isEmpty()) {
        if (commandLine.progress == BatchProgressFormat::Json) installBatchHost(commandLine.progress);
        return finishBatchRun(runCommandLine(commandLine, steps), commandLine);
    }
    // A run that ends on its own never waits for anyone: messages and progress go to stderr.
    const bool quitting = commandLine.quit;
    // Nobody sees a window on the offscreen platform: no modal window may wait for an answer,
    // unless the caller answers the windows itself.
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen") && !driver.windowCreated;
    setUiInteractive(!quitting && !offscreen);
    if (quitting || offscreen)
        installBatchHost(commandLine.progress);
    else {
        installDocumentHostSlots(qtHostCallbacks);
        installQtHostCallbacks();
    }
    // The bounds come before the engine sizes its pools and its memory budget, and before anything
    // makes a temporary file.
    applyRunBounds(commandLine);
    try {
        norv::engineStartup(commandLine.threads);
    } catch (const std::system_error&) {
        // Not one worker thread could be made (a limit on processes or on the address space).
        reportOutOfThreads();
        return batchStitchFailed;
    }
    norv::createCameraDatabase();
    int result = 0;
    {
        norv::loadSettings(startupSettingsHooks(quitting, !commandLine.tempFolder.isEmpty()));
        rawDefaultsFromSettings();
        ImageOpenDialog::rawSettingsOpener = runRawSettingsDialog;
        norv::setDisplayColourManagementEnabled(norv::programSettings.colorManagement.displayCMSEnabled);
        // The task chooser is offered again at every start, whatever the last run left.
        norv::programSettings.form.showProjectDialog = true;

        if (quitting) {
            // A run that ends on its own builds no window at all: nothing of it would ever be
            // seen, and building it costs more than many such runs take.
            const BatchPlugins plugins;
            // A run that ends on its own writes nothing besides its outputs and its temporary
            // files: never the settings file (a compute node's may be read-only, and many runs at
            // once would each rewrite the one file).
            result = finishBatchRun(runCommandLine(commandLine, steps), commandLine);
        } else {
            // The window reads the design and the other form settings as it is built.
            QuillmereQT window;
            mainWindow = &window;
            window.loadPluginsOnFirstShow = true;
            window.placeFromSettingsOnFirstShow = true;
            if (driver.windowCreated) driver.windowCreated(window);
            // The print system is asked once early, so that its first, slow answer is not waited
            // for when a menu opens; a batch run prints nothing and does not ask.
            QPrinterInfo::availablePrinterNames();
            const DialogKeeper dialogKeeper(&window);
            splashWindow = new SplashDialog(&window);
            new DConsoleDialog(&window); // hidden; the window owns it
            window.show();
            if (QCoreApplication::arguments().size() >= 2) {
                window.commandLineStarting(commandLine.projectMode, !commandLine.imagePaths.isEmpty());
                if (!openCommandLineInWindow(window, commandLine)) runCommandLine(commandLine, steps);
            }
            window.postStartupEvent();
            // Closing the window writes the settings.
            result = app.exec();
        }
        mainWindow = nullptr;
        splashWindow = nullptr; // went with the window
    }
    norv::destroyCameraDatabase();
    norv::engineShutdown();
    norv::installConsoleHost();
    return result;
}
