#pragma once

namespace norv {

class PanoramaBase;

// True when entering `mode` would be allowed with this stage, image count and project kind and
// drops the interactive panorama's hotspots (the tools that move the canvas or its colours:
// Focal, Align, Exposure, Render, Horizon, Graphics, Details, Blend and Hdr).
bool modeClearsHotspots(int mode, int stage, int imageCount, int projectKind);

// Asks the user, through HostCallbacks, before the hotspots are deleted; true when there are
// none or the user answers Yes. A tool that would delete them silently lost the user's work.
bool confirmHotspotClearing(const PanoramaBase& panorama);

// The user said Yes to a question that already named the loss of the hotspots (the one before a
// rendered result is dropped). The next confirmHotspotClearing for this panorama, while it holds
// the same hotspots, answers Yes without asking a second time; any later one asks again.
void agreeToHotspotLoss(const PanoramaBase& panorama);

} // namespace norv
