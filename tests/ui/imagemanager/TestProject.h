/*
 * Builds panorama documents in memory, so that image manager tests need no photo files. A plan
 * describes one image, makeEntry turns it into an entry with grey pixels, a path and EXIF tags,
 * and Project inserts such entries into the panorama of a real document. RecordingHost takes the
 * place of the dock's host: it answers from fields a test can set and keeps the requests in lists
 * and counters to be compared afterwards.
 */
#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/imagemanager/ImageManagerHost.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test {

// One generated image of a test project.
struct ImagePlan
{
    int width = 600;
    int height = 400;
    int group = 0;
    std::string fileName;
    std::string exposure; // "a/b" as an EXIF rational, empty for none
    std::string aperture; // "a/b"
    int iso = 0;
    std::string taken; // EXIF date text
    // When false, makeEntry creates no EXIF object, which is a different case from an EXIF object
    // without tags.
    bool withExif = true;
};

inline ImagePlan sized(int width, int height, int group = 0)
{
    ImagePlan plan;
    plan.width = width;
    plan.height = height;
    plan.group = group;
    return plan;
}

inline ImagePlan inGroup(int group)
{
    return sized(600, 400, group);
}

// The group stays 0; a test that needs another one sets it on the returned plan.
inline ImagePlan withExif(const std::string& exposure, const std::string& aperture, int iso,
                          const std::string& taken = "", int width = 600, int height = 400)
{
    ImagePlan plan = sized(width, height);
    plan.exposure = exposure;
    plan.aperture = aperture;
    plan.iso = iso;
    plan.taken = taken;
    return plan;
}

// The level goes into every byte of a pixel, alpha included. Filling row by row through rowPointer
// makes no assumption about how the rows follow one another in memory.
inline std::unique_ptr<norv::PanoImage> grey(int w, int h, unsigned char level)
{
    auto image = std::make_unique<norv::PanoImage>(w, h, norv::PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        std::memset(image->rowPointer(y), level, std::size_t(w) * std::size_t(image->bytesPerPixel()));
    return image;
}

// Stores the ratio both as text and as two integers: "1/250" gives the values 1 and 250. The slash
// is required, and std::stoi throws if either side does not start with a number.
inline void setRational(norv::ExifInfo& exif, int tag, const std::string& ratio)
{
    const auto slash = ratio.find('/');
    const std::int32_t values[6] = {std::stoi(ratio.substr(0, slash)), std::stoi(ratio.substr(slash + 1)), 0, 0, 0, 0};
    exif.setTag(tag, "", ratio.c_str(), values);
}

// An image entry with small pixels, a thumbnail, a source path and the EXIF tags of the plan.
inline norv::ImageEntry* makeEntry(const ImagePlan& plan, int number)
{
    auto* entry = new norv::ImageEntry;
    entry->loadedImage = grey(plan.width, plan.height, 0x40);
    // About a twentieth of the loaded size: 600 x 400 gives 31 x 21. The added 1 keeps small plans
    // from ending up with an empty image.
    entry->workingImage = grey(plan.width / 20 + 1, plan.height / 20 + 1, 0x40);
    // The grey rises by 8 per number, so neighbouring thumbnails differ: number 0 gives 32, number
    // 3 gives 56. From number 28 on the byte wraps round to 0.
    entry->thumbnail = grey(32, 24, std::uint8_t(0x20 + number * 8));
    const std::string name = plan.fileName.empty() ? "IMG_" + std::to_string(1000 + number) + ".jpg" : plan.fileName;
    const std::string path = "/photos/" + name;
    // Widens the path char by char, which is right for ASCII alone; keep the file names of plans
    // to that.
    entry->loadedImage->files.source.path = std::u16string(path.begin(), path.end());
    entry->group = plan.group;
    if (plan.withExif) {
        auto exif = std::make_shared<norv::ExifInfo>();
        const std::int32_t none[6] = {};
        // A field left empty, or an ISO of 0, leaves its tag out instead of storing a blank value.
        if (!plan.exposure.empty())
            setRational(*exif, 33434, plan.exposure);
        if (!plan.aperture.empty())
            setRational(*exif, 33437, plan.aperture);
        if (plan.iso > 0) {
            const std::int32_t iso[6] = {plan.iso, 0, 0, 0, 0, 0};
            exif->setTag(34855, "", std::to_string(plan.iso).c_str(), iso);
        }
        if (!plan.taken.empty())
            exif->setTag(36867, "", plan.taken.c_str(), none);
        entry->metadata.exif = exif;
    }
    return entry;
}

// A document of the given kind (2 multi-row, 0 single-row, 1 flat) holding generated images.
struct Project
{
    explicit Project(int kind, const std::vector<ImagePlan>& plans = {})
        : document(u"Test", 1, kind, {})
    {
        // The counter already has its initial 0 when this body runs, so the plans are numbered
        // from 0 in their order.
        document.panorama->projectKind = kind; // a flat document is a single-row panorama of kind 1
        for (const ImagePlan& plan : plans)
            add(plan);
    }
    ~Project() = default;

    norv::PanoramaBase* panorama() const { return document.panorama.get(); }
    // An unchecked cast: valid for a document of kind 2, which is why align() tests the kind
    // first.
    norv::PanoramaMultiRow* multiRow() const { return static_cast<norv::PanoramaMultiRow*>(panorama()); }
    std::vector<norv::ImageEntry*>& images() const { return panorama()->images; }
    // A negative position appends. The number behind the default name and the thumbnail grey
    // follows the order of creation, not the place in the list: a second image put at position 0
    // is still IMG_1001.jpg.
    norv::ImageEntry* add(const ImagePlan& plan, int position = -1)
    {
        auto& list = images();
        norv::ImageEntry* entry = makeEntry(plan, counter++);
        norv::insertImageEntry(list, entry, position < 0 ? int(list.size()) : position);
        return entry;
    }
    // Stage above 2 with every image placed (multi-row).
    void align()
    {
        panorama()->state->stage = 5;
        if (panorama()->projectKind == 2)
            multiRow()->placedImages = images();
    }

    norv::PanoDocument document;
    int counter = 0;
};

// Records what the dock asks of its document window and main window.
struct RecordingHost : ImageManagerHost
{
    // The fields up to current are answers the dock receives, for a test to set beforehand; those
    // after it are records of its calls, lensDialogs included.
    bool active = true;
    bool modal = false;
    bool lensAccepted = false;
    int current = -1;
    int lensDialogs = 0;
    std::vector<std::vector<int>> selections;
    std::vector<std::pair<int, int>> alignmentEdits;
    std::vector<std::pair<int, int>> exposureEdits;
    std::vector<int> realigns;
    int invalidations = 0;
    int actionUpdates = 0;

    bool isActiveDocumentWindow() const override { return active; }
    bool applyManagerSelection(const std::vector<int>& indices) override
    {
        // One list per call, in call order, so a test can check how often the selection was sent
        // as well as what it held.
        selections.push_back(indices);
        return true;
    }
    int currentItem() const override { return current; }
    void setCurrentItem(int index) override { current = index; }
    void invalidateView(int) override { ++invalidations; }
    void updateActions(int) override { ++actionUpdates; }
    void editImageAlignment(int index, int code) override { alignmentEdits.emplace_back(index, code); }
    void editImageExposure(int index, int code) override { exposureEdits.emplace_back(index, code); }
    void realignMultiRowPanorama(int mode) override { realigns.push_back(mode); }
    bool editLensParameters(norv::PanoramaBase*) override
    {
        ++lensDialogs;
        return lensAccepted;
    }
    bool modalWindowOpen() const override { return modal; }
};

} // namespace test
