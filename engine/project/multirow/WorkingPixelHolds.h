#pragma once

#include "engine/blend/FmbBlendHDR.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace norv {

struct ImageEntry;
class ThreadPool;

// The placed images' working pixels during a render that reads them one group or one image at
// a time (the seams, the stack vote, the quality canvas), for a run whose working pixels are in
// their cache files: each image's pixels are read back (its mask put on their alpha) when its
// first reader takes them and parked again when its last reader lets go. At a thousand small
// views the working images are a gigabyte, which otherwise stays resident beside the seams'
// pyramids from the first group to the last.
class WorkingPixelHolds
{
public:
    // entries by placed index. reload reads one entry's working pixels back from its cache file
    // and puts its mask on their alpha; false when it could not. canPark says whether an entry's
    // pixels may go (their cache file gives them back as they are).
    WorkingPixelHolds(std::vector<ImageEntry*> entries, std::function<bool(ImageEntry&)> reload,
                      std::function<bool(const ImageEntry&)> canPark);
    WorkingPixelHolds(const WorkingPixelHolds&) = delete;
    WorkingPixelHolds& operator=(const WorkingPixelHolds&) = delete;

    // Parks the pixels of every entry nobody holds that may be parked; true for each such entry
    // from then on. The others keep theirs.
    void parkAll();
    // Takes the entries at these placed indices, reading back those parked (on `pool`, or in
    // turn when null); false when one could not be read back (all stay taken: let go of them
    // as usual).
    bool take(const std::vector<int>& placed, ThreadPool* pool = nullptr);
    void letGo(const std::vector<int>& placed);
    // How many of the entries hold their working pixels now, parked or not.
    int resident() const;
    int size() const { return int(entries.size()); }

private:
    std::vector<ImageEntry*> entries;
    std::function<bool(ImageEntry&)> reload;
    std::function<bool(const ImageEntry&)> canPark;
    std::unique_ptr<std::mutex[]> locks;
    std::vector<int> takers;
    std::vector<char> parked; // parked by this object: given back when taken
};

namespace QMRenderer {

// The layer renderer of those who render each group's list once, over its whole footprint (the
// seams, the stack vote): once a list is rendered, what was opened for its group (the stream
// copies of its sources, its projection) goes, instead of staying until the renderer ends; with
// holds, the list's working pixels are taken from them from its footprint (which maps the
// list's images) to the end of its render.
class OnceRenderedLayers : public LayerRenderer
{
public:
    OnceRenderedLayers(LayerRenderer& inner, const std::vector<BlendGroup>& groups, WorkingPixelHolds* holds);
    ~OnceRenderedLayers() override;
    OnceRenderedLayers(const OnceRenderedLayers&) = delete;
    OnceRenderedLayers& operator=(const OnceRenderedLayers&) = delete;
    IntRect footprint(int group, int list) override;
    // Asked before the list renders, the list's pixels are let go again once its images are
    // mapped.
    std::vector<IntRect> imageFootprints(int group, int list) override;
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override;
    void groupFinished(int group) override { inner.groupFinished(group); }
    void beginBlend(int level, int levelWidth, int levelHeight, int blendKind) override
    {
        inner.beginBlend(level, levelWidth, levelHeight, blendKind);
    }

private:
    // The list's images (none without holds or for a list the plan does not have).
    const std::vector<int>& imagesOf(int group, int list) const;
    // Takes the list's working pixels unless they are taken; false when one could not be read back.
    bool take(int group, int list);
    void letGo(int group);

    LayerRenderer& inner;
    const std::vector<BlendGroup>& groups;
    WorkingPixelHolds* holds;
    std::vector<int> takenList; // by group: the list whose pixels are taken, -1 none
    std::vector<char> takeFailed;
};

// A layer renderer that tells `finished` of each group the blender is done with, after the
// renderer it wraps has let the group go.
class GroupFinishedHook : public LayerRenderer
{
public:
    GroupFinishedHook(LayerRenderer& inner, std::function<void(int group)> finished);
    IntRect footprint(int group, int list) override { return inner.footprint(group, list); }
    std::vector<IntRect> imageFootprints(int group, int list) override { return inner.imageFootprints(group, list); }
    bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) override
    {
        inner.prefetch = prefetch;
        return inner.render(group, list, destination, rect);
    }
    void groupFinished(int group) override;
    void beginBlend(int level, int levelWidth, int levelHeight, int blendKind) override
    {
        inner.beginBlend(level, levelWidth, levelHeight, blendKind);
    }

private:
    LayerRenderer& inner;
    std::function<void(int group)> finished;
};

} // namespace QMRenderer
} // namespace norv
