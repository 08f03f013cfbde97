#include "engine/image/ColourContext.h"

#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"

#include <algorithm>
#include <cstring>

namespace norv {

void DocumentProfiles::release()
{
    closeProfile(profile);
    profile = nullptr;
    closeProfile(embeddedProfile);
    embeddedProfile = nullptr;
    profileBytes.clear();
    embeddedProfileBytes.clear();
}

ColourContext::ColourContext()
{
    displayProfile = monitorProfile;
    if (!displayProfile) {
        displayProfile = createSrgbProfile();
        ownsDisplayProfile = true;
    }
    setProfile(nullptr, 0);
}

ColourContext::~ColourContext()
{
    deleteTransform(displayTransform);
    deleteTransform(toSrgbTransform);
    documentProfiles.release();
    if (ownsDisplayProfile)
        closeProfile(displayProfile);
}

bool ColourContext::setProfile(const void* bytes, int size)
{
    std::lock_guard lock(colourMutex);
    DocumentProfiles& d = documentProfiles;
    d.release();
    customProfile = false;
    builtInSrgbDocument = false;
    srgbDocument = false;

    if (bytes && size > 0) {
        d.profile = openRgbProfile(bytes, std::size_t(size));
        if (d.profile) {
            d.profileBytes.assign(bytes, size);
            d.embeddedProfileBytes.assign(bytes, size);
            d.embeddedProfile = openRgbProfile(bytes, std::size_t(size));
            double error = 0.0;
            const int index = matchBuiltInColourSpace(d.profile, error);
            converter.setWorkingSpace(index);
            // Space 0 is sRGB; an error that rounds to nothing means every test colour came back.
            srgbDocument = index == 0 && error < 0.005;
            if (error > 50.0) {
                // Too far from every built-in space: work in the nearest one, keep the original
                // only as the embedded profile.
                customProfile = true;
                d.release();
                d.profile = createColourSpaceProfile(index, false);
                saveProfileToBuffer(d.profile, d.profileBytes);
                d.embeddedProfileBytes.assign(bytes, size);
                d.embeddedProfile = openRgbProfile(bytes, std::size_t(size));
            }
        }
    }
    if (!d.profile) {
        d.profile = createSrgbProfile();
        saveProfileToBuffer(d.profile, d.profileBytes);
        d.embeddedProfile = createSrgbProfile();
        saveProfileToBuffer(d.embeddedProfile, d.embeddedProfileBytes);
        converter.setWorkingSpace(0);
        builtInSrgbDocument = true;
        srgbDocument = true;
    }

    deleteTransform(displayTransform);
    deleteTransform(toSrgbTransform);
    // Both run on many workers at once (screen images, batch output, web tiles).
    displayTransform = createTransform(d.profile, displayProfile, iccFormatBgra8, true);
    toSrgbTransform = createTransform(d.profile, srgbProfile, iccFormatBgra8, true);
    return true;
}

namespace {

bool sameBytes(const IccProfileBuffer& a, const IccProfileBuffer& b)
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty();
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

} // namespace

bool ColourContext::convertsPixels(const IccProfileBuffer& imageProfile, int pixelType) const
{
    // Only the two integer layouts Little CMS is asked for here.
    if (pixelType != PixelType::Rgba8 && pixelType != PixelType::Rgba16)
        return false;
    // An untagged image is sRGB: into the built-in sRGB document it would be converted onto
    // itself, a whole pass over every pixel of every loaded image that changes none.
    const bool srgbOntoItself = imageProfile.empty() && builtInSrgbDocument && !customProfile;
    return !srgbOntoItself && (customProfile || !sameBytes(imageProfile, documentProfiles.profileBytes));
}

void ColourContext::convertToWorkingSpace(IccProfileBuffer& imageProfile, tbaseImageData& image)
{
    // Only the two integer layouts Little CMS is asked for here; anything else would be read
    // with the wrong pixel size. Half and float pixels are linear ACEScg by definition.
    const int type = image.pixelType();
    if (type != PixelType::Rgba8 && type != PixelType::Rgba16)
        return;
    const DocumentProfiles& d = documentProfiles;
    if (convertsPixels(imageProfile, type)) {
        const unsigned format = type == PixelType::Rgba16 ? iccFormatBgra16 : iccFormatBgra8;
        IccProfile source = nullptr;
        if (!imageProfile.empty())
            source = openRgbProfile(imageProfile.data(), std::size_t(imageProfile.size()));
        const bool ownSource = source != nullptr;
        if (!source)
            source = srgbProfile; // no profile, or one that cannot describe RGB pixels
        IccTransform transform = createTransform(source, d.profile, format, true);
        if (ownSource)
            closeProfile(source);
        if (transform && image.hasMemory() && image.width() > 0) {
            RenderInImgData destination(&image);
            transformDestinationRowsStrided(0, image.height(),
                                            {&destination, transform, 0, image.width(), image.bytesPerPixel()}, {});
        }
        deleteTransform(transform);
    }
    imageProfile.copyFrom(d.profileBytes);
}

void ColourContext::applyDisplayTransform(QImage& image, int x0, int y0, int x1, int y1, bool parallel)
{
    std::lock_guard lock(colourMutex);
    transformQImageRect(displayTransform, image, x0, y0, x1, y1, parallel);
}

void ColourContext::applyDisplayTransformToImage(RenderDestination& destination, int width, int height, int x0,
                                                 int y0, int x1, int y1)
{
    if (!displayColourManagementEnabled())
        return;
    std::lock_guard lock(colourMutex);
    if (!displayTransform || destination.bytesPerPixel() != 4)
        return;
    const int xStart = std::min(width, std::max(x0, 0));
    const int count = std::min(width, std::max(x1, 0)) - xStart;
    if (count <= 0)
        return;
    const int rowStart = std::min(height, std::max(y0, 0)), rowEnd = std::min(height, std::max(y1, 0));
    transformDestinationRows(rowStart, rowEnd, {&destination, displayTransform, xStart, count, 4}, {});
}

namespace {

void transformRows(int first, int last, const DestinationRows& rows, ProgressFn progress, LoopSchedule schedule)
{
    auto body = [&rows](int y) {
        std::uint8_t* row = rows.destination->lockRow(y, 0);
        if (!row)
            return;
        applyTransformInPlace(rows.transform, row + std::size_t(rows.xStart) * rows.bytesPerPixel, rows.count);
        rows.destination->unlockRow(y);
    };
    ThreadPool::parallelFor(poolMain, first, last, body, schedule, std::move(progress));
}

} // namespace

void transformDestinationRows(int first, int last, const DestinationRows& rows, ProgressFn progress)
{
    transformRows(first, last, rows, std::move(progress), LoopSchedule::Chunks);
}

void transformDestinationRowsStrided(int first, int last, const DestinationRows& rows, ProgressFn progress)
{
    transformRows(first, last, rows, std::move(progress), LoopSchedule::Strides);
}

} // namespace norv
