#pragma once

#include "ui/document/DocumentHistory.h"

#include "engine/project/MaskDelta.h"

#include <functional>

namespace norv {
class PanoramaBase;
}

// One edit of one image's mask (a stroke, a fill, a load, a paste, a clear) as a step of the
// document's history: the image's place in the list and the bits the edit changed. Undo and redo
// put the bits back into the image's entry and bring the image's alpha up to date: while the mask
// dialog is open the dialog does that for its working copies (see setMaskDialogSeam), otherwise
// the step does what closing the dialog does for an edited image: it rewrites the alpha of the
// entry's loaded and working images, marks the keypoints under the mask of an aligned multi-row
// project that keeps control points out of masks, and calls `restartPreview` so that the window
// blends its preview again from the images. The steps before it in the history keep the list
// order it was taken in, so the place finds the image again. GUI thread.
class MaskEditStep : public HistoryStep
{
public:
    MaskEditStep(const QString& name, norv::PanoramaBase* panorama, int image, norv::MaskDelta delta,
                 std::function<void()> restartPreview = {});

    int image() const { return index; }

protected:
    void apply(bool forward) override;

private:
    norv::PanoramaBase* panorama;
    int index;
    norv::MaskDelta delta;
    std::function<void()> restartPreview;
};

// The open mask dialog's part in undo and redo: called with the panorama, the image and the
// changed rectangle after a step put the image's mask back; true when it took care of the image.
using MaskDialogSeam = std::function<bool(norv::PanoramaBase*, int image, norv::MaskRect changed)>;
// The dialog sets it while it is open and clears it (null) when it goes.
void setMaskDialogSeam(MaskDialogSeam seam);
