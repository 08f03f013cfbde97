#include "engine/project/PanoramaOrientation.h"

#include "engine/project/ImageEntry.h"

namespace norv {

void orientPanorama(std::vector<ImageEntry*>&, bool, const OrientationGrid&, int, bool, int&, ColourContext*) {}
void alignToFirstImage(std::vector<ImageEntry*>&) {}
Vec4 estimateUpVector(const std::vector<ImageEntry*>&, double, int, double& meanSquaredVertical,
                      double& concentration, double eigenvalues[3], double eigenvectors[9], double* meanRollDeg)
{
    meanSquaredVertical = 0.0;
    concentration = 0.0;
    for (int i = 0; i < 3; ++i)
        eigenvalues[i] = 0.0;
    for (int i = 0; i < 9; ++i)
        eigenvectors[i] = i % 4 == 0 ? 1.0 : 0.0;
    if (meanRollDeg)
        *meanRollDeg = 0.0;
    return Vec4(0.0, 1.0, 0.0, 0.0);
}
double collectHorizontalAxes(const std::vector<ImageEntry*>&, std::vector<Vec4>& axes, double& concentration,
                             double)
{
    axes.clear();
    concentration = 0.0;
    return 0.0;
}
std::array<double, 9> axisSecondMoments(const Vec4*, int) { return {}; }
void levelImages(std::vector<ImageEntry*>&, Vec4&) {}
Vec4 chooseLevellingAxis(std::vector<ImageEntry*>&, bool, double, int& axisIndex, double& bestScore,
                         int& acceptedCount)
{
    axisIndex = 0;
    bestScore = 1.0;
    acceptedCount = 0;
    return Vec4(0.0, 1.0, 0.0, 0.0);
}
double meanRoll(const std::vector<ImageEntry*>&, double) { return 0.0; }
void checkViewCoverage(const std::vector<ImageEntry*>&, bool& centre, bool& down, bool& up)
{
    centre = down = up = false;
}
void centreYaw(std::vector<ImageEntry*>&, double) {}
void rollImages(std::vector<ImageEntry*>&, double) {}
void rotateImages(std::vector<ImageEntry*>&, const Matrix4&) {}
void computePanoramaExtent(const std::vector<ImageEntry*>&, PanoExtent& out, int, ColourContext*, bool)
{
    out = PanoExtent{360.0, 0.0, 90.0, -90.0};
}

} // namespace norv
