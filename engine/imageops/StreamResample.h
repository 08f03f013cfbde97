#pragma once

#include "engine/parallel/ThreadPool.h"

namespace norv {
class PixelConverter;
class PostProcessor;
class tbaseImageData;
} // namespace norv

namespace norv::QMRenderer {

class StreamImage;

// Brings `source` to the size and pixel type of `destination`, which the caller created: area
// averaging (areaAverageInto) when the destination is smaller in both directions, else the
// samplers of interpolation `kind` (sampleInto). Both pixel types are among 4, 4096, 8192,
// 0x100000 and 0x400000; `converter` links integer and half/float types (null:
// defaultPixelConverter), `postProcessor` (may be null) encodes half/float into integer types.
// With reportProgress false, `progress` is never called. Every pixel of the destination is
// written when the result is true; false for a pair outside those types, an unknown kind, or a
// failed swap transfer of either image, and the destination must then not be used.
bool resampleInto(StreamImage& source, StreamImage& destination, int kind, const PixelConverter* converter,
                  const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress);

// The sampler path alone, for any sizes: destination pixel (x, y) samples the source at
// (x (Ws - 1) / (Wd - 1), y (Hs - 1) / (Hd - 1)), so the corner pixels of both meet (a side of 1
// samples the source's first column or row), and converts the sample into the destination type.
// The source's sampler table is left set to `kind`; no other sampling of the source may run
// meanwhile. Rows run as stride tasks on the image operation pool.
bool sampleInto(StreamImage& source, StreamImage& destination, int kind, const PixelConverter* converter,
                const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress);

// The same from an in-memory source through its in-memory sampler kernels (its sampler table is
// left set to `kind`). False also for a source without pixel memory.
bool sampleMemoryInto(tbaseImageData& source, StreamImage& destination, int kind, const PixelConverter* converter,
                      const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress);

} // namespace norv::QMRenderer
