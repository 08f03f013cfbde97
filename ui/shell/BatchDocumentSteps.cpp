#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/BatchQualityReport.h"

#include "ui/shell/ProjectLoading.h"

#include "engine/host/ConsoleHost.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/StageClock.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(const std::string& line)
{
    platform::writeStderr(line + "\n");
}

bool newPanorama(BatchTaskMode mode, BatchDocument& document)
{
    const std::u16string name = u"Panorama";
    if (mode == BatchTaskMode::SingleRow)
        document.panorama = std::make_unique<norv::singlerow::PanoramaSingleRow>(name, 0, &document.state, &document.settings,
                                                                      &document.geoLocation);
    else
        document.panorama = std::make_unique<norv::PanoramaMultiRow>(name, 0, &document.state, &document.settings,
                                                                     &document.geoLocation);
    return true;
}

// The pipeline's parameters onto the project, then the whole alignment: the focal length (0 keeps
// what the images' camera data give), the lens type and the quality.
// Repeated frames of one view at one exposure are a stack: whatever moved between them (a
// passer-by, a car) shows as a ghost unless the vote leaves it out, so the run says so.
// The frames and the views of a stack the alignment found (0 views: none).
std::pair<int, int> stackFound(norv::PanoramaMultiRow& pano)
{
    int frames = 0, views = 0;
    std::lock_guard<std::mutex> lock(pano.bracketRecord.mutex);
    if (!pano.bracketRecord.oneExposure) return {0, 0};
    for (const std::vector<int>& view : pano.bracketRecord.stackViews) frames += int(view.size()), ++views;
    return {frames, views};
}

void sayStackFound(norv::PanoramaMultiRow& pano, const BatchParameters& p)
{
    const auto [frames, views] = stackFound(pano);
    if (views == 0 || p.removePassersBy) return;
    say("Note: " + std::to_string(frames) + " frames show " +
        (views == 1 ? std::string("one view") : std::to_string(views) + " views") +
        " at one exposure, a stack; --remove-passers-by leaves out what only a minority of them shows (a "
        "passer-by, a car)");
}

// The alignment's own error (images it could not place), kept instead of said: with a template,
// those images keep the template's place, with --leave-out-unplaced they are left out, and the run
// goes on.
std::string heldAlignmentError;
int holdAlignmentError(const char16_t* message, const char16_t*)
{
    heldAlignmentError = message ? platform::toUtf8(std::u16string(message)) : std::string();
    return 0;
}

