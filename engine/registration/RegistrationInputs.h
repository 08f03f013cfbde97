#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace norv {
class ImageParams;
}

namespace norv::QMRegistration {

// What the registration reads and writes of one image of the project: its working size, which
// of its parameters may move, its lens group and its parameters (orientation, field of view,
// lens model), which the registration overwrites. The image list of the project fills one per
// entry; index = the image's index in the list.
struct RegistrationImage
{
    int width = 0;
    int height = 0;
    // Bit 1 yaw, 2 pitch, 4 roll, 8 and 16 tilt, 64 and 128 shift, 256 zoom.
    std::int32_t optimiseFlags = 1 | 2 | 4;
    int lensGroupIndex = 0;
    ImageParams* params = nullptr; // not owned; never null for an image of a registration
    // The image's diagonal over the diagonal of the image its lens group's focal length is in
    // pixels of: one lens at another resolution sees the same field with a focal length in
    // pixels scaled by this.
    double focalFactor = 1.0;
};

// One lens of the project (all images of one camera and focal length share it).
struct LensGroup
{
    std::int32_t lensMode = 1; // 0..2 regular lenses, 3 full-frame fisheye, 4 circular fisheye
    double focalPixels = 0.0;  // the focal length the alignment starts from
    double minFocalPixels = 0.0; // 0 or less: no lower bound
    double maxFocalPixels = 0.0; // 0 or less: no upper bound
    double pixelsPerMm = 1.0;    // image diagonal in pixels / sensor diagonal in millimetres
    bool optimiseFocal = true;   // the focal length, and with it the lens distortion, is free
    // The lens terms a fit of the distortion moves, bit j for the j-th of a, b, c, d and the four
    // shift values (portrait x, y, landscape x, y); the others keep the image's model. With
    // lensWithHeldFocal they move while the focal length is held too.
    std::uint8_t lensTerms = 0xFF;
    bool lensWithHeldFocal = false;
};

// The lens terms of LensGroup::lensTerms.
inline constexpr std::uint8_t lensTermsAll = 0xFF;
// The quadratic and cubic terms, without the higher ones and the centre's shift: the bend of a
// single row or pair, whose overlaps tell the field of view and the higher terms apart too
// weakly to fit them beside each other. The quadratic term alone leaves a compact's lens, which
// bends as much in the cubic one, a pixel and more off at the corners.
inline constexpr std::uint8_t lensTermsLowOrder = (1u << 2) | (1u << 3);
// The quadratic term alone (a script's b): what a single row or pair may bend a lens by, its
// other terms and the centre kept at a known lens's values or none, since a row's overlaps hardly
// tell them apart from the field of view and its turns.
inline constexpr std::uint8_t lensTermsQuadratic = 1u << 3;

// The grid placement of a project shot on a fixed grid: images firstImage .. firstImage + rows x
// columns - 1 keep orientations near their grid cell. The bound arrays hold three entries (yaw,
// pitch, roll) per image index; an index they do not cover is left unbounded. layoutImages
// places the grid images for the given horizontal and vertical field of view in degrees and fills
// the bounds (the project's grid code).
struct GridPlacement
{
    bool enabled = false;
    int firstImage = 0;
    int rows = 0;
    int columns = 0;
    std::vector<double> lowerBounds;
    std::vector<double> upperBounds;
    std::vector<double> boundFactors;
    std::function<void(double hfovDeg, double vfovDeg)> layoutImages;

    bool isGridImage(int index) const
    {
        return enabled && index >= firstImage && index < firstImage + rows * columns;
    }
};

// The rotation that takes an image's camera ray to the panorama, Ry(yaw) Rx(pitch) Rz(roll)
// (radians), as a row-major 3 x 3 matrix.
void yawPitchRollMatrix3(double yaw, double pitch, double roll, double* m);

// Focal length in pixels of an image of width w seen over hfov degrees by a lens of this mode.
double focalFromFieldOfView(double width, double hfovDeg, int lensMode);
// The field of view in degrees that focal length f gives over width w.
double fieldOfViewFromFocal(double width, double focal, int lensMode);

} // namespace norv::QMRegistration
