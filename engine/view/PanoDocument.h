#pragma once

#include "engine/blend/PreviewBlendJob.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/view/EditState.h"

#include <functional>
#include <memory>
#include <string>

namespace norv {

// The record behind one document window: it owns the document's panorama and edit state and
// holds by value the records the panorama reads through pointers (project state, settings,
// geotag and camera). Created when a project is created or opened, replaced when the project
// kind of an open document changes (id and name carried over). GUI thread only; only the
// preview-finished callable runs on a worker (the preview blend job's), and it only posts.
class PanoDocument
{
public:
    using PreviewFinished = std::function<void(QMRenderer::previewFinishStatus)>;

    // kind 2 builds a multi-row panorama, which calls previewFinished whenever its background
    // preview blend finishes; every other kind builds a single-row panorama (its kind field 0),
    // which never calls it.
    PanoDocument(std::u16string name, int documentId, int kind, PreviewFinished previewFinished);
    PanoDocument(const PanoDocument&) = delete;
    PanoDocument& operator=(const PanoDocument&) = delete;
    // Leaves an image crop first, so that the parked images are back in the list before the
    // panorama lets go of them.
    ~PanoDocument();

    // Leaves an active image crop (mode 9), bringing every parked image back into the list in
    // its former order. Saving, resetting and changing the kind call it first: while mode 9 runs
    // the list holds the cropped image alone.
    void leaveImageCrop();

    // Empties the camera record (the camera's names and focal lengths) and gives the geotag a
    // fresh default; run when the document goes away.
    void destroyGeoPart();

    ProjectState projectState;
    PanoramaSettings settings;
    GeoLocation geoLocation;
    ProjectCamera camera;
    std::unique_ptr<PanoramaBase> panorama;
    std::unique_ptr<EditState> editState;
    // The snapshot's and the strip tools' way to the overlaps of a single-row panorama; null for
    // the other kinds.
    std::unique_ptr<OverlapSnapshotAccess> overlapAccess;
};

// Copy-assignment of a geotag: the locale is shared (its reference counted by the library), the
// values copied. Assigning a record to itself changes nothing.
GeoLocation& assignGeoLocation(GeoLocation& target, const GeoLocation& source);

} // namespace norv
