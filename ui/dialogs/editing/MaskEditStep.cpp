/*
 * Puts one recorded mask edit back or applies it again, then brings what depends on that mask into
 * line with it. The delta changes the entry's mask first, since everything after reads that mask.
 * Then either the installed seam reports that it took care of the image, or the step itself
 * updates alpha, keypoints and preview in turn. The seam is one static slot shared by all steps.
 */
#include "ui/dialogs/editing/MaskEditStep.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ImageMask.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/matching/Keypoint.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"

namespace {

MaskDialogSeam& dialogSeam()
{
    static MaskDialogSeam seam;
    return seam;
}

} // namespace

void setMaskDialogSeam(MaskDialogSeam seam)
{
    dialogSeam() = std::move(seam);
}

MaskEditStep::MaskEditStep(const QString& name, norv::PanoramaBase* panorama, int image,
                           norv::MaskDelta delta, std::function<void()> restartPreview)
    : HistoryStep(name), panorama(panorama), index(image), delta(std::move(delta)),
      restartPreview(std::move(restartPreview))
{
}

void MaskEditStep::apply(bool forward)
{
    if (!panorama || index < 0 || index >= int(panorama->images.size())) return;
    norv::ImageEntry& entry = *panorama->images[std::size_t(index)];
    if (!(forward ? delta.redo(entry.mask) : delta.undo(entry.mask))) {
        // Writing the bits onto another state would corrupt the mask; it stays as it is.
        norv::logPrintf("mask history: image %d is not in the state the step starts from", index);
        return;
    }
    // Asked only after the entry's mask has changed, so the seam can read the new state. With no
    // seam set, or when it returns false, the step goes on itself.
    if (dialogSeam() && dialogSeam()(panorama, index, delta.changed())) return;
    for (norv::PanoImage* image : {entry.loadedImage.get(), entry.workingImage.get()}) {
        if (!image || !image->hasMemory()) continue;
        // Undoing an image's first edit can leave no bit mask; the alpha must then be made opaque,
        // or the undone mask would still show in it.
        if (entry.mask.bitMask())
            entry.mask.applyToAlpha(*image);
        else
            image->makeOpaque();
    }
    // The next alignment matches only keypoints outside the masks, as after the dialog's close.
    const norv::PanoImage* measured = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    if (dynamic_cast<norv::PanoramaMultiRow*>(panorama) && panorama->state && panorama->state->stage >= 3 &&
        panorama->settings && panorama->settings->maskControlPoints && measured)
        norv::QMMatching::maskKeypoints(entry.keypoints, entry.mask.bitMask(), measured->width(),
                                        measured->height(), false);
    if (restartPreview) restartPreview();
}
