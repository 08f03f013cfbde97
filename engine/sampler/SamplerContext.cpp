/*
 * Binds a context to the functions that sample its source, which is either an in-memory image or a
 * stream image opened on demand. Setting a kind picks a row of function pointers; in-memory pixels
 * are reloaded first if they are gone, and a failed reload leaves functions that write empty
 * pixels. A stream source gets its functions at once and its image later, through ensureSource. A
 * failure is remembered and stops further attempts until the context is assigned anew.
 * Constructors already read the hooks, so these must be installed before the first context is
 * made.
 */
#include "engine/sampler/SamplerContext.h"

#include "engine/sampler/SamplerCpuVariant.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/sampler/SamplerDefaults.h"
#include "platform/sync.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace norv {
namespace {

// Read without a lock, so it must not be replaced while other threads load sources.
SamplerSourceHooks installedHooks;

// Serialises every lazy opening of a stream source and every reload of in-memory pixels made on
// a context's behalf, program-wide. Taken before streamOpenLock.
platform::CriticalSection sourceLoadLock;
// Guards SamplerContext::opening of every context; held only around its test and change, never
// while an image is loaded. streamOpened wakes the threads that wait for an opening to end.
std::mutex streamOpenLock;
std::condition_variable streamOpened;

// Has the signature of a real sampler, so callers need no test for a context without pixels.
template <class Pixel, const std::array<Pixel, 16>& Empty>
void writeEmpty(SamplerContext*, double, double, void* out)
{
    std::memcpy(out, &Empty[0], sizeof(Pixel));
}

constexpr ContextSampleFn emptyFunctions[4] = {
    &writeEmpty<PixelRgba8, emptyPixelsU8>,
    &writeEmpty<PixelRgba16, emptyPixelsU16>,
    &writeEmpty<PixelRgbaHalf, emptyPixelsHalf>,
    &writeEmpty<PixelRgbaFloat, emptyPixelsFloat>,
};

void writeEmptyRowU8(SamplerContext*, const double*, int, int count, void* out)
{
    auto* o = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < count; ++i) std::memcpy(o + 4 * i, &emptyPixelsU8[0], sizeof(PixelRgba8));
}

} // namespace

void setSamplerSourceHooks(const SamplerSourceHooks& hooks)
{
    installedHooks = hooks;
}

const SamplerSourceHooks& samplerSourceHooks()
{
    return installedHooks;
}

SamplerContext::SamplerContext()
{
    params = installedHooks.defaultParams;
    selectEmptyFunctions();
}

SamplerContext::SamplerContext(ImageEntry* imageEntry, int choice, bool stream, bool blendWeights,
                               int newKind, ColourContext* colour)
{
    params = installedHooks.defaultParams;
    // setKind selects nothing for an invalid kind or a missing image, so callable functions have
    // to be in place before it runs.
    selectEmptyFunctions();
    entry = imageEntry;
    imageChoice = choice;
    streamSource = stream;
    maskMode = blendWeights;
    colourContext = colour;
    image = installedHooks.entryImage ? installedHooks.entryImage(entry, imageChoice) : nullptr;
    if (image) image->samplerTable.setKind(newKind);
    // Comes last because it may reload pixels, which reads the entry, mask mode and colour context
    // set above.
    setKind(newKind, false);
}

SamplerContext::SamplerContext(const SamplerContext& other)
{
    copyFrom(other);
}

SamplerContext& SamplerContext::operator=(const SamplerContext& other)
{
    // Without this test, self-assignment would delete the stream image before copyFrom could read
    // its state.
    if (this != &other) {
        releaseStream();
        copyFrom(other);
    }
    return *this;
}

// Takes the stream image together with its ownership and leaves the other context without either,
// so it is deleted once. The function pointers move as they are; no kind is set again and nothing
// is loaded.
SamplerContext::SamplerContext(SamplerContext&& other) noexcept
    : sampleU8(other.sampleU8), sampleU16(other.sampleU16), sampleHalf(other.sampleHalf),
      sampleFloat(other.sampleFloat), sampleRowU8(other.sampleRowU8), sampleRowU8For(other.sampleRowU8For),
      streamSource(other.streamSource), highestRow(other.highestRow.load()), entry(other.entry),
      imageChoice(other.imageChoice), image(other.image), streamImage(other.streamImage.exchange(nullptr)),
      params(other.params), ownsStream(other.ownsStream), maskMode(other.maskMode), kind(other.kind),
      wrap(other.wrap), colourContext(other.colourContext), sourceFailed(other.sourceFailed.load())
{
    std::memcpy(footprint, other.footprint, sizeof footprint);
    other.ownsStream = false;
}

SamplerContext::~SamplerContext()
{
    releaseStream();
}

void SamplerContext::releaseStream()
{
    QMRenderer::StreamImage* s = streamImage.exchange(nullptr);
    // A borrowed image is only forgotten. Borrowers are not counted, so the owner has to outlive
    // them.
    if (ownsStream) delete s;
    ownsStream = false;
}

// Expects this context to own no stream image, because the pointer is overwritten without a
// delete; assignment releases it first.
void SamplerContext::copyFrom(const SamplerContext& other)
{
    sampleU8 = other.sampleU8;
    sampleU16 = other.sampleU16;
    sampleHalf = other.sampleHalf;
    sampleFloat = other.sampleFloat;
    sampleRowU8 = other.sampleRowU8;
    sampleRowU8For = other.sampleRowU8For;
    entry = other.entry;
    streamSource = other.streamSource;
    imageChoice = other.imageChoice;
    image = other.image;
    highestRow = other.highestRow.load();
    std::memcpy(footprint, other.footprint, sizeof footprint);
    colourContext = other.colourContext;
    maskMode = other.maskMode;
    wrap = other.wrap;
    kind = other.kind;
    // A copy never owns: the copy of an owner opens its own stream image on its first sample.
    ownsStream = false;
    streamImage = other.ownsStream ? nullptr : other.streamImage.load();
    // The parameters are shared, not copied: writing through the pointer would overwrite the
    // program-wide defaults or another context's parameters.
    params = other.params;
    // A failure is not inherited: for an in-memory image, setKind below tries the reload again.
    sourceFailed = false;
    opening = false;
    if (image) image->samplerTable.setKind(kind);
    setKind(kind, wrap);
}

