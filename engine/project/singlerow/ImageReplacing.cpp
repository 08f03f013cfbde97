#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/project/singlerow/RowAligner.h"

#include <memory>

namespace norv::singlerow {

void PanoramaSingleRow::bendReplacedImage(int index)
{
    ImageEntry* entry = images[std::size_t(index)];
    if (imported || !entry->workingImage) return;
    std::unique_ptr<OldSingleRowAlign> aligner;
    if (state->legacySingleRowAligner)
        aligner = std::make_unique<OldSingleRowAlign>();
    else
        aligner = std::make_unique<SingleRowAlign>();
    // The focal length and the overlaps are the row's already: only the bend runs.
    aligner->configure(false, settings, state->legacySingleRowAligner, true);
    aligner->lens = LensOptions::fromSettings(*settings);
    aligner->lens.flatDocument = projectKind == 1;
    std::vector<ImageEntry*> one{entry};
    aligner->align(one, true, !aligner->lens.keepDistortion, aligner->lens.keepVignetting);
}

void PanoramaSingleRow::restoreReplacedPlacement(int index, const SingleRowPlacement& saved)
{
    PanoImage* image = images[std::size_t(index)]->workingImage.get();
    if (!image) return;
    if (!saved.warped || !image->placement.warped) {
        image->placement = saved;
        return;
    }
    // The fresh bend is untrimmed: keep its outline and cut the seams the old image had cut,
    // so width, outline and overlaps agree with the neighbours as before.
    SingleRowPlacement restored = saved;
    for (int k = 0; k < 4; ++k) {
        restored.quad[k] = image->placement.warpQuad[k];
        restored.warpQuad[k] = image->placement.warpQuad[k];
    }
    restored.trimLeft = restored.trimRight = 0;
    image->placement = restored;
    if (saved.trimLeft > 0) image->applyTrimLeft(saved.trimLeft);
    if (saved.trimRight > 0) image->applyTrimRight(saved.trimRight);
}

void PanoramaSingleRow::reblendTouchedOverlaps(const std::vector<int>& touched)
{
    if (touched.empty() || images.empty()) return;
    // The re-blend brings every image back from its warp cache, which now holds the new bend,
    // when the first image holds no pixels.
    if (PanoImage* first = images[0]->workingImage.get(); first && first->hasMemory()) first->release();
    reblend(false);
}

} // namespace norv::singlerow
