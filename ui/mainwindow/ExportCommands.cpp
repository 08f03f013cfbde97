/*
 * Writes a panorama's finished result as image files or as an interactive page. Saving asks for
 * the choices, checks the targets, prepares the metadata once and then sends the HDR and LDR
 * outputs through saveOne in turn. The web export fills a description from the project, hands it
 * to the exporter and reads the view and project path back from it. Both leave a proposed project
 * path on the panorama and refresh the window once they are past their opening checks.
 */
#include "ui/mainwindow/ExportCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/view/PanoDocument.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/MessageBoxes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Either callback may be unset, so each is tested before the call.
void refreshDocumentWindow()
{
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
}

// The file's name without the "_ldr" or "_hdr" that tells the two outputs apart.
QString withoutLdrHdrEnding(const QString& path)
{
    // Only the last suffix is removed before the ending is tested: "/out/pano_hdr.tif" gives
    // "pano_hdr" and then "/out/pano". Callers append ".qzp" to this.
    const QFileInfo info(path);
    QString base = info.completeBaseName();
    if (base.endsWith(QLatin1String("_ldr"), Qt::CaseInsensitive) ||
        base.endsWith(QLatin1String("_hdr"), Qt::CaseInsensitive))
        base.chop(4);
    return QDir(info.absolutePath()).filePath(base);
}

bool saveOne(norv::PanoDocument& document, const QString& path, int format, int pixelFormat, int colourSpace,
             const SaveImageChoice& choice, const std::string& xmp)
{
    norv::PanoramaBase& pano = *document.panorama;
    // The metadata comes from the first image alone. It stays null when the user does not keep it
    // or that image has none, and the writer then gets a null pointer instead of the address of
    // one.
    norv::ExifInfo* exif = nullptr;
    if (choice.keepExif && !pano.images.empty() && pano.images.front())
        exif = pano.images.front()->metadata.exif.get();
    const bool saved = norv::saveImageWithPlugin(*pano.resultImage, exif ? &exif : nullptr, choice.resolution,
                                                 QFileInfo(path).absoluteFilePath().toStdU16String(), format,
                                                 xmp.empty() ? nullptr : xmp.c_str(), pixelFormat,
                                                 colourSpace, pano.colourContext.get(), &pano.postProcessor);
    // A failed write has been reported by the writer, naming the file: a second box guessing at
    // the cause would only contradict it.
    return saved;
}

} // namespace

int writerForSuffix(const norv::ImageIoRegistry& registry, const QString& path)
{
    return registry.writerForFileName(path.toStdU16String());
}

