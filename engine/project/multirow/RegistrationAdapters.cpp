/*
 * Translates the project's image entries, grid and focal bounds into the plain records that
 * matching and registration take, and carries results back. The small converters come first;
 * runFeatureRegistration, measurePointDeviations and placeByMetadata at the end combine them into
 * whole operations on a panorama. Records keep the order of the image list, so an index means the
 * same image on both sides. Several records hold pointers or references into the project instead
 * of copies, so the entries, the grid and the image list have to outlive them, and what is written
 * through a params pointer lands directly in the entry.
 */
#include "engine/project/multirow/RegistrationAdapters.h"

#include "engine/host/HostCallbacks.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/XmpMetadata.h"
#include "engine/project/CameraDatabase.h"
#include "engine/project/GridAlign.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/FeatureRegistration.h"
#include "engine/registration/LensDistortionFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace norv {

namespace {

// Prefers the loaded image over the working one. With neither present it answers 1 x 1 instead of
// zero, so the diagonals and ratios computed from it stay positive.
ImageSize loadedSize(const ImageEntry& entry)
{
    const PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    return image ? ImageSize{image->width(), image->height()} : ImageSize{1, 1};
}

} // namespace

std::vector<MatchImageInfo> matchImageInfos(const std::vector<ImageEntry*>& images)
{
    std::vector<MatchImageInfo> infos(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        ImageEntry& entry = *images[i];
        MatchImageInfo& info = infos[i];
        const ImageSize size = loadedSize(entry);
        // A pointer into the entry, not a copy: the info is valid only while the entry lives.
        info.keypoints = &entry.keypoints;
        info.width = size.width;
        info.height = size.height;
        info.hfov = entry.params.hfov;
        info.spherical = entry.params.projection == ProjectionKind::Spherical;
        // An entry without a distortion model counts as lens mode 1, the same default
        // measurePointDeviations uses.
        info.lensType = entry.params.distortion ? entry.params.distortion->lensMode : 1;
        // Without a positive radius the circle fields keep their defaults, even if the entry has a
        // circle centre.
        if (entry.params.circleRadius > 0.0) {
            info.circleCentreX = entry.params.circleCentreX;
            info.circleRadius = entry.params.circleRadius;
        }
    }
    return infos;
}

PairGridRule pairGridRule(const GridAlign& grid, int imageCount)
{
    PairGridRule rule;
    rule.firstImage = grid.firstImage;
    // A damaged file's grid can hold more cells than an int counts.
    rule.imageCount = int(std::min<long long>(grid.cellCount(), std::numeric_limits<int>::max()));
    // The grid is captured by reference, so the rule must not be used after the grid is gone;
    // imageCount is fixed at the value given here.
    rule.neighbours = [&grid, imageCount](int image, int out[8]) { grid.neighboursWrapped(image, imageCount, out); };
    return rule;
}

std::vector<QMRegistration::RegistrationImage> registrationImages(const std::vector<ImageEntry*>& images)
{
    std::vector<QMRegistration::RegistrationImage> out(images.size());
    // The focal length of the lens is in pixels of the first image (see focalBounds).
    const ImageSize first = images.empty() ? ImageSize{} : loadedSize(*images.front());
    const double firstDiagonal = std::hypot(double(first.width), double(first.height));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageSize size = loadedSize(*images[i]);
        out[i].width = size.width;
        out[i].height = size.height;
        const double diagonal = std::hypot(double(size.width), double(size.height));
        // Scales the one shared focal length to this image's resolution. With a first image of
        // 4000 x 3000 (diagonal 5000) and this one 2000 x 1500 (diagonal 2500), the factor is 0.5,
        // so a focal length of 3000 pixels in the first stands for 1500 here.
        if (firstDiagonal > 0.0 && diagonal > 0.0) out[i].focalFactor = diagonal / firstDiagonal;
        out[i].optimiseFlags = images[i]->optimizeFlags;
        out[i].lensGroupIndex = 0;
        // Points at the entry's own parameters, so changes made through the record reach the
        // project without a copy back.
        out[i].params = &images[i]->params;
    }
    return out;
}

QMRegistration::GridPlacement gridPlacement(GridAlign& grid, std::vector<ImageEntry*>& images)
{
    QMRegistration::GridPlacement placement;
    placement.enabled = grid.enabled;
    placement.firstImage = grid.firstImage;
    placement.rows = grid.rows;
    placement.columns = grid.columns;
    // Both the grid and the image list are captured by reference: the layout acts on the project's
    // grid and on the list as it is at the time of the call, and both must still exist then.
    placement.layoutImages = [&grid, &images](double hfov, double vfov) {
        grid.layout(images, nullptr, hfov, vfov, false);
    };
    return placement;
}