bool align(BatchDocument& document, const BatchParameters& p)
{
    auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    if (!pano) {
        say("Error: only a multi-row panorama can be aligned from the command line");
        return false;
    }
    norv::PanoramaSettings& s = document.settings;
    if (p.focalLength > 0.0) {
        s.focalLength = p.focalLength;
        s.configuredFocalLength = p.focalLength;
        s.focalMode = 2;
    }
    if (p.lensType >= 0 && p.lensType <= 3) s.lensMode = p.lensType + 1;
    // Before the alignment: repeated shots of one view are then kept as a stack, not fused.
    if (p.removePassersBy) s.removePassersBy = true;
    pano->setAlignmentQuality(p.alignmentQuality);
    if (p.gridRows > 0 && p.gridColumns > 0 && document.state.stage < 5) {
        // Laid out before matching, as the grid tool does: matching then pairs grid neighbours,
        // and the alignment places what matched nothing from them.
        pano->gridAlign.enabled = true;
        pano->gridAlign.rows = p.gridRows;
        pano->gridAlign.columns = p.gridColumns;
        pano->placeImagesInGrid();
    }
    const int errors = norv::consoleErrorCount();
    int result;
    if (p.leaveOutUnplaced && !pano->gridAlign.enabled) {
        norv::HostCallbacks* const host = norv::hostCallbacks;
        norv::HostCallbacks holding = *host;
        holding.progressError = holdAlignmentError;
        heldAlignmentError.clear();
        norv::hostCallbacks = &holding;
        try {
            result = pano->align(true, true, s.lensMode >= 3, false);
        } catch (...) {
            norv::hostCallbacks = host;
            throw;
        }
        norv::hostCallbacks = host;
        const std::vector<int> unplaced = pano->unconnectedImages;
        const std::string names = pano->imageNames(unplaced);
        if (result == norv::alignNotConnected && pano->leaveOutImages(unplaced)) {
            say("Warning: left out " + std::to_string(unplaced.size()) + " of " +
                std::to_string(pano->images.size() + unplaced.size()) + " images that overlap nothing placed (" +
                names + "); the panorama is made of the others");
            result = pano->align(true, true, s.lensMode >= 3, false);
        } else if (!heldAlignmentError.empty()) {
            host->progressError(platform::fromUtf8(heldAlignmentError).c_str(),
                                norv::errorTitle().toStdU16String().c_str());
        }
    } else {
        result = pano->align(true, true, s.lensMode >= 3, false);
    }
    if (result != norv::alignOk) {
        // The alignment has usually said why already; the reason is not repeated.
        if (norv::consoleErrorCount() == errors)
            say("Error: " + (pano->alignmentMessage.empty() ? std::string("the images could not be aligned")
                                                            : pano->alignmentMessage));
        return false;
    }
    if (!pano->gridPlacedImages.empty())
        say("Warning: no features matched in " + pano->imageNames(pano->gridPlacedImages) +
            "; placed from their neighbours in the grid");
    if (!pano->guessedFieldNote.empty()) say("Warning: " + pano->guessedFieldNote + " (-f gives it)");
    if (!pano->givenFieldNote.empty()) say("Warning: " + pano->givenFieldNote);
    if (!pano->unclearPairsNote.empty()) say("Warning: " + pano->unclearPairsNote);
    if (!pano->nearFarNote.empty()) say("Warning: " + pano->nearFarNote);
    if (pano->gridAlign.enabled) {
        // The head pointed row by row: a view the fit put elsewhere is a wrong fit, never a
        // panorama of another shape.
        std::vector<int> off = pano->gridAlign.imagesOffTheGrid();
        if (!off.empty()) {
            const std::size_t count = off.size();
            if (count > 5) off.resize(5);
            say("Warning: " + std::to_string(count) + " of " + std::to_string(pano->images.size()) +
                " images do not stand where the grid places them (" + pano->imageNames(off) +
                (count > off.size() ? ", ..." : "") +
                "): the panorama's extent is not the grid's; check the grid's rows and columns and the focal length");
        }
    }
    sayStackFound(*pano, p);
    return true;
}

// What --refine-overlaps did, for the log and for scripts comparing runs.
void sayOverlapRefinement(const BatchDocument& document)
{
    const auto* pano = dynamic_cast<const norv::PanoramaMultiRow*>(document.panorama.get());
    if (!pano) return;
    const norv::OverlapRefinementResult& r = pano->lastOverlapRefinement;
    if (r.pairs == 0) {
        say("Overlaps refined: no pair needed it, the global alignment holds");
        return;
    }
    // The straightness first: a similarity that rose while an edge bent is no gain.
    char why[200] = "";
    if (!r.kept && r.bentLines > 0)
        std::snprintf(why, sizeof why, "; it would bend %d straight %s by up to %.1f px, the global alignment is kept",
                      r.bentLines, r.bentLines == 1 ? "edge" : "edges", r.largestBend);
    else if (!r.kept)
        std::snprintf(why, sizeof why, "; the structure did not gain, the global alignment is kept");
    char line[500];
    std::snprintf(line, sizeof line,
                  "Overlaps refined: %d pairs, %d images; overlap PSNR %.2f dB aligned, %.2f dB refined; "
                  "structure (SSIM) %.4f aligned, %.4f refined; straight edges %d held, largest bend %.2f px%s",
                  r.pairs, r.images, r.psnrGlobal, r.psnrRefined, r.structureGlobal, r.structureRefined, r.heldLines,
                  r.largestBend, why);
    say(line);
}

// What --remove-passers-by left out, for the log and for scripts comparing runs.
void sayStackVote(const BatchDocument& document)
{
    const auto* pano = dynamic_cast<const norv::PanoramaMultiRow*>(document.panorama.get());
    if (!pano || pano->lastStackVote.stackedPixels == 0) return;
    char line[200];
    std::snprintf(line, sizeof line, "Repeated frames: %lld of %lld stacked working pixels left out (threshold %.3f)",
                  static_cast<long long>(pano->lastStackVote.excludedPixels),
                  static_cast<long long>(pano->lastStackVote.stackedPixels), pano->lastStackVote.threshold);
    say(line);
}

