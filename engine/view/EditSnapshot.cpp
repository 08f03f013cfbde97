#include "engine/view/EditSnapshot.h"

#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"

namespace norv {

namespace {

std::array<double, 12> geometryOf(const ImageParams& p)
{
    return {p.yaw, p.pitch, p.roll, p.hfov, p.vyaw, p.vpitch, p.fade, p.vx, p.vy, p.vz, p.reserved1, p.reserved2};
}

void setGeometry(ImageParams& p, const std::array<double, 12>& g)
{
    p.yaw = g[0];
    p.pitch = g[1];
    p.roll = g[2];
    p.hfov = g[3];
    p.vyaw = g[4];
    p.vpitch = g[5];
    p.fade = g[6];
    p.vx = g[7];
    p.vy = g[8];
    p.vz = g[9];
    p.reserved1 = g[10];
    p.reserved2 = g[11];
}

} // namespace

EditSnapshot::EditSnapshot(PanoramaBase* panorama, PanoramaSettings* settings, const int* currentItem)
    : panorama(panorama), settings(settings), currentItem(currentItem)
{
}

EditSnapshot::~EditSnapshot() { clear(); }

void EditSnapshot::clear()
{
    records.clear();
    records.shrink_to_fit();
    graphics.reset();
}

void EditSnapshot::capture(int newKind)
{
    clear();
    switch (newKind) {
    case 3: captureImages(true, false); break;
    case 7: captureImages(false, false); break;
    case 4:
        if (settings) {
            savedExposure[0] = settings->overallBrightness;
            savedExposure[1] = settings->correctionPercent;
            savedExposure[2] = settings->autoGain;
            savedAutoFlags[0] = settings->exposureMatching;
            savedAutoFlags[1] = settings->autoCorrection;
            for (int c = 0; c < 3; ++c) savedWhiteBalance[c] = settings->whiteBalance[c];
        }
        captureImages(false, true);
        break;
    case 8:
        if (panorama && panorama->graphics) graphics = std::make_unique<GraphicOverlayList>(*panorama->graphics);
        break;
    case 10:
        if (overlaps)
            for (int i = 0, n = overlaps->overlapCount(); i < n; ++i) {
                Record r;
                r.tiles = overlaps->tiles(i);
                records.push_back(std::move(r));
            }
        break;
    case 11:
        if (overlaps) {
            if (settings) savedAdaptiveFlag = settings->adaptiveBlending;
            for (int i = 0, n = overlaps->overlapCount(); i < n; ++i) {
                Record r;
                overlaps->band(i, r.bandStart, r.bandEnd);
                records.push_back(std::move(r));
            }
        }
        break;
    default: break;
    }
    kind = newKind;
}

void EditSnapshot::captureImages(bool withPlacement, bool withColour)
{
    if (!panorama) return;
    records.reserve(panorama->images.size());
    for (ImageEntry* entry : panorama->images) {
        Record r;
        if (entry) {
            r.geometry = geometryOf(entry->params);
            if (withPlacement && entry->workingImage) {
                r.overlap = entry->workingImage->placement.overlap;
                r.verticalShift = entry->workingImage->placement.verticalShift;
            }
            if (withColour && entry->params.colourCorrection) {
                const ColourCorrection& c = *entry->params.colourCorrection;
                r.hasCorrection = true;
                r.brightness = c.brightness;
                for (int k = 0; k < 3; ++k) r.gains[k] = c.userWhiteBalance[k];
            }
        }
        records.push_back(std::move(r));
    }
}

void EditSnapshot::restore()
{
    switch (kind) {
    case 3: restoreImages(true); break;
    case 7: restoreImages(false); break;
    case 4: restoreExposure(); break;
    case 8:
        if (panorama && panorama->graphics && graphics) {
            panorama->graphics->clear();
            panorama->graphics = std::make_unique<GraphicOverlayList>(*graphics);
        }
        break;
    case 10: restoreDetails(); break;
    case 11: restoreBlend(); break;
    default: break;
    }
}

void EditSnapshot::restoreImages(bool withPlacement)
{
    if (!panorama) return;
    const std::size_t n = std::min(records.size(), panorama->images.size());
    for (std::size_t i = 0; i < n; ++i) {
        ImageEntry* entry = panorama->images[i];
        if (!entry) continue;
        const Record& r = records[i];
        if (withPlacement && entry->workingImage) {
            entry->workingImage->placement.overlap = r.overlap;
            entry->workingImage->placement.verticalShift = r.verticalShift;
        }
        setGeometry(entry->params, r.geometry);
    }
}

void EditSnapshot::restoreExposure()
{
    if (settings) {
        settings->overallBrightness = savedExposure[0];
        settings->correctionPercent = savedExposure[1];
        settings->autoGain = savedExposure[2];
        settings->exposureMatching = savedAutoFlags[0];
        settings->autoCorrection = savedAutoFlags[1];
        for (int c = 0; c < 3; ++c) settings->whiteBalance[c] = savedWhiteBalance[c];
    }
    if (!panorama) return;
    const std::size_t n = std::min(records.size(), panorama->images.size());
    for (std::size_t i = 0; i < n; ++i) {
        ImageEntry* entry = panorama->images[i];
        if (!entry || !entry->params.colourCorrection || !records[i].hasCorrection) continue;
        ColourCorrection& c = *entry->params.colourCorrection;
        c.brightness = float(records[i].brightness);
        for (int k = 0; k < 3; ++k) c.userWhiteBalance[k] = float(records[i].gains[k]);
    }
}

void EditSnapshot::restoreDetails()
{
    if (!overlaps) return;
    const int n = std::min<int>(overlaps->overlapCount(), int(records.size()));
    const int current = currentItem ? *currentItem : -1;
    for (int i = 0; i < n; ++i) {
        const std::vector<SnapshotTile>& saved = records[size_t(i)].tiles;
        if (i != current && overlaps->tiles(i) != saved) {
            overlaps->setTiles(i, saved);
            overlaps->applyTiles(i);
        } else if (overlaps->inTileEditing(i)) {
            overlaps->setTiles(i, saved);
            overlaps->repaintTiles(i);
        }
    }
}

void EditSnapshot::restoreBlend()
{
    if (!overlaps) return;
    const int n = std::min<int>(overlaps->overlapCount(), int(records.size()));
    const bool flagChanged = settings && settings->adaptiveBlending != savedAdaptiveFlag;
    if (settings) settings->adaptiveBlending = savedAdaptiveFlag;
    if (flagChanged) {
        for (int i = 0; i < n; ++i) overlaps->setBand(i, records[size_t(i)].bandStart, records[size_t(i)].bandEnd);
        overlaps->reblendAll();
    }
    // Every band that still differs is written back and blended again: the selected overlap from
    // the images it keeps, every other one from its caches (only the selected overlap keeps
    // images, whatever its anti-ghost choice).
    for (int i = 0; i < n; ++i) {
        const Record& r = records[size_t(i)];
        int x0 = 0, x1 = 0;
        overlaps->band(i, x0, x1);
        if (x0 == r.bandStart && x1 == r.bandEnd) continue;
        overlaps->setBand(i, r.bandStart, r.bandEnd);
        if (overlaps->keepsImages(i))
            overlaps->restorePixels(i);
        else
            overlaps->reblendOverlap(i);
    }
}

} // namespace norv
