#pragma once

#include "engine/view/EditSnapshot.h"

#include <cstdint>

namespace norv {

class PanoramaBase;
struct ProjectCamera;
struct ProjectState;

// The tool a document is in. Values are stored and compared as ints.
enum EditMode : int
{
    EditModeNone = 0,
    EditModeImgSelect = 1,
    EditModeFocal = 2,
    EditModeAlign = 3,
    EditModeExposure = 4,
    EditModeRender = 5,
    EditModeHotspots = 6,
    EditModeHorizon = 7,
    EditModeGraphics = 8,
    EditModeImageCrop = 9,
    EditModeDetails = 10,
    EditModeBlend = 11,
    EditModeHdr = 12,
    EditModePostProcessing = 13,
};

// The single-row pipeline steps that entering and leaving the Details and Blend tools start. The
// single-row panorama installs them; an empty slot is skipped.
struct SingleRowToolSteps
{
    void (*reblendAll)(PanoramaBase* panorama) = nullptr;
    void (*reblend)(PanoramaBase* panorama, int argument) = nullptr;
    void (*selectDetailOverlap)(PanoramaBase* panorama, int index) = nullptr;
    void (*selectOverlap)(PanoramaBase* panorama, int index) = nullptr;
    // Ends the tile editing of every overlap that is in it (leaving Details).
    void (*endTileEditing)(PanoramaBase* panorama) = nullptr;
    // Deletes the kept overlap images of every overlap (leaving Blend).
    void (*dropKeptImages)(PanoramaBase* panorama) = nullptr;
};

// The engine side of a document's tool choice: the active mode with its current item (an image,
// an overlap or none) and the snapshot that the tool's Reset restores, plus the image-list
// operations of the main window. Owned by the document record; GUI thread only.
class EditState
{
public:
    EditState();
    EditState(const EditState&) = delete;
    EditState& operator=(const EditState&) = delete;

    // Binds the state to the document's panorama and project state (either may be null until the
    // document has them); camera receives the first image's camera data after reordering.
    void bind(PanoramaBase* panorama, ProjectState* projectState, ProjectCamera* camera = nullptr);

    // Enters a mode (0 leaves the active one) with an image or overlap index. False when the
    // mode may not be entered in the project's present stage or is not a mode; the previous mode
    // then stays.
    bool enterMode(int mode, int index);
    // Makes index the current item of the active mode; false without a mode or when the mode
    // has no item.
    bool setCurrentItem(int index);

    // Number of images whose selected flag is set.
    int selectedImageCount() const;
    // Selects the image at index only (-1 deselects all).
    void selectOnlyImage(int index);
    // Clears every image's and every graphic's selection; the current item becomes -1.
    bool deselectAll();
    // Exchanges two images; false when either index is outside the list.
    bool swapImages(int a, int b);
    // Gathers the selected images, in their order, before the image at position (count: at the
    // end).
    void moveSelected(int position);
    // Moves the selection one place to the left.
    void moveSelectedLeft();
    // Reverses the order of all images, or of the selected ones among their own places; false
    // after alignment (stage above 1) or, for the selection, with fewer than two selected.
    bool reverseOrder(bool onlySelected);
    // Removes the selected images; false after alignment (stage above 1).
    bool removeSelectedImages();

    bool reorderEnabled = true;
    EditSnapshot snapshot;
    PanoramaBase* panorama = nullptr;
    int mode = EditModeNone;
    std::int32_t reserved[2] = {0, 0};
    ProjectState* projectState = nullptr;
    int currentItem = 0;

    ProjectCamera* camera = nullptr;
    SingleRowToolSteps singleRowSteps;
    // The multi-row views' spherical flag as it was when Render or Graphics was entered.
    bool savedSpherical = true;

private:
    int stage() const;
    int imageCount() const;
    bool isMultiRow() const;
    bool isSingleRowClass() const;
    void clearCaches();
    void outputChanged();
    void refreshOverview();
    void readCameraIfFirstChanged(const void* previousFirst);
    void layOutAgain();
    bool enterImageCrop(int index);
    void leaveImageCrop();
};

} // namespace norv
