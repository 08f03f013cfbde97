#pragma once

#include "engine/view/EditSnapshot.h"

namespace norv {

namespace singlerow {
class PanoramaSingleRow;
}

// The Details and Blend tools' view of a single-row panorama's overlaps: tiles, bands, the
// selection and the re-blends go straight to the panorama's OverlapAlign objects, the halves
// come back from the images' warp caches. Indices outside the panorama's overlaps (or an
// overlap not made yet) read as empty and change nothing. GUI thread only.
class SingleRowOverlapAccess : public OverlapSnapshotAccess
{
public:
    explicit SingleRowOverlapAccess(singlerow::PanoramaSingleRow& panorama) : panorama(panorama) {}

    int overlapCount() const override;
    std::vector<SnapshotTile> tiles(int overlap) const override;
    void setTiles(int overlap, const std::vector<SnapshotTile>& tiles) override;
    bool inTileEditing(int overlap) const override;
    void repaintTiles(int overlap) override;
    void applyTiles(int overlap) override;
    void band(int overlap, int& x0, int& x1) const override;
    void setBand(int overlap, int x0, int x1) override;
    bool keepsImages(int overlap) const override;
    void restorePixels(int overlap) override;
    void reblendOverlap(int overlap) override;
    void reblendAll() override;
    int overlapWidth(int overlap) const override;
    std::vector<int> selection(int overlap) const override;
    void setSelection(int overlap, const std::vector<int>& tiles) override;
    void paintTile(int overlap, int tile) override;

private:
    // Both halves of the overlap back from the warp caches (trims kept); false without them.
    bool reloadHalves(int overlap);

    singlerow::PanoramaSingleRow& panorama;
};

} // namespace norv
