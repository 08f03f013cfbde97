#pragma once

#include "engine/host/HostCallbacks.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/singlerow/RowFixture.h"

#include <numbers>
#include <vector>

namespace norv::singlerow::test {

// The warp caches go into a scratch folder; the previous callbacks come back.
struct CacheFolderHost
{
    explicit CacheFolderHost(const ScratchFolder& dir)
    {
        folder = utf8ToWide(dir.path);
        previous = hostCallbacks;
        table = *previous;
        table.tempFolder = [] { return folder.c_str(); };
        hostCallbacks = &table;
    }
    ~CacheFolderHost() { hostCallbacks = previous; }
    static inline std::u16string folder;
    HostCallbacks* previous;
    HostCallbacks table;
};

struct ViewRowRecords
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// Three 200 x 150 views of one textured sphere 20 degrees apart (focal length 200 pixels, fixed),
// loaded and ready to stitch; withLoaded gives each entry its loaded image too.
struct ViewRow : ViewRowRecords, PanoramaSingleRow
{
    static constexpr int viewWidth = 200, viewHeight = 150;
    static constexpr double focal = 200;

    explicit ViewRow(bool withLoaded = false) : PanoramaSingleRow(u"row", 1, &ownState, &ownSettings, &ownGeo)
    {
        settings->sensorWidth = 36;
        settings->sensorHeight = 24;
        settings->horizon = 0.5;
        settings->outputScale = 1.0;
        settings->singleRowWorkingScale = 1.0;
        settings->focalMode = 2;
        settings->configuredFocalLength = focalMillimetres(focal, viewWidth, viewHeight);
        for (int i = 0; i < 3; ++i) {
            auto* entry = new ImageEntry;
            if (withLoaded) entry->loadedImage = view(i, 1);
            entry->workingImage = view(i, 1);
            entry->workingImage->setUnwarpedOutline(viewWidth, viewHeight);
            insertImageEntry(images, entry, int(images.size()));
        }
        state->stage = StageLoaded;
    }
    // View i of the sphere with texture `seed`.
    static std::unique_ptr<PanoImage> view(int i, std::uint32_t seed)
    {
        return pinholeView(viewWidth, viewHeight, focal, i * 20 * std::numbers::pi / 180, seed);
    }
    PanoImage& image(int i) { return *images[std::size_t(i)]->workingImage; }
    // Every working image's pixels, row after row.
    std::vector<std::uint8_t> pixels() const
    {
        std::vector<std::uint8_t> out;
        for (const ImageEntry* e : images) {
            const PanoImage& im = *e->workingImage;
            const std::size_t row = std::size_t(im.width()) * 4;
            for (int y = 0; y < im.height(); ++y) out.insert(out.end(), im.rowPointer(y), im.rowPointer(y) + row);
        }
        return out;
    }
};

} // namespace norv::singlerow::test
