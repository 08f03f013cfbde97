#pragma once

// A small single-row project and a recording HostCallbacks table for the edit-mode and mouse
// handler tests.

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/ProjectImageRecords.h"
#include "engine/project/ProjectSettingsRecords.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace norv::testing {

// A base class of its own, listed before PanoramaSingleRow, so these records are constructed
// before the panorama receives their addresses and destroyed after it.
struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// A single-row project of `count` images of w x h placed side by side with `overlap` columns.
struct RowProject : Records, singlerow::PanoramaSingleRow
{
    RowProject() : PanoramaSingleRow(u"row", 1, &ownState, &ownSettings, &ownGeo) {}

    // Appends an image and returns its working image, which the new entry keeps owning. Passing
    // false for withCorrection leaves the entry's colourCorrection null, for tests of code that
    // must cope with that.
    PanoImage* add(int w, int h, bool withCorrection = true)
    {
        auto* entry = new ImageEntry;
        entry->workingImage = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
        // Each row is filled through its own pointer, w * 4 bytes for Rgba8, so nothing is assumed
        // about the distance between rows.
        for (int y = 0; y < h; ++y)
            std::memset(entry->workingImage->rowPointer(y), 0x40, std::size_t(w) * 4);
        if (!withCorrection) entry->params.colourCorrection.reset();
        insertImageEntry(images, entry, int(images.size()));
        return entry->workingImage.get();
    }

    // Positions are counted from zero within this call, so it suits an empty project. Three images
    // 40 wide with overlap 10 get stripX 0, 30 and 60; the first has overlap 0 because nothing
    // lies to its left.
    void addRow(int count, int w, int h, int overlap)
    {
        for (int i = 0; i < count; ++i) {
            PanoImage* image = add(w, h);
            image->placement.overlap = i == 0 ? 0 : overlap;
            image->placement.stripX = i * (w - overlap);
        }
    }
};

// The project as a save writes the values the tools edit: settings sections, one entry state per
// image (placement, geometry, colour) and the graphics, serialised by the project codec.
inline std::string savedForm(PanoramaBase& p)
{
    ProjectFileModel model;
    ProjectDocumentFacts facts;
    storeSettingsSections(*p.settings, *p.geoLocation, *p.state, facts, false, model);
    // Images and entry states are pushed in pairs in list order, so a changed order of differing
    // entries also changes the text.
    for (ImageEntry* entry : p.images) {
        ProjectImage image;
        image.path = "x.jpg";
        model.images.push_back(image);
        ProjectEntryState s;
        if (entry->workingImage)
            s.placement = {entry->workingImage->placement.overlap, entry->workingImage->placement.verticalShift};
        s.geometry = geometryRecord(*entry, false);
        if (entry->params.colourCorrection) s.colour = colourRecord(*entry->params.colourCorrection);
        model.entries.push_back(s);
    }
    // A missing graphics list and an empty one add nothing, so both give the same text.
    if (p.graphics)
        for (const GraphicOverlay& g : p.graphics->items) {
            ProjectGraphic r;
            r.flag = g.flag;
            r.placement = {g.x, g.y, g.size, g.angle, g.x2, g.y2, g.size2, g.angle2};
            if (g.entry) r.camera = {g.entry->params.yaw, g.entry->params.pitch, g.entry->params.roll, g.entry->params.hfov};
            model.graphics.push_back(r);
        }
    model.contentLevel = 2;
    std::string out;
    serializeProjectFile(model, out);
    return out;
}

// Records what the engine asks of the user interface; answers questions with `answer`.
struct RecordingHost
{
    RecordingHost()
    {
        // The old pointer is kept for the destructor, and its table is copied first so that
        // callbacks not replaced below still behave as before. hostCallbacks must therefore not be
        // null here.
        saved = hostCallbacks;
        table = *hostCallbacks;
        current() = this;
        table.setCursor = [](MDIChildWin*, int code) { current()->cursors.push_back(code); };
        table.showStatus = [](const char16_t* text) { current()->statuses.push_back(text ? text : u""); };
        table.askYesNo = [](const char16_t* text, const char16_t*) {
            current()->questions.push_back(text ? text : u"");
            return current()->answer;
        };
        table.zoomIn = [] { ++current()->zoomIns; };
        table.zoomOut = [] { ++current()->zoomOuts; };
        table.updateToolWindow = [] { ++current()->toolWindowUpdates; };
        table.refreshOverview = [] { ++current()->overviewRefreshes; };
        table.updateActions = [] { ++current()->actionUpdates; };
        table.updateDocumentTitle = [] { ++current()->titleUpdates; };
        table.isToolWindowVisible = [] { return current()->toolWindowVisible; };
        table.isImportDialogVisible = [] { return false; };
        table.selectImage = [](int index, int follow, int field) {
            current()->selected.push_back({index, follow, field});
        };
        // Operation 0 stores the position, 1 reads it, 2 stores the extent and any other value
        // reads that. Storing 25 with operation 0 makes a later operation 1 on the same axis
        // return 25.
        table.scrollBar = [](MDIChildWin*, int horizontal, int operation, int value) {
            RecordingHost* h = current();
            int& v = horizontal ? h->scroll[0] : h->scroll[1];
            int& e = horizontal ? h->extent[0] : h->extent[1];
            switch (operation) {
            case 0: v = value; return 0;
            case 1: return v;
            case 2: e = value; return 0;
            default: return e;
            }
        };
        hostCallbacks = &table;
    }
    ~RecordingHost()
    {
        hostCallbacks = saved;
        current() = nullptr;
    }
    // hostCallbacks and current() hold addresses inside this object, so a copy would not be the
    // one receiving the calls.
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // Returns a reference so the constructor and destructor can assign the slot; the callbacks
    // dereference it and need a living recorder.
    static RecordingHost*& current()
    {
        static RecordingHost* host = nullptr;
        return host;
    }
    int lastCursor() const { return cursors.empty() ? -1 : cursors.back(); }
    std::u16string lastStatus() const { return statuses.empty() ? u"<none>" : statuses.back(); }

    HostCallbacks* saved = nullptr;
    HostCallbacks table{};
    int answer = hostButtonYes;
    std::vector<int> cursors;
    std::vector<std::u16string> statuses;
    std::vector<std::u16string> questions;
    int zoomIns = 0, zoomOuts = 0;
    int toolWindowUpdates = 0, overviewRefreshes = 0, actionUpdates = 0, titleUpdates = 0;
    bool toolWindowVisible = true;
    struct Selection
    {
        int index, follow, field;
    };
    std::vector<Selection> selected;
    // Index 0 is the horizontal bar and 1 the vertical one, here and in extent.
    int scroll[2] = {0, 0};
    int extent[2] = {0, 0};
};

} // namespace norv::testing