bool render(BatchDocument& document, const BatchParameters& p)
{
    const int errors = norv::consoleErrorCount();
    // A tour alone reads the result once, top to bottom, as its tiles are cut: where the render
    // allows, its rows are made then, and the whole result is never held.
    const bool tourOnly = p.outputImagePath.empty() && !p.interactiveOutputPath.empty();
    document.resultRows.reset();
    const BatchCanvas canvas = batchCanvasOf(document, p);
    if (document.panorama->settings) {
        document.panorama->settings->refineOverlaps = p.refineOverlaps;
        document.panorama->settings->measureQuality = !p.reportPath.empty();
    }
    // A stack rendered without the vote is measured too, so a ghost it keeps is told with the
    // option that leaves it out.
    auto* multiRow = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
    const bool stackWithoutVote = multiRow && document.panorama->settings && !p.removePassersBy &&
                                  p.reportPath.empty() && stackFound(*multiRow).second > 0;
    if (stackWithoutVote) document.panorama->settings->measureQuality = true;
    if (p.removePassersBy) {
        document.panorama->settings->removePassersBy = true;
        // Said rather than ignored: the stack is only judged in a multi-row blend without fusion.
        if (!dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get()))
            say("Warning: --remove-passers-by leaves a single-row panorama as it is");
        else if (document.panorama->settings->hdrMode != 0)
            say("Warning: --remove-passers-by leaves an exposure fusion or HDR render as it is");
    }
    // A TIFF or PNG alone reads the result once, as the 8-bit rows it writes, and takes every
    // pixel (no scaling): the render may hand it those rows instead of half floats.
    document.panorama->resultForEightBitFile = canvas.longestSide == renderLongestSide;
    const bool rendered = renderPanoramaForOutput(*document.panorama, canvas.scale, p.full360, canvas.keepExtent,
                                                  tourOnly ? &document.resultRows : nullptr, canvas.longestSide);
    document.panorama->resultForEightBitFile = false;
    if (!rendered) {
        if (norv::consoleErrorCount() == errors) say("Error: the panorama could not be rendered");
        return false;
    }
    if (p.refineOverlaps) sayOverlapRefinement(document);
    if (p.removePassersBy) sayStackVote(document);
    if (stackWithoutVote) nameQualityFindings(*document.panorama, p.outputImagePath);
    return true;
}

// An 8-bit image in the format the file name's ending asks for (JPEG, TIFF or PNG; TIFF and PNG
// keep the transparency outside the panorama), in the document's own colour profile with the
// first image's camera data and resolution (300 dpi without an image), and the panorama's XMP.
bool saveImage(norv::QMRenderer::StreamImage& image, const std::u16string& path, BatchDocument& document)
{
    norv::StageClock stage("save");
    norv::PanoramaBase& pano = *document.panorama;
    const int format = norv::imageIoRegistry ? norv::imageIoRegistry->writerForFileName(path) : -1;
    if (format < 0) {
        say("Error: no writer is installed for " + platform::toUtf8(path));
        return false;
    }
    norv::ExifInfo* exif = nullptr;
    double dpi = 300.0;
    if (!pano.images.empty() && pano.images.front()) {
        exif = pano.images.front()->metadata.exif.get();
        dpi = pano.images.front()->metadata.resolution;
    }
    // The description the window's save writes too, unless the preferences turn its Photo Sphere
    // fields off.
    const std::string xmp =
        pano.resultXmpPacket(norv::programSettings.enabled.pSphereXMP, image.width(), image.height());
    const bool saved = norv::saveImageWithPlugin(image, exif ? &exif : nullptr, dpi, path, format,
                                                 xmp.empty() ? nullptr : xmp.c_str(), norv::PixelType::Rgba8,
                                                 norv::documentProfileCode, pano.colourContext.get(), &pano.postProcessor);
    if (!saved) document.saveError = norv::imageIoRegistry->lastError(format);
    return saved;
}

// The window's words for a project that does not open, without a path.
std::string loadMessage(norv::ProjectOpenResult result)
{
    return projectLoadMessage(int(result), QString()).toStdString();
}

std::string notAProject(const std::string& file)
{
    return "Error: " + loadMessage(norv::ProjectOpenResult::NotAProject) + " (" + file + ")";
}

// Why a project file cannot be opened: missing, or there but not readable (and why not); a file
// that is readable but was refused says the reader's own reason (`why`: too large for a script).
std::string cannotOpen(const std::string& file, const std::string& why = {})
{
    if (!why.empty() && platform::isReadableRegularFile(file)) return "Error: cannot read " + file + ": " + why;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT)
        return "Error: " +
               projectLoadMessage(int(norv::ProjectOpenResult::CannotOpen), QString::fromStdString(file))
                   .toStdString();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string reason = fd < 0 ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
    if (fd >= 0) ::close(fd);
    return "Error: cannot read " + file + ": " + reason;
}

