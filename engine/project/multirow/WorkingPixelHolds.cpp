/*
 * Keeps images' working pixels in memory just while somebody reads them, by counting the takers of
 * each image. parkAll releases what nobody holds and marks it parked; take reads parked pixels
 * back for the first taker, and letGo releases them after the last. An image's count and mark are
 * touched under that image's own mutex, so different images can be read back in parallel.
 * OnceRenderedLayers ties this to a group's life: footprint takes a list's pixels, render uses
 * them and lets them go. GroupFinishedHook wraps a renderer in the same way but just passes on the
 * end of a group.
 */
#include "engine/project/multirow/WorkingPixelHolds.h"

#include "engine/parallel/ThreadPool.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <atomic>
#include <utility>

namespace norv {

// The class declares entries before locks, takers and parked, so they are sized from the filled
// member; moving entries below them would break this.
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
        // A held entry is passed over and stays unparked, so its last letGo leaves its pixels in
        // memory.
        if (!entry || takers[i] > 0 || !canPark(*entry)) continue;
        PanoImage* working = entry->workingImage.get();
        if (working->hasMemory()) working->release();
        // Set even when the pixels were already gone, so that the next take reads them back.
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
        // The count goes up before anything can fail, so a later letGo balances it even after a
        // failed reload. A second taker waits on the lock while the first one reloads.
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
        // A letGo without a take changes nothing. With two takers the count goes 2, 1, 0, and the
        // pixels are released at 0 if the entry is parked.
        if (takers[std::size_t(i)] > 0 && --takers[std::size_t(i)] == 0 && parked[std::size_t(i)]) {
            PanoImage* working = entries[std::size_t(i)]->workingImage.get();
            if (working && working->hasMemory()) working->release();
        }
    }
}

int WorkingPixelHolds::resident() const
{
    // Entries are locked one after another, so the total can mix moments while others take or let
    // go.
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
    : inner(layers), groups(planGroups), holds(pixelHolds), takenList(planGroups.size(), -1),
      takeFailed(planGroups.size(), 0)
{
    prefetch = inner.prefetch;
}

OnceRenderedLayers::~OnceRenderedLayers()
{
    // A list whose footprint came out empty is never rendered: its pixels go here.
    for (int g = 0; g < int(groups.size()); ++g) letGo(g);
}

const std::vector<int>& OnceRenderedLayers::imagesOf(int group, int list) const
{
    static const std::vector<int> none;
    if (!holds || group < 0 || group >= int(groups.size()) || list < 0 ||
        list >= int(groups[std::size_t(group)].lists.size()))
        return none;
    return groups[std::size_t(group)].lists[std::size_t(list)];
}

bool OnceRenderedLayers::take(int group, int list)
{
    if (!holds || group < 0 || group >= int(groups.size())) return true;
    int& taken = takenList[std::size_t(group)];
    // The footprint and the render of one list both come here; the second call returns the
    // remembered outcome and does not raise the counts again.
    if (taken == list) return !takeFailed[std::size_t(group)];
    letGo(group);
    // Noted before the outcome is known: a failed take still counts as taken and has to be let go.
    taken = list;
    takeFailed[std::size_t(group)] = holds->take(imagesOf(group, list), &poolMain) ? 0 : 1;
    return !takeFailed[std::size_t(group)];
}

void OnceRenderedLayers::letGo(int group)
{
    if (!holds || group < 0 || group >= int(groups.size())) return;
    int& taken = takenList[std::size_t(group)];
    // A second call for the same group stops here, which lets the destructor run over all groups.
    if (taken < 0) return;
    holds->letGo(imagesOf(group, taken));
    taken = -1;
    takeFailed[std::size_t(group)] = 0;
}

IntRect OnceRenderedLayers::footprint(int group, int list)
{
    // Mapping the list copies its images' samplers, which read back pixels that are not there
    // (and would keep them): they are taken first, and stay taken for the render.
    take(group, list);
    return inner.footprint(group, list);
}

std::vector<IntRect> OnceRenderedLayers::imageFootprints(int group, int list)
{
    // Remembers whether the list was already taken before this call: pixels somebody else counts
    // on stay, and those taken just for the mapping go again below.
    const bool taken = !holds || group < 0 || group >= int(groups.size()) || takenList[std::size_t(group)] == list;
    footprint(group, list);
    std::vector<IntRect> boxes = inner.imageFootprints(group, list);
    if (!taken) {
        inner.groupFinished(group);
        letGo(group);
    }
    return boxes;
}

bool OnceRenderedLayers::render(int group, int list, RenderInStreamImage& destination, const IntRect& rect)
{
    // The group's stream copies go before its working pixels are parked again.
    struct Finish
    {
        OnceRenderedLayers& self;
        int group;
        ~Finish()
        {
            self.inner.groupFinished(group);
            self.letGo(group);
        }
    } finish{*this, group};
    // Finish is already in place here, so a failed take also closes the group and gives back its
    // counts.
    if (!take(group, list)) return false;
    // A blend over this renderer hands its prefetch to it, not to the renderer it wraps.
    inner.prefetch = prefetch;
    return inner.render(group, list, destination, rect);
}

GroupFinishedHook::GroupFinishedHook(LayerRenderer& layers, std::function<void(int group)> onFinished)
    : inner(layers), finished(std::move(onFinished))
{
    prefetch = inner.prefetch;
}

void GroupFinishedHook::groupFinished(int group)
{
    inner.groupFinished(group);
    if (finished) finished(group);
}

} // namespace QMRenderer
} // namespace norv
