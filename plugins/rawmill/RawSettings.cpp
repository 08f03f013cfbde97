/*
 * Pure readings of single record fields: values outside the usable range are replaced by a default
 * or a limit, so none of these functions can fail.
 */
#include "plugins/rawmill/RawSettings.h"

#include "plugins/abi/ImageIoAbi.h"

#include <cmath>

namespace rawmill {

int requestedOutputColour(const IORecord& record)
{
    const int code = record.rawOutputColorSpace;
    return code >= 0 && code <= 8 ? code : 1;
}

double requestedBrightness(const IORecord& record)
{
    const double brightness = record.rawBrightness;
    // Tested first because NaN < 0.01 is false: the limit below would let a NaN through.
    if (!std::isfinite(brightness))
        return 1.0;
    return brightness < 0.01 ? 0.01 : brightness;
}

bool linearReferenceRequested(const IORecord& record)
{
    return record.detailLevel >= 2 &&
           (record.requestedFormat == IoPixelType::RgbaHalf || record.requestedFormat == IoPixelType::RgbaFloat);
}

bool thumbnailSized(int fullWidth, int fullHeight, int outWidth, int outHeight)
{
    return outWidth != fullWidth && outHeight != fullHeight && outWidth < 512 && outHeight < 512;
}

} // namespace rawmill
