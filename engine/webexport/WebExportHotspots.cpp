#include "engine/webexport/WebExportHotspots.h"

#include "engine/project/Hotspot.h"

namespace norv {

namespace {

AppletHotspot toApplet(const Hotspot& h)
{
    AppletHotspot a;
    a.label = h.tooltip;
    a.linkUrl = h.url;
    a.linkTarget = h.target;
    a.infoText = h.infoText;
    a.type = static_cast<std::int32_t>(h.shape);
    a.x = h.x;
    a.y = h.y;
    a.embedded = h.placement;
    a.embeddedWidth = h.size;
    a.rotation = h.rotation;
    a.action = h.action;
    a.transparency = h.transparency[0];
    a.hoverTransparency = h.transparency[1];
    // Drawn shapes carry an outline; the export leaves them out and needs only to know that.
    a.polygon = h.hasOutline() ? static_cast<const void*>(&h.outline) : nullptr;
    a.transitionFlags = h.effect;
    a.bitmapPath = h.picturePath;
    a.frameWidth = h.frameWidth;
    a.frameHeight = h.frameHeight;
    a.frameCount = h.frameCount;
    a.iterations = h.loopCount;
    a.frameOffset = h.firstFrame;
    a.duration = h.loopDuration;
    a.delay = h.startDelay;
    a.mouseOver = h.hoverOnly ? 1 : 0;
    a.anchorX = h.anchorX;
    a.anchorY = h.anchorY;
    a.infoPicturePath = h.infoPicture;
    a.infoVideoPath = h.infoVideo;
    return a;
}

} // namespace

AppletHotspots::AppletHotspots(const HotspotList* hotspots)
{
    if (!hotspots) return;
    entries_.reserve(hotspots->items.size());
    for (const auto& h : hotspots->items)
        if (h) entries_.push_back(toApplet(*h));
    // The outline pointer only marks a polygon; it must not outlive the list, so it points into
    // the snapshot's own entry instead.
    for (AppletHotspot& a : entries_) {
        if (a.polygon) a.polygon = &a;
        pointers_.push_back(&a);
    }
    list_ = {pointers_.data(), pointers_.data() + pointers_.size()};
}

void* AppletHotspots::recordList()
{
    return pointers_.empty() ? nullptr : &list_;
}

} // namespace norv
