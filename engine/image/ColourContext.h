#pragma once

#include "engine/image/ColourManagement.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/PixelConverter.h"

class QImage;

namespace norv {

class RenderDestination;
class tbaseImageData;

// A document's working profile: its bytes and handle, and the bytes and handle of the profile
// that was handed in (the first image's embedded profile, or sRGB). Closed and cleared together.
struct DocumentProfiles
{
    DocumentProfiles() = default;
    DocumentProfiles(const DocumentProfiles&) = delete;
    DocumentProfiles& operator=(const DocumentProfiles&) = delete;
    ~DocumentProfiles() { release(); }

    // Closes both handles and clears both buffers.
    void release();

    IccProfileBuffer profileBytes;
    IccProfile profile = nullptr;
    IccProfileBuffer embeddedProfileBytes;
    IccProfile embeddedProfile = nullptr;
};

// The colour state of one document (panorama), which owns it: the working profile, the built-in
// colour space that matches it (the converter's working space) and the transforms from it to the
// display and to sRGB. setProfile runs under colourMutex; convertToWorkingSpace takes no lock and
// must not overlap a setProfile on the same context (loading is one sequential operation). The
// transforms are used by many workers at once. About 400 KB (the converter): allocate it once.
class ColourContext
{
public:
    // Working space sRGB, the sRGB document profile, the monitor's profile (or sRGB) for display.
    ColourContext();
    ColourContext(const ColourContext&) = delete;
    ColourContext& operator=(const ColourContext&) = delete;
    ~ColourContext();

    // Makes the handed ICC profile the document profile and rebuilds both transforms. A profile
    // that is close to a built-in space (match error 50 or less) is kept, with that space as the
    // working space; one that matches none closely becomes `customProfile`: the document works in
    // the nearest built-in space and its profile, and the handed bytes stay in the embedded
    // fields. No bytes, bytes that do not open, and profiles that are not RGB give sRGB.
    // Returns true.
    bool setProfile(const void* bytes, int size);

    // Converts an 8-bit (type 4) or 16-bit (type 4096) image from its embedded profile (empty or
    // unusable: sRGB) into the document profile and tags it with the document profile. Half and
    // float images (always linear ACEScg) and every other type are left as they are, untagged.
    // Converts when the image's profile differs from the document's, and always while the
    // document profile is custom; an untagged image in a document whose profile is the built-in
    // sRGB is only tagged (Little CMS maps sRGB onto itself unchanged, at 8 and 16 bits).
    void convertToWorkingSpace(IccProfileBuffer& imageProfile, tbaseImageData& image);
    // True when convertToWorkingSpace would change the pixels of an image of this type and
    // profile (false when it would only tag them): a loader that reduced the pixels as it
    // decoded them may keep its copies only when this is false.
    bool convertsPixels(const IccProfileBuffer& imageProfile, int pixelType) const;

    // The display transform on a rectangle of a 32-bit screen image (clamped to it), under
    // colourMutex; nothing while display colour management is off.
    void applyDisplayTransform(QImage& image, int x0, int y0, int x1, int y1, bool parallel);
    // The same on a 4-byte-per-pixel render destination of the given size.
    void applyDisplayTransformToImage(RenderDestination& destination, int width, int height, int x0, int y0,
                                      int x1, int y1);

    // True when the document's pixels are already sRGB as 8 bits can tell: the built-in sRGB, or a
    // kept profile that maps the sRGB test colours onto themselves exactly. Writers bound for sRGB
    // (web tiles) then take the pixels as they are instead of running an identity transform.
    bool documentIsSrgb() const { return srgbDocument; }

    IccTransform displayTransform = nullptr; // document profile to displayProfile
    IccTransform toSrgbTransform = nullptr;  // document profile to srgbProfile
    PixelConverter converter;
    DocumentProfiles documentProfiles;
    bool customProfile = false;
    IccProfile displayProfile = nullptr; // monitorProfile, or an sRGB profile of its own

private:
    bool ownsDisplayProfile = false;
    bool builtInSrgbDocument = false; // the document profile is the built-in sRGB of setProfile
    bool srgbDocument = false;

};

// Rows [first, last) of a render destination, columns [xStart, xStart + count), transformed in
// place; each row is locked for writing and unlocked around its transform.
struct DestinationRows
{
    RenderDestination* destination;
    IccTransform transform;
    int xStart;
    int count;
    int bytesPerPixel;
};
// One contiguous chunk of rows per worker of poolMain.
void transformDestinationRows(int first, int last, const DestinationRows& rows, ProgressFn progress);
// Strided: neighbouring rows go to different workers.
void transformDestinationRowsStrided(int first, int last, const DestinationRows& rows, ProgressFn progress);

} // namespace norv
