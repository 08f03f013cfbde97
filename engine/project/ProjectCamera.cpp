#include "engine/project/ProjectCamera.h"

#include "engine/io/ExifInfo.h"
#include "engine/project/CameraDatabase.h"

#include <algorithm>
#include <cmath>

namespace norv {

void ProjectCamera::readFromExif(ExifInfo* exif)
{
    maker.clear();
    model.clear();
    exifMake.clear();
    exifModel.clear();
    focalLength = 0.0;
    focalLength35 = 0.0;
    if (!exif) return;
    exif->makeAndModel(exifMake, exifModel);
    double mm = 0.0;
    if (exif->focalLength(mm)) focalLength = mm;
    double exif35 = 0.0;
    const bool hasExif35 = exif->focalLength35mm(exif35);
    double found35 = 0.0;
    double x = 0.0;
    if (lookupCameraFocal(exifMake, exifModel, focalLength, found35, exif35))
        x = found35;
    else if (hasExif35)
        x = exif35;
    if (x == 0.0) return;
    focalLength35 = x;
    if (focalLength != 0.0) lookupCameraNames(exifMake, exifModel, maker, model);
}

double horizontalFieldOfView(double focal, double sensorWidth, double sensorHeight, double width,
                             double height, int lensType)
{
    const double sensorDiagonal = std::sqrt(sensorWidth * sensorWidth + sensorHeight * sensorHeight);
    double pixels = focal / std::max(sensorDiagonal, 1.0) * std::sqrt(width * width + height * height);
    if (pixels == 0.0 || std::isnan(pixels)) pixels = 1.0;
    if (lensType == 3 || lensType == 4) return width / pixels * 57.29577951308232;
    return std::atan(0.5 / pixels * width) * 114.59155902616465;
}

} // namespace norv
