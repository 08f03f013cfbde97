/*
 * Turns the images of an aligned panorama as one body until it stands level, upright and centred,
 * by rewriting yaw, pitch and roll. In a level panorama the images' horizontal axes lie in the
 * horizon plane, so the eigenvectors of their second moments serve as candidates for the vertical.
 * orientPanorama drives this: it aligns to the first image, tries candidates on the real
 * parameters, scores them, restores the saved angles, applies the winner and centres the yaws.
 * Trials work in place, so one must be undone before the next begins. Separate functions compute
 * the covered extent and redraw one image in another projection.
 */
#include "engine/project/PanoramaOrientation.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/ProjectionWrap360.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/AutoCrop.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/registration/SymmetricEigen3x3.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace norv {

namespace {

// The working image decides the size; the loaded image stands in while there is none, and an entry
// with neither gives an empty size.
ImageSize workingSize(const ImageEntry& entry)
{
    const PanoImage* image = entry.workingImage ? entry.workingImage.get() : entry.loadedImage.get();
    if (!image)
        return {};
    return {image->width(), image->height()};
}

// The orientation of every image, for trials that must leave the images as they found them.
struct SavedOrientations
{
    explicit SavedOrientations(const std::vector<ImageEntry*>& images)
    {
        values.reserve(images.size() * 4);
        for (const ImageEntry* e : images)
            values.insert(values.end(), {e->params.yaw, e->params.pitch, e->params.roll, e->params.hfov});
    }
    // Expects the same list in the same order as the constructor saw: values are matched by
    // position alone, and a longer list would read past the end.
    void restore(const std::vector<ImageEntry*>& images) const
    {
        for (std::size_t i = 0; i < images.size(); ++i) {
            ImageParams& p = images[i]->params;
            p.yaw = values[4 * i];
            p.pitch = values[4 * i + 1];
            p.roll = values[4 * i + 2];
            p.hfov = values[4 * i + 3];
        }
    }
    // Four values per image in the order yaw, pitch, roll, hfov; image 2 starts at index 8.
    std::vector<double> values;
};

// Replaces the image's orientation R by w R, reading the angles back from the product.
void rotateEntry(ImageParams& p, const Matrix4& w)
{
    const Matrix4 r = rotationMatrixYawPitchRoll(Vec4(), p.yaw * degToRad, p.pitch * degToRad, p.roll * degToRad);
    const Matrix4 m = w * r;
    double yaw = std::atan2(m[2], m[10]);
    // Rounding in the product can push the sine just past 1, where asin gives NaN.
    double pitch = std::asin(std::clamp(-m[6], -1.0, 1.0));
    double roll = std::atan2(m[4], m[5]);
    normalizeOrientationRadians(yaw, pitch, roll);
    p.yaw = yaw * radToDeg;
    p.pitch = pitch * radToDeg;
    p.roll = roll * radToDeg;
}

// Portrait images (height >= width, squares included) when they are at least as many as the
// landscape ones, else the landscape images: mixed sets level on the images that agree.
std::vector<ImageEntry*> majoritySubset(const std::vector<ImageEntry*>& images)
{
    std::vector<ImageEntry*> portrait, landscape;
    for (ImageEntry* e : images) {
        const ImageSize s = workingSize(*e);
        (s.height >= s.width ? portrait : landscape).push_back(e);
    }
    return portrait.size() >= landscape.size() ? portrait : landscape;
}

// Mean squared vertical part of the horizontal axes of the majority images: 0 when all of them are
// level, 1 when all stand on end.
double levellingScore(const std::vector<ImageEntry*>& images, double rollOffsetDeg)
{
    std::vector<Vec4> axes;
    double concentration = 0.0;
    return collectHorizontalAxes(majoritySubset(images), axes, concentration, rollOffsetDeg);
}

// Ties go to the later index here too: (0.2, 0.2, 0.6) gives 1 and (0.2, 0.6, 0.2) gives 2.
int smallestOfThree(double e0, double e1, double e2)
{
    if (e0 >= e1)
        return e1 < e2 ? 1 : 2;
    return e0 < e2 ? 0 : 2;
}

// Equal values go to the later index, as the levelling trials and the area comparison want.
int lowestLaterOnTie(double s0, double s1, double s2)
{
    if (s0 >= s1)
        return s2 <= s1 ? 2 : 1;
    return s2 <= s0 ? 2 : 0;
}

// Final yaw placement: 180 degrees without a grid; with one, the grid's own centring function if
// it is set, else its yawCentre.
void centreGridOrYaw(std::vector<ImageEntry*>& images, const OrientationGrid& grid)
{
    if (!grid.gridEnabled) {
        centreYaw(images, 180.0);
        return;
    }
    if (grid.centreGridYaw)
        grid.centreGridYaw(images);
    else
        centreYaw(images, grid.yawCentre);
}

// Covered pan range times tilt range in square degrees, used to compare levellings: the smaller
// the area, the more compactly the images lie. Callers centre the yaws on 180 first, the middle of
// the 0 to 360 pan range.
double extentArea(const std::vector<ImageEntry*>& images, int cylindrical, ColourContext* colourContext)
{
    PanoExtent e;
    computePanoramaExtent(images, e, cylindrical, colourContext, false);
    return (e.panMax - e.panMin) * (e.tiltMax - e.tiltMin);
}

// True when some image sees a pole but none sees the horizon at yaw 180. This says something only
// after centreYaw(images, 180.0), which puts the images' mean yaw there.
bool coverageFails(const std::vector<ImageEntry*>& images)
{
    bool centre = false, down = false, up = false;
    checkViewCoverage(images, centre, down, up);
    return (down || up) && !centre;
}

// The parameters and working-image sizes of the entries, as the extent computation reads them.
class EntryRenderList : public RenderList
{
public:
    explicit EntryRenderList(const std::vector<ImageEntry*>& images) : images_(images) {}
    int imageCount() const override { return static_cast<int>(images_.size()); }
    const ImageParams& imageParams(int image) const override { return images_[image]->params; }
    ImageSize imageSize(int image) const override { return workingSize(*images_[image]); }

private:
    // A reference, not a copy: the vector must outlive this list.
    const std::vector<ImageEntry*>& images_;
};

} // namespace

