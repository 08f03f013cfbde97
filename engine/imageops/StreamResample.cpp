/*
 * Resizes a stream image, or samples an in-memory one, into a stream image whose size and pixel
 * type the caller has already set. resampleInto picks area averaging or the samplers; both sampler
 * entry points end in runSamplePass, which sets the source's sampler table to the wanted kind,
 * fills one SampleJob and spreads the destination rows over the image operation pool. A converting
 * row samples in the source's pixel format first and converts each sample afterwards, through a
 * function instantiated for that pair of formats. Rows return nothing, so failed transfers are
 * read from the images' ioError flags once the loop is over.
 */
#include "engine/imageops/StreamResample.h"

#include "engine/imageops/AreaAverage.h"
#include "engine/imageops/AreaAverageKernel.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/image/RowBodies.h"
#include "engine/image/StreamImage.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/tbaseImageData.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norv::QMRenderer {

namespace {

using areaaverage::F16;
using areaaverage::F32;
using areaaverage::groupOf;
using areaaverage::U16;
using areaaverage::U8;

// What the rows of one sampling pass share; read-only while it runs.
struct SampleJob
{
    const SamplerTable* table = nullptr; // the source's, set to the pass's kind
    StreamImage* destination = nullptr;
    int destinationWidth = 0;
    double ratioX = 0.0;
    double ratioY = 0.0;
    SampleFn sample = nullptr; // the source table's slot of the source format
    // Not null once runSamplePass has filled the job, since the default converter stands in;
    // convertSample dereferences it unchecked.
    const PixelConverter* converter = nullptr;
    // May stay null; half and float samples then reach integer types through the converter.
    const PostProcessor* postProcessor = nullptr;
    bool sourceSigned = false;      // 8192 source into another type
    bool destinationSigned = false; // 8192 destination from another type
};

template <class P> P load(const std::uint8_t* bytes)
{
    // Copied bytewise because the buffer is plain bytes, with no pixel object of type P in it; P
    // must therefore be trivially copyable.
    P p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
}

template <class P> void store(const P& p, std::uint8_t* out)
{
    std::memcpy(out, &p, sizeof p);
}

// A 16-bit result into the destination's own 16-bit layout.
void store16(const SampleJob& job, const PixelRgba16& p, std::uint8_t* out)
{
    // The flag is set only when the types differ. From 8192 to 8192 both flags are false, so the
    // bytes pass through PixelRgba16 merely as a carrier and come out unchanged.
    if (job.destinationSigned) {
        PixelRgba16Signed s;
        rgba16ToRgba16Signed(p, s);
        store(s, out);
    } else {
        store(p, out);
    }
}

// A sampled 16-bit pixel as unsigned 0..65535 colour, whatever its layout.
PixelRgba16 load16(const SampleJob& job, const std::uint8_t* in)
{
    if (!job.sourceSigned) return load<PixelRgba16>(in);
    PixelRgba16 p;
    rgba16SignedToRgba16(load<PixelRgba16Signed>(in), p);
    return p;
}

// One sample of the source format into one pixel of the destination format. Interpolation came
// first, on the source's own values; empty samples stay empty through every conversion.
template <int S, int D> void convertSample(const SampleJob& job, const std::uint8_t* in, std::uint8_t* out)
{
    const PixelConverter& c = *job.converter;
    const PostProcessor* post = job.postProcessor;
    // S and D are compile-time groups, so each instantiation keeps a single branch and no format
    // is tested per pixel.
    if constexpr (S == U8) {
        const PixelRgba8 p = load<PixelRgba8>(in);
        if constexpr (D == U8) {
            store(p, out);
        } else if constexpr (D == U16) {
            PixelRgba16 w;
            PixelRgba16::fromRgba8(nullptr, p, w);
            store16(job, w, out);
        } else if constexpr (D == F16) {
            PixelRgbaHalf h;
            c.rgba8ToHalf(p, h);
            store(h, out);
        } else {
            PixelRgbaFloat f;
            c.rgba8ToFloat(p, f);
            store(f, out);
        }
    } else if constexpr (S == U16) {
        const PixelRgba16 p = load16(job, in);
        if constexpr (D == U8) {
            PixelRgba8 b;
            rgba16ToRgba8(p, b);
            store(b, out);
        } else if constexpr (D == U16) {
            store16(job, p, out);
        } else if constexpr (D == F16) {
            PixelRgbaHalf h;
            c.rgba16ToHalf(p, h);
            store(h, out);
        } else {
            PixelRgbaFloat f;
            c.rgba16ToFloat(p, f);
            store(f, out);
        }
    } else if constexpr (S == F16) {
        const PixelRgbaHalf p = load<PixelRgbaHalf>(in);
        if constexpr (D == U8) {
            PixelRgba8 b;
            // The post-processor takes precedence over the converter wherever half or float goes
            // into an integer type. Between half and float neither is used, so values are not
            // encoded there.
            if (post)
                post->halfToRgba8(p, b);
            else
                c.halfToRgba8(p, b);
            store(b, out);
        } else if constexpr (D == U16) {
            PixelRgba16 w;
            if (post)
                post->halfToRgba16(p, w);
            else
                c.halfToRgba16(p, w);
            store16(job, w, out);
        } else if constexpr (D == F16) {
            store(p, out);
        } else {
            PixelRgbaFloat f;
            rgbaHalfToFloat(p, f);
            store(f, out);
        }
    } else {
        const PixelRgbaFloat p = load<PixelRgbaFloat>(in);
        if constexpr (D == U8) {
            PixelRgba8 b;
            if (post)
                post->floatToRgba8(p, b);
            else
                c.floatToRgba8(p, b);
            store(b, out);
        } else if constexpr (D == U16) {
            PixelRgba16 w;
            if (post)
                post->floatToRgba16(p, w);
            else
                c.floatToRgba16(p, w);
            store16(job, w, out);
        } else if constexpr (D == F16) {
            PixelRgbaHalf h;
            rgbaFloatToHalf(p, h);
            store(h, out);
        } else {
            store(p, out);
        }
    }
}

// Destination row y: pixel x samples the source at (x ratioX, y ratioY), a product per pixel so
// no error builds up along the row. The sampler pins the source rows it reads.
template <int S, int D> void sampleIntoRow(const SampleJob& job, int y)
{
    const SamplerTable& table = *job.table;
    // Constant along the row, so it is computed once, and as a product, like the x positions.
    const double sy = double(y) * job.ratioY;
    // The pin lasts for the whole function, which keeps `out` valid until the last pixel is
    // stored.
    RowPin row(*job.destination, y, false, currentWorkerIndex());
    std::uint8_t* out = row.data();
    const int size = job.destination->bytesPerPixel();
    // Holds one pixel of the widest source format: four floats of 4 bytes make 16.
    alignas(16) std::uint8_t sampled[16];
    for (int x = 0; x < job.destinationWidth; ++x, out += size) {
        job.sample(&table, double(x) * job.ratioX, sy, sampled);
        convertSample<S, D>(job, sampled, out);
    }
}

using RowFn = void (*)(const SampleJob&, int);

// Second half of the choice begun in rowFor: S is fixed by now and the run-time group d becomes
// the template argument. The default case stands for F32, as runSamplePass has already refused
// negative groups.
template <int S> RowFn rowOf(int d)
{
    switch (d) {
    case U8:
        return &sampleIntoRow<S, U8>;
    case U16:
        return &sampleIntoRow<S, U16>;
    case F16:
        return &sampleIntoRow<S, F16>;
    default:
        return &sampleIntoRow<S, F32>;
    }
}

// Turns the two run-time groups into one of the 4 x 4 instantiations of sampleIntoRow.
RowFn rowFor(int s, int d)
{
    switch (s) {
    case U8:
        return rowOf<U8>(d);
    case U16:
        return rowOf<U16>(d);
    case F16:
        return rowOf<F16>(d);
    default:
        return rowOf<F32>(d);
    }
}

// The rows of a sampling pass from any source whose sampler table is set; `streamSource` (may be
// null) allows the shared row body of stream images.
bool runSamplePass(const tbaseImageProperties& source, SamplerTable& table, StreamImage* streamSource,
                   StreamImage& destination, int kind, const PixelConverter* converter,
                   const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress)
{
    const int sourceType = source.pixelType();
    const int destinationType = destination.pixelType();
    const int s = groupOf(sourceType);
    const int d = groupOf(destinationType);
    // Refused before the sampler table is touched, so a failed call here leaves the source's kind
    // as it was.
    if (s < 0 || d < 0 || !isValidInterpolationKind(kind)) return false;
    const int ws = source.width();
    const int hs = source.height();
    const int wd = destination.width();
    const int hd = destination.height();
    // An empty destination has nothing to write and counts as done. This is tested before the
    // source's size, so empty into empty succeeds, while an empty source for a non-empty
    // destination fails.
    if (wd <= 0 || hd <= 0) return true;
    if (ws <= 0 || hs <= 0) return false;

    // The kind must be set before the slot is read for job.sample below, or the pass would run
    // with the sampler of an earlier kind.
    if (streamSource)
        table.setStreamKind(kind);
    else
        table.setKind(kind);
    SampleJob job;
    job.table = &table;
    job.destination = &destination;
    job.destinationWidth = wd;
    // Maps last pixel to last pixel: 9 source columns into 5 give 8 / 4 = 2, so x = 0..4 samples
    // columns 0, 2, 4, 6, 8. A width of 1 would divide by zero, hence ratio 0 and column 0.
    job.ratioX = wd > 1 ? double(ws - 1) / double(wd - 1) : 0.0;
    job.ratioY = hd > 1 ? double(hs - 1) / double(hd - 1) : 0.0;
    job.sample = table.slots[std::size_t(samplerSlotOf(sourceType))];
    job.converter = converter ? converter : &defaultPixelConverter;
    job.postProcessor = postProcessor;
    job.sourceSigned = sourceType == PixelType::Rgba16Signed && destinationType != sourceType;
    job.destinationSigned = destinationType == PixelType::Rgba16Signed && destinationType != sourceType;

    ThreadPool& pool = imageOperationPool();
    // No more tasks than rows, so a destination of 3 rows on 8 threads gets 3.
    const int tasks = std::min(pool.threadCount(), hd);
    ProgressFn loopProgress = reportProgress ? std::move(progress) : ProgressFn();
    // The shared row body moves samples of the same layout (and between half and float) as they
    // are; every pair that converts, 8192 against 4096 included, takes the converting rows.
    if (streamSource && canResampleStreamRow(sourceType, destinationType) && !job.sourceSigned &&
        !job.destinationSigned) {
        // Carries neither converter nor post-processor: this path applies no conversion settings,
        // even between half and float.
        const StreamResampleJob shared{streamSource, &destination, wd, job.ratioX, job.ratioY};
        ThreadPool::parallelFor(
            pool, 0, hd, [&](int y) { resampleStreamRow(shared, y); }, LoopSchedule::Strides,
            std::move(loopProgress), tasks);
    } else {
        // Looked up once for the pass; the rows then cost one indirect call each.
        const RowFn row = rowFor(s, d);
        ThreadPool::parallelFor(
            pool, 0, hd, [&](int y) { row(job, y); }, LoopSchedule::Strides, std::move(loopProgress), tasks);
    }
    // The flags are not reset here, so an error already standing on either image also gives false.
    // An in-memory source has no such flag to ask.
    return !(streamSource && streamSource->ioError.load()) && !destination.ioError.load();
}

} // namespace