// Opens a project file into a new panorama of the file's kind. A batch run asks no questions, so
// a missing image is named instead of asking for its folder.
int openProjectOn(const std::u16string& path, BatchDocument& document, const std::vector<std::u16string>* images)
{
    const std::string file = platform::toUtf8(path);
    const int kind = norv::projectKindOfFile(file);
    if (kind < 0) {
        say(platform::isReadableRegularFile(file) ? notAProject(file) : cannotOpen(file));
        return platform::isReadableRegularFile(file) ? 2 : 1;
    }
    if (kind == 2)
        document.panorama = std::make_unique<norv::PanoramaMultiRow>(u"Panorama", 0, &document.state,
                                                                     &document.settings, &document.geoLocation);
    else
        document.panorama = std::make_unique<norv::singlerow::PanoramaSingleRow>(
            u"Panorama", 0, &document.state, &document.settings, &document.geoLocation);
    document.panorama->projectKind = kind;
    if (auto* row = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(document.panorama.get()))
        row->pictureStaysInFile = document.pictureStaysInFile;
    norv::ProjectOpening opening;
    std::vector<std::string> photographs;
    if (images)
        for (const std::u16string& image : *images) photographs.push_back(platform::toUtf8(image));
    const auto result = images ? norv::openProjectOnImages(file, *document.panorama, photographs, opening)
                               : norv::openProject(file, *document.panorama, std::string(), opening);
    using R = norv::ProjectOpenResult;
    for (const std::string& warning : opening.warnings) say("Warning: " + warning);
    switch (result) {
    case R::Ok: return 0;
    case R::CannotOpen: say(cannotOpen(file, opening.error)); break;
    case R::NotAProject:
        say(notAProject(file));
        break;
    case R::ImageMissing: say("Error: the image file " + opening.missingFile + " of the project is missing"); break;
    case R::ImageLoadFailed: say("Error: the images of the project could not be loaded"); break;
    case R::Damaged:
        // A project the memory cannot hold is not damaged.
        if (opening.outOfMemory) {
            reportOutOfMemory();
            break;
        }
        if (images && opening.error.find("the template has") == 0) {
            say("Error: " + opening.error + " (" + file + "): a template places as many images as it has, in its order");
            break;
        }
        say("Error: " + loadMessage(R::Damaged) + " (" + file +
            (opening.error.empty() ? "" : ": " + opening.error) + ")");
        break;
    case R::Cancelled:
        say("Error: the project could not be rebuilt" + (opening.error.empty() ? std::string() : ": " + opening.error));
        break;
    case R::ImageSizeChanged:
        if (images) {
            say("Error: the images given differ in size from the images of the template " + file);
            break;
        }
        say("Error: " + loadMessage(R::ImageSizeChanged));
        break;
    }
    document.panorama.reset();
    return int(result);
}

} // namespace

namespace {
std::atomic<int> outOfMemoryCount{0};
}

int outOfMemoryReports()
{
    return outOfMemoryCount.load();
}

void noteOutOfMemoryMessage(const char16_t* message)
{
    if (!message) return;
    // The engine says it in the language the program speaks.
    const std::u16string_view text(message);
    const std::u16string shown = norv::outOfMemoryText().toStdU16String();
    if (text.find(u"Nicht ausreichend Speicher") != std::u16string_view::npos ||
        text.find(shown) != std::u16string_view::npos)
        ++outOfMemoryCount;
}

void reportOutOfMemory()
{
    ++outOfMemoryCount;
    norv::hostCallbacks->showCritical(norv::outOfMemoryAdvice().toStdU16String().c_str(),
                                      norv::errorTitle().toStdU16String().c_str());
}

void reportOutOfThreads()
{
    norv::hostCallbacks->showCritical(norv::outOfThreadsText().toStdU16String().c_str(),
                                      norv::errorTitle().toStdU16String().c_str());
}

namespace {

bool renderUnguarded(norv::PanoramaBase& pano, double outputScale, bool full360, bool keepExtent,
                     std::unique_ptr<norv::RowBandImage>* rows, int longestSide)
{
    choosePanoramaCanvas(pano, outputScale, full360, keepExtent, longestSide);
    if (rows && (*rows = pano.createResultRows())) return true;
    return pano.createResultImage() && pano.resultImage;
}

} // namespace

