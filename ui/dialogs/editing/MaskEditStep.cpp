#include "ui/dialogs/editing/MaskEditStep.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ImageMask.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"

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
                           norv::MaskDelta delta)
    : HistoryStep(name), panorama(panorama), index(image), delta(std::move(delta))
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
    if (dialogSeam() && dialogSeam()(panorama, index, delta.changed())) return;
    for (norv::PanoImage* image : {entry.loadedImage.get(), entry.workingImage.get()}) {
        if (!image || !image->hasMemory()) continue;
        if (entry.mask.bitMask())
            entry.mask.applyToAlpha(*image);
        else
            image->makeOpaque();
    }
}
