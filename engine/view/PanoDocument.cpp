/*
 * Builds a document's records in dependency order and takes them apart in reverse. The panorama
 * gets pointers to the state, settings, geotag and camera held in the same object, the edit state
 * is bound to the panorama, and the snapshot gets a pointer to the overlap access, so each must
 * outlive what points to it.
 */
#include "engine/view/PanoDocument.h"

#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/SingleRowOverlapAccess.h"

namespace norv {

PanoDocument::PanoDocument(std::u16string name, int documentId, int kind, PreviewFinished previewFinished)
{
    assignGeoLocation(geoLocation, GeoLocation());
    camera = ProjectCamera();
    if (kind == 2) {
        panorama = std::make_unique<PanoramaMultiRow>(name, documentId, &projectState, &settings, &geoLocation,
                                                      std::move(previewFinished));
    } else {
        panorama =
            std::make_unique<singlerow::PanoramaSingleRow>(name, documentId, &projectState, &settings, &geoLocation);
        panorama->projectKind = 0;
    }
    panorama->documentCamera = &camera;
    editState = std::make_unique<EditState>();
    editState->bind(panorama.get(), &projectState, &camera);
    if (auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(panorama.get())) {
        overlapAccess = std::make_unique<SingleRowOverlapAccess>(*row);
        editState->snapshot.setOverlapAccess(overlapAccess.get());
    }
}

PanoDocument::~PanoDocument()
{
    leaveImageCrop();
    // The snapshot is cleared while the overlap access and the panorama still exist; both are
    // reset only after the edit state is gone.
    if (editState) editState->snapshot.clear();
    editState.reset();
    overlapAccess.reset();
    panorama.reset();
    destroyGeoPart();
}

void PanoDocument::leaveImageCrop()
{
    // In any other mode, and without an edit state, this does nothing.
    if (editState && editState->mode == EditModeImageCrop) editState->enterMode(EditModeNone, 0);
}

void PanoDocument::destroyGeoPart()
{
    camera = ProjectCamera();
    assignGeoLocation(geoLocation, GeoLocation());
}

GeoLocation& assignGeoLocation(GeoLocation& target, const GeoLocation& source)
{
    if (&target != &source) target = source;
    return target;
}

} // namespace norv
