#pragma once

#include "engine/matching/AlignmentPresets.h"
#include "engine/matching/MatchGraph.h"
#include "engine/registration/MinimizerOptions.h"
#include "engine/registration/RegistrationInputs.h"

#include <functional>
#include <memory>
#include <vector>

namespace norv::QMRegistration {

// The pairs' and the set's RMS of the stored control-point residuals.
void computeRms(ControlPointSet& set);

// Aligns the images of one connected set of matched pairs: grows a model from the strongest
// pair in batches (each new image placed beside its strongest neighbour, the model images
// optimised with it, in a large model those near the batch), optionally redoing a batch pair
// by pair when the mean error jumps, then final runs with the lens parameters, outlier removal and, for wide lenses, a search over
// sub-ranges of the focal length. Results go into the images' parameters, the control points'
// residuals and the pairs' and set's RMS. One object per call, on the caller's thread.
class FeatureRegistration
{
public:
    using Progress = std::function<void(double)>;

    FeatureRegistration(std::vector<RegistrationImage>& images, std::vector<LensGroup>& lensGroups,
                        GridPlacement* grid, const AlignmentPresets& presets);

    void run(ControlPointSet& set, const ProgressSpan& span, Progress callback, MatchGraph& graph,
             bool checkErrorGrowth, bool fineSteps, bool removeOutliers, bool focalSearch, bool reoptimise);
    void alignIncrementally(ControlPointSet& set, const ProgressSpan& span, Progress callback, MatchGraph& graph,
                            bool checkErrorGrowth, bool fineSteps, bool removeOutliers);
    void reoptimize(ControlPointSet& set, const ProgressSpan& span, Progress callback, MatchGraph& graph,
                    bool removeOutliers, bool final);

    // One task over the first k images of list and the given pairs; stores every point's
    // residual and writes the results into the images. Returns the mean error in pixels.
    double optimizeImages(int k, const std::vector<int>& list, const std::vector<ImagePair*>& pairs,
                          bool withDistortion, bool final);
    // The fit of a batch that joined a model of n images (the first n of list): the new images
    // and the model images within batchReach links of them move, held by the images linked to
    // those; a model not much larger than that fits whole. Returns the whole model's mean error.
    double optimizeBatch(int n, const std::vector<int>& list, const std::vector<ImagePair*>& modelPairs,
                         const std::vector<int>& added);
    // The mean error in pixels of the first k images of list over the pairs, each point's
    // residual stored.
    double meanPointError(int k, const std::vector<int>& list, const std::vector<ImagePair*>& pairs,
                          bool withDistortion);
    // The images to add next, judged against the first count entries of list.
    std::vector<int> chooseNextImages(int count, const std::vector<int>& list,
                                      const std::vector<ImagePair*>& remaining, int limit) const;
    // Start orientation of list[count - 1] from its strongest neighbour among the model pairs.
    void placeFromNeighbour(int count, const std::vector<int>& list, const std::vector<ImagePair*>& modelPairs,
                            double offset);

    // How many images one batch may add to a model of n images.
    static int batchLimit(int n, bool fineSteps);

    std::vector<RegistrationImage>* images;
    std::vector<LensGroup>* lensGroups;
    GridPlacement* grid;
    const AlignmentPresets* presets;
    Progress progress;
    // The last fit runs again on every match that agrees with the model. Measured better on
    // rows and grids of rotations; the single-row aligner leaves it off, because its lens
    // fall-off estimate, taken from the geometry this fit leaves, came out further from the
    // truth with it.
    bool denseFinalFit = false;
    // How many links out from a batch its fit reaches into a large model; below 0 every batch
    // fits the whole model.
    int batchReach = 2;

    // Optimisations run so far (for tests and benchmarks).
    int optimisationCount = 0;
    // Batches fitted with the far images held (for tests and benchmarks).
    int localBatchFits = 0;
    // Fits whose solution was not finite and so was not stored.
    int failedSolutionCount = 0;

private:
    bool gridActive() const { return grid && grid->enabled; }
    // Copies of the pairs (images only) whose points are every match of the pair that agrees
    // with the images' current parameters, beside the points entered by hand.
    std::vector<std::unique_ptr<ImagePair>> agreeingMatches(int k, const std::vector<int>& list,
                                                            const std::vector<ImagePair*>& pairs,
                                                            bool withDistortion) const;
    void report(const ProgressSpan& span, double x) const;
    void removePair(ControlPointSet& set, MatchGraph& graph, ImagePair* pair);
};

} // namespace norv::QMRegistration
