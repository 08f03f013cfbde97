/*
 * Proposes names and folders for a panorama's outputs, estimates whether a result will fit the
 * file formats, and asks for bitmap and mask files. The proposals build on each other: the project
 * path comes first, and the output name and folder fall back on it or on the first image. The
 * pickers share one helper that writes the chosen folder straight into the program settings, which
 * the folder proposal and the size notice use as well.
 */
#include "ui/mainwindow/OutputNames.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// The folder is both input and output: callers pass a string of the program settings, so a choice
// changes the setting at once. The path may be null when only the folder matters.
bool pickFile(QWidget* parent, const QString& title, const QString& filter, std::u16string& folder,
              std::u16string* path)
{
    const QString chosen =
        QFileDialog::getOpenFileName(parent, title, QString::fromStdU16String(folder), filter, nullptr);
    // A cancelled dialog returns an empty string; leaving here keeps both outputs as they were.
    if (chosen.isEmpty()) return false;
    const QFileInfo info(chosen);
    if (path) *path = info.absoluteFilePath().toStdU16String();
    folder = (info.absolutePath() + "/").toStdU16String();
    return true;
}

} // namespace

QString suggestOutputFileName(const norv::PanoramaBase& panorama)
{
    if (panorama.images.empty() || !panorama.images.front()) return QString();
    const norv::ImageEntry& first = *panorama.images.front();
    // The working image is preferred, and the loaded one stands in when there is none. With
    // neither, no name can be suggested.
    const norv::PanoImage* image = first.workingImage ? first.workingImage.get() : first.loadedImage.get();
    if (!image) return QString();
    const QString name = QFileInfo(QString::fromStdU16String(image->files.source.path)).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is not taken for a suffix, and only the last one cuts: "a.b.tif" gives
    // "a.b_pano", ".scan" gives ".scan_pano".
    return (dot > 0 ? name.left(dot) : name) + QStringLiteral("_pano");
}

QString proposedProjectPath(const norv::PanoramaBase& panorama)
{
    const QString name = QString::fromStdU16String(panorama.projectName);
    // An absolute project name marks a saved project and wins over the remembered output path. The
    // plain name is also returned when no such path exists, so callers must test for a folder.
    if (QFileInfo(name).isAbsolute() || panorama.outputProjectPath.empty()) return name;
    return QString::fromStdU16String(panorama.outputProjectPath);
}

QString proposedOutputName(const norv::PanoramaBase& panorama)
{
    const QFileInfo project(proposedProjectPath(panorama));
    // Only the last suffix is dropped, so a project file "Tal.v2.xyz" proposes "Tal.v2". The image
    // name can be empty when there is no first image.
    return norv::programSettings.enabled.suggestNameFromSrc && !project.isAbsolute() ? suggestOutputFileName(panorama)
                                                                                    : project.completeBaseName();
}

QString proposedOutputFolder(const norv::PanoramaBase& panorama)
{
    const auto& settings = norv::programSettings;
    const QString remembered = QString::fromStdU16String(
        settings.enabled.useImportAsExportDir ? settings.recentFiles.importDir : settings.recentFiles.saveImgDir);
    if (!remembered.isEmpty()) return remembered;
    const QFileInfo project(proposedProjectPath(panorama));
    // Empty when no folder is known at all, as for a project that was never saved.
    return project.isAbsolute() ? project.absolutePath() + QLatin1Char('/') : QString();
}

bool exceedsFormatSizeLimits(std::int64_t width, std::int64_t height, int bytesPerPixel)
{
    // PSD holds no side above 30,000.
    return !norv::fitsOutputFormats(width, height, bytesPerPixel) || width > 30000 || height > 30000;
}

void warnFormatSizeLimits(QWidget* parent)
{
    // A reference, so the assignment at the end changes the setting itself.
    bool& show = norv::programSettings.stitch.formatsMessage;
    if (!show) return;
    const bool ticked = showNoticeWithDontShowAgain(parent, tr("Hinweis"),
                                                    tr("Das Panoramabild überschreitet die Maximalgröße für "
                                                       "einige Bildformate!\nDaher stehen nicht alle Formate "
                                                       "für die Ausgabe zur Verfügung."));
    show = !ticked;
}

double estimatedExportBytes(const norv::PanoramaBase& panorama, bool psd)
{
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&panorama);
    // Each image becomes one layer or page; multi-row projects count only those that were placed.
    const double n = panorama.projectKind == 2 && multi ? double(multi->placedImages.size())
                                                        : double(panorama.images.size());
    int width = 0, height = 0;
    const_cast<norv::PanoramaBase&>(panorama).outputSize(&width, &height);
    // Computed in double because the product of large sides would overflow an int.
    const double a = 4.0 * double(width) * double(height);
    // Three images at 10000 x 5000 make 200,000,000 bytes each: 960,000,000 for a PSD, which
    // counts one extra layer and 20 percent more, and 630,000,000 for a TIFF.
    double e = psd ? (n + 1.0) * a * 1.2 : n * a * 1.05;
    if (const auto* single = dynamic_cast<const norv::singlerow::PanoramaSingleRow*>(&panorama)) {
        if (single->sixteenBit) e *= 2.0;
    } else if (multi) {
        const int bytes = norv::bytesPerPixel(multi->settings->outputPixelType);
        // The base assumes 4 bytes per pixel, so 8 doubles the estimate; smaller pixels do not
        // lower it.
        if (bytes > 4) e = e * bytes / 4.0;
    }
    return e;
}

bool warnExportFileSize(const norv::PanoramaBase* panorama, bool psd)
{
    if (!panorama) return false;
    // Exactly 2 GiB still passes. A null panorama has already returned false without a message.
    if (estimatedExportBytes(*panorama, psd) <= 2147483648.0) return true;
    askQuestion(
        mainWindow, QMessageBox::Critical, tr("Hinweis"),
        psd ? tr("Die Größe der Datei überschreitet möglicherweise die Maximalgröße von 2 GB für "
                 "herkömmliche "
                 "PSD-Dateien!\nGeben Sie als Alternative dieses Panorama als Folge von TIFF-Dateien aus.")
            : tr("Die Größe der Datei überschreitet möglicherweise die Maximalgröße von 2 GB für "
                 "herkömmliche "
                 "TIFF-Dateien!\nGeben Sie als Alternative dieses Panorama als Folge von TIFF-Dateien aus."),
        QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

bool pickHotspotBitmapFile(std::u16string* path)
{
    return pickFile(mainWindow, tr("Hotspot-Bitmap öffnen"), tr("Hotspot Bitmaps (*.png *.gif *.jpg *.webp)"),
                    norv::programSettings.recentFiles.bitmapHotspotsDir, path);
}

bool pickBitmapFile(std::u16string* path)
{
    return pickFile(mainWindow, tr("Bilddatei öffnen"), tr("Bitmaps (*.png *.gif *.jpg *.tif *.webp)"),
                    norv::programSettings.recentFiles.overlayBitmapDir, path);
}

bool loadMaskFile(QWidget* parent, std::u16string* path)
{
    return pickFile(parent, tr("Maske laden"), tr("Quillmere Maske (*.png)"),
                    norv::programSettings.recentFiles.maskSaveDir, path);
}
