#pragma once

// The image editors' way into the tool window: the position and exposure commands have entered
// their mode; these make the image the panel's current one and refresh the panel. GUI thread.

namespace norv {
class PanoDocument;
}

// `image` is the image's place among the placed images of a multi-row panorama (-1 when it is
// not placed: the panel then shows no image), else its index in the image list.
void showToolWindowImage(norv::PanoDocument* document, int image);
