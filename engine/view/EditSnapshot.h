#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace norv {

class PanoramaBase;
struct ImageEntry;
struct PanoramaSettings;
template <class Entry>
class GraphicOverlayListOf;

// One tile of a detail-aligned overlap as a snapshot keeps it: the tile rectangle and its
// displacement, in overlap pixels.
struct SnapshotTile
{
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t dx = 0, dy = 0;
    bool operator==(const SnapshotTile&) const = default;
};

// The values of one image or one overlap that a tool is about to change, by the snapshot's kind:
// 3 and 7 the placement and geometry, 4 the exposure, 10 the tile list, 11 the blend band.
struct SnapshotRecord
{
    std::int32_t overlap = 0;
    std::int32_t verticalShift = 0;
    double orientation[4] = {}; // yaw, pitch, roll, horizontal field of view
    double geometry[8] = {};
    bool hasCorrection = false; // kind 4: the image had a colour correction
    double brightness = 1.0;
    double gains[3] = {1.0, 1.0, 1.0};
    double referenceGains[3] = {1.0, 1.0, 1.0}; // the image's own white balance
    std::vector<SnapshotTile> tiles;
    std::int32_t blendX0 = 0;
    std::int32_t blendX1 = 0;
};

// What the Details and Blend snapshots read and do through the overlaps of a single-row
// panorama. The overlap objects carry the detail alignment; this seam lets the snapshot restore
// them without knowing how they align or blend. Index i is the overlap of images i and i + 1.
class OverlapSnapshotAccess
{
public:
    virtual ~OverlapSnapshotAccess() = default;

    virtual int overlapCount() const = 0;

    virtual std::vector<SnapshotTile> tiles(int overlap) const = 0;
    virtual void setTiles(int overlap, const std::vector<SnapshotTile>& tiles) = 0;
    // True while the overlap is in tile editing (it holds the saved right-image columns).
    virtual bool inTileEditing(int overlap) const = 0;
    // Paints every tile of an overlap in tile editing again.
    virtual void repaintTiles(int overlap) = 0;
    // Applies the overlap's tile list again: clears the right image's prepared flag, brings both
    // halves back from their caches with the trims kept, applies the displacements and blends.
    virtual void applyTiles(int overlap) = 0;

    virtual void band(int overlap, int& x0, int& x1) const = 0;
    virtual void setBand(int overlap, int x0, int x1) = 0;
    // True while the overlap keeps copies of both overlap images (the selected overlap).
    virtual bool keepsImages(int overlap) const = 0;
    // Blends an overlap that keeps its images again with its current band.
    virtual void restorePixels(int overlap) = 0;
    // Blends an overlap that keeps no images again with its current band: brings both halves
    // back, keeps them, blends, and frees the kept copies.
    virtual void reblendOverlap(int overlap) = 0;
    // Drops the first image's pixels when it holds any and blends every overlap again.
    virtual void reblendAll() = 0;

    // What the Details and Blend tools edit besides: the overlap's width, its tile selection
    // (ascending tile indices) and the preview of one tile painted into the right image.
    virtual int overlapWidth(int overlap) const = 0;
    virtual std::vector<int> selection(int overlap) const = 0;
    virtual void setSelection(int overlap, const std::vector<int>& tiles) = 0;
    virtual void paintTile(int overlap, int tile) = 0;
};

// What a tool changes, saved when the tool is entered so that its Reset button can put it back
// while the tool stays active. Lives inside the edit state and is bound to its panorama and
// settings once; records match images and overlaps by position, so the lists keep their length
// and order while the tool is active. GUI thread only.
class EditSnapshot
{
public:
    EditSnapshot() = default;
    EditSnapshot(const EditSnapshot&) = delete;
    EditSnapshot& operator=(const EditSnapshot&) = delete;
    ~EditSnapshot();

    // Binds the snapshot to the panorama (its image list, overlaps, settings) and to the edit
    // state's current item. panorama may be null (nothing is captured then).
    void bind(PanoramaBase* panorama, int* currentItem);
    // The overlaps of a single-row panorama; null (the default) for other panoramas, and then
    // the Details and Blend kinds save and restore nothing of them.
    void setOverlapAccess(OverlapSnapshotAccess* access) { overlaps = access; }
    OverlapSnapshotAccess* overlapAccess() const { return overlaps; }

    // Clears, takes the values of that kind (3, 4, 7, 8, 10, 11) and stores the kind; any other
    // kind only stores the kind.
    void capture(int kind);
    // Writes the saved values of the stored kind back; kinds without records do nothing.
    void restore();
    // Deletes every record and the graphics copy; the kind stays.
    void clear();

    std::vector<std::unique_ptr<SnapshotRecord>> records;
    PanoramaBase* panorama = nullptr;
    std::unique_ptr<GraphicOverlayListOf<ImageEntry>> graphics;
    double savedExposure[3] = {0.0, 100.0, 1.0};
    bool savedAutoFlags[2] = {};
    bool savedAdaptiveFlag = false;
    double savedWhiteBalance[3] = {1.0, 1.0, 1.0};
    double savedMatchingStrength = 1.0;
    bool savedWhiteBalanceAuto = false;
    int* currentItem = nullptr;
    int kind = 0;

private:
    PanoramaSettings* settings() const;
    void captureImages(bool withPlacement, bool withColour);
    void restoreImages(bool withPlacement);
    void restoreExposure();
    void restoreDetails();
    void restoreBlend();

    OverlapSnapshotAccess* overlaps = nullptr;
};

} // namespace norv
