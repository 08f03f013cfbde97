// Leaving out the views an alignment could not place, so the rest still make their panorama.
#include "engine/project/multirow/PanoramaMultiRow.h"

#include "engine/matching/ImagePair.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>

namespace norv {

bool PanoramaMultiRow::leaveOutImages(const std::vector<int>& indices)
{
    const int n = int(images.size());
    std::vector<int> newIndex(std::size_t(n), 0);
    for (int i : indices) {
        if (i < 0 || i >= n) return false;
        newIndex[std::size_t(i)] = -1;
    }
    int kept = 0;
    for (int& index : newIndex)
        if (index == 0) index = kept++;
    if (kept < 2) return false;
    // Their pairs go with them; the others keep their points, renumbered, so the fit runs again on
    // what matching found without matching again (the keypoints may be gone by now).
    auto& pairs = matchGraph.pairs;
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [&](const std::unique_ptr<ImagePair>& pair) {
                                   return newIndex[std::size_t(pair->imageA)] < 0 ||
                                          newIndex[std::size_t(pair->imageB)] < 0;
                               }),
                pairs.end());
    for (const auto& pair : pairs) {
        pair->imageA = newIndex[std::size_t(pair->imageA)];
        pair->imageB = newIndex[std::size_t(pair->imageB)];
    }
    matchGraph.components.clear();
    placedImages.clear();
    for (int k = n - 1; k >= 0; --k) {
        if (newIndex[std::size_t(k)] >= 0) continue;
        ImageEntry* entry = images[std::size_t(k)];
        const PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
        leftOutImages.insert(leftOutImages.begin(), image ? image->files.source.path : std::u16string());
        images.erase(images.begin() + k);
        if (entry->refCount.fetch_sub(1) <= 1) releaseImageEntry(entry);
    }
    unconnectedImages.clear();
    alignmentMessage.clear();
    alignmentResult = alignOk;
    state->stage = std::min(state->stage, 3);
    pairsMatchedByAlignment = true;
    return true;
}

} // namespace norv
