#include "engine/project/multirow/WorkingPixelHolds.h"

#include "engine/parallel/ThreadPool.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <atomic>
#include <utility>

namespace norv {

WorkingPixelHolds::WorkingPixelHolds(std::vector<ImageEntry*> list, std::function<bool(ImageEntry&)> reloadFn,
                                     std::function<bool(const ImageEntry&)> canParkFn)
    : entries(std::move(list)), reload(std::move(reloadFn)), canPark(std::move(canParkFn)),
      locks(std::make_unique<std::mutex[]>(entries.size())), takers(entries.size(), 0), parked(entries.size(), 0)
{
}

void WorkingPixelHolds::parkAll()
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::lock_guard lock(locks[i]);
        ImageEntry* entry = entries[i];
        if (!entry || takers[i] > 0 || !canPark(*entry)) continue;
        PanoImage* working = entry->workingImage.get();
        if (working->hasMemory()) working->release();
        parked[i] = 1;
    }
}

bool WorkingPixelHolds::take(const std::vector<int>& placed, ThreadPool* pool)
{
    std::atomic<bool> ok{true};
    auto takeOne = [&](int k) {
        const int i = placed[std::size_t(k)];
        if (i < 0 || i >= int(entries.size()) || !entries[std::size_t(i)]) return;
        std::lock_guard lock(locks[std::size_t(i)]);
        if (takers[std::size_t(i)]++ > 0 || !parked[std::size_t(i)]) return;
        const PanoImage* working = entries[std::size_t(i)]->workingImage.get();
        if (working && !working->hasMemory() && !reload(*entries[std::size_t(i)])) ok.store(false);
    };
    const int n = int(placed.size());
    if (pool && n > 1)
        ThreadPool::parallelFor(*pool, 0, n, takeOne, LoopSchedule::Indices);
    else
        for (int k = 0; k < n; ++k) takeOne(k);
    return ok.load();
}

void WorkingPixelHolds::letGo(const std::vector<int>& placed)
{
    for (int i : placed) {
        if (i < 0 || i >= int(entries.size()) || !entries[std::size_t(i)]) continue;
        std::lock_guard lock(locks[std::size_t(i)]);
        if (takers[std::size_t(i)] > 0 && --takers[std::size_t(i)] == 0 && parked[std::size_t(i)]) {
            PanoImage* working = entries[std::size_t(i)]->workingImage.get();
            if (working && working->hasMemory()) working->release();
        }
    }
}

int WorkingPixelHolds::resident() const
{
    int count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::lock_guard lock(locks[i]);
        const ImageEntry* entry = entries[i];
        if (entry && entry->workingImage && entry->workingImage->hasMemory()) ++count;
    }
    return count;
}

namespace QMRenderer {

OnceRenderedLayers::OnceRenderedLayers(LayerRenderer& layers, const std::vector<BlendGroup>& planGroups,
                                       WorkingPixelHolds* pixelHolds)
    : inner(layers), groups(planGroups), holds(pixelHolds)
{
    prefetch = inner.prefetch;
}

bool OnceRenderedLayers::render(int group, int list, RenderInStreamImage& destination, const IntRect& rect)
{
    static const std::vector<int> none;
    const std::vector<int>& placed =
        holds && group >= 0 && group < int(groups.size()) && list >= 0 &&
                list < int(groups[std::size_t(group)].lists.size())
            ? groups[std::size_t(group)].lists[std::size_t(list)]
            : none;
    // The group's stream copies go before its working pixels are parked again.
    struct Finish
    {
        LayerRenderer& inner;
        WorkingPixelHolds* holds;
        const std::vector<int>& placed;
        int group;
        ~Finish()
        {
            inner.groupFinished(group);
            if (holds) holds->letGo(placed);
        }
    } finish{inner, holds, placed, group};
    if (holds && !holds->take(placed, &poolMain)) return false;
    return inner.render(group, list, destination, rect);
}

} // namespace QMRenderer
} // namespace norv
