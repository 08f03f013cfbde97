#include "engine/project/multirow/LinkOperations.h"

#include "engine/matching/ImagePair.h"
#include "engine/matching/OutlierRemoval.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"

#include <algorithm>
#include <cstdint>

namespace norv {

bool alignmentIsGood(PanoramaMultiRow& panorama)
{
    const ControlPointSet* set = panorama.largestComponent();
    return set && set->pairCount() >= 1 && set->rms < 1.5;
}

int removeBadControlPoints(PanoramaMultiRow& panorama)
{
    // The removal judges the residuals the last optimisation left in the points. A point no
    // optimisation has measured yet (one added to an aligned project without a new alignment)
    // has none, and would stay however far off it is: then the alignment runs again first, as
    // it does after the editor wrote back an edited copy.
    if (panorama.state && panorama.state->stage >= 5) {
        bool unmeasured = false;
        if (const ControlPointSet* set = panorama.largestComponent())
            for (const ImagePair* p : set->pairs)
                for (const ControlPoint& c : p->points) unmeasured = unmeasured || c.residual < 0.0;
        if (unmeasured) panorama.state->stage = 3;
    }
    panorama.align(false, false, false, false);
    int removed = 0;
    if (ControlPointSet* set = panorama.largestComponent())
        removed = removeOutlierControlPoints(set, panorama.matchGraph, panorama.settings->lensMode == 4);
    if (panorama.state) panorama.state->stage = 3;
    panorama.align(false, false, false, true);
    return removed;
}

void redistributeControlPoints(PanoramaMultiRow& panorama, const std::vector<ImagePair*>& links,
                               const std::function<void(double)>& progress)
{
    const int n = int(links.size());
    if (n == 0) return;
    std::vector<std::uint8_t> done(std::size_t(n), 0);
    if (alignmentIsGood(panorama)) panorama.refinePairs(true, links, done.data());
    for (int j = 0; j < n; ++j) {
        if (done[std::size_t(j)]) continue;
        panorama.rematchPair(*links[std::size_t(j)], [&progress, j, n](double x) {
            if (progress) progress((j + x) / n);
        });
    }
}

int findFurtherLinks(PanoramaMultiRow& panorama, std::vector<ImagePair*>& found,
                     const std::function<void(double)>& progress)
{
    // A link without control points ties nothing, yet would count as known and keep its two
    // images from being searched: it goes first, as the editor's write-back drops it.
    auto& pairs = panorama.matchGraph.pairs;
    const auto empty = std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return !p || p->points.empty(); });
    if (empty != pairs.end()) {
        pairs.erase(empty, pairs.end());
        panorama.matchGraph.buildComponents();
    }
    return panorama.addOverlapPairs(found, progress);
}

} // namespace norv