// Multiplies all orientations by the inverse of the first one, so the first image ends at yaw,
// pitch and roll 0 and the orientations relative to each other stay the same.
void alignToFirstImage(std::vector<ImageEntry*>& images)
{
    if (images.empty())
        return;
    const ImageParams& first = images.front()->params;
    // Computed before the loop because `first` refers to the entry that the loop rewrites in its
    // first step.
    const Matrix4 w = inverseRotationMatrixYawPitchRoll(Vec4(), first.yaw * degToRad, first.pitch * degToRad,
                                                        first.roll * degToRad);
    for (ImageEntry* e : images)
        rotateEntry(e->params, w);
}

// Collects each image's x axis (first matrix column) in panorama space and returns the mean of the
// squared y parts; axes with y 0 and 0.5 give 0.125. `concentration` is the length of the summed
// horizontal parts over the sum of their lengths: 1 when all point the same way, 0 when two
// opposite ones cancel. An empty list gives 0 for both.
double collectHorizontalAxes(const std::vector<ImageEntry*>& images, std::vector<Vec4>& axes, double& concentration,
                             double rollOffsetDeg)
{
    axes.clear();
    concentration = 0.0;
    if (images.empty())
        return 0.0;
    double sz = 0.0, sx = 0.0, length = 0.0, vertical = 0.0;
    for (ImageEntry* e : images) {
        ImageParams& p = e->params;
        const double roll = p.roll;
        // The offset is taken off the roll just for this matrix and the roll is put back right
        // after, so a camera held at roll 90 counts as level with offset 90. The entry is changed
        // meanwhile, so nothing else may read it at the same time.
        p.roll = roll - rollOffsetDeg;
        const Matrix4 m = p.rotationMatrix(workingSize(*e), 0.0, true);
        p.roll = roll;
        const Vec4 axis(m[0], m[4], m[8], m[12]);
        axes.push_back(axis);
        sz += axis.z;
        sx += axis.x;
        length += std::sqrt(axis.z * axis.z + axis.x * axis.x);
        vertical += axis.y * axis.y;
    }
    // With all axes exactly vertical there is no horizontal length to divide by; both sums are 0
    // then and so is the result.
    if (length > 0.0)
        concentration = std::sqrt((sz / length) * (sz / length) + (sx / length) * (sx / length));
    else
        concentration = std::sqrt(sz * sz + sx * sx);
    return vertical / static_cast<double>(images.size());
}

