#include "plugins/tourgen/AppletExportState.h"

#include <algorithm>
#include <cmath>

namespace tourgen {

AppletExportState& appletState()
{
    static AppletExportState state;
    return state;
}

AppletSettings defaultAppletSettings(const AppletExportRecord* record)
{
    AppletSettings s;
    s.GyroButton = s.AddGyro = record && record->isFull360 != 0;
    s.contextMenu.clear();
    for (std::int32_t type : {menuFullScreen, menuSeparator, menuViewEntry1, menuViewEntry2, menuSeparator,
                              menuGyroscope, menuSeparator, menuAbout})
        s.contextMenu.push_back({type, {}, {}});
    return s;
}

void resetAppletSettings(AppletExportState& state)
{
    state.settings = defaultAppletSettings(state.record);
}

bool isValidAppletView(const AppletView& v)
{
    for (double d : {v.HFov, v.HFovMax, v.HFovMin, v.Pan, v.Tilt})
        if (!std::isfinite(d)) return false;
    return v.HFov > 0 && v.HFov <= 360 && v.HFovMin > 0 && v.HFovMin <= v.HFovMax;
}

AppletView defaultAppletView(const AppletExportRecord* r)
{
    AppletView view;
    if (!r) return view;
    if (r->viewHfov > 0) {
        AppletView stored{r->viewHfov, r->viewMaxHfov, r->viewMinHfov, r->viewPan, r->viewTilt};
        // A project can carry anything; a view the viewer cannot show falls back to the fitted one.
        if (isValidAppletView(stored)) return stored;
    }
    view.HFovMin = 5;
    view.HFovMax = 140;
    const double panSpan = std::fabs(r->panMax - r->panMin);
    const double tiltSpan = std::fabs(r->tiltMax - r->tiltMin);
    // 5/3 turns a vertical extent into the horizontal field of view of a 5:3 window.
    view.HFov = std::min(90.0, 0.9 * std::min(panSpan, tiltSpan * 1.6666666666666667));
    view.Pan = r->panMin + panSpan / 2;
    view.Tilt = 0;
    if (!(view.HFov > 0) || !std::isfinite(view.Pan)) {
        view.HFov = 90;
        view.Pan = std::isfinite(view.Pan) ? view.Pan : 0;
    }
    // A strip narrower than the least field of view starts at that least field of view: the
    // viewer would not show a narrower one, and the form would show a start below its own limit.
    view.HFov = std::clamp(view.HFov, view.HFovMin, view.HFovMax);
    return view;
}

void resetAppletView(AppletExportState& state)
{
    state.view = defaultAppletView(state.record);
}

} // namespace tourgen
