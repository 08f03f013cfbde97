#include "engine/view/EditState.h"

#include "engine/project/PanoramaBase.h"

namespace norv {

EditState::EditState()
{
    snapshot.bind(nullptr, &currentItem);
}

void EditState::bind(PanoramaBase* panorama_, ProjectState* projectState_, ProjectCamera* camera_)
{
    panorama = panorama_;
    projectState = projectState_;
    camera = camera_;
    snapshot.bind(panorama_, &currentItem);
}

bool EditState::enterMode(int, int) { return false; }
bool EditState::setCurrentItem(int) { return false; }
int EditState::selectedImageCount() const { return 0; }
void EditState::selectOnlyImage(int) {}
bool EditState::deselectAll() { return true; }
bool EditState::swapImages(int, int) { return false; }
void EditState::moveSelected(int) {}
void EditState::moveSelectedLeft() {}
bool EditState::reverseOrder(bool) { return false; }
bool EditState::removeSelectedImages() { return false; }

int EditState::stage() const { return 0; }
int EditState::imageCount() const { return 0; }
bool EditState::isMultiRow() const { return false; }
bool EditState::isSingleRowClass() const { return false; }
void EditState::clearCaches() {}
void EditState::outputChanged() {}
void EditState::refreshOverview() {}
void EditState::readCameraIfFirstChanged(const void*) {}
void EditState::layOutAgain() {}
bool EditState::enterImageCrop(int) { return false; }
void EditState::leaveImageCrop() {}

} // namespace norv
