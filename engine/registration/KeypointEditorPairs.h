#pragma once

#include "engine/matching/MatchGraph.h"
#include "engine/registration/RegistrationInputs.h"

#include <memory>
#include <vector>

namespace norv::QMRegistration {

// The control-point editor's record of one point.
struct ControlPointSelection
{
    std::int32_t pairIndex = 0;
    std::int32_t pointIndex = 0;
    double xA = 0, yA = 0, xB = 0, yB = 0;
    double residual = 0;
    std::int32_t selected = 0;
    std::int32_t manual = 0;
    std::int32_t imageA = 0;
    std::int32_t imageB = 0;
};

// The editor's working copy of a project's pairs and the edits it makes on it.
class KeypointEditorPairs
{
public:
    // images: the project's images (sizes, field of view, lens) for pairs the editor creates.
    KeypointEditorPairs(MatchGraph& graph, std::vector<RegistrationImage>& images);

    // Empties destination, appends a clone of every source pair, rebuilds the graph's components.
    void copyFrom(const std::vector<std::unique_ptr<ImagePair>>& source,
                  std::vector<std::unique_ptr<ImagePair>>& destination);
    // With pairIndex given: the first selected point of that pair; false when none.
    bool findSelectedPoint(ControlPointSelection& selection) const;
    // Sets the point's selected bit; setting it clears it on the pair's other points.
    void setPointSelected(const ControlPointSelection& selection);
    // A point between the selection's images at its positions; its index in its pair.
    int addPoint(const ControlPointSelection& selection, bool manual, int flags);
    // The pair of the two images in either order, or a new one.
    int findOrAddPair(int a, int b);
    // Deletes pairs without points and pairs of an image with itself; how many.
    int removeEmptyPairs();

    MatchGraph& graph;
    std::vector<RegistrationImage>& images;
    std::vector<std::unique_ptr<ImagePair>> pairs;
    bool modified = false;
};

} // namespace norv::QMRegistration
