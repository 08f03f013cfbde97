#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/image/ImageMask.h"

#include <memory>
#include <string>

namespace norv {

class ExifInfo;
class PanoImage;
class PixelConverter;

// One image of a project's image list, owning its images: the loaded image, the working image
// the renders sample, and a reduced copy of the loaded one. Used by the thread that owns the
// project; the samplers reach its images through the hooks installSourceImageSamplerHooks sets.
struct ImageEntry
{
    ImageEntry();
    // An entry around an existing image (which it then owns), with default parameters.
    explicit ImageEntry(PanoImage* loaded);
    ImageEntry(const ImageEntry&) = delete;
    ImageEntry& operator=(const ImageEntry&) = delete;
    ~ImageEntry();

    // The image for a sampler's image choice: 2 the loaded image, 1 the working image, any other
    // value the reduced image. May be null.
    PanoImage* image(int imageChoice) const;

    std::unique_ptr<PanoImage> loadedImage;
    std::unique_ptr<PanoImage> workingImage;
    std::unique_ptr<PanoImage> reducedImage;
    ImageParams params;
    std::unique_ptr<ExifInfo> exif; // may be null
    ImageMask mask;
    double resolutionDpi = 72.0;
    int index = -1;
    int referenceCount = 0;
    bool selected = false;
    int groupNumber = -1;
    int groupSecond = 0;
    int isFloat = 0;    // the loaded image's working type is a float type
    int loadStatus = 0; // 2 the pixels could not be loaded, 3 the file could not be probed
};

// Destroys the entry and everything it owns.
void releaseImageEntry(ImageEntry* entry);

// Creates an entry from a file: probes it through the program's image registry, builds the
// loaded image in its working pixel type (16-bit for deep files when keepDepth is set), loads
// the pixels, EXIF data and profile, and turns it upright for its EXIF orientation when asked.
// On failure it reports once through HostCallbacks ("Fehler beim Laden von %ls !", also for a
// file whose size cannot be held in memory) and returns null with `status` 3 (probe failed) or 2
// (load failed).
std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path, bool keepDepth, bool applyOrientation,
                                           const PixelConverter* converter, int& status);

// Message through the progress error slot, titled "Fehler": status 1 "Datei %ls nicht gefunden!",
// 2 "Fehler beim Laden von %ls !", 3 "Unbekanntes Bildformat in Datei %ls !"; any other status
// shows nothing.
void reportLoadError(const std::u16string& path, int status);

// Installs the samplers' access to the entries' images (image choice, reload, mask, stream copy)
// and the renders' access to their parameters. engineStartup calls it.
void installSourceImageSamplerHooks();

} // namespace norv
