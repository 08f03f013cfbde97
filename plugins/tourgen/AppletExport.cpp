#include "plugins/tourgen/AppletExport.h"

#include "plugins/tourgen/formats/TourFormats.h"

#include "plugins/tourgen/AppletSettingsBlob.h"
#include "plugins/tourgen/ExportPaths.h"
#include "plugins/tourgen/HtmlPage.h"
#include "plugins/tourgen/MissingScenes.h"
#include "plugins/tourgen/StagedTour.h"
#include "plugins/tourgen/TourgenMessages.h"
#include "plugins/tourgen/ViewerParams.h"
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"
#include "plugins/tourgen/ui/ExportDialogStep.h"
#include "plugins/tourgen/ui/TourEditDlg.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/tempfiles.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace tourgen {

namespace {

// Copies into a record buffer of appletPathCapacity characters; false (buffer untouched) when the
// text does not fit.
bool copyToRecordBuffer(char16_t* buffer, const std::u16string& text)
{
    if (!buffer || text.size() >= appletPathCapacity) return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

std::u16string recordText(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

std::u16string galleryFileName(const AppletSettings& s)
{
    return tourgen::galleryFileName(s.ExtensionJSON);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("tourgen", text);
}

std::u16string sizeLine(std::int64_t kilobytes)
{
    return tr("            (%1 KB)\n").arg(kilobytes).toStdU16String();
}

// The names in a folder (empty when it cannot be read).
std::set<std::u16string> folderEntries(const std::u16string& folder)
{
    std::set<std::u16string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(platform::toPath(folder), ec), end; !ec && it != end;
         it.increment(ec))
        names.insert(it->path().filename().u16string());
    return names;
}

void notWritable(const AppletExportRecord& record, const std::u16string& path)
{
    showCriticalMessage(record.parentWidget, tr("Die Datei %1 kann nicht geschrieben werden!")
                                                 .arg(QString::fromStdU16String(path))
                                                 .toStdU16String(),
                        record.silent != 0);
}

} // namespace

int runAppletDialog(AppletExportState& state, AppletExportRecord& record)
{
    if (!state.settingsLoaded) resetAppletSettings(state);
    if (!state.viewLoaded) resetAppletView(state);
    state.settingsLoaded = state.viewLoaded = false;

    state.exportReady = false;
    state.panoramaWidth = record.width;
    state.panoramaHeight = record.height;
    state.exportType = exportInteractive3D;
    state.planetSize = 0;
    std::fill(std::begin(state.viewWidths), std::end(state.viewWidths), 0);
    std::fill(std::begin(state.viewHeights), std::end(state.viewHeights), 0);

    std::u16string path;
    if (record.silent) {
        path = recordText(record.outputPath);
        if (record.pageTitle && record.pageTitle[0]) state.settings.Title = recordText(record.pageTitle);
        // The tour's list and every other viewer name the scene by it, not by its file.
        if (record.sceneTitle && record.sceneTitle[0] && state.settings.ShortDescription.empty())
            state.settings.ShortDescription = recordText(record.sceneTitle);
    } else if (!runExportDialog(state, record, path)) {
        // Cancelled, or nothing could be shown (no window to show it over).
        if (record.outputPath) record.outputPath[0] = 0;
        return 0;
    }
    if (record.outputPath) record.outputPath[0] = 0;
    const std::u16string name = fileNameOfWidePath(path);
    std::u16string folder = folderOfWidePath(path);
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    state.pagePath = path;
    state.pageFolder = state.dataFolder = state.tileFolder = folder;
    state.baseName = replaceExtension(name, u"");
    state.paramPrefix.clear();
    state.tilesPrefix.clear();
    state.exportReady = true;
    copyToRecordBuffer(record.resultPath, path);
    return 0;
}

int runExportPipeline(AppletExportState& state, AppletExportRecord& record, const std::u16string& pageName,
                      const std::u16string& paramName, const std::u16string& skinName,
                      const std::u16string& paramReference, const std::u16string& stageFolder)
{
    AppletSettings& s = state.settings;
    const std::u16string& tourFolder = stageFolder.empty() ? state.pageFolder : stageFolder;
    if (record.beginProgress) record.beginProgress(0);
    // Copies that fail are not reported: the page still works without them.
    copyFileReplacing(viewerScriptPath(recordText(record.programFolder)), tourFolder + viewerScriptName);
    // A project can name any local file as logo or sound: only a picture (re-encoded) or a
    // playable sound goes out, never over a file this run did not write, and a batch run says
    // what it published.
    WrittenFiles written;
    s.logoFileName = s.LogoImage.empty() ? std::u16string()
                                         : exportPicture(s.LogoImage, fileNameOfPath(s.LogoImage),
                                                         record.convertImageFile, state.dataFolder, written, true);
    s.soundFileName = s.Sound.empty() ? std::u16string() : exportSound(s.Sound, state.dataFolder, written);
    if (record.silent) {
        const auto tell = [&](const char* what, const std::u16string& source, const std::u16string& exported) {
            if (source.empty()) return;
            if (exported.empty())
                std::fprintf(stderr, "tourgen: %s %s left out (not a readable %s)\n", what,
                             platform::toUtf8(source).c_str(), what);
            else
                std::fprintf(stderr, "tourgen: %s %s copied to %s\n", what, platform::toUtf8(source).c_str(),
                             platform::toUtf8(state.dataFolder + exported).c_str());
        };
        tell("logo", s.LogoImage, s.logoFileName);
        tell("sound", s.Sound, s.soundFileName);
    }
    const std::u16string galleryName = galleryFileName(s);

    bool ok = buildViewerParams(state, stageFolder.empty() ? state.tileFolder : stageFolder,
                                stageFolder.empty() ? state.dataFolder : stageFolder, state.dataFolder,
                                state.tilesPrefix, paramName, skinName, {}, galleryName, record) != 0;
    if (ok) ok = writeHtmlPage(tourFolder + pageName, paramName, paramReference, record, s) != 0;
    if (record.endProgress) record.endProgress();
    return ok ? 0 : 2;
}

std::u16string exportReport(const AppletExportState& state, const std::u16string& folder,
                            const std::u16string& pageName, const std::u16string& paramName,
                            const std::u16string& skinName)
{
    const AppletSettings& s = state.settings;
    std::u16string list;
    std::int64_t total = 0;
    auto add = [&](const std::u16string& name, std::int64_t bytes) {
        list += name + sizeLine(bytes / 1024);
        total += bytes;
    };
    add(viewerScriptName, fileSizeOf(folder + viewerScriptName));
    add(pageName, std::max<std::int64_t>(fileSizeOf(folder + pageName), 1024));
    add(paramName, std::max<std::int64_t>(fileSizeOf(folder + paramName), 1024));
    add(skinName, fileSizeOf(folder + skinName));
    add(galleryFileName(s), fileSizeOf(folder + galleryFileName(s)));
    if (!s.logoFileName.empty()) add(s.logoFileName, fileSizeOf(folder + s.logoFileName));
    if (!s.soundFileName.empty()) add(s.soundFileName, fileSizeOf(folder + s.soundFileName));
    // This export's tiles: the tile folder also keeps the version the page before it names.
    const std::u16string tiles = tilesFolderPath(folder, paramName);
    add(tr("Bilddaten: ").toStdU16String(),
        folderSize(state.tileVersion.empty() ? tiles : tiles + u"/" + state.tileVersion));
    std::u16string text =
        tr("Die Dateien für das interaktive Panorama/Zoom-Bild wurden erfolgreich gespeichert!\nIm Ordner %1 "
           "wurden "
           "folgende Dateien erstellt:\n%2Gesamtgröße der Dateien: %3 KB\n\nJetzt im Browser anzeigen?")
            .arg(QString::fromStdU16String(folder), QString::fromStdU16String(list))
            .arg(total / 1024)
            .toStdU16String();
    if (text.size() > 1023) text.resize(1023);
    return text;
}

int runAppletExport(AppletExportState& state, AppletExportRecord& record)
{
    if (!state.exportReady) return appletExportDone;
    state.exportReady = false;
    if (!std::filesystem::exists(platform::toPath(viewerScriptPath(recordText(record.programFolder)))))
        return appletExportViewerMissing;
    const std::u16string folder = folderOfPath(state.pagePath);
    const OutputNames names =
        splitOutputPath(state.baseName, state.settings.ExtensionJSON ? u".json" : u".js");
    const std::u16string written = folder + names.pageName;
    // A page needs a name (".html" alone has none), an absolute path (the process's current
    // folder is nobody's choice), and a path that fits the record's buffers.
    if (names.stem.empty() || folder.empty() || folder.front() != u'/' ||
        written.size() >= appletPathCapacity || !isFileWritable(state.pageFolder + names.pageName)) {
        notWritable(record, state.pageFolder + names.pageName);
        return appletExportPageNotWritable;
    }
    // Everything is checked before anything is written: a tile folder that is not the user's own
    // (a link, a file, another user's folder) is refused here, and the export leaves nothing.
    const std::u16string tiles = tilesFolderPath(state.tileFolder, names.paramName);
    if (platform::outputFolderKind(platform::toUtf8(tiles)) == platform::OutputFolder::Foreign) {
        showCriticalMessage(record.parentWidget,
                            tr("Der Ordner %1 wird nicht verwendet: an seiner Stelle steht eine Verknüpfung, eine "
                               "Datei oder der Ordner eines anderen Benutzers!")
                                .arg(QString::fromStdU16String(tiles))
                                .toStdU16String(),
                            record.silent != 0);
        return appletExportPageNotWritable;
    }
    // A page named as one of the viewer's own files would write its parameters over it.
    if (isReservedTourStem(names.stem)) {
        showCriticalMessage(record.parentWidget,
                            tr("Der Name %1 gehört zu den Dateien des Betrachters; bitte die Seite anders nennen. Es "
                               "wurde nichts geschrieben!")
                                .arg(QString::fromStdU16String(names.pageName))
                                .toStdU16String(),
                            record.silent != 0);
        return appletExportPageNotWritable;
    }
    if (state.view.HFov == 0 || !isValidAppletView(state.view)) resetAppletView(state);
    const std::u16string reference = state.paramPrefix + names.paramName;
    const std::set<std::u16string> before = folderEntries(state.pageFolder);
    // The new tour is built beside the old one and swapped in only when whole: the tiles folder,
    // then the files, the page last. Pictures and sounds go straight to their own new names.
    StagedTour stage;
    const bool staged = state.tileFolder == state.pageFolder && state.dataFolder == state.pageFolder;
    switch (staged ? stage.begin(state.pageFolder, names.stem, replaceExtension(names.paramName, u""),
                                     record.terminationHooks) : StagedTour::Start::Ready) {
    case StagedTour::Start::Ready:
        break;
    case StagedTour::Start::Busy:
        showCriticalMessage(record.parentWidget,
                            tr("In den Ordner %1 schreibt gerade ein anderer Export; die Seite %2 wurde nicht "
                               "geschrieben!")
                                .arg(QString::fromStdU16String(state.pageFolder),
                                     QString::fromStdU16String(names.pageName))
                                .toStdU16String(),
                            record.silent != 0);
        // Said in full above: the program adds no guess at a full disk.
        return appletExportPageNotWritable;
    case StagedTour::Start::Failed:
        notWritable(record, state.pageFolder + names.pageName);
        return appletExportPageNotWritable;
    }
    // Pictures and sounds go straight into the page's folder under names of their own: a signal
    // or a failure takes them away with the staged tour.
    PlacedFiles placed(record.terminationHooks);
    const AppletSettings& s = state.settings;
    const auto swapIn = [&] {
        if (!staged) return StagedTour::Swap::Done;
        return stage.swapIn(fileNameOfPath(tiles), pageFilesMoved(names, s.ExtensionJSON));
    };
    state.tileVersion = staged ? stage.version() : std::u16string();
    const bool made = runExportPipeline(state, record, names.pageName, names.paramName, names.skinName,
                                        reference, staged ? stage.folder() : std::u16string()) == 0;
    const StagedTour::Swap swap = made ? swapIn() : StagedTour::Swap::Failed;
    const bool swapped = swap == StagedTour::Swap::Done;
    if (made && swap == StagedTour::Swap::Failed) notWritable(record, state.pageFolder + names.pageName);
    // What the old tile folder holds that keeps the swap from it, said with the folder and the page.
    const char* refusal = nullptr;
    if (swap == StagedTour::Swap::ForeignTileName)
        // A folder or a link of the user's under the thumbnail's name.
        refusal = QT_TRANSLATE_NOOP("tourgen", "Der Ordner %1 enthält unter dem Namen einer Kachel einen Ordner oder "
                                               "eine Verknüpfung; die Seite %2 wurde nicht geschrieben!");
    if (swap == StagedTour::Swap::PrivateEntries)
        // Something of the user's under the tiles' name that fewer users may see than the page
        // (a private folder someone renamed to it): the tiles would be hidden in it.
        refusal = QT_TRANSLATE_NOOP("tourgen", "Der Ordner %1 enthält Dateien, die nicht zur Tour gehören, und ist "
                                               "für weniger Benutzer lesbar als die Seite; die Seite %2 wurde nicht "
                                               "geschrieben!");
    if (made && refusal)
        showCriticalMessage(record.parentWidget,
                            tr(refusal)
                                .arg(QString::fromStdU16String(tiles), QString::fromStdU16String(names.pageName))
                                .toStdU16String(),
                            record.silent != 0);
    if (!swapped) {
        // A failed export leaves none of the files it made: a staged tour's go with the staging
        // folder, or the swap took them out again by what they are; those written in place go by
        // name. Files that were there before it stay, and so does one another put at a name of a
        // staged tour's meanwhile.
        if (staged) return made ? appletExportPageNotWritable : appletExportWriteFailed;
        std::vector<std::u16string> ownFiles = pageFilesMoved(names, s.ExtensionJSON);
        ownFiles.insert(ownFiles.end(), {s.logoFileName, s.soundFileName});
        for (const std::u16string& name : ownFiles)
            if (!name.empty() && !before.count(name)) platform::removeFile(platform::toPath(state.pageFolder + name));
        return made ? appletExportPageNotWritable : appletExportWriteFailed;
    }

    placed.keep();
    // The tour for the other viewers the dialog asked for, from the scenes the folder now holds.
    if (!state.tourFormats.empty()) {
        const QString folderText = QString::fromStdU16String(state.pageFolder);
        const QString stem = QString::fromStdU16String(names.stem);
        QString message;
        // Files of the other viewers' tours already there are replaced when the user says so; a
        // run without a window leaves them.
        const auto mayReplace = [&](const QStringList& present) {
            return !record.silent &&
                   askYesNoMessage(record.parentWidget,
                                   tr("Diese Dateien gibt es schon; sollen sie ersetzt werden?\n%1")
                                       .arg(present.join(QLatin1Char('\n')))
                                       .toStdU16String());
        };
        const formats::StageTerminationScope hooks(record.terminationHooks);
        if (!writeTourFormats(folderText,
                              tourSceneStems(folderText, QString::fromStdU16String(galleryFileName(s)), stem),
                              state.tourFormats, stem, message, {}, mayReplace)) {
            showCriticalMessage(record.parentWidget,
                                tr("Der Rundgang wurde für die anderen Betrachter nicht geschrieben: %1")
                                    .arg(message)
                                    .toStdU16String(),
                                record.silent != 0);
            // Said in full above: the page itself is written.
            return appletExportPageNotWritable;
        }
        if (!message.isEmpty() && record.silent)
            std::fprintf(stderr, "tourgen: not carried to the other viewers: %s\n", message.toUtf8().constData());
    }
    copyToRecordBuffer(record.resultPath, written);
    copyToRecordBuffer(record.outputPath, written);
    record.viewMinHfov = state.view.HFovMin;
    record.viewMaxHfov = state.view.HFovMax;
    record.viewHfov = state.view.HFov;
    record.viewPan = state.view.Pan;
    record.viewTilt = state.view.Tilt;

    const std::u16string report = exportReport(state, folder, names.pageName, names.paramName, names.skinName);
    if (!record.silent && askYesNoMessage(record.parentWidget, report)) openWithDefaultProgram(written);
    return appletExportDone;
}

namespace {

// A request's message, cut to its buffer.
template <std::size_t N> void putMessage(char16_t (&buffer)[N], const QString& message)
{
    const std::u16string text = message.left(int(N) - 1).toStdU16String();
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
}

// A request's list of page names.
QStringList stemsOf(const char16_t* const* stems, std::int32_t count)
{
    QStringList list;
    for (std::int32_t i = 0; stems && i < count; ++i) list << QString::fromUtf16(stems[i]);
    return list;
}

// The scenes a tour's pages show, read from their parameter files and written in each format
// asked for. Every format is tried; the first failure is the answer's message.
void answerTourFormats(AppletTourFormatsRequest& request)
{
    request.result = 1;
    QString message;
    const auto answer = [&] { putMessage(request.message, message); };
    TourPlanRequest plan;
    if (request.planImage && request.planImage[0]) {
        plan.image = QString::fromUtf16(request.planImage);
        if (request.planSpots)
            plan.spots = QString::fromUtf16(request.planSpots).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    if (!request.folder || !request.stem || request.sceneCount < 1 ||
        (request.formatCount < 1 && plan.image.isEmpty())) {
        message = QStringLiteral("no tour to write");
        return answer();
    }
    const QString folder = QString::fromUtf16(request.folder);
    const QStringList stems = stemsOf(request.sceneStems, request.sceneCount);
    std::vector<std::string> formats;
    for (int i = 0; i < request.formatCount; ++i) formats.emplace_back(request.formats[i]);
    const formats::StageTerminationScope hooks(request.terminationHooks);
    if (writeTourFormats(folder, stems, formats, QString::fromUtf16(request.stem), message, plan)) request.result = 0;
    answer();
}

// The scenes a run of several could not make, taken out of the pages it made.
void answerLeaveOutScenes(AppletLeaveOutScenesRequest& request)
{
    request.result = 1;
    QString message = QStringLiteral("no tour to change");
    if (request.folder && request.missingStems && request.missingCount > 0 &&
        leaveOutScenes(QString::fromUtf16(request.folder), stemsOf(request.madeStems, request.madeCount),
                       stemsOf(request.missingStems, request.missingCount), message))
        request.result = 0;
    putMessage(request.message, request.result == 0 ? QString() : message);
}

} // namespace

std::int64_t exportApplet(AppletExportState& state, int command, AppletExportRecord* record, void** io)
{
    state.record = record;
    auto answer = [io](std::int64_t value) {
        if (io) *reinterpret_cast<std::int64_t*>(io) = value;
    };
    switch (command) {
    case appletCommandDialog:
        if (record) runAppletDialog(state, *record);
        answer(0);
        break;
    case appletCommandExport:
        answer(record ? runAppletExport(state, *record) : int(appletExportDone));
        break;
    case appletCommandPackSettings: {
        const std::vector<std::uint8_t> blob = packAppletSettings(state.settings);
        std::free(state.settingsBlob); // one outstanding blob; the program frees before asking again
        state.settingsBlob = std::malloc(blob.size());
        if (state.settingsBlob) std::memcpy(state.settingsBlob, blob.data(), blob.size());
        if (io) *io = state.settingsBlob;
        break;
    }
    case appletCommandFreeSettings:
        std::free(state.settingsBlob);
        state.settingsBlob = nullptr;
        break;
    case appletCommandPackView: {
        std::free(state.viewBlob);
        auto* blob = static_cast<AppletViewBlob*>(std::malloc(sizeof(AppletViewBlob)));
        if (blob)
            *blob = {sizeof(AppletViewBlob), state.view.HFov, state.view.HFovMax,
                     state.view.HFovMin,     state.view.Pan,  state.view.Tilt};
        state.viewBlob = blob;
        if (io) *io = blob;
        break;
    }
    case appletCommandFreeView:
        std::free(state.viewBlob);
        state.viewBlob = nullptr;
        break;
    case appletCommandUnpackSettings:
        if (io) unpackAppletSettings(state, *io);
        break;
    case appletCommandUnpackView:
        if (io) {
            resetAppletView(state);
            state.viewLoaded = false;
            AppletViewBlob blob{};
            if (*io) std::memcpy(&blob.size, *io, sizeof blob.size);
            if (blob.size == static_cast<std::int64_t>(sizeof blob)) {
                std::memcpy(&blob, *io, sizeof blob);
                const AppletView view{blob.HFov, blob.HFovMax, blob.HFovMin, blob.Pan, blob.Tilt};
                // A view the viewer cannot show (NaN, infinite, inverted limits) keeps the default.
                if (isValidAppletView(view)) {
                    state.view = view;
                    state.viewLoaded = true;
                }
            }
        }
        break;
    case appletCommandWriteTourFormats:
        if (io) answerTourFormats(*static_cast<AppletTourFormatsRequest*>(static_cast<void*>(io)));
        break;
    case appletCommandLeaveOutScenes:
        if (io) answerLeaveOutScenes(*static_cast<AppletLeaveOutScenesRequest*>(static_cast<void*>(io)));
        break;
    case appletCommandTourFiles:
        if (io) {
            const auto& request = *static_cast<const AppletTourFilesRequest*>(static_cast<const void*>(io));
            std::vector<std::string> formats;
            for (int i = 0; i < request.formatCount; ++i) formats.emplace_back(request.formats[i]);
            if (request.stem && request.name) {
                for (QString name : tourFilesWritten(formats, QString::fromUtf16(request.stem), request.withPlan != 0)) {
                    const bool folder = name.endsWith(QLatin1Char('/'));
                    if (folder) name.chop(1);
                    request.name(request.user, name.toStdU16String().c_str(), folder ? appletTourFileFolder : 0);
                }
                if (request.withPage)
                    for (const PageFile& file : pageFilesWritten(request.stem))
                        request.name(request.user, file.name.c_str(),
                                     (file.folder ? appletTourFileFolder : 0) | (file.viewer ? appletTourFileViewer : 0));
            }
        }
        break;
    case appletCommandEditTour:
        if (io) {
            auto& request = *static_cast<AppletTourEditRequest*>(static_cast<void*>(io));
            request.result = request.path && editTourFile(QString::fromUtf16(request.path),
                                                          static_cast<QWidget*>(request.parentWidget))
                                 ? 0
                                 : 1;
        }
        break;
    default:
        if (io) *io = nullptr;
        break;
    }
    return 0;
}

} // namespace tourgen
