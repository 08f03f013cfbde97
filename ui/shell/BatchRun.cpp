#include "ui/shell/BatchRun.h"

#include "ui/shell/BatchBands.h"
#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/BatchMemoryGroup.h"
#include "ui/shell/BatchOutputNames.h"
#include "ui/shell/BatchProgressJson.h"
#include "ui/shell/BatchQualityReport.h"
#include "ui/shell/Translations.h"

#include "engine/host/AppSettings.h"
#include "engine/host/ConsoleHost.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/StreamResample.h"
#include "engine/interchange/LensfunProfile.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/XmpMetadata.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GeoWalk.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"
#include "platform/cformat.h"
#include "platform/console.h"
#include "platform/diskspace.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/QtHostCallbacks.h"

#include <lcms2.h>
#include <lensfun/lensfun.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using norv::QMRenderer::StreamImage;

namespace {

void say(const QString& line)
{
    platform::writeStderr((line + QLatin1Char('\n')).toStdString());
}

// The longest a run waits for another export into its page folder to end.
constexpr qint64 pageFolderWaitMs = 30 * 60 * 1000;

void notAvailable(const QString& what)
{
    say(QStringLiteral("Error: %1 is not available in this build").arg(what));
}

QString qs(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// A step of the run begins (the keys of ui/shell/BatchProgressJson.h).
void beginStage(const char* stage)
{
    if (norv::hostCallbacks == &jsonBatchHostCallbacks) jsonBeginStage(stage);
}

// One step's progress run, ended on every path out of the step.
class ProgressRun
{
public:
    ProgressRun(bool cancellable, const char* stage)
    {
        beginStage(stage);
        norv::hostCallbacks->progressBegin(cancellable ? 1 : 0);
    }
    ~ProgressRun() { batchProgressEnd(); }
    ProgressRun(const ProgressRun&) = delete;
    ProgressRun& operator=(const ProgressRun&) = delete;
};

// ---- The updating progress line of batchHostCallbacks ----

std::mutex lineMutex;
std::string lineStatus;
int linePercent = -1;
std::size_t lineWidth = 0;

// On a terminal the progress line is rewritten in place; on a pipe or into a file each stage is
// one line of its own, written when it starts, without the running percentages.
int terminalOverride = -1; // -1: as stderr is

bool progressOnTerminal()
{
    static const bool terminal = platform::stderrIsTerminal();
    return terminalOverride < 0 ? terminal : terminalOverride == 1;
}

void drawLine()
{
    if (!progressOnTerminal()) return;
    std::string text = lineStatus;
    if (linePercent >= 0) text += (text.empty() ? "" : " ") + std::to_string(linePercent) + "%";
    const std::size_t width = text.size();
    // Blanks wipe what a longer earlier line left behind.
    if (width < lineWidth) text.append(lineWidth - width, ' ');
    lineWidth = width;
    platform::writeStderr("\r" + text);
}

void lineStatusSlot(const char16_t* status)
{
    if (!status || !norv::consoleProgress().running) return;
    std::lock_guard lock(lineMutex);
    std::string text = platform::toUtf8(shownStatus(status));
    if (!progressOnTerminal() && !text.empty() && text != lineStatus) platform::writeStderr(text + "\n");
    lineStatus = std::move(text);
    drawLine();
}

// A message ends the progress line first, so it stands on a line of its own.
void endProgressLine()
{
    std::lock_guard lock(lineMutex);
    if (lineWidth > 0) platform::writeStderr("\n");
    lineWidth = 0;
}

int lineCriticalSlot(const char16_t* message, const char16_t* title)
{
    noteOutOfMemoryMessage(message);
    endProgressLine();
    return norv::consoleHostCallbacks.showCritical(message, title);
}

int lineErrorSlot(const char16_t* message, const char16_t* title)
{
    noteOutOfMemoryMessage(message);
    endProgressLine();
    return norv::consoleHostCallbacks.progressError(message, title);
}

void lineFractionSlot(double fraction)
{
    norv::consoleHostCallbacks.progressFraction(fraction);
    if (!norv::onProgressThread() || fraction < 0.0) return;
    const norv::ConsoleProgress p = norv::consoleProgress();
    if (!p.running || !p.visible) return;
    const int percent = int(std::min(1.0, fraction) * 100.0);
    std::lock_guard lock(lineMutex);
    if (percent == linePercent) return;
    linePercent = percent;
    drawLine();
}

norv::HostCallbacks makeBatchHost()
{
    norv::HostCallbacks table = norv::consoleHostCallbacks;
    table.progressStatus = lineStatusSlot;
    table.progressFraction = lineFractionSlot;
    table.showCritical = lineCriticalSlot;
    table.progressError = lineErrorSlot;
    table.jpegEncode = encodeJpeg;
    table.jpegRelease = releaseJpeg;
    return table;
}

// ---- The steps this build has ----

bool startsLikeProjectFile(const QString& path)
{
    const std::string file = path.toStdString();
    return norv::isProjectFile(file) || (norv::hasPtoEnding(file) && norv::isPtoFile(file));
}

// Another run exporting into the same page folder holds the folder's lock for the length of its
// export (several scenes of one site made by an array job): this one waits its turn, saying so,
// rather than failing after its whole stitch. Not for the same page, which the other export is
// building beside its place (its staging folder is there): two runs writing one page are refused
// by the export. Bounded: a folder held longer than that is left to the export too.
void waitForPageFolder(const std::u16string& page)
{
    const QFileInfo pageFile(qs(page));
    const std::string folder = pageFile.absolutePath().toStdString();
    if (!platform::folderLockHeld(folder)) return;
    const QString staging = QLatin1Char('.') + pageFile.completeBaseName() + QStringLiteral(".new-*");
    if (!QDir(pageFile.absolutePath()).entryList({staging}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        return;
    say(QStringLiteral("Waiting: another export writes into the folder %1").arg(QString::fromStdString(folder)));
    QElapsedTimer waited;
    waited.start();
    while (platform::folderLockHeld(folder) && waited.elapsed() < pageFolderWaitMs) QThread::msleep(100);
}

int exportInteractivePanorama(BatchDocument& document, const std::u16string& path, const std::u16string& title,
                              bool keepScriptActions)
{
    std::string error;
    if (!norv::bindTourgen(&error)) {
        say(QStringLiteral("Error: interactive panoramas cannot be written: %1")
                .arg(QString::fromStdString(error)));
        return -1;
    }
    norv::PanoramaBase& p = *document.panorama;
    // The result's rows as the tiles need them, else the rendered result image.
    norv::tbaseImageProperties* image = document.resultRows.get();
    int kind = norv::RowBandImage::kindRows;
    if (!image) {
        image = p.resultImage.get();
        kind = norv::tbaseImageProperties::kindStream;
    }
    norv::AppletHotspots hotspots(p.hotspots.get());
    norv::WebExportDocument d = webExportDocumentOf(p, document.projectPath, hotspots);
    d.pageTitle = title;
    d.keepScriptActions = keepScriptActions;
    d.tourPages = document.tourPages;
    if (!document.tourPages.empty()) d.sceneTitle = document.sceneTitle;
    if (norv::configureInteractiveExport(d, image->width(), image->height(), true, path).empty()) return -1;
    waitForPageFolder(path);
    return norv::runInteractiveExport(image, d, kind, false);
}

// Makes a relative image path absolute against the -i folder (or the current one), so loading
// never depends on changing the process's current folder.
std::u16string imagePath(const QString& folder, const QString& path)
{
    const QString base = folder.isEmpty() ? QDir::currentPath() : QDir(folder).absolutePath();
    return QDir(base).absoluteFilePath(path).toStdU16String();
}

// An output that is a folder, or one of the inputs (the same file by device and inode, whatever
// the spelling), is refused before anything is done: a folder only fails at the very end, and
// an input would be replaced by what is made from it. False after the message.
// A page named as one of the viewer's own files would overwrite it in every page of its folder.
bool pageNameIsFree(const std::u16string& page)
{
    const QString stem = QFileInfo(qs(page)).completeBaseName();
    if (!isReservedTourStem(stem.toStdU16String())) return true;
    say(QStringLiteral("Error: the page %1 would take the name of the viewer's own file; choose another name. "
                       "Nothing was written")
            .arg(qs(page)));
    return false;
}

// An output that names the template, another output or a tour's file, or an existing name that is
// no regular file, is refused before anything is done (batchOutputNamesProblem). False after the
// message.
bool outputNamesAreTheRunsOwn(const CommandLine& line, const std::vector<std::u16string>& pages)
{
    const QString problem = batchOutputNamesProblem(line, pages);
    if (problem.isEmpty()) return true;
    say(QStringLiteral("Error: %1; nothing was done").arg(problem));
    return false;
}

bool outputsAreUsable(const BatchParameters& p, const std::vector<std::u16string>& inputs)
{
    if (!p.interactiveOutputPath.empty() && !pageNameIsFree(p.interactiveOutputPath)) return false;
    for (const std::u16string& output : {p.outputImagePath, p.interactiveOutputPath, p.reportPath, p.reportMapPath,
                                         p.lensProfilePath}) {
        if (output.empty()) continue;
        if (output.back() == u'/' || QFileInfo(qs(output)).isDir()) {
            say(QStringLiteral("Error: the output %1 is a folder; name a file in it. Nothing was written")
                    .arg(qs(output)));
            return false;
        }
        const std::u16string input = norv::sameFileAmong(output, inputs);
        if (!input.empty()) {
            say(QStringLiteral("Error: the output %1 is the input file %2; nothing was written")
                    .arg(qs(output), qs(input)));
            return false;
        }
    }
    // The lens file is read as it will be added to: one it would refuse after the alignment (damaged,
    // nested past lensfun's depth, a link, too large) is refused before it.
    if (!p.lensProfilePath.empty()) {
        std::string problem;
        if (!norv::lensfunProfileIsUsable(platform::toUtf8(p.lensProfilePath), problem)) {
            say(QStringLiteral("Error: %1; nothing was done").arg(QString::fromStdString(problem)));
            return false;
        }
    }
    // The tour's tile folder is refused by the export when it is not the user's own; said before
    // the stitch, not after it.
    if (!p.interactiveOutputPath.empty())
        for (const QString& tiles : tourPageFolders(qs(p.interactiveOutputPath))) {
            if (platform::outputFolderKind(platform::toUtf8(tiles.toStdU16String())) != platform::OutputFolder::Foreign)
                continue;
            say(QStringLiteral("Error: the folder %1 is not used: a link, a file or another user's folder has its "
                               "name. Nothing was written")
                    .arg(tiles));
            return false;
        }
    return true;
}

// The floor plan --tour-plan names is read before any work, as the export will read it: a regular
// file (a FIFO would hold the run after its whole stitch) holding a PNG, JPEG or WebP picture.
// False after the message.
bool tourPlanIsReadable(const BatchParameters& p)
{
    if (p.tourPlanImage.empty()) return true;
    const QString plan = qs(p.tourPlanImage);
    const int fd = platform::openRegularFileForReading(platform::toUtf8(p.tourPlanImage));
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        say(QStringLiteral("Error: the floor plan %1 cannot be read: %2; nothing was done")
                .arg(plan, errno == EINVAL ? QStringLiteral("it is not a regular file")
                                           : QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    QImageReader reader(&file);
    const QByteArray type = reader.format().toLower();
    if ((type != "png" && type != "jpeg" && type != "jpg" && type != "webp") || reader.size().isEmpty()) {
        say(QStringLiteral("Error: the floor plan %1 is no PNG, JPEG or WebP picture; nothing was done")
                .arg(plan));
        return false;
    }
    return true;
}

// The files a run reads are regular files (or folders of pictures): a FIFO named as an image or a
// project would hold the load, or end it with no word of why. False after the message.
bool inputsAreFiles(const CommandLine& line)
{
    QStringList inputs = line.projectMode ? QStringList{line.projectPath} + line.sceneProjectPaths : line.imagePaths;
    if (!line.parameters.templatePath.empty()) inputs << qs(line.parameters.templatePath);
    for (const QString& input : inputs) {
        const QFileInfo file(QDir(line.initialFolder.isEmpty() ? QDir::currentPath() : line.initialFolder), input);
        struct stat st;
        if (::stat(file.absoluteFilePath().toStdString().c_str(), &st) != 0 || S_ISREG(st.st_mode) ||
            S_ISDIR(st.st_mode))
            continue;
        say(QStringLiteral("Error: the input %1 is not a regular file but a FIFO, a device or a socket; nothing "
                           "was done")
                .arg(input));
        return false;
    }
    return true;
}

// The places on the floor plan name scenes of the tour, its pages' names without their ending:
// found before the stitch, not after it. False after the message.
bool planSpotsNameScenes(const BatchParameters& p, const std::vector<std::u16string>& pages)
{
    QStringList scenes;
    for (const std::u16string& page : pages) scenes << QFileInfo(qs(page)).completeBaseName();
    for (const std::u16string& spot : p.tourPlanSpots) {
        const QString scene = qs(spot).section(QLatin1Char(':'), 0, 0);
        if (scenes.contains(scene)) continue;
        say(QStringLiteral("Error: the floor plan places the scene \"%1\", which the tour does not have (its scenes: "
                           "%2); nothing was done")
                .arg(scene, scenes.join(QStringLiteral(", "))));
        return false;
    }
    return true;
}

// Runs an alignment, render or write step: memory that cannot be had even after the stream images
// spilled to disk ends the step as failed, with the message, and writes nothing.
template <class Step> bool runGuarded(Step&& step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
        return false;
    } catch (const std::system_error&) {
        reportOutOfThreads();
        return false;
    }
}

// A script's few lines can ask for a million pixels a side, which nothing its pictures hold would
// fill: a canvas the project file sets is rendered unasked (without -s) up to a gigapixel, or up to
// eight times the pictures' own pixels where they hold more. The user who wants more says so with
// a scale.
constexpr double unaskedCanvasPixels = 1e9, unaskedCanvasPerPicturePixel = 8.0;

std::optional<std::uint64_t> freeSpaceFor(const QString& folder);

// A canvas set by the project file (a script's, a template's) is bounded before any work: without
// -s as above, and in any case by what memory and the temporary folder can hold of its result
// (four bytes a pixel at the least). False after the message, which names the scale that fits.
bool fileCanvasFitsTheRun(BatchDocument& document, const BatchParameters& p)
{
    int width = 0, height = 0, askedWidth = 0, askedHeight = 0;
    double scale = 1.0;
    if (!fileCanvasOfRender(document, p, &width, &height, &scale, &askedWidth, &askedHeight)) return true;
    double pictures = 0.0;
    for (const norv::ImageEntry* entry : document.panorama->images)
        if (entry && entry->loadedImage)
            pictures += double(entry->loadedImage->width()) * double(entry->loadedImage->height());
    const double limit = std::max(unaskedCanvasPixels, unaskedCanvasPerPicturePixel * pictures);
    const double pixels = double(width) * double(height), bytes = pixels * 4.0;
    const double room = double(platform::memoryStatus().totalBytes) +
                        double(freeSpaceFor(QString::fromStdU16String(norv::tempFolder())).value_or(0));
    const bool unasked = !p.outputScaleGiven && pixels > limit;
    if (!unasked && (room <= 0.0 || bytes <= room)) return true;
    // The scale that brings the canvas within both bounds, rounded down to two figures; -s 1, the
    // pictures' own resolution, where that is more.
    const double wanted = std::min(limit, room > 0.0 ? room / 4.0 : limit);
    double suggested = scale * std::sqrt(wanted / pixels);
    const double figure = std::pow(10.0, std::floor(std::log10(suggested)) - 1.0);
    suggested = std::min(1.0, std::floor(suggested / figure) * figure);
    // The canvas the file asks for, which the user knows it by; where the output's longest side
    // shrinks it, the size the bounds weighed as well.
    const double asked = double(askedWidth) * double(askedHeight);
    const QString shrunk =
        askedWidth != width || askedHeight != height
            ? QStringLiteral("; %1 x %2 within the output's longest side").arg(width).arg(height)
            : QString();
    const QString size = QStringLiteral("%1 x %2 pixels (%3 gigapixels%4)")
                             .arg(askedWidth)
                             .arg(askedHeight)
                             .arg(asked / 1e9, 0, 'f', asked < 1e10 ? 2 : 0)
                             .arg(shrunk);
    if (unasked)
        say(QStringLiteral("Error: the project's canvas of %1 is far more than its pictures fill; give a scale with "
                           "-s to render it (-s %2 or less fits); nothing was done")
                .arg(size)
                .arg(suggested));
    else
        say(QStringLiteral("Error: the canvas of %1 needs at least %2 GiB, more than the %3 GiB of memory and free "
                           "temporary space; give a smaller scale with -s (-s %4 or less fits); nothing was done")
                .arg(size)
                .arg(bytes / double(1 << 30), 0, 'f', 0)
                .arg(room / double(1 << 30), 0, 'f', 0)
                .arg(suggested));
    return false;
}

// The lens the alignment fitted, added to the lensfun database file of --lens-profile; a set that
// cannot calibrate a lens is refused with the reason and what to shoot instead.
int writeLensProfile(norv::PanoramaBase& pano, const BatchParameters& p)
{
    constexpr int aligned = 10;
    auto* multiRow = dynamic_cast<norv::PanoramaMultiRow*>(&pano);
    if (!multiRow || pano.state->stage < aligned) {
        say(QStringLiteral("Error: no lens profile was written: %1")
                .arg(multiRow ? QStringLiteral("the panorama is not aligned (-a aligns it)")
                              : QStringLiteral("a single-row project places its images without a lens fit")));
        return batchStitchFailed;
    }
    norv::LensfunCalibration calibration;
    std::string problem;
    if (!norv::lensCalibrationOfPanorama(*multiRow, calibration, problem)) {
        say(QStringLiteral("Error: %1. No lens profile was written").arg(QString::fromStdString(problem)));
        return batchStitchFailed;
    }
    const std::string path = platform::toUtf8(p.lensProfilePath);
    std::string error;
    if (!norv::writeLensfunProfile(path, calibration, error)) {
        say(QStringLiteral("Error: the lens profile %1 was not written: %2")
                .arg(qs(p.lensProfilePath), QString::fromStdString(error)));
        return batchWriteFailed;
    }
    say(QString::fromStdString(platform::formatC(
        "lens profile: %s (%s) at %.1f mm, ptlens a %.6g b %.6g c %.6g (conversion within %.3f px)%s, from %d images "
        "with %d control points in the corners, written to %s; the fit's own lens %.9g %.9g %.9g %.9g, vignetting "
        "%.9g %.9g %.9g",
        calibration.lensModel.c_str(), calibration.mount.c_str(), calibration.focalMm, calibration.ptlens[0],
        calibration.ptlens[1], calibration.ptlens[2], calibration.conversionResidualPx,
        calibration.hasVignetting ? platform::formatC(", vignetting pa k1 %.5g k2 %.5g k3 %.5g at f/%.1f",
                                                      calibration.pa[0], calibration.pa[1], calibration.pa[2],
                                                      calibration.aperture).c_str()
                                  : ", no vignetting measured",
        calibration.images, calibration.cornerPoints, path.c_str(), calibration.programLens[0],
        calibration.programLens[1], calibration.programLens[2], calibration.programLens[3],
        calibration.programVignetting[0], calibration.programVignetting[1], calibration.programVignetting[2])));
    return batchSucceeded;
}

bool putWrittenInPlace(const std::string& temporary, const std::string& target);

int produceOutputs(const CommandLine& line, BatchDocument& document, BatchSteps& steps)
{
    const BatchParameters& p = line.parameters;
    norv::PanoramaBase& pano = *document.panorama;
    if (!pano.resultImage && !fileCanvasFitsTheRun(document, p)) return batchBoundExceeded;
    // -o naming a PanoTools script or a project file of this program's own writes the aligned
    // project there instead of an image (a rig's template for --template).
    const bool wantsScript = norv::hasPtoEnding(platform::toUtf8(p.outputImagePath)) ||
                             QFileInfo(qs(p.outputImagePath)).suffix().compare(QLatin1String("qzp"), Qt::CaseInsensitive) == 0;
    const bool wantsJpeg = !p.outputImagePath.empty() && !wantsScript;
    const bool wantsWeb = !p.interactiveOutputPath.empty();
    constexpr int aligned = 10;
    // A script comes aligned by another program; -a asks for this program's own alignment.
    const bool realign = p.applyParameters && norv::hasPtoEnding(platform::toUtf8(document.projectPath));

    if (p.applyParameters && (pano.state->stage < aligned || realign)) {
        if (!steps.align) {
            notAvailable(QStringLiteral("Aligning images"));
            return batchStitchFailed;
        }
        // The script's own alignment stands until this one is made from the images themselves:
        // from the stage before their analysis, so matching, registration and exposure all run.
        // Its field of view is where the new alignment starts (an opened project holds its focal
        // length fixed; -f fixes another).
        if (realign) {
            pano.state->stage = std::min(pano.state->stage, 1);
            pano.settings->focalMode = pano.settings->savedFocalMode;
        }
        ProgressRun progress(true, "align");
        // A set shot for a lens profile measures its lens: a known one is where its fit starts.
        if (auto* multiRow = dynamic_cast<norv::PanoramaMultiRow*>(&pano))
            multiRow->calibratingLens = !p.lensProfilePath.empty();
        if (!runGuarded([&] { return steps.align(document, p); })) return batchStitchFailed;
        // The analysis freed far more than it keeps (see releaseFreeHeapMemory).
        platform::releaseFreeHeapMemoryWhenWorthIt();
    }
    if (!p.lensProfilePath.empty()) {
        const int code = writeLensProfile(pano, p);
        if (code != batchSucceeded) return code;
    }
    if (wantsScript) {
        if (pano.state->stage < aligned) {
            say(QStringLiteral("Error: the panorama is not aligned, so there is no project to write "
                               "(-a aligns it)"));
            return batchStitchFailed;
        }
        // The project keeps the canvas the render would take now: a template made of it places
        // the next set on the canvas aligning that set gives, not on the whole sphere.
        if (p.applyParameters) choosePanoramaCanvas(pano, p.outputScale, p.full360);
        // Written under a new name beside it and put in place as the panorama is: with a report,
        // together with it, so a signal never leaves the new script beside the old report.
        std::string error;
        const std::string target = platform::toUtf8(p.outputImagePath);
        const std::string temporary = platform::createTemporaryFile(
            target, platform::toPath(p.outputImagePath).extension().string(), 0666, &error);
        if (temporary.empty() || !norv::saveProject(temporary, pano, &error)) {
            if (!temporary.empty()) ::unlink(temporary.c_str());
            say(QStringLiteral("Error: the project %1 was not written: %2")
                    .arg(qs(p.outputImagePath), QString::fromStdString(error)));
            return batchWriteFailed;
        }
        if (!putWrittenInPlace(temporary, target)) return batchWriteFailed;
        // A plan renders nothing; it keeps the seams its bands blend through beside it.
        if (!line.planPath.isEmpty()) return writePlanSeams(line, steps, document) ? batchSucceeded : batchWriteFailed;
    }
    if (((p.render && !wantsScript) || wantsJpeg || wantsWeb) && !pano.resultImage) {
        if (pano.state->stage < aligned) {
            if (wantsJpeg || wantsWeb) {
                say(QStringLiteral("Error: the panorama is not aligned, so there is nothing to write "
                                   "(-a aligns and renders it)"));
                return batchStitchFailed;
            }
        } else {
            if (!steps.render) {
                notAvailable(QStringLiteral("Rendering panoramas"));
                return batchStitchFailed;
            }
            ProgressRun progress(true, "render");
            const bool rendered =
                runGuarded([&] { return steps.render(document, p); }) && (pano.resultImage || document.resultRows);
            // What the render did not take (images it left out) is of no further use.
            for (norv::ImageEntry* entry : pano.images)
                if (entry && entry->loadedImage) entry->loadedImage->dropKeptPixels();
            pano.keepLoadedPixelsForRender = false;
            if (!rendered) return batchStitchFailed;
            // Writing makes no image blocks: the freed ones the render kept for reuse (several
            // hundred MB on a large panorama) would sit beside the result while it is written.
            norv::QMRenderer::StreamImage::releaseSpareBlocks();
            platform::releaseFreeHeapMemoryWhenWorthIt();
        }
    }

    if (wantsJpeg && pano.projectKind == 2 && !pano.images.empty()) pano.projectName = p.outputImagePath;
    int code = batchSucceeded;
    if (wantsWeb) {
        if (!steps.exportInteractive) {
            notAvailable(QStringLiteral("Writing interactive panoramas"));
            code = batchWriteFailed;
        } else {
            int result;
            {
                ProgressRun progress(true, "tour");
                result = steps.exportInteractive(document, p.interactiveOutputPath, p.interactiveTitle,
                                                 p.keepTourScripts);
            }
            if (result != 0) {
                say(QStringLiteral("Error: the interactive panorama %1 was not written")
                        .arg(qs(p.interactiveOutputPath)));
                code = batchWriteFailed;
            }
        }
    }
    if (wantsJpeg && !writeBatchOutputImage(*pano.resultImage, p.outputImagePath, document, steps))
        code = batchWriteFailed;
    // The report speaks of what was made: written by runCommandLine once every scene is.
    if (code == batchSucceeded && !p.reportPath.empty())
        addPanoramaToQualityReport(pano, !p.outputImagePath.empty()        ? p.outputImagePath
                                         : !p.interactiveOutputPath.empty() ? p.interactiveOutputPath
                                                                            : document.projectPath);
    return code;
}

// The file names of a tour's pages, for each scene's export: its list of scenes is these.
std::vector<std::u16string> pageNames(const std::vector<std::u16string>& pages)
{
    std::vector<std::u16string> names;
    for (const std::u16string& page : pages) names.push_back(QFileInfo(qs(page)).fileName().toStdU16String());
    return names;
}

// The page of each scene of a tour of several projects: the first at the -oi path, each other
// beside it under its project's name. Empty when two scenes would share a page (and tiles).
std::vector<std::u16string> scenePages(const CommandLine& line)
{
    const QFileInfo first(qs(line.parameters.interactiveOutputPath));
    std::vector<std::u16string> pages{line.parameters.interactiveOutputPath};
    QStringList stems{first.completeBaseName()};
    for (const QString& project : line.sceneProjectPaths) {
        const QString stem = QFileInfo(project).completeBaseName();
        if (stems.contains(stem)) return {};
        stems << stem;
        pages.push_back(QDir(first.path()).filePath(stem + QStringLiteral(".html")).toStdU16String());
    }
    return pages;
}

// A link hotspot that names one of the run's project files ("kueche.qzp", with the arrival view
// as its fragment: "kueche.qzp#pan=90") leads to that project's scene page, which the viewer
// opens inside the tour.
void linkScenes(norv::PanoramaBase& p, const QStringList& projects, const std::vector<std::u16string>& pages)
{
    if (!p.hotspots) return;
    for (const auto& spot : p.hotspots->items) {
        if (!spot || spot->action != 0) continue;
        const QString url = QString::fromStdString(spot->url).trimmed();
        const int hash = url.indexOf(QLatin1Char('#'));
        const QString name = hash < 0 ? url : url.left(hash);
        for (int i = 0; i < projects.size(); ++i)
            if (!name.isEmpty() && name == QFileInfo(projects[i]).fileName()) {
                spot->url = (QFileInfo(qs(pages[std::size_t(i)])).fileName() + (hash < 0 ? QString() : url.mid(hash)))
                                .toStdString();
                break;
            }
    }
}

// The page of each scene of a tour of several sets of images (folders): the first at the -oi
// path, each other beside it under its folder's name. Empty when two scenes would share a page.
std::vector<std::u16string> setPages(const CommandLine& line, const QStringList& folders)
{
    CommandLine named = line;
    named.sceneProjectPaths.clear();
    for (int i = 1; i < folders.size(); ++i) named.sceneProjectPaths << QDir::cleanPath(folders[i]) + QStringLiteral(".set");
    return scenePages(named);
}

// The endings of the camera RAW files the RAW plug-in reads.
bool isRawEnding(const QString& suffix)
{
    static const QStringList endings{"crw", "cr2", "cr3", "dng", "nef", "mrw", "pef", "orf",
                                     "arw", "dcr", "raw", "raf", "rw2", "3fr", "rwl"};
    return endings.contains(suffix.toLower());
}

// The pictures of one set: the files of its folder that a reader takes by their ending, in the
// order of their names (a camera's numbering). A shot the camera saved twice, as RAW and as JPEG
// (IMG_0101.DNG beside IMG_0101.JPG), is one view: taken from its RAW file, and counted in
// `pairs`. The run's own outputs (the panorama an earlier run wrote into the folder, known by the
// program's mark in it) are no pictures of the set, nor is a file named like one that no reader can
// describe (a stray file of another kind, an empty one): it goes to `leftOut`, and the set is
// stitched without it.
std::vector<std::u16string> setImages(const QString& folder, const BatchParameters* outputs = nullptr,
                                      int* pairs = nullptr, QStringList* leftOut = nullptr)
{
    QDir dir(folder);
    dir.setSorting(QDir::Name);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable);
    const auto readable = [](const QFileInfo& file) {
        return !norv::imageIoRegistry ||
               norv::imageIoRegistry->findReaderBySuffix(file.absoluteFilePath().toStdU16String()) >= 0;
    };
    // Only RAW files this build reads stand for their shots.
    QSet<QString> rawShots;
    for (const QFileInfo& file : files)
        if (isRawEnding(file.suffix()) && readable(file)) rawShots.insert(file.completeBaseName().toLower());
    std::vector<std::u16string> own;
    if (outputs)
        for (const std::u16string& output :
             {outputs->outputImagePath, outputs->interactiveOutputPath, outputs->reportPath,
              outputs->reportMapPath, outputs->lensProfilePath})
            if (!output.empty()) own.push_back(output);
    std::vector<std::u16string> images;
    for (const QFileInfo& file : files) {
        const std::u16string path = file.absoluteFilePath().toStdU16String();
        if (!readable(file)) continue;
        const QString suffix = file.suffix().toLower();
        if ((suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) &&
            rawShots.contains(file.completeBaseName().toLower())) {
            if (pairs) ++*pairs;
            continue;
        }
        // Only a file that carries the program's mark is its output: a photograph at an output's
        // name stays a picture of the set, and the output check refuses the name before any work.
        const bool atOutput = !own.empty() && !norv::sameFileAmong(path, own).empty();
        if (atOutput && norv::carriesProgramMark(path)) continue;
        // Only the header is read: a damaged shot whose header reads stays a picture of the set,
        // and its load names it. A RAW file is the shot whatever it holds (its JPEG twin was set aside for
        // it), and a file at an output's name stays whatever it holds: the name is refused, not
        // written over.
        if (!atOutput && !isRawEnding(suffix) && norv::imageIoRegistry &&
            !norv::ImageLoadRequest(path, nullptr, false, 0).run()) {
            if (leftOut) *leftOut << file.absoluteFilePath();
            continue;
        }
        images.push_back(path);
    }
    return images;
}

// Which of the images asked for did not load (a stray file of another kind named like a picture,
// a damaged one), last, so that the run's final message names them, and what a run without them
// would take.
void sayUnloadedImages(const std::vector<std::u16string>& asked, const std::vector<std::u16string>& failedPaths)
{
    QStringList failed;
    for (const std::u16string& path : failedPaths)
        if (!failed.contains(qs(path))) failed << qs(path);
    if (failed.isEmpty()) return;
    const int fine = std::max(0, int(asked.size()) - int(failed.size()));
    say(QStringLiteral("Error: %1 could not be loaded; %2")
            .arg(failed.mid(0, 5).join(QStringLiteral(", ")) +
                     (failed.size() > 5 ? QStringLiteral(" and %1 more").arg(failed.size() - 5) : QString()),
                 fine > 0 ? QStringLiteral("a run without %1 takes the other %2 of the %3 images")
                                .arg(failed.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"))
                                .arg(fine)
                                .arg(asked.size())
                          : QStringLiteral("no other image was given")));
}

// Names each file of a folder that was left out as no picture, so a scheduler's log says which.
void sayLeftOut(const QStringList& leftOut)
{
    for (const QString& file : leftOut)
        say(QStringLiteral("Warning: %1 is no picture the program reads; the set is stitched without it").arg(file));
}

// Says that a folder's shots saved as RAW and JPEG both were taken once each.
void sayPairs(const QString& folder, int pairs)
{
    if (pairs > 0)
        say(QStringLiteral("Warning: the folder %1 holds %2 shots saved as RAW and JPEG both: each is taken once, "
                           "from its RAW file")
                .arg(folder)
                .arg(pairs));
}

// The doors of a tour made of folders: each scene leads on to the next (in the middle of its
// panorama) and back to the one before (at its left edge), in the order of the walk. Arriving, the
// visitor faces the way the walk goes: where both places and the scene's direction are known, the
// scene opens facing the bearing of the step that led there; else, walking on, the next scene
// opens at its own start view, and walking back it opens facing its own door back.
void linkSetScenes(norv::PanoramaBase& p, const std::vector<std::u16string>& pages,
                   const std::vector<norv::GeoPlace>& places, std::size_t scene)
{
    if (!p.hotspots || pages.size() < 2) return;
    const char* arrow = ":/anims/BMPS/animations/1x/perspectiveArrow.png";
    const norv::AnimationLayout* layout = norv::findAnimationLayout(arrow);
    const auto door = [&](double x, const std::u16string& page, const QString& arrival) {
        auto spot = std::make_unique<norv::Hotspot>();
        spot->shape = norv::HotspotShape::Animation;
        spot->picturePath = platform::fromUtf8(arrow);
        if (layout) {
            spot->frameWidth = layout->frameWidth;
            spot->frameHeight = layout->frameHeight;
            spot->firstFrame = layout->firstFrame;
            spot->frameCount = layout->frameCount;
            spot->loopCount = layout->loopCount;
            spot->loopDuration = layout->loopDuration;
            spot->startDelay = layout->startDelay;
        }
        spot->x = x;
        spot->y = 0.5;
        spot->action = 0;
        spot->effect = 1;
        spot->tooltip = QFileInfo(qs(page)).completeBaseName().toStdString();
        spot->url = (QFileInfo(qs(page)).fileName() + arrival).toStdString();
        p.hotspots->append(std::move(spot));
    };
    const auto facing = [&](std::size_t to, const QString& otherwise) {
        const norv::GeoPlace* from = scene < places.size() ? &places[scene] : nullptr;
        const norv::GeoPlace* there = to < places.size() ? &places[to] : nullptr;
        if (!from || !there || !from->positionSet || !there->positionSet || !there->directionSet) return otherwise;
        const double pan = norv::panFacingBearing(norv::geoBearingDeg(*from, *there), there->direction);
        return QStringLiteral("#pan=") + QString::number(pan, 'f', 2);
    };
    if (scene + 1 < pages.size()) door(0.5, pages[scene + 1], facing(scene + 1, QString()));
    if (scene > 0) door(0.0, pages[scene - 1], facing(scene - 1, QStringLiteral("#pan=0")));
}

// Where a set of images was taken, as its scene's geotag holds it: the GPS position and direction
// of its first image, read as the scene's own load reads them. Nothing known when it has none or
// does not load (the scene's load then says why).
norv::GeoPlace setPlace(const std::u16string& firstImage, const CommandLine& line, BatchSteps& steps)
{
    BatchDocument probe;
    if (!steps.newPanorama(line.taskMode, probe) || !probe.panorama ||
        !probe.panorama->loadImages({firstImage}, norv::programSettings.enabled.exifAutoRotate, nullptr, 0, false))
        return {};
    const norv::GeoLocation& g = probe.geoLocation;
    return norv::GeoPlace{g.positionSet, g.latitude, g.longitude, g.directionSet, g.direction};
}

// The order the tour walks its sets in: where every set has a GPS position, from the first on,
// each time to the nearest set not yet visited; else the order given. The log says which.
std::vector<std::size_t> walkOrder(const QStringList& folders, const std::vector<norv::GeoPlace>& places)
{
    std::vector<std::size_t> order = norv::nearestNeighbourWalk(places);
    QStringList names;
    if (order.empty()) {
        for (std::size_t i = 0; i < places.size(); ++i) {
            order.push_back(i);
            if (!places[i].positionSet) names << folders[int(i)];
        }
        say(QStringLiteral("Tour order: as the folders were given (no GPS position in %1)").arg(names.join(QStringLiteral(", "))));
        return order;
    }
    for (std::size_t i : order) names << folders[int(i)];
    say(QStringLiteral("Tour order by GPS, each next the nearest from the first folder on: %1")
            .arg(names.join(QStringLiteral(", "))));
    return order;
}

// A scene of a tour that could not be made after others were: the pages written stay (hours of
// stitching are not thrown away), their tiles as they are, but none keeps a door to it or to a
// scene after it, which the run did not make either: a visitor would walk into a missing page. The
// run says which page is missing and what became of the doors.
void leaveOutMissingScenes(const std::vector<std::u16string>& pages, std::size_t failed, BatchSteps& steps)
{
    std::vector<std::u16string> made, missing;
    QStringList written, notMade;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QFileInfo page(qs(pages[i]));
        (i < failed ? made : missing).push_back(page.completeBaseName().toStdU16String());
        (i < failed ? written : notMade) << page.fileName();
    }
    std::u16string problem = u"this build cannot change the pages written";
    bool left = false;
    if (steps.leaveOutTourScenes) {
        waitForPageFolder(pages.front());
        left = steps.leaveOutTourScenes((QFileInfo(qs(pages.front())).absolutePath() + QLatin1Char('/')).toStdU16String(),
                                        made, missing, problem);
    }
    const QString doors = notMade.size() == 1 ? notMade.front()
                                              : QStringLiteral("%1 and to the scenes after it (%2)")
                                                    .arg(notMade.front(), notMade.mid(1).join(QStringLiteral(", ")));
    const QString them = written.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
    say(QStringLiteral("Error: scene %1 of %2 (%3) was not made, and the tour is incomplete: %4 %5 written, ")
            .arg(failed + 1)
            .arg(pages.size())
            .arg(notMade.front(), written.join(QStringLiteral(", ")),
                 written.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")) +
        (left ? QStringLiteral("and the doors to %1 were taken out of %2").arg(doors, them)
              : QStringLiteral("but the doors to %1 could not be taken out of %2 (%3): they lead to no page until a "
                               "run makes every scene")
                    .arg(doors, them, qs(problem))));
}

// Several folders of images with -a and -oi: one tour, each folder's images stitched into a scene
// of it, one after the other; the run succeeds only when every scene was written.
int runImageSets(const CommandLine& line, const QStringList& folders, BatchSteps& steps,
                 std::vector<std::u16string>& tourPages)
{
    const BatchParameters& p = line.parameters;
    if (p.interactiveOutputPath.empty() || !p.outputImagePath.empty() || !p.applyParameters) {
        say(QStringLiteral("Error: folders of images make one tour of several scenes: give -a and -oi and no -o"));
        return batchUsageError;
    }
    if (!p.templatePath.empty()) {
        say(QStringLiteral("Error: --template places one set of images, not the scenes of a tour"));
        return batchUsageError;
    }
    if (!steps.newPanorama) {
        notAvailable(QStringLiteral("Creating a project from images"));
        return batchLoadFailed;
    }
    // The pages hold the same names in any order of the walk, the first folder's at the -oi path.
    const std::vector<std::u16string> givenPages = setPages(line, folders);
    if (givenPages.empty()) {
        say(QStringLiteral("Error: two scenes of the tour would have the same name; rename a folder"));
        return batchUsageError;
    }
    if (!outputNamesAreTheRunsOwn(line, givenPages) || !planSpotsNameScenes(p, givenPages)) return batchUsageError;
    std::vector<std::vector<std::u16string>> given;
    for (const QString& folder : folders) {
        int pairs = 0;
        QStringList leftOut;
        given.push_back(setImages(folder, &p, &pairs, &leftOut));
        sayPairs(folder, pairs);
        sayLeftOut(leftOut);
        if (given.back().empty()) {
            say(QStringLiteral("Error: the folder %1 holds no images").arg(folder));
            return batchLoadFailed;
        }
        CommandLine scene = line;
        scene.parameters.interactiveOutputPath = givenPages[given.size() - 1];
        if (!outputsAreUsable(scene.parameters, given.back())) return batchUsageError;
    }
    // The walk starts at the first folder, whose scene keeps the -oi page.
    std::vector<norv::GeoPlace> givenPlaces;
    if (folders.size() > 1)
        for (const auto& set : given) givenPlaces.push_back(setPlace(set.front(), line, steps));
    QStringList walked;
    std::vector<std::vector<std::u16string>> sets;
    std::vector<norv::GeoPlace> places;
    for (std::size_t i : folders.size() > 1 ? walkOrder(folders, givenPlaces) : std::vector<std::size_t>{0}) {
        walked << folders[int(i)];
        sets.push_back(std::move(given[i]));
        if (i < givenPlaces.size()) places.push_back(givenPlaces[i]);
    }
    const std::vector<std::u16string> pages = setPages(line, walked);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        CommandLine scene = line;
        scene.imagePaths.clear();
        scene.parameters.interactiveOutputPath = pages[i];
        say(QStringLiteral("Scene %1 of %2: %3").arg(i + 1).arg(sets.size()).arg(qs(pages[i])));
        BatchDocument document;
        document.tourPages = pageNames(pages);
        document.sceneTitle = QFileInfo(QDir::cleanPath(folders[int(i)])).fileName().toStdU16String();
        document.settings.quality = p.alignmentQuality;
        // However the scene fails, the pages before it lose their doors to it.
        const auto failed = [&](int code) {
            if (i > 0) leaveOutMissingScenes(pages, i, steps);
            return code;
        };
        if (!steps.newPanorama(line.taskMode, document) || !document.panorama) return failed(batchLoadFailed);
        document.panorama->keepLoadedPixelsForRender = true;
        bool loaded;
        norv::takeLoadErrorPaths(); // only this load's
        {
            ProgressRun progress(false, "load");
            loaded = document.panorama->loadImages(sets[i], norv::programSettings.enabled.exifAutoRotate, nullptr, 0,
                                                   false);
        }
        if (!loaded) {
            say(QCoreApplication::translate("BatchRun", "Fehler beim Laden der Bilder von %1").arg(walked[int(i)]));
            sayUnloadedImages(sets[i], norv::takeLoadErrorPaths());
            return failed(batchLoadFailed);
        }
        linkSetScenes(*document.panorama, pages, places, i);
        const int code = produceOutputs(scene, document, steps);
        if (code != batchSucceeded) return failed(code);
    }
    tourPages = pages;
    return batchSucceeded;
}

// Several projects and -oi: one tour, each project a scene of it, rendered and written one after
// the other; the run succeeds only when every scene was written.
int runScenes(const CommandLine& line, BatchSteps& steps, std::vector<std::u16string>& tourPages)
{
    const BatchParameters& p = line.parameters;
    if (p.interactiveOutputPath.empty() || !p.outputImagePath.empty()) {
        say(QStringLiteral("Error: several project files make one tour of several scenes: give -oi and no -o"));
        return batchUsageError;
    }
    const std::vector<std::u16string> pages = scenePages(line);
    if (pages.empty()) {
        say(QStringLiteral("Error: two scenes of the tour would have the same name; rename a project file"));
        return batchUsageError;
    }
    for (const std::u16string& page : pages)
        if (!pageNameIsFree(page)) return batchUsageError;
    if (!outputNamesAreTheRunsOwn(line, pages) || !planSpotsNameScenes(p, pages)) return batchUsageError;
    const QStringList projects = QStringList{line.projectPath} + line.sceneProjectPaths;
    for (int i = 0; i < projects.size(); ++i) {
        CommandLine scene = line;
        scene.projectPath = projects[i];
        scene.sceneProjectPaths.clear();
        scene.parameters.interactiveOutputPath = pages[std::size_t(i)];
        BatchDocument document;
        document.tourPages = pageNames(pages);
        document.sceneTitle = QFileInfo(projects[i]).completeBaseName().toStdU16String();
        document.projectPath = projects[i].toStdU16String();
        // However the scene fails, the pages before it lose their doors to it.
        const auto failed = [&](int code) {
            if (i > 0) leaveOutMissingScenes(pages, std::size_t(i), steps);
            return code;
        };
        if (!outputsAreUsable(scene.parameters, {document.projectPath})) return failed(batchUsageError);
        document.pictureStaysInFile = true;
        if (steps.openProject(document.projectPath, document) != 0 || !document.panorama)
            return failed(batchLoadFailed);
        if (!outputsAreUsable(scene.parameters, document.panorama->sourceFiles())) return failed(batchUsageError);
        linkScenes(*document.panorama, projects, pages);
        say(QStringLiteral("Scene %1 of %2: %3").arg(i + 1).arg(projects.size()).arg(qs(pages[std::size_t(i)])));
        const int code = produceOutputs(scene, document, steps);
        if (code != batchSucceeded) return failed(code);
    }
    tourPages = pages;
    return batchSucceeded;
}

} // namespace

norv::HostCallbacks batchHostCallbacks = makeBatchHost();

void setBatchProgressOnTerminal(bool terminal)
{
    terminalOverride = terminal ? 1 : 0;
}

void installBatchHost(BatchProgressFormat format)
{
    if (format == BatchProgressFormat::Json)
        installJsonBatchHost();
    else
        norv::hostCallbacks = &batchHostCallbacks;
}

void batchProgressEnd()
{
    if (norv::hostCallbacks == &batchHostCallbacks || norv::hostCallbacks == &norv::consoleHostCallbacks ||
        norv::hostCallbacks == &jsonBatchHostCallbacks) {
        norv::consoleProgressEnd();
        std::lock_guard lock(lineMutex);
        if (lineWidth > 0) platform::writeStderr("\n");
        lineStatus.clear();
        linePercent = -1;
        lineWidth = 0;
    } else {
        progressEnd();
    }
}

BatchSteps availableBatchSteps()
{
    BatchSteps steps;
    steps.isProjectFile = startsLikeProjectFile;
    steps.exportInteractive = exportInteractivePanorama;
    steps.writeTourFormats = norv::writeTourFormats;
    steps.leaveOutTourScenes = norv::leaveOutTourScenes;
    addDocumentSteps(steps);
    return steps;
}

namespace {

// With a report to write into a file, a written panorama waits under its temporary name and goes
// into place with the report (putHeldOutputsInPlace, in the report's bracket): a signal between
// two renames would leave the new panorama beside the old report. A signal before then removes
// the temporary, and a failed run drops it, so the old panorama and its report stay together.
struct HeldOutput
{
    std::string written, target;
};
bool holdOutputsForReport = false;
std::vector<HeldOutput> heldOutputs;

bool putHeldOutputsInPlace()
{
    bool ok = true;
    for (const HeldOutput& held : heldOutputs) {
        std::string error;
        if (ok && platform::replaceWithFile(held.written, held.target, &error)) continue;
        if (ok)
            say(QStringLiteral("Error: cannot write %1: %2")
                    .arg(QString::fromStdString(held.target), QString::fromStdString(error)));
        ok = false;
        ::unlink(held.written.c_str());
        platform::keepOnTermination(held.written);
    }
    heldOutputs.clear();
    return ok;
}

// Puts a whole written output in its target's place, or with a report to come holds it for the
// report's bracket. False after the message (the written file removed).
bool putWrittenInPlace(const std::string& temporary, const std::string& target)
{
    if (holdOutputsForReport) {
        heldOutputs.push_back({temporary, target});
        return true;
    }
    std::string error;
    if (platform::replaceWithFile(temporary, target, &error)) return true;
    say(QStringLiteral("Error: cannot write %1: %2")
            .arg(QString::fromStdString(target), QString::fromStdString(error)));
    ::unlink(temporary.c_str());
    return false;
}

void dropHeldOutputs()
{
    for (const HeldOutput& held : heldOutputs) {
        ::unlink(held.written.c_str());
        platform::keepOnTermination(held.written);
    }
    heldOutputs.clear();
}

} // namespace

bool writeBatchOutputImage(StreamImage& image, const std::u16string& path, BatchDocument& document,
                           BatchSteps& steps)
{
    if (!steps.saveImage) {
        notAvailable(QStringLiteral("Writing images"));
        return false;
    }
    int width = image.width(), height = image.height();
    // JPEG cannot hold a side past 65,500 pixels: a JPEG is scaled to it, and the run says so.
    // TIFF and PNG keep every pixel the render made.
    const QString suffix = QFileInfo(qs(path)).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) batchOutputSize(width, height);
    if (width != image.width() || height != image.height())
        say(QStringLiteral("Warning: the panorama of %1 x %2 pixels is written as %3 x %4: a JPEG holds at most "
                           "65,500 pixels a side (.tif and .png keep every pixel)")
                .arg(image.width())
                .arg(image.height())
                .arg(width)
                .arg(height));
    std::unique_ptr<StreamImage> scaled;
    if (width != image.width() || height != image.height()) {
        ProgressRun progress(true, "write");
        const norv::ColourContext* colour =
            document.panorama ? document.panorama->colourContext.get() : nullptr;
        bool filled = false;
        try {
            scaled = std::make_unique<StreamImage>(width, height, image.pixelType(), false);
            filled = norv::QMRenderer::resampleInto(image, *scaled, 1, colour ? &colour->converter : nullptr,
                                                    nullptr, false, {});
        } catch (const std::bad_alloc&) {
            filled = false;
        }
        if (!filled) {
            reportOutOfMemory();
            return false;
        }
    }
    // Written beside the target under a new name of its own (random, created exclusively, never
    // through a link), and put in its place only once whole, so a failed or cancelled write leaves
    // no partial file and an older file survives.
    const std::string target = platform::toUtf8(path);
    const std::string extension = platform::toPath(path).extension().string();
    std::string error;
    const std::string temporary = platform::createTemporaryFile(target, extension, 0666, &error);
    if (temporary.empty()) {
        say(QStringLiteral("Error: cannot write %1: %2").arg(qs(path), QString::fromStdString(error)));
        return false;
    }
    bool ok;
    document.saveError.clear();
    {
        ProgressRun progress(true, "write");
        ok = runGuarded([&] { return steps.saveImage(scaled ? *scaled : image, platform::fromUtf8(temporary), document); });
    }
    // The writer's own message names the temporary file; the user asked for this one, with the
    // cause the writer met (a full disk, a file size limit) when it names one.
    if (!ok) {
        const QString cause = QString::fromStdString(document.saveError);
        say(cause.isEmpty() ? QStringLiteral("Error: cannot write %1").arg(qs(path))
                            : QStringLiteral("Error: cannot write %1: %2").arg(qs(path), cause));
    }
    if (ok) return putWrittenInPlace(temporary, target);
    ::unlink(temporary.c_str());
    return false;
}

namespace {

// The steps a run will take, in order, for the fraction of the whole run.
std::vector<std::string> plannedStages(const CommandLine& line)
{
    const BatchParameters& p = line.parameters;
    std::vector<std::string> stages{line.projectMode ? "open" : "load"};
    if (p.applyParameters) stages.push_back("align");
    // -o naming a project or a script writes the aligned project, not a picture.
    const bool script = norv::hasPtoEnding(platform::toUtf8(p.outputImagePath)) ||
                        QFileInfo(qs(p.outputImagePath)).suffix().compare(QLatin1String("qzp"), Qt::CaseInsensitive) == 0;
    const bool picture = !p.outputImagePath.empty() && !script;
    if ((p.render && !script) || picture || !p.interactiveOutputPath.empty())
        stages.push_back("render");
    if (!p.interactiveOutputPath.empty()) stages.push_back("tour");
    if (picture) stages.push_back("write");
    return stages;
}

int runLine(const CommandLine& line, BatchSteps& steps, std::vector<std::u16string>& tourPages);

// The tour of the pages just written (the first the tour's start, all in one folder) written again
// for the other viewers --tour-format names, under the first page's name, with the floor plan
// --tour-plan gives.
int writeTourFormats(const CommandLine& line, const std::vector<std::u16string>& pages, BatchSteps& steps)
{
    if (!steps.writeTourFormats) {
        notAvailable(QStringLiteral("Writing tours for other viewers"));
        return batchWriteFailed;
    }
    const QFileInfo first(qs(pages.front()));
    std::vector<std::u16string> stems;
    for (const std::u16string& page : pages) stems.push_back(QFileInfo(qs(page)).completeBaseName().toStdU16String());
    std::u16string message, spots;
    for (const std::u16string& spot : line.parameters.tourPlanSpots) spots += spot + u'\n';
    const std::u16string plan = line.parameters.tourPlanImage.empty()
                                    ? std::u16string()
                                    : QFileInfo(qs(line.parameters.tourPlanImage)).absoluteFilePath().toStdU16String();
    const bool written =
        steps.writeTourFormats((first.absolutePath() + QLatin1Char('/')).toStdU16String(), stems,
                               line.parameters.tourFormats, first.completeBaseName().toStdU16String(), message, plan,
                               spots);
    if (!written) {
        say(QStringLiteral("Error: the tour was not written for other viewers: %1").arg(qs(message)));
        return batchWriteFailed;
    }
    // What the formats have no place for is said, never left out in silence.
    for (const QString& note : qs(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        say(QStringLiteral("Warning: not carried to the other viewers: %1").arg(note));
    return batchSucceeded;
}

// The least room a run starts with in its temporary folder: its images' cache files and the
// first swap files.
constexpr std::uint64_t minTemporarySpace = std::uint64_t(16) << 20;

// The folder each output goes to exists and can be written: found before the work, not after the
// whole stitch. False after the message.
bool outputFoldersWritable(const BatchParameters& p)
{
    // The user's own lensfun folder is made when it is not there yet, as lensfun's own tools make it.
    if (p.lensProfileIntoLensfun && !p.lensProfilePath.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(QFileInfo(qs(p.lensProfilePath)).absolutePath().toStdString(), ignored);
    }
    for (const std::u16string& output : {p.outputImagePath, p.interactiveOutputPath, p.reportPath, p.reportMapPath,
                                         p.lensProfilePath}) {
        // A folder named as the output is said in words of its own (outputsAreUsable); a report
        // written into a FIFO or the run's own output needs no folder it may write.
        if (output.empty() || output.back() == u'/' || QFileInfo(qs(output)).isDir()) continue;
        if (output == p.reportPath && batchReportWrittenThrough(p)) continue;
        const QFileInfo file(qs(output));
        const QFileInfo folder(file.absolutePath());
        const QString why = !folder.isDir()        ? QStringLiteral("the folder %1 does not exist")
                            : !folder.isWritable() ? QStringLiteral("the folder %1 cannot be written")
                                                   : QString();
        if (why.isEmpty()) continue;
        say(QStringLiteral("Error: cannot write %1: %2; nothing was done").arg(qs(output), why.arg(folder.filePath())));
        return false;
    }
    return true;
}

// The folder itself, or the nearest one above it that exists: the one whose file system it is on.
QString freeSpaceFolder(const QString& folder)
{
    QString existing = QDir::cleanPath(folder);
    while (!existing.isEmpty() && !QFileInfo(existing).isDir() && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    return existing;
}

// The free space of the file system a folder is on, the folder made or not.
std::optional<std::uint64_t> freeSpaceFor(const QString& folder)
{
    return platform::freeDiskSpace(freeSpaceFolder(folder).toStdString());
}

// The files a run reads, a folder given in place of images standing for the pictures in it.
std::vector<QFileInfo> runInputs(const CommandLine& line)
{
    QStringList inputs = line.projectMode ? QStringList{line.projectPath} + line.sceneProjectPaths : line.imagePaths;
    for (int i = 0; i < inputs.size(); ++i) {
        if (!QFileInfo(inputs[i]).isDir()) continue;
        const QString folder = inputs.takeAt(i--);
        for (const std::u16string& picture : setImages(folder, &line.parameters)) inputs.insert(++i, qs(picture));
    }
    std::vector<QFileInfo> files;
    for (const QString& input : inputs)
        files.emplace_back(QDir(line.initialFolder.isEmpty() ? QDir::currentPath() : line.initialFolder), input);
    return files;
}

// What the run will do, for the share of the run each step gets: the views' pixels from their
// headers (a format only a plug-in reads counts as a view of the others' mean size).
JobWork plannedWork(const CommandLine& line, const std::vector<QFileInfo>& views)
{
    JobWork work;
    work.outputScale = line.parameters.outputScale;
    work.memoryBytes =
        line.memoryBytes > 0 ? double(line.memoryBytes) : double(platform::memoryStatus().totalBytes);
    work.processors = platform::processorCount();
    work.threads = std::min(line.threads > 0 ? line.threads : work.processors, norv::maxPoolWorkers);
    // The load average counts the whole machine's runnable threads; a run held to a part of it (an
    // affinity mask, a quota) meets its like part of them.
    if (std::ifstream loadavg("/proc/loadavg"); loadavg >> work.otherLoad)
        work.otherLoad *= double(work.processors) / std::max(1u, std::thread::hardware_concurrency());
    else
        work.otherLoad = 0.0;
    int measured = 0;
    for (const QFileInfo& file : views) {
        ++work.views;
        const QSize size = QImageReader(file.absoluteFilePath()).size();
        if (!size.isValid()) continue;
        work.inputPixels += double(size.width()) * double(size.height());
        ++measured;
    }
    if (measured > 0) work.inputPixels *= double(work.views) / measured;
    return work;
}

// The memory line of the plan: the ceiling the run keeps to, and where it comes from.
QString memoryPlanLine(const CommandLine& line)
{
    const platform::MemoryStatus status = platform::memoryStatus();
    const platform::CgroupMemory group = platform::ownCgroupMemory();
    // Outside a group and without --memory the run takes what the machine has available
    // (applyRunBounds), not the whole of it.
    const bool available = line.memoryText.isEmpty() && group.limitBytes == 0;
    const std::uint64_t ceiling = available ? status.availableBytes : status.totalBytes;
    QString source = available ? QStringLiteral("what the machine has available now, MemAvailable")
                               : QStringLiteral("--memory %1").arg(line.memoryText);
    if (group.limitBytes > 0 && (line.memoryBytes <= 0 || ceiling < std::uint64_t(line.memoryBytes)))
        source = QStringLiteral("the control group's %1 MiB less %2 MiB for the program, the kernel's share and "
                                "the allocator")
                     .arg(group.limitBytes >> 20)
                     .arg((group.limitBytes - std::min(group.limitBytes, ceiling)) >> 20);
    return QStringLiteral("memory: at most %1 MiB (%2)\n").arg(ceiling >> 20).arg(source);
}

// What a run would do, on stdout, without doing it: the steps, each input with its size, the
// memory it may hold and the temporary folder's room. An image's size is read from its header
// (no pixels); a format only a plug-in reads (RAW) shows its bytes instead.
int printDryRun(const CommandLine& line, const std::vector<std::string>& stages, const QString& temp)
{
    const auto mib = [](std::uint64_t bytes) { return QString::number(bytes >> 20); };
    QStringList plan;
    for (const std::string& stage : stages) plan << QString::fromStdString(stage);
    QString text = QStringLiteral("plan: %1\n").arg(plan.join(QStringLiteral(", ")));
    std::uint64_t pixels = 0;
    for (const QFileInfo& file : runInputs(line)) {
        const QSize size = QImageReader(file.absoluteFilePath()).size();
        if (size.isValid()) {
            pixels += std::uint64_t(size.width()) * std::uint64_t(size.height());
            text += QStringLiteral("input: %1 (%2 x %3 pixels)\n").arg(file.absoluteFilePath()).arg(size.width()).arg(size.height());
        } else if (file.isFile()) {
            text += QStringLiteral("input: %1 (%2 bytes)\n").arg(file.absoluteFilePath()).arg(file.size());
        } else {
            text += QStringLiteral("input: %1 (missing)\n").arg(file.absoluteFilePath());
        }
    }
    text += memoryPlanLine(line);
    const std::optional<std::uint64_t> free = freeSpaceFor(temp);
    text += QStringLiteral("temporary folder: %1, %2 MiB free%3\n")
                .arg(temp, free ? mib(*free) : QStringLiteral("?"),
                     platform::memoryCeiling() > 0 && platform::isMemoryFileSystem(freeSpaceFolder(temp).toStdString())
                         ? QStringLiteral(" (in memory: its swap files count against the memory above)")
                         : QString());
    // The result holds about the inputs' pixels again, four bytes each; beyond the memory, in
    // the temporary folder.
    if (pixels > 0)
        text += QStringLiteral("result: about %1 MiB of pixels, in memory or swapped to the temporary folder\n")
                    .arg(mib(pixels * 4));
    for (const std::u16string& output :
         {line.parameters.outputImagePath, line.parameters.interactiveOutputPath, line.parameters.reportPath,
          line.parameters.reportMapPath, line.parameters.lensProfilePath})
        if (!output.empty()) text += QStringLiteral("output: %1\n").arg(QFileInfo(qs(output)).absoluteFilePath());
    platform::writeStdout(text.toStdString());
    return batchSucceeded;
}

// The group whose limit binds a run, for its messages: a scheduler may set it on the job's group
// above the step's group the run is in, which is where a user raises it.
QString limitingGroup(const platform::CgroupMemory& group)
{
    return QStringLiteral("set by the group %1").arg(QString::fromStdString(group.folder));
}

// Which memory bound a run did not fit: --memory, the address-space limit, the control group or the
// machine; and, when its swap files went to a folder in memory, that they took up the same memory.
void sayMemoryBoundExceeded(const CommandLine& line)
{
    const std::uint64_t addressLimit = platform::addressSpace().limitBytes;
    QString text;
    if (!line.memoryText.isEmpty())
        text = QStringLiteral("the run needs more memory than --memory %1 allows").arg(line.memoryText);
    else if (addressLimit > 0)
        text = QStringLiteral("the run needs more memory than its address-space limit of %1 MiB allows (ulimit -v)")
                   .arg(addressLimit >> 20);
    else if (const platform::CgroupMemory group = platform::ownCgroupMemory(); group.limitBytes > 0)
        text = QStringLiteral("the run needs more memory than its control group's limit of %1 MiB allows (%2)")
                   .arg(group.limitBytes >> 20)
                   .arg(limitingGroup(group));
    else
        text = QStringLiteral("the run needs more memory than the %1 MiB this machine has (--memory)")
                   .arg(platform::memoryStatus().totalBytes >> 20);
    const QString temp = QString::fromStdU16String(norv::tempFolder());
    if (platform::memoryCeiling() > 0 && platform::isMemoryFileSystem(temp.toStdString()))
        text += QStringLiteral("; the temporary folder %1 keeps its files in memory, so its swap files took up the "
                               "same memory (--temp on a disk lets the run swap)")
                    .arg(temp);
    say(QStringLiteral("Error: ") + text);
}

bool temporaryFolderIsFull(const QString& folder)
{
    // The folder may not be made yet: the free space is its file system's.
    const std::optional<std::uint64_t> free = freeSpaceFor(folder);
    return free && *free < minTemporarySpace;
}

// The version, and those of the libraries whose behaviour a report of a fault needs: the toolkit
// and the colour engine as they run, the RAW decoder, the lens database and the metadata library
// (linked by the plug-ins and the lens lookup) as the build found them.
std::string versionText()
{
    const int colour = cmsGetEncodedCMMversion();
    return platform::formatC("Quillmere %s\nQt %s\nlcms2 %d.%d\nLibRaw %s\nlensfun %d.%d.%d\nexiv2 %s\n",
                             NORV_VERSION, qVersion(), colour / 1000, colour % 1000 / 10, NORV_LIBRAW_VERSION,
                             LF_VERSION_MAJOR, LF_VERSION_MINOR, LF_VERSION_MICRO, NORV_EXIV2_VERSION);
}

} // namespace

int runCommandLine(const CommandLine& line, BatchSteps& steps)
{
    if (line.help) {
        for (const QString& text : usageLines(line.programPath)) platform::writeStdout(text.toStdString());
        return batchSucceeded;
    }
    if (line.version) {
        platform::writeStdout(versionText());
        return batchSucceeded;
    }
    const BatchParameters& p = line.parameters;
    norv::setConsoleDebugLines(line.debugLines);
    for (const QString& warning : line.warnings) say(QStringLiteral("Warning: ") + warning);
    if (!line.error.isEmpty()) {
        say(QStringLiteral("Error: ") + line.error);
        return batchUsageError;
    }
    // Before the plan's sizes are read from the inputs' headers: a FIFO would hold that read.
    if (!inputsAreFiles(line)) return batchLoadFailed;
    if (norv::hostCallbacks == &jsonBatchHostCallbacks) jsonPlanStages(plannedStages(line), plannedWork(line, line.projectMode ? std::vector<QFileInfo>{} : runInputs(line)));
    const QString temp = QString::fromStdU16String(norv::tempFolder());
    const bool works = p.applyParameters || !p.outputImagePath.empty() || !p.interactiveOutputPath.empty() ||
                       !p.reportPath.empty();
    const std::vector<std::u16string> page =
        p.interactiveOutputPath.empty() ? std::vector<std::u16string>{} : std::vector{p.interactiveOutputPath};
    if (works && !outputNamesAreTheRunsOwn(line, page)) return batchUsageError;
    if (works && !outputFoldersWritable(p)) return batchWriteFailed;
    if (works && !tourPlanIsReadable(p)) return batchLoadFailed;
    if (works && temporaryFolderIsFull(temp)) {
        say(QStringLiteral("Error: the temporary folder %1 has less than %2 MiB free; nothing was done%3")
                .arg(temp)
                .arg(minTemporarySpace >> 20)
                .arg(line.tempFolder.isEmpty() ? QStringLiteral(" (--temp names another)") : QString()));
        return batchBoundExceeded;
    }
    if (line.dryRun) return printDryRun(line, plannedStages(line), temp);
    const int memoryShortages = outOfMemoryReports();
    const std::uint64_t refusedSwapWrites = StreamImage::swapWritesRefusedForSpace();
    holdOutputsForReport = !p.reportPath.empty() && !batchReportWrittenThrough(p);
    std::vector<std::u16string> tourPages;
    int code = runLine(line, steps, tourPages);
    if (code == batchSucceeded && (!p.tourFormats.empty() || !p.tourPlanImage.empty())) {
        // A run of one scene wrote its page where -oi says.
        if (tourPages.empty()) tourPages.push_back(p.interactiveOutputPath);
        code = writeTourFormats(line, tourPages, steps);
    }
    if (code == batchSucceeded && !p.reportPath.empty() && !writeQualityReport(p.reportPath, putHeldOutputsInPlace, p.reportMapPath))
        code = batchWriteFailed;
    dropHeldOutputs();
    holdOutputsForReport = false;
    if (code == batchSucceeded) return code;
    // A run that failed for want of room says which bound it did not fit, so a scheduler's user
    // knows what to ask for next time. A full temporary folder fails whichever file of the run
    // met it first (a swap file, an image's cache): the folder left full tells.
    if (StreamImage::swapWritesRefusedForSpace() > refusedSwapWrites || temporaryFolderIsFull(temp)) {
        const QString folder = QString::fromStdU16String(norv::tempFolder());
        say(line.tempFolder.isEmpty()
                ? QStringLiteral("Error: the temporary folder %1 ran out of space (--temp names another)").arg(folder)
                : QStringLiteral("Error: the temporary folder %1 given with --temp ran out of space").arg(folder));
        return batchBoundExceeded;
    }
    if (outOfMemoryReports() > memoryShortages) {
        sayMemoryBoundExceeded(line);
        return batchBoundExceeded;
    }
    return code;
}

namespace {

// The longest a run waits at its start for the other runs of its memory group to give up what
// they hold beyond their share.
constexpr int groupShareWaitMs = 10 * 60 * 1000;

// The memory a run's pixels may take: --memory, and inside a memory group no more than the group
// leaves beside the program's footprint, the kernel's share, the allocator's slack and what the
// group's other processes hold, and no more than its share beside the group's other runs of ours
// (a group's limit is the whole job's, a --memory derived from it included: the kernel ends the
// run that reaches it). Never below what a run needs: a group too small for that is refused
// before this. 0: no ceiling.
std::uint64_t runMemoryCeiling(const CommandLine& line)
{
    const std::uint64_t given = line.memoryBytes > 0 ? std::uint64_t(line.memoryBytes) : 0;
    return groupRunCeiling(given, std::uint64_t(minGroupCeiling), line.quit ? groupShareWaitMs : 0);
}

} // namespace

void applyRunBounds(const CommandLine& line)
{
    if (const std::uint64_t ceiling = runMemoryCeiling(line); ceiling > 0)
        platform::setMemoryCeiling(ceiling);
    else if (line.quit && line.memoryBytes <= 0)
        // Outside a group the machine's memory is shared with whatever else runs there: the
        // budget is taken of what is available at the start (MemAvailable), not of the whole.
        StreamImage::setMemoryLimit(StreamImage::computeMemoryBudget(platform::memoryStatus().availableBytes, 0));
    // The plug-ins' own threads (a writer's compressors) keep to the bound too, which is no more
    // than the engine's pools work with, however many processors a job was given.
    platform::setThreadCap(std::min(line.threads, norv::maxPoolWorkers));
    if (!line.tempFolder.isEmpty()) qputenv("TMPDIR", QFileInfo(line.tempFolder).absoluteFilePath().toUtf8());
}

bool controlGroupFitsRun()
{
    const platform::CgroupMemory group = platform::ownCgroupMemory();
    if (group.limitBytes == 0 || group.limitBytes >= std::uint64_t(minMemoryOption)) return true;
    say(QStringLiteral("Error: the control group's memory limit of %1 MiB (%3) is below the %2 MiB a run needs; "
                       "nothing was done")
            .arg(group.limitBytes >> 20)
            .arg(minMemoryOption >> 20)
            .arg(limitingGroup(group)));
    return false;
}

int finishBatchRun(int exitCode, const CommandLine& line)
{
    if (!jsonBatchHostInstalled()) return exitCode;
    std::vector<std::u16string> outputs;
    for (const std::u16string& output :
         {line.parameters.interactiveOutputPath, line.parameters.outputImagePath, line.parameters.reportPath,
          line.parameters.reportMapPath, line.parameters.lensProfilePath})
        if (!output.empty()) outputs.push_back(QFileInfo(qs(output)).absoluteFilePath().toStdU16String());
    // A plan or a band writes its own file, not the panorama.
    if (isBandTask(line) || !line.planPath.isEmpty()) outputs = bandTaskOutputs(line);
    // A dry run writes nothing: its done object names no output.
    jsonFinish(exitCode, line.help || line.version || line.dryRun ? std::vector<std::u16string>{} : outputs);
    return exitCode;
}

namespace {

int runLine(const CommandLine& line, BatchSteps& steps, std::vector<std::u16string>& tourPages)
{
    // A render spread over tasks (ui/shell/BatchBands.h).
    if (!line.planPath.isEmpty() && line.parameters.outputImagePath.empty()) return runLine(planRunLine(line), steps, tourPages);
    if (isBandTask(line)) return runBandTask(line, steps);
    const BatchParameters& p = line.parameters;
    BatchDocument document;
    if (line.projectMode) {
        if (!steps.openProject) {
            notAvailable(QStringLiteral("Opening project files"));
            return batchLoadFailed;
        }
        if (!line.sceneProjectPaths.isEmpty()) return runScenes(line, steps, tourPages);
        document.projectPath = line.projectPath.toStdU16String();
        if (!outputsAreUsable(p, {document.projectPath}) || !planSpotsNameScenes(p, {p.interactiveOutputPath}))
            return batchUsageError;
        // The render of a tour-only run cuts its tiles from rows made on demand (see render).
        document.pictureStaysInFile = p.outputImagePath.empty() && !p.interactiveOutputPath.empty();
        beginStage("open");
        if (steps.openProject(document.projectPath, document) != 0 || !document.panorama)
            return batchLoadFailed;
        if (!outputsAreUsable(p, document.panorama->sourceFiles())) return batchUsageError;
        if (norv::hostCallbacks == &jsonBatchHostCallbacks) {
            std::vector<QFileInfo> views;
            for (const std::u16string& view : document.panorama->sourceFiles()) views.emplace_back(qs(view));
            jsonPlanWork(plannedWork(line, views));
        }
    } else if (!line.imagePaths.isEmpty()) {
        QString folder = line.initialFolder;
        if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
            say(QStringLiteral("Warning: the folder %1 given with -i does not exist").arg(folder));
            folder.clear();
        }
        std::vector<std::u16string> paths;
        for (const QString& image : line.imagePaths) paths.push_back(imagePath(folder, image));
        // Folders named in place of images: with -oi alone, sets of images, each a scene of one
        // tour; otherwise the pictures in them (a camera's folder, whatever case its names have).
        QStringList sets;
        for (const std::u16string& path : paths)
            if (QFileInfo(qs(path)).isDir()) sets << qs(path);
        // Several folders with -oi alone are a tour however the rest reads: one without -a or with a
        // template is refused there, before any work, rather than stitched as one heap of pictures.
        const bool tour = !p.interactiveOutputPath.empty() && p.outputImagePath.empty() &&
                          (sets.size() > 1 || (p.applyParameters && p.templatePath.empty()));
        if (!sets.isEmpty() && tour) {
            if (sets.size() != int(paths.size())) {
                say(QStringLiteral("Error: give either folders of images (the scenes of a tour) or images, not both"));
                return batchUsageError;
            }
            return runImageSets(line, sets, steps, tourPages);
        }
        if (!sets.isEmpty()) {
            std::vector<std::u16string> pictures;
            QStringList taken;
            for (const std::u16string& path : paths) {
                if (!QFileInfo(qs(path)).isDir()) {
                    pictures.push_back(path);
                    continue;
                }
                // The same folder named twice (under any spelling) would give every picture twice.
                const QString folder = QFileInfo(qs(path)).canonicalFilePath();
                if (taken.contains(folder)) {
                    say(QStringLiteral("Warning: the folder %1 is given twice; its images are taken once").arg(qs(path)));
                    continue;
                }
                taken << folder;
                int pairs = 0;
                QStringList leftOut;
                const std::vector<std::u16string> inside = setImages(qs(path), &p, &pairs, &leftOut);
                sayPairs(qs(path), pairs);
                sayLeftOut(leftOut);
                if (inside.empty()) {
                    say(QStringLiteral("Error: the folder %1 holds no images").arg(qs(path)));
                    return batchLoadFailed;
                }
                pictures.insert(pictures.end(), inside.begin(), inside.end());
            }
            paths = std::move(pictures);
        }
        if (!outputsAreUsable(p, paths) || !planSpotsNameScenes(p, {p.interactiveOutputPath})) return batchUsageError;
        norv::programSettings.recentFiles.importDir =
            QFileInfo(qs(paths.front())).absolutePath().toStdU16String() + u"/";
        if (!p.templatePath.empty()) {
            if (!steps.openTemplate) {
                notAvailable(QStringLiteral("Placing images by a template"));
                return batchLoadFailed;
            }
            {
                ProgressRun progress(true, "load");
                if (steps.openTemplate(p.templatePath, paths, p.templateRefine, document) != 0 || !document.panorama)
                    return batchLoadFailed;
            }
            return produceOutputs(line, document, steps);
        }
        if (!steps.newPanorama) {
            notAvailable(QStringLiteral("Creating a project from images"));
            return batchLoadFailed;
        }
        // The pipeline aligns at the parameters' quality: a project that has it from the start
        // keeps each image's reduced copy for the keypoint analysis while loading.
        if (p.applyParameters) document.settings.quality = p.alignmentQuality;
        if (!steps.newPanorama(line.taskMode, document) || !document.panorama) return batchLoadFailed;
        // The pipeline renders what it loaded with nothing changed in between: the render takes
        // the load's pixels instead of decoding every file again.
        if (p.applyParameters) document.panorama->keepLoadedPixelsForRender = true;
        bool loaded;
        norv::takeLoadErrorPaths(); // only this load's
        {
            ProgressRun progress(false, "load");
            loaded = document.panorama->loadImages(paths, norv::programSettings.enabled.exifAutoRotate,
                                                   nullptr, 0, false);
        }
        if (!loaded) {
            say(QCoreApplication::translate("BatchRun", "Fehler beim Laden der Bilder"));
            sayUnloadedImages(paths, norv::takeLoadErrorPaths());
            return batchLoadFailed;
        }
    } else {
        if (!p.outputImagePath.empty() || !p.interactiveOutputPath.empty() || p.applyParameters ||
            !p.reportPath.empty()) {
            say(QStringLiteral("Error: no project file or input images given"));
            return batchUsageError;
        }
        return batchSucceeded;
    }
    return produceOutputs(line, document, steps);
}

} // namespace
