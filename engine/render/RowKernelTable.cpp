#include "engine/render/RowKernelTable.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelSelection.h"

#include <algorithm>
#include <mutex>

namespace norv::QMRenderer {
namespace {

// The counters of calls in flight of the tables that exist, found by their sampler vectors, so
// that the release callbacks (which only get the vector) can see them. Guarded by highestRowLock.
struct InFlightEntry
{
    const std::vector<SamplerContext>* samplers;
    StreamCallCount* counters;
};
std::vector<InFlightEntry>& inFlightRegistry()
{
    static std::vector<InFlightEntry> registry;
    return registry;
}

int foldSigned16(int pixelType)
{
    return pixelType == PixelType::Rgba16Signed ? PixelType::Rgba16 : pixelType;
}

// Weight mode 3 writes layers 1 and 2 and their weight planes besides the weight plane.
bool hasLayersForThreeExposures(RenderDestination* d)
{
    bool all = true;
    for (int layer = 1; layer <= 2; ++layer) {
        if (d->lockLayerRow(0, layer))
            d->unlockLayerRow(0, layer);
        else
            all = false;
        if (d->lockLayerWeightRow(0, layer))
            d->unlockLayerWeightRow(0, layer);
        else
            all = false;
    }
    return all;
}

void releasePassed(std::int32_t row, std::vector<SamplerContext>* samplers)
{
    if (!samplers) return;
    std::vector<StreamImage*> released;
    {
        std::lock_guard lock(highestRowLock);
        StreamCallCount* inFlight = nullptr;
        for (const InFlightEntry& e : inFlightRegistry())
            if (e.samplers == samplers) inFlight = e.counters;
        for (std::size_t i = 0; i < samplers->size(); ++i) {
            SamplerContext& s = (*samplers)[i];
            if (!s.streamSource || !s.streamImage || !s.ownsStream) continue;
            // Said before the count is read: a call that starts now either is counted here or
            // sees this and waits for the lock (see StreamCallCount).
            if (inFlight) inFlight[i].releasing.store(true);
            const bool busy = inFlight && inFlight[i].calls.load() > 0;
            const bool passed = (s.highestRow >= 0 && s.highestRow < row) || s.footprint[3] < row;
            if (!busy && passed) {
                released.push_back(s.streamImage);
                s.streamImage = nullptr;
                s.ownsStream = false;
            }
            if (inFlight) inFlight[i].releasing.store(false);
        }
    }
    // Freeing blocks and swap files takes time; no kernel can reach these images any more.
    for (StreamImage* image : released) deleteStreamImage(image);
}

} // namespace

void releasePassedStreamImages(std::int32_t row, std::vector<SamplerContext>* samplers)
{
    releasePassed(row, samplers);
}

void releasePassedStreamImagesBlend(std::int32_t row, std::vector<SamplerContext>* samplers)
{
    releasePassed(row, samplers);
}

RowKernelTable::RowKernelTable(std::vector<SamplerContext>* samplers, RenderDestination* destination,
                               std::int32_t mode, std::int32_t releaseKind, RowKernelContext* context)
    : samplers(samplers), destination(destination), context(context)
{
    if (releaseKind == 1)
        releaseRows = &releasePassedStreamImages;
    else if (releaseKind == 2)
        releaseRows = &releasePassedStreamImagesBlend;

    const std::size_t count = samplers ? samplers->size() : 0;
    kernels.assign(count, nullptr);

    if (destination->lockWeightRow(0, 0)) {
        destination->unlockWeightRow(0);
        weightMode_ = context->weightMode;
        // Without its layers a three-exposure kernel would write through null rows.
        if (weightClassOf(weightMode_) == WeightClass::W3 && !hasLayersForThreeExposures(destination))
            weightMode_ = WeightMode::None;
    }

    RowRenderOptions options;
    if (rowRenderOptions(mode, &options)) {
        const int destinationType = foldSigned16(destination->pixelType());
        for (std::size_t i = 0; i < count; ++i) {
            const int sourceType = foldSigned16(rowSourcePixelType((*samplers)[i]));
            selectRowKernel(&kernels[i], sourceType, destinationType, options.correction, options.to15Bit,
                            options.background, options.opaque, options.fade, weightMode_);
        }
    }

    if (count > 0) {
        streamCallsInFlight_ = std::make_unique<StreamCallCount[]>(count);
        std::lock_guard lock(highestRowLock);
        inFlightRegistry().push_back({samplers, streamCallsInFlight_.get()});
        context->streamCallsInFlight = streamCallsInFlight_.get();
    }
}

RowKernelTable::~RowKernelTable()
{
    if (!streamCallsInFlight_) return;
    std::lock_guard lock(highestRowLock);
    auto& registry = inFlightRegistry();
    const StreamCallCount* mine = streamCallsInFlight_.get();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [mine](const InFlightEntry& e) { return e.counters == mine; }),
                   registry.end());
    if (context->streamCallsInFlight == mine) context->streamCallsInFlight = nullptr;
}

} // namespace norv::QMRenderer
