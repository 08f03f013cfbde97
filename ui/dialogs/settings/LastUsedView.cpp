/*
 * Turns a stored view preset into a list entry and keeps such entries newest first, without
 * duplicates.
 */
#include "ui/dialogs/settings/LastUsedView.h"

namespace {

// Neither smaller nor larger counts as equal: with a NaN on either side both comparisons are
// false, so the result is true.
bool same(double a, double b)
{
    return !(a < b) && !(a > b);
}

} // namespace

LastUsedView LastUsedView::of(const norv::ViewPreset& view)
{
    LastUsedView v;
    v.kind = view.projection;
    v.pan = view.pan;
    v.tilt = view.tilt;
    v.hfov = view.fov;
    v.planetTilt = view.planetTilt;
    v.planetZoom = view.planetValue;
    v.interpolation = view.interpolation;
    v.width = view.width;
    v.height = view.height;
    v.used = view.valid;
    return v;
}

bool LastUsedView::equals(const LastUsedView& o) const
{
    if (kind != o.kind) return false;
    const bool shape = kind == 8 ? same(planetTilt, o.planetTilt) && same(planetZoom, o.planetZoom)
                                 : same(tilt, o.tilt) && same(hfov, o.hfov);
    return shape && same(pan, o.pan) && width == o.width && height == o.height &&
           interpolation == o.interpolation;
}

void rememberView(std::array<LastUsedView, 4>& list, LastUsedView view)
{
    // A repeated view does not move up: one found in third place stays third.
    for (const LastUsedView& entry : list)
        if (entry.equals(view)) return;
    // Runs from the back so that each entry is copied before it is overwritten.
    for (std::size_t i = list.size() - 1; i > 0; --i) list[i] = list[i - 1];
    view.used = true;
    list[0] = view;
}
