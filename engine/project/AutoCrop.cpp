#include "engine/project/AutoCrop.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

namespace norv {

bool computeAutoCropExtent(const std::vector<ImageEntry*>&, PanoExtent&, ColourContext*) { return false; }
double borderLineCoverage(const PanoImage&, const CropRect&, int, int& length, int& covered)
{
    length = covered = 0;
    return 0.0;
}
void erodeCoverageMap(PanoImage&, bool) {}

} // namespace norv
