/*
 * Turns left-button drags into scrolling and shows the pan and tilt under the mouse on every move
 * no overlay takes. An overlay gets each event first, and one it takes goes no further here. A
 * press stores an anchor in the view, moves derive the scroll position from it, and release sets
 * it to INT_MAX, meaning no drag. The angles come from the panorama's extent and settings, with a
 * focal length in pixels where the tilt is not linear in the extent.
 */
#include "engine/view/ScrollMouseHandler.h"

#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/ViewState.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>

namespace norv {

namespace {

constexpr double degreesPerRadian = 57.29577951308232;

// Focal length in canvas pixels: from the pan range of a full circle, else from the film
// diagonal and the mean image's diagonal.
double canvasFocalPixels(PanoramaBase& p, int w)
{
    // The result is also pixels per radian: 3600 pixels over 360 degrees are 10 per degree, about
    // 573. A zero pan range gives a non-finite value, which the last line turns into 1, so callers
    // can divide by it.
    const PanoramaSettings& s = *p.settings;
    const double panRange = p.extent.panMax - p.extent.panMin;
    double g = 0;
    if (s.fullCircle) {
        g = w / panRange * degreesPerRadian;
    } else {
        double sumW = 0, sumH = 0;
        int n = 0;
        for (ImageEntry* e : p.images) {
            if (!e || !e->workingImage) continue;
            const PanoImage& im = *e->workingImage;
            // Trimmed columns are added back so that trimming an image does not change the focal
            // length.
            sumW += im.width() + im.placement.trimLeft + im.placement.trimRight;
            sumH += im.height();
            ++n;
        }
        double meanW = n ? sumW / n : 0, meanH = n ? sumH / n : 0;
        if (meanW == 0) meanW = 1;
        if (meanH == 0) meanH = 1;
        const double film = std::max(std::sqrt(s.sensorWidth * s.sensorWidth + s.sensorHeight * s.sensorHeight), 1.0);
        g = s.focalLength / film * std::sqrt(meanW * meanW + meanH * meanH);
    }
    return g == 0 || !std::isfinite(g) ? 1.0 : g;
}

} // namespace

std::u16string panTiltHint(PanoramaBase& p, int x, int y)
{
    if (p.projectKind == 1) return {};
    int size[2] = {0, 0};
    p.canvasSize(size);
    const int w = size[0], h = size[1];
    // This also rejects an empty canvas, so the divisions by w and h below never see zero.
    if (x < 0 || x >= w || y < 0 || y >= h) return u"pan: -, tilt: -";
    const PanoExtent& e = p.extent;
    // Pan counts from the left edge, not from panMin: with an extent of -90 to 90, a quarter of
    // the width reads 45.
    const double pan = (e.panMax - e.panMin) * x / w;
    const double g = canvasFocalPixels(p, w);
    double tilt = 0;
    if (p.projectKind == 2) {
        if (p.settings->multiRowCylindrical)
            tilt = std::atan(std::tan(e.tiltMin / degreesPerRadian) + y / g) * degreesPerRadian;
        else
            tilt = e.tiltMin + (e.tiltMax - e.tiltMin) * y / h;
    } else {
        // Tilt is negative above the horizon. 500 pixels below it with g = 500 reads 57.30 when
        // spherical, 45.00 otherwise.
        const double horizon = p.settings->horizon * h;
        tilt = p.settings->spherical ? (y - horizon) / g * degreesPerRadian
                                     : std::atan((y - horizon) / g) * degreesPerRadian;
    }
    const QLocale locale;
    const QString text = QStringLiteral("pan: %1°, tilt: %2°").arg(locale.toString(pan, 'f', 2), locale.toString(tilt, 'f', 2));
    return text.toStdU16String();
}

int ScrollMouseHandler::mousePress(int x, int y, DirtyRect& dirty, int, int button)
{
    if (overlayTakesPress(x, y, button, dirty)) return 0;
    if (view) {
        // Anchor is scroll plus mouse: scroll 300 and press at 100 store 400, so moving to 80
        // scrolls to 320.
        view->lastMouseX = x + scrollValue(true);
        view->lastMouseY = y + scrollValue(false);
    }
    return 0;
}

int ScrollMouseHandler::mouseMove(int x, int y, DirtyRect&, int modifiers)
{
    if (overlayTakesMove(x, y, modifiers)) return 0;
    setCursor(CursorPointingHand);
    if (panorama && view) showStatus(panTiltHint(*panorama, view->screenToImageX(x), view->screenToImageY(y)));
    if ((modifiers & ModLeftHeld) && view && view->lastMouseX != INT_MAX) {
        setScrollValue(true, view->lastMouseX - x);
        setScrollValue(false, view->lastMouseY - y);
    }
    return 0;
}

int ScrollMouseHandler::mouseRelease(int, int, DirtyRect&, int, int)
{
    if (overlayTakesRelease()) return 0;
    if (view) view->lastMouseX = view->lastMouseY = INT_MAX;
    return 0;
}

} // namespace norv
