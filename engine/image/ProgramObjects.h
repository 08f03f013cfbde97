#pragma once

#include "engine/image/ImageMask.h"
#include "engine/image/PostProcessingSettings.h"

namespace norv {

// Program-wide objects of the image subsystem that need building: neutral settings blocks and
// empty holders that their owners fill later. Created by engine start-up before the worker pools
// start and destroyed by engine shutdown after they stop, members in declaration order and
// back. Each member follows its owner's threading rules; none is touched before creation or
// after destruction.
struct ProgramObjects
{
    // Look parameters where no document's apply: the render set-up, the projection wrapper, the
    // image-list and 3D renderers read them. Neutral, and never changed.
    PostProcessingSettings neutralRenderSettings;
    // The mask dialog's clipboard: copy stores the transparency mask of the current image here,
    // paste applies it with ImageMask::applyToAlpha; empty until something was copied.
    ImageMask maskClipboard;
};

// Valid between createProgramObjects and destroyProgramObjects.
ProgramObjects& programObjects();
// Builds the objects; a second call while they exist does nothing.
void createProgramObjects();
// Destroys them in reverse order of construction; nothing when they do not exist.
void destroyProgramObjects();

} // namespace norv
