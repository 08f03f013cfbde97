#pragma once

#include "engine/project/PanoramaBase.h"

#include <array>
#include <memory>
#include <vector>

namespace norv {

struct PanoramaSettings;

// One detail tile of an overlap as the snapshot keeps it: its rectangle (x0, y0, x1, y1) and its
// displacement (dx, dy), relative to the overlap's origin.
struct SnapshotTile
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, dx = 0, dy = 0;
    bool operator==(const SnapshotTile&) const = default;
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
};

// The values a tool is about to change, taken when the tool is entered, so that the tool's Reset
// can put them back while the tool stays active. Bound at construction to the panorama, its
// settings and the edit state's current item; capture, restore and clear need only the kind.
// Records match images and overlaps by position: the lists keep their length and order while
// the tool is active. GUI thread only.
class EditSnapshot
{
public:
    // Per image (Align, Horizon, Exposure) or per overlap (Details, Blend).
    struct Record
    {
        std::int32_t overlap = 0;
        std::int32_t verticalShift = 0;
        std::array<double, 12> geometry{}; // yaw, pitch, roll, hfov and the eight values after them
        bool hasCorrection = false;
        double brightness = 1.0;
        std::array<double, 3> gains{1.0, 1.0, 1.0};
        std::vector<SnapshotTile> tiles;
        int bandStart = 0;
        int bandEnd = 0;
    };

    EditSnapshot(PanoramaBase* panorama, PanoramaSettings* settings, const int* currentItem);
    EditSnapshot(const EditSnapshot&) = delete;
    EditSnapshot& operator=(const EditSnapshot&) = delete;
    ~EditSnapshot();

    // Clears, then saves the values of `kind` (3 Align, 4 Exposure, 7 Horizon, 8 Graphics,
    // 10 Details, 11 Blend) and stores the kind; any other kind is only stored.
    void capture(int kind);
    // Writes the saved values of the stored kind back; kinds without records change nothing.
    void restore();
    // Deletes every record and the graphics copy; the kind stays.
    void clear();

    // The overlaps of a single-row panorama; null (the default) for other panoramas, and then
    // the Details and Blend kinds save and restore nothing of them.
    void setOverlapAccess(OverlapSnapshotAccess* access) { overlaps = access; }

    int kind = 0;
    std::vector<Record> records;
    std::unique_ptr<GraphicOverlayList> graphics;
    double savedExposure[3] = {0.0, 100.0, 1.0};
    bool savedAutoFlags[2] = {false, false};
    bool savedAdaptiveFlag = false;
    double savedWhiteBalance[3] = {1.0, 1.0, 1.0};

private:
    void captureImages(bool withPlacement, bool withColour);
    void restoreImages(bool withPlacement);
    void restoreExposure();
    void restoreDetails();
    void restoreBlend();

    PanoramaBase* panorama;
    PanoramaSettings* settings;
    const int* currentItem;
    OverlapSnapshotAccess* overlaps = nullptr;
};

} // namespace norv
