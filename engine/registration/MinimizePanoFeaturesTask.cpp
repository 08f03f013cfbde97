/*
 * Sets up and solves for image orientations, focal lengths and lens terms from matched control
 * points. The constructor turns images and lens groups into slots and group states, lays out the
 * parameter vector, copies the points into records and derives which rows each parameter touches.
 * The minimiser then calls evaluate for residuals and analyticJacobian for derivatives; both
 * follow the same path from pixel through lens and rotation to a viewing ray, so a change to one
 * needs the same change in the other. Results go back to an image through writeBackImage.
 */
#include "engine/registration/MinimizePanoFeaturesTask.h"

#include "engine/geometry/ImageParams.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/registration/LensDistortionFit.h"
#include "engine/registration/SparseMatrix.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cmath>
#include <limits>

namespace norv::QMRegistration {
namespace {

constexpr double degree = 0.017453292519943295;
// These two values stand for a side without a bound; moveIntoBounds compares against them exactly.
constexpr double lowest = -1.7976931348623157e308;
constexpr double highest = 1.7976931348623157e308;
// Smallest starting sizes in the order of the term bits: four coefficients, then four shifts, in
// the thousandfold units of the parameters. The first, 0.001, is a model coefficient of 0.000001.
constexpr double minimumMagnitude[8] = {0.001, 0.003, 0.005, 0.003, 0.0008, 0.0008, 0.0008, 0.0008};

// Below these many points a pass over them is shorter than waking the pool's workers costs in
// processor time (a residual is a fraction of a microsecond, a point's derivatives about one):
// the fit's thread runs it alone. Above, every further quarter of that many points is worth
// one more thread, and no more are woken: a fit of a row of a few images passes over a thousand
// points some thousand times, each pass well under a millisecond, which the whole pool spent
// on waking and waiting for its workers, longer than the pass itself. The result is the same
// on any number of threads, each point writing its own rows.
constexpr int parallelResidualPoints = 2048;
constexpr int parallelDerivativePoints = 512;

int pointTasks(std::size_t points, int parallelFrom)
{
    return loopTasks(std::int64_t(points), parallelFrom, parallelFrom / 4);
}

bool isFisheyeMode(int mode)
{
    // In these modes the distance from the image centre grows in proportion to the angle from the
    // axis; the other modes use the tangent of that angle.
    return mode == 3 || mode == 4;
}

} // namespace

// Takes radians and writes a row-major matrix that turns camera vectors into world vectors. Being
// a pure rotation, its transpose is its inverse, and its third column is the direction in which
// the camera looks.
void yawPitchRollMatrix3(double yaw, double pitch, double roll, double* m)
{
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // Ry Rx
    const double a[9] = {cy, sy * sp, sy * cp, 0.0, cp, -sp, -sy, cy * sp, cy * cp};
    // (Ry Rx) Rz
    for (int i = 0; i < 3; ++i) {
        m[3 * i + 0] = a[3 * i + 0] * cr + a[3 * i + 1] * sr;
        m[3 * i + 1] = -a[3 * i + 0] * sr + a[3 * i + 1] * cr;
        m[3 * i + 2] = a[3 * i + 2];
    }
}

// Focal length in pixels for a horizontal field of view in degrees. A width of 4000 and 90 degrees
// give 2000 for a rectilinear lens and about 2546.5 for a fisheye. The field must be above zero,
// since both branches divide by a value derived from it.
double focalFromFieldOfView(double width, double hfovDeg, int lensMode)
{
    if (isFisheyeMode(lensMode))
        return width * 57.29577951308232 / hfovDeg;
    // The constant is pi / 360: it halves the angle and converts it to radians in one step.
    return 0.5 * width / std::tan(hfovDeg * 0.008726646259971648);
}

// The exact inverse of focalFromFieldOfView for the same width and mode: 4000 pixels at a
// rectilinear focal length of 2000 give 90 degrees again.
double fieldOfViewFromFocal(double width, double focal, int lensMode)
{
    return (isFisheyeMode(lensMode) ? width / focal : 2.0 * std::atan(0.5 * width / focal)) * 57.29577951308232;
}

MinimizePanoFeaturesTask::MinimizePanoFeaturesTask(std::vector<RegistrationImage>& imageList,
                                                   const std::vector<ImagePair*>& pairList, int k,
                                                   const int* indices, bool distortion,
                                                   const std::vector<LensGroup>& lenses, const GridPlacement* g,
                                                   const AlignmentPresets& p)
    : images(imageList), pairs(pairList), lensGroups(lenses), grid(g), presets(p)
{
    std::int64_t m = 0;
    for (const ImagePair* pair : pairs)
        m += pair->pointCount();
    // Two rows per point: the angle between the two viewing rays split into its two directions
    // across the ray of A. A single row holding the angle alone is the same cost, but its
    // Jacobian only sees the direction of the current error, so the steps stall short of the
    // minimum (the weakly held focal length most of all).
    residualCount = int(2 * m);
    // The robust loss judges a point by its angle, the length of its two rows, as it would a
    // single row holding the angle: the rows are signed, and weighing each alone would let an
    // outlier off to one side keep its full weight while one off to the other side loses it.
    rowsPerTerm = 2;
    // At least one group exists even with an empty lens list, so the fallback index 0 below has a
    // state to point at.
    const int groupCount = std::max<int>(1, int(lensGroups.size()));
    groups.assign(std::size_t(groupCount), LensGroupState{});
    slotList.resize(std::size_t(std::max(k, 0)));
    for (int s = 0; s < k; ++s) {
        ImageSlot& slot = slotList[std::size_t(s)];
        slot.image = indices[s];
        const RegistrationImage& image = images[std::size_t(slot.image)];
        slot.group = image.lensGroupIndex >= 0 && image.lensGroupIndex < int(lensGroups.size()) ? image.lensGroupIndex
                                                                                                : 0;
        // The angles at the start are kept for the axes that are not optimised; the other axes
        // take them as starting values.
        slot.fixed[0] = image.params->yaw;
        slot.fixed[1] = image.params->pitch;
        slot.fixed[2] = image.params->roll;
        LensGroupState& state = groups[std::size_t(slot.group)];
        // The first slot of a group sets up the shared state, so the order of the indices decides
        // which image supplies the starting focal length and lens model.
        if (state.initialised)
            continue;
        const LensGroup& lens = lensGroups[std::size_t(slot.group)];
        state.initialised = true;
        state.firstImage = slot.image;
        state.lensMode = lens.lensMode;
        state.focalFree = lens.optimiseFocal;
        state.lensFree = lens.optimiseFocal || lens.lensWithHeldFocal;
        state.terms = lens.lensTerms;
        // The group holds one focal length and each image multiplies it by its own factor. An
        // image with 3000 pixels and a factor of 1.5 therefore starts the group at 2000.
        const double f = focalFromFieldOfView(image.width, image.params->hfov, lens.lensMode) / image.focalFactor;
        // The scale brings the parameter to a fixed starting size, 64 for rectilinear lenses and
        // 200 for fisheyes. With f = 2000 in a rectilinear group one unit is 31.25 pixels.
        state.focalScale = isFisheyeMode(lens.lensMode) ? f * 0.005 : f / 64.0;
        state.startFocal = f / state.focalScale;
        // A held focal length holds the lens too, at the model the image has: its points are
        // undone through it as the render will, not taken for a pinhole's.
        const ImageDistortion* model = image.params->distortion.get();
        if (lens.lensMode != 0 && model) {
            // Coefficients and shifts are carried a thousandfold here and divided by 1000 again in
            // writeBackImage.
            state.startCoefficients[0] = 1000.0 * model->a;
            state.startCoefficients[1] = 1000.0 * model->b;
            state.startCoefficients[2] = 1000.0 * model->c;
            state.startCoefficients[3] = 1000.0 * model->d;
            // A square image counts as portrait. Entries 0 and 1 hold the portrait shift and 2 and
            // 3 the landscape shift; only the pair for the orientation of this image is taken from
            // the model.
            const bool landscape = image.width > image.height;
            const double* shift = landscape ? model->shiftLandscape : model->shiftPortrait;
            state.startShifts[landscape ? 2 : 0] = 1000.0 * shift[0];
            state.startShifts[landscape ? 3 : 1] = 1000.0 * shift[1];
        }
    }
    bool anyDistortion = false;
    for (const LensGroupState& state : groups)
        anyDistortion |= state.initialised && state.lensFree && state.terms != 0 && state.lensMode != 0;
    // Distortion stays on only if at least one group in use has a free lens, terms to fit and a
    // nonzero mode.
    withDistortion = distortion && anyDistortion;
    // The order is fixed: the layout assigns the parameter indices, the records need the group
    // modes, and the row intervals need both the records and the parameter owners.
    countAndLayout(withDistortion);
    buildPointRecords();
    buildRowIntervals();
    // One cache for each pool worker, so that partial evaluations running side by side do not
    // overwrite one another's geometry.
    caches.resize(std::size_t(std::max(1, workerIndexCount.load())));
    errors.assign(records.size(), 0.0);
}

// Counts the parameters, decides whether distortion can stay, and hands out the indices. The
// conditions used for counting and for assigning must agree, or the vector would not have the size
// that the indices need.
void MinimizePanoFeaturesTask::countAndLayout(bool distortion)
{
    auto groupParameters = [&](bool d) {
        int count = 0;
        for (const LensGroupState& state : groups)
            if (state.initialised)
                count += (state.focalFree ? 1 : 0) +
                         (d && state.lensFree && state.lensMode != 0 ? std::popcount(unsigned(state.terms)) : 0);
        return count;
    };
    int imageParameters = 0;
    for (const ImageSlot& slot : slotList) {
        const int flags = images[std::size_t(slot.image)].optimiseFlags;
        imageParameters += (flags & 1 ? 1 : 0) + (flags & 2 ? 1 : 0) + (flags & 4 ? 1 : 0);
    }
    // With fewer rows than unknowns the lens terms are given up and the rest is still fitted. Six
    // free angles, one focal length and four terms make 11 parameters; five points give 10 rows,
    // so 7 parameters remain.
    if (distortion && residualCount < groupParameters(true) + imageParameters)
        distortion = false;
    withDistortion = distortion;
    parameterCount = groupParameters(distortion) + imageParameters;
    parameters.assign(std::size_t(parameterCount), 0.0);
    parameterSlot.assign(std::size_t(parameterCount), -1);
    parameterGroup.assign(std::size_t(parameterCount), -1);
    // Parameters are numbered group by group: the focal length, then the lens terms, then the
    // angles of the slots in that group.
    int i = 0;
    for (int g = 0; g < int(groups.size()); ++g) {
        LensGroupState& state = groups[std::size_t(g)];
        // An index of -1 means that the value is held, and readers then fall back on the stored
        // start value.
        state.focalIndex = state.coefficientIndex = state.shiftIndex = -1;
        std::fill(std::begin(state.termIndex), std::end(state.termIndex), -1);
        state.hasDistortion = false;
        if (state.initialised && state.focalFree) {
            state.focalIndex = i;
            parameters[std::size_t(i)] = state.startFocal;
            parameterGroup[std::size_t(i)] = g;
            ++i;
        }
        if (state.initialised && distortion && state.lensFree && state.terms != 0 && state.lensMode != 0) {
            state.hasDistortion = true;
            const double start[8] = {state.startCoefficients[0], state.startCoefficients[1],
                                     state.startCoefficients[2], state.startCoefficients[3],
                                     state.startShifts[0],       state.startShifts[1],
                                     state.startShifts[2],       state.startShifts[3]};
            for (int j = 0; j < 8; ++j) {
                if (!(state.terms & (1u << j)))
                    continue;
                double v = start[j];
                // A parameter of exactly zero would have no scale for the finite differences.
                if (std::fabs(v) < minimumMagnitude[j])
                    v = minimumMagnitude[j];
                state.termIndex[j] = i;
                parameters[std::size_t(i)] = v;
                parameterGroup[std::size_t(i)] = g;
                ++i;
            }
            state.coefficientIndex = state.termIndex[0];
            state.shiftIndex = state.termIndex[4];
        }
        for (int s = 0; s < int(slotList.size()); ++s) {
            ImageSlot& slot = slotList[std::size_t(s)];
            if (slot.group != g)
                continue;
            const int flags = images[std::size_t(slot.image)].optimiseFlags;
            // Bits 1, 2 and 4 of the flags free yaw, pitch and roll, in the order of slot.index
            // and slot.fixed.
            static constexpr int bits[3] = {1, 2, 4};
            for (int a = 0; a < 3; ++a) {
                slot.index[a] = -1;
                if (flags & bits[a]) {
                    slot.index[a] = i;
                    parameters[std::size_t(i)] = slot.fixed[a];
                    // An angle records its slot and a lens parameter its group; the other owner
                    // stays -1, which buildRowIntervals uses to tell them apart.
                    parameterSlot[std::size_t(i)] = s;
                    ++i;
                }
            }
        }
    }
}

// Flattens the pairs into one array in pair order, so point i owns rows 2i and 2i + 1. Both images
// of a pair must be among the slots, because the slot number found here is used as an index
// without a test.
void MinimizePanoFeaturesTask::buildPointRecords()
{
    std::vector<int> slotOfImage(images.size(), -1);
    for (int s = 0; s < int(slotList.size()); ++s)
        slotOfImage[std::size_t(slotList[std::size_t(s)].image)] = s;
    records.clear();
    // One record per point, which has two rows.
    records.reserve(std::size_t(residualCount / rowsPerTerm));
    for (const ImagePair* pair : pairs) {
        const int sa = slotOfImage[std::size_t(pair->imageA)], sb = slotOfImage[std::size_t(pair->imageB)];
        const RegistrationImage& a = images[std::size_t(pair->imageA)];
        const RegistrationImage& b = images[std::size_t(pair->imageB)];
        for (const ControlPoint& c : pair->points) {
            PointRecord r;
            r.slotA = sa;
            r.slotB = sb;
            r.lensModeA = groups[std::size_t(slotList[std::size_t(sa)].group)].lensMode;
            r.lensModeB = groups[std::size_t(slotList[std::size_t(sb)].group)].lensMode;
            // Coordinates become relative to the image centre, taken between the outermost pixel
            // centres: at a width of 4000 pixel 0 lies at -1999.5, while the half width used for
            // the field of view is 2000.
            r.xA = c.xA - (a.width - 1) * 0.5;
            r.yA = c.yA - (a.height - 1) * 0.5;
            r.xB = c.xB - (b.width - 1) * 0.5;
            r.yB = c.yB - (b.height - 1) * 0.5;
            r.halfWidthA = a.width * 0.5;
            r.halfHeightA = a.height * 0.5;
            r.halfWidthB = b.width * 0.5;
            r.halfHeightB = b.height * 0.5;
            r.halfShortA = std::min(r.halfWidthA, r.halfHeightA);
            r.halfShortB = std::min(r.halfWidthB, r.halfHeightB);
            r.weight = c.weight;
            records.push_back(r);
        }
    }
}

// Works out which rows each parameter can change. An angle touches the points of its slot, and a
// lens parameter the points of its group. This pattern is the sparse layout of the Jacobian, and
// the positions stored alongside tell pointDerivatives where a point's entries lie within a
// column.
void MinimizePanoFeaturesTask::buildRowIntervals()
{
    rowIntervals.assign(std::size_t(parameterCount), RowIntervals());
    // Rows per slot and per group, then each parameter takes its slot's or group's list.
    std::vector<std::vector<int>> slotRows(slotList.size()), groupRows(groups.size());
    std::vector<std::size_t> slotPositions(slotList.size(), 0), groupPositions(groups.size(), 0);
    for (int r = 0; r < int(records.size()); ++r) {
        const PointRecord& p = records[std::size_t(r)];
        const int ga = slotList[std::size_t(p.slotA)].group, gb = slotList[std::size_t(p.slotB)].group;
        for (int row : {2 * r, 2 * r + 1}) {
            slotRows[std::size_t(p.slotA)].push_back(row);
            // When both sides share a slot or a group the row goes into the list once; a duplicate
            // would shift the positions of later points.
            if (p.slotB != p.slotA)
                slotRows[std::size_t(p.slotB)].push_back(row);
            groupRows[std::size_t(ga)].push_back(row);
            if (gb != ga)
                groupRows[std::size_t(gb)].push_back(row);
        }
    }
    // A point's two rows follow each other in every list that takes them.
    positions.assign(records.size(), PointPositions{});
    // Repeats the walk above with counters. If a slot is used by points 0 and 3, its list is 0, 1,
    // 6, 7, so point 3 gets position 2 there.
    for (int r = 0; r < int(records.size()); ++r) {
        const PointRecord& p = records[std::size_t(r)];
        const int ga = slotList[std::size_t(p.slotA)].group, gb = slotList[std::size_t(p.slotB)].group;
        PointPositions& at = positions[std::size_t(r)];
        at.slotA = int(slotPositions[std::size_t(p.slotA)]);
        at.slotB = p.slotB != p.slotA ? int(slotPositions[std::size_t(p.slotB)]) : at.slotA;
        at.groupA = int(groupPositions[std::size_t(ga)]);
        at.groupB = gb != ga ? int(groupPositions[std::size_t(gb)]) : at.groupA;
        // Advanced only after the positions of this point have been taken, by two because a point
        // fills two rows.
        slotPositions[std::size_t(p.slotA)] += 2;
        if (p.slotB != p.slotA)
            slotPositions[std::size_t(p.slotB)] += 2;
        groupPositions[std::size_t(ga)] += 2;
        if (gb != ga)
            groupPositions[std::size_t(gb)] += 2;
    }
    std::vector<RowIntervals> slotIntervals(slotList.size()), groupIntervals(groups.size());
    // The lists are already ascending, as the points were visited in order.
    for (std::size_t s = 0; s < slotList.size(); ++s)
        slotIntervals[s] = RowIntervals::fromRows(slotRows[s]);
    for (std::size_t g = 0; g < groups.size(); ++g)
        groupIntervals[g] = RowIntervals::fromRows(groupRows[g]);
    nonZeroCount = 0;
    for (int p = 0; p < parameterCount; ++p) {
        const int s = parameterSlot[std::size_t(p)];
        rowIntervals[std::size_t(p)] =
            s >= 0 ? slotIntervals[std::size_t(s)] : groupIntervals[std::size_t(parameterGroup[std::size_t(p)])];
        // Adds up the rows over the columns, which gives the number of stored Jacobian entries.
        nonZeroCount += rowIntervals[std::size_t(p)].rowCount();
    }
}

// The pointers refer to the task's own intervals and stay valid until buildRowIntervals assigns
// them again.
std::vector<const RowIntervals*> MinimizePanoFeaturesTask::columnPatterns() const
{
    std::vector<const RowIntervals*> out;
    out.reserve(rowIntervals.size());
    for (const RowIntervals& r : rowIntervals)
        out.push_back(&r);
    return out;
}

// Gathers the four coefficients and four shifts of a group in one array, taking the current
// parameter where a term is free and the start value where it is held. Held terms keep their true
// start value, without the minimum size used in the layout.
void MinimizePanoFeaturesTask::lensTermsAt(const LensGroupState& state, const double* x, double out[8])
{
    for (int j = 0; j < 4; ++j) {
        out[j] = state.termIndex[j] >= 0 ? x[state.termIndex[j]] : state.startCoefficients[j];
        out[4 + j] = state.termIndex[4 + j] >= 0 ? x[state.termIndex[4 + j]] : state.startShifts[j];
    }
}

double MinimizePanoFeaturesTask::groupFocal(int g, const double* x) const
{
    const LensGroupState& state = groups[std::size_t(g)];
    // Turns the scaled parameter back into pixels. The factor of the single image is left to the
    // caller.
    return (state.focalIndex >= 0 ? x[state.focalIndex] : state.startFocal) * state.focalScale;
}

// Computes what the points of one slot have in common, so that pointResiduals can run without
// trigonometry for the rotation. It must run for both slots of a point, with the same x, before
// that point is evaluated.
void MinimizePanoFeaturesTask::updateImageGeometry(int s, const double* x, GeometryCache& cache) const
{
    const ImageSlot& slot = slotList[std::size_t(s)];
    cache.focal[std::size_t(s)] = groupFocal(slot.group, x) * images[std::size_t(slot.image)].focalFactor;
    double angle[3];
    for (int a = 0; a < 3; ++a)
        angle[a] = (slot.index[a] >= 0 ? x[slot.index[a]] : slot.fixed[a]) * degree;
    yawPitchRollMatrix3(angle[0], angle[1], angle[2], &cache.rotation[std::size_t(s) * 9]);
    const double hw = images[std::size_t(slot.image)].width * 0.5;
    // Pixels per radian, averaged over the half width, which turns angles between rays into
    // pixels. A half width and focal length of 2000 give 2000 / 0.7854, about 2546.5.
    cache.pixels[std::size_t(s)] = hw / std::atan(hw / cache.focal[std::size_t(s)]);
    lensTermsAt(groups[std::size_t(slot.group)], x, &cache.terms[std::size_t(s) * 8]);
}

// Turns both pixels of a point into unit world rays and splits the angle between them into two
// signed rows. It reads the records and the cache and writes just the two values, so points can be
// computed in parallel.
void MinimizePanoFeaturesTask::pointResiduals(int point, const GeometryCache& cache,
                                              bool weighted, double out[2]) const
{
    const PointRecord& p = records[std::size_t(point)];
    const double fA = cache.focal[std::size_t(p.slotA)], fB = cache.focal[std::size_t(p.slotB)];
    // The negated test also catches NaN. The large finite value makes the minimiser turn away from
    // such a step.
    if (weighted && !(fA > 0.0 && fB > 0.0)) {
        out[0] = out[1] = 1e11;
        return;
    }
    auto ideal = [&](double px, double py, int slot, double hw, double hh, double hs, int mode, double f,
                     double ray[3]) {
        const LensGroupState& state = groups[std::size_t(slotList[std::size_t(slot)].group)];
        const double* terms = &cache.terms[std::size_t(slot) * 8];
        const double* k = terms;
        const double* shifts = terms + 4;
        // A group with a free focal length and no fitted distortion is taken without its radial
        // terms. A held focal length still goes through the model the image started with.
        const bool skip = !state.hasDistortion && state.focalFree;
        ImageDistortion::undistortRadialShort(px, py, k, shifts, hs, hw > hh, 1.0 / state.coefficientScale, f, mode,
                                              skip);
        const double* m = &cache.rotation[std::size_t(slot) * 9];
        // The focal length is the third component of the camera vector, so the ray is the rotation
        // applied to (px, py, f).
        ray[0] = m[0] * px + m[1] * py + m[2] * f;
        ray[1] = m[3] * px + m[4] * py + m[5] * f;
        ray[2] = m[6] * px + m[7] * py + m[8] * f;
        const double n = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
        for (int i = 0; i < 3; ++i)
            ray[i] /= n;
    };
    double a[3], b[3];
    ideal(p.xA, p.yA, p.slotA, p.halfWidthA, p.halfHeightA, p.halfShortA, p.lensModeA, fA, a);
    ideal(p.xB, p.yB, p.slotB, p.halfWidthB, p.halfHeightB, p.halfShortB, p.lensModeB, fB, b);
    // Two directions across a: a camera axis of A made perpendicular to a, and their cross
    // product. The axis is the one further from the point (chosen by its fixed pixel position),
    // so the basis never degenerates and does not switch during a run.
    const double* m = &cache.rotation[std::size_t(p.slotA) * 9];
    const int column = std::fabs(p.xA) > std::fabs(p.yA) ? 1 : 0;
    double e1[3] = {m[column], m[3 + column], m[6 + column]};
    // Removes the part of the axis along the ray; what is left is perpendicular to it and is then
    // brought to unit length.
    const double along = e1[0] * a[0] + e1[1] * a[1] + e1[2] * a[2];
    for (int i = 0; i < 3; ++i)
        e1[i] -= along * a[i];
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (int i = 0; i < 3; ++i)
        e1[i] /= n1;
    // The cross product of two perpendicular unit vectors has unit length already, so it needs no
    // normalising.
    const double e2[3] = {a[1] * e1[2] - a[2] * e1[1], a[2] * e1[0] - a[0] * e1[2], a[0] * e1[1] - a[1] * e1[0]};
    const double c1 = e1[0] * b[0] + e1[1] * b[1] + e1[2] * b[2];
    const double c2 = e2[0] * b[0] + e2[1] * b[1] + e2[2] * b[2];
    // The length of the part of b across a is the sine of the angle. atan2 of sine and cosine
    // stays accurate for the tiny angles of a good match, where acos would lose digits.
    const double across = std::sqrt(c1 * c1 + c2 * c2);
    const double theta = std::atan2(across, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    // The pair of rows has the angle as its length, in pixels of image A.
    const double pixels = cache.pixels[std::size_t(p.slotA)];
    // Replaces the sine by the angle itself; where the rays coincide the ratio has the limit 1. An
    // angle of 0.001 at 2546.5 pixels per radian gives rows with a length of about 2.5 pixels.
    const double scale = (across > 0.0 ? theta / across : 1.0) * pixels * (weighted ? p.weight : 1.0);
    out[0] = c1 * scale;
    out[1] = c2 * scale;
    // In the weighted mode of the fit an unusable value becomes a large finite one. In the mode
    // for point errors it is left as it is.
    for (int i = 0; i < 2; ++i)
        if (!std::isfinite(out[i]))
            out[i] = weighted ? 1e11 : out[i];
}

// Fills errors with the distance of each point in pixels, without its weight. The mode is switched
// for a single full evaluation and then put back to 1, which the fit and its derivatives expect,
// so this must not overlap with another evaluation.
void MinimizePanoFeaturesTask::computePointErrors()
{
    residualMode = 2;
    std::vector<double> rows(std::size_t(residualCount), 0.0);
    evaluate(parameters.data(), rows.data(), -1, -1, nullptr);
    residualMode = 1;
    for (std::size_t i = 0; i < records.size(); ++i)
        errors[i] = std::hypot(rows[2 * i], rows[2 * i + 1]);
}

// Without a row list it computes the geometry of the slots once and runs over the points in
// parallel. With a list it fills just the rows named there, at their usual places in residuals,
// and leaves the other entries untouched.
void MinimizePanoFeaturesTask::evaluate(const double* x, double* residuals, int, int, const RowIntervals* rows)
{
    // Calls with a row list may come from pool workers, and each takes the cache of its worker
    // index. An index outside the range falls back to the first cache.
    const int index = rows ? currentWorkerIndex() : 0;
    GeometryCache& cache = caches[std::size_t(index >= 0 && index < int(caches.size()) ? index : 0)];
    const std::size_t k = slotList.size();
    // Caches get their arrays on first use, so workers that take no part cost no memory for them.
    if (cache.focal.size() != k) {
        cache.focal.assign(k, 0.0);
        cache.rotation.assign(k * 9, 0.0);
        cache.pixels.assign(k, 0.0);
        cache.terms.assign(k * 8, 0.0);
        cache.stamp.assign(k, 0);
    }
    const bool weighted = residualMode == 1;
    if (!rows) {
        // The geometry is finished before the loop starts; the threads then only read the cache.
        for (int s = 0; s < int(k); ++s)
            updateImageGeometry(s, x, cache);
        ThreadPool::parallelFor(
            poolMain, 0, int(records.size()),
            [&](int point) { pointResiduals(point, cache, weighted, residuals + 2 * point); },
            LoopSchedule::Strides, {}, pointTasks(records.size(), parallelResidualPoints));
        return;
    }
    // Only the slots that the listed rows use.
    if (++cache.generation == 0) {
        std::fill(cache.stamp.begin(), cache.stamp.end(), 0);
        cache.generation = 1;
    }
    const int intervals = rows->intervalCount();
    for (int a = 0; a < intervals; ++a)
        for (int r = rows->first(a), end = r + rows->length(a); r < end; ++r) {
            // Integer division maps both rows of a point to the same record.
            const PointRecord& p = records[std::size_t(r / 2)];
            for (int s : {p.slotA, p.slotB})
                if (cache.stamp[std::size_t(s)] != cache.generation) {
                    cache.stamp[std::size_t(s)] = cache.generation;
                    updateImageGeometry(s, x, cache);
                }
        }
    ThreadPool::parallelFor(
        poolMain, 0, intervals,
        [&](int a) {
            // Intervals hold whole points (both rows), so a point is computed once.
            for (int r = rows->first(a), end = r + rows->length(a); r < end; r += 2)
                pointResiduals(r / 2, cache, weighted, residuals + r);
        },
        LoopSchedule::Chunks);
}

namespace {

// The fisheye step's cap on the angle from the axis, as the lens model has it: 0.999 pi/2.
constexpr double fisheyeAngleLimit = 1.5692255304681018;

// The rotation yawPitchRollMatrix3 gives and its derivatives by yaw, pitch and roll (per radian).
void yawPitchRollTurns(double yaw, double pitch, double roll, double* m, double turns[3][9])
{
    // The products are the same as in yawPitchRollMatrix3. Roll enters only through the last
    // factor, so for yaw and pitch the derivative of the first factor is multiplied by the
    // unchanged roll matrix.
    yawPitchRollMatrix3(yaw, pitch, roll, m);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double a[9] = {cy, sy * sp, sy * cp, 0.0, cp, -sp, -sy, cy * sp, cy * cp};
    const double byYaw[9] = {-sy, cy * sp, cy * cp, 0.0, 0.0, 0.0, -cy, -sy * sp, -sy * cp};
    const double byPitch[9] = {0.0, sy * cp, -sy * sp, 0.0, -sp, -cp, 0.0, cy * cp, -cy * sp};
    for (int i = 0; i < 3; ++i) {
        for (int t = 0; t < 2; ++t) {
            const double* b = t == 0 ? byYaw : byPitch;
            turns[t][3 * i + 0] = b[3 * i + 0] * cr + b[3 * i + 1] * sr;
            turns[t][3 * i + 1] = -b[3 * i + 0] * sr + b[3 * i + 1] * cr;
            turns[t][3 * i + 2] = b[3 * i + 2];
        }
        turns[2][3 * i + 0] = -a[3 * i + 0] * sr + a[3 * i + 1] * cr;
        turns[2][3 * i + 1] = -a[3 * i + 0] * cr - a[3 * i + 1] * sr;
        // A roll turns the camera about its own viewing axis, so the third column does not move.
        turns[2][3 * i + 2] = 0.0;
    }
}

double dot3(const double* a, const double* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A rotation's derivative (row-major) applied to the camera vector u.
void turnCamera(const double* turn, const double* u, double* out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = turn[3 * i] * u[0] + turn[3 * i + 1] * u[1] + turn[3 * i + 2] * u[2];
}

void cross3(const double* a, const double* b, double* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

// One side's unit viewing ray, the camera's vector u = (X, Y, f) it turns out of, the ray's length
// before it was made unit, and the derivatives of X and Y by the lens parameters of that side. The
// side's parameters are numbered 0-2 the slot's yaw, pitch and roll, 3 the group's focal length,
// 4-7 its distortion coefficients, 8-11 its shifts; `active` lists the ones that are parameters
// of the run.
struct MinimizePanoFeaturesTask::RayDerivatives
{
    double ray[3] = {};
    double u[3] = {};
    double length = 1.0;
    double dX[12] = {}, dY[12] = {};
    int active[12] = {};
    int activeCount = 0;

    // Lists the free parameters of one side, in rising order. It must agree with the layout, since
    // an entry listed here is used as a column without a further test for -1.
    void listActive(const ImageSlot& slot, const LensGroupState& state)
    {
        activeCount = 0;
        for (int a = 0; a < 3; ++a)
            if (slot.index[a] >= 0)
                active[activeCount++] = a;
        if (state.focalIndex >= 0)
            active[activeCount++] = 3;
        if (state.hasDistortion)
            for (int l = 4; l < 12; ++l)
                if (state.termIndex[l - 4] >= 0)
                    active[activeCount++] = l;
    }
};

// Follows a pixel through the same steps as pointResiduals, written out in full, and carries the
// derivatives by the lens parameters along. The result is the camera vector, the unit ray and the
// length before normalising, which gradientThroughRay needs.
void MinimizePanoFeaturesTask::rayDerivatives(double px, double py, int s, double hw, double hh, double hs,
                                              int mode, RayDerivatives& out) const
{
    const ImageSlot& slot = slotList[std::size_t(s)];
    const LensGroupState& state = groups[std::size_t(slot.group)];
    const SlotDerivatives& geometry = slotDerivatives[std::size_t(s)];
    const double f = geometry.focal;
    out.listActive(slot, state);

    // The ideal pixel (X, Y) and its derivatives by the lens parameters (3 and up).
    double X = px, Y = py;
    double* dX = out.dX;
    double* dY = out.dY;
    const double* k = geometry.terms;
    const double* shifts = geometry.terms + 4;
    // The same condition as skip in pointResiduals, plus a guard for a short half side of zero,
    // which is a divisor below.
    if (!(!state.hasDistortion && state.focalFree) && hs > 0.0) {
        const double sc = 1.0 / state.coefficientScale;
        const bool landscape = hw > hh;
        const double* shift = landscape ? shifts + 2 : shifts;
        // Shifts are measured in short half sides and are added before the radius is taken, so
        // they move the centre of the distortion.
        const double qx = px + sc * shift[0] * hs, qy = py + sc * shift[1] * hs;
        const double q = std::sqrt(qx * qx + qy * qy);
        const double rho = q / hs;
        const double rho2 = rho * rho, rho3 = rho2 * rho;
        // The constant part cancels the sum of the coefficients at rho = 1, so the radius of the
        // short half side stays fixed. With only the last term set to 0.02, rho = 0.5 gives 1 -
        // 0.02 + 0.005 = 0.985.
        const double factor = 1.0 - sc * (k[0] + k[1] + k[2] + k[3]) + sc * k[3] * rho2 + sc * k[2] * rho3 +
                              sc * k[1] * rho3 * rho + sc * k[0] * rho3 * rho2;
        X = qx * factor;
        Y = qy * factor;
        if (state.hasDistortion) {
            const double powers[4] = {rho3 * rho2, rho3 * rho, rho3, rho2};
            for (int j = 0; j < 4; ++j) {
                // The -1 comes from that constant part, which makes the derivative vanish at rho =
                // 1.
                const double byCoefficient = sc * (powers[j] - 1.0);
                dX[4 + j] = qx * byCoefficient;
                dY[4 + j] = qy * byCoefficient;
            }
            const double byRadius =
                sc * (5.0 * k[0] * rho2 * rho2 + 4.0 * k[1] * rho3 + 3.0 * k[2] * rho2 + 2.0 * k[3] * rho);
            // A shift moves q by sc·hs, and the radius by its part along q, over hs.
            const int first = landscape ? 10 : 8;
            // At the centre the direction of q is undefined. The factor is flat there, so zero is
            // the right slope.
            const double alongX = q > 0.0 ? qx / q * sc : 0.0, alongY = q > 0.0 ? qy / q * sc : 0.0;
            // Product rule: the first part moves the point itself, and the second changes the
            // factor through the radius. Y lacks the first part because this shift moves x alone.
            dX[first] = sc * hs * factor + qx * byRadius * alongX;
            dY[first] = qy * byRadius * alongX;
            dX[first + 1] = qx * byRadius * alongY;
            dY[first + 1] = sc * hs * factor + qy * byRadius * alongY;
        }
    }
    if (mode == 3 || mode == 4) {
        const double r = std::sqrt(X * X + Y * Y);
        // On the axis the stretch tends to 1, so the point and its derivatives are left as they
        // are and a division by zero is avoided.
        if (r != 0.0 && f > 0.0) {
            const double rc = std::min(r, fisheyeAngleLimit * f);
            const double t = rc / f;
            const double tangent = std::tan(t);
            // Moves the point so that (X, Y, f) makes the angle r / f with the axis. With f = 1000
            // and r = 785.4 the angle is 45 degrees and the stretch about 1.273, which puts the
            // point at 1000.
            const double stretch = tangent * f / rc;
            // Past the cap the stretch is a constant.
            double byR = 0.0, byF = 0.0;
            if (r < fisheyeAngleLimit * f) {
                const double secant2 = 1.0 + tangent * tangent;
                // The slopes of tan(t) * f / r with t = r / f, by the radius and by the focal
                // length.
                byR = (secant2 - stretch) / r;
                byF = (tangent - t * secant2) / r;
            }
            // The lens derivatives are chained through the stretch while X and Y still hold the
            // values from before it. Scaling the point first would give wrong slopes.
            for (int l = 4; l < 12; ++l) {
                const double dStretch = byR * (X * dX[l] + Y * dY[l]) / r;
                dX[l] = dX[l] * stretch + X * dStretch;
                dY[l] = dY[l] * stretch + Y * dStretch;
            }
            // focalStep converts from pixels of focal length to units of the parameter. Without
            // the fisheye step these two entries stay zero, as X and Y then do not depend on the
            // focal length.
            dX[3] = X * byF * geometry.focalStep;
            dY[3] = Y * byF * geometry.focalStep;
            X *= stretch;
            Y *= stretch;
        }
    }

    out.u[0] = X;
    out.u[1] = Y;
    out.u[2] = f;
    const double* m = geometry.rotation;
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = m[3 * i] * X + m[3 * i + 1] * Y + m[3 * i + 2] * f;
    out.length = std::sqrt(dot3(v, v));
    for (int i = 0; i < 3; ++i)
        out.ray[i] = v[i] / out.length;
}

namespace {

// A row's gradient by a unit ray r = v / |v|, carried back to the camera's vector u of v = M u:
// Mᵀ (I - r rᵀ) g / |v|. Into `byRay` the gradient by v itself.
void gradientThroughRay(const double* g, const double* ray, double length, const double* m, double* byRay,
                        double* byCamera)
{
    // A change along the ray alters just its length, which normalising removes again, so that part
    // of the gradient is dropped.
    const double along = dot3(g, ray);
    for (int i = 0; i < 3; ++i)
        byRay[i] = (g[i] - ray[i] * along) / length;
    for (int i = 0; i < 3; ++i)
        byCamera[i] = m[i] * byRay[0] + m[3 + i] * byRay[1] + m[6 + i] * byRay[2];
}

} // namespace

// Writes the entries of one point in the columns of its free parameters. Gradients by the rays are
// formed first and then multiplied by the movement each parameter causes. analyticJacobian must
// have filled slotDerivatives before, and the matrix must have its columns laid out as in
// rowIntervals.
void MinimizePanoFeaturesTask::pointDerivatives(int point, SparseMatrix& jacobian) const
{
    const PointRecord& p = records[std::size_t(point)];
    const PointPositions& at = positions[std::size_t(point)];
    RayDerivatives sideA, sideB;
    const double fA = slotDerivatives[std::size_t(p.slotA)].focal, fB = slotDerivatives[std::size_t(p.slotB)].focal;
    // With an unusable focal length the weighted rows are constant, so their derivatives are
    // written as zeros further down.
    const bool valid = fA > 0.0 && fB > 0.0;
    if (valid) {
        rayDerivatives(p.xA, p.yA, p.slotA, p.halfWidthA, p.halfHeightA, p.halfShortA, p.lensModeA, sideA);
        rayDerivatives(p.xB, p.yB, p.slotB, p.halfWidthB, p.halfHeightB, p.halfShortB, p.lensModeB, sideB);
    }
    const double* a = sideA.ray;
    const double* b = sideB.ray;
    const SlotDerivatives& geometryA = slotDerivatives[std::size_t(p.slotA)];
    const double* m = geometryA.rotation;
    // This must be the same choice of axis as in pointResiduals, or the derivatives would belong
    // to another pair of rows.
    const int column = std::fabs(p.xA) > std::fabs(p.yA) ? 1 : 0;
    const double w[3] = {m[column], m[3 + column], m[6 + column]};
    const double wa = dot3(w, a);
    double e1[3];
    for (int i = 0; i < 3; ++i)
        e1[i] = w[i] - wa * a[i];
    const double n1 = std::sqrt(dot3(e1, e1));
    for (int i = 0; i < 3; ++i)
        e1[i] /= n1;
    double e2[3];
    cross3(a, e1, e2);
    const double c1 = dot3(e1, b), c2 = dot3(e2, b), ab = dot3(a, b);
    // From here to the pixel factor the values repeat those of pointResiduals, because the
    // gradients below are built from them.
    const double across = std::sqrt(c1 * c1 + c2 * c2);
    const double theta = std::atan2(across, ab);
    const double g = across > 0.0 ? theta / across : 1.0;
    const double pixels = geometryA.pixels;
    const double byFocal = geometryA.pixelsByFocal;
    const double weight = residualMode == 1 ? p.weight : 1.0;
    const bool rowsFinite = std::isfinite(c1 * g * pixels) && std::isfinite(c2 * g * pixels);

    // The two rows are linear in a change da of a, db of b, dw of A's axis and df of fA: their
    // gradients by each are formed once per point and carried back through each side's ray to
    // its camera vector, so that a parameter then costs a few products (a turn of u, or the lens's
    // move of X and Y) instead of a pass through the ray's normalisation and the basis again.
    double byA[2][3] = {}, byB[2][3] = {}, byAxis[2][3] = {}, byF[2] = {};
    // The same gradients by each side's unnormalised ray and by its camera vector u.
    double byRayA[2][3] = {}, byCameraA[2][3] = {}, byRayB[2][3] = {}, byCameraB[2][3] = {};
    const bool rowsLive = valid && rowsFinite;
    if (rowsLive) {
        // c1 = e1·b, c2 = e2·b with e1 = P(w - (w·a)a)/n1, P = I - e1e1ᵀ, e2 = a × e1; ab = a·b.
        double pb[3], s[3], ba[3], e1b[3];
        // pb is b without its part along e1. It carries the effect of normalising e1, since a
        // change along e1 itself has no influence on the unit vector.
        for (int i = 0; i < 3; ++i)
            pb[i] = b[i] - c1 * e1[i];
        cross3(b, a, ba);
        const double e1ba = dot3(e1, ba);
        // The same projection for the second row, using e2·b = e1·(b × a).
        for (int i = 0; i < 3; ++i)
            s[i] = ba[i] - e1ba * e1[i];
        cross3(e1, b, e1b);
        const double pba = dot3(pb, a), sa = dot3(s, a);
        double c1a[3], c1b[3], c1w[3], c2a[3], c2b[3], c2w[3];
        for (int i = 0; i < 3; ++i) {
            c1w[i] = (pb[i] - a[i] * pba) / n1;
            c2w[i] = (s[i] - a[i] * sa) / n1;
            c1a[i] = -(pba * w[i] + wa * pb[i]) / n1;
            // The extra term is the direct effect of a in a × e1, on top of its effect through e1.
            c2a[i] = -(sa * w[i] + wa * s[i]) / n1 + e1b[i];
            // Both rows are plain projections of b, so the gradients by b are the basis vectors
            // themselves.
            c1b[i] = e1[i];
            c2b[i] = e2[i];
        }
        // The length factor g = θ / |c| moves with c1, c2 and ab: dg = α dc1 + β dc2 + γ dab.
        double alpha = 0.0, beta = 0.0, gamma = 0.0;
        if (across > 0.0) {
            const double d = across * across + ab * ab;
            // Slope of θ / sin θ by the length across; alpha and beta spread it over the two
            // components by their share c / across.
            const double h = (ab / d - g) / across;
            alpha = h * c1 / across;
            beta = h * c2 / across;
            gamma = -1.0 / d;
        }
        const double scale = pixels * weight;
        // Product rule for c * g, already scaled to weighted pixels: one line for each row, with
        // columns for the changes of c1, c2 and ab. The factor g itself stands on the diagonal.
        const double k[2][3] = {{(g + c1 * alpha) * scale, c1 * beta * scale, c1 * gamma * scale},
                                {c2 * alpha * scale, (g + c2 * beta) * scale, c2 * gamma * scale}};
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < 3; ++i) {
                byA[r][i] = k[r][0] * c1a[i] + k[r][1] * c2a[i] + k[r][2] * b[i];
                byB[r][i] = k[r][0] * c1b[i] + k[r][1] * c2b[i] + k[r][2] * a[i];
                byAxis[r][i] = k[r][0] * c1w[i] + k[r][1] * c2w[i];
            }
            // The factor from angle to pixels depends on the focal length of A, so a change there
            // scales the rows even when the rays stay put.
            byF[r] = (r == 0 ? c1 : c2) * g * byFocal * weight;
        }
        const double* mB = slotDerivatives[std::size_t(p.slotB)].rotation;
        for (int r = 0; r < 2; ++r) {
            gradientThroughRay(byA[r], a, sideA.length, m, byRayA[r], byCameraA[r]);
            gradientThroughRay(byB[r], b, sideB.length, mB, byRayB[r], byCameraB[r]);
        }
    }
    auto finiteOrZero = [](double v) { return std::isfinite(v) ? v : 0.0; };

    // Finds the first of the two adjacent entries of this point in the column of a parameter.
    // Angles use the position in the slot's list, lens parameters the one in the group's list. It
    // may be asked only for parameters from the active list, as a held one has no column.
    auto target = [&](int s, int l, bool sideIsA) -> double* {
        const ImageSlot& slot = slotList[std::size_t(s)];
        const LensGroupState& state = groups[std::size_t(slot.group)];
        int parameter;
        if (l < 3)
            parameter = slot.index[l];
        else if (l == 3)
            parameter = state.focalIndex;
        else
            parameter = state.termIndex[l - 4];
        const int position = l < 3 ? (sideIsA ? at.slotA : at.slotB) : (sideIsA ? at.groupA : at.groupB);
        return jacobian.values.data() + jacobian.columnStart[std::size_t(parameter)] + position;
    };

    // The derivatives of the two sides: a parameter of both (one slot, or one lens group, on
    // either side) takes their sum, A's first.
    const bool sameSlot = p.slotA == p.slotB;
    const bool sameGroup = slotList[std::size_t(p.slotA)].group == slotList[std::size_t(p.slotB)].group;
    auto activeOf = [&](int s, RayDerivatives& side) {
        // rayDerivatives has already filled the list for valid points.
        if (valid)
            return;
        // Without rays the parameters still need their zero entries.
        const ImageSlot& slot = slotList[std::size_t(s)];
        side.listActive(slot, groups[std::size_t(slot.group)]);
    };
    activeOf(p.slotA, sideA);
    activeOf(p.slotB, sideB);
    // Side A assigns its entries, which overwrites the values of the previous Jacobian. It must
    // run before side B, which adds to them where a parameter is shared.
    for (int q = 0; q < sideA.activeCount; ++q) {
        const int l = sideA.active[q];
        double* entry = target(p.slotA, l, true);
        if (!rowsLive) {
            entry[0] = entry[1] = 0.0;
            continue;
        }
        double turned[3];
        if (l < 3)
            turnCamera(geometryA.turns[l], sideA.u, turned);
        for (int r = 0; r < 2; ++r) {
            double v;
            if (l < 3) {
                const double* turn = geometryA.turns[l];
                // The axis behind the basis is a column of A's rotation, so it turns with the
                // camera, and its movement is the same column of the derivative.
                const double dw[3] = {turn[column], turn[3 + column], turn[6 + column]};
                v = dot3(byRayA[r], turned) + dot3(byAxis[r], dw);
            } else {
                // Lens parameters move the camera vector in X and Y, so the gradient by that
                // vector is enough and the rotation is not needed again.
                v = byCameraA[r][0] * sideA.dX[l] + byCameraA[r][1] * sideA.dY[l];
                if (l == 3)
                    v += (byCameraA[r][2] + byF[r]) * geometryA.focalStep;
            }
            entry[r] = finiteOrZero(v);
        }
    }
    for (int q = 0; q < sideB.activeCount; ++q) {
        const int l = sideB.active[q];
        double out[2] = {0.0, 0.0};
        if (rowsLive) {
            double turned[3];
            if (l < 3)
                turnCamera(slotDerivatives[std::size_t(p.slotB)].turns[l], sideB.u, turned);
            for (int r = 0; r < 2; ++r) {
                double v;
                if (l < 3) {
                    // Side B has no axis term and, for the focal length, no pixel term: the basis
                    // and the pixel factor both come from A. In a shared group side A has already
                    // put the pixel term into the entry.
                    v = dot3(byRayB[r], turned);
                } else {
                    v = byCameraB[r][0] * sideB.dX[l] + byCameraB[r][1] * sideB.dY[l];
                    if (l == 3)
                        v += byCameraB[r][2] * slotDerivatives[std::size_t(p.slotB)].focalStep;
                }
                out[r] = finiteOrZero(v);
            }
        }
        double* entry = target(p.slotB, l, false);
        // Angles are shared when both sides are the same slot, lens parameters already when the
        // two slots are in the same group.
        if (l < 3 ? sameSlot : sameGroup) {
            entry[0] += out[0];
            entry[1] += out[1];
        } else {
            entry[0] = out[0];
            entry[1] = out[1];
        }
    }
}

// Fills the Jacobian from formulas in two steps: the geometry and its slopes for each slot, then
// the points in parallel. The threads only read the slot data, so the first loop must be complete
// before the second begins.
bool MinimizePanoFeaturesTask::analyticJacobian(const double* x, SparseMatrix& jacobian)
{
    slotDerivatives.resize(slotList.size());
    for (int s = 0; s < int(slotList.size()); ++s) {
        const ImageSlot& slot = slotList[std::size_t(s)];
        const LensGroupState& state = groups[std::size_t(slot.group)];
        SlotDerivatives& geometry = slotDerivatives[std::size_t(s)];
        const double factor = images[std::size_t(slot.image)].focalFactor;
        geometry.focal = groupFocal(slot.group, x) * factor;
        // Pixels of this image's focal length for one unit of the group parameter: a scale of
        // 31.25 and a factor of 1.5 give 46.875.
        geometry.focalStep = state.focalScale * factor;
        double angle[3];
        for (int a = 0; a < 3; ++a)
            angle[a] = (slot.index[a] >= 0 ? x[slot.index[a]] : slot.fixed[a]) * degree;
        yawPitchRollTurns(angle[0], angle[1], angle[2], geometry.rotation, geometry.turns);
        const double hw = images[std::size_t(slot.image)].width * 0.5;
        const double f = geometry.focal;
        const double fieldAngle = std::atan(hw / f);
        geometry.pixels = hw / fieldAngle;
        // The slope of pixels by the focal length, from differentiating hw / atan(hw / f). With
        // both at 2000 it is about 0.81.
        geometry.pixelsByFocal = hw * hw / (fieldAngle * fieldAngle * (f * f + hw * hw));
        lensTermsAt(state, x, geometry.terms);
        // The parameters are in degrees.
        for (double* turn : {geometry.turns[0], geometry.turns[1], geometry.turns[2]})
            for (int i = 0; i < 9; ++i)
                turn[i] *= degree;
    }
    // Every point writes only its own two rows of each column.
    ThreadPool::parallelFor(
        poolMain, 0, int(records.size()), [&](int point) { pointDerivatives(point, jacobian); },
        LoopSchedule::Strides, {}, pointTasks(records.size(), parallelDerivativePoints));
    return true;
}

// Writes a side only where a limit exists, so lower and upper must arrive filled with the values
// for no bound. The factors are set for each parameter, starting at -1.
void MinimizePanoFeaturesTask::getBounds(double* lower, double* upper, double* factor)
{
    for (int p = 0; p < parameterCount; ++p)
        factor[p] = -1.0;
    for (int g = 0; g < int(groups.size()); ++g) {
        const LensGroupState& state = groups[std::size_t(g)];
        if (state.focalIndex >= 0) {
            const LensGroup& lens = lensGroups[std::size_t(g)];
            // Limits are given in pixels of the group's focal length and converted to parameter
            // units. At a scale of 31.25 a minimum of 1000 becomes 32.
            if (lens.minFocalPixels > 0.0)
                lower[state.focalIndex] = lens.minFocalPixels / state.focalScale;
            if (lens.maxFocalPixels > 0.0)
                upper[state.focalIndex] = lens.maxFocalPixels / state.focalScale;
            factor[state.focalIndex] = isFisheyeMode(state.lensMode) ? 0.95 : 0.85;
        }
        if (state.hasDistortion) {
            const double* limits = state.lensMode == 1              ? presets.distortionLimitsMode1
                                   : isFisheyeMode(state.lensMode) ? presets.distortionLimitsFisheye
                                                                   : presets.distortionLimitsOther;
            for (int j = 0; j < 8; ++j)
                if (const int q = state.termIndex[j]; q >= 0) {
                    // The table has one limit for each coefficient and a fifth that the four
                    // shifts share, hence the cap at index 4. A factor of 1000 brings them to the
                    // units of the parameters.
                    lower[q] = -1000.0 * limits[std::min(j, 4)];
                    upper[q] = 1000.0 * limits[std::min(j, 4)];
                }
        }
    }
    if (!grid || !grid->enabled)
        return;
    for (const ImageSlot& slot : slotList)
        for (int a = 0; a < 3; ++a) {
            // The grid arrays hold three values for each image of the project, not for each slot:
            // the pitch of image 5 is entry 16.
            const std::size_t e = std::size_t(slot.image) * 3 + std::size_t(a);
            // Arrays laid out before images were added do not cover them: those stay unbounded.
            if (slot.index[a] < 0 || e >= grid->lowerBounds.size() || e >= grid->upperBounds.size() ||
                e >= grid->boundFactors.size())
                continue;
            lower[slot.index[a]] = grid->lowerBounds[e];
            upper[slot.index[a]] = grid->upperBounds[e];
            factor[slot.index[a]] = grid->boundFactors[e];
        }
}

// Brings lens parameters strictly inside their bounds; a value exactly on a bound counts as
// outside. Angles are not touched.
void MinimizePanoFeaturesTask::moveIntoBounds(const double* lower, const double* upper, double* x)
{
    for (const LensGroupState& state : groups) {
        const int p = state.focalIndex;
        if (p >= 0) {
            const bool lowFinite = lower[p] != lowest, highFinite = upper[p] != highest;
            if (lowFinite && highFinite) {
                // Between 32 and 96 a start of 20 moves to 53.12 and one of 100 to 74.24, so the
                // fit has room on both sides.
                if (x[p] <= lower[p])
                    x[p] = lower[p] + 0.33 * (upper[p] - lower[p]);
                if (x[p] >= upper[p])
                    x[p] = lower[p] + 0.66 * (upper[p] - lower[p]);
            } else {
                // With one side open there is no interval to divide, so the value goes back to
                // what the current field of view of the group's first image gives.
                const RegistrationImage& first = images[std::size_t(state.firstImage)];
                const double v =
                    focalFromFieldOfView(first.width, first.params->hfov, state.lensMode) / first.focalFactor /
                    state.focalScale;
                if (lowFinite && x[p] <= lower[p])
                    x[p] = v;
                if (highFinite && x[p] >= upper[p])
                    x[p] = v;
            }
        }
        if (state.hasDistortion) {
            bool outside = false;
            for (const int q : state.termIndex)
                if (q >= 0)
                    outside |= !(lower[q] < x[q] && x[q] < upper[q]);
            // One term outside shrinks the whole set by the same factor, which keeps the
            // proportions between the terms. A value of 60 against a bound of 50 becomes 39.6.
            if (outside)
                for (const int q : state.termIndex)
                    if (q >= 0)
                        x[q] *= 0.66;
        }
    }
}

// Tells whether the parameters give usable images. It changes nothing, so it can be asked before
// writeBackImage alters the image parameters.
bool MinimizePanoFeaturesTask::solutionIsFinite() const
{
    for (const double v : parameters)
        if (!std::isfinite(v)) return false;
    for (const ImageSlot& slot : slotList) {
        const RegistrationImage& image = images[std::size_t(slot.image)];
        // The field of view is tested as well, because finite parameters can still hold a focal
        // length of zero or below, which gives no positive field.
        const double hfov = fieldOfViewFromFocal(image.width, groupFocal(slot.group, parameters.data()) * image.focalFactor,
                                                 groups[std::size_t(slot.group)].lensMode);
        if (!std::isfinite(hfov) || !(hfov > 0.0)) return false;
    }
    return true;
}

// Stores the result for one slot; the other images of its group need calls of their own. The
// shared focal length becomes a field of view through the image's own width and factor, so images
// of one group can end up with different fields.
void MinimizePanoFeaturesTask::writeBackImage(int s)
{
    const ImageSlot& slot = slotList[std::size_t(s)];
    const LensGroupState& state = groups[std::size_t(slot.group)];
    RegistrationImage& image = images[std::size_t(slot.image)];
    ImageParams& params = *image.params;
    const double* x = parameters.data();
    const double f = groupFocal(slot.group, x) * image.focalFactor;
    params.hfov = fieldOfViewFromFocal(image.width, f, state.lensMode);
    params.yaw = slot.index[0] >= 0 ? x[slot.index[0]] : slot.fixed[0];
    params.pitch = slot.index[1] >= 0 ? x[slot.index[1]] : slot.fixed[1];
    params.roll = slot.index[2] >= 0 ? x[slot.index[2]] : slot.fixed[2];
    if (state.hasDistortion) {
        double terms[8];
        // Held terms are included at their start values, so the new model is complete even when
        // only some terms were fitted.
        lensTermsAt(state, x, terms);
        const double* k = terms;
        const double* sh = terms + 4;
        const double portrait[2] = {sh[0] / 1000.0, sh[1] / 1000.0};
        const double landscape[2] = {sh[2] / 1000.0, sh[3] / 1000.0};
        // Each image gets a model object of its own, prepared for its own pixel size.
        params.distortion = makeLensDistortion(k[0] / 1000.0, k[1] / 1000.0, k[2] / 1000.0, k[3] / 1000.0, portrait,
                                               landscape, state.lensMode, false, image.width, image.height);
    } else if (state.focalFree && isFisheyeMode(state.lensMode)) {
        // This case was fitted without radial terms, so the image gets a model with zero
        // coefficients that keeps the fisheye mode. With a held focal length and no fitted terms
        // the present model stays, as the residuals were computed through it.
        const double zero[2] = {0.0, 0.0};
        params.distortion =
            makeLensDistortion(0.0, 0.0, 0.0, 0.0, zero, zero, state.lensMode, false, image.width, image.height);
    }
}

} // namespace norv::QMRegistration
