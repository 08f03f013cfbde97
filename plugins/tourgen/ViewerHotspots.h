#pragma once

#include "plugins/abi/AppletHotspotAbi.h"
#include "plugins/tourgen/AppletExportState.h"

#include <QJsonArray>

#include <string>

// Hotspots and lens flares of the document as the web export reads them, and their viewer
// objects. GUI thread, like the whole export.
namespace tourgen {

struct HotspotAngles
{
    double pan;  // degrees
    double tilt; // degrees
};

// The viewer's pan and tilt of the panorama position (x, y) in 0..1: pan grows with x over the pan
// span; tilt is linear in y between the tilt limits (clamped to -90..90) for an equirectangular
// panorama and linear in tan(tilt) for a cylindrical one.
HotspotAngles hotspotAngles(double x, double y, bool spherical, double panSpan, double lowestTilt,
                            double highestTilt, int outputWidth);

// Builds the node's "hotspot" and "lensflare" arrays and copies (or converts) the hotspot images
// into `dataFolder`. Entries with a non-finite position are left out.
void buildHotspots(QJsonArray& hotspots, QJsonArray& lensFlares, const AppletExportRecord& record,
                   const std::u16string& dataFolder, int outputWidth, bool flat, int design);

} // namespace tourgen
