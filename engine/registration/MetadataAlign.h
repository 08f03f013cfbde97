#pragma once

#include "engine/registration/MinimizeTask.h"
#include "engine/registration/RegistrationInputs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norv {
class ExifInfo;
}

namespace norv::QMRegistration {

// The metadata placement state a project keeps between checks (beside its grid placement).
struct MetadataAlignState
{
    std::uint32_t pathHash = 0;   // low 32 bits of the FNV-1a hash of the image paths at the last check
    bool canAlignCached = false; // the check's result for pathHash
    bool placedByMetadata = false;
};

// The gimbal angles (degrees) of image i from its XMP data; false when it has none. The image
// list supplies it (stored packet, else the file's). Angles that are not finite count as none.
using GimbalAngles = std::function<bool(int image, double& yaw, double& pitch, double& roll)>;

// FNV-1a 64 over the UTF-16LE code units of the concatenated paths; the low 32 bits.
std::uint32_t hashImagePaths(const std::vector<std::u16string>& paths);

// Whether every image carries gimbal angles; answered from the cache while the paths are the same.
bool canAlignByMetadata(MetadataAlignState& state, const std::vector<std::u16string>& paths,
                        const GimbalAngles& angles);

// Turns the images already placed by features into the metadata's world orientation (with three
// or more of them) and places every other image at its metadata angles, with the first placed
// image's field of view and lens; appends those to placed. False only when the check fails.
bool alignByMetadata(MetadataAlignState& state, const std::vector<std::u16string>& paths,
                     std::vector<RegistrationImage>& images, const GimbalAngles& angles, std::vector<int>& placed);

// The rotation (yaw, pitch, roll in degrees) that turns the placed images' centre rays onto their
// metadata rays; one residual per image, the angle between the two.
class MinimizeMetadataAlign : public MinimizeTask
{
public:
    // rays and targets: 3 doubles per image.
    MinimizeMetadataAlign(const std::vector<double>& rays, const std::vector<double>& targets);
    void evaluate(const double* x, double* residuals, int previousParameter, int changedParameter,
                  const RowIntervals* rows) override;

private:
    const std::vector<double>& rays;
    const std::vector<double>& targets;
};

// The real focal length and its 35-mm equivalent from an image's EXIF data; false without EXIF.
// lookup (the camera database; may be empty) may replace the 35-mm value for a known camera.
using CameraFocalLookup = std::function<bool(const std::string& make, const std::string& model, double& focal,
                                             double& focal35, double exif35)>;
bool exifFocalLengths(double& focal, double& focal35, ExifInfo* exif, const CameraFocalLookup& lookup);
// The image manager's text for the two values ("%.2fmm\n(%.2fmm)" and its reduced forms), in the
// C locale.
std::string focalLengthText(double focal, double focal35);

} // namespace norv::QMRegistration
