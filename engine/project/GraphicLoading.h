#pragma once

#include "engine/project/Hotspot.h"

#include <memory>
#include <string>
#include <vector>

class QImage;

namespace norv {

struct ImageEntry;
class PanoImage;

// Pictures larger than this on either side are not taken as graphics: they would be drawn
// into every render at full size.
inline constexpr int maxGraphicSide = 16384;

// Loads a picture file as an inserted graphic: always 8-bit RGBA, no EXIF data (so copies of the
// entry share nothing). A file that cannot be described, or is larger than maxGraphicSide, shows
// "Fehler beim Laden als Bild von %ls !" (titled "Fehler") and gives null; a failed pixel load
// gives null. A description without size gives an entry around no image. GUI thread.
std::unique_ptr<ImageEntry> loadGraphic(const std::u16string& path);

// The size of a hotspot picture as the program reads it: files through the image registry
// (regular files only), resources (paths beginning with ':') through the toolkit's image reader.
HotspotPictureProbe hotspotPictureProbe();

// The pixels of a hotspot picture, 8-bit: resources (paths beginning with ':') through the
// toolkit, files through the image registry. Null when it cannot be read or is empty. The size
// limit of hotspot pictures is the caller's (HotspotList::create checks it through the probe).
std::unique_ptr<PanoImage> loadHotspotPicture(const std::u16string& path);

// A toolkit image as an 8-bit image of the same size, transparency = 255 - alpha; null for an
// empty image.
std::unique_ptr<PanoImage> panoImageFromQImage(const QImage& image);

// Makes the program's own hotspot pictures (the animation strips under ":/anims/") reachable
// through the toolkit; once per process, any thread before the first use.
void initHotspotResources();

// The frames of an animated hotspot (Hotspot::cutFrames) cut out of its sprite strip, in order.
std::vector<std::unique_ptr<PanoImage>> hotspotFrameImages(PanoImage& strip, const Hotspot& hotspot);

} // namespace norv
