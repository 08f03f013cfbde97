#include "engine/render/RowSource.h"

#include "engine/geometry/ImageParams.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"

namespace norv::QMRenderer {
namespace {

ImageParams* (*entryParamsHook)(ImageEntry*) = nullptr;

} // namespace

void setRowEntryParamsHook(ImageParams* (*entryParams)(ImageEntry* entry))
{
    entryParamsHook = entryParams;
}

ImageParams* rowImageParams(const SamplerContext& s)
{
    // A context that shares another's stream image was set up with parameters of its own (the
    // blender's band contexts); every other context renders with its entry's.
    const bool sharedStream = s.streamSource && s.streamImage && !s.ownsStream;
    if (!sharedStream && s.entry && entryParamsHook)
        if (ImageParams* p = entryParamsHook(s.entry)) return p;
    return s.params;
}

const tbaseImageProperties* rowImageGeometry(const SamplerContext& s)
{
    if (s.streamSource)
        if (const StreamImage* stream = s.streamImage) return stream;
    return s.image;
}

int rowSourcePixelType(const SamplerContext& s)
{
    if (s.streamSource)
        if (const StreamImage* stream = s.streamImage) return stream->pixelType();
    return s.image ? s.image->pixelType() : PixelType::Rgba8;
}

void deleteStreamImage(StreamImage* image)
{
    delete image;
}

} // namespace norv::QMRenderer