// Mean outer product of the axes as a symmetric 3x3 matrix in row order. Its eigenvalue for a
// direction is the mean squared part of the axes along it. No axes give a zero matrix instead of a
// division by zero.
std::array<double, 9> axisSecondMoments(const Vec4* axes, int count)
{
    std::array<double, 9> c{};
    if (count < 1)
        return c;
    for (int k = 0; k < count; ++k) {
        const double v[3] = {axes[k].x, axes[k].y, axes[k].z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                c[i * 3 + j] += v[i] * v[j];
    }
    for (double& value : c)
        value /= count;
    return c;
}

// Eigenvector `axisIndex` of the axes' second moments as a unit vector; a negative index takes the
// smallest eigenvalue, the direction most nearly at right angles to all horizontal axes. Its sign
// is arbitrary, which levelImages settles. The score, concentration and optional mean roll
// describe the images as they stand, before any levelling.
Vec4 estimateUpVector(const std::vector<ImageEntry*>& images, double rollOffsetDeg, int axisIndex,
                      double& meanSquaredVertical, double& concentration, double eigenvalues[3],
                      double eigenvectors[9], double* meanRollDeg)
{
    const std::vector<ImageEntry*> subset = majoritySubset(images);
    std::vector<Vec4> axes;
    meanSquaredVertical = collectHorizontalAxes(subset, axes, concentration, rollOffsetDeg);
    if (meanRollDeg)
        *meanRollDeg = meanRoll(subset, rollOffsetDeg);
    std::array<double, 9> c = axisSecondMoments(axes.data(), static_cast<int>(axes.size()));
    QMRegistration::symmetricEigen3x3(eigenvalues, eigenvectors, c.data());
    int k = axisIndex;
    if (k < 0)
        k = smallestOfThree(eigenvalues[0], eigenvalues[1], eigenvalues[2]);
    k = std::clamp(k, 0, 2);
    // The eigenvectors are the columns of the row-ordered matrix, hence the step of 3.
    Vec4 up(eigenvectors[k], eigenvectors[3 + k], eigenvectors[6 + k], 0.0);
    up.normalize3();
    up.w = 0.0;
    return up;
}

// Rotates all images together by the tilt between `up` and the y axis. A vector pointing to
// negative y is first reversed in the caller's variable, so the turn is never more than 90
// degrees; the panorama can therefore end upside down, which orientPanorama corrects from the mean
// roll.
void levelImages(std::vector<ImageEntry*>& images, Vec4& up)
{
    // A unit vector's component can round to just past 1, where acos has no value.
    if (std::acos(std::clamp(up.y, -1.0, 1.0)) > halfPi) {
        up.x = -up.x;
        up.y = -up.y;
        up.z = -up.z;
        up.w = -up.w;
    }
    // Horizontal and at right angles to `up`, so turning about it changes the tilt without adding
    // a turn about the vertical.
    Vec4 axis(-up.z, 0.0, up.x, 0.0);
    const double length = std::sqrt(up.x * up.x + up.z * up.z);
    // For an `up` already on the y axis the length is close to 0 and dividing would blow up
    // rounding noise; the angle is then practically 0 as well.
    if (length > 1e-7) {
        axis.x /= length;
        axis.z /= length;
    }
    const double angle = std::acos(std::clamp(up.y, -1.0, 1.0));
    const Matrix4 w = axisAngleMatrix(axis, -angle);
    for (ImageEntry* e : images)
        rotateEntry(e->params, w);
}

// Averages directions instead of numbers, so rolls of 179 and -179 give 180 in size and not 0. The
// result lies between -180 and 180; an empty list gives 0.
double meanRoll(const std::vector<ImageEntry*>& images, double offsetDeg)
{
    if (images.empty())
        return 0.0;
    double s = 0.0, c = 0.0;
    for (const ImageEntry* e : images) {
        const double a = (e->params.roll - offsetDeg) * degToRad;
        s += std::sin(a);
        c += std::cos(a);
    }
    const double n = static_cast<double>(images.size());
    return std::atan2(s / n, c / n) * radToDeg;
}

// Tries each of the three eigenvectors as the vertical: levels the images by it, scores the result
// and restores them, so the images leave as they came. A rejected candidate scores 1.0, the worst
// value. When all three fail, bestScore is 1.0 and the returned vector means nothing, so callers
// must check the score first.
Vec4 chooseLevellingAxis(std::vector<ImageEntry*>& images, bool rejectSideways, double rollOffsetDeg,
                         int& axisIndex, double& bestScore, int& acceptedCount)
{
    const SavedOrientations saved(images);
    acceptedCount = 0;
    Vec4 up[3];
    double score[3];
    for (int k = 0; k < 3; ++k) {
        double vertical, concentration, values[3], vectors[9];
        up[k] = estimateUpVector(images, rollOffsetDeg, k, vertical, concentration, values, vectors);
        // A copy, since levelImages may reverse the vector it is given.
        Vec4 u = up[k];
        levelImages(images, u);
        score[k] = levellingScore(images, rollOffsetDeg);
        double roll = meanRoll(majoritySubset(images), rollOffsetDeg);
        if (score[k] < 1.0) {
            bool rejected = false;
            if (rejectSideways) {
                // meanRoll can be negative: a roll of -90 becomes 270 and falls into the second
                // sideways range. Rolls near 180 pass, because upside down can be cured later by a
                // half turn.
                while (roll < 0.0)
                    roll += 360.0;
                rejected = (roll > 50.0 && roll < 130.0) || (roll > 230.0 && roll < 310.0);
            }
            if (rejected)
                score[k] = 1.0;
            else
                ++acceptedCount;
        }
        saved.restore(images);
    }
    bestScore = std::min({score[0], score[1], score[2]});
    axisIndex = lowestLaterOnTie(score[0], score[1], score[2]);
    return up[axisIndex];
}

// Reports whether any image sees the horizon at yaw 180 (`centre`) and the directions at pitch -90
// (`down`) and +90 (`up`).
void checkViewCoverage(const std::vector<ImageEntry*>& images, bool& centre, bool& down, bool& up)
{
    // The third column is the viewing direction; rotateEntry reads yaw and pitch from the same
    // elements.
    auto thirdColumn = [](const Matrix4& m) { return Vec4(m[2], m[6], m[10], 0.0); };
    const Vec4 directions[3] = {thirdColumn(rotationMatrixYawPitchRoll(Vec4(), pi, 0.0, 0.0)),
                                thirdColumn(rotationMatrixYawPitchRoll(Vec4(), 0.0, -halfPi, 0.0)),
                                thirdColumn(rotationMatrixYawPitchRoll(Vec4(), 0.0, halfPi, 0.0))};
    bool flags[3] = {false, false, false};
    for (const ImageEntry* e : images)
        for (int d = 0; d < 3; ++d) {
            double x, y;
            if (!flags[d] && rayToImagePixel(e->params, workingSize(*e), directions[d], x, y))
                flags[d] = true;
        }
    centre = flags[0];
    down = flags[1];
    up = flags[2];
}

// Shifts all yaws by one amount so that their circular mean lands on the target. Yaws 350 and 30
// have the mean 10; a target of 180 adds 170 and gives 160 and 200, where a plain average of 190
// would have misplaced them.
void centreYaw(std::vector<ImageEntry*>& images, double targetDeg)
{
    if (images.empty())
        return;
    double s = 0.0, c = 0.0;
    for (ImageEntry* e : images) {
        ImageParams& p = e->params;
        normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
        double yaw = p.yaw;
        if (yaw > 180.0)
            yaw -= 360.0;
        else if (yaw < -180.0)
            yaw += 360.0;
        s += std::sin(yaw * degToRad);
        c += std::cos(yaw * degToRad);
    }
    const double n = static_cast<double>(images.size());
    double mean = std::atan2(s / n, c / n) * radToDeg;
    while (mean < 0.0)
        mean += 360.0;
    while (mean > 360.0)
        mean -= 360.0;
    for (ImageEntry* e : images) {
        ImageParams& p = e->params;
        p.yaw += targetDeg - mean;
        normalizeOrientationDegrees(p.yaw, p.pitch, p.roll);
    }
}

void rotateImages(std::vector<ImageEntry*>& images, const Matrix4& w)
{
    for (ImageEntry* e : images) {
        rotateEntry(e->params, w);
        normalizeOrientationDegrees(e->params.yaw, e->params.pitch, e->params.roll);
    }
}

// Turns the whole panorama about the z axis, not each image about its own view axis. With 180
// degrees, a level image at yaw 30 ends at yaw -30 with roll 180.
void rollImages(std::vector<ImageEntry*>& images, double angleDeg)
{
    rotateImages(images, rotationMatrixYawPitchRoll(Vec4(), 0.0, 0.0, angleDeg * degToRad));
}

void computePanoramaExtent(const std::vector<ImageEntry*>& images, PanoExtent& out, int cylindrical,
                           ColourContext* colourContext, bool useAutoCrop)
{
    // The full range goes in as the starting extent for either computation; cylindrical output is
    // held to 70 degrees above and below the horizon.
    out = PanoExtent{0.0, 360.0, cylindrical ? -70.0 : -90.0, cylindrical ? 70.0 : 90.0};
    if (useAutoCrop) {
        computeAutoCropExtent(images, out, colourContext);
        return;
    }
    const EntryRenderList list(images);
    computeRenderExtent(list, out);
}

// Tries cheap answers first (one image, one group, the grid's own levelling), then the eigenvector
// candidates, then other roll offsets, and finally checks the area and pole coverage. Whichever
// way it returns, the yaws are centred, except for an empty list.
void orientPanorama(std::vector<ImageEntry*>& images, bool useExifOrientation, const OrientationGrid& grid,
                    int cylindrical, bool keepUpright, int& groupState, ColourContext* colourContext)
{
    if (images.empty())
        return;
    alignToFirstImage(images);

    // One group counts only with groupState 1 and a group number of 0 or more shared by all
    // images. Such a set is centred without levelling.
    bool oneGroup = groupState == 1 && images.front()->group >= 0;
    for (const ImageEntry* e : images)
        oneGroup = oneGroup && e->group == images.front()->group;
    if (images.size() == 1 || oneGroup) {
        centreGridOrYaw(images, grid);
        return;
    }
    if (grid.gridEnabled && grid.levelByGrid && grid.levelByGrid(images)) {
        centreGridOrYaw(images, grid);
        return;
    }

    const double d = grid.rollOffset;
    int exifOrientation = 0;
    // An orientation that cannot be read counts as 0, the same as no EXIF data.
    if (useExifOrientation && images.front()->metadata.exif && !images.front()->metadata.exif->orientation(exifOrientation))
        exifOrientation = 0;
    const ImageSize firstSize = workingSize(*images.front());
    // Any sign that the camera's roll is known or was deliberate forbids results that leave the
    // images lying on their side. EXIF orientation 1 is the normal position, so only higher values
    // count.
    const bool rejectSideways = keepUpright || firstSize.width < firstSize.height || d != 0.0 || grid.gridEnabled ||
                                exifOrientation > 1 || (grid.placedByMetadata && grid.useMetadata);

    int k = 0, accepted = 0;
    double h = 1.0;
    Vec4 u = chooseLevellingAxis(images, rejectSideways, d, k, h, accepted);
    int v = 0;
    // One accepted axis is enough when sideways results were filtered out; without that filter it
    // takes two. Otherwise the levelling is repeated for cameras turned a quarter either way, and
    // v records which offset won: 1 for d + 90, 2 for d - 90.
    if (!(accepted >= 1 && (accepted > 1 || rejectSideways))) {
        const double offsets[2] = {d + 90.0, d - 90.0};
        for (int i = 0; i < 2; ++i) {
            int ki = 0, acceptedI = 0;
            double hi = 1.0;
            const Vec4 ui = chooseLevellingAxis(images, rejectSideways, offsets[i], ki, hi, acceptedI);
            if (hi < h) {
                u = ui;
                k = ki;
                h = hi;
                v = i + 1;
            }
        }
    }

    double searchScore = 1.0;
    Vec4 searchUp(0.0, 0.0, 1.0, 0.0);
    int searchAxis = 0;
    // A score of 0.1 matches axes tilted by about 18 degrees, too much for a level panorama. The
    // search then tries cameras held diagonally, 40 to 50 degrees to either side in steps of one.
    if (h > 0.1) {
        for (int i = 40; i <= 50; ++i)
            for (const double offset : {d + i, d - i}) {
                int ki = 0, acceptedI = 0;
                double hi = 1.0;
                const Vec4 ui = chooseLevellingAxis(images, rejectSideways, offset, ki, hi, acceptedI);
                if (hi < searchScore) {
                    searchScore = hi;
                    searchUp = ui;
                    searchAxis = ki;
                }
            }
    }

    // Every trial rejected: any vector left here would tip the panorama by a right angle, so the
    // aligned result stays as it is and only the yaws are centred.
    if (h >= 1.0 && searchScore >= 1.0) {
        centreGridOrYaw(images, grid);
        return;
    }

    bool searchUsed = false;
    // If the search did not run, searchScore is still 1.0 and h is at most 0.1, so the first
    // result is used. On a tie the search wins.
    if (h >= searchScore) {
        levelImages(images, searchUp);
        k = searchAxis;
        v = 0;
        searchUsed = true;
    } else {
        levelImages(images, u);
    }

    double roll = 0.0;
    {
        double vertical, concentration, values[3], vectors[9];
        // Only the mean roll is wanted here, taken after the levelling and relative to d; the
        // other results are dropped.
        estimateUpVector(images, d, k, vertical, concentration, values, vectors, &roll);
    }
    // The vertical's sign was a guess, so a mean roll near 180 means the panorama stands on its
    // head. After a quarter-turn offset a roll near +90 is turned as well, to -90.
    if (std::abs(roll) >= 135.0 || ((v == 1 || v == 2) && roll > 75.0 && roll < 105.0))
        rollImages(images, 180.0);
    centreGridOrYaw(images, grid);
    // Past this point rejectSideways is false, so the roll offset is 0, no grid is enabled and the
    // first image is at least as wide as it is high.
    if (searchUsed || rejectSideways)
        return;

    const SavedOrientations saved(images);
    centreYaw(images, 180.0);
    const double area0 = extentArea(images, cylindrical, colourContext);
    Vec4 candidates[3];
    // All three candidates are estimated before the first trial, from the same orientation,
    // because the trials below move the images.
    for (int j = 0; j < 3; ++j) {
        double vertical, concentration, values[3], vectors[9];
        candidates[j] = estimateUpVector(images, d, j, vertical, concentration, values, vectors);
    }
    double areas[3];
    for (int j = 0; j < 3; ++j) {
        Vec4 c = candidates[j];
        levelImages(images, c);
        centreYaw(images, 180.0);
        areas[j] = extentArea(images, cylindrical, colourContext);
        saved.restore(images);
    }
    const int best = lowestLaterOnTie(areas[0], areas[1], areas[2]);
    // Changes the levelling only for a clear gain: with a best area of 15000 the limit is 19950,
    // so 20000 switches and 19900 does not.
    if (area0 > 1.33 * areas[best]) {
        levelImages(images, candidates[best]);
        if (std::abs(meanRoll(images, d)) > 135.0)
            rollImages(images, 180.0);
        centreGridOrYaw(images, grid);
    }

    centreYaw(images, 180.0);
    if (!coverageFails(images)) {
        centreGridOrYaw(images, grid);
        return;
    }
    // The images look at a pole but not at the horizon, so the levelling probably took a wrong
    // axis. The smallest-eigenvalue vertical is tried for the plain roll and both quarter turns.
    const double offsets[3] = {d, d + 90.0, d - 90.0};
    Vec4 poles[3];
    for (int s = 0; s < 3; ++s) {
        double vertical, concentration, values[3], vectors[9];
        poles[s] = estimateUpVector(images, offsets[s], -1, vertical, concentration, values, vectors);
    }
    int passed = -1;
    // Stops at the first offset that passes and leaves the images levelled by it.
    for (int s = 0; s < 3 && passed < 0; ++s) {
        if (s > 0)
            saved.restore(images);
        levelImages(images, poles[s]);
        centreYaw(images, 180.0);
        if (!coverageFails(images))
            passed = s;
    }
    // No offset helped: go back to the orientation saved before the area comparison.
    if (passed < 0) {
        saved.restore(images);
        centreGridOrYaw(images, grid);
        return;
    }
    // For the plain offset only an upside-down result is turned. For a quarter turn, `roll` counts
    // too, which still holds the mean measured after the first levelling.
    if (passed == 0) {
        if (std::abs(meanRoll(images, d)) >= 135.0)
            rollImages(images, 180.0);
    } else if (std::abs(meanRoll(images, offsets[passed])) >= 135.0 || (roll > 80.0 && roll < 100.0)) {
        rollImages(images, 180.0);
    }
    centreYaw(images, grid.gridEnabled ? grid.yawCentre : 180.0);
}

// Redraws the working image in the given projection over extentDeg, turned by the entry's
// orientation, at its present pixel size. False without a working image or when the render gives
// nothing.
bool reprojectImage(ImageEntry& entry, const PanoExtent& extentDeg, ProjectionKind kind)
{
    PanoImage* image = entry.workingImage.get();
    if (!image)
        return false;
    // The view takes radians, in the order pan minimum, pan maximum, tilt minimum, tilt maximum.
    const double extent[4] = {extentDeg.panMin * degToRad, extentDeg.panMax * degToRad, extentDeg.tiltMin * degToRad,
                              extentDeg.tiltMax * degToRad};
    const QMRenderer::ProgressShare range{0.0, 1.0, 1.0};
    auto progress = [](double fraction) {
        if (hostCallbacks && hostCallbacks->progressFraction)
            hostCallbacks->progressFraction(fraction);
    };
    QMRenderer::ProjectionWrap360 view(image, 0, nullptr, extent, static_cast<int>(kind), progress, &range);
    view.setOutputSize(image->width(), image->height());
    view.setOutputKind(static_cast<int>(kind));
    view.setView(0.0, 0.0, 0.0, 90.0);
    const ImageSize size{image->width(), image->height()};
    view.orientation = entry.params.rotationMatrix(size, 0.0, true);
    view.inverseOrientation = entry.params.inverseRotationMatrix(size);
    std::unique_ptr<BaseImage> result(view.renderToImage());
    if (!result)
        return false;
    // The view reads from this same image, so the result is rendered into an image of its own and
    // copied back only once it is complete.
    image->convertFrom(*result, defaultPixelConverter);
    return true;
}

} // namespace norv
