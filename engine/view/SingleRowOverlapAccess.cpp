/*
 * Lets the overlap tools read and change a single-row panorama's overlaps by index. Overlap i
 * joins images i and i + 1, and the methods that take an index look it up through pairAt, where
 * null means there is nothing to work on. Nothing is cached here, so reads reflect the panorama's
 * current state, and the panorama must outlive this object. Changing tiles or a band only stores
 * values; applyTiles, reblendOverlap and reblendAll are what start blending.
 */
#include "engine/view/SingleRowOverlapAccess.h"

#include "engine/project/PanoImage.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

namespace norv {

namespace {

using singlerow::DetailTile;
using singlerow::OverlapAlign;

// With three images, 0 and 1 are the usable indices; 2 has no right-hand neighbour. The result can
// still be null for a valid index whose overlap has not been made.
OverlapAlign* pairAt(singlerow::PanoramaSingleRow& p, int i)
{
    if (i < 0 || i >= int(p.overlaps.size()) || i + 1 >= int(p.images.size())) return nullptr;
    return p.overlaps[std::size_t(i)].get();
}

} // namespace

// Counts slots, including those whose overlap is still null.
int SingleRowOverlapAccess::overlapCount() const { return int(panorama.overlaps.size()); }

std::vector<SnapshotTile> SingleRowOverlapAccess::tiles(int i) const
{
    std::vector<SnapshotTile> out;
    if (const OverlapAlign* o = pairAt(panorama, i))
        for (const DetailTile& t : o->tiles) out.push_back({t.x0, t.y0, t.x1, t.y1, t.dx, t.dy});
    return out;
}

void SingleRowOverlapAccess::setTiles(int i, const std::vector<SnapshotTile>& tiles)
{
    OverlapAlign* o = pairAt(panorama, i);
    if (!o) return;
    o->tiles.clear();
    for (const SnapshotTile& t : tiles) o->tiles.push_back({t.left, t.top, t.right, t.bottom, t.dx, t.dy});
    // A selection of tiles that no longer exist would paint outside the list.
    std::erase_if(o->selection, [&](int k) { return k < 0 || k >= int(o->tiles.size()); });
}

bool SingleRowOverlapAccess::inTileEditing(int i) const
{
    const OverlapAlign* o = pairAt(panorama, i);
    return o && o->isEditing();
}

void SingleRowOverlapAccess::repaintTiles(int i)
{
    // Painting happens only during tile editing; otherwise the call does nothing.
    OverlapAlign* o = pairAt(panorama, i);
    if (!o || !o->isEditing()) return;
    for (int t = 0; t < int(o->tiles.size()); ++t) o->paintBlock(t);
}

// Indexes the images without a range check, so callers must have got a non-null pairAt(i) first.
// The left image restores its right side and the right image its left. Both calls run before the
// results are combined, so a failure on the left does not skip the right.
bool SingleRowOverlapAccess::reloadHalves(int i)
{
    PanoImage* a = panorama.images[std::size_t(i)]->workingImage.get();
    PanoImage* b = panorama.images[std::size_t(i) + 1]->workingImage.get();
    if (!a || !b) return false;
    const bool left = a->undoTrimRight(true, panorama.colourContext.get());
    const bool right = b->undoTrimLeft(true, panorama.colourContext.get());
    return left && right;
}

void SingleRowOverlapAccess::applyTiles(int i)
{
    OverlapAlign* o = pairAt(panorama, i);
    // Refused while the tiles are being edited. If either half cannot be reloaded, no blend is
    // run.
    if (!o || o->isEditing()) return;
    panorama.images[std::size_t(i) + 1]->workingImage->placement.detailsPrepared = false;
    if (!reloadHalves(i)) return;
    o->applyAndBlend();
}

void SingleRowOverlapAccess::band(int i, int& x0, int& x1) const
{
    const OverlapAlign* o = pairAt(panorama, i);
    x0 = o ? o->blendX0 : 0;
    x1 = o ? o->blendX1 : 0;
}

void SingleRowOverlapAccess::setBand(int i, int x0, int x1)
{
    // Stores the limits as given, without ordering or clamping them.
    if (OverlapAlign* o = pairAt(panorama, i)) o->blendX0 = x0, o->blendX1 = x1;
}

bool SingleRowOverlapAccess::keepsImages(int i) const
{
    const OverlapAlign* o = pairAt(panorama, i);
    // Both copies must exist; one alone counts as none.
    return o && o->keptLeft && o->keptRight;
}

void SingleRowOverlapAccess::restorePixels(int i)
{
    if (OverlapAlign* o = pairAt(panorama, i)) o->restorePixels();
}

void SingleRowOverlapAccess::reblendOverlap(int i)
{
    OverlapAlign* o = pairAt(panorama, i);
    if (!o || !reloadHalves(i)) return;
    // The order matters: restorePixels runs while the kept halves still exist, and they are
    // dropped only afterwards, so keepsImages then reports false.
    o->applyAndKeep();
    o->restorePixels();
    o->keptLeft.reset();
    o->keptRight.reset();
}

void SingleRowOverlapAccess::reblendAll()
{
    // The re-blend reloads every image only when the first one holds no pixels.
    if (!panorama.images.empty())
        if (PanoImage* first = panorama.images[0]->workingImage.get(); first && first->hasMemory()) first->release();
    panorama.reblend(false);
}

int SingleRowOverlapAccess::overlapWidth(int i) const
{
    const OverlapAlign* o = pairAt(panorama, i);
    return o ? o->width : 0;
}

std::vector<int> SingleRowOverlapAccess::selection(int i) const
{
    const OverlapAlign* o = pairAt(panorama, i);
    return o ? o->selection : std::vector<int>{};
}

void SingleRowOverlapAccess::setSelection(int i, const std::vector<int>& tiles)
{
    OverlapAlign* o = pairAt(panorama, i);
    if (!o) return;
    o->selection.clear();
    // Indices are checked against the current tiles, so set the tiles before the selection. With
    // four tiles, {1, 7, 2} becomes {1, 2}; order and duplicates are kept.
    for (int t : tiles)
        if (t >= 0 && t < int(o->tiles.size())) o->selection.push_back(t);
}

void SingleRowOverlapAccess::paintTile(int i, int tile)
{
    OverlapAlign* o = pairAt(panorama, i);
    if (o && o->isEditing() && tile >= 0 && tile < int(o->tiles.size())) o->paintBlock(tile);
}

} // namespace norv
