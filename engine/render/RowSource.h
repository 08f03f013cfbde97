#pragma once

#include <cstdint>

namespace norv {
class ImageParams;
class tbaseImageData;
class tbaseImageProperties;
} // namespace norv

// The row kernels' view of a render's per-image sampling handle. The sampler subsystem owns the
// real context; until it is part of the engine this header holds a record with the same field
// names and meaning, reduced to what the row kernels and their table use. Everything the kernels
// resolve from a context goes through the functions below, so the real context replaces the
// record here and nowhere else.
namespace norv::QMRenderer {

class StreamImage;
struct SamplerContext;

// Writes one pixel of the function's format for source position (x, y): the sampled value or the
// format's empty pixel. Called concurrently from every worker on one context.
using ContextSampleFn = void (*)(SamplerContext* context, double x, double y, void* out);

struct SamplerContext
{
    ContextSampleFn sampleU8 = nullptr;    // writes a PixelRgba8
    ContextSampleFn sampleU16 = nullptr;   // writes a PixelRgba16
    ContextSampleFn sampleHalf = nullptr;  // writes a PixelRgbaHalf
    ContextSampleFn sampleFloat = nullptr; // writes a PixelRgbaFloat
    bool streamSource = false;             // samples come from streamImage, else from image
    // Highest kernel row at which the stream source was sampled: -1 after construction, -100
    // once a render starts; raised by the kernels under highestRowLock, never lowered.
    std::int32_t highestRow = -1;
    // Union of the image's tile rectangles in the destination (x0, y0, x1, y1); -1 until set.
    std::int32_t footprint[4] = {-1, -1, -1, -1};
    std::int32_t imageChoice = 2; // 2: the entry's image 0, 1: image 1, other: image 2
    tbaseImageData* image = nullptr;
    // The stream copy sampled when streamSource is set; null until opened. Deleted by the owning
    // context or a row release.
    StreamImage* streamImage = nullptr;
    ImageParams* params = nullptr; // the context's own parameters
    bool ownsStream = false;
    // The project entry's parameters and its three images (the entry itself is not modelled).
    ImageParams* entryParams = nullptr;
    tbaseImageProperties* entryImages[3] = {nullptr, nullptr, nullptr};
};

// The parameters whose fade and colour correction a kernel applies: the context's own when it
// samples a stream image that another context owns, the entry's otherwise.
ImageParams* rowImageParams(const SamplerContext& s);

// The image whose centre and half diagonal give a coordinate's radius: the open stream image of
// a stream source, else the entry image that imageChoice names.
const tbaseImageProperties* rowImageGeometry(const SamplerContext& s);

// The pixel type a row kernel will sample: the open stream image's, else the in-memory image's,
// else 8-bit RGBA.
int rowSourcePixelType(const SamplerContext& s);

// Deletes the context's stream image (its blocks and swap files go with it).
void deleteStreamImage(StreamImage* image);

} // namespace norv::QMRenderer
