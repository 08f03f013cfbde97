#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/BitMask.h"
#include "engine/photometric/SingleRowExposure.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norv {
class PanoImage;
}

namespace norv::singlerow {

// One tile of an overlap: its rectangle in overlap coordinates (x1, y1 exclusive) and the offset
// d between the images there: A's content at overlap position q is B's at q - d.
struct DetailTile
{
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int32_t dx = 0, dy = 0;
    bool operator==(const DetailTile&) const = default;
};

// The tile sizes of the detail alignment: the smallest tile side (8..32) and the number of
// halvings (2..8).
struct DetailSettings
{
    int minTile = 16;
    int levels = 6;
    // Both clamped into their ranges.
    static DetailSettings clamped(int minTile, int levels);
};

// The detail alignment of one pair of neighbouring images A (image `index`) and B (index + 1)
// of the strip: the overlap is cut into tiles by recursive halving, each tile's offset between
// the images is searched coarse to fine, the offsets become a smooth displacement field shared
// between the images (A keeps its left edge, B its right edge) through which both overlap
// regions are resampled, and the blend band fades A's colours into B's.
//
// Overlap coordinates: column x is B's column x and A's column A.width - W + x; row y is A's row
// y + max(s, 0) and B's row y + max(-s, 0), s being B's vertical shift.
class OverlapAlign
{
public:
    OverlapAlign(PanoImage* a, PanoImage* b, bool antiGhost, int index, int overlapCount);
    virtual ~OverlapAlign() = default;

    // Records B's overlap and vertical shift, recomputes W, H and both overlap histograms; the
    // band becomes the whole overlap. The tiles stay.
    void reset();
    // Computes the tiles; clears B's detailsPrepared. Always true.
    bool buildTiles(bool progress);
    // buildTiles(false) for every pair at once, the searches of all their tiles on the pool.
    static void buildTilesTogether(const std::vector<OverlapAlign*>& pairs);
    // Adds every tile's offset as a tent over twice the tile into `field` (W x H pairs of x, y),
    // with the left image's share (x / W) or the right image's (1 - x / W, negated).
    void buildDisplacement(std::vector<float>& field, bool forLeft) const;
    // Resamples the image's overlap region through the field and writes it back.
    bool resampleSide(PanoImage& image, const std::vector<float>& field, bool isLeft) const;
    // Both overlap regions resampled by the tile offsets (nothing when B is detailsPrepared or
    // no tile moved anything).
    bool applyOffsets();
    // Counts the levels of both images' part of the overlap (before the blend mixes them), for
    // the exposure matching; false when the images do not overlap.
    bool measureOverlap();
    // Blends the blend band (columns blendX0..blendX1 of the overlap) by frequency along a
    // searched seam (around what differs between the images with antiGhost), writing the blended
    // colour into both images wherever both hold a pixel; the seam goes to seamMask. False when
    // the images' pixel types differ, one has no pixels or the band lies outside the overlap.
    bool blendOverlap();
    // The blend band in the left and in the right image, as blendOverlap reads and writes them;
    // false when it would blend nothing.
    bool blendBands(IntRect& leftBand, IntRect& rightBand) const;
    // Resamples both sides and blends the band, unless B is detailsPrepared; then B is.
    bool applyAndBlend();
    // Resamples both sides and keeps the two resampled overlap images for the blend tool.
    bool applyAndKeep();
    // Puts the kept overlap images back into A and B and blends the band; false without them.
    bool restorePixels();

    // Tile editing of the details tool. begin: tiles built when there are none, the first
    // selected, B's overlap columns saved, every tile painted, A's overlap faded (reversibly:
    // the transparency's high nibble flipped). end: B's columns back, the fade undone, then
    // applyAndBlend.
    bool beginTileEditing();
    bool endTileEditing();
    bool isEditing() const { return savedRight != nullptr; }
    // Paints a preview of tile `tileIndex` into B at the tile's place: the mean (or with the
    // difference view the difference) of A and B shifted by their shares of the tile's offset.
    // Only pixels of the overlap are written.
    void paintBlock(int tileIndex);
    // A tile index >= 0 becomes the whole selection; a negative one changes nothing.
    void selectTile(int tileIndex);
    bool isTileSelected(int tileIndex) const;

