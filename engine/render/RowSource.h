#pragma once

#include "engine/sampler/SamplerContext.h"

namespace norv {
class ImageParams;
class tbaseImageProperties;
struct ImageEntry;
} // namespace norv

// What a row kernel and its table resolve from the sampler context of an image: the parameters
// whose fade and correction apply, the image whose geometry gives the radius, the pixel type that
// picks the kernel, and how a passed stream source is freed.
namespace norv::QMRenderer {

// How the renders find an image entry's own parameters; the project code installs it at start-up,
// before the first render. Without it, or for a context without an entry, a context's own
// parameters serve.
void setRowEntryParamsHook(ImageParams* (*entryParams)(ImageEntry* entry));

// The parameters whose fade and colour correction a kernel applies: the context's own when it
// samples a stream image that another context owns, the entry's otherwise. May be null.
ImageParams* rowImageParams(const SamplerContext& s);

// The image whose centre and half diagonal give a coordinate's radius: the open stream image of
// a stream source, else the context's image. May be null.
const tbaseImageProperties* rowImageGeometry(const SamplerContext& s);

// The pixel type a row kernel will sample: the open stream image's, else the in-memory image's,
// else 8-bit RGBA.
int rowSourcePixelType(const SamplerContext& s);

// Deletes a stream image a context owned (its blocks and swap files go with it).
void deleteStreamImage(StreamImage* image);

} // namespace norv::QMRenderer
