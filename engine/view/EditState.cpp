/*
 * Decides whether a document may enter a tool, carries out what entering or leaving it involves,
 * and reorders, selects and removes the panorama's images. enterMode compares the project's stage
 * with what the tool needs, invalidates later results where the tool reworks earlier ones,
 * captures the snapshot and picks the current item; entering mode 0 undoes a tool's temporary
 * state. Reordering goes through swapImages, so that currentItem follows its image. Everything
 * works on the pointers given to bind, and until then the stage and the image count read as 0.
 */
#include "engine/view/EditState.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/HotspotGuard.h"

#include <algorithm>
#include <utility>

namespace norv {

EditState::EditState()
{
    // The snapshot is given the address of this object's currentItem, which stays valid because
    // the state cannot be copied or assigned; bind passes the same address again.
    snapshot.bind(nullptr, &currentItem);
}

void EditState::bind(PanoramaBase* panorama_, ProjectState* projectState_, ProjectCamera* camera_)
{
    panorama = panorama_;
    projectState = projectState_;
    camera = camera_;
    snapshot.bind(panorama_, &currentItem);
}

// Without a project state the stage is 0, which refuses each tool that has a minimum stage.
int EditState::stage() const { return projectState ? projectState->stage : 0; }
int EditState::imageCount() const { return panorama ? int(panorama->images.size()) : 0; }
bool EditState::isMultiRow() const { return panorama && panorama->projectKind == 2; }
// Not the plain opposite of isMultiRow: both are false without a panorama. Every kind other than 2
// counts as the single-row class, kind 1 included.
bool EditState::isSingleRowClass() const { return panorama && panorama->projectKind != 2; }

void EditState::refreshOverview() { hostCallbacks->refreshOverview(); }

// Needs a panorama; the calls all come from enterMode, which has checked for one.
void EditState::clearCaches()
{
    if (panorama->hotspots) panorama->hotspots->clear();
    panorama->resultOperations.clear();
}

void EditState::outputChanged()
{
    clearCaches();
    // The caches are gone by now even when there is no project state whose flags could be set.
    if (!projectState) return;
    projectState->outputChanged = true;
    projectState->resultRendered = false;
    projectState->optionsChanged = false;
}

// The size is dropped: canvasSize is called for the layout it brings about, not for its result.
void EditState::layOutAgain()
{
    int size[2];
    panorama->canvasSize(size);
}

// Callers note the first entry's address before they change the list and pass it here. It is only
// compared, not dereferenced, so it may belong to an entry that removeSelectedImages has already
// released. An emptied list counts as a change too, and readFromImage then receives null.
void EditState::readCameraIfFirstChanged(const void* previousFirst)
{
    const ImageEntry* first = panorama->images.empty() ? nullptr : panorama->images.front();
    if (first == previousFirst || !camera) return;
    camera->readFromImage(first);
}

void EditState::leaveImageCrop()
{
    auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(panorama);
    if (!row) return;
    releaseImageList(row->images);
    // The parked list's references move back to the image list.
    row->images = std::move(row->parkedImages);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
    // before enterImageCrop can fill it again.
    row->parkedImages.clear();
    layOutAgain();
}

// Parks the image list and leaves the entry at index as the only image, then sets its starting
// crop corners. Works only below stage 2; leaveImageCrop is the counterpart that brings the list
// back.
bool EditState::enterImageCrop(int index)
{
    // Mode 9 parks the list in the single-row panorama; other kinds have nowhere to park it.
    auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(panorama);
    if (!row) return false;
    // Entering it again must not park the one cropped entry over the parked list: the index
    // then names an image of the whole list.
    if (mode == EditModeImageCrop) {
        leaveImageCrop();
        // The list is whole again, so the mode must say that no crop is active even if the checks
        // below refuse the new index.
        mode = EditModeNone;
    }
    if (stage() >= 2 || index < 0 || index >= imageCount()) return false;
    releaseImageList(row->parkedImages);
    // Each entry gains its reference for the parked list before the image list gives up its own,
    // so that no count falls to zero in between.
    for (ImageEntry* entry : row->images) {
        ++entry->refCount;
        row->parkedImages.push_back(entry);
    }
    releaseImageList(row->images);
    ImageEntry* kept = row->parkedImages[std::size_t(index)];
    // Both lists now hold this entry, hence a second reference besides the parked one.
    ++kept->refCount;
    row->images.push_back(kept);
    if (const PanoImage* image = kept->image(1)) {
        const double w = image->width(), h = image->height();
        // The crop starts 10 pixels inside the image, each axis on its own. A width of 400 gives
        // 10 to 390; a width of 20 would give 10 to 10, so an axis of 20 pixels or fewer takes its
        // full range instead, here 0 to 19.
        double x0 = 10, x1 = w - 10, y0 = 10, y1 = h - 10;
        if (!(x1 > 10)) {
            x0 = 0;
            x1 = w - 1;
        }
        if (!(y1 > 10)) {
            y0 = 0;
            y1 = h - 1;
        }
        // The corners run round the rectangle, so neighbours in the array share an edge.
        row->cropQuad[0] = {x0, y0};
        row->cropQuad[1] = {x1, y0};
        row->cropQuad[2] = {x1, y1};
        row->cropQuad[3] = {x0, y1};
    }
    row->rollOffset = 0;
    mode = EditModeImageCrop;
    currentItem = index;
    return true;
}

namespace {

// Keeps the project's stage while a tool works below it. A tool that lowers the stage and keeps
// what the project holds (the alignment panel works on the aligned images, the crop and the
// exposure on the unrendered panorama) leaves the project at the stage before it; a tool that
// drops the alignment itself (new presets) leaves nothing to hold, and a stage reached again
// ends the hold.
class StageHold
{
public:
    explicit StageHold(ProjectState* state) : state(state), before(state ? state->stage : 0) {}
    // Runs on every return from enterMode after the hold is made, refusals included, and compares
    // the stage left behind with the one at entry.
    ~StageHold()
    {
        if (!state) return;
        constexpr int lowestHeld = ProjectState::lowestHeldStage;
        // An earlier hold ends first, so that the next line starts from 0 or from a hold that is
        // still above the present stage.
        if (state->stage < lowestHeld || state->stage >= state->heldStage) state->heldStage = 0;
        // The maximum keeps the highest stage over several tools: going from 10 to 9 holds 10, and
        // going on from 9 to 8 still holds 10, as long as 8 is not below lowestHeld.
        if (state->stage < before && state->stage >= lowestHeld) state->heldStage = std::max(state->heldStage, before);
    }
    StageHold(const StageHold&) = delete;
    StageHold& operator=(const StageHold&) = delete;

private:
    ProjectState* state;
    int before;
};

} // namespace

// A tool's case tests stage and image count before it invalidates or captures anything, so a
// refusal there leaves mode, current item and snapshot alone. Image crop does its own checks in
// enterImageCrop.
bool EditState::enterMode(int newMode, int index)
{
    if (!panorama) return false;
    // Has to be made before any invalidate call, because its constructor notes the stage that may
    // be held.
    const StageHold hold(projectState);
    const int count = imageCount();
    const bool singleRowClass = isSingleRowClass();

    // The multi-row views' projection follows the render and graphics tools; this happens even
    // when entering the graphics tool is refused below.
    if (isMultiRow() && panorama->settings) {
        bool& spherical = panorama->settings->spherical;
        // This reads mode while it still names the tool being left, so it has to run before the
        // switch assigns the new one.
        if (newMode == EditModeNone && (mode == EditModeRender || mode == EditModeGraphics)) spherical = savedSpherical;
        if (newMode == EditModeRender) savedSpherical = spherical;
        if (newMode == EditModeGraphics) {
            savedSpherical = spherical;
            // The graphics tool shows the projection its overlays were made for; with no graphics
            // the flag stays as it is.
            if (panorama->graphics) spherical = panorama->graphics->shown;
        }
    }

    // No handler exists for a value outside the modes: refuse it rather than pretend.
    if (newMode < EditModeNone || newMode > EditModePostProcessing) {
        logPrintf("enterMode: no mode %d", newMode);
        return false;
    }

    // The inner maximum keeps the upper bound at 0 for an empty list, since std::clamp is
    // undefined when the upper bound lies below the lower.
    auto clampImage = [&](int i) { return std::clamp(i, 0, std::max(count - 1, 0)); };
    // Overlap i joins images i and i + 1, so the last one is count - 2. With 5 images, 4 becomes 3
    // and -1 becomes 0; with a single image the result is 0.
    auto clampOverlap = [&](int i) {
        if (i >= count - 1) i = count - 2;
        return std::max(i, 0);
    };

    // Asked before the switch, because the cases invalidate results at once; when the user
    // declines, mode, current item and snapshot are unchanged.
    if (modeClearsHotspots(newMode, stage(), count, panorama->projectKind) && !confirmHotspotClearing(*panorama))
        return false;

    switch (newMode) {
    case EditModeNone:
        // The inner switch looks at the tool being left. These steps belong to mode 0 and are not
        // repeated in the other tools' cases, so a tool with something to put back, such as the
        // parked list of image crop, is to be left through mode 0.
        switch (mode) {
        case EditModeAlign:
        case EditModeExposure:
            snapshot.clear();
            snapshot.kind = 0;
            break;
        case EditModeImageCrop: leaveImageCrop(); break;
        case EditModeDetails:
            if (singleRowClass) {
                if (singleRowSteps.endTileEditing) singleRowSteps.endTileEditing(panorama);
                currentItem = -1;
                snapshot.clear();
                snapshot.kind = 0;
            }
            break;
        case EditModeBlend:
            if (singleRowClass) {
                if (singleRowSteps.dropKeptImages) singleRowSteps.dropKeptImages(panorama);
                currentItem = -1;
                snapshot.clear();
                snapshot.kind = 0;
            }
            break;
        default: break;
        }
        mode = EditModeNone;
        return true;

    case EditModeImgSelect:
        if (stage() != 1) return false;
        mode = newMode;
        // Only the upper end is limited, so -1 for no image passes through; an empty list also
        // gives -1 at most.
        currentItem = std::min(index, count - 1);
        return true;

    case EditModeFocal:
        // The matching is dropped only when the project has got past it, from stage 12 for
        // multi-row and stage 2 for the others. An imported panorama keeps its matching.
        if (!panorama->isImportedPanorama() && stage() >= (isMultiRow() ? 12 : 2)) panorama->invalidateMatching();
        mode = newMode;
        currentItem = singleRowClass ? clampImage(index) : index;
        outputChanged();
        return true;

    case EditModeAlign:
        if (stage() < 5 || count < 1) return false;
        panorama->invalidateExposure();
        mode = newMode;
        // Captured before joinWithNextImage, so that Reset goes back to the values from before the
        // join.
        snapshot.capture(EditModeAlign);
        currentItem = singleRowClass ? clampOverlap(index) : index;
        panorama->joinWithNextImage(currentItem);
        refreshOverview();
        outputChanged();
        return true;

    case EditModeExposure:
        if (stage() < 9 || count < 1) return false;
        panorama->invalidateRenderColour();
        mode = newMode;
        snapshot.capture(EditModeExposure);
        currentItem = singleRowClass ? clampImage(index) : index;
        refreshOverview();
        clearCaches();
        return true;

    case EditModeRender:
        if (stage() < 10 || count < 1) return false;
        panorama->invalidateRenderExtent();
        mode = newMode;
        currentItem = index;
        clearCaches();
        return true;

    case EditModeHotspots:
    case EditModePostProcessing:
        if (stage() < 10) return false;
        mode = newMode;
        currentItem = index;
        return true;

    case EditModeHorizon:
        if (count == 0) return false;
        panorama->invalidateRenderColour();
        mode = newMode;
        snapshot.capture(EditModeHorizon);
        // The horizon belongs to the whole panorama, so no image is current.
        currentItem = -1;
        refreshOverview();
        outputChanged();
        return true;

    case EditModeGraphics:
        if (stage() < 10 || count < 1) return false;
        panorama->invalidateRenderExtent();
        mode = newMode;
        snapshot.capture(EditModeGraphics);
        currentItem = index;
        refreshOverview();
        clearCaches();
        return true;

    case EditModeImageCrop: return enterImageCrop(index);

    case EditModeDetails:
        if (stage() < 8 || count < 2 || panorama->projectKind == 1) return false;
        // The overlaps are blended before the capture and one is selected after it, so the
        // snapshot holds the state between the two. Blend below keeps the same order.
        if (singleRowSteps.reblendAll) singleRowSteps.reblendAll(panorama);
        mode = newMode;
        snapshot.capture(EditModeDetails);
        currentItem = singleRowClass ? clampOverlap(index) : index;
        if (singleRowSteps.selectDetailOverlap) singleRowSteps.selectDetailOverlap(panorama, currentItem);
        refreshOverview();
        clearCaches();
        return true;

    case EditModeBlend:
        if (stage() < 8 || count < 2) return false;
        if (singleRowSteps.reblend) singleRowSteps.reblend(panorama, 0);
        mode = newMode;
        snapshot.capture(EditModeBlend);
        currentItem = singleRowClass ? clampOverlap(index) : index;
        if (singleRowSteps.selectOverlap) singleRowSteps.selectOverlap(panorama, currentItem);
        refreshOverview();
        clearCaches();
        return true;

    case EditModeHdr:
        if (stage() < 9 || count < 1) return false;
        panorama->invalidateRenderColour();
        mode = newMode;
        // Nothing is captured for this tool: the old records go and only the kind is stored, so
        // restore finds nothing to write back.
        snapshot.clear();
        snapshot.kind = EditModeHdr;
        currentItem = singleRowClass ? clampImage(index) : index;
        refreshOverview();
        clearCaches();
        return true;
    default: return false;
    }
}

// The index is stored before the mode is looked at, so currentItem changes even when the mode has
// no item and the result is false. Unlike enterMode, this does not clamp it.
bool EditState::setCurrentItem(int index)
{
    if (mode == EditModeNone || !panorama) return false;
    currentItem = index;
    if (isMultiRow()) {
        if (mode != EditModeGraphics) {
            const int count = imageCount();
            // The selection follows the current item, so -1 deselects every image. The graphics
            // tool is left out because its items are not images.
            for (int i = 0; i < count; ++i) panorama->images[std::size_t(i)]->selected = i == index;
        }
        return true;
    }
    switch (mode) {
    case EditModeAlign: panorama->joinWithNextImage(index); return true;
    case EditModeExposure: return true;
    case EditModeDetails:
        if (singleRowSteps.selectDetailOverlap) singleRowSteps.selectDetailOverlap(panorama, index);
        return true;
    case EditModeBlend:
        if (singleRowSteps.selectOverlap) singleRowSteps.selectOverlap(panorama, index);
        return true;
    default: return false;
    }
}

int EditState::selectedImageCount() const
{
    if (!panorama) return 0;
    return int(std::count_if(panorama->images.begin(), panorama->images.end(),
                             [](const ImageEntry* e) { return e->selected; }));
}

void EditState::selectOnlyImage(int index)
{
    if (!panorama) return;
    for (std::size_t i = 0; i < panorama->images.size(); ++i) panorama->images[i]->selected = int(i) == index;
}

bool EditState::deselectAll()
{
    if (panorama) {
        for (ImageEntry* e : panorama->images) e->selected = false;
        if (panorama->graphics)
            for (auto& overlay : panorama->graphics->items)
                if (overlay.entry) overlay.entry->selected = false;
    }
    currentItem = -1;
    return true;
}

bool EditState::swapImages(int a, int b)
{
    const int count = imageCount();
    if (a < 0 || b < 0 || a >= count || b >= count) return false;
    std::swap(panorama->images[std::size_t(a)], panorama->images[std::size_t(b)]);
    // The current item stays with its image rather than its position, which also holds through the
    // chains of neighbour swaps in moveSelected.
    if (currentItem == a)
        currentItem = b;
    else if (currentItem == b)
        currentItem = a;
    return true;
}

// Works by neighbour swaps, which keep the order of the unselected images. With A* B C D* and
// position 2, A moves up to index 1 and position drops to 1, then D moves down to index 2, giving
// B A D C: both now stand before C.
void EditState::moveSelected(int position)
{
    const int n = selectedImageCount();
    // Also covers a missing panorama, which counts as 0 selected, so front() below has an image to
    // return.
    if (n == 0) return;
    const void* previousFirst = panorama->images.front();
    const int count = imageCount();
    for (int i = 0; i < n; ++i) {
        const int a = position + i;
        int j = -1;
        // Finds the first selected image that is not yet gathered; the gathered ones fill position
        // up to, but not including, a.
        for (int k = 0; k < count; ++k)
            if (panorama->images[std::size_t(k)]->selected && !(k >= position && k < a)) {
                j = k;
                break;
            }
        if (j < 0) break;
        if (j > a)
            for (int k = j; k > a; --k) swapImages(k, k - 1);
        else if (j < a - 1)
            for (int k = j; k < a - 1; ++k) swapImages(k, k + 1);
        // An image taken from the left closes its gap, which shifts the target and the gathered
        // images down by one.
        if (j < position) --position;
    }
    layOutAgain();
    refreshOverview();
    readCameraIfFirstChanged(previousFirst);
}

void EditState::moveSelectedLeft()
{
    if (!panorama) return;
    int first = -1;
    for (int k = 0; k < imageCount(); ++k)
        if (panorama->images[std::size_t(k)]->selected) {
            first = k;
            break;
        }
    if (first < 0) return;
    // The selection is gathered as well as moved: with 2 and 4 selected they end at 1 and 2. A
    // selection that already starts at 0 is gathered at the front.
    moveSelected(std::max(first - 1, 0));
}

bool EditState::reverseOrder(bool onlySelected)
{
    if (!panorama || stage() > 1) return false;
    const int count = imageCount();
    const void* previousFirst = count ? panorama->images.front() : nullptr;
    if (onlySelected) {
        std::vector<int> selected;
        for (int k = 0; k < count; ++k)
            if (panorama->images[std::size_t(k)]->selected) selected.push_back(k);
        if (count == 0 || selected.size() < 2) return false;
        const int m = int(selected.size());
        // Swaps the outer pairs inwards and leaves unselected images in place. With 1, 3 and 4
        // selected, 1 and 4 change places and 3, the middle one, stays.
        for (int j = 0; j < m / 2; ++j) swapImages(selected[std::size_t(j)], selected[std::size_t(m - 1 - j)]);
    } else {
        for (int i = 0; i < count / 2; ++i) swapImages(i, count - 1 - i);
    }
    readCameraIfFirstChanged(previousFirst);
    layOutAgain();
    if (projectState) projectState->modified = true;
    return true;
}

bool EditState::removeSelectedImages()
{
    if (!panorama || stage() > 1) return false;
    const void* previousFirst = panorama->images.empty() ? nullptr : panorama->images.front();
    // Goes from the end so that erasing an entry does not shift the indices still to be visited.
    for (int k = imageCount() - 1; k >= 0; --k) {
        ImageEntry* entry = panorama->images[std::size_t(k)];
        if (!entry->selected) continue;
        panorama->images.erase(panorama->images.begin() + k);
        // fetch_sub returns the count before the subtraction, so 1 means the list held the last
        // reference and the entry must be released.
        if (entry->refCount.fetch_sub(1) <= 1) releaseImageEntry(entry);
    }
    readCameraIfFirstChanged(previousFirst);
    currentItem = -1;
    if (projectState) projectState->modified = true;
    return true;
}

} // namespace norv