QMRegistration::LensGroup lensGroup(const FocalBounds& bounds)
{
    QMRegistration::LensGroup group;
    group.lensMode = bounds.lensMode;
    group.focalPixels = bounds.focalLength;
    group.minFocalPixels = bounds.lowerBound;
    // An upper bound of zero or below is passed on as exactly 0.
    group.maxFocalPixels = bounds.upperBound > 0.0 ? bounds.upperBound : 0.0;
    group.pixelsPerMm = bounds.pixelsPerMm;
    // Equal positive bounds leave the focal length no room, so it is held even when the lens is to
    // be optimised: bounds of 3000 and 3000 give false, 2500 and 3500 give true. With no positive
    // upper bound, optimiseLens alone decides.
    group.optimiseFocal = bounds.optimiseLens && !(bounds.upperBound > 0.0 && bounds.upperBound == bounds.lowerBound);
    group.lensTerms = bounds.lensTerms;
    group.lensWithHeldFocal = bounds.optimiseLens && bounds.lensWithHeldFocal;
    return group;
}

// Gives a look-up that reads the file's XMP packet anew at each call. It returns false for an
// index outside the list, no image registry, no loaded image, an empty path, an empty packet or a
// packet that does not parse. The list is captured by reference and must outlive the look-up.
QMRegistration::GimbalAngles gimbalAngles(const std::vector<ImageEntry*>& images)
{
    return [&images](int image, double& yaw, double& pitch, double& roll) {
        if (image < 0 || image >= int(images.size()) || !imageIoRegistry) return false;
        // There is no fallback to the working image here, unlike in sourcePaths: an entry with
        // only a working image yields no angles.
        const PanoImage* source =
            images[std::size_t(image)]->loadedImage ? images[std::size_t(image)]->loadedImage.get() : nullptr;
        if (!source || source->files.source.path.empty()) return false;
        const std::string packet = imageIoRegistry->readXmpPacket(source->files.source.path);
        return !packet.empty() && parseXmpDroneGimbalAngles(packet, yaw, pitch, roll);
    };
}

std::vector<std::u16string> sourcePaths(const std::vector<ImageEntry*>& images)
{
    std::vector<std::u16string> paths;
    for (const ImageEntry* entry : images) {
        const PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
        // An entry with no image still adds an empty path, so that positions in the result match
        // the image list; skipping it would shift the later paths onto the wrong images.
        paths.push_back(image ? image->files.source.path : std::u16string());
    }
    return paths;
}

QMRegistration::CameraFocalLookup cameraFocalLookup(CameraDatabase* database)
{
    if (!database) return {};
    // The raw pointer is captured, so the database must outlive the look-up.
    return [database](const std::string& make, const std::string& model, double& focal, double& focal35,
                      double exif35) { return database->lookupFocal(make, model, focal, focal35, exif35); };
}

// Replaces the entry's model with a new one whose portrait and landscape shifts are zero. The size
// comes from loadedSize, so the image should be in place before the call; otherwise the model is
// built for 1 x 1.
void setLensDistortion(ImageEntry& entry, double a, double b, double c, double d, int lensMode, bool oldModel)
{
    const ImageSize size = loadedSize(entry);
    const double noShift[2] = {0.0, 0.0};
    entry.params.distortion = QMRegistration::makeLensDistortion(a, b, c, d, noShift, noShift, lensMode, oldModel,
                                                                 size.width, size.height);
}

void copyLensDistortion(const ImageEntry& from, ImageEntry& to)
{
    // A source without a model clears the target's too, so that afterwards both entries agree.
    if (!from.params.distortion) {
        to.params.distortion.reset();
        return;
    }
    const QMRegistration::ImageDistortion& m = *from.params.distortion;
    // The size is the target's, not the source's: coefficients and shifts are carried over as they
    // are, while the model is rebuilt for the image it will serve.
    const ImageSize size = loadedSize(to);
    to.params.distortion = QMRegistration::makeLensDistortion(m.a, m.b, m.c, m.d, m.shiftPortrait, m.shiftLandscape,
                                                              m.lensMode, m.oldModel, size.width, size.height);
}

