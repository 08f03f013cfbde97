#pragma once

#include "engine/host/HostCallbacks.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include <memory>
#include <vector>

namespace norv::viewtest {

// Stands in for the document window's scroll bars: value and extent per axis (1 horizontal,
// 0 vertical), with the Qt back-end's rules, and counts the overview refreshes.
class FakeHost
{
public:
    FakeHost() : previous(hostCallbacks), table(*hostCallbacks)
    {
        state() = {};
        table.scrollBar = [](MDIChildWin*, int horizontal, int operation, int value) {
            Bar& bar = state().bars[horizontal ? 1 : 0];
            switch (operation) {
            case 0: bar.value = value; return 0;
            case 1: return bar.value;
            case 2: bar.extent = value; return 0;
            case 3: return bar.extent;
            default: return 0;
            }
        };
        table.refreshOverview = [] { ++state().overviewRefreshes; };
        hostCallbacks = &table;
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;
    ~FakeHost() { hostCallbacks = previous; }

    struct Bar
    {
        int value = 0;
        int extent = 0;
    };
    struct State
    {
        Bar bars[2]; // [0] vertical, [1] horizontal
        int overviewRefreshes = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static Bar& horizontal() { return state().bars[1]; }
    static Bar& vertical() { return state().bars[0]; }

private:
    HostCallbacks* previous;
    HostCallbacks table;
};

struct DocumentRecords
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// A single-row panorama whose canvas size the test sets.
struct FakePanorama : DocumentRecords, singlerow::PanoramaSingleRow
{
    FakePanorama() : singlerow::PanoramaSingleRow(u"view", 1, &ownState, &ownSettings, &ownGeo) {}
    ~FakePanorama() override
    {
        releaseImageList(images);
        releaseImageList(parkedImages);
    }

    void canvasSize(int out[2]) override
    {
        out[0] = canvas[0];
        out[1] = canvas[1];
    }

    // Appends an entry with a w x h 8-bit working image (pixels not set).
    ImageEntry* addImage(int w, int h, char16_t name = u'A')
    {
        auto* entry = new ImageEntry();
        entry->workingImage = std::make_unique<PanoImage>(w, h, 4);
        entry->metadata.text = std::u16string(1, name);
        entry->refCount = 1;
        images.push_back(entry);
        return entry;
    }

    int canvas[2] = {0, 0};
};

} // namespace norv::viewtest
