#include "ui/mainwindow/EditCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>

#include <algorithm>
#include <numbers>

namespace {

void refreshDocumentWindow(QuillmereQT& main)
{
    main.updateActions(0);
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
    if (norv::hostCallbacks->refreshOverview) norv::hostCallbacks->refreshOverview();
}

int currentImage(const norv::PanoDocument& document)
{
    const int item = document.editState ? document.editState->currentItem : -1;
    return item >= 0 && item < int(document.panorama->images.size()) ? item : -1;
}

} // namespace

bool rotateImageByAngleCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || currentImage(*document) < 0) return false;
    const RotateChoice choice = askRotation(&main);
    const int item = currentImage(*document);
    if (!choice.accepted || item < 0) return false;
    norv::ImageEntry& entry = *document->panorama->images[std::size_t(item)];
    norv::PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    if (!image) return false;
    bool turned = false;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        progressBegin(0);
        if (entry.mask.bitMask()) {
            // A mask drawn on the unturned picture would no longer fit it.
            image->makeOpaque();
            entry.mask.setBitMask(nullptr);
        }
        const double angle = choice.degrees * 0.017453292519943295;
        norv::ProgressFn progress;
        if (norv::hostCallbacks->progressFraction) progress = norv::hostCallbacks->progressFraction;
        turned = image->rotateByAngle(choice.crop, angle, progress);
        if (turned) {
            if (entry.workingImage && entry.workingImage.get() != image)
                entry.workingImage->rotateByAngle(choice.crop, angle, nullptr);
            norv::ImageOperation record;
            record.kind = norv::ImageOperationKind::RotateFree;
            record.angle = angle;
            record.crop = choice.crop ? 1 : 0;
            entry.edits.append(record);
        }
        progressEnd();
        QApplication::restoreOverrideCursor();
    }
    document->projectState.modified = true;
    refreshDocumentWindow(main);
    return turned;
}

namespace {

bool enterImageEditor(QuillmereQT& main, norv::PanoDocument& document, int mode, int index)
{
    norv::PanoramaBase& pano = *document.panorama;
    if (document.projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return false;
    if (index < 0) index = currentImage(document);
    progressBegin(0);
    if (document.editState) {
        document.editState->enterMode(mode, index);
        document.editState->setCurrentItem(index);
        document.editState->selectOnlyImage(index);
    }
    progressEnd();
    // The panel's position: the image's place among the placed images of a multi-row panorama.
    int position = index;
    if (const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&pano); multi && index >= 0) {
        const auto it = std::find(multi->placedImages.begin(), multi->placedImages.end(),
                                  pano.images[std::size_t(index)]);
        position = it == multi->placedImages.end() ? -1 : int(it - multi->placedImages.begin());
    }
    if (mode == norv::EditModeAlign)
        showImageAlignmentPanel(&document, position);
    else
        showImageExposurePanel(&document, position);
    refreshDocumentWindow(main);
    return true;
}

} // namespace

bool editImageAlignmentCommand(QuillmereQT& main, norv::PanoDocument* document, int index)
{
    main.finishToolWindow(true);
    if (!document || !document->panorama || progressWindow) return false;
    norv::PanoramaBase& pano = *document->panorama;
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&pano);
    const bool enough = multi ? !multi->placedImages.empty() : pano.images.size() >= 2;
    if (document->projectState.stage < 9 || !enough) return false;
    return enterImageEditor(main, *document, norv::EditModeAlign, index);
}

bool editImageExposureCommand(QuillmereQT& main, norv::PanoDocument* document, int index)
{
    main.finishToolWindow(false);
    if (!document || !document->panorama) return false;
    if (!dynamic_cast<const norv::PanoramaMultiRow*>(document->panorama.get()) ||
        document->panorama->images.empty())
        return false;
    return enterImageEditor(main, *document, norv::EditModeExposure, index);
}
