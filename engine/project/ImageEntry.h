#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/image/ImageMask.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/matching/Keypoint.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norv {

class SamplerContext;

class ExifInfo;
class PanoImage;
class PixelConverter;

// The description of one image file through the program's image registry: the first step of
// building an entry from a file. Used by one thread.
struct ImageLoadRequest
{
    ImageLoadRequest();
    // A request for `path`; a preset (the RAW development values the project stored for the
    // image) replaces the defaults and marks them valid. keepDepth: files deeper than 8 bits per
    // channel become 16-bit images; clear: always 8-bit.
    ImageLoadRequest(const std::u16string& path, const RawDevelopSettings* preset, bool keepDepth,
                     int fileVersion);

    // Asks the registry for the file's description (size, pixel type, format) into `result`.
    // False with status 3 when no format can read it.
    bool run();

    std::u16string path;
    ImageLoadResult result;
    std::int32_t reserved = 0;
    std::int32_t pixelType = 0; // reported by the registry
    std::int32_t status = 0;    // 0, or 3 when the file cannot be described
    bool keepDepth = false;
    std::int32_t fileVersion = 0; // the project file's version the image came from
};

// What the file said about an image beside its pixels. The EXIF holder is shared by copies of
// the entry (it is never changed after loading), so each copy may be released on its own.
struct EntryMetadata
{
    std::shared_ptr<ExifInfo> exif; // null when the file had none
    std::u16string text;
    double resolution = 72.0; // dots per inch
    std::uint8_t flag = 0;
    std::int64_t index = -1;

    // No EXIF holder, empty text, resolution 300, flag 0, index -1.
    void reset();
};

// A reduced copy of an entry's loaded image, taken right after loading while the full pixels were
// still in memory, so that the keypoint analysis need not decode the file again. It stands for
// what a reload through the recorded cache file gives: it is good only while the loaded image is
// `of`, of the recorded size, and its reload record still names the same file read the same way.
class LoadReductions;

struct AnalysisCopy
{
    // Null when the entry's working image holds the loaded pixels (loadedPixelsInWorking): the
    // analysis then reduces those.
    std::unique_ptr<PanoImage> image;
    const PanoImage* of = nullptr;
    int loadedWidth = 0;
    int loadedHeight = 0;
    std::u16string cachePath;
    bool cacheIsSource = true;
    int cacheOrientation = 0;
    int cacheWidth = 0;
    int cacheHeight = 0;
};

// One image of a project's image list, owning its images: the loaded image, the working image
// at the project's working scale that previews and renders sample, and a thumbnail of at most
// 128 pixels. Lists hold entries by pointer with a reference count (insertImageEntry,
// releaseImageList). Built on pool threads during a parallel load (one thread per entry);
// otherwise used on the GUI thread; the samplers reach its images through the hooks
// installSourceImageSamplerHooks sets.
struct ImageEntry
{
    ImageEntry();
    // An entry around an existing image (which it then owns), with default parameters.
    explicit ImageEntry(PanoImage* loaded);
    // Builds and loads an entry from a file: describes it (loadStatus 3 when that fails),
    // allocates the loaded image in its working pixel type (16-bit for deep files; loadStatus 4
    // when that fails) and loads its pixels, EXIF data and profile (loadStatus = the image's;
    // the loaded image is dropped when the load fails). Reports nothing; does not turn the image
    // upright.
    ImageEntry(const std::u16string& path, const RawDevelopSettings* preset, int fileVersion,
               const PixelConverter* converter);
    // The same, reducing the rows as they are decoded where `reductions` allows it: the entry
    // then keeps them in loadReductions and its loaded image has no pixels.
    ImageEntry(const std::u16string& path, const RawDevelopSettings* preset, int fileVersion,
               const PixelConverter* converter, std::unique_ptr<LoadReductions> reductions);
    // Copies the images, keypoints, flags, parameters, mask, status and metadata (sharing the
    // EXIF holder); the copy is not selected, has no edits and is in no list.
    ImageEntry(const ImageEntry& other);
    ImageEntry& operator=(const ImageEntry&) = delete;
    // Takes what the copy constructor copies of `other` in place of its own: the entry keeps its
    // identity (the lists and records that hold it), its selection and its edits.
    void copyContentFrom(const ImageEntry& other);
    ~ImageEntry();

    // The image for a sampler's image choice: 2 the loaded image, 1 the working image, any other
    // value the thumbnail. May be null.
    PanoImage* image(int imageChoice) const;

    // Rebuilds the working image (the loaded image scaled by `scale`, each side at least 1;
    // half-float for half and float sources, else 8-bit) and the thumbnail. The working image
    // takes the loaded image's source record, with empty cache records. Returns the thumbnail.
    // Throws std::bad_alloc.
    PanoImage* makeWorkingCopy(double scale, const PixelConverter* converter);
    // The same with a working image made already (the loaded image reduced as makeWorkingCopy
    // would reduce it), which takes the loaded image's profile.
    PanoImage* adoptWorkingCopy(std::unique_ptr<PanoImage> working, const PixelConverter* converter);
    // One side of the working image for a loaded side and a scale.
    static int workingSide(int side, double scale);

