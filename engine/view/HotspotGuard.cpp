/*
 * Tells whether a mode costs the panorama its hotspots and gets the user's consent. Consent given
 * beforehand is stored in one shared record, which the next confirmation for a panorama with
 * hotspots consumes.
 */
#include "engine/view/HotspotGuard.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/BaseMouseHandler.h"

#include <cstddef>
#include <utility>

namespace norv {

bool modeClearsHotspots(int mode, int stage, int count, int kind)
{
    // Mode 2 answers true even with no hotspots; mode 10 at stage 8 needs two and a kind other
    // than 1.
    switch (mode) {
    case 2: return true;
    case 3: return stage >= 5 && count >= 1;
    case 4:
    case 12: return stage >= 9 && count >= 1;
    case 5:
    case 8: return stage >= 10 && count >= 1;
    case 7: return count >= 1;
    case 10: return stage >= 8 && count >= 2 && kind != 1;
    case 11: return stage >= 8 && count >= 2;
    default: return false;
    }
}

namespace {

// The hotspots a user has agreed to lose: the panorama, how many there were and the first of them.
struct HotspotLoss
{
    const PanoramaBase* panorama = nullptr;
    // Compared by address only, never read through.
    const Hotspot* first = nullptr;
    std::size_t count = 0;

    static HotspotLoss of(const PanoramaBase& panorama)
    {
        if (!panorama.hotspots || panorama.hotspots->items.empty()) return {};
        return {&panorama, panorama.hotspots->items.front().get(), panorama.hotspots->items.size()};
    }
    bool operator==(const HotspotLoss&) const = default;
};

// Only the window thread asks, so one place is enough.
HotspotLoss agreedLoss;

} // namespace

void agreeToHotspotLoss(const PanoramaBase& panorama) { agreedLoss = HotspotLoss::of(panorama); }

bool confirmHotspotClearing(const PanoramaBase& panorama)
{
    if (!panorama.hotspots || panorama.hotspots->items.empty()) return true;
    // Emptied before the comparison, so an agreement serves one confirmation even when it doesn't
    // match. Agreeing to lose three hotspots doesn't cover a fourth added later: the counts differ
    // and the question appears.
    const HotspotLoss agreed = std::exchange(agreedLoss, HotspotLoss{});
    if (agreed == HotspotLoss::of(panorama)) return true;
    const std::u16string text = translatedText(
        "Dieses Werkzeug löscht alle Hotspots des interaktiven Panoramas. Möchten Sie fortfahren?");
    const std::u16string title = translatedText("Hotspots");
    return hostCallbacks->askYesNo(text.c_str(), title.c_str()) == hostButtonYes;
}

} // namespace norv
