/*
 * Turns mouse presses, moves and releases over the panorama strip into edits of images, horizon,
 * overlaps, blend bands and crop frame, one handler class per tool. Each event first goes through
 * an overlayTakes check, and the tool acts only if that declines it. A press chooses what is
 * grabbed, moves apply either the step since the last mouse position or the absolute position, and
 * the release clears the drag state. Geometry helpers in the shared base work in strip pixels, so
 * most tools convert the mouse position first. Areas to repaint are mostly collected in the
 * DirtyRect passed by the caller.
 */
#include "engine/view/StripToolHandlers.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditSnapshot.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norv {

using singlerow::PanoramaSingleRow;

// ---- Shared ----

PanoramaSingleRow* StripToolHandler::singleRow() const { return dynamic_cast<PanoramaSingleRow*>(panorama); }

// Counts as 0 without a panorama, so index checks fail and loops over images do not run.
int StripToolHandler::imageCount() const { return panorama ? int(panorama->images.size()) : 0; }

// Returns null for an index out of range, an empty image slot or a slot without a working image.
// The rectangle helpers turn that null into false.
PanoImage* StripToolHandler::stripImage(int index) const
{
    // The sign test must come first: a negative index cast to size_t would become a huge number.
    if (index < 0 || index >= imageCount() || !panorama->images[size_t(index)]) return nullptr;
    return panorama->images[size_t(index)]->workingImage.get();
}

// Fills r as left, top, right, bottom. The right and bottom values are position plus size and
// inside() accepts them, so an image at x 100 with width 50 is hit from 100 to 150.
bool StripToolHandler::imageRect(int index, int r[4]) const
{
    const PanoImage* im = stripImage(index);
    if (!im) return false;
    r[0] = im->placement.stripX;
    r[1] = im->placement.stripY;
    r[2] = r[0] + im->width();
    r[3] = r[1] + im->height();
    return true;
}

// The overlap begins at the right image's left edge and is as wide as that image's overlap value.
// Vertically it is the part both images cover: heights of 100 at y 0 and y 10 give 10 to 100.
// Without common rows the top lies below the bottom, and inside() rejects every point.
bool StripToolHandler::overlapRect(int pair, int r[4]) const
{
    const PanoImage* a = stripImage(pair);
    const PanoImage* b = stripImage(pair + 1);
    if (!a || !b) return false;
    r[0] = b->placement.stripX;
    r[2] = r[0] + b->placement.overlap;
    r[1] = std::max(a->placement.stripY, b->placement.stripY);
    r[3] = std::min(a->placement.stripY + a->height(), b->placement.stripY + b->height());
    return true;
}

// With withOverlaps set, a true result also means that overlaps() is not null. The Details and
// Blend tools rely on this when they dereference it without another check.
bool StripToolHandler::validPair(bool withOverlaps) const
{
    const int c = currentItem();
    if (c < 0 || c + 1 >= imageCount()) return false;
    if (!withOverlaps) return true;
    const OverlapSnapshotAccess* o = overlaps();
    return o && c < o->overlapCount();
}

OverlapSnapshotAccess* StripToolHandler::overlaps() const
{
    return document && document->editState ? document->editState->snapshot.overlapAccess() : nullptr;
}

// The current pair is skipped because callers treat a hit on it as a drag or selection, not as a
// switch. Where rectangles overlap, the lowest index wins.
int StripToolHandler::otherPairAt(int x, int y) const
{
    int r[4];
    for (int i = 0; i + 1 < imageCount(); ++i)
        if (i != currentItem() && overlapRect(i, r) && inside(r, x, y)) return i;
    return -1;
}

void StripToolHandler::switchTo(int index) const { hostCallbacks->selectImage(index, 1, 0); }
int StripToolHandler::imageX(int x) const { return view->screenToImageX(x); }
int StripToolHandler::imageY(int y) const { return view->screenToImageY(y); }

void StripToolHandler::setAnchor(int x, int y) const
{
    view->lastMouseX = x;
    view->lastMouseY = y;
}

// Writes the noAnchor marker into both coordinates, so a position from a finished drag is not left
// behind.
void StripToolHandler::resetAnchor() const { view->lastMouseX = view->lastMouseY = noAnchor; }

int StripToolHandler::tolerance() const { return gripTolerance(dpiScale, view ? view->zoomLevel : 0); }

// ---- ImgSelect ----

namespace {

void addRect(DirtyRect& dirty, const ViewRect& r) { dirty.unite(r.left, r.top, r.right, r.bottom); }

// The handler's dirty rectangles reach 2 pixels further left and right (the insert marker).
void widen(DirtyRect& dirty)
{
    if (!dirty.wanted()) return;
    dirty.left -= 2;
    dirty.right += 2;
}

// Right and bottom edges are excluded here, unlike in inside(), so two thumbnails that touch never
// both claim the same pixel.
int thumbnailAt(const std::vector<ViewRect>& rects, int x, int y)
{
    for (size_t i = 0; i < rects.size(); ++i) {
        const ViewRect& r = rects[i];
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return int(i);
    }
    return -1;
}

} // namespace