// Takes the size from the caller instead of the loaded image. An entry without a model is left
// without one.
void resetLensDistortion(ImageEntry& entry, int width, int height)
{
    QMRegistration::ImageDistortion* m = entry.params.distortion.get();
    if (!m) return;
    const double noShift[2] = {0.0, 0.0};
    // The mode and model kind are read from the old model while the new one is being built; the
    // assignment then replaces the old one, so m must not be used after it.
    entry.params.distortion =
        QMRegistration::makeLensDistortion(0.0, 0.0, 0.0, 0.0, noShift, noShift, m->lensMode, m->oldModel, width, height);
}

QMRegistration::ImagePhotometry photometryOf(const ImageEntry& entry)
{
    QMRegistration::ImagePhotometry record;
    double ev = -1000.0;
    // The exposure value is stored only when the EXIF data yields one; otherwise the record keeps
    // its own default and the starting value of ev goes nowhere.
    if (entry.metadata.exif && exposureValueFromExif(*entry.metadata.exif, ev)) record.exposureValue = ev;
    if (const ColourCorrection* c = entry.params.colourCorrection.get()) {
        for (int k = 0; k < 3; ++k) record.vignetting[k] = c->vignetting[k];
        record.hasVignetting = true;
    }
    return record;
}

void applyPhotometry(ImageEntry& entry, const QMRegistration::ImagePhotometry& record)
{
    setPhotometry(entry, record);
    // Must follow setPhotometry: the colour correction is dereferenced without a test, so it has
    // to exist by now.
    entry.params.colourCorrection->brightness = 1.0f;
}

// Builds the registration's records from the panorama and runs either a full registration or, when
// stepwise, a re-optimisation of the set. The bounds must not be empty, since the first supplies
// the single lens group, and the panorama's presets must be set.
void runFeatureRegistration(PanoramaMultiRow& panorama, const std::vector<FocalBounds>& bounds, ControlPointSet& set,
                            bool checkResult, bool thorough, bool removeOutliers, bool incremental, bool stepwise)
{
    std::vector<QMRegistration::RegistrationImage> images = registrationImages(panorama.images);
    std::vector<QMRegistration::LensGroup> lenses{lensGroup(bounds.front())};
    QMRegistration::GridPlacement grid = gridPlacement(panorama.gridAlign, panorama.images);
    // A disabled grid is passed as null, so the registration gets no grid at all.
    QMRegistration::FeatureRegistration registration(images, lenses, grid.enabled ? &grid : nullptr,
                                                     *panorama.presets);
    registration.denseFinalFit = true;
    const QMRegistration::ProgressSpan span{panorama.progressRange.start, panorama.progressRange.end,
                                            panorama.progressRange.divisor};
    const QMRegistration::FeatureRegistration::Progress host = [](double x) {
        if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(x);
    };
    // The check needs both the caller's request and the preset. It reaches only the full run: the
    // stepwise branch takes neither it nor incremental.
    const bool check = checkResult && defaultAlignmentPresets().checkErrorGrowth;
    if (stepwise)
        registration.reoptimize(set, span, host, panorama.matchGraph, removeOutliers, thorough);
    else
        registration.run(set, span, host, panorama.matchGraph, check, thorough, removeOutliers, true, incremental);
}

