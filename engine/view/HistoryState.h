#pragma once

#include "engine/project/GeoLocation.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/ProjectFileModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norv {

class PanoDocument;
struct ImageEntry;

// The control-point pairs of a state as the file keeps them, with a fingerprint of each pair's
// values. A large project holds tens of thousands of points and every menu update describes the
// project anew: a pair whose fingerprint did not change keeps the record gathered before, and a
// state in which no pair changed shares the whole list with the state before it.
struct HistoryPairs
{
    std::vector<std::uint64_t> fingerprints;
    std::vector<ProjectPair> records;
};

// The project of an open document as its undo history keeps it: what a project file says about
// it (without the preview and the masks), the settings records by value, the geometry and colour
// of every image at any stage, and the image list itself. It holds the list's entries by their
// reference count instead of copying them, so an image taken out of the list can come back
// without loading its pixels again; masks, working images and results are never copied here.
// Made and applied on the GUI thread; shared by the steps before and after an edit.
class HistoryState
{
public:
    HistoryState() = default;
    HistoryState(const HistoryState&) = delete;
    HistoryState& operator=(const HistoryState&) = delete;
    // Lets go of the entries it holds; the last holder deletes an entry.
    ~HistoryState();

    // True when both describe the same project: the same file model, geometry and colour of every
    // image, image list and stage. Settings outside the file do not count as an edit.
    bool sameProject(const HistoryState& other) const;

    ProjectFileModel model;                   // its pairs are kept in `pairs`
    std::shared_ptr<const HistoryPairs> pairs; // null where the file keeps no pairs
    std::vector<ProjectImageGeometry> geometry; // one per list entry
    std::vector<std::optional<ProjectColourBlock>> colour;
    std::vector<ImageEntry*> entries; // held: refCount counts this state
    std::vector<GraphicOverlay> graphics; // the pictures shared, not copied
    std::vector<std::array<double, 4>> graphicCameras; // yaw, pitch, roll, hfov of each graphic
    // The hotspots as plain copies: their pictures, strips and frames are shared, so a hotspot
    // taken out comes back with its picture even when the picture's file is gone.
    std::vector<Hotspot> hotspots;
    PanoramaSettings settings;
    GeoLocation geoLocation;
    ProjectCamera camera;
    ProjectState projectState;
    const void* result = nullptr; // the result image it was taken with; only compared, never read
    // An imported panorama's picture: the turn its horizon panel gives it before "Fertig!" turns
    // the pixels (yaw, pitch, roll in degrees), the orientation its pixels were turned by, and
    // whether they show it.
    std::array<double, 3> importedTurn{};
    std::array<double, 16> importedOrientation{};
    bool importedPixelsOriented = false;
};

// The document's project as it stands; null when the document has no panorama or its project
// cannot be described (an image without its loaded image). `previous`, the state last taken of
// the same document, lends the pairs that did not change since.
std::shared_ptr<HistoryState> captureHistoryState(PanoDocument& document, const HistoryState* previous = nullptr);

// Puts `state` back into the open document in place: list order and membership, settings,
// geometry, colour, control points, placed images, crop, hotspots and graphics. No pixel is
// loaded: a result that was not made for `state` is dropped and the stage lowered to the
// aligned one, as an edit drops it; a single-row panorama whose overlaps `state` needs but that
// are no longer stitched stays at its own stage. The caller repaints the window.
void applyHistoryState(const HistoryState& state, PanoDocument& document);

// Renders the result `state` had again, where the document has none (a tool dropped it, or a
// later step did), as an opened project renders the result its file names: over the extent and
// crop the state put back, with the state's edits of the result replayed. The state then names
// the new result, and it is applied again with it. False, with the document left as
// applyHistoryState left it, when the state had no result or the render fails.
bool remakeHistoryResult(HistoryState& state, PanoDocument& document);

} // namespace norv
