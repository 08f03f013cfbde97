#include "engine/render/RowSource.h"

#include "engine/geometry/ImageParams.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"

namespace norv::QMRenderer {

ImageParams* rowImageParams(const SamplerContext& s)
{
    // A context that shares another's stream image was set up with parameters of its own (the
    // blender's band contexts); every other context renders with the entry's.
    const bool sharedStream = s.streamSource && s.streamImage && !s.ownsStream;
    ImageParams* p = sharedStream ? s.params : s.entryParams;
    return p ? p : (sharedStream ? s.entryParams : s.params);
}

const tbaseImageProperties* rowImageGeometry(const SamplerContext& s)
{
    if (s.streamSource && s.streamImage) return s.streamImage;
    const int slot = s.imageChoice == 2 ? 0 : s.imageChoice == 1 ? 1 : 2;
    if (s.entryImages[slot]) return s.entryImages[slot];
    return s.image;
}

int rowSourcePixelType(const SamplerContext& s)
{
    if (s.streamSource && s.streamImage) return s.streamImage->pixelType();
    if (s.image) return s.image->pixelType();
    return PixelType::Rgba8;
}

void deleteStreamImage(StreamImage* image)
{
    delete image;
}

} // namespace norv::QMRenderer
