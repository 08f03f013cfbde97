#include "engine/project/LoadReductions.h"

#include "engine/image/PixelTypes.h"
#include "engine/imageops/AreaAverage.h"
#include "engine/project/PanoImage.h"

#include <new>

namespace norv {

LoadReductions::LoadReductions(const LoadReductionPlan& plan) : plan(plan) {}

LoadReductions::~LoadReductions() = default;

void LoadReductions::bind(PanoImage& loaded, const ExifInfo* metadata)
{
    image = &loaded;
    exif = metadata;
}

bool LoadReductions::startReducing()
{
    // Integer pixels only: half and float working copies depend on the converter's working
    // space, which the document sets only after every file is loaded.
    const int type = image->pixelType();
    if (type != PixelType::Rgba8 && type != PixelType::Rgba16) return false;
    if (!plan.sides || !plan.keepsPixels || !plan.keepsPixels(*image, exif)) return false;
    const int w = image->width(), h = image->height();
    const std::array<int, 4> sides = plan.sides(w, h);
    // Only reductions in both directions are area averages; anything else samples the image.
    if (sides[0] >= w || sides[1] >= h || sides[2] >= w || sides[3] >= h) return false;
    try {
        working = std::make_unique<PanoImage>(sides[0], sides[1], PixelType::Rgba8);
        analysis = std::make_unique<PanoImage>(sides[2], sides[3], type);
        workingFeed = std::make_unique<AreaAverageRowFeed>(type, w, h, *working, nullptr);
        analysisFeed = std::make_unique<AreaAverageRowFeed>(type, w, h, *analysis, nullptr);
        row.resize(std::size_t(w) * std::size_t(image->bytesPerPixel()));
    } catch (const std::bad_alloc&) {
        // The load goes on into the image, as it would without copies.
        working.reset();
        analysis.reset();
        return false;
    }
    return workingFeed->valid() && analysisFeed->valid();
}

void* LoadReductions::rowPointer(void* self, int y, int)
{
    auto& r = *static_cast<LoadReductions*>(self);
    if (!r.image || y < 0 || y >= r.image->height()) return nullptr;
    if (!r.decided) {
        r.decided = true;
        r.reducing = y == 0 && r.startReducing();
    }
    if (r.reducing && y != r.nextRow) {
        // A plug-in that goes back or skips: the rows so far are only in the copies.
        r.reducing = false;
        r.broken = true;
    }
    return r.reducing ? r.row.data() : (r.image->hasMemory() ? r.image->rowPointer(y) : nullptr);
}

void LoadReductions::rowDone(void* self, int y)
{
    auto& r = *static_cast<LoadReductions*>(self);
    if (!r.reducing || y != r.nextRow) return;
    r.workingFeed->addRow(r.row.data());
    r.analysisFeed->addRow(r.row.data());
    ++r.nextRow;
}

bool LoadReductions::reduced() const
{
    return reducing && !broken && workingFeed && workingFeed->complete() && analysisFeed->complete();
}

} // namespace norv
