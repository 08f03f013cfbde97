/*
 * Gives every circle function an empty body: images and masks stay as they are, and both searches
 * report no circle and leave their outputs unwritten.
 */
#include "engine/project/FisheyeCircle.h"

#include "engine/project/ImageEntry.h"

namespace norv {

void detectFisheyeCircles(const std::vector<ImageEntry*>&) {}
void resetFisheyeCircles(const std::vector<ImageEntry*>&) {}
bool findGroupImageCircle(const std::vector<ImageEntry*>&, int) { return false; }
bool fitImageCircle(int, int, const std::uint8_t*, double&, double&, double&) { return false; }
void cleanCircleMask(CircleMask&) {}
void dilateMask5x5(CircleMask&) {}
void erodeMask5x5(CircleMask&) {}

} // namespace norv