bool saveAsImageCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // An open modal dialog blocks the command, so a second save dialog cannot be stacked on it.
    if (QApplication::activeModalWidget() || !document || !document->panorama ||
        !document->panorama->resultImage)
        return false;
    norv::PanoramaBase& pano = *document->panorama;
    norv::QMRenderer::StreamImage& result = *pano.resultImage;
    // This only warns; the user can still go on, since the limits depend on the format chosen
    // later.
    if (exceedsFormatSizeLimits(result.width(), result.height(), norv::bytesPerPixel(result.pixelType())))
        warnFormatSizeLimits(&main);

    // A reference, not a copy: the colour spaces stored in programSettings further down are read
    // back through it in the same run.
    const auto& settings = norv::programSettings;
    const QString start = proposedOutputFolder(pano);
    const SaveImageChoice choice = askSaveImage(&main, start, proposedOutputName(pano));
    if (!choice.accepted) {
        refreshDocumentWindow();
        return false;
    }
    // Both targets are checked before either is written, so a refusal of the second cannot leave
    // the first already on disk. An empty path means that this output is not wanted.
    for (const QString& output : {choice.hdrPath, choice.ldrPath})
        if (!output.isEmpty() && refusedAsSourceFile(&main, pano, output)) {
            refreshDocumentWindow();
            return false;
        }
    if (!pano.images.empty() && pano.images.front()) {
        norv::ImageEntry& first = *pano.images.front();
        norv::programSettings.exportFormats.keepExif = choice.keepExif;
        // The position has to be in the first image's metadata before the outputs are written,
        // because saveOne passes that same object to the writer.
        if (first.metadata.exif && choice.keepExif && pano.geoLocation)
            pano.geoLocation->writeExifGps(*first.metadata.exif);
        first.metadata.resolution = choice.resolution;
    }
    const std::string xmp = pano.resultXmpPacket(settings.enabled.pSphereXMP, result.width(), result.height());
    const norv::ImageIoRegistry* registry = norv::imageIoRegistry;
    bool any = false;
    if (!choice.hdrPath.isEmpty()) {
        // A negative format means none was chosen: the file name's suffix decides, and without a
        // registry the format stays -1.
        const int format = choice.hdrFormat >= 0 ? choice.hdrFormat
                           : registry            ? writerForSuffix(*registry, choice.hdrPath)
                                                 : -1;
        norv::programSettings.recentFiles.saveImgDir = norv::directoryOfPath(choice.hdrPath.toStdU16String());
        // A negative colour space keeps the stored setting, which the next call then uses.
        if (choice.hdrColourSpace >= 0) norv::programSettings.exportFormats.hdrOutputColorspace = choice.hdrColourSpace;
        if (saveOne(*document, choice.hdrPath, format, choice.hdrPixelFormat,
                    settings.exportFormats.hdrOutputColorspace, choice, xmp)) {
            document->projectState.hdrSaveFormatIndex = format;
            // "pano_hdr.exr" and "pano_ldr.jpg" both propose "pano.qzp". If the base names differ
            // and both outputs succeed, the LDR one stands, as it is saved last.
            pano.outputProjectPath = (withoutLdrHdrEnding(choice.hdrPath) + ".qzp").toStdU16String();
            any = true;
        }
    }
    if (!choice.ldrPath.isEmpty()) {
        const int format = choice.ldrFormat >= 0 ? choice.ldrFormat
                           : registry            ? writerForSuffix(*registry, choice.ldrPath)
                                                 : -1;
        norv::programSettings.recentFiles.saveImgDir = norv::directoryOfPath(choice.ldrPath.toStdU16String());
        if (choice.ldrColourSpace >= 0) norv::programSettings.exportFormats.ldrOutputColorspace = choice.ldrColourSpace;
        // The keep-when-possible code (11) writes in the document's own profile.
        const int space = settings.exportFormats.ldrOutputColorspace == 11
                              ? norv::documentProfileCode
                              : settings.exportFormats.ldrOutputColorspace;
        if (saveOne(*document, choice.ldrPath, format, choice.ldrPixelFormat, space, choice, xmp)) {
            document->projectState.saveFormatIndex = format;
            pano.outputProjectPath = (withoutLdrHdrEnding(choice.ldrPath) + ".qzp").toStdU16String();
            any = true;
        }
    }
    refreshDocumentWindow();
    // True as soon as one output was written, even if the other failed.
    return any;
}

// Returns 2 when there is no result to export, otherwise the exporter's own code.
int webExportCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || !document->panorama->resultImage) return 2;
    // tourgen shows its dialogs over the main window.
    norv::webExportUiHooks.mainWindow = &main;
    norv::PanoramaBase& pano = *document->panorama;
    // Only an absolute project name is passed on as a path; for any other the exporter gets an
    // empty string.
    const QFileInfo project(QString::fromStdU16String(pano.projectName));
    norv::AppletHotspots hotspots(pano.hotspots.get());
    norv::WebExportDocument d =
        webExportDocumentOf(pano, project.isAbsolute() ? pano.projectName : std::u16string(), hotspots);
    // The page is named as the image would be: one proposal for both outputs of a project.
    d.suggestedName = proposedOutputName(pano).toStdU16String();
    // The page starts where the last page of this project started.
    const norv::StoredWebView& view = document->settings.webView;
    d.viewPan = view.pan;
    d.viewTilt = view.tilt;
    d.viewHfov = view.hfov;
    d.viewMinHfov = view.minHfov;
    d.viewMaxHfov = view.maxHfov;
    // `d` works in both directions: the view fields and the project path are read from it after
    // the call, whatever the result code is.
    const int result = norv::saveAsInteractivePanorama(pano.resultImage.get(), d);
    // The page's first view is remembered for the next page of this run; the project file does
    // not keep it, so a written page leaves the project unchanged.
    document->settings.webView = {d.viewPan, d.viewTilt, d.viewHfov, d.viewMinHfov, d.viewMaxHfov};
    // A written page proposes where the project goes, without naming the document.
    if (!d.projectPath.empty()) pano.outputProjectPath = d.projectPath;
    refreshDocumentWindow();
    return result;
}
