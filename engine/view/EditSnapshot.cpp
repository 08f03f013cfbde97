/*
 * Keeps the state an edit may change and puts it back on request. bind names the panorama and the
 * current item; capture then stores what one kind of edit touches, and restore picks the way back
 * from the stored kind. Kinds 3, 4 and 7 keep one record for each image, 10 and 11 one for each
 * overlap, and 8 a copy of the graphics list. Records are matched by position, so images and
 * overlaps must keep their order between the two calls.
 */
#include "engine/view/EditSnapshot.h"

#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"

#include <algorithm>

namespace norv {

namespace {

// The orientation and field of view, then the eight geometry values after them.
void saveGeometry(const ImageParams& p, SnapshotRecord& r)
{
    // Both arrays are read back by position in restoreGeometry, so a field added or moved here
    // must change there too; hfov, for one, is orientation[3] in both.
    const double o[4] = {p.yaw, p.pitch, p.roll, p.hfov};
    const double g[8] = {p.vyaw, p.vpitch, p.fade, p.vx, p.vy, p.vz, p.reserved1, p.reserved2};
    std::copy(o, o + 4, r.orientation);
    std::copy(g, g + 8, r.geometry);
}

void restoreGeometry(ImageParams& p, const SnapshotRecord& r)
{
    double* o[4] = {&p.yaw, &p.pitch, &p.roll, &p.hfov};
    double* g[8] = {&p.vyaw, &p.vpitch, &p.fade, &p.vx, &p.vy, &p.vz, &p.reserved1, &p.reserved2};
    for (int i = 0; i < 4; ++i) *o[i] = r.orientation[i];
    for (int i = 0; i < 8; ++i) *g[i] = r.geometry[i];
}

} // namespace

void EditSnapshot::bind(PanoramaBase* panorama_, int* currentItem_)
{
    panorama = panorama_;
    currentItem = currentItem_;
}

PanoramaSettings* EditSnapshot::settings() const { return panorama ? panorama->settings : nullptr; }

EditSnapshot::~EditSnapshot() { clear(); }

void EditSnapshot::clear()
{
    // Clearing alone would keep the vector's capacity; shrink_to_fit asks for that memory back as
    // well.
    records.clear();
    records.shrink_to_fit();
    graphics.reset();
}

void EditSnapshot::capture(int newKind)
{
    // Old records go first, because the code below appends; a second capture would otherwise put
    // its records behind stale ones.
    clear();
    switch (newKind) {
    // Kinds 3 and 7 differ only in the placement of the working image: 3 keeps its overlap and
    // vertical shift as well.
    case 3: captureImages(true, false); break;
    case 7: captureImages(false, false); break;
    case 4:
        if (PanoramaSettings* s = settings()) {
            savedExposure[0] = s->overallBrightness;
            savedExposure[1] = s->correctionPercent;
            savedExposure[2] = s->autoGain;
            savedAutoFlags[0] = s->exposureMatching;
            savedAutoFlags[1] = s->autoCorrection;
            for (int c = 0; c < 3; ++c) savedWhiteBalance[c] = s->whiteBalance[c];
            savedMatchingStrength = s->matchingStrength;
            savedWhiteBalanceAuto = s->whiteBalanceAuto;
        }
        // Geometry is recorded here too, but restoreExposure writes back only the colour values.
        captureImages(false, true);
        break;
    case 8:
        if (panorama && panorama->graphics) graphics = std::make_unique<GraphicOverlayList>(*panorama->graphics);
        break;
    case 10:
        if (overlaps)
            for (int i = 0, n = overlaps->overlapCount(); i < n; ++i) {
                auto r = std::make_unique<SnapshotRecord>();
                r->tiles = overlaps->tiles(i);
                records.push_back(std::move(r));
            }
        break;
    case 11:
        if (overlaps) {
            if (PanoramaSettings* s = settings()) savedAdaptiveFlag = s->adaptiveBlending;
            for (int i = 0, n = overlaps->overlapCount(); i < n; ++i) {
                auto r = std::make_unique<SnapshotRecord>();
                overlaps->band(i, r->blendX0, r->blendX1);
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
        // An empty entry still gets a record, so that record i belongs to image i.
        auto r = std::make_unique<SnapshotRecord>();
        if (entry) {
            saveGeometry(entry->params, *r);
            if (withPlacement && entry->workingImage) {
                r->overlap = entry->workingImage->placement.overlap;
                r->verticalShift = entry->workingImage->placement.verticalShift;
            }
            if (withColour && entry->params.colourCorrection) {
                const ColourCorrection& c = *entry->params.colourCorrection;
                // Tells saved values from a record's defaults: a correction that first appears
                // after the capture is skipped by restoreExposure, not overwritten.
                r->hasCorrection = true;
                r->brightness = c.brightness;
                for (int k = 0; k < 3; ++k) r->gains[k] = c.userWhiteBalance[k];
                for (int k = 0; k < 3; ++k) r->referenceGains[k] = c.referenceWhiteBalance[k];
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
            // A fresh copy goes to the panorama, so the snapshot keeps its own list and can be
            // restored again.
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
    // When the number of images has changed since the capture, only the common leading part is
    // restored: 5 records and 3 images give 3.
    const std::size_t n = std::min(records.size(), panorama->images.size());
    for (std::size_t i = 0; i < n; ++i) {
        ImageEntry* entry = panorama->images[i];
        if (!entry) continue;
        const SnapshotRecord& r = *records[i];
        if (withPlacement && entry->workingImage) {
            entry->workingImage->placement.overlap = r.overlap;
            entry->workingImage->placement.verticalShift = r.verticalShift;
        }
        restoreGeometry(entry->params, r);
    }
}

void EditSnapshot::restoreExposure()
{
    // Settings and image corrections are restored independently, so either may be missing. Only
    // values are written; no pixel work is started here.
    if (PanoramaSettings* s = settings()) {
        s->overallBrightness = savedExposure[0];
        s->correctionPercent = savedExposure[1];
        s->autoGain = savedExposure[2];
        s->exposureMatching = savedAutoFlags[0];
        s->autoCorrection = savedAutoFlags[1];
        for (int c = 0; c < 3; ++c) s->whiteBalance[c] = savedWhiteBalance[c];
        s->matchingStrength = savedMatchingStrength;
        s->whiteBalanceAuto = savedWhiteBalanceAuto;
    }
    if (!panorama) return;
    const std::size_t n = std::min(records.size(), panorama->images.size());
    for (std::size_t i = 0; i < n; ++i) {
        ImageEntry* entry = panorama->images[i];
        if (!entry || !entry->params.colourCorrection || !records[i]->hasCorrection) continue;
        ColourCorrection& c = *entry->params.colourCorrection;
        c.brightness = float(records[i]->brightness);
        for (int k = 0; k < 3; ++k) c.userWhiteBalance[k] = float(records[i]->gains[k]);
        for (int k = 0; k < 3; ++k) c.referenceWhiteBalance[k] = float(records[i]->referenceGains[k]);
    }
}

void EditSnapshot::restoreDetails()
{
    if (!overlaps) return;
    const int n = std::min<int>(overlaps->overlapCount(), int(records.size()));
    // An index of -1 matches no overlap, so without a current item each overlap with changed tiles
    // is applied.
    const int current = currentItem ? *currentItem : -1;
    for (int i = 0; i < n; ++i) {
        const std::vector<SnapshotTile>& saved = records[size_t(i)]->tiles;
        // An overlap other than the current one whose tiles changed takes the saved tiles and
        // applies them. The current one, or one with equal tiles, is written and repainted only
        // while it is in tile editing.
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
    PanoramaSettings* s = settings();
    // Compared before the next line overwrites the flag, or the change would go unseen.
    const bool flagChanged = s && s->adaptiveBlending != savedAdaptiveFlag;
    if (s) s->adaptiveBlending = savedAdaptiveFlag;
    if (flagChanged) {
        // The bands are set before reblendAll so that its one pass uses the restored limits; the
        // loop below then skips each band that reads back equal.
        for (int i = 0; i < n; ++i) overlaps->setBand(i, records[size_t(i)]->blendX0, records[size_t(i)]->blendX1);
        overlaps->reblendAll();
    }
    // Every band that still differs is written back and blended again: the selected overlap from
    // the images it keeps, every other one from its caches (only the selected overlap keeps
    // images, whatever its anti-ghost choice).
    for (int i = 0; i < n; ++i) {
        const SnapshotRecord& r = *records[size_t(i)];
        int x0 = 0, x1 = 0;
        overlaps->band(i, x0, x1);
        // With the flag unchanged and one band moved among three overlaps, only that one is
        // blended again.
        if (x0 == r.blendX0 && x1 == r.blendX1) continue;
        overlaps->setBand(i, r.blendX0, r.blendX1);
        if (overlaps->keepsImages(i))
            overlaps->restorePixels(i);
        else
            overlaps->reblendOverlap(i);
    }
}

} // namespace norv
