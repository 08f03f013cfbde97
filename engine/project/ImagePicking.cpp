/*
 * Answers each pick with no image (-1, pixel -1, -1, undistorted 0, 0), hands back the entry's
 * present yaw and pitch with the image point unchanged, and sets both candidate angles to 0.
 */
#include "engine/project/ImagePicking.h"

#include "engine/geometry/Camera3D.h"
#include "engine/project/ImageEntry.h"

namespace norv {

int pickImage(const Camera3D&, const std::vector<ImageEntry*>&, int, int, int, double& x, double& y,
              double& undistortedX, double& undistortedY, int, int)
{
    x = y = -1.0;
    undistortedX = undistortedY = 0.0;
    return -1;
}
void solveDragRotation(const ImageEntry& entry, int, Vec4&, const Vec4&, double& yawDeg, double& pitchDeg)
{
    yawDeg = entry.params.yaw;
    pitchDeg = entry.params.pitch;
}
void angleFromSinCosCandidates(double, double, double, double, double& best, double& second)
{
    best = second = 0.0;
}

} // namespace norv