// Measures on rescaled copies of the usable pairs, then writes the residuals back to the originals
// and rebuilds the graph's components. With no usable pair or no presets it returns early and
// changes nothing.
void measurePointDeviations(PanoramaMultiRow& panorama)
{
    const int count = int(panorama.images.size());
    std::vector<ImagePair*> pairs;
    // The size tests protect the divisions by the pair's sizes below, and the test for points
    // protects the mean; the index tests protect the look-ups into the image records.
    for (const auto& pair : panorama.matchGraph.pairs)
        if (pair->imageA >= 0 && pair->imageA < count && pair->imageB >= 0 && pair->imageB < count &&
            pair->imageA != pair->imageB && !pair->points.empty() && pair->sizeA[0] > 0 && pair->sizeA[1] > 0 &&
            pair->sizeB[0] > 0 && pair->sizeB[1] > 0)
            pairs.push_back(pair.get());
    if (pairs.empty() || !panorama.presets) return;
    std::vector<QMRegistration::RegistrationImage> images = registrationImages(panorama.images);
    // The points are in the pixels of their pair's sizes, which need not be the sizes the
    // registration measures the images in: measured on copies in those.
    std::vector<std::unique_ptr<ImagePair>> copies;
    std::vector<ImagePair*> measured;
    for (const ImagePair* pair : pairs) {
        auto copy = std::make_unique<ImagePair>(*pair);
        const QMRegistration::RegistrationImage& a = images[std::size_t(pair->imageA)];
        const QMRegistration::RegistrationImage& b = images[std::size_t(pair->imageB)];
        // Factors from the pair's pixels to the image's: a pair measured at 2000 wide on an image
        // loaded at 1000 gives 0.5, so a point at x = 800 moves to 400.
        const double ax = double(a.width) / pair->sizeA[0], ay = double(a.height) / pair->sizeA[1];
        const double bx = double(b.width) / pair->sizeB[0], by = double(b.height) / pair->sizeB[1];
        for (ControlPoint& c : copy->points) {
            c.xA *= ax;
            c.yA *= ay;
            c.xB *= bx;
            c.yB *= by;
        }
        copy->sizeA[0] = a.width;
        copy->sizeA[1] = a.height;
        copy->sizeB[0] = b.width;
        copy->sizeB[1] = b.height;
        // Stored in step with pairs, so that index k names the same pair in both. Moving the
        // unique_ptr into copies leaves the ImagePair where it is, and this pointer stays valid.
        measured.push_back(copy.get());
        copies.push_back(std::move(copy));
    }
    // A lens for each field of view and lens model the images have (a script may hold several),
    // each starting at its images' own; nothing moves, and with no orientation to fit the lens
    // model takes part as long as there are a few points to each lens.
    std::vector<QMRegistration::LensGroup> lenses;
    std::map<std::array<double, 10>, int> lensOf;
    for (int i = 0; i < count; ++i) {
        const ImageParams& params = panorama.images[std::size_t(i)]->params;
        const QMRegistration::ImageDistortion* d = params.distortion.get();
        // Keys are compared exactly, so the slightest difference in a value makes another lens. An
        // image without a model shares a group with one of mode 1 whose values are zero, given the
        // same field of view.
        const std::array<double, 10> key{params.hfov,
                                         d ? double(d->lensMode) : 1.0,
                                         d ? d->a : 0.0,
                                         d ? d->b : 0.0,
                                         d ? d->c : 0.0,
                                         d ? d->d : 0.0,
                                         d ? d->shiftPortrait[0] : 0.0,
                                         d ? d->shiftPortrait[1] : 0.0,
                                         d ? d->shiftLandscape[0] : 0.0,
                                         d ? d->shiftLandscape[1] : 0.0};
        // The index offered is the size before the push, which is where a new lens will land: the
        // first key gets 0 and the next new one 1. A known key keeps its earlier index.
        auto [it, added] = lensOf.emplace(key, int(lenses.size()));
        if (added) {
            QMRegistration::LensGroup lens;
            lens.lensMode = d ? d->lensMode : 1;
            lenses.push_back(lens);
        }
        images[std::size_t(i)].lensGroupIndex = it->second;
        images[std::size_t(i)].optimiseFlags = 0;
    }
    QMRegistration::FeatureRegistration registration(images, lenses, nullptr, *panorama.presets);
    std::vector<int> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) list[std::size_t(i)] = i;
    registration.meanPointError(count, list, measured, true);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        double sum = 0.0;
        for (std::size_t n = 0; n < pairs[k]->points.size(); ++n) {
            const double r = measured[k]->points[n].residual;
            // Relies on the copy's points still being in the original's order and number.
            pairs[k]->points[n].residual = r;
            sum += r * r;
        }
        // Root mean square over the pair's points: residuals 3 and 4 give sqrt(25 / 2), about
        // 3.54.
        pairs[k]->rmsResidual = std::sqrt(sum / double(pairs[k]->points.size()));
    }
    panorama.matchGraph.buildComponents();
}

// Hands the already placed images over as indices and, on success, rebuilds the list of placed
// images from the indices that come back. On failure that list and the grid's placedByMetadata are
// left as they were.
bool placeByMetadata(PanoramaMultiRow& panorama)
{
    std::vector<QMRegistration::RegistrationImage> images = registrationImages(panorama.images);
    std::vector<int> placed;
    for (ImageEntry* entry : panorama.placedImages) placed.push_back(indexOfEntry(panorama.images, entry));
    const std::vector<std::u16string> paths = sourcePaths(panorama.images);
    if (!QMRegistration::alignByMetadata(panorama.gridAlign.metadata, paths, images,
                                         gimbalAngles(panorama.images), placed))
        return false;
    panorama.gridAlign.placedByMetadata = panorama.gridAlign.metadata.placedByMetadata;
    panorama.placedImages.clear();
    // Indices outside the image list are dropped before they are used to look up an entry.
    for (int index : placed)
        if (index >= 0 && index < int(panorama.images.size()))
            panorama.placedImages.push_back(panorama.images[std::size_t(index)]);
    return true;
}

} // namespace norv
