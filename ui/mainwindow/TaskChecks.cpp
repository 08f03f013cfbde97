/*
 * Guards the step that throws away a rendered panorama and compares the focal lengths of the
 * images. confirmDiscardResult reads the stage, hotspots and edits from the panorama, has
 * discardResultText turn them into a question and reports whether the caller has to stop. The
 * focal length check takes two calls: exifFocalLengths builds one entry per image, and
 * firstDifferentFocalLength returns an index into that list, which is also the place in the image
 * list.
 */
#include "ui/mainwindow/TaskChecks.h"

#include "engine/io/ExifInfo.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/HotspotGuard.h"
#include "ui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QString>

namespace {

QString trMain(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

} // namespace

QString discardResultText(int stage, bool hotspots, bool edits)
{
    // The case with both losses comes first, because the two tests below would also match it and
    // name just one loss.
    if (stage >= 12 && hotspots && edits)
        return trMain(
            "Das bereits erstellte Panoramabild wird bei einer Änderung oder Neuberechnung verworfen!\n"
            "Eingefügte Hotspots und Nachbearbeitungen gehen verloren.\nFortfahren?");
    if (stage >= 12 && hotspots)
        return trMain(
            "Das bereits erstellte Panoramabild wird bei einer Änderung oder Neuberechnung verworfen!\n"
            "Eingefügte Hotspots gehen verloren.\nFortfahren?");
    if (stage >= 12 && edits)
        return trMain(
            "Das bereits erstellte Panoramabild wird bei einer Änderung oder Neuberechnung verworfen!\n"
            "Nachbearbeitungen gehen verloren.\nFortfahren?");
    return trMain("Das bereits erstellte Panoramabild wird bei einer Änderung oder Neuberechnung verworfen!\n"
                  "Fortfahren?");
}

bool confirmDiscardResult(QWidget* parent, norv::PanoramaBase* panorama)
{
    if (!panorama) return false;
    const int stage = panorama->state ? panorama->state->stage : 0;
    const bool hotspots = panorama->hotspots && !panorama->hotspots->items.empty();
    const bool edits = panorama->resultImage && !panorama->resultOperations.empty();
    const QMessageBox::StandardButton answer = askQuestion(
        parent, QMessageBox::Warning, trMain("Hinweis"), discardResultText(stage, hotspots, edits),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return true;
    // The tool entered next would ask once more about the hotspots this question named.
    if (hotspots) norv::agreeToHotspotLoss(*panorama);
    norv::stopPreviewJob(panorama);
    return false;
}

int firstDifferentFocalLength(const std::vector<std::optional<double>>& focalLengths)
{
    double sum = 0;
    for (const std::optional<double>& focal : focalLengths) {
        // One missing value ends the comparison, which also makes the dereference in the second
        // loop valid.
        if (!focal) return -1;
        sum += *focal;
    }
    if (focalLengths.empty() || sum < 0.001) return -1;
    // For 50, 50 and 20 mm the mean is 40, and the first ratio, 1.25, already returns index 0: the
    // result is the first image off the mean, not the one furthest off.
    const double mean = sum / double(focalLengths.size());
    for (std::size_t i = 0; i < focalLengths.size(); ++i) {
        const double ratio = *focalLengths[i] / mean;
        if (ratio < 0.9 || ratio > 1.1) return int(i);
    }
    return -1;
}

std::vector<std::optional<double>> exifFocalLengths(const norv::PanoramaBase& panorama)
{
    // An image without a focal length still gets an empty entry, so list and image indexes stay
    // equal.
    std::vector<std::optional<double>> list;
    for (const norv::ImageEntry* image : panorama.images) {
        double mm = 0;
        if (image && image->metadata.exif && image->metadata.exif->focalLength(mm))
            list.emplace_back(mm);
        else
            list.emplace_back(std::nullopt);
    }
    return list;
}
