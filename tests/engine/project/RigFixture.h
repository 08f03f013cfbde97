#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <memory>
#include <vector>

namespace norv::test {

// Entries placed by hand on the sphere, for the geometry of a panorama without photographs: each
// has a working image (and a loaded and reduced image of the same size) of the given size,
// pixels left unset unless the test fills them.
class Rig
{
public:
    ImageEntry& add(int width, int height, double yaw, double pitch, double roll, double hfov,
                    int pixelType = PixelType::Rgba8)
    {
        auto entry = std::make_unique<ImageEntry>();
        entry->loadedImage = std::make_unique<PanoImage>(width, height, pixelType);
        entry->workingImage = std::make_unique<PanoImage>(width, height, pixelType);
        entry->thumbnail = std::make_unique<PanoImage>(width, height, pixelType);
        entry->params.yaw = yaw;
        entry->params.pitch = pitch;
        entry->params.roll = roll;
        entry->params.hfov = hfov;
        images.push_back(entry.get());
        owned.push_back(std::move(entry));
        return *images.back();
    }

    // Every pixel of every image of the entry opaque mid grey.
    static void fillOpaque(ImageEntry& entry)
    {
        for (PanoImage* image : {entry.loadedImage.get(), entry.workingImage.get(), entry.thumbnail.get()})
            for (int y = 0; y < image->height(); ++y)
                for (int x = 0; x < image->width(); ++x) {
                    std::uint8_t* p = image->rowPointer(y) + 4 * x;
                    p[0] = p[1] = p[2] = 128;
                    p[3] = 0;
                }
    }

    std::vector<ImageEntry*> images;

private:
    std::vector<std::unique_ptr<ImageEntry>> owned;
};

} // namespace norv::test