bool sampleInto(StreamImage& source, StreamImage& destination, int kind, const PixelConverter* converter,
                const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress)
{
    // The source goes in twice: as plain properties for size and type, and as the stream image
    // that selects the stream kernels and may allow the shared row body.
    return runSamplePass(source, source.samplerTable, &source, destination, kind, converter, postProcessor,
                         reportProgress, std::move(progress));
}

bool sampleMemoryInto(tbaseImageData& source, StreamImage& destination, int kind, const PixelConverter* converter,
                      const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress)
{
    // A source without pixels in either direction passes this test and is judged by runSamplePass,
    // which returns true only if the destination is empty too.
    if (!source.hasMemory() && source.width() > 0 && source.height() > 0) return false;
    // The null stream source selects setKind and the converting rows, even when both pixel types
    // are equal.
    return runSamplePass(source, source.samplerTable, nullptr, destination, kind, converter, postProcessor,
                         reportProgress, std::move(progress));
}

bool resampleInto(StreamImage& source, StreamImage& destination, int kind, const PixelConverter* converter,
                  const PostProcessor* postProcessor, bool reportProgress, ProgressFn progress)
{
    // areaAverageInto takes no reportProgress argument, so silence is passed on as an empty
    // function.
    ProgressFn handedOn = reportProgress ? std::move(progress) : ProgressFn();
    // Both sides must shrink strictly: 4000 x 3000 into 2000 x 1500 is averaged, into 2000 x 3000
    // it is sampled.
    if (destination.width() < source.width() && destination.height() < source.height())
        return areaAverageInto(source, destination, converter, postProcessor, std::move(handedOn));
    return sampleInto(source, destination, kind, converter, postProcessor, reportProgress, std::move(handedOn));
}

} // namespace norv::QMRenderer
