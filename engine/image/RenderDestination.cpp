/*
 * Answers row, size and format queries straight from the in-memory image and the weight plane, so
 * locking a row is only a pointer lookup, and an absent image or plane gives zero, a default type
 * or null.
 */
#include "engine/image/RenderDestination.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"

namespace norv {

int RenderInImgData::bytesPerPixel()
{
    return image ? image->bytesPerPixel() : 0;
}

int RenderInImgData::pixelType()
{
    return image ? image->pixelType() : PixelType::Rgba8;
}

std::uint8_t* RenderInImgData::lockRow(int y, int)
{
    return image ? image->rowPointer(y) : nullptr;
}

std::uint8_t* RenderInImgData::lockWeightRow(int y, int)
{
    return weights ? weights->rowPointer(y) : nullptr;
}

int RenderInImgData::width()
{
    return image ? image->width() : 0;
}

int RenderInImgData::height()
{
    return image ? image->height() : 0;
}

} // namespace norv