BatchCanvas batchCanvasOf(const BatchDocument& document, const BatchParameters& p)
{
    BatchCanvas canvas;
    // A template's render is as its project says: its extent where it kept one, and its scale
    // unless -s gives one.
    const bool fromTemplate = !p.templatePath.empty();
    // A script renders its own canvas and crop, as the other program that reads it would, unless
    // -a aligned it anew or the whole turn is asked for.
    const bool fromScript = !fromTemplate && document.panorama->scriptCanvas && !p.applyParameters && !p.full360;
    canvas.scale = (fromTemplate || fromScript) && !p.outputScaleGiven && document.panorama->settings
                       ? document.panorama->settings->outputScale
                       : p.outputScale;
    canvas.keepExtent = fromTemplate ? document.templateKeepsExtent : fromScript;
    canvas.longestSide = outputLongestSide(p.outputImagePath, !p.interactiveOutputPath.empty());
    return canvas;
}

int outputLongestSide(const std::u16string& imagePath, bool tour)
{
    if (tour) return jpegLongestSide;
    const QString suffix = QFileInfo(QString::fromStdU16String(imagePath)).suffix().toLower();
    for (const char* ending : {"tif", "tiff", "png"})
        if (suffix == QLatin1String(ending)) return renderLongestSide;
    return jpegLongestSide;
}

void choosePanoramaCanvas(norv::PanoramaBase& pano, double outputScale, bool full360, bool keepExtent,
                          int longestSide)
{
    pano.settings->outputScale = outputScale;
    // The render samples with the kind the settings hold, whoever chose it: the window's render
    // and the batch mode's give the same pixels.
    if (full360 && !keepExtent) {
        if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&pano))
            multi->extent = norv::PanoExtent{0.0, 360.0, -90.0, 90.0};
    } else if (!keepExtent) {
        pano.autoCrop();
    }
    int width = 0, height = 0;
    pano.outputSize(&width, &height);
    const int longer = std::max(width, height);
    if (longer > longestSide) pano.settings->outputScale *= double(longestSide) / longer;
}

bool renderPanoramaForOutput(norv::PanoramaBase& pano, double outputScale, bool full360, bool keepExtent,
                             std::unique_ptr<norv::RowBandImage>* rows, int longestSide)
{
    // Memory that cannot be had even after the stream images spilled to disk ends the render,
    // not the program.
    try {
        return renderUnguarded(pano, outputScale, full360, keepExtent, rows, longestSide);
    } catch (const std::bad_alloc&) {
        pano.resultImage.reset();
        reportOutOfMemory();
        return false;
    } catch (const std::system_error&) {
        // A thread the render needs could not be made (a process or address-space limit).
        pano.resultImage.reset();
        reportOutOfThreads();
        return false;
    }
}

norv::WebExportDocument webExportDocumentOf(norv::PanoramaBase& p, const std::u16string& projectPath,
                                            norv::AppletHotspots& hotspots)
{
    norv::WebExportDocument d;
    d.settings = p.settings;
    d.tiltMin = p.extent.tiltMin;
    d.tiltMax = p.extent.tiltMax;
    d.panSpan = p.extent.panMax - p.extent.panMin;
    d.full360 = d.panSpan >= 359.99;
    d.spherical = p.projectionCode() == 4;
    d.flatImage = p.projectionCode() == 512;
    d.projectPath = projectPath;
    d.colourContext = p.colourContext.get();
    d.postProcessor = &p.postProcessor;
    d.geotag = p.geoLocation;
    d.hotspotList = hotspots.recordList();
    return d;
}