    std::unique_ptr<PanoImage> loadedImage;
    std::unique_ptr<PanoImage> workingImage;
    std::unique_ptr<PanoImage> thumbnail;
    QMMatching::KeypointList keypoints; // positions in pixels of loadedImage
    // Taken by a multi-row load, used and freed by the first analysis; never copied with the entry.
    std::unique_ptr<AnalysisCopy> analysisCopy;
    // The copies a load made from the decoded rows, until the preparation after the load takes
    // them; never copied with the entry.
    std::unique_ptr<LoadReductions> loadReductions;
    // Set by a load that keeps pixels for the render when the working image it made is those
    // pixels themselves (their own size and integer type: a copy of the rows). The analysis
    // reduces them there, and the render decodes such a small file again rather than have it
    // kept: copies of their own, held through the whole alignment, came to two more images'
    // worth per view at a thousand small views. Cleared when the working image is made again;
    // never copied with the entry.
    bool loadedPixelsInWorking = false;
    std::int32_t optimizeFlags = 7;
    std::int32_t optionFlags = 1;
    std::int32_t group = 0;
    std::int32_t groupValue = 0;
    ImageMask mask;
    ImageParams params;
    ImageOperationList edits; // replayed on reload
    std::int32_t loadStatus = 0; // 0 loaded, 1 not found, 2 load failed, 3 unknown format, 4 out of memory
    EntryMetadata metadata;
    std::int32_t storedValues[2] = {-1, 0};
    bool selected = false;
    std::atomic<int> refCount{0}; // lists holding the entry
};

// Destroys the entry and everything it owns.
void releaseImageEntry(ImageEntry* entry);

// Puts the entry's mask on its working image's alpha where the pixels are in memory, as the seams,
// the stack vote and the quality report read them: the mask's rule, and without a mask the alpha
// as the image came. Blend weights a window's preview left there are taken out: without a mask
// every pixel is then kept (the weights had already overwritten all the alpha held).
void maskWorkingAlpha(ImageEntry& entry);

// Whether the entry's working pixels may be released: their cache file gives them back as they
// are (the file the alignment wrote of them, not a warped copy).
bool workingPixelsInCache(const ImageEntry& entry);

// A new 8-bit copy whose longer side is at most 128 pixels (sides of at least 1); null for null.
std::unique_ptr<PanoImage> makeThumbnail(PanoImage* image, const PixelConverter* converter);
// The sides of the thumbnail makeThumbnail makes of a picture of width x height.
std::pair<int, int> thumbnailSize(int width, int height);

// Inserts at `position` clamped to 0 .. size and counts the list's reference. Always true.
bool insertImageEntry(std::vector<ImageEntry*>& list, ImageEntry* entry, int position);
// Empties the list from the back, dropping its reference to each entry and releasing entries no
// other list holds.
void releaseImageList(std::vector<ImageEntry*>& list);
// Position of `entry` in the list, -1 when absent.
int indexOfEntry(const std::vector<ImageEntry*>& list, const ImageEntry* entry);

// True when `path` (UTF-16) names a regular file this process can open for reading: folders,
// FIFOs and devices are not image files.
bool isReadableFile(const std::u16string& path);

// Creates an entry from a file for callers outside a project load: status 1 when the path is not
// a readable regular file, else the entry's loadStatus; turns the image upright for its EXIF
// orientation when asked. On failure it reports once through HostCallbacks (reportLoadError; a
// file whose size cannot be held in memory counts as status 2) and returns null.
std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path, bool keepDepth, bool applyOrientation,
                                           const PixelConverter* converter, int& status);

// Message through the progress error slot, titled "Fehler": status 1 "Datei %ls nicht gefunden!",
// 2 "Fehler beim Laden von %ls !", 3 "Unbekanntes Bildformat in Datei %ls !"; any other status
// shows nothing.
void reportLoadError(const std::u16string& path, int status);
// The files reportLoadError named since the last call (in the order reported), for a caller that
// names them once more at its end (the batch's last message); empties the list. Any thread.
std::vector<std::u16string> takeLoadErrorPaths();

// Installs the samplers' access to the entries' images (image choice, reload, mask, stream copy)
// and the renders' access to their parameters. engineStartup calls it.
void installSourceImageSamplerHooks();

// What a blender needs to know of the first image it blends to keep its pyramid's kernels inside
// an image: the horizontal field of view in degrees of the first context's entry, or, for a flat
// output (projection kind 512), the width of the image the context reads. -1 when the list is
// empty or that image is missing or has no size: the blender then keeps all its levels.
double firstImageFieldOfView(const std::vector<SamplerContext>& contexts, int projectionKind);

} // namespace norv
