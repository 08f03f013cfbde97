// Writes a project of one finished picture, stitched and saved, so a command-line run can render it
// and export its tiles from the project alone: a flat document (the picture as it is, tiled flat),
// or with "imported" the single-row panorama the window makes when a finished panorama is
// imported (looking straight at its middle over 180 degrees, tiled as cube faces).
//   norv_flat_project <picture> <project.qzp> [imported]
#include "engine/host/AppSettings.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/ProjectDocumentFile.h"
#include "platform/folders.h"
#include "ui/shell/BatchDocument.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool imported = argc == 4 && std::string(argv[3]) == "imported";
    if (argc != 3 && !imported) {
        std::fprintf(stderr, "usage: %s <picture> <project.qzp> [imported]\n", argv[0]);
        return 2;
    }
    norv::appSettings.processId = platform::currentProcessId();
    // The image plug-ins lie beside the program, as beside Quillmere.
    norv::ImageIoRegistry registry(QCoreApplication::applicationDirPath().toStdString() + "/io/");
    norv::imageIoRegistry = &registry;

    BatchDocument document;
    document.panorama = std::make_unique<norv::singlerow::PanoramaSingleRow>(
        u"row", 0, &document.state, &document.settings, &document.geoLocation);
    auto& row = static_cast<norv::singlerow::PanoramaSingleRow&>(*document.panorama);
    const std::u16string picture = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath().toStdU16String();
    if (imported)
        row.setImportedPanorama(180.0, 0.5);
    else
        row.projectKind = 1;
    if (!row.loadImages({picture}, false, nullptr, -1, false) || row.images.empty()) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    if (imported) row.setImportedPanorama(180.0, 0.5);
    const norv::ImageEntry& entry = *row.images.front();
    const norv::PanoImage* image = entry.workingImage ? entry.workingImage.get() : entry.loadedImage.get();
    if (image && image->bytesPerPixel() == 8) row.sixteenBit = true;
    // The picture's exposure was settled when it was made.
    auto& s = document.settings;
    s.exposureMatching = false;
    s.autoCorrection = false;
    s.whiteBalanceAuto = false;
    s.whiteBalanceActive = false;
    if (!row.stitch(false, false, nullptr, true)) {
        std::fprintf(stderr, "cannot place %s\n", argv[1]);
        return 1;
    }
    std::string error;
    if (!norv::saveProject(argv[2], row, &error)) {
        std::fprintf(stderr, "cannot save %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    document.panorama.reset();
    return 0;
}
