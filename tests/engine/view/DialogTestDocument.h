#pragma once

#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "tests/engine/project/InertPanorama.h"

#include <memory>

namespace norv {

struct DialogTestRecords
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

// A document whose image list the dialog renderers read; add() appends an entry that owns the
// image.
struct DialogTestDocument : DialogTestRecords
{
    DialogTestDocument() : panorama(u"test", 1, &state, &settings, &geo) {}
    ~DialogTestDocument() { releaseImageList(panorama.images); }
    ImageEntry* add(std::unique_ptr<PanoImage> image)
    {
        auto* entry = new ImageEntry(image.release());
        insertImageEntry(panorama.images, entry, int(panorama.images.size()));
        return entry;
    }
    InertPanorama panorama;
};

} // namespace norv