    static inline bool differenceView = false;
    static inline std::uint32_t workingAreaColour = 0x808080; // B, G, R bytes

    // The mean difference of A's window (columns [x0, x1), rows [y0, y1) of copy a) against
    // b's window moved by (sx, sy), over pairs of non-empty pixels; 1,000,000 and count 0 when
    // no pair counts. Brightened: the levels pass the brightening table first.
    static double windowDifference(const PanoImage& a, const PanoImage& b, int x0, int y0, int x1, int y1, int sx,
                                   int sy, int& count, bool brightened);
    // The mean difference of a against b moved by (j, i); 765 when fewer than an eighth of the
    // positions compare.
    static double tileDifference(const PanoImage& a, const PanoImage& b, int j, int i);

    static inline DetailSettings detail;

    std::vector<DetailTile> tiles;
    std::vector<DetailTile> startTiles;
    std::vector<int> selection;
    std::unique_ptr<PanoImage> savedRight;
    std::unique_ptr<PanoImage> keptLeft, keptRight;
    // The seam of the last blend over the band (a set bit shows A), band-sized; null before.
    std::unique_ptr<BitMask> seamMask;
    PanoImage* left;
    PanoImage* right;
    OverlapHistograms histograms; // valid when measured is set
    bool measured = false;
    std::int32_t width = 0, height = 0;
    std::int32_t resetOverlap = 0;
    std::int32_t resetShift = 0;
    std::int32_t blendX0 = 0; // the blend band in overlap columns, [blendX0, blendX1)
    std::int32_t blendX1 = 0;
    std::int32_t tilesDone = 0, expectedTiles = 0;
    bool antiGhost;
    int index, overlapCount;

private:
    enum class Split { None, LeftRight, TopBottom };
    // Clears the tiles and sets up the walk; false when there is no tile tree to search (then
    // the tiles are final).
    bool beginTileWalk(bool progress);
    // The halves of a tile that is split at `depth`, or None for a leaf.
    Split splitTile(const DetailTile& tile, int depth, DetailTile& first, DetailTile& second) const;
    void subdivide(const DetailTile& tile, int factor, int depth);
    void searchTile(DetailTile tile, int depth, Split split);
    // Moves the tile by the offset searched for it; returns the reduction factor it was searched at.
    int searchStep(DetailTile& tile, int depth, Split split) const;
    // count: advance (and report) the progress of the walk.
    void refineTile(DetailTile& tile, int factor, bool count);
    // The reduced, embossed copies of the tile's regions in A and B, grown by (mx, my) and
    // moved by each image's share of the tile's offset.
    // Both sides resampled into new W x H images (not written back); false when a side cannot
    // be.
    bool resampleBoth(std::unique_ptr<PanoImage>& a, std::unique_ptr<PanoImage>& b) const;
    void resampleInto(const PanoImage& image, const std::vector<float>& field, bool isLeft, PanoImage& target) const;
    void writeBack(const PanoImage& target, PanoImage& image, bool isLeft) const;
    // Flips the high nibble of A's overlap transparencies (its own inverse).
    void fadeLeft();
    bool reducedPair(const DetailTile& tile, int mx, int my, int factor, std::unique_ptr<PanoImage>& a,
                     std::unique_ptr<PanoImage>& b) const;
    int brightness = 0;
    bool reportProgress = false;
};

// The weight of the left image at column k of a band of `width` columns: 1 at the left edge,
// 0 at the right edge, a smooth quadratic step between (two half parabolas meeting in the
// middle), so the fade has no kink at either end.
double bandWeight(int k, int width);

} // namespace norv::singlerow
