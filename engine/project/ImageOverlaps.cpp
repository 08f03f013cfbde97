#include "engine/project/ImageOverlaps.h"

#include "engine/geometry/Mapper.h"
#include "engine/project/ImageEntry.h"

namespace norv {

bool rayHitsImage(ImageSize, const QMRenderer::Mapper&, const Vec4&, double) { return false; }
void findOverlappingPairs(const std::vector<ImageEntry*>&, std::vector<ImagePairIndex>&) {}
int sampleOverlapCorrespondences(ImageEntry&, ImageEntry&, std::vector<OverlapSample>& samples, int& count, int,
                                 double)
{
    samples.clear();
    count = 0;
    return 0;
}
bool imageOverlapsAny(const ImageEntry&, const std::vector<ImageEntry*>&, int, double) { return false; }
bool imagesOverlap(const ImageEntry&, const ImageEntry&, int, double, double& overlapMeasure)
{
    overlapMeasure = 0.0;
    return false;
}

} // namespace norv
