#pragma once

#include "engine/matching/MatchGraph.h"
#include "engine/registration/ExposureEqualisation.h"
#include "engine/registration/MetadataAlign.h"
#include "engine/registration/RegistrationInputs.h"

#include <string>
#include <vector>

namespace norv {

class CameraDatabase;
class GridAlign;
class PanoramaMultiRow;
struct FocalBounds;
struct ImageEntry;

// The thin seams between the project's image list and the matching and registration code,
// which take plain records.

// What the match graph reads of each entry (keypoints, loaded size, field of view, lens).
std::vector<MatchImageInfo> matchImageInfos(const std::vector<ImageEntry*>& images);
// The grid's neighbour rule for pair selection.
PairGridRule pairGridRule(const GridAlign& grid, int imageCount);
// One registration record per entry: loaded size (control points are in its pixels), the
// orientation flags, one lens group for the project, the parameters.
std::vector<QMRegistration::RegistrationImage> registrationImages(const std::vector<ImageEntry*>& images);
// The grid for the registration: the grid images and a layout through the project's grid.
QMRegistration::GridPlacement gridPlacement(GridAlign& grid, std::vector<ImageEntry*>& images);
// The project's lens group from its focal bounds.
QMRegistration::LensGroup lensGroup(const FocalBounds& bounds);
// The gimbal angles of the entries' XMP data (the file's packet through the image registry).
QMRegistration::GimbalAngles gimbalAngles(const std::vector<ImageEntry*>& images);
// The source paths of the entries, in list order.
std::vector<std::u16string> sourcePaths(const std::vector<ImageEntry*>& images);
// The camera database as the registration's focal-length look-up (empty for null).
QMRegistration::CameraFocalLookup cameraFocalLookup(CameraDatabase* database);

// The entry's lens model from its values, made ready for its loaded size; copyLensDistortion
// gives another entry the same model for its own size.
void setLensDistortion(ImageEntry& entry, double a, double b, double c, double d, int lensMode, bool oldModel);
void copyLensDistortion(const ImageEntry& from, ImageEntry& to);
// Zero coefficients and shifts, lens mode and model kind kept, tables rebuilt for width x height.
void resetLensDistortion(ImageEntry& entry, int width, int height);

// The photometric record of an entry for the equalisation: its EXIF exposure value, the default
// response, its vignetting when it has a correction.
QMRegistration::ImagePhotometry photometryOf(const ImageEntry& entry);
// Takes the equalisation's result into the entry's correction (brightness 1).
void applyPhotometry(ImageEntry& entry, const QMRegistration::ImagePhotometry& record);

// Runs the feature registration of the panorama's largest set with its focal bounds and grid.
void runFeatureRegistration(PanoramaMultiRow& panorama, const std::vector<FocalBounds>& bounds, ControlPointSet& set,
                            bool checkResult, bool thorough, bool removeOutliers, bool incremental, bool stepwise);
// Each control point's deviation at the images' present geometry, as an alignment leaves it, and
// each pair's from its points: for a project whose points came without them (a script of another
// stitcher). Pairs naming images outside the list are left as they are.
void measurePointDeviations(PanoramaMultiRow& panorama);
// Places the images without features by their gimbal metadata; false when that is not possible.
bool placeByMetadata(PanoramaMultiRow& panorama);

} // namespace norv