// Works on screen positions, the same coordinates the thumbnail rectangles are compared in.
// Selection flags change through mark(), the current image through windowOps, and both add to the
// dirty area.
int ImgSelectMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft || imageCount() < 1) return 0;
    EditState& edit = *document->editState;
    // -1 means that no reordering is under way; mouseMove takes it as the sign that a drag is just
    // starting.
    view->insertIndex = -1;
    view->lastMouseX = pressX = x;
    view->lastMouseY = pressY = y;
    int size[2];
    std::vector<ViewRect> rects;
    thumbnailStripLayout(size, &rects, *panorama, *view);
    const int hit = thumbnailAt(rects, x, y);
    const bool shift = modifiers & ModShift, ctrl = modifiers & ModCtrl;
    auto& images = panorama->images;
    // Must be read before setCurrentImage is called, because the old current thumbnail has to be
    // repainted as well.
    const int previous = edit.currentItem;
    bool changed = false;
    // Acts only when a flag really flips. Clicking an image that is already the sole selection
    // therefore leaves changed false and skips the action and image manager updates.
    auto mark = [&](int i, bool selected) {
        if (images[size_t(i)]->selected == selected) return;
        images[size_t(i)]->selected = selected;
        addRect(dirty, rects[size_t(i)]);
        changed = true;
    };
    if (!shift) {
        if (hit >= 0) {
            if (ctrl) {
                // The toggle comes first, and the next line reads its result: a thumbnail just
                // switched on becomes current, one just switched off leaves no current image.
                mark(hit, !images[size_t(hit)]->selected);
                windowOps->setCurrentImage(images[size_t(hit)]->selected ? hit : -1);
            } else {
                mark(hit, true);
                windowOps->setCurrentImage(hit);
            }
            // Added even if no selection flag flipped, since the current image may have changed
            // between these two thumbnails.
            addRect(dirty, rects[size_t(hit)]);
            if (previous >= 0 && previous < int(rects.size())) addRect(dirty, rects[size_t(previous)]);
        } else {
            windowOps->setCurrentImage(-1);
        }
        // A plain click keeps only the hit image. On empty space hit is -1, so the loop deselects
        // all images.
        if (!ctrl)
            for (int i = 0; i < int(images.size()); ++i)
                if (i != hit) mark(i, false);
    } else if (hit >= 0) {
        // A Shift range runs from the current image to the hit one and deselects the rest. The
        // current image stays where it is, so with image 2 current a click on 5 selects 2 to 5,
        // and a following click on 0 selects 0 to 2. If the starting image is not selected, the
        // range shrinks to the hit image.
        int h = std::max(edit.currentItem, 0);
        if (h >= int(images.size()) || !images[size_t(h)]->selected) h = hit;
        const int lo = std::min(h, hit), hi = std::max(h, hit);
        for (int i = 0; i < int(images.size()); ++i) mark(i, i >= lo && i <= hi);
    }
    // Keeps the rule that an empty selection has no current image.
    if (edit.selectedImageCount() == 0 && edit.currentItem != -1) windowOps->setCurrentImage(-1);
    if (changed) {
        hostCallbacks->updateActions();
        windowOps->syncImageManagerSelection();
    }
    widen(dirty);
    return 0;
}

// Position i means before thumbnail i, and a position equal to the count means after the last one.
// Before a thumbnail whose left edge is 200 the marker sits at 192 and the area is 190 to 195,
// which widen() later extends by 2 on both sides. A negative position, as at the start of a drag,
// adds nothing.
void ImgSelectMouseHandler::markerRect(int position, const std::vector<ViewRect>& rects, DirtyRect& dirty) const
{
    if (position < 0 || rects.empty()) return;
    const ViewRect& edge = position < int(rects.size()) ? rects[size_t(position)] : rects.back();
    const int mx = position < int(rects.size()) ? edge.left - 8 : edge.right + 2;
    dirty.unite(mx - 2, edge.top, mx + 3, edge.bottom);
}

int ImgSelectMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    setCursor(CursorArrowPlain);
    showStatus(translatedText("Mehrere Bilder durch linke Maustaste + Umschalt- oder Strg-Taste markieren"));
    EditState& edit = *document->editState;
    // pressX is set only by a left press in this handler, so a button held down from elsewhere
    // starts no reordering.
    if (!(modifiers & ModLeftHeld) || imageCount() < 1 || !edit.reorderEnabled || pressX == noAnchor) return 0;
    int size[2];
    std::vector<ViewRect> rects;
    thumbnailStripLayout(size, &rects, *panorama, *view);
    int i = -1;
    // Only x is compared, so the drag goes on when the mouse slips above or below the thumbnails.
    for (size_t k = 0; k < rects.size(); ++k)
        if (x >= rects[k].left && x < rects[k].right) i = int(k);
    if (i < 0) return 0;
    const ViewRect& r = rects[size_t(i)];
    const int width = r.right - r.left;
    // Small movements are ignored so that a click does not turn into a drag. A thumbnail 160
    // pixels wide needs at least 11 pixels. The distance is measured from the press, so coming
    // back near it leaves the marker where it was.
    if (std::abs(x - pressX) < width / 16 + 1) return 0;
    const int old = view->insertIndex;
    // The left half of a thumbnail inserts before it, the right half after it, so position runs
    // from 0 to the number of thumbnails.
    const int position = x >= r.left + width / 2 ? i + 1 : i;
    bool started = false;
    if (old == -1) {
        started = true;
        panorama->images[size_t(i)]->selected = true;
        if (edit.currentItem < 0) windowOps->setCurrentImage(i);
        addRect(dirty, r);
    }
    view->insertIndex = position;
    // Both the old and the new marker areas are needed: one to erase, one to draw.
    if (old != position) {
        markerRect(old, rects, dirty);
        markerRect(position, rects, dirty);
    }
    if (started) {
        hostCallbacks->updateActions();
        windowOps->syncImageManagerSelection();
    }
    widen(dirty);
    return 0;
}

int ImgSelectMouseHandler::mouseRelease(int, int, DirtyRect& dirty, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button != ButtonLeft) return 0;
    EditState& edit = *document->editState;
    // An insertIndex other than -1 exists only after a move passed the distance limit, so a plain
    // click never reorders.
    if (edit.reorderEnabled && view->insertIndex != -1) {
        edit.moveSelected(view->insertIndex);
        fullViewportRect(dirty);
        windowOps->refreshImageManager();
    }
    // Cleared after the move has used it, and also when reordering is disabled, so the next press
    // starts clean of marker state.
    view->insertIndex = -1;
    resetAnchor();
    pressX = pressY = noAnchor;
    return 0;
}

// ---- Horizon ----

void HorizonMouseHandler::placeHorizon(int y, DirtyRect& dirty, bool moving)
{
    int size[2];
    panorama->canvasSize(size);
    const int h = size[1];
    // The height is a divisor below, so an empty canvas has to stop here.
    if (h == 0 || !useHorizon) return;
    PanoramaSettings& s = *panorama->settings;
    // Taken before the setting changes, because the repaint must also cover the line's old place.
    const int oldScreen = view->imageToScreenY(int(s.horizon * h));
    // The horizon is stored as a fraction of the canvas height. Clamping keeps it between 0 and 1
    // when the mouse leaves the strip: row 100 of 400 gives 0.25, and any row above the strip
    // gives 0.
    const int yi = std::clamp(imageY(y), 0, h);
    s.horizon = double(yi) / h;
    // An imported panorama holds its own copy of the horizon, which has to follow the setting.
    if (PanoramaSingleRow* row = singleRow(); row && row->imported) row->importedHorizon = s.horizon;
    if (hostCallbacks->isToolWindowVisible()) {
        hostCallbacks->updateToolWindow();
    } else if (hostCallbacks->isImportDialogVisible()) {
        // The tilt limits are reset before the field of view is updated. This branch runs only if
        // the tool window is not visible, and the extra repaint call is made only during a drag.
        panorama->extent.tiltMin = panorama->extent.tiltMax = 0;
        panorama->updateFieldOfView(0, 0);
        hostCallbacks->refreshImportDialog();
        if (moving) hostCallbacks->repaintImportDialog();
    }
    const int newScreen = view->imageToScreenY(yi);
    const int p = imagePixelOnScreen(view->zoomLevel);
    const int sx = scrollValue(true);
    // Covers the strip's width, shifted by the scroll position, and the rows from the upper to the
    // lower of the two lines plus the label beneath. With lines at 120 and 100, p = 1 and a label
    // height of 11, the rows are 97 to 133.
    dirty.unite(-sx, std::min(oldScreen, newScreen) - 2 - p, view->scaleLength(size[0] + 1) - sx,
                std::max(oldScreen, newScreen) + 1 + p + labelHeight);
}

// The press alone already places the line. placeHorizon uses the absolute mouse position, so the
// anchor has no part in the result.
int HorizonMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft || !singleRow()) return 0;
    setAnchor(x, y);
    placeHorizon(y, dirty, false);
    return 0;
}

int HorizonMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    setCursor(CursorPointingHand);
    showStatus(translatedText("Markieren Sie den Horizont. Schätzen Sie die Lage, falls Gebäude oder Berge den "
                              "Horizont verdecken."));
    if (!(modifiers & ModLeftHeld) || !singleRow()) return 0;
    setAnchor(x, y);
    placeHorizon(y, dirty, true);
    return 0;
}

int HorizonMouseHandler::mouseRelease(int, int, DirtyRect&, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button == ButtonLeft) resetAnchor();
    return 0;
}

// ---- Align ----

int AlignMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft || !singleRow() || !validPair(false)) return 0;
    const int X = imageX(x), Y = imageY(y);
    setAnchor(X, Y);
    int r[4];
    // Only a press inside the current overlap starts a drag. A press in another overlap just makes
    // that pair current, and dragging it takes a new press.
    if (overlapRect(currentItem(), r) && inside(r, X, Y)) {
        dragging = true;
    } else if (const int other = otherPairAt(X, Y); other >= 0) {
        switchTo(other);
    }
    return 0;
}

int AlignMouseHandler::mouseMove(int x, int y, DirtyRect&, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    showStatus(translatedText("Mit der Maus können Sie eine Überlappung markieren und die Lage korrigieren."));
    if (!singleRow() || !validPair(false)) {
        setCursor(CursorArrow);
        return 0;
    }
    const int X = imageX(x), Y = imageY(y);
    const int pair = currentItem();
    int r[4];
    const bool onCurrent = overlapRect(pair, r) && inside(r, X, Y);
    setCursor(onCurrent || dragging ? CursorMove : otherPairAt(X, Y) >= 0 ? CursorPointingHand : CursorArrow);
    // Without a drag the anchor simply follows the mouse. Clearing the flag here also ends a drag
    // whose release did not arrive.
    if (!(modifiers & ModLeftHeld) || !dragging) {
        dragging = false;
        setAnchor(X, Y);
        return 0;
    }
    PanoImage& left = *stripImage(pair);
    PanoImage& right = *stripImage(pair + 1);
    // The differences are old minus new. Moving the mouse left from 200 to 195 gives dX = 5, and
    // the right image overlaps its neighbour by 5 pixels more. Moving down from 50 to 53 gives dY
    // = -3, which raises the vertical shift by 3.
    const int dX = view->lastMouseX - X, dY = view->lastMouseY - Y;
    right.placement.overlap += dX;
    right.placement.verticalShift -= dY;
    // The widths passed in include the trimmed margins on both sides, so trimming an image does
    // not alter the width its limits are based on.
    const OverlapLimits l = overlapLimits(
        left.width() + left.placement.trimLeft + left.placement.trimRight, left.height(),
        right.width() + right.placement.trimLeft + right.placement.trimRight, right.height(), appSettings.minOverlap,
        appSettings.maxOverlap, appSettings.maxVertOffset);
    // The step is applied first and then clamped, while the anchor moves on regardless. Movement
    // past a limit is thus lost, and turning back changes the overlap at once.
    right.placement.verticalShift = std::clamp(right.placement.verticalShift, l.minShift, l.maxShift);
    right.placement.overlap = std::clamp(right.placement.overlap, l.minOverlap, l.maxOverlap);
    int size[2];
    panorama->canvasSize(size);
    hostCallbacks->updateToolWindow();
    if (windowOps) windowOps->repaintViewport();
    setAnchor(X, Y);
    return 0;
}

int AlignMouseHandler::mouseRelease(int, int, DirtyRect&, int, int)
{
    if (overlayTakesRelease()) return 0;
    // Scroll ranges and the document title are updated once at the end, not on each move. This
    // happens for the release of any button.
    view->updateScrollRanges();
    hostCallbacks->updateDocumentTitle();
    resetAnchor();
    dragging = false;
    return 0;
}

// ---- Details ----

int DetailsMouseHandler::tileAt(int x, int y) const
{
    const OverlapSnapshotAccess* o = overlaps();
    int r[4];
    if (!o || !overlapRect(currentItem(), r)) return -1;
    const std::vector<SnapshotTile> tiles = o->tiles(currentItem());
    // Tile bounds are compared relative to the overlap's top left corner, so the strip position is
    // reduced by it. Both edges count as inside, and on a shared edge the first tile in the list
    // wins.
    const int u = x - r[0], v = y - r[1];
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].left <= u && u <= tiles[i].right && tiles[i].top <= v && v <= tiles[i].bottom) return int(i);
    return -1;
}

int DetailsMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft || !singleRow() || !validPair(true)) return 0;
    const int X = imageX(x), Y = imageY(y);
    setAnchor(X, Y);
    pressedTile = -1;
    int r[4];
    if (overlapRect(currentItem(), r) && inside(r, X, Y)) {
        dragging = true;
        OverlapSnapshotAccess& o = *overlaps();
        const int tile = tileAt(X, Y);
        if (tile >= 0) {
            // The selection must stay in ascending order for binary_search, so Ctrl inserts at the
            // lower_bound position. Ctrl only adds tiles. A plain press on a selected tile keeps
            // the whole group so it can be dragged; a press on an unselected one replaces the
            // group.
            std::vector<int> sel = o.selection(currentItem());
            const bool selected = std::binary_search(sel.begin(), sel.end(), tile);
            if (modifiers & ModCtrl) {
                if (!selected) sel.insert(std::lower_bound(sel.begin(), sel.end(), tile), tile);
            } else if (!selected) {
                sel = {tile};
            }
            o.setSelection(currentItem(), sel);
        }
        // Remembered for the release, which may still reduce the selection to this tile. It is -1
        // for a press between tiles.
        pressedTile = tile;
        fullViewportRect(dirty);
        hostCallbacks->updateToolWindow();
    } else if (const int other = otherPairAt(X, Y); other >= 0) {
        switchTo(other);
    }
    return 0;
}

int DetailsMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    showStatus(translatedText("Mit der Maus können Sie einzelne Kachelpaare anwählen und gegeneinander verschieben. "
                              "Strg-Taste für Mehrfachselektion."));
    if (!singleRow() || !validPair(true)) {
        setCursor(CursorArrow);
        return 0;
    }
    const int X = imageX(x), Y = imageY(y);
    const int pair = currentItem();
    OverlapSnapshotAccess& o = *overlaps();
    int r[4];
    // A running drag continues outside the overlap rectangle; without one, the mouse must be
    // inside.
    if (overlapRect(pair, r) && (inside(r, X, Y) || dragging)) {
        std::vector<int> sel = o.selection(pair);
        const int under = tileAt(X, Y);
        // When no drag is running, only the first selected tile is compared with the one under the
        // mouse. With nothing selected, the else branch ends the drag.
        if (!sel.empty() && (dragging || sel.front() == under)) {
            setCursor(CursorMove);
            if (modifiers & ModLeftHeld) {
                // Old minus new again: moving from 100 to 97 adds 3 to dx of each selected tile.
                const int ddx = view->lastMouseX - X, ddy = view->lastMouseY - Y;
                if (ddx != 0 || ddy != 0) moved = true;
                std::vector<SnapshotTile> tiles = o.tiles(pair);
                // The old offsets are kept because the dirty area is computed from each tile's
                // state before and after the step.
                const std::vector<SnapshotTile> before = tiles;
                for (int t : sel) {
                    // The selection may hold an index beyond the tile list. The loop below needs
                    // the same test, as it indexes both lists.
                    if (t < 0 || t >= int(tiles.size())) continue;
                    tiles[size_t(t)].dx += ddx;
                    tiles[size_t(t)].dy += ddy;
                }
                // The new offsets must be stored before paintTile, which is given only the pair
                // and the tile number.
                o.setTiles(pair, tiles);
                const PanoImage* a = stripImage(pair);
                const PanoImage* b = stripImage(pair + 1);
                for (int t : sel) {
                    if (t < 0 || t >= int(tiles.size())) continue;
                    o.paintTile(pair, t);
                    int area[4];
                    view->detailTileDirtyRect(*a, *b, o.overlapWidth(pair), area, before[size_t(t)], tiles[size_t(t)]);
                    dirty.unite(area[0], area[1], area[2], area[3]);
                }
                if (dirty.wanted()) dirty.unite(dirty.left - 1, dirty.top - 1, dirty.right + 1, dirty.bottom + 1);
                hostCallbacks->updateToolWindow();
            }
        } else {
            dragging = false;
            setCursor(CursorPointingHand);
        }
    } else {
        dragging = false;
        setCursor(otherPairAt(X, Y) >= 0 ? CursorPointingHand : CursorArrow);
    }
    // Moving the anchor on each event, hovering included, makes the next difference a single step
    // and not the distance since the press.
    setAnchor(X, Y);
    return 0;
}

int DetailsMouseHandler::mouseRelease(int, int, DirtyRect& dirty, int modifiers, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button != ButtonLeft) return 0;
    // A click without movement or Ctrl reduces the selection to the pressed tile. With {2, 5, 9}
    // selected, pressing 5 keeps all three for a possible drag, and releasing at once leaves {5}.
    if (!(modifiers & ModCtrl) && !moved && pressedTile >= 0) {
        if (OverlapSnapshotAccess* o = overlaps(); o && validPair(true)) o->setSelection(currentItem(), {pressedTile});
        pressedTile = -1;
        // Assigned, not united: one large rectangle replaces whatever was collected before.
        dirty = {-1, -1, 10001, 10001};
    }
    moved = false;
    resetAnchor();
    if (dragging) hostCallbacks->refreshOverview();
    dragging = false;
    return 0;
}

// ---- Blend ----

bool BlendMouseHandler::band(int pair, int& start, int& end, int& y0, int& y1) const
{
    const OverlapSnapshotAccess* o = overlaps();
    int r[4];
    if (!o || pair < 0 || pair >= o->overlapCount() || !overlapRect(pair, r)) return false;
    int x0 = 0, x1 = 0;
    o->band(pair, x0, x1);
    // The band is stored relative to the overlap's left edge and returned in strip pixels: an
    // overlap starting at 300 with a band from 10 to 40 gives 310 to 340.
    start = r[0] + x0;
    end = r[0] + x1;
    y0 = r[1];
    y1 = r[3];
    return true;
}

