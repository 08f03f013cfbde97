/*
 * Supplies the colour work of image input and output as one table of function pointers: ICC
 * profiles to embed, Little CMS transforms into the linear reference space, and pixel conversion.
 * Profiles, transforms, converters and profile holders cross this boundary as void pointers, so
 * callers must pass exactly the type that the function casts back to. A transform from
 * createTransform goes through applyTransform in place and ends in releaseTransform. Failures come
 * back as null or 0, or leave the output untouched.
 */
#include "engine/image/ColourManagement.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/io/ImageIoHost.h"

#include <lcms2.h>

#include <exception>

namespace norv {

namespace {

void* setStandardIcc(void* holder, int id)
{
    // The profile is delivered through the holder alone; the return value is null on success too.
    if (!holder || id != ioStandardIccAdobeRgbCompatible) return nullptr;
    IccProfile profile = createAdobeRgbCompatibleProfile();
    if (!profile) return nullptr;
    try {
        saveProfileToBuffer(profile, *static_cast<IccProfileBuffer*>(holder));
    } catch (const std::exception&) {
    }
    // The profile was created here, so it is closed here, and the catch above lets this run even
    // when saving throws.
    closeProfile(profile);
    return nullptr;
}

// The working profile of documents that do not choose another: the default converter's space.
IccProfile defaultWorkingProfile()
{
    // An index outside the table, or one without a built-in profile, falls back to sRGB.
    const int space = defaultPixelConverter.workingSpace;
    return space >= 0 && space < colourSpaceCount && builtInProfiles[std::size_t(space)]
               ? builtInProfiles[std::size_t(space)]
               : srgbProfile;
}

int setDefaultIcc(void* holder)
{
    if (!holder) return 0;
    IccProfile profile = defaultWorkingProfile();
    // This profile is one of the shared built-ins, so unlike the one in setStandardIcc it is not
    // closed after saving.
    if (profile) {
        try {
            saveProfileToBuffer(profile, *static_cast<IccProfileBuffer*>(holder));
        } catch (const std::exception&) {
        }
    }
    return 1;
}

void releaseTransform(void* transform)
{
    if (transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

// From the file's profile to the linear reference space, on float B, G, R, A pixels.
void* createTransform(const void* bytes, int size)
{
    if (!bytes || size <= 0) return nullptr;
    IccProfile from = openRgbProfile(bytes, std::size_t(size));
    // The target is a shared built-in profile and stays open; the one opened from the file's bytes
    // is closed on both ways out.
    IccProfile to = builtInLinearProfiles[referenceColourSpace];
    if (!from || !to) {
        closeProfile(from);
        return nullptr;
    }
    // Loads run on several threads; no transform shares its one-pixel cache.
    cmsHTRANSFORM transform =
        cmsCreateTransform(static_cast<cmsHPROFILE>(from), TYPE_BGRA_FLT, static_cast<cmsHPROFILE>(to),
                           TYPE_BGRA_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    // Little CMS does not need the source profile once the transform exists.
    closeProfile(from);
    return transform;
}

void applyTransform(void* transform, void* pixels, std::uint32_t count)
{
    // Input and output are the same memory, and count is in pixels, not bytes.
    if (transform && pixels && count > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), pixels, pixels, count);
}

void applyTransformRow(void* transform, int pixelType, void* pixels, std::uint32_t count)
{
    if (pixelType == PixelType::Rgba8 || pixelType == PixelType::Rgba16)
        applyTransform(transform, pixels, count);
}

void convertPixels(const void* src, int srcType, void* dst, int dstType, int first, int last, bool alphaFix,
                   void* pixelConverter, void* postProcessor)
{
    if (!src || !dst) return;
    // Post-processing applies just to the step from float to integer pixels. Other pairs of types
    // go to the plain converter, even when a post-processor is given.
    if (postProcessor && isFloatPixelType(srcType) && !isFloatPixelType(dstType)) {
        static_cast<const PostProcessor*>(postProcessor)
            ->convertRow(src, srcType, dst, dstType, first, last, alphaFix);
        return;
    }
    if (pixelConverter)
        static_cast<const PixelConverter*>(pixelConverter)
            ->convertRow(src, srcType, dst, dstType, first, last, alphaFix);
}

void pixel8ToHalf(const std::uint8_t* bgr, std::uint16_t* halfOut)
{
    rgb8ToHalfDefault(bgr, halfOut);
}

void* standardProfile(int index, bool linear)
{
    // The range is checked before the cast, since a negative index would become a huge unsigned
    // one.
    if (index < 0 || index >= colourSpaceCount) return nullptr;
    return linear ? builtInLinearProfiles[std::size_t(index)] : builtInProfiles[std::size_t(index)];
}

int profileBytes(void* profile, void* buffer, int* size)
{
    if (!profile || !size) return 0;
    // Meant to be called twice: without a buffer it stores and returns the size needed, then with
    // a buffer *size is its capacity and the result is 1 or 0. A negative capacity counts as 0.
    cmsUInt32Number bytes = buffer ? cmsUInt32Number(*size > 0 ? *size : 0) : 0;
    if (!buffer) {
        if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(profile), nullptr, &bytes)) return 0;
        *size = int(bytes);
        return int(bytes);
    }
    if (!cmsSaveProfileToMem(static_cast<cmsHPROFILE>(profile), buffer, &bytes)) return 0;
    stampBuiltProfileDate(profile, static_cast<std::uint8_t*>(buffer), bytes);
    return 1;
}

} // namespace

const IoColourCallbacks& ioColourCallbacks()
{
    // A local static is initialised once even when several threads arrive together, so the table
    // needs no lock.
    static const IoColourCallbacks callbacks = [] {
        IoColourCallbacks c;
        c.setStandardIcc = setStandardIcc;
        c.setDefaultIcc = setDefaultIcc;
        c.releaseCms = releaseTransform;
        c.createTransform = createTransform;
        c.applyTransform = applyTransform;
        c.convertPixels = convertPixels;
        c.applyTransformRow = applyTransformRow;
        c.pixel8ToHalf = pixel8ToHalf;
        c.standardProfile = standardProfile;
        c.profileBytes = profileBytes;
        return c;
    }();
    return callbacks;
}

} // namespace norv
