#pragma once

#include "engine/geometry/GeometryTypes.h"

#include <string>
#include <string_view>

// The XMP packet of saved panoramas (the program's own extent property and the Photo Sphere fields
// panorama viewers read) and the readers of imported packets. Numbers are written and read in the
// C conventions whatever the user's locale; every function is safe on any thread.

namespace norv {

inline constexpr const char* quilloXmpNamespace = "http://ns.quillmere.invalid/xmp/1.0/";

// A 1024-byte packet for a panorama of width x height pixels covering `extent` (degrees) in
// projection 2 (cylindrical) or 4 (spherical); any other projection gives an empty text (no
// packet). Spherical panoramas with withGPano get the Photo Sphere fields, unless their pan or
// tilt range is empty; the others get the short packet.
std::string makePanoramaXmpPacket(bool withGPano, int projectionKind, int width, int height,
                                  const PanoExtent& extent, double headingDegrees);

// The program's own property: pan clamped into 0..360, tilt into -90..90, projection 0 spherical,
// 1 cylindrical. True only when all five values are there and the projection is one of the two;
// outputs not found keep their values.
bool parseQuilloXmpProperties(std::string_view packet, double& minPan, double& maxPan, double& minTilt,
                              double& maxTilt, int& projection);
// The Photo Sphere pose; true when roll and pitch were found (heading is set only when found).
bool parseXmpGPanoPose(std::string_view packet, double& heading, double& pitch, double& roll);
// The gimbal angles that drones write; a pitch of 90, 270 or -90 degrees (or no number) makes the
// roll 0. True only when all three were found.
bool parseXmpDroneGimbalAngles(std::string_view packet, double& yaw, double& pitch, double& roll);

// Whether the picture at `path` (UTF-16) carries this program's mark: its XMP namespace or its name
// as the Software tag holds it, where its writers put them (a JPEG's or PNG's first segments, a
// TIFF's directory after the pixels). Reads at most 1 MiB at each end; false for what cannot be
// opened or is not a regular file (never blocks on a FIFO). A camera's picture never carries it.
bool carriesProgramMark(const std::u16string& path);

} // namespace norv
