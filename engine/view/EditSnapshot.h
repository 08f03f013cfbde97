#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace norv {

class PanoramaBase;
struct ImageEntry;
template <class Entry>
class GraphicOverlayListOf;

// One tile of a detail-aligned overlap as a snapshot keeps it: the tile rectangle and its
// displacement, in overlap pixels.
struct SnapshotTile
{
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t dx = 0, dy = 0;
};

// The values of one image or one overlap that a tool is about to change, by the snapshot's kind:
// 3 and 7 the placement and geometry, 4 the exposure, 10 the tile list, 11 the blend band.
struct SnapshotRecord
{
    std::int32_t overlap = 0;
    std::int32_t verticalShift = 0;
    double orientation[4] = {}; // yaw, pitch, roll, horizontal field of view
    double geometry[8] = {};
    double brightness = 1.0;
    double gains[3] = {1.0, 1.0, 1.0};
    std::vector<SnapshotTile> tiles;
    std::int32_t blendX0 = 0;
    std::int32_t blendX1 = 0;
};

// What a tool changes, saved when the tool is entered so that its Reset button can put it back
// while the tool stays active. Lives inside the edit state and is bound to its panorama and
// settings once; GUI thread only.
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
    int* currentItem = nullptr;
    int kind = 0;
};

} // namespace norv