void SamplerContext::selectFunctions(const ContextSampleFn* row, const ContextSampleRowFn* rowCalls)
{
    // A row holds four plain functions, then four wrapping ones, each group in the order U8, U16,
    // half, float. With wrap set, the half function is therefore row[6].
    const int first = wrap ? 4 : 0;
    sampleU8 = row[first];
    sampleRowU8 = rowCalls[first];
    sampleRowU8For = row[first];
    sampleU16 = row[first + 1];
    sampleHalf = row[first + 2];
    sampleFloat = row[first + 3];
}

void SamplerContext::selectEmptyFunctions()
{
    sampleU8 = emptyFunctions[0];
    sampleRowU8 = &writeEmptyRowU8;
    sampleRowU8For = emptyFunctions[0];
    sampleU16 = emptyFunctions[1];
    sampleHalf = emptyFunctions[2];
    sampleFloat = emptyFunctions[3];
}

void SamplerContext::markFailed()
{
    sourceFailed.store(true, std::memory_order_release);
}

void SamplerContext::setKind(int newKind, bool newWrap)
{
    kind = newKind;
    wrap = newWrap;
    // An invalid kind is stored, but the functions chosen earlier stay in use.
    if (!isValidInterpolationKind(newKind)) return;
    const SamplerCpuVariant variant = currentSamplerCpuVariant();
    if (streamSource) {
        selectFunctions(contextFunctionRow(variant, true, newKind),
                        contextRowFunctionRow(variant, true, newKind));
        return;
    }
    if (!image) return;
    // Has to run before failed() is asked, since a reload that does not succeed sets that flag
    // here.
    ensureSource();
    if (failed())
        selectEmptyFunctions();
    else
        selectFunctions(contextFunctionRow(variant, false, newKind),
                        contextRowFunctionRow(variant, false, newKind));
}

void SamplerContext::ensureSource()
{
    if (streamSource) {
        // The acquire pairs with the release store in openStreamImage: a thread that sees the
        // pointer also sees the image fully set up. Threads that miss it here are sorted out by
        // the second test inside openStreamImage.
        if (streamImage.load(std::memory_order_acquire) || failed()) return;
        std::lock_guard lock(sourceLoadLock);
        openStreamImage(colourContext, kind);
        return;
    }
    if (!image || failed() || image->hasMemory()) return;
    bool loaded = false;
    {
        // Tested again under the lock: another context of the same image may have reloaded it
        // meanwhile. The mask goes on before the lock is released, so no context sees the
        // pixels without it.
        std::lock_guard lock(sourceLoadLock);
        loaded = image->hasMemory();
        if (!loaded && installedHooks.reloadPixels) {
            // A reported success counts only if the pixels are really in memory. Without a reload
            // hook the source fails.
            loaded = installedHooks.reloadPixels(entry, image, colourContext) && image->hasMemory();
            if (loaded && installedHooks.applyMask) installedHooks.applyMask(entry, image, maskMode);
        }
    }
    if (!loaded) markFailed();
}

void SamplerContext::openStreamImage(ColourContext* colour, int newKind)
{
    {
        std::unique_lock lock(streamOpenLock);
        // The wait lets one thread per context do the opening; those that waited then find the
        // image or the failure and return. If the opening ended by an exception, neither is set
        // and the next thread tries again.
        streamOpened.wait(lock, [this] { return !opening; });
        if (streamImage.load(std::memory_order_acquire) || failed()) return;
        opening = true;
    }
    // Whatever happens below (an allocation failure included), the opening ends and the threads
    // waiting for it wake up.
    struct OpeningEnds
    {
        SamplerContext* context;
        ~OpeningEnds()
        {
            {
                // Clearing the flag under the mutex keeps a waiter from missing the wake-up
                // between its test and its sleep.
                std::lock_guard lock(streamOpenLock);
                context->opening = false;
            }
            // All contexts share this condition variable, so waking a single thread might pick one
            // that waits for another context.
            streamOpened.notify_all();
        }
    } ends{this};

    tbaseImageData* source =
        installedHooks.entryImage ? installedHooks.entryImage(entry, imageChoice) : nullptr;
    QMRenderer::StreamImage* s = nullptr;
    if (source && installedHooks.toStreamImage)
        s = installedHooks.toStreamImage(entry, source, maskMode, colour);
    // The kind and the row mark are set before the pointer is published, because other threads may
    // sample as soon as they see it.
    if (s) s->samplerTable.setStreamKind(newKind);
    highestRow = -100;
    if (s) {
        ownsStream = true;
        streamImage.store(s, std::memory_order_release);
    } else {
        markFailed();
    }
}

// Keeps the order of the entries, so out[i] belongs to entries[i]; an entry listed twice gets two
// contexts. Contexts already in out are reused.
void makeSamplerContexts(const std::vector<ImageEntry*>& entries, std::vector<SamplerContext>& out, int kind,
                         ColourContext* colourContext)
{
    out.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SamplerContext made(entries[i], 1, false, false, kind, colourContext);
        // Assigning releases any stream image the old element owned, then sets the kind again on
        // the copy.
        out[i] = made;
    }
}

} // namespace norv