namespace {

int openProject(const std::u16string& path, BatchDocument& document)
{
    return openProjectOn(path, document, nullptr);
}

// Matches and optimises the photographs from the template's places. An image that finds no
// partner keeps the template's place rather than failing the run; then the exposures are matched
// over all of them.
bool refineFromTemplate(norv::PanoramaMultiRow& pano)
{
    struct Place
    {
        double yaw, pitch, roll, hfov;
    };
    std::vector<Place> places;
    for (const norv::ImageEntry* entry : pano.images)
        places.push_back({entry->params.yaw, entry->params.pitch, entry->params.roll, entry->params.hfov});
    // The template's pairs are of other photographs.
    pano.matchGraph.clearPairs();
    pano.state->stage = 2;
    norv::HostCallbacks* const host = norv::hostCallbacks;
    norv::HostCallbacks holding = *host;
    holding.progressError = holdAlignmentError;
    heldAlignmentError.clear();
    norv::hostCallbacks = &holding;
    int result;
    try {
        result = pano.align(true, true, false, true);
    } catch (...) {
        norv::hostCallbacks = host;
        throw;
    }
    norv::hostCallbacks = host;
    if (result == norv::alignOk) return true;
    if (result != norv::alignNotConnected && result != norv::alignNoMatches) {
        if (!heldAlignmentError.empty())
            host->progressError(platform::fromUtf8(heldAlignmentError).c_str(),
                                norv::errorTitle().toStdU16String().c_str());
        return false;
    }
    std::string kept;
    for (std::size_t i = 0; i < pano.images.size(); ++i) {
        norv::ImageEntry* entry = pano.images[i];
        if (std::find(pano.placedImages.begin(), pano.placedImages.end(), entry) != pano.placedImages.end()) continue;
        entry->params.yaw = places[i].yaw;
        entry->params.pitch = places[i].pitch;
        entry->params.roll = places[i].roll;
        entry->params.hfov = places[i].hfov;
        pano.placedImages.push_back(entry);
        kept += (kept.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    say("Warning: image(s) " + kept + " found no partner and keep the template's place");
    pano.unconnectedImages.clear();
    pano.alignmentMessage.clear();
    pano.alignmentResult = norv::alignOk;
    pano.matchExposure(pano.settings->vignettingMode == 1);
    return pano.state->stage >= 10;
}

// The template's project built on the photographs given: its positions, lens and render; with
// `refine`, matched and optimised from there.
int openTemplate(const std::u16string& path, const std::vector<std::u16string>& images, bool refine,
                 BatchDocument& document)
{
    const int result = openProjectOn(path, document, &images);
    if (result != 0) return result;
    // The file holds an extent only beside a rendered result (one saved from the window).
    document.templateKeepsExtent = document.panorama->resultImage != nullptr;
    constexpr int aligned = 10;
    if (document.panorama->state->stage < aligned) {
        say("Error: the template " + platform::toUtf8(path) + " is not aligned, so it places no image");
        document.panorama.reset();
        return -1;
    }
    if (refine) {
        auto* pano = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get());
        if (!pano) {
            say("Error: only a multi-row template can be refined");
            document.panorama.reset();
            return -1;
        }
        if (!refineFromTemplate(*pano)) {
            document.panorama.reset();
            return -1;
        }
    }
    return 0;
}

} // namespace

void addDocumentSteps(BatchSteps& steps)
{
    steps.openProject = openProject;
    steps.openTemplate = openTemplate;
    steps.newPanorama = newPanorama;
    steps.align = align;
    steps.render = render;
    steps.saveImage = saveImage;
}

bool fileCanvasOfRender(BatchDocument& document, const BatchParameters& p, int* width, int* height,
                        double* scaleTaken, int* askedWidth, int* askedHeight)
{
    norv::PanoramaBase* pano = document.panorama.get();
    if (!pano || !pano->settings) return false;
    const BatchCanvas canvas = batchCanvasOf(document, p);
    // A template's scale is its file's even where its extent is not: the extent the render crops
    // to then, at that scale, is as much the file's canvas as a kept one, and bounded as one.
    auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(pano);
    const bool templateScale = !canvas.keepExtent && !p.templatePath.empty() && !p.outputScaleGiven && multi;
    if (!canvas.keepExtent && !templateScale) return false;
    const double scale = canvas.scale;
    // The size the render would choose (choosePanoramaCanvas), without changing the project's
    // scale or extent.
    const double saved = pano->settings->outputScale;
    std::optional<norv::PanoExtent> savedExtent, savedAutoCrop;
    if (templateScale) {
        savedExtent = multi->extent;
        savedAutoCrop = multi->autoCropExtent;
        if (p.full360)
            multi->extent = norv::PanoExtent{0.0, 360.0, -90.0, 90.0};
        else
            multi->autoCrop();
    }
    pano->settings->outputScale = scale;
    int w = 0, h = 0;
    pano->outputSize(&w, &h);
    pano->settings->outputScale = saved;
    if (savedExtent) {
        multi->extent = *savedExtent;
        multi->autoCropExtent = *savedAutoCrop;
    }
    const double fit = std::min(1.0, double(canvas.longestSide) / std::max({w, h, 1}));
    *width = int(std::lround(w * fit));
    *height = int(std::lround(h * fit));
    *scaleTaken = scale * fit;
    if (askedWidth) *askedWidth = w;
    if (askedHeight) *askedHeight = h;
    return true;
}