int BlendMouseHandler::otherBandAt(int x, int y) const
{
    for (int i = 0; i + 1 < imageCount(); ++i) {
        int s, e, y0, y1;
        if (i != currentItem() && band(i, s, e, y0, y1) && x >= s && x <= e && y >= y0 && y <= y1) return i;
    }
    return -1;
}

int BlendMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft || !singleRow() || !validPair(true)) return 0;
    const int X = imageX(x), Y = imageY(y);
    setAnchor(X, Y);
    int s, e, y0, y1;
    band(currentItem(), s, e, y0, y1);
    const int t = tolerance();
    const bool inRange = Y >= y0 && Y <= y1;
    const bool nearStart = inRange && std::abs(X - s) <= t, nearEnd = inRange && std::abs(X - e) <= t;
    // In a narrow band both edges can be within reach. Right of the start the end is taken,
    // otherwise the start. With edges at 100 and 104 and a tolerance of 5, a press at 103 grabs
    // the end and one at 99 the start, so the band can always be pulled wider.
    if (nearStart && nearEnd) {
        (s < X ? draggingEnd : draggingStart) = true;
    } else if (nearStart || nearEnd) {
        (nearStart ? draggingStart : draggingEnd) = true;
    } else if (const int other = otherBandAt(X, Y); other >= 0) {
        switchTo(other);
    }
    return 0;
}

int BlendMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    showStatus(translatedText("Ziehen Sie mit der Maus an den Rändern der Überlappungen, um den Überblendbereich zu "
                              "ändern."));
    if (!singleRow() || !validPair(true)) {
        setCursor(CursorArrow);
        return 0;
    }
    const int X = imageX(x), Y = imageY(y);
    const int pair = currentItem();
    int s, e, y0, y1;
    band(pair, s, e, y0, y1);
    const int t = tolerance();
    const bool inRange = Y >= y0 && Y <= y1;
    const bool nearEdge = inRange && (std::abs(X - s) <= t || std::abs(X - e) <= t);
    setCursor(nearEdge || draggingStart || draggingEnd ? CursorSizeHorizontal
              : otherBandAt(X, Y) >= 0                 ? CursorPointingHand
                                                       : CursorArrow);
    if (!(modifiers & ModLeftHeld) || !(draggingStart || draggingEnd)) {
        draggingStart = draggingEnd = false;
        setAnchor(X, Y);
        return 0;
    }
    OverlapSnapshotAccess& o = *overlaps();
    int x0 = 0, x1 = 0;
    o.band(pair, x0, x1);
    // Recovers the overlap's left edge, since s is x0 shifted by it. Mouse positions minus origin
    // are in the band's own coordinates.
    const int origin = s - x0;
    int oldEdge, newEdge;
    if (draggingStart) {
        oldEdge = x0;
        x0 = std::max(X - origin, 0);
        // Keeps the start at least one pixel before the end: with x1 = 40 it stops at 39. The
        // other branch likewise holds the end at x0 + 1 or more, after limiting it to the
        // overlap's width.
        if (x0 >= x1) x0 = std::max(x1 - 1, 0);
        newEdge = x0;
    } else {
        oldEdge = x1;
        x1 = std::min(X - origin, o.overlapWidth(pair));
        if (x1 <= x0) x1 = x0 + 1;
        newEdge = x1;
    }
    o.setBand(pair, x0, x1);
    // Moves change only the band's limits; this flag makes the release restore the pixels once for
    // the whole drag.
    changed = true;
    hostCallbacks->updateToolWindow();
    // Only the strip between the old and new edge needs repainting, with a margin of one image
    // pixel and one screen pixel. For origin 300 and an edge going from 40 to 35, that is image
    // columns 334 to 341 before the screen margin.
    const int l = view->imageToScreenX(origin + std::min(oldEdge, newEdge) - 1) - 1;
    const int r = view->imageToScreenX(origin + std::max(oldEdge, newEdge) + 1) + 1;
    dirty.unite(l, view->imageToScreenY(y0), r, view->imageToScreenY(y1));
    setAnchor(X, Y);
    return 0;
}

int BlendMouseHandler::mouseRelease(int, int, DirtyRect& dirty, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button != ButtonLeft) return 0;
    resetAnchor();
    if (changed && validPair(true)) {
        if (windowOps) windowOps->setWaitCursor(true);
        // validPair(true) above guarantees the pointer. The dirty area then takes in the full
        // overlap, not just the part an edge passed over.
        overlaps()->restorePixels(currentItem());
        if (windowOps) windowOps->setWaitCursor(false);
        hostCallbacks->refreshOverview();
        int r[4];
        overlapRect(currentItem(), r);
        dirty.unite(view->imageToScreenX(r[0]) - 1, view->imageToScreenY(r[1]), view->imageToScreenX(r[2]) + 1,
                    view->imageToScreenY(r[3]));
    }
    draggingStart = draggingEnd = changed = false;
    return 0;
}

// ---- Bright ----

int BrightMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (button != ButtonLeft) return 0;
    const int X = imageX(x), Y = imageY(y);
    setAnchor(X, Y);
    const int c = currentItem();
    if (c < 0 || c >= imageCount()) return 0;
    int r[4];
    // Tested before the other images, so a press where two images overlap keeps the current one.
    if (imageRect(c, r) && inside(r, X, Y)) return 0;
    // The lowest index wins where several images lie under the mouse, and the break keeps it to
    // one switch.
    for (int i = 0; i < imageCount(); ++i)
        if (imageRect(i, r) && inside(r, X, Y)) {
            switchTo(i);
            break;
        }
    return 0;
}

int BrightMouseHandler::mouseMove(int x, int y, DirtyRect&, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    showStatus(translatedText("Sie können mit der Maus einzelne Bilder markieren und im Einstellfenster deren "
                              "Helligkeit korrigieren."));
    const int c = currentItem();
    int cursor = CursorArrow;
    if (c >= 0 && c < imageCount()) {
        const int X = imageX(x), Y = imageY(y);
        int r[4];
        for (int i = 0; i < imageCount(); ++i)
            if (imageRect(i, r) && inside(r, X, Y)) cursor = CursorPointingHand;
    }
    setCursor(cursor);
    return 0;
}

int BrightMouseHandler::mouseRelease(int, int, DirtyRect&, int, int)
{
    overlayTakesRelease();
    return 0;
}

// ---- Crop ----

bool CropMouseHandler::wrapMode() const
{
    const PanoramaSingleRow* row = singleRow();
    return row && panorama->settings->fullCircle && !row->imported;
}

namespace {

// Near-edge tests of a crop frame for (X, Y) with tolerance t; s is the top edge's slope.
struct EdgeTest
{
    // Held by reference, so the quad must outlive the test object and later changes to it are
    // seen, while s keeps its value from construction.
    const singlerow::Quad& q;
    double s;
    explicit EdgeTest(const singlerow::Quad& quad) : q(quad)
    {
        // A top edge without horizontal extent gets a divisor of 1 in place of 0.
        const double dx = q[1].x == q[0].x ? 1.0 : q[1].x - q[0].x;
        s = (q[1].y - q[0].y) / dx;
    }
    // X may lie up to t beyond either corner, and Y may be up to t away from the edge line at that
    // X. For corners (0, 0) and (100, 10) the slope is 0.1, so at X = 50 the line is at 5 and t =
    // 3 accepts Y from 2 to 8.
    bool top(double X, double Y, double t) const
    {
        return q[0].x <= X + t && X - t <= q[1].x && std::fabs(Y - (q[0].y + (X - q[0].x) * s)) <= t;
    }
    bool bottom(double X, double Y, double t) const
    {
        return q[3].x <= X + t && X - t <= q[2].x && std::fabs(Y - (q[3].y + (X - q[3].x) * s)) <= t;
    }
    // The sides are taken as perpendicular to the top edge, hence the minus sign: with slope 0.1,
    // the left side lies 5 pixels further left 50 rows below its corner.
    bool left(double X, double Y, double t) const
    {
        return q[0].y <= Y + t && Y - t <= q[3].y && std::fabs(X - (q[0].x - (Y - q[0].y) * s)) <= t;
    }
    bool right(double X, double Y, double t) const
    {
        return q[1].y <= Y + t && Y - t <= q[2].y && std::fabs(X - (q[1].x - (Y - q[1].y) * s)) <= t;
    }
};

} // namespace

CropMouseHandler::Near CropMouseHandler::nearEdges(int X, int Y) const
{
    Near n;
    const PanoramaSingleRow* row = singleRow();
    if (!row) return n;
    const double t = tolerance();
    const EdgeTest e(row->cropQuad);
    n.top = e.top(X, Y, t);
    n.bottom = e.bottom(X, Y, t);
    n.left = e.left(X, Y, t);
    n.right = e.right(X, Y, t);
    if (wrapMode()) {
        // The roll line is the frame's left side moved by rollOffset. It is computed on a copy
        // because moveCropEdge changes the quad it is given.
        singlerow::Quad shifted;
        std::copy(std::begin(row->cropQuad), std::end(row->cropQuad), std::begin(shifted));
        singlerow::moveCropEdge(row->rollOffset, 0, shifted);
        n.roll = EdgeTest(shifted).left(X, Y, t);
    }
    return n;
}

void CropMouseHandler::showHint() const
{
    showStatus(translatedText(wrapMode() ? "Sie können an den Kanten die Größe des auszuschneidenden Bereichs ändern "
                                           "bzw. die Mitte verschieben."
                                         : "Sie können an den Kanten die Größe des auszuschneidenden Bereichs ändern "
                                           "und ihn an den Ecken drehen."));
}

int CropMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    PanoramaSingleRow* row = singleRow();
    if (button != ButtonLeft || !row) return 0;
    const int X = imageX(x), Y = imageY(y);
    const Near n = nearEdges(X, Y);
    const bool wrap = wrapMode();
    // Corners are tested before edges because a point at a corner is near both. In wrap mode they
    // are left out, so no rotation can start. On a tie the left side or roll line goes before the
    // right side.
    if (!wrap && n.top && n.left) grip = 5;
    else if (!wrap && n.top && n.right) grip = 7;
    else if (!wrap && n.bottom && n.left) grip = 6;
    else if (!wrap && n.bottom && n.right) grip = 8;
    else if (n.top) grip = 1;
    else if (n.bottom) grip = 3;
    else if (n.left || n.roll) grip = 4;
    else if (n.right) grip = 2;
    else grip = 0;
    // Grabbing a side of the frame away from the roll line sets the offset back to 0; grabbing the
    // roll line keeps it.
    if (wrap && ((n.left && !n.roll) || (n.right && grip == 2))) {
        row->rollOffset = 0;
        fullViewportRect(dirty);
    }
    if (grip >= 5) setCursor(CursorRotate);
    else if (grip == 1 || grip == 3) setCursor(CursorSizeVertical);
    else if (grip == 2 || grip == 4) setCursor(CursorSizeHorizontal);
    setAnchor(X, Y);
    return 0;
}

int CropMouseHandler::mouseMove(int x, int y, DirtyRect& dirty, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    PanoramaSingleRow* row = singleRow();
    if (!row) return 0;
    showHint();
    const int X = imageX(x), Y = imageY(y);
    const bool wrap = wrapMode();
    if (!(modifiers & ModLeftHeld)) {
        const Near n = nearEdges(X, Y);
        const bool corner = !wrap && (n.top || n.bottom) && (n.left || n.right);
        setCursor(corner                      ? CursorRotate
                  : n.top || n.bottom         ? CursorSizeVertical
                  : n.left || n.right || n.roll ? CursorSizeHorizontal
                                              : CursorArrow);
        // Clearing the grip while no button is held means a drag needs a press in this handler
        // first.
        grip = 0;
        return 0;
    }
    if (grip == 0) return 0;
    singlerow::Quad& q = row->cropQuad;
    const double dX = X - view->lastMouseX, dY = Y - view->lastMouseY;
    bool edgeMoved = true;
    int g = grip;
    // In wrap mode the right side moves the roll line too. Only the local copy changes, so grip
    // still tells which side was pressed.
    if (g == 2 && wrap) g = 4;
    switch (g) {
    case 1:
        // moveCropEdge numbers the edges 0 left, 1 right, 2 top, 3 bottom, unlike grip. Its return
        // value, 2 here and 1 for the sides, tells when the drag has to go on with the opposite
        // edge.
        if (singlerow::moveCropEdge(dY, 2, q) == 2) grip = 3;
        break;
    case 3:
        if (singlerow::moveCropEdge(dY, 3, q) == 2) grip = 1;
        break;
    case 2:
        if (singlerow::moveCropEdge(dX, 1, q) == 1) grip = 4;
        break;
    case 4:
        if (wrap) {
            const EdgeTest e(q);
            // The offset is the mouse's horizontal distance from the left side at its own height,
            // held between 0 and the top edge's length. It is absolute: with the side at 20, a
            // mouse at 120 gives 100 wherever the drag began.
            const double leftX = q[0].x - (Y - q[0].y) * e.s;
            const double topLength = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
            row->rollOffset = int(std::clamp(X - leftX, 0.0, topLength));
        } else if (singlerow::moveCropEdge(dX, 0, q) == 1) {
            grip = 2;
        }
        break;
    default:
        // Grips 5 to 8 are passed as 4 to 7, along with the absolute mouse position. The cleared
        // flag below skips the tool window update.
        row->rotateCropQuad(grip - 1, X, Y);
        edgeMoved = false;
        break;
    }
    // A side of an imported panorama's frame changes its pan range: the horizon and the range
    // follow from the frame's size and the tilt range.
    if ((g == 2 || g == 4) && !wrap && row->imported) {
        PanoExtent e{0, 0, panorama->extent.tiltMin, panorama->extent.tiltMax};
        // Side lengths are measured along the edges, because a turned frame's width and height are
        // not plain x and y differences. Of the result only the pan limits are copied back.
        const double top = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
        const double left = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y);
        e.horizonPosition(panorama->settings->horizon, top, left, panorama->settings->spherical ? 4 : 2);
        panorama->extent.panMin = e.panMin;
        panorama->extent.panMax = e.panMax;
    }
    if (edgeMoved && hostCallbacks->isToolWindowVisible()) hostCallbacks->updateToolWindow();
    fullViewportRect(dirty);
    setAnchor(X, Y);
    return 0;
}

int CropMouseHandler::mouseRelease(int, int, DirtyRect&, int, int button)
{
    if (overlayTakesRelease()) return 0;
    if (button != ButtonLeft) return 0;
    resetAnchor();
    grip = 0;
    return 0;
}

} // namespace norv
