#pragma once

#include "engine/sampler/SamplerKernelSet.h"

#include <atomic>
#include <vector>

namespace norv {

class tbaseImageData;
class ImageParams;
class ColourContext;
struct ImageEntry;
namespace QMRenderer {
class StreamImage;
}

// What a sampler context needs of the project's images, which live above the samplers: the
// project code installs these once at start-up (setSamplerSourceHooks). A missing hook counts as
// a failure (no image, no pixels, no stream image).
struct SamplerSourceHooks
{
    // The entry's image for imageChoice: 2 its first image, 1 its second, any other value its
    // third. May be null.
    tbaseImageData* (*entryImage)(ImageEntry* entry, int imageChoice) = nullptr;
    // Loads the pixels of `image` (an image of `entry`) again from its file or cached copy and
    // converts them to the working space of colourContext (may be null). True when the image
    // holds pixels afterwards.
    bool (*reloadPixels)(ImageEntry* entry, tbaseImageData* image, ColourContext* colourContext) = nullptr;
    // Applies the entry's user mask to the image: to its alpha (maskMode false), or as the
    // default blend weights (maskMode true).
    void (*applyMask)(ImageEntry* entry, tbaseImageData* image, bool maskMode) = nullptr;
    // A new stream image of the image's size and pixel type holding its pixels, the entry's mask
    // applied as above (pixels the image does not hold are loaded for the copy and dropped
    // again). The caller owns it. Null when it cannot be made; may throw std::bad_alloc.
    QMRenderer::StreamImage* (*toStreamImage)(ImageEntry* entry, tbaseImageData* image, bool maskMode,
                                              ColourContext* colourContext) = nullptr;
    // The program-wide default camera parameters every context starts with.
    ImageParams* defaultParams = nullptr;
};

// Installs the hooks; call before the first context is made.
void setSamplerSourceHooks(const SamplerSourceHooks& hooks);
const SamplerSourceHooks& samplerSourceHooks();

// The handle through which renderers, blenders and views sample one source image of the project:
// which entry and which of its images, the interpolation kind, wrap-around, and whether samples
// come from the in-memory image or from a stream copy opened on the first sample and owned by the
// context. A caller samples with sampleU8(this, x, y, &pixel) and so on, without knowing the
// kernel.
//
// Contexts are values kept in arrays, read by all worker threads at once. During sampling only
// the opening of the stream source writes (under streamOpenLock, once per context), and the row
// kernels raise highestRow. Construction, copies, setKind and destruction belong to one thread
// while no other uses the context.
class SamplerContext
{
public:
    // One per output format; never null. A context without a usable source writes the empty
    // pixel through them.
    ContextSampleFn sampleU8;
    ContextSampleFn sampleU16;
    ContextSampleFn sampleHalf;
    ContextSampleFn sampleFloat;
    // The row call of sampleU8 (a run of positions in one call, the same bytes), and the function
    // it stands for: callers use it only while sampleU8 is still that function, since a caller
    // may put a function of its own into sampleU8.
    ContextSampleRowFn sampleRowU8;
    ContextSampleFn sampleRowU8For;
    // Samples come from streamImage (true) or from image (false).
    bool streamSource = false;
    // The highest destination row rendered with this context: -1 after construction, -100 once
    // the stream source was opened; the row kernels raise it.
    std::atomic<int> highestRow{-1};
    // The image's rectangle in the destination (x0, y0, x1, y1); -1 until a renderer sets it.
    int footprint[4] = {-1, -1, -1, -1};
    ImageEntry* entry = nullptr; // not owned
    // Which of the entry's images: 2 the first, 1 the second, any other value the third.
    int imageChoice = 2;
    tbaseImageData* image = nullptr; // the chosen image, read at construction; may be null
    // The stream copy sampled when streamSource is set; null until opened. Stored once, when the
    // copy is complete, so samplers may test it without a lock.
    std::atomic<QMRenderer::StreamImage*> streamImage{nullptr};
    // Not owned; every constructor points it at the program's defaults, and copies copy the
    // pointer, never the parameters.
    ImageParams* params = nullptr;
    bool ownsStream = false; // this context made streamImage and deletes it
    // How the entry's mask is applied when pixels are loaded: to the alpha (false), or as the
    // default blend weights (true).
    bool maskMode = false;
    int kind = int(InterpolationKind::Bicubic);
    bool wrap = false;                      // wrap-around functions (360-degree sources)
    ColourContext* colourContext = nullptr; // not owned; may be null
    bool opening = false; // a thread is opening the stream source; guarded by streamOpenLock

    // Kind 1, no entry, no image, functions that write the empty pixel.
    SamplerContext();
    // Reads the image from the entry, fills its table for `kind` and selects the functions for
    // `kind` without wrap-around. Nothing is opened for a stream source.
    SamplerContext(ImageEntry* entry, int imageChoice, bool streamSource, bool maskMode, int kind,
                   ColourContext* colourContext);
    // A copy never owns a stream image: the copy of an owning context opens its own on its first
    // sample, and a copy of a sharing context shares the same one.
    SamplerContext(const SamplerContext& other);
    SamplerContext& operator=(const SamplerContext& other);
    // Takes over the other's stream image and its ownership; the other keeps none.
    SamplerContext(SamplerContext&& other) noexcept;
    ~SamplerContext(); // deletes the stream image when it owns it

    // Stores kind and wrap and selects the four functions for them, the source and the current
    // CPU variant. For an in-memory source the pixels are made present first. An invalid kind is
    // stored and leaves the functions as they are. The image's table is not touched.
    void setKind(int kind, bool wrap);
    // Makes the source samplable: opens the stream copy, or reloads the in-memory pixels that
    // were dropped. Marks the context failed when that cannot be done.
    void ensureSource();
    // Creates the stream source if it is missing. Safe to call for many contexts in parallel;
    // a thread that finds another opening this context waits for it to finish.
    void openStreamImage(ColourContext* colourContext, int kind);
    // The source could not be loaded or opened: every sample is the empty pixel. The renderer
    // reports the image as not loadable.
    bool failed() const { return sourceFailed.load(std::memory_order_acquire); }

private:
    void copyFrom(const SamplerContext& other);
    void releaseStream();
    void selectFunctions(const ContextSampleFn* row, const ContextSampleRowFn* rowCalls);
    void selectEmptyFunctions();
    void markFailed();

    std::atomic<bool> sourceFailed{false};
};

// One in-memory context per entry (its second image, no mask mode), in list order: `out` is
// resized to the number of entries and element i becomes a copy of a context made for entry i.
void makeSamplerContexts(const std::vector<ImageEntry*>& entries, std::vector<SamplerContext>& out, int kind,
                         ColourContext* colourContext);

} // namespace norv
