/*
 * Drives the tourgen module through one entry function that takes a command number, a record and
 * an in/out pointer. An export proposes a path, fills the record, hands over the project's stored
 * blobs, runs the dialog and the export, then copies blobs and page settings back.
 * saveAsInteractivePanorama does this in one call with a local record; configureInteractiveExport
 * and runInteractiveExport split it over sharedRecord, so configuring must come first. While
 * exporting, tourgen calls back into appletWriteTiles, which leaves its failure reason in
 * file-level variables that reportFailure reads afterwards. The tour functions pass a request
 * struct instead of a record.
 */
#include "engine/webexport/WebExportHost.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/tbaseImageProperties.h"
#include "engine/io/webtiles/TileWriteFailure.h"
#include "engine/io/webtiles/WebTileExport.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/module.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/termination.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

namespace norv {

// All hooks start null. The function hooks wrapped below are looked up at call time, but
// mainWindow and fieldOfViewDialog are copied into the record when it is filled, so they must be
// set before an export begins.
WebExportUiHooks webExportUiHooks;

namespace {

// The program's clean-up on a signal, which the module's staging folders register with.
const AppletTerminationHooks hostTerminationHooks{
    [](const char* path) { platform::removeFolderOnTermination(path); },
    [](const char* path) { platform::keepOnTermination(path); }, &platform::beginFileCreation,
    &platform::endFileCreation, [](const char* path) { platform::removeOnTermination(path, true); }};

// The prepare-then-run pair shares one record and its buffers for the whole program: tourgen
// keeps pointers into them between the two calls.
AppletExportRecord sharedRecord{};
// Output path for the configure/run pair; saveAsInteractivePanorama uses a local array instead.
char16_t sharedOutput[appletPathCapacity];
// tourgen writes the chosen path here through the record's resultPath. proposeOutputPath empties
// it first, so an empty string after the dialog step means that nothing was chosen.
char16_t resultBuffer[appletPathCapacity];
char16_t programFolderBuffer[appletPathCapacity];
// Keeps the slash-ended folder alive, because the record holds just a pointer into it; a temporary
// string would leave that pointer dangling.
std::u16string userDataFolderCopy;
// Why the current export's tiles failed, when they did: it replaces the guess at a full disk.
std::u16string tileFailureText;
// The tiles failed on a picture that could not be read, and its loader has said so.
bool tileFailureSaid = false;

// A text that does not fit leaves the buffer as an empty string instead of a cut-off path. The
// longest accepted text has appletPathCapacity - 1 units, since the terminator needs the last
// place.
bool copyInto(char16_t* buffer, const std::u16string& text)
{
    buffer[0] = 0;
    if (text.size() >= appletPathCapacity) return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

// An empty folder stays empty; adding a slash would turn it into the file system's root.
std::u16string withSlash(std::u16string folder)
{
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    return folder;
}

std::u16string fileNameOf(const std::u16string& path)
{
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string folderOf(const std::u16string& path)
{
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// A dot counts only after the last slash, so "/a.b/c" stays whole while "/a.b/c.jpg" becomes
// "/a.b/c".
std::u16string withoutExtension(std::u16string name)
{
    const std::size_t dot = name.rfind(u'.');
    const std::size_t slash = name.rfind(u'/');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) name.resize(dot);
    return name;
}

void beginProgress(int cancellable)
{
    hostCallbacks->progressBegin(cancellable);
}

// tourgen reports its steps as value of max; the progress window shows the fraction.
void setProgress(int value, int max)
{
    // A max of 0 would divide by zero, so such a step is dropped. The cast keeps the fraction: 1
    // of 4 gives 0.25, where integer division would give 0.
    if (max > 0 && hostCallbacks->progressFraction) hostCallbacks->progressFraction(double(value) / max);
}

// The hook replaces the host callbacks entirely; they are the fallback when no user interface has
// set it.
void endProgress()
{
    if (webExportUiHooks.endProgress) {
        webExportUiHooks.endProgress();
        return;
    }
    hostCallbacks->showProgressWindow(0);
    hostCallbacks->progressReset();
}

double dpiScale()
{
    return webExportUiHooks.dpiScale ? webExportUiHooks.dpiScale() : 1.0;
}

void scaleWidget(void* widget, int move)
{
    if (webExportUiHooks.scaleWidget) webExportUiHooks.scaleWidget(widget, move);
}

void geotagDialog(void*, void* parent)
{
    if (webExportUiHooks.geotagDialog) webExportUiHooks.geotagDialog(parent);
}

// The fields every call fills from the document (the record's other fields keep their values).
void fillFromDocument(AppletExportRecord& r, WebExportDocument& d)
{
    // The record borrows pointers into the document from here on, so the document must outlive the
    // calls made with the record, and its titles and page names must not change in between.
    r.tiltMin = d.tiltMin;
    r.tiltMax = d.tiltMax;
    r.panMin = 0;
    r.panMax = d.panSpan;
    r.isFull360 = d.full360 ? 1 : 0;
    r.isSpherical = d.spherical ? 1 : 0;
    r.viewPan = d.viewPan;
    r.viewTilt = d.viewTilt;
    r.viewHfov = d.viewHfov;
    r.viewMinHfov = d.viewMinHfov;
    r.viewMaxHfov = d.viewMaxHfov;
    r.parentWidget = webExportUiHooks.mainWindow;
    r.document = &d;
    r.colourContext = d.colourContext;
    r.postProcessor = d.postProcessor;
    r.hotspotList = d.hotspotList;
    // Null, not an empty string, tells tourgen that no title was given.
    r.pageTitle = d.pageTitle.empty() ? nullptr : d.pageTitle.c_str();
    r.sceneTitle = d.sceneTitle.empty() ? nullptr : d.sceneTitle.c_str();
    // Rebuilt on each call, because pointers from an earlier fill may refer to strings that have
    // since changed. The list ends with a null in place of a count: two pages give three entries.
    d.tourPageList.clear();
    for (const std::u16string& page : d.tourPages) d.tourPageList.push_back(page.c_str());
    d.tourPageList.push_back(nullptr);
    r.tourPages = d.tourPages.empty() ? nullptr : d.tourPageList.data();
}

void fillRecord(AppletExportRecord& r, WebExportDocument& d, char16_t* output)
{
    const auto& applet = programSettings.applet;
    // Resets the whole record, so callers must set image, width, height and silent after this
    // call, not before it.
    r = AppletExportRecord{};
    r.mode = 1;
    r.setProgress = setProgress;
    r.beginProgress = beginProgress;
    r.endProgress = endProgress;
    fillFromDocument(r, d);
    r.keepScriptActions = d.keepScriptActions ? 1 : 0;
    r.outputPath = output;
    // These two point at the file-level buffers even when the record is a caller's local one.
    // proposeOutputPath fills or empties them, so it has to run for the same export.
    r.resultPath = resultBuffer;
    r.programFolder = programFolderBuffer;
    userDataFolderCopy = withSlash(userDataFolder);
    r.userDataFolder = userDataFolderCopy.c_str();
    r.fieldOfViewDialog = webExportUiHooks.fieldOfViewDialog;
    r.writeTiles = appletWriteTiles;
    r.terminationHooks = &hostTerminationHooks;
    r.convertImageFile = appletConvertImageFile;
    r.dpiScale = dpiScale;
    r.scaleWidget = scaleWidget;
    r.geoJson = appletGeoJson;
    r.geoFlags = appletGeoFlags;
    r.geotagDialog = geotagDialog;
    r.isFlatImage = d.flatImage ? 1 : 0;
    r.pageWidthPx = applet.winX;
    r.pageHeightPx = applet.winY;
    r.pageWidthPercent = applet.winXPct;
    r.pageHeightVh = applet.winYPct;
    r.pageRelativeSize = applet.winUnit != 0 ? 1 : 0;
    r.pageFullWindow = applet.winAdjust;
    r.jpegQuality = applet.jpeg;
}

// The output proposal: the folder of a saved project (its tour belongs beside it), else the
// export folder; then the project's name without extension.
void proposeOutputPath(const WebExportDocument& d, char16_t* output)
{
    // For a project "/a/b/trip.qzp" the proposal is "/a/b/trip". For one never saved, the folder
    // comes from the recent folders and the name from suggestedName.
    resultBuffer[0] = 0;
    const auto& s = programSettings;
    std::u16string folder = folderOf(d.projectPath);
    if (folder.empty())
        folder = s.enabled.useImportAsExportDirInteractive ? s.recentFiles.importDir : s.recentFiles.appletSaveDir;
    std::u16string name = fileNameOf(d.projectPath);
    // The suggested name also replaces an existing one when the setting asks for it, but only
    // while the project path has no folder; a saved project keeps its own name.
    if (name.empty() || (s.enabled.suggestNameFromSrc && folderOf(d.projectPath).empty()))
        name = d.suggestedName.empty() ? name : d.suggestedName;
    copyInto(output, withoutExtension(withSlash(folder) + name));
    copyInto(programFolderBuffer, withSlash(programFolder));
}

// Replaces the project's blobs with what tourgen packs from the record. Both are cleared first, so
// a command that hands back nothing, or withView being false, leaves an empty blob and not a stale
// one.
void storeBlobs(ExportAppletFn entry, AppletExportRecord& r, WebExportDocument& d, bool withView)
{
    if (!d.settings) return;
    d.settings->exportSettingsBlob.clear();
    d.settings->exportViewBlob.clear();
    void* io = nullptr;
    entry(appletCommandPackSettings, &r, &io);
    if (io) {
        // The packed block starts with its own size in bytes, which tells how much to copy. memcpy
        // reads it without assuming alignment, and a negative size is taken as 0.
        std::int32_t size = 0;
        std::memcpy(&size, io, 4);
        const auto* bytes = static_cast<const std::uint8_t*>(io);
        d.settings->exportSettingsBlob.assign(bytes, bytes + std::max(size, 0));
    }
    // tourgen owns the packed block, so it is released by tourgen's own command, and only after
    // the bytes have been copied.
    entry(appletCommandFreeSettings, &r, nullptr);
    if (!withView) return;
    io = nullptr;
    entry(appletCommandPackView, &r, &io);
    if (io) {
        const auto* bytes = static_cast<const std::uint8_t*>(io);
        // The view block has a fixed size and carries no size field that is read here.
        d.settings->exportViewBlob.assign(bytes, bytes + sizeof(AppletViewBlob));
    }
    entry(appletCommandFreeView, &r, nullptr);
}

// Commands 6 and 7 with the project's blobs; a stored blob shorter than its own size field is
// not handed over (tourgen reads as far as that field says).
void restoreBlobs(ExportAppletFn entry, AppletExportRecord& r, const WebExportDocument& d)
{
    void* settings = nullptr;
    void* view = nullptr;
    if (d.settings) {
        // The const is cast away because the entry takes plain void pointers.
        auto& blob = const_cast<std::vector<std::uint8_t>&>(d.settings->exportSettingsBlob);
        std::int32_t size = 0;
        // Fewer than 8 bytes leave size at 0, which the next test refuses. A blob of 120 bytes
        // whose field says 200 is refused too, and settings stays null.
        if (blob.size() >= 8) std::memcpy(&size, blob.data(), 4);
        if (size >= 8 && static_cast<std::size_t>(size) <= blob.size()) settings = blob.data();
        auto& viewBlob = const_cast<std::vector<std::uint8_t>&>(d.settings->exportViewBlob);
        if (viewBlob.size() >= sizeof(AppletViewBlob)) view = viewBlob.data();
    }
    // Both commands run even without a usable blob; tourgen then receives a null pointer.
    entry(appletCommandUnpackSettings, &r, &settings);
    entry(appletCommandUnpackView, &r, &view);
}

// The reverse of the page fields in fillRecord, so the next export starts from the sizes and JPEG
// quality used last. Any non-zero pageRelativeSize is stored as 1.
void takePageSettingsBack(const AppletExportRecord& r)
{
    auto& applet = programSettings.applet;
    applet.winX = r.pageWidthPx;
    applet.winY = r.pageHeightPx;
    applet.winXPct = r.pageWidthPercent;
    applet.winYPct = r.pageHeightVh;
    applet.winUnit = r.pageRelativeSize ? 1 : 0;
    applet.winAdjust = r.pageFullWindow;
    applet.jpeg = r.jpegQuality;
}

// Closes the progress window before a message is shown. The tile reason is used only for
// appletExportWriteFailed; other results get the general text, and an empty text shows nothing.
void reportFailure(int result)
{
    endProgress();
    if (result == appletExportWriteFailed && tileFailureSaid) {
        endProgress();
        return;
    }
    const bool tilesSaidWhy = result == appletExportWriteFailed && !tileFailureText.empty();
    const std::u16string text = tilesSaidWhy ? tileFailureText : webExportFailureText(result);
    if (!text.empty()) hostCallbacks->showCritical(text.c_str(), errorTitle().toStdU16String().c_str());
}

} // namespace

std::u16string webExportFailureText(int result)
{
    // An empty return means that there is nothing to show. Results without a case of their own,
    // such as a failed write, get the disk message.
    switch (result) {
    case appletExportDone:
    // tourgen has named the page or folder it cannot use; a guess at a full disk would contradict it.
    case appletExportPageNotWritable: return {};
    case appletExportViewerMissing:
        return shownText(QT_TRANSLATE_NOOP("norv", "Installation möglicherweise fehlerhaft. Viewer-Dateien nicht "
                                                   "gefunden!"));
    default: return shownText(QT_TRANSLATE_NOOP("norv", "Fehler beim Speichern! Datenträger voll oder schreibgeschützt!"));
    }
}

std::u16string webExportTileFailureText(const std::string& path, int error)
{
    // Each cause starts with a line break, so the message has a second line when the cause is
    // known and a single line when error is 0.
    std::u16string cause;
    switch (error) {
    case 0: break;
    case ENOSPC:
    case EDQUOT: cause = u"\n" + shownText(QT_TRANSLATE_NOOP("norv", "Datenträger voll!")); break;
    case EROFS: cause = u"\n" + shownText(QT_TRANSLATE_NOOP("norv", "Datenträger schreibgeschützt!")); break;
    case EISDIR: cause = u"\n" + shownText(QT_TRANSLATE_NOOP("norv", "An ihrer Stelle steht ein Ordner.")); break;
    case ELOOP:
        cause = u"\n" + shownText(QT_TRANSLATE_NOOP("norv", "An ihrer Stelle steht eine Verknüpfung."));
        break;
    // The tile writer's word for a name that is taken by a FIFO, a device or a socket.
    case EINVAL:
        cause = u"\n" + shownText(QT_TRANSLATE_NOOP("norv", "An ihrer Stelle steht keine gewöhnliche Datei."));
        break;
    // Other errors, a missing permission for instance, are shown in the system's own words.
    default: cause = u"\n" + platform::fromUtf8(std::strerror(error)); break;
    }
    // The cause is appended after arg has run, so a percent sign in it cannot be taken for a
    // placeholder.
    return QCoreApplication::translate("norv", "Fehler beim Speichern der Datei %1!")
               .arg(QString::fromStdString(path))
               .toStdU16String() +
           cause;
}

ExportAppletFn bindTourgen(std::string* error)
{
    // Declared before entry, because the initialiser below writes the reason into it.
    static std::string bindError;
    // The initialiser runs on the first call only, and a failure is kept as well: a module put in
    // place later is not found until the program restarts.
    static const ExportAppletFn entry = [] {
        const std::string path = platform::toUtf8(withSlash(programFolder)) + "tourgen.so";
        void* module = platform::loadModule(path, &bindError);
        if (!module) return ExportAppletFn(nullptr);
        auto fn = reinterpret_cast<ExportAppletFn>(platform::moduleSymbol(module, "export_applet"));
        if (!fn) bindError = path + ": no export_applet";
        return fn;
    }();
    if (!entry) {
        if (error) *error = bindError;
        // Later calls still hand the reason to their caller, but the log gets it once.
        static bool logged = false;
        if (!logged) logPrintfAlways("web export: %s", bindError.c_str());
        logged = true;
    }
    return entry;
}

bool writeTourFormats(const std::u16string& folder, const std::vector<std::u16string>& sceneStems,
                      const std::vector<std::string>& formats, const std::u16string& stem, std::u16string& message,
                      const std::u16string& planImage, const std::u16string& planSpots)
{
    std::string error;
    const ExportAppletFn entry = bindTourgen(&error);
    if (!entry) {
        message = platform::fromUtf8(error);
        return false;
    }
    // The request takes plain arrays of pointers. They borrow from the caller's strings, and both
    // vectors must stay alive until the entry returns.
    std::vector<const char16_t*> stems;
    for (const std::u16string& s : sceneStems) stems.push_back(s.c_str());
    std::vector<const char*> names;
    for (const std::string& f : formats) names.push_back(f.c_str());
    AppletTourFormatsRequest request{};
    request.folder = folder.c_str();
    request.sceneStems = stems.data();
    request.sceneCount = std::int32_t(stems.size());
    request.formatCount = std::int32_t(names.size());
    request.formats = names.data();
    request.stem = stem.c_str();
    request.planImage = planImage.c_str();
    request.planSpots = planSpots.c_str();
    request.terminationHooks = &hostTerminationHooks;
    // Preset to failure, so a command that returns without setting a result is not mistaken for a
    // success.
    request.result = 1;
    // This command needs no export record; the request travels in the in/out pointer's place.
    entry(appletCommandWriteTourFormats, nullptr, reinterpret_cast<void**>(&request));
    // Forces an end onto the fixed-size message, because the assignment below reads up to the
    // first zero.
    request.message[std::size(request.message) - 1] = u'\0';
    message = request.message;
    return request.result == 0;
}

bool leaveOutTourScenes(const std::u16string& folder, const std::vector<std::u16string>& madeStems,
                        const std::vector<std::u16string>& missingStems, std::u16string& message)
{
    std::string error;
    const ExportAppletFn entry = bindTourgen(&error);
    if (!entry) {
        message = platform::fromUtf8(error);
        return false;
    }
    // Takes the strings by reference so that the pointers refer to the caller's data; a copy would
    // leave them dangling once the lambda returns.
    const auto pointers = [](const std::vector<std::u16string>& stems) {
        std::vector<const char16_t*> list;
        for (const std::u16string& s : stems) list.push_back(s.c_str());
        return list;
    };
    const std::vector<const char16_t*> made = pointers(madeStems), missing = pointers(missingStems);
    AppletLeaveOutScenesRequest request{};
    request.folder = folder.c_str();
    request.madeStems = made.data();
    request.madeCount = std::int32_t(made.size());
    request.missingStems = missing.data();
    request.missingCount = std::int32_t(missing.size());
    // As in writeTourFormats, failure is assumed until tourgen sets a result.
    request.result = 1;
    entry(appletCommandLeaveOutScenes, nullptr, reinterpret_cast<void**>(&request));
    request.message[std::size(request.message) - 1] = u'\0';
    message = request.message;
    return request.result == 0;
}

namespace {

// Command 11 for the formats, the plan and the page asked for.
bool askTourFiles(const std::vector<std::string>& formats, const std::u16string& stem, bool withPlan, bool withPage,
                  std::vector<TourFormatFile>& files, std::string* error)
{
    // Cleared before binding, so a caller that ignores the return value finds no names from an
    // earlier call.
    files.clear();
    const ExportAppletFn entry = bindTourgen(error);
    if (!entry) return false;
    std::vector<const char*> names;
    for (const std::string& f : formats) names.push_back(f.c_str());
    AppletTourFilesRequest request{};
    request.formats = names.data();
    request.formatCount = std::int32_t(names.size());
    request.withPlan = withPlan ? 1 : 0;
    request.withPage = withPage ? 1 : 0;
    request.stem = stem.c_str();
    // tourgen calls this once per name. It captures nothing, which lets it convert to a plain
    // function pointer; the list reaches it through user instead.
    request.name = [](void* user, const char16_t* name, std::int32_t kind) {
        // The name is copied into the entry, so tourgen's string need not outlast the callback.
        // The kind is a set of bits, tested one by one.
        static_cast<std::vector<TourFormatFile>*>(user)->push_back(
            {name, (kind & appletTourFileFolder) != 0, (kind & appletTourFileViewer) != 0});
    };
    request.user = &files;
    entry(appletCommandTourFiles, nullptr, reinterpret_cast<void**>(&request));
    return true;
}

} // namespace

bool tourFormatFiles(const std::vector<std::string>& formats, const std::u16string& stem, bool withPlan,
                     std::vector<TourFormatFile>& files, std::string* error)
{
    return askTourFiles(formats, stem, withPlan, false, files, error);
}

bool tourPageFiles(const std::u16string& stem, std::vector<TourFormatFile>& files, std::string* error)
{
    // Asks for the page alone: an empty format list and no plan.
    return askTourFiles({}, stem, false, true, files, error);
}

bool isTourFile(const std::string& path)
{
    std::string lower = path;
    // The unsigned char parameter matters: tolower on a negative char, as in non-ASCII UTF-8
    // bytes, is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto endsWith = [&](std::string_view ending) {
        // Requires something before the ending, so "Tour.JSON" matches while a bare ".json" does
        // not. The file itself is not opened.
        return lower.size() > ending.size() && lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0;
    };
    return endsWith(".json") || endsWith(".js") || endsWith(".xml") || endsWith(".html") || endsWith(".htm");
}

bool editTour(const std::u16string& path, void* parentWidget)
{
    const ExportAppletFn entry = bindTourgen();
    if (!entry) return false;
    AppletTourEditRequest request{};
    request.path = path.c_str();
    request.parentWidget = parentWidget;
    // Stays 1, and so returns false, unless tourgen sets it to 0.
    request.result = 1;
    entry(appletCommandEditTour, nullptr, reinterpret_cast<void**>(&request));
    return request.result == 0;
}

int saveAsInteractivePanorama(tbaseImageProperties* image, WebExportDocument& document)
{
    if (!image) return appletExportWriteFailed;
    const ExportAppletFn entry = bindTourgen();
    if (!entry) return -1;
    // A record and output buffer of this command's own; tourgen uses them only during the calls.
    AppletExportRecord r{};
    char16_t output[appletPathCapacity];
    // Must come before fillRecord, as it empties the result buffer and fills the programFolder
    // buffer that the record points to.
    proposeOutputPath(document, output);
    fillRecord(r, document, output);
    r.image = image;
    r.width = image->width();
    r.height = image->height();
    // Runs after fillRecord, whose reset would wipe whatever tourgen unpacks into the record.
    restoreBlobs(entry, r, document);
    void* io = nullptr;
    entry(appletCommandDialog, &r, &io);
    // The result number is stored in the pointer's own bits; io is not an address here and must
    // not be dereferenced.
    int result = static_cast<int>(reinterpret_cast<std::int64_t>(io));
    // A dialog step that returns non-zero skips the export and goes straight to the failure
    // report.
    if (result == 0) {
        io = nullptr;
        // Clears what an earlier export left, or reportFailure could show an old tile's reason for
        // this run.
        tileFailureText.clear();
        tileFailureSaid = false;
        entry(appletCommandExport, &r, &io);
        result = static_cast<int>(reinterpret_cast<std::int64_t>(io));
    }
    // The blobs are packed from the record, so this has to happen while r still holds the values
    // the dialog and export left in it.
    if (result == 0)
        storeBlobs(entry, r, document, true);
    else
        reportFailure(result);
    // tourgen leaves the written page's path in the output buffer and empties it on a cancel.
    const std::u16string written = output;
    if (!written.empty()) {
        programSettings.recentFiles.appletSaveDir = folderOf(written);
        takePageSettingsBack(r);
        // Takes over the view as tourgen left it in the record, so the project keeps what was
        // exported.
        document.viewPan = r.viewPan;
        document.viewTilt = r.viewTilt;
        document.viewHfov = r.viewHfov;
        document.viewMinHfov = r.viewMinHfov;
        document.viewMaxHfov = r.viewMaxHfov;
        const std::size_t dot = document.projectPath.rfind(u'.');
        const bool qzp = dot != std::u16string::npos &&
                         document.projectPath.compare(dot + 1, std::u16string::npos, u"qzp") == 0 &&
                         document.projectPath.find(u'/', dot) == std::u16string::npos;
        // A project without a .qzp path gets one beside the written page: "/x/tour.html" gives
        // "/x/tour.qzp". An existing .qzp path is kept.
        if (!qzp) document.projectPath = withoutExtension(written) + u".qzp";
    }
    return result;
}

std::u16string configureInteractiveExport(WebExportDocument& document, int width, int height, bool silent,
                                          const std::u16string& explicitOutputPath)
{
    const ExportAppletFn entry = bindTourgen();
    if (!entry) return {};
    AppletExportRecord& r = sharedRecord;
    proposeOutputPath(document, sharedOutput);
    if (!explicitOutputPath.empty()) {
        // A path from the command line is relative to where the program was started; tourgen
        // itself never looks at the current folder.
        std::error_code ec;
        const std::filesystem::path absolute =
            std::filesystem::absolute(platform::toPath(explicitOutputPath), ec);
        // If the absolute path cannot be worked out, the path is used as given. A path too long
        // for the buffer leaves the proposal empty.
        copyInto(sharedOutput, ec ? explicitOutputPath : platform::fromPath(absolute));
    }
    fillRecord(r, document, sharedOutput);
    // There is no picture yet; runInteractiveExport supplies it along with the rendered size.
    r.image = nullptr;
    r.width = width;
    r.height = height;
    r.silent = silent ? 1 : 0;
    restoreBlobs(entry, r, document);
    void* io = nullptr;
    entry(appletCommandDialog, &r, &io);
    // A silent run leaves the project's blobs and the page settings untouched, and so does a
    // cancelled dialog, which leaves the result buffer empty.
    if (!silent && reinterpret_cast<std::int64_t>(io) == 0 && resultBuffer[0]) {
        storeBlobs(entry, r, document, true);
        takePageSettingsBack(r);
    }
    const std::u16string chosen = resultBuffer;
    // A cancel keeps the folder remembered from the last export.
    if (!chosen.empty()) programSettings.recentFiles.appletSaveDir = folderOf(chosen);
    return chosen;
}

// Continues with the record configureInteractiveExport left. Page size, paths and callbacks stay
// as they were set there, while image, mode, size and the document's fields are set again here.
int runInteractiveExport(tbaseImageProperties* image, WebExportDocument& document, int mode, bool quiet)
{
    const ExportAppletFn entry = bindTourgen();
    if (!entry) return -1;
    AppletExportRecord& r = sharedRecord;
    r.image = image;
    r.mode = mode;
    r.width = image ? image->width() : 0;
    r.height = image ? image->height() : 0;
    fillFromDocument(r, document);
    void* io = nullptr;
    tileFailureText.clear();
    tileFailureSaid = false;
    entry(appletCommandExport, &r, &io);
    const int result = static_cast<int>(reinterpret_cast<std::int64_t>(io));
    // Success needs both a 0 and a path in the result buffer. A 0 without a path is returned as
    // appletExportWriteFailed, though reportFailure receives the 0 and so closes the progress
    // window without a message.
    if (result == 0 && r.resultPath && r.resultPath[0]) {
        storeBlobs(entry, r, document, false);
        return 0;
    }
    if (!quiet) reportFailure(result);
    return result == 0 ? int(appletExportWriteFailed) : result;
}

int appletWriteTiles(void* image, int mode, const char16_t* folder, const char16_t* prefix,
                     const char16_t* name, const char16_t* version, QJsonObject* node, int outputWidth, int outputHeight,
                     int isCylindrical, int tileLayout, int jpegQuality, double panSpan, double tiltMin,
                     double tiltMax, int isSpherical, void* colourContext, void* postProcessor,
                     int planetSize, int* viewWidths, int* viewHeights)
{
    // 0 means failure to tourgen. Missing arguments leave no reason behind, so reportFailure falls
    // back on its general text.
    if (!image || !node || !folder || !name) return 0;
    auto* context = static_cast<ColourContext*>(colourContext);
    // Exceptions must not cross tourgen's C interface: running out of memory fails the export.
    webtiles::TileWriteFailure failure;
    try {
        // The sRGB transform is passed only when there is a colour context and the document is not
        // already in sRGB; otherwise the pixels go out without a conversion. Optional texts are
        // passed as empty strings, not null.
        const int written = webtiles::exportWebTiles(
            static_cast<tbaseImageProperties*>(image), mode, folder, prefix ? prefix : u"", name, *node,
            outputWidth, outputHeight, isCylindrical, tileLayout, jpegQuality, panSpan, tiltMin, tiltMax,
            isSpherical, context && !context->documentIsSrgb() ? context->toSrgbTransform : nullptr, context,
            static_cast<const PostProcessor*>(postProcessor), planetSize, viewWidths, viewHeights, &failure,
            version ? version : u"");
        // The return value cannot carry a reason, so it is kept for reportFailure, which runs
        // after the entry has returned. Without a path the general text applies.
        if (!written && !failure.path().empty())
            tileFailureText = webExportTileFailureText(failure.path(), failure.error());
        if (!written && failure.sourceUnreadable()) tileFailureSaid = true;
        return written;
    } catch (const std::bad_alloc&) {
        logPrintfAlways("web export: out of memory writing the tiles");
        // Replaces the disk message, which would send the user looking in the wrong place.
        tileFailureText = outOfMemoryAdvice().toStdU16String();
        return 0;
    } catch (const std::system_error&) {
        // A thread the tiles need (the source's decoder) could not be made.
        logPrintfAlways("web export: no thread could be started for the tiles");
        tileFailureText = outOfThreadsText().toStdU16String();
        return 0;
    }
}

bool appletConvertImageFile(const char16_t* source, const char16_t* target)
{
    if (!source || !target) return false;
    QImageReader reader(QString::fromUtf16(source));
    // The size of a file comes from its header, before any pixel: a small file can declare a
    // picture of gigabytes, and no logo or hotspot picture needs one this large. The program's
    // own pictures (":" paths; animation strips among them) are known.
    const int limit = source[0] == u':' ? std::numeric_limits<int>::max() : maxPublishedPictureSide;
    const QSize size = reader.size();
    // A file whose header gives no size is refused as well, since the limit could not be checked
    // before decoding.
    if (!size.isValid() || size.width() > limit || size.height() > limit) return false;
    QImage image = reader.read();
    // Checks again after decoding: a failed read gives a null image with width 0, and the decoded
    // picture need not match the size the header declared.
    if (image.width() <= 0 || image.height() <= 0 || image.width() > limit || image.height() > limit) return false;
    // Only the picture goes out: its colours in sRGB, and none of the source's texts (comments,
    // names, dates), which a web page would publish along with it.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    // Transparency is kept where the source has it; the two 32-bit formats give the rebuild below
    // a plain layout.
    const QImage pixels = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // An image built from raw bits carries no texts and no colour space. That constructor merely
    // borrows the memory, so copy() is needed to own the pixels, and the row length is passed
    // along so that rows line up.
    const QImage bare =
        QImage(pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format()).copy();
    // Encoded in memory and written whole, in the format the target's extension names.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString name = QString::fromUtf16(target);
    // The format comes from the lower-cased extension, so "logo.PNG" is written as png. An
    // encoding that fails returns before the target is touched.
    QImageWriter writer(&buffer, QFileInfo(name).suffix().toLower().toLatin1());
    if (!writer.write(bare)) return false;
    // Mode 0644 lets every user read the file, as a web server needs, and only its owner change
    // it.
    return platform::writeFileAtomically(name.toStdString(), std::string_view(bytes.constData(), bytes.size()), 0644);
}

// Adds only the values that are set and leaves other keys in the object alone. Altitude has its
// own flag, so it can be written without latitude and longitude.
void appletGeoJson(void* document, QJsonObject* object, bool withPosition, bool withHeading)
{
    // The pointer is cast back without a check, so it must be the WebExportDocument that was put
    // into the record.
    const auto* d = static_cast<const WebExportDocument*>(document);
    if (!d || !object || !d->geotag) return;
    const GeoLocation& g = *d->geotag;
    if (withPosition && g.positionSet) {
        object->insert("lat", g.latitude);
        object->insert("lon", g.longitude);
    }
    if (withPosition && g.altitudeSet) object->insert("alt", g.altitude);
    if (withHeading && g.directionSet) object->insert("heading", g.direction);
}

void appletGeoFlags(void* document, bool* hasPosition, bool* hasHeading)
{
    const auto* d = static_cast<const WebExportDocument*>(document);
    // A null document leaves both flags as the caller set them, whereas a document without a
    // geotag sets them to false. Either flag pointer may be null.
    if (!d) return;
    if (hasPosition) *hasPosition = d->geotag && d->geotag->positionSet;
    if (hasHeading) *hasHeading = d->geotag && d->geotag->directionSet;
}

} // namespace norv
