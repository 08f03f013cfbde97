#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/ImagePair.h"
#include "engine/registration/MinimizeTask.h"
#include "engine/registration/RegistrationInputs.h"

#include <vector>

namespace norv::QMRegistration {

// The least-squares problem of the feature registration: for the images of the model and their
// pairs, the parameters are every image's free yaw, pitch and roll (degrees) and every lens
// group's focal length and, when asked, its lens distortion; every control point gives two
// residual rows (rows 2i and 2i + 1 for point i): the angle between the viewing rays of its two
// positions in pixels of image A, split into two directions across A's ray.
class MinimizePanoFeaturesTask : public MinimizeTask
{
public:
    // images: the whole image list; pairs: the pairs of the model, whose images must all be
    // among the k model images in indices. grid may be null.
    MinimizePanoFeaturesTask(std::vector<RegistrationImage>& images, const std::vector<ImagePair*>& pairs, int k,
                             const int* indices, bool withDistortion, const std::vector<LensGroup>& lensGroups,
                             const GridPlacement* grid, const AlignmentPresets& presets);

    void getBounds(double* lower, double* upper, double* factor) override;
    void evaluate(const double* x, double* residuals, int previousParameter, int changedParameter,
                  const RowIntervals* rows) override;
    // The rows' derivatives by the chain rule through the rotations, the focal lengths and the lens
    // model: the same function the residuals compute, exactly, instead of a difference step per column.
    bool analyticJacobian(const double* x, SparseMatrix& jacobian) override;
    bool isBounded() const override { return true; }
    void moveIntoBounds(const double* lower, const double* upper, double* x) override;

    // Writes the slot's orientation, field of view and (for groups that own it) lens model from
    // the parameters into its image.
    void writeBackImage(int slot);
    // Whether every parameter is a finite number and every slot's field of view comes out
    // finite and above 0: a degenerate fit (views without parallax between them, such as the
    // shots of one exposure bracket) can end in NaN, which must never reach the images.
    bool solutionIsFinite() const;

    // Column patterns for the minimiser: one per parameter.
    std::vector<const RowIntervals*> columnPatterns() const;

    std::vector<RowIntervals> rowIntervals;
    std::int64_t nonZeroCount = 0;
    int residualMode = 1; // 1 weighted residuals, 2 plain rows in pixels
    // Each point's plain error in pixels at the current parameters, into `errors`.
    void computePointErrors();
    std::vector<double> errors; // one per point

    struct LensGroupState
    {
        int focalIndex = -1;
        int coefficientIndex = -1; // a's parameter, when a is free
        int shiftIndex = -1;       // the first shift's, when it is free
        int termIndex[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // a, b, c, d, shifts; -1 held
        double startFocal = 0.0;
        double startCoefficients[4] = {0, 0, 0, 0};
        double startShifts[4] = {0, 0, 0, 0};
        double focalScale = 1.0;
        double coefficientScale = 1000.0;
        int lensMode = 1;
        bool hasDistortion = false;
        bool focalFree = false;
        bool lensFree = false;         // the lens terms may move (with the focal length or held apart)
        std::uint8_t terms = 0xFF;     // which of them
        bool initialised = false;
        int firstImage = -1;
    };
    struct ImageSlot
    {
        int group = 0;
        int index[3] = {-1, -1, -1};  // yaw, pitch, roll parameters
        double fixed[3] = {0, 0, 0}; // degrees
        int image = 0;
    };
    struct PointRecord
    {
        int lensModeA = 0, lensModeB = 0;
        int slotA = 0, slotB = 0;
        double xA = 0, yA = 0, xB = 0, yB = 0;
        double halfWidthA = 0, halfHeightA = 0, halfWidthB = 0, halfHeightB = 0;
        double halfShortA = 0, halfShortB = 0;
        double weight = 1.0;
    };

    const std::vector<LensGroupState>& groupStates() const { return groups; }
    const std::vector<ImageSlot>& slots() const { return slotList; }
    // Records held for the points (room included), one per point.
    std::size_t heldPointRecords() const { return records.capacity(); }
    bool distortionWanted() const { return withDistortion; }

private:
    struct GeometryCache
    {
        std::vector<double> focal;
        std::vector<double> rotation; // 9 per slot, row-major
        // Per slot, what every point of it shares: pixels of the image per radian of angle, and
        // the group's lens terms (8 per slot).
        std::vector<double> pixels;
        std::vector<double> terms;
        std::vector<std::uint32_t> stamp;
        std::uint32_t generation = 0;
    };
    void countAndLayout(bool distortion);
    void buildPointRecords();
    void buildRowIntervals();
    // Where a point's first row sits among the rows of its slots' and lens groups' columns.
    struct PointPositions
    {
        int slotA = 0, slotB = 0, groupA = 0, groupB = 0;
    };
    // Per slot, for the derivatives: focal length, its derivative by the group's focal parameter,
    // the rotation and its derivatives by yaw, pitch and roll in degrees; pixels per radian of
    // angle and their derivative by the focal length, and the group's lens terms.
    struct SlotDerivatives
    {
        double focal = 0.0;
        double focalStep = 0.0;
        double pixels = 0.0;
        double pixelsByFocal = 0.0;
        double terms[8] = {};
        double rotation[9] = {};
        double turns[3][9] = {};
    };
    struct RayDerivatives;
    void rayDerivatives(double px, double py, int slot, double halfWidth, double halfHeight, double halfShort,
                        int lensMode, RayDerivatives& out) const;
    void pointDerivatives(int point, SparseMatrix& jacobian) const;
    void updateImageGeometry(int slot, const double* x, GeometryCache& cache) const;
    void pointResiduals(int point, const GeometryCache& cache, bool weighted, double out[2]) const;
    double groupFocal(int group, const double* x) const;
    // The group's eight lens terms at x, times the coefficient scale: the free ones from x, the
    // held ones at their start.
    static void lensTermsAt(const LensGroupState& state, const double* x, double out[8]);

    std::vector<RegistrationImage>& images;
    const std::vector<ImagePair*>& pairs;
    const std::vector<LensGroup>& lensGroups;
    const GridPlacement* grid;
    const AlignmentPresets& presets;
    bool withDistortion = false;
    std::vector<LensGroupState> groups;
    std::vector<ImageSlot> slotList;
    std::vector<PointRecord> records;
    std::vector<int> parameterSlot;
    std::vector<int> parameterGroup;
    std::vector<GeometryCache> caches;
    std::vector<PointPositions> positions;       // one per point
    std::vector<SlotDerivatives> slotDerivatives; // one per slot, the Jacobian's scratch
};

} // namespace norv::QMRegistration
