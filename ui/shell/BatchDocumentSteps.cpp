#include "ui/shell/BatchDocumentSteps.h"

#include "engine/host/ConsoleHost.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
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
    pano->setAlignmentQuality(p.alignmentQuality);
    const int errors = norv::consoleErrorCount();
    const int result = pano->align(true, true, s.lensMode >= 3, false);
    if (result != norv::alignOk) {
        // The alignment has usually said why already; the reason is not repeated.
        if (norv::consoleErrorCount() == errors)
            say("Error: " + (pano->alignmentMessage.empty() ? std::string("the images could not be aligned")
                                                            : pano->alignmentMessage));
        return false;
    }
    return true;
}

bool render(BatchDocument& document, const BatchParameters& p)
{
    const int errors = norv::consoleErrorCount();
    // A tour alone reads the result once, top to bottom, as its tiles are cut: where the render
    // allows, its rows are made then, and the whole result is never held.
    const bool tourOnly = p.outputImagePath.empty() && !p.interactiveOutputPath.empty();
    document.resultRows.reset();
    if (!renderPanoramaForOutput(*document.panorama, p.outputScale, p.full360, false,
                                 tourOnly ? &document.resultRows : nullptr)) {
        if (norv::consoleErrorCount() == errors) say("Error: the panorama could not be rendered");
        return false;
    }
    return true;
}

// An 8-bit image in the format the file name's ending asks for (JPEG, TIFF or PNG; TIFF and PNG
// keep the transparency outside the panorama), in the document's own colour profile with the
// first image's camera data and resolution (300 dpi without an image), and the panorama's XMP.
bool saveImage(norv::QMRenderer::StreamImage& image, const std::u16string& path, BatchDocument& document)
{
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

// Why a project file cannot be opened: missing, or there but not readable (and why not).
std::string cannotOpen(const std::string& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return "Error: Datei " + file + " nicht gefunden!";
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string reason = fd < 0 ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
    if (fd >= 0) ::close(fd);
    return "Error: cannot read " + file + ": " + reason;
}

// Opens a project file into a new panorama of the file's kind. A batch run asks no questions, so
// a missing image is named instead of asking for its folder.
int openProject(const std::u16string& path, BatchDocument& document)
{
    const std::string file = platform::toUtf8(path);
    const int kind = norv::projectKindOfFile(file);
    if (kind < 0) {
        say(platform::isReadableRegularFile(file) ? "Error: Kein gültiges Panorama-Projekt! (" + file + ")"
                                                  : cannotOpen(file));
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
    const auto result = norv::openProject(file, *document.panorama, std::string(), opening);
    using R = norv::ProjectOpenResult;
    for (const std::string& warning : opening.warnings) say("Warning: " + warning);
    switch (result) {
    case R::Ok: return 0;
    case R::CannotOpen: say(cannotOpen(file)); break;
    case R::NotAProject: say("Error: Kein gültiges Panorama-Projekt! (" + file + ")"); break;
    case R::ImageMissing: say("Error: the image file " + opening.missingFile + " of the project is missing"); break;
    case R::ImageLoadFailed: say("Error: the images of the project could not be loaded"); break;
    case R::Damaged:
        // A project the memory cannot hold is not damaged.
        if (opening.outOfMemory) {
            reportOutOfMemory();
            break;
        }
        say("Error: Fehlerhaftes Panorama-Projekt! (" + file + (opening.error.empty() ? "" : ": " + opening.error) +
            ")");
        break;
    case R::Cancelled:
        say("Error: the project could not be rebuilt" + (opening.error.empty() ? std::string() : ": " + opening.error));
        break;
    case R::ImageSizeChanged:
        say("Error: Die Größe eines oder mehrerer Einzelbilder stimmt nicht mehr mit der ursprünglichen Größe "
            "überein!");
        break;
    }
    document.panorama.reset();
    return int(result);
}

} // namespace

void reportOutOfMemory()
{
    norv::hostCallbacks->showCritical(u"Nicht ausreichend Speicher im System verfügbar!\nVersuchen Sie das "
                                      u"Panorama mit verkleinerten Ausgangsbildern neu zu erzeugen!",
                                      u"Fehler");
}

void reportOutOfThreads()
{
    norv::hostCallbacks->showCritical(u"Nicht ausreichend Systemressourcen verfügbar: es kann kein weiterer "
                                      u"Thread gestartet werden!",
                                      u"Fehler");
}

namespace {

bool renderUnguarded(norv::PanoramaBase& pano, double outputScale, bool full360, bool keepExtent,
                     std::unique_ptr<norv::RowBandImage>* rows)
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
    if (longer > 65535) pano.settings->outputScale *= 65535.0 / longer;
    if (rows && (*rows = pano.createResultRows())) return true;
    return pano.createResultImage() && pano.resultImage;
}

} // namespace

bool renderPanoramaForOutput(norv::PanoramaBase& pano, double outputScale, bool full360, bool keepExtent,
                             std::unique_ptr<norv::RowBandImage>* rows)
{
    // Memory that cannot be had even after the stream images spilled to disk ends the render,
    // not the program.
    try {
        return renderUnguarded(pano, outputScale, full360, keepExtent, rows);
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

void addDocumentSteps(BatchSteps& steps)
{
    steps.openProject = openProject;
    steps.newPanorama = newPanorama;
    steps.align = align;
    steps.render = render;
    steps.saveImage = saveImage;
}
